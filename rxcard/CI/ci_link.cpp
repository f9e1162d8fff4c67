/*
 * Runs the link between the host and up to MAX_CI_NUM modules through four I/O registers.
 * CI_CheckConfig selects the module's configuration, agrees on a buffer size and opens transport
 * connection 1. After that, senders cut packets into link frames and put them into the slot's
 * queue, while CI_CheckSlot, called repeatedly, moves one frame per round in either direction.
 * Received frames go through Read_CI_T to Parse_CI_T_Packet, which joins fragments and hands the
 * whole packet to Parse_TPDU. The transmit queue is shared between threads under g_ci_mutex, which
 * is not recursive.
 */
#include "CI/ci_link.h"

#include <cstring>

#include "CI/ci_session.h"
#include "board/Log/log.h"
#include "hal/clock.h"

CI_HANDLESTRUCT CiSlot[MAX_CI_NUM];
std::mutex g_ci_mutex;
// Set to 1 by CI_CheckConfig when the manufacturer string is exactly "NEOTION".
int g_nCAMReset[MAX_CI_NUM] = {0, 0};

namespace {

// Together with kWaitBitMs this bounds WaitForCIBit to 20 * 100 ms, about 2 seconds.
constexpr int kWaitRounds = 20;
constexpr U32 kWaitBitMs = 100;
// Width of one queue entry. A negotiated size above it would let QueueFrame write past the entry.
constexpr WORD kMaxBufferSize = CI_T_SENDQBUFSIZE;
// Matches the check in SendTransportPacketEx, which refuses to send with a size of 15 or less.
constexpr WORD kMinBufferSize = 16;

BYTE Status(PCMCIA_HANDLE h) { return PCMCIA_ReadIOMem(h, CI_PHYS_REG_COMMANDSTATUS); }
void Command(PCMCIA_HANDLE h, BYTE cmd) { PCMCIA_WriteIOMem(h, CI_PHYS_REG_COMMANDSTATUS, cmd); }

// Maps a slot number to its handle, or to nullptr when out of range; callers have to test for
// that.
CI_HANDLE HandleOf(BYTE slot) { return slot < MAX_CI_NUM ? &CiSlot[slot] : nullptr; }

// Pulses the module's reset. The pulse clears the module's configuration, so while the card
// still sits in its socket the host control is asked to set the slot up again.
void ResetAndRecover(CI_HANDLE hCI, PCMCIA_HANDLE h) {
  PCMCIA_ResetModule(h);
  if (h != nullptr && ZTCI_SYSIsModuleStillPlugged(h->ucSlotIndex))
    STATUS_ResetCAM_Hook(hCI->bSlotNum, CI_COMMUNICATION_ERROR);
}

}  // namespace

// Clears field by field because the struct holds std::atomic members, which a memset over the
// whole struct must not touch. The caller must not hold g_ci_mutex. Since wBufferSize becomes 0
// too, SendTransportPacketEx drops packets for this slot until a size has been negotiated again.
void CI_ClearHandle(CI_HANDLE hCI) {
  std::lock_guard<std::mutex> lk(g_ci_mutex);
  hCI->hSlotHandle = nullptr;
  hCI->bSlotNum = 0;
  std::memset(&hCI->IOBuffer_Host2CI, 0, sizeof(hCI->IOBuffer_Host2CI));
  std::memset(hCI->CI_T_RX, 0, sizeof(hCI->CI_T_RX));
  std::memset(hCI->TPDU, 0, sizeof(hCI->TPDU));
  hCI->TPDULen = 0;
  hCI->dwRXTPDULen = 0;
  std::memset(hCI->bRXTPDUBuf, 0, sizeof(hCI->bRXTPDUBuf));
  hCI->fRXTPDUDrop = FALSE;
  hCI->fRXPending = FALSE;
  hCI->fGotPollAck = FALSE;
  hCI->bUnknown_TPDU = 0;
  hCI->ModulReset = 0;
  std::memset(hCI->CiSessions, 0, sizeof(hCI->CiSessions));
  hCI->wAppInfoSession = 0;
  std::memset(hCI->pszModuleName, 0, sizeof(hCI->pszModuleName));
  hCI->bModuleNameLength = 0;
  hCI->dwCASupportSession = 0;
  std::memset(hCI->wCASystemIDs, 0, sizeof(hCI->wCASystemIDs));
  hCI->wNumCASystems = 0;
  hCI->dwDateTimeSession = 0;
  hCI->dwMMISession = 0;
  hCI->dwResMgrSession = 0;
}

