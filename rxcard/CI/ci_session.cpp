/*
 * Carries the session and transport layers between the host and the modules in its slots. Packets
 * from a module enter Parse_TPDU, which joins chained parts in the slot's handle and passes whole
 * session packets to Parse_SPDU; that opens, feeds and closes sessions through the handlers in the
 * resource table. Outgoing session packets get a session header, then a transport header, and end
 * in the slot's outgoing buffer. The hooks link this layer to the host program and must be set
 * before CI_Init, which fills the resource table from them.
 */
#include "CI/ci_session.h"

#include <cstring>

#include "board/Log/log.h"

// Holds pointers only, so a registered RESOURCE_INFO must stay alive as long as it is listed.
const RESOURCE_INFO* g_CiResources[MAX_CI_RESOURCES];

namespace {

// Entry 0 of the table is never given out, which lets 0 mean "no session" in the handle's session
// fields.
constexpr WORD kMaxSessionNumber = MAX_CI_SESSIONS - 1;  // numbers 1 to 14
constexpr BYTE kConn = 1;
// Longest data a transport packet of the host carries: a whole reassembly buffer.
constexpr WORD kMaxTpduData = MAX_CI_TPDU - 8;

std::mutex s_hooks_mu;
CI_HOOKS s_hooks{};

// Returns a copy, so callers run a hook without holding the mutex; a hook may then call
// CI_SetHooks without a deadlock.
CI_HOOKS Hooks() {
  std::lock_guard<std::mutex> lk(s_hooks_mu);
  return s_hooks;
}

// Set while CI_SendCAPMT2CAM hands a CA_PMT down on this thread: the transport packet that
// carries it is marked, so that the link layer pauses behind its last frame.
thread_local bool t_sendingCAPMT = false;

WORD Be16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }
DWORD Be32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) << 24 | static_cast<DWORD>(p[1]) << 16 | static_cast<DWORD>(p[2]) << 8 |
         p[3];
}
void PutBe16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}
void PutBe32(BYTE* p, DWORD v) {
  PutBe16(p, static_cast<WORD>(v >> 16));
  PutBe16(p + 2, static_cast<WORD>(v));
}

void SendInfo(CI_HANDLE hCI, BYTE what) {
  BYTE msg[3] = {CI_MSG_CI_INFO, what, hCI->bSlotNum};
  SendCIMessage(hCI, msg, sizeof(msg));
}

void DropBadSpdu(const BYTE* pData, DWORD dwLen) {
  log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Parse_SPDU] malformed SPDU dropped, tag %02X, %u bytes\r\n",
             dwLen > 0 ? pData[0] : 0, static_cast<unsigned>(dwLen));
}

// Tracks packets that could not be parsed. Four leading 0A bytes set the count straight to 3;
// otherwise it rises by one and stops at 0xFF instead of wrapping to 0. Parse_TPDU sets it back to
// 0 after every TPDU it accepts.
void CountUnknown(CI_HANDLE hCI, const BYTE* pData, DWORD dwLen) {
  if (dwLen >= 4 && pData[0] == 0x0A && pData[1] == 0x0A && pData[2] == 0x0A && pData[3] == 0x0A)
    hCI->bUnknown_TPDU = 3;
  else if (hCI->bUnknown_TPDU < 0xFF)
    ++hCI->bUnknown_TPDU;
}

// Adds a part of a chained session packet; false when the packet outgrows the buffer.
bool AppendRx(CI_HANDLE hCI, const BYTE* data, DWORD len) {
  // Once a packet has outgrown the buffer, its remaining parts are refused too, until Parse_TPDU
  // sees the last one and lifts the flag. Otherwise the tail would be taken for a new packet.
  if (hCI->fRXTPDUDrop) return false;
  // Tested before the copy; a packet that fills the buffer exactly is still accepted.
  if (hCI->dwRXTPDULen + len > MAX_CI_TPDU) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Parse_TPDU] session packet over %d bytes dropped\r\n",
               MAX_CI_TPDU);
    hCI->dwRXTPDULen = 0;
    hCI->fRXTPDUDrop = TRUE;
    return false;
  }
  std::memcpy(hCI->bRXTPDUBuf + hCI->dwRXTPDULen, data, len);
  hCI->dwRXTPDULen += len;
  return true;
}

}  // namespace

