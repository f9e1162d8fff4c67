// Service-id and PID decisions for a CAM's output TS, the output records made from input
// records, and their deletion.
#include "TSProcess/tsp_remap.h"

#include <functional>
#include <memory>

#include "TSProcess/tsp.h"
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_standin.h"
#include "hal/sinks.h"
#include "services/Web/web_rx.h"

namespace {

// These range checks take a U32 so that U16 indexes and the U32 links in PID records can both be
// passed without narrowing. A null array fails every index, and so does the end marker 0xFFFF as
// long as the array holds no more than 0xFFFF records. They look only at the array and its size,
// not at a record's u8ValidFlag.
bool ValidPIDIndex(const TSInfo* p, U32 i) { return p->pInputPID != nullptr && i < p->u32InputPIDNumber; }
bool ValidProgIndex(const TSInfo* p, U32 i) { return p->pInputProgram != nullptr && i < p->u32InputProgramNumber; }
bool ValidOutTS(const TSInfo* p, U32 i) { return p->pOutputTS != nullptr && i < p->u32OutputTSNumber; }
bool ValidOutProg(const TSInfo* p, U32 i) { return p->pOutputProgram != nullptr && i < p->u32OutputProgramNumber; }
bool ValidOutPID(const TSInfo* p, U32 i) { return p->pOutputPID != nullptr && i < p->u32OutputPIDNumber; }

// PMT and PCR decisions are indexed by input program, because the program record holds their
// numbers. The other kinds are indexed by input PID record.
bool IsProgKind(U8 kind) { return kind == PID_TYPE_PMTPID || kind == PID_TYPE_PCRPID; }

// A PID map on the heap: 48 KB per decision step is too much for the callers' stacks.
std::unique_ptr<PIDUseInfo[]> NewPIDMap() { return std::make_unique<PIDUseInfo[]>(TSP_PID_MAP_SIZE); }

// Takes one free output PID record (the array may move) and fills it from input PID in_pid.
ztErrCode NewOutPID(TSInfo* p, U16 in_pid, U8 kind, U16 cam, U32 out_ts, U32 out_prog, U32 out_es, U16* out) {
  IndexInfoList l;
  const ztErrCode rc = TSP_GetUnusedOutputPIDIndexList(&l, p, 1);
  if (rc != ZT_SUCCESS) {
    // TSP_LOG_ERROR supplies the arguments for the leading [%s:%d] itself, so callers pass only
    // the values that follow it.
    TSP_LOG_ERROR("[%s:%d]TSP_GetUnusedOutputPIDIndexList Error:enErrCode[%X]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  // References into pOutputPID may be taken only from here on, since the call above can move the
  // array. Indexes stay good across such a move.
  const U16 i = l.aru16IndexList[0];
  // in_pid is not checked here. The callers have already tested it with ValidPIDIndex.
  const Input_TSPID& r = p->pInputPID[in_pid];
  Output_TSPID& o = p->pOutputPID[i];
  // Clearing the record sets u16ESECMPIDNumber to 0, an empty ECM chain. The index fields need
  // INDEX_INVALID_VALUE written afterwards, because 0 is a usable index.
  std::memset(&o, 0, sizeof o);
  o.u8ValidFlag = TSP_FLAG_VALID;
  o.u8SourceSlotID = o.u8SlotID = Status_GetSlotID();
  o.u16SourceChannelID = r.u16ChannelID;
  o.u16ChannelID = cam;
  // These three owner indexes are what ChainOf later follows to find the chain holding this
  // record, so they must name the real owner: the TS for EMM and other PIDs, the program for ES
  // and PS ECM, and the ES record for an ES ECM.
  o.u32TSIndex = out_ts;
  o.u32ProgramIndex = out_prog;
  o.u32PIDIndex = out_es;
  // EMM and other PIDs belong to the whole TS, so they carry no input program index.
  const bool ts_level = kind == PID_TYPE_EMMPID || kind == PID_TYPE_OTHERPID;
  o.u16ProgramID = ts_level ? static_cast<U16>(INDEX_INVALID_VALUE) : r.u16ProgramIndex;
  o.u16PIDID = in_pid;
  o.u32NextPIDIndex = INDEX_INVALID_VALUE;
  o.u16ESECMPIDIndex = INDEX_INVALID_VALUE;
  o.u8PIDType = kind;
  o.u8StreamType = r.u8StreamType;
  o.u16CASID = r.u16CASID;
  // The stored length is bounded by the size of the descriptor buffer, while the copy below takes
  // the whole buffer whatever the length says.
  o.u16ESInfoLength = static_cast<U16>(TSP_BoundLength(r.u16ESInfoLength, MAX_DESCRIPTOR_LENGTH));
  std::memcpy(o.aru8ESInfo, r.aru8ESInfo, MAX_DESCRIPTOR_LENGTH);
  // Both numbers are kept: the one the PID has at the input and the one decided for the output.
  // u16NewPID must therefore have been set by a conflict check before the record is made.
  o.u16OldPID = r.u16PID;
  o.u16PID = r.u16NewPID;
  o.u16ESInfoDescriptorIndex = INDEX_INVALID_VALUE;
  *out = i;
  return ZT_SUCCESS;
}

// Appends output PID i after last (0xFFFF: the chain is empty) of a chain head/count.
void AppendOutPID(TSInfo* p, U16& head, U16& count, U16 last, U16 i) {
  // An empty chain gets its count set to 1 rather than raised, so the count starts afresh with the
  // new head. The new record's own next link is already 0xFFFF from NewOutPID, which makes it the
  // tail in both branches.
  if (last == INDEX_INVALID_VALUE) {
    head = i;
    count = 1;
  } else {
    // last has to be the current tail. Passing a record from the middle would cut off everything
    // behind it.
    p->pOutputPID[last].u32NextPIDIndex = i;
    ++count;
  }
}

// The chain head and count that hold output PID record r (PCR records are on no chain).
bool ChainOf(TSInfo* p, const Output_TSPID& r, U16** head, U16** count) {
  switch (r.u8PIDType) {
    case PID_TYPE_ESPID:
    case PID_TYPE_PS_ECMPID: {
      // The owner index comes out of the record itself, so it is range-checked before it is used.
      // The returned pointers lead into the owner's record and let the caller change head and
      // count in place.
      if (!ValidOutProg(p, r.u32ProgramIndex)) return false;
      Output_TSProgram& o = p->pOutputProgram[r.u32ProgramIndex];
      *head = r.u8PIDType == PID_TYPE_ESPID ? &o.u16PIDIndex : &o.u16PSECMPIDIndex;
      *count = r.u8PIDType == PID_TYPE_ESPID ? &o.u16ESNumber : &o.u16PSECMPIDNumber;
      return true;
    }
    case PID_TYPE_ES_ECMPID: {
      // The owner of an ES ECM is another output PID record, the ES it belongs to. That ES must
      // still be intact when its ECMs are unlinked.
      if (!ValidOutPID(p, r.u32PIDIndex)) return false;
      Output_TSPID& o = p->pOutputPID[r.u32PIDIndex];
      *head = &o.u16ESECMPIDIndex;
      *count = &o.u16ESECMPIDNumber;
      return true;
    }
    case PID_TYPE_EMMPID:
    case PID_TYPE_OTHERPID: {
      if (!ValidOutTS(p, r.u32TSIndex)) return false;
      Output_TSStream& o = p->pOutputTS[r.u32TSIndex];
      *head = r.u8PIDType == PID_TYPE_EMMPID ? &o.u16EMMPIDIndex : &o.u16OtherPIDIndex;
      *count = r.u8PIDType == PID_TYPE_EMMPID ? &o.u16EMMPIDNumber : &o.u16OtherPIDNum;
      return true;
    }
    default:
      // PCR records and unknown kinds end here, with head and count left unset.
      return false;
  }
}

}  // namespace

// ---- decisions ----

ztErrCode TSP_CheckServiceIDConflict(U16 u16InProgIndex, U16 u16OutTSIndex, TSInfo* p) {
  if (p == nullptr || !ValidProgIndex(p, u16InProgIndex) || !ValidOutTS(p, u16OutTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]:Inpput error,pstParamTS[%p],u16InProgIndex[%u],u16OutTSIndex[%u]\r\n",
                  static_cast<void*>(p), static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(u16OutTSIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // The map has one bit per service id, packed 32 to a word.
  auto map = std::make_unique<U32[]>(TSP_SERVICE_ID_MAP_WORDS);
  const ztErrCode rc = TSP_GetServiceIDUseflagOfOutputTS(u16OutTSIndex, p, map.get());
  if (rc != ZT_SUCCESS) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP,
               "[%s:%d] [%s:%d]:TSP_GetServiceIDUseflagOfOutputTS error,enErrCode[%X],u16OutTSIndex[%u]\r\n\r\n",
               __FUNCTION__, __LINE__, __FUNCTION__, __LINE__, static_cast<unsigned>(rc),
               static_cast<unsigned>(u16OutTSIndex));
    return rc;
  }
  // Word sid / 32, bit sid % 32: service id 100 is bit 4 of word 3, since 100 = 3 * 32 + 4.
  auto used = [&](U32 sid) { return (map[sid / 32u] >> (sid % 32u)) & 1u; };
  Input_TSProgram& pr = p->pInputProgram[u16InProgIndex];
  U32 sid = pr.u16ServiceID;
  // The program keeps its own service id when the output TS does not use it yet. Otherwise it gets
  // the lowest free id from 1 upwards: with 1, 2, 3 and 5 taken, a program that comes in with 5 is
  // given 4. Id 0 is not handed out as a replacement.
  if (used(sid)) {
    for (sid = 1; sid <= MAX_SERVICEID && used(sid); ++sid) {
    }
    // sid is a U32, so it can step past MAX_SERVICEID and show that the search ran out. Nothing is
    // written to the program in that case.
    if (sid > MAX_SERVICEID) {
      TSP_LOG_ERROR("[%s:%d]No free service id,u16OutTSIndex[%u]\r\n", static_cast<unsigned>(u16OutTSIndex));
      return ZT_ERR_TSP_TS_ERROR;
    }
  }
  // The decision is parked in the input program record, where TSP_AddProg2OutputTS picks it up for
  // the output record.
  pr.u16NewServiceID = static_cast<U16>(sid);
  return ZT_SUCCESS;
}

// Chooses the output number for one PID in three steps: keep the input number if it is free, else
// reuse the number already given to the same source PID, else take the first free one in the
// conflict range. The result goes into the matching New field of the input record, and a newly
// taken number is marked in map, so that later calls with the same map see it. When no number is
// free, neither the record nor the map is changed.
ztErrCode TSP_CheckPIDConflict(U8 u8PIDType, U16 u16Index, TSInfo* p, PIDUseInfo* map) {
  if (p == nullptr || map == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],arstOutputTSPIDUseInfo[%p]\r\n", static_cast<void*>(p),
                  static_cast<void*>(map));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U16 pid = 0, channel = 0;
  U16* store = nullptr;
  // For these two kinds u16Index is a program index, and the old and new numbers sit in the
  // program record.
  if (IsProgKind(u8PIDType)) {
    if (!ValidProgIndex(p, u16Index)) {
      TSP_LOG_ERROR("[%s:%d]Input Error,u16Index[%u]\r\n", static_cast<unsigned>(u16Index));
      return ZT_ERR_TSP_INPUT_PARAM;
    }
    Input_TSProgram& pr = p->pInputProgram[u16Index];
    pid = u8PIDType == PID_TYPE_PMTPID ? pr.u16PMTPID : pr.u16PCRPID;
    store = u8PIDType == PID_TYPE_PMTPID ? &pr.u16NewPMTPID : &pr.u16NewPCRPID;
    channel = pr.u16ChannelID;
  } else {
    // The kind is checked here as well, so an unknown or out-of-range value is rejected before
    // anything is written.
    if (!ValidPIDIndex(p, u16Index) || u8PIDType == PID_TYPE_UNKNOWN || u8PIDType > PID_TYPE_OTHERPID) {
      TSP_LOG_ERROR("[%s:%d]Input Error,u8PIDType[%u],u16Index[%u]\r\n", static_cast<unsigned>(u8PIDType),
                    static_cast<unsigned>(u16Index));
      return ZT_ERR_TSP_INPUT_PARAM;
    }
    Input_TSPID& r = p->pInputPID[u16Index];
    pid = r.u16PID;
    store = &r.u16NewPID;
    channel = r.u16ChannelID;
  }
  // A value outside the 13-bit range (a deleted PCR's 0xFFFF) is kept and never indexes the map.
  if (pid >= TSP_PID_MAP_SIZE) {
    *store = pid;
    // The map is left untouched, so such a value reserves nothing.
    return ZT_SUCCESS;
  }
  const U8 own = Status_GetSlotID();
  // Marks entry i as used and notes which PID of which slot and channel it stands for. Without the
  // source fields, the search for an earlier decision further down could not recognise the entry.
  auto take = [&](U32 i) {
    map[i].u8UseFlag = 1;
    map[i].u8SrcSlot = own;
    map[i].u16SrcChannel = channel;
    map[i].u16OldPID = pid;
    *store = static_cast<U16>(i);
  };
  if (map[pid].u8UseFlag == 0) {
    take(pid);
    return ZT_SUCCESS;
  }
  // The number is taken, perhaps by this very PID. When PCR and video share PID 0x100, the PCR
  // check takes 0x100 and the video check then finds entry 0x100 with the same old PID, slot and
  // channel, so both stay on 0x100. Had the PCR been moved to another number in this range, the
  // video would follow it there. The scan starts at 0 because a PID that kept its number is
  // entered under that number, which may lie below the conflict range.
  for (U32 i = 0; i <= MAX_CONFLICT_PID_ALLOCATION; ++i) {
    const PIDUseInfo& e = map[i];
    if (e.u8UseFlag != 0 && e.u16OldPID == pid && e.u8SrcSlot == own && e.u16SrcChannel == channel) {
      *store = static_cast<U16>(i);
      return ZT_SUCCESS;
    }
  }
  // This runs only after the search above has failed; the other way round, one source PID could
  // end up under two output numbers.
  for (U32 j = MIN_CONFLICT_PID_ALLOCATION; j <= MAX_CONFLICT_PID_ALLOCATION; ++j) {
    if (map[j].u8UseFlag == 0) {
      take(j);
      return ZT_SUCCESS;
    }
  }
  TSP_LOG_ERROR("[%s:%d]No free PID\r\n");
  return ZT_ERR_TSP_TS_ERROR;
}

// Generates one wrapper per PID kind, which fixes the kind, logs a failure and passes the code on.
// u16Index keeps the meaning it has in TSP_CheckPIDConflict: a program index for PMT, an input PID
// index for the others.
#define TSP_KIND_CHECK(name, kind)                                                              \
  ztErrCode name(U16 u16Index, TSInfo* p, PIDUseInfo* map) {                                    \
    const ztErrCode rc = TSP_CheckPIDConflict(kind, u16Index, p, map);                          \
    if (rc != ZT_SUCCESS)                                                                       \
      TSP_LOG_ERROR("[%s:%d]TSP_CheckPIDConflict Error:enErrCode[%X]\r\n", static_cast<unsigned>(rc)); \
    return rc;                                                                                  \
  }
// PCR is not in this list because its check has a second record to update and is written out
// below.
TSP_KIND_CHECK(TSP_CheckPMTPIDConflict, PID_TYPE_PMTPID)
TSP_KIND_CHECK(TSP_CheckESPIDConflict, PID_TYPE_ESPID)
TSP_KIND_CHECK(TSP_CheckESECMPIDConflict, PID_TYPE_ES_ECMPID)
TSP_KIND_CHECK(TSP_CheckPSECMPIDConflict, PID_TYPE_PS_ECMPID)
TSP_KIND_CHECK(TSP_CheckEMMPIDConflict, PID_TYPE_EMMPID)
TSP_KIND_CHECK(TSP_CheckOtherPIDConflict, PID_TYPE_OTHERPID)
#undef TSP_KIND_CHECK

ztErrCode TSP_CheckPCRPIDConflict(U16 u16InProgIndex, TSInfo* p, PIDUseInfo* map) {
  const ztErrCode rc = TSP_CheckPIDConflict(PID_TYPE_PCRPID, u16InProgIndex, p, map);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_CheckPIDConflict Error:enErrCode[%X]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  const Input_TSProgram& pr = p->pInputProgram[u16InProgIndex];
  // The PCR's number is decided in the program record, but NewOutPID reads u16NewPID from the
  // input PID record. The copy keeps the two equal. A program whose u16PCRIndex names no input PID
  // record skips it.
  if (ValidPIDIndex(p, pr.u16PCRIndex)) p->pInputPID[pr.u16PCRIndex].u16NewPID = pr.u16NewPCRPID;
  return ZT_SUCCESS;
}

// Decides the output numbers of all PIDs of one program against a single map. The map starts with
// what the output TS already uses and collects each new decision, so the program's PIDs are also
// kept apart from each other. Only New fields of input records are written here; output records
// are not touched. If a step fails, the decisions made before it stay in the input records.
ztErrCode TSP_CheckPIDConflictOfProg(U16 u16InProgIndex, U16 u16OutTSIndex, TSInfo* p) {
  if (p == nullptr || !ValidProgIndex(p, u16InProgIndex) || !ValidOutTS(p, u16OutTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InProgIndex[%u],u16OutTSIndex[%u]\r\n",
                  static_cast<void*>(p), static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(u16OutTSIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // The map lives for this call only. The next program gets a fresh one, filled from the output
  // records that exist by then.
  auto map = NewPIDMap();
  ztErrCode rc = TSP_GetPIDUseFlagOfOutputTS(u16OutTSIndex, p, map.get());
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetPIDUseFlagOfOutputTS Error:enErrCode[%X],u16OutTSIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16OutTSIndex));
    return rc;
  }
  // PMT and PCR go first and so have first claim on their own numbers. An ES that comes later with
  // the PCR's PID finds that entry and shares its number.
  if ((rc = TSP_CheckPMTPIDConflict(u16InProgIndex, p, map.get())) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_CheckPMTPIDConflict Error:enErrCode[%X],u16InProgIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex));
    return rc;
  }
  if ((rc = TSP_CheckPCRPIDConflict(u16InProgIndex, p, map.get())) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_CheckPCRPIDConflict Error:enErrCode[%X],u16InProgIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex));
    return rc;
  }
  IndexInfoList es, ecm;
  if ((rc = TSP_GetInProgESPIDIndexList(u16InProgIndex, p, &es)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInProgESPIDIndexList Error:enErrCode[%X],u16InProgIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex));
    return rc;
  }
  for (U16 i = 0; i < es.u16IndexListNum; ++i) {
    const U16 ei = es.aru16IndexList[i];
    // ecm is filled again for each ES, so its entries must be used before the next round.
    if ((rc = TSP_GetInPIDESECMPIDIndexList(ei, p, &ecm)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInPIDESECMPIDIndexList Error:enErrCode[%X],u16InProgIndex[%u],ES[%u][%u]\r\n",
                    static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(i),
                    static_cast<unsigned>(ei));
      return rc;
    }
    // The ECMs of an ES are decided before the ES itself. ECM records of one channel that carry
    // the same PID number share one output number through the source match, so an ECM common to
    // several ES stays a single PID.
    for (U16 k = 0; k < ecm.u16IndexListNum; ++k) {
      if ((rc = TSP_CheckESECMPIDConflict(ecm.aru16IndexList[k], p, map.get())) != ZT_SUCCESS) {
        TSP_LOG_ERROR(
            "[%s:%d]TSP_CheckESECMPIDConflict Error:enErrCode[%X],u16InProgIndex[%u],ES[%u][%u],ECM[%u][%u]\r\n",
            static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(i),
            static_cast<unsigned>(ei), static_cast<unsigned>(k), static_cast<unsigned>(ecm.aru16IndexList[k]));
        return rc;
      }
    }
    if ((rc = TSP_CheckESPIDConflict(ei, p, map.get())) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_CheckESPIDConflict Error:enErrCode[%X],u16InProgIndex[%u],ES[%u][%u]\r\n",
                    static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(i),
                    static_cast<unsigned>(ei));
      return rc;
    }
  }
  if ((rc = TSP_GetInProgPSECMPIDIndexList(u16InProgIndex, p, &ecm)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInProgPSECMPIDIndexList Error:enErrCode[%X],u16InProgIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex));
    return rc;
  }
  // Program-level ECMs come last. If one has the same PID as an ES ECM decided above, it gets the
  // same output number.
  for (U16 k = 0; k < ecm.u16IndexListNum; ++k) {
    if ((rc = TSP_CheckPSECMPIDConflict(ecm.aru16IndexList[k], p, map.get())) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_CheckPSECMPIDConflict Error:enErrCode[%X],u16InProgIndex[%u],ECM[%u][%u]\r\n",
                    static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(k),
                    static_cast<unsigned>(ecm.aru16IndexList[k]));
      return rc;
    }
  }
  return ZT_SUCCESS;
}

