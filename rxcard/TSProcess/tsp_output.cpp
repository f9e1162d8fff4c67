// The CAM output model: one output TS per CAM with its programme and PID chains, free output
// records with growth, the chain getters, the service-id and PID maps, and clearing.
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_standin.h"

using tsp_detail::ListUnused;
using tsp_detail::Walk;
using tsp_detail::WalkChain;

// Keeps the output side of the model as records in arrays of streams, programmes and PIDs that
// refer to one another by index, not by pointer. An owner record holds a count and a head index,
// and its members are linked through next-index fields. A new stream comes from
// TSP_ConstructNullOutputTS, which takes a free slot and initialises it here. The getters turn a
// chain into an IndexInfoList, the last-index functions take the tail of that list, and the two
// map builders use the same lists to collect the service IDs and PIDs in use. A chain must agree
// with its count, or its getter fails.
void TSP_InitOutputTS(U16 u16OutTSIndex, U16 u16Channel, TSInfo* p) {
  if (p == nullptr || u16OutTSIndex >= p->u32OutputTSNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutTSIndex[%u]\r\n", static_cast<void*>(p), u16OutTSIndex);
    return;
  }
  Output_TSStream& ts = p->pOutputTS[u16OutTSIndex];
  std::memset(&ts, 0, sizeof ts);
  ts.u32StructVersion = TS_STRUCT_VERSION;
  ts.u8ValidFlag = TSP_FLAG_VALID;
  ts.u8SlotID = Status_GetSlotID();
  ts.u16ChannelID = u16Channel;
  ts.u16ProgramIndex = ts.u16OtherPIDIndex = ts.u16EMMPIDIndex = INDEX_INVALID_VALUE;
  ts.u16NITIndex = ts.u16BATIndex = ts.u16TDTIndex = ts.u16TOTIndex = INDEX_INVALID_VALUE;
  ts.u16OtherNITIndex = ts.u16OtherSDTIndex = INDEX_INVALID_VALUE;
}