// Null removes the hooks. The structure is copied, so the caller need not keep it. A running
// callback is not waited for.
void CI_SetHooks(const CI_HOOKS* pHooks) {
  std::lock_guard<std::mutex> lk(s_hooks_mu);
  s_hooks = pHooks != nullptr ? *pHooks : CI_HOOKS{};
}

void STATUS_ResetCAM_Hook(BYTE bSlot, int nReason) {
  const CI_HOOKS h = Hooks();
  if (h.ResetCAM != nullptr) h.ResetCAM(bSlot, nReason);
}

// Calls the host's callback directly on the current thread. Callers pass stack arrays and local
// vectors, so a callback that wants to keep the data has to copy it. Without a callback the
// message is lost.
void SendCIMessage(CI_HANDLE hCI, BYTE* pData, DWORD dwDataLength) {
  if (hCI == nullptr) return;
  const CI_HOOKS h = Hooks();
  if (h.MessageCallback != nullptr) h.MessageCallback(hCI->bSlotNum, pData, dwDataLength);
}

BOOL CI_Init(void) {
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_Init] entry!\r\n");
  // Emptied first, so a repeated call rebuilds the table from the current hooks instead of adding
  // to the old entries.
  for (auto& r : g_CiResources) r = nullptr;
  for (auto& slot : CiSlot) CI_ClearHandle(&slot);
  const CI_HOOKS h = Hooks();
  for (const RESOURCE_INFO* r : h.Resources)
    if (r != nullptr) CI_RegisterResource(r);
  return TRUE;
}

// Puts the resource in the first free entry. Duplicates are detected by pointer, not by ID: two
// descriptors with the same ID would both be listed, and Parse_SPDU would use the earlier one.
BOOL CI_RegisterResource(const RESOURCE_INFO* pRes) {
  if (pRes == nullptr) return FALSE;
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_RegisterResource] resource ID:%06X\r\n",
             static_cast<unsigned>(pRes->dwResourceID));
  for (const RESOURCE_INFO* r : g_CiResources) {
    if (r == pRes) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CI_RegisterResource]pRes alredy registered!!\r\n");
      return FALSE;
    }
  }
  for (auto& r : g_CiResources) {
    if (r == nullptr) {
      r = pRes;
      return TRUE;
    }
  }
  log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CI_RegisterResource]list full!!\r\n");
  return FALSE;
}

BOOL CI_UnregisterResource(const RESOURCE_INFO* pRes) {
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_UnregisterResource] entry!\r\n");
  for (auto& r : g_CiResources) {
    // The null test matters: a null pRes would otherwise equal an empty entry and be reported as
    // removed.
    if (pRes != nullptr && r == pRes) {
      r = nullptr;
      return TRUE;
    }
  }
  return FALSE;
}

void CI_ModuleInserted(PCMCIA_HANDLE hModule, BYTE bSlotNum) {
  if (bSlotNum >= MAX_CI_NUM) return;
  CI_HANDLE hCI = &CiSlot[bSlotNum];
  // Cleared before the module handle and slot number are stored, so that clearing cannot undo
  // them.
  CI_ClearHandle(hCI);
  hCI->hSlotHandle = hModule;
  hCI->bSlotNum = bSlotNum;
  SendInfo(hCI, CI_SLOT_MODULE_INSERTED);
}

