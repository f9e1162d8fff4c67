// Thin helpers for the UDP sockets that carry stream units. Results are the codes below;
// every failure is logged in module "SOCKET". Addresses in sockaddr_in are in network
// order as usual; they are chassis addresses (the network seam maps them on the host).
#pragma once
#include <netinet/in.h>

#include "Common/zt_types.h"

#define ZTUDP_OK 0u
#define ZTUDP_ERR_PARAM 1u
#define ZTUDP_ERR_SOCKET 2u
#define ZTUDP_ERR_BIND 3u
#define ZTUDP_ERR_SEND 4u
#define ZTUDP_ERR_RECV 5u

#define ZTUDP_BASE_PORT 1234u
#define ZTUDP_RCVBUF_SIZE 2097152

// Opens an IPv4 datagram socket into *fd.
U32 ztUDP_OpenSockfd(S32* fd);
// Binds fd to the card's own address u32SelfIp (host order, as the own resource record
// holds it at the time of the call) and port 1234 + n, after setting a 2 MiB receive
// buffer and address reuse.
U32 ztUDP_bindSockfd(S32 fd, U8 n, U32 u32SelfIp);
// Blocking receive of one datagram of at most length bytes; the sender goes to *from and
// the byte count to *received.
U32 ztUDP_Recvfrom(S32 fd, struct sockaddr_in* from, U8* buffer, U32 length, U32* received);
// Sends one datagram to *to.
U32 ztUDP_Sendto(S32 fd, const struct sockaddr_in* to, const U8* buffer, U32 length);