// ---- records ----

ztErrCode TSP_AddPID2OutputProg(U8 u8PIDType, U16 u16InPIDIndex, U16 u16OutProgIndex, TSInfo* p) {
  if (p == nullptr || !ValidPIDIndex(p, u16InPIDIndex) || !ValidOutProg(p, u16OutProgIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InPIDIndex[%u],u16OutProgIndex[%u]\r\n",
                  static_cast<void*>(p), static_cast<unsigned>(u16InPIDIndex), static_cast<unsigned>(u16OutProgIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Only these kinds are attached to a program. An ES ECM hangs on its ES record and goes through
  // TSP_AddPID2OutputPID; EMM and other PIDs hang on the TS and go through TSP_AddPID2OutputTS.
  if (u8PIDType != PID_TYPE_PCRPID && u8PIDType != PID_TYPE_ESPID && u8PIDType != PID_TYPE_PS_ECMPID) {
    TSP_LOG_ERROR("[%s:%d]Input Error,u8PIDType[%u]\r\n", static_cast<unsigned>(u8PIDType));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Stays invalid for a PCR, which is on no chain. For the chained kinds an invalid value after
  // the lookup means that the chain is still empty.
  U16 last = INDEX_INVALID_VALUE;
  ztErrCode rc = ZT_SUCCESS;
  // The tail is looked up before a record is taken, so a failed lookup leaves no record without a
  // chain. It is kept as an index, which survives a move of the PID array.
  if (u8PIDType == PID_TYPE_ESPID) rc = TSP_GetOutProgLastESPIDIndex(u16OutProgIndex, p, &last);
  if (u8PIDType == PID_TYPE_PS_ECMPID) rc = TSP_GetOutProgLastPSECMPIDIndex(u16OutProgIndex, p, &last);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]Get last PID Error:enErrCode[%X],u16OutProgIndex[%u]\r\n", static_cast<unsigned>(rc),
                  static_cast<unsigned>(u16OutProgIndex));
    return rc;
  }
  const Output_TSProgram& op = p->pOutputProgram[u16OutProgIndex];
  U16 i = 0;
  // Channel and TS index are taken from the output program, so the PID record agrees with its
  // owner. There is no owning ES at this level, hence the invalid index.
  rc = NewOutPID(p, u16InPIDIndex, u8PIDType, op.u16ChannelID, op.u16TSIndex, u16OutProgIndex, INDEX_INVALID_VALUE, &i);
  if (rc != ZT_SUCCESS) return rc;
  Output_TSProgram& o = p->pOutputProgram[u16OutProgIndex];
  switch (u8PIDType) {
    case PID_TYPE_PCRPID:
      // A program refers to its PCR record by this index alone, with no count and no link.
      o.u16PCRIndex = i;
      return ZT_SUCCESS;
    case PID_TYPE_PS_ECMPID:
      AppendOutPID(p, o.u16PSECMPIDIndex, o.u16PSECMPIDNumber, last, i);
      return ZT_SUCCESS;
    default:
      break;
  }
  // The ES is linked first, and its ECMs are then added to record i one by one. If an ECM fails,
  // the ES stays on the chain with the ECMs added so far.
  AppendOutPID(p, o.u16PIDIndex, o.u16ESNumber, last, i);
  IndexInfoList ecm;
  if ((rc = TSP_GetInPIDESECMPIDIndexList(u16InPIDIndex, p, &ecm)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInPIDESECMPIDIndexList Error:enErrCode[%X],u16InPIDIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16InPIDIndex));
    return rc;
  }
  // Each call appends at the tail, so the output ECM chain keeps the order of the input list.
  for (U16 k = 0; k < ecm.u16IndexListNum; ++k) {
    if ((rc = TSP_AddPID2OutputPID(ecm.aru16IndexList[k], i, p)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_AddPID2OutputPID Error:enErrCode[%X],ECM[%u][%u]\r\n", static_cast<unsigned>(rc),
                    static_cast<unsigned>(k), static_cast<unsigned>(ecm.aru16IndexList[k]));
      return rc;
    }
  }
  return ZT_SUCCESS;
}

