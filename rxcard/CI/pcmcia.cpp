/*
 * Drives the module sockets through FPGA registers and turns a module's attribute memory into a
 * parsed description. The platform functions check the slot index, those that move bytes also
 * check card detect, and a transfer then runs as one select, enable, wait and release sequence.
 * The PCMCIA functions sit on top of them: PCMCIA_ReadAttribMem copies the CIS into a buffer, and
 * PCMCIA_ParseAttribMem walks its tuples into a PCMCIA_INFO. The state kept between calls is the
 * card-detect level of each slot and one pending-change flag, which ZTCI_GetINTEvent sets and the
 * caller must clear.
 */
#include "CI/pcmcia.h"

#include <cstdio>
#include <cstring>

#include "Common/err.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "board/Log/log.h"
#include "hal/clock.h"
#include "hal/sinks.h"

namespace {

// Level each slot had at the last poll. It starts at 0, so a module already plugged in at start-up
// counts as a change on the first poll.
U32 s_CAMLastStatusReg[MAX_CI_NUM] = {0, 0};
U32 s_CAMCurrStatusReg[MAX_CI_NUM] = {0, 0};
// Stays set across polls until ZTCI_ClearINTEvent or ZTCI_ResetINTState. One flag serves both
// slots.
std::atomic<U32> s_CAMStatusCapture{0};

constexpr U32 kCycleWaitUs = 5;
constexpr U32 kIoReadWaitUs = 1000;
// Spent before each CIS byte, plus once up front: 337 waits of 2 ms, so a full read blocks its
// caller for about 0.67 s.
constexpr U32 kCisByteWaitUs = 2000;

bool SlotValid(U32 slot) { return slot < MAX_CI_NUM; }

// Bit n of the register is slot n: a value of 2 means that only slot 1 holds a card. The register
// is read afresh on each call, so removal shows up at the next access.
bool CardPresent(U32 slot) {
  U32 cdd = 0;
  FPGA_checkCiRegister(&cdd);
  return ((cdd >> slot) & 1u) != 0;
}

// Command and address are set before the read enable, and the data is sampled after the wait while
// the enable is still on. Disabling before FPGA_CiRead would end the cycle before the byte is
// taken. Callers check the slot and the card first.
U8 ReadCycle(U32 slot, U32 command, U32 address) {
  U32 value = 0;
  FPGA_setCiSelect(slot);
  FPGA_CiReadCmd(command);
  FPGA_CiWriteAddr(address);
  FPGA_CiReadEnable();
  hal::sleep_us(kCycleWaitUs);
  FPGA_CiRead(&value);
  FPGA_CiReadDisable();
  FPGA_clearCiSelect();
  return static_cast<U8>(value & 0xFF);
}

// Address and data are in place before the enable, which here also carries the command. The wait
// holds the enable long enough for the module to take the byte.
void WriteCycle(U32 slot, U32 command, U32 address, U8 data) {
  FPGA_setCiSelect(slot);
  FPGA_CiWrite(address, data);
  FPGA_CiWriteEnable(command);
  hal::sleep_us(kCycleWaitUs);
  FPGA_CiWriteDisable();
  FPGA_clearCiSelect();
}

void BadParams() { log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_SYSPowerOnModule] BAD PARAMS!! \r\n"); }

}  // namespace

// Compares each slot's level with the one remembered, so insertion and removal both raise the
// flag. The result does not say which slot changed; ZTCI_SYSGetCAMRegister gives the current
// levels.
U32 ZTCI_GetINTEvent(void) {
  U32 cdd = 0;
  FPGA_checkCiRegister(&cdd);
  for (U32 slot = 0; slot < MAX_CI_NUM; ++slot) {
    s_CAMCurrStatusReg[slot] = (cdd >> slot) & 1u;
    if (s_CAMCurrStatusReg[slot] != s_CAMLastStatusReg[slot]) {
      s_CAMStatusCapture = 1;
      s_CAMLastStatusReg[slot] = s_CAMCurrStatusReg[slot];
    }
  }
  return s_CAMStatusCapture;
}

