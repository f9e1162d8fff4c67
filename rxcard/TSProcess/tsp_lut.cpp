// The FPGA's four destination entries and input lookup tables: which (stream, PID) pairs and
// which whole streams go to each of at most four output cards, computed from the TS parameter
// database; the owners of the four tables; the start-up restore and the debug dump.
#include <cstring>

#include "board/Driver/FPGA/fpga_rx.h"
#include "Driver/FPGA/reg.h"
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_link.h"
#include "TSProcess/tsp_route.h"
#include "TSProcess/tsp_standin.h"
#include "Tuner/tuner_type.h"
#include "hal/sinks.h"

namespace {

// Turns the TS parameter database into register writes that decide which stream and PID pairs, and
// which whole streams, reach each output card. The array below names the slot that owns each
// table, 0xFF where there is none, and is the state the functions share: the restore fills it from
// the slots stored with input streams and programs, then the flag writer and the table writer loop
// over it. For an owned table the entries are collected without duplicates, sorted, written, and
// followed by zeros up to the table's end. Owners must therefore be recorded before flags or
// tables are written.
U8 s_aru8DestSlotRecord[MAX_INPUT_LUT_NUM] = {0xFF, 0xFF, 0xFF, 0xFF};
// One port shared by all four destinations. It keeps its initial value; a cleared destination is
// written with port 0 instead.
U16 s_u16UDPPort = INPUT_LUT_DEFAULT_UDP_PORT;

// A board MAC that does not start with these bytes is replaced in TSP_SetInputLUT by one built
// from the slot number. The replacement spells the same three bytes out again, so change both
// together.
const U8 kMacPrefix[3] = {0x02, 0x4E, 0x71};

// The leading 0 makes the 1 a real change even if the register was left high, and the closing 0
// leaves it ready for the next pulse.
void Strobe(U32 reg) {
  FPGA_REG_Write(reg, 0);
  FPGA_REG_Write(reg, 1);
  FPGA_REG_Write(reg, 0);
}

// Address and data have to be in their registers before the write enable is pulsed, since the
// pulse applies to whatever they hold.
void WriteLutWord(U32 addr, U32 data) {
  FPGA_REG_Write(LUT_ADDR, addr);
  FPGA_REG_Write(LUT_DATA, data);
  Strobe(LUT_WRITE_EN);
}

// Bit 23 marks the entry as used, bits 13 to 22 hold the stream and bits 0 to 12 the PID. Stream 1
// with PID 0x100 gives 0x800000 + 0x2000 + 0x100 = 0x802100. An all-zero word is thus never a used
// entry.
U32 EntryWord(const INPUTLutEntry& e) {
  return 0x800000u | ((static_cast<U32>(e.u16SrcStream) << 13) & 0x7FFFFFu) | (e.u16SrcPID & 0x1FFFu);
}

// The entry word without bit 23, so sorting by this key also puts the written words in ascending
// order. Keep the masks equal to those in EntryWord.
U32 EntryKey(const INPUTLutEntry& e) {
  return ((static_cast<U32>(e.u16SrcStream) << 13) & 0x7FFFFFu) | (e.u16SrcPID & 0x1FFFu);
}

// Each table has a 4096-word window, with the per-stream flags starting 2048 words in. Table 1,
// stream 5 gives 4096 + 2048 + 5 = 0x1805. The OR acts as an addition only while the stream number
// is below 2048.
U32 FlagAddr(U8 lut, U32 stream) { return (static_cast<U32>(lut) * 4096u + 2048u) | stream; }

// Appends one candidate unless it is listed already or the table is full.
void Append(INPUTLutEntry* arr, U16* count, U16 stream, U16 pid) {
  // PIDs often repeat, for example when a program's PCR travels in its video PID, and this keeps
  // one entry per pair. Once the table is full further pairs are dropped without an error, so the
  // caller still sees success with the count at its maximum.
  const INPUTLutEntry e{stream, pid};
  if (*count >= MAX_INPUT_LUT_ENTRY_NUM) return;
  if (TSP_IsInputLUTEntryAlreadyExist(&e, arr, *count)) return;
  arr[(*count)++] = e;
}

// Applied to PCR PIDs before they are listed. EntryWord keeps just 13 bits, so a larger value such
// as 0x2011 would otherwise turn into PID 0x0011.
bool IsValidPid(U16 pid) { return pid <= 0x1FFF; }

}  // namespace

// Hands out the live array, not a copy: a caller that writes through the pointer changes the table
// owners, but the FPGA keeps its old contents until the flags and tables are written again.
U8* TSP_GetDestSlotRecord(void) { return s_aru8DestSlotRecord; }

// Frees all four tables in memory only. The registers follow when TSP_SetBypassAndMUXFlag and
// TSP_SetInputLUT next run.
void TSP_ResetDestSlotRecord(void) { memset(s_aru8DestSlotRecord, 0xFF, sizeof s_aru8DestSlotRecord); }

