/*
 * Builds the FPGA lookup table that maps source streams and PIDs to the streams sent to the two
 * CAMs. For each CAM not in bypass, the programme and EMM PIDs of the output model become entries
 * without duplicates; these are sorted by source, given a count of entries with the same source,
 * packed into two words and written from address 0x800. The sort must come before the count, which
 * compares neighbours only. The bypass table at address 0 is filled separately, one slot per
 * channel. The output model is read throughout, so the caller holds the TS database lock.
 */
#include "TSProcess/tsp_ci_lut.h"

#include <cstring>
#include <memory>

#include "Driver/FPGA/reg.h"
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_route.h"
#include "TSProcess/tsp_standin.h"
#include "board/Driver/FPGA/fpga_rx.h"

namespace {

// The CAM index also serves as the output channel number in TSP_GetOutputTSIndex.
constexpr U16 kCamNum = 2;

// Writing 0 first gives a rising edge whatever the register held before, and the last 0 leaves it
// ready for the next pulse.
void Strobe(U32 reg) {
  FPGA_REG_Write(reg, 0);
  FPGA_REG_Write(reg, 1);
  FPGA_REG_Write(reg, 0);
}

// Address and both data words must be in place before the write strobe.
void WriteWords(U32 addr, U32 high, U32 low) {
  FPGA_REG_Write(OUTPUT_LUT_ADDR, addr);
  FPGA_REG_Write(OUTPUT_LUT_DATA_H, high);
  FPGA_REG_Write(OUTPUT_LUT_DATA_L, low);
  Strobe(OUTPUT_LUT_WRITE_EN);
}

// Bit 28 is set in each used entry, so none can equal the all-zero words of an unused slot. The
// source PID is split over both words, with its upper four bits here. Count 0, slot 1, stream 0xFC
// and PID 0x300 give 0x10004FC1.
U32 HighWord(const OUTPUTLUTEntry& e) {
  return 1u << 28 | U32{e.u8Num} << 20 | (U32{e.u8SrcSlot} & 0x3F) << 14 | (U32{e.u16SrcStream} & 0x3FF) << 4 |
         ((U32{e.u16SrcPID} >> 9) & 0xF);
}
// Holds the lower nine bits of the source PID above the destination. Source PID 0x300, destination
// stream 0x10 and destination PID 0x300 give 0x80020300.
U32 LowWord(const OUTPUTLUTEntry& e) {
  return (U32{e.u16SrcPID} & 0x1FF) << 23 | (U32{e.u16DestStream} & 0x3FF) << 13 | (U32{e.u16DestPID} & 0x1FFF);
}

// Orders by slot, then stream, then PID, in 6 + 10 + 13 bits. The destination is left out, so
// entries with one source keep the order in which they were collected.
U32 SortKey(const OUTPUTLUTEntry& e) {
  return (U32{e.u8SrcSlot} & 0x3F) << 23 | (U32{e.u16SrcStream} & 0x3FF) << 13 | (U32{e.u16SrcPID} & 0x1FFF);
}

// Compares the same three fields as SortKey, so for values within the key's field widths equal
// sources are neighbours after the sort.
bool SameSource(const OUTPUTLUTEntry& a, const OUTPUTLUTEntry& b) {
  return a.u8SrcSlot == b.u8SrcSlot && a.u16SrcStream == b.u16SrcStream && a.u16SrcPID == b.u16SrcPID;
}

// Appends the entry of output PID record idx for the CAM's stream, unless an equal entry is
// listed or the list is full; an index outside the PID records gives none.
void AddEntry(const TSInfo* p, U16 idx, U16 cam, OUTPUTLUTEntry* list, U16* num) {
  if (idx >= p->u32OutputPIDNumber) return;
  const Output_TSPID& pid = p->pOutputPID[idx];
  OUTPUTLUTEntry e{};
  e.u8SrcSlot = Status_GetSlotID();
  e.u16SrcStream = TSP_InputChannel2StreamID(pid.u16SourceChannelID);
  e.u16SrcPID = pid.u16OldPID;
  e.u16DestStream = TSP_CICamIndex2StreamID(cam);
  e.u16DestPID = pid.u16PID;
  // u8Num is still 0 in every entry at this stage. The duplicate test compares it too, so
  // collecting has to finish before the counts are filled in.
  if (*num >= MAX_OUTPUT_LUT_ENTRY_NUM || TSP_IsCIOutputLUTEntryAlreadyExist(&e, list, *num)) return;
  list[(*num)++] = e;
}

// Adds the PCR PID, each ES PID with its own ECM PIDs, and then the programme's ECM PIDs. A PCR
// carried on an ES PID turns up twice, and AddEntry drops the second one.
ztErrCode CollectProgramme(TSInfo* p, U16 cam, U16 prog, OUTPUTLUTEntry* list, U16* num) {
  const Output_TSProgram& pr = p->pOutputProgram[prog];
  // PID 8191 is the null packet PID and in a PMT means that the programme has no PCR.
  if (pr.u16PCRPID <= 8190) AddEntry(p, pr.u16PCRIndex, cam, list, num);
  IndexInfoList es{}, ecm{};
  ztErrCode rc = TSP_GetOutProgESPIDIndexList(prog, p, &es);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutProgESPIDIndexList Error:enErrCode[%X],u16OutProgIndex[%u][%u]\r\n",
                  static_cast<unsigned>(rc), prog, cam);
    return rc;
  }
  for (U16 k = 0; k < es.u16IndexListNum; ++k) {
    const U16 pid = es.aru16IndexList[k];
    AddEntry(p, pid, cam, list, num);
    rc = TSP_GetOutPIDESECMPIDIndexList(pid, p, &ecm);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutPIDESECMPIDIndexList Error:enErrCode[%X],u16OutPIDIndex[%u][%u]\r\n",
                    static_cast<unsigned>(rc), pid, cam);
      return rc;
    }
    for (U16 j = 0; j < ecm.u16IndexListNum; ++j) AddEntry(p, ecm.aru16IndexList[j], cam, list, num);
  }
  rc = TSP_GetOutProgPSECMPIDIndexList(prog, p, &ecm);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutProgPSECMPIDIndexList Error:enErrCode[%X],u16OutProgIndex[%u][%u]\r\n",
                  static_cast<unsigned>(rc), prog, cam);
    return rc;
  }
  for (U16 j = 0; j < ecm.u16IndexListNum; ++j) AddEntry(p, ecm.aru16IndexList[j], cam, list, num);
  return ZT_SUCCESS;
}