void CI_ModuleRemoved(PCMCIA_HANDLE hModule, BYTE bSlotNum) {
  if (bSlotNum >= MAX_CI_NUM) return;
  CI_HANDLE hCI = &CiSlot[bSlotNum];
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI,
             "[CI_ModuleRemoved] hCI->hSlotHandle(0x%08X) hCI(0x%08X) %d \r\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(hModule)),
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(hCI)), bSlotNum);
  // Set before the message goes out, because SendInfo takes the slot number from the handle.
  hCI->bSlotNum = bSlotNum;
  SendInfo(hCI, CI_SLOT_EMPTY);
  for (WORD n = 0; n < MAX_CI_SESSIONS; ++n) {
    CI_SESSION& s = hCI->CiSessions[n];
    if (!s.fSlotInUse) continue;
    // Close runs while the entry and handle are still filled in, so a handler can tidy its own
    // state; MMI_Close, for one, reports the closed session to the host from here.
    if (s.pResource != nullptr && s.pResource->Close != nullptr) s.pResource->Close(hCI, n);
    s = CI_SESSION{};
  }
  CI_ClearHandle(hCI);
}

// ---- senders ----

void Send_T_CREATE(CI_HANDLE hCI, BYTE bConnId) {
  // Length 1 covers the connection id alone; the same holds for Send_T_RCV.
  const BYTE t[3] = {CI_T_CREATE, 0x01, bConnId};
  SendTransportPacket(&hCI->IOBuffer_Host2CI, bConnId, t, sizeof(t));
}

void Send_T_RCV(CI_HANDLE hCI, BYTE bConnId) {
  const BYTE t[3] = {CI_T_RCV, 0x01, bConnId};
  SendTransportPacket(&hCI->IOBuffer_Host2CI, bConnId, t, sizeof(t));
}

// Sends one unchained packet with a single length byte. That byte also counts the connection id,
// so 126 data bytes give 127 and still fit, while 127 go to Send_T_DataLong.
void Send_T_DataLast(CI_HANDLE hCI, BYTE bConnId, const BYTE* pData, WORD wLen) {
  if (wLen + 1 >= 0x80) {  // one length byte holds no more
    Send_T_DataLong(hCI, bConnId, pData, wLen);
    return;
  }
  BYTE t[3 + 0x80];
  t[0] = CI_T_DATALAST;
  t[1] = static_cast<BYTE>(wLen + 1);
  t[2] = bConnId;
  if (wLen > 0) std::memcpy(t + 3, pData, wLen);
  SendTransportPacket(&hCI->IOBuffer_Host2CI, bConnId, t, 3 + wLen);
}

void Send_T_DataLong(CI_HANDLE hCI, BYTE bConnId, const BYTE* pData, WORD wLen) {
  // Read and cleared at once, before any check, so the mark applies to this packet alone and does
  // not survive a rejected one.
  const bool capmt = t_sendingCAPMT;
  t_sendingCAPMT = false;
  if (wLen > kMaxTpduData || (pData == nullptr && wLen > 0)) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Send_T_DataLong] %u bytes do not fit a transport packet\r\n",
               wLen);
    return;
  }
  // The length field takes the same form as when the CA_PMT still carried its four marker
  // bytes, so the bytes on the wire do not depend on where the marker is dropped.
  const unsigned formLen = capmt ? wLen + 4u : wLen;
  // Tag, length and connection id take at most five bytes; the limit on wLen leaves eight, so the
  // packet fits.
  BYTE t[MAX_CI_TPDU];
  DWORD n = 0;
  t[n++] = CI_T_DATALAST;
  // The form follows formLen, but the value written is the real length. With 121 bytes an unmarked
  // packet gets the byte 7A; a marked one counts as 125 and gets 82 00 7A.
  if (formLen < 125) {
    t[n++] = static_cast<BYTE>(wLen + 1);
  } else {
    t[n++] = 0x82;
    PutBe16(t + n, static_cast<WORD>(wLen + 1));
    n += 2;
  }
  t[n++] = bConnId;
  if (wLen > 0) std::memcpy(t + n, pData, wLen);
  SendTransportPacketEx(&hCI->IOBuffer_Host2CI, bConnId, t, static_cast<int>(n + wLen), capmt ? TRUE : FALSE);
}

