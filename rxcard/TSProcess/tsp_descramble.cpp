// Descrambling selection, the descrambling messages to output cards, CA descriptor rewriting
// and the apply step.
#include "TSProcess/tsp_descramble.h"

#include <atomic>
#include <memory>

#include "TSProcess/tsp.h"
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_link.h"
#include "TSProcess/tsp_remap.h"
#include "TSProcess/tsp_route.h"
#include "TSProcess/tsp_standin.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "services/Web/web_apply.h"

namespace {


// Puts __FUNCTION__ and __LINE__ ahead of the caller's arguments, so each format must begin with
// %s and %d, as in "[%s:%d]".
#define TSP_LOG_DBG(fmt, ...) log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

// Only 0 and 1 name a CAM. Any other value, INVALID_CAM_INDEX included, means that the programme
// is not descrambled.
bool IsCAM(U8 cam) { return cam == 0 || cam == 1; }

// One non-zero word for any destination is enough to make the whole TS count as bypassed.
bool IsBypassed(const Input_TSStream& ts) {
  for (U32 d = 0; d < MAX_DEST; ++d)
    for (U32 w = 0; w < MAX_DEST_CHANNEL_WORDS; ++w)
      if (ts.aru32BypassFlag[d][w] != 0) return true;
  return false;
}

bool Contains(const IndexInfoList& l, U16 v) {
  for (U16 i = 0; i < l.u16IndexListNum; ++i)
    if (l.aru16IndexList[i] == v) return true;
  return false;
}

// Appends to a working list; a full list refuses instead of writing past its end.
ztErrCode Append(IndexInfoList& l, U16 v, const char* func, int line) {
  // The caller's function name and line are passed in so that the log points to the step that
  // overflowed, not to this helper.
  if (l.u16IndexListNum >= MAX_INDEX_LIST_NUMBER) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[%s:%d]Error:working list full,u16IndexListNum[%u]\r\n", func, line,
               static_cast<unsigned>(l.u16IndexListNum));
    return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  l.aru16IndexList[l.u16IndexListNum++] = v;
  return ZT_SUCCESS;
}

}  // namespace


// ---- conflict check ----

ztErrCode TSP_CheckCAMConflict(const DescrambleProgInfo* list, U16 num, const TSInfo* p) {
  // Read-only check of a requested selection against two rules. A bypassed channel may not use
  // both CAMs, and a CAM fed by several TSs may not have a bypassed one among them. It leaves the
  // model alone, so a refused selection costs nothing.
  if (list == nullptr || p == nullptr || num > MAX_DESCRAMBLE_PROG_NUM) {
    TSP_LOG_ERROR("[%s:%d]Input Error:arstDescrambleProgInfoList[%p],pstParamTS[%p],u16DescrambleProgNum[%u]\r\n",
                  static_cast<const void*>(list), static_cast<const void*>(p), static_cast<unsigned>(num));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  IndexInfoList feeding[TSP_MAX_CAM_NUM];
  // Only the counts are set. Entries at or past the count are undefined and must not be read.
  feeding[0].u16IndexListNum = feeding[1].u16IndexListNum = 0;
  U32 counter[MAX_INPUT_CHANNEL_NUM_FOR_CAM][TSP_MAX_CAM_NUM] = {};
  for (U16 i = 0; i < num; ++i) {
    const DescrambleProgInfo& e = list[i];
    U16 ts = INDEX_INVALID_VALUE;
    const ztErrCode rc = TSP_GetInputTSIndex(e.u16Channel, p, &ts);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInputTSIndex Error\r\n");
      return rc;
    }
    // Both values index the arrays below, so they are checked before first use.
    // TSP_ProcessDescramble relies on this check too when it indexes its feeding lists by CAM.
    if (e.u16Channel >= MAX_INPUT_CHANNEL_NUM_FOR_CAM || e.u8CAMIndex >= TSP_MAX_CAM_NUM) return ZT_ERR_PARAMS;
    if (IsBypassed(p->pInputTS[ts])) {
      ++counter[e.u16Channel][e.u8CAMIndex];
      // With channel 2 bypassed, one programme on CAM 0 and one on CAM 1 bring counter[2] to {1,
      // 1}, and the selection is refused. Two programmes of that channel on the same CAM give {2,
      // 0} and pass.
      if (counter[e.u16Channel][0] != 0 && counter[e.u16Channel][1] != 0) {
        TSP_LOG_ERROR("[%s:%d] Error:Channel(%d) conflict(%d,%d)!\r\n", static_cast<int>(e.u16Channel),
                      static_cast<int>(counter[e.u16Channel][0]), static_cast<int>(counter[e.u16Channel][1]));
        return ERROR_CI_CAM_CONFLICT2;
      }
    }
    IndexInfoList& f = feeding[e.u8CAMIndex];
    if (!Contains(f, ts)) f.aru16IndexList[f.u16IndexListNum++] = ts;  // at most 8 TSs
  }
  for (U8 cam = 0; cam < TSP_MAX_CAM_NUM; ++cam) {
    const IndexInfoList& f = feeding[cam];
    // A single feeding TS may be bypassed, since the CAM then receives just that stream. If TS 0
    // and TS 3 both feed CAM 1 and TS 0 is bypassed, the count is 2 and the loop below reports the
    // conflict.
    if (f.u16IndexListNum <= 1) continue;
    for (U16 k = 0; k < f.u16IndexListNum; ++k) {
      if (IsBypassed(p->pInputTS[f.aru16IndexList[k]])) {
        TSP_LOG_ERROR("[%s:%d] Error:CAM configuration conflict!\r\n");
        return ERROR_CI_CAM_CONFLICT1;
      }
    }
  }
  return ZT_SUCCESS;
}