// Both ends of the range are included. Reading back moves the address register that WriteWords
// also uses, so it must not run in the middle of a table write.
void PrintRegion(U32 from, U32 to) {
  for (U32 addr = from; addr <= to; ++addr) {
    U32 high = 0, low = 0;
    FPGA_REG_Write(OUTPUT_LUT_ADDR, addr);
    FPGA_REG_Read(OUTPUT_LUT_READ_BACK_H, &high);
    FPGA_REG_Read(OUTPUT_LUT_READ_BACK_L, &low);
    if (high != 0 || low != 0)
      TSP_LOG_DEBUG("Addr[%08X],Data[%08X %08X]\r\n", static_cast<unsigned>(addr), static_cast<unsigned>(high),
                    static_cast<unsigned>(low));
  }
}

}  // namespace

// Bad input gives FALSE, the same answer as an entry that is not listed.
BOOL TSP_IsCIOutputLUTEntryAlreadyExist(OUTPUTLUTEntry* pstEntry, OUTPUTLUTEntry* arstLUTEntry, U16 u16EntryNum) {
  if (pstEntry == nullptr || arstLUTEntry == nullptr || u16EntryNum > MAX_OUTPUT_LUT_ENTRY_NUM) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstEntry[%p],arstLUTEntry[%p],u16EntryNum[%u]\r\n",
                  static_cast<void*>(pstEntry), static_cast<void*>(arstLUTEntry), u16EntryNum);
    return FALSE;
  }
  for (U16 i = 0; i < u16EntryNum; ++i) {
    const OUTPUTLUTEntry& e = arstLUTEntry[i];
    if (e.u8Num == pstEntry->u8Num && SameSource(e, *pstEntry) && e.u16DestStream == pstEntry->u16DestStream &&
        e.u16DestPID == pstEntry->u16DestPID && e.u16Res == pstEntry->u16Res)
      return TRUE;
  }
  return FALSE;
}

