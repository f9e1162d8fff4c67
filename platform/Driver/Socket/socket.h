// TCP sockets of the chassis link: client sockets to port 8000 of a peer, and the one
// listening socket on port 8000.
#pragma once
#include <atomic>

#include "Common/zt_types.h"

#define ZT_SERVER_DEFAULT_PORT 8000
#define ZT_SERVER_MAX_CONNECT_NUM 16  // listen backlog

typedef enum {
  ZT_SOCKETC_SUCCESS = 0,
  ZT_SOCKETC_PARAM_ERR = 1,
  ZT_SOCKETC_OPEN_ERR = 2,
  ZT_SOCKETC_ALREADY_OPEN_ERR = 3,
  ZT_SOCKETC_BIND_ERR = 4,
  ZT_SOCKETC_LISTEN_ERR = 5,
} SOCKETCErrCode;

typedef enum {
  ZT_SOCKETS_SUCCESS = 0,
  ZT_SOCKETS_PARAM_ERR = 1,
  ZT_SOCKETS_OPEN_ERR = 2,
  ZT_SOCKETS_ALREADY_OPEN_ERR = 3,
  ZT_SOCKETS_BIND_ERR = 4,
  ZT_SOCKETS_LISTEN_ERR = 5,
} SOCKETSErrCode;

// The listening socket; -1 until opened, a value below 1 counts as not open.
extern std::atomic<int> socketSfd;

// A new IPv4 stream socket (closed on exec) into *fd. 0, 2, or 4 for a null pointer.
U32 socketC_open(int* fd);
// Connects to port 8000 of ip (host order). 0, 4 on failure, 2 for a negative descriptor.
U32 socketC_connect(int fd, U32 ip);
// Sets the receive time-out of a connected socket (milliseconds). 0 or -1.
int socketC_setRecvTimeout(int fd, U32 ms);

// Opens the listening socket unless it is open. 0, or 2.
U32 socketS_open(void);
// Address reuse, then bind to every local address, port 8000. 0, 4, or 2 when not open.
U32 socketS_bind(void);
// Listens with a backlog of 16. 0, 5, or 2 when not open.
U32 socketS_listen(void);
// Closes the listening socket (server stop and re-bind); it can be opened again.
void socketS_close(void);
// Wakes a thread blocked in accept on the listening socket (server stop hook).
void socketS_shutdown(void);
