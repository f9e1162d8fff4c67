// CA_PMT generation from the CAM output model of the TS database, the CAM routing of both
// slots, and the PMT descriptor walkers.
#include <atomic>
#include <cstring>

#include "CI/ci_host.h"
#include "TSProcess/tsp.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "board/Log/log.h"

namespace {

// Kept elementary stream types, zero-terminated (0x17 is not among them).
const BYTE g_pDefaultStreamTypeList[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
                                         0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                         0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x80, 0x81, 0x42, 0x00};

// Programme index of the last CA_PMT handed to each slot. SendList needs it when a slot's list
// becomes empty, because the closing message must still name a programme.
std::atomic<U16> s_u16LastDescrProgIndex[MAX_CI_NUM] = {{0}, {0}};

constexpr U32 kMaxApdu = MAX_LEN_CA_PMT - 1;  // marker included
// Takes the place of each real elementary PID in that closing message.
constexpr U16 kNullPid = 0x1FF5;

// Size of the whole APDU for a body of L bytes, length field included.
U32 ApduSize(U32 L) { return 3 + (L < 128 ? 1 : L <= 254 ? 2 : 3) + L; }

// The body of a CA_PMT as it is built: bytes behind the length field.
struct Body {
  BYTE b[MAX_LEN_CA_PMT];
  U32 n = 0;
  // Put and Put16 do not check for room, so whoever adds data of variable amount asks here first.
  // The size includes tag and length field: a body of 127 bytes makes 131, one of 128 makes 133.
  bool Fits(U32 more) const { return ApduSize(n + more) <= kMaxApdu; }
  void Put(BYTE v) { b[n++] = v; }
  void Put16(U16 v) {
    b[n++] = static_cast<BYTE>(v >> 8);
    b[n++] = static_cast<BYTE>(v);
  }
};

// Filled once per CA_PMT, so all descriptors of one message are filtered against the same set of
// IDs.
struct CaList {
  WORD ids[MAX_CASYS_IDS];
  WORD n;
  bool Has(WORD id) const {
    for (WORD i = 0; i < n; ++i)
      if (ids[i] == id) return true;
    return false;
  }
};

// Copies the kept CA descriptors of a loop behind a cmd id; false on overflow.
bool CopyCaDescriptors(Body* body, const BYTE* loop, U32 len, const CaList& cas, bool es) {
  // The command id is written only ahead of the first kept descriptor; a loop without a match adds
  // nothing and its info length stays 0.
  bool first = true;
  for (U32 i = 0; i + 2 <= len;) {
    const BYTE tag = loop[i];
    const U32 dl = loop[i + 1];
    // A descriptor that claims more bytes than the loop has left ends the copy without an error;
    // those already copied stay.
    if (i + 2 + dl > len) break;
    // The CA system ID takes the first two payload bytes, so a shorter descriptor cannot be
    // matched and is passed over.
    if (tag == CA_DESCRIPTOR_TAG && dl >= 2) {
      const WORD id = static_cast<WORD>(loop[i + 2] << 8 | loop[i + 3]);
      if (cas.Has(id)) {
        // With a payload of 4 bytes the first kept descriptor needs 7 bytes and each later one 6.
        const U32 need = (first ? 1 : 0) + 2 + dl;
        if (!body->Fits(need)) {
          log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
                     es ? "[ZTCI_GenerateCAPMT]line:%d Data Overflow(%d)...\r\n"
                        : "[ZTCI_GenerateCAPMT] line:%d Data Overflow(%d)...\r\n",
                     __LINE__, static_cast<int>(ApduSize(body->n + need)));
          return false;
        }
        if (first) body->Put(CA_PMT_CMD_ID_OK_DESCRAMBLING);
        first = false;
        std::memcpy(body->b + body->n, loop + i, 2 + dl);
        body->n += 2 + dl;
      } else if (es) {
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
                   "[ZTCI_GenerateCAPMT] Discarding CA Descriptor due to CASysId Filtering (ES CA SYSTEM ID: 0x%04X)\r\n",
                   id);
      }
    }
    i += 2 + dl;
  }
  return true;
}

