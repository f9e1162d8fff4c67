// Session resources of the host: resource manager, application information (versions 1 to 3),
// CA support, date-time and the MMI resource. Handlers run on the CI monitoring loop; the
// senders (CA_PMT, MMI) run on their callers' threads and only queue.
#include <cstring>
#include <mutex>
#include <vector>

#include "CI/ci_host.h"
#include "board/Log/log.h"

namespace {

constexpr BYTE kConn = 1;  // the one transport connection the host opens per module

// These constants are complete APDUs: three tag bytes, then a length byte of 0 because no body
// follows. Answer can send them as they stand, with sizeof as the length.
const BYTE RESMGR_PROFILE_ENQ[] = {0x9F, 0x80, 0x10, 0x00};
const BYTE RESMGR_PROFILE_CHANGE[] = {0x9F, 0x80, 0x12, 0x00};
const BYTE APPINFO_ENQ[] = {0x9F, 0x80, 0x20, 0x00};
const BYTE CAINFO_ENQ[] = {0x9F, 0x80, 0x30, 0x00};
[[maybe_unused]] const BYTE CAPMT_TAG_REPLY[] = {0x9F, 0x80, 0x33, 0x00};
// close_mmi carries its close_mmi_cmd_id (0: immediate); an empty one is malformed.
const BYTE MMI_CLOSE[] = {0x9F, 0x88, 0x00, 0x01, 0x00};
// The fourth byte is the body length and counts the two bytes after it, so it has to change along
// with them.
const BYTE MMIDispControlResp[] = {0x9F, 0x88, 0x02, 0x02, 0x01, 0x01};
const BYTE APPINFO_ENTERMENU[] = {0x9F, 0x80, 0x22, 0x00};

// Date-time answer, shared by both slots; the time bytes stay 0 until a time is supplied.
std::mutex s_dateMu;
// Laid out as three tag bytes, length 5 and five time bytes from offset 4. Both the reader and the
// writer of the time bytes take s_dateMu.
BYTE DateResp[9] = {0x9F, 0x84, 0x41, 0x05, 0, 0, 0, 0, 0};

// Upper limit on the name bytes AppInfo_Data copies and reports, whatever length the module
// announces.
constexpr size_t kModuleNameKept = 30;

// An APDU as received: tag and body, the body bounded by the bytes actually held.
struct Apdu {
  DWORD tag = 0;
  // Points into the buffer given to ReadApdu and owns nothing, so an Apdu may be used only while
  // that buffer lives.
  const BYTE* body = nullptr;
  // May be smaller than the length field claimed; handlers must test it before they read body.
  DWORD len = 0;
};

// Splits one APDU into tag and body without copying. The bytes 9F 88 0B 01 05 give tag 0x9F880B,
// len 1 and a body pointing at the 05. Fewer than four bytes, or an unusable length field, return
// false and the handlers then ignore the data.
bool ReadApdu(const BYTE* p, DWORD n, Apdu* a) {
  if (p == nullptr || n < 4) return false;
  a->tag = static_cast<DWORD>(p[0]) << 16 | static_cast<DWORD>(p[1]) << 8 | p[2];
  WORD L = 0;
  const WORD lsize = CI_DecodeLengthFieldBounded(p + 3, n - 3, &L);
  if (lsize == 0) return false;
  const DWORD avail = n - 3 - lsize;
  a->body = p + 3 + lsize;
  // A length that claims too much is cut down and logged, not rejected: a field of 10 with 6 bytes
  // left yields len 6. Handlers therefore still get the part that arrived.
  a->len = L <= avail ? L : avail;
  if (L > avail)
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CI] APDU %06X length %u past the %u bytes held\r\n",
               static_cast<unsigned>(a->tag), L, static_cast<unsigned>(avail));
  return true;
}