void Send_SPDU_OpenResponse(CI_HANDLE hCI, BYTE bConnID, BYTE bStatus, DWORD dwResource,
                            CISESSIONHANDLE wSessionNumber) {
  // The length 7 covers status, four bytes of resource ID and two of session number. The other
  // session senders count their bytes in the same way.
  BYTE s[9] = {CI_SESSION_OPEN_RESPONSE, 0x07, bStatus};
  PutBe32(s + 3, dwResource);
  PutBe16(s + 7, wSessionNumber);
  Send_T_DataLast(hCI, bConnID, s, sizeof(s));
}

void Send_SPDU_CloseResponse(CI_HANDLE hCI, BYTE bConnID, BYTE bStatus, CISESSIONHANDLE wSessionNumber) {
  BYTE s[5] = {CI_SESSION_CLOSE_RESPONSE, 0x03, bStatus};
  PutBe16(s + 3, wSessionNumber);
  Send_T_DataLast(hCI, bConnID, s, sizeof(s));
}

void Send_SPDU_CloseRequest(CI_HANDLE hCI, BYTE bConnID, CISESSIONHANDLE wSessionNumber) {
  BYTE s[4] = {CI_SESSION_CLOSE_REQUEST, 0x02};
  PutBe16(s + 2, wSessionNumber);
  Send_T_DataLast(hCI, bConnID, s, sizeof(s));
}

void Send_SPDU_CreateSession(CI_HANDLE hCI, BYTE bConnID, DWORD dwResource, CISESSIONHANDLE wSessionNumber) {
  BYTE s[8] = {CI_SESSION_CREATE, 0x06};
  PutBe32(s + 2, dwResource);
  PutBe16(s + 6, wSessionNumber);
  Send_T_DataLast(hCI, bConnID, s, sizeof(s));
}

// Puts the session header before an APDU and passes it on. Oversized data, or a null pointer with
// a length, is logged and dropped, and the caller gets no sign of it.
void Send_SPDU_Data(CI_HANDLE hCI, BYTE bConnID, CISESSIONHANDLE wSessionNumber, const BYTE* pData,
                    WORD wLen) {
  if (wLen > kMaxTpduData - 4 || (pData == nullptr && wLen > 0)) {
    // Send_T_DataLong, which normally takes the mark down, is not reached on this path.
    t_sendingCAPMT = false;
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Send_SPDU_Data] APDU of %u bytes dropped\r\n", wLen);
    return;
  }
  BYTE s[MAX_CI_TPDU];
  s[0] = CI_SESSION_DATA;
  // Counts only the session number; the APDU follows outside this length. Parse_SPDU relies on the
  // same layout when receiving.
  s[1] = 0x02;
  PutBe16(s + 2, wSessionNumber);
  if (wLen > 0) std::memcpy(s + 4, pData, wLen);
  // Always the long sender, even for short data, because it is the one that handles the CA_PMT
  // mark.
  Send_T_DataLong(hCI, bConnID, s, static_cast<WORD>(wLen + 4));
}

// ---- receivers ----

WORD CI_DecodeLengthFieldBounded(const BYTE* pData, DWORD dwAvail, WORD* pwLength) {
  // Returns the size of the length field and stores its value: 05 gives size 1 and value 5, 81 C8
  // gives 2 and 200, 82 01 2C gives 3 and 300. Size 0 means the field is invalid or cut off, and
  // the stored value is then 0.
  WORD len = 0;
  WORD size = 0;
  if (pData != nullptr && dwAvail >= 1) {
    const BYTE b = pData[0];
    if (b < 0x80) {
      len = b;
      size = 1;
    } else if (b == 0x81 && dwAvail >= 2) {
      len = pData[1];
      size = 2;
    } else if (b == 0x82 && dwAvail >= 3) {
      len = Be16(pData + 1);
      size = 3;
    } else if (b == 0x80 || b > 0x82) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CI_DecodeLengthField] Invalid Length field %02X\r\n", b);
    }
  }
  if (pwLength != nullptr) *pwLength = len;
  return size;
}

WORD CI_DecodeLengthField(const BYTE* pData, WORD* pwLength) {
  // Assumes three readable bytes, the longest form; a caller with fewer needs the bounded version.
  return CI_DecodeLengthFieldBounded(pData, 3, pwLength);
}