// CAM outputs are numbered as streams of their own, so they share the tables and flag words with
// the input channels. CAM 1 becomes CI_CAM_STREAM_BASE + 1. The index is not range checked here.
U16 TSP_CICamIndex2StreamID(U16 u16CamIndex) { return static_cast<U16>(CI_CAM_STREAM_BASE + u16CamIndex); }

// True only for CAM index 0 or 1; any other stored value means the program does not pass through a
// CAM. A bad argument also yields FALSE, after a log line.
BOOL TSP_IsProgSet2BeDescrambled(U16 u16InProgIndex, const TSInfo* pstParamTS) {
  if (pstParamTS == nullptr || pstParamTS->pInputProgram == nullptr ||
      u16InProgIndex >= pstParamTS->u32InputProgramNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InProgIndex[%u]\r\n", static_cast<const void*>(pstParamTS),
                  u16InProgIndex);
    return FALSE;
  }
  const U8 cam = pstParamTS->pInputProgram[u16InProgIndex].u8CAMIndex;
  return cam == 0 || cam == 1 ? TRUE : FALSE;
}

// Writes two records per table: the IP at 0x200 + index, and the MAC with the port at 0x300 +
// index. Values are taken as given, so the subnet check is up to the callers in this file.
ztErrCode TSP_SetInputLUTIPInfo(U8 u8LUTIndex, U32 u32IP, U16 u16UDPPort, const U8* aru8MAC) {
  if (u8LUTIndex >= MAX_INPUT_LUT_NUM || aru8MAC == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u8LUTIndex[%u],aru8MAC[%p]\r\n", u8LUTIndex, static_cast<const void*>(aru8MAC));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  FPGA_REG_Write(TSIP_CPU_ADDR, 0x200u + u8LUTIndex);
  FPGA_REG_Write(TSIP_DAT_H, 0);
  FPGA_REG_Write(TSIP_DAT_L, u32IP);
  Strobe(TSIP_CPU_WREN);
  FPGA_REG_Write(TSIP_CPU_ADDR, 0x300u + u8LUTIndex);
  // The first four MAC bytes fill the high word. The last two share the low word with the port,
  // which takes its lower 16 bits; TSP_DebugPrintLUTInfo unpacks the same layout.
  FPGA_REG_Write(TSIP_DAT_H, static_cast<U32>(aru8MAC[0]) << 24 | static_cast<U32>(aru8MAC[1]) << 16 |
                                 static_cast<U32>(aru8MAC[2]) << 8 | aru8MAC[3]);
  FPGA_REG_Write(TSIP_DAT_L, static_cast<U32>(aru8MAC[4]) << 24 | static_cast<U32>(aru8MAC[5]) << 16 | u16UDPPort);
  Strobe(TSIP_CPU_WREN);
  return ZT_SUCCESS;
}

// Rewrites only the destination address of the table a slot owns, leaving its entries and flags
// alone, for when a card's IP or MAC changes.
ztErrCode TSP_UpdateInputLUTInfo(U8 u8DestSlot, U32 u32IP, const U8* aru8MAC) {
  if (!TSP_IsLegalSlot(u8DestSlot) || aru8MAC == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u8DestSlot[%u]\r\n", u8DestSlot);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U8 lut = MAX_INPUT_LUT_NUM;
  const ztErrCode ret = TSP_GetDestIndex(u8DestSlot, s_aru8DestSlotRecord, &lut);
  // A slot that owns no table has nothing to refresh, so this is success and not an error.
  if (ret == ZT_ERR_TSP_NOT_EXIST) return ZT_SUCCESS;
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetDestIndex Error:u32Ret[%08X]\r\n", ret);
    return ret;
  }
  TSP_LOG_ERROR("[%s:%d]u8DestSlot[%u] ip info changed,update LUTIPIfno\r\n", u8DestSlot);
  static const U8 kNoMac[6] = {0, 0, 0, 0, 0, 0};
  U32 ip = u32IP;
  const U8* mac = aru8MAC;
  U16 port = s_u16UDPPort;
  // The address comes from a peer's record: the FPGA streams only inside the card's subnet.
  if (!tsp_link::DestinationAllowed(u32IP)) {
    TSP_LOG_ERROR("[%s:%d]u8DestSlot[%u] IP[%u.%u.%u.%u] not in the card's subnet,destination cleared\r\n",
                  u8DestSlot, u32IP >> 24, (u32IP >> 16) & 0xFF, (u32IP >> 8) & 0xFF, u32IP & 0xFF);
    // Zero address, MAC and port replace the old destination instead of returning early, which
    // would leave the previous address in the FPGA.
    ip = 0;
    mac = kNoMac;
    port = 0;
  }
  const ztErrCode wr = TSP_SetInputLUTIPInfo(lut, ip, port, mac);
  if (wr != ZT_SUCCESS) TSP_LOG_ERROR("[%s:%d]TSP_SetInputLUTIPInfo Error:enErrCode[%08X]\r\n", wr);
  return wr;
}

// Linear search over the first u16EntryNum entries, comparing full stream and PID values. A
// rejected argument returns FALSE, the same answer as "not listed".
BOOL TSP_IsInputLUTEntryAlreadyExist(const INPUTLutEntry* pstEntry, const INPUTLutEntry* arstLUTEntry, U16 u16EntryNum) {
  if (pstEntry == nullptr || arstLUTEntry == nullptr || u16EntryNum > MAX_INPUT_LUT_ENTRY_NUM) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstEntry[%p],arstLUTEntry[%p],u16EntryNum[%u]\r\n",
                  static_cast<const void*>(pstEntry), static_cast<const void*>(arstLUTEntry), u16EntryNum);
    return FALSE;
  }
  for (U16 i = 0; i < u16EntryNum; ++i)
    if (arstLUTEntry[i].u16SrcStream == pstEntry->u16SrcStream && arstLUTEntry[i].u16SrcPID == pstEntry->u16SrcPID)
      return TRUE;
  return FALSE;
}