// Takes the connection stored with the session when it was opened, and falls back to kConn for a
// number outside the table or an entry without a connection. The range test has to come first, as
// it guards the array access.
BYTE ConnOf(CI_HANDLE hCI, WORD hSession) {
  if (hSession < MAX_CI_SESSIONS && hCI->CiSessions[hSession].bTransportConnID != 0)
    return hCI->CiSessions[hSession].bTransportConnID;
  return kConn;
}

void Answer(CI_HANDLE hCI, WORD hSession, const BYTE* p, WORD n) { Send_SPDU_Data(hCI, ConnOf(hCI, hSession), hSession, p, n); }

void PutBe16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}

// Bytes that must not reach the user interface as text. SendMenu leaves them out, while the
// enquiry case of MMI_Data puts a space in their place.
bool IsMmiControl(BYTE c) { return c == 0x86 || c == 0x87 || c == 0x8E || c == 0x93 || c == 0x96 || c == 0x97; }

// Builds a four-byte message: type, slot, then the session number with its high byte first, so
// session 3 ends in 00 03.
void SendMmiClosed(CI_HANDLE hCI, WORD hSession) {
  BYTE msg[4] = {CI_MMI_CLOSE_MMI_IMM, hCI->bSlotNum};
  PutBe16(msg + 2, hSession);
  SendCIMessage(hCI, msg, sizeof(msg));
}

// MENU or LIST message from a menu_last or list_last body.
void SendMenu(CI_HANDLE hCI, WORD hSession, BYTE type, const Apdu& a) {
  if (a.len < 1) return;
  // Used only for the log comparison at the end. The loop below is bounded by the body length, so
  // a wrong count from the module cannot steer it.
  const BYTE choice_nb = a.body[0];
  // Large enough for any body: a text object takes at least four bytes plus its text, but adds at
  // most its text and one terminator to the message. The direct writes through w depend on this
  // bound.
  std::vector<BYTE> msg(a.len + 7, 0xFF);
  msg[0] = type;
  msg[1] = hCI->bSlotNum;
  PutBe16(&msg[2], hSession);
  msg[4] = 0;  // strings counted as they are written
  size_t w = 5;
  DWORD i = 1;
  // Tag and first length byte need four bytes; a shorter rest cannot start another object. The sum
  // form avoids the wrap that a.len - 4 would have on a short body.
  while (i + 4 <= a.len) {
    const DWORD tag = static_cast<DWORD>(a.body[i]) << 16 | static_cast<DWORD>(a.body[i + 1]) << 8 | a.body[i + 2];
    WORD L = 0;
    const WORD lsize = CI_DecodeLengthFieldBounded(a.body + i + 3, a.len - i - 3, &L);
    // Without a valid length the start of the next object is unknown, so the walk ends here. The
    // strings gathered so far are still sent.
    if (lsize == 0) break;
    const DWORD start = i + 3 + lsize;
    if (start + L > a.len) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[MMI_Data] text object %06X cut by the APDU\r\n",
                 static_cast<unsigned>(tag));
      break;
    }
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] Tag %06X Len %02X\r\n ", static_cast<unsigned>(tag), L);
    // The count is a single byte, so after 255 strings further ones are stepped over; otherwise it
    // would wrap to 0. An empty text still adds its terminator and counts, which keeps the later
    // strings at their positions.
    if (tag == TAG_T_TEXTLAST && msg[4] < 0xFF) {
      for (DWORD k = 0; k < L; ++k) {
        const BYTE c = a.body[start + k];
        if (!IsMmiControl(c)) msg[w++] = c;
      }
      msg[w++] = 0;
      ++msg[4];
    }
    // Objects with another tag are skipped by their length in the same way as the ones copied.
    i = start + L;
  }
  // An extra zero closes the list behind the last string's own terminator. One text "OK" gives
  // five header bytes, 'O', 'K', 0, 0: nine bytes in all.
  msg[w++] = 0;
  // Cuts off the unused 0xFF fill, so the receiver gets only what was written.
  msg.resize(w);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] MSG[3]: %02X\r\n", msg[4]);
  // Beside the choices a menu carries a title, a subtitle and a bottom line, so 2 choices go with
  // 5 strings. A mismatch is only logged and the menu is sent regardless.
  if (msg[4] != static_cast<BYTE>(choice_nb + 3))
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] %u strings for %u choices\r\n", msg[4], choice_nb);
  SendCIMessage(hCI, msg.data(), static_cast<DWORD>(msg.size()));
}

}  // namespace

