// Clear-TS flags, the stream monitor report and the CI PID report.
#include "TSProcess/tsp_monitor.h"

#include <atomic>
#include <memory>
#include <utility>

#include "Driver/FPGA/reg.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_internal.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "hal/clock.h"

namespace {

// Single bytes written by the web, the scanners and clearing, read without a lock.
std::atomic<U8> s_aru8ClearTSFlag[MAX_INPUT_CHANNEL_NUM];

// Drives the clear bit 0, 1, 0 so the block sees a full pulse whatever level the register held
// before, and is left released at 0 so that counting can go on.
void PulseClearCC() {
  FPGA_REG_Write(STR_MMNT_CLR_CC, 0);
  FPGA_REG_Write(STR_MMNT_CLR_CC, 1);
  FPGA_REG_Write(STR_MMNT_CLR_CC, 0);
}

// Fallback typing by PID number alone, used for PIDs that no database entry claimed. Only the
// three fixed table PIDs are recognised; 0x0100, for example, comes out as OTHER_PID.
U8 KindByValue(U16 pid) {
  switch (pid) {
    case 0x0000: return PAT_TABLE_PID;
    case 0x0001: return CAT_TABLE_PID;
    case 0x0011: return SDT_TABLE_PID;
    default: return OTHER_PID;
  }
}

// The working list of the joined report: entries and their PIDs side by side.
struct WorkList {
  // entry[i] and pid[i] describe the same row and must be filled together. Sorting later reorders
  // pid only, and a permutation leads back to the matching entry.
  PIDBitrateInfo entry[MAX_PID_NUM_IN_ONE_TS];
  U16 pid[MAX_PID_NUM_IN_ONE_TS];
  U16 num = 0;
  bool Full() const { return num >= MAX_PID_NUM_IN_ONE_TS; }
};

}  // namespace

// ---- clear-TS flags ----

void TSP_SetClearTSFlag(U8 u8Channel, BOOL bFlag) {
  // Two limits apply: the ports the board has and the size of the flag array. A channel outside
  // either is ignored here and reads back as FALSE in TSP_IsClearTS.
  if (u8Channel >= FPGA_GetPortNumber() || u8Channel >= MAX_INPUT_CHANNEL_NUM) return;
  s_aru8ClearTSFlag[u8Channel].store(static_cast<U8>(bFlag));
}

BOOL TSP_IsClearTS(U8 u8Channel) {
  if (u8Channel >= FPGA_GetPortNumber() || u8Channel >= MAX_INPUT_CHANNEL_NUM) return FALSE;
  return s_aru8ClearTSFlag[u8Channel].load() != 0 ? TRUE : FALSE;
}

// ---- stream monitor ----

void TSP_ClearPIDCC(void) { PulseClearCC(); }

// Reads one channel's raw figures from the monitor block. Bad arguments leave r untouched with no
// error returned, so the caller has to check them first. The call blocks for TSP_MONITOR_SETTLE_MS
// when the monitor was on another stream.
void TSP_GetChannelBitrateInfo(U16 u16Channel, TSBitrateInfo* r) {
  if (r == nullptr || u16Channel >= FPGA_GetPortNumber()) return;
  const U16 stream = TSP_InputChannel2StreamID(u16Channel);
  U32 current = 0;
  FPGA_REG_Read(STR_MMNT_RSID, &current);
  // Polling the same channel again skips both the counter clear and the wait, so continuity counts
  // are restarted here only on a change of stream.
  if (current != stream) {
    FPGA_REG_Write(STR_MMNT_RSID, stream);
    PulseClearCC();
    // The monitor needs a full period on the new stream before its counts mean anything.
    hal::sleep_ms(TSP_MONITOR_SETTLE_MS);
  }
  FPGA_REG_Write(STR_MMNT_ADDR1, stream);
  // Zeroing also resets u16SamePIDNum in each entry, which the join later uses to count how often
  // a PID was claimed.
  std::memset(static_cast<void*>(r), 0, sizeof(*r));
  U32 total = 0;
  FPGA_REG_Read(STR_MMNT_TOTLR, &total);
  r->u32TotalBitrate = total * TS_PACKET_BITS;
  U16 n = 0;
  // One address write selects the PID whose two registers are then read, so nothing else may move
  // STR_MMNT_ADDR0 during the scan. Ascending order means each PID appears at most once in the
  // reading.
  for (U32 pid = 0; pid <= TSP_MONITOR_LAST_PID; ++pid) {
    FPGA_REG_Write(STR_MMNT_ADDR0, pid);
    U32 cc = 0;
    FPGA_REG_Read(STR_MMNT_PID_CC, &cc);
    // Bit 7 says the PID is present and the low seven bits hold its continuity count. A value of
    // 0x83 is a present PID with count 3; 0x03 is skipped.
    if ((cc & 0x80u) == 0) continue;
    U32 rate = 0;
    FPGA_REG_Read(STR_MMNT_PID_RATE, &rate);
    PIDBitrateInfo& e = r->arstPIDBitrateInfo[n++];
    e.u8CcNum = static_cast<U8>(cc & 0x7Fu);
    e.u32Bitrate = rate * TS_PACKET_BITS;
    e.u16PID = static_cast<U16>(pid);
    // Stops as soon as the array is full, before the next n++ could index past its end. Higher
    // PIDs are then missing from the reading.
    if (n == MAX_PID_NUM_IN_ONE_TS) {
      TSP_LOG_ERROR("[%s:%d]too many PID\r\n");
      break;
    }
  }
  r->u16PIDNum = n;
}

