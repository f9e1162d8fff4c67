// PSI regeneration of the CAM output streams (see tsp_ci_si.h).
#include "TSProcess/tsp_ci_si.h"

#include <cstring>

#include "SIprocess/sip_build.h"
#include "SIprocess/sip_insert.h"
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_route.h"

// Rebuilds the PSI tables of the two CAM output streams from the output side of a TSInfo. For each
// CAM, TSP_ConstructSITableOfCIOutput finds the output stream, skips it when it is bypassed, and
// otherwise runs the PAT, CAT, SDT and PMT builders in that order. A builder has its getter
// collect programme or PID records through index lists into a static table record, has the
// matching SIP_Construct function turn that into section bytes in the one shared buffer, and
// passes the bytes on with SSD_AddBroadcastSI. Since buffer and records are shared, each section
// must be handed over before the next is built.
#define TSP_LOG_ALARM(fmt, ...) log_printf(LOG_LEVEL_ALARM, LOG_MODULE_TSP, fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

namespace {

// These three PIDs are fixed by the MPEG and DVB standards. PMTs have no fixed PID, so theirs is
// read from each programme's record.
constexpr U16 kPATPid = 0x0000;
constexpr U16 kCATPid = 0x0001;
constexpr U16 kSDTPid = 0x0011;
constexpr U8 kCamCount = 2;

// The build buffer and the table records are used only under the SI lock. The records are
// large (a PMT record is about 78 KB), so they live here rather than on a thread's stack.
U8 s_aru8ConstructBuffer[MAX_CONSTRUCT_SI_BUFF];
// Each getter zeroes its record before filling it, so nothing carries over from the other stream.
// The single PMT record serves every programme in turn.
PATTable_t s_stPAT;
PMTTable_t s_stPMT;
CATTable_t s_stCAT;
SDTTable_t s_stSDT;

// The null test has to come first, as the count is read through p. With 3 output streams, index 2
// is accepted and index 3 refused.
bool OutTSBad(const TSInfo* p, U16 ts) { return p == nullptr || ts >= p->u32OutputTSNumber; }

// Descriptor bytes are read from a record field of MAX_DESCRIPTOR_LENGTH bytes: a longer stated
// length is refused like one beyond the table's own limit.
U16 DescLimit(U16 table_limit) {
  // Gives the smaller of the two limits. For a field of 1024 bytes, a table limit of 4096 would
  // come back as 1024 and a limit of 255 as 255.
  return table_limit < MAX_DESCRIPTOR_LENGTH ? table_limit : static_cast<U16>(MAX_DESCRIPTOR_LENGTH);
}

}  // namespace

// Fills the PAT record in the order of the stream's programme index list. All checks come before
// the first field is written, so a failure after the memset leaves an all-zero record, not a
// partial one.
ztErrCode TSP_GetOutputPATTable(U16 u16OutTSIndex, TSInfo* p, PATTable_t* t) {
  if (OutTSBad(p, u16OutTSIndex) || t == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutTSIndex[%u],pstPATTable[%p]\r\n", static_cast<void*>(p),
                  u16OutTSIndex, static_cast<void*>(t));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  std::memset(t, 0, sizeof *t);
  IndexInfoList progs{};
  ztErrCode rc = TSP_GetOutTSProgIndexList(u16OutTSIndex, p, &progs);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSProgIndexList Error:u16OutTSIndex[%u]\r\n", u16OutTSIndex);
    return rc;
  }
  // The fill loop has no bound of its own, so this test is what keeps it inside arstProgramInfo. A
  // count equal to the maximum still fits.
  if (progs.u16IndexListNum > MAX_PROGRAMS_NUMBER_IN_PAT) {
    TSP_LOG_ERROR("[%s:%d]u16OutTSIndex[%u],ProgNum[%u] out of rang\r\n", u16OutTSIndex, progs.u16IndexListNum);
    return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  const Output_TSStream& ts = p->pOutputTS[u16OutTSIndex];
  t->u16TransportStreamID = ts.u16TransportStreamID;
  // PAT, CAT and SDT take their version from the same output TS field, and TSP_ConstructPMTForProg
  // puts it into the PMTs. Receivers notice a changed table by its version number.
  t->u8VersionNum = ts.u8VersionNumber;
  t->u16ProgramCount = progs.u16IndexListNum;
  // The list holds positions in pOutputProgram, not service IDs: a list of 4 and 9 makes entry 0
  // from pOutputProgram[4] and entry 1 from pOutputProgram[9].
  for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
    const Output_TSProgram& pg = p->pOutputProgram[progs.aru16IndexList[i]];
    t->arstProgramInfo[i].u16ServiceId = pg.u16ServiceID;
    t->arstProgramInfo[i].u16PMTPid = pg.u16PMTPID;
  }
  return ZT_SUCCESS;
}

