/*
 * Creates and connects client TCP sockets for callers who own the descriptor, and runs the one
 * listening socket, whose descriptor is kept in socketSfd. The server calls go in the order open,
 * bind, listen; the last two refuse while socketSfd is below 1. socketS_shutdown leaves the
 * descriptor in place, so socketS_close still has to follow before the sequence can start again.
 * Failures are logged where they occur and returned as codes.
 */
#include "Driver/Socket/socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "CommonModules/Log/log.h"
#include "hal/net.h"

// The receiver card's build ends its client messages in "\r\n".
#ifdef ZT_RXCARD_SOCKET
#define SOCKET_MSG_END "\r\n"
#else
#define SOCKET_MSG_END "\n"
#endif

std::atomic<int> socketSfd{-1};

U32 socketC_open(int* fd) {
  if (fd == nullptr) {
    log_printf("ERROR", "SOCKET", "[%s:%d] Param NULL\n", __FUNCTION__, __LINE__);
    return ZT_SOCKETC_BIND_ERR;
  }
  *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (*fd < 0) {
    log_printf("ERROR", "SOCKET", "[%s:%d] socketCfd open error: %s(errno: %d)!\n", __FUNCTION__, __LINE__,
               strerror(errno), errno);
    return ZT_SOCKETC_OPEN_ERR;
  }
  return ZT_SOCKETC_SUCCESS;
}

U32 socketC_connect(int fd, U32 ip) {
  if (fd < 0) {
    // SOCKET_MSG_END is joined to the format at compile time, so it has to remain a string
    // literal.
    log_printf("ERROR", "SOCKET", "[%s:%d] socketCfd open error!" SOCKET_MSG_END, __FUNCTION__, __LINE__);
    return ZT_SOCKETC_OPEN_ERR;
  }
  if (hal::net::connect(fd, ip, ZT_SERVER_DEFAULT_PORT) != 0) {
    // Copied at once, because a later library call may overwrite errno before the message is
    // built.
    const int err = errno;
#ifdef ZT_RXCARD_SOCKET
    log_printf("ERROR", "SOCKET", "[%s:%d] connect server error: %s(errno: %d)\r\n", __FUNCTION__, __LINE__,
               strerror(err), err);
#else
    log_printf("ERROR", "SOCKET", "[%s:%d] connect server error: %s(errno: %d) ip 0x%x\n", __FUNCTION__,
               __LINE__, strerror(err), err, ip);
#endif
    return ZT_SOCKETC_BIND_ERR;
  }
  return ZT_SOCKETC_SUCCESS;
}

// The milliseconds are split into seconds and microseconds: 1500 gives 1 s and 500000 us. With 0
// the kernel applies no time-out and a receive may block for ever.
int socketC_setRecvTimeout(int fd, U32 ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : -1;
}

U32 socketS_open(void) {
  if (socketSfd.load() >= 1) {
    log_printf("ERROR", "SOCKET", "[%s:%d] socketSfd already open!\n", __FUNCTION__, __LINE__);
    return ZT_SOCKETS_SUCCESS;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log_printf("ERROR", "SOCKET", "[%s:%d] socketSfd open error: %s(errno: %d)!\n", __FUNCTION__, __LINE__,
               strerror(errno), errno);
    return ZT_SOCKETS_OPEN_ERR;
  }
  socketSfd = fd;
  return ZT_SOCKETS_SUCCESS;
}

U32 socketS_bind(void) {
  if (socketSfd < 1) {
    log_printf("ERROR", "SOCKET", "[%s:%d] socketSfd open error!\n", __FUNCTION__, __LINE__);
    return ZT_SOCKETS_OPEN_ERR;
  }
  // Without address reuse, a restarted server could be refused port 8000 while old connections are
  // still in TIME_WAIT; it has to be set before the bind.
  const int on = 1;
  if (::setsockopt(socketSfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    log_printf("ERROR", "SOCKET", "[%s:%d] reuse socket error: %s(errno: %d)\n", __FUNCTION__, __LINE__,
               strerror(errno), errno);
    return ZT_SOCKETS_BIND_ERR;
  }
  if (hal::net::bind(socketSfd, INADDR_ANY, ZT_SERVER_DEFAULT_PORT) != 0) {
    log_printf("ERROR", "SOCKET", "[%s:%d] bind socket error: %s(errno: %d)\n", __FUNCTION__, __LINE__,
               strerror(errno), errno);
    return ZT_SOCKETS_BIND_ERR;
  }
  return ZT_SOCKETS_SUCCESS;
}

U32 socketS_listen(void) {
  if (socketSfd < 1) {
    log_printf("ERROR", "SOCKET", "[%s:%d] socketSfd open error!\n", __FUNCTION__, __LINE__);
    return ZT_SOCKETS_OPEN_ERR;
  }
  if (::listen(socketSfd, ZT_SERVER_MAX_CONNECT_NUM) != 0) {
    log_printf("ERROR", "SOCKET", "[%s:%d] listen socket error: %s(errno: %d)\n\n", __FUNCTION__, __LINE__,
               strerror(errno), errno);
    return ZT_SOCKETS_LISTEN_ERR;
  }
  return ZT_SOCKETS_SUCCESS;
}

void socketS_close(void) {
  // Swapping in -1 in one atomic step gives the descriptor to a single caller, so two concurrent
  // closes cannot both close it.
  const int fd = socketSfd.exchange(-1);
  if (fd >= 0) hal::net::close(fd);
}

void socketS_shutdown(void) {
  const int fd = socketSfd.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}