// Keeps the remembered levels, so a change already reported is not raised again by the next poll.
void ZTCI_ClearINTEvent(void) { s_CAMStatusCapture = 0; }

void ZTCI_ResetINTState(void) {
  for (U32 slot = 0; slot < MAX_CI_NUM; ++slot) s_CAMLastStatusReg[slot] = s_CAMCurrStatusReg[slot] = 0;
  s_CAMStatusCapture = 0;
}

U32 ZTCI_SYSGetCAMRegister(void) {
  U32 cdd = 0;
  FPGA_checkCiRegister(&cdd);
  return cdd;
}

// The index is signed here, so negatives are rejected before the cast to U32.
BOOL ZTCI_SYSIsModuleStillPlugged(int nSlot) {
  if (nSlot < 0 || nSlot >= MAX_CI_NUM) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
               "[ZTCI_SYSIsModuleStillPlugged] This is bad params!! nSlot: %d \r\n", nSlot);
    return FALSE;
  }
  return CardPresent(static_cast<U32>(nSlot)) ? TRUE : FALSE;
}

// Writes *u8Data only on success; after an error the caller's value is unchanged. PCMCIA_ReadIOMem
// relies on the return code for this.
U32 ZTCI_SYSIORead(U32 u32Slot, U32 u32Address, U8* u8Data) {
  if (!SlotValid(u32Slot) || u8Data == nullptr) {
    BadParams();
    return ZT_ERR_PARAMS;
  }
  if (!CardPresent(u32Slot)) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_SYSIORead] cam%d, is removed! \r\n",
               static_cast<int>(u32Slot));
    return ERROR_CI_CAM_REMOVED;
  }
  hal::sleep_us(kIoReadWaitUs);
  *u8Data = ReadCycle(u32Slot, IO_READ, u32Address);
  return ZT_SUCCESS;
}

U32 ZTCI_SYSIOWrite(U32 u32Slot, U32 u32Address, U8 u8Data) {
  if (!SlotValid(u32Slot)) {
    BadParams();
    return ZT_ERR_PARAMS;
  }
  if (!CardPresent(u32Slot)) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[ZTCI_SYSIOWrite] cam%d, is removed! \r\n",
               static_cast<int>(u32Slot));
    return ERROR_CI_CAM_REMOVED;
  }
  // Only I/O writes get this pause; ZTCI_SYSMEMWrite goes straight to its cycle.
  hal::sleep_us(CI_DELAY_US_FOR_COMPATIBILITY);
  WriteCycle(u32Slot, IO_WRITE, u32Address, u8Data);
  return ZT_SUCCESS;
}

// A bad slot reads as an absent module (0xFF), like a removed card, rather than as a byte 0x04.
U8 ZTCI_SYSMEMRead(U32 u32Slot, U32 u32Address) {
  if (!SlotValid(u32Slot)) {
    BadParams();
    return 0xFF;
  }
  if (!CardPresent(u32Slot)) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[ZTCI_SYSMEMRead] cam%d, is removed! \r\n",
               static_cast<int>(u32Slot));
    return 0xFF;
  }
  return ReadCycle(u32Slot, MEM_READ, u32Address);
}

U32 ZTCI_SYSMEMWrite(U32 u32Slot, U32 u32Address, U8 u8Data) {
  if (!SlotValid(u32Slot)) {
    BadParams();
    return ZT_ERR_PARAMS;
  }
  if (!CardPresent(u32Slot)) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[ZTCI_SYSMEMWrite] cam%d, is removed! \r\n",
               static_cast<int>(u32Slot));
    return ERROR_CI_CAM_REMOVED;
  }
  WriteCycle(u32Slot, MEM_WRITE, u32Address, u8Data);
  return ZT_SUCCESS;
}