ztErrCode TSP_GetDescrambledProgList(U16 u16InTSIndex, const TSInfo* p, IndexInfoList* out) {
  if (out == nullptr || p == nullptr || p->pInputTS == nullptr || u16InTSIndex >= p->u32InputTSNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstIndexList[%p],pstParamTS[%p],u16InTSIndex[%u]\r\n",
                  static_cast<void*>(out), static_cast<const void*>(p), static_cast<unsigned>(u16InTSIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  out->u16IndexListNum = 0;
  IndexInfoList progs;
  // A failure of the lookup is handed to the caller with the output list already emptied.
  const ztErrCode rc = TSP_GetInTSProgIndexList(u16InTSIndex, p, &progs);
  if (rc != ZT_SUCCESS) return rc;
  for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
    const U16 pi = progs.aru16IndexList[i];
    if (!IsCAM(p->pInputProgram[pi].u8CAMIndex)) continue;
    out->aru16IndexList[out->u16IndexListNum++] = pi;
    // Tested after the store, so filling the last place is itself an error. A successful call
    // returns at most MAX_INDEX_LIST_NUMBER - 1 programmes.
    if (out->u16IndexListNum >= MAX_INDEX_LIST_NUMBER) {
      TSP_LOG_ERROR("[%s:%d]Error:Too many Prog\r\n");
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    }
  }
  return ZT_SUCCESS;
}

// ---- messages to output cards ----

ztErrCode TSP_SendReplaceInfoOfPID2DestSlot(U16 u16InProgIndex, U8 u8DestSlot, const TSInfo* p) {
  if (p == nullptr || p->pInputProgram == nullptr || u16InProgIndex >= p->u32InputProgramNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InProgIndex[%u]\r\n", static_cast<const void*>(p),
                  static_cast<unsigned>(u16InProgIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const Input_TSProgram& pr = p->pInputProgram[u16InProgIndex];
  // A programme without a CAM has no descrambled source to announce, so this is a success and
  // nothing is sent.
  if (!IsCAM(pr.u8CAMIndex)) return ZT_SUCCESS;
  IndexInfoList es;
  ztErrCode rc = TSP_GetInProgESPIDIndexList(u16InProgIndex, p, &es);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInProgESPIDIndexList error\r\n");
    return rc;
  }
  // An unset PCR link is recognised by its index lying outside the PID array, so the range test
  // also serves as the test for presence.
  const bool has_pcr = pr.u16PCRIndex < p->u32InputPIDNumber;
  const U32 count = (has_pcr ? 1u : 0u) + es.u16IndexListNum;
  if (count == 0) return ZT_SUCCESS;
  // The count byte cannot name more records.
  if (count > TSP_MAX_RECORDS_PER_MESSAGE) {
    TSP_LOG_ERROR("[%s:%d]Error:too many PIDs,u16PIDNum[%u]\r\n", static_cast<unsigned>(count));
    return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  // The message is one count byte followed by the records without gaps. With a PCR and two ES
  // PIDs, count is 3, the length is 1 + 3 * sizeof(Output_TSPID), and the last record starts at
  // offset 1 + 2 * sizeof(Output_TSPID).
  const U32 len = 1u + static_cast<U32>(sizeof(Output_TSPID)) * count;
  std::unique_ptr<U8[]> buf(new (std::nothrow) U8[len]());
  if (!buf) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u],u16PIDNum[%u]\r\n", len, static_cast<unsigned>(count));
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  const U16 ci_stream = TSP_CICamIndex2StreamID(pr.u8CAMIndex);
  U32 n = 0;
  // Builds the record in a local variable and copies it bytewise, because the count byte leaves
  // the records in the buffer at unaligned addresses. It returns the record for the log, and n
  // advances by one each time, so it may run at most count times.
  auto fill = [&](U16 pid_index, bool es_record) {
    Output_TSPID rec{};
    TSP_InitOutputPID(&rec, &p->pInputPID[pid_index]);
    rec.u8SlotID = u8DestSlot;
    // TSP_InitOutputPID supplies the stream of the input channel; this adds the stream that comes
    // back from the CAM, so the receiver gets both sources of the PID.
    rec.u16SrcCIStreamID = ci_stream;
    // An ES record carries its input PID index here, while the PCR record carries 0.
    rec.u16PIDID = es_record ? pid_index : 0;
    std::memcpy(buf.get() + 1 + n * sizeof(Output_TSPID), &rec, sizeof rec);
    ++n;
    return rec;
  };
  if (has_pcr) {
    const Output_TSPID r = fill(pr.u16PCRIndex, false);
    TSP_LOG_DEBUG("PCR[%u],SrcChannel[%u],u16ProgramID[%u],OldPID[%u],SrcCIPID[%u],SrcCISteamID[%u]\r\n",
                  static_cast<unsigned>(pr.u16PCRIndex), static_cast<unsigned>(r.u16SourceChannelID),
                  static_cast<unsigned>(r.u16ProgramID), static_cast<unsigned>(r.u16OldPID),
                  static_cast<unsigned>(r.u16SrcCIPID), static_cast<unsigned>(r.u16SrcCIStreamID));
  }
  for (U16 k = 0; k < es.u16IndexListNum; ++k) {
    const Output_TSPID r = fill(es.aru16IndexList[k], true);
    TSP_LOG_DEBUG("ESPID[%u][%u],SrcChannel[%u],u16ProgramID[%u],OldPID[%u],SrcCIPID[%u],SrcCISteamID[%u]\r\n",
                  static_cast<unsigned>(k), static_cast<unsigned>(es.aru16IndexList[k]),
                  static_cast<unsigned>(r.u16SourceChannelID), static_cast<unsigned>(r.u16ProgramID),
                  static_cast<unsigned>(r.u16OldPID), static_cast<unsigned>(r.u16SrcCIPID),
                  static_cast<unsigned>(r.u16SrcCIStreamID));
  }
  // Fits in a byte because count was checked against TSP_MAX_RECORDS_PER_MESSAGE above.
  buf[0] = static_cast<U8>(count);
  rc = tsp_link::SendData(u8DestSlot, ZOVUDI_REPLACE_PID_SRC_INFO, buf.get(), len);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]ZOVudi_SendData2Slot error,enErrCode[%u]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  return ZT_SUCCESS;
}

namespace {

ztErrCode SendProgs(bool set, const IndexInfoList* list, U8 slot, TSInfo* p) {
  const U32 n = list->u16IndexListNum;
  // An empty list sends nothing and does not flag the slot. TSP_SendDescrambledProg2OutputBoard
  // depends on this, since it calls for every slot, including those no programme goes to.
  if (n == 0) return ZT_SUCCESS;
  if (n > TSP_MAX_RECORDS_PER_MESSAGE) {
    TSP_LOG_ERROR("[%s:%d]Error:too many programmes,u16ProgNum[%u]\r\n", static_cast<unsigned>(n));
    return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  const U32 len = 1u + static_cast<U32>(sizeof(Output_TSProgram)) * n;
  std::unique_ptr<U8[]> buf(new (std::nothrow) U8[len]());
  if (!buf) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u]\r\n", len);
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  for (U32 i = 0; i < n; ++i) {
    const U16 pi = list->aru16IndexList[i];
    // A bad index gives up before anything has been sent, so the card never receives a partly
    // filled message.
    if (p->pInputProgram == nullptr || pi >= p->u32InputProgramNumber) return ZT_ERR_TSP_INPUT_PARAM;
    Output_TSProgram rec{};
    // The record is taken from the model as it stands now, so the CAM index sent is the one
    // already written by the selection steps.
    TSP_InitOutputProg(&rec, &p->pInputProgram[pi]);
    rec.u8SlotID = slot;
    std::memcpy(buf.get() + 1 + i * sizeof(Output_TSProgram), &rec, sizeof rec);
    TSP_LOG_DEBUG("OutProg[%u],SrcSlot[%u],SrcChannel[%u],OldServiceID[%u],u8CAMIndex[%u]\r\n",
                  static_cast<unsigned>(i), static_cast<unsigned>(rec.u8SourceSlotID),
                  static_cast<unsigned>(rec.u16SourceChannelID), static_cast<unsigned>(rec.u16OldServiceID),
                  static_cast<unsigned>(rec.u8CAMIndex));
  }
  buf[0] = static_cast<U8>(n);
  ztErrCode rc =
      tsp_link::SendData(slot, set ? ZOVUDI_PROG_SET_DESCRAMBLE : ZOVUDI_PROG_UNSET_DESCRAMBLE, buf.get(), len);
  // Frees the programme message before the PID messages below allocate buffers of their own.
  buf.reset();
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]ZOVudi_SendData2Slot error,enErrCode[%u]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  if (set) {
    // The card is told of the programmes first and then gets one PID message for each of them. An
    // unset needs no PID message.
    for (U32 i = 0; i < n; ++i) {
      const U16 pi = list->aru16IndexList[i];
      const Input_TSProgram& pr = p->pInputProgram[pi];
      TSP_LOG_DEBUG("InProg[%u][%u],Channel[%u],ServiceID[%u]\r\n", static_cast<unsigned>(i),
                    static_cast<unsigned>(pi), static_cast<unsigned>(pr.u16ChannelID),
                    static_cast<unsigned>(pr.u16ServiceID));
      if ((rc = TSP_SendReplaceInfoOfPID2DestSlot(pi, slot, p)) != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_SendReplaceInfoOfPID2DestSlot error,enErrCode[%u]\r\n", static_cast<unsigned>(rc));
        return rc;
      }
    }
  }
  // Marks the slot only after all its messages were accepted. TSP_InputApply later sends the
  // process command to the marked slots. After a failure the card may hold some of the messages
  // without this call having marked it.
  TSP_SetDestSlotChangeFlag(slot);
  return ZT_SUCCESS;
}

}  // namespace