// Fills in the two bytes the caller reserved at this offset, once the data behind them is
// complete. The programme loop's field is at 4, so with n = 13 the length is 13 - 4 - 2 = 7,
// stored as F0 07.
void PutInfoLength(Body* body, U32 at) {
  const U32 len = body->n - at - 2;
  body->b[at] = static_cast<BYTE>(0xF0 | ((len >> 8) & 0x0F));
  body->b[at + 1] = static_cast<BYTE>(len);
}

void SendList(U8 slot, const IndexInfoList& progs, TSInfo* db) {
  const U16 n = progs.u16IndexListNum;
  if (!ZTCI_IsModuleInserted(slot)) return;
  // No programme is left: the last one is sent again in the special mode, which keeps its service
  // ID but replaces its PIDs.
  if (n == 0) {
    ZTCI_GenerateCAPMT(slot, s_u16LastDescrProgIndex[slot], db, CA_PMT_LIST_MANAGEMENT_ZENTOR_DESCRAMBLE);
  } else if (n == 1) {
    ZTCI_GenerateCAPMT(slot, progs.aru16IndexList[0], db, CA_PMT_LIST_MANAGEMENT_ONLY);
  } else {
    // Two programmes go out as FIRST, LAST; three as FIRST, MORE, LAST. A single one must be ONLY,
    // hence the separate case above.
    for (U16 i = 0; i < n; ++i) {
      const U8 lm = i == 0 ? CA_PMT_LIST_MANAGEMENT_FIRST
                    : i + 1 == n ? CA_PMT_LIST_MANAGEMENT_LAST
                                 : CA_PMT_LIST_MANAGEMENT_MORE;
      ZTCI_GenerateCAPMT(slot, progs.aru16IndexList[i], db, lm);
    }
  }
}

}  // namespace

BOOL ZTCI_IsStreamTypeInList(U8 u8StreamType) {
  // The zero that ends the table also means that stream type 0 is never found.
  for (const BYTE* p = g_pDefaultStreamTypeList; *p != 0; ++p)
    if (*p == u8StreamType) return TRUE;
  return FALSE;
}

BOOL ZTCI_IsCASysIdInList(U8 u8Slot, WORD wCASysId) {
  if (u8Slot >= MAX_CI_NUM) return FALSE;
  CaList cas;
  cas.n = CI_GetCASystemIDs(u8Slot, cas.ids, MAX_CASYS_IDS);
  return cas.Has(wCASysId) ? TRUE : FALSE;
}

BOOL IsCASysIdInList(CI_HANDLE hCI, WORD wCASysId) {
  // Without a handle there is no list to filter by, and each ID counts as accepted.
  if (hCI == nullptr) return TRUE;
  // A handle that is one of the slots is recognised by its address and takes the slot's lookup;
  // any other is searched in its own array, with the count capped at MAX_CASYS_IDS.
  for (BYTE s = 0; s < MAX_CI_NUM; ++s)
    if (hCI == &CiSlot[s]) return ZTCI_IsCASysIdInList(s, wCASysId);
  const WORD n = hCI->wNumCASystems < MAX_CASYS_IDS ? hCI->wNumCASystems : static_cast<WORD>(MAX_CASYS_IDS);
  for (WORD i = 0; i < n; ++i)
    if (hCI->wCASystemIDs[i] == wCASysId) return TRUE;
  return FALSE;
}

// A slot number other than 0 or 1 changes nothing and still returns success; the same holds for
// the clearing counterpart.
ztErrCode ZTCI_SetTSBypass2CAMFlag(U8 u8Slot) {
  if (u8Slot == 0) FPGA_setCAM0bypassOn();
  if (u8Slot == 1) FPGA_setCAM1bypassOn();
  return ZT_SUCCESS;
}

ztErrCode ZTCI_ClearTSBypass2CAMFlag(U8 u8Slot) {
  if (u8Slot == 0) FPGA_setCAM0bypassOff();
  if (u8Slot == 1) FPGA_setCAM1bypassOff();
  return ZT_SUCCESS;
}