int ZTCI_InitSemphore(void) { return 0; }
// Ignores the timeout and blocks until the mutex is free. The thread that took it must also
// release it, and must not call CI_ClearHandle or SendTransportPacketEx in between, as both lock
// the same mutex.
int ZTCI_GetSemphore(U32 u32TickCnt) {
  (void)u32TickCnt;
  g_ci_mutex.lock();
  return 0;
}
int ZTCI_ReleaseSemphore(void) {
  g_ci_mutex.unlock();
  return 0;
}

// Returns TRUE as soon as one of the bits in BitMask is set, and FALSE after kWaitRounds polls.
BOOL WaitForCIBit(PCMCIA_HANDLE hCI, BYTE BitMask) {
  for (int i = 0; i < kWaitRounds; ++i) {
    if (Status(hCI) & BitMask) return TRUE;
    hal::sleep_ms(kWaitBitMs);
  }
  return FALSE;
}

// Works like strcmp: 0 means the manufacturer is "DMT" and the size write is to be skipped, any
// other value, -1 for a null handle included, means it is not.
int YRB_SkipWriteBuffSize(PCMCIA_HANDLE hCI) {
  if (hCI == nullptr) return -1;
  return std::strcmp(hCI->tPCMCIAInfo.pszManufacturerName, "DMT");
}

// Same convention as above: 0 is a match, so callers compare with 0 instead of testing for truth.
int YRB_JudgeNEOTIONCam(PCMCIA_HANDLE hCI) {
  if (hCI == nullptr) return -1;
  return std::strcmp(hCI->tPCMCIAInfo.pszManufacturerName, "NEOTION");
}

// Tells the module the agreed size. The size-write command stays set during the transfer of a
// two-byte message, high byte first, so 0x0300 goes out as 03 00; writing 0 to the command
// register ends the exchange.
void WriteBufferSize(PCMCIA_HANDLE hCI, WORD wBufferSize) {
  Command(hCI, CICOMMAND_SIZEWRITE);
  for (int i = 0; i < MAX_FR_RETRY; ++i) {
    const BYTE status = Status(hCI);
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[WriteBufferSize] Status: %02X\r\n", status);
    if (status & CISTATUS_FREE) break;
    // A pulled card would not raise the free bit, so the wait ends early and nothing more is
    // written.
    if (!PCMCIA_IsModuleStillPlugged(hCI)) return;
    hal::sleep_ms(10);
  }
  PCMCIA_WriteIOMem(hCI, CI_PHYS_REG_SIZELOW, 2);
  PCMCIA_WriteIOMem(hCI, CI_PHYS_REG_SIZEHIGH, 0);
  PCMCIA_WriteIOMem(hCI, CI_PHYS_REG_DATA, static_cast<BYTE>(wBufferSize >> 8));
  PCMCIA_WriteIOMem(hCI, CI_PHYS_REG_DATA, static_cast<BYTE>(wBufferSize & 0xFF));
  hal::sleep_ms(50);
  Command(hCI, 0);
}