// ---------------- resource manager ----------------

BOOL ResMgr_Connect(CI_HANDLE hCI, WORD hSession) {
  // The host asks first. The module's reply reaches ResMgr_Data, which then announces a profile
  // change, and that leads the module to ask for the host's own list.
  Answer(hCI, hSession, RESMGR_PROFILE_ENQ, sizeof(RESMGR_PROFILE_ENQ));
  hCI->dwResMgrSession = hSession;
  return TRUE;
}

// Handles two steps of the profile exchange: an enquiry is answered with the IDs in g_CiResources,
// and the module's own profile with a change notice. The contents of the module's profile are not
// used.
void ResMgr_Data(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen) {
  Apdu a;
  if (!ReadApdu(pData, dwLen, &a)) return;
  if (a.tag == TAG_T_PROFILE_ENQ) {
    // Four header bytes and room for a full table; the length byte is filled in once the entries
    // are counted.
    BYTE p[4 + 4 * MAX_CI_RESOURCES] = {0x9F, 0x80, 0x11};
    BYTE n = 0;
    for (const RESOURCE_INFO* r : g_CiResources) {
      // Empty entries take no room, since n advances only for resources written; the IDs stay
      // contiguous in the reply.
      if (r == nullptr) continue;
      const DWORD id = r->dwResourceID;
      BYTE* q = p + 4 + 4 * n;
      q[0] = static_cast<BYTE>(id >> 24);
      q[1] = static_cast<BYTE>(id >> 16);
      q[2] = static_cast<BYTE>(id >> 8);
      q[3] = static_cast<BYTE>(id);
      ++n;
    }
    // Six resources give length 24 and an APDU of 28 bytes. This single-byte form of the length
    // holds only below 128, that is up to 31 resources.
    p[3] = static_cast<BYTE>(4 * n);
    Answer(hCI, hSession, p, static_cast<WORD>(4 + 4 * n));
  } else if (a.tag == TAG_T_PROFILE) {
    Answer(hCI, hSession, RESMGR_PROFILE_CHANGE, sizeof(RESMGR_PROFILE_CHANGE));
  }
}

void ResMgr_Close(CI_HANDLE, WORD) {}

// ---------------- application information ----------------

BOOL AppInfo_Connect(CI_HANDLE hCI, WORD hSession) {
  // From here on CI_MMI_EnterMenu finds a session to send on; until then it finds 0 and gives up.
  hCI->wAppInfoSession = hSession;
  Answer(hCI, hSession, APPINFO_ENQ, sizeof(APPINFO_ENQ));
  return TRUE;
}