// Builds the body first and the APDU around it afterwards, because the width of the length field
// depends on the finished body. Overflow at any point returns before sending, so the CAM gets no
// partial message and the remembered programme index stays as it was.
int ZTCI_GenerateCAPMT(U8 u8Slot, U16 u16OutProgIndex, TSInfo* pstParamTS, U8 eMode) {
  if (pstParamTS == nullptr || u16OutProgIndex >= pstParamTS->u32OutputProgramNumber || u8Slot >= MAX_CI_NUM ||
      pstParamTS->pOutputProgram == nullptr) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_GenerateCAPMT]Input Error,pstParamTS[%p],u16OutProgIndex[%u]\r\n",
               static_cast<void*>(pstParamTS), u16OutProgIndex);
    return ZTCI_ERROR_PARAMS;
  }
  CaList cas;
  cas.n = CI_GetCASystemIDs(u8Slot, cas.ids, MAX_CASYS_IDS);
  const Output_TSProgram& prog = pstParamTS->pOutputProgram[u16OutProgIndex];

  Body body;
  // The special mode is internal to this code; on the wire it becomes ONLY.
  body.Put(eMode == CA_PMT_LIST_MANAGEMENT_ZENTOR_DESCRAMBLE ? CA_PMT_LIST_MANAGEMENT_ONLY : eMode);
  body.Put16(prog.u16ServiceID);
  body.Put(prog.u8PMTVersionNumber);
  const U32 pilAt = body.n;
  body.n += 2;
  const U32 pil = TSP_BoundLength(prog.u16ProgramInfoLength, MAX_DESCRIPTOR_LENGTH);
  if (!CopyCaDescriptors(&body, prog.aru8ProgramInfo, pil, cas, false)) return ZTCI_ERROR_OVERFLOW;
  PutInfoLength(&body, pilAt);

  IndexInfoList es{};
  TSP_GetOutProgESPIDIndexList(u16OutProgIndex, pstParamTS, &es);
  const U16 esNum = es.u16IndexListNum < MAX_INDEX_LIST_NUMBER ? es.u16IndexListNum
                                                                : static_cast<U16>(MAX_INDEX_LIST_NUMBER);
  for (U16 k = 0; k < esNum; ++k) {
    const U16 idx = es.aru16IndexList[k];
    // An index outside the output PID table is skipped, and the other streams are still described.
    if (idx >= pstParamTS->u32OutputPIDNumber || pstParamTS->pOutputPID == nullptr) continue;
    const Output_TSPID& pid = pstParamTS->pOutputPID[idx];
    if (!ZTCI_IsStreamTypeInList(pid.u8StreamType)) continue;
    // Room for the fixed part of an entry: one byte stream type, two bytes PID, two bytes info
    // length.
    if (!body.Fits(5)) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "[ZTCI_GenerateCAPMT] line:%d Data Overflow(%d)...\r\n", __LINE__,
                 static_cast<int>(ApduSize(body.n + 5)));
      return ZTCI_ERROR_OVERFLOW;
    }
    const U16 p = eMode == CA_PMT_LIST_MANAGEMENT_ZENTOR_DESCRAMBLE ? kNullPid : pid.u16PID;
    body.Put(pid.u8StreamType);
    // Sets the three bits above the 13-bit PID: 0x0100 is sent as E1 00.
    body.Put16(static_cast<U16>(0xE000 | (p & 0x1FFF)));
    const U32 eilAt = body.n;
    body.n += 2;
    const U32 eil = TSP_BoundLength(pid.u16ESInfoLength, MAX_DESCRIPTOR_LENGTH);
    if (!CopyCaDescriptors(&body, pid.aru8ESInfo, eil, cas, true)) return ZTCI_ERROR_OVERFLOW;
    PutInfoLength(&body, eilAt);
  }

  BYTE apdu[MAX_LEN_CA_PMT];
  U32 n = 0;
  apdu[n++] = 0x9F;
  apdu[n++] = 0x80;
  apdu[n++] = 0x32;
  const U32 L = body.n;
  // These limits must agree with ApduSize, on which every room check rests. A body of 100 bytes
  // has the length field 64, one of 200 has 81 C8 and one of 300 has 82 01 2C.
  if (L < 128) {
    apdu[n++] = static_cast<BYTE>(L);
  } else if (L <= 254) {
    apdu[n++] = 0x81;
    apdu[n++] = static_cast<BYTE>(L);
  } else {
    apdu[n++] = 0x82;
    apdu[n++] = static_cast<BYTE>(L >> 8);
    apdu[n++] = static_cast<BYTE>(L);
  }
  std::memcpy(apdu + n, body.b, L);
  n += L;
  // The marker lies behind the counted body and is not part of L. It is added only while the total
  // stays at 1023 or less: 1019 bytes still get it, 1020 do not.
  if (n < 1020)
    for (int i = 0; i < 4; ++i) apdu[n++] = YRB_CI_PMT_END_FLAG;
  const int ret = CI_SendCAPMT2CAM(u8Slot, apdu, static_cast<WORD>(n));
  // Stored whatever the send returned; that result goes to the log only, and the function returns
  // 0.
  s_u16LastDescrProgIndex[u8Slot] = u16OutProgIndex;
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[ZTCI_GenerateCAPMT] Slot%d, u16OutProgIndex:%02d,eMode:%02d setting...(%d)\r\n",
             u8Slot, u16OutProgIndex, eMode, ret);
  return 0;
}

