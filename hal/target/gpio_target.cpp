// Card GPIO through sysfs: export the line when its directory is missing, make it an input
// and read its value file, which must give exactly a digit and a newline.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hal/gpio.h"
#include "hal/paths.h"

namespace hal {

namespace {
bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool write_all(const std::string& file, const char* buf, size_t len) {
  int fd = ::open(file.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const ssize_t n = ::write(fd, buf, len);
  ::close(fd);
  return n == static_cast<ssize_t>(len);
}
}  // namespace

int gpio_read(unsigned linux_gpio, int& value) {
  const std::string dir = path("/sys/class/gpio/gpio" + std::to_string(linux_gpio));
  if (!is_dir(dir)) {
    const std::string num = std::to_string(linux_gpio);
    write_all(path("/sys/class/gpio/export"), num.c_str(), num.size());
    if (!is_dir(dir)) return -1;
  }
  char direction[128];
  memset(direction, 0, sizeof direction);
  memcpy(direction, "in", 2);
  if (!write_all(dir + "/direction", direction, sizeof direction)) return -1;

  int fd = ::open((dir + "/value").c_str(), O_RDONLY);
  if (fd < 0) return -1;
  char buf[5] = {0};
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n != 2) return -1;
  value = atoi(buf);
  return 0;
}

}  // namespace hal
