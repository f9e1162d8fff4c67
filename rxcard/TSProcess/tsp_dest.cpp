// Destination arrays of input TSs and programmes: slot look-ups, adding and removing slots and
// channels, the Dest form the web reads and hands back, and the routing tests.
#include <cstring>

#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_link.h"
#include "TSProcess/tsp_route.h"
#include "board/Driver/FPGA/fpga_rx.h"

namespace {

// One bit per output channel, 32 channels to a word. All entries in the destination arrays use
// this layout, so a copy or clear of sizeof(ChannelWords) covers exactly one entry.
typedef U32 ChannelWords[MAX_DEST_CHANNEL_WORDS];

// Channel c sits in word c / 32 at bit c % 32, so channel 37 is bit 5 of word 1. The index is not
// checked here; callers must have bounded c first.
bool ChannelBit(const ChannelWords& w, U32 c) { return ((w[c / 32] >> (c % 32)) & 1u) != 0; }

// Tells whether an entry still carries a channel. TSP_DelDestChannel uses it to decide when to
// give an entry up, and TSP_GetDestInfo to decide which entries to report.
bool AnyBit(const ChannelWords& w) {
  for (U32 i = 0; i < MAX_DEST_CHANNEL_WORDS; ++i)
    if (w[i] != 0) return true;
  return false;
}

// Turns an index into a record pointer, with null standing for a missing database, a missing table
// or an index at or past the count. Callers therefore need one null test to cover all three. The
// pointer refers into the database itself and is not a copy.
const Input_TSStream* TSOf(U16 idx, const TSInfo* db) {
  if (db == nullptr || db->pInputTS == nullptr || idx >= db->u32InputTSNumber) return nullptr;
  return &db->pInputTS[idx];
}

// Programme counterpart of TSOf, with the same null result for a missing table or an index out of
// range.
const Input_TSProgram* ProgOf(U16 idx, const TSInfo* db) {
  if (db == nullptr || db->pInputProgram == nullptr || idx >= db->u32InputProgramNumber) return nullptr;
  return &db->pInputProgram[idx];
}

// The entry of a slot in a record's array, or MAX_DEST.
U8 EntryOf(U8 slot, const U8* slots) {
  // Every look-up failure is folded into MAX_DEST, so a caller needs only the test d < MAX_DEST
  // before using the result as an array index.
  U8 d = MAX_DEST;
  if (TSP_GetDestIndex(slot, slots, &d) != ZT_SUCCESS) return MAX_DEST;
  return d;
}

}  // namespace

// Slots 0 to 16 pass. Because 0 is a legal slot, a zero-filled slot array does not read as empty:
// each of its entries counts as being in use for slot 0.
BOOL TSP_IsLegalSlot(U8 u8Slot) { return u8Slot <= 16 ? TRUE : FALSE; }

// Fetches the name through tsp_link. A null buffer and an illegal slot give different error codes,
// and for an illegal slot the buffer is blanked so that no earlier name stays in it.
ztErrCode TSP_GetBoardName(U8 u8Slot, U8* pu8BoardName, U32 u32BoardNameLen) {
  if (pu8BoardName == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pu8BoardName[%p]\r\n", static_cast<void*>(pu8BoardName));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  if (!TSP_IsLegalSlot(u8Slot)) {
    // The smaller of the two lengths is cleared, so a short buffer is not overrun and a long one
    // is cleared only over its first MAX_BOARD_NAME_LEN bytes.
    memset(pu8BoardName, 0, u32BoardNameLen < MAX_BOARD_NAME_LEN ? u32BoardNameLen : MAX_BOARD_NAME_LEN);
    return ZT_ERR_PARAMS;
  }
  return tsp_link::BoardDescriptor(u8Slot, pu8BoardName);
}

