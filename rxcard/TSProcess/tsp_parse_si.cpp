// SI parse of one input stream into a model: presence scan, PAT, CAT, NIT (raw), SDT and
// PMTs through the scanner, the parsed tables turned into database records, and the PIDs
// no table names as other PIDs.
#include <algorithm>
#include <cstring>

#include "TSProcess/tsp.h"
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_scanner.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "hal/sinks.h"

// Fills one input stream of a TSInfo from what the scanner sees on a channel. TSP_ParseSI drives
// the work: it takes the list of present PIDs, reads sections into the scanner's buffer, has them
// parsed, and hands the tables to the TSP_SetInput functions, which reserve records and link them
// by index. The PAT step must run first, because the SDT and PMT steps fill programme records that
// it creates. A second list gathers the PIDs already accounted for, and the remainder become other
// PIDs. The Print functions walk the finished chains to the console.
#define SIP_LOG_DEBUG(fmt, ...) log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, fmt, ##__VA_ARGS__)

namespace {

// Applies when the stream has no PAT: of 350 present PIDs the first 200 of the list are stored and
// the other 150 are left out.
constexpr U16 kMaxOtherPidNoPat = 200;  // MAX_OTHERPID_NUM

// The null test stands first, so the size is not read through a null model.
bool TsIndexOk(const TSInfo* p, U16 ts) { return p != nullptr && ts < p->u32InputTSNumber; }

// Length of the longest run of whole descriptors of loop[0, len) that fits cap bytes.
U16 WholeDescriptorsWithin(const U8* loop, U32 len, U32 cap) {
  U32 pos = 0;
  // A descriptor is a tag byte, a length byte and that many data bytes, so two bytes must be left
  // before the length can be read. A single stray byte at the end is dropped.
  while (pos + 2 <= len) {
    const U32 next = pos + 2 + loop[pos + 1];
    // Take descriptors with 10 and 20 data bytes and a cap of 25: the first ends at 12, the second
    // would end at 34, so the result is 12. A descriptor that claims to run past len ends the walk
    // in the same way.
    if (next > len || next > cap) break;
    pos = next;
  }
  return static_cast<U16>(pos);
}

// Copies a descriptor loop into a record field of cap bytes; a longer loop is cut after its
// last whole descriptor that fits, and logged.
U16 CopyLoop(U8* field, U32 cap, const U8* loop, U32 len, const char* what, U16 owner) {
  // A loop that fits is copied as it is, without a look at its descriptors. The return value is
  // the number of bytes stored, and callers must keep that as the record's length, not the length
  // received.
  U32 take = len;
  if (len > cap) {
    take = WholeDescriptorsWithin(loop, len, cap);
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[%s:%d]%s[%u] loop of %u bytes cut to %u\r\n", "CopyLoop", __LINE__,
               what, owner, len, take);
  }
  std::memcpy(field, loop, take);
  return static_cast<U16>(take);
}

// Adds a PID to the list unless it is there already, so the callers can name the same PID from
// several tables.
void Name(PIDINFO& named, U16 pid) {
  if (TSP_IsPIDExist(pid, &named)) return;
  if (named.u16PIDNum >= MAX_PID_NUMBER) return;  // cannot happen: at most 8191 distinct PIDs
  named.aru16PIDList[named.u16PIDNum++] = pid;
}

}  // namespace

// Creates one programme record per PAT entry and appends them to the stream's programme chain.
// Service names, streams and ECMs are filled in later by the SDT and PMT functions, which depend
// on these records.
ztErrCode TSP_SetInputPATInfo(U16 u16InTSIndex, const PATTable_t* pstPATTable, TSInfo* pstParamTS) {
  if (pstPATTable == nullptr || !TsIndexOk(pstParamTS, u16InTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error,pstPATTable[%p],pstParamTS[%p],u16InTSIndex[%u]\r\n",
                  static_cast<const void*>(pstPATTable), static_cast<void*>(pstParamTS), u16InTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Entries beyond the limit are dropped without an error, unlike in the CAT and SDT functions,
  // which reject a count that is too large.
  const U16 n = std::min<U16>(pstPATTable->u16ProgramCount, MAX_PROGRAMS_NUMBER_IN_PAT);
  IndexInfoList list;
  // Both calls that can fail come before the first write to the stream, so an error here leaves
  // its chain and count as they were.
  ztErrCode rc = TSP_GetUnusedInputProgIndexList(&list, pstParamTS, n);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetUnusedInputProgIndexList Error,enErrCode[%08X]\r\n", rc);
    return rc;
  }
  U16 last = INDEX_INVALID_VALUE;
  rc = TSP_GetInTSLastProgIndex(u16InTSIndex, pstParamTS, &last);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSLastProgIndex Error,enErrCode[%08X]\r\n", rc);
    return rc;
  }
  // The reference is taken after the records have been reserved, since reserving may move the
  // arrays of the model.
  Input_TSStream& ts = pstParamTS->pInputTS[u16InTSIndex];
  ts.u16TransportStreamID = pstPATTable->u16TransportStreamID;
  for (U16 k = 0; k < n; ++k) {
    const U16 idx = list.aru16IndexList[k];
    TSP_InitInputProgram(u16InTSIndex, idx, pstParamTS);
    Input_TSProgram& pr = pstParamTS->pInputProgram[idx];
    // The new service ID and new PMT PID start out equal to the received ones, which means no
    // remapping.
    pr.u16ServiceID = pr.u16NewServiceID = pstPATTable->arstProgramInfo[k].u16ServiceId;
    pr.u16PMTPID = pr.u16NewPMTPID = pstPATTable->arstProgramInfo[k].u16PMTPid;
    // With an empty chain and reserved records 5 and 8, the head becomes 5 and record 5 links to
    // 8. If the chain already ended at record 3, the head stays and record 3 links to 5.
    if (last == INDEX_INVALID_VALUE)
      ts.u16ProgramIndex = idx;
    else
      pstParamTS->pInputProgram[last].u16NextIndex = idx;
    last = idx;
  }
  // The count is added to, not set, because the chain may have held programmes before. It has to
  // match the number of linked records.
  ts.u16ProgramNum = static_cast<U16>(ts.u16ProgramNum + n);
  return ZT_SUCCESS;
}

