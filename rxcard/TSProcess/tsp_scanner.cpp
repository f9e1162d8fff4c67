// TS scanner access and the software PSI section filter.
#include "TSProcess/tsp_scanner.h"

#include <cstring>

#include "Common/tools.h"
#include "Driver/FPGA/reg.h"
#include "TSProcess/tsp.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "board/Log/log.h"
#include "hal/clock.h"

// Gives callers access to four independent TS scanners and rebuilds PSI/SI sections from the
// packets they capture. TSP_GetAllPIDInChannel points a scanner at a stream and lists its PIDs;
// TSP_FilterPSI and TSP_GetPSILastSectionNum then set a PID and table id and poll for packets on
// whatever stream the scanner's channel register already selects. Captured units pass through
// ReadUnit and PayloadStart; TakeStarts and Complete then assemble and check a section. The
// per-table getters go through Getter into TSP_FilterPSI. The static arrays hold one working
// buffer of each kind per scanner, so different scanners do not share one.
#define SCAN_LOG_TSP(fmt, ...) log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)
// The three macros pass __FUNCTION__ and __LINE__ first, so a format given to them has to begin
// with "[%s:%d]" or its later arguments shift by two.
#define SCAN_LOG_SIP(fmt, ...) log_printf(LOG_LEVEL_ERROR, LOG_MODULE_SIP, fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)
#define SCAN_DEBUG_SIP(fmt, ...) log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_SIP, fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

namespace {

U8 s_aru8SectionBuffer[MAX_TS_SCANNER_NUM][ONE_SECTION_LENGTH];
PATTable_t s_arstPATInfo[MAX_TS_SCANNER_NUM];
PMTTable_t s_arstPMTInfo[MAX_TS_SCANNER_NUM];
CATTable_t s_arstCATInfo[MAX_TS_SCANNER_NUM];
SDTTable_t s_arstSDTInfo[MAX_TS_SCANNER_NUM];
NITTable_t s_arstNITInfo[MAX_TS_SCANNER_NUM];
BATTable_t s_arstBATInfo[MAX_TS_SCANNER_NUM];

constexpr U32 kTsLen = 188;
constexpr U32 kMaxSectionLength = 1021;  // so that a section fits the 1024-byte buffer

// Takes the caller's function and line so that the log names the public getter and not this
// helper. An index of 4 or more gives nullptr, which callers of the buffer getters have to check.
template <class T>
T* ScannerElement(const char* func, int line, U8 scanner, T* arr) {
  if (scanner >= MAX_TS_SCANNER_NUM) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[%s:%d]Input Error,u8TSScannerIndex[%u]\r\n", func, line, scanner);
    return nullptr;
  }
  return &arr[scanner];
}

// The leading 0 gives a full 0-1-0 pulse whatever the register held before, and the closing 0
// leaves it ready for the next strobe.
void Strobe(U32 reg) {
  FPGA_REG_Write(reg, 0);
  FPGA_REG_Write(reg, 1);
  FPGA_REG_Write(reg, 0);
}

// Packet fields (bytes of the 188-byte packet).
U16 PacketPid(const U8* p) { return static_cast<U16>((p[1] & 0x1F) << 8 | p[2]); }
bool PacketTei(const U8* p) { return (p[1] & 0x80) != 0; }
bool PacketPusi(const U8* p) { return (p[1] & 0x40) != 0; }
U8 PacketAfc(const U8* p) { return static_cast<U8>((p[3] >> 4) & 3); }
U8 PacketCc(const U8* p) { return static_cast<U8>(p[3] & 0x0F); }

// From ReadUnit, kDone means that the packet passed and pkt may be used; it does not mean that the
// section is finished. Both other values make the callers skip the unit, but kError also raises
// their error count.
enum class Step { kNext, kError, kDone };

