/*
 * Turns one complete PSI or SI section held in memory into a fixed-size table structure. The PAT,
 * PMT, CAT, SDT and BAT parsers share one path: reject null pointers, zero the output, let LoopEnd
 * check the length and find where the CRC_32 starts, then walk the entries up to that point. An
 * entry that crosses its loop end stops the walk, yet the call succeeds with what came before it.
 * Data too big for its array is an error, except for surplus SDT services, which are ignored. The
 * CRC_32 value itself is not compared here.
 */
#include <cstring>

#include "SIprocess/si_section.h"
#include "SIprocess/sip.h"
#include "board/Log/log.h"

// Supplies the function name and line itself, so each format given to it must begin with "[%s:%d]"
// and the caller passes only the remaining values.
#define SIP_LOG_ERROR(fmt, ...) log_printf(LOG_LEVEL_ERROR, LOG_MODULE_SIP, fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)
// Adds nothing to the arguments, so a format with "[%s:%d]" needs __FUNCTION__ and __LINE__ passed
// by hand.
#define SIP_LOG_DEBUG(fmt, ...) log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_SIP, fmt, ##__VA_ARGS__)

using namespace si;

namespace {

// The common frame: the buffer holds the section, and the section its fixed header and
// CRC_32. Gives the position where the CRC_32 starts (the end of every loop), or 0.
U16 LoopEnd(const U8* s, U16 buf_len, U16 header, bool limit_1024, bool pat_format) {
  // The length field ends in the third byte, so a shorter buffer is not read at all.
  const U16 size = buf_len >= 3 ? psi_get_size(s) : 0;
  // The section may be shorter than the buffer, and bytes after it are ignored. The last test
  // keeps the result at or above the header size, which is why 0 is free to mean failure.
  if (buf_len < 3 || size > buf_len || (limit_1024 && size > 1024) || size < header + kPsiCrc) {
    if (pat_format)
      SIP_LOG_ERROR("[%s:%d]error,u16SectionBuffLen[%u],u16SectLength[%u]\r\n", buf_len, size);
    else
      SIP_LOG_ERROR("[%s:%d]error,u16SectionBuffLen[%d],u16SectLength[%d]\r\n", buf_len, size);
    return 0;
  }
  return static_cast<U16>(size - kPsiCrc);
}

// A descriptor at pos lies inside [pos, end): its two header bytes and its body.
bool DescriptorFits(const U8* loop, U32 pos, U32 end) {
  // The order of the two tests matters: the length byte is read only once both header bytes are
  // known to lie inside the loop.
  return pos + 2 <= end && pos + 2 + desc_get_length(loop + pos) <= end;
}

}  // namespace

// Returns how many usable CA descriptors the loop holds, which can be more than were stored. Both
// arrays need room for MAX_CASYS_NUM_IN_PMT values; further descriptors are counted but not
// written, so a caller detects overflow by comparing the result with that limit. Null input gives
// 0, the same as a loop without CA descriptors.
U8 SIP_FindCADescriptor(const U8* pu8DesBuf, U16 u16DesLen, U16* pu16CASystemID, U16* pu16CAPID) {
  if (pu8DesBuf == nullptr || pu16CASystemID == nullptr || pu16CAPID == nullptr) {
    SIP_LOG_ERROR("[%s:%d]Input Error:pu8DesBuf[%p],pu16CASystemID[%p],pu16CAPID[%p]\r\n",
                  static_cast<const void*>(pu8DesBuf), static_cast<void*>(pu16CASystemID),
                  static_cast<void*>(pu16CAPID));
    return 0;
  }
  U32 count = 0;
  // The step reads the length of the descriptor at pos, which the body has already checked, also
  // on the continue paths. A descriptor with a 4-byte body moves pos from 0 to 6.
  for (U32 pos = 0; pos < u16DesLen; pos += 2u + desc_get_length(pu8DesBuf + pos)) {
    if (!DescriptorFits(pu8DesBuf, pos, u16DesLen)) {
      SIP_LOG_ERROR("[%s:%d]descriptor at [%u] crosses the loop end [%u], dropped\r\n", pos, u16DesLen);
      break;
    }
    const U8* d = pu8DesBuf + pos;
    if (desc_get_tag(d) != CA_DESCRIPTOR_TAG) continue;
    // The getters below read fixed positions in the body, so a shorter one is passed over and the
    // walk goes on with the next descriptor.
    if (desc_get_length(d) < kDesc09MinBody) {
      SIP_LOG_ERROR("[%s:%d]CA descriptor length[%u] too short, skipped\r\n", desc_get_length(d));
      continue;
    }
    if (count < MAX_CASYS_NUM_IN_PMT) {
      pu16CASystemID[count] = desc09_get_sysid(d);
      pu16CAPID[count] = desc09_get_pid(d);
    }
    // The count stops at 255, because 256 would become 0 in the U8 result and look like an empty
    // loop.
    if (count < 0xFF) ++count;
  }
  return static_cast<U8>(count);
}