// Collects the pairs for one slot in two passes, CAM streams first and input channels second.
// Every pair goes through Append, so order and repeats in the database do not matter. The result
// is unsorted.
ztErrCode TSP_GetInputLUTEntry(U8 u8DestSlot, const TSInfo* pstParamTS, INPUTLutEntry* arstLUTEntry, U16* pu16EntryNum) {
  if (pstParamTS == nullptr || arstLUTEntry == nullptr || pu16EntryNum == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],arstLUTEntry[%p],pu16EntryNum[%p]\r\n",
                  static_cast<const void*>(pstParamTS), static_cast<void*>(arstLUTEntry),
                  static_cast<void*>(pu16EntryNum));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Counted locally and stored in the output only at the end. After an error return the caller's
  // count is 0, even though the array may already hold some entries.
  U16 n = 0;
  *pu16EntryNum = 0;
  // 1. The CAM outputs, with the PIDs as remapped in the CAM streams.
  for (U16 cam = 0; cam < 2; ++cam) {
    U16 outTS = INDEX_INVALID_VALUE;
    if (TSP_GetOutputTSIndex(cam, pstParamTS, &outTS) != ZT_SUCCESS) continue;
    // Only a CAM output that is not in bypass contributes entries here.
    if (pstParamTS->pOutputTS[outTS].u8BypassFlag == 1) continue;
    const U16 stream = TSP_CICamIndex2StreamID(cam);
    IndexInfoList progs;
    ztErrCode ret = TSP_GetOutTSProgIndexList(outTS, pstParamTS, &progs);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSProgIndexList Error:enErrCode[%08X],u16OutTSIndex[%u]\r\n", ret, outTS);
      return ret;
    }
    for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
      const Output_TSProgram& op = pstParamTS->pOutputProgram[progs.aru16IndexList[i]];
      // For an output program this field is used as the index of its source input program. The
      // routing is stored with that input program and its stream, hence the range check before it
      // is followed.
      const U16 src = op.u16ProgramID;
      if (src >= pstParamTS->u32InputProgramNumber) continue;
      const U16 srcTS = pstParamTS->pInputProgram[src].u16TSIndex;
      // A program counts as routed when either it or its whole source stream is sent to the slot.
      const bool routed = TSP_IfInputProgOutputs2DestSlot(src, pstParamTS, u8DestSlot) ||
                          (srcTS < pstParamTS->u32InputTSNumber && TSP_IfInputTSOutputs2DestSlot(srcTS, pstParamTS, u8DestSlot));
      if (!routed) continue;
      IndexInfoList es;
      ret = TSP_GetOutProgESPIDIndexList(progs.aru16IndexList[i], pstParamTS, &es);
      if (ret != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetOutProgESPIDIndexList Error:enErrCode[%08X],u16Index[%u]\r\n", ret,
                      progs.aru16IndexList[i]);
        return ret;
      }
      if (IsValidPid(op.u16PCRPID)) Append(arstLUTEntry, &n, stream, op.u16PCRPID);
      for (U16 k = 0; k < es.u16IndexListNum; ++k)
        Append(arstLUTEntry, &n, stream, pstParamTS->pOutputPID[es.aru16IndexList[k]].u16PID);
    }
  }
  // 2. The input channels.
  const U8 ports = FPGA_GetPortNumber();
  for (U16 c = 0; c < ports; ++c) {
    U16 ts = INDEX_INVALID_VALUE;
    // Channels without a stream in the database add nothing.
    if (TSP_GetInputTSIndex(c, pstParamTS, &ts) != ZT_SUCCESS) continue;
    // A bypassed stream is forwarded whole through its flag word, so listing its PIDs would only
    // use up table space.
    if (TSP_IfInputTSBypasses2DestSlot(ts, pstParamTS, u8DestSlot)) continue;
    const U16 stream = TSP_InputChannel2StreamID(c);
    const bool mux = TSP_IfInputTSMuxes2DestSlot(ts, pstParamTS, u8DestSlot) != FALSE;
    IndexInfoList progs;
    ztErrCode ret = TSP_GetInTSProgIndexList(ts, pstParamTS, &progs);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList Error:enErrCode[%08X],u16InTSIndex[%u]\r\n", ret, ts);
      return ret;
    }
    for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
      const U16 prog = progs.aru16IndexList[i];
      // With the whole stream muxed every program is taken; otherwise only those routed to this
      // slot one by one.
      if (!mux && !TSP_IfInputProgOutputs2DestSlot(prog, pstParamTS, u8DestSlot)) continue;
      // Programs assigned to a CAM are not taken from the input stream. Their PIDs are listed
      // under the CAM's stream number in the first pass.
      if (TSP_IsProgSet2BeDescrambled(prog, pstParamTS)) continue;
      const Input_TSProgram& p = pstParamTS->pInputProgram[prog];
      if (IsValidPid(p.u16PCRPID)) Append(arstLUTEntry, &n, stream, p.u16PCRPID);
      IndexInfoList es;
      ret = TSP_GetInProgESPIDIndexList(prog, pstParamTS, &es);
      if (ret != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetInProgESPIDIndexList Error:enErrCode[%08X],u16Index[%u]\r\n", ret, prog);
        return ret;
      }
      for (U16 k = 0; k < es.u16IndexListNum; ++k) {
        const U16 e = es.aru16IndexList[k];
        Append(arstLUTEntry, &n, stream, pstParamTS->pInputPID[e].u16PID);
        IndexInfoList ecm;
        // ECM PIDs belonging to this elementary stream are added next to it, while those held at
        // program level follow after the loop. Both are needed for a receiver to descramble a
        // program that is still scrambled.
        ret = TSP_GetInPIDESECMPIDIndexList(e, pstParamTS, &ecm);
        if (ret != ZT_SUCCESS) {
          TSP_LOG_ERROR("[%s:%d]TSP_GetInPIDESECMPIDIndexList Error:enErrCode[%08X],u16PIDIndex[%u]\r\n", ret, e);
          return ret;
        }
        for (U16 j = 0; j < ecm.u16IndexListNum; ++j)
          Append(arstLUTEntry, &n, stream, pstParamTS->pInputPID[ecm.aru16IndexList[j]].u16PID);
      }
      IndexInfoList psecm;
      ret = TSP_GetInProgPSECMPIDIndexList(prog, pstParamTS, &psecm);
      if (ret != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetInProgPSECMPIDIndexList Error:enErrCode[%08X],u16Index[%u]\r\n", ret, prog);
        return ret;
      }
      for (U16 j = 0; j < psecm.u16IndexListNum; ++j)
        Append(arstLUTEntry, &n, stream, pstParamTS->pInputPID[psecm.aru16IndexList[j]].u16PID);
    }
    // EMM and remaining PIDs belong to the stream and not to one program, so they are sent only
    // when the whole stream is muxed.
    if (!mux) continue;
    IndexInfoList emm, other;
    ret = TSP_GetInTSEMMPIDIndexList(ts, pstParamTS, &emm);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInTSEMMPIDIndexList Error:enErrCode[%08X],u16InTSIndex[%u]\r\n", ret, ts);
      return ret;
    }
    for (U16 j = 0; j < emm.u16IndexListNum; ++j)
      Append(arstLUTEntry, &n, stream, pstParamTS->pInputPID[emm.aru16IndexList[j]].u16PID);
    ret = TSP_GetInTSOtherPIDIndexList(ts, pstParamTS, &other);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInTSOtherPIDIndexList Error:enErrCode[%08X],u16InTSIndex[%u]\r\n", ret, ts);
      return ret;
    }
    for (U16 j = 0; j < other.u16IndexListNum; ++j)
      Append(arstLUTEntry, &n, stream, pstParamTS->pInputPID[other.aru16IndexList[j]].u16PID);
  }
  *pu16EntryNum = n;
  return ZT_SUCCESS;
}

