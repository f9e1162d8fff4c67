#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "hal/paths.h"
#include "hal/serial.h"

namespace hal {

namespace {
std::atomic<uint64_t> g_written{0};
std::atomic<uint64_t> g_read{0};
std::atomic<uint64_t> g_discarded{0};

// Input waiting at fd, which a flush or close is about to drop.
void count_dropped_input(int fd) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) g_discarded += static_cast<uint64_t>(waiting);
}
}  // namespace

int serial_open(const char* card_path) {
  return ::open(path(card_path).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

ssize_t serial_read(int fd, void* buf, size_t n) {
  const ssize_t got = ::read(fd, buf, n);
  if (got > 0) g_read += static_cast<uint64_t>(got);
  return got;
}

ssize_t serial_write(int fd, const void* buf, size_t n) {
  // Counted before the call: from here on a waiting clock sees these bytes as under way.
  g_written += n;
  const ssize_t put = ::write(fd, buf, n);
  const size_t taken = put > 0 ? static_cast<size_t>(put) : 0;
  if (taken < n) g_written -= n - taken;
  return put;
}

int serial_flush(int fd, int queue) {
  if (queue == TCIFLUSH || queue == TCIOFLUSH) count_dropped_input(fd);
  return ::tcflush(fd, queue);
}

int serial_close(int fd) {
  count_dropped_input(fd);
  return ::close(fd);
}

SerialCounts serial_counts() {
  SerialCounts c;
  // Consumed input first, then what was handed over: a reader comparing the two never sees
  // bytes as taken before they were given.
  c.discarded = g_discarded.load();
  c.read = g_read.load();
  c.written = g_written.load();
  return c;
}

}  // namespace hal