ztErrCode TSP_SendSetDescrambledProg2DestSlot(const IndexInfoList* list, U8 slot, TSInfo* p) {
  if (list == nullptr || p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstProgList[%p],pstParamTS[%p]\r\n", static_cast<const void*>(list),
                  static_cast<void*>(p));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  return SendProgs(true, list, slot, p);
}

ztErrCode TSP_SendUnsetDescrambledProg2DestSlot(const IndexInfoList* list, U8 slot, TSInfo* p) {
  if (list == nullptr || p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstProgList[%p],pstParamTS[%p]\r\n", static_cast<const void*>(list),
                  static_cast<void*>(p));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  return SendProgs(false, list, slot, p);
}

// Splits the list by destination slot and sends each slot its own share, so a programme with
// several destinations goes out several times. The first failing slot ends the loop; slots with
// lower numbers have already been served.
ztErrCode TSP_SendDescrambledProg2OutputBoard(BOOL bSetFlag, const IndexInfoList* list, TSInfo* p) {
  if (list == nullptr || p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstProgList[%p],pstParamTS[%p]\r\n", static_cast<const void*>(list),
                  static_cast<void*>(p));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  if (list->u16IndexListNum == 0) return ZT_SUCCESS;
  for (U8 slot = 0; slot <= TSP_MAX_DEST_SLOT; ++slot) {
    IndexInfoList sub;
    sub.u16IndexListNum = 0;
    // At most one entry is added to sub per pass, so the bound on i also keeps sub within its
    // array.
    for (U16 i = 0; i < list->u16IndexListNum && i < MAX_INDEX_LIST_NUMBER; ++i) {
      const U16 pi = list->aru16IndexList[i];
      // An index out of range is skipped here, whereas SendProgs would refuse the whole list
      // because of it.
      if (p->pInputProgram == nullptr || pi >= p->u32InputProgramNumber) continue;
      // A slot is concerned if it receives the programme on its own or the complete TS that
      // contains it.
      if (TSP_IfInputProgOutputs2DestSlot(pi, p, slot) ||
          TSP_IfInputTSMuxes2DestSlot(p->pInputProgram[pi].u16TSIndex, p, slot))
        sub.aru16IndexList[sub.u16IndexListNum++] = pi;
    }
    const ztErrCode rc = bSetFlag ? TSP_SendSetDescrambledProg2DestSlot(&sub, slot, p)
                                  : TSP_SendUnsetDescrambledProg2DestSlot(&sub, slot, p);
    if (rc != ZT_SUCCESS) {
      if (bSetFlag)
        TSP_LOG_ERROR("[%s:%d]TSP_SendSetDescrambledProg2DestSlot Error,u8DestSlot[%u],enErrCode[%08X]\r\n",
                      static_cast<unsigned>(slot), static_cast<unsigned>(rc));
      else
        TSP_LOG_ERROR("[%s:%d]TSP_SendUnsetDescrambledProg2DestSlot Error,u8DestSlot[%u],enErrCode[%08X]\r\n",
                      static_cast<unsigned>(slot), static_cast<unsigned>(rc));
      return rc;
    }
  }
  return ZT_SUCCESS;
}