// Collects one programme's PMT: its own fields, then each ES with its ECM PIDs, then the ECM PIDs
// of the programme as a whole. It can fail part way through the ES loop with counts and earlier
// entries already set, so a caller must drop the record on any result but ZT_SUCCESS.
ztErrCode TSP_GetOutputPMTTable(U16 u16OutProgIndex, const TSInfo* p, PMTTable_t* t) {
  if (p == nullptr || t == nullptr || u16OutProgIndex >= p->u32OutputProgramNumber) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutProgIndex[%u],pstPMTTable[%p]\r\n",
                  static_cast<const void*>(p), u16OutProgIndex, static_cast<void*>(t));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  std::memset(t, 0, sizeof *t);
  const Output_TSProgram& pg = p->pOutputProgram[u16OutProgIndex];
  IndexInfoList es{};
  ztErrCode rc = TSP_GetOutProgESPIDIndexList(u16OutProgIndex, p, &es);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutProgESPIDIndexList Error:u16OutProgIndex[%u]\r\n", u16OutProgIndex);
    return rc;
  }
  if (es.u16IndexListNum > MAX_ES_NUM_IN_PMT) {
    TSP_LOG_ERROR("[%s:%d]u16OutProgIndex[%u],ESNum[%u] out of rang\r\n", u16OutProgIndex, es.u16IndexListNum);
    return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  // This length drives the memcpy below, so it is checked against both the table limit and the
  // size of the record field before a byte is copied.
  if (pg.u16ProgramInfoLength > DescLimit(MAX_PROGRAM_INFO_LEN)) {
    TSP_LOG_ERROR("[%s:%d]u16OutProgIndex[%u],u16ProgramInfoLength[%u] out of rang\r\n", u16OutProgIndex,
                  pg.u16ProgramInfoLength);
    return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  t->u16ServiceId = pg.u16ServiceID;
  t->u16PCRPID = pg.u16PCRPID;
  // For the CAM output this value is only provisional: TSP_ConstructPMTForProg replaces it with
  // the version of the output TS.
  t->u8VersionNum = pg.u8PMTVersionNumber;
  t->u16ProgInfoLen = pg.u16ProgramInfoLength;
  std::memcpy(t->aru8ProgInfo, pg.aru8ProgramInfo, pg.u16ProgramInfoLength);
  // The narrowing to U8 relies on the check against MAX_ES_NUM_IN_PMT above, and so on that limit
  // being no more than 255.
  t->u8EsNum = static_cast<U8>(es.u16IndexListNum);
  for (U16 i = 0; i < es.u16IndexListNum; ++i) {
    const U16 pid_index = es.aru16IndexList[i];
    const Output_TSPID& pid = p->pOutputPID[pid_index];
    PMTESInfo_t& e = t->arstPMTESInfo[i];
    // One ES with an overlong descriptor block refuses the whole PMT; the ES is not just left out,
    // which would give a table that hides a stream.
    if (pid.u16ESInfoLength > DescLimit(MAX_ES_INFO_LEN)) {
      TSP_LOG_ERROR("[%s:%d]u16OutProgIndex[%u],ES[%u][%u],u16ProgramInfoLength[%u] out of rang\r\n", u16OutProgIndex,
                    i, pid_index, pid.u16ESInfoLength);
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    }
    // These are the ECM PIDs tied to this ES alone; those that serve the whole programme are
    // fetched after the loop.
    IndexInfoList ecm{};
    rc = TSP_GetOutPIDESECMPIDIndexList(pid_index, p, &ecm);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetOutPIDESECMPIDIndexList Error:u16OutProgIndex[%u],ES[%u][%u]\r\n", u16OutProgIndex,
                    i, pid_index);
      return rc;
    }
    // Bounds the writes to arstCaInfo of this ES, and keeps the count small before it is narrowed
    // to U8.
    if (ecm.u16IndexListNum > MAX_CASYS_NUM_IN_PMT) {
      TSP_LOG_ERROR("[%s:%d]u16OutProgIndex[%u],ES[%u][%u],ECMNum[%u] out of rang\r\n", u16OutProgIndex, i, pid_index,
                    ecm.u16IndexListNum);
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    }
    e.u8Type = pid.u8StreamType;
    e.u16Pid = pid.u16PID;
    e.u16ESInfoLen = pid.u16ESInfoLength;
    std::memcpy(e.aru8ESInfo, pid.aru8ESInfo, pid.u16ESInfoLength);
    e.u8CaSysNum = static_cast<U8>(ecm.u16IndexListNum);
    // An ECM is itself an output PID record, which carries both halves of the pair: the CA system
    // ID and the PID. For an ES without ECMs the loop does not run and u8CaSysNum stays 0.
    for (U16 k = 0; k < ecm.u16IndexListNum; ++k) {
      const Output_TSPID& c = p->pOutputPID[ecm.aru16IndexList[k]];
      e.arstCaInfo[k].u16CaSysID = c.u16CASID;
      e.arstCaInfo[k].u16EcmPid = c.u16PID;
    }
  }
  // Programme-level ECMs go into the record's own CA list, apart from the lists of the ES, because
  // in a PMT a CA descriptor in the programme loop applies to the programme as a whole.
  IndexInfoList ps{};
  rc = TSP_GetOutProgPSECMPIDIndexList(u16OutProgIndex, p, &ps);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutProgPSECMPIDIndexList Error:u16OutProgIndex[%u]\r\n", u16OutProgIndex);
    return rc;
  }
  if (ps.u16IndexListNum > MAX_CASYS_NUM_IN_PMT) {
    TSP_LOG_ERROR("[%s:%d]u16OutProgIndex[%u],PSECMNum[%u] out of rang\r\n", u16OutProgIndex, ps.u16IndexListNum);
    return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  t->u8CaSysNum = static_cast<U8>(ps.u16IndexListNum);
  for (U16 k = 0; k < ps.u16IndexListNum; ++k) {
    const Output_TSPID& c = p->pOutputPID[ps.aru16IndexList[k]];
    t->arstCaInfo[k].u16CaSysID = c.u16CASID;
    t->arstCaInfo[k].u16EcmPid = c.u16PID;
  }
  return ZT_SUCCESS;
}

