// STAND-IN for the chassis state and the EIT data model until they land:
// just enough of their specified operations for the chassis link and its tests.
#include "Comm/link_deps_standin.h"

#include <cstring>
#include <mutex>

#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"

// -1 is no valid descriptor. All 17 entries are written out because a shorter list would leave the
// rest at 0, which is a valid one.
std::atomic<int> EitEventFd[17] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<U32> u32InputTSNum[17];

namespace {
// Guards g_res. The g_status members are read and set without it.
std::mutex g_mu;
TResource_TS g_res[MAX_SLOT_NUM];
ST_ZT_STATUS g_status;
}  // namespace

std::atomic<U32> g_isFirstInitBackboard{0};

U8 Status_GetSlotID(void) { return g_status.u8SlotID.load(); }
void Status_SetSlotID(U8 u8Slot) { g_status.u8SlotID = u8Slot; }
U16 Status_GetSubBoardPlugStatus(void) { return g_status.u16SubBoardplug.load(); }
void Status_SetSubBoardPlugStatus(U16 u16Bits) { g_status.u16SubBoardplug = u16Bits; }

ztErrCode Resource_GetHandle(U8 u8Slot, TResource_TS* out) {
  if (u8Slot > SLOT_BB || out == nullptr) return 4;
  std::lock_guard<std::mutex> lk(g_mu);
  *out = g_res[u8Slot];
  return 0;
}

ztErrCode Resource_getSelfHandle(TResource_TS* out) { return Resource_GetHandle(Status_GetSlotID(), out); }

U32 Resource_getBoardIPAddress(U32 u32Slot) {
  if (u32Slot > SLOT_BB) return 4;
  std::lock_guard<std::mutex> lk(g_mu);
  return g_res[u32Slot].u32IPAddress;
}

U32 Resource_getBoardType(U32 u32Slot) {
  if (u32Slot > SLOT_BB) return 4;
  std::lock_guard<std::mutex> lk(g_mu);
  return g_res[u32Slot].u8BoardType;
}

U32 Resource_getSelfIpAddr(void) { return Resource_getBoardIPAddress(Status_GetSlotID()); }

void Resource_setSelfIpAddr(U32 u32IpAddr) {
  const U8 slot = Status_GetSlotID();
  std::lock_guard<std::mutex> lk(g_mu);
  if (slot <= SLOT_BB) g_res[slot].u32IPAddress = u32IpAddr;
}

void Resource_setBackBoardIpAddr(U32 u32IpAddr) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_res[SLOT_BB].u32IPAddress = u32IpAddr;
}

// Replaces the record of the slot named inside the data, which need not be the sender's slot. The
// stored backboard address may replace a record below SLOT_BB; another peer must match the address
// already stored for the target slot. A peer whose address is stored for slot 3 alone can thus
// replace record 3 and no other.
ztErrCode Resource_setSlotResource(U32 u32SenderSlot, const U8* pu8Data, U32 u32DataLen, U32 u32PeerAddr) {
  if (pu8Data == nullptr || u32DataLen != RESOURCE_LEN) return 4;
  TResource_TS copy;
  memcpy(&copy, pu8Data, sizeof copy);
  const U32 target = copy.u8SlotID;
  std::lock_guard<std::mutex> lk(g_mu);
  const U32 bb = g_res[SLOT_BB].u32IPAddress;
  // A peer address of 0 matches nothing, because a cleared record also holds address 0.
  const bool fromBB = u32PeerAddr != 0 && u32PeerAddr == bb;
  if (target > SLOT_BB) return 4;
  // The backboard's own record needs both the sender slot and the peer address to match.
  if (target == SLOT_BB && !(u32SenderSlot == SLOT_BB && fromBB)) return 4;
  if (target < SLOT_BB && !fromBB && !(u32PeerAddr != 0 && u32PeerAddr == g_res[target].u32IPAddress)) return 4;
  g_res[target] = copy;
  if (target == SLOT_BB) g_isFirstInitBackboard = 1;
  return 0;
}

// Clears those of slots 0 to 15 whose plug bit is off: 0x0003 keeps slots 0 and 1 and clears 2 to
// 15. The address goes too, so a slot's own report is refused until its address is stored again.
void Resource_Refresh(void) {
  const U16 bits = Status_GetSubBoardPlugStatus();
  std::lock_guard<std::mutex> lk(g_mu);
  for (U32 s = 0; s < 16; ++s)
    if (!(bits & (1u << s))) memset(&g_res[s], 0, sizeof g_res[s]);
}