// Walks all the TPDUs in one received packet, since a module may put its status behind the data.
// The first malformed or unknown one ends the walk, because the position of the next can't be
// relied on; those before it have already taken effect.
void Parse_TPDU(CI_HANDLE hCI, const BYTE* pData, DWORD dwLen) {
  if (hCI == nullptr || pData == nullptr) return;
  DWORD off = 0;
  while (off < dwLen) {
    const BYTE tag = pData[off];
    DWORD L = 0, hdr = 2;
    if (off + 1 >= dwLen) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Parse_TPDU] truncated TPDU %02X\r\n", tag);
      CountUnknown(hCI, pData, dwLen);
      return;
    }
    const BYTE lb = pData[off + 1];
    if (lb < 0x80) {
      L = lb;
    } else {
      // The low seven bits give the number of length bytes that follow; one or two are accepted.
      // For 82 01 2C, L is 300 and hdr 4, so the connection id is at off + 4 and 299 data bytes
      // follow.
      const DWORD k = lb & 0x7F;
      if (k == 0 || k > 2) {
        log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Parse_TPDU]Invalid TPDU Length (%d)\r\n",
                   static_cast<int>(k));
        CountUnknown(hCI, pData, dwLen);
        return;
      }
      if (off + 2 + k > dwLen) {
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Parse_TPDU] truncated TPDU %02X\r\n", tag);
        CountUnknown(hCI, pData, dwLen);
        return;
      }
      L = k == 1 ? pData[off + 2] : Be16(pData + off + 2);
      hdr = 2 + k;
    }
    // L counts the connection id: a TPDU holds at least that, and no more than is here.
    if (L == 0 || off + hdr + L > dwLen) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
                 "[Parse_TPDU] TPDU %02X length %u past the %u bytes held\r\n", tag, static_cast<unsigned>(L),
                 static_cast<unsigned>(dwLen - off));
      CountUnknown(hCI, pData, dwLen);
      return;
    }
    const BYTE conn = pData[off + hdr];
    const BYTE* data = pData + off + hdr + 1;
    const DWORD dlen = L - 1;
    switch (tag) {
      case CI_T_SB:
        if (dlen < 1) {
          log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Parse_TPDU] T_SB without status\r\n");
          CountUnknown(hCI, pData, dwLen);
          return;
        }
        hCI->fGotPollAck = TRUE;
        // Bit 7 of the status says the module has data waiting; T_RCV asks for it.
        if (data[0] & 0x80) Send_T_RCV(hCI, conn);
        break;
      case CI_T_RCV:
        log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Parse_TPDU] Rcv");
        break;
      case CI_T_CREATE_REPLY:
        log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Parse_TPDU] Create connection Reply\r\n");
        break;
      case CI_T_DATAMORE:
        log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Parse_TPDU] DataMore\r\n");
        // The result can be ignored: a failed append is remembered in fRXTPDUDrop and dealt with
        // at the last part.
        AppendRx(hCI, data, dlen);
        break;
      case CI_T_DATALAST:
        // This is the end of a packet that was too long. It is thrown away as well, and the state
        // is reset so the next packet starts afresh.
        if (hCI->fRXTPDUDrop) {
          hCI->fRXTPDUDrop = FALSE;
          hCI->dwRXTPDULen = 0;
        } else if (hCI->dwRXTPDULen > 0) {
          // The joined packet is parsed inside the receive buffer, so the length may be reset only
          // afterwards. An append that fails here sets the drop flag, which is lifted at once
          // because no part follows.
          if (AppendRx(hCI, data, dlen)) Parse_SPDU(hCI, hCI->bRXTPDUBuf, hCI->dwRXTPDULen);
          hCI->fRXTPDUDrop = FALSE;
          hCI->dwRXTPDULen = 0;
        } else if (dlen > 0) {
          // A packet in one piece is parsed where it lies, without a copy.
          Parse_SPDU(hCI, data, dlen);
        }
        break;
      default:
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Parse_TPDU] Unknown TPDU Code %02X\r\n", tag);
        CountUnknown(hCI, pData, dwLen);
        return;
    }
    hCI->bUnknown_TPDU = 0;
    off += hdr + L;
  }
}