// Checks the parsed table completely, reserves the records for it in one request and then fills
// the programme, so a bad table or a failed request leaves the programme unchanged. Unlike the PAT
// and CAT functions it builds the programme's chains from scratch instead of appending.
ztErrCode TSP_SetInputPMTInfo(U16 u16ProgramIndex, const PMTTable_t* pstPMTTable, TSInfo* pstParamTS) {
  if (pstPMTTable == nullptr || pstParamTS == nullptr || u16ProgramIndex >= pstParamTS->u32InputProgramNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error,pstPMTTable[%p],pstParamTS[%p],u16ProgramIndex[%u]\r\n",
                  static_cast<const void*>(pstPMTTable), static_cast<void*>(pstParamTS), u16ProgramIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const PMTTable_t& t = *pstPMTTable;
  bool es_ca_ok = true;
  // The loop is capped at the array size, since a count that is too large is rejected only after
  // it; without the cap the check itself would read past arstPMTESInfo.
  for (U16 e = 0; e < std::min<U16>(t.u8EsNum, MAX_ES_NUM_IN_PMT); ++e)
    es_ca_ok = es_ca_ok && t.arstPMTESInfo[e].u8CaSysNum <= MAX_CASYS_NUM_IN_PMT &&
               t.arstPMTESInfo[e].u16ESInfoLen <= MAX_ES_INFO_LEN;
  if (t.u8EsNum > MAX_ES_NUM_IN_PMT || t.u8CaSysNum > MAX_CASYS_NUM_IN_PMT || t.u16ProgInfoLen > MAX_PROGRAM_INFO_LEN ||
      !es_ca_ok) {
    TSP_LOG_ERROR("[%s:%d]Input Error,u8EsNum[%u],u8CaSysNum[%u],u16ProgInfoLen[%u]\r\n", t.u8EsNum, t.u8CaSysNum,
                  t.u16ProgInfoLen);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // PCR PID 8191 in a PMT means that the programme has no PCR, so 8190 is the highest real value.
  const bool has_pcr = t.u16PCRPID <= 8190;
  // A PMT with a PCR, two streams with 1 and 2 CA entries, and one CA entry at programme level
  // needs 1 + 2 + 1 + 3 = 7 records. The code below must use exactly as many, because next is not
  // checked against the list size; a new kind of record has to be counted here as well.
  U32 need = (has_pcr ? 1u : 0u) + t.u8EsNum + t.u8CaSysNum;
  for (U16 e = 0; e < t.u8EsNum; ++e) need += t.arstPMTESInfo[e].u8CaSysNum;
  IndexInfoList list;
  const ztErrCode rc = TSP_GetUnusedInputPIDIndexList(&list, pstParamTS, need);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetUnusedInputPIDIndexList Error,enErrCode[%08X],u32NeedNum[%u]\r\n", rc, need);
    return rc;
  }
  // Indexes are handed out in record order; the arrays do not move from here on.
  U32 next = 0;
  Input_TSPID* pids = pstParamTS->pInputPID;
  Input_TSProgram& pr = pstParamTS->pInputProgram[u16ProgramIndex];
  pr.u8VersionNumber = t.u8VersionNum;
  pr.u16PCRIndex = INDEX_INVALID_VALUE;
  // Without a PCR the field holds MAX_PID_NUMBER and the index stays INDEX_INVALID_VALUE, so
  // readers can tell it from a PCR on PID 0.
  pr.u16PCRPID = has_pcr ? t.u16PCRPID : MAX_PID_NUMBER;
  pr.u16NewPCRPID = pr.u16PCRPID;
  // The PCR gets a record of its own even when an elementary stream has the same PID, so one PID
  // can appear in two records of a programme.
  if (has_pcr) {
    const U16 idx = list.aru16IndexList[next++];
    TSP_InitInputPID(PID_TYPE_PCRPID, u16ProgramIndex, idx, pstParamTS);
    pids[idx].u16PID = pids[idx].u16NewPID = t.u16PCRPID;
    pr.u16PCRIndex = idx;
  }
  // Fills the next reserved record as an ECM and returns its index; linking is left to the caller.
  // The parent is a PID index for an ES ECM but a programme index for a PS ECM, so type and parent
  // must be passed as a matching pair.
  auto ecm = [&](U8 type, U16 parent, const PmtCAInfo_t& ca) {
    const U16 idx = list.aru16IndexList[next++];
    TSP_InitInputPID(type, parent, idx, pstParamTS);
    pids[idx].u16CASID = ca.u16CaSysID;
    pids[idx].u16PID = pids[idx].u16NewPID = ca.u16EcmPid;
    return idx;
  };
  U16 prev_es = INDEX_INVALID_VALUE;
  pr.u16PIDIndex = INDEX_INVALID_VALUE;
  for (U16 e = 0; e < t.u8EsNum; ++e) {
    const PMTESInfo_t& es = t.arstPMTESInfo[e];
    const U16 idx = list.aru16IndexList[next++];
    TSP_InitInputPID(PID_TYPE_ESPID, u16ProgramIndex, idx, pstParamTS);
    Input_TSPID& r = pids[idx];
    r.u8StreamType = es.u8Type;
    r.u16PID = r.u16NewPID = es.u16Pid;
    // The check above allows up to MAX_ES_INFO_LEN bytes, while the record has room for
    // MAX_DESCRIPTOR_LENGTH, so the stored length can be the shorter, cut one.
    r.u16ESInfoLength = CopyLoop(r.aru8ESInfo, MAX_DESCRIPTOR_LENGTH, es.aru8ESInfo, es.u16ESInfoLen, "ES PID", es.u16Pid);
    U16 prev_ecm = INDEX_INVALID_VALUE;
    for (U8 c = 0; c < es.u8CaSysNum; ++c) {
      const U16 e_idx = ecm(PID_TYPE_ES_ECMPID, idx, es.arstCaInfo[c]);
      // The first ECM becomes the head held by the stream's record, and later ones are linked
      // behind the previous ECM. The elementary streams and the programme's ECMs are chained by
      // the same pattern.
      if (prev_ecm == INDEX_INVALID_VALUE)
        r.u16ESECMPIDIndex = e_idx;
      else
        pids[prev_ecm].u16NextIndex = e_idx;
      prev_ecm = e_idx;
    }
    r.u16ESECMPIDNumber = es.u8CaSysNum;
    if (prev_es == INDEX_INVALID_VALUE)
      pr.u16PIDIndex = idx;
    else
      pids[prev_es].u16NextIndex = idx;
    prev_es = idx;
  }
  pr.u16ESNumber = t.u8EsNum;
  U16 prev_ps = INDEX_INVALID_VALUE;
  pr.u16PSECMPIDIndex = INDEX_INVALID_VALUE;
  // These CA entries come from the programme-level descriptors and apply to the programme as a
  // whole, so their chain starts in the programme record.
  for (U8 c = 0; c < t.u8CaSysNum; ++c) {
    const U16 idx = ecm(PID_TYPE_PS_ECMPID, u16ProgramIndex, t.arstCaInfo[c]);
    if (prev_ps == INDEX_INVALID_VALUE)
      pr.u16PSECMPIDIndex = idx;
    else
      pids[prev_ps].u16NextIndex = idx;
    prev_ps = idx;
  }
  pr.u16PSECMPIDNumber = t.u8CaSysNum;
  pr.u16ProgramInfoLength =
      CopyLoop(pr.aru8ProgramInfo, MAX_DESCRIPTOR_LENGTH, t.aru8ProgInfo, t.u16ProgInfoLen, "Program", pr.u16ServiceID);
  return ZT_SUCCESS;
}

// Appends one EMM record per CA entry to the stream's EMM chain. A count above the array limit is
// refused before an entry is read.
ztErrCode TSP_SetInputCATInfo(U16 u16InTSIndex, const CATTable_t* pstCATTable, TSInfo* pstParamTS) {
  if (pstCATTable == nullptr || !TsIndexOk(pstParamTS, u16InTSIndex) || pstCATTable->u16CaSysNum > MAX_CASYS_NUM_IN_CAT) {
    TSP_LOG_ERROR("[%s:%d]Input Error,pstCATTable[%p],pstParamTS[%p],u16InTSIndex[%u]\r\n",
                  static_cast<const void*>(pstCATTable), static_cast<void*>(pstParamTS), u16InTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  const U16 n = pstCATTable->u16CaSysNum;
  // A CAT without CA entries is valid and leaves the stream as it is.
  if (n == 0) return ZT_SUCCESS;
  IndexInfoList list;
  ztErrCode rc = TSP_GetUnusedInputPIDIndexList(&list, pstParamTS, n);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetUnusedInputPIDIndexList Error,enErrCode[%08X]\r\n", rc);
    return rc;
  }
  U16 last = INDEX_INVALID_VALUE;
  // The old tail is looked up before linking starts, so a broken chain is reported and not
  // extended.
  rc = TSP_GetInTSLastEMMPIDIndex(u16InTSIndex, pstParamTS, &last);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSLastEMMPIDIndex Error,enErrCode[%08X]\r\n", rc);
    return rc;
  }
  Input_TSStream& ts = pstParamTS->pInputTS[u16InTSIndex];
  for (U16 k = 0; k < n; ++k) {
    const U16 idx = list.aru16IndexList[k];
    TSP_InitInputPID(PID_TYPE_EMMPID, u16InTSIndex, idx, pstParamTS);
    Input_TSPID& r = pstParamTS->pInputPID[idx];
    r.u16CASID = pstCATTable->arstCaInfo[k].u16CaSysID;
    r.u16PID = r.u16NewPID = pstCATTable->arstCaInfo[k].u16EmmPid;
    if (last == INDEX_INVALID_VALUE)
      ts.u16EMMPIDIndex = idx;
    else
      pstParamTS->pInputPID[last].u16NextIndex = idx;
    last = idx;
  }
  ts.u16EMMPIDNumber = static_cast<U16>(ts.u16EMMPIDNumber + n);
  return ZT_SUCCESS;
}

// Adds service data to programmes that already exist and creates none, so it has to run after the
// PAT has been stored. A service that the PAT does not list is ignored, and a programme that the
// SDT does not list keeps its fields as they were.
ztErrCode TSP_SetInputSDTInfo(U16 u16InTSIndex, const SDTTable_t* pstSDTTable, TSInfo* pstParamTS) {
  if (pstSDTTable == nullptr || !TsIndexOk(pstParamTS, u16InTSIndex) ||
      pstSDTTable->u16ServiceNum > MAX_PROGRAMS_NUM_IN_SDT) {
    TSP_LOG_ERROR("[%s:%d]Input Error,pstSDTTable[%p],u16ServiceNum[%u],pstParamTS[%p],u16InTSIndex[%u]\r\n",
                  static_cast<const void*>(pstSDTTable), pstSDTTable == nullptr ? 0u : pstSDTTable->u16ServiceNum,
                  static_cast<void*>(pstParamTS), u16InTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  IndexInfoList progs;
  const ztErrCode rc = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &progs);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList fail,enErrCode[%08X]\r\n", rc);
    return rc;
  }
  // Set from the table header, whether or not a service matches a programme.
  pstParamTS->pInputTS[u16InTSIndex].u16OriginalNetworkID = pstSDTTable->u16OriginalNetworkId;
  for (U16 s = 0; s < pstSDTTable->u16ServiceNum; ++s) {
    const SDTProgramInfo_t& sv = pstSDTTable->arstProgInfo[s];
    for (U16 k = 0; k < progs.u16IndexListNum; ++k) {
      Input_TSProgram& pr = pstParamTS->pInputProgram[progs.aru16IndexList[k]];
      if (pr.u16ServiceID != sv.u16ServiceID) continue;
      pr.u8ServiceType = sv.u8ServiceType;
      pr.u8FreeCAMode = sv.u8FreeCAMode;
      pr.u8RunningStatus = sv.u8RunningStatus;
      pr.u8EITScheduleFlag = sv.u8EITScheduleFlag;
      pr.u8EITPresentFollowingFlag = sv.u8EITPresentFollowingFlag;
      pr.u8ServiceProviderLen = std::min<U8>(sv.u8ProviderNameLen, MAX_SDT_NAME_LENGTH);
      pr.u8ServiceNameLen = std::min<U8>(sv.u8ServiceNameLen, MAX_SDT_NAME_LENGTH);
      // The whole name arrays are copied whatever the real lengths are, so readers must go by the
      // two length fields and not expect a terminating zero.
      std::memcpy(pr.aru8ServiceProvider, sv.aru8ProviderName, MAX_SDT_NAME_LENGTH);
      std::memcpy(pr.aru8ServiceName, sv.aru8ServiceName, MAX_SDT_NAME_LENGTH);
      // Two limits apply in turn: the length is first held to the size of the parser's buffer, so
      // the copy stays inside the source, and CopyLoop then cuts at a whole descriptor to fit the
      // record.
      pr.u16SDTInfoLength = CopyLoop(pr.aru8SDTInfo, MAX_DESCRIPTOR_LENGTH, sv.aru8OtherInfo,
                                     std::min<U16>(sv.u16OtherInfoLen, MAX_SDT_OTHER_INFO_LEN), "Service",
                                     sv.u16ServiceID);
      // The first programme with the service ID takes the data; a second one with the same ID
      // would not receive it.
      break;
    }
  }
  return ZT_SUCCESS;
}

// Stores the section unparsed in the given table record. Linking the record into the stream's NIT
// chain is left to ReadNit.
ztErrCode TSP_SetInputNITInfo(U16 u16InTSIndex, TSInfo* pstParamTS, const U8* pu8Section, U16 u16TableIndex) {
  (void)u16InTSIndex;
  if (pstParamTS == nullptr || pu8Section == nullptr || u16TableIndex >= pstParamTS->u32InputTableNumber) {
    TSP_LOG_DEBUG("TSP_SetInputNITInfo input param error\n");
    return ZT_ERR_PARAMS;
  }
  TSTable& t = pstParamTS->pInputTable[u16TableIndex];
  // The section length is the low 4 bits of byte 1 and the 8 bits of byte 2, counted from after
  // the 3 header bytes. Bytes F1 20 give 0x120 = 288, plus 3 makes 291 bytes. The limit keeps a
  // damaged length field from running past one section buffer.
  const U32 size = std::min<U32>(static_cast<U32>(((pu8Section[1] & 0x0F) << 8 | pu8Section[2]) + 3), ONE_SECTION_LENGTH);
  std::memcpy(t.aru8TableInfo, pu8Section, size);
  t.u8ValidFlag = TSP_FLAG_VALID;
  t.u8TableType = TABLE_TYPE_NIT;
  t.u16Index = u16TableIndex;
  return ZT_SUCCESS;
}

// Appends a single PID. The chain is walked to its tail on each call, and a chain that its getter
// refuses stops further appending.
ztErrCode TSP_SetInputOtherPIDInfo(U16 u16InTSIndex, U16 u16PID, TSInfo* pstParamTS) {
  if (!TsIndexOk(pstParamTS, u16InTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error,pstParamTS[%p],u16InTSIndex[%u]\r\n", static_cast<void*>(pstParamTS),
                  u16InTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  IndexInfoList list;
  ztErrCode rc = TSP_GetUnusedInputPIDIndexList(&list, pstParamTS, 1);
  if (rc != ZT_SUCCESS) return rc;
  U16 last = INDEX_INVALID_VALUE;
  rc = TSP_GetInTSLastOtherPIDIndex(u16InTSIndex, pstParamTS, &last);
  if (rc != ZT_SUCCESS) return rc;
  const U16 idx = list.aru16IndexList[0];
  TSP_InitInputPID(PID_TYPE_OTHERPID, u16InTSIndex, idx, pstParamTS);
  pstParamTS->pInputPID[idx].u16PID = pstParamTS->pInputPID[idx].u16NewPID = u16PID;
  Input_TSStream& ts = pstParamTS->pInputTS[u16InTSIndex];
  // An empty chain sets the count to 1 outright, so a leftover value cannot make the count differ
  // from the one linked record.
  if (last == INDEX_INVALID_VALUE) {
    ts.u16OtherPIDIndex = idx;
    ts.u16OtherPIDNum = 1;
  } else {
    pstParamTS->pInputPID[last].u16NextIndex = idx;
    ts.u16OtherPIDNum = static_cast<U16>(ts.u16OtherPIDNum + 1);
  }
  return ZT_SUCCESS;
}

namespace {

ztErrCode ReadNit(U8 scanner, U16 ts_index, TSInfo* p) {
  U8 last = 0;
  // The call yields the number of the last section, counted from 0, so a value of 2 stands for
  // three sections and three table records.
  ztErrCode rc = TSP_GetPSILastSectionNum(scanner, 0, 0x0010, NIT_TID_ACTUAL, &last);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetNIT Error,enErrCode[%08X]\r\n", rc);
    return rc;
  }
  SIP_LOG_DEBUG("NIT SECTION:%d\n", last);
  IndexInfoList list;
  rc = TSP_GetUnusedInputTableIndexList(&list, p, last + 1u);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetNIT Error,enErrCode[%08X]\r\n", rc);
    return rc;
  }
  U8* buf = TSP_GetSectionBuffer(scanner);
  // The counter is wider than last on purpose: with last at 255 a U8 counter would wrap to 0 and
  // the loop would not end.
  for (U32 n = 0; n <= last; ++n) {
    rc = TSP_GetNITSection(scanner, 0, NIT_TID_ACTUAL, static_cast<U8>(n), buf, ONE_SECTION_LENGTH);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetNIT Error,enErrCode[%08X]\r\n", rc);
      return rc;
    }
    const U16 idx = list.aru16IndexList[n];
    rc = TSP_SetInputNITInfo(ts_index, p, buf, idx);
    if (rc != ZT_SUCCESS) return rc;
    // The records were reserved together, so the link to the next one is known before that section
    // has been read. The final record gets INDEX_INVALID_VALUE to close the chain.
    p->pInputTable[idx].u16NextIndex = n < last ? list.aru16IndexList[n + 1] : INDEX_INVALID_VALUE;
    if (n == 0) {
      p->pInputTS[ts_index].u16NITIndex = idx;
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "TS[%d] NIT index:%d\n", ts_index, idx);
    }
  }
  return ZT_SUCCESS;
}

