// Input record lists of the TS parameter database: free records with growth, chain getters,
// last and previous members, look-ups, appends and deletions.
// The database may come from ts.config, which is outside input: every stored index is checked
// against its array before use, every walk is bounded, and a deletion only frees records that
// really belong to the list it works on.
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_standin.h"

using tsp_detail::ListUnused;
using tsp_detail::Walk;
using tsp_detail::WalkChain;

// ---- free records ----

ztErrCode TSP_GetUnusedInputTSIndexList(IndexInfoList* l, TSInfo* p, U32 n) {
  if (TSP_UNUSED_ARGS_BAD(l, p, n)) {
    TSP_UNUSED_LOG(l, p, n);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Passes 0 as the last argument, where the programme, PID and table variants pass an ALLOCATE
  // constant.
  return ListUnused(__FUNCTION__, __LINE__, l, p->pInputTS, p->u32InputTSNumber, n, 0);
}

ztErrCode TSP_GetUnusedInputProgIndexList(IndexInfoList* l, TSInfo* p, U32 n) {
  if (TSP_UNUSED_ARGS_BAD(l, p, n)) {
    TSP_UNUSED_LOG(l, p, n);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Array and capacity have to be a matching pair, because the capacity is the bound for indexes
  // into that array.
  return ListUnused(__FUNCTION__, __LINE__, l, p->pInputProgram, p->u32InputProgramNumber, n,
                    ALLOCATE_PROG_NUM_PER_TIME);
}

ztErrCode TSP_GetUnusedInputPIDIndexList(IndexInfoList* l, TSInfo* p, U32 n) {
  if (TSP_UNUSED_ARGS_BAD(l, p, n)) {
    TSP_UNUSED_LOG(l, p, n);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  return ListUnused(__FUNCTION__, __LINE__, l, p->pInputPID, p->u32InputPIDNumber, n, ALLOCATE_PID_NUM_PER_TIME);
}

ztErrCode TSP_GetUnusedInputTableIndexList(IndexInfoList* l, TSInfo* p, U32 n) {
  if (TSP_UNUSED_ARGS_BAD(l, p, n)) {
    TSP_UNUSED_LOG(l, p, n);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  return ListUnused(__FUNCTION__, __LINE__, l, p->pInputTable, p->u32InputTableNumber, n,
                    ALLOCATE_TABLE_NUM_PER_TIME);
}

// ---- chain getters ----

namespace {

// These two small readers let the one WalkChain routine follow both programme and PID records,
// whose links sit in different structs.
U16 NextProg(const Input_TSProgram& r) { return r.u16NextIndex; }
U16 NextPID(const Input_TSPID& r) { return r.u16NextIndex; }

}  // namespace

// The null test on p must stay first, since the last term reads through p. capfield has to be the
// capacity of the array that idx addresses; with a capacity of 5 the index 4 passes and 5 is
// refused.
#define TSP_CHAIN_ARGS_BAD(idx, p, l, capfield) ((p) == nullptr || (l) == nullptr || (idx) >= (p)->capfield)

// Lists the programmes of a TS in chain order. With u16ProgramNum 3, head 4 and links 4 to 7 to 2,
// the list becomes 4, 7, 2. The stored number and the chain have to agree, otherwise the result is
// an error and callers must not use the list.
ztErrCode TSP_GetInTSProgIndexList(U16 u16InTSIndex, const TSInfo* p, IndexInfoList* l) {
  if (TSP_CHAIN_ARGS_BAD(u16InTSIndex, p, l, u32InputTSNumber)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],pstParamTS[%p],pstIndexList[%p]\r\n", u16InTSIndex,
                  static_cast<const void*>(p), static_cast<void*>(l));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const Input_TSStream& o = p->pInputTS[u16InTSIndex];
  // The number and the head come from the owner, the array and its capacity from the handle. A
  // mismatch leaves the switch for the shared log below, which still shows how many members were
  // collected.
  switch (WalkChain(o.u16ProgramNum, o.u16ProgramIndex, p->pInputProgram, p->u32InputProgramNumber, NextProg, l)) {
    case Walk::kOk:
      return ZT_SUCCESS;
    case Walk::kTooMany:
      TSP_LOG_ERROR("[%s:%d]Error:u16InTSIndex[%u],Too many Prog\r\n", u16InTSIndex);
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    case Walk::kMismatch:
      break;
  }
  TSP_LOG_ERROR("[%s:%d]Error:u16InTSIndex[%u],u16IndexListNum[%u] != u16ProgramNum[%u]\r\n", u16InTSIndex,
                l->u16IndexListNum, o.u16ProgramNum);
  return ZT_ERR_TSP_TS_ERROR;
}

// EMM PIDs hang on the TS itself and not on a programme. They share the PID array and its link
// field with the other PID kinds, so a PID record can be a member of one chain at a time.
ztErrCode TSP_GetInTSEMMPIDIndexList(U16 u16InTSIndex, const TSInfo* p, IndexInfoList* l) {
  if (TSP_CHAIN_ARGS_BAD(u16InTSIndex, p, l, u32InputTSNumber)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],pstParamTS[%p],pstIndexList[%p]\r\n", u16InTSIndex,
                  static_cast<const void*>(p), static_cast<void*>(l));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const Input_TSStream& o = p->pInputTS[u16InTSIndex];
  switch (WalkChain(o.u16EMMPIDNumber, o.u16EMMPIDIndex, p->pInputPID, p->u32InputPIDNumber, NextPID, l)) {
    case Walk::kOk:
      return ZT_SUCCESS;
    case Walk::kTooMany:
      TSP_LOG_ERROR("[%s:%d]Error:Too many EMMPID\r\n");
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    case Walk::kMismatch:
      break;
  }
  TSP_LOG_ERROR("[%s:%d]Error:EMMPID Number Not the same,u16IndexListNum[%u],u16EMMPIDNumber[%u]\r\n",
                l->u16IndexListNum, o.u16EMMPIDNumber);
  return ZT_ERR_TSP_TS_ERROR;
}

// Walks the second PID chain of a TS, which has its own head and number next to the EMM pair.
// Mixing the head of one with the number of the other would end as a mismatch.
ztErrCode TSP_GetInTSOtherPIDIndexList(U16 u16InTSIndex, const TSInfo* p, IndexInfoList* l) {
  if (TSP_CHAIN_ARGS_BAD(u16InTSIndex, p, l, u32InputTSNumber)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],pstParamTS[%p],pstIndexList[%p]\r\n", u16InTSIndex,
                  static_cast<const void*>(p), static_cast<void*>(l));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const Input_TSStream& o = p->pInputTS[u16InTSIndex];
  switch (WalkChain(o.u16OtherPIDNum, o.u16OtherPIDIndex, p->pInputPID, p->u32InputPIDNumber, NextPID, l)) {
    case Walk::kOk:
      return ZT_SUCCESS;
    case Walk::kTooMany:
      TSP_LOG_ERROR("[%s:%d]Error:Too many OtherPID\r\n");
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    case Walk::kMismatch:
      break;
  }
  TSP_LOG_ERROR("[%s:%d]Error:OtherPID Number Not the same,u16IndexListNum[%u],u16OtherPIDNum[%u]\r\n",
                l->u16IndexListNum, o.u16OtherPIDNum);
  return ZT_ERR_TSP_TS_ERROR;
}

// Lists the elementary stream PIDs of a programme. The PCR PID is not among them, because the
// programme refers to it through u16PCRIndex and not through this chain.
ztErrCode TSP_GetInProgESPIDIndexList(U16 u16InProgIndex, const TSInfo* p, IndexInfoList* l) {
  if (TSP_CHAIN_ARGS_BAD(u16InProgIndex, p, l, u32InputProgramNumber)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InProgIndex[%u],pstParamTS[%p],pstIndexList[%p]\r\n", u16InProgIndex,
                  static_cast<const void*>(p), static_cast<void*>(l));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const Input_TSProgram& o = p->pInputProgram[u16InProgIndex];
  switch (WalkChain(o.u16ESNumber, o.u16PIDIndex, p->pInputPID, p->u32InputPIDNumber, NextPID, l)) {
    case Walk::kOk:
      return ZT_SUCCESS;
    case Walk::kTooMany:
      TSP_LOG_ERROR("[%s:%d]Error:Too many ESPID\r\n");
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    case Walk::kMismatch:
      break;
  }
  TSP_LOG_ERROR("[%s:%d]Error:ESPID Number Not the same,u16IndexListNum[%u],u16ESNumber[%u]\r\n",
                l->u16IndexListNum, o.u16ESNumber);
  return ZT_ERR_TSP_TS_ERROR;
}

// Lists the ECM PIDs that belong to the programme as a whole; those of a single stream hang on its
// PID record and come from TSP_GetInPIDESECMPIDIndexList.
ztErrCode TSP_GetInProgPSECMPIDIndexList(U16 u16InProgIndex, const TSInfo* p, IndexInfoList* l) {
  if (TSP_CHAIN_ARGS_BAD(u16InProgIndex, p, l, u32InputProgramNumber)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InProgIndex[%u],pstParamTS[%p],pstIndexList[%p]\r\n", u16InProgIndex,
                  static_cast<const void*>(p), static_cast<void*>(l));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const Input_TSProgram& o = p->pInputProgram[u16InProgIndex];
  switch (WalkChain(o.u16PSECMPIDNumber, o.u16PSECMPIDIndex, p->pInputPID, p->u32InputPIDNumber, NextPID, l)) {
    case Walk::kOk:
      return ZT_SUCCESS;
    case Walk::kTooMany:
      TSP_LOG_ERROR("[%s:%d]Error:Too many PSECMPID\r\n");
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    case Walk::kMismatch:
      break;
  }
  TSP_LOG_ERROR("[%s:%d]Error:PSECMPID Number Not the same,u16IndexListNum[%u],u16PSECMPIDNumber[%u]\r\n",
                l->u16IndexListNum, o.u16PSECMPIDNumber);
  return ZT_ERR_TSP_TS_ERROR;
}

// Owner and members live in the same PID array here: the owner's u16ESECMPIDIndex starts the
// chain, while its u16NextIndex belongs to the chain the owner itself is on.
ztErrCode TSP_GetInPIDESECMPIDIndexList(U16 u16InPIDIndex, const TSInfo* p, IndexInfoList* l) {
  if (TSP_CHAIN_ARGS_BAD(u16InPIDIndex, p, l, u32InputPIDNumber)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InPIDIndex[%u],pstParamTS[%p],pstIndexList[%p]\r\n", u16InPIDIndex,
                  static_cast<const void*>(p), static_cast<void*>(l));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const Input_TSPID& o = p->pInputPID[u16InPIDIndex];
  switch (WalkChain(o.u16ESECMPIDNumber, o.u16ESECMPIDIndex, p->pInputPID, p->u32InputPIDNumber, NextPID, l)) {
    case Walk::kOk:
      return ZT_SUCCESS;
    case Walk::kTooMany:
      TSP_LOG_ERROR("[%s:%d]Error:Too many ESECMPID\r\n");
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    case Walk::kMismatch:
      break;
  }
  TSP_LOG_ERROR("[%s:%d]Error:ESECMPID Number Not the same,u16IndexListNum[%u],u16ESECMPIDNumber[%u]\r\n",
                l->u16IndexListNum, o.u16ESECMPIDNumber);
  return ZT_ERR_TSP_TS_ERROR;
}

// Unlike the other getters this one has no stored number to compare with, so the first index
// outside the table array ends the list and counts as success. A TS without a NIT gives an empty
// list and success.
ztErrCode TSP_GetInTSNITTableIndexList(U16 u16InTSIndex, const TSInfo* p, IndexInfoList* l) {
  if (TSP_CHAIN_ARGS_BAD(u16InTSIndex, p, l, u32InputTSNumber)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],pstParamTS[%p],pstIndexList[%p]\r\n", u16InTSIndex,
                  static_cast<const void*>(p), static_cast<void*>(l));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  l->u16IndexListNum = 0;
  U32 idx = p->pInputTS[u16InTSIndex].u16NITIndex;
  if (idx == INDEX_INVALID_VALUE) {
    TSP_LOG_DEBUG("ts NIT index invalid\n");
    return ZT_SUCCESS;
  }
  while (p->pInputTable != nullptr && idx < p->u32InputTableNumber) {
    l->aru16IndexList[l->u16IndexListNum++] = static_cast<U16>(idx);
    // The test follows the store, so the walk stops before another entry could go past the limit.
    // A chain of exactly MAX_INDEX_LIST_NUMBER sections is therefore refused too, and a looped
    // chain ends here as well.
    if (l->u16IndexListNum >= MAX_INDEX_LIST_NUMBER) {
      TSP_LOG_ERROR("[%s:%d]Error:u16InTSIndex[%u],Too many NIT\r\n", u16InTSIndex);
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    }
    idx = p->pInputTable[idx].u16NextIndex;
  }
  TSP_LOG_DEBUG("intput nit Table num:%d\n", static_cast<int>(l->u16IndexListNum));
  return ZT_SUCCESS;
}

