// Starting, clearing and resetting the TS configuration.
#include "TSProcess/tsp_clear.h"

#include "TSProcess/tsp.h"
#include "TSProcess/tsp_descramble.h"
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_link.h"
#include "TSProcess/tsp_monitor.h"
#include "TSProcess/tsp_route.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "services/Web/web_apply.h"

namespace {

// Removes the slot from a record's destination list (and its bypass words when it has them).
ztErrCode DropDest(U8 slot, U8* dest_slot, U32 (*channel)[MAX_DEST_CHANNEL_WORDS], U32 (*bypass)[MAX_DEST_CHANNEL_WORDS]) {
  // Starts one past the last valid index, so the range check below also catches a lookup that
  // reports success without setting d.
  U8 d = MAX_DEST;
  const ztErrCode rc = TSP_GetDestIndex(slot, dest_slot, &d);
  // A slot that is not listed is already gone, so this is success. Callers rely on it, since the
  // same PID can be reached more than once in one clearing run.
  if (rc == ZT_ERR_TSP_NOT_EXIST) return ZT_SUCCESS;
  if (rc != ZT_SUCCESS || d >= MAX_DEST) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetDestIndex Error,u8DestSlot[%u]\r\n", static_cast<unsigned>(slot));
    return rc != ZT_SUCCESS ? rc : ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  // 0xFF marks a free entry. The entry is freed in place and the later ones do not move up:
  // clearing slot 5 from 3, 5, 7 leaves 3, 0xFF, 7. Row d of the channel and bypass words belongs
  // to the same entry, so it is zeroed with it.
  dest_slot[d] = 0xFF;
  // channel points to whole rows, so sizeof channel[d] is the size of one row of words and not of
  // a pointer.
  std::memset(channel[d], 0, sizeof channel[d]);
  if (bypass != nullptr) std::memset(bypass[d], 0, sizeof bypass[d]);
  return ZT_SUCCESS;
}

}  // namespace

// Restores the stored configuration first and sets up the temporary TS information only if that
// worked. The first failure is returned.
ztErrCode TSP_Init(void) {
  ztErrCode rc = TSP_RestoreTSConfiguration();
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_RestoreTSConfiguration Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = TSP_InitTempTSInfo()) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_InitTempTSInfo Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  return ZT_SUCCESS;
}