// Linear search for the slot's entry. Not finding it is an ordinary result that callers tell apart
// by ZT_ERR_TSP_NOT_EXIST, so it is not logged here; the index is then MAX_DEST, which must not be
// used to address the arrays.
ztErrCode TSP_GetDestIndex(U8 u8Slot, const U8* aru8DestSlot, U8* pu8DestIndex) {
  if (aru8DestSlot == nullptr || pu8DestIndex == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:aru8DestSlot[%p],pu8DestIndex[%p]\r\n", static_cast<const void*>(aru8DestSlot),
                  static_cast<void*>(pu8DestIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // The first match wins, so a slot may occupy only one entry. The add functions keep to this by
  // searching for the slot before they take a new entry.
  for (U8 d = 0; d < MAX_DEST; ++d) {
    if (aru8DestSlot[d] == u8Slot) {
      *pu8DestIndex = d;
      return ZT_SUCCESS;
    }
  }
  *pu8DestIndex = MAX_DEST;
  return ZT_ERR_TSP_NOT_EXIST;
}

// Finds the first entry whose slot number is not legal, which is what makes an entry free. The
// entry is not reserved: the caller has to write its slot number before the next search, or the
// same index comes back.
ztErrCode TSP_GetUnusedDestIndex(const U8* aru8DestSlot, U8* pu8UnusedDestIndex) {
  if (aru8DestSlot == nullptr || pu8UnusedDestIndex == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:aru8DestSlot[%p],pu8UnusedDestIndex[%p]\r\n",
                  static_cast<const void*>(aru8DestSlot), static_cast<void*>(pu8UnusedDestIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  for (U8 d = 0; d < MAX_DEST; ++d) {
    if (!TSP_IsLegalSlot(aru8DestSlot[d])) {
      *pu8UnusedDestIndex = d;
      return ZT_SUCCESS;
    }
  }
  // The output index is left untouched when all entries are taken, so only the return code tells
  // the caller that the array is full.
  return ZT_ERR_TSP_RESOURCE_NOT_ENOUGH;
}

// Searches the compact Dest form rather than the record arrays. Only the first u8DestSlotNum
// entries count, and a miss is reported as MAX_SLOT_NUM, not as the MAX_DEST that TSP_GetDestIndex
// uses.
ztErrCode TSP_GetDestSlotInfoIndex(U8 u8DestSlot, const Dest* pstDest, U8* pu8DestSlotInfoIndex) {
  // The Dest may come from a web request: its count is bounded by its four entries.
  if (pstDest == nullptr || pu8DestSlotInfoIndex == nullptr || pstDest->u8DestSlotNum > MAX_DEST) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstDest[%p],pu8DestSlotInfoIndex[%p],u8DestSlotNum[%u]\r\n",
                  static_cast<const void*>(pstDest), static_cast<void*>(pu8DestSlotInfoIndex),
                  pstDest != nullptr ? pstDest->u8DestSlotNum : 0u);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  for (U8 i = 0; i < pstDest->u8DestSlotNum; ++i) {
    if (pstDest->arstDestSlotInfo[i].u8Slot == u8DestSlot) {
      *pu8DestSlotInfoIndex = i;
      return ZT_SUCCESS;
    }
  }
  *pu8DestSlotInfoIndex = MAX_SLOT_NUM;
  return ZT_ERR_TSP_NOT_EXIST;
}

// Merges one channel into the slot's entry and leaves its other channels as they are, taking a
// free entry if the slot has none. aru32BypassFlag may be null for records that keep no bypass
// flags.
ztErrCode TSP_AddDestChannel(U8 u8Slot, U8 u8Channel, BOOL bBypassFlag, U8* aru8DestSlot,
                             U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS],
                             U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS]) {
  if (aru8DestSlot == nullptr || aru32DestChannel == nullptr || !TSP_IsLegalSlot(u8Slot)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u8Slot[%u],aru8DestSlot[%p],aru32DestChannel[%p]\r\n", u8Slot,
                  static_cast<void*>(aru8DestSlot), static_cast<void*>(aru32DestChannel));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U8 d = MAX_DEST;
  ztErrCode ret = TSP_GetDestIndex(u8Slot, aru8DestSlot, &d);
  // Only a missing slot leads to a new entry. When none is free the function returns before
  // writing anything, so the record is unchanged.
  if (ret == ZT_ERR_TSP_NOT_EXIST) {
    ret = TSP_GetUnusedDestIndex(aru8DestSlot, &d);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetUnuseDestIndex Error:enErrCode[%08X]\r\n", ret);
      return ZT_ERR_TSP_RESOURCE_NOT_ENOUGH;
    }
    // Only the slot number is written for a new entry, and the channel bit is ORed in below. A
    // free entry must therefore already hold zero channel words, or old channels would come back
    // to life; both delete functions leave them zero.
    aru8DestSlot[d] = u8Slot;
  } else if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetDestIndex Error:enErrCode[%08X]\r\n", ret);
    return ret;
  }
  const U32 w = u8Channel / 32u, bit = 1u << (u8Channel % 32u);
  aru32DestChannel[d][w] |= bit;
  if (aru32BypassFlag != nullptr) {
    // The flag is written in both directions because the channel may already be present with the
    // opposite setting. Adding it again without bypass has to clear the old bit.
    if (bBypassFlag)
      aru32BypassFlag[d][w] |= bit;
    else
      aru32BypassFlag[d][w] &= ~bit;
  }
  return ZT_SUCCESS;
}