// Makes an output record from an input ECM and appends it to the ECM chain of an output ES.
// Channel, TS and program index are inherited from the ES, so the ES record must be complete
// before its ECMs are added.
ztErrCode TSP_AddPID2OutputPID(U16 u16InPIDIndex, U16 u16OutPIDIndex, TSInfo* p) {
  if (p == nullptr || !ValidPIDIndex(p, u16InPIDIndex) || !ValidOutPID(p, u16OutPIDIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InPIDIndex[%u],u16OutPIDIndex[%u]\r\n",
                  static_cast<void*>(p), static_cast<unsigned>(u16InPIDIndex), static_cast<unsigned>(u16OutPIDIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U16 last = INDEX_INVALID_VALUE;
  ztErrCode rc = TSP_GetOutPIDLastESECMPIDIndex(u16OutPIDIndex, p, &last);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutPIDLastESECMPIDIndex Error:enErrCode[%X],u16OutPIDIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16OutPIDIndex));
    return rc;
  }
  const Output_TSPID& es = p->pOutputPID[u16OutPIDIndex];
  U16 i = 0;
  // The fields of es are passed by value and read before NewOutPID runs, so a move of the array
  // inside it does not matter for them. After the call es may dangle and is not used again.
  rc = NewOutPID(p, u16InPIDIndex, PID_TYPE_ES_ECMPID, es.u16ChannelID, es.u32TSIndex, es.u32ProgramIndex,
                 u16OutPIDIndex, &i);
  if (rc != ZT_SUCCESS) return rc;
  Output_TSPID& owner = p->pOutputPID[u16OutPIDIndex];  // the array may have moved
  AppendOutPID(p, owner.u16ESECMPIDIndex, owner.u16ESECMPIDNumber, last, i);
  return ZT_SUCCESS;
}

