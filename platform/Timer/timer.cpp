#include "Timer/timer.h"

#include <pthread.h>

#include <cstring>

#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "hal/clock.h"

std::atomic<U32> g_u32TimerCnt{0};
std::atomic<U32> g_u32uSec{0};
std::atomic<U32> g_TimerEnd_flag{1};

namespace {
// Set from Timer_Start until the thread has left its loop, so that an ended thread that is
// still finishing its wait is never joined by a second one.
std::atomic<bool> s_bThreadAlive{false};
}  // namespace

void Timer_Init(U32 u32Period) { g_u32uSec.store(u32Period); }

ztErrCode Timer_Start(U32 u32Period) {
  bool expectedAlive = false;
  if (g_TimerEnd_flag.load() == 0 || !s_bThreadAlive.compare_exchange_strong(expectedAlive, true)) {
    log_printf("ERROR", "COMM", "[%s:%d] Timer is occupy\n", __FUNCTION__, __LINE__);
    return 0;
  }
  g_TimerEnd_flag.store(0);
  Timer_Init(u32Period);

  pthread_t tid;
  int ret = pthread_create(&tid, nullptr, Timer_Service, nullptr);
  if (ret != 0) {
    log_printf("ERROR", "COMM", "[%s:%d] Timer thread create error :%s(errno: %d)\n", __FUNCTION__, __LINE__,
               strerror(ret), ret);
    // No thread runs: let a later start try again.
    g_TimerEnd_flag.store(1);
    s_bThreadAlive.store(false);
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
  s_bThreadAlive.store(false);
  return nullptr;
}

U32 GetTimeCnt(void) { return g_u32TimerCnt.load(); }

void Timer_End(void) { g_TimerEnd_flag.store(1); }

BOOL Timer_IsRunning(void) { return s_bThreadAlive.load() ? TRUE : FALSE; }

S32 Timer_usleep(U32 u32MicroSeconds) {
  hal::sleep_us(u32MicroSeconds);
  return 0;
}

S32 Timer_sleep(U32 u32Seconds) {
  hal::sleep_us(static_cast<uint64_t>(u32Seconds) * 1000000u);
  return 0;
}
