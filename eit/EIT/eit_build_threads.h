// The 17 build threads, one per slot, each asleep on its slot's wake-up descriptor: woken, a
// thread builds the slot's output EIT, and again while the result is incomplete or still
// changing.
#pragma once
#include "Common/zt_types.h"

#define EIT_REPEAT_PAUSE_US 5000000u        // between the builds of a repeat sequence
#define EIT_REPEAT_MAX 5                    // a repeat count above this ends the sequence

// Creates the 17 wake-up descriptors, then starts one build thread per slot 0 to 16 (detached).
// 0; -1 when a descriptor cannot be created (no thread is started); else the thread library's
// error of the first thread that could not be started (later slots get none).
S32 Eit_ConstructEitStart(void);
// The build thread of one slot (the slot number is the argument, as an integer).
void* Eit_MonitorConstructEITTask(void* arg);

// ---- test hooks ----
// Asks the build threads to end and waits for them, at most ZT_STOP_WAIT_MS of real time: true
// when they ended, false (logged as an ERROR) when not. The descriptors are closed only once the
// threads ended.
bool Eit_ConstructEitStop(void);
// Wake-ups served by a slot's build thread, and builds it ran (woken and repeated).
U32 Eit_GetConstructWakeCount(U32 slot);
U32 Eit_GetConstructBuildCount(U32 slot);