// The last argument to ListUnused is 0 here, where the programme and PID versions pass an
// allocation step, so stream slots come from the table as it stands.
ztErrCode TSP_GetUnusedOutputTSIndexList(IndexInfoList* l, TSInfo* p, U32 n) {
  if (TSP_UNUSED_ARGS_BAD(l, p, n)) {
    TSP_UNUSED_LOG(l, p, n);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  return ListUnused(__FUNCTION__, __LINE__, l, p->pOutputTS, p->u32OutputTSNumber, n, 0);
}

// Growth may move the programme array, so a reference into pOutputProgram taken before this call
// has to be fetched again after it.
ztErrCode TSP_GetUnusedOutputProgIndexList(IndexInfoList* l, TSInfo* p, U32 n) {
  if (TSP_UNUSED_ARGS_BAD(l, p, n)) {
    TSP_UNUSED_LOG(l, p, n);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  return ListUnused(__FUNCTION__, __LINE__, l, p->pOutputProgram, p->u32OutputProgramNumber, n,
                    ALLOCATE_OUTPUT_PROG_NUM_PER_TIME);
}

// Elementary streams, ECMs, EMMs and other PIDs share this one array, so n has to cover the
// records of these kinds that the caller is about to build.
ztErrCode TSP_GetUnusedOutputPIDIndexList(IndexInfoList* l, TSInfo* p, U32 n) {
  if (TSP_UNUSED_ARGS_BAD(l, p, n)) {
    TSP_UNUSED_LOG(l, p, n);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  return ListUnused(__FUNCTION__, __LINE__, l, p->pOutputPID, p->u32OutputPIDNumber, n,
                    ALLOCATE_OUTPUT_PID_NUM_PER_TIME);
}

// Takes one free slot, sets it up as an empty stream of u16Channel and hands back its index. It
// does not look for an existing stream of that channel, so a caller that wants one stream per
// channel asks TSP_GetOutputTSIndex first. On failure *pu16OutTSIndex keeps its old value.
ztErrCode TSP_ConstructNullOutputTS(U16 u16Channel, TSInfo* p, U16* pu16OutTSIndex) {
  if (p == nullptr || pu16OutTSIndex == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],pu16OutTSIndex[%p]\r\n", static_cast<void*>(p),
                  static_cast<void*>(pu16OutTSIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  IndexInfoList l;
  const ztErrCode rc = TSP_GetUnusedOutputTSIndexList(&l, p, 1);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetUnusedOutputTSIndexList Error:enErrCode[%X]\r\n", rc);
    return rc;
  }
  // One slot was requested, so entry 0 of the list is the new one. It is initialised before its
  // index is handed out, so the caller gets a record whose valid flag, channel and empty chain
  // heads are already set.
  TSP_InitOutputTS(l.aru16IndexList[0], u16Channel, p);
  *pu16OutTSIndex = l.aru16IndexList[0];
  return ZT_SUCCESS;
}

// Returns the first valid stream of the channel, in array order. No match is an ordinary result:
// it gives ZT_ERR_TSP_NOT_EXIST without a log entry and leaves *pu16OutTSIndex alone.
ztErrCode TSP_GetOutputTSIndex(U16 u16Channel, const TSInfo* p, U16* pu16OutTSIndex) {
  if (p == nullptr || pu16OutTSIndex == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],pu16OutTSIndex[%p]\r\n", static_cast<const void*>(p),
                  static_cast<void*>(pu16OutTSIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  for (U32 i = 0; p->pOutputTS != nullptr && i < p->u32OutputTSNumber; ++i) {
    // The valid flag has to be tested as well as the channel, because a zeroed record also reads
    // as channel 0.
    if (p->pOutputTS[i].u8ValidFlag == TSP_FLAG_VALID && p->pOutputTS[i].u16ChannelID == u16Channel) {
      *pu16OutTSIndex = static_cast<U16>(i);
      return ZT_SUCCESS;
    }
  }
  return ZT_ERR_TSP_NOT_EXIST;
}

// Finds the output programme that was made from a given input programme, within one output stream.
// The key is the index of the input record, not a service ID, and it is compared with u16ProgramID
// of the output records. The link therefore holds as long as the input records keep their indexes.
ztErrCode TSP_GetOutputProgIndexBySrcProgIndex(U16 u16SrcProgIndex, U16 u16OutTSIndex, const TSInfo* p,
                                               U16* pu16OutProgIndex) {
  if (p == nullptr || pu16OutProgIndex == nullptr || u16OutTSIndex >= p->u32OutputTSNumber ||
      u16SrcProgIndex >= p->u32InputProgramNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutTSIndex[%u],pu16OutProgIndex[%p],u16SrcProgIndex[%u]\r\n",
                  static_cast<const void*>(p), u16OutTSIndex, static_cast<void*>(pu16OutProgIndex), u16SrcProgIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  *pu16OutProgIndex = INDEX_INVALID_VALUE;
  // The walk follows the next links from the head and does not consult u16ProgramNum; an index
  // outside the array ends it. The result was preset to INDEX_INVALID_VALUE, so a failed search
  // does not leave a stale index with the caller.
  U32 idx = p->pOutputTS[u16OutTSIndex].u16ProgramIndex;
  // Bounded like the list getters: a looped chain read from the file ends here too.
  for (U32 n = 0; n < MAX_INDEX_LIST_NUMBER && p->pOutputProgram != nullptr && idx < p->u32OutputProgramNumber;
       ++n) {
    if (p->pOutputProgram[idx].u16ProgramID == u16SrcProgIndex) {
      *pu16OutProgIndex = static_cast<U16>(idx);
      return ZT_SUCCESS;
    }
    idx = p->pOutputProgram[idx].u16NextProgramIndex;
  }
  return ZT_ERR_TSP_NOT_EXIST;
}

// ---- chain getters ----

namespace {

// Programme links and PID links are stored in fields of different widths, 16 and 32 bits. Both
// adapters return U32, so WalkChain can follow either kind of record.
U32 NextOutProg(const Output_TSProgram& r) { return r.u16NextProgramIndex; }
U32 NextOutPID(const Output_TSPID& r) { return r.u32NextPIDIndex; }

}  // namespace

// Generates one getter per kind of chain: the owner arguments locate the record with the count and
// head fields, the member arguments the array being linked. too_many and mismatch are log
// statements pasted into the body, so they may use the names owner, l and o; renaming these breaks
// the uses below. Walk::kTooMany returns from inside the switch, while Walk::kMismatch leaves it
// and ends in ZT_ERR_TSP_TS_ERROR.
#define TSP_OUT_GETTER(name, OwnerT, owner_arr, owner_cap, owner_name, count_f, head_f, member_arr, member_cap,  \
                       next_fn, too_many, mismatch)                                                             \
  ztErrCode name(U16 owner, const TSInfo* p, IndexInfoList* l) {                                                \
    if (p == nullptr || l == nullptr || p->owner_arr == nullptr || owner >= p->owner_cap) {                     \
      TSP_LOG_ERROR("[%s:%d]Input Error:pstIndexList[%p],pstParamTS[%p]," owner_name "[%u]\r\n",                \
                    static_cast<void*>(l), static_cast<const void*>(p), owner);                                 \
      return ZT_ERR_TSP_INPUT_PARAM;                                                                            \
    }                                                                                                           \
    const OwnerT& o = p->owner_arr[owner];                                                                      \
    switch (WalkChain(o.count_f, o.head_f, p->member_arr, p->member_cap, next_fn, l)) {                         \
      case Walk::kOk:                                                                                           \
        return ZT_SUCCESS;                                                                                      \
      case Walk::kTooMany:                                                                                      \
        too_many;                                                                                               \
        return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;                                                             \
      case Walk::kMismatch:                                                                                     \
        break;                                                                                                  \
    }                                                                                                           \
    mismatch;                                                                                                   \
    return ZT_ERR_TSP_TS_ERROR;                                                                                 \
  }

// The owner is a stream for programme, EMM and other-PID chains, a programme for ES and PS ECM
// chains, and a PID record for ES ECM chains. In that last case owner and members sit in the same
// pOutputPID array.
TSP_OUT_GETTER(TSP_GetOutTSProgIndexList, Output_TSStream, pOutputTS, u32OutputTSNumber, "u16OutTSIndex",
               u16ProgramNum, u16ProgramIndex, pOutputProgram, u32OutputProgramNumber, NextOutProg,
               TSP_LOG_ERROR("[%s:%d]Error:u16OutTSIndex[%u],Too many Prog\r\n", owner),
               TSP_LOG_ERROR("[%s:%d]Error:u16OutTSIndex[%u],u16IndexListNum[%u] != u16ProgramNum[%u]\r\n", owner,
                             l->u16IndexListNum, o.u16ProgramNum))
TSP_OUT_GETTER(TSP_GetOutTSEMMPIDIndexList, Output_TSStream, pOutputTS, u32OutputTSNumber, "u16OutTSIndex",
               u16EMMPIDNumber, u16EMMPIDIndex, pOutputPID, u32OutputPIDNumber, NextOutPID,
               TSP_LOG_ERROR("[%s:%d]Error:Too many EMMPID\r\n"),
               TSP_LOG_ERROR("[%s:%d]Error:EMMPID Number Not the same,u16IndexListNum[%u],u16EMMPIDNumber[%u]\r\n",
                             l->u16IndexListNum, o.u16EMMPIDNumber))
TSP_OUT_GETTER(TSP_GetOutTSOtherPIDIndexList, Output_TSStream, pOutputTS, u32OutputTSNumber, "u16OutTSIndex",
               u16OtherPIDNum, u16OtherPIDIndex, pOutputPID, u32OutputPIDNumber, NextOutPID,
               TSP_LOG_ERROR("[%s:%d]Error:Too many OtherPID\r\n"),
               TSP_LOG_ERROR("[%s:%d]Error:OtherPID Number Not the same,u16IndexListNum[%u],u16OtherPIDNum[%u]\r\n",
                             l->u16IndexListNum, o.u16OtherPIDNum))
TSP_OUT_GETTER(TSP_GetOutProgESPIDIndexList, Output_TSProgram, pOutputProgram, u32OutputProgramNumber,
               "u16OutProgIndex", u16ESNumber, u16PIDIndex, pOutputPID, u32OutputPIDNumber, NextOutPID,
               TSP_LOG_ERROR("[%s:%d]Error:Too many ESPID\r\n"),
               TSP_LOG_ERROR("[%s:%d]Error:ESPID Number Not the same,u16IndexListNum[%u],u16ESNumber[%u]\r\n",
                             l->u16IndexListNum, o.u16ESNumber))
TSP_OUT_GETTER(TSP_GetOutProgPSECMPIDIndexList, Output_TSProgram, pOutputProgram, u32OutputProgramNumber,
               "u16OutProgIndex", u16PSECMPIDNumber, u16PSECMPIDIndex, pOutputPID, u32OutputPIDNumber, NextOutPID,
               TSP_LOG_ERROR("[%s:%d]Error:Too many PSECMPID\r\n"),
               TSP_LOG_ERROR("[%s:%d]Error:PSECMPID Number Not the same,u16IndexListNum[%u],u16PSECMPIDNumber[%u]\r\n",
                             l->u16IndexListNum, o.u16PSECMPIDNumber))
TSP_OUT_GETTER(TSP_GetOutPIDESECMPIDIndexList, Output_TSPID, pOutputPID, u32OutputPIDNumber, "u16OutPIDIndex",
               u16ESECMPIDNumber, u16ESECMPIDIndex, pOutputPID, u32OutputPIDNumber, NextOutPID,
               TSP_LOG_ERROR("[%s:%d]Error:Too many ESECMPID\r\n"),
               TSP_LOG_ERROR("[%s:%d]Error:ESECMPID Number Not the same,u16IndexListNum[%u],u16ESECMPIDNumber[%u]\r\n",
                             l->u16IndexListNum, o.u16ESECMPIDNumber))

#define TSP_OUT_LAST(name, getter, owner_name)                                                              \
  ztErrCode name(U16 owner, const TSInfo* p, U16* pu16LastIndex) {                                          \
    if (p == nullptr || pu16LastIndex == nullptr) {                                                         \
      TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],pu16LastIndex[%p]," owner_name "[%u]\r\n",           \
                    static_cast<const void*>(p), static_cast<void*>(pu16LastIndex), owner);                 \
      return ZT_ERR_TSP_INPUT_PARAM;                                                                        \
    }                                                                                                       \
    IndexInfoList l;                                                                                        \
    const ztErrCode rc = getter(owner, p, &l);                                                              \
    if (rc != ZT_SUCCESS) {                                                                                 \
      TSP_LOG_ERROR("[%s:%d]" #getter " Error:enErrCode[%08X]\r\n", rc);                                   \
      return rc;                                                                                            \
    }                                                                                                       \
    *pu16LastIndex = l.u16IndexListNum == 0 ? INDEX_INVALID_VALUE : l.aru16IndexList[l.u16IndexListNum - 1]; \
    return ZT_SUCCESS;                                                                                      \
  }

TSP_OUT_LAST(TSP_GetOutTSLastProgIndex, TSP_GetOutTSProgIndexList, "u16OutTSIndex")
TSP_OUT_LAST(TSP_GetOutTSLastEMMPIDIndex, TSP_GetOutTSEMMPIDIndexList, "u16OutTSIndex")
TSP_OUT_LAST(TSP_GetOutTSLastOtherPIDIndex, TSP_GetOutTSOtherPIDIndexList, "u16OutTSIndex")
TSP_OUT_LAST(TSP_GetOutProgLastESPIDIndex, TSP_GetOutProgESPIDIndexList, "u16OutProgIndex")
TSP_OUT_LAST(TSP_GetOutProgLastPSECMPIDIndex, TSP_GetOutProgPSECMPIDIndexList, "u16OutProgIndex")
TSP_OUT_LAST(TSP_GetOutPIDLastESECMPIDIndex, TSP_GetOutPIDESECMPIDIndexList, "u16OutPIDIndex")

// ---- maps ----

ztErrCode TSP_GetServiceIDUseflagOfOutputTS(U16 u16OutTSIndex, const TSInfo* p, U32* map) {
  // The map holds one bit per service ID, so covering the U16 range takes 65536 / 32 = 2048 words.
  // Bits are set and not cleared here: the caller zeroes the map first, or keeps it to gather
  // several streams into one map.
  if (map == nullptr || p == nullptr || u16OutTSIndex >= p->u32OutputTSNumber) {
    TSP_LOG_ERROR("[%s:%d]:Inpput error,aru32ServiceIDUseFlag[%p],pstParamTS[%p],u16OutTSIndex[%u]\r\n",
                  static_cast<void*>(map), static_cast<const void*>(p), u16OutTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  IndexInfoList l;
  // The getter checks the whole chain before the loop starts, so a broken chain fails here with
  // the map still untouched.
  const ztErrCode rc = TSP_GetOutTSProgIndexList(u16OutTSIndex, p, &l);
  if (rc != ZT_SUCCESS) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP,
               "[%s:%d] [%s:%d]:TSP_GetOutTSProgIndexList error,enErrCode[%X],u16OutTSIndex[%u]\r\n\r\n", __FUNCTION__,
               __LINE__, __FUNCTION__, __LINE__, rc, u16OutTSIndex);
    return rc;
  }
  for (U32 i = 0; i < l.u16IndexListNum; ++i) {
    const U16 sid = p->pOutputProgram[l.aru16IndexList[i]].u16ServiceID;
    // Service ID 100 goes to word 100 / 32 = 3, bit 100 % 32 = 4, so map[3] gains 0x10. A
    // duplicate ID sets the same bit again and leaves no trace.
    map[sid / 32u] |= 1u << (sid % 32u);
  }
  return ZT_SUCCESS;
}

namespace {

// The old PID of an entry built from an existing output TS is the stream's source PID, so a
// source stream that was remapped before is shared under its remapped PID.
void MarkPID(PIDUseInfo* map, U32 pid, U16 channel, U16 old_pid, U8 own) {
  // PID 8191 is the null packet PID of MPEG transport streams and cannot be allocated, so the map
  // needs entries 0 to 8190. The test also keeps larger values from indexing past them.
  if (pid > 8190u) return;
  // A later mark for the same PID replaces the earlier one, so the call order in
  // TSP_GetPIDUseFlagOfOutputTS decides which source an entry shows.
  map[pid].u8UseFlag = 1;
  map[pid].u8SrcSlot = own;
  map[pid].u16SrcChannel = channel;
  map[pid].u16OldPID = old_pid;
}

void MarkPIDRecord(PIDUseInfo* map, const Output_TSPID& r, U8 own) {
  MarkPID(map, r.u16PID, r.u16SourceChannelID, r.u16OldPID, own);
}

}  // namespace

// Entries of PIDs that are not in use are left as they were, so the caller prepares the map
// beforehand. An error in a chain returns at once and leaves the marks made so far, so the map of
// a failed call is incomplete.
ztErrCode TSP_GetPIDUseFlagOfOutputTS(U16 u16OutTSIndex, const TSInfo* p, PIDUseInfo* map) {
  if (p == nullptr || map == nullptr || u16OutTSIndex >= p->u32OutputTSNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutTSIndex[%u],arstPIDUseInfo[%p]\r\n",
                  static_cast<const void*>(p), u16OutTSIndex, static_cast<void*>(map));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const U8 own = Status_GetSlotID();
  // ecm serves in turn for the ES ECM, programme ECM, EMM and other-PID lists, each used up before
  // the next getter refills it. progs and es need lists of their own because their loops are still
  // running at that time.
  IndexInfoList progs, es, ecm;
  ztErrCode rc = TSP_GetOutTSProgIndexList(u16OutTSIndex, p, &progs);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSProgIndexList Error:enErrCode[%X],u16OutTSIndex[%u]\r\n", rc, u16OutTSIndex);
    return rc;
  }
  for (U32 i = 0; i < progs.u16IndexListNum; ++i) {
    const U16 pi = progs.aru16IndexList[i];
    const Output_TSProgram& pr = p->pOutputProgram[pi];
    // PMT and PCR take their source channel from the programme record. They are marked before the
    // streams: if PID 256 carries both the PCR and the video, the entry ends up with the source
    // data of the video record.
    MarkPID(map, pr.u16PMTPID, pr.u16SourceChannelID, pr.u16OldPMTPID, own);
    MarkPID(map, pr.u16PCRPID, pr.u16SourceChannelID, pr.u16OldPCRPID, own);
    rc = TSP_GetOutProgESPIDIndexList(pi, p, &es);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutProgESPIDIndexList Error:enErrCode[%X],u16OutTSIndex[%u],Prog[%u][%u]\r\n", rc,
                    u16OutTSIndex, i, pi);
      return rc;
    }
    for (U32 j = 0; j < es.u16IndexListNum; ++j) {
      const U16 ei = es.aru16IndexList[j];
      rc = TSP_GetOutPIDESECMPIDIndexList(ei, p, &ecm);
      if (rc != ZT_SUCCESS) {
        TSP_LOG_ERROR(
            "[%s:%d]TSP_GetOutPIDESECMPIDIndexList Error:enErrCode[%X],u16OutTSIndex[%u],Prog[%u][%u],ES[%u][%u]\r\n",
            rc, u16OutTSIndex, i, pi, j, ei);
        return rc;
      }
      // The ECMs come before their elementary stream, so the stream's mark stands if the two share
      // a PID.
      for (U32 k = 0; k < ecm.u16IndexListNum; ++k) MarkPIDRecord(map, p->pOutputPID[ecm.aru16IndexList[k]], own);
      MarkPIDRecord(map, p->pOutputPID[ei], own);
    }
    rc = TSP_GetOutProgPSECMPIDIndexList(pi, p, &ecm);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutProgPSECMPIDIndexList Error:enErrCode[%X],u16OutTSIndex[%u],Prog[%u][%u]\r\n",
                    rc, u16OutTSIndex, i, pi);
      return rc;
    }
    for (U32 k = 0; k < ecm.u16IndexListNum; ++k) MarkPIDRecord(map, p->pOutputPID[ecm.aru16IndexList[k]], own);
  }
  // EMMs and other PIDs hang off the stream, not a programme, hence the walks outside the
  // programme loop. Being marked last, they replace a programme's entry for the same PID.
  rc = TSP_GetOutTSEMMPIDIndexList(u16OutTSIndex, p, &ecm);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSEMMPIDIndexList Error:enErrCode[%X],u16OutTSIndex[%u]\r\n", rc, u16OutTSIndex);
    return rc;
  }
  for (U32 k = 0; k < ecm.u16IndexListNum; ++k) MarkPIDRecord(map, p->pOutputPID[ecm.aru16IndexList[k]], own);
  rc = TSP_GetOutTSOtherPIDIndexList(u16OutTSIndex, p, &ecm);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSOtherPIDIndexList Error:enErrCode[%X],u16OutTSIndex[%u]\r\n", rc,
                  u16OutTSIndex);
    return rc;
  }
  for (U32 k = 0; k < ecm.u16IndexListNum; ++k) MarkPIDRecord(map, p->pOutputPID[ecm.aru16IndexList[k]], own);
  return ZT_SUCCESS;
}