// Pairs each EMM PID of the stream with its CA system ID. As in the PAT getter, all checks come
// before the first write, so a failure after the memset leaves the record empty.
ztErrCode TSP_GetOutputCATTable(U16 u16OutTSIndex, TSInfo* p, CATTable_t* t) {
  if (OutTSBad(p, u16OutTSIndex) || t == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutTSIndex[%u],pstCATTable[%p]\r\n", static_cast<void*>(p),
                  u16OutTSIndex, static_cast<void*>(t));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  std::memset(t, 0, sizeof *t);
  IndexInfoList emm{};
  const ztErrCode rc = TSP_GetOutTSEMMPIDIndexList(u16OutTSIndex, p, &emm);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSEMMPIDIndexList Error:u16OutTSIndex[%u]\r\n", u16OutTSIndex);
    return rc;
  }
  if (emm.u16IndexListNum > MAX_CASYS_NUM_IN_CAT) {
    TSP_LOG_ERROR("[%s:%d]u16OutTSIndex[%u],CaSysNum[%u] out of rang\r\n", u16OutTSIndex, emm.u16IndexListNum);
    return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  t->u8VersionNum = p->pOutputTS[u16OutTSIndex].u8VersionNumber;
  t->u16CaSysNum = emm.u16IndexListNum;
  // Entries are not merged: two EMM PIDs with the same CA system ID give two entries.
  for (U16 k = 0; k < emm.u16IndexListNum; ++k) {
    const Output_TSPID& c = p->pOutputPID[emm.aru16IndexList[k]];
    t->arstCaInfo[k].u16CaSysID = c.u16CASID;
    t->arstCaInfo[k].u16EmmPid = c.u16PID;
  }
  return ZT_SUCCESS;
}

