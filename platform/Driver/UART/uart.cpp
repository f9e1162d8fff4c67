/*
 * Opens the two serial ports, puts them into raw mode and moves bytes through them. uart0_Init or
 * uart1_Init opens the device, stores its descriptor in g_UART0Fd or g_UART1Fd and configures it
 * as 115200 8N1; the uart0_ and uart1_ calls then pass that descriptor to the shared read and
 * write code. Until then the descriptor is -1 and reads and writes return 1. uart_CloseAll puts
 * both back to -1, after which the init calls can open the ports again.
 */
#include "Driver/UART/uart.h"

#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "CommonModules/Log/log.h"
#include "hal/serial.h"

std::atomic<int> g_UART0Fd{-1};
std::atomic<int> g_UART1Fd{-1};

namespace {
// Held for one read or one write on either port.
std::mutex g_uartLock;

speed_t speed_code(int speed) {
  switch (speed) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    default: return B115200;
  }
}

U32 uart_init_port(std::atomic<int>& fd, const char* path) {
  if (fd >= 1) {
    log_printf("ERROR", "UART", "[%s:%d] %s: already open!\n", __FUNCTION__, __LINE__, path);
    return ZT_UART_ALREADY_OPEN_ERR;
  }
  const int opened = uart_OpenDev(path);
  if (opened < 0) return ZT_UART_OPEN_ERR;
  fd = opened;
  return uart_Set(fd, 115200, 8, 1, 'n');
}
}  // namespace