// ---- last members ----

namespace {

// Turns a list into its tail: 4, 7, 2 gives 2. An empty list gives INDEX_INVALID_VALUE, which the
// append methods take as the sign to set the owner's head instead of a link.
void LastOf(const IndexInfoList& l, U16* last) {
  *last = l.u16IndexListNum == 0 ? INDEX_INVALID_VALUE : l.aru16IndexList[l.u16IndexListNum - 1];
}

}  // namespace

// Builds a getter for the last member from a list getter. Only null pointers are tested here; the
// range of the owner is left to the list getter, whose error is passed on. On failure
// *pu16LastIndex is not written, so callers must look at the return code first.
#define TSP_LAST_GETTER(name, getter, owner_name)                                                           \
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
    LastOf(l, pu16LastIndex);                                                                               \
    return ZT_SUCCESS;                                                                                      \
  }

// The owner is a TS in the first three expansions, a programme in the next two and a PID in the
// last. The text argument only names the owner in the log.
TSP_LAST_GETTER(TSP_GetInTSLastProgIndex, TSP_GetInTSProgIndexList, "u16InTSIndex")
TSP_LAST_GETTER(TSP_GetInTSLastEMMPIDIndex, TSP_GetInTSEMMPIDIndexList, "u16InTSIndex")
TSP_LAST_GETTER(TSP_GetInTSLastOtherPIDIndex, TSP_GetInTSOtherPIDIndexList, "u16InTSIndex")
TSP_LAST_GETTER(TSP_GetInProgLastESPIDIndex, TSP_GetInProgESPIDIndexList, "u16InProgIndex")
TSP_LAST_GETTER(TSP_GetInProgLastPSECMPIDIndex, TSP_GetInProgPSECMPIDIndexList, "u16InProgIndex")
TSP_LAST_GETTER(TSP_GetInPIDLastESECMPIDIndex, TSP_GetInPIDESECMPIDIndexList, "u16InPIDIndex")

