// Helpers shared by the database's own sources.
#pragma once
#include <cstdlib>
#include <cstring>

#include "TSProcess/tsp.h"
#include "board/Log/log.h"

#define TSP_LOG_ERROR(fmt, ...) log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

// Argument check and message shared by the free-record list getters.
#define TSP_UNUSED_ARGS_BAD(l, p, n) ((l) == nullptr || (p) == nullptr || (n) > MAX_INDEX_LIST_NUMBER)
#define TSP_UNUSED_LOG(l, p, n)                                                                        \
  TSP_LOG_ERROR("[%s:%d]Input Error:pstIndexList[%p],pstParamTS[%p],u32NeedNum[%u]\r\n",             \
                static_cast<void*>(l), static_cast<void*>(p), n)
#define TSP_LOG_DEBUG(fmt, ...) log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, fmt, ##__VA_ARGS__)

namespace tsp_detail {

enum class Walk { kOk, kTooMany, kMismatch };

// Lists a chain into l: nothing when count is 0, else from head while the index is below the
// capacity, refusing a list that reaches MAX_INDEX_LIST_NUMBER entries. The walk is bounded
// by that limit whatever the stored links say.
template <class Rec, class Next>
Walk WalkChain(U32 count, U32 head, const Rec* arr, U32 cap, Next next, IndexInfoList* l) {
  l->u16IndexListNum = 0;
  if (count == 0) return Walk::kOk;
  U32 idx = head;
  while (arr != nullptr && idx < cap) {
    l->aru16IndexList[l->u16IndexListNum++] = static_cast<U16>(idx);
    if (l->u16IndexListNum >= MAX_INDEX_LIST_NUMBER) return Walk::kTooMany;
    idx = next(arr[idx]);
  }
  return l->u16IndexListNum == count ? Walk::kOk : Walk::kMismatch;
}

enum class Grow { kDone, kFull, kNoMemory };

// Enlarges an array by step records (zeroed), never past TSP_MAX_RECORD_NUM.
template <class Rec>
Grow GrowArray(Rec*& arr, U32& cap, U32 step) {
  if (cap >= TSP_MAX_RECORD_NUM) return Grow::kFull;
  U32 new_cap = cap + step;
  if (new_cap > TSP_MAX_RECORD_NUM) new_cap = TSP_MAX_RECORD_NUM;
  void* p = std::realloc(arr, static_cast<size_t>(new_cap) * sizeof(Rec));
  if (p == nullptr) return Grow::kNoMemory;
  arr = static_cast<Rec*>(p);
  std::memset(static_cast<void*>(arr + cap), 0, static_cast<size_t>(new_cap - cap) * sizeof(Rec));
  cap = new_cap;
  return Grow::kDone;
}

// Fills l with the lowest u32NeedNum free indexes of an array (growing it by step records
// when it runs out; no growth for step 0). Argument checks are the caller's.
template <class Rec>
ztErrCode ListUnused(const char* func, int line, IndexInfoList* l, Rec*& arr, U32& cap, U32 need, U32 step) {
  if (need == 0) return ZT_SUCCESS;
  for (;;) {
    l->u16IndexListNum = 0;
    for (U32 i = 0; arr != nullptr && i < cap; ++i) {
      if (arr[i].u8ValidFlag == TSP_FLAG_VALID) continue;
      l->aru16IndexList[l->u16IndexListNum++] = static_cast<U16>(i);
      if (l->u16IndexListNum == need) return ZT_SUCCESS;
    }
    if (step == 0) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[%s:%d]Null TS not enough\r\n", func, line);
      return ZT_ERR_TSP_RESOURCE_NOT_ENOUGH;
    }
    switch (GrowArray(arr, cap, step)) {
      case Grow::kDone:
        break;
      case Grow::kNoMemory:
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[%s:%d]realloc() fail\r\n", func, line);
        return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
      case Grow::kFull:
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[%s:%d]Record limit reached,u32Num[%u]\r\n", func, line, cap);
        return ZT_ERR_TSP_RESOURCE_NOT_ENOUGH;
    }
  }
}

}  // namespace tsp_detail