// Linear search of the reading. *pu16Index is written only on ZT_SUCCESS, and a PID that is not
// found gives ZT_ERR_TSP_NOT_EXIST without a log line.
ztErrCode TSP_GetPIDBitrateInfoIndex(U16 u16PID, const TSBitrateInfo* r, U16* pu16Index) {
  if (r == nullptr || pu16Index == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstTSBitrateInfo[%p],pu16Index[%p]\r\n", static_cast<const void*>(r),
                  static_cast<void*>(pu16Index));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const U16 n = static_cast<U16>(TSP_BoundLength(r->u16PIDNum, MAX_PID_NUM_IN_ONE_TS));
  for (U16 i = 0; i < n; ++i) {
    if (r->arstPIDBitrateInfo[i].u16PID == u16PID) {
      *pu16Index = i;
      return ZT_SUCCESS;
    }
  }
  return ZT_ERR_TSP_NOT_EXIST;
}

// Copies the measured figures of one PID into out and marks the PID as claimed in r, which is why
// r is not const. On failure out is left as it was.
static ztErrCode FillFromReading(U16 u16PID, TSBitrateInfo* r, PIDBitrateInfo* out) {
  U16 idx = 0;
  const ztErrCode e = TSP_GetPIDBitrateInfoIndex(u16PID, r, &idx);
  // A PID listed in the database but absent from the stream is an ordinary case, so it is passed
  // back without logging.
  if (e == ZT_ERR_TSP_NOT_EXIST) return e;
  if (e != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetPIDIndexInTSBitrateInfo error:enErrCode[%X],u16PID[%u]\r\n",
                  static_cast<unsigned>(e), static_cast<unsigned>(u16PID));
    return e;
  }
  PIDBitrateInfo& src = r->arstPIDBitrateInfo[idx];
  out->u32Bitrate = src.u32Bitrate;
  out->u8CcNum = src.u8CcNum;
  out->u16PID = u16PID;
  // Nonzero means at least one database use took this PID. A PID shared by two programmes reaches
  // 2 and produces two rows, while one left at 0 is picked up afterwards by TSP_GetTSBitrateInfo.
  ++src.u16SamePIDNum;
  return ZT_SUCCESS;
}

ztErrCode TSP_GetProgPIDBitrateInfo(const Input_TSProgram* pstInProg, U16 u16PID, TSBitrateInfo* r,
                                    PIDBitrateInfo* out) {
  if (pstInProg == nullptr || r == nullptr || out == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstInProg[%p],pstTSBitrateInfo[%p],pstPIDBitrateInfo[%p]\r\n",
                  static_cast<const void*>(pstInProg), static_cast<void*>(r), static_cast<void*>(out));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const ztErrCode e = FillFromReading(u16PID, r, out);
  if (e != ZT_SUCCESS) return e;
  out->u16ServiceID = pstInProg->u16ServiceID;
  // The length is bounded to the array size, while the whole name array is copied whatever the
  // length says.
  out->u8ServiceNameLen = static_cast<U8>(TSP_BoundLength(pstInProg->u8ServiceNameLen, MAX_SDT_NAME_LENGTH));
  std::memcpy(out->aru8ServiceName, pstInProg->aru8ServiceName, MAX_SDT_NAME_LENGTH);
  return ZT_SUCCESS;
}