// Sections are read, parsed and stored one by one through the same two buffers. That works because
// TSP_SetInputSDTInfo copies what it needs into the programme records before the next section
// overwrites them.
ztErrCode ReadSdt(U8 scanner, U16 ts_index, TSInfo* p) {
  U8 last = 0;
  ztErrCode rc = TSP_GetPSILastSectionNum(scanner, 0, 0x0011, SDT_TID_ACTUAL, &last);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetSDTSection Error,SectionNum[%u],enErrCode[%08X]\r\n", 0u, rc);
    return rc;
  }
  U8* buf = TSP_GetSectionBuffer(scanner);
  SDTTable_t* sdt = TSP_GetSDTBuffer(scanner);
  for (U32 n = 0; n <= last; ++n) {
    rc = TSP_GetSDTSection(scanner, 0, SDT_TID_ACTUAL, static_cast<U8>(n), buf, ONE_SECTION_LENGTH);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetSDTSection Error,SectionNum[%u],enErrCode[%08X]\r\n", n, rc);
      return rc;
    }
    rc = SIP_ParseSDT(buf, ONE_SECTION_LENGTH, sdt);
    if (rc == ZT_SUCCESS) rc = TSP_SetInputSDTInfo(ts_index, sdt, p);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]SDT section[%u] Error,enErrCode[%08X]\r\n", n, rc);
      return rc;
    }
  }
  return ZT_SUCCESS;
}

}  // namespace