// ---- CA descriptors ----

ztErrCode TSP_DelAllCaDescriptors(U8* d, U16* pu16Len) {
  if (d == nullptr || pu16Len == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:aru8Descriptors[%p],pu16Len[%p]\r\n", static_cast<void*>(d),
                  static_cast<void*>(pu16Len));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Works on a bounded length, so even a wrong stored length does not lead the walk past the
  // buffer.
  U32 len = TSP_BoundLength(*pu16Len, MAX_DESCRIPTOR_LENGTH);
  U32 i = 0;
  // A descriptor needs its tag and length inside the loop, and its body too: one whose length
  // runs past the loop stays as the loop's tail.
  while (i + 2 <= len) {
    const U32 size = 2u + d[i + 1];
    if (i + size > len) break;
    if (d[i] == TSP_CA_DESCRIPTOR_TAG) {
      // Closes the gap and leaves i where it is, so the next descriptor is examined at the same
      // offset and adjacent CA descriptors all go. With a 6-byte CA descriptor followed by a
      // 3-byte one of another tag, len starts at 9, three bytes move to offset 0 and len becomes
      // 3.
      std::memmove(d + i, d + i + size, len - (i + size));
      len -= size;
    } else {
      i += size;
    }
  }
  *pu16Len = static_cast<U16>(len);
  return ZT_SUCCESS;
}

// Appends one CA descriptor behind the existing loop. If it would not fit, buffer and length stay
// unchanged and an error is returned. Older CA descriptors are not replaced; the caller removes
// them first with TSP_DelAllCaDescriptors.
ztErrCode TSP_AddCaDescriptor2ProgInfo(U16 u16CaSystemID, U16 u16CAPID, U8* d, U16* pu16Len) {
  if (d == nullptr || pu16Len == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:aru8Descriptors[%p],pu16Len[%p]\r\n", static_cast<void*>(d),
                  static_cast<void*>(pu16Len));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const U16 len = *pu16Len;
  if (len > MAX_DESCRIPTOR_LENGTH - TSP_CA_DESCRIPTOR_SIZE) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16TempLen[%u]\r\n", static_cast<unsigned>(len));
    return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  U8* o = d + len;
  o[0] = TSP_CA_DESCRIPTOR_TAG;
  // Counts the bytes after the length byte: two for the CA system ID and two for the PID.
  o[1] = 4;
  o[2] = static_cast<U8>(u16CaSystemID >> 8);
  o[3] = static_cast<U8>(u16CaSystemID);
  // A PID has 13 bits; the three bits above it are reserved and set to 1. PID 0x0123 gives the
  // bytes 0xE1 and 0x23.
  o[4] = static_cast<U8>(0xE0u | ((u16CAPID >> 8) & 0x1Fu));
  o[5] = static_cast<U8>(u16CAPID);
  *pu16Len = static_cast<U16>(len + TSP_CA_DESCRIPTOR_SIZE);
  return ZT_SUCCESS;
}

