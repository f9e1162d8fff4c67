// The threads that drive the EIT engine:
//  - the supervisor starts, once a second, the receive thread of every input card and the send
//    thread of every output card that has EIT enabled;
//  - 17 build threads, one per slot, each asleep on its slot's wake-up descriptor, build the
//    slot's output EIT when woken and again while the result is incomplete or still changing;
//  - the monitor waits until every plugged card has reported itself, asks the output cards once
//    for their lists, and from then on wakes an output slot's build thread when the sections the
//    slot uses have changed and then stayed quiet for five seconds.
#pragma once
#include "Common/zt_types.h"

#define EIT_SUPERVISOR_PERIOD_US 1000000u   // supervisor pass
#define EIT_REPEAT_PAUSE_US 5000000u        // between the builds of a repeat sequence
#define EIT_REPEAT_MAX 5                    // a repeat count above this ends the sequence
#define EIT_MONITOR_WAIT_US 1000000u        // between looks for cards without a board type
#define EIT_MONITOR_SETTLE_US 60000000u     // after every plugged card has reported
#define EIT_MONITOR_PERIOD_US 5000000u      // between looks at the change counters

// Restores the output lists from their file; 0.
U32 EIT_Init(void);

// Creates the 17 wake-up descriptors, then starts one build thread per slot 0 to 16 (detached).
// 0; -1 when a descriptor cannot be created (no thread is started); else the thread library's
// error of the first thread that could not be started (later slots get none).
S32 Eit_ConstructEitStart(void);
// The build thread of one slot (the slot number is the argument, as an integer).
void* Eit_MonitorConstructEITTask(void* arg);
// The supervisor.
void* Eit_RecvAndSendTask(void* arg);
// The monitor.
void* Eit_MonitorTask(void* arg);

// ---- test hooks ----
// Each stop hook asks its thread(s) to end and waits until they have. The supervisor's also
// ends the receive and send threads it started and waits for them.
void Eit_ConstructEitStop(void);
void Eit_RecvAndSendTaskStop(void);
void Eit_MonitorTaskStop(void);
// Wake-ups served by a slot's build thread, and builds it ran (woken and repeated).
U32 Eit_GetConstructWakeCount(U32 slot);
U32 Eit_GetConstructBuildCount(U32 slot);
// Completed passes of the supervisor, and looks of the monitor at the change counters.
U32 Eit_GetSupervisorPassCount(void);
U32 Eit_GetMonitorLookCount(void);
// 1 once the monitor has asked the output cards for their lists.
U32 Eit_GetMonitorListsRequested(void);
