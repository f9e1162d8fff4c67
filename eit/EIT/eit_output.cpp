// Output EIT records of the output cards.
#include "eit_output.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <bitset>

#include "Common/byte_order.h"
#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "ParamRecover/param_recover.h"
#include "StatusProcess/resource.h"

namespace {

// The identity by which a resent record is recognised. u16ServiceID is not compared, so a record
// whose output service_id alone was changed still inherits its flags.
bool SameProgramme(const Output_EIT& a, const Output_EIT& b) {
  return a.u8SourceSlotID == b.u8SourceSlotID && a.u16SourceChannelID == b.u16SourceChannelID &&
         a.u16OldServiceID == b.u16OldServiceID && a.u16ChannelID == b.u16ChannelID;
}

}  // namespace

// Writes the count to the caller only on success. An empty list is valid, but only at a length of
// exactly 4: a count of 0 followed by record bytes is refused, as is a partial record at the end.
U32 EIT_CheckOutputEITList(const U8* pu8Buffer, U16 u16Length, U32* pu32Number) {
  if (pu8Buffer == nullptr || pu32Number == nullptr) return EIT_ERR_INPUT;
  // Shorter than the count itself: nothing to read.
  if (u16Length < 4) {
    log_printf("ERROR", "TSP", "[%s:%d] IP ts data length u16Length[%p] not same structure[%u]\r\n\n", __FUNCTION__,
               __LINE__, reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int>(u16Length) - 4)), 0U);
    return EIT_ERR_LENGTH;
  }
  const U32 u32Number = get_le32(pu8Buffer);
  log_printf("INFO", "TSP", "[%s:%d] Structure Number[%u]\r\n\n", __FUNCTION__, __LINE__, u32Number);

  // In 64 bits: a count whose 32-bit product wraps onto the length must not pass.
  const U64 u64Records = static_cast<U64>(u16Length) - 4;
  const U64 u64Expected = static_cast<U64>(EIT_OUTPUT_EIT_SIZE) * u32Number;
  if (u64Records % EIT_OUTPUT_EIT_SIZE != 0 || u64Expected != u64Records) {
    log_printf("ERROR", "TSP", "[%s:%d] IP ts data length u16Length[%p] not same structure[%u]\r\n\n", __FUNCTION__,
               __LINE__, reinterpret_cast<void*>(static_cast<uintptr_t>(u64Records)),
               static_cast<U32>(EIT_OUTPUT_EIT_SIZE * u32Number));
    return EIT_ERR_LENGTH;
  }
  *pu32Number = u32Number;
  return 0;
}