// Attaches an EMM or other PID straight to an output TS. The number in u16NewPID must have been
// decided beforehand, as TSP_ConstructOutputTSByAddPID does.
ztErrCode TSP_AddPID2OutputTS(U8 u8PIDType, U16 u16InPIDIndex, U16 u16OutTSIndex, TSInfo* p) {
  if (p == nullptr || !ValidPIDIndex(p, u16InPIDIndex) || !ValidOutTS(p, u16OutTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InPIDIndex[%u],u16OutTSIndex[%u]\r\n",
                  static_cast<void*>(p), static_cast<unsigned>(u16InPIDIndex), static_cast<unsigned>(u16OutTSIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  if (u8PIDType != PID_TYPE_EMMPID && u8PIDType != PID_TYPE_OTHERPID) {
    TSP_LOG_ERROR("[%s:%d]Input Error,u8PIDType[%u]\r\n", static_cast<unsigned>(u8PIDType));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U16 last = INDEX_INVALID_VALUE;
  // Each of the two kinds has its own chain on the TS, so the tail has to come from the chain that
  // the record will join.
  ztErrCode rc = u8PIDType == PID_TYPE_EMMPID ? TSP_GetOutTSLastEMMPIDIndex(u16OutTSIndex, p, &last)
                                              : TSP_GetOutTSLastOtherPIDIndex(u16OutTSIndex, p, &last);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]Get last PID Error:enErrCode[%X],u16OutTSIndex[%u]\r\n", static_cast<unsigned>(rc),
                  static_cast<unsigned>(u16OutTSIndex));
    return rc;
  }
  U16 i = 0;
  // Neither a program nor an ES owns the record, so both owner indexes are invalid and the TS
  // index alone leads back to the chain.
  rc = NewOutPID(p, u16InPIDIndex, u8PIDType, p->pOutputTS[u16OutTSIndex].u16ChannelID, u16OutTSIndex,
                 INDEX_INVALID_VALUE, INDEX_INVALID_VALUE, &i);
  if (rc != ZT_SUCCESS) return rc;
  Output_TSStream& ts = p->pOutputTS[u16OutTSIndex];
  if (u8PIDType == PID_TYPE_EMMPID)
    AppendOutPID(p, ts.u16EMMPIDIndex, ts.u16EMMPIDNumber, last, i);
  else
    AppendOutPID(p, ts.u16OtherPIDIndex, ts.u16OtherPIDNum, last, i);
  return ZT_SUCCESS;
}

// Builds the output copy of an input program: the program record, then PCR, ES with their ECMs,
// and PS ECMs, and finally the link into the TS's program chain. Service id and PIDs are taken
// from the New fields, so the conflict checks must have run for this same output TS just before.
// Because linking comes last, a program whose PIDs could not all be copied does not appear in the
// chain.
ztErrCode TSP_AddProg2OutputTS(U16 u16InProgIndex, U16 u16OutTSIndex, TSInfo* p) {
  if (p == nullptr || !ValidProgIndex(p, u16InProgIndex) || !ValidOutTS(p, u16OutTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InProgIndex[%u],u16OutTSIndex[%u]\r\n",
                  static_cast<void*>(p), static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(u16OutTSIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  IndexInfoList l;
  ztErrCode rc = TSP_GetUnusedOutputProgIndexList(&l, p, 1);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetUnusedOutputProgIndexList Error:enErrCode[%X]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  const U16 oi = l.aru16IndexList[0];
  {
    const Input_TSProgram& in = p->pInputProgram[u16InProgIndex];
    Output_TSProgram& o = p->pOutputProgram[oi];
    // The clear also sets the ES and PS ECM counts to 0, to match the invalid chain heads set
    // below.
    std::memset(&o, 0, sizeof o);
    o.u8ValidFlag = TSP_FLAG_VALID;
    o.u8SourceSlotID = o.u8SlotID = Status_GetSlotID();
    o.u16SourceChannelID = in.u16ChannelID;
    U32 port = 0, channel = 0;
    // Translates the input channel into the port and channel pair used by the web side.
    _web_GetInPortAndChannelByRealChannel(in.u16ChannelID, &port, &channel);
    o.u8SrcPort = static_cast<U8>(port);
    o.u16WebChannel = static_cast<U16>(channel);
    o.u16ChannelID = p->pOutputTS[u16OutTSIndex].u16ChannelID;
    o.u8PMTVersionNumber = 1;
    o.u16TSIndex = u16OutTSIndex;
    o.u16ProgramIndex = oi;
    // u16ProgramIndex is the record's own place in the output array, while u16ProgramID remembers
    // the input program it was made from.
    o.u16ProgramID = u16InProgIndex;
    // 0 is a usable index, so the cleared links must be set to the invalid value before any chain
    // is built on them.
    o.u16NextProgramIndex = o.u16PSECMPIDIndex = o.u16PCRIndex = o.u16PIDIndex = INDEX_INVALID_VALUE;
    o.u16OldServiceID = in.u16ServiceID;
    o.u16OldPCRPID = in.u16PCRPID;
    o.u16OldPMTPID = in.u16PMTPID;
    // The decided numbers; the input's own are kept in the Old fields above. A program that came
    // in with service id 5 and was given 4 is stored as old 5, new 4.
    o.u16ServiceID = in.u16NewServiceID;
    o.u16PCRPID = in.u16NewPCRPID;
    o.u16PMTPID = in.u16NewPMTPID;
    // Lengths are bounded by the buffer size, as in NewOutPID, while the buffers are copied whole.
    o.u8ServiceNameLen = static_cast<U8>(TSP_BoundLength(in.u8ServiceNameLen, MAX_SDT_NAME_LENGTH));
    o.u8ServiceProviderLen = static_cast<U8>(TSP_BoundLength(in.u8ServiceProviderLen, MAX_SDT_NAME_LENGTH));
    std::memcpy(o.aru8ServiceName, in.aru8ServiceName, MAX_SDT_NAME_LENGTH);
    std::memcpy(o.aru8ServiceProvider, in.aru8ServiceProvider, MAX_SDT_NAME_LENGTH);
    o.u8ServiceType = in.u8ServiceType;
    o.u8RunningStatus = in.u8RunningStatus;
    o.u8FreeCAMode = in.u8FreeCAMode;
    o.u8EITScheduleFlag = in.u8EITScheduleFlag;
    o.u8EITPresentFollowingFlag = in.u8EITPresentFollowingFlag;
    o.u16ProgramInfoLength = static_cast<U16>(TSP_BoundLength(in.u16ProgramInfoLength, MAX_DESCRIPTOR_LENGTH));
    std::memcpy(o.aru8ProgramInfo, in.aru8ProgramInfo, MAX_DESCRIPTOR_LENGTH);
    o.u16SDTInfoLength = static_cast<U16>(TSP_BoundLength(in.u16SDTInfoLength, MAX_DESCRIPTOR_LENGTH));
    std::memcpy(o.aru8SDTInfo, in.aru8SDTInfo, MAX_DESCRIPTOR_LENGTH);
  }
  const U16 pcr = p->pInputProgram[u16InProgIndex].u16PCRIndex;
  // A program without an input PCR record simply gets none, and its u16PCRIndex stays invalid.
  if (ValidPIDIndex(p, pcr) && (rc = TSP_AddPID2OutputProg(PID_TYPE_PCRPID, pcr, oi, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_AddPID2OutputProg PCR Error:enErrCode[%X],u16InProgIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex));
    return rc;
  }
  IndexInfoList list;
  // Pass 0 copies the ES PIDs, each bringing its own ECMs along, and pass 1 the program-level
  // ECMs. list is filled again in each pass.
  for (int pass = 0; pass < 2; ++pass) {
    const U8 kind = pass == 0 ? PID_TYPE_ESPID : PID_TYPE_PS_ECMPID;
    rc = pass == 0 ? TSP_GetInProgESPIDIndexList(u16InProgIndex, p, &list)
                   : TSP_GetInProgPSECMPIDIndexList(u16InProgIndex, p, &list);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]Get PID list Error:enErrCode[%X],u16InProgIndex[%u],u8PIDType[%u]\r\n",
                    static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(kind));
      return rc;
    }
    for (U16 k = 0; k < list.u16IndexListNum; ++k) {
      if ((rc = TSP_AddPID2OutputProg(kind, list.aru16IndexList[k], oi, p)) != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_AddPID2OutputProg Error:enErrCode[%X],u8PIDType[%u],PID[%u][%u]\r\n",
                      static_cast<unsigned>(rc), static_cast<unsigned>(kind), static_cast<unsigned>(k),
                      static_cast<unsigned>(list.aru16IndexList[k]));
        return rc;
      }
    }
  }
  // The new program goes to the end of the TS's chain. Its own next link is already invalid, so
  // only the old tail, or the head of an empty chain, has to change.
  U16 last = INDEX_INVALID_VALUE;
  if ((rc = TSP_GetOutTSLastProgIndex(u16OutTSIndex, p, &last)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSLastProgIndex Error:enErrCode[%X],u16OutTSIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16OutTSIndex));
    return rc;
  }
  Output_TSStream& ts = p->pOutputTS[u16OutTSIndex];
  if (last == INDEX_INVALID_VALUE) {
    ts.u16ProgramIndex = oi;
    ts.u16ProgramNum = 1;
  } else {
    p->pOutputProgram[last].u16NextProgramIndex = oi;
    ++ts.u16ProgramNum;
  }
  return ZT_SUCCESS;
}