// Bubble sort in place, ascending by stream and then PID. Its cost grows with the square of the
// count when the input is badly out of order.
void TSP_SortInputLUTEntry(INPUTLutEntry* arstLUTEntry, U16 u16EntryNum) {
  if (arstLUTEntry == nullptr || u16EntryNum > MAX_INPUT_LUT_ENTRY_NUM) {
    TSP_LOG_ERROR("[%s:%d]Input Error:arstLUTEntry[%p],u16EntryNum[%u]\r\n", static_cast<void*>(arstLUTEntry),
                  u16EntryNum);
    return;
  }
  // After each pass the largest remaining key sits at end - 1, so the next pass can stop one entry
  // earlier. A count of 0 or 1 skips the loop.
  for (U16 end = u16EntryNum; end > 1; --end) {
    bool swapped = false;
    for (U16 i = 0; i + 1 < end; ++i) {
      if (EntryKey(arstLUTEntry[i]) > EntryKey(arstLUTEntry[i + 1])) {
        const INPUTLutEntry t = arstLUTEntry[i];
        arstLUTEntry[i] = arstLUTEntry[i + 1];
        arstLUTEntry[i + 1] = t;
        swapped = true;
      }
    }
    // A pass without a swap proves the order, so input that is already sorted costs one pass.
    if (!swapped) break;
  }
}