// Describes each programme of the stream as an SDT service. The lengths are checked per programme
// inside the loop, so a failure can leave the service count set and only the earlier services
// filled; the record is then not to be used.
ztErrCode TSP_GetOutputSDTTable(U16 u16OutTSIndex, const TSInfo* p, SDTTable_t* t) {
  if (OutTSBad(p, u16OutTSIndex) || t == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutTSIndex[%u],pstSDTTable[%p]\r\n",
                  static_cast<const void*>(p), u16OutTSIndex, static_cast<void*>(t));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  std::memset(t, 0, sizeof *t);
  IndexInfoList progs{};
  const ztErrCode rc = TSP_GetOutTSProgIndexList(u16OutTSIndex, p, &progs);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSProgIndexList Error:u16OutTSIndex[%u]\r\n", u16OutTSIndex);
    return rc;
  }
  // The programme list is the one the PAT uses, but it is tested against the SDT's own limit, so
  // one table can be refused where the other is accepted.
  if (progs.u16IndexListNum > MAX_PROGRAMS_NUM_IN_SDT) {
    TSP_LOG_ERROR("[%s:%d]u16OutTSIndex[%u],ProgNum[%u] out of rang\r\n", u16OutTSIndex, progs.u16IndexListNum);
    return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
  }
  const Output_TSStream& ts = p->pOutputTS[u16OutTSIndex];
  t->u16TransportStreamID = ts.u16TransportStreamID;
  t->u16OriginalNetworkId = ts.u16OriginalNetworkID;
  t->u8VersionNum = ts.u8VersionNumber;
  t->u16ServiceNum = progs.u16IndexListNum;
  for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
    const U16 prog_index = progs.aru16IndexList[i];
    const Output_TSProgram& pg = p->pOutputProgram[prog_index];
    // The checks on all three lengths stand before any field of this service is written, since
    // each length is used unchanged as a memcpy size below.
    if (pg.u16SDTInfoLength > DescLimit(MAX_SDT_OTHER_INFO_LEN)) {
      TSP_LOG_ERROR("[%s:%d]u16OutTSIndex[%u],Prog[%u][%u],u16SDTInfoLength[%u] out of rang\r\n", u16OutTSIndex, i,
                    prog_index, pg.u16SDTInfoLength);
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    }
    // The name fields of the record hold MAX_SDT_NAME_LENGTH bytes.
    if (pg.u8ServiceNameLen > MAX_SDT_NAME_LENGTH || pg.u8ServiceProviderLen > MAX_SDT_NAME_LENGTH) {
      TSP_LOG_ERROR("[%s:%d]u16OutTSIndex[%u],Prog[%u][%u],NameLen[%u][%u] out of rang\r\n", u16OutTSIndex, i,
                    prog_index, pg.u8ServiceProviderLen, pg.u8ServiceNameLen);
      return ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE;
    }
    SDTProgramInfo_t& s = t->arstProgInfo[i];
    s.u16ServiceID = pg.u16ServiceID;
    s.u8ServiceType = pg.u8ServiceType;
    s.u8FreeCAMode = pg.u8FreeCAMode;
    s.u8RunningStatus = pg.u8RunningStatus;
    s.u8EITScheduleFlag = pg.u8EITScheduleFlag;
    s.u8EITPresentFollowingFlag = pg.u8EITPresentFollowingFlag;
    s.u8ProviderNameLen = pg.u8ServiceProviderLen;
    std::memcpy(s.aru8ProviderName, pg.aru8ServiceProvider, pg.u8ServiceProviderLen);
    s.u8ServiceNameLen = pg.u8ServiceNameLen;
    std::memcpy(s.aru8ServiceName, pg.aru8ServiceName, pg.u8ServiceNameLen);
    s.u16OtherInfoLen = pg.u16SDTInfoLength;
    // The remaining descriptors are carried over as raw bytes, without being parsed here.
    std::memcpy(s.aru8OtherInfo, pg.aru8SDTInfo, pg.u16SDTInfoLength);
  }
  return ZT_SUCCESS;
}

