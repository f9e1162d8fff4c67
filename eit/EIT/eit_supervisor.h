// The supervisor: once a second it starts the receive thread of every input card and the send
// thread of every output card that has EIT enabled (each start is a no-op while that thread
// runs).
#pragma once
#include "Common/zt_types.h"

#define EIT_SUPERVISOR_PERIOD_US 1000000u   // supervisor pass

// Restores the output lists from their file; 0.
U32 EIT_Init(void);
// The supervisor thread.
void* Eit_RecvAndSendTask(void* arg);

// ---- test hooks ----
// Asks the supervisor to end, then the receive and send threads it started, and waits for them,
// at most ZT_STOP_WAIT_MS of real time per kind: true when they ended, false (logged as an ERROR
// naming what still runs) when not.
bool Eit_RecvAndSendTaskStop(void);
// Completed passes of the supervisor.
U32 Eit_GetSupervisorPassCount(void);