// Same lookup for PIDs that belong to no programme. The service ID and name in out are not
// touched, so the caller should pass a zeroed entry, as AddToWork does.
ztErrCode TSP_GetTSPIDBitrateInfo(U16 u16PID, TSBitrateInfo* r, PIDBitrateInfo* out) {
  if (r == nullptr || out == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstTSBitrateInfo[%p],pstPIDBitrateInfo[%p]\r\n", static_cast<void*>(r),
                  static_cast<void*>(out));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  return FillFromReading(u16PID, r, out);
}

// Bubble sort of pids in place, ascending; perm[i] receives the original position of the PID now
// at i. For 300, 100, 300, 200 the list becomes 100, 200, 300, 300 and perm 1, 3, 0, 2.
void TSP_SortPIDList(U16* pids, U16 n, U16* perm) {
  if (pids == nullptr || perm == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pu16PIDList[%p],pu16IndexList[%p]\r\n", static_cast<void*>(pids),
                  static_cast<void*>(perm));
    return;
  }
  for (U16 i = 0; i < n; ++i) perm[i] = i;
  // Swaps only strictly greater neighbours, so equal PIDs keep their order.
  for (U16 i = 0; i + 1 < n; ++i) {
    for (U16 j = 0; j + 1 < n - i; ++j) {
      if (pids[j] > pids[j + 1]) {
        std::swap(pids[j], pids[j + 1]);
        std::swap(perm[j], perm[j + 1]);
      }
    }
  }
}