// Replaces the slot's whole channel set, unlike TSP_AddDestChannel. If the entry holds channels 1
// and 2 and the request holds only 5, the result is 5 alone, not 1, 2 and 5.
ztErrCode TSP_AddDestSlot(const DestInfo* pstDestInfo, U8* aru8DestSlot, U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS],
                          U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS]) {
  if (pstDestInfo == nullptr || aru8DestSlot == nullptr || aru32DestChannel == nullptr ||
      !TSP_IsLegalSlot(pstDestInfo->u8Slot)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstDestInfo[%p],aru8DestSlot[%p],aru32DestChannel[%p]\r\n",
                  static_cast<const void*>(pstDestInfo), static_cast<void*>(aru8DestSlot),
                  static_cast<void*>(aru32DestChannel));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U8 d = MAX_DEST;
  ztErrCode ret = TSP_GetDestIndex(pstDestInfo->u8Slot, aru8DestSlot, &d);
  if (ret == ZT_ERR_TSP_NOT_EXIST) {
    ret = TSP_GetUnusedDestIndex(aru8DestSlot, &d);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetUnuseDestIndex Error:enErrCode[%08X]\r\n", ret);
      return ZT_ERR_TSP_RESOURCE_NOT_ENOUGH;
    }
  } else if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetDestIndex Error:enErrCode[%08X]\r\n", ret);
    return ret;
  }
  // For a slot already present this rewrites the same number; for a new one it claims the entry.
  // The copies below overwrite every word, so nothing from an earlier use of the entry survives.
  aru8DestSlot[d] = pstDestInfo->u8Slot;
  memcpy(aru32DestChannel[d], pstDestInfo->aru32Channel, sizeof(ChannelWords));
  if (aru32BypassFlag != nullptr) memcpy(aru32BypassFlag[d], pstDestInfo->aru32BypassFlag, sizeof(ChannelWords));
  return ZT_SUCCESS;
}

// Removes one channel, and the slot with it when that was the last one. Removing a channel that is
// not set in an existing entry still succeeds, while an unknown slot returns ZT_ERR_TSP_NOT_EXIST.
ztErrCode TSP_DelDestChannel(U8 u8Slot, U16 u16Channel, U8* aru8DestSlot,
                             U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS],
                             U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS]) {
  if (aru8DestSlot == nullptr || aru32DestChannel == nullptr || u16Channel >= MAX_OUTPUT_CHANNEL_NUM) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16Channel[%u],aru8DestSlot[%p],aru32DestChannel[%p]\r\n", u16Channel,
                  static_cast<void*>(aru8DestSlot), static_cast<void*>(aru32DestChannel));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U8 d = MAX_DEST;
  const ztErrCode ret = TSP_GetDestIndex(u8Slot, aru8DestSlot, &d);
  if (ret == ZT_ERR_TSP_NOT_EXIST) {
    TSP_LOG_ERROR("[%s:%d]DestSlot(u8Slot[%u]) not found\r\n", u8Slot);
    return ret;
  }
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetDestIndex Error:enErrCode[%08X]\r\n", ret);
    return ret;
  }
  const U32 w = u16Channel / 32u, bit = 1u << (u16Channel % 32u);
  aru32DestChannel[d][w] &= ~bit;
  // The bypass bit goes together with the channel bit, so a channel added later does not inherit
  // an old setting.
  if (aru32BypassFlag != nullptr) aru32BypassFlag[d][w] &= ~bit;
  // With channels 3 and 40 set, removing 40 clears bit 8 of word 1; word 0 is still 0x8, so the
  // slot stays. Removing 3 then empties the set and the slot number is dropped too, which matters
  // because the slot tests look only for the slot number.
  if (!AnyBit(aru32DestChannel[d])) {
    aru8DestSlot[d] = MAX_SLOT_NUM;
    if (aru32BypassFlag != nullptr) memset(aru32BypassFlag[d], 0, sizeof(ChannelWords));
  }
  return ZT_SUCCESS;
}