// Works in two passes: first both slots get their programme list and routing, then the CA_PMTs go
// out. The mode limits only the second pass, so ONLY_SLOT_0 still refreshes the routing of slot 1.
ztErrCode ZTCI_UpdateSetting(CI_SLOT_MODE_e emSlotMode) {
  TSInfo* db = TSP_GetTSParamHandle();
  IndexInfoList progs[MAX_CI_NUM]{};
  for (U8 slot = 0; slot < MAX_CI_NUM; ++slot) {
    progs[slot].u16IndexListNum = 0;
    U16 outTS = INDEX_INVALID_VALUE;
    // A slot without an output TS keeps its routing and an empty list, so SendList treats it as
    // having no programme left.
    if (TSP_GetOutputTSIndex(slot, db, &outTS) != ZT_SUCCESS) continue;
    const ztErrCode ret = TSP_GetOutTSProgIndexList(outTS, db, &progs[slot]);
    // Returns before any CA_PMT is sent, for either slot.
    if (ret != ZT_SUCCESS) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI,
                 "[%s:%d]TSP_GetOutTSProgIndexList Error:enErrCode[%X],u8Slot[%u],u16OutTSIndex[%u]\r\n",
                 "ZTCI_UpdateSetting", __LINE__, ret, slot, outTS);
      return ret;
    }
    log_printf(LOG_LEVEL_ALL, LOG_MODULE_CI, "[%s:%d]CAM %d, arstDescrambledProgNumber %d\r\n", "ZTCI_UpdateSetting",
               __LINE__, slot, progs[slot].u16IndexListNum);
    if (progs[slot].u16IndexListNum > 0) {
      ZTCI_SetTSBypass2CAMFlag(slot);
      // The stream is routed to the CAM only if its output TS is not marked as bypassed; the flag
      // above is set in both cases.
      if (db->pOutputTS[outTS].u8BypassFlag != 1) ZTCI_SetTSBypass2CAM(slot, TSP_CICamIndex2StreamID(slot));
    } else {
      ZTCI_ClearTSBypass2CAMFlag(slot);
    }
  }
  if (emSlotMode == ONLY_SLOT_0 || emSlotMode == ALL_SLOTS) SendList(0, progs[0], db);
  if (emSlotMode == ONLY_SLOT_1 || emSlotMode == ALL_SLOTS) SendList(1, progs[1], db);
  return ZT_SUCCESS;
}

// ---- descriptor walkers ----