// ---- look-ups ----

ztErrCode TSP_GetInputTSIndex(U16 u16Channel, const TSInfo* p, U16* pu16InTSIndex) {
  // Tries the records in array order and gives the first match, so with two valid records on one
  // channel the lower index wins.
  if (p == nullptr || pu16InTSIndex == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16Channel[%u],pstParamTS[%p],pu16InTSIndex[%p]\r\n", u16Channel,
                  static_cast<const void*>(p), static_cast<void*>(pu16InTSIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  for (U32 i = 0; p->pInputTS != nullptr && i < p->u32InputTSNumber; ++i) {
    const Input_TSStream& ts = p->pInputTS[i];
    // The valid flag matters because deletion zeroes a record: without it, a search for channel 0
    // could stop at a freed one.
    if (ts.u8ValidFlag == TSP_FLAG_VALID && ts.u16ChannelID == u16Channel) {
      *pu16InTSIndex = static_cast<U16>(i);
      return ZT_SUCCESS;
    }
  }
  // Not logged as an error, since an unused channel is a normal answer; TSP_DelInputTSByChannel
  // turns it into success. The output stays unwritten.
  return ZT_ERR_TSP_NOT_EXIST;
}

// Searches only the chain of the given TS, since another TS may carry the same service ID. If the
// ID occurs twice in the chain, the member nearer the head is returned.
ztErrCode TSP_GetInputProgIndex(U16 u16InTSIndex, U16 u16SeviceID, const TSInfo* p, U16* pu16InProgIndex) {
  if (p == nullptr || pu16InProgIndex == nullptr || u16InTSIndex >= p->u32InputTSNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],u16SeviceID[%u],pstParamTS[%p],pu16InProgIndex[%p]\r\n",
                  u16InTSIndex, u16SeviceID, static_cast<const void*>(p), static_cast<void*>(pu16InProgIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  IndexInfoList l;
  const ztErrCode rc = TSP_GetInTSProgIndexList(u16InTSIndex, p, &l);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList Error:enErrCode[%08X]\r\n", rc);
    return rc;
  }
  for (U32 i = 0; i < l.u16IndexListNum; ++i) {
    if (p->pInputProgram[l.aru16IndexList[i]].u16ServiceID == u16SeviceID) {
      *pu16InProgIndex = l.aru16IndexList[i];
      return ZT_SUCCESS;
    }
  }
  TSP_LOG_ERROR("[%s:%d]Error:ServiceID[%u] not found in u16InTSIndex[%u]\r\n", u16SeviceID, u16InTSIndex);
  return ZT_ERR_TSP_NOT_EXIST;
}

namespace {

// Position of index in the list: the member before it (0), the head (2055), absent (2054).
ztErrCode PrevInList(const IndexInfoList& l, U16 index, U16* prev) {
  // An empty list is an inconsistency and not the head case: the caller took the owner from the
  // record, so that owner's list should contain it.
  if (l.u16IndexListNum == 0) return ZT_ERR_TSP_TS_ERROR;
  for (U32 i = 0; i < l.u16IndexListNum; ++i) {
    if (l.aru16IndexList[i] != index) continue;
    // For the list 4, 7, 2 the index 7 gives 4, the index 4 ends here and 9 falls through to the
    // error below. The two failures must stay apart: on this one the delete methods move the
    // owner's head, on the other they stop without unlinking.
    if (i == 0) return ZT_ERR_TSP_NOT_EXIST;
    *prev = l.aru16IndexList[i - 1];
    return ZT_SUCCESS;
  }
  return ZT_ERR_TSP_TS_ERROR;
}

}  // namespace

// Chains are linked forwards only, so the predecessor is found by listing the whole chain of the
// owner again. The record's type decides which owner field and which list apply, so both must
// still be intact when this is called.
ztErrCode TSP_GetPrevPIDIndex(U16 u16InPIDIndex, const TSInfo* p, U16* pu16PrevPIDIndex) {
  if (p == nullptr || pu16PrevPIDIndex == nullptr || u16InPIDIndex >= p->u32InputPIDNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InPIDIndex[%u],pstParamTS[%p],pu16PrevPIDIndex[%p]\r\n", u16InPIDIndex,
                  static_cast<const void*>(p), static_cast<void*>(pu16PrevPIDIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const Input_TSPID& pid = p->pInputPID[u16InPIDIndex];
  IndexInfoList l;
  ztErrCode rc;
  // The owner named by a stored record may be out of range: the getters refuse it (2050).
  switch (pid.u8PIDType) {
    case PID_TYPE_ESPID:
      rc = TSP_GetInProgESPIDIndexList(pid.u16ProgramIndex, p, &l);
      break;
    case PID_TYPE_EMMPID:
      rc = TSP_GetInTSEMMPIDIndexList(pid.u16TSIndex, p, &l);
      break;
    case PID_TYPE_PS_ECMPID:
      rc = TSP_GetInProgPSECMPIDIndexList(pid.u16ProgramIndex, p, &l);
      break;
    // This owner is another PID record, named by u16PIDIndex, and not a programme or TS.
    case PID_TYPE_ES_ECMPID:
      rc = TSP_GetInPIDESECMPIDIndexList(pid.u16PIDIndex, p, &l);
      break;
    case PID_TYPE_OTHERPID:
      rc = TSP_GetInTSOtherPIDIndexList(pid.u16TSIndex, p, &l);
      break;
    // A PCR PID has no chain and so no predecessor. TSP_DelInputPID handles this type before it
    // would ask.
    case PID_TYPE_PCRPID:
      return ZT_ERR_TSP_NOT_EXIST;
    default:
      TSP_LOG_ERROR("[%s:%d]Error,unknown pid type:u16InPIDIndex[%u],u8PIDType[%u]\r\n", u16InPIDIndex,
                    pid.u8PIDType);
      return ZT_ERR_TSP_TS_ERROR;
  }
  // The list getters do not return ZT_ERR_TSP_NOT_EXIST themselves, so callers can rely on that
  // code to mean the head of the list.
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]Get PID list Error:u16InPIDIndex[%u],u8PIDType[%u],enErrCode[%08X]\r\n", u16InPIDIndex,
                  pid.u8PIDType, rc);
    return rc;
  }
  return PrevInList(l, u16InPIDIndex, pu16PrevPIDIndex);
}

ztErrCode TSP_GetPrevProgIndex(U16 u16InProgIndex, const TSInfo* p, U16* pu16PrevProgIndex) {
  if (p == nullptr || pu16PrevProgIndex == nullptr || u16InProgIndex >= p->u32InputProgramNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InProgIndex[%u],pstParamTS[%p],pu16PrevProgIndex[%p]\r\n", u16InProgIndex,
                  static_cast<const void*>(p), static_cast<void*>(pu16PrevProgIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // The owner comes from the stored record; TSP_GetInTSProgIndexList refuses it when it is outside
  // the TS array. That check is what lets TSP_DelInputProg index the TS array afterwards.
  const U16 ts = p->pInputProgram[u16InProgIndex].u16TSIndex;
  IndexInfoList l;
  const ztErrCode rc = TSP_GetInTSProgIndexList(ts, p, &l);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList Error:u16InProgIndex[%u],u16InTSIndex[%u],enErrCode[%08X]\r\n",
                  u16InProgIndex, ts, rc);
    return rc;
  }
  return PrevInList(l, u16InProgIndex, pu16PrevProgIndex);
}

// Goes through the elementary streams in chain order and takes the first one that TSP_GetPIDType
// classes as video. A programme without video gives ZT_ERR_TSP_NOT_EXIST without a log, so callers
// need to tell that from a real failure.
ztErrCode TSP_GetVideoPIDIndex(U16 u16InProgIndex, const TSInfo* p, U16* pu16VideoPIDIndex) {
  if (p == nullptr || pu16VideoPIDIndex == nullptr || u16InProgIndex >= p->u32InputProgramNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InProgIndex[%u],pstParamTS[%p],pu16VideoPIDIndex[%p]\r\n", u16InProgIndex,
                  static_cast<const void*>(p), static_cast<void*>(pu16VideoPIDIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  IndexInfoList l;
  const ztErrCode rc = TSP_GetInProgESPIDIndexList(u16InProgIndex, p, &l);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInProgESPIDIndexList Error:enErrCode[%08X]\r\n", rc);
    return rc;
  }
  for (U32 i = 0; i < l.u16IndexListNum; ++i) {
    if (TSP_GetPIDType(l.aru16IndexList[i], p) == VIDEO_PID) {
      *pu16VideoPIDIndex = l.aru16IndexList[i];
      return ZT_SUCCESS;
    }
  }
  return ZT_ERR_TSP_NOT_EXIST;
}

// ---- appending ----

ztErrCode TSP_AddProgToInputTS(U16 u16InTSIndex, U16 u16ProgIndex, TSInfo* p) {
  if (p == nullptr || u16InTSIndex >= p->u32InputTSNumber || u16ProgIndex >= p->u32InputProgramNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],u16ProgIndex[%u],pstParamTS[%p]\r\n", u16InTSIndex,
                  u16ProgIndex, static_cast<void*>(p));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Finding the tail walks the whole chain, so an inconsistent list is refused before anything is
  // changed.
  U16 last = INDEX_INVALID_VALUE;
  const ztErrCode rc = TSP_GetInTSLastProgIndex(u16InTSIndex, p, &last);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSLastProgIndex Error:u32Ret[%08X]\r\n", rc);
    return rc;
  }
  Input_TSStream& ts = p->pInputTS[u16InTSIndex];
  // For a chain 4 to 7, adding 2 sets the link of 7 to 2; for an empty chain the head becomes 2.
  // The new record is not touched, so the caller has to prepare its own link and its u16TSIndex,
  // and must not pass a record that is already on a chain: adding 4 again would make a loop.
  if (last == INDEX_INVALID_VALUE)
    ts.u16ProgramIndex = u16ProgIndex;
  else
    p->pInputProgram[last].u16NextIndex = u16ProgIndex;
  // Has to change together with the link, or the next walk finds a number that differs from the
  // chain.
  ++ts.u16ProgramNum;
  return ZT_SUCCESS;
}