// Reads the unit and checks the packet's PID and error indicator (shared by the filter and the
// last-section search). kNext: nothing more to do with this unit (not an error); kError: counted.
Step ReadUnit(U8 scanner, U16 pid, U8* unit, const U8*& pkt) {
  if (TSP_GetTSPacket(scanner, unit, PACKET_LENGTH_ZENTOR) != ZT_SUCCESS) return Step::kNext;
  pkt = unit + PACKET_HEADER_LEN;
  if (PacketPid(pkt) != pid) {
    SCAN_LOG_SIP("[%s:%d]PID error,PID[%u][%u]\r\n", pid, PacketPid(pkt));
    return Step::kError;
  }
  if (PacketTei(pkt)) {
    SCAN_DEBUG_SIP("[%s:%d]Transport Indicator ERR\r\n");
    return Step::kError;
  }
  return Step::kDone;
}

// Payload start of a packet whose PID and error indicator passed; 0 with *counted when the
// adaptation field is too long, 0 without when the packet carries no payload.
U32 PayloadStart(const U8* pkt, bool* counted) {
  *counted = false;
  const U8 afc = PacketAfc(pkt);
  if (afc != 1 && afc != 3) {
    SCAN_DEBUG_SIP("[%s:%d]No payload in packet,u8AdaptationFieldControl[%u]\r\n", afc);
    return 0;
  }
  // The payload follows the 4-byte header directly, or the header, a length byte and the
  // adaptation field. With a field length of 182 it starts at 5 + 182 = 187, the last byte of the
  // packet, so anything above 182 leaves no payload byte to read.
  if (afc == 1) return 4;
  if (pkt[4] > 182) {
    SCAN_LOG_SIP("[%s:%d]u8AdaptationFieldLength[%u] error!\r\n", pkt[4]);
    *counted = true;
    return 0;
  }
  return 5u + pkt[4];
}

U8 AdaptationLength(const U8* pkt) { return PacketAfc(pkt) == 3 ? pkt[4] : 0; }

}  // namespace

U8* TSP_GetSectionBuffer(U8 i) {
  U8(*row)[ONE_SECTION_LENGTH] = ScannerElement(__FUNCTION__, __LINE__, i, s_aru8SectionBuffer);
  return row == nullptr ? nullptr : *row;
}
PATTable_t* TSP_GetPATBuffer(U8 i) { return ScannerElement(__FUNCTION__, __LINE__, i, s_arstPATInfo); }
PMTTable_t* TSP_GetPMTBuffer(U8 i) { return ScannerElement(__FUNCTION__, __LINE__, i, s_arstPMTInfo); }
CATTable_t* TSP_GetCATBuffer(U8 i) { return ScannerElement(__FUNCTION__, __LINE__, i, s_arstCATInfo); }
SDTTable_t* TSP_GetSDTBuffer(U8 i) { return ScannerElement(__FUNCTION__, __LINE__, i, s_arstSDTInfo); }
NITTable_t* TSP_GetNITBuffer(U8 i) { return ScannerElement(__FUNCTION__, __LINE__, i, s_arstNITInfo); }
BATTable_t* TSP_GetBATBuffer(U8 i) { return ScannerElement(__FUNCTION__, __LINE__, i, s_arstBATInfo); }