// Needs no card in the slot, unlike the byte accesses. A bad slot gives ZTCI_ERROR_PARAMS (0xC1),
// where those accesses give ZT_ERR_PARAMS.
U32 ZTCI_SYSPowerOnModule(U32 u32Slot) {
  if (!SlotValid(u32Slot)) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_SYSPowerOnModule] BAD PARAMS!! \r\n");
    return ZTCI_ERROR_PARAMS;
  }
  FPGA_setCiPower(u32Slot, CI_POW_ON);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[ZTCI_SYSPowerOnModule] CAM%d Power on... \r\n",
             static_cast<int>(u32Slot));
  return 0;
}

U32 ZTCI_SYSPowerOffModule(U32 u32Slot) {
  if (!SlotValid(u32Slot)) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_SYSPowerOffModule] BAD PARAMS!! \r\n");
    return ZTCI_ERROR_PARAMS;
  }
  FPGA_setCiPower(u32Slot, CI_POW_OFF);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[ZTCI_SYSPowerOffModule] CAM%d Power off... \r\n",
             static_cast<int>(u32Slot));
  return 0;
}

U32 ZTCI_SYSResetModule(U32 u32Slot) {
  if (!SlotValid(u32Slot)) return ZTCI_ERROR_PARAMS;
  FPGA_CiReset(u32Slot);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[ZTCI_SYSResetModule] RESET CAM%d... \r\n",
             static_cast<int>(u32Slot));
  return 0;
}

BOOL PCMCIA_Init(void) { return TRUE; }

// pDest must hold MAX_CIS_SIZE (336) bytes. If the card is pulled midway the rest fills with 0xFF,
// which the parser takes as CISTPL_END at a tuple boundary.
void PCMCIA_ReadAttribMem(BYTE ucSlot, BYTE* pDest) {
  if (pDest == nullptr) return;
  hal::console_printf("***PCMCIA_ReadAttribMem ucSlot[%u]\r\n", static_cast<unsigned>(ucSlot));
  hal::sleep_us(kCisByteWaitUs);
  for (U32 i = 0; i < MAX_CIS_SIZE; ++i) {
    hal::sleep_us(kCisByteWaitUs);
    // CIS bytes sit at even addresses only: byte 5 comes from address 10, the last one (335) from
    // address 670.
    pDest[i] = ZTCI_SYSMEMRead(ucSlot, 2 * i);
  }
  hal::console_printf("++++++++++++++++++++++++++++++++++++++++++++++++++\r\n");
  for (U32 i = 0; i < 16; ++i) hal::console_printf("%02X ", pDest[i]);
  hal::console_printf("\r\n");
}