// Takes the module's name from its application information, keeps it in the handle and reports it
// to the host. It also turns a reset request from the module into a reset of the slot.
void AppInfo_Data(CI_HANDLE hCI, WORD, const BYTE* pData, DWORD dwLen) {
  Apdu a;
  if (!ReadApdu(pData, dwLen, &a)) return;
  if (a.tag == TAG_T_APPINFO) {
    // Six fixed bytes come before the menu string, the last of them being the string's length.
    // This check also keeps the subtraction of 6 below from wrapping.
    if (a.len < 6) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[AppInfo_Data] application_info of %u bytes\r\n",
                 static_cast<unsigned>(a.len));
      return;
    }
    const BYTE menuLen = a.body[5];
    // The smallest of three limits wins: the announced length, the bytes present and
    // kModuleNameKept. With 40 announced and a body of 50 bytes, 44 are present and 30 are kept.
    size_t keep = menuLen;
    if (keep > a.len - 6) keep = a.len - 6;  // the menu string is bounded by the APDU
    if (keep > kModuleNameKept) keep = kModuleNameKept;
    // Cleared first, so a shorter name leaves no tail of a longer one behind it.
    std::memset(hCI->pszModuleName, 0, sizeof(hCI->pszModuleName));
    std::memcpy(hCI->pszModuleName, a.body + 6, keep);
    hCI->bModuleNameLength = menuLen;
    // Three header bytes, the kept name and a closing zero: a name of three letters makes a
    // message of seven bytes.
    std::vector<BYTE> msg(3 + keep + 1, 0);
    msg[0] = CI_MSG_CI_INFO;
    msg[1] = CI_SLOT_MODULE_NAME_OK;
    msg[2] = hCI->bSlotNum;
    std::memcpy(&msg[3], hCI->pszModuleName, keep);
    SendCIMessage(hCI, msg.data(), static_cast<DWORD>(msg.size()));
  } else if (a.tag == TAG_T_REQUESTRESET) {
    // A pulse alone would leave the module unconfigured: the slot is inserted again, which
    // power-cycles, resets and configures it.
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[AppInfo_Data] slot%d module asks for a reset\r\n",
               hCI->bSlotNum);
    STATUS_ResetCAM(hCI->bSlotNum, 0xFF);
  }
}

void AppInfo_Close(CI_HANDLE, WORD) {}
// The later versions share the handlers of version 1 and so the same wAppInfoSession; whichever
// session is opened last is the one CI_MMI_EnterMenu uses.
BOOL AppInfo_Connect2(CI_HANDLE hCI, WORD hSession) { return AppInfo_Connect(hCI, hSession); }
void AppInfo_Data2(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen) {
  AppInfo_Data(hCI, hSession, pData, dwLen);
}
void AppInfo_Close2(CI_HANDLE hCI, WORD hSession) { AppInfo_Close(hCI, hSession); }
BOOL AppInfo_Connect3(CI_HANDLE hCI, WORD hSession) { return AppInfo_Connect(hCI, hSession); }
void AppInfo_Data3(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen) {
  AppInfo_Data(hCI, hSession, pData, dwLen);
}
void AppInfo_Close3(CI_HANDLE hCI, WORD hSession) { AppInfo_Close(hCI, hSession); }

// ---------------- CA support ----------------

BOOL CaSupport_Connect(CI_HANDLE hCI, WORD hSession) {
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CaSupport_Connect] entry!\r\n");
  // A value other than 0 is what lets CaSupport_SendPMT through, so CA_PMTs can go out from this
  // point, even before the module has listed its CA systems.
  hCI->dwCASupportSession = hSession;
  Answer(hCI, hSession, CAINFO_ENQ, sizeof(CAINFO_ENQ));
  return TRUE;
}