// Programs all four tables from the owner record: destination first, then entries, then the swap
// pulse. An error returns at once, so the current table gets no swap and later ones stay as they
// were.
ztErrCode TSP_SetInputLUT(TSInfo* pstParamTS) {
  if (pstParamTS == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p]\r\n", static_cast<void*>(pstParamTS));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  static INPUTLutEntry s_entries[MAX_INPUT_LUT_ENTRY_NUM];  // under the database lock
  for (U8 i = 0; i < MAX_INPUT_LUT_NUM; ++i) {
    const U8 slot = s_aru8DestSlotRecord[i];
    const bool legal = TSP_IsLegalSlot(slot) != FALSE;
    U32 ip = 0;
    U8 mac[6] = {0, 0, 0, 0, 0, 0};
    U16 port = 0;
    if (legal) {
      ip = tsp_link::BoardIP(slot);
      tsp_link::BoardMAC(slot, mac);
      // A slot without a record reports a zero MAC, which fails this comparison too. Slot 3 then
      // gets 02:4E:71:FF:FF:03, which differs from slot to slot.
      if (memcmp(mac, kMacPrefix, sizeof kMacPrefix) != 0) {
        const U8 substitute[6] = {0x02, 0x4E, 0x71, 0xFF, 0xFF, slot};
        memcpy(mac, substitute, sizeof mac);
      }
      port = s_u16UDPPort;
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP,
                 "TSP_SetInputLUT:u8LUTIndex[%u],u8DestSlot[%u],IP[%u.%u.%u.%u],MAC[%02X%02X%02X%02X%02X%02X]\r\n", i,
                 slot, ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF, mac[0], mac[1], mac[2], mac[3], mac[4],
                 mac[5]);
      // The address comes from a peer's record: the FPGA streams only inside the card's subnet.
      if (!tsp_link::DestinationAllowed(ip)) {
        TSP_LOG_ERROR("[%s:%d]u8LUTIndex[%u],u8DestSlot[%u] IP[%u.%u.%u.%u] not in the card's subnet,destination cleared\r\n",
                      i, slot, ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
        ip = 0;
        memset(mac, 0, sizeof mac);
        port = 0;
      }
    }
    // Also runs for a table without an owner; the zeros remove the destination of whichever slot
    // held it before.
    ztErrCode ret = TSP_SetInputLUTIPInfo(i, ip, port, mac);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_SetInputLUTIPInfo Error:enErrCode[%08X]\r\n", ret);
      return ret;
    }
    // Stays 0 when there is no legal owner, so the clearing loop below wipes the whole table.
    U16 count = 0;
    if (legal) {
      ret = TSP_GetInputLUTEntry(slot, pstParamTS, s_entries, &count);
      if (ret != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetInputLUTEntry Error:enErrCode[%08X]\r\n", ret);
        return ret;
      }
      TSP_SortInputLUTEntry(s_entries, count);
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "[%s:%d]u8LUTIndex[%u],u16EntryNum[%u]\r\n", __FUNCTION__, __LINE__,
                 i, count);
      for (U16 n = 0; n < count; ++n) {
        // The table number sits above the 12-bit entry offset: table 2, entry 5 is address 0x2005.
        WriteLutWord(static_cast<U32>(i) << 12 | n, EntryWord(s_entries[n]));
        hal::console_printf("[%4u],u16SrcStream[0x%x],u16SrcPID[%u]\r\n", n, s_entries[n].u16SrcStream,
                            s_entries[n].u16SrcPID);
      }
    }
    // Clears the rest of the table. Without this, entries from a longer earlier list would keep
    // forwarding their PIDs.
    for (U32 n = count; n < MAX_INPUT_LUT_ENTRY_NUM; ++n) WriteLutWord(static_cast<U32>(i) << 12 | n, 0);
    // Pulsed once per table, after its last word is written.
    Strobe(LUT_SWAP);
  }
  return ZT_SUCCESS;
}

