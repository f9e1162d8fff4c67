/*
 * Wraps opening, binding, receiving and sending on IPv4 datagram sockets, turning each failure
 * into a log line and a ZTUDP code. A caller opens a descriptor, binds it if it is to receive on a
 * card port, then passes it to the transfer calls; no state is kept here and closing stays with
 * the caller. Receiving and sending go through hal::net, which takes addresses and ports in host
 * order, so both convert at that border.
 */
#include "Udp/udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>

#include <cstring>

#include "CommonModules/Log/log.h"
#include "hal/net.h"

U32 ztUDP_OpenSockfd(S32* fd) {
  if (fd == nullptr) {
    log_printf("ERROR", "SOCKET", "[%s:%d] Error: param = NULL\n", __FUNCTION__, __LINE__);
    return ZTUDP_ERR_PARAM;
  }
  *fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (*fd < 0) {
    log_printf("ERROR", "SOCKET", "[%s:%d] udp socket fd open error: %s(errno: %d)!\n", __FUNCTION__, __LINE__,
               strerror(errno), errno);
    return ZTUDP_ERR_SOCKET;
  }
  return ZTUDP_OK;
}

U32 ztUDP_bindSockfd(S32 fd, U8 n, U32 u32SelfIp) {
  if (fd < 0) {
    log_printf("ERROR", "SOCKET", "[%s:%d] udp socket fd open error!\n", __FUNCTION__, __LINE__);
    return ZTUDP_ERR_SOCKET;
  }
  // The results of both options are not read, so only the bind decides the outcome.
  const int s32RcvBuf = ZTUDP_RCVBUF_SIZE;
  const int s32Reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &s32RcvBuf, sizeof s32RcvBuf);
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &s32Reuse, sizeof s32Reuse);
  // The U8 offset keeps the port between 1234 and 1489; n = 3 gives 1237.
  if (hal::net::bind(fd, u32SelfIp, static_cast<uint16_t>(ZTUDP_BASE_PORT + n)) != 0) {
    log_printf("ERROR", "SOCKET", "[%s:%d] bind error: %s(errno: %d)\n", __FUNCTION__, __LINE__, strerror(errno),
               errno);
    return ZTUDP_ERR_BIND;
  }
  return ZTUDP_OK;
}

U32 ztUDP_Recvfrom(S32 fd, struct sockaddr_in* from, U8* buffer, U32 length, U32* received) {
  if (from == nullptr || buffer == nullptr || length == 0 || received == nullptr) {
    log_printf("ERROR", "SOCKET", "[%s:%d] Error: param = NULL\n", __FUNCTION__, __LINE__);
    return ZTUDP_ERR_PARAM;
  }
  uint32_t u32Addr = 0;
  uint16_t u16Port = 0;
  const ssize_t n = hal::net::recvfrom(fd, buffer, length, 0, &u32Addr, &u16Port);
  // Only a negative count is an error, so an empty datagram succeeds with *received at 0. On
  // failure *from and *received keep their old contents.
  if (n < 0) {
    log_printf("ERROR", "SOCKET", "[%s:%d] Error: call recvfrom: %d\n", __FUNCTION__, __LINE__, static_cast<int>(n));
    return ZTUDP_ERR_RECV;
  }
  memset(from, 0, sizeof *from);
  from->sin_family = AF_INET;
  from->sin_addr.s_addr = htonl(u32Addr);
  from->sin_port = htons(u16Port);
  *received = static_cast<U32>(n);
  return ZTUDP_OK;
}

U32 ztUDP_Sendto(S32 fd, const struct sockaddr_in* to, const U8* buffer, U32 length) {
  // A length of 0 passes this check, unlike in ztUDP_Recvfrom.
  if (to == nullptr || buffer == nullptr) {
    log_printf("ERROR", "SOCKET", "[%s:%d] Error: param = NULL\n", __FUNCTION__, __LINE__);
    return ZTUDP_ERR_PARAM;
  }
  const ssize_t n = hal::net::sendto(fd, buffer, length, 0, ntohl(to->sin_addr.s_addr), ntohs(to->sin_port));
  if (n < 0) {
    log_printf("ERROR", "SOCKET", "[%s:%d] Error: call sendto: %d\n", __FUNCTION__, __LINE__, static_cast<int>(n));
    return ZTUDP_ERR_SEND;
  }
  return ZTUDP_OK;
}
