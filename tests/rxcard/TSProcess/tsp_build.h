// Builds TS databases the way the scanner and the descrambling path do, through the database's
// own free-record searches, initialisers and appends. Shared by the tests, the fuzz targets and
// the benchmarks. Each builder returns the new record's index, or 0xFFFF when a step failed.
#pragma once
#include "TSProcess/tsp.h"

namespace tsp_build {

// Asks the given search for a single free record. The list is read only after ZT_SUCCESS, since it
// starts uninitialised; any other result becomes INDEX_INVALID_VALUE, which the builders pass on
// to their caller.
inline U16 FreeIndex(ztErrCode (*getter)(IndexInfoList*, TSInfo*, U32), TSInfo* p) {
  IndexInfoList l;
  return getter(&l, p, 1) == ZT_SUCCESS ? l.aru16IndexList[0] : INDEX_INVALID_VALUE;
}

inline U16 AddTS(TSInfo* p, U16 channel) {
  const U16 i = FreeIndex(TSP_GetUnusedInputTSIndexList, p);
  if (i != INDEX_INVALID_VALUE) TSP_InitInputTS(i, channel, p);
  return i;
}

// The record is initialised and filled before it is appended to the TS, so the chain gets a record
// that already has its ids. A failed append also returns INDEX_INVALID_VALUE, although the record
// has been filled by then.
inline U16 AddProg(TSInfo* p, U16 ts, U16 service_id, U16 pmt_pid = 0x100) {
  const U16 i = FreeIndex(TSP_GetUnusedInputProgIndexList, p);
  if (i == INDEX_INVALID_VALUE) return i;
  TSP_InitInputProgram(ts, i, p);
  p->pInputProgram[i].u16ServiceID = service_id;
  p->pInputProgram[i].u16PMTPID = pmt_pid;
  if (TSP_AddProgToInputTS(ts, i, p) != ZT_SUCCESS) return INDEX_INVALID_VALUE;
  return i;
}

// Appends PID record i to the chain head/count of its owner (the scanner links these itself).
inline void LinkPID(TSInfo* p, U16& head, U16& count, U16 i) {
  // The count decides whether the chain is empty, not the head, so whatever head holds at count 0
  // is overwritten.
  if (count == 0) {
    head = i;
  } else {
    // The walk ends at the first INDEX_INVALID_VALUE. Record i's own next index is not written
    // here, so it must already hold that end mark, or later walks would run past it.
    U16 last = head;
    while (p->pInputPID[last].u16NextIndex != INDEX_INVALID_VALUE) last = p->pInputPID[last].u16NextIndex;
    p->pInputPID[last].u16NextIndex = i;
  }
  ++count;
}

// Takes and fills a PID record but links it nowhere; that is left to the caller. src is the
// owner's index and its meaning follows the type: a programme for ES, PS ECM and PCR, an ES PID
// record for ES ECM, a TS for EMM and other PIDs.
inline U16 NewPID(TSInfo* p, U8 type, U16 src, U16 pid) {
  const U16 i = FreeIndex(TSP_GetUnusedInputPIDIndexList, p);
  if (i == INDEX_INVALID_VALUE) return i;
  TSP_InitInputPID(type, src, i, p);
  p->pInputPID[i].u16PID = pid;
  // Both PID fields start equal, so the record begins without a remap.
  p->pInputPID[i].u16NewPID = pid;
  return i;
}

inline U16 AddES(TSInfo* p, U16 prog, U16 pid, U8 stream_type) {
  const U16 i = NewPID(p, PID_TYPE_ESPID, prog, pid);
  if (i == INDEX_INVALID_VALUE) return i;
  p->pInputPID[i].u8StreamType = stream_type;
  Input_TSProgram& pr = p->pInputProgram[prog];
  LinkPID(p, pr.u16PIDIndex, pr.u16ESNumber, i);
  return i;
}

inline U16 AddPSECM(TSInfo* p, U16 prog, U16 pid) {
  const U16 i = NewPID(p, PID_TYPE_PS_ECMPID, prog, pid);
  if (i == INDEX_INVALID_VALUE) return i;
  Input_TSProgram& pr = p->pInputProgram[prog];
  LinkPID(p, pr.u16PSECMPIDIndex, pr.u16PSECMPIDNumber, i);
  return i;
}

inline U16 AddESECM(TSInfo* p, U16 es, U16 pid) {
  const U16 i = NewPID(p, PID_TYPE_ES_ECMPID, es, pid);
  if (i == INDEX_INVALID_VALUE) return i;
  // The owner is itself a record of the PID array, so the reference is taken only once NewPID has
  // finished its search.
  Input_TSPID& owner = p->pInputPID[es];
  LinkPID(p, owner.u16ESECMPIDIndex, owner.u16ESECMPIDNumber, i);
  return i;
}

// The PCR gets a record of its own, held by index and in no chain, so it does not raise
// u16ESNumber. When the PCR runs on an ES PID, as in AddFullProg, two records carry the same PID.
inline U16 SetPCR(TSInfo* p, U16 prog, U16 pid) {
  const U16 i = NewPID(p, PID_TYPE_PCRPID, prog, pid);
  if (i == INDEX_INVALID_VALUE) return i;
  p->pInputProgram[prog].u16PCRIndex = i;
  p->pInputProgram[prog].u16PCRPID = pid;
  return i;
}

inline U16 AddEMM(TSInfo* p, U16 ts, U16 pid) {
  const U16 i = NewPID(p, PID_TYPE_EMMPID, ts, pid);
  // The left side of the || is tested first, so an invalid index never reaches the append.
  if (i == INDEX_INVALID_VALUE || TSP_AddEMMPIDToInputTS(ts, i, p) != ZT_SUCCESS) return INDEX_INVALID_VALUE;
  return i;
}

inline U16 AddOther(TSInfo* p, U16 ts, U16 pid) {
  const U16 i = NewPID(p, PID_TYPE_OTHERPID, ts, pid);
  if (i == INDEX_INVALID_VALUE || TSP_AddOhterPIDToInputTS(ts, i, p) != ZT_SUCCESS) return INDEX_INVALID_VALUE;
  return i;
}

inline U16 AddNIT(TSInfo* p, U16 ts, U8 section) {
  const U16 i = FreeIndex(TSP_GetUnusedInputTableIndexList, p);
  if (i == INDEX_INVALID_VALUE) return i;
  TSP_InitInputTable(ts, i, p);
  TSTable& t = p->pInputTable[i];
  t.u8TableType = TABLE_TYPE_NIT;
  t.u16PID = 0x10;
  t.u16TableID = 0x40;
  t.u16SectionNumber = section;
  t.u16TableInfoLen = 16;
  // Follows the link fields rather than the records, so an empty chain and a filled one end in the
  // same write through link. Tables are chained in call order, whatever their section numbers.
  U16* link = &p->pInputTS[ts].u16NITIndex;
  while (*link != INDEX_INVALID_VALUE) link = &p->pInputTable[*link].u16NextIndex;
  *link = i;
  return i;
}

// A full programme: PCR, a video and an audio ES (the video with one ES ECM), one PS ECM.
inline U16 AddFullProg(TSInfo* p, U16 ts, U16 sid) {
  // The programme uses base to base + 4: sid 0x10 gives PMT 0x110, video and PCR 0x111, audio
  // 0x112, ES ECM 0x113 and PS ECM 0x114. Service ids less than 5 apart therefore share PIDs. The
  // modulo keeps the highest PID at 0x1103, within 13 bits.
  const U16 base = static_cast<U16>(0x100 + (sid % 0x1000));
  const U16 prog = AddProg(p, ts, sid, base);
  if (prog == INDEX_INVALID_VALUE) return prog;
  const U16 video = AddES(p, prog, static_cast<U16>(base + 1), 0x1B);
  // The order matters: video is checked before AddESECM uses it as an index. A failure stops the
  // chain of calls and leaves the records made so far in the database.
  if (SetPCR(p, prog, static_cast<U16>(base + 1)) == INDEX_INVALID_VALUE || video == INDEX_INVALID_VALUE ||
      AddESECM(p, video, static_cast<U16>(base + 3)) == INDEX_INVALID_VALUE ||
      AddES(p, prog, static_cast<U16>(base + 2), 0x0F) == INDEX_INVALID_VALUE ||
      AddPSECM(p, prog, static_cast<U16>(base + 4)) == INDEX_INVALID_VALUE)
    return INDEX_INVALID_VALUE;
  return prog;
}

// ---- CAM output model ----

inline U16 AddOutProg(TSInfo* p, U16 out_ts, U16 src_prog, U16 service_id) {
  const U16 i = FreeIndex(TSP_GetUnusedOutputProgIndexList, p);
  if (i == INDEX_INVALID_VALUE) return i;
  Output_TSProgram& o = p->pOutputProgram[i];
  TSP_InitOutputProg(&o, &p->pInputProgram[src_prog]);
  o.u8ValidFlag = TSP_FLAG_VALID;
  o.u16TSIndex = out_ts;
  o.u16ProgramIndex = i;
  o.u16NextProgramIndex = INDEX_INVALID_VALUE;
  // The output programme starts with chains of its own, to be filled by AddOutPID. That function
  // goes by the counts, which stay as TSP_InitOutputProg left them.
  o.u16PIDIndex = o.u16PSECMPIDIndex = o.u16PCRIndex = INDEX_INVALID_VALUE;
  o.u16ServiceID = service_id;
  o.u16PMTPID = o.u16OldPMTPID;
  o.u16PCRPID = o.u16OldPCRPID;
  U16 last = INDEX_INVALID_VALUE;
  // The TS is changed only after this lookup succeeds; INDEX_INVALID_VALUE in last then means that
  // it has no programme yet.
  if (TSP_GetOutTSLastProgIndex(out_ts, p, &last) != ZT_SUCCESS) return INDEX_INVALID_VALUE;
  Output_TSStream& ts = p->pOutputTS[out_ts];
  if (last == INDEX_INVALID_VALUE)
    ts.u16ProgramIndex = i;
  else
    p->pOutputProgram[last].u16NextProgramIndex = i;
  ++ts.u16ProgramNum;
  return i;
}

// The chain also fixes what owner means in AddOutPID: an output TS for kTSEMM and kTSOther, an
// output programme for kProgES and kProgPSECM, an output PID for kESECM.
enum class OutChain { kTSEMM, kTSOther, kProgES, kProgPSECM, kESECM };

// An output PID made from input PID src, appended to a chain of the owner; out_pid remaps it.
inline U16 AddOutPID(TSInfo* p, U16 src, U16 out_ts, OutChain chain, U16 owner, U16 out_pid) {
  const U16 i = FreeIndex(TSP_GetUnusedOutputPIDIndexList, p);  // may move the PID array
  if (i == INDEX_INVALID_VALUE) return i;
  // References and pointers into the output PID array are taken only from here on, as one taken
  // before the search could be left dangling.
  Output_TSPID& o = p->pOutputPID[i];
  TSP_InitOutputPID(&o, &p->pInputPID[src]);
  o.u8ValidFlag = TSP_FLAG_VALID;
  o.u32TSIndex = out_ts;
  o.u32ProgramIndex = (chain == OutChain::kProgES || chain == OutChain::kProgPSECM) ? owner : INDEX_INVALID_VALUE;
  o.u32PIDIndex = chain == OutChain::kESECM ? owner : INDEX_INVALID_VALUE;
  o.u32NextPIDIndex = INDEX_INVALID_VALUE;
  o.u16ESECMPIDIndex = INDEX_INVALID_VALUE;
  o.u16PID = out_pid;
  U16* head = nullptr;
  U16* count = nullptr;
  switch (chain) {
    case OutChain::kTSEMM: head = &p->pOutputTS[owner].u16EMMPIDIndex; count = &p->pOutputTS[owner].u16EMMPIDNumber; break;
    case OutChain::kTSOther: head = &p->pOutputTS[owner].u16OtherPIDIndex; count = &p->pOutputTS[owner].u16OtherPIDNum; break;
    case OutChain::kProgES: head = &p->pOutputProgram[owner].u16PIDIndex; count = &p->pOutputProgram[owner].u16ESNumber; break;
    case OutChain::kProgPSECM: head = &p->pOutputProgram[owner].u16PSECMPIDIndex; count = &p->pOutputProgram[owner].u16PSECMPIDNumber; break;
    case OutChain::kESECM: head = &p->pOutputPID[owner].u16ESECMPIDIndex; count = &p->pOutputPID[owner].u16ESECMPIDNumber; break;
  }
  // As in LinkPID, a count of 0 means an empty chain and the old head value is ignored.
  if (*count == 0) {
    *head = i;
  } else {
    U32 last = *head;
    while (p->pOutputPID[last].u32NextPIDIndex != INDEX_INVALID_VALUE) last = p->pOutputPID[last].u32NextPIDIndex;
    p->pOutputPID[last].u32NextPIDIndex = i;
  }
  ++*count;
  return i;
}

}  // namespace tsp_build
