// The tick: a 32-bit counter advanced by its own thread once per period (100 ms in
// eitcard). Readers compare differences of counter values.
#pragma once
#include <atomic>

#include "Common/zt_types.h"

#define TIMER_CNT_MAX 0xFFFFFFEFu  // a tick that takes the counter above this restarts it at 0

extern std::atomic<U32> g_u32TimerCnt;     // tick counter, 0 at start
extern std::atomic<U32> g_u32uSec;         // tick period in microseconds
extern std::atomic<U32> g_TimerEnd_flag;   // 1: no tick thread wanted; 0 while one runs

// Starts the tick thread unless one runs (then logs "occupy" and returns 0). 0, or
// ZT_ERR_COMM_PTHREAD_CREAT when the thread cannot be created or detached.
ztErrCode Timer_Start(U32 u32Period);
void Timer_Init(U32 u32Period);
void* Timer_Service(void* arg);
U32 GetTimeCnt(void);
// Asks the tick thread to stop; it leaves after its current wait.
void Timer_End(void);
// 1 while a tick thread exists (including one that was asked to stop and is finishing
// its wait). Lets tests wait for the thread to be gone.
BOOL Timer_IsRunning(void);
// Waits (real time) until no tick thread exists; FALSE when one still does after u32WaitMs.
BOOL Timer_WaitEnded(U32 u32WaitMs);

// Wait on the clock seam; 0 (the clock's wait does not fail).
S32 Timer_usleep(U32 u32MicroSeconds);
S32 Timer_sleep(U32 u32Seconds);