// Drops the slot with all its channels at once. The words are zeroed as well as the slot number,
// since TSP_AddDestChannel ORs into whatever a reused entry holds.
ztErrCode TSP_DelDestSlot(U8 u8Slot, U8* aru8DestSlot, U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS],
                          U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS]) {
  if (aru8DestSlot == nullptr || aru32DestChannel == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:aru8DestSlot[%p],aru32DestChannel[%p]\r\n", static_cast<void*>(aru8DestSlot),
                  static_cast<void*>(aru32DestChannel));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U8 d = MAX_DEST;
  const ztErrCode ret = TSP_GetDestIndex(u8Slot, aru8DestSlot, &d);
  if (ret != ZT_SUCCESS) {
    if (ret == ZT_ERR_TSP_NOT_EXIST)
      TSP_LOG_ERROR("[%s:%d]DestSlot(u8Slot[%u]) not found\r\n", u8Slot);
    else
      TSP_LOG_ERROR("[%s:%d]TSP_GetDestIndex Error:enErrCode[%08X]\r\n", ret);
    return ret;
  }
  aru8DestSlot[d] = MAX_SLOT_NUM;
  memset(aru32DestChannel[d], 0, sizeof(ChannelWords));
  if (aru32BypassFlag != nullptr) memset(aru32BypassFlag[d], 0, sizeof(ChannelWords));
  return ZT_SUCCESS;
}

// Packs the sparse record arrays into a Dest whose used entries are contiguous from 0. Entries
// with an illegal slot or no channels are left out, so positions in the Dest need not match those
// in the record.
ztErrCode TSP_GetDestInfo(const U8* aru8DestSlot, const U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS],
                          const U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS], Dest* pstDest) {
  if (aru8DestSlot == nullptr || aru32DestChannel == nullptr || pstDest == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstDest[%p],aru8DestSlot[%p],aru32DestChannel[%p]\r\n",
                  static_cast<void*>(pstDest), static_cast<const void*>(aru8DestSlot),
                  static_cast<const void*>(aru32DestChannel));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  memset(pstDest, 0, sizeof *pstDest);
  for (U8 d = 0; d < MAX_DEST; ++d) {
    if (!TSP_IsLegalSlot(aru8DestSlot[d])) continue;
    // The entry is filled in place, but the count moves on only if it has channels. With slot 3 in
    // use, slot 5 empty and slot 7 in use, slot 5 is written at position 1, then overwritten by
    // slot 7, and the count ends at 2.
    DestInfo& e = pstDest->arstDestSlotInfo[pstDest->u8DestSlotNum];
    e.u8Slot = aru8DestSlot[d];
    memcpy(e.aru32Channel, aru32DestChannel[d], sizeof(ChannelWords));
    if (aru32BypassFlag != nullptr) memcpy(e.aru32BypassFlag, aru32BypassFlag[d], sizeof(ChannelWords));
    else memset(e.aru32BypassFlag, 0, sizeof(ChannelWords));
    if (AnyBit(e.aru32Channel)) {
      // One failed name look-up ends the whole conversion. The Dest then holds a partial result
      // whose count covers only the earlier entries, so callers must check the return code before
      // using it.
      const ztErrCode ret = TSP_GetBoardName(e.u8Slot, e.aru8BoardName, MAX_BOARD_NAME_LEN);
      if (ret != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetBoardName Error:enErrCode[%08X]\r\n", ret);
        return ret;
      }
      ++pstDest->u8DestSlotNum;
    }
  }
  // A slot left out with an empty channel set leaves nothing behind past the count.
  if (pstDest->u8DestSlotNum < MAX_DEST)
    memset(&pstDest->arstDestSlotInfo[pstDest->u8DestSlotNum], 0,
           sizeof(DestInfo) * (MAX_DEST - pstDest->u8DestSlotNum));
  return ZT_SUCCESS;
}

ztErrCode TSP_GetProgDestInfo(U16 u16InProgIndex, const TSInfo* pstParamTS, Dest* pstDest) {
  const Input_TSProgram* p = ProgOf(u16InProgIndex, pstParamTS);
  if (p == nullptr || pstDest == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InProgIndex[%u],pstParamTS[%p],pstDest[%p]\r\n", u16InProgIndex,
                  static_cast<const void*>(pstParamTS), static_cast<void*>(pstDest));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  memset(pstDest, 0, sizeof *pstDest);
  // Programmes are converted without bypass flags; the null makes TSP_GetDestInfo report them as
  // all zero.
  const ztErrCode ret = TSP_GetDestInfo(p->aru8DestSlot, p->aru32DestChannel, nullptr, pstDest);
  if (ret != ZT_SUCCESS) TSP_LOG_ERROR("[%s:%d]TSP_GetDestInfo Error:enErrCode[%08X]\r\n", ret);
  return ret;
}