ztErrCode TSP_ChangeCADescriptorsOfOutProg(U16 u16OutProgIndex, TSInfo* p) {
  if (p == nullptr || p->pOutputProgram == nullptr || u16OutProgIndex >= p->u32OutputProgramNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutProgIndex[%u]\r\n", static_cast<void*>(p),
                  static_cast<unsigned>(u16OutProgIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Rebuilds the CA descriptors from the ECM PIDs that the output programme really has, first for
  // each elementary stream and then for the programme. It must run after the programme and its ECM
  // PIDs have been added to the output TS.
  IndexInfoList es, ecm;
  ztErrCode rc = TSP_GetOutProgESPIDIndexList(u16OutProgIndex, p, &es);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutProgESPIDIndexList Error,u16OutProgIndex[%u],enErrCode[%08X]\r\n",
                  static_cast<unsigned>(u16OutProgIndex), static_cast<unsigned>(rc));
    return rc;
  }
  for (U16 i = 0; i < es.u16IndexListNum; ++i) {
    const U16 ei = es.aru16IndexList[i];
    if ((rc = TSP_GetOutPIDESECMPIDIndexList(ei, p, &ecm)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutPIDESECMPIDIndexList Error,u16ESIndex[%u],enErrCode[%08X]\r\n",
                    static_cast<unsigned>(ei), static_cast<unsigned>(rc));
      return rc;
    }
    // Without ECM PIDs of its own, a stream keeps the descriptors copied from the input.
    if (ecm.u16IndexListNum == 0) continue;
    Output_TSPID& r = p->pOutputPID[ei];
    // Removing the old descriptors first gives room for the new ones and prevents two entries for
    // one CA system, one of them with the input PID.
    TSP_DelAllCaDescriptors(r.aru8ESInfo, &r.u16ESInfoLength);
    for (U16 k = 0; k < ecm.u16IndexListNum; ++k) {
      const Output_TSPID& e = p->pOutputPID[ecm.aru16IndexList[k]];
      // Uses the ECM's current output PID rather than u16OldPID, so the descriptor points to the
      // PID found in the CAM's stream.
      TSP_AddCaDescriptor2ProgInfo(e.u16CASID, e.u16PID, r.aru8ESInfo, &r.u16ESInfoLength);
    }
  }
  // Reuses ecm, whose ES-level content is no longer needed at this point.
  if ((rc = TSP_GetOutProgPSECMPIDIndexList(u16OutProgIndex, p, &ecm)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutProgPSECMPIDIndexList Error,u16OutProgIndex[%u],enErrCode[%08X]\r\n",
                  static_cast<unsigned>(u16OutProgIndex), static_cast<unsigned>(rc));
    return rc;
  }
  // Same rule as for the streams: the programme's own CA descriptors change only if it has
  // programme-level ECM PIDs.
  if (ecm.u16IndexListNum != 0) {
    Output_TSProgram& o = p->pOutputProgram[u16OutProgIndex];
    TSP_DelAllCaDescriptors(o.aru8ProgramInfo, &o.u16ProgramInfoLength);
    for (U16 k = 0; k < ecm.u16IndexListNum; ++k) {
      const Output_TSPID& e = p->pOutputPID[ecm.aru16IndexList[k]];
      TSP_AddCaDescriptor2ProgInfo(e.u16CASID, e.u16PID, o.aru8ProgramInfo, &o.u16ProgramInfoLength);
    }
  }
  return ZT_SUCCESS;
}

// ---- applying a selection ----

namespace {

// The work lists that the steps of TSP_ProcessDescramble pass on to each other. unset and
// unset_cam run in parallel: entry i of unset_cam is the CAM that programme i of unset is leaving,
// so both must always be appended together.
struct Selection {
  IndexInfoList unset, unset_cam, set, feeding[TSP_MAX_CAM_NUM];
  // Sets the counts only; the entries are written as the lists grow.
  Selection() { unset.u16IndexListNum = unset_cam.u16IndexListNum = set.u16IndexListNum = 0;
                feeding[0].u16IndexListNum = feeding[1].u16IndexListNum = 0; }
};

// Step 2: every descrambled programme that the selection no longer lists.
ztErrCode Cancel(const DescrambleProgInfo* list, U16 num, U8 ports, TSInfo* p, Selection& s) {
  for (U16 ch = 0; ch < ports; ++ch) {
    U16 ts = INDEX_INVALID_VALUE;
    // A port without an input TS has nothing to cancel, so the error is not passed on.
    if (TSP_GetInputTSIndex(ch, p, &ts) != ZT_SUCCESS) continue;
    IndexInfoList progs;
    const ztErrCode rc = TSP_GetInTSProgIndexList(ts, p, &progs);
    // A TS without programmes is normal, unlike the other errors of this lookup.
    if (rc == ZT_ERR_TSP_NOT_EXIST) continue;
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList Error:enErrCode[%X],u16InTSIndex[%u]\r\n",
                    static_cast<unsigned>(rc), static_cast<unsigned>(ts));
      return rc;
    }
    for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
      Input_TSProgram& pr = p->pInputProgram[progs.aru16IndexList[i]];
      bool wanted = false;
      // Compares channel and service ID but not the CAM. A programme that is still listed with
      // another CAM is left to SetAndChange.
      for (U16 k = 0; k < num && !wanted; ++k) wanted = list[k].u16Channel == ch && list[k].u16ServiceID == pr.u16ServiceID;
      if (wanted || pr.u8CAMIndex == INVALID_CAM_INDEX) continue;
      TSP_LOG_DBG("[%s:%d]Channel:%d service id:%d cancel descramble\r\n", static_cast<int>(ch),
                  static_cast<int>(pr.u16ServiceID));
      ztErrCode a = Append(s.unset, progs.aru16IndexList[i], __FUNCTION__, __LINE__);
      // The old CAM must be saved before the line below overwrites it, because
      // RemoveFromCAMStreams needs it to find the output stream.
      if (a == ZT_SUCCESS) a = Append(s.unset_cam, pr.u8CAMIndex, __FUNCTION__, __LINE__);
      if (a != ZT_SUCCESS) return a;
      pr.u8CAMIndex = INVALID_CAM_INDEX;
    }
  }
  return ZT_SUCCESS;
}