// Stores and reports the CA system IDs a module supports. A CA_PMT reply is only written to the
// log and changes no state.
void CaSupport_Data(CI_HANDLE hCI, WORD, const BYTE* pData, DWORD dwLen) {
  Apdu a;
  if (!ReadApdu(pData, dwLen, &a)) return;
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CaSupport_Data] CaSupport %06X\r\n", static_cast<unsigned>(a.tag));
  if (a.tag == TAG_T_CA_INFO) {
    // Collected in a local array first, so the mutex is held just for the copy and no reader sees
    // a half-filled list.
    WORD ids[MAX_CASYS_IDS];
    WORD count = 0;
    // Each ID takes two bytes, high byte first. The test on i + 1 drops an odd byte at the end:
    // five bytes give two IDs.
    for (DWORD i = 0; i + 1 < a.len; i += 2) {
      if (count < MAX_CASYS_IDS)
        ids[count++] = static_cast<WORD>(a.body[i] << 8 | a.body[i + 1]);
      else
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "To many CA system IDs\r\n");
    }
    {
      std::lock_guard<std::mutex> lk(g_ci_mutex);  // the lock that clears the handle
      // List and count change under one lock, because CI_GetCASystemIDs reads both together.
      std::memcpy(hCI->wCASystemIDs, ids, count * sizeof(WORD));
      hCI->wNumCASystems = count;
    }
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CaSupport_Data] hCI->wNumCASystems: %d\r\n", count);
    // Four header bytes and two per ID, so three IDs make 10 bytes. An empty list is reported too,
    // with count 0.
    std::vector<BYTE> msg(4 + 2 * count);
    msg[0] = CI_MSG_CI_INFO;
    msg[1] = CI_SLOT_MODULE_CA_OK;
    msg[2] = hCI->bSlotNum;
    msg[3] = static_cast<BYTE>(count);
    for (WORD i = 0; i < count; ++i) PutBe16(&msg[4 + 2 * i], ids[i]);
    SendCIMessage(hCI, msg.data(), static_cast<DWORD>(msg.size()));
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CaSupport_Data] Sent PMT\r\n");
  } else if (a.tag == TAG_T_CA_PMT_REPLY) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI,
               "\n\r*******************************************************************\r\n");
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "\n\rCA PMT Reply object coding: ");
    // The offsets count from the start of the APDU, behind three tag bytes and a length of one
    // byte. A last byte of 0xC3 gives version 1 and current_next 1.
    if (dwLen >= 7) {
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "\n\rProgram_number = %.4x", pData[4] << 8 | pData[5]);
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "\n\rVersion_number = %d", (pData[6] >> 1) & 0x1F);
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "\n\rCur_next_indic = %d", pData[6] & 1);
    }
  }
}

void CaSupport_Close(CI_HANDLE hCI, WORD) {
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CaSupport_Close] entry!\r\n");
  // Makes CaSupport_SendPMT discard from now on, so that nothing is addressed to a closed session.
  hCI->dwCASupportSession = 0;
}

// Reached through the SendPMT hook, on the thread that called CI_SendCAPMT2CAM. pData must be a
// whole APDU with its tag, as the layers below add only session and transport headers.
void CaSupport_SendPMT(CI_HANDLE hCI, const BYTE* pData, WORD wLen) {
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CaSupport_SendPMT] wLen:%d\r\n", wLen);
  if (hCI == nullptr) return;
  // Read once: the CI loop may clear the session at any moment, and the test and the send have to
  // use the same number.
  const WORD session = static_cast<WORD>(hCI->dwCASupportSession.load());
  if (session == 0) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CaSupport_SendPMT] PMT Discarded/No CA Session (Handle %08X)\r\n",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(hCI)));
    return;
  }
  Send_SPDU_Data(hCI, kConn, session, pData, wLen);
}

// Copies up to wMax IDs and returns how many: with 5 stored and wMax 3 it returns 3. A null pwIds
// gets the count alone, still limited by wMax. An invalid slot returns 0.
WORD CI_GetCASystemIDs(BYTE bSlot, WORD* pwIds, WORD wMax) {
  if (bSlot >= MAX_CI_NUM) return 0;
  std::lock_guard<std::mutex> lk(g_ci_mutex);
  const CI_HANDLESTRUCT& h = CiSlot[bSlot];
  WORD n = h.wNumCASystems < MAX_CASYS_IDS ? h.wNumCASystems : static_cast<WORD>(MAX_CASYS_IDS);
  if (n > wMax) n = wMax;
  if (pwIds != nullptr) std::memcpy(pwIds, h.wCASystemIDs, n * sizeof(WORD));
  return n;
}

// ---------------- date-time ----------------

BOOL DateTime_Connect(CI_HANDLE hCI, WORD hSession) {
  // Nothing is sent on opening; the time goes out when the module enquires.
  hCI->dwDateTimeSession = hSession;
  return TRUE;
}