ztErrCode TSP_GetTSDestInfo(U16 u16InTSIndex, const TSInfo* pstParamTS, Dest* pstDest) {
  const Input_TSStream* t = TSOf(u16InTSIndex, pstParamTS);
  if (t == nullptr || pstDest == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],pstParamTS[%p],pstDest[%p]\r\n", u16InTSIndex,
                  static_cast<const void*>(pstParamTS), static_cast<void*>(pstDest));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  memset(pstDest, 0, sizeof *pstDest);
  // TS records do keep bypass flags, so these are passed on and appear in the Dest beside the
  // channels.
  const ztErrCode ret = TSP_GetDestInfo(t->aru8DestSlot, t->aru32DestChannel, t->aru32BypassFlag, pstDest);
  if (ret != ZT_SUCCESS) TSP_LOG_ERROR("[%s:%d]TSP_GetDestInfo Error:enErrCode[%08X]\r\n", ret);
  return ret;
}

namespace {

// Shared by the programme and TS channel tests. A slot without an entry is a plain FALSE; other
// look-up errors are logged at debug level and also give FALSE. The caller must have checked that
// ch is below MAX_OUTPUT_CHANNEL_NUM.
BOOL OutputsToChannel(const U8* slots, const U32 (*chans)[MAX_DEST_CHANNEL_WORDS], U8 slot, U16 ch) {
  U8 d = MAX_DEST;
  const ztErrCode ret = TSP_GetDestIndex(slot, slots, &d);
  if (ret != ZT_SUCCESS) {
    if (ret != ZT_ERR_TSP_NOT_EXIST)
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "[%s:%d]TSP_GetDestIndex error,enErrCode[%08X]\r\n", __FUNCTION__,
                 __LINE__, ret);
    return FALSE;
  }
  return ChannelBit(chans[d], ch) ? TRUE : FALSE;
}

}  // namespace

// Invalid arguments are logged and answered with FALSE, so the result alone does not separate a
// bad index from a programme that is not routed there.
BOOL TSP_IfInputProgOutputs2DestChannel(U16 u16InProgIndex, U8 u8DestSlot, U16 u16DestChannel,
                                        const TSInfo* pstParamTS) {
  const Input_TSProgram* p = ProgOf(u16InProgIndex, pstParamTS);
  if (p == nullptr || !TSP_IsLegalSlot(u8DestSlot) || u16DestChannel >= MAX_OUTPUT_CHANNEL_NUM) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InProgIndex[%u],u8DestSlot[%u],u16DestChannel[%u]\r\n", u16InProgIndex,
                  u8DestSlot, u16DestChannel);
    return FALSE;
  }
  return OutputsToChannel(p->aru8DestSlot, p->aru32DestChannel, u8DestSlot, u16DestChannel);
}

BOOL TSP_IfInputTSOutputs2DestChannel(U16 u16InTSIndex, U8 u8DestSlot, U16 u16DestChannel, const TSInfo* pstParamTS) {
  const Input_TSStream* t = TSOf(u16InTSIndex, pstParamTS);
  if (t == nullptr || !TSP_IsLegalSlot(u8DestSlot) || u16DestChannel >= MAX_OUTPUT_CHANNEL_NUM) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],u8DestSlot[%u],u16DestChannel[%u]\r\n", u16InTSIndex,
                  u8DestSlot, u16DestChannel);
    return FALSE;
  }
  return OutputsToChannel(t->aru8DestSlot, t->aru32DestChannel, u8DestSlot, u16DestChannel);
}

// The presence of the slot's entry is enough; no channel bits are read. TSP_DelDestChannel
// supports this by dropping the slot along with its last channel.
BOOL TSP_IfInputProgOutputs2DestSlot(U16 u16InProgIndex, const TSInfo* pstParamTS, U8 u8DestSlot) {
  const Input_TSProgram* p = ProgOf(u16InProgIndex, pstParamTS);
  if (p == nullptr || !TSP_IsLegalSlot(u8DestSlot)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InProgIndex[%u],pstParamTS[%p],u8DestSlot[%u]\r\n", u16InProgIndex,
                  static_cast<const void*>(pstParamTS), u8DestSlot);
    return FALSE;
  }
  return EntryOf(u8DestSlot, p->aru8DestSlot) < MAX_DEST ? TRUE : FALSE;
}