namespace {

// One tuple: t[0] tag, t[1] size, t[2 .. end-1] body; every read is bounded by end.
struct Tuple {
  const BYTE* t;
  DWORD end;
  bool at(DWORD i, BYTE* v) const {
    if (i >= end) return false;
    *v = t[i];
    return true;
  }
};

// Reads the two revision bytes (05 00 gives 0x0500), then up to four NUL-terminated strings.
// Strings the tuple lacks stay empty, because the caller has zeroed the structure.
void ParseVers1(const Tuple& tp, PCMCIA_INFO* info) {
  if (tp.end < 4) return;
  info->wPCMCIAStdRev = static_cast<WORD>(tp.t[2] << 8 | tp.t[3]);
  info->dwValidFlags |= PCMCIAINFO_VERS1_VALID;
  char* names[4] = {info->pszManufacturerName, info->pszProductName, info->pszProductInfo1,
                    info->pszProductInfo2};
  DWORD pos = 4;
  for (char* name : names) {
    if (pos >= tp.end) break;
    const BYTE* start = tp.t + pos;
    const void* nul = std::memchr(start, 0, tp.end - pos);
    const DWORD len =
        nul != nullptr ? static_cast<DWORD>(static_cast<const BYTE*>(nul) - start) : tp.end - pos;
    // Cuts the copy to 19 characters plus NUL, while pos moves by the full length. A 25-character
    // name keeps 19 and advances pos by 26, so the next string still starts in the right place.
    const DWORD keep = len < MAX_PCMCIA_STRLEN - 1 ? len : MAX_PCMCIA_STRLEN - 1;
    std::memcpy(name, start, keep);
    name[keep] = '\0';
    // Without a NUL the string ran to the end of the tuple, so none can follow.
    if (nul == nullptr) break;
    pos += len + 1;
  }
}

// t[2] selects the width of the address that starts at t[4]; t[3] is passed over. With t[2] = 1,
// bytes 00 02 give 0x200. Other widths, or a tuple too short, leave ConfigOffset at 0.
void ParseConfig(const Tuple& tp, PCMCIA_INFO* info) {
  BYTE sz = 0, lo = 0, hi = 0;
  if (!tp.at(2, &sz)) return;
  if (sz == 0 && tp.at(4, &lo)) {
    info->ConfigOffset = lo;
  } else if (sz == 1 && tp.at(4, &lo) && tp.at(5, &hi)) {
    info->ConfigOffset = static_cast<DWORD>(lo | hi << 8);
  }
}

// Sub-tuple text up to its NUL (or its end) equals want.
bool SubTupleText(const Tuple& tp, DWORD p, BYTE len, const char* want) {
  const DWORD n = std::strlen(want);
  const DWORD text = p + 2;
  DWORD avail = len;
  // Must precede memchr, which would otherwise search beyond the tuple when the sub-tuple's length
  // byte is too large.
  if (text + avail > tp.end) return false;
  const void* nul = std::memchr(tp.t + text, 0, avail);
  if (nul != nullptr) avail = static_cast<DWORD>(static_cast<const BYTE*>(nul) - (tp.t + text));
  // Lengths must match too, so a longer text that merely begins with want is refused.
  return avail == n && std::memcmp(tp.t + text, want, n) == 0;
}

// Bytes 34 12 give 0x1234, and n = 0 gives 0. n must not exceed 4, the width of the result.
DWORD LittleEndian(const BYTE* b, DWORD n) {
  DWORD v = 0;
  for (DWORD i = 0; i < n; ++i) v |= static_cast<DWORD>(b[i]) << (8 * i);
  return v;
}

// false: a field of the entry lies beyond the tuple's end.
bool ParseEntry(const Tuple& tp, PCMCIA_CONFIG* cfg) {
  BYTE b = 0, f = 0;
  if (!tp.at(2, &b)) return false;
  cfg->bConfigIndex = b & 0x3F;
  // Bit 7 of the index byte announces one extra byte at t[3], which moves the feature byte f from
  // t[3] to t[4]. The bits of f then tell which fields follow, in fixed order, with p stepping
  // over each.
  DWORD p = (b & 0x80) ? 4 : 3;
  if (!tp.at(p, &f)) return false;
  ++p;
  if (f & 0x03) {
    BYTE sel = 0;
    if (!tp.at(p, &sel)) return false;
    ++p;
    // Each parameter the selection names takes one byte, and extension bytes while bit 7 is set.
    for (int j = 0; j < 7; ++j) {
      if (!(sel & (1u << j))) continue;
      BYTE param = 0;
      do {
        if (!tp.at(p, &param)) return false;
        ++p;
      } while (param & 0x80);
    }
  }
  if (f & 0x04) ++p;
  if (f & 0x08) {
    BYTE io = 0;
    if (!tp.at(p, &io)) return false;
    if (io & 0x80) {
      BYTE range = 0;
      if (!tp.at(p + 1, &range)) return false;
      static const DWORD kSizes[4] = {0, 1, 2, 4};
      // Two-bit codes for field widths, where code 3 means 4 bytes. A range byte of 0x60 gives a
      // 2-byte address and a 1-byte length, so p advances by 5.
      const DWORD asz = kSizes[(range >> 4) & 3], lsz = kSizes[(range >> 6) & 3];
      if (p + 2 + asz + lsz > tp.end) return false;
      cfg->dwEAAddr = LittleEndian(tp.t + p + 2, asz);
      cfg->dwEALen = LittleEndian(tp.t + p + 2 + asz, lsz);
      p += 2 + asz + lsz;
    } else {
      ++p;
    }
  }
  if (f & 0x10) {
    BYTE irq = 0, mask = 0;
    if (!tp.at(p, &irq)) return false;
    cfg->bIRQDesc1 = irq;
    // Bit 4 says that mask bytes follow. The first is stored below irq (0x30 and 0xF8 give
    // 0x30F8), and p moves 3 bytes in all instead of 1.
    if (irq & 0x10) {
      if (!tp.at(p + 1, &mask)) return false;
      cfg->wIRQData = static_cast<WORD>(irq << 8 | mask);
      p += 2;
    }
    ++p;
  }
  if (f & 0x60) ++p;
  if (f & 0x80) ++p;
  // What remains is a chain of sub-tuples, each a code, a length and a text. The condition
  // guarantees that both leading bytes exist and also ends the loop if the steps above took p past
  // the end. An entry carrying both tags ends with fCITagsPresent = 3.
  while (p + 1 < tp.end) {
    const BYTE code = tp.t[p], len = tp.t[p + 1];
    if (code == 0xC0 && SubTupleText(tp, p, len, "DVB_HOST")) cfg->fCITagsPresent |= 1;
    if (code == 0xC1 && SubTupleText(tp, p, len, "DVB_CI_MODULE")) cfg->fCITagsPresent |= 2;
    p += len + 2u;
  }
  return true;
}

}  // namespace