// Step 3: programmes newly listed or moved to another CAM.
ztErrCode SetAndChange(const DescrambleProgInfo* list, U16 num, TSInfo* p, Selection& s) {
  // Compares each entry with the CAM stored in the model. Not on a CAM yet means set; on another
  // CAM means unset and set; on the same CAM means no work. An entry repeated with the same CAM
  // finds it already stored and adds nothing.
  for (U16 k = 0; k < num; ++k) {
    const DescrambleProgInfo& e = list[k];
    U16 ts = INDEX_INVALID_VALUE, prog = INDEX_INVALID_VALUE;
    ztErrCode rc = TSP_GetInputTSIndex(e.u16Channel, p, &ts);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInputTSIndex Error\r\n");
      return rc;
    }
    if ((rc = TSP_GetInputProgIndex(ts, e.u16ServiceID, p, &prog)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInputProgIndex Error\r\n");
      return rc;
    }
    Input_TSProgram& pr = p->pInputProgram[prog];
    const U8 old = pr.u8CAMIndex;
    if (!IsCAM(old)) {
      TSP_LOG_DBG("[%s:%d]Channel:%d service id:%d set descramble\r\n", static_cast<int>(e.u16Channel),
                  static_cast<int>(e.u16ServiceID));
      if ((rc = Append(s.set, prog, __FUNCTION__, __LINE__)) != ZT_SUCCESS) return rc;
    } else if (old != e.u8CAMIndex) {
      TSP_LOG_DBG("[%s:%d]Channel:%d service id:%d change descramble\r\n", static_cast<int>(e.u16Channel),
                  static_cast<int>(e.u16ServiceID));
      // A programme at index 12 that moves from CAM 0 to CAM 1 puts 12 into unset, 0 into
      // unset_cam and 12 into set. It is thus taken out of the old stream before it enters the new
      // one.
      if ((rc = Append(s.unset, prog, __FUNCTION__, __LINE__)) != ZT_SUCCESS ||
          (rc = Append(s.unset_cam, old, __FUNCTION__, __LINE__)) != ZT_SUCCESS ||
          (rc = Append(s.set, prog, __FUNCTION__, __LINE__)) != ZT_SUCCESS)
        return rc;
    }
    // Written in all cases and after old was read. AddToCAMStreams and the messages to the output
    // cards take the CAM from here.
    pr.u8CAMIndex = e.u8CAMIndex;
  }
  return ZT_SUCCESS;
}

// Step 5: the programmes of the unset list leave their former CAM's stream.
ztErrCode RemoveFromCAMStreams(TSInfo* p, const Selection& s) {
  for (U16 i = 0; i < s.unset.u16IndexListNum; ++i) {
    const U16 prog = s.unset.aru16IndexList[i];
    const U8 cam = static_cast<U8>(s.unset_cam.aru16IndexList[i]);
    U16 out_ts = INDEX_INVALID_VALUE, out_prog = INDEX_INVALID_VALUE;
    // The programme was on this CAM, so a missing output stream is an error here, while a
    // programme missing from that stream is simply skipped below.
    ztErrCode rc = TSP_GetOutputTSIndex(cam, p, &out_ts);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutputTSIndex Error:enErrCode[%X],u8CAMIndex[%u]\r\n", static_cast<unsigned>(rc),
                    static_cast<unsigned>(cam));
      return rc;
    }
    // Looked up anew for each programme by its input index, so deletions made earlier in the loop
    // cannot leave a stale output index in use.
    rc = TSP_GetOutputProgIndexBySrcProgIndex(prog, out_ts, p, &out_prog);
    if (rc == ZT_ERR_TSP_NOT_EXIST) continue;
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutputProgIndexBySrcProg Error:enErrCode[%X],u16InProgIndex[%u],u16OutTSIndex[%u]\r\n",
                    static_cast<unsigned>(rc), static_cast<unsigned>(prog), static_cast<unsigned>(out_ts));
      return rc;
    }
    if ((rc = TSP_DelOutputProg(out_prog, p)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_DelOutputProg Error:enErrCode[%X],u16InProgInde[%u]\r\n", static_cast<unsigned>(rc),
                    static_cast<unsigned>(prog));
      return rc;
    }
  }
  return ZT_SUCCESS;
}

// Step 7, EMM part: the EMM PIDs of a CAM's feeding TSs enter its stream once each.
ztErrCode AddEMMs(U8 cam, U16 out_ts, TSInfo* p, const Selection& s) {
  const IndexInfoList& f = s.feeding[cam];
  TSP_LOG_DBG("[%s:%d]TS mux number is %d\r\n", static_cast<int>(f.u16IndexListNum));
  // The feeding list names each TS once, however many of its programmes are selected.
  for (U16 t = 0; t < f.u16IndexListNum; ++t) {
    const U16 in_ts = f.aru16IndexList[t];
    IndexInfoList in_emm;
    ztErrCode rc = TSP_GetInTSEMMPIDIndexList(in_ts, p, &in_emm);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInTSEMMPIDIndexList Error:enErrCode[%X],u16InTSIndex[%u]\r\n",
                    static_cast<unsigned>(rc), static_cast<unsigned>(in_ts));
      return rc;
    }
    TSP_LOG_DBG("[%s:%d]EMM number is %d\r\n", static_cast<int>(in_emm.u16IndexListNum));
    for (U16 k = 0; k < in_emm.u16IndexListNum; ++k) {
      // Re-read each time: the additions grow the chain.
      IndexInfoList out_emm;
      if ((rc = TSP_GetOutTSEMMPIDIndexList(out_ts, p, &out_emm)) != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSEMMPIDIndexList Error\r\n");
        return rc;
      }
      const Input_TSPID& in = p->pInputPID[in_emm.aru16IndexList[k]];
      bool exists = false;
      for (U16 j = 0; j < out_emm.u16IndexListNum && !exists; ++j) {
        const Output_TSPID& o = p->pOutputPID[out_emm.aru16IndexList[j]];
        // An EMM PID is the same if source slot, source channel and input PID agree. u16OldPID is
        // compared because u16PID may have been given another value in the output. The test
        // matters when the CAM's stream already exists and holds EMM PIDs from an earlier
        // selection.
        exists = o.u16SourceChannelID == in.u16ChannelID && o.u8SourceSlotID == Status_GetSlotID() &&
                 o.u16OldPID == in.u16PID;
      }
      if (exists) {
        TSP_LOG_DBG("[%s:%d]EMM Exist\r\n");
        continue;
      }
      TSP_ConstructOutputTSByAddPID(PID_TYPE_EMMPID, in_emm.aru16IndexList[k], out_ts, p);  // logged there
    }
  }
  return ZT_SUCCESS;
}

