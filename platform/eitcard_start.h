// Start-up and main loop of eitcard, and the small services that live with them.
// main() runs eitcard_start() and then eitcard_main_loop(); tests run the same two.
#pragma once
#include <pthread.h>

#include "Common/zt_types.h"

// Creates a thread with default attributes running start_routine with a null argument,
// stores its handle in *thread and detaches it. 0, or 1 when creating or detaching failed.
U32 OS_ThreadCreate(pthread_t* thread, void* (*start_routine)(void*));
// Threads started by OS_ThreadCreate that have not yet returned.
U32 OS_ThreadLiveCount(void);

// Logs the build banner.
void compileInfo(void);

// Brings the card up in its fixed order, waits at most 41 s for the backboard's record and
// starts the EIT supervisor and monitor.
void eitcard_start(void);
// Sends the system report to the backboard on every 40th pass of 300 ms, until stopped.
void eitcard_main_loop(void);

// ---- test hooks ----
// Main-loop passes so far.
U32 eitcard_main_loop_passes(void);
// Ends the main loop and every thread the start-up began, and waits for them, each kind at
// most ZT_STOP_WAIT_MS of real time. The clock must run meanwhile: threads end at their next
// wake-up. true when all ended; false when some did not (each logged as an ERROR).
bool eitcard_stop(void);