// A table whose record cannot be filled is left out (the getter has logged why), as a PMT that
// cannot be built is: a partly filled record would give a PAT without programmes or a PMT
// short of its ES.
ztErrCode TSP_ConstructPAT(U16 u16OutTSIndex, TSInfo* p) {
  if (OutTSBad(p, u16OutTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutTSIndex[%u]\r\n", static_cast<void*>(p), u16OutTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // A stream without programmes gets no PAT. That counts as success, so TSP_ConstructSITable goes
  // on to the CAT.
  if (p->pOutputTS[u16OutTSIndex].u16ProgramNum == 0) return ZT_SUCCESS;
  // The buffer still holds the section built before this one, perhaps a longer one, so it is
  // cleared first.
  std::memset(s_aru8ConstructBuffer, 0, sizeof s_aru8ConstructBuffer);
  // A getter failure is turned into success so that the other tables are still built. A failure of
  // SIP_ConstructPAT below is returned instead, and stops the whole rebuild.
  if (TSP_GetOutputPATTable(u16OutTSIndex, p, &s_stPAT) != ZT_SUCCESS) return ZT_SUCCESS;
  U16 len = 0;
  const ztErrCode rc = SIP_ConstructPAT(&s_stPAT, MAX_CONSTRUCT_SI_BUFF, s_aru8ConstructBuffer, &len);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]SIP_ConstructPAT Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  // Has to happen before the next builder runs, because that one clears the same buffer. The
  // stream index and the PID tell the insertion where the section belongs.
  SSD_AddBroadcastSI(s_aru8ConstructBuffer, len, u16OutTSIndex, kPATPid);
  return ZT_SUCCESS;
}

ztErrCode TSP_ConstructCAT(U16 u16OutTSIndex, TSInfo* p) {
  if (OutTSBad(p, u16OutTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutTSIndex[%u]\r\n", static_cast<void*>(p), u16OutTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // The CAT depends on the EMM PIDs and not on the programmes: a stream with EMM PIDs but no
  // programme gets a CAT and no PAT.
  if (p->pOutputTS[u16OutTSIndex].u16EMMPIDNumber == 0) return ZT_SUCCESS;
  std::memset(s_aru8ConstructBuffer, 0, sizeof s_aru8ConstructBuffer);
  if (TSP_GetOutputCATTable(u16OutTSIndex, p, &s_stCAT) != ZT_SUCCESS) return ZT_SUCCESS;
  U16 len = 0;
  const ztErrCode rc = SIP_ConstructCAT(&s_stCAT, MAX_CONSTRUCT_SI_BUFF, s_aru8ConstructBuffer, &len);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]SIP_ConstructPAT Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  SSD_AddBroadcastSI(s_aru8ConstructBuffer, len, u16OutTSIndex, kCATPid);
  return ZT_SUCCESS;
}

ztErrCode TSP_ConstructSDT(U16 u16OutTSIndex, TSInfo* p) {
  if (OutTSBad(p, u16OutTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutTSIndex[%u]\r\n", static_cast<void*>(p), u16OutTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // The SDT follows the same rule as the PAT: without programmes there is no service to describe.
  if (p->pOutputTS[u16OutTSIndex].u16ProgramNum == 0) return ZT_SUCCESS;
  std::memset(s_aru8ConstructBuffer, 0, sizeof s_aru8ConstructBuffer);
  if (TSP_GetOutputSDTTable(u16OutTSIndex, p, &s_stSDT) != ZT_SUCCESS) return ZT_SUCCESS;
  U16 len = 0;
  const ztErrCode rc = SIP_ConstructSDT(&s_stSDT, MAX_CONSTRUCT_SI_BUFF, s_aru8ConstructBuffer, &len);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]SIP_ConstructPAT Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
    return rc;
  }
  SSD_AddBroadcastSI(s_aru8ConstructBuffer, len, u16OutTSIndex, kSDTPid);
  return ZT_SUCCESS;
}

// Builds one PMT into the shared buffer and reports its length, but does not hand it over;
// TSP_ConstructPMTs does that. Unlike the other builders it returns a getter failure as an error,
// which the caller uses to skip the programme. The programme index is checked in
// TSP_GetOutputPMTTable.
ztErrCode TSP_ConstructPMTForProg(U16 u16OutProgIndex, U16 u16OutTsIndex, TSInfo* p, U16* pu16SectionLength) {
  if (OutTSBad(p, u16OutTsIndex) || pu16SectionLength == nullptr) return ZT_ERR_TSP_INPUT_PARAM;
  std::memset(s_aru8ConstructBuffer, 0, sizeof s_aru8ConstructBuffer);
  ztErrCode rc = TSP_GetOutputPMTTable(u16OutProgIndex, p, &s_stPMT);
  if (rc != ZT_SUCCESS) return rc;
  // Must come after the getter, which zeroes the record and sets the programme's own version.
  s_stPMT.u8VersionNum = p->pOutputTS[u16OutTsIndex].u8VersionNumber;
  rc = SIP_ConstructPMT(&s_stPMT, MAX_CONSTRUCT_SI_BUFF, s_aru8ConstructBuffer, pu16SectionLength);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]SIP_ConstructPMT Error:enErrCode[%08X]\r\n", static_cast<unsigned>(rc));
  }
  return rc;
}