// Derives both flags for one input stream and one slot. Bypass is the stored routing; mux is
// worked out from the programs and can differ from the stream's own mux setting.
ztErrCode TSP_GetBypassAndMuxFlagOfInputTS(U8 u8DestSlot, U16 u16InTSIndex, const TSInfo* pstParamTS,
                                           BOOL* pbBypassFlag, BOOL* pbMUXFlag) {
  if (pstParamTS == nullptr || pbBypassFlag == nullptr || pbMUXFlag == nullptr ||
      u16InTSIndex >= pstParamTS->u32InputTSNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InTSIndex[%u],pbBypassFlag[%p],pbMUXFlag[%p]\r\n",
                  static_cast<const void*>(pstParamTS), u16InTSIndex, static_cast<void*>(pbBypassFlag),
                  static_cast<void*>(pbMUXFlag));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  *pbBypassFlag = TSP_IfInputTSBypasses2DestSlot(u16InTSIndex, pstParamTS, u8DestSlot);
  *pbMUXFlag = FALSE;
  const bool tsMux = TSP_IfInputTSMuxes2DestSlot(u16InTSIndex, pstParamTS, u8DestSlot) != FALSE;
  IndexInfoList progs;
  const ztErrCode ret = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &progs);
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList Error:u16InTSIndex[%u],enErrCode[%08X]\r\n", u16InTSIndex, ret);
    return ret;
  }
  for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
    const U16 prog = progs.aru16IndexList[i];
    if (!tsMux && !TSP_IfInputProgOutputs2DestSlot(prog, pstParamTS, u8DestSlot)) continue;
    // One routed program that does not go through a CAM is enough to set mux. If all routed
    // programs use a CAM, or there are none, the flag stays FALSE.
    if (!TSP_IsProgSet2BeDescrambled(prog, pstParamTS)) {
      *pbMUXFlag = TRUE;
      break;
    }
  }
  return ZT_SUCCESS;
}

// Tells whether a CAM's output stream carries at least one program wanted by the slot, tracing
// each output program back to its input program and that program's stream. Errors and a missing
// output stream both answer FALSE.
BOOL TSP_IsCINeed2Mux2DestSlot(U8 u8CamIndex, U8 u8DestSlot, const TSInfo* pstParamTS) {
  if (u8CamIndex > 1 || pstParamTS == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u8CamIndex[%u],pstParamTS[%p]\r\n", u8CamIndex,
                  static_cast<const void*>(pstParamTS));
    return FALSE;
  }
  U16 outTS = INDEX_INVALID_VALUE;
  if (TSP_GetOutputTSIndex(u8CamIndex, pstParamTS, &outTS) != ZT_SUCCESS) return FALSE;
  IndexInfoList progs;
  const ztErrCode ret = TSP_GetOutTSProgIndexList(outTS, pstParamTS, &progs);
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSProgIndexList Error:u16OutTSIndex[%u],enErrCode[%08X]\r\n", outTS, ret);
    return FALSE;
  }
  for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
    const U16 src = pstParamTS->pOutputProgram[progs.aru16IndexList[i]].u16ProgramID;
    if (src >= pstParamTS->u32InputProgramNumber) continue;
    if (TSP_IfInputProgOutputs2DestSlot(src, pstParamTS, u8DestSlot)) return TRUE;
    const U16 ts = pstParamTS->pInputProgram[src].u16TSIndex;
    if (ts < pstParamTS->u32InputTSNumber && TSP_IfInputTSMuxes2DestSlot(ts, pstParamTS, u8DestSlot)) return TRUE;
  }
  return FALSE;
}

// Writes one flag word per input channel and CAM for each owned table, and clears the words of
// tables without an owner. A stream whose flags cannot be read does not stop the others.
ztErrCode TSP_SetBypassAndMUXFlag(TSInfo* pstParamTS) {
  if (pstParamTS == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p]\r\n", static_cast<void*>(pstParamTS));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const U8 ports = FPGA_GetPortNumber();
  for (U8 i = 0; i < MAX_INPUT_LUT_NUM; ++i) {
    const U8 slot = s_aru8DestSlotRecord[i];
    if (!TSP_IsLegalSlot(slot)) {
      TSP_ClearAllBypassAndMUXFlag(i);
      continue;
    }
    for (U16 c = 0; c < ports; ++c) {
      const U16 stream = TSP_InputChannel2StreamID(c);
      BOOL bypass = FALSE, mux = FALSE;
      U16 ts = INDEX_INVALID_VALUE;
      // A channel with no stream keeps both flags FALSE and still gets its word written, which
      // removes the flags of a stream deleted since.
      if (TSP_GetInputTSIndex(c, pstParamTS, &ts) == ZT_SUCCESS) {
        const ztErrCode ret = TSP_GetBypassAndMuxFlagOfInputTS(slot, ts, pstParamTS, &bypass, &mux);
        if (ret != ZT_SUCCESS) {
          log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "[%s:%d]TSP_GetInputTSBypassAndMuxFlag error,enErrCode[%08X]\r\n",
                     __FUNCTION__, __LINE__, ret);
          // The bypass flag may have been set before the failure, so both are reset and the
          // channel is written as 0.
          bypass = mux = FALSE;
        }
      }
      const U32 addr = FlagAddr(i, stream);
      // Bit 1 is bypass and bit 0 is mux, so bypass alone writes 2, mux alone 1 and both together
      // 3.
      const U32 value = (bypass ? 2u : 0u) | (mux ? 1u : 0u);
      WriteLutWord(addr, value);
      hal::console_printf("\nChannel[%4u],u16SrcStream[0x%x],u16SrcPID[%u]\r\n", c, addr, value);
    }
    // This tuner type gets no CAM flag words.
    if (Tuner_GetTunerType() == TUNER_S2_FTA) continue;
    for (U8 cam = 0; cam < 2; ++cam) {
      const U32 addr = FlagAddr(i, TSP_CICamIndex2StreamID(cam));
      const U32 value = TSP_IsCINeed2Mux2DestSlot(cam, slot, pstParamTS) ? 1u : 0u;
      WriteLutWord(addr, value);
      hal::console_printf("Channel[%4u],u16SrcStream[0x%x],u16SrcPID[%u]\r\n", cam, addr, value);
    }
  }
  return ZT_SUCCESS;
}