const BYTE* CI_ProInfo_GetDescriptor(const BYTE* pBuf, int nLoopLen, const short nTag, const BYTE index) {
  // The index counts matching descriptors from 0, and tag -1 matches all. With tags 09, 52, 09 in
  // the loop, tag 09 and index 1 give the third descriptor.
  if (pBuf == nullptr || nLoopLen < 0) return nullptr;
  BYTE seen = 0;
  for (int i = 0; i + 2 <= nLoopLen;) {
    const int dl = pBuf[i + 1];
    // Ends the search, so a returned descriptor lies wholly inside the loop.
    if (i + 2 + dl > nLoopLen) return nullptr;
    if (nTag == -1 || pBuf[i] == nTag) {
      if (seen == index) return pBuf + i;
      ++seen;
    }
    i += 2 + dl;
  }
  return nullptr;
}

const BYTE* CI_ESInfo_GetESDescriptor(const BYTE* pDesBuf, U16 u16DesLength, const short nDescriptorTag,
                                      const BYTE bCount) {
  // Keeps the -1 wildcard of the shared walker out of reach for this call.
  if (nDescriptorTag < 0) return nullptr;
  return CI_ProInfo_GetDescriptor(pDesBuf, u16DesLength, nDescriptorTag, bCount);
}

namespace {
// Bytes of a PMT section after its header up to the CRC: [12, end).
int PmtEnd(const BYTE* s) {
  // The section length counts from byte 3 and includes the 4 CRC bytes: 29 gives an end of 28. A
  // length of 0 returns 0, which the callers' test against 12 rejects.
  const int sl = (s[1] & 0x0F) << 8 | s[2];
  return sl == 0 ? 0 : 3 + sl - 4;
}
}  // namespace

const BYTE* CI_PMT_GetDescriptor(const BYTE* pBuf, const short nTag, const BYTE index) {
  if (pBuf == nullptr) return nullptr;
  const int end = PmtEnd(pBuf);
  if (end < 12) return nullptr;
  int pil = (pBuf[10] & 0x0F) << 8 | pBuf[11];
  // A programme info length that runs past the section is cut to what is there; EsEntry instead
  // finds no entry in such a section.
  if (12 + pil > end) pil = end - 12;
  return CI_ProInfo_GetDescriptor(pBuf + 12, pil, nTag, index);
}

namespace {
// Offset of the n-th ES entry of a PMT section, or -1.
int EsEntry(const BYTE* s, BYTE n) {
  if (s == nullptr) return -1;
  const int end = PmtEnd(s);
  if (end < 12) return -1;
  int i = 12 + ((s[10] & 0x0F) << 8 | s[11]);
  // Entries vary in length, so reaching number n means walking all before it, and each must fit in
  // full. With no programme info and 6 info bytes in the first entry, the second starts at 12 + 5
  // + 6 = 23.
  for (BYTE k = 0;; ++k) {
    if (i + 5 > end) return -1;
    const int eil = (s[i + 3] & 0x0F) << 8 | s[i + 4];
    if (i + 5 + eil > end) return -1;
    if (k == n) return i;
    i += 5 + eil;
  }
}
}  // namespace

const BYTE* CI_PMT_GetESDescriptor(const BYTE* pSection, const BYTE bESEntry, const short nDescriptorTag,
                                   const BYTE bCount) {
  const int at = EsEntry(pSection, bESEntry);
  if (at < 0) return nullptr;
  // EsEntry has already checked that these info bytes end before the CRC.
  const int eil = (pSection[at + 3] & 0x0F) << 8 | pSection[at + 4];
  return CI_ESInfo_GetESDescriptor(pSection + at + 5, static_cast<U16>(eil), nDescriptorTag, bCount);
}

BOOL CI_PMT_GetESEntry(const BYTE* pSection, const BYTE bESEntry, BYTE* pStreamType, WORD* pwPID) {
  const int at = EsEntry(pSection, bESEntry);
  if (at < 0) return FALSE;
  // Either output may be null when the caller does not want it; when the entry is not found,
  // neither is written.
  if (pStreamType != nullptr) *pStreamType = pSection[at];
  if (pwPID != nullptr) *pwPID = static_cast<WORD>((pSection[at + 1] & 0x1F) << 8 | pSection[at + 2]);
  return TRUE;
}
