// Card GPIO through sysfs. Every step opens the file it needs and closes it before returning.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hal/gpio.h"
#include "hal/paths.h"

namespace hal {

namespace {
std::string line_dir(unsigned n) { return path("/sys/class/gpio/gpio" + std::to_string(n)); }

// Makes a single write and hands back its count, so a short write is left to the caller. Without
// O_CREAT, a missing file, such as that of a line not yet exported, gives kGpioOpenFailed.
ssize_t write_file(const std::string& file, const char* buf, size_t len) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return kGpioOpenFailed;
  const ssize_t n = ::write(fd, buf, len);
  ::close(fd);
  return n;
}
}  // namespace

ssize_t gpio_export(unsigned linux_gpio) {
  const std::string num = std::to_string(linux_gpio);
  return write_file(path("/sys/class/gpio/export"), num.c_str(), num.size());
}

bool gpio_present(unsigned linux_gpio) {
  struct stat st;
  // stat follows symbolic links, so a link to the line's directory counts as present.
  return ::stat((line_dir(linux_gpio) + "/").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ssize_t gpio_write_direction(unsigned linux_gpio, const char* buf, size_t len) {
  return write_file(line_dir(linux_gpio) + "/direction", buf, len);
}

ssize_t gpio_write_value(unsigned linux_gpio, const char* buf, size_t len) {
  return write_file(line_dir(linux_gpio) + "/value", buf, len);
}

// Each call opens the file afresh and so reads from its start. The bytes in buf are not
// null-terminated.
ssize_t gpio_read_value(unsigned linux_gpio, char* buf, size_t len) {
  const int fd = ::open((line_dir(linux_gpio) + "/value").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kGpioOpenFailed;
  const ssize_t n = ::read(fd, buf, len);
  ::close(fd);
  return n;
}

}  // namespace hal