namespace {

// Adds one PID of a programme (prog non-null) or of the TS to W; a PID the monitor does not
// see is left out.
ztErrCode AddToWork(WorkList& w, TSBitrateInfo& r, const Input_TSProgram* prog, U16 pid, U8 kind) {
  // A full list is not an error: further PIDs are dropped quietly and the report still succeeds
  // with the rows it has.
  if (w.Full()) return ZT_SUCCESS;
  PIDBitrateInfo e{};
  const ztErrCode rc = prog != nullptr ? TSP_GetProgPIDBitrateInfo(prog, pid, &r, &e) : TSP_GetTSPIDBitrateInfo(pid, &r, &e);
  if (rc == ZT_ERR_TSP_NOT_EXIST) return ZT_SUCCESS;
  if (rc != ZT_SUCCESS) return rc;
  e.u8PIDType = kind;
  w.entry[w.num] = e;
  w.pid[w.num] = pid;
  ++w.num;
  return ZT_SUCCESS;
}

// Adds one row per use of a PID: for each programme its PCR, its PMT, each elementary stream
// followed by that stream's ECMs, then the programme-level ECMs. A PCR carried on the video PID
// therefore gives two rows with different types. The first real error ends the join.
ztErrCode JoinProgrammes(U16 ch, U16 ts, const TSInfo* p, WorkList& w, TSBitrateInfo& r) {
  IndexInfoList progs, es, ecm;
  const ztErrCode listed = TSP_GetInTSProgIndexList(ts, p, &progs);
  if (listed != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList:u16InTSIndex[%u]\r\n", static_cast<unsigned>(ts));
    return listed;
  }
  for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
    const U16 pi = progs.aru16IndexList[i];
    const Input_TSProgram& pr = p->pInputProgram[pi];
    ztErrCode rc = ZT_SUCCESS;
    // The lambda stores its result in the enclosing rc and returns only pass or fail, so each
    // caller below can return rc directly.
    auto add = [&](U16 pid, U8 kind) {
      rc = AddToWork(w, r, &pr, pid, kind);
      if (rc != ZT_SUCCESS)
        TSP_LOG_ERROR("[%s:%d]TSP_GetProgPIDBitrateInfo error:u16Channel[%u],u16InTSIndex[%u],Prog[%u][%u]\r\n",
                      static_cast<unsigned>(ch), static_cast<unsigned>(ts), static_cast<unsigned>(i),
                      static_cast<unsigned>(pi));
      return rc == ZT_SUCCESS;
    };
    // A PCR index outside the PID table means the programme has no PCR entry to report, so that
    // row is skipped.
    if (pr.u16PCRIndex < p->u32InputPIDNumber && !add(pr.u16PCRPID, PCR_PID)) return rc;
    if (!add(pr.u16PMTPID, PMT_TABLE_PID)) return rc;
    if ((rc = TSP_GetInProgESPIDIndexList(pi, p, &es)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInProgESPIDIndexList error:u16Channel[%u],u16InTSIndex[%u],Prog[%u][%u]\r\n",
                    static_cast<unsigned>(ch), static_cast<unsigned>(ts), static_cast<unsigned>(i),
                    static_cast<unsigned>(pi));
      return rc;
    }
    for (U16 j = 0; j < es.u16IndexListNum; ++j) {
      const U16 ei = es.aru16IndexList[j];
      if (!add(p->pInputPID[ei].u16PID, TSP_GetPIDType(ei, p))) return rc;
      if ((rc = TSP_GetInPIDESECMPIDIndexList(ei, p, &ecm)) != ZT_SUCCESS) {
        TSP_LOG_ERROR(
            "[%s:%d]TSP_GetInPIDESECMPIDIndexList error:u16Channel[%u],u16InTSIndex[%u],Prog[%u][%u],Es[%u][%u]\r\n",
            static_cast<unsigned>(ch), static_cast<unsigned>(ts), static_cast<unsigned>(i),
            static_cast<unsigned>(pi), static_cast<unsigned>(j), static_cast<unsigned>(ei));
        return rc;
      }
      for (U16 k = 0; k < ecm.u16IndexListNum; ++k)
        if (!add(p->pInputPID[ecm.aru16IndexList[k]].u16PID, ESECM_PID)) return rc;
    }
    // Reuses ecm, which is fine at this point because the stream-level lists have already been
    // consumed.
    if ((rc = TSP_GetInProgPSECMPIDIndexList(pi, p, &ecm)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInProgPSECMPIDIndexList error:u16Channel[%u],u16InTSIndex[%u],Prog[%u][%u]\r\n",
                    static_cast<unsigned>(ch), static_cast<unsigned>(ts), static_cast<unsigned>(i),
                    static_cast<unsigned>(pi));
      return rc;
    }
    for (U16 k = 0; k < ecm.u16IndexListNum; ++k)
      if (!add(p->pInputPID[ecm.aru16IndexList[k]].u16PID, PSECM_PID)) return rc;
  }
  return ZT_SUCCESS;
}

// Adds the PIDs held by the TS itself rather than by a programme. These rows keep service ID 0 and
// an empty name.
ztErrCode JoinTSPIDs(U16 ch, U16 ts, const TSInfo* p, WorkList& w, TSBitrateInfo& r) {
  IndexInfoList l;
  ztErrCode rc = TSP_GetInTSEMMPIDIndexList(ts, p, &l);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSEMMPIDIndexList:u16InTSIndex[%u]\r\n", static_cast<unsigned>(ts));
    return rc;
  }
  for (int pass = 0; pass < 2; ++pass) {
    const U8 kind = pass == 0 ? EMM_PID : OTHER_PID;
    // The first pass walks the EMM list fetched above; the second refills l with the other PIDs
    // before walking it. The fetch must stay inside the pass, since both share the one list.
    if (pass == 1 && (rc = TSP_GetInTSOtherPIDIndexList(ts, p, &l)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInTSOtherPIDIndexList:u16InTSIndex[%u]\r\n", static_cast<unsigned>(ts));
      return rc;
    }
    for (U16 k = 0; k < l.u16IndexListNum; ++k) {
      rc = AddToWork(w, r, nullptr, p->pInputPID[l.aru16IndexList[k]].u16PID, kind);
      if (rc != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetTSPIDBitrateInfo error:u16Channel[%u],u16InTSIndex[%u],Prog[%u][%u]\r\n",
                      static_cast<unsigned>(ch), static_cast<unsigned>(ts), static_cast<unsigned>(k),
                      static_cast<unsigned>(l.aru16IndexList[k]));
        return rc;
      }
    }
  }
  return ZT_SUCCESS;
}

}  // namespace

