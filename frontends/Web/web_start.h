// eitcard's web front end: the request table, the start of the HTTP server thread, the
// per-slot web directories through which the chassis reaches this card's pages, and the
// monitor that restarts a server whose listening socket backs up.
#pragma once
#include "Common/zt_types.h"
#include "web_api.h"

#define WEB_ROOT_PATH "/zentor_app/web/"
// The HTTP port the monitor watches on the card (the server's own listening socket is asked,
// so a configured port other than this one counts as well).
#define WEB_SERVER_PORT 80
// Virtual-clock waits of the monitor: the second look at the queue, and each close check.
#define WEB_MONITOR_RECHECK_US 2000000ull
#define WEB_MONITOR_CLOSE_CHECK_US 3000000ull
#define WEB_MONITOR_CLOSE_CHECKS 6

// eitcard's request table; ends with an empty row.
extern const WEBInterface arstWEBComm[];

// Installs eitcard's request table, token check and chassis-type rule, creates the per-slot
// directories and starts the HTTP server on a detached thread. 0 when the thread was created,
// 1 otherwise.
S32 web_Start(void);
// For chassis types 0 and 1: the directory named after the card's UI slot under that type
// (255 when there is none) in the web root, holding "proxy", a link back to the web root.
// Existing directories and links are left as they are. 0 when both are in place.
S32 web_CreateSlotDirs(void);
// Connections waiting in the accept queue of the running server's listening socket; 0 when
// no server listens.
S32 web_GetHttpRequestCount(void);
// 0: no restart needed; 3: the server was stopped and started again; 4: the running server
// did not stop in time (its stop flags stay set). Blocks its caller on the clock seam.
S32 web_MonitorServer(void);
// Stops the server thread started by web_Start and waits (real time, bounded) for it to end;
// the stop flags are cleared again once it has. false when it did not end in time.
bool web_Stop(void);