// Keeps service id and PMT PID for each programme of one PAT section. When there are too many, the
// call fails but the table still holds the first MAX_PROGRAMS_NUMBER_IN_PAT of them.
ztErrCode SIP_ParsePAT(const U8* pu8SectionBuf, U16 u16SectionBuffLen, PATTable_t* pstPatTable) {
  if (pu8SectionBuf == nullptr || pstPatTable == nullptr) {
    SIP_LOG_ERROR("[%s:%d]Input Error:pu8SectionBuf[%p],pstPatTable[%p]\r\n", static_cast<const void*>(pu8SectionBuf),
                  static_cast<void*>(pstPatTable));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  std::memset(pstPatTable, 0, sizeof *pstPatTable);
  const U8* s = pu8SectionBuf;
  const U16 end = LoopEnd(s, u16SectionBuffLen, kPsiHeader, true, true);
  if (end == 0) return ZT_ERR_SIP_ERROR_BAD_PARAM;
  pstPatTable->u16TransportStreamID = psi_get_tableidext(s);
  pstPatTable->u8VersionNum = psi_get_version(s);
  // The division drops an incomplete entry at the end. With an 8-byte header, 4-byte entries and a
  // 4-byte CRC_32, a 16-byte section has end 12 and (12 - 8) / 4 = 1 entry.
  const U16 entries = static_cast<U16>((end - kPsiHeader) / kPatEntry);
  SIP_LOG_DEBUG("[%s:%d]SecLen[%u],TSID[%u],ProgNum[%u],VerNum[%u],SecNum[%u],LastSecNum[%u]\r\n", __FUNCTION__,
                __LINE__, psi_get_length(s), pstPatTable->u16TransportStreamID, entries, pstPatTable->u8VersionNum,
                psi_get_section(s), psi_get_lastsection(s));
  for (U16 k = 0; k < entries; ++k) {
    const U8* e = s + kPsiHeader + k * kPatEntry;
    SIP_LOG_DEBUG("Prog[%u],u16ServiceId[%u],u16PMTPid[%u]\r\n", k, patn_get_program(e), patn_get_pid(e));
    // Programme number 0 carries the network PID rather than a PMT PID. Skipping it before the
    // capacity test means it takes no slot.
    if (patn_get_program(e) == 0) continue;
    if (pstPatTable->u16ProgramCount >= MAX_PROGRAMS_NUMBER_IN_PAT) {
      SIP_LOG_ERROR("[%s:%d]error,Input program number is more than MAX program number\r\n");
      return ZT_ERR_SIP_ERROR_BAD_PARAM;
    }
    ProgramInfoInPat_t& p = pstPatTable->arstProgramInfo[pstPatTable->u16ProgramCount++];
    p.u16ServiceId = patn_get_program(e);
    p.u16PMTPid = patn_get_pid(e);
  }
  return ZT_SUCCESS;
}

// Reads the programme descriptor loop first, since its length decides where the ES entries start,
// then the ES entries one by one. Both kinds of loop are copied whole and searched for CA
// descriptors. After an error the table holds whatever was read up to then.
ztErrCode SIP_ParsePMT(const U8* pu8SectionBuf, U16 u16SectionBuffLen, PMTTable_t* pstPmtTable) {
  if (pu8SectionBuf == nullptr || pstPmtTable == nullptr) {
    SIP_LOG_ERROR("[%s:%d]Input Error:pu8SectionBuf[%p],pstPmtTable[%p]\r\n", static_cast<const void*>(pu8SectionBuf),
                  static_cast<void*>(pstPmtTable));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  std::memset(pstPmtTable, 0, sizeof *pstPmtTable);
  const U8* s = pu8SectionBuf;
  const U16 end = LoopEnd(s, u16SectionBuffLen, kPmtHeader, true, false);
  if (end == 0) return ZT_ERR_SIP_ERROR_BAD_PARAM;
  PMTTable_t& t = *pstPmtTable;
  t.u16ServiceId = psi_get_tableidext(s);
  t.u8VersionNum = psi_get_version(s);
  t.u16PCRPID = pmt_get_pcrpid(s);
  const U16 pil = pmt_get_desclength(s);
  SIP_LOG_DEBUG("[%s:%d]SecLen[%u],ProgNum[%u],VerNum[%u],SecNum[%u],LastSecNum[%u],PCRPID[%u],ProgInfoLen[%u]\r\n",
                __FUNCTION__, __LINE__, psi_get_length(s), t.u16ServiceId, t.u8VersionNum, psi_get_section(s),
                psi_get_lastsection(s), t.u16PCRPID, pil);
  // Guards the copy into aru8ProgInfo. It comes before the section end test, so a length that
  // breaks both limits is reported as out of range.
  if (pil > MAX_PROGRAM_INFO_LEN) {
    SIP_LOG_ERROR("[%s:%d]error,u16ProgramInfoLength[%d] out of range\r\n", pil);
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  if (kPmtHeader + pil > end) {
    // No ES entry can follow a programme loop that crosses the section end.
    SIP_LOG_ERROR("[%s:%d]program info length[%u] crosses the section end[%u], dropped\r\n", pil, end);
    return ZT_SUCCESS;
  }
  t.u16ProgInfoLen = pil;
  std::memcpy(t.aru8ProgInfo, s + kPmtHeader, pil);
  // Scratch arrays of exactly the size SIP_FindCADescriptor may fill; they are reused for each ES
  // entry.
  U16 ids[MAX_CASYS_NUM_IN_PMT], pids[MAX_CASYS_NUM_IN_PMT];
  const U8 ca = SIP_FindCADescriptor(t.aru8ProgInfo, pil, ids, pids);
  // A larger count means that some descriptors were not stored, so the section is refused and
  // u8CaSysNum stays 0.
  if (ca > MAX_CASYS_NUM_IN_PMT) {
    SIP_LOG_ERROR("[%s:%d]error,u8CANum[%d] out of range\r\n", ca);
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  for (U8 i = 0; i < ca; ++i) t.arstCaInfo[i] = {ids[i], pids[i]};
  t.u8CaSysNum = ca;

  for (U32 pos = kPmtHeader + pil; pos < end;) {
    // Tested only while bytes remain, so a section with exactly MAX_ES_NUM_IN_PMT entries still
    // succeeds.
    if (t.u8EsNum >= MAX_ES_NUM_IN_PMT) {
      SIP_LOG_ERROR("[%s:%d]error,pstPmtTable->u8EsNum[%d] out of range\r\n", t.u8EsNum);
      return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
    }
    const U8* e = s + pos;
    // The fixed ES header must fit before its length field may be read. With a 5-byte header, pos
    // 30 and end 40, a descriptor length of 5 fits and 6 is dropped.
    if (pos + kPmtEsHeader > end || pos + kPmtEsHeader + pmtn_get_desclength(e) > end) {
      SIP_LOG_ERROR("[%s:%d]ES entry at [%u] crosses the section end[%u], dropped\r\n", pos, end);
      break;
    }
    const U16 esil = pmtn_get_desclength(e);
    if (esil > MAX_ES_INFO_LEN) {
      SIP_LOG_ERROR("[%s:%d]error,u16ESInfoLength[%d] out of range\r\n", esil);
      return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
    }
    PMTESInfo_t& es = t.arstPMTESInfo[t.u8EsNum];
    es.u8Type = pmtn_get_streamtype(e);
    es.u16Pid = pmtn_get_pid(e);
    es.u16ESInfoLen = esil;
    std::memcpy(es.aru8ESInfo, e + kPmtEsHeader, esil);
    const U8 esca = SIP_FindCADescriptor(es.aru8ESInfo, esil, ids, pids);
    if (esca > MAX_CASYS_NUM_IN_PMT) {
      SIP_LOG_ERROR("[%s:%d]error,ES u8CANum[%d] out of range\r\n", esca);
      return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
    }
    for (U8 i = 0; i < esca; ++i) es.arstCaInfo[i] = {ids[i], pids[i]};
    es.u8CaSysNum = esca;
    // Counted last, so an entry that failed on the way stays outside u8EsNum although its slot is
    // partly filled.
    ++t.u8EsNum;
    pos += kPmtEsHeader + esil;
  }
  return ZT_SUCCESS;
}

// The descriptors follow the CAT header directly, so they are walked in place in the section. Only
// CA descriptors are kept, as pairs of system id and EMM PID.
ztErrCode SIP_ParseCAT(const U8* pu8SectionBuf, U16 u16SectionBuffLen, CATTable_t* pstCatTable) {
  if (pu8SectionBuf == nullptr || pstCatTable == nullptr) {
    SIP_LOG_ERROR("[%s:%d]Input Error:pu8SectionBuf[%p],pstCatTable[%p]\r\n", static_cast<const void*>(pu8SectionBuf),
                  static_cast<void*>(pstCatTable));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  std::memset(pstCatTable, 0, sizeof *pstCatTable);
  const U8* s = pu8SectionBuf;
  const U16 end = LoopEnd(s, u16SectionBuffLen, kCatHeader, true, false);
  if (end == 0) return ZT_ERR_SIP_ERROR_BAD_PARAM;
  CATTable_t& t = *pstCatTable;
  t.u8VersionNum = psi_get_version(s);
  SIP_LOG_DEBUG("[%s:%d]SecLen[%u],VerNum[%u],SecNum[%u],LastSecNum[%u]\r\n", __FUNCTION__, __LINE__,
                psi_get_length(s), t.u8VersionNum, psi_get_section(s), psi_get_lastsection(s));
  for (U32 pos = kCatHeader; pos < end; pos += 2u + desc_get_length(s + pos)) {
    if (!DescriptorFits(s, pos, end)) {
      SIP_LOG_ERROR("[%s:%d]descriptor at [%u] crosses the section end[%u], dropped\r\n", pos, end);
      break;
    }
    const U8* d = s + pos;
    if (desc_get_tag(d) != CA_DESCRIPTOR_TAG) continue;
    if (desc_get_length(d) < kDesc09MinBody) {
      SIP_LOG_ERROR("[%s:%d]CA descriptor length[%u] too short, skipped\r\n", desc_get_length(d));
      continue;
    }
    // Unlike SIP_FindCADescriptor, which goes on counting, this stops with an error at the first
    // descriptor without a slot; those already stored remain counted.
    if (t.u16CaSysNum >= MAX_CASYS_NUM_IN_CAT) {
      SIP_LOG_ERROR("[%s:%d]error,pstCatTable->u16CaSysNum[%d] out of range\r\n", t.u16CaSysNum);
      return ZT_ERR_SIP_ERROR_BAD_PARAM;
    }
    t.arstCaInfo[t.u16CaSysNum++] = {desc09_get_sysid(d), desc09_get_pid(d)};
  }
  for (U16 i = 0; i < t.u16CaSysNum; ++i)
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_SIP, "[%s:%d]EMM[%u],u16CaSysID[%u],u16EmmPid[%u]\r\n", __FUNCTION__,
               __LINE__, i, t.arstCaInfo[i].u16CaSysID, t.arstCaInfo[i].u16EmmPid);
  return ZT_SUCCESS;
}

namespace {

// The service descriptor d (its length already checked against the service's loop) into e.
// False when its names run past the descriptor.
bool TakeServiceDescriptor(const U8* d, U16 sid, const U8* entry, SDTProgramInfo_t& e) {
  // The body holds the service type, the provider name length, the provider name, the service name
  // length and the service name. A 3-byte provider and a 5-byte service name need 2 + 3 + 1 + 5 =
  // 11 bytes.
  const U32 body = desc_get_length(d);
  if (body < 2) return false;
  const U32 prov_len = desc48_get_provider_length(d);
  // Includes the service name length byte, which is read right after this test.
  if (2 + prov_len + 1 > body) return false;
  const U8* prov = d + 4;
  const U32 name_len = prov[prov_len];
  if (2 + prov_len + 1 + name_len > body) return false;
  const U8* name = prov + prov_len + 1;
  // Only the copied lengths are cut. The full prov_len is still needed to locate the service name.
  U32 prov_cut = prov_len, name_cut = name_len;
  if (prov_len > MAX_SDT_NAME_LEN) {
    SIP_LOG_ERROR("[%s:%d]error,Provider Name Length:%d out of range\r\n", static_cast<int>(prov_len));
    prov_cut = MAX_SDT_NAME_LEN;
  }
  if (name_len > MAX_SDT_NAME_LEN) {
    SIP_LOG_ERROR("[%s:%d]error,Service Name Length:%d out of range\r\n", static_cast<int>(name_len));
    name_cut = MAX_SDT_NAME_LEN;
  }
  // Nothing is written to e before this point, so a refused descriptor leaves the entry as it was.
  e.u16ServiceID = sid;
  e.u8EITScheduleFlag = sdtn_get_eitschedule(entry);
  e.u8EITPresentFollowingFlag = sdtn_get_eitpresent(entry);
  e.u8RunningStatus = sdtn_get_running(entry);
  e.u8FreeCAMode = sdtn_get_ca(entry);
  e.u8ServiceType = desc48_get_type(d);
  e.u8ProviderNameLen = static_cast<U8>(prov_cut);
  e.u8ServiceNameLen = static_cast<U8>(name_cut);
  // A second service descriptor in the same loop overwrites the first, and clearing removes the
  // tail of a longer earlier name.
  std::memset(e.aru8ProviderName, 0, sizeof e.aru8ProviderName);
  std::memset(e.aru8ServiceName, 0, sizeof e.aru8ServiceName);
  std::memcpy(e.aru8ProviderName, prov, prov_cut);
  std::memcpy(e.aru8ServiceName, name, name_cut);
  return true;
}

}  // namespace

// Splits each service's descriptor loop in two: service descriptors are decoded into fields, and
// the others are appended unchanged to aru8OtherInfo. LoopEnd is called without the 1024-byte
// limit, so the buffer length is the only upper bound.
ztErrCode SIP_ParseSDT(const U8* pu8SectionBuf, U16 u16SectionBuffLen, SDTTable_t* pstSdtTable) {
  if (pu8SectionBuf == nullptr || pstSdtTable == nullptr) {
    SIP_LOG_ERROR("[%s:%d]Input Error:pu8SectionBuf[%p],pstSdtTable[%p]\r\n", static_cast<const void*>(pu8SectionBuf),
                  static_cast<void*>(pstSdtTable));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  std::memset(pstSdtTable, 0, sizeof *pstSdtTable);
  const U8* s = pu8SectionBuf;
  const U16 end = LoopEnd(s, u16SectionBuffLen, kSdtHeader, false, false);
  if (end == 0) return ZT_ERR_SIP_ERROR_BAD_PARAM;
  SDTTable_t& t = *pstSdtTable;
  t.u16SectionLen = psi_get_size(s);
  t.u16TransportStreamID = psi_get_tableidext(s);
  t.u8VersionNum = psi_get_version(s);
  t.u8LastSectionNum = psi_get_lastsection(s);
  t.u16OriginalNetworkId = sdt_get_onid(s);
  SIP_LOG_DEBUG("[%s:%d]SecLen[%u],TSID[%u],VerNum[%u],SecNum[%u],LastSecNum[%u],OrgNetworkID[%u]\r\n",
                __FUNCTION__, __LINE__, psi_get_length(s), t.u16TransportStreamID, t.u8VersionNum,
                psi_get_section(s), t.u8LastSectionNum, t.u16OriginalNetworkId);
  for (U32 pos = kSdtHeader; pos < end;) {
    const U8* entry = s + pos;
    if (pos + kSdtServiceHeader > end || pos + kSdtServiceHeader + sdtn_get_desclength(entry) > end) {
      SIP_LOG_ERROR("[%s:%d]service entry at [%u] crosses the section end[%u], dropped\r\n", pos, end);
      break;
    }
    // Unlike the other parsers' capacity tests, this one ends the walk with success and keeps the
    // services already read.
    if (t.u16ServiceNum >= MAX_PROGRAMS_NUM_IN_SDT) {
      SIP_LOG_ERROR("[%s:%d]more than %u services in the section, the rest ignored\r\n",
                    static_cast<unsigned>(MAX_PROGRAMS_NUM_IN_SDT));
      break;
    }
    const U16 sid = sdtn_get_sid(entry);
    const U16 loop_len = sdtn_get_desclength(entry);
    const U8* loop = entry + kSdtServiceHeader;
    SDTProgramInfo_t& e = t.arstProgInfo[t.u16ServiceNum];
    for (U32 d = 0; d < loop_len; d += 2u + desc_get_length(loop + d)) {
      if (!DescriptorFits(loop, d, loop_len)) {
        SIP_LOG_ERROR("[%s:%d]descriptor at [%u] crosses the service loop end [%u], dropped\r\n", d, loop_len);
        break;
      }
      const U8* desc = loop + d;
      if (desc_get_tag(desc) == SERVICE_DESCRIPTOR_TAG) {
        if (!TakeServiceDescriptor(desc, sid, entry, e))
          SIP_LOG_ERROR("[%s:%d]service descriptor names cross its end, dropped\r\n");
        continue;
      }
      const U32 whole = 2u + desc_get_length(desc);
      // The sum counts the tag and length bytes too, and may reach at most MAX_SDT_OTHER_INFO_LEN
      // - 1. Failing here leaves the current service uncounted.
      if (e.u16OtherInfoLen + whole > MAX_SDT_OTHER_INFO_LEN - 1) {
        SIP_LOG_ERROR("[%s:%d]error,other descriptor length:%u out of range\r\n", whole);
        return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
      }
      std::memcpy(e.aru8OtherInfo + e.u16OtherInfoLen, desc, whole);
      e.u16OtherInfoLen = static_cast<U16>(e.u16OtherInfoLen + whole);
    }
    ++t.u16ServiceNum;
    // Steps by the declared loop length, not by where the inner walk stopped, so a bad descriptor
    // does not shift the next service.
    pos += kSdtServiceHeader + loop_len;
  }
  return ZT_SUCCESS;
}

// Copies the bouquet descriptors, then the descriptors of each transport stream, without decoding
// either. The bouquet length has to be checked first, because it gives the position of the
// transport stream loop length.
ztErrCode SIP_ParseBAT(const U8* pu8SectionBuf, U16 u16SectionBuffLen, BATTable_t* pstBATTable) {
  if (pu8SectionBuf == nullptr || pstBATTable == nullptr) {
    SIP_LOG_ERROR("[%s:%d]Input Error:pu8SectionBuf[%p],pstBATTable[%p]\r\n", static_cast<const void*>(pu8SectionBuf),
                  static_cast<void*>(pstBATTable));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  std::memset(pstBATTable, 0, sizeof *pstBATTable);
  const U8* s = pu8SectionBuf;
  // The header, the bouquet loop length and the TS loop length.
  const U16 end = LoopEnd(s, u16SectionBuffLen, kBatHeader + 2, true, false);
  if (end == 0) return ZT_ERR_SIP_ERROR_BAD_PARAM;
  BATTable_t& t = *pstBATTable;
  t.u16SectionLen = psi_get_size(s);
  t.u16BouquetId = psi_get_tableidext(s);
  t.u8VersionNum = psi_get_version(s);
  const U16 bil = bat_get_desclength(s);
  if (bil > MAX_BOUQUET_INFO_LENGHT) {
    SIP_LOG_ERROR("[%s:%d]error,BouquetInfoLen:%d out of range\r\n", bil);
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  if (kBatHeader + bil + 2u > end) {
    SIP_LOG_ERROR("[%s:%d]bouquet info length[%u] crosses the section end[%u], dropped\r\n", bil, end);
    return ZT_SUCCESS;
  }
  t.u16BouquetInfoLen = bil;
  std::memcpy(t.aru8BouquetInfo, s + kBatHeader, bil);
  // The two extra bytes are the loop length field itself. With a 10-byte header and 20 bytes of
  // bouquet descriptors, the field is at 30 and the first entry at 32.
  const U32 loop_start = kBatHeader + bil + 2u;
  U32 loop_end = loop_start + get12(s + kBatHeader + bil);
  // An overlong loop is cut to the section end, so complete entries before it are still used.
  if (loop_end > end) {
    SIP_LOG_ERROR("[%s:%d]transport stream loop crosses the section end[%u], cut\r\n", end);
    loop_end = end;
  }
  for (U32 pos = loop_start; pos < loop_end;) {
    if (t.u16TransportStreamNum >= MAX_TS_NUMBER_INT_BAT) {
      SIP_LOG_ERROR("[%s:%d]error,u16TransportStreamNum:%d out of range\r\n", t.u16TransportStreamNum);
      return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
    }
    const U8* e = s + pos;
    if (pos + kBatTsHeader > loop_end || pos + kBatTsHeader + batn_get_desclength(e) > loop_end) {
      SIP_LOG_ERROR("[%s:%d]transport stream entry at [%u] crosses the loop end[%u], dropped\r\n", pos, loop_end);
      break;
    }
    const U16 tdl = batn_get_desclength(e);
    if (tdl > MAX_TS_DESCRIPTORS_LENGHT) {
      SIP_LOG_ERROR("[%s:%d]error,TransportStream DescriptorsLen:%d out of range\r\n", tdl);
      return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
    }
    // The slot can be counted at once because no later step for this entry can fail.
    TSInfoStruct_t& ts = t.arstTSInfo[t.u16TransportStreamNum++];
    ts.u16TSID = batn_get_tsid(e);
    ts.u16OriginalNetId = batn_get_onid(e);
    ts.u16DescriptorsLen = tdl;
    std::memcpy(ts.aru8Descriptors, e + kBatTsHeader, tdl);
    pos += kBatTsHeader + tdl;
  }
  return ZT_SUCCESS;
}

ztErrCode SIP_ParseNIT(const U8*, U16, NITTable_t*) { return ZT_SUCCESS; }