int uart_OpenDev(const char* path) {
  if (path == nullptr) {
    log_printf("ERROR", "UART", "[%s:%d] Param error!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  const int fd = hal::serial_open(path);
  if (fd < 0) {
    log_printf("ERROR", "UART", "[%s:%d] %s: open error!\n", __FUNCTION__, __LINE__, path);
    return -1;
  }
  log_printf("INFO", "UART", "[%s:%d] %s: open success!\n", __FUNCTION__, __LINE__, path);
  return fd;
}

U32 uart_Set(int fd, int speed, int dataBits, int stopBits, int parity) {
  // The old settings are not reused; reading them only proves that the descriptor is an open
  // terminal.
  termios old{};
  if (fd < 0 || tcgetattr(fd, &old) != 0) {
    log_printf("ERROR", "UART", "[%s:%d] The uart is not open!\n", __FUNCTION__, __LINE__);
    return ZT_UART_GET_OLDCONFIG_ERR;
  }
  // Starting from all zeros is what makes the port raw: no line buffering, echo, signal characters
  // or output translation, and no flow control.
  termios t{};
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~CSIZE;
  // Another value leaves the size bits at zero, which Linux takes as 5 data bits.
  if (dataBits == 7) t.c_cflag |= CS7;
  else if (dataBits == 8) t.c_cflag |= CS8;
  switch (parity) {
    case 'E': case 'e':
      t.c_cflag |= PARENB;
      t.c_cflag &= ~PARODD;
      t.c_iflag |= INPCK;
      break;
    case 'O': case 'o':
      t.c_cflag |= PARENB | PARODD;
      t.c_iflag |= INPCK;
      break;
    case 'S': case 's':
      t.c_cflag &= ~PARENB;
      break;
    default:
      t.c_cflag &= ~PARENB;
      t.c_iflag &= ~INPCK;
      break;
  }
  if (stopBits == 1) t.c_cflag &= ~CSTOPB;
  else t.c_cflag |= CSTOPB;
  const speed_t sp = speed_code(speed);
  cfsetispeed(&t, sp);
  cfsetospeed(&t, sp);
  // With both at zero a read does not wait: it returns the bytes already received, or none.
  t.c_cc[VTIME] = 0;
  t.c_cc[VMIN] = 0;
  // Drops input received under the previous settings before the new ones apply.
  tcflush(fd, TCIFLUSH);
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    log_printf("ERROR", "UART", "[%s:%d] uart set failed!\n", __FUNCTION__, __LINE__);
    return ZT_UART_SET_CONFIG_ERR;
  }
  log_printf("INFO", "UART", "[%s:%d] uart set success!\n", __FUNCTION__, __LINE__);
  return ZT_UART_SUCCESS;
}

U32 uart0_Init(void) { return uart_init_port(g_UART0Fd, UART0_DEV_NAME); }
U32 uart1_Init(void) { return uart_init_port(g_UART1Fd, UART1_DEV_NAME); }

U32 uart_Read(int fd, U8* buffer, S32* length) {
  if (fd < 0) {
    log_printf("ERROR", "UART", "[%s:%d] The uart is not open!\n", __FUNCTION__, __LINE__);
    return 1;
  }
  if (buffer == nullptr || length == nullptr) {
    log_printf("ERROR", "UART", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
    return 1;
  }
  ssize_t n;
  {
    // The block ends the lock before the log calls, so that logging does not hold up the other
    // port.
    std::lock_guard<std::mutex> lk(g_uartLock);
    memset(buffer, 0, UART_RD_LENGTH);
    n = hal::serial_read(fd, buffer, UART_RD_LENGTH);
  }
  *length = n > 0 ? static_cast<S32>(n) : -1;
  // Nothing waiting and a failed read both leave -1 in *length with a return of 0, so the caller
  // has to look at *length.
  if (n > 0) {
    log_printf("INFO", "UART", "[%s:%d] uart read len %d!\n", __FUNCTION__, __LINE__, static_cast<int>(n));
    // The data need not end with a zero byte: print only what was read.
    log_printf("INFO", "UART", "[%s:%d] [%.*s]\n", __FUNCTION__, __LINE__, static_cast<int>(n),
               reinterpret_cast<const char*>(buffer));
  }
  return 0;
}

U32 uart_Write(int fd, const U8* buffer, S32 length) {
  if (fd < 0) {
    log_printf("ERROR", "UART", "[%s:%d] The uart is not open!\n", __FUNCTION__, __LINE__);
    return 1;
  }
  if (buffer == nullptr) {
    log_printf("ERROR", "UART", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
    return 1;
  }
  ssize_t n;
  {
    std::lock_guard<std::mutex> lk(g_uartLock);
    // A length of 0 or less writes nothing: 0 passes silently, while -5 is logged as a mismatch
    // 0/-5.
    n = length > 0 ? hal::serial_write(fd, buffer, static_cast<size_t>(length)) : 0;
  }
  if (n != length)
    log_printf("ERROR", "UART", "[%s:%d] uart written is't match len %d/%d!\n", __FUNCTION__, __LINE__,
               static_cast<int>(n), static_cast<int>(length));
  return 0;
}

U32 uart0_Read(U8* buffer, S32* length) { return uart_Read(g_UART0Fd, buffer, length); }
U32 uart0_Write(const U8* buffer, S32 length) { return uart_Write(g_UART0Fd, buffer, length); }
U32 uart1_Read(U8* buffer, S32* length) { return uart_Read(g_UART1Fd, buffer, length); }
U32 uart1_Write(const U8* buffer, S32 length) { return uart_Write(g_UART1Fd, buffer, length); }

void uart1_Flush(void) {
  std::lock_guard<std::mutex> lk(g_uartLock);
  // Loaded under the lock, so uart_CloseAll cannot close the descriptor between this line and the
  // flush.
  const int fd = g_UART1Fd.load();
  if (fd >= 0) hal::serial_flush(fd, TCIOFLUSH);
}

void uart_CloseAll(void) {
  // Waits for a transfer in progress to finish before its descriptor is closed.
  std::lock_guard<std::mutex> lk(g_uartLock);
  const int fd0 = g_UART0Fd.exchange(-1);
  const int fd1 = g_UART1Fd.exchange(-1);
  if (fd0 >= 0) hal::serial_close(fd0);
  if (fd1 >= 0) hal::serial_close(fd1);
}