// Expects a stream record without programmes, EMMs or other PIDs, because these are appended to
// what is there. An error returns at once and keeps the records written so far, so the caller has
// to treat the stream as incomplete. A channel without PIDs, or one without a PAT, is a success.
ztErrCode TSP_ParseSI(U16 u16Channel, U8 u8Standard, U8 u8TSScannerIndex, U16 u16InTSIndex, TSInfo* pstParamTS) {
  if (u16Channel >= FPGA_GetPortNumber() || u8TSScannerIndex >= MAX_TS_SCANNER_NUM ||
      !TsIndexOk(pstParamTS, u16InTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error,u16Channel[%u],u8TSScannerIndex[%u],pstParamTS[%p],u16InTSIndex[%u]\r\n",
                  u16Channel, u8TSScannerIndex, static_cast<void*>(pstParamTS), u16InTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  SIP_LOG_DEBUG("[%s:%d]Start ParseSI,u8TSScannerIndex[%u],u16InTSIndex[%u]\r\n", __FUNCTION__, __LINE__,
                u8TSScannerIndex, u16InTSIndex);
  // Two lists of 16 kB each: kept off the scan thread's stack.
  static thread_local PIDINFO present, named;
  // Both lists are static per thread: parallel scans do not share them, but their contents survive
  // from one call to the next.
  ztErrCode rc = TSP_GetAllPIDInChannel(u16Channel, u8TSScannerIndex, &present);
  if (rc != ZT_SUCCESS) return rc;
  if (present.u16PIDNum == 0) {
    SIP_LOG_DEBUG("[%s:%d]No PID\r\n", __FUNCTION__, __LINE__);
    return ZT_SUCCESS;
  }
  for (U16 i = 0; i < present.u16PIDNum; ++i) SIP_LOG_DEBUG("aru16PIDList[%u][%u]\r\n", i, present.aru16PIDList[i]);
  // Looking at the last entry alone is enough if the list is in ascending order, which the tests
  // for PID 0 in front and for the end of the table PIDs rely on too.
  if (present.aru16PIDList[present.u16PIDNum - 1] == MAX_PID_NUMBER) --present.u16PIDNum;

  // The size is tested again because the step above may have removed the sole entry.
  if (present.u16PIDNum == 0 || present.aru16PIDList[0] != 0) {
    SIP_LOG_DEBUG("[%s:%d]No PAT\r\n", __FUNCTION__, __LINE__);
    const U16 n = std::min<U16>(present.u16PIDNum, kMaxOtherPidNoPat);
    for (U16 i = 0; i < n; ++i) {
      rc = TSP_SetInputOtherPIDInfo(u16InTSIndex, present.aru16PIDList[i], pstParamTS);
      if (rc != ZT_SUCCESS) return rc;
    }
    return ZT_SUCCESS;
  }

  // Without this reset the PIDs of the thread's previous stream would count as named, and PIDs of
  // this stream would go missing.
  named.u16PIDNum = 0;
  U8* buf = TSP_GetSectionBuffer(u8TSScannerIndex);
  for (U16 i = 0; i < present.u16PIDNum; ++i) {
    const U16 pid = present.aru16PIDList[i];
    // The table PIDs handled here end at 0x11, the SDT. In ascending order the PAT is stored
    // before the SDT looks for its programmes. Higher PIDs such as 0x12, and those from 2 to 15,
    // are left for the later steps.
    if (pid > 0x11) break;
    // A CAT entry may name PID 0x10 or 0x11 as an EMM PID; that PID is then not read as a table.
    if (TSP_IsPIDExist(pid, &named)) continue;
    if (pid == 0x0000) {
      SIP_LOG_DEBUG("PAT Exist\r\n");
      rc = TSP_GetPATSection(u8TSScannerIndex, u8Standard, 0, buf, ONE_SECTION_LENGTH);
      if (rc != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetPAT Error,enErrCode[%08X]\r\n", rc);
        return rc;
      }
      PATTable_t* pat = TSP_GetPATBuffer(u8TSScannerIndex);
      rc = SIP_ParsePAT(buf, ONE_SECTION_LENGTH, pat);
      if (rc == ZT_SUCCESS) rc = TSP_SetInputPATInfo(u16InTSIndex, pat, pstParamTS);
      if (rc != ZT_SUCCESS) return rc;
      Name(named, 0);
    } else if (pid == 0x0001) {
      SIP_LOG_DEBUG("CAT Exist\r\n");
      rc = TSP_GetCATSection(u8TSScannerIndex, u8Standard, 0, buf, ONE_SECTION_LENGTH);
      if (rc != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetCAT Error,enErrCode[%08X]\r\n", rc);
        return rc;
      }
      CATTable_t* cat = TSP_GetCATBuffer(u8TSScannerIndex);
      rc = SIP_ParseCAT(buf, ONE_SECTION_LENGTH, cat);
      if (rc == ZT_SUCCESS) rc = TSP_SetInputCATInfo(u16InTSIndex, cat, pstParamTS);
      if (rc != ZT_SUCCESS) return rc;
      Name(named, 1);
      // EMM PIDs already have records from the CAT step; naming them keeps the last loop from
      // storing them again as other PIDs.
      for (U16 k = 0; k < cat->u16CaSysNum; ++k) Name(named, cat->arstCaInfo[k].u16EmmPid);
    } else if (pid == 0x0010) {
      SIP_LOG_DEBUG("NIT Exist\r\n");
      rc = ReadNit(u8TSScannerIndex, u16InTSIndex, pstParamTS);
      if (rc != ZT_SUCCESS) return rc;
      Name(named, 0x10);
    } else if (pid == 0x0011) {
      SIP_LOG_DEBUG("SDT Exist\r\n");
      rc = ReadSdt(u8TSScannerIndex, u16InTSIndex, pstParamTS);
      if (rc != ZT_SUCCESS) return rc;
      Name(named, 0x11);
    }
  }

  IndexInfoList progs;
  rc = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &progs);
  if (rc != ZT_SUCCESS) return rc;
  PMTTable_t* pmt = TSP_GetPMTBuffer(u8TSScannerIndex);
  for (U16 k = 0; k < progs.u16IndexListNum; ++k) {
    const U16 idx = progs.aru16IndexList[k];
    const U16 sid = pstParamTS->pInputProgram[idx].u16ServiceID;
    const U16 pmt_pid = pstParamTS->pInputProgram[idx].u16PMTPID;
    // A programme whose PMT PID is not on air is logged and skipped. It stays in the chain with
    // the data it has from PAT and SDT, and the parse goes on.
    if (!TSP_IsPIDExist(pmt_pid, &present)) {
      TSP_LOG_ERROR("[%s:%d]Prog[%u],u16ServiceID[%u],u16PMTPID[%u] Not Exist\r\n", k, sid, pmt_pid);
      continue;
    }
    SIP_LOG_DEBUG("Prog[%u],u16ServiceID[%u],PMT[%u] Exist\r\n", k, sid, pmt_pid);
    // The service ID is passed along with the PID because several programmes may have their PMTs
    // on one PID.
    rc = TSP_GetPMTSection(u8TSScannerIndex, u8Standard, pmt_pid, sid, 0, buf, ONE_SECTION_LENGTH);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetPMTSection Error,enErrCode[%08X],u16PMTPID[%u],u16ServiceID[%u]\r\n", rc, pmt_pid,
                    sid);
      return rc;
    }
    rc = SIP_ParsePMT(buf, ONE_SECTION_LENGTH, pmt);
    if (rc == ZT_SUCCESS) rc = TSP_SetInputPMTInfo(idx, pmt, pstParamTS);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]PMT Error,enErrCode[%08X],u16PMTPID[%u],u16ServiceID[%u]\r\n", rc, pmt_pid, sid);
      return rc;
    }
    // The names are taken from pmt while it still holds this programme, as the next round
    // overwrites the buffer.
    Name(named, pmt->u16PCRPID);
    for (U16 e = 0; e < pmt->u8EsNum; ++e) {
      Name(named, pmt->arstPMTESInfo[e].u16Pid);
      for (U8 c = 0; c < pmt->arstPMTESInfo[e].u8CaSysNum; ++c) Name(named, pmt->arstPMTESInfo[e].arstCaInfo[c].u16EcmPid);
    }
    for (U8 c = 0; c < pmt->u8CaSysNum; ++c) Name(named, pmt->arstCaInfo[c].u16EcmPid);
    // Done once the PMT has been stored. Naming it twice for programmes that share a PMT PID does
    // no harm.
    Name(named, pmt_pid);
  }

  // A chain the database lists holds at most 299 records, and the merge takes the EMM and
  // other PIDs in one request of at most 300: keep the lowest PIDs that fit both.
  const U16 emm = pstParamTS->pInputTS[u16InTSIndex].u16EMMPIDNumber;
  // Taking the limit as 300: no EMMs give min(299, 300) = 299, 40 EMMs give 260, and 300 or more
  // give 0. The subtraction is done in int so that a larger EMM count turns negative and is raised
  // to 0 instead of wrapping.
  const U16 room = static_cast<U16>(std::min<int>(MAX_INDEX_LIST_NUMBER - 1, std::max<int>(0, MAX_INDEX_LIST_NUMBER - emm)));
  U16 kept = 0, dropped = 0;
  for (U16 i = 0; i < present.u16PIDNum; ++i) {
    const U16 pid = present.aru16PIDList[i];
    if (TSP_IsPIDExist(pid, &named)) continue;
    // The loop runs on after the limit is reached, so that the log can tell how many PIDs were
    // left out.
    if (kept >= room) {
      ++dropped;
      continue;
    }
    rc = TSP_SetInputOtherPIDInfo(u16InTSIndex, pid, pstParamTS);
    if (rc != ZT_SUCCESS) return rc;
    ++kept;
  }
  if (dropped != 0)
    TSP_LOG_ERROR("[%s:%d]Other PIDs cut to %u, %u not kept\r\n", kept, dropped);
  return ZT_SUCCESS;
}

