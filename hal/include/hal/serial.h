// Serial-line seam: read, write, flush and close of an open UART descriptor.
// Card: the plain system calls on /dev/ttyPS*.
// Host: the same calls on the pty that a simulated peer holds, with a count of the bytes that
// pass. A test clock uses the counts to wait for bytes still under way in the kernel (a pty
// hands data over a moment after the write), so that neither side's virtual time-out depends
// on how soon the kernel or the peer is scheduled.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace hal {

// Opens the serial device at a card path (/dev/ttyPS*) read/write, non-blocking, not as the
// controlling terminal. Host: the path inside the sandbox, where a simulated peer's pty is linked.
// The descriptor, or -1.
int serial_open(const char* card_path);
ssize_t serial_read(int fd, void* buf, size_t n);
ssize_t serial_write(int fd, const void* buf, size_t n);
// tcflush(fd, queue): TCIFLUSH, TCOFLUSH or TCIOFLUSH.
int serial_flush(int fd, int queue);
int serial_close(int fd);

// ---- host accounting (absent in the card build) ----
// Totals over every serial descriptor of the process since it started.
struct SerialCounts {
  uint64_t written = 0;    // handed to write (counted before the call, less what it refused)
  uint64_t read = 0;       // returned by read
  uint64_t discarded = 0;  // input that was waiting when a flush or close dropped it
};
SerialCounts serial_counts();

}  // namespace hal