// Checks the message and copies it into a new array before taking the lock, so each refusal or
// failed allocation returns while the old list is still in place. Under the lock it carries the
// flags over and then swaps the arrays.
U32 EIT_ConstructOutputEIT(U8 u8Slot, const U8* pu8Buffer, U16 u16Length) {
  if (pu8Buffer == nullptr || u16Length == 0 || u8Slot >= EIT_SLOT_NUM) {
    log_printf("ERROR", "TSP", "[%s:%d] Input error u8Buffer[%p],u16Length[%u],u8Slot[%d].\n", __FUNCTION__,
               __LINE__, static_cast<const void*>(pu8Buffer), u16Length, u8Slot);
    return EIT_ERR_INPUT;
  }
  U32 u32Number = 0;
  const U32 u32Ret = EIT_CheckOutputEITList(pu8Buffer, u16Length, &u32Number);
  if (u32Ret != 0) return u32Ret;
  // The check above tied the count to the 16-bit length, so this product is at most 65531 bytes
  // and cannot wrap.
  const size_t recordBytes = static_cast<size_t>(u32Number) * EIT_OUTPUT_EIT_SIZE;

  // Stays null for a count of 0, which makes an empty message clear the slot's list.
  Output_EIT* pNew = nullptr;
  if (u32Number > 0) {
    pNew = static_cast<Output_EIT*>(calloc(u32Number, sizeof(Output_EIT)));
    if (pNew == nullptr) {
      log_printf("ERROR", "SYS", "[%s:%d] SLOT[%d] pOutputEIT calloc error\r\n\n", __FUNCTION__, __LINE__, u8Slot);
      return ZT_ERR_MALLOC_FALIURE;
    }
    // The records are taken as raw memory images after the 4-byte count, so the layout of
    // Output_EIT is also the message format. Changing the structure changes what senders must
    // supply.
    memcpy(pNew, pu8Buffer + 4, recordBytes);
  }

  EIT_Lock();
  OutputEITInfo* pInfo = EIT_GetOutputEitInfo(u8Slot);
  if (pInfo->pOutputEIT != nullptr && pInfo->u32OutputEITNumber > 0) {
    // For a programme already in the list, the card's own u8Enable and u8ValidFlag replace the
    // values in the message. A record without a match keeps the flags it was sent with. If several
    // old records match, the first one decides.
    for (U32 i = 0; i < u32Number; i++) {
      for (U32 j = 0; j < pInfo->u32OutputEITNumber; j++) {
        const Output_EIT& old = pInfo->pOutputEIT[j];
        if (SameProgramme(pNew[i], old)) {
          pNew[i].u8Enable = old.u8Enable;
          pNew[i].u8ValidFlag = old.u8ValidFlag;
          break;
        }
      }
    }
  }
  // The old array can go only now, because the loop above still reads its flags. Pointer and count
  // change under the same lock, so a reader holding it never pairs one list with the other's
  // count.
  free(pInfo->pOutputEIT);
  pInfo->pOutputEIT = pNew;
  pInfo->u32OutputEITNumber = u32Number;
  EIT_UnLock();

  // The new list is already in use here, so an error from the save does not mean that the old list
  // was kept.
  return DATA_Save();
}

U32 EIT_SetOutputEITInfoValid(Output_EIT* pOutputEIT) {
  if (pOutputEIT == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] Input params error pOutputEIT[%p]\r\n\n", __FUNCTION__, __LINE__,
               static_cast<void*>(pOutputEIT));
    return EIT_ERR_PARAMS;
  }
  pOutputEIT->u8ValidFlag = 1;
  return 0;
}

U32 EIT_SetOutputEITInfoInvalid(Output_EIT* pOutputEIT) {
  if (pOutputEIT == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] Input params error pOutputEIT[%p]\r\n\n", __FUNCTION__, __LINE__,
               static_cast<void*>(pOutputEIT));
    return EIT_ERR_PARAMS;
  }
  pOutputEIT->u8ValidFlag = 0;
  return 0;
}

// Works slot by slot and stops at the first failure. If slot 3 fails, slots 0 to 2 have their new
// lists, slot 3 is empty and the later slots keep their old ones.
U32 EIT_InitAllSlotOutputEITInfo(const U32* pu32OutputEITNumber) {
  if (pu32OutputEITNumber == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] Input Error,pu32OutputEITNumber[%p].\n", __FUNCTION__, __LINE__,
               static_cast<const void*>(pu32OutputEITNumber));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  for (U8 u8Slot = 0; u8Slot < EIT_SLOT_NUM; u8Slot++) {
    OutputEITInfo* pInfo = EIT_GetOutputEitInfo(u8Slot);
    free(pInfo->pOutputEIT);
    pInfo->pOutputEIT = nullptr;
    pInfo->u32OutputEITNumber = 0;
    const U32 u32Num = pu32OutputEITNumber[u8Slot];
    if (u32Num == 0) continue;
    Output_EIT* pNew = nullptr;
    // A count above the limit leaves pNew null and so takes the same error path as a failed
    // allocation.
    if (u32Num <= EIT_MAX_OUTPUT_EIT_PER_SLOT) {
      pNew = static_cast<Output_EIT*>(calloc(u32Num, sizeof(Output_EIT)));
    }
    if (pNew == nullptr) {
      log_printf("ERROR", "TSP", "[%s:%d] Slot[%d] calloc for pOutputEIT fail,u32Num[%u],Output_EIT[%u].\n",
                 __FUNCTION__, __LINE__, u8Slot, u32Num, static_cast<U32>(sizeof(Output_EIT)));
      return EIT_ERR_OUTPUT_ALLOC;
    }
    pInfo->pOutputEIT = pNew;
    pInfo->u32OutputEITNumber = u32Num;
  }
  return 0;
}