// Step 7.
ztErrCode AddToCAMStreams(TSInfo* p, const Selection& s) {
  // With no new or moved programme the CAM streams keep their programmes and EMM PIDs, so the EMM
  // step is skipped too.
  if (s.set.u16IndexListNum == 0) return ZT_SUCCESS;
  // received marks the CAMs that got a programme in this run, and out_of keeps their output TS for
  // the EMM step at the end.
  bool received[TSP_MAX_CAM_NUM] = {false, false};
  U16 out_of[TSP_MAX_CAM_NUM] = {INDEX_INVALID_VALUE, INDEX_INVALID_VALUE};
  for (U16 i = 0; i < s.set.u16IndexListNum; ++i) {
    const U16 prog = s.set.aru16IndexList[i];
    const U8 cam = p->pInputProgram[prog].u8CAMIndex;
    if (!IsCAM(cam)) continue;
    U16 out_ts = INDEX_INVALID_VALUE;
    ztErrCode rc = TSP_GetOutputTSIndex(cam, p, &out_ts);
    // The first programme for a CAM creates its output TS; later ones find it through the lookup.
    if (rc == ZT_ERR_TSP_NOT_EXIST) {
      if ((rc = TSP_ConstructNullOutputTS(cam, p, &out_ts)) != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetUnusedOutputTSIndexList Error:enErrCode[%X],u8CAMIndex[%u]\r\n",
                      static_cast<unsigned>(rc), static_cast<unsigned>(cam));
        return rc;
      }
    } else if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutputTSIndex Error:enErrCode[%X],u8CAMIndex[%u]\r\n", static_cast<unsigned>(rc),
                    static_cast<unsigned>(cam));
      return rc;
    }
    if ((rc = TSP_ConstructOutputTSByAddProg(prog, out_ts, p)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_ConstructOutputTSByAddProg Error:enErrCode[%X],u16InProgIndex[%u],u16OutTSIndex[%u]\r\n",
                    static_cast<unsigned>(rc), static_cast<unsigned>(prog), static_cast<unsigned>(out_ts));
      return rc;
    }
    U16 last = INDEX_INVALID_VALUE;
    // TSP_ConstructOutputTSByAddProg does not report where it put the programme, so it is fetched
    // as the last one of the output TS. Nothing may add another programme to this TS in between.
    if ((rc = TSP_GetOutTSLastProgIndex(out_ts, p, &last)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSLastProgIndex Error:enErrCode[%X],u16OutTSIndex[%u]\r\n",
                    static_cast<unsigned>(rc), static_cast<unsigned>(out_ts));
      return rc;
    }
    if ((rc = TSP_ChangeCADescriptorsOfOutProg(last, p)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_ChangeCADescriptorsOfOutProg Error:enErrCode[%X],u16LastProgIndex[%u]\r\n",
                    static_cast<unsigned>(rc), static_cast<unsigned>(last));
      return rc;
    }
    received[cam] = true;
    out_of[cam] = out_ts;
  }
  // Runs after all programmes are in place, once per CAM instead of once per programme. AddEMMs
  // goes through all TSs feeding the CAM, not only those of the new programmes.
  for (U8 cam = 0; cam < TSP_MAX_CAM_NUM; ++cam) {
    if (!received[cam]) continue;
    const ztErrCode rc = AddEMMs(cam, out_of[cam], p, s);
    if (rc != ZT_SUCCESS) return rc;
  }
  return ZT_SUCCESS;
}

// Step 8: a CAM with a programme of a bypassed TS is fed with that whole input stream.
ztErrCode SetBypass(const DescrambleProgInfo* list, U16 num, TSInfo* p) {
  for (U8 cam = 0; cam < TSP_MAX_CAM_NUM; ++cam) {
    // The first programme found on a bypassed TS decides for the CAM. TSP_CheckCAMConflict has
    // already refused a bypassed TS that shares its CAM, so later entries could not name a
    // different stream.
    const DescrambleProgInfo* found = nullptr;
    for (U16 k = 0; k < num && found == nullptr; ++k) {
      if (list[k].u8CAMIndex != cam) continue;
      U16 ts = INDEX_INVALID_VALUE;
      const ztErrCode rc = TSP_GetInputTSIndex(list[k].u16Channel, p, &ts);
      if (rc != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetInputTSIndex Error\r\n");
        return rc;
      }
      if (IsBypassed(p->pInputTS[ts])) found = &list[k];
    }
    U16 out_ts = INDEX_INVALID_VALUE;
    const ztErrCode rc = TSP_GetOutputTSIndex(cam, p, &out_ts);
    // A CAM that has never been given an output TS has no flag to maintain.
    if (rc == ZT_ERR_TSP_NOT_EXIST) continue;
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutputTSIndex Error:enErrCode[%X],u8CAMIndex[%u]\r\n", static_cast<unsigned>(rc),
                    static_cast<unsigned>(cam));
      return rc;
    }
    if (found != nullptr) {
      p->pOutputTS[out_ts].u8BypassFlag = 1;
      ZTCI_SetTSBypass2CAM(cam, TSP_InputChannel2StreamID(found->u16Channel));
      TSP_LOG_DBG("[%s:%d] channel(%d )bypass to CAM(%d)\r\n", static_cast<int>(found->u16Channel),
                  static_cast<int>(cam));
    } else {
      // Clears a flag left from an earlier selection in which this CAM was bypassed.
      p->pOutputTS[out_ts].u8BypassFlag = 0;
    }
  }
  return ZT_SUCCESS;
}

}  // namespace