// On null arguments or a blank start pInfo is left untouched. Later failures leave it zeroed and
// partly filled, so use it only after PCMCIA_SUCCESS. A dwLen of 0 succeeds with an all-zero
// result.
int PCMCIA_ParseAttribMem(const BYTE* pAttribMem, DWORD dwLen, PCMCIA_INFO* pInfo) {
  if (pAttribMem == nullptr || pInfo == nullptr) return PCMCIA_FAILURE;
  if (dwLen >= 4) {
    const BYTE* b = pAttribMem;
    // An absent card reads as 0xFF throughout. Without this test the first byte would pass for
    // CISTPL_END and an empty slot would parse successfully.
    if (b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF) {
      hal::console_printf("##debug## exception data!! fff \r");
      return PCMCIA_FAILURE;
    }
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) {
      hal::console_printf("##debug## exception data!! 000 \r");
      return PCMCIA_FAILURE;
    }
  }
  std::memset(pInfo, 0, sizeof(*pInfo));
  DWORD off = 0, left = dwLen;
  while (left > 0) {
    const BYTE tag = pAttribMem[off];
    // END has no link byte: what follows it (usually 0xFF filling the window) is not a tuple.
    if (tag == CISTPL_END) break;
    if (left < 2) return PCMCIA_FAILURE;
    const DWORD size = pAttribMem[off + 1];
    // Keeps every tuple inside the buffer, so the helpers need to check only against the tuple's
    // own end.
    if (size + 2 > left) return PCMCIA_FAILURE;
    // left drops here but off moves only after the switch, so off still names the current tuple in
    // the log below.
    left -= size + 2;
    const Tuple tp{pAttribMem + off, size + 2};
    switch (tag) {
      case CISTPL_VERS_1:
        ParseVers1(tp, pInfo);
        break;
      case CISTPL_CONFIG:
        ParseConfig(tp, pInfo);
        break;
      case CISTPL_CFTABLE_ENTRY:
        // Only the surplus entry is dropped; the walk goes on, so later tuples of other kinds are
        // still read.
        if (pInfo->bNumConfigs >= MAX_PCMCIA_CONFIGS) {
          log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
                     "[PCMCIA_ParseAttribMem] more than %d configuration entries, entry skipped\r\n",
                     MAX_PCMCIA_CONFIGS);
          break;
        }
        {
          // Parsed into a local first, so a truncated entry neither uses up a Config slot nor
          // leaves half-filled data there.
          PCMCIA_CONFIG cfg{};
          if (ParseEntry(tp, &cfg)) {
            pInfo->Config[pInfo->bNumConfigs++] = cfg;
          } else {
            log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
                       "[PCMCIA_ParseAttribMem] truncated configuration entry at %u skipped\r\n",
                       static_cast<unsigned>(off));
          }
        }
        break;
      case CISTPL_MANFID:
        if (size >= 4) {
          pInfo->dwValidFlags |= PCMCIAINFO_MANID_VALID;
          pInfo->wManufacturerId = static_cast<WORD>(tp.t[2] << 8 | tp.t[3]);
          pInfo->wCardID = static_cast<WORD>(tp.t[4] << 8 | tp.t[5]);
        }
        break;
      case CISTPL_FUNCID:
        if (size >= 2) {
          pInfo->dwValidFlags |= PCMCIAINFO_FUNCID_VALID;
          pInfo->FuncType = static_cast<PCMCIA_FUNCTYPE>(tp.t[2]);
          pInfo->bFuncIDSysInfo = tp.t[3];
        }
        break;
      default:
        break;
    }
    if (tag == CISTPL_NO_LINK || tag == CISTPL_END) break;
    off += size + 2;
  }
  return PCMCIA_SUCCESS;
}