// Takes the slot off one input PID and, for an ES, off the ECM PIDs that belong to it, by calling
// itself for each. The recursion ends at a record whose type is not PID_TYPE_ESPID.
ztErrCode TSP_ClearDestSlotOfPID(U8 u8DestSlot, U16 u16InPIDIndex, TSInfo* p) {
  if (p == nullptr || p->pInputPID == nullptr || u16InPIDIndex >= p->u32InputPIDNumber ||
      u8DestSlot > TSP_MAX_DEST_SLOT) {
    TSP_LOG_ERROR("[%s:%d]Input Error,pstParamTS[%p],u16InPIDIndex[%u],u8DestSlot[%u]\r\n", static_cast<void*>(p),
                  static_cast<unsigned>(u16InPIDIndex), static_cast<unsigned>(u8DestSlot));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  Input_TSPID& r = p->pInputPID[u16InPIDIndex];
  ztErrCode rc = DropDest(u8DestSlot, r.aru8DestSlot, r.aru32DestChannel, nullptr);
  // Serves two cases: an error from DropDest, and a PID of another type, where rc is ZT_SUCCESS
  // and there are no ECMs to follow.
  if (rc != ZT_SUCCESS || r.u8PIDType != PID_TYPE_ESPID) return rc;
  IndexInfoList ecm;
  if ((rc = TSP_GetInPIDESECMPIDIndexList(u16InPIDIndex, p, &ecm)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInPIDESECMPIDIndexList Error,u16InPIDIndex[%u]\r\n",
                  static_cast<unsigned>(u16InPIDIndex));
    return rc;
  }
  // An ECM shared by several ES is visited once for each; from the second visit on DropDest finds
  // nothing to remove and reports success.
  for (U16 k = 0; k < ecm.u16IndexListNum; ++k) {
    if ((rc = TSP_ClearDestSlotOfPID(u8DestSlot, ecm.aru16IndexList[k], p)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_ClearDestSlotOfPID Error,u16InPIDIndex[%u],u16ESECMIndex[%u][%u]\r\n",
                    static_cast<unsigned>(u16InPIDIndex), static_cast<unsigned>(k),
                    static_cast<unsigned>(ecm.aru16IndexList[k]));
      return rc;
    }
  }
  return ZT_SUCCESS;
}

// Takes the slot off the programme record, its PCR PID, its ES with their ECMs, and its
// programme-level ECMs. An error stops the walk where it is, and what was already cleared stays
// cleared.
ztErrCode TSP_ClearDestSlotOfProg(U8 u8DestSlot, U16 u16InProgIndex, TSInfo* p) {
  if (p == nullptr || p->pInputProgram == nullptr || u16InProgIndex >= p->u32InputProgramNumber ||
      u8DestSlot > TSP_MAX_DEST_SLOT) {
    TSP_LOG_ERROR("[%s:%d]Input Error,pstParamTS[%p],u16InProgIndex[%u],u8DestSlot[%u]\r\n", static_cast<void*>(p),
                  static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(u8DestSlot));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  Input_TSProgram& pr = p->pInputProgram[u16InProgIndex];
  ztErrCode rc = DropDest(u8DestSlot, pr.aru8DestSlot, pr.aru32DestChannel, nullptr);
  if (rc != ZT_SUCCESS) return rc;
  const U16 pcr = pr.u16PCRIndex;
  // An index outside the PID table means there is no PCR record to clear, and is skipped without
  // an error. When the PCR PID is also one of the ES, the first pass below meets it again, which
  // does no harm.
  if (pcr < p->u32InputPIDNumber && (rc = TSP_ClearDestSlotOfPID(u8DestSlot, pcr, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_ClearDestSlotOfPID Error,u16InProgIndex[%u],u16InPIDIndex[%u]\r\n",
                  static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(pcr));
    return rc;
  }
  IndexInfoList l;
  // Both passes share one loop body: pass 0 covers the ES PIDs, pass 1 the ECM PIDs of the whole
  // programme. The list is fetched anew for each pass.
  for (int pass = 0; pass < 2; ++pass) {
    rc = pass == 0 ? TSP_GetInProgESPIDIndexList(u16InProgIndex, p, &l)
                   : TSP_GetInProgPSECMPIDIndexList(u16InProgIndex, p, &l);
    if (rc != ZT_SUCCESS) {
      if (pass == 0)
        TSP_LOG_ERROR("[%s:%d]TSP_GetInProgESPIDIndexList Error,u16InProgIndex[%u]\r\n",
                      static_cast<unsigned>(u16InProgIndex));
      else
        TSP_LOG_ERROR("[%s:%d]TSP_GetInProgPSECMPIDIndexList Error,u16InProgIndex[%u]\r\n",
                      static_cast<unsigned>(u16InProgIndex));
      return rc;
    }
    for (U16 k = 0; k < l.u16IndexListNum; ++k) {
      if ((rc = TSP_ClearDestSlotOfPID(u8DestSlot, l.aru16IndexList[k], p)) != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_ClearDestSlotOfPID Error,u16InProgIndex[%u],u16InPIDIndex[%u][%u]\r\n",
                      static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(k),
                      static_cast<unsigned>(l.aru16IndexList[k]));
        return rc;
      }
    }
  }
  return ZT_SUCCESS;
}

// Top of the clearing chain: the stream record, then its programmes through
// TSP_ClearDestSlotOfProg, then the PIDs that belong to no programme walk, the EMM and other PIDs.
// Like the levels below, it stops at the first error without undoing anything.
ztErrCode TSP_ClearDestSlotOfTS(U8 u8DestSlot, U16 u16InTSIndex, TSInfo* p) {
  if (p == nullptr || p->pInputTS == nullptr || u16InTSIndex >= p->u32InputTSNumber ||
      u8DestSlot > TSP_MAX_DEST_SLOT) {
    TSP_LOG_ERROR("[%s:%d]Input Error,pstParamTS[%p],u16InTSIndex[%u],u8DestSlot[%u]\r\n", static_cast<void*>(p),
                  static_cast<unsigned>(u16InTSIndex), static_cast<unsigned>(u8DestSlot));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  Input_TSStream& ts = p->pInputTS[u16InTSIndex];
  // Of the three levels only the stream has bypass words, so only this call passes them; the
  // programme and PID levels pass nullptr.
  ztErrCode rc = DropDest(u8DestSlot, ts.aru8DestSlot, ts.aru32DestChannel, ts.aru32BypassFlag);
  if (rc != ZT_SUCCESS) return rc;
  IndexInfoList l;
  if ((rc = TSP_GetInTSProgIndexList(u16InTSIndex, p, &l)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList Error,u16InTSIndex[%u]\r\n", static_cast<unsigned>(u16InTSIndex));
    return rc;
  }
  for (U16 k = 0; k < l.u16IndexListNum; ++k) {
    if ((rc = TSP_ClearDestSlotOfProg(u8DestSlot, l.aru16IndexList[k], p)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_ClearDestSlotOfProg Error,u16InTSIndex[%u],u16Index[%u][%u]\r\n",
                    static_cast<unsigned>(u16InTSIndex), static_cast<unsigned>(k),
                    static_cast<unsigned>(l.aru16IndexList[k]));
      return rc;
    }
  }
  // The list l is reused here, which works because the programme loop has finished with it. Pass 0
  // takes the EMM PIDs and pass 1 the other PIDs.
  for (int pass = 0; pass < 2; ++pass) {
    rc = pass == 0 ? TSP_GetInTSEMMPIDIndexList(u16InTSIndex, p, &l) : TSP_GetInTSOtherPIDIndexList(u16InTSIndex, p, &l);
    if (rc != ZT_SUCCESS) {
      if (pass == 0)
        TSP_LOG_ERROR("[%s:%d]TSP_GetInTSEMMPIDIndexList Error,u16InTSIndex[%u]\r\n", static_cast<unsigned>(u16InTSIndex));
      else
        TSP_LOG_ERROR("[%s:%d]TSP_GetInTSOtherPIDIndexList Error,u16InTSIndex[%u]\r\n",
                      static_cast<unsigned>(u16InTSIndex));
      return rc;
    }
    for (U16 k = 0; k < l.u16IndexListNum; ++k) {
      if ((rc = TSP_ClearDestSlotOfPID(u8DestSlot, l.aru16IndexList[k], p)) != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_ClearDestSlotOfPID Error,u16InTSIndex[%u],u16Index[%u][%u]\r\n",
                      static_cast<unsigned>(u16InTSIndex), static_cast<unsigned>(k),
                      static_cast<unsigned>(l.aru16IndexList[k]));
        return rc;
      }
    }
  }
  return ZT_SUCCESS;
}

// Empties the whole configuration, pushes the empty state to the hardware and the store, then
// tells the slots that were receiving streams. It takes no lock itself, unlike
// TSP_ProcessClearDestSlot.
ztErrCode TSP_ClearTSConfiguration(TSInfo* p) {
  if (p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p]\r\n", static_cast<void*>(p));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const U8 ports = FPGA_GetPortNumber();
  TSP_LOG_DEBUG("************Clear all TS Configuration************\r\n");
  TSP_ClearTSInfo(p);
  U8 former[MAX_INPUT_LUT_NUM];
  // The slots are copied before the reset on the next line wipes the record; the loop at the end
  // needs them to know whom to notify.
  std::memcpy(former, TSP_GetDestSlotRecord(), sizeof former);
  TSP_ResetDestSlotRecord();
  TSP_ClearDestSlotChangeFlag();
  Web_SetApplyFlag(0);
  // Runs after TSP_ClearTSInfo, so the table is written from the emptied configuration. A failure
  // here or in ZTCI_UpdateSetting is logged and the clearing goes on.
  ztErrCode rc = TSP_SetInputLUT(p);
  if (rc != ZT_SUCCESS) TSP_LOG_ERROR("[%s:%d]TSP_SetInputLUT Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
  rc = ZTCI_UpdateSetting(ALL_SLOTS);
  if (rc != ZT_SUCCESS)
    TSP_LOG_ERROR("[%s:%d]ZTCI_UpdateSetting Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
  // The one failure that ends the function early: the ports are then not flagged and the former
  // slots get no command.
  if ((rc = TSP_StoreTSConfiguration()) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_StoreTSConfiguration Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  for (U8 ch = 0; ch < ports; ++ch) TSP_SetClearTSFlag(ch, TRUE);
  for (U8 slot : former) {
    // The copy covers every entry of the record, used or not, so entries that are not a legal slot
    // are passed over.
    if (!TSP_IsLegalSlot(slot)) continue;
    const ztErrCode sent = tsp_link::SendCmd(slot, ZOVUDI_SEND_CLEAR_INPUT_TS);
    // A slot that cannot be reached is only logged; the remaining slots still get the command and
    // the result stays ZT_SUCCESS.
    if (sent != ZT_SUCCESS)
      TSP_LOG_ERROR("[%s:%d]ZOVudi_SendCmd2Slot error,enErrCode[%u],u8DestSlot[%u]\r\n", static_cast<unsigned>(sent),
                    static_cast<unsigned>(slot));
  }
  return ZT_SUCCESS;
}

// Removes one destination slot from the input streams of all ports, then from the slot record, and
// then rewrites flags, input table and stored configuration. The TS lock is held from the first
// lookup to the end, so every return after it has to unlock.
ztErrCode TSP_ProcessClearDestSlot(U8 u8DestSlot) {
  if (u8DestSlot > TSP_MAX_DEST_SLOT) {
    TSP_LOG_ERROR("[%s:%d]Input Error,u8DestSlot[%u]\r\n", static_cast<unsigned>(u8DestSlot));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const U8 ports = FPGA_GetPortNumber();
  TSP_LOG_DEBUG("TSP_ProcessClearDestSlot:u8DestSlot[%u]\r\n", static_cast<unsigned>(u8DestSlot));
  TSP_MutexLock();
  TSInfo* p = TSP_GetTSParamHandle();
  for (U16 ch = 0; ch < ports; ++ch) {
    U16 ts = INDEX_INVALID_VALUE;
    ztErrCode rc = TSP_GetInputTSIndex(ch, p, &ts);
    // A port without an input stream is normal and is skipped; any other lookup error ends the
    // call.
    if (rc == ZT_ERR_TSP_NOT_EXIST) continue;
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInputTSIndex Error:enErrCode[%08X],Channel[%u]\r\n", static_cast<unsigned>(rc),
                    static_cast<unsigned>(ch));
      TSP_MutexUnlock();
      return rc;
    }
    if ((rc = TSP_ClearDestSlotOfTS(u8DestSlot, ts, p)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_ClearDestSlotOfTS Error:enErrCode[%08X],Channel[%u]\r\n", static_cast<unsigned>(rc),
                    static_cast<unsigned>(ch));
      TSP_MutexUnlock();
      return rc;
    }
  }
  U8* record = TSP_GetDestSlotRecord();
  U8 d = MAX_DEST;
  ztErrCode rc = TSP_GetDestIndex(u8DestSlot, record, &d);
  // A slot missing from the record ends the work here with success, without touching the flags,
  // the input table or the store.
  if (rc == ZT_ERR_TSP_NOT_EXIST) {
    TSP_MutexUnlock();
    return ZT_SUCCESS;
  }
  if (rc != ZT_SUCCESS || d >= MAX_INPUT_LUT_NUM) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetDestIndex Error,u8DestSlot[%u]\r\n", static_cast<unsigned>(u8DestSlot));
    TSP_MutexUnlock();
    return rc != ZT_SUCCESS ? rc : ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  // The entry is freed before the flags and the input table are worked out, so that both are set
  // without this slot.
  record[d] = 0xFF;
  rc = TSP_SetBypassAndMUXFlag(p);
  if (rc != ZT_SUCCESS)
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "[%s:%d]TSP_SetBypassAndMUXFlag error,enErrCode[%08X]\r\n",
               __FUNCTION__, __LINE__, static_cast<unsigned>(rc));
  rc = TSP_SetInputLUT(p);
  if (rc != ZT_SUCCESS) TSP_LOG_ERROR("[%s:%d]TSP_SetInputLUT Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
  // Overwrites rc, so the caller gets the result of the store alone; failures of the flag and
  // table steps above show up only in the log.
  rc = TSP_StoreTSConfiguration();
  if (rc != ZT_SUCCESS)
    TSP_LOG_ERROR("[%s:%d]TSP_StoreTSConfiguration Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
  TSP_MutexUnlock();
  return rc;
}