void DateTime_Data(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen) {
  Apdu a;
  if (!ReadApdu(pData, dwLen, &a) || a.tag != TAG_T_DATETIMEENQ) return;
  BYTE resp[sizeof(DateResp)];
  {
    std::lock_guard<std::mutex> lk(s_dateMu);
    // Copied under the lock and sent after it is released, so the answer never mixes two times and
    // the lock is not held while sending.
    std::memcpy(resp, DateResp, sizeof(resp));
  }
  static const BYTE kZero[5] = {};
  // Five zero bytes stand for an unset time, so the enquiry stays unanswered rather than getting a
  // wrong date.
  if (std::memcmp(resp + 4, kZero, 5) == 0) return;  // no time supplied yet
  Answer(hCI, hSession, resp, sizeof(resp));
}

void DateTime_Close(CI_HANDLE, WORD) {}

// Expects five bytes, already in the form the module gets. They are only stored here; the next
// enquiry picks them up.
void DateTime_SendDateTime(const BYTE* pDateTime) {
  if (pDateTime == nullptr) return;
  std::lock_guard<std::mutex> lk(s_dateMu);
  std::memcpy(DateResp + 4, pDateTime, 5);
}

// ---------------- MMI ----------------

BOOL MMI_Connect(CI_HANDLE hCI, WORD hSession) {
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Connect]MMI Connect (Session handle %04X)\r\n", hSession);
  // The handle has room for one MMI session. Returning FALSE makes Parse_SPDU free the new entry
  // and send a refusal, and the session already open stays as it is.
  if (hCI->dwMMISession != 0) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[MMI_Connect]MMI ERROR, only one session supported\r\n");
    return FALSE;
  }
  hCI->dwMMISession = hSession;
  return TRUE;
}

void MMI_Close(CI_HANDLE hCI, WORD hSession) {
  SendMmiClosed(hCI, hSession);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Close] Session handle %04X\r\n", hSession);
  // Forgets the session only if it is the current one. After a close APDU a new session may open
  // before the old one's close response arrives, and that late response must not wipe the new
  // number.
  if (hCI->dwMMISession == hSession) hCI->dwMMISession = 0;
}