// ---- console dumps ----

namespace {

// Shared check of the Print functions. Callers work out count before the call, so they have to
// guard against a null model themselves, which is why they pass 0 for one.
bool DumpArgsOk(const char* func, const TSInfo* p, U16 idx, U32 count, const char* name) {
  if (p != nullptr && idx < count) return true;
  log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[%s:%d]Input Error,pstParamTS[%p],%s[%u]\r\n", func, __LINE__,
             static_cast<const void*>(p), name, idx);
  return false;
}

void PrintName(const char* label, const U8* text, U8 len) {
  // The buffer is zeroed and one byte longer than the longest name, so the text is terminated even
  // at full length.
  char s[MAX_SDT_NAME_LENGTH + 1] = {};
  std::memcpy(s, text, std::min<U32>(len, MAX_SDT_NAME_LENGTH));
  hal::console_printf("%s:%s\r\n", label, s);
}

}  // namespace

// Prints a programme with its elementary streams, their ECMs through PrintInES, and its own ECMs.
void PrintInProg(U16 u16InProgIndex, const TSInfo* pstParamTS) {
  if (!DumpArgsOk(__FUNCTION__, pstParamTS, u16InProgIndex,
                  pstParamTS == nullptr ? 0 : pstParamTS->u32InputProgramNumber, "u16InProgIndex"))
    return;
  const Input_TSProgram& pr = pstParamTS->pInputProgram[u16InProgIndex];
  hal::console_printf("Prog slot[%u] channel[%u] index[%u] TS[%u]\r\n", pr.u8SlotID, pr.u16ChannelID, pr.u16Index,
                      pr.u16TSIndex);
  hal::console_printf("ServiceID[%u] PMTPID[%u] PCRPID[%u] PCRIndex[%u] FunctionFlag[%u]\r\n", pr.u16ServiceID,
                      pr.u16PMTPID, pr.u16PCRPID, pr.u16PCRIndex, pr.u8FunctionFlag);
  PrintName("ServiceName", pr.aru8ServiceName, pr.u8ServiceNameLen);
  PrintName("ProviderName", pr.aru8ServiceProvider, pr.u8ServiceProviderLen);
  hal::console_printf("ServiceType[%u] Version[%u]\r\n", pr.u8ServiceType, pr.u8VersionNumber);
  for (U32 d = 0; d < MAX_DEST; ++d) {
    hal::console_printf("Dest[%u] slot[%u]", d, pr.aru8DestSlot[d]);
    for (U32 w = 0; w < MAX_DEST_CHANNEL_WORDS; ++w) hal::console_printf(" %08X", pr.aru32DestChannel[d][w]);
    hal::console_printf("\r\n");
  }
  hal::console_printf("---- ES start, num[%u] ----\r\n", pr.u16ESNumber);
  U16 idx = pr.u16PIDIndex;
  // Two limits stop the walk: the count ends it on a looped chain, and the array size ends it on
  // an index that points nowhere, for example when the chain is shorter than its count.
  for (U16 n = 0; n < pr.u16ESNumber && idx < pstParamTS->u32InputPIDNumber; ++n) {
    PrintInES(idx, pstParamTS);
    idx = pstParamTS->pInputPID[idx].u16NextIndex;
  }
  hal::console_printf("---- ES end ----\r\n---- PS ECM start, num[%u] ----\r\n", pr.u16PSECMPIDNumber);
  idx = pr.u16PSECMPIDIndex;
  for (U16 n = 0; n < pr.u16PSECMPIDNumber && idx < pstParamTS->u32InputPIDNumber; ++n) {
    PrintInPSECM(idx, pstParamTS);
    idx = pstParamTS->pInputPID[idx].u16NextIndex;
  }
  hal::console_printf("---- PS ECM end ----\r\n");
}