// Brings up a module whose card information has already been read. FALSE means the slot is
// unusable: bad arguments, no suitable configuration entry, or a buffer size the module did not
// report properly.
BOOL CI_CheckConfig(PCMCIA_HANDLE hPCMCIA, PCMCIA_INFO* pInfo, BYTE bSlotNum) {
  CI_HANDLE hCI = HandleOf(bSlotNum);
  if (hCI == nullptr || hPCMCIA == nullptr || pInfo == nullptr) return FALSE;
  hCI->hSlotHandle = hPCMCIA;
  const PCMCIA_CONFIG* entry = nullptr;
  for (BYTE i = 0; i < pInfo->bNumConfigs && i < MAX_PCMCIA_CONFIGS; ++i) {
    if (pInfo->Config[i].fCITagsPresent == 3) {
      entry = &pInfo->Config[i];
      break;
    }
  }
  if (entry == nullptr) return FALSE;
  if (YRB_JudgeNEOTIONCam(hPCMCIA) == 0) g_nCAMReset[bSlotNum] = 1;
  hCI->TPDULen = 0;
  // Selects the configuration entry in the card. The command interface registers used below belong
  // to that configuration, so this has to come first.
  PCMCIA_WriteAttribMem(hPCMCIA, static_cast<WORD>(pInfo->ConfigOffset), entry->bConfigIndex);
  CI_ModuleInserted(hPCMCIA, bSlotNum);  // clears the handle, queue lengths included

  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_CheckConfig] Write Size Read\r\n");
  Command(hPCMCIA, CICOMMAND_SIZEREAD);
  // The size is first asked for without a reset. If no data shows up within about 2 seconds, the
  // interface is reset and asked once more; a second timeout is just logged, and the checks on the
  // reply below decide.
  if (!WaitForCIBit(hPCMCIA, CISTATUS_DATAAVAILABLE)) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_CheckConfig] Write Reset\r\n");
    Command(hPCMCIA, CICOMMAND_RESET);
    WaitForCIBit(hPCMCIA, CISTATUS_FREE);
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_CheckConfig] Write Size Read\r\n");
    Command(hPCMCIA, CICOMMAND_SIZEREAD);
    if (!WaitForCIBit(hPCMCIA, CISTATUS_DATAAVAILABLE))
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_CheckConfig] CI Init hangs\r\n");
  }
  const BYTE low = PCMCIA_ReadIOMem(hPCMCIA, CI_PHYS_REG_SIZELOW);
  const BYTE high = PCMCIA_ReadIOMem(hPCMCIA, CI_PHYS_REG_SIZEHIGH);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_CheckConfig] Datalen %04X \r\n", low << 8 | high);
  // The reply must be exactly two bytes long, as it holds one 16-bit size.
  if (low != 2 || high != 0) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
               "[CI_CheckConfig] CI Module returned an invalid buffer size(1). Initiating a reset.\r\n");
    PCMCIA_ResetModule(hPCMCIA);
    return FALSE;
  }
  const BYTE first = PCMCIA_ReadIOMem(hPCMCIA, CI_PHYS_REG_DATA);
  const BYTE second = PCMCIA_ReadIOMem(hPCMCIA, CI_PHYS_REG_DATA);
  // High byte first: 02 00 gives 512.
  WORD size = static_cast<WORD>(first << 8 | second);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_CheckConfig] Buflen %02X \r\n", size);
  if (size < kMinBufferSize) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
               "[CI_CheckConfig] CI Module returned an invalid buffer size(2). Initiating a reset.\r\n");
    PCMCIA_ResetModule(hPCMCIA);
    return FALSE;
  }
  Command(hPCMCIA, 0);
  // The smaller of both sides' limits is used, so a module offering 0x1000 gets 0x300.
  if (size > kMaxBufferSize) size = kMaxBufferSize;
  {
    std::lock_guard<std::mutex> lk(g_ci_mutex);
    // From here on the queue accepts packets. This must follow CI_ModuleInserted, which would wipe
    // the size, and precede the T_CREATE below.
    hCI->IOBuffer_Host2CI.wBufferSize = size;
  }
  hal::sleep_ms(10);
  if (YRB_SkipWriteBuffSize(hPCMCIA) != 0) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_CheckConfig] WriteBuffersize %04X\r\n", size);
    WriteBufferSize(hPCMCIA, size);
  } else {
    Command(hPCMCIA, CICOMMAND_HOSTCONTROL);
  }
  hal::sleep_ms(10);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_CheckConfig] Sending T_Create\r\n");
  Send_T_CREATE(hCI, 1);
  return TRUE;
}

// TRUE if the last four bytes all equal YRB_CI_PMT_END_FLAG; anything shorter than four bytes is
// FALSE.
BOOL CI_IsProcessCAPMTPacket(const BYTE* pucData, int nDataLen) {
  if (pucData == nullptr || nDataLen <= 3) return FALSE;
  for (int i = nDataLen - 4; i < nDataLen; ++i)
    if (pucData[i] != YRB_CI_PMT_END_FLAG) return FALSE;
  return TRUE;
}