// Handles one whole session packet. Cases that break out had too few bytes and end at DropBadSpdu
// on the last line; handled packets, and errors already logged, return directly.
void Parse_SPDU(CI_HANDLE hCI, const BYTE* pData, DWORD dwLen) {
  if (hCI == nullptr || pData == nullptr || dwLen < 2) {
    if (pData != nullptr) DropBadSpdu(pData, dwLen);
    return;
  }
  WORD spduLen = 0;
  const WORD lsize = CI_DecodeLengthFieldBounded(pData + 1, dwLen - 1, &spduLen);
  if (lsize == 0) {
    DropBadSpdu(pData, dwLen);
    return;
  }
  const DWORD pos = 1u + lsize;
  const BYTE tag = pData[0];
  switch (tag) {
    case CI_SESSION_DATA: {
      if (pos + 2 > dwLen) break;
      const WORD n = Be16(pData + pos);
      // The range test must come first, since n is read from the packet and indexes the table.
      if (n > kMaxSessionNumber || !hCI->CiSessions[n].fSlotInUse) {
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Parse_SPDU] hCI=%08X Data4Session %04X\r\n",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(hCI)), n);
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Parse_SPDU] Fatal Error, invalid Session handle\r\n");
        return;
      }
      const RESOURCE_INFO* r = hCI->CiSessions[n].pResource;
      if (r == nullptr) {
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
                   "[Parse_SPDU] CI_SESSION_DATA referencing closed session\r\n");
        return;
      }
      // The APDU runs to the end of the packet, as the length field covers only the session
      // number. After a tag, the bytes 02 00 03 mean session 3 with the APDU from offset 4.
      if (r->Data != nullptr) r->Data(hCI, n, pData + pos + 2, dwLen - (pos + 2));
      return;
    }
    case CI_SESSION_OPEN_REQUEST: {
      if (pos + 4 > dwLen) break;
      const DWORD res = Be32(pData + pos);
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Parse_SPDU]CI_SESSION_OPEN_REQUEST %04X %08X\r\n", spduLen,
                 static_cast<unsigned>(res));
      WORD n = 0;
      // Takes the lowest free number, so numbers of closed sessions are used again.
      for (WORD i = 1; i <= kMaxSessionNumber; ++i) {
        if (!hCI->CiSessions[i].fSlotInUse) {
          n = i;
          break;
        }
      }
      if (n == 0) {
        log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Parse_SPDU]Out of Session handles\r\n");
        Send_SPDU_OpenResponse(hCI, kConn, CI_SESSION_STATUS_REFUSED, res, 0);
        return;
      }
      const RESOURCE_INFO* found = nullptr;
      for (const RESOURCE_INFO* r : g_CiResources) {
        if (r == nullptr) break;
        if (r->dwResourceID == res) {
          found = r;
          break;
        }
      }
      if (found == nullptr) {
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
                   "[Parse_SPDU]CI_SESSION_OPEN_REQUEST failed (unknown/unimplemented resource)\r\n");
        Send_SPDU_OpenResponse(hCI, kConn, CI_SESSION_STATUS_REFUSED, res, n);
        return;
      }
      // Sent before Connect, because a handler may send its first APDU there and the module has to
      // know the session by then.
      Send_SPDU_OpenResponse(hCI, kConn, CI_SESSION_STATUS_OK, res, n);
      CI_SESSION& s = hCI->CiSessions[n];
      // The entry is filled before Connect for the same reason: the handlers' answers look up the
      // connection in it.
      s.fSlotInUse = TRUE;
      s.bTransportConnID = kConn;
      s.wSessionID = n;
      s.pResource = found;
      if (found->Connect != nullptr && !found->Connect(hCI, n)) {
        log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Parse_SPDU]Resource refused open request\r\n");
        // The module has already been told OK, so the entry is freed and a second response takes
        // it back.
        s = CI_SESSION{};
        Send_SPDU_OpenResponse(hCI, kConn, CI_SESSION_STATUS_REFUSED, res, n);
      }
      return;
    }
    case CI_SESSION_OPEN_RESPONSE:
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Parse_SPDU]CI_SESSION_OPEN_RESPONSE\r\n");
      return;
    case CI_SESSION_CREATE_RESPONSE:
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Parse_SPDU]CI_SESSION_CREATE_RESPONSE\r\n");
      return;
    case CI_SESSION_CREATE:
      return;
    case CI_SESSION_CLOSE_REQUEST:
    case CI_SESSION_CLOSE_RESPONSE: {
      const bool request = tag == CI_SESSION_CLOSE_REQUEST;
      log_printf(
          LOG_LEVEL_DEBUG, LOG_MODULE_CI,
          request ? "[Parse_SPDU]CI_SESSION_CLOSE_REQUEST\r\n" : "[Parse_SPDU]CI_SESSION_CLOSE_RESPONSE\r\n");
      // A response has a status byte before the session number, a request does not.
      const DWORD at = request ? pos : pos + 1;
      if (at + 2 > dwLen) break;
      const WORD n = Be16(pData + at);
      if (n > kMaxSessionNumber) {
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
                   "[Parse_SPDU]CI is referencing invalid session handle\r\n");
        return;
      }
      CI_SESSION& s = hCI->CiSessions[n];
      const RESOURCE_INFO* r = s.pResource;
      if (!request)
        log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Parse_SPDU]Releasing Session handle %d\r\n", n);
      // The handler runs before the entry is cleared. An entry that is not in use has no resource,
      // so no handler is called, yet a close request for it is still answered with OK.
      if (r != nullptr && r->Close != nullptr) r->Close(hCI, n);
      if (request)
        log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[Parse_SPDU]Releasing Session handle %d\r\n", n);
      s = CI_SESSION{};
      if (request) Send_SPDU_CloseResponse(hCI, kConn, CI_SESSION_STATUS_OK, n);
      return;
    }
    default:
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[Parse_SPDU]Unknown SPDU,Tag %02X:\r\n", tag);
      for (DWORD i = 0; i < dwLen; ++i) log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "%02X ", pData[i]);
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "\r\n");
      return;
  }
  DropBadSpdu(pData, dwLen);
}

