#include "EIT/eit_monitor.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Comm/ZOVudi.h"
#include "CommonModules/Log/log.h"
#include "EIT/eit_construct.h"
#include "EIT/eit_data.h"
#include "EIT/eit_recv.h"
#include "EIT/eit_send.h"
#include "ParamRecover/param_recover.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "event/event.h"
#include "hal/clock.h"

#ifndef BHV_UNDEFINED
#define BHV_UNDEFINED 255  // function type of a slot whose card went away
#endif

namespace {

constexpr uint64_t kNapSliceUs = 100000;  // stop requests are seen within one slice

// One thread kind's stop request and live count.
struct ThreadGroup {
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable cv;
  U32 live = 0;

  void started() {
    std::lock_guard<std::mutex> lk(mu);
    ++live;
  }
  // Notified under the lock: a waiter that sees the count drop cannot return (and the process
  // end) while this thread still uses the condition variable.
  void ended() {
    std::lock_guard<std::mutex> lk(mu);
    --live;
    cv.notify_all();
  }
  void stop_and_wait() {
    stop = true;
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return live == 0; });
  }
};

ThreadGroup s_builders;
ThreadGroup s_supervisor;
ThreadGroup s_monitor;

std::atomic<U32> s_wakes[EIT_SLOT_NUM];
std::atomic<U32> s_builds[EIT_SLOT_NUM];
std::atomic<U32> s_supervisorPasses{0};
std::atomic<U32> s_monitorLooks{0};
std::atomic<U32> s_listsRequested{0};

// Sleeps us on the clock seam; false when the group was asked to stop meanwhile.
bool nap(uint64_t us, const ThreadGroup& g) {
  const uint64_t deadline = hal::now_us() + us;
  for (;;) {
    if (g.stop) return false;
    const uint64_t now = hal::now_us();
    if (now >= deadline) return true;
    const uint64_t left = deadline - now;
    hal::sleep_us(left < kNapSliceUs ? left : kNapSliceUs);
  }
}

U8 function_type(U32 slot, U8* eitEnable) {
  TResource_TS rec;
  if (Resource_GetHandle(static_cast<U8>(slot), &rec) != 0) return BHV_UNDEFINED;
  if (eitEnable) *eitEnable = rec.u8EitEnable;
  return rec.u8BoardFunctionType;
}

void build(U32 slot) {
  EIT_Construct_Lock(slot);
  EIT_ConstructOutputEITPacket(slot);
  EIT_Construct_UnLock(slot);
  ++s_builds[slot];
}

bool need_repeat(U32 slot) {
  EIT_Lock();
  const U32 again = EIT_IsNeedRepeatConstructOutputEitPacket(slot);
  EIT_UnLock();
  return again != 0;
}

int kernel_tid() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace

U32 EIT_Init(void) {
  DATA_Recovery();
  return 0;
}

S32 Eit_ConstructEitStart(void) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    log_printf("ERROR", "TSP", "pthread_attr_init error\r\n");
    return rc;
  }
  rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc != 0) {
    log_printf("ERROR", "TSP", "pthread_attr_setdetachstate error\r\n");
    pthread_attr_destroy(&attr);
    return rc;
  }
  // Every descriptor exists before any thread runs, so no early wake-up is lost and no thread
  // publishes its descriptor while others read the table.
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    if (EitEventFd[slot].load() >= 0) continue;
    const S32 fd = Event_CreateFd();
    if (fd < 0) {
      log_printf("ERROR", "TSP", "[%s:%d] Event_CreateFd error, u8Slot[%d]\n", __FUNCTION__, __LINE__,
                 static_cast<int>(slot));
      pthread_attr_destroy(&attr);
      return -1;
    }
    EitEventFd[slot].store(fd);
  }
  s_builders.stop = false;
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    pthread_t tid;
    s_builders.started();
    rc = pthread_create(&tid, &attr, Eit_MonitorConstructEITTask,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(slot)));
    if (rc != 0) {
      s_builders.ended();
      log_printf("ERROR", "TSP", "[%s:%d] pthread_create error, u8Slot[%d]\n", __FUNCTION__, __LINE__,
                 static_cast<int>(slot));
      pthread_attr_destroy(&attr);
      return rc;
    }
    log_printf("INFO", "TSP", "[%s:%d] Create Slot[%d] thread successfully!\n", __FUNCTION__, __LINE__,
               static_cast<int>(slot));
  }
  pthread_attr_destroy(&attr);
  return 0;
}

void* Eit_MonitorConstructEITTask(void* arg) {
  const U32 slot = static_cast<U32>(reinterpret_cast<uintptr_t>(arg));
  const int fd = EitEventFd[slot].load();
  while (!s_builders.stop) {
    if (Event_Read(fd) != 0) {
      // A descriptor that cannot be read would spin: wait a little before trying again.
      nap(kNapSliceUs, s_builders);
      continue;
    }
    if (s_builders.stop) break;
    log_printf("INFO", "SYS", "[%s:%d] Event_Read:slot[%d]\n", __FUNCTION__, __LINE__, static_cast<int>(slot));
    ++s_wakes[slot];
    if (function_type(slot, nullptr) == BHV_UNDEFINED) {
      log_printf("INFO", "SYS", "[%s:%d] slot[%d] is BHV_UNDEFINED\n", __FUNCTION__, __LINE__,
                 static_cast<int>(slot));
      continue;
    }
    build(slot);
    for (U32 r = 0; need_repeat(slot); ++r) {
      if (r > EIT_REPEAT_MAX) break;
      if (!nap(EIT_REPEAT_PAUSE_US, s_builders)) break;
      log_printf("WARNING", "SYS", "[%s:%d] the %d time repeat construct slot[%d] EIT Packet!\n", __FUNCTION__,
                 __LINE__, static_cast<int>(r + 1), static_cast<int>(slot));
      build(slot);
    }
  }
  s_builders.ended();
  return nullptr;
}

