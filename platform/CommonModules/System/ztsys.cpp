/*
 * Translates slot numbers between the user's and the hardware's numbering and sets the system
 * clock. The chassis type, the slot map and its mark share one structure behind one mutex. The
 * translators copy the map and mark under the lock and search the copy after releasing it. A set
 * mark selects the stored map; otherwise the caller's type selects unchanged numbers or the
 * built-in table. Storing a map does not set the mark, so a new map takes effect only after both
 * setters have run.
 */
#include "CommonModules/System/ztsys.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "hal/commands.h"

namespace {

struct ZTSYS_Params_t {
  U8 u8MapFromBackboard;
  U32 u32BhvType;
  U8 aru8SlotMap[ZTSYS_SLOT_NUM];  // UI slot -> hardware slot
};

std::mutex s_ztsysMutex;
// Starts as the identity map, so a mark set before any map is stored leaves slot numbers
// unchanged.
ZTSYS_Params_t s_stParams = {0, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// Built-in table of a non-zero chassis type without a backboard map.
struct SlotPair {
  U8 u8UISlot;
  U8 u8HWSlot;
};
// Slots without a row give ZTSYS_NO_SLOT: UI slots 7 to 15, and hardware slots 0 to 7 and 15. For
// example, UI slot 3 is hardware slot 12.
constexpr SlotPair s_arBuiltInMap[] = {{0, 10}, {1, 9}, {2, 8}, {3, 12}, {4, 13}, {5, 11}, {6, 14}, {16, 16}};

struct Snapshot {
  U8 u8MapFromBackboard;
  U8 aru8SlotMap[ZTSYS_SLOT_NUM];
};

// Copies the mark and the map under one lock, so a translation cannot mix an old mark with a new
// map.
Snapshot take_snapshot() {
  std::lock_guard<std::mutex> lk(s_ztsysMutex);
  Snapshot s;
  s.u8MapFromBackboard = s_stParams.u8MapFromBackboard;
  memcpy(s.aru8SlotMap, s_stParams.aru8SlotMap, sizeof s.aru8SlotMap);
  return s;
}

}  // namespace

void ZTSYS_SetBhvType(U32 u32Type) {
  std::lock_guard<std::mutex> lk(s_ztsysMutex);
  s_stParams.u32BhvType = u32Type;
}

U32 ZTSYS_GetBhvType(void) {
  std::lock_guard<std::mutex> lk(s_ztsysMutex);
  return s_stParams.u32BhvType;
}

void ZTSYS_SetSlotMapFromeBaseboard(void) {
  std::lock_guard<std::mutex> lk(s_ztsysMutex);
  s_stParams.u8MapFromBackboard = 1;
}

U8 ZTSYS_IsSlotMapFromeBaseboard(void) {
  std::lock_guard<std::mutex> lk(s_ztsysMutex);
  return s_stParams.u8MapFromBackboard;
}

U32 ZTSYS_SetSlotMap(const U8* pu8Map) {
  if (pu8Map == nullptr) return 0xFFFFFFFFu;
  std::lock_guard<std::mutex> lk(s_ztsysMutex);
  memcpy(s_stParams.aru8SlotMap, pu8Map, ZTSYS_SLOT_NUM);
  return 0;
}

U32 ZTSYS_GetSlotMap(U8* pu8Map) {
  if (pu8Map == nullptr) return 0xFFFFFFFFu;
  std::lock_guard<std::mutex> lk(s_ztsysMutex);
  memcpy(pu8Map, s_stParams.aru8SlotMap, ZTSYS_SLOT_NUM);
  return 0;
}

U8 ZTSYS_HWSlot2UISlot(U32 u32Type, U8 u8HWSlot) {
  const Snapshot s = take_snapshot();
  if (s.u8MapFromBackboard) {
    // The first match wins if the map holds a duplicate. A hardware slot absent from the map comes
    // back unchanged.
    for (U8 i = 0; i < ZTSYS_SLOT_NUM; ++i)
      if (s.aru8SlotMap[i] == u8HWSlot) return i;
    return u8HWSlot;
  }
  // Only the low byte of the type decides: 0x100 counts as the default chassis, 0x101 does not.
  if ((u32Type & 0xFFu) == 0) return u8HWSlot;
  for (const auto& p : s_arBuiltInMap)
    if (p.u8HWSlot == u8HWSlot) return p.u8UISlot;
  return ZTSYS_NO_SLOT;
}

U8 ZTSYS_UISlot2HWSlot(U32 u32Type, U8 u8UISlot) {
  const Snapshot s = take_snapshot();
  // The range test keeps the index inside the 17 entries; 17 and above come back unchanged.
  if (s.u8MapFromBackboard) return u8UISlot < ZTSYS_SLOT_NUM ? s.aru8SlotMap[u8UISlot] : u8UISlot;
  if ((u32Type & 0xFFu) == 0) return u8UISlot;
  for (const auto& p : s_arBuiltInMap)
    if (p.u8UISlot == u8UISlot) return p.u8HWSlot;
  return ZTSYS_NO_SLOT;
}

ztErrCode ZTSYS_SetSystemTime(U32 u32Seconds) {
  const time_t t = static_cast<time_t>(u32Seconds);
  struct tm stTime;
  memset(&stTime, 0, sizeof stTime);
  localtime_r(&t, &stTime);
  char szTime[64];
  // struct tm counts years from 1900 and months from 0, hence the two offsets. In UTC, 0 seconds
  // gives "1970-01-01 00:00:00".
  snprintf(szTime, sizeof szTime, "%04d-%02d-%02d %02d:%02d:%02d", stTime.tm_year + 1900, stTime.tm_mon + 1,
           stTime.tm_mday, stTime.tm_hour, stTime.tm_min, stTime.tm_sec);
  hal::run_command({"date", "-s", szTime});
  return 0;
}
