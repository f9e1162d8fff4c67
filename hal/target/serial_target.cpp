/*
 * Hands each call straight to the system; the descriptor is non-blocking, so callers must expect
 * reads and writes that move fewer bytes than asked.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "hal/serial.h"

namespace hal {

int serial_open(const char* card_path) { return ::open(card_path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }
ssize_t serial_read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t serial_write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int serial_flush(int fd, int queue) { return ::tcflush(fd, queue); }
int serial_close(int fd) { return ::close(fd); }

}  // namespace hal