// Fills the list CAM by CAM and sets *pu16EntryNum only on success. The array must hold
// MAX_OUTPUT_LUT_ENTRY_NUM entries.
ztErrCode TSP_GetCIOutputLUTEntry(TSInfo* pstParamTS, OUTPUTLUTEntry* arstLUTEntry, U16* pu16EntryNum) {
  if (pstParamTS == nullptr || arstLUTEntry == nullptr || pu16EntryNum == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],arstLUTEntry[%p],pu16EntryNum[%p]\r\n",
                  static_cast<void*>(pstParamTS), static_cast<void*>(arstLUTEntry), static_cast<void*>(pu16EntryNum));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U16 num = 0;
  for (U16 cam = 0; cam < kCamNum; ++cam) {
    U16 out = 0;
    // A CAM without an output stream adds nothing and is no error.
    if (TSP_GetOutputTSIndex(cam, pstParamTS, &out) != ZT_SUCCESS) continue;
    if (pstParamTS->pOutputTS[out].u8BypassFlag == 1) {
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "[%s:%d] CAM(%d) bypass. Don't need to write CI output LUT.\r\n",
                 __FUNCTION__, __LINE__, cam);
      continue;
    }
    IndexInfoList progs{};
    ztErrCode rc = TSP_GetOutTSProgIndexList(out, pstParamTS, &progs);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSProgIndexList Error:enErrCode[%X],u16OutTSIndex[%u]\r\n",
                    static_cast<unsigned>(rc), out);
      return rc;
    }
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "[%s:%d] CAM(%d) need to descramble %d service.\r\n", __FUNCTION__,
               __LINE__, cam, progs.u16IndexListNum);
    for (U16 k = 0; k < progs.u16IndexListNum; ++k)
      if ((rc = CollectProgramme(pstParamTS, cam, progs.aru16IndexList[k], arstLUTEntry, &num)) != ZT_SUCCESS)
        return rc;
    IndexInfoList emm{};
    rc = TSP_GetOutTSEMMPIDIndexList(out, pstParamTS, &emm);
    // A failed EMM list costs only this CAM's EMM entries, while a failed programme list ends the
    // whole collection.
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]Error:enErrCode[%X],u16OutTSIndex[%u]\r\n", static_cast<unsigned>(rc), out);
      continue;
    }
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "[%s:%d]CAM[%d] EMM entry number is %d\r\n", __FUNCTION__, __LINE__,
               cam, emm.u16IndexListNum);
    for (U16 j = 0; j < emm.u16IndexListNum; ++j) AddEntry(pstParamTS, emm.aru16IndexList[j], cam, arstLUTEntry, &num);
  }
  *pu16EntryNum = num;
  return ZT_SUCCESS;
}

void TSP_SortCIOutputLUTEntry(OUTPUTLUTEntry* arstLUTEntry, U16 u16EntryNum) {
  if (arstLUTEntry == nullptr || u16EntryNum > MAX_OUTPUT_LUT_ENTRY_NUM) {
    TSP_LOG_ERROR("[%s:%d]Input Error:arstLUTEntry[%p],u16EntryNum[%u]\r\n", static_cast<void*>(arstLUTEntry),
                  u16EntryNum);
    return;
  }
  // Bubble sort: neighbours swap only when the first key is strictly greater (stable).
  for (U16 end = u16EntryNum; end > 1; --end) {
    // Each pass moves the largest remaining key to the end, and a pass without a swap means the
    // list is in order.
    bool swapped = false;
    for (U16 i = 0; i + 1 < end; ++i)
      if (SortKey(arstLUTEntry[i]) > SortKey(arstLUTEntry[i + 1])) {
        std::swap(arstLUTEntry[i], arstLUTEntry[i + 1]);
        swapped = true;
      }
    if (!swapped) break;
  }
}