void MMI_Data(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen) {
  Apdu a;
  if (!ReadApdu(pData, dwLen, &a)) return;
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] MMI_Data %06X\r\n", static_cast<unsigned>(a.tag));
  switch (a.tag) {
    case TAG_T_CLOSEMMI:
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] MMI Data CLOSE Cmd:%02X Delay:%02X\r\n",
                 a.len > 0 ? a.body[0] : 0, a.len > 1 ? a.body[1] : 0);
      // Only asks for the close: the table entry stays until the module's close response reaches
      // Parse_SPDU. dwMMISession is cleared at once, so a new MMI session is accepted meanwhile.
      Send_SPDU_CloseRequest(hCI, ConnOf(hCI, hSession), hSession);
      SendMmiClosed(hCI, hSession);
      hCI->dwMMISession = 0;
      break;
    case TAG_T_DISPLAYCONTROL:
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] Display Control Cmd:%02X\r\n", a.len > 0 ? a.body[0] : 0);
      if (a.len > 1 && a.body[0] == 1)
        log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] Display Control MMI Mode:%02X\r\n", a.body[1]);
      Answer(hCI, hSession, MMIDispControlResp, sizeof(MMIDispControlResp));
      break;
    case TAG_T_ENQ: {
      // Two fixed bytes come before the text: the blind-answer flag in bit 0 of the first and the
      // answer length in the second. Without both, textLen would wrap.
      if (a.len < 2) return;
      const DWORD textLen = a.len - 2;
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI_Data] MMI Enquiry: User Input, Choices:%02X\r\n", a.body[0]);
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI_Data] Blind Answer %02X\r\n", a.body[0] & 1);
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI_Data] Answer Text Length %02X\r\n", a.body[1]);
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[MMI_Data] Text: ");
      for (DWORD k = 0; k < textLen; ++k) log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "%c", a.body[2 + k]);
      log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "\r\n");
      // Four header bytes, flag, answer length, text and a closing zero. A text of 5 bytes makes a
      // message of 12.
      std::vector<BYTE> msg(4 + 2 + textLen + 1, 0);
      msg[0] = CI_MMI_REQUEST_INPUT;
      msg[1] = hCI->bSlotNum;
      PutBe16(&msg[2], hSession);
      msg[4] = a.body[0] & 1;
      msg[5] = a.body[1];
      for (DWORD k = 0; k < textLen; ++k) {
        const BYTE c = a.body[2 + k];
        // A space replaces the control byte, so the text keeps its length and the offsets 6 + k
        // still match the source.
        msg[6 + k] = IsMmiControl(c) ? ' ' : c;
      }
      SendCIMessage(hCI, msg.data(), static_cast<DWORD>(msg.size()));
      break;
    }
    case TAG_T_MENULAST:
      if (a.len < 1) return;
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] MMI: Menu Last, Choices:%02X\r\n", a.body[0]);
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] LEN %04X %04X \r\n", static_cast<unsigned>(a.len),
                 static_cast<unsigned>(dwLen));
      SendMenu(hCI, hSession, CI_MMI_MENU, a);
      break;
    case TAG_T_LISTLAST:
      if (a.len < 1) return;
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] List Last, Choices:%02X\r\n", a.body[0]);
      SendMenu(hCI, hSession, CI_MMI_LIST, a);
      break;
    case TAG_T_MENUMORE:
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] Menu More, Choices:%02X\r\n", a.len > 0 ? a.body[0] : 0);
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] LEN %04X %04X", static_cast<unsigned>(a.len),
                 static_cast<unsigned>(dwLen));
      break;
    case TAG_T_LISTMORE:
      log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[MMI_Data] List More, Choices:%02X\r\n", a.len > 0 ? a.body[0] : 0);
      break;
    default:
      break;
  }
}

void CI_MMI_EnterMenu(BYTE bSlotIndex) {
  if (bSlotIndex >= MAX_CI_NUM) return;
  CI_HANDLE hCI = &CiSlot[bSlotIndex];
  // Copied once, so the check for 0 and the send see the same session. Session numbers start at 1,
  // which leaves 0 free to mean none.
  const WORD s = hCI->wAppInfoSession;
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_EnterMenu] slot index: %d ,AppInfoSession %04X\r\n", bSlotIndex, s);
  if (s == 0) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[CI_EnterMenu] BAD PARAMS, WAIT FOR INIT SUCCESS!!\r\n");
    return;
  }
  // The module responds by opening an MMI session, which arrives at MMI_Connect; the menu then
  // follows as data.
  Send_SPDU_Data(hCI, kConn, s, APPINFO_ENTERMENU, sizeof(APPINFO_ENTERMENU));
}

// Sends the module a request to close and leaves dwMMISession alone; it is cleared when the
// module's own close comes in. Without an open session nothing is sent.
void CI_MMI_Close(BYTE bSlotIndex) {
  if (bSlotIndex >= MAX_CI_NUM) return;
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_MMI_Close] slot index: %d\r\n", bSlotIndex);
  const WORD s = CiSlot[bSlotIndex].dwMMISession;
  if (s != 0) Send_SPDU_Data(&CiSlot[bSlotIndex], kConn, s, MMI_CLOSE, sizeof(MMI_CLOSE));
}

void CI_MMI_AnswerMenu(BYTE bSlotIndex, BYTE choice) {
  if (bSlotIndex >= MAX_CI_NUM) return;
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_MMI_AnswerMenu] slot index: %d,choice: %d\r\n", bSlotIndex, choice);
  const WORD s = CiSlot[bSlotIndex].dwMMISession;
  const BYTE answ[5] = {0x9F, 0x88, 0x0B, 0x01, choice};
  if (s != 0) Send_SPDU_Data(&CiSlot[bSlotIndex], kConn, s, answ, sizeof(answ));
}