void* Eit_RecvAndSendTask(void*) {
  s_supervisor.started();
  log_printf("INFO", "COMM", "[%s:%d] tid name = Eit_RecvAndSendTask tid = %d\n", __FUNCTION__, __LINE__,
             kernel_tid());
  while (!s_supervisor.stop) {
    for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
      U8 enable = 0;
      const U8 function = function_type(slot, &enable);
      if (enable == 0) continue;
      if (function == BHV_INPUT || function == BHV_INPUTOUTPUT) EIT_RecvUdpStart(Eit_GetInputControlContext(slot));
      if (function == BHV_OUTPUT || function == BHV_INPUTOUTPUT) EIT_SendUdpStart(Eit_GetOutputControlContext(slot));
    }
    ++s_supervisorPasses;
    if (!nap(EIT_SUPERVISOR_PERIOD_US, s_supervisor)) break;
  }
  s_supervisor.ended();
  return nullptr;
}

void* Eit_MonitorTask(void*) {
  s_monitor.started();
  log_printf("INFO", "COMM", "[%s:%d] tid name = Eit_MonitorTask tid = %d\n", __FUNCTION__, __LINE__, kernel_tid());
  bool go = true;
  // Until every plugged card has reported its board type; there is no time limit.
  for (;;) {
    bool waiting = false;
    for (U32 slot = 0; slot < 16 && !waiting; ++slot)
      waiting = Status_CheckSubBoardPlugExist(slot) != 0 && Resource_getBoardType(slot) == 0;
    if (!waiting) break;
    if (!nap(EIT_MONITOR_WAIT_US, s_monitor)) {
      go = false;
      break;
    }
  }
  if (go && nap(EIT_MONITOR_SETTLE_US, s_monitor)) {
    log_printf("INFO", "SYS", "[%s:%d] All subBoard plugged!\n", __FUNCTION__, __LINE__);
    ZOVudi_SendEITInfoCmd();
    s_listsRequested = 1;
    U32 previous[EIT_SLOT_NUM] = {};
    while (!s_monitor.stop) {
      U32 counts[EIT_SLOT_NUM][EIT_SLOT_NUM];
      EIT_Lock();
      EIT_GetEitEventFdCount(counts);
      EIT_UnLock();
      for (U32 dest = 0; dest < EIT_SLOT_NUM; ++dest) {
        U32 sum = 0;
        for (U32 src = 0; src < EIT_SLOT_NUM; ++src) sum += counts[src][dest];
        // Changed, and nothing more since the previous look: the input has settled.
        if (sum != 0 && sum == previous[dest]) {
          previous[dest] = 0;
          EIT_Lock();
          EIT_ClearEitEventFdCount(dest);
          EIT_UnLock();
          log_printf("INFO", "SYS", "[%s:%d] Event_Write:slot[%d]\n", __FUNCTION__, __LINE__, static_cast<int>(dest));
          Event_Write(EitEventFd[dest].load());
        } else {
          previous[dest] = sum;
        }
      }
      ++s_monitorLooks;
      if (!nap(EIT_MONITOR_PERIOD_US, s_monitor)) break;
    }
  }
  s_monitor.ended();
  return nullptr;
}

// ---- test hooks ----

void Eit_ConstructEitStop(void) {
  s_builders.stop = true;
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    const int fd = EitEventFd[slot].load();
    if (fd >= 0) Event_Write(fd);
  }
  s_builders.stop_and_wait();
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    const int fd = EitEventFd[slot].exchange(-1);
    if (fd >= 0) ::close(fd);
  }
}

void Eit_RecvAndSendTaskStop(void) {
  s_supervisor.stop_and_wait();
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    Eit_GetInputControlContext(slot)->u32StopRequest = 1;
    Eit_GetOutputControlContext(slot)->u32StopRequest = 1;
  }
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    while (Eit_GetInputControlContext(slot)->u32Running.load() != 0 ||
           Eit_GetOutputControlContext(slot)->u32Running.load() != 0)
      usleep(1000);
  }
}

void Eit_MonitorTaskStop(void) { s_monitor.stop_and_wait(); }

U32 Eit_GetConstructWakeCount(U32 slot) { return slot < EIT_SLOT_NUM ? s_wakes[slot].load() : 0; }
U32 Eit_GetConstructBuildCount(U32 slot) { return slot < EIT_SLOT_NUM ? s_builds[slot].load() : 0; }
U32 Eit_GetSupervisorPassCount(void) { return s_supervisorPasses.load(); }
U32 Eit_GetMonitorLookCount(void) { return s_monitorLooks.load(); }
U32 Eit_GetMonitorListsRequested(void) { return s_listsRequested.load(); }