// The caller must have set the record's type and u16TSIndex, because TSP_DelInputPID later finds
// the list to unlink from through these two fields.
ztErrCode TSP_AddEMMPIDToInputTS(U16 u16InTSIndex, U16 u16EMMPIDIndex, TSInfo* p) {
  if (p == nullptr || u16InTSIndex >= p->u32InputTSNumber || u16EMMPIDIndex >= p->u32InputPIDNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],u16EMMPIDIndex[%u],pstParamTS[%p]\r\n", u16InTSIndex,
                  u16EMMPIDIndex, static_cast<void*>(p));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U16 last = INDEX_INVALID_VALUE;
  const ztErrCode rc = TSP_GetInTSLastEMMPIDIndex(u16InTSIndex, p, &last);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSLastEMMPIDIndex Error:enErrCode[%08X]\r\n", rc);
    return rc;
  }
  Input_TSStream& ts = p->pInputTS[u16InTSIndex];
  // The tail is itself a PID record, so the link is written into the PID array; only the first
  // member is reached from the TS record.
  if (last == INDEX_INVALID_VALUE)
    ts.u16EMMPIDIndex = u16EMMPIDIndex;
  else
    p->pInputPID[last].u16NextIndex = u16EMMPIDIndex;
  ++ts.u16EMMPIDNumber;
  return ZT_SUCCESS;
}