// Joins the monitor reading with the database in three stages: programme PIDs, TS-level PIDs, then
// whatever was measured but not claimed. The rows are sorted by PID and grouped. out is written
// only after the joins succeed, so an error return leaves it unchanged.
ztErrCode TSP_GetTSBitrateInfo(U16 u16Channel, TSBitrateInfo* out) {
  if (out == nullptr || u16Channel >= FPGA_GetPortNumber()) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstTSBitrateInfo[%p],u16Channel[%u]\r\n", static_cast<void*>(out),
                  static_cast<unsigned>(u16Channel));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Two reports of 500 entries: kept off the web thread's stack.
  auto r = std::make_unique<TSBitrateInfo>();
  auto w = std::make_unique<WorkList>();
  TSP_GetChannelBitrateInfo(u16Channel, r.get());
  const TSInfo* p = TSP_GetTSParamHandle();
  U16 ts = INDEX_INVALID_VALUE;
  const ztErrCode found = TSP_GetInputTSIndex(u16Channel, p, &ts);
  // A channel with no TS in the database still gets a report, built wholly from the leftover loop
  // below. Any other lookup error aborts.
  if (found == ZT_SUCCESS) {
    ztErrCode rc = JoinProgrammes(u16Channel, ts, p, *w, *r);
    if (rc == ZT_SUCCESS) rc = JoinTSPIDs(u16Channel, ts, p, *w, *r);
    if (rc != ZT_SUCCESS) return rc;
  } else if (found != ZT_ERR_TSP_NOT_EXIST) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInputTSIndex error:u16Channel[%u]\r\n", static_cast<unsigned>(u16Channel));
    return found;
  }
  for (U16 i = 0; i < r->u16PIDNum && !w->Full(); ++i) {
    const PIDBitrateInfo& e = r->arstPIDBitrateInfo[i];
    // Already has a row from the joins; adding it again would repeat the PID.
    if (e.u16SamePIDNum != 0) continue;
    w->entry[w->num] = e;
    w->entry[w->num].u8PIDType = KindByValue(e.u16PID);
    w->pid[w->num] = e.u16PID;
    ++w->num;
  }
  std::memset(static_cast<void*>(out), 0, sizeof(*out));
  out->u16PIDNum = w->num;
  out->u32TotalBitrate = r->u32TotalBitrate;
  out->u8ValidFlag = 1;
  U16 perm[MAX_PID_NUM_IN_ONE_TS];
  // Must run after the last row is added, as perm covers exactly w->num rows. Equal PIDs end up
  // adjacent, which the grouping below depends on.
  TSP_SortPIDList(w->pid, w->num, perm);
  for (U16 i = 0; i < w->num; ++i) {
    out->arstPIDBitrateInfo[i] = w->entry[perm[i]];
    // Replaces the claim count with the meaning the report uses: 1 by default, then the run length
    // on the first row of each group.
    out->arstPIDBitrateInfo[i].u16SamePIDNum = 1;
  }
  // Rows with PIDs 100, 300, 300, 300, 400 get counts 1, 3, 1, 1, 1: only the first row of a group
  // carries its size, and i jumps over the rest.
  for (U16 i = 0; i < w->num;) {
    U16 run = 1;
    while (i + run < w->num && out->arstPIDBitrateInfo[i + run].u16PID == out->arstPIDBitrateInfo[i].u16PID) ++run;
    out->arstPIDBitrateInfo[i].u16SamePIDNum = run;
    i = static_cast<U16>(i + run);
  }
  return ZT_SUCCESS;
}

// ---- CI PID report ----