// Needs a sorted list. Each entry receives the number of others with its source: sources A A A B
// give 2 2 2 0.
void TSP_SumTheSameCIOutputLUTEntry(OUTPUTLUTEntry* arstLUTEntry, U16 u16EntryNum) {
  if (arstLUTEntry == nullptr || u16EntryNum > MAX_OUTPUT_LUT_ENTRY_NUM) {
    TSP_LOG_ERROR("[%s:%d]Input Error:arstLUTEntry[%p],u16EntryNum[%u]\r\n", static_cast<void*>(arstLUTEntry),
                  u16EntryNum);
    return;
  }
  for (U16 start = 0; start < u16EntryNum;) {
    U16 end = static_cast<U16>(start + 1);
    while (end < u16EntryNum && SameSource(arstLUTEntry[start], arstLUTEntry[end])) ++end;
    for (U16 i = start; i < end; ++i) arstLUTEntry[i].u8Num = static_cast<U8>(end - start - 1);
    start = end;
  }
}

ztErrCode TSP_SetCIOutputLUT(TSInfo* pstParamTS) {
  if (pstParamTS == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p]\r\n", static_cast<void*>(pstParamTS));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  auto list = std::make_unique<OUTPUTLUTEntry[]>(MAX_OUTPUT_LUT_ENTRY_NUM);  // zeroed
  U16 num = 0;
  const ztErrCode rc = TSP_GetCIOutputLUTEntry(pstParamTS, list.get(), &num);
  // Leaving here happens before any register write, so a failed collection does not touch the FPGA
  // table.
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutputLUTEntry Error:enErrCode[%X]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  TSP_SortCIOutputLUTEntry(list.get(), num);
  TSP_SumTheSameCIOutputLUTEntry(list.get(), num);
  for (U16 i = 0; i < num; ++i) {
    const OUTPUTLUTEntry& e = list[i];
    TSP_LOG_DEBUG("Entry[%4u],u8Num[%3u],u8SrcSlot[%2u],u16SrcStream[%3u],u16SrcPID[%4u],u16DestStream[%3u],"
                  "u16DestPID[%4u]\r\n",
                  i, e.u8Num, e.u8SrcSlot, e.u16SrcStream, e.u16SrcPID, e.u16DestStream, e.u16DestPID);
  }
  // Every slot is written, so nothing remains of a longer earlier table. The OR equals an addition
  // as long as i stays below 0x800.
  for (U32 i = 0; i < MAX_OUTPUT_LUT_ENTRY_NUM; ++i) {
    if (i < num)
      WriteWords(0x800 | i, HighWord(list[i]), LowWord(list[i]));
    else
      WriteWords(0x800 | i, 0, 0);
  }
  // Strobed once, after the last slot, so the swap covers a completely written table.
  Strobe(OUTPUT_LUT_SWAP);
  return ZT_SUCCESS;
}

void TSP_BypassAllTS2CIOutput(void) {
  const U32 ports = FPGA_GetPortNumber();
  const U32 slot = Status_GetSlotID() & 0x3Fu;
  for (U32 ch = 0; ch < MAX_OUTPUT_BYPASS_LUT_ENTRY_NUM; ++ch) {
    if (ch < ports) {
      // The stream id goes into the low word twice, in bits 0 to 9 and 10 to 19, below the slot.
      // Slot 1 and channel 2 give s = 0xFE and the low word 0x13F8FE.
      const U32 s = (0xFCu + ch) & 0x3FFu;
      WriteWords(ch, 4, slot << 20 | s << 10 | s);
    } else {
      WriteWords(ch, 0, 0);
    }
  }
  Strobe(OUTPUT_LUT_SWAP);
}

void TSP_DebugPrintCIOutputLUTInfo(void) {
  TSP_LOG_DEBUG("Start print CI output LUT info:\r\n");
  PrintRegion(0x800, 0xFFF);
  TSP_LOG_DEBUG("Start print CI output bypass LUT info:\r\n");
  // The end address is included, hence the - 1.
  PrintRegion(0, MAX_OUTPUT_BYPASS_LUT_ENTRY_NUM - 1);
  TSP_LOG_DEBUG("End print CI output bypass LUT info:\r\n");
}