// Writes 0 to the flag words of all channels and both CAMs of one table. Unlike the setter it does
// not look at the tuner type.
void TSP_ClearAllBypassAndMUXFlag(U8 u8LUTIndex) {
  if (u8LUTIndex >= MAX_INPUT_LUT_NUM) return;
  const U8 ports = FPGA_GetPortNumber();
  for (U16 c = 0; c < ports; ++c) WriteLutWord(FlagAddr(u8LUTIndex, TSP_InputChannel2StreamID(c)), 0);
  for (U16 cam = 0; cam < 2; ++cam) WriteLutWord(FlagAddr(u8LUTIndex, TSP_CICamIndex2StreamID(cam)), 0);
}

// Gives each legal slot in a stored list of MAX_DEST entries a table unless it owns one already.
// Starting from an empty record, slots 3, 5, 3 take two tables, as the second 3 finds the first.
// Only the record changes, not the FPGA.
ztErrCode TSP_RestoreDestSlotRecord(const U8* pu8DestSlot) {
  if (pu8DestSlot == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pu8DestSlot[%p]\r\n", static_cast<const void*>(pu8DestSlot));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  for (U8 d = 0; d < MAX_DEST; ++d) {
    const U8 slot = pu8DestSlot[d];
    if (!TSP_IsLegalSlot(slot)) continue;
    U8 idx = MAX_INPUT_LUT_NUM;
    ztErrCode ret = TSP_GetDestIndex(slot, s_aru8DestSlotRecord, &idx);
    if (ret == ZT_SUCCESS) continue;
    if (ret != ZT_ERR_TSP_NOT_EXIST) {
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "[%s:%d]TSP_GetDestIndex error,enErrCode[%08X],u8DestSlot[%u][%u]\r\n",
                 __FUNCTION__, __LINE__, ret, d, slot);
      return ret;
    }
    ret = TSP_GetUnusedDestIndex(s_aru8DestSlotRecord, &idx);
    if (ret != ZT_SUCCESS) {
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "[%s:%d]TSP_GetUnusedDestIndex error,enErrCode[%08X]\r\n",
                 __FUNCTION__, __LINE__, ret);
      // With all tables taken the slot is logged and passed over. The loop goes on and the
      // function still reports success, so a fifth distinct slot simply gets no table.
      continue;
    }
    s_aru8DestSlotRecord[idx] = slot;
  }
  return ZT_SUCCESS;
}

// Supplies the function name and line itself, so each format must begin with [%s:%d].
#define RESTORE_DEBUG(fmt, ...) log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