// Brings the CAM streams and the output cards in line with a new selection. The list is the
// complete selection, not a change to the old one: num 0 cancels all descrambling on the existing
// ports. Steps run in a fixed order, removals before additions. An error after the conflict check
// returns with the changes made so far still in the model.
ztErrCode TSP_ProcessDescramble(const DescrambleProgInfo* list, U16 num, TSInfo* p) {
  if (list == nullptr || p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:arstDescrambleProgInfoList[%p],pstParamTS[%p]\r\n",
                  static_cast<const void*>(list), static_cast<void*>(p));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // The web never builds more; the working lists and counters are sized for it.
  if (num > MAX_DESCRAMBLE_PROG_NUM) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16DescrambleProgNum[%u]\r\n", static_cast<unsigned>(num));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const U8 ports = FPGA_GetPortNumber();
  TSP_LOG_DBG("[%s:%d]u16DescrambleProgNum is %d\r\n", static_cast<int>(num));
  // Must come before the first change to the model. It also proves each u8CAMIndex to be below
  // TSP_MAX_CAM_NUM, which the feeding lists below need.
  ztErrCode rc = TSP_CheckCAMConflict(list, num, p);
  if (rc != ZT_SUCCESS) return rc;
  auto s = std::make_unique<Selection>();
  // Runs before SetAndChange, while the model still holds the previous selection. Both add to the
  // same unset lists.
  if ((rc = Cancel(list, num, ports, p, *s)) != ZT_SUCCESS) return rc;
  if ((rc = SetAndChange(list, num, p, *s)) != ZT_SUCCESS) return rc;
  // Step 4 collects the TSs feeding each CAM from the whole selection, including programmes that
  // did not change. Two programmes of one TS on the same CAM give a single entry.
  for (U16 k = 0; k < num; ++k) {
    U16 ts = INDEX_INVALID_VALUE;
    if ((rc = TSP_GetInputTSIndex(list[k].u16Channel, p, &ts)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInputTSIndex Error\r\n");
      return rc;
    }
    IndexInfoList& f = s->feeding[list[k].u8CAMIndex];
    if (!Contains(f, ts) && (rc = Append(f, ts, __FUNCTION__, __LINE__)) != ZT_SUCCESS) return rc;
  }
  if ((rc = RemoveFromCAMStreams(p, *s)) != ZT_SUCCESS) return rc;
  // Unset goes out before set. A moved programme is in both lists, so the opposite order would
  // leave it unset on the output cards.
  if ((rc = TSP_SendDescrambledProg2OutputBoard(FALSE, &s->unset, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_SendDescrambledProg2OutputBoard Unset, Error:enErrCode[%X]\r\n",
                  static_cast<unsigned>(rc));
    return rc;
  }
  if ((rc = AddToCAMStreams(p, *s)) != ZT_SUCCESS) return rc;
  if ((rc = SetBypass(list, num, p)) != ZT_SUCCESS) return rc;
  // Sent after the CAM streams have been built, so the cards are not pointed at a CAM whose stream
  // could not be set up.
  if ((rc = TSP_SendDescrambledProg2OutputBoard(TRUE, &s->set, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_SendDescrambledProg2OutputBoard set, Error:enErrCode[%X]\r\n",
                  static_cast<unsigned>(rc));
    return rc;
  }
  // The tables describe the CAM output streams, so they are built only after programmes, EMM PIDs
  // and CA descriptors are final.
  if ((rc = TSP_ConstructSITableOfCIOutput(p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_ConstructSITableOfCIOutput Error,enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  // A failure here is only logged: the settings update still runs and the function reports
  // success.
  if (TSP_SetCIOutputLUT(p) != ZT_SUCCESS) TSP_LOG_ERROR("[%s:%d]TSP_SetCIOutputMuxLUT Error\r\n");
  ZTCI_UpdateSetting(ALL_SLOTS);
  return ZT_SUCCESS;
}

// ---- apply ----

ztErrCode TSP_InputApply(void) {
  // Each bit stands for one slot: a value of 0x12 sends the command to slots 1 and 4.
  const U32 pending = TSP_GetDestSlotChangeFlag();
  for (U32 slot = 0; slot < 32; ++slot) {
    if ((pending & (1u << slot)) == 0) continue;
    const ztErrCode rc = tsp_link::SendCmd(static_cast<U8>(slot), ZOVUDI_SEND_TSP_MUX_PROCESS);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]ZOVudi_SendCmd2Slot error,enErrCode[%u]\r\n", static_cast<unsigned>(rc));
      // Leaves all flags set, so the next apply sends the command again, also to slots that
      // already had it.
      return rc;
    }
  }
  // Reached only when every flagged card has accepted the command.
  TSP_ClearDestSlotChangeFlag();
  Web_SetApplyFlag(0);
  TSInfo* p = TSP_GetTSParamHandle();
  // Errors from this step and from the input LUT are logged but do not stop the apply, so the
  // configuration is stored regardless.
  ztErrCode rc = TSP_SetBypassAndMUXFlag(p);
  if (rc != ZT_SUCCESS) TSP_LOG_ERROR("[%s:%d]TSP_SetBypassAndMUXFlag Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
  rc = TSP_SetInputLUT(p);
  if (rc != ZT_SUCCESS) TSP_LOG_ERROR("[%s:%d]TSP_SetInputLUT Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
  // The only error after the commands that reaches the caller. The change flags are already
  // cleared by then, so a repeated apply does not send the commands again unless a slot is flagged
  // anew.
  if ((rc = TSP_StoreTSConfiguration()) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_StoreTSConfiguration Error\r\n");
    return rc;
  }
  return ZT_SUCCESS;
}