namespace {

// g_ci_mutex held.
int FreeEntries(const CI_RXTXTPDUBUFFER& q) {
  int n = 0;
  // A size of 0 marks a free entry; there is no separate counter to keep in step.
  for (int i = 0; i < CI_T_SENDQSIZE; ++i)
    if (q.CI_T_SENDQ_Size[i] == 0) ++n;
  return n;
}

// g_ci_mutex held; the queue is kept packed, so the first free entry follows the used ones.
void QueueFrame(CI_RXTXTPDUBUFFER* q, BYTE conn, BYTE more, const BYTE* data, WORD len, WORD endFlag) {
  for (int i = 0; i < CI_T_SENDQSIZE; ++i) {
    if (q->CI_T_SENDQ_Size[i] != 0) continue;
    q->CI_T_SENDQ[i][0] = conn;
    q->CI_T_SENDQ[i][1] = more;
    if (len > 0) std::memcpy(&q->CI_T_SENDQ[i][2], data, len);
    q->CI_T_SENDQ_Size[i] = static_cast<WORD>(len + 2);
    q->CI_T_SENDQ_CAPMT_ENDFRAME[i] = endFlag;
    return;
  }
}

}  // namespace

// Queues one frame that already carries its two header bytes. It takes no lock itself, so the
// caller must hold g_ci_mutex.
void CI_WriteData(CI_TPDUBUFHANDLE hBuf, WORD wBufferSize, const BYTE* pData, WORD wPMTEndFlag) {
  if (hBuf == nullptr || pData == nullptr || wBufferSize < 2) return;  // not even a link header
  if (wBufferSize > hBuf->wBufferSize) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CI_WriteData] Packet too big %08X %08X %08X\r\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(hBuf)), wBufferSize, hBuf->wBufferSize);
    return;
  }
  if (FreeEntries(*hBuf) == 0) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CI_WriteData] no free tx slot\r\n");
    return;
  }
  QueueFrame(hBuf, pData[0], pData[1], pData + 2, static_cast<WORD>(wBufferSize - 2), wPMTEndFlag);
}

void SendTransportPacketEx(CI_TPDUBUFHANDLE pBuf, BYTE ConnId, const BYTE* pData, int nLen, BOOL fCAPMT) {
  if (pBuf == nullptr || nLen < 0 || (pData == nullptr && nLen > 0)) return;
  std::lock_guard<std::mutex> lk(g_ci_mutex);
  const int size = pBuf->wBufferSize;
  // Also catches size 0, the state before negotiation, and keeps chunk positive for the division
  // below.
  if (size <= 15) return;
  const int chunk = size - 2;
  // Rounds up, and an empty packet still takes one frame. With size 16, chunk is 14, and 30 bytes
  // need (30 + 13) / 14 = 3 frames of 14, 14 and 2 bytes.
  const int frames = nLen <= chunk ? 1 : (nLen + chunk - 1) / chunk;
  // Checked before anything is queued: a packet cut off after a 0x80 frame would make the receiver
  // join the next packet to it.
  if (FreeEntries(*pBuf) < frames) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CI_WriteData] no free tx slot\r\n");
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[SendTransportPacket] packet of %d frames dropped\r\n",
               frames);
    return;
  }
  int off = 0;
  // Strictly greater, so that a remainder of exactly one chunk goes out as the final frame with
  // the more flag clear.
  while (nLen - off > chunk) {
    QueueFrame(pBuf, ConnId, 0x80, pData + off, static_cast<WORD>(chunk), 0);
    off += chunk;
  }
  QueueFrame(pBuf, ConnId, 0x00, pData + off, static_cast<WORD>(nLen - off), fCAPMT ? 1 : 0);
}

void SendTransportPacket(CI_TPDUBUFHANDLE pBuf, BYTE ConnId, const BYTE* pData, int nLen) {
  SendTransportPacketEx(pBuf, ConnId, pData, nLen, FALSE);
}