// Spreads channels over the scanners by their low two bits: channels 1, 5 and 9 all get scanner 1.
// The mask 3 fits MAX_TS_SCANNER_NUM being 4, so the two have to change together.
ztErrCode TSP_DistributeTSScanner(U16 u16Channel, U8* pu8TSScannerIndex) {
  if (pu8TSScannerIndex == nullptr) {
    SCAN_LOG_TSP("[%s:%d]Input Error,u16Channel[%u],pu8TSScannerIndex[%p]\r\n", u16Channel,
                 static_cast<void*>(pu8TSScannerIndex));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  *pu8TSScannerIndex = static_cast<U8>(u16Channel & 3);
  return ZT_SUCCESS;
}

// Selects the stream first and then clears the presence flags, so that PIDs of the previously
// selected stream are wiped before collecting starts. The call blocks for TSP_PID_SCAN_WAIT_MS
// while flags build up; a PID that sends nothing in that second is not listed. The channel
// selection stays in place afterwards.
ztErrCode TSP_GetAllPIDInChannel(U16 u16Channel, U8 u8TSScannerIndex, PIDINFO* pstPIDInfo) {
  if (u16Channel >= FPGA_GetPortNumber() || u8TSScannerIndex >= MAX_TS_SCANNER_NUM || pstPIDInfo == nullptr) {
    SCAN_LOG_TSP("[%s:%d]Input Error,u16Channel[%u],u8TSScannerIndex[%u],pstPIDInfo[%p]\r\n", u16Channel,
                 u8TSScannerIndex, static_cast<void*>(pstPIDInfo));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  FPGA_REG_Write(CHANNEL_CONFIG_0 + u8TSScannerIndex, TSP_InputChannel2StreamID(u16Channel));
  Strobe(PID_EXIST_FLAG_CLEAR_EN_0 + u8TSScannerIndex);
  hal::sleep_ms(TSP_PID_SCAN_WAIT_MS);
  U32 words[PID_EXIST_FLAG_WORDS] = {};
  for (U32 w = 0; w < PID_EXIST_FLAG_WORDS; ++w) {
    FPGA_REG_Write(PID_EXIST_FLAG_ADDR_0 + u8TSScannerIndex, w);
    FPGA_REG_Read(PID_EXIST_FLAG_READ_BACK_0 + u8TSScannerIndex, &words[w]);
  }
  pstPIDInfo->u16PIDNum = 0;
  // Bit j of word w stands for PID 32 * w + j, so bit 1 of word 8 is PID 257, and the list comes
  // out ascending. The 256 words cover 8192 PIDs but the list holds 8191, hence the bound before
  // each store.
  for (U32 w = 0; w < PID_EXIST_FLAG_WORDS; ++w)
    for (U32 j = 0; j < 32; ++j)
      if ((words[w] >> j & 1u) != 0 && pstPIDInfo->u16PIDNum < MAX_PID_NUMBER)
        pstPIDInfo->aru16PIDList[pstPIDInfo->u16PIDNum++] = static_cast<U16>(32 * w + j);
  return ZT_SUCCESS;
}

BOOL TSP_IsPIDExist(U16 u16PID, const PIDINFO* pstPIDInfo) {
  if (pstPIDInfo == nullptr) return 0;
  // The count is clamped to the array size, so a record with a bad count cannot lead the search
  // past the list.
  const U16 n = pstPIDInfo->u16PIDNum < MAX_PID_NUMBER ? pstPIDInfo->u16PIDNum : MAX_PID_NUMBER;
  for (U16 i = 0; i < n; ++i)
    if (pstPIDInfo->aru16PIDList[i] == u16PID) return 1;
  return 0;
}

BOOL TSP_IsExistNewPacket(U8 u8TSScannerIndex) {
  if (u8TSScannerIndex >= MAX_TS_SCANNER_NUM) {
    SCAN_LOG_TSP("[%s:%d]Input Error,u8TSScannerIndex[%u]\r\n", u8TSScannerIndex);
    return 0;
  }
  U32 n = 0;
  FPGA_REG_Read(PACKET_NUM_0 + u8TSScannerIndex, &n);
  return n != 0;
}

ztErrCode TSP_GetTSPacket(U8 u8TSScannerIndex, U8* aru8TSPacket, U32 u32Len) {
  if (u8TSScannerIndex >= MAX_TS_SCANNER_NUM || aru8TSPacket == nullptr || u32Len < PACKET_LENGTH_ZENTOR) {
    SCAN_LOG_TSP("[%s:%d]Input Error,u8TSScannerIndex[%u],aru8TSPacket[%p],u32Len[%u]\r\n", u8TSScannerIndex,
                 static_cast<void*>(aru8TSPacket), u32Len);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Writes a word address, then reads that word back; the two accesses belong together for each n.
  // The most significant byte comes first: 0x47001122 is stored as 47 00 11 22.
  for (U32 n = 0; n < PACKET_LENGTH_ZENTOR_32BIT; ++n) {
    U32 word = 0;
    FPGA_REG_Write(PACKET_ADDR_0 + u8TSScannerIndex, n);
    FPGA_REG_Read(PACKET_READ_BACK_0 + u8TSScannerIndex, &word);
    aru8TSPacket[4 * n] = static_cast<U8>(word >> 24);
    aru8TSPacket[4 * n + 1] = static_cast<U8>(word >> 16);
    aru8TSPacket[4 * n + 2] = static_cast<U8>(word >> 8);
    aru8TSPacket[4 * n + 3] = static_cast<U8>(word);
  }
  // Signals that the unit has been read, so it comes after the last word has been copied out.
  Strobe(READ_PACKET_DONE_FLAG_0 + u8TSScannerIndex);
  return ZT_SUCCESS;
}

namespace {

// The filter's assembly state.
struct Assembly {
  // True until a wanted section start has been accepted. While it holds, the other fields have no
  // meaning; assigning Assembly{} drops a partial section and returns to this state.
  bool waiting = true;
  U32 copied = 0;
  U32 size = 0;  // section_length + 3 of the section being assembled
  // Continuity counter of the last packet that contributed bytes.
  U8 cc = 0;
};

struct Wanted {
  U16 pid;
  U8 tid;
  U8 section;
  U16 extension;
};

enum class Outcome { kContinue, kSuccess, kCrcError };

// Completes the section when all its bytes are in.
Outcome Complete(const Assembly& a, const U8* buf) {
  if (a.copied < a.size) return Outcome::kContinue;
  // The check runs over the whole section including its trailing CRC field, so an intact section
  // leaves 0 and no stored value has to be compared.
  if (Common_CRCCalculate(buf, a.size, 0) == 0) return Outcome::kSuccess;
  log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[%s:%d]CRC error!\r\n", "TSP_FilterPSI", __LINE__);
  return Outcome::kCrcError;
}

// Looks at the section starts of one packet from pos on (the packet's pointed-to start):
// a rejected section that ends inside the packet is followed by the next one packed behind it.
Outcome TakeStarts(const Wanted& w, const U8* pkt, U32 pos, Assembly& a, U8* buf, U32& errors) {
  while (pos < kTsLen && pkt[pos] != 0xFF) {
    const U8* s = pkt + pos;
    if (pos + 8 > kTsLen) {
      // Its header (up to last_section_number) is not in this packet.
      SCAN_LOG_SIP("[%s:%d]section header at [%u] beyond the packet end\r\n", pos);
      ++errors;
      return Outcome::kContinue;
    }
    // The length is 12 bits and counts the bytes after itself: 0xB0 0x0D gives 13, so the whole
    // section takes 16 bytes.
    const U32 length = static_cast<U32>((s[1] & 0x0F) << 8 | s[2]);
    bool rejected = false;
    if (s[0] != w.tid || s[6] != w.section) {
      SCAN_LOG_SIP("[%s:%d]u8TID[%u][%u] or u8SectionNo[%u][%u],error!\r\n", w.tid, s[0], w.section, s[6]);
      rejected = true;
    } else if (length > kMaxSectionLength) {
      SCAN_LOG_SIP("[%s:%d]u16SectionLen[%u],error!\r\n", length);
      rejected = true;
    } else if (w.pid > TSP_PMT_EXTENSION_MIN_PID && static_cast<U16>(s[3] << 8 | s[4]) != w.extension) {
      SCAN_LOG_SIP("[%s:%d]u16Serviceid[%u],error!\r\n", w.extension);
      rejected = true;
    }
    if (rejected) {
      ++errors;
      // A section at 5 with length 13 moves pos to 21. A length reaching past the packet ends the
      // loop, since the rest of that section lies in later packets.
      pos += 3 + length;  // the next section packed behind it, if it ends inside
      continue;
    }
    a.waiting = false;
    a.cc = PacketCc(pkt);
    a.size = length + 3;
    // Takes what this packet holds. From pos 5, a 16-byte section is copied whole, while one of
    // 400 bytes gives 183 now and leaves 217 for later packets.
    a.copied = std::min(a.size, kTsLen - pos);
    std::memcpy(buf, s, a.copied);
    return Complete(a, buf);
  }
  return Outcome::kContinue;
}

}  // namespace

// Polls for packets and feeds them to one Assembly until a section is complete, its CRC fails, too
// many errors add up or the polls run out. A CRC failure returns at once; trying again is up to
// the caller. On any failure the buffer may already hold part of a section.
ztErrCode TSP_FilterPSI(U8 u8TSScannerIndex, U8 u8Standard, U16 u16PID, U8 u8TID, U8 u8SectionNum, U16 u16ServiceID,
                        U8* pu8SectionBuffer, U32 u32BufLen) {
  (void)u8Standard;
  // The buffer must take the longest section (1024 bytes) whatever the stream sends.
  if (u8TSScannerIndex >= MAX_TS_SCANNER_NUM || pu8SectionBuffer == nullptr || u32BufLen != ONE_SECTION_LENGTH) {
    SCAN_LOG_TSP("[%s:%d]Input Error,u8TSScannerIndex[%u],pu8SectionBuffer[%p],u32BufLen[%u]\r\n", u8TSScannerIndex,
                 static_cast<void*>(pu8SectionBuffer), u32BufLen);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  FPGA_REG_Write(PID_CONFIG_0 + u8TSScannerIndex, u16PID);
  FPGA_REG_Write(TID_CONFIG_0 + u8TSScannerIndex, u8TID);
  Strobe(CONFIG_CHANGED_FLAG_0 + u8TSScannerIndex);

  const Wanted w{u16PID, u8TID, u8SectionNum, u16ServiceID};
  Assembly a;
  U32 errors = 0;
  U8 unit[PACKET_LENGTH_ZENTOR];
  // An idle look and a captured packet each use one poll. With no packets at all the wait is about
  // 3000 * 1.5 ms = 4.5 s.
  for (U32 polls = TSP_FILTER_POLLS; polls > 0;) {
    --polls;
    if (!TSP_IsExistNewPacket(u8TSScannerIndex)) {
      hal::sleep_us(TSP_FILTER_IDLE_US);
      continue;
    }
    if (errors > TSP_FILTER_MAX_ERRORS) {
      SCAN_LOG_SIP("[%s:%d]ERR Packet Overflow!\r\n");
      return ZT_ERR_TSP_TS_ERROR;
    }
    const U8* pkt = nullptr;
    const Step read = ReadUnit(u8TSScannerIndex, u16PID, unit, pkt);
    if (read == Step::kError) ++errors;
    if (read != Step::kDone) continue;
    if (a.waiting && !PacketPusi(pkt)) {
      SCAN_DEBUG_SIP("[%s:%d]Not The First Packet!\r\n");
      continue;
    }
    bool counted = false;
    const U32 ps = PayloadStart(pkt, &counted);
    if (counted) ++errors;
    // A packet without payload is skipped before the counter check, because the continuity counter
    // does not advance on such packets and a.cc is still the right reference.
    if (ps == 0) continue;

    Outcome out = Outcome::kContinue;
    if (!a.waiting) {
      // The counter wraps at 16, so 0 is expected after 15. Any other value drops the partial
      // section, as bytes may be missing from its middle.
      if (PacketCc(pkt) != ((a.cc + 1) & 0x0F)) {
        SCAN_LOG_SIP("[%s:%d]u8ContinueCounter[%d][%d],error!\r\n", a.cc, PacketCc(pkt));
        ++errors;
        a = Assembly{};
        if (!PacketPusi(pkt)) continue;  // else the packet's own section start is taken below
      } else {
        a.cc = PacketCc(pkt);
        // In a packet that starts a section, the bytes before the pointed-to start end ours.
        const U32 from = PacketPusi(pkt) ? ps + 1 : ps;
        // With the payload at 4 and a pointer of 10, bytes 5 to 14 still belong to our section.
        // The end is capped at the packet end because the pointer comes from the stream.
        const U32 to = PacketPusi(pkt) ? std::min(kTsLen, from + pkt[ps]) : kTsLen;
        // Bounded by what the section still lacks, so stuffing behind it is not copied and the
        // total stays within a.size, at most 1024 bytes.
        const U32 take = std::min(to - from, a.size - a.copied);
        std::memcpy(pu8SectionBuffer + a.copied, pkt + from, take);
        a.copied += take;
        out = Complete(a, pu8SectionBuffer);
        if (out == Outcome::kContinue && PacketPusi(pkt)) {
          // A new section starts before ours is complete: ours was cut short.
          SCAN_LOG_SIP("[%s:%d]section cut short at [%u] of [%u]\r\n", a.copied, a.size);
          ++errors;
          a = Assembly{};
        }
      }
    }
    // Reached with nothing collected yet, or after a counter break or a cut-short section reset
    // the state. In each case the packet has its start indicator set, so pkt[ps] really is the
    // pointer byte.
    if (a.waiting && out == Outcome::kContinue) {
      const U32 start = ps + 1 + pkt[ps];
      if (start >= kTsLen) {
        SCAN_LOG_SIP("[%s:%d]PointerFiled[%u] error,u8AdaptationFieldLength[%u]!\r\n", pkt[ps],
                     AdaptationLength(pkt));
        ++errors;
        continue;
      }
      out = TakeStarts(w, pkt, start, a, pu8SectionBuffer, errors);
    }
    if (out == Outcome::kSuccess) return ZT_SUCCESS;
    if (out == Outcome::kCrcError) return ZT_ERR_TSP_CRC_ERROR;
  }
  SCAN_LOG_TSP("[%s:%d]Time Out,u16PID[%u],u8TID[%u],u8SectionNo[%u],u16Serviceid[%u]!\r\n", u16PID, u8TID,
               u8SectionNum, u16ServiceID);
  return ZT_ERR_TSP_FILTER_PSI_TIMEOUT;
}

// Takes the number from the first header with this table id. Section number, extension and CRC are
// not checked, and the output is written only on success. Sections run from 0 to the returned
// value, so 2 means three sections.
ztErrCode TSP_GetPSILastSectionNum(U8 u8TSScannerIndex, U8 u8Standard, U16 u16PID, U8 u8TID, U8* pu8LastSectionNum) {
  (void)u8Standard;
  if (u8TSScannerIndex >= MAX_TS_SCANNER_NUM || pu8LastSectionNum == nullptr) {
    SCAN_LOG_TSP("[%s:%d]Input Error,u8TSScannerIndex[%u],pu8LastSectionNum[%p]\r\n", u8TSScannerIndex,
                 static_cast<void*>(pu8LastSectionNum));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  FPGA_REG_Write(PID_CONFIG_0 + u8TSScannerIndex, u16PID);
  FPGA_REG_Write(TID_CONFIG_0 + u8TSScannerIndex, u8TID);
  Strobe(CONFIG_CHANGED_FLAG_0 + u8TSScannerIndex);

  U32 errors = 0;
  U8 unit[PACKET_LENGTH_ZENTOR];
  for (U32 polls = TSP_FILTER_POLLS; polls > 0;) {
    --polls;
    if (!TSP_IsExistNewPacket(u8TSScannerIndex)) {
      hal::sleep_us(TSP_FILTER_IDLE_US);
      continue;
    }
    if (errors > TSP_FILTER_MAX_ERRORS) {
      SCAN_LOG_SIP("[%s:%d]ERR Packet Overflow!\r\n");
      return ZT_ERR_TSP_TS_ERROR;
    }
    const U8* pkt = nullptr;
    const Step read = ReadUnit(u8TSScannerIndex, u16PID, unit, pkt);
    if (read == Step::kError) ++errors;
    if (read != Step::kDone || !PacketPusi(pkt)) continue;
    bool counted = false;
    const U32 ps = PayloadStart(pkt, &counted);
    if (counted) ++errors;
    if (ps == 0) continue;
    U32 pos = ps + 1 + pkt[ps];
    if (pos >= kTsLen) {
      SCAN_LOG_SIP("[%s:%d]PointerFiled[%u] error,u8AdaptationFieldLength[%u]!\r\n", pkt[ps], AdaptationLength(pkt));
      ++errors;
      continue;
    }
    // Sections of other tables are passed over, and so is what is packed behind them.
    while (pos < kTsLen && pkt[pos] != 0xFF) {
      if (pkt[pos] != u8TID) {
        // Three bytes are needed to read the length that leads to the next section; with fewer
        // left the packet is given up without counting an error.
        if (pos + 3 > kTsLen) break;
        pos += 3 + ((pkt[pos + 1] & 0x0F) << 8 | pkt[pos + 2]);
        continue;
      }
      if (pos + 8 > kTsLen) {
        SCAN_LOG_SIP("[%s:%d]section header at [%u] beyond the packet end\r\n", pos);
        ++errors;
        break;
      }
      *pu8LastSectionNum = pkt[pos + 7];
      return ZT_SUCCESS;
    }
  }
  SCAN_LOG_TSP("[%s:%d]Time Out,u16PID[%u],u8TID[%u]!\r\n", u16PID, u8TID);
  return ZT_ERR_TSP_FILTER_PSI_TIMEOUT;
}

namespace {

ztErrCode Getter(const char* func, int line, U8 scanner, U16 pid, U8 tid, U8 section, U16 extension, U8* buf,
                 U32 len) {
  if (scanner >= MAX_TS_SCANNER_NUM || buf == nullptr || len < ONE_SECTION_LENGTH) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[%s:%d]Input Error,u8TSScannerIndex[%u],pu8SectionBuffer[%p],u32Len[%u]\r\n",
               func, line, scanner, static_cast<void*>(buf), len);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // TSP_FilterPSI accepts only exactly ONE_SECTION_LENGTH, so a larger buffer is allowed here but
  // announced as 1024 bytes.
  const ztErrCode rc = TSP_FilterPSI(scanner, 0, pid, tid, section, extension, buf, ONE_SECTION_LENGTH);
  if (rc != ZT_SUCCESS)
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[%s:%d]TSP_FilterPSI error,enErrCode[%u]\r\n", func, line, rc);
  return rc;
}

}  // namespace

ztErrCode TSP_GetPATSection(U8 i, U8, U8 section, U8* buf, U32 len) {
  return Getter(__FUNCTION__, __LINE__, i, 0x0000, 0x00, section, 0, buf, len);
}
// The PMT getter is the one that passes a real extension, the programme number, since several
// programmes may share a PMT PID.
ztErrCode TSP_GetPMTSection(U8 i, U8, U16 pmt_pid, U16 sid, U8 section, U8* buf, U32 len) {
  return Getter(__FUNCTION__, __LINE__, i, pmt_pid, 0x02, section, sid, buf, len);
}
ztErrCode TSP_GetCATSection(U8 i, U8, U8 section, U8* buf, U32 len) {
  return Getter(__FUNCTION__, __LINE__, i, 0x0001, 0x01, section, 0, buf, len);
}
// SDT and BAT share PID 0x0011 and are told apart by table id alone. The caller gives the id here
// because the SDT of the actual stream and of other streams use different ones.
ztErrCode TSP_GetSDTSection(U8 i, U8, U8 tid, U8 section, U8* buf, U32 len) {
  return Getter(__FUNCTION__, __LINE__, i, 0x0011, tid, section, 0, buf, len);
}
ztErrCode TSP_GetNITSection(U8 i, U8, U8 tid, U8 section, U8* buf, U32 len) {
  return Getter(__FUNCTION__, __LINE__, i, 0x0010, tid, section, 0, buf, len);
}
ztErrCode TSP_GetBATSection(U8 i, U8, U8 section, U8* buf, U32 len) {
  return Getter(__FUNCTION__, __LINE__, i, 0x0011, BAT_TID, section, 0, buf, len);
}
