#include "Timer/timer.h"

#include <pthread.h>

#include <cstring>
#include <mutex>

#include "Common/err.h"
#include "Common/thread_group.h"
#include "CommonModules/Log/log.h"
#include "hal/clock.h"

std::atomic<U32> g_u32TimerCnt{0};
std::atomic<U32> g_u32uSec{0};
std::atomic<U32> g_TimerEnd_flag{1};

namespace {
// The tick thread, counted from its creation until it has left its loop, so that an ended
// thread that is still finishing its wait is never joined by a second one. Never destroyed:
// the detached thread may still be ending when the process exits. The stop request is
// g_TimerEnd_flag.
ThreadGroup& s_tick = *new ThreadGroup("timer thread");
// Makes the start's check and spawn one step against a concurrent start.
std::mutex s_startMu;
}  // namespace

void Timer_Init(U32 u32Period) { g_u32uSec.store(u32Period); }

ztErrCode Timer_Start(U32 u32Period) {
  pthread_t tid;
  int ret;
  {
    std::lock_guard<std::mutex> lk(s_startMu);
    if (g_TimerEnd_flag.load() == 0 || s_tick.live() != 0) {
      log_printf("ERROR", "COMM", "[%s:%d] Timer is occupy\n", __FUNCTION__, __LINE__);
      return 0;
    }
    g_TimerEnd_flag.store(0);
    Timer_Init(u32Period);
    ret = s_tick.spawn(Timer_Service, nullptr, &tid);
    // No thread runs: let a later start try again.
    if (ret != 0) g_TimerEnd_flag.store(1);
  }
  if (ret != 0) {
    log_printf("ERROR", "COMM", "[%s:%d] Timer thread create error :%s(errno: %d)\n", __FUNCTION__, __LINE__,
               strerror(ret), ret);
    return ZT_ERR_COMM_PTHREAD_CREAT;
  }
  log_printf("INFO", "COMM", "[%s:%d] Timer create successfully!\n", __FUNCTION__, __LINE__);

  ret = pthread_detach(tid);
  if (ret != 0) {
    log_printf("ERROR", "COMM", "[%s:%d] Timer thread detach error :%s(errno: %d)\n", __FUNCTION__, __LINE__,
               strerror(ret), ret);
    return ZT_ERR_COMM_PTHREAD_CREAT;
  }
  log_printf("INFO", "COMM", "[%s:%d] Timer thread detach successfully!\n", __FUNCTION__, __LINE__);
  return 0;
}

void* Timer_Service(void*) {
  while (g_TimerEnd_flag.load() != 1) {
    Timer_usleep(g_u32uSec.load());
    U32 u32Cnt = g_u32TimerCnt.load() + 1;
    if (u32Cnt > TIMER_CNT_MAX) u32Cnt = 0;
    g_u32TimerCnt.store(u32Cnt);
  }
  g_u32TimerCnt.store(0);
  return nullptr;
}

U32 GetTimeCnt(void) { return g_u32TimerCnt.load(); }

void Timer_End(void) { g_TimerEnd_flag.store(1); }

BOOL Timer_IsRunning(void) { return s_tick.live() != 0 ? TRUE : FALSE; }

BOOL Timer_WaitEnded(U32 u32WaitMs) { return s_tick.ended_within(u32WaitMs) ? TRUE : FALSE; }

S32 Timer_usleep(U32 u32MicroSeconds) {
  hal::sleep_us(u32MicroSeconds);
  return 0;
}

S32 Timer_sleep(U32 u32Seconds) {
  hal::sleep_us(static_cast<uint64_t>(u32Seconds) * 1000000u);
  return 0;
}
