// The card's HTTP server: libmicrohttpd driven from one thread (lighttpd_configuration) by a
// select loop whose passes last at most WEB_SERVER_POLL_MS; every web handler runs on it.
// GET and HEAD are answered from the document root; every POST goes to web_ProcessData.
#pragma once
#include "Common/zt_types.h"

#define WEB_SERVER_POLL_MS 1000
// Largest POST body read into memory; a longer declared length is refused with 403 unread.
#define WEB_POST_BODY_MAX (64ull * 1024 * 1024)

// Thread body: runs the server until lighttpd_shutdown(1). Returns (void*)0 after a normal
// stop, (void*)-1 when start-up fails (logged as an ERROR of module WEB).
void* lighttpd_configuration(void* arg);
// 1 asks the running server to stop; 0 clears the stop flags, which a new run needs.
int lighttpd_shutdown(U8 isShutDown);
// true once a run that stopped normally has freed its state.
BOOL lighttpd_isServerClose(void);
// true while a run is in its event loop and no stop was asked for.
BOOL lighttpd_isServerWorking(void);
// Connections waiting in the accept queue of the running server's listening socket; 0 when
// no server listens.
S32 web_ServerAcceptQueue(void);
// The port the running server listens on, 0 when none.
U16 web_ServerPort(void);