// A null handle answers TRUE, so TRUE alone does not prove that the handle is valid.
BOOL PCMCIA_IsModuleStillPlugged(PCMCIA_HANDLE hSlot) {
  if (hSlot == nullptr) return TRUE;
  return ZTCI_SYSIsModuleStillPlugged(hSlot->ucSlotIndex);
}

// 0xFF stands for a null handle, a bad slot or a removed card, and may equally be a real data
// byte.
BYTE PCMCIA_ReadIOMem(PCMCIA_HANDLE hSlot, WORD wAddr) {
  U8 value = 0xFF;
  if (hSlot == nullptr) return 0xFF;
  if (ZTCI_SYSIORead(hSlot->ucSlotIndex, wAddr, &value) != ZT_SUCCESS) return 0xFF;
  return value;
}

// Returns -1 for a null handle, otherwise the driver's status code.
int PCMCIA_WriteIOMem(PCMCIA_HANDLE hSlot, WORD wAddr, BYTE bData) {
  if (hSlot == nullptr) return -1;
  return static_cast<int>(ZTCI_SYSIOWrite(hSlot->ucSlotIndex, wAddr, bData));
}

// wAddr goes to the bus as it is, whereas PCMCIA_ReadAttribMem doubles its index: to write CIS
// byte 5, pass 10. The driver's status is dropped.
void PCMCIA_WriteAttribMem(PCMCIA_HANDLE hSlot, WORD wAddr, BYTE bData) {
  if (hSlot == nullptr) return;
  ZTCI_SYSMEMWrite(hSlot->ucSlotIndex, wAddr, bData);
}

void PCMCIA_ResetModule(PCMCIA_HANDLE hSlot) {
  if (hSlot == nullptr) return;
  ZTCI_SYSResetModule(hSlot->ucSlotIndex);
}

// For callers that hold only a slot number. Negatives stop here, before the cast;
// ZTCI_SYSResetModule rejects numbers that are too high.
void PCMCIA_ResetModule2(int nSlot) {
  if (nSlot < 0) return;
  ZTCI_SYSResetModule(static_cast<U32>(nSlot));
}

BYTE CIMAX_ReadAttribMem(const volatile BYTE* pAddress) { return pAddress != nullptr ? *pAddress : 0xFF; }

int PCMCIA_ReadAttribMem_8BYTES(PCMCIA_HANDLE hSlot, BYTE* pOut) {
  if (hSlot == nullptr || pOut == nullptr || hSlot->ucSlotIndex > 1 || hSlot->pucSlotMemory == nullptr)
    return -1;
  // Takes every fourth byte of the mapped window, offsets 0 to 28, so the window must span at
  // least 29 bytes.
  for (int i = 0; i < 8; ++i) pOut[i] = hSlot->pucSlotMemory[4 * i];
  return 0;
}

int PCMCIA_EnableTSRouting(void) { return 1; }