// Works like the EMM variant on the other head and number. A record given to both would have its
// single link field used by two chains.
ztErrCode TSP_AddOhterPIDToInputTS(U16 u16InTSIndex, U16 u16OtherPIDIndex, TSInfo* p) {
  if (p == nullptr || u16InTSIndex >= p->u32InputTSNumber || u16OtherPIDIndex >= p->u32InputPIDNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],u16OtherPIDIndex[%u],pstParamTS[%p]\r\n", u16InTSIndex,
                  u16OtherPIDIndex, static_cast<void*>(p));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U16 last = INDEX_INVALID_VALUE;
  const ztErrCode rc = TSP_GetInTSLastOtherPIDIndex(u16InTSIndex, p, &last);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSLastOtherPIDIndex Error:enErrCode[%08X]\r\n", rc);
    return rc;
  }
  Input_TSStream& ts = p->pInputTS[u16InTSIndex];
  // The sentinel stands for an empty list here because the getter above succeeded; after an error
  // last would say nothing.
  if (last == INDEX_INVALID_VALUE)
    ts.u16OtherPIDIndex = u16OtherPIDIndex;
  else
    p->pInputPID[last].u16NextIndex = u16OtherPIDIndex;
  ++ts.u16OtherPIDNum;
  return ZT_SUCCESS;
}

// ---- deleting ----

namespace {

// A member met on a list is deleted only when it is a valid record of the list's kind and
// names the list's owner; anything else is an inconsistent database (from a damaged file).
bool PIDBelongs(const TSInfo* p, U16 idx, U8 type, U16 owner) {
  const Input_TSPID& r = p->pInputPID[idx];
  // The type test also keeps the recursion in TSP_DelInputPID one level deep: an ES PID deletes
  // only ES ECM PIDs, and their case does not call it again.
  if (r.u8ValidFlag != TSP_FLAG_VALID || r.u8PIDType != type) return false;
  switch (type) {
    case PID_TYPE_ESPID:
    case PID_TYPE_PS_ECMPID:
    case PID_TYPE_PCRPID:
      return r.u16ProgramIndex == owner;
    case PID_TYPE_ES_ECMPID:
      // Owner and member share one array for this kind, so a record that names itself as its owner
      // is refused as well.
      return r.u16PIDIndex == owner && idx != owner;
    // Covers EMM and other PIDs, the remaining types passed in by the callers here; both name a
    // TS.
    default:
      return r.u16TSIndex == owner;
  }
}

}  // namespace

