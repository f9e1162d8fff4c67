// The EIT engine's shared tables, locks, contexts and the small accessors over them.
#include "EIT/eit_data.h"

#include <chrono>
#include <condition_variable>
#include <cstring>

#include "CommonModules/Log/log.h"
#include "StatusProcess/resource.h"

// Holds the state that the receive, build and send threads share, and hands it out by slot number.
// The accessors return pointers into fixed tables and take no lock, so callers lock first, in the
// order that the header gives. Eit_InitControlContext and EIT_InitEITPacket put the tables into
// their starting state and must run before any thread uses them. The busy flag has its own mutex
// and condition, so that waiting for a build to end does not touch the data locks.
EITPacketTotal gstEITPacketTotal[EIT_SLOT_NUM][MAX_OUTPUT_CHANNEL_NUM];
U32 gu32EitEventFdCount[EIT_SLOT_NUM][EIT_SLOT_NUM];
// -1 from the start, so that a wake-up before the descriptor exists fails in Event_Write.
std::atomic<int> EitEventFd[EIT_SLOT_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static_assert(EIT_SLOT_NUM == 17);
std::atomic<U32> u32InputTSNum[EIT_SLOT_NUM];

EitControlContext_t stInputControlContext[EIT_SLOT_NUM];
EitControlContext_t stOutputControlContext[EIT_SLOT_NUM];

std::mutex eit_construct_mutex[EIT_SLOT_NUM];
std::mutex eit_setting_mutex;
std::mutex eit_input_mutex[EIT_SLOT_NUM];

namespace {

// Static storage starts zeroed, so before any thread runs each slot has null pointers and counts
// of 0, which readers take as no store, an empty list and no channels.
InputEITInfo s_stInputEITInfo[EIT_SLOT_NUM];
OutputEITInfo s_stOutputEITInfo[EIT_SLOT_NUM];
EITPacketInfo s_stEITPacketInfo[EIT_SLOT_NUM];

std::atomic<U32> gu32EitConstructBusyFlag{0};
// Wakes receive threads waiting for the end of a build. A leaf lock: nothing is taken
// while it is held.
std::mutex s_busyMutex;
std::condition_variable s_busyCond;

}  // namespace

void EIT_SetConstructBusyFlag(U32 busy) {
  {
    // The store is made under the mutex although the flag is atomic: otherwise it could fall
    // between a waiter's test and its sleep, and the wake-up would be missed.
    std::lock_guard<std::mutex> lk(s_busyMutex);
    gu32EitConstructBusyFlag.store(busy ? 1u : 0u);
  }
  if (!busy) s_busyCond.notify_all();
}

U32 EIT_GetConstructBusyFlag() { return gu32EitConstructBusyFlag.load(); }

bool EIT_WaitConstructIdle(U32 timeout_ms) {
  // The usual idle case returns without touching the mutex.
  if (gu32EitConstructBusyFlag.load() == 0) return true;
  std::unique_lock<std::mutex> lk(s_busyMutex);
  // The predicate is tested again after every wake-up, so a spurious one does not end the wait. On
  // a timeout the result is the flag's state at that moment.
  return s_busyCond.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                             [] { return gu32EitConstructBusyFlag.load() == 0; });
}

// std::mutex needs no run-time initialisation; the init operations stay for the start-up
// order and do nothing.
void EIT_Construct_Lock_Init() {}

// Lock and unlock refuse the same slots, so a pair of calls with a bad slot stays balanced.
void EIT_Construct_Lock(U32 slot) {
  if (slot >= EIT_SLOT_NUM) {
    log_printf("ERROR", "TSP", "[%s:%d] Input error, Slot[%u] out of range.\n", __FUNCTION__, __LINE__, slot);
    return;
  }
  eit_construct_mutex[slot].lock();
}

void EIT_Construct_UnLock(U32 slot) {
  if (slot >= EIT_SLOT_NUM) {
    log_printf("ERROR", "TSP", "[%s:%d] Input error, Slot[%u] out of range.\n", __FUNCTION__, __LINE__, slot);
    return;
  }
  eit_construct_mutex[slot].unlock();
}

void EIT_Lock_Init() {}
void EIT_Lock() { eit_setting_mutex.lock(); }
void EIT_UnLock() { eit_setting_mutex.unlock(); }

InputEITInfo* EIT_GetInputEitInfo(U32 slot) {
  if (slot >= EIT_SLOT_NUM) {
    log_printf("ERROR", "TSP", "[%s:%d] Input error, Slot[%u] out of range.\n", __FUNCTION__, __LINE__, slot);
    return nullptr;
  }
  return &s_stInputEITInfo[slot];
}

OutputEITInfo* EIT_GetOutputEitInfo(U32 slot) {
  if (slot >= EIT_SLOT_NUM) {
    log_printf("ERROR", "TSP", "[%s:%d] Input error, Slot[%u] out of range.\n", __FUNCTION__, __LINE__, slot);
    return nullptr;
  }
  return &s_stOutputEITInfo[slot];
}

