/*
 * Runs one detached thread per slot that rebuilds the slot's EIT packets whenever its event
 * descriptor is signalled. Eit_ConstructEitStart creates the descriptors in EitEventFd and then
 * the threads; each thread blocks in Event_Read, builds, and repeats while the EIT data asks for
 * it. Eit_ConstructEitStop requests the stop, wakes all slots through the same descriptors and
 * closes them once the threads have ended.
 */
#include "EIT/eit_build_threads.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "CommonModules/Log/log.h"
#include "EIT/eit_construct.h"
#include "EIT/eit_data.h"
#include "EIT/eit_nap.h"
#include "StatusProcess/resource.h"
#include "event/event.h"

using eit_threads::kNapSliceUs;
using eit_threads::nap;

namespace {

ThreadGroup s_builders("EIT build threads");
std::atomic<U32> s_wakes[EIT_SLOT_NUM];
std::atomic<U32> s_builds[EIT_SLOT_NUM];

// The slot's construct lock is held for the build alone, so it is free during the pauses between
// repeats.
void build(U32 slot) {
  EIT_Construct_Lock(slot);
  EIT_ConstructOutputEITPacket(slot);
  EIT_Construct_UnLock(slot);
  ++s_builds[slot];
}

// The answer is read under the EIT lock, which is taken after build has released the slot lock;
// the two are not nested here.
bool need_repeat(U32 slot) {
  EIT_Lock();
  const U32 again = EIT_IsNeedRepeatConstructOutputEitPacket(slot);
  EIT_UnLock();
  return again != 0;
}

}  // namespace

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
    // A descriptor left open by an earlier start is used again.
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
  // Has to come before the first spawn: a thread that finds stopping() true returns at once.
  s_builders.reset();
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    pthread_t tid;
    // The slot number travels inside the pointer value, so no storage has to outlive this loop. If
    // a spawn fails, the threads of lower slots keep running until Eit_ConstructEitStop.
    rc = s_builders.spawn(Eit_MonitorConstructEITTask, reinterpret_cast<void*>(static_cast<uintptr_t>(slot)), &tid,
                          &attr);
    if (rc != 0) {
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
  while (!s_builders.stopping()) {
    if (Event_Read(fd) != 0) {
      // A descriptor that cannot be read would spin: wait a little before trying again.
      nap(kNapSliceUs, s_builders);
      continue;
    }
    // The wake-up may come from Eit_ConstructEitStop; leaving here keeps it from being counted or
    // built.
    if (s_builders.stopping()) break;
    log_printf("INFO", "SYS", "[%s:%d] Event_Read:slot[%d]\n", __FUNCTION__, __LINE__, static_cast<int>(slot));
    ++s_wakes[slot];
    if (EIT_SlotFunctionType(slot, nullptr, nullptr) == BHV_UNDEFINED) {
      log_printf("INFO", "SYS", "[%s:%d] slot[%d] is BHV_UNDEFINED\n", __FUNCTION__, __LINE__,
                 static_cast<int>(slot));
      continue;
    }
    build(slot);
    for (U32 r = 0; need_repeat(slot); ++r) {
      // The test comes after r was raised, so r runs from 0 to EIT_REPEAT_MAX: a limit of 3 would
      // allow four repeats after the first build.
      if (r > EIT_REPEAT_MAX) break;
      if (!nap(EIT_REPEAT_PAUSE_US, s_builders)) break;
      log_printf("WARNING", "SYS", "[%s:%d] the %d time repeat construct slot[%d] EIT Packet!\n", __FUNCTION__,
                 __LINE__, static_cast<int>(r + 1), static_cast<int>(slot));
      build(slot);
    }
  }
  return nullptr;
}

// ---- test hooks ----

bool Eit_ConstructEitStop(void) {
  // The request comes before the writes, so a woken thread already sees it and does not block in
  // Event_Read again.
  s_builders.request_stop();
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    const int fd = EitEventFd[slot].load();
    if (fd >= 0) Event_Write(fd);
  }
  // A build thread that did not end may still read its descriptor: the descriptors stay open.
  if (!s_builders.wait_stopped()) return false;
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    // The exchange takes the descriptor out of the table before closing it, so it is closed once
    // and the next start creates a new one.
    const int fd = EitEventFd[slot].exchange(-1);
    if (fd >= 0) ::close(fd);
  }
  return true;
}

U32 Eit_GetConstructWakeCount(U32 slot) { return slot < EIT_SLOT_NUM ? s_wakes[slot].load() : 0; }
U32 Eit_GetConstructBuildCount(U32 slot) { return slot < EIT_SLOT_NUM ? s_builds[slot].load() : 0; }