// Goes one level further than the other PID dumps, since an elementary stream owns a chain of ECM
// records.
void PrintInES(U16 u16InPIDIndex, const TSInfo* pstParamTS) {
  if (!DumpArgsOk(__FUNCTION__, pstParamTS, u16InPIDIndex, pstParamTS == nullptr ? 0 : pstParamTS->u32InputPIDNumber,
                  "u16InPIDIndex"))
    return;
  const Input_TSPID& r = pstParamTS->pInputPID[u16InPIDIndex];
  hal::console_printf("ES slot[%u] channel[%u] index[%u] next[%u] TS[%u] prog[%u]\r\n", r.u8SlotID, r.u16ChannelID,
                      r.u16Index, r.u16NextIndex, r.u16TSIndex, r.u16ProgramIndex);
  hal::console_printf("PIDIndex[%u]\r\nPIDType[%u]\r\nStreamType[%u]\r\nPID[%u]\r\nFunctionFlag[%u]\r\n", r.u16PIDIndex,
                      r.u8PIDType, r.u8StreamType, r.u16PID, r.u8FunctionFlag);
  U16 idx = r.u16ESECMPIDIndex;
  for (U16 n = 0; n < r.u16ESECMPIDNumber && idx < pstParamTS->u32InputPIDNumber; ++n) {
    PrintInESECM(idx, pstParamTS);
    idx = pstParamTS->pInputPID[idx].u16NextIndex;
  }
}