EITPacketInfo* EIT_GetEITPacket(U32 slot) {
  if (slot >= EIT_SLOT_NUM) {
    log_printf("ERROR", "TSP", "[%s:%d] Input error, Slot[%u] out of range.\n", __FUNCTION__, __LINE__, slot);
    return nullptr;
  }
  return &s_stEITPacketInfo[slot];
}

EitControlContext_t* Eit_GetInputControlContext(U32 slot) {
  return slot < EIT_SLOT_NUM ? &stInputControlContext[slot] : nullptr;
}

EitControlContext_t* Eit_GetOutputControlContext(U32 slot) {
  return slot < EIT_SLOT_NUM ? &stOutputControlContext[slot] : nullptr;
}

// Must not run while a slot's thread is alive: clearing its running mark would let
// EIT_StartSlotThread start a second thread on the same context. The descriptors are overwritten,
// not closed, so this also has to precede their creation.
void Eit_InitControlContext() {
  EIT_Lock_Init();
  EIT_Construct_Lock_Init();
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    for (EitControlContext_t* ctx : {&stInputControlContext[slot], &stOutputControlContext[slot]}) {
      ctx->u8Slot = static_cast<U8>(slot);
      ctx->u32Running.store(0);
      ctx->u32StopRequest.store(0);
      ctx->u32Bound.store(0);
    }
    EitEventFd[slot].store(-1);
  }
}

void EIT_InitEITPacket() {
  // Overwrites the pointers without freeing anything, so it belongs before the first build;
  // afterwards EIT_InitSendEITPacketInfo releases the arrays.
  for (auto& info : s_stEITPacketInfo) info = EITPacketInfo{};
}

void EIT_GetEitEventFdCount(U32 copy[EIT_SLOT_NUM][EIT_SLOT_NUM]) {
  if (copy == nullptr) return;
  std::memcpy(copy, gu32EitEventFdCount, sizeof gu32EitEventFdCount);
}

void EIT_SetEitEventFdCount(U32 source, U32 destination) {
  if (source >= EIT_SLOT_NUM || destination >= EIT_SLOT_NUM) return;
  ++gu32EitEventFdCount[source][destination];
}

void EIT_ClearEitEventFdCount(U32 destination) {
  if (destination >= EIT_SLOT_NUM) return;
  // Clears a column, not a row: for destination 3 the entries [0..16][3] become 0, while changes
  // from the same sources still pending for other destinations remain.
  for (U32 source = 0; source < EIT_SLOT_NUM; ++source) gu32EitEventFdCount[source][destination] = 0;
}

U8 EIT_SlotFunctionType(U32 slot, U8* eitEnable, U32* address) {
  TResource_TS rec;
  // The range test must come before the cast, which would turn slot 256 into 0. On failure the two
  // outputs are left unwritten.
  if (slot >= EIT_SLOT_NUM || Resource_GetHandle(static_cast<U8>(slot), &rec) != 0) return BHV_UNDEFINED;
  if (eitEnable) *eitEnable = rec.u8EitEnable;
  if (address) *address = rec.u32IPAddress;
  return rec.u8BoardFunctionType;
}

int EIT_StartSlotThread(EitControlContext_t* ctx, void* (*routine)(void*), const char* start, const char* thread) {
  if (ctx == nullptr) {
    log_printf("INFO", "SYS", "[%s:%d] %s parameters err\n", start, __LINE__, start);
    return -1;
  }
  U32 idle = 0;
  // Claims the context in one atomic step, so of two simultaneous callers only one goes on; the
  // other gets -1 without a log line. Every failure below returns the mark to 0, or the slot could
  // never be started again.
  if (!ctx->u32Running.compare_exchange_strong(idle, 1)) return -1;
  log_printf("INFO", "SYS", "[%s:%d] %s[%d]......\n", start, __LINE__, start, ctx->u8Slot);
  if (pthread_attr_init(&ctx->stAttr) != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] ####### %s_attr failed!\n", start, __LINE__, thread);
    ctx->u32Running.store(0);
    return -1;
  }
  if (pthread_attr_setdetachstate(&ctx->stAttr, PTHREAD_CREATE_DETACHED) != 0) {
    log_printf("ERROR", "SYS", "%s_attr Failed!", thread);
    pthread_attr_destroy(&ctx->stAttr);
    ctx->u32Running.store(0);
    return -1;
  }
  // Cleared before the thread is created, so that it cannot see a stop request meant for its
  // predecessor, and its own bound mark is not wiped afterwards.
  ctx->u32StopRequest.store(0);
  ctx->u32Bound.store(0);
  if (pthread_create(&ctx->tThread, &ctx->stAttr, routine, ctx) != 0) {
    log_printf("ERROR", "SYS", "%s[%d] Failed!", thread, ctx->u8Slot);
    pthread_attr_destroy(&ctx->stAttr);
    ctx->u32Running.store(0);
    return -1;
  }
  log_printf("DEBUG", "SYS", "%s[%d] Successed!", thread, ctx->u8Slot);
  return 0;
}