U32 EIT_OutputEitFactory(void) {
  // With a count of 0 every slot is freed and skipped before the allocation step.
  const U32 au32Zero[EIT_SLOT_NUM] = {};
  EIT_Lock();
  const U32 u32Ret = EIT_InitAllSlotOutputEITInfo(au32Zero);
  EIT_UnLock();
  if (u32Ret != 0) {
    log_printf("ERROR", "TSP", "[%s:%d] EIT_InitAllSlotOutputEITInfo error[%08X].\n", __FUNCTION__, __LINE__, u32Ret);
    return u32Ret;
  }
  return DATA_Save();
}

// A failure to empty or save the lists reaches the log but not the caller.
U32 EIT_Default(void) {
  const U32 u32Ret = EIT_OutputEitFactory();
  if (u32Ret != 0) {
    log_printf("ERROR", "TSP", "[%s:%d] EIT_OutputEitFactory Error[%08X]\n", __FUNCTION__, __LINE__, u32Ret);
  }
  return 0;
}

// The positions index the slot's current array, so they hold only until that list is replaced; the
// caller must keep the lock while using them. A channel without records gives an empty result and
// still returns 0.
U32 EIT_GetOutputEITIndexList(U8 u8Slot, U16 u16ChannelID, EIT_IndexList_t* pstIndexList) {
  if (u8Slot >= EIT_SLOT_NUM || pstIndexList == nullptr) {
    log_printf("ERROR", "TSP", "[%s:%d] Input params error u8Slot[%d] pstEITStatus[%p]\r\n\n", __FUNCTION__, __LINE__,
               u8Slot, static_cast<void*>(pstIndexList));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  if (u16ChannelID >= Resource_getOutputChannelNum(u8Slot)) {
    log_printf("ERROR", "TSP", "[%s:%d] Input params error u16ChannelID[%d].\n", __FUNCTION__, __LINE__, u16ChannelID);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  memset(pstIndexList, 0, sizeof(*pstIndexList));
  const OutputEITInfo* pInfo = EIT_GetOutputEitInfo(u8Slot);
  for (U32 i = 0; pInfo->pOutputEIT != nullptr && i < pInfo->u32OutputEITNumber; i++) {
    // Keeps the write below inside the index array. When it is full, the scan ends with the
    // positions found so far and the result is still 0.
    if (pstIndexList->u16IndexListNum >= EIT_PROGRAM_NUM_PER_CHANNEL) {
      log_printf("ERROR", "TSP", "[%s:%d] pstIndexList->u16IndexListNum out of range.\n", __FUNCTION__, __LINE__);
      return 0;
    }
    const Output_EIT& rec = pInfo->pOutputEIT[i];
    if (rec.u16ChannelID == u16ChannelID && rec.u8SlotID == u8Slot) {
      pstIndexList->index[pstIndexList->u16IndexListNum++] = static_cast<U16>(i);
    }
  }
  if (pstIndexList->u16IndexListNum == 0) {
    log_printf("DEBUG", "TSP", "[%s:%d] u8Slot[%d] u16ChannelID[%d] GetOutputEITIndexList is 0.\n", __FUNCTION__,
               __LINE__, u8Slot, u16ChannelID);
  }
  return 0;
}

// Looks the record up by its output service_id, unlike the carry-over, which compares
// u16OldServiceID. Only the first match is changed, and the change is made in memory without a
// save.
U32 EIT_ModifyEitEnableParams(U8 u8Slot, U16 u16ChannelId, U16 u16ServiceId, U8 u8Enable) {
  if (u8Slot >= EIT_SLOT_NUM) {
    log_printf("ERROR", "TSP", "[%s:%d] Input params error u8Slot[%d] u16ChannelId[%d] u16ServiceId[%d] u8Enable[%d]\n",
               __FUNCTION__, __LINE__, u8Slot, u16ChannelId, u16ServiceId, u8Enable);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  OutputEITInfo* pInfo = EIT_GetOutputEitInfo(u8Slot);
  if (pInfo->pOutputEIT == nullptr || pInfo->u32OutputEITNumber == 0) {
    log_printf("ERROR", "TSP",
               "[%s:%d] EIT_GetOutputEitInfo error. Slot[%d] pOutputEIT[%p] u32OutputEITNumber[%d].\n", __FUNCTION__,
               __LINE__, u8Slot, static_cast<void*>(pInfo->pOutputEIT), static_cast<int>(pInfo->u32OutputEITNumber));
    return ZT_ERR_FAILURE;
  }
  for (U32 i = 0; i < pInfo->u32OutputEITNumber; i++) {
    Output_EIT& rec = pInfo->pOutputEIT[i];
    if (rec.u16ChannelID == u16ChannelId && rec.u16ServiceID == u16ServiceId) {
      rec.u8Enable = u8Enable;
      return 0;
    }
  }
  return ZT_ERR_FAILURE;
}

// Adds up the stored input counts of the slots whose function type includes input. A slot whose
// resource data cannot be read counts as none.
U16 EIT_GetInputTSNumber(void) {
  U32 u32Sum = 0;
  for (U8 u8Slot = 0; u8Slot < EIT_SLOT_NUM; u8Slot++) {
    TResource_TS stRes;
    if (Resource_GetHandle(u8Slot, &stRes) != 0) continue;
    if (stRes.u8BoardFunctionType == BHV_INPUT || stRes.u8BoardFunctionType == BHV_INPUTOUTPUT) {
      const U32 u32Num = u32InputTSNum[u8Slot].load();
      log_printf("INFO", "TSP", "[%s:%d] Get Input TS Num [%d] from slot [%d]\n", __FUNCTION__, __LINE__,
                 static_cast<int>(u32Num), u8Slot);
      u32Sum += u32Num;
    }
  }
  return static_cast<U16>(u32Sum);
}

// Counts distinct output channels, not records: enabled and valid records on channels 5, 5 and 7
// of one slot give 2.
U16 EIT_GetOutputTSNumber(void) {
  // Which slots take part, read before the output-record lock is taken.
  bool abTakesPart[EIT_SLOT_NUM] = {};
  for (U8 u8Slot = 0; u8Slot < EIT_SLOT_NUM; u8Slot++) {
    TResource_TS stRes;
    abTakesPart[u8Slot] = Resource_GetHandle(u8Slot, &stRes) == 0 && stRes.u8EitEnable != 0 &&
                          (stRes.u8BoardFunctionType == BHV_OUTPUT || stRes.u8BoardFunctionType == BHV_INPUTOUTPUT);
  }
  U16 u16Total = 0;
  // One bit for each possible U16 channel, so any u16ChannelID is a valid position without a range
  // test.
  std::bitset<65536> seen;
  EIT_Lock();
  for (U8 u8Slot = 0; u8Slot < EIT_SLOT_NUM; u8Slot++) {
    if (!abTakesPart[u8Slot]) continue;
    const OutputEITInfo* pInfo = EIT_GetOutputEitInfo(u8Slot);
    // Cleared for each slot because the same channel number on two slots stands for two outputs.
    seen.reset();
    U32 u32SlotCount = 0;
    for (U32 i = 0; pInfo->pOutputEIT != nullptr && i < pInfo->u32OutputEITNumber; i++) {
      const Output_EIT& rec = pInfo->pOutputEIT[i];
      // A disabled or invalid record is skipped before its channel is marked, so a later usable
      // record on that channel still counts.
      if (!EIT_OutputEitEnabled(&rec) || rec.u8ValidFlag == 0 || seen.test(rec.u16ChannelID)) continue;
      seen.set(rec.u16ChannelID);
      u32SlotCount++;
      log_printf("INFO", "TSP", "[%s:%d] Get Output TS Num [%d] from slot [%d]\n", __FUNCTION__, __LINE__,
                 static_cast<int>(u32SlotCount), u8Slot);
    }
    u16Total = static_cast<U16>(u16Total + u32SlotCount);
  }
  EIT_UnLock();
  return u16Total;
}