ztErrCode TSP_GetCIPIDInfo(U8 u8CAMIndex, PID_INFO_4_CI_t* out, U8* pu8PIDNum, const TSInfo* p) {
  if (u8CAMIndex > 1 || out == nullptr || pu8PIDNum == nullptr || p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:arstPIDInfo[%p],pu8PIDNum[%p],pstParamTS[%p],u8CAMIndex[%u]\r\n",
                  static_cast<void*>(out), static_cast<void*>(pu8PIDNum), static_cast<const void*>(p),
                  static_cast<unsigned>(u8CAMIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U8 n = 0;
  const U8 ports = FPGA_GetPortNumber();
  // Collects one PID per matching programme, across all ports, until the output array is full. A
  // channel or programme whose lookup fails is skipped instead of failing the report.
  for (U16 ch = 0; ch < ports && n < MAX_PID_NUM_FOR_CI_MONITOR; ++ch) {
    U16 ts = INDEX_INVALID_VALUE;
    if (TSP_GetInputTSIndex(ch, p, &ts) != ZT_SUCCESS) continue;
    IndexInfoList progs;
    const ztErrCode e = TSP_GetInTSProgIndexList(ts, p, &progs);
    if (e != ZT_SUCCESS) {
      TSP_LOG_DEBUG("[%s:%d]TSP_GetInTSProgIndexList error,enErrCode[%08X],u16InTSIndex[%u]\r\n", __FUNCTION__,
                    __LINE__, static_cast<unsigned>(e), static_cast<unsigned>(ts));
      continue;
    }
    for (U16 i = 0; i < progs.u16IndexListNum && n < MAX_PID_NUM_FOR_CI_MONITOR; ++i) {
      const Input_TSProgram& pr = p->pInputProgram[progs.aru16IndexList[i]];
      // Only programmes assigned to this CAM that have at least one elementary stream can be
      // watched.
      if (pr.u8CAMIndex != u8CAMIndex || pr.u16ESNumber == 0) continue;
      U16 pid_index = INDEX_INVALID_VALUE;
      const ztErrCode v = TSP_GetVideoPIDIndex(progs.aru16IndexList[i], p, &pid_index);
      // Without a video PID, such as in a radio service, the programme's own u16PIDIndex is
      // watched instead. The range check below covers both choices.
      if (v == ZT_ERR_TSP_NOT_EXIST) {
        pid_index = pr.u16PIDIndex;
      } else if (v != ZT_SUCCESS) {
        continue;
      }
      if (pid_index >= p->u32InputPIDNumber) continue;
      const Input_TSPID& pid = p->pInputPID[pid_index];
      PID_INFO_4_CI_t& o = out[n++];
      std::memset(&o, 0, sizeof(o));
      o.u16Channel = ch;
      o.u16ServiceID = pr.u16ServiceID;
      o.u16PID = pid.u16PID;
      o.u16NewPID = pid.u16NewPID;
      o.u8PIDType = TSP_GetPIDType(pid_index, p);
      o.u8DescrambleStatus = 0;
      std::memcpy(o.aru8ServiceName, pr.aru8ServiceName, MAX_SDT_NAME_LENGTH);
    }
  }
  *pu8PIDNum = n;
  // With nothing to watch, the detector registers are left alone and the wait is saved.
  if (n == 0) return ZT_SUCCESS;
  const U32 clr = u8CAMIndex == 0 ? CI0_PES_CLR : CI1_PES_CLR;
  const U32 detect = u8CAMIndex == 0 ? CI_PID_DETECT0_A : CI_PID_DETECT0_B;
  const U32 sts = u8CAMIndex == 0 ? CI0_PES_STS : CI1_PES_STS;
  // Pulses the clear bits so that old detections do not count, before the new PIDs are written.
  FPGA_REG_Write(clr, 0);
  FPGA_REG_Write(clr, 0xFF);
  FPGA_REG_Write(clr, 0);
  // Slot j takes the PID after remapping, u16NewPID, not the input PID. The slot number must equal
  // the index in out, because the status bits are matched by position.
  for (U8 j = 0; j < n; ++j) FPGA_REG_Write(detect + j, out[j].u16NewPID);
  // Gives the detectors time to see PES data on the new PIDs before the status is read once.
  hal::sleep_ms(TSP_CI_PES_WAIT_MS);
  U32 status = 0;
  FPGA_REG_Read(sts, &status);
  // Bit j answers for out[j]: a status of 0x5 with three entries sets them to 1, 0, 1.
  for (U8 j = 0; j < n; ++j) out[j].u8DescrambleStatus = static_cast<U8>((status >> j) & 1u);
  return ZT_SUCCESS;
}
