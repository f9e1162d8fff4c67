/*
 * Serialises PAT, PMT, CAT, SDT and BAT records into section bytes. A builder works out the size,
 * writes the common header with PutHeader, then the table's own loops, and leaves section_length
 * and the CRC to CloseSection. PAT, PMT and CAT come out as one section, while SDT and BAT may be
 * split over several. For those two the sizing function and the writer each decide where to split,
 * so their tests have to agree exactly; otherwise last_section_number and the buffer check no
 * longer fit what is written.
 */
#include "SIprocess/sip_build.h"

#include <cstring>

#include "Common/tools.h"
#include "SIprocess/si_section.h"
#include "board/Log/log.h"

// Supplies the function name and line for the two leading specifiers, so a format passed here has
// to begin with [%s:%d]. The ## drops the comma when a call has no further arguments.
#define SIP_LOG_ERROR(fmt, ...) log_printf(LOG_LEVEL_ERROR, LOG_MODULE_SIP, fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

using namespace si;

namespace {

// SIP_GetSDTSectionInfo compares entry bytes with this number, while ConstructSdt compares the
// whole section with kMaxSection. A change to one needs the matching change to the other.
constexpr U16 kSdtEntryRoom = 1009;  // service entries of one SDT section: 11 + 1009 + 4 = 1024
constexpr U16 kBatFixed = 16;        // header, both loop lengths and the CRC of one BAT section
constexpr U32 kMaxSection = SIP_MAX_PSI_SECTION_SIZE;

// Byte 1 of the DVB tables (SDT, BAT): reserved bits all ones.
void SetDvbLength(U8* s, U16 v) {
  // The upper four bits are the syntax indicator and reserved bits, the lower four the top of the
  // 12-bit length. A length of 1021 (0x3FD) gives 0xF3 and then 0xFD.
  s[1] = static_cast<U8>(0xF0 | ((v >> 8) & 0x0F));
  s[2] = static_cast<U8>(v);
}

// The common header up to last_section_number; the length is set when the section closes.
void PutHeader(U8* s, U8 tid, U16 ext, U8 version, U8 number, U8 last) {
  // ext lands in bytes 3 and 4, whose meaning depends on the table: transport stream id for PAT
  // and SDT, service id for PMT, bouquet id for BAT, and 0xFFFF for CAT, which has no id there.
  psi_set_tableid(s, tid);
  psi_set_length(s, 0);
  psi_set_tableidext(s, ext);
  psi_set_version(s, version);
  psi_set_section(s, number);
  psi_set_lastsection(s, last);
}

// Closes a section of size bytes (CRC included): its length field, then the CRC_32 over all
// bytes before it, most significant byte first.
void CloseSection(U8* s, U16 size, bool dvb) {
  // section_length counts the bytes after its own field, so the first three are taken off: a
  // 20-byte section stores 17.
  const U16 length = static_cast<U16>(size - 3);
  if (dvb)
    SetDvbLength(s, length);
  else
    psi_set_length(s, length);
  // The length must be in place by now because the CRC covers it. A byte changed after this point
  // would make the section fail a receiver's CRC check.
  const U32 crc = Common_CRCCalculate(s, size - kPsiCrc, 0);
  U8* c = s + size - kPsiCrc;
  c[0] = static_cast<U8>(crc >> 24);
  c[1] = static_cast<U8>(crc >> 16);
  c[2] = static_cast<U8>(crc >> 8);
  c[3] = static_cast<U8>(crc);
}

// One name is enough to call for a service descriptor; the missing one is then written with length
// 0. With neither name no descriptor is built, and u8ServiceType is not written.
bool HasName(const SDTProgramInfo_t& p) { return p.u8ProviderNameLen != 0 || p.u8ServiceNameLen != 0; }

// Descriptor loop length of one service.
U32 SdtLoopLen(const SDTProgramInfo_t& p) {
  // The 5 covers descriptor tag, descriptor length, service type and the two name length bytes.
  // Names of 3 and 4 bytes plus 10 bytes of other descriptors give 10 + 5 + 3 + 4 = 22.
  return p.u16OtherInfoLen + (HasName(p) ? 5u + p.u8ProviderNameLen + p.u8ServiceNameLen : 0u);
}

// Bytes of one service entry in the SDT; 0 for a service left out (no names, no descriptors).
U32 SdtEntrySize(const SDTProgramInfo_t& p) {
  if (!HasName(p) && p.u16OtherInfoLen == 0) return 0;
  return kSdtServiceHeader + SdtLoopLen(p);
}

// The field limits of every service, checked before the first byte is written.
ztErrCode CheckSdtServices(const SDTTable_t& t) {
  // Once this has passed, the copies in ConstructSdt stay within the record's arrays and no entry
  // exceeds 5 + 5 + 32 + 32 + 256 = 330 bytes. A fresh section can then take at least one entry,
  // which keeps the split moving forward.
  for (U16 i = 0; i < t.u16ServiceNum; ++i) {
    const SDTProgramInfo_t& p = t.arstProgInfo[i];
    if (p.u8ProviderNameLen > MAX_SDT_NAME_LEN) {
      SIP_LOG_ERROR("[%s:%d]u8ProviderNameLength:%d out of range\r\n", p.u8ProviderNameLen);
      return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
    }
    if (p.u8ServiceNameLen > MAX_SDT_NAME_LEN) {
      SIP_LOG_ERROR("[%s:%d]u8ServiceNameLength:%d out of range\r\n", p.u8ServiceNameLen);
      return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
    }
    if (p.u16OtherInfoLen > MAX_SDT_OTHER_INFO_LEN) {
      SIP_LOG_ERROR("[%s:%d]u16OtherInfoLen:%d out of range\r\n", p.u16OtherInfoLen);
      return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
    }
  }
  return ZT_SUCCESS;
}

// Shared body of both SDT builders, which differ only in tid. The section count has to be known
// before the first header is written, since each header carries last_section_number. Services are
// then placed in record order.
ztErrCode ConstructSdt(U8 tid, const SDTTable_t* pstSdtTable, U16 u16BufLen, U8* pu8SectionBuf, U16* pu16SectionLen) {
  if (pstSdtTable == nullptr || pu8SectionBuf == nullptr || pu16SectionLen == nullptr) {
    SIP_LOG_ERROR("[%s:%d]Input Error,pstSdtTable[%p],pu8SectionBuf[%p],pu8SectionBuf[%p]\r\n",
                  static_cast<const void*>(pstSdtTable), static_cast<void*>(pu8SectionBuf),
                  static_cast<void*>(pu16SectionLen));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  *pu16SectionLen = 0;
  const SDTTable_t& t = *pstSdtTable;
  U8 sections = 0;
  U16 total = 0;
  const ztErrCode err = SIP_GetSDTSectionInfo(&t, &sections, &total);
  // A record with no services sizes successfully as zero sections and is refused here. A record
  // whose services are all left out is different: it sizes as one section and yields 15 bytes with
  // an empty service loop.
  if (err == ZT_SUCCESS && sections == 0) return ZT_ERR_SIP_ERROR_BAD_PARAM;
  if (err != ZT_SUCCESS || u16BufLen < total) {
    SIP_LOG_ERROR("[%s:%d]u16BufLen[%u],u16SdtTableLen[%u],enErrCode[%u]\r\n", u16BufLen, total,
                  static_cast<unsigned>(err));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  // SIP_GetSDTSectionInfo adds up the lengths without testing them against the array sizes, so
  // this has to run before the copies below.
  const ztErrCode limits = CheckSdtServices(t);
  if (limits != ZT_SUCCESS) return limits;

  U32 out = 0;
  // Keeps its value from one section to the next, so a service that did not fit is the first one
  // tried in the following section.
  U16 next = 0;
  for (U8 i = 0; i < sections; ++i) {
    U8* s = pu8SectionBuf + out;
    PutHeader(s, tid, t.u16TransportStreamID, t.u8VersionNum, i, static_cast<U8>(sections - 1));
    sdt_set_onid(s, t.u16OriginalNetworkId);
    s[10] = 0xFF;
    U32 pos = kSdtHeader;
    for (; next < t.u16ServiceNum; ++next) {
      const SDTProgramInfo_t& p = t.arstProgInfo[next];
      const U32 entry = SdtEntrySize(p);
      if (entry == 0) continue;
      // The sizing test in another form: with 11 header bytes in pos, 11 + used + entry + 4 > 1024
      // is the same as used + entry > 1009. The break leaves next unchanged, which hands the
      // service to the following section.
      if (pos + entry + kPsiCrc > kMaxSection) break;
      U8* e = s + pos;
      const U16 loop = static_cast<U16>(SdtLoopLen(p));
      sdtn_set_sid(e, p.u16ServiceID);
      // Six reserved ones, then the schedule flag in bit 1 and the present/following flag in bit
      // 0. The masks keep larger record values from spilling into neighbouring bits.
      e[2] = static_cast<U8>(0xFC | (p.u8EITScheduleFlag & 1) << 1 | (p.u8EITPresentFollowingFlag & 1));
      // Running status 4, free CA mode 1 and a loop length of 22 (0x016) give 0x90 here and 0x16
      // in the next byte.
      e[3] = static_cast<U8>((p.u8RunningStatus & 7) << 5 | (p.u8FreeCAMode & 1) << 4 | ((loop >> 8) & 0x0F));
      e[4] = static_cast<U8>(loop);
      U8* d = e + kSdtServiceHeader;
      if (HasName(p)) {
        desc_set_tag(d, SERVICE_DESCRIPTOR_TAG);
        // descriptor_length leaves out the tag and itself; the 3 is the service type and both name
        // length bytes. Two full names give 32 + 32 + 3 = 67, which fits the byte.
        desc_set_length(d, static_cast<U8>(p.u8ProviderNameLen + p.u8ServiceNameLen + 3));
        d[2] = p.u8ServiceType;
        d[3] = p.u8ProviderNameLen;
        std::memcpy(d + 4, p.aru8ProviderName, p.u8ProviderNameLen);
        d[4 + p.u8ProviderNameLen] = p.u8ServiceNameLen;
        std::memcpy(d + 5 + p.u8ProviderNameLen, p.aru8ServiceName, p.u8ServiceNameLen);
        d += 5 + p.u8ProviderNameLen + p.u8ServiceNameLen;
      }
      // Stored descriptors follow the service descriptor, or open the loop when there is none.
      // They are copied as they stand, without parsing.
      std::memcpy(d, p.aru8OtherInfo, p.u16OtherInfoLen);
      pos += entry;
    }
    const U16 size = static_cast<U16>(pos + kPsiCrc);
    CloseSection(s, size, true);
    out += size;
  }
  *pu16SectionLen = static_cast<U16>(out);
  return ZT_SUCCESS;
}

}  // namespace

// One section is enough for a full record: 200 programs take 3 + 9 + 4 * 200 = 812 bytes.
ztErrCode SIP_ConstructPAT(const PATTable_t* pstPatTable, U16 u16BufLen, U8* pu8SectionBuf, U16* pu16SectionLen) {
  if (pstPatTable == nullptr || pu8SectionBuf == nullptr || pu16SectionLen == nullptr) {
    SIP_LOG_ERROR("[%s:%d]Input Error,pstPatTable[%p],pu8SectionBuf[%p],pu8SectionBuf[%p]\r\n",
                  static_cast<const void*>(pstPatTable), static_cast<void*>(pu8SectionBuf),
                  static_cast<void*>(pu16SectionLen));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  *pu16SectionLen = 0;
  const PATTable_t& t = *pstPatTable;
  if (t.u16ProgramCount > MAX_PROGRAMS_NUMBER_IN_PAT) {
    SIP_LOG_ERROR("[%s:%d]ProgramCount:%d out of range\r\n", t.u16ProgramCount);
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  // Five header bytes after the length field and four of CRC make the 9. Two programs give 17 and
  // a section of 20 bytes; no programs still gives a section of 12.
  const U16 length = static_cast<U16>(9 + kPatEntry * t.u16ProgramCount);
  if (u16BufLen < length + 3) {
    SIP_LOG_ERROR("[%s:%d]u16BufLen[%u],u16SectionLength[%u],error\r\n", u16BufLen, length);
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  U8* s = pu8SectionBuf;
  PutHeader(s, PAT_TID, t.u16TransportStreamID, t.u8VersionNum, 0, 0);
  for (U16 i = 0; i < t.u16ProgramCount; ++i) {
    U8* e = s + kPsiHeader + i * kPatEntry;
    patn_set_program(e, t.arstProgramInfo[i].u16ServiceId);
    patn_set_pid(e, t.arstProgramInfo[i].u16PMTPid);
  }
  CloseSection(s, static_cast<U16>(length + 3), false);
  *pu16SectionLen = static_cast<U16>(length + 3);
  return ZT_SUCCESS;
}

ztErrCode SIP_GETPMTTableLen(const PMTTable_t* pstPmtTable, U16* pu16TableLen) {
  if (pstPmtTable == nullptr || pu16TableLen == nullptr || pstPmtTable->u8EsNum > MAX_ES_NUM_IN_PMT)
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  // 12 header bytes and 4 of CRC make 16; one stream with 6 info bytes and no program info gives
  // 16 + 5 + 6 = 27. The sum is kept in 32 bits so it can be capped: 65540 cut to 16 bits would
  // read as 4 and pass a buffer check.
  U32 len = 16u + pstPmtTable->u16ProgInfoLen;
  for (U16 i = 0; i < pstPmtTable->u8EsNum; ++i) len += kPmtEsHeader + pstPmtTable->arstPMTESInfo[i].u16ESInfoLen;
  *pu16TableLen = static_cast<U16>(len > 0xFFFF ? 0xFFFF : len);
  return ZT_SUCCESS;
}

ztErrCode SIP_ConstructPMT(const PMTTable_t* pstPmtTable, U16 u16BufLen, U8* pu8SectionBuf, U16* pu16SectionLen) {
  if (pstPmtTable == nullptr || pu8SectionBuf == nullptr || pu16SectionLen == nullptr) {
    SIP_LOG_ERROR("[%s:%d]Input Error,pstPmtTable[%p],pu8SectionBuf[%p],pu8SectionBuf[%p]\r\n",
                  static_cast<const void*>(pstPmtTable), static_cast<void*>(pu8SectionBuf),
                  static_cast<void*>(pu16SectionLen));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  *pu16SectionLen = 0;
  const PMTTable_t& t = *pstPmtTable;
  U16 size = 0;
  const ztErrCode err = SIP_GETPMTTableLen(&t, &size);
  // A size capped at 0xFFFF passes this test only with a buffer of 0xFFFF bytes, and the section
  // limit below then stops it.
  if (err != ZT_SUCCESS || u16BufLen < size) {
    SIP_LOG_ERROR("[%s:%d]u16BufLen[%u],u16PmtTableLen[%u],enErrCode[%u]\r\n", u16BufLen, size,
                  static_cast<unsigned>(err));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  // A PMT is one section: its section_length field cannot describe more.
  if (size > kMaxSection) {
    SIP_LOG_ERROR("[%s:%d]u16PmtTableLen[%u] above the section limit[%u]\r\n", size, static_cast<unsigned>(kMaxSection));
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  U8* s = pu8SectionBuf;
  PutHeader(s, PMT_TID, t.u16ServiceId, t.u8VersionNum, 0, 0);
  pmt_set_pcrpid(s, t.u16PCRPID);
  // The info lengths are checked while writing. A refusal here or in the stream loop leaves part
  // of a section in the buffer, with the length output still 0.
  if (t.u16ProgInfoLen > MAX_PROGRAM_INFO_LEN) {
    SIP_LOG_ERROR("[%s:%d]ProgramInfoLength:%d out of range\r\n", t.u16ProgInfoLen);
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  pmt_set_desclength(s, t.u16ProgInfoLen);
  std::memcpy(s + kPmtHeader, t.aru8ProgInfo, t.u16ProgInfoLen);
  U32 pos = kPmtHeader + t.u16ProgInfoLen;
  for (U16 i = 0; i < t.u8EsNum; ++i) {
    const PMTESInfo_t& es = t.arstPMTESInfo[i];
    U8* e = s + pos;
    pmtn_set_streamtype(e, es.u8Type);
    pmtn_set_pid(e, es.u16Pid);
    if (es.u16ESInfoLen > MAX_ES_INFO_LEN) {
      SIP_LOG_ERROR("[%s:%d]u16ESLength:%d out of range\r\n", es.u16ESInfoLen);
      return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
    }
    pmtn_set_desclength(e, es.u16ESInfoLen);
    std::memcpy(e + kPmtEsHeader, es.aru8ESInfo, es.u16ESInfoLen);
    pos += kPmtEsHeader + es.u16ESInfoLen;
  }
  const U16 total = static_cast<U16>(pos + kPsiCrc);
  CloseSection(s, total, false);
  *pu16SectionLen = total;
  return ZT_SUCCESS;
}

ztErrCode SIP_GETCATTableLen(const CATTable_t* pstCatTable, U16* pu16TableLen) {
  // Eight header bytes and the CRC make the 12, and each CA system adds one 6-byte descriptor.
  // Three systems give 30 bytes and a full record 12 + 6 * 32 = 204, so one section is enough.
  if (pstCatTable == nullptr || pu16TableLen == nullptr || pstCatTable->u16CaSysNum > MAX_CASYS_NUM_IN_CAT)
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  *pu16TableLen = static_cast<U16>(12 + 6 * pstCatTable->u16CaSysNum);
  return ZT_SUCCESS;
}

ztErrCode SIP_ConstructCAT(const CATTable_t* pstCatTable, U16 u16BufLen, U8* pu8SectionBuf, U16* pu16SectionLen) {
  if (pstCatTable == nullptr || pu8SectionBuf == nullptr || pu16SectionLen == nullptr) {
    SIP_LOG_ERROR("[%s:%d]Input Error,pstCatTable[%p],pu8SectionBuf[%p],pu8SectionBuf[%p]\r\n",
                  static_cast<const void*>(pstCatTable), static_cast<void*>(pu8SectionBuf),
                  static_cast<void*>(pu16SectionLen));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  *pu16SectionLen = 0;
  const CATTable_t& t = *pstCatTable;
  U16 size = 0;
  const ztErrCode err = SIP_GETCATTableLen(&t, &size);
  if (err != ZT_SUCCESS || u16BufLen < size) {
    SIP_LOG_ERROR("[%s:%d]u16BufLen[%u],u16CatTableLen[%u],enErrCode[%u]\r\n", u16BufLen, size,
                  static_cast<unsigned>(err));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  U8* s = pu8SectionBuf;
  PutHeader(s, CAT_TID, 0xFFFF, t.u8VersionNum, 0, 0);
  for (U16 i = 0; i < t.u16CaSysNum; ++i) {
    U8* d = s + kCatHeader + 6 * i;
    desc_set_tag(d, CA_DESCRIPTOR_TAG);
    // Four body bytes hold the system id and the EMM PID; no private data is added, which is what
    // makes the fixed step of 6 possible.
    desc_set_length(d, 4);
    desc09_set_sysid(d, t.arstCaInfo[i].u16CaSysID);
    desc09_set_pid(d, t.arstCaInfo[i].u16EmmPid);
  }
  CloseSection(s, size, false);
  *pu16SectionLen = size;
  return ZT_SUCCESS;
}

ztErrCode SIP_GetSDTSectionInfo(const SDTTable_t* pstSdtTable, U8* pu8SectionNum, U16* pu16BuffLen) {
  if (pstSdtTable == nullptr || pu8SectionNum == nullptr || pu16BuffLen == nullptr ||
      pstSdtTable->u16ServiceNum > MAX_PROGRAMS_NUM_IN_SDT)
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  const SDTTable_t& t = *pstSdtTable;
  // An empty record sets only the section count; the byte length keeps whatever the caller had in
  // it.
  if (t.u16ServiceNum == 0) {
    *pu8SectionNum = 0;
    return ZT_SUCCESS;
  }
  U32 sections = 1, entries = 0, in_section = 0;
  for (U16 i = 0; i < t.u16ServiceNum; ++i) {
    const U32 entry = SdtEntrySize(t.arstProgInfo[i]);
    if (entry == 0) continue;
    // The test for a non-empty section stops the first entry from opening a second section ahead
    // of itself. Three entries of 330 bytes make 990; a fourth would make 1320 and starts section
    // two.
    if (in_section != 0 && in_section + entry > kSdtEntryRoom) {
      ++sections;
      in_section = 0;
    }
    in_section += entry;
    entries += entry;
  }
  // Each section costs 15 bytes besides its entries. The four entries of 330 bytes come to 2 * 15
  // + 1320 = 1350.
  const U32 total = (kSdtHeader + kPsiCrc) * sections + entries;
  if (total > 0xFFFF) {
    SIP_LOG_ERROR("[%s:%d]u16SdtTableLen[%u] out of range\r\n", static_cast<unsigned>(total));
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  *pu8SectionNum = static_cast<U8>(sections);
  *pu16BuffLen = static_cast<U16>(total);
  return ZT_SUCCESS;
}

// Table id 0x42 describes the transport stream that carries the table; the 0x46 used by
// SIP_ConstructOtherSDT describes another one.
ztErrCode SIP_ConstructSDT(const SDTTable_t* pstSdtTable, U16 u16BufLen, U8* pu8SectionBuf, U16* pu16SectionLen) {
  return ConstructSdt(SDT_TID_ACTUAL, pstSdtTable, u16BufLen, pu8SectionBuf, pu16SectionLen);
}

ztErrCode SIP_ConstructOtherSDT(const SDTTable_t* pstSdtTable, U16 u16BufLen, U8* pu8SectionBuf,
                                U16* pu16SectionLen) {
  return ConstructSdt(SDT_TID_OTHER, pstSdtTable, u16BufLen, pu8SectionBuf, pu16SectionLen);
}

// Checks the record's limits as well as sizing it, so SIP_ConstructBAT can copy without further
// tests. The outputs are written only on success.
ztErrCode SIP_GetBATSectionInfo(const BATTable_t* pstBATTable, U8* pu8SectionNum, U16* pu16BuffLen) {
  if (pstBATTable == nullptr || pu8SectionNum == nullptr || pu16BuffLen == nullptr)
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  const BATTable_t& t = *pstBATTable;
  if (t.u16BouquetInfoLen > MAX_BOUQUET_INFO_LENGHT || t.u16TransportStreamNum > MAX_TS_NUMBER_INT_BAT) {
    SIP_LOG_ERROR("[%s:%d]Input param is wrong\r\n");
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  for (U16 i = 0; i < t.u16TransportStreamNum; ++i)
    if (t.arstTSInfo[i].u16DescriptorsLen > MAX_TS_DESCRIPTORS_LENGHT) {
      SIP_LOG_ERROR("[%s:%d]Input param DescriptorsLen is wrong\r\n");
      return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
    }
  U32 sections = 1, section = kBatFixed + t.u16BouquetInfoLen, total = 0;
  for (U16 i = 0; i < t.u16TransportStreamNum; ++i) {
    const U32 entry = kBatTsHeader + t.arstTSInfo[i].u16DescriptorsLen;
    // With 1000 bytes of bouquet info the first section stands at 1016. An entry with 10
    // descriptor bytes needs 16 and would make 1032, so it opens section two and the first goes
    // out with an empty stream loop. An entry is at most 306 bytes, so it fits a fresh section.
    if (section + entry > kMaxSection) {
      total += section;
      ++sections;
      section = kBatFixed;
    }
    section += entry;
  }
  // Adds the section still open. Each section closed above holds at least 719 bytes, so a total
  // within 16 bits keeps the section count well inside its U8 output.
  total += section;
  // The whole table must be addressable by the 16-bit length output.
  if (total > 0xFFFF) {
    SIP_LOG_ERROR("[%s:%d]BAT length[%u] out of range\r\n", static_cast<unsigned>(total));
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  *pu8SectionNum = static_cast<U8>(sections);
  *pu16BuffLen = static_cast<U16>(total);
  return ZT_SUCCESS;
}

ztErrCode SIP_ConstructBAT(const BATTable_t* pstBATTable, U16 u16BufLen, U8* pu8SectionBuf, U16* pu16SectionLen) {
  if (pstBATTable == nullptr || pu8SectionBuf == nullptr || pu16SectionLen == nullptr) {
    SIP_LOG_ERROR("[%s:%d]Input Error,pstBATTable[%p],pu8SectionBuf[%p],pu8SectionBuf[%p]\r\n",
                  static_cast<const void*>(pstBATTable), static_cast<void*>(pu8SectionBuf),
                  static_cast<void*>(pu16SectionLen));
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  *pu16SectionLen = 0;
  const BATTable_t& t = *pstBATTable;
  U8 sections = 0;
  U16 total = 0;
  const ztErrCode err = SIP_GetBATSectionInfo(&t, &sections, &total);
  if (err != ZT_SUCCESS) SIP_LOG_ERROR("[%s:%d]SIP_GetBATSectionInfo error\r\n");
  if (err != ZT_SUCCESS || sections == 0 || u16BufLen < total) return ZT_ERR_SIP_ERROR_BAD_PARAM;

  U32 out = 0;
  U16 next = 0;
  for (U8 i = 0; i < sections; ++i) {
    U8* s = pu8SectionBuf + out;
    PutHeader(s, BAT_TID, t.u16BouquetId, t.u8VersionNum, i, static_cast<U8>(sections - 1));
    // Bouquet descriptors go out once, in section 0. Later sections carry a zero length there and
    // use the room for transport streams.
    const U16 bouquet = i == 0 ? t.u16BouquetInfoLen : 0;
    bat_set_desclength(s, bouquet);
    std::memcpy(s + kBatHeader, t.aru8BouquetInfo, bouquet);
    // The stream loop length sits right after the bouquet descriptors, but its value is known only
    // once the entries are placed, so its position is kept and filled in after the loop.
    U8* loop_len = s + kBatHeader + bouquet;
    const U32 loop_start = kBatHeader + bouquet + 2u;
    U32 pos = loop_start;
    for (; next < t.u16TransportStreamNum; ++next) {
      const TSInfoStruct_t& ts = t.arstTSInfo[next];
      const U32 entry = kBatTsHeader + ts.u16DescriptorsLen;
      // pos + kPsiCrc equals the running section size in SIP_GetBATSectionInfo, so both split
      // before the same entry.
      if (pos + entry + kPsiCrc > kMaxSection) break;
      U8* e = s + pos;
      set16(e, ts.u16TSID);
      set16(e + 2, ts.u16OriginalNetId);
      set12(e + 4, ts.u16DescriptorsLen);
      std::memcpy(e + kBatTsHeader, ts.aru8Descriptors, ts.u16DescriptorsLen);
      pos += entry;
    }
    set12(loop_len, static_cast<U16>(pos - loop_start));
    const U16 size = static_cast<U16>(pos + kPsiCrc);
    CloseSection(s, size, true);
    out += size;
  }
  *pu16SectionLen = static_cast<U16>(out);
  return ZT_SUCCESS;
}