// Writes one frame to the module: request host control, wait for the free bit, write length and
// bytes, release control. CI_CheckSlot calls it with g_ci_mutex held, so senders are blocked
// meanwhile.
BOOL CI_ReallyWriteData(CI_HANDLE hCI, WORD wBufferSize, const BYTE* pData) {
  PCMCIA_HANDLE h = hCI->hSlotHandle;
  if (wBufferSize > hCI->IOBuffer_Host2CI.wBufferSize)
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CI_ReallyWriteData] CI TX Packet too big\r\n");
  Command(h, CICOMMAND_HOSTCONTROL);
  BYTE status = Status(h);
  int notFree = 0;
  while (!(status & CISTATUS_FREE)) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_ReallyWriteData] Status not free %X\r\n", status);
    // Gives up after ten unsuccessful rounds of 20 + 10 + 10 ms, about 400 ms; the caller then
    // resets the module.
    if (++notFree == MAX_FR_RETRY + 1) return FALSE;
    hal::sleep_ms(20);
    status = Status(h);
    if (status & CISTATUS_FREE) break;
    // Drops host control and raises it again, giving the module a fresh request to answer.
    Command(h, 0);
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI,
               "[CI_ReallyWriteData] CI_ReallyWriteData not \"free\" - Status Register %02X\r\n", status);
    hal::sleep_ms(10);
    Command(h, CICOMMAND_HOSTCONTROL);
    hal::sleep_ms(10);
    status = Status(h);
  }
  PCMCIA_WriteIOMem(h, CI_PHYS_REG_SIZELOW, static_cast<BYTE>(wBufferSize & 0xFF));
  PCMCIA_WriteIOMem(h, CI_PHYS_REG_SIZEHIGH, static_cast<BYTE>(wBufferSize >> 8));
  for (WORD i = 0; i < wBufferSize; ++i) PCMCIA_WriteIOMem(h, CI_PHYS_REG_DATA, pData[i]);
  Command(h, 0);
  return TRUE;
}

void Read_CI_T(CI_HANDLE hCI) {
  PCMCIA_HANDLE h = hCI->hSlotHandle;
  hal::sleep_ms(10);
  if (!PCMCIA_IsModuleStillPlugged(h)) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_SYSIORead] cam%d, is removed! \r\n", hCI->bSlotNum);
    return;
  }
  const BYTE low = PCMCIA_ReadIOMem(h, CI_PHYS_REG_SIZELOW);
  const BYTE high = PCMCIA_ReadIOMem(h, CI_PHYS_REG_SIZEHIGH);
  const WORD len = static_cast<WORD>(high << 8 | low);
  // Two bytes are just the link header, so there is no payload to parse.
  if (len <= 2) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Read_CI_T] rev %d bytes data.return!\r\n", len);
    return;
  }
  for (DWORD i = 0; i < len; ++i) {
    const BYTE b = PCMCIA_ReadIOMem(h, CI_PHYS_REG_DATA);
    if (i >= MAX_CI_TPDU) {
      hCI->CI_T_RX[MAX_CI_TPDU - 1] = b;
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Read_CI_T] ASSERT HERE!! ERROR!!!!\r\n");
      return;
    }
    hCI->CI_T_RX[i] = b;
  }
  // TRUE while further fragments are due; CI_CheckSlot sends nothing until the last one has
  // arrived.
  hCI->fRXPending = Parse_CI_T_Packet(hCI, hCI->CI_T_RX, len);
}

// Strips the two-byte link header and appends the payload to TPDU. Returns TRUE if bit 0x80
// announces more fragments; otherwise the collected packet is parsed and the buffer starts over.
BOOL Parse_CI_T_Packet(CI_HANDLE hCI, const BYTE* pData, WORD wLen) {
  if (hCI == nullptr || pData == nullptr || wLen < 2) return FALSE;
  if (hCI->TPDULen + wLen > MAX_CI_TPDU) {
    hCI->TPDULen = 0;
    return FALSE;
  }
  std::memcpy(hCI->TPDU + hCI->TPDULen, pData + 2, wLen - 2u);
  hCI->TPDULen += wLen - 2u;
  if (pData[1] & 0x80) return TRUE;
  Parse_TPDU(hCI, hCI->TPDU, hCI->TPDULen);
  if (hCI->bUnknown_TPDU > 2) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
               "[Parse_CI_T_Packet] too many unknown tpdus - Modul Reset\r\n");
    // Just a request: the reset itself happens in the next round of CI_CheckSlot, outside the
    // parsing of this packet.
    hCI->ModulReset = 1;
  }
  hCI->TPDULen = 0;
  return FALSE;
}