void PrintInESECM(U16 u16InPIDIndex, const TSInfo* pstParamTS) {
  if (!DumpArgsOk(__FUNCTION__, pstParamTS, u16InPIDIndex, pstParamTS == nullptr ? 0 : pstParamTS->u32InputPIDNumber,
                  "u16InPIDIndex"))
    return;
  const Input_TSPID& r = pstParamTS->pInputPID[u16InPIDIndex];
  hal::console_printf("ES ECM slot[%u] channel[%u] index[%u] TS[%u] prog[%u] PIDIndex[%u] CASID[%u] PID[%u]\r\n",
                      r.u8SlotID, r.u16ChannelID, r.u16Index, r.u16TSIndex, r.u16ProgramIndex, r.u16PIDIndex,
                      r.u16CASID, r.u16PID);
}

// Prints the single record and does not follow its next index; PrintInProg does the walking.
void PrintInPSECM(U16 u16InPIDIndex, const TSInfo* pstParamTS) {
  if (!DumpArgsOk(__FUNCTION__, pstParamTS, u16InPIDIndex, pstParamTS == nullptr ? 0 : pstParamTS->u32InputPIDNumber,
                  "u16InPIDIndex"))
    return;
  const Input_TSPID& r = pstParamTS->pInputPID[u16InPIDIndex];
  hal::console_printf("PS ECM slot[%u] channel[%u] index[%u] TS[%u] prog[%u] PIDType[%u] CASID[%u] PID[%u]\r\n",
                      r.u8SlotID, r.u16ChannelID, r.u16Index, r.u16TSIndex, r.u16ProgramIndex, r.u8PIDType, r.u16CASID,
                      r.u16PID);
}

// Has no programme field in its output, because an EMM record belongs to the stream.
void PrintInEMM(U16 u16InPIDIndex, const TSInfo* pstParamTS) {
  if (!DumpArgsOk(__FUNCTION__, pstParamTS, u16InPIDIndex, pstParamTS == nullptr ? 0 : pstParamTS->u32InputPIDNumber,
                  "u16InPIDIndex"))
    return;
  const Input_TSPID& r = pstParamTS->pInputPID[u16InPIDIndex];
  hal::console_printf("EMM slot[%u] channel[%u] index[%u] TS[%u] CASID[%u] PID[%u]\r\n", r.u8SlotID, r.u16ChannelID,
                      r.u16Index, r.u16TSIndex, r.u16CASID, r.u16PID);
}

void PrintInputTS(U16) {}