// ---- clearing ----

namespace {

// Taking the record type from the array ties the byte count to sizeof(Rec). An array that is null
// or has size 0 is skipped.
template <class Rec>
void ZeroAll(Rec* arr, U32 cap) {
  if (arr != nullptr && cap != 0) std::memset(static_cast<void*>(arr), 0, static_cast<size_t>(cap) * sizeof(Rec));
}

}  // namespace

// Wipes the contents but keeps the arrays and their sizes. Head fields then read 0, not
// INDEX_INVALID_VALUE, so a stream slot has to go through TSP_InitOutputTS before it is used
// again.
void TSP_ClearAllOutputTSInfo(TSInfo* p) {
  if (p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error,pstParamTS[%p]\r\n", static_cast<void*>(p));
    return;
  }
  // The five arrays are cleared together because their records refer to one another by index;
  // clearing one alone would leave indexes to records that no longer mean anything.
  ZeroAll(p->pOutputTS, p->u32OutputTSNumber);
  ZeroAll(p->pOutputProgram, p->u32OutputProgramNumber);
  ZeroAll(p->pOutputPID, p->u32OutputPIDNumber);
  ZeroAll(p->pOutputTable, p->u32OutputTableNumber);
  ZeroAll(p->pOutputDescriptor, p->u32OutputDescriptorNumber);
  // The insertion table carries the PSI of the CAM streams built from the main database; a
  // scanner's model has none.
  if (p == TSP_GetTSParamHandle()) {
    // The lock is held across the reset, so code that takes the same mutex does not meet a
    // half-reset insertion table.
    SSD_MutexLock();
    SSD_InitBroadcastSI();
    SSD_MutexUnlock();
  }
}
