/*
 * Keeps the receive and send threads of the slots running. A loop reads each slot's function type
 * and enable flag and calls the matching start functions, so a thread that has ended is started
 * again on a later pass. The loop is stopped through s_supervisor, the slot threads through
 * u32StopRequest and u32Running in their control contexts. The loop has to be stopped first, since
 * a pass still under way could start slot threads again.
 */
#include "EIT/eit_supervisor.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "CommonModules/Log/log.h"
#include "EIT/eit_data.h"
#include "EIT/eit_nap.h"
#include "EIT/eit_recv.h"
#include "EIT/eit_send.h"
#include "ParamRecover/param_recover.h"
#include "StatusProcess/resource.h"

using eit_threads::nap;

namespace {

ThreadGroup s_supervisor("EIT supervisor");
std::atomic<U32> s_supervisorPasses{0};

int kernel_tid() { return static_cast<int>(syscall(SYS_gettid)); }

}  // namespace

U32 EIT_Init(void) {
  DATA_Recovery();
  return 0;
}

void* Eit_RecvAndSendTask(void*) {
  ThreadGroup::Member member(s_supervisor);
  log_printf("INFO", "COMM", "[%s:%d] tid name = Eit_RecvAndSendTask tid = %d\n", __FUNCTION__, __LINE__,
             kernel_tid());
  while (!s_supervisor.stopping()) {
    for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
      U8 enable = 0;
      const U8 function = EIT_SlotFunctionType(slot, &enable, nullptr);
      // Only starting is skipped: a thread already running is not stopped here.
      if (enable == 0) continue;
      // The result is ignored because -1 also means already running; a failed start is tried again
      // on the next pass.
      if (function == BHV_INPUT || function == BHV_INPUTOUTPUT) EIT_RecvUdpStart(Eit_GetInputControlContext(slot));
      if (function == BHV_OUTPUT || function == BHV_INPUTOUTPUT) EIT_SendUdpStart(Eit_GetOutputControlContext(slot));
    }
    ++s_supervisorPasses;
    if (!nap(EIT_SUPERVISOR_PERIOD_US, s_supervisor)) break;
  }
  return nullptr;
}

// ---- test hooks ----

bool Eit_RecvAndSendTaskStop(void) {
  // A failure is only remembered, so the slot threads are still asked to stop.
  bool stopped = s_supervisor.stop_and_wait();
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    // Every slot is asked before the first wait, so the threads wind down in parallel.
    Eit_GetInputControlContext(slot)->u32StopRequest = 1;
    Eit_GetOutputControlContext(slot)->u32StopRequest = 1;
  }
  // The receive and send threads keep only a running flag: polled, in real time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ZT_STOP_WAIT_MS);
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    // One deadline covers all slots: once it has passed, the remaining ones are checked without
    // sleeping.
    while ((Eit_GetInputControlContext(slot)->u32Running.load() != 0 ||
            Eit_GetOutputControlContext(slot)->u32Running.load() != 0) &&
           std::chrono::steady_clock::now() < deadline)
      usleep(1000);
  }
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    const struct {
      const char* kind;
      const EitControlContext_t* ctx;
    } threads[] = {{"receive", Eit_GetInputControlContext(slot)}, {"send", Eit_GetOutputControlContext(slot)}};
    for (const auto& t : threads) {
      if (t.ctx->u32Running.load() == 0) continue;
      log_printf("ERROR", "SYS", "[%s:%d] EIT %s thread of slot %d did not stop within %u ms\n", __FUNCTION__,
                 __LINE__, t.kind, static_cast<int>(slot), ZT_STOP_WAIT_MS);
      stopped = false;
    }
  }
  return stopped;
}

U32 Eit_GetSupervisorPassCount(void) { return s_supervisorPasses.load(); }