// One service pass for a slot. Each round reads a frame if the module has one, or else sends the
// oldest queued one, and the pass goes on while there was work or new data waits. FALSE means the
// slot was not served to the end, as after a reset.
BOOL CI_CheckSlot(PCMCIA_HANDLE hPCMCIA, BYTE bSlotNum) {
  CI_HANDLE hCI = HandleOf(bSlotNum);
  // A slot that was never configured, or whose module was removed, has no link to serve.
  if (hCI == nullptr || hPCMCIA == nullptr || hCI->hSlotHandle == nullptr) return FALSE;
  CI_RXTXTPDUBUFFER& q = hCI->IOBuffer_Host2CI;
  BYTE status = Status(hPCMCIA);
  for (int round = 1;; ++round) {
    if ((status & CISTATUS_RESERVEDBITS) || hCI->ModulReset) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CI_CheckSlot] RESERVED BIT CHECK FAILED %02X\r\n", status);
      hCI->ModulReset = 0;
      ResetAndRecover(hCI, hPCMCIA);
      return FALSE;
    }
    bool work = false;
    if (status & CISTATUS_DATAAVAILABLE) {
      Read_CI_T(hCI);
      hal::sleep_ms(CIL2_DEFAULT_DELAY_TIME_MS);
      work = true;
    } else if (!hCI->fRXPending) {
      bool empty;
      WORD endFlag = 0;
      {
        std::unique_lock<std::mutex> lk(g_ci_mutex);
        // The module may have raised data since the last status read. Its data goes first, and the
        // queue stays untouched for a later pass.
        if (Status(hPCMCIA) & CISTATUS_DATAAVAILABLE) return FALSE;
        if (q.CI_T_SENDQ_Size[0] != 0) {
          if (!CI_ReallyWriteData(hCI, q.CI_T_SENDQ_Size[0], q.CI_T_SENDQ[0])) {
            log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
                       "[CI_CheckSlot] CI_REALLYWRITEDATA FAILED!RESET CAM0!\r\n");
            // The hook runs unlocked, since a path from it into CI_ClearHandle would otherwise
            // deadlock on the mutex.
            lk.unlock();
            STATUS_ResetCAM_Hook(bSlotNum, CI_COMMUNICATION_ERROR);
            return FALSE;
          }
          // Fetched before the shift below overwrites entry 0.
          endFlag = q.CI_T_SENDQ_CAPMT_ENDFRAME[0];
          // Moves the three parallel arrays down by one entry together, keeping the queue packed
          // and in order; a frame, its size and its mark must stay at the same index.
          std::memmove(&q.CI_T_SENDQ[0], &q.CI_T_SENDQ[1], sizeof(q.CI_T_SENDQ[0]) * (CI_T_SENDQSIZE - 1));
          std::memmove(&q.CI_T_SENDQ_Size[0], &q.CI_T_SENDQ_Size[1], sizeof(WORD) * (CI_T_SENDQSIZE - 1));
          std::memmove(&q.CI_T_SENDQ_CAPMT_ENDFRAME[0], &q.CI_T_SENDQ_CAPMT_ENDFRAME[1],
                       sizeof(WORD) * (CI_T_SENDQSIZE - 1));
          q.CI_T_SENDQ_Size[CI_T_SENDQSIZE - 1] = 0;
          q.CI_T_SENDQ_CAPMT_ENDFRAME[CI_T_SENDQSIZE - 1] = 0;
          // The frame just sent takes the place of a poll, so the next poll waits for a new
          // acknowledgement.
          hCI->fGotPollAck = FALSE;
          work = true;
        }
        empty = q.CI_T_SENDQ_Size[0] == 0;
      }
      // The pauses run with the queue free for other senders.
      if (work) {
        if (endFlag != 0) hal::sleep_ms(CIL2_DEFAULT_CAPMT_INTERVAL_MS);
        hal::sleep_ms(CIL2_DEFAULT_DELAY_TIME_MS);
      }
      // With nothing to send, an empty data packet polls the module. Clearing the flag afterwards
      // holds back another poll until the previous one has been answered.
      if (!work && empty && hCI->fGotPollAck) {
        Send_T_DataLast(hCI, 1, nullptr, 0);
        hCI->fGotPollAck = FALSE;
      }
    }
    status = Status(hPCMCIA);
    if (!work && !(status & CISTATUS_DATAAVAILABLE)) break;
    if (round >= CI_MAX_ROUNDS_PER_PASS) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CI_CheckSlot] pass ended after %d rounds, status %02X\r\n",
                 round, status);
      break;
    }
  }
  return TRUE;
}