ztErrCode TSP_ConstructPMTs(U16 u16OutTSIndex, TSInfo* p) {
  if (OutTSBad(p, u16OutTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutTSIndex[%u]\r\n", static_cast<void*>(p), u16OutTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  if (p->pOutputTS[u16OutTSIndex].u16ProgramNum == 0) return ZT_SUCCESS;
  IndexInfoList progs{};
  const ztErrCode rc = TSP_GetOutTSProgIndexList(u16OutTSIndex, p, &progs);
  if (rc != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetOutTSProgIndexList Error:enErrCode[%08X],u16OutTSIndex[%u]\r\n",
                  static_cast<unsigned>(rc), u16OutTSIndex);
    return rc;
  }
  // Build and hand-over stay in the same pass, since the next programme overwrites both s_stPMT
  // and the buffer.
  for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
    const U16 prog = progs.aru16IndexList[i];
    U16 len = 0;
    // A programme whose PMT fails is passed over, so one bad record does not cost the others their
    // PMTs.
    if (TSP_ConstructPMTForProg(prog, u16OutTSIndex, p, &len) != ZT_SUCCESS) continue;
    // The PID comes from the same field that TSP_GetOutputPATTable writes into the PAT, which
    // keeps the PAT entry and the PMT's real PID in step.
    SSD_AddBroadcastSI(s_aru8ConstructBuffer, len, u16OutTSIndex, p->pOutputProgram[prog].u16PMTPID);
  }
  return ZT_SUCCESS;
}

// Runs the four builders for one stream and stops at the first error. Tables handed over before
// the error are not withdrawn here.
ztErrCode TSP_ConstructSITable(U16 u16OutTSIndex, TSInfo* p) {
  if (OutTSBad(p, u16OutTSIndex)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16OutTSIndex[%u]\r\n", static_cast<void*>(p), u16OutTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  ztErrCode rc;
  if ((rc = TSP_ConstructPAT(u16OutTSIndex, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_ConstructPAT Error:u16OutTSIndex[%u]\r\n", u16OutTSIndex);
    return rc;
  }
  if ((rc = TSP_ConstructCAT(u16OutTSIndex, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_ConstructCAT Error:u16OutTSIndex[%u]\r\n", u16OutTSIndex);
    return rc;
  }
  if ((rc = TSP_ConstructSDT(u16OutTSIndex, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_ConstructSDT Error:u16OutTSIndex[%u]\r\n", u16OutTSIndex);
    return rc;
  }
  if ((rc = TSP_ConstructPMTs(u16OutTSIndex, p)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_ConstructPMTs Error:u16OutTSIndex[%u]\r\n", u16OutTSIndex);
    return rc;
  }
  return ZT_SUCCESS;
}

ztErrCode TSP_ConstructSITableOfCIOutput(TSInfo* pstParamTS) {
  if (pstParamTS == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p]\r\n", static_cast<void*>(pstParamTS));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Taken after the null check, so the early return has nothing to release, and held over both
  // CAMs because they share the static buffer and records.
  SSD_MutexLock();
  // Runs once, before either CAM adds a table, and not once per CAM.
  SSD_InitBroadcastSI();
  for (U8 cam = 0; cam < kCamCount; ++cam) {
    U16 out_ts = INDEX_INVALID_VALUE;
    ztErrCode rc = TSP_GetOutputTSIndex(cam, pstParamTS, &out_ts);
    if (rc != ZT_SUCCESS) {
      // The macro supplies function and line for the first two fields of the format, so the
      // arguments start with the error code. A CAM without a usable output stream is skipped, and
      // the other one is still served.
      TSP_LOG_ALARM("[%s:%d]TSP_GetOutputTSIndex Error:enErrCode[%08X],u8CamIndex[%u]\r\n", static_cast<unsigned>(rc),
                    cam);
      continue;
    }
    // Only the value 1 counts as bypass; any other value has the tables built.
    if (pstParamTS->pOutputTS[out_ts].u8BypassFlag == 1) {
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TSP, "[%s:%d] CAM(%d) bypass. Don't need to construct tables\r\n",
                 __FUNCTION__, __LINE__, cam);
      continue;
    }
    rc = TSP_ConstructSITable(out_ts, pstParamTS);
    if (rc != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_ConstructSITable Error:enErrCode[%08X],u8CamIndex[%u],u16OutTSIndex[%u]\r\n",
                    static_cast<unsigned>(rc), cam, out_ts);
      // Every way out after SSD_MutexLock has to unlock. An error on CAM 0 also ends the call
      // before CAM 1 is tried.
      SSD_MutexUnlock();
      return rc;
    }
  }
  SSD_MutexUnlock();
  return ZT_SUCCESS;
}