// Frees the ECM PIDs of an elementary stream first, then finds the owner's head and number, takes
// the record off the chain and zeroes it. If a step fails, the record itself stays, but ECM PIDs
// deleted before that stay deleted.
ztErrCode TSP_DelInputPID(U16 u16InPIDIndex, TSInfo* p) {
  if (p == nullptr || u16InPIDIndex >= p->u32InputPIDNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InPIDIndex[%u],pstParamTS[%p]\r\n", u16InPIDIndex, static_cast<void*>(p));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // The reference remains usable to the end because nothing called on this path moves the PID
  // array.
  Input_TSPID& pid = p->pInputPID[u16InPIDIndex];
  const U8 type = pid.u8PIDType;
  // The owner whose head and count change.
  U16* head = nullptr;
  // Both pointers stay null when the stored owner is out of range, and that is turned into an
  // error before the chain is touched.
  U16* count = nullptr;
  switch (type) {
    // Returns from inside the case, as there is no chain to repair and no number to lower, only
    // the two PCR fields of the programme.
    case PID_TYPE_PCRPID: {
      if (pid.u16ProgramIndex >= p->u32InputProgramNumber) {
        TSP_LOG_ERROR("[%s:%d]Error,bad owner:u16InPIDIndex[%u],u16ProgramIndex[%u]\r\n", u16InPIDIndex,
                      pid.u16ProgramIndex);
        return ZT_ERR_TSP_TS_ERROR;
      }
      Input_TSProgram& pr = p->pInputProgram[pid.u16ProgramIndex];
      // Set to the invalid value and not to 0, because 0 is the index of a real record.
      pr.u16PCRIndex = INDEX_INVALID_VALUE;
      pr.u16PCRPID = INDEX_INVALID_VALUE;
      std::memset(&pid, 0, sizeof pid);
      return ZT_SUCCESS;
    }
    // The ECM PIDs have to go first: they name this record as their owner, and once it is zeroed
    // their chain can no longer be reached.
    case PID_TYPE_ESPID: {
      IndexInfoList l;
      ztErrCode rc = TSP_GetInPIDESECMPIDIndexList(u16InPIDIndex, p, &l);
      if (rc != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetInPIDESECMPIDIndexList Error:u16InPIDIndex[%u],enErrCode[%08X]\r\n",
                      u16InPIDIndex, rc);
        return rc;
      }
      // The list is a copy taken beforehand, so unlinking does not disturb the loop. With ECM PIDs
      // 5 and 6, deleting 5 moves the head to 6 and lowers the number to 1; then 6 is the head in
      // turn and the number becomes 0.
      for (U32 i = 0; i < l.u16IndexListNum; ++i) {
        const U16 ecm = l.aru16IndexList[i];
        // The check comes before the call because TSP_DelInputPID follows the record's own owner:
        // a foreign record would be taken off someone else's list.
        rc = PIDBelongs(p, ecm, PID_TYPE_ES_ECMPID, u16InPIDIndex) ? TSP_DelInputPID(ecm, p) : ZT_ERR_TSP_TS_ERROR;
        if (rc != ZT_SUCCESS) {
          TSP_LOG_ERROR("[%s:%d]TSP_DelInputPID Error:u16InPIDIndex[%u],ESECMPID[%u][%u],enErrCode[%08X]\r\n",
                        u16InPIDIndex, i, ecm, rc);
          return rc;
        }
      }
      if (pid.u16ProgramIndex < p->u32InputProgramNumber) {
        head = &p->pInputProgram[pid.u16ProgramIndex].u16PIDIndex;
        count = &p->pInputProgram[pid.u16ProgramIndex].u16ESNumber;
      }
      break;
    }
    // Both kinds belong to a TS and differ only in which head and number pair they use, so type
    // picks the pair.
    case PID_TYPE_EMMPID:
    case PID_TYPE_OTHERPID:
      if (pid.u16TSIndex < p->u32InputTSNumber) {
        Input_TSStream& ts = p->pInputTS[pid.u16TSIndex];
        head = type == PID_TYPE_EMMPID ? &ts.u16EMMPIDIndex : &ts.u16OtherPIDIndex;
        count = type == PID_TYPE_EMMPID ? &ts.u16EMMPIDNumber : &ts.u16OtherPIDNum;
      }
      break;
    case PID_TYPE_PS_ECMPID:
      if (pid.u16ProgramIndex < p->u32InputProgramNumber) {
        head = &p->pInputProgram[pid.u16ProgramIndex].u16PSECMPIDIndex;
        count = &p->pInputProgram[pid.u16ProgramIndex].u16PSECMPIDNumber;
      }
      break;
    // The head and number are fields of the elementary stream's PID record. When the deletion
    // comes from that stream's own case, they shrink while its loop is running.
    case PID_TYPE_ES_ECMPID:
      if (pid.u16PIDIndex < p->u32InputPIDNumber) {
        head = &p->pInputPID[pid.u16PIDIndex].u16ESECMPIDIndex;
        count = &p->pInputPID[pid.u16PIDIndex].u16ESECMPIDNumber;
      }
      break;
    default:
      TSP_LOG_ERROR("[%s:%d]Error,unknown pid type:u16InPIDIndex[%u],u8PIDType[%u]\r\n", u16InPIDIndex, type);
      return ZT_ERR_TSP_TS_ERROR;
  }
  U16 prev = INDEX_INVALID_VALUE;
  // Without a usable owner the look-up is skipped and the error path below is taken.
  const ztErrCode rc = head == nullptr ? ZT_ERR_TSP_TS_ERROR : TSP_GetPrevPIDIndex(u16InPIDIndex, p, &prev);
  if (rc == ZT_SUCCESS) {
    // With 4 to 7 to 2, deleting 7 links 4 to 2. Deleting 4 goes to the next branch, where the
    // head becomes 7.
    p->pInputPID[prev].u16NextIndex = pid.u16NextIndex;
  } else if (rc == ZT_ERR_TSP_NOT_EXIST) {
    *head = pid.u16NextIndex;
  } else {
    // The branches differ only in the log text. Nothing has been unlinked at this point.
    if (type == PID_TYPE_PS_ECMPID)
      TSP_LOG_ERROR("[%s:%d]TSP_GetPrevPSECMPIDIndex Error:u16InPIDIndex[%u],enErrCode[%08X]\r\n", u16InPIDIndex, rc);
    else if (type == PID_TYPE_ES_ECMPID)
      TSP_LOG_ERROR("[%s:%d]TSP_GetPrevESECMPIDIndex Error:u16InPIDIndex[%u],enErrCode[%08X]\r\n", u16InPIDIndex, rc);
    else
      TSP_LOG_ERROR("[%s:%d]TSP_GetPrevPIDIndex Error:u16InPIDIndex[%u],enErrCode[%08X]\r\n", u16InPIDIndex, rc);
    return rc;
  }
  // Cannot go below 0: the record was found on a list whose length matched this number, so it was
  // at least 1.
  --*count;
  // Must come last, since the relinking above reads the record's link. Zeroing also clears the
  // valid flag.
  std::memset(&pid, 0, sizeof pid);
  return ZT_SUCCESS;
}