BOOL TSP_IfInputTSOutputs2DestSlot(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot) {
  const Input_TSStream* t = TSOf(u16InTSIndex, pstParamTS);
  if (t == nullptr || !TSP_IsLegalSlot(u8DestSlot)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],pstParamTS[%p],u8DestSlot[%u]\r\n", u16InTSIndex,
                  static_cast<const void*>(pstParamTS), u8DestSlot);
    return FALSE;
  }
  return EntryOf(u8DestSlot, t->aru8DestSlot) < MAX_DEST ? TRUE : FALSE;
}

namespace {

// Whether some channel of the TS's entry for the slot is set with its bypass bit equal to want.
BOOL TSChannelWithBypass(U16 ts, const TSInfo* db, U8 slot, bool want) {
  const Input_TSStream* t = TSOf(ts, db);
  if (t == nullptr || !TSP_IsLegalSlot(slot)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],pstParamTS[%p],u8DestSlot[%u]\r\n", ts,
                  static_cast<const void*>(db), slot);
    return FALSE;
  }
  // The slot was checked for legality above, so this search cannot match an entry that is free.
  const U8 d = EntryOf(slot, t->aru8DestSlot);
  if (d >= MAX_DEST) return FALSE;
  for (U32 w = 0; w < MAX_DEST_CHANNEL_WORDS; ++w) {
    const U32 bypass = t->aru32BypassFlag[d][w];
    // Masking with the channel word makes a bypass bit count only where its channel is set. With
    // channels 0b0110 and bypass 0b0010, the bypass test finds 0b0010 and the mux test finds
    // 0b0100, so both hold for the same TS and slot.
    if ((t->aru32DestChannel[d][w] & (want ? bypass : ~bypass)) != 0) return TRUE;
  }
  return FALSE;
}

}  // namespace

BOOL TSP_IfInputTSBypasses2DestSlot(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot) {
  return TSChannelWithBypass(u16InTSIndex, pstParamTS, u8DestSlot, true);
}

// Not the negation of the bypass test: both can be TRUE when channels differ, and both are FALSE
// when the TS has no entry for the slot.
BOOL TSP_IfInputTSMuxes2DestSlot(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot) {
  return TSChannelWithBypass(u16InTSIndex, pstParamTS, u8DestSlot, false);
}

// Walks the input ports and decides from the destination entries of each TS and of its programmes,
// stopping at the first hit. FALSE is also returned when an argument is invalid or a look-up
// fails, with the cause in the log.
BOOL TSP_IsThereAnyPIDThatOutputs2DestSlot(U8 u8DestSlot, const TSInfo* pstParamTS) {
  if (pstParamTS == nullptr || !TSP_IsLegalSlot(u8DestSlot)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u8DestSlot[%u]\r\n", static_cast<const void*>(pstParamTS),
                  u8DestSlot);
    return FALSE;
  }
  const U8 ports = FPGA_GetPortNumber();
  for (U16 c = 0; c < ports; ++c) {
    U16 ts = INDEX_INVALID_VALUE;
    const ztErrCode ret = TSP_GetInputTSIndex(c, pstParamTS, &ts);
    // A port without an input TS is normal and is skipped; any other error ends the search.
    if (ret == ZT_ERR_TSP_NOT_EXIST) continue;
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInputTSIndex Error:u16Channel[%u],enErrCode[%08X]\r\n", c, ret);
      return FALSE;
    }
    // The TS entry is tested first, so the programme list is built only when the TS as a whole is
    // not routed to the slot. A programme can have a destination of its own that the TS entry does
    // not show.
    if (TSP_IfInputTSOutputs2DestSlot(ts, pstParamTS, u8DestSlot)) return TRUE;
    IndexInfoList progs;
    const ztErrCode lr = TSP_GetInTSProgIndexList(ts, pstParamTS, &progs);
    if (lr != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList Error:u16InTSIndex[%u],enErrCode[%08X]\r\n", ts, lr);
      return FALSE;
    }
    for (U16 i = 0; i < progs.u16IndexListNum; ++i)
      if (TSP_IfInputProgOutputs2DestSlot(progs.aru16IndexList[i], pstParamTS, u8DestSlot)) return TRUE;
  }
  return FALSE;
}
