/*
 * Runs one thread that turns the per-pair change counters into events for the output slots. It
 * must first get through two waits, one for the board types and one fixed pause, and a stop
 * request during either skips the polling loop entirely. Each look copies the counters under the
 * EIT lock, sums them per destination and compares every sum with the one kept from the look
 * before. Two atomics let the test hooks follow the progress.
 */
#include "EIT/eit_monitor.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "Comm/ZOVudi.h"
#include "CommonModules/Log/log.h"
#include "EIT/eit_data.h"
#include "EIT/eit_nap.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "event/event.h"

using eit_threads::nap;

namespace {

ThreadGroup s_monitor("EIT monitor");
std::atomic<U32> s_monitorLooks{0};
std::atomic<U32> s_listsRequested{0};

int kernel_tid() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace

void* Eit_MonitorTask(void*) {
  ThreadGroup::Member member(s_monitor);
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
    // Sum per destination at the previous look; 0 means no change is pending.
    U32 previous[EIT_SLOT_NUM] = {};
    while (!s_monitor.stopping()) {
      U32 counts[EIT_SLOT_NUM][EIT_SLOT_NUM];
      EIT_Lock();
      EIT_GetEitEventFdCount(counts);
      EIT_UnLock();
      for (U32 dest = 0; dest < EIT_SLOT_NUM; ++dest) {
        U32 sum = 0;
        for (U32 src = 0; src < EIT_SLOT_NUM; ++src) sum += counts[src][dest];
        // Changed, and nothing more since the previous look: the input has settled.
        if (sum != 0 && sum == previous[dest]) {
          // Sums of 0, 3, 5 and 5 at successive looks signal only at the second 5. Resetting both
          // this value and the counters means a later change must again be seen unchanged at two
          // looks before it signals.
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
  return nullptr;
}

// ---- test hooks ----

bool Eit_MonitorTaskStop(void) { return s_monitor.stop_and_wait(); }

U32 Eit_GetMonitorLookCount(void) { return s_monitorLooks.load(); }
U32 Eit_GetMonitorListsRequested(void) { return s_listsRequested.load(); }