// Works from the outside in: destinations, PCR PID, elementary streams with their ECM PIDs,
// programme ECM PIDs, and last the programme's place in its TS. A failure stops at once and what
// was freed before is not brought back, so callers must treat an error as a partly deleted
// programme.
ztErrCode TSP_DelInputProg(U16 u16InProgIndex, TSInfo* p) {
  if (p == nullptr || u16InProgIndex >= p->u32InputProgramNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InProgIndex[%u],pstParamTS[%p]\r\n", u16InProgIndex, static_cast<void*>(p));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // An empty Dest is processed while the programme and its PIDs are still complete; an error
  // leaves before this method has freed anything.
  Dest none{};
  ztErrCode rc = TSP_ProcessProgDest(u16InProgIndex, &none, p);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_ProcessProgDest Error:u16InProgIndex[%u],enErrCode[%08X]\r\n", u16InProgIndex, rc);
    return rc;
  }
  const U16 pcr = p->pInputProgram[u16InProgIndex].u16PCRIndex;
  // An index outside the PID array means the programme has no PCR record, which is no error.
  if (pcr < p->u32InputPIDNumber) {
    rc = PIDBelongs(p, pcr, PID_TYPE_PCRPID, u16InProgIndex) ? TSP_DelInputPID(pcr, p) : ZT_ERR_TSP_TS_ERROR;
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_DelInputPCRPID Error:u16Index[%u],enErrCode[%08X]\r\n", pcr, rc);
      return rc;
    }
  }
  // One list object serves both PID kinds in turn; each getter call replaces its contents, so a
  // loop has to finish before the next call.
  IndexInfoList l;
  rc = TSP_GetInProgESPIDIndexList(u16InProgIndex, p, &l);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInProgESPIDIndexList Error:u16InProgIndex[%u],enErrCode[%08X]\r\n", u16InProgIndex,
                  rc);
    return rc;
  }
  for (U32 i = 0; i < l.u16IndexListNum; ++i) {
    const U16 es = l.aru16IndexList[i];
    // TSP_DelInputPID also removes the stream's own ECM PIDs, so they need no loop here.
    rc = PIDBelongs(p, es, PID_TYPE_ESPID, u16InProgIndex) ? TSP_DelInputPID(es, p) : ZT_ERR_TSP_TS_ERROR;
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_DelInputPID Error:u16InProgIndex[%u],ES[%u][%u],enErrCode[%08X]\r\n",
                    u16InProgIndex, i, es, rc);
      return rc;
    }
  }
  // These belong to the programme directly and are not reached by the loop over the streams.
  rc = TSP_GetInProgPSECMPIDIndexList(u16InProgIndex, p, &l);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInProgPSECMPIDIndexList Error:u16InProgIndex[%u],enErrCode[%08X]\r\n",
                  u16InProgIndex, rc);
    return rc;
  }
  for (U32 i = 0; i < l.u16IndexListNum; ++i) {
    const U16 ecm = l.aru16IndexList[i];
    rc = PIDBelongs(p, ecm, PID_TYPE_PS_ECMPID, u16InProgIndex) ? TSP_DelInputPID(ecm, p) : ZT_ERR_TSP_TS_ERROR;
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_DelInputPID Error:u16InProgIndex[%u],PSECM[%u][%u],enErrCode[%08X]\r\n",
                    u16InProgIndex, i, ecm, rc);
      return rc;
    }
  }
  U16 prev = INDEX_INVALID_VALUE;
  // The programme's u16TSIndex must still be in place, because the predecessor is looked up on
  // that TS's chain. For programmes 3, 8, 5 deleting 8 links 3 to 5, and deleting 3 makes 8 the
  // head.
  rc = TSP_GetPrevProgIndex(u16InProgIndex, p, &prev);
  Input_TSProgram& pr = p->pInputProgram[u16InProgIndex];
  if (rc == ZT_SUCCESS) {
    p->pInputProgram[prev].u16NextIndex = pr.u16NextIndex;
  } else if (rc == ZT_ERR_TSP_NOT_EXIST) {
    p->pInputTS[pr.u16TSIndex].u16ProgramIndex = pr.u16NextIndex;  // the getter checked the owner
  } else {
    TSP_LOG_ERROR("[%s:%d]TSP_GetPrevProgIndex Error:u16InProgIndex[%u],enErrCode[%08X]\r\n", u16InProgIndex, rc);
    return rc;
  }
  // Reached only after the programme was found on this TS's list, so the index is in range and the
  // number is at least 1.
  --p->pInputTS[pr.u16TSIndex].u16ProgramNum;
  std::memset(&pr, 0, sizeof pr);
  return ZT_SUCCESS;
}