// Adds an input program to an output TS in a fixed order: look for an existing copy, decide the
// service id, decide the PIDs, then create the records. The first two decisions only leave values
// in the input records, so a failure there has not changed the output TS.
ztErrCode TSP_ConstructOutputTSByAddProg(U16 u16InProgIndex, U16 u16OutTSIndex, TSInfo* p) {
  if (p == nullptr || !ValidProgIndex(p, u16InProgIndex) || !ValidOutTS(p, u16OutTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InProgIndex[%u],u16OutTSIndex[%u]\r\n",
                  static_cast<void*>(p), static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(u16OutTSIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U16 existing = INDEX_INVALID_VALUE;
  ztErrCode rc = TSP_GetOutputProgIndexBySrcProgIndex(u16InProgIndex, u16OutTSIndex, p, &existing);
  // A program that is already in this TS counts as success and nothing is changed, so the call can
  // be repeated without making a second copy.
  if (rc == ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]u16InProgIndex[%u] already exists u16OutTSIndex[%u],u16OutProgIndex[%u]\r\n",
                  static_cast<unsigned>(u16InProgIndex), static_cast<unsigned>(u16OutTSIndex),
                  static_cast<unsigned>(existing));
    return ZT_SUCCESS;
  }
  // Not existing is the one answer that lets the work go on. Any other code is a real failure of
  // the lookup.
  if (rc != ZT_ERR_TSP_NOT_EXIST) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutputProgIndexBySrcProgIndex Error:enErrCode[%X],u16InProgIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex));
    return rc;
  }
  if ((rc = TSP_CheckServiceIDConflict(u16InProgIndex, u16OutTSIndex, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_CheckServiceIDConflict Error:enErrCode[%X],u16InProgIndex[%u],u16OutTSIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex),
                  static_cast<unsigned>(u16OutTSIndex));
    return rc;
  }
  // Must come before TSP_AddProg2OutputTS, which copies the New fields as they are and checks
  // nothing for conflicts.
  if ((rc = TSP_CheckPIDConflictOfProg(u16InProgIndex, u16OutTSIndex, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_CheckPIDConflictOfProg Error:enErrCode[%X],u16InProgIndex[%u],u16OutTSIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex),
                  static_cast<unsigned>(u16OutTSIndex));
    return rc;
  }
  if ((rc = TSP_AddProg2OutputTS(u16InProgIndex, u16OutTSIndex, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_AddProg2OutputTS Error:enErrCode[%X],u16InProgIndex[%u],u16OutTSIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16InProgIndex),
                  static_cast<unsigned>(u16OutTSIndex));
    return rc;
  }
  return ZT_SUCCESS;
}