// Passes a CA_PMT to the SendPMT hook on the caller's thread. It returns -1 for a bad slot, a null
// pointer or a length outside 1 to 1023. A 0 only says the arguments were accepted: the CA_PMT may
// still be discarded, for instance without a CA session.
int CI_SendCAPMT2CAM(BYTE ucSlotIndex, const BYTE* pucCAPMT, WORD wCAPMTLen) {
  if (ucSlotIndex >= MAX_CI_NUM || pucCAPMT == nullptr || wCAPMTLen == 0 || wCAPMTLen >= 1024) return -1;
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[CI_SendCAPMT2CAM] ca_pmt Len:%d\r\n", wCAPMTLen);
  // The CA_PMT's four marker bytes end here; the mark travels beside the packet.
  WORD len = wCAPMTLen;
  const bool marked = CI_IsProcessCAPMTPacket(pucCAPMT, wCAPMTLen) != FALSE;
  // The marker bytes are at the end, so shortening the length removes them: 104 marked bytes go on
  // as 100.
  if (marked) len = static_cast<WORD>(len - 4);
  const CI_HOOKS h = Hooks();
  if (h.SendPMT != nullptr) {
    // The mark belongs to this thread, so the hook has to send before it returns and on the same
    // thread for the packet to be marked.
    t_sendingCAPMT = marked;
    h.SendPMT(&CiSlot[ucSlotIndex], pucCAPMT, len);
    // Cleared again in case the hook sent nothing; otherwise the next data packet from this thread
    // would carry the mark.
    t_sendingCAPMT = false;
  }
  return 0;
}