// Empties the TS list by list and then clears its record. The order matters: programmes, PIDs and
// NIT sections are reachable only through the heads in the TS record, so that record goes last. An
// error leaves the TS in place with whatever members are still on its lists.
ztErrCode TSP_DelInputTS(U16 u16InTSIndex, TSInfo* p) {
  if (p == nullptr || u16InTSIndex >= p->u32InputTSNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u16InTSIndex[%u],pstParamTS[%p]\r\n", u16InTSIndex, static_cast<void*>(p));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Done for the TS as a whole before its programmes go; TSP_DelInputProg does the same again for
  // a single programme.
  Dest none{};
  ztErrCode rc = TSP_ProcessTSDest(u16InTSIndex, &none, p);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_ProcessTSDest Error:u16InTSIndex[%u],enErrCode[%08X]\r\n", u16InTSIndex, rc);
    return rc;
  }
  IndexInfoList l;
  rc = TSP_GetInTSProgIndexList(u16InTSIndex, p, &l);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList Error:u16InTSIndex[%u],enErrCode[%08X]\r\n", u16InTSIndex, rc);
    return rc;
  }
  // Walks a copy of the chain, since TSP_DelInputProg changes the head and the number in the TS
  // record with each programme.
  for (U32 i = 0; i < l.u16IndexListNum; ++i) {
    const U16 idx = l.aru16IndexList[i];
    const Input_TSProgram& pr = p->pInputProgram[idx];
    // The same test PIDBelongs makes for PIDs: a programme that names another TS would be unlinked
    // over there, leaving this list unchanged.
    const bool mine = pr.u8ValidFlag == TSP_FLAG_VALID && pr.u16TSIndex == u16InTSIndex;
    rc = mine ? TSP_DelInputProg(idx, p) : ZT_ERR_TSP_TS_ERROR;
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_DelInputProg Error:u16InTSIndex[%u],ProgNum[%u],Prog[%u][%u],enErrCode[%08X]\r\n",
                    u16InTSIndex, l.u16IndexListNum, i, idx, rc);
      return rc;
    }
  }
  // Refills the list that held the programme indexes; from here on the entries address the PID
  // array.
  rc = TSP_GetInTSEMMPIDIndexList(u16InTSIndex, p, &l);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSEMMPIDIndexList Error:enErrCode[%08X]\r\n", rc);
    return rc;
  }
  for (U32 i = 0; i < l.u16IndexListNum; ++i) {
    const U16 idx = l.aru16IndexList[i];
    // The owner passed is the TS index, matching the field that PIDBelongs compares for this type.
    rc = PIDBelongs(p, idx, PID_TYPE_EMMPID, u16InTSIndex) ? TSP_DelInputPID(idx, p) : ZT_ERR_TSP_TS_ERROR;
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_DelInputEMM Error:u16InTSIndex[%u],EMMNum[%u],EMM[%u][%u],enErrCode[%08X]\r\n",
                    u16InTSIndex, l.u16IndexListNum, i, idx, rc);
      return rc;
    }
  }
  // The last of the counted lists. The NIT sections below have no stored number and are handled by
  // a walk of their own.
  rc = TSP_GetInTSOtherPIDIndexList(u16InTSIndex, p, &l);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSOtherPIDIndexList Error:u16InTSIndex[%u],enErrCode[%08X]\r\n", u16InTSIndex, rc);
    return rc;
  }
  for (U32 i = 0; i < l.u16IndexListNum; ++i) {
    const U16 idx = l.aru16IndexList[i];
    rc = PIDBelongs(p, idx, PID_TYPE_OTHERPID, u16InTSIndex) ? TSP_DelInputPID(idx, p) : ZT_ERR_TSP_TS_ERROR;
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR(
          "[%s:%d]TSP_DelInputOtherPID Error:u16InTSIndex[%u],OtherPIDNum[%u],OtherPID[%u][%u],enErrCode[%08X]\r\n",
          u16InTSIndex, l.u16IndexListNum, i, idx, rc);
      return rc;
    }
  }
  // The NIT chain: bounded like every walk, and only sections of this TS are freed (a freed
  // record ends the walk, so a looped chain cannot send it round again).
  U32 idx = p->pInputTS[u16InTSIndex].u16NITIndex;
  for (U32 n = 0; n < MAX_INDEX_LIST_NUMBER && p->pInputTable != nullptr && idx < p->u32InputTableNumber; ++n) {
    TSTable& t = p->pInputTable[idx];
    // A foreign or free section just ends the walk and the TS is still deleted, unlike the lists
    // above, where a wrong member is an error.
    if (t.u8ValidFlag != TSP_FLAG_VALID || t.u16TSIndex != u16InTSIndex) break;
    // The link has to be read before the record is cleared; afterwards it would be 0 and the walk
    // would go on at table 0.
    idx = t.u16NextIndex;
    std::memset(&t, 0, sizeof t);
  }
  // A TS record is on no chain, so there is no neighbour to relink.
  std::memset(&p->pInputTS[u16InTSIndex], 0, sizeof(Input_TSStream));
  return ZT_SUCCESS;
}

// Deletes under the mutex, then brings the flags, the input LUT and the stored file in line with
// what is left. Deleting a channel that has no TS is a success, so a repeated call does no harm.
ztErrCode TSP_DelInputTSByChannel(U16 u16Channel) {
  TSInfo* p = TSP_GetTSParamHandle();
  // Held until the file is written, so the look-up, deletion and saved image belong to one state.
  // Every return below has to unlock first.
  TSP_MutexLock();
  U16 ts = INDEX_INVALID_VALUE;
  ztErrCode rc = TSP_GetInputTSIndex(u16Channel, p, &ts);
  if (rc == ZT_ERR_TSP_NOT_EXIST) {
    TSP_MutexUnlock();
    return ZT_SUCCESS;
  }
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInputTSIndex Error,u16Channel[%u],enErrCode[%08X]\r\n", u16Channel, rc);
    TSP_MutexUnlock();
    return rc;
  }
  // If this fails, the steps below are skipped and ts.config keeps its last stored content,
  // although the database in memory may already have lost some records.
  rc = TSP_DelInputTS(ts, p);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_DelInputTS Error,u16Channel[%u],u16InTSIndex[%u],enErrCode[%08X]\r\n", u16Channel, ts,
                  rc);
    TSP_MutexUnlock();
    return rc;
  }
  // A failure here or in the LUT step is logged and does not stop the sequence, so the deletion
  // still reaches the file.
  rc = TSP_SetBypassAndMUXFlag(p);
  if (rc != ZT_SUCCESS) TSP_LOG_ERROR("[%s:%d]TSP_SetBypassAndMUXFlag Error:enErrCode[%08X]\r\n", rc);
  rc = TSP_SetInputLUT(p);
  if (rc != ZT_SUCCESS) TSP_LOG_ERROR("[%s:%d]TSP_SetInputLUT Error:enErrCode[%08X]\r\n", rc);
  // Comes last so that the file includes what the two steps before may have changed in the
  // database. It overwrites rc, so the caller learns the result of the store and not that of the
  // flag or LUT step.
  rc = TSP_StoreTSConfiguration();
  if (rc != ZT_SUCCESS) TSP_LOG_ERROR("[%s:%d]TSP_StoreTSConfiguration Error,enErrCode[%08X]\r\n", rc);
  TSP_MutexUnlock();
  return rc;
}