// The counterpart for a single EMM or other PID: decide its number against the TS's present use,
// then create and link the record. No service id is involved.
ztErrCode TSP_ConstructOutputTSByAddPID(U8 u8PIDType, U16 u16InPIDIndex, U16 u16OutTSIndex, TSInfo* p) {
  if (p == nullptr || !ValidPIDIndex(p, u16InPIDIndex) || !ValidOutTS(p, u16OutTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InPIDIndex[%u],u16OutTSIndex[%u]\r\n",
                  static_cast<void*>(p), static_cast<unsigned>(u16InPIDIndex), static_cast<unsigned>(u16OutTSIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  auto map = NewPIDMap();
  ztErrCode rc = TSP_GetPIDUseFlagOfOutputTS(u16OutTSIndex, p, map.get());
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetPIDUseFlagOfOutputTS Error:enErrCode[%X],u16OutTSIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16OutTSIndex));
    return rc;
  }
  // Writes u16NewPID into the input record, from which the next step takes the output number.
  if ((rc = TSP_CheckPIDConflict(u8PIDType, u16InPIDIndex, p, map.get())) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_CheckPIDConflict Error:enErrCode[%X],u8PIDType[%u],u16InPIDIndex[%u],u16OutTSIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u8PIDType), static_cast<unsigned>(u16InPIDIndex),
                  static_cast<unsigned>(u16OutTSIndex));
    return rc;
  }
  if ((rc = TSP_AddPID2OutputTS(u8PIDType, u16InPIDIndex, u16OutTSIndex, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_AddPID2OutputTS Error:enErrCode[%X],u8PIDType[%u],u16InPIDIndex[%u],u16OutTSIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u8PIDType), static_cast<unsigned>(u16InPIDIndex),
                  static_cast<unsigned>(u16OutTSIndex));
    return rc;
  }
  return ZT_SUCCESS;
}

// ---- previous records and deletion ----

