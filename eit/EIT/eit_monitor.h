// The monitor waits until every plugged card has reported itself, asks the output cards once
// for their lists, and from then on wakes an output slot's build thread when the sections the
// slot uses have changed and then stayed quiet for five seconds.
#pragma once
#include "Common/zt_types.h"

#define EIT_MONITOR_WAIT_US 1000000u        // between looks for cards without a board type
#define EIT_MONITOR_SETTLE_US 60000000u     // after every plugged card has reported
#define EIT_MONITOR_PERIOD_US 5000000u      // between looks at the change counters

// The monitor thread.
void* Eit_MonitorTask(void* arg);

// ---- test hooks ----
// Asks the monitor to end and waits for it, at most ZT_STOP_WAIT_MS of real time: true when it
// ended, false (logged as an ERROR) when not.
bool Eit_MonitorTaskStop(void);
// Looks of the monitor at the change counters.
U32 Eit_GetMonitorLookCount(void);
// 1 once the monitor has asked the output cards for their lists.
U32 Eit_GetMonitorListsRequested(void);