// A null pBuffer cancels the enquiry, whereas a valid pointer with nLength 0 sends an empty
// answer. The two differ in the byte after the length: 01 for an answer, 00 for a cancel.
void CI_MMI_AnswerInput(BYTE bSlotIndex, const BYTE* pBuffer, BYTE nLength) {
  if (bSlotIndex >= MAX_CI_NUM) return;
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_MMI_AnswerInput] entry!\r\n");
  const WORD s = CiSlot[bSlotIndex].dwMMISession;
  std::vector<BYTE> answ;
  if (pBuffer != nullptr) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_MMI_AnswerInput] sending answer message\r\n");
    answ = {0x9F, 0x88, 0x08};
    // The length also counts the 01 byte put before the text. Four characters give length 05; 127
    // characters give 128, which no longer fits the short form and goes out as 81 80.
    const unsigned L = nLength + 1u;
    if (L < 0x80) {
      answ.push_back(static_cast<BYTE>(L));
    } else {
      answ.push_back(0x81);
      answ.push_back(static_cast<BYTE>(L));
    }
    answ.push_back(0x01);
    answ.insert(answ.end(), pBuffer, pBuffer + nLength);
  } else {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_CI, "[CI_MMI_AnswerInput] sending cancel message\r\n");
    answ = {0x9F, 0x88, 0x08, 0x01, 0x00};
  }
  if (s != 0) Send_SPDU_Data(&CiSlot[bSlotIndex], kConn, s, answ.data(), static_cast<WORD>(answ.size()));
}

// ---------------- registration ----------------

const RESOURCE_INFO ResMgr = {RESOURCEID_RESOURCEMANAGER, ResMgr_Connect, ResMgr_Data, ResMgr_Close};
const RESOURCE_INFO AppInfo = {RESOURCEID_APPINFO, AppInfo_Connect, AppInfo_Data, AppInfo_Close};
// Parse_SPDU compares the whole resource ID, so each version needs an entry of its own, even with
// shared handlers.
const RESOURCE_INFO AppInfoV2 = {RESOURCEID_APPINFOV2, AppInfo_Connect2, AppInfo_Data2, AppInfo_Close2};
const RESOURCE_INFO AppInfoV3 = {RESOURCEID_APPINFOV3, AppInfo_Connect3, AppInfo_Data3, AppInfo_Close3};
const RESOURCE_INFO CaSupport = {RESOURCEID_CASUPPORT, CaSupport_Connect, CaSupport_Data, CaSupport_Close};
const RESOURCE_INFO DateTime = {RESOURCEID_DATETIME, DateTime_Connect, DateTime_Data, DateTime_Close};
const RESOURCE_INFO MMI = {RESOURCEID_MMI, MMI_Connect, MMI_Data, MMI_Close};

namespace {
void OnMessage(BYTE bSlot, BYTE* pData, DWORD dwLen) {
  ZTCI_MessageCallback(bSlot, pData, static_cast<int>(dwLen));
}
void OnReset(BYTE bSlot, int nReason) { STATUS_ResetCAM(bSlot, static_cast<U8>(nReason)); }
}  // namespace

// Has to run before CI_Init, which fills the resource table from the hooks set here. CI_SetHooks
// copies the structure, so the local may go; the resource entries are kept by pointer and are
// static.
void ZTCI_InstallHooks(void) {
  CI_HOOKS h{};
  h.MessageCallback = OnMessage;
  h.ResetCAM = OnReset;
  h.SendPMT = CaSupport_SendPMT;
  h.Resources[0] = &ResMgr;
  h.Resources[1] = &AppInfo;
  h.Resources[2] = &CaSupport;
  h.Resources[3] = &DateTime;
  h.Resources[4] = &MMI;
  h.Resources[5] = &AppInfoV2;
  CI_SetHooks(&h);
}