// Rebuilds the routing state from the database at start-up. The CAM outputs are prepared first,
// then the table owners are gathered, and only then are the registers written. Apart from the last
// update, a failing step returns at once and leaves the later ones undone.
ztErrCode TSP_RestoreTSMUXInfo(void) {
  TSInfo* db = TSP_GetTSParamHandle();
  TSP_BypassAllTS2CIOutput();
  ztErrCode ret = TSP_ConstructSITableOfCIOutput(db);
  if (ret != ZT_SUCCESS) {
    RESTORE_DEBUG("[%s:%d]TSP_ConstructSITableOfCIOutput error,enErrCode[%08X]\r\n", ret);
    return ret;
  }
  for (U32 t = 0; db->pInputTS != nullptr && t < db->u32InputTSNumber; ++t) {
    const Input_TSStream& ts = db->pInputTS[t];
    if (ts.u8ValidFlag != TSP_FLAG_VALID) continue;
    // Slots may be stored on the stream or on single programs, so both lists are read. Streams
    // come in index order, which decides who gets a table when more than four slots are wanted.
    ret = TSP_RestoreDestSlotRecord(ts.aru8DestSlot);
    if (ret != ZT_SUCCESS) {
      RESTORE_DEBUG("[%s:%d]TSP_RestoreDestSlotRecord error,enErrCode[%08X],u16InTSIndex[%u]\r\n", ret, t);
      return ret;
    }
    IndexInfoList progs;
    ret = TSP_GetInTSProgIndexList(static_cast<U16>(t), db, &progs);
    if (ret != ZT_SUCCESS) {
      RESTORE_DEBUG("[%s:%d]TSP_GetInTSProgIndexList error,enErrCode[%08X],u16InTSIndex[%u]\r\n", ret, t);
      return ret;
    }
    for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
      ret = TSP_RestoreDestSlotRecord(db->pInputProgram[progs.aru16IndexList[i]].aru8DestSlot);
      if (ret != ZT_SUCCESS) {
        RESTORE_DEBUG("[%s:%d]TSP_RestoreDestSlotRecord error,enErrCode[%08X],u16InTSIndex[%u],Prog[%u][%u]\r\n", ret,
                      t, i, progs.aru16IndexList[i]);
        return ret;
      }
    }
  }
  if ((ret = TSP_SetCIOutputLUT(db)) != ZT_SUCCESS) {
    RESTORE_DEBUG("[%s:%d]TSP_SetCIOutputLUT error,enErrCode[%08X]\r\n", ret);
    return ret;
  }
  // Flags and entries are both written per owner, so this and the next call must follow the loop
  // above; with an empty record they would clear everything.
  if ((ret = TSP_SetBypassAndMUXFlag(db)) != ZT_SUCCESS) {
    RESTORE_DEBUG("[%s:%d]TSP_SetBypassAndMUXFlag error,enErrCode[%08X]\r\n", ret);
    return ret;
  }
  if ((ret = TSP_SetInputLUT(db)) != ZT_SUCCESS) {
    RESTORE_DEBUG("[%s:%d]TSP_SetInputLUT error,enErrCode[%08X]\r\n", ret);
    return ret;
  }
  ret = ZTCI_UpdateSetting(ALL_SLOTS);
  // A failure here is only logged: the tables are already written, so the scan flag is still
  // handled and the restore reports success.
  if (ret != ZT_SUCCESS) RESTORE_DEBUG("[%s:%d]ZTCI_UpdateSetting error,enErrCode[%08X]\r\n", ret);
  TSP_ClearScanFlagIfTSExist();
  return ZT_SUCCESS;
}

// Reads one table back from the FPGA, not from memory, so it shows what the hardware returns. Zero
// entry and flag words are skipped to keep the log short.
void TSP_DebugPrintLUTInfo(U8 u8LUTIndex) {
  if (u8LUTIndex >= MAX_INPUT_LUT_NUM) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u8LUTIndex[%u]\r\n", u8LUTIndex);
    return;
  }
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "Start print input LUT info:u8LUTIndex[%u]\r\n", u8LUTIndex);
  for (U32 n = 0; n < MAX_INPUT_LUT_ENTRY_NUM; ++n) {
    const U32 addr = static_cast<U32>(u8LUTIndex) << 12 | n;
    U32 data = 0;
    // The address register selects the word, so it must be written before each read-back.
    FPGA_REG_Write(LUT_ADDR, addr);
    FPGA_REG_Read(LUT_READ_BACK, &data);
    if (data != 0) log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "Addr[%08X],Data[%08X]\r\n", addr, data);
  }
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "Start print Bypass and MUX Flag info:\r\n");
  // Covers flag words for streams 0 to 255 whether or not a channel or CAM uses them, so leftover
  // flags show up as well.
  for (U32 stream = 0; stream < 256; ++stream) {
    const U32 addr = FlagAddr(u8LUTIndex, stream);
    U32 data = 0;
    FPGA_REG_Write(LUT_ADDR, addr);
    FPGA_REG_Read(LUT_READ_BACK, &data);
    if (data != 0) log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "Addr[%08X],Data[%08X]\r\n", addr, data);
  }
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "Start print Dest IP info:\r\n");
  U32 ip = 0, high = 0, low = 0;
  FPGA_REG_Write(TSIP_CPU_ADDR, 0x200u + u8LUTIndex);
  FPGA_REG_Read(TSIP_CPU_RBK_L, &ip);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "Addr[%08X],IP[%u.%u.%u.%u]\r\n", 0x200u + u8LUTIndex, ip >> 24,
             (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
  FPGA_REG_Write(TSIP_CPU_ADDR, 0x300u + u8LUTIndex);
  FPGA_REG_Read(TSIP_CPU_RBK_H, &high);
  FPGA_REG_Read(TSIP_CPU_RBK_L, &low);
  // The high word holds MAC bytes 0 to 3; the low word holds bytes 4 and 5 above the 16-bit port.
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "Addr[%08X],MAC[%02X%02X%02X%02X%02X%02X],Port[%u]\r\n",
             0x300u + u8LUTIndex, high >> 24, (high >> 16) & 0xFF, (high >> 8) & 0xFF, high & 0xFF, low >> 24,
             (low >> 16) & 0xFF, low & 0xFFFF);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "End print Dest IP info:\r\n");
}