ztErrCode TSP_GetPrevOutputPIDIndex(U16 u16OutPIDIndex, const TSInfo* p, U16* pu16Prev) {
  if (p == nullptr || pu16Prev == nullptr || !ValidOutPID(p, u16OutPIDIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutPIDIndex[%u],pu16PrevPIDIndex[%p]\r\n",
                  static_cast<const void*>(p), static_cast<unsigned>(u16OutPIDIndex), static_cast<void*>(pu16Prev));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const Output_TSPID& r = p->pOutputPID[u16OutPIDIndex];
  // A PCR is on no chain, so it has no predecessor. That is reported as success with the invalid
  // index, and TSP_DelOutputPID relies on it.
  if (r.u8PIDType == PID_TYPE_PCRPID) {
    *pu16Prev = INDEX_INVALID_VALUE;
    return ZT_SUCCESS;
  }
  U16* head = nullptr;
  U16* count = nullptr;
  if (r.u8PIDType < PID_TYPE_ESPID || r.u8PIDType > PID_TYPE_OTHERPID) {
    TSP_LOG_ERROR("[%s:%d]Error,unknown pid type:u16OutPIDIndex[%u],u8PIDType[%u]\r\n",
                  static_cast<unsigned>(u16OutPIDIndex), static_cast<unsigned>(r.u8PIDType));
    return ZT_ERR_TSP_TS_ERROR;
  }
  // The cast is needed only because ChainOf hands out writable pointers; here they are just read.
  // An empty chain cannot hold the record, so it is an error as well.
  if (!ChainOf(const_cast<TSInfo*>(p), r, &head, &count) || *count == 0) return ZT_ERR_TSP_TS_ERROR;
  // prev is still invalid when the first record matches, which tells the caller that the record is
  // the head.
  U32 prev = INDEX_INVALID_VALUE, idx = *head;
  // Walks at most count records, so links that form a ring cannot loop for ever. For a chain 4, 9,
  // 7 and a request for 7, prev becomes 4, then 9, and 9 is returned.
  for (U32 steps = 0; steps < *count && ValidOutPID(p, idx); ++steps) {
    if (idx == u16OutPIDIndex) {
      *pu16Prev = static_cast<U16>(prev);
      return ZT_SUCCESS;
    }
    prev = idx;
    idx = p->pOutputPID[idx].u32NextPIDIndex;
  }
  // The walk ended without meeting the record, so the chain and the record's owner indexes
  // disagree.
  return ZT_ERR_TSP_TS_ERROR;
}

// Does for programs what TSP_GetPrevOutputPIDIndex does for PIDs. The chain is found through the
// program's own u16TSIndex, which is why that index is checked along with the arguments.
ztErrCode TSP_GetPrevOutputProgIndex(U16 u16OutProgIndex, const TSInfo* p, U16* pu16Prev) {
  if (p == nullptr || pu16Prev == nullptr || !ValidOutProg(p, u16OutProgIndex) ||
      !ValidOutTS(p, p->pOutputProgram[u16OutProgIndex].u16TSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutProgIndex[%u],pu16PrevProgIndex[%p]\r\n",
                  static_cast<const void*>(p), static_cast<unsigned>(u16OutProgIndex), static_cast<void*>(pu16Prev));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const Output_TSStream& ts = p->pOutputTS[p->pOutputProgram[u16OutProgIndex].u16TSIndex];
  U32 prev = INDEX_INVALID_VALUE, idx = ts.u16ProgramIndex;
  // The same count limit as in the PID walk: the loop ends after u16ProgramNum steps or at the
  // first invalid link.
  for (U32 steps = 0; steps < ts.u16ProgramNum && ValidOutProg(p, idx); ++steps) {
    if (idx == u16OutProgIndex) {
      *pu16Prev = static_cast<U16>(prev);
      return ZT_SUCCESS;
    }
    prev = idx;
    idx = p->pOutputProgram[idx].u16NextProgramIndex;
  }
  return ZT_ERR_TSP_TS_ERROR;
}

// Takes an output PID off its owner's chain and clears its record. An ES first loses its ECMs,
// because their chain head and count live in the ES record. The recursion goes only one level
// deep, as an ES ECM has no ECMs of its own to delete.
ztErrCode TSP_DelOutputPID(U16 u16OutPIDIndex, TSInfo* p) {
  if (p == nullptr || !ValidOutPID(p, u16OutPIDIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutPIDIndex[%u]\r\n", static_cast<void*>(p),
                  static_cast<unsigned>(u16OutPIDIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  ztErrCode rc = ZT_SUCCESS;
  if (p->pOutputPID[u16OutPIDIndex].u8PIDType == PID_TYPE_ESPID) {
    IndexInfoList ecm;
    // The list is a copy of the indexes, so the loop below can unlink records without losing its
    // place.
    if ((rc = TSP_GetOutPIDESECMPIDIndexList(u16OutPIDIndex, p, &ecm)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutPIDESECMPIDIndexList Error:enErrCode[%X],u16OutPIDIndex[%u]\r\n",
                    static_cast<unsigned>(rc), static_cast<unsigned>(u16OutPIDIndex));
      return rc;
    }
    for (U16 k = 0; k < ecm.u16IndexListNum; ++k) {
      if ((rc = TSP_DelOutputPID(ecm.aru16IndexList[k], p)) != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_DelOutputPID Error:enErrCode[%X],ECM[%u][%u]\r\n", static_cast<unsigned>(rc),
                      static_cast<unsigned>(k), static_cast<unsigned>(ecm.aru16IndexList[k]));
        return rc;
      }
    }
  }
  U16 prev = INDEX_INVALID_VALUE;
  // Besides finding the predecessor, this proves that the record really is on its chain. If it is
  // not, the call ends before any link or count of that chain is changed.
  if ((rc = TSP_GetPrevOutputPIDIndex(u16OutPIDIndex, p, &prev)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetPrevOutputPID Error:enErrCode[%X],u16OutPIDIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16OutPIDIndex));
    return rc;
  }
  // Deleting takes no new records, so this reference holds to the end of the function.
  Output_TSPID& r = p->pOutputPID[u16OutPIDIndex];
  if (r.u8PIDType == PID_TYPE_PCRPID) {
    if (ValidOutProg(p, r.u32ProgramIndex)) {
      // The program forgets both the record and the number: its PCR PID becomes the null PID
      // instead of still naming the deleted one.
      p->pOutputProgram[r.u32ProgramIndex].u16PCRIndex = INDEX_INVALID_VALUE;
      p->pOutputProgram[r.u32ProgramIndex].u16PCRPID = TSP_NULL_PID;
    }
  } else {
    U16* head = nullptr;
    U16* count = nullptr;
    if (!ChainOf(p, r, &head, &count)) {
      TSP_LOG_ERROR("[%s:%d]Unknown u8PIDType[%u]\r\n", static_cast<unsigned>(r.u8PIDType));
      return ZT_ERR_TSP_INPUT_PARAM;
    }
    // Unlinking 9 from 4, 9, 7 makes 4 point to 7. When the only record goes, its next link 0xFFFF
    // becomes the head, which marks the chain as empty.
    if (prev == INDEX_INVALID_VALUE)
      *head = static_cast<U16>(r.u32NextPIDIndex);
    else
      p->pOutputPID[prev].u32NextPIDIndex = r.u32NextPIDIndex;
    // The count must fall together with the unlinking, since the chain walks use it as their
    // limit.
    --*count;
  }
  // Cleared last, because the steps above still read the kind, the owner indexes and the next link
  // from it.
  std::memset(&r, 0, sizeof r);
  return ZT_SUCCESS;
}

// Deletes an output program from the inside out: PCR, ES with their ECMs, PS ECMs, then the
// program itself. The PIDs must go first, since deleting each one updates the chain heads and
// counts in the program record. A failure stops the work there and leaves the program linked with
// whatever PIDs remain.
ztErrCode TSP_DelOutputProg(U16 u16OutProgIndex, TSInfo* p) {
  if (p == nullptr || !ValidOutProg(p, u16OutProgIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutProgIndex[%u]\r\n", static_cast<void*>(p),
                  static_cast<unsigned>(u16OutProgIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  ztErrCode rc = ZT_SUCCESS;
  const U16 pcr = p->pOutputProgram[u16OutProgIndex].u16PCRIndex;
  // The PCR is on no chain and would be missed by the lists below, so it is deleted through its
  // index. An invalid index means that there is none.
  if (ValidOutPID(p, pcr) && (rc = TSP_DelOutputPID(pcr, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_DelOutputPID PCR Error:enErrCode[%X],u16Index[%u]\r\n", static_cast<unsigned>(rc),
                  static_cast<unsigned>(pcr));
    return rc;
  }
  IndexInfoList l;
  if ((rc = TSP_GetOutProgESPIDIndexList(u16OutProgIndex, p, &l)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutProgESPIDIndexList Error:enErrCode[%X],u16OutProgIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16OutProgIndex));
    return rc;
  }
  for (U16 k = 0; k < l.u16IndexListNum; ++k) {
    // This also removes the ECMs of the ES, so they need no loop of their own here.
    if ((rc = TSP_DelOutputPID(l.aru16IndexList[k], p)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_DelOutputPID Error:enErrCode[%X],ES[%u][%u]\r\n", static_cast<unsigned>(rc),
                    static_cast<unsigned>(k), static_cast<unsigned>(l.aru16IndexList[k]));
      return rc;
    }
  }
  // l is reused now that the ES entries are finished with.
  if ((rc = TSP_GetOutProgPSECMPIDIndexList(u16OutProgIndex, p, &l)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutProgPSECMPIDIndexList Error:enErrCode[%X],u16OutProgIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16OutProgIndex));
    return rc;
  }
  for (U16 k = 0; k < l.u16IndexListNum; ++k) {
    if ((rc = TSP_DelOutputPID(l.aru16IndexList[k], p)) != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_DelOutputPID Error:enErrCode[%X],PSECM[%u][%u]\r\n", static_cast<unsigned>(rc),
                    static_cast<unsigned>(k), static_cast<unsigned>(l.aru16IndexList[k]));
      return rc;
    }
  }
  U16 prev = INDEX_INVALID_VALUE;
  // Fails if the program is not on the chain of its TS, before that chain is changed.
  if ((rc = TSP_GetPrevOutputProgIndex(u16OutProgIndex, p, &prev)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetPrevOutputProgIndex Error:enErrCode[%X],u16OutProgIndex[%u]\r\n",
                  static_cast<unsigned>(rc), static_cast<unsigned>(u16OutProgIndex));
    return rc;
  }
  Output_TSProgram& o = p->pOutputProgram[u16OutProgIndex];
  Output_TSStream& ts = p->pOutputTS[o.u16TSIndex];
  // The same unlinking as for PIDs: the head or the predecessor takes over the next link, and the
  // count drops by one to match.
  if (prev == INDEX_INVALID_VALUE)
    ts.u16ProgramIndex = o.u16NextProgramIndex;
  else
    p->pOutputProgram[prev].u16NextProgramIndex = o.u16NextProgramIndex;
  --ts.u16ProgramNum;
  // Only now may the record be cleared, as u16TSIndex and u16NextProgramIndex were needed to
  // unlink it.
  std::memset(&o, 0, sizeof o);
  return ZT_SUCCESS;
}

// ---- console dump ----

namespace {

// Prints one PID record on one line. ESECM shows the count first and then the chain head, so
// [0][65535] means no ECMs.
void PrintPID(const Output_TSPID& r, U16 i, const char* indent) {
  hal::console_printf("%sPID[%u]:Type[%u],OldPID[%u],PID[%u],Stream[%u],ESECM[%u][%u],Next[%u]\r\n", indent,
                      static_cast<unsigned>(i), static_cast<unsigned>(r.u8PIDType), static_cast<unsigned>(r.u16OldPID),
                      static_cast<unsigned>(r.u16PID), static_cast<unsigned>(r.u8StreamType),
                      static_cast<unsigned>(r.u16ESECMPIDNumber), static_cast<unsigned>(r.u16ESECMPIDIndex),
                      static_cast<unsigned>(r.u32NextPIDIndex));
}

// One section: "start print <name> info:<Count>Num[n]", its records, "end print <name> info".
void PrintList(const char* name, const char* count, const char* indent, ztErrCode rc, const IndexInfoList& l,
               const std::function<void(U16)>& each) {
  // A list that could not be read is shown as an empty section, so its start and end lines still
  // appear in pairs.
  const U16 n = rc == ZT_SUCCESS ? l.u16IndexListNum : 0;
  hal::console_printf("%sstart print %s info:%sNum[%u]\r\n", indent, name, count, static_cast<unsigned>(n));
  for (U16 k = 0; k < n; ++k) each(l.aru16IndexList[k]);
  hal::console_printf("%send print %s info\r\n", indent, name);
}

}  // namespace

void PrintOutputTS(U16 u16OutTSIndex, const TSInfo* p) {
  hal::console_printf("statr print OutTS[%u]\r\n", static_cast<unsigned>(u16OutTSIndex));
  // Besides the range, the valid flag is tested here, so an unused TS slot is reported as invalid
  // instead of being printed as zeros.
  if (p == nullptr || !ValidOutTS(p, u16OutTSIndex) || p->pOutputTS[u16OutTSIndex].u8ValidFlag != TSP_FLAG_VALID) {
    hal::console_printf("TS is invalid\r\n");
    return;
  }
  const Output_TSStream& ts = p->pOutputTS[u16OutTSIndex];
  // Each bracket pair gives a count and then the index of the first record on that chain.
  hal::console_printf("Slot[%u],Ch[%u],Prog[%u][%u],EMM[%u][%u],Ohter[%u][%u]\r\n", static_cast<unsigned>(ts.u8SlotID),
                      static_cast<unsigned>(ts.u16ChannelID), static_cast<unsigned>(ts.u16ProgramNum),
                      static_cast<unsigned>(ts.u16ProgramIndex), static_cast<unsigned>(ts.u16EMMPIDNumber),
                      static_cast<unsigned>(ts.u16EMMPIDIndex), static_cast<unsigned>(ts.u16OtherPIDNum),
                      static_cast<unsigned>(ts.u16OtherPIDIndex));
  IndexInfoList progs;
  const ztErrCode rc = TSP_GetOutTSProgIndexList(u16OutTSIndex, p, &progs);
  PrintList("prog", "Prog", "    ", rc, progs, [p](U16 pi) {
    const Output_TSProgram& o = p->pOutputProgram[pi];
    hal::console_printf(
        "        Prog[%u]:Src[%u],SID[%u]->[%u],PMT[%u]->[%u],PCR[%u]->[%u],PCRIndex[%u],ES[%u][%u],PSECM[%u][%u],"
        "Next[%u]\r\n",
        static_cast<unsigned>(pi), static_cast<unsigned>(o.u16ProgramID), static_cast<unsigned>(o.u16OldServiceID),
        static_cast<unsigned>(o.u16ServiceID), static_cast<unsigned>(o.u16OldPMTPID), static_cast<unsigned>(o.u16PMTPID),
        static_cast<unsigned>(o.u16OldPCRPID), static_cast<unsigned>(o.u16PCRPID), static_cast<unsigned>(o.u16PCRIndex),
        static_cast<unsigned>(o.u16ESNumber), static_cast<unsigned>(o.u16PIDIndex),
        static_cast<unsigned>(o.u16PSECMPIDNumber), static_cast<unsigned>(o.u16PSECMPIDIndex),
        static_cast<unsigned>(o.u16NextProgramIndex));
    IndexInfoList es;
    // The lookup in the argument list fills es, which PrintList receives by reference. All
    // arguments are evaluated before its body runs, so the list is complete when it is read, in
    // whatever order they are evaluated.
    PrintList("es", "ES", "        ", TSP_GetOutProgESPIDIndexList(pi, p, &es), es, [p](U16 ei) {
      PrintPID(p->pOutputPID[ei], ei, "            ");
      IndexInfoList ecm;
      // Nested inside the ES callback, so the ECMs of an ES appear directly below its own line,
      // one step further in.
      PrintList("esecm", "ESECM", "            ", TSP_GetOutPIDESECMPIDIndexList(ei, p, &ecm), ecm,
                [p](U16 k) { PrintPID(p->pOutputPID[k], k, "                "); });
    });
    IndexInfoList ps;
    PrintList("psecm", "PSECM", "        ", TSP_GetOutProgPSECMPIDIndexList(pi, p, &ps), ps,
              [p](U16 k) { PrintPID(p->pOutputPID[k], k, "            "); });
  });
  IndexInfoList emm;
  // EMM PIDs belong to the TS, so their section stands beside the program section at the same
  // indent.
  PrintList("emm", "EMM", "    ", TSP_GetOutTSEMMPIDIndexList(u16OutTSIndex, p, &emm), emm,
            [p](U16 k) { PrintPID(p->pOutputPID[k], k, "        "); });
}
