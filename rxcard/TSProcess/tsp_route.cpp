// Routing of input TSs and programmes to output cards: the checks against the routing in
// place, the difference of an old and a new destination set, and the add and delete messages
// to each output card concerned. The chassis link that carries them is installed from outside.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Common/send_rule.h"
#include "TSProcess/tsp_internal.h"
#include "TSProcess/tsp_link.h"
#include "TSProcess/tsp_route.h"
#include "TSProcess/tsp_standin.h"
#include "services/Web/web_rx.h"

// ---------------------------------------------------------------- chassis link

namespace {

// Turns a requested destination set for an input TS or programme into changes of the local routing
// record and messages to output cards. TSP_ProcessTSDest and TSP_ProcessProgDest take a snapshot,
// let TSP_ProcessDest update the record and work out which channels go and which are new, send
// deletions before additions, and put the snapshot back on failure. The two check functions only
// read and are separate calls. Messages leave through the tsp_link wrappers. The mutex here covers
// just the installed link, so calls that change the database or the shared slot record must not
// overlap.
std::mutex s_linkMutex;
// Starts with null function pointers; the tsp_link wrappers test the pointer they need and fall
// back to a fixed result while it is null.
TSP_ChassisLink s_link{};
std::atomic<U32> s_ownIP{0xC0A80112u};  // 192.168.1.18
std::atomic<U32> s_ownMask{0xFFFFFF00u};
// One bit per destination slot, bit n for slot n, set by SendDone when a card has been sent
// changes and kept until TSP_ClearDestSlotChangeFlag resets all bits together.
std::atomic<U32> s_u32DestSlotChangeFlag{0};

// Hands out a copy so that the link's functions are called with s_linkMutex released: a slow send
// does not hold up other users, and a link function may itself call TSP_SetChassisLink without
// deadlock. A call already under way goes on using the copy it took, so the functions of a
// replaced link must stay callable until such calls end.
TSP_ChassisLink Link() {
  std::lock_guard<std::mutex> lk(s_linkMutex);
  return s_link;
}

}  // namespace

// Copies the structure, so the caller need not keep it. Passing null removes the link; sends then
// fail, while the queries answer with zeros.
void TSP_SetChassisLink(const TSP_ChassisLink* pstLink) {
  std::lock_guard<std::mutex> lk(s_linkMutex);
  s_link = pstLink != nullptr ? *pstLink : TSP_ChassisLink{};
}

void TSP_SetOwnInterface(U32 u32OwnIP, U32 u32Mask) {
  s_ownIP = u32OwnIP;
  s_ownMask = u32Mask;
}

namespace tsp_link {

// Without an installed send function this gives a connection error rather than success, so a
// routing change that has something to send fails and its caller restores the record.
ztErrCode SendData(U8 u8Slot, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen) {
  const TSP_ChassisLink l = Link();
  return l.sendData2Slot != nullptr ? l.sendData2Slot(u8Slot, u32Cmd, pu8Data, u32DataLen)
                                    : static_cast<ztErrCode>(ZT_ERR_SOCKET_CONNECT_FAIL);
}

ztErrCode SendCmd(U8 u8Slot, U32 u32Cmd) {
  const TSP_ChassisLink l = Link();
  return l.sendCmd2Slot != nullptr ? l.sendCmd2Slot(u8Slot, u32Cmd) : static_cast<ztErrCode>(ZT_ERR_SOCKET_CONNECT_FAIL);
}

// A result of 0 stands for no answer from the link, as no lookup function is installed.
U32 BoardIP(U8 u8Slot) {
  const TSP_ChassisLink l = Link();
  return l.getBoardIPAddress != nullptr ? l.getBoardIPAddress(u8Slot) : 0;
}

// The six bytes are cleared before the link is asked, so with no lookup function the caller gets
// ZT_SUCCESS and an all-zero result instead of stale buffer contents.
ztErrCode BoardMAC(U8 u8Slot, U8* pu8Mac) {
  memset(pu8Mac, 0, 6);
  const TSP_ChassisLink l = Link();
  return l.getMACAddress != nullptr ? l.getMACAddress(u8Slot, pu8Mac) : ZT_SUCCESS;
}

// The caller's buffer must hold MAX_BOARD_NAME_LEN bytes, because that many are cleared whether or
// not a link is installed. Without a lookup function the result is ZT_SUCCESS with an empty
// descriptor.
ztErrCode BoardDescriptor(U8 u8Slot, U8* pu8Desc) {
  memset(pu8Desc, 0, MAX_BOARD_NAME_LEN);
  const TSP_ChassisLink l = Link();
  return l.getBoardDescriptor != nullptr ? l.getBoardDescriptor(u8Slot, pu8Desc) : ZT_SUCCESS;
}

// With no lookup function the status is 0, a value that TSP_CheckTSDestParam accepts for a bypass
// channel, so an absent link does not by itself refuse a bypass.
U32 OutputChannelStatus(U8 u8Slot, U32 u32Channel) {
  const TSP_ChassisLink l = Link();
  return l.getOutputChannelStatus != nullptr ? l.getOutputChannelStatus(u8Slot, u32Channel) : 0;
}

bool DestinationAllowed(U32 u32IP) { return Common_IsSendAddressAllowed(u32IP, s_ownIP, s_ownMask) != FALSE; }

}  // namespace tsp_link

U32 TSP_GetDestSlotChangeFlag(void) { return s_u32DestSlotChangeFlag; }
void TSP_ClearDestSlotChangeFlag(void) { s_u32DestSlotChangeFlag = 0; }
void TSP_SetDestSlotChangeFlag(U8 u8Slot) {
  // The bound keeps the shift inside the 32-bit word, since shifting by 32 or more is undefined.
  // Slot 5 sets 0x20. The atomic OR keeps bits that other threads set at the same moment.
  if (u8Slot < 32) s_u32DestSlotChangeFlag.fetch_or(1u << u8Slot);
}

// ---------------------------------------------------------------- helpers

namespace {

typedef U32 ChannelWords[MAX_DEST_CHANNEL_WORDS];

// Takes function and line as arguments so that a shared helper logs the position of its caller.
// The format must therefore start with a %s and a %d for these two, as the "[%s:%d]" lines do.
#define ROUTE_LOG(func, line, fmt, ...) log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, fmt, func, line, ##__VA_ARGS__)

// Gives a pointer into the database, or null for a missing database, a missing table or an index
// past the end. Callers turn null into ZT_ERR_TSP_INPUT_PARAM, which makes this their single range
// check.
const Input_TSStream* TSOf(U16 idx, const TSInfo* db) {
  if (db == nullptr || db->pInputTS == nullptr || idx >= db->u32InputTSNumber) return nullptr;
  return &db->pInputTS[idx];
}

const Input_TSProgram* ProgOf(U16 idx, const TSInfo* db) {
  if (db == nullptr || db->pInputProgram == nullptr || idx >= db->u32InputProgramNumber) return nullptr;
  return &db->pInputProgram[idx];
}

// A destination set from outside (the web builds it from a request) names at most four
// entries, each a legal slot.
bool DestIsSound(const Dest* d) {
  // Tested before the loop because the count bounds the reads of arstDestSlotInfo. A count of 0 is
  // sound: it is the request to remove every destination.
  if (d->u8DestSlotNum > MAX_DEST) return false;
  for (U8 i = 0; i < d->u8DestSlotNum; ++i)
    if (!TSP_IsLegalSlot(d->arstDestSlotInfo[i].u8Slot)) return false;
  return true;
}

// Sends count records of size bytes each as messages of at most 255 records (a count byte
// followed by the records). alloc_fmt and send_fmt are the caller's log lines.
enum class SendFail { kNone, kAlloc, kSend };
// Keeps the two kinds of failure apart so that ReportSend can log the matching line: buf_len
// serves the allocation message, code the send message.
struct SendResult {
  ztErrCode code;
  SendFail fail;
  U32 buf_len;
};
// Copies each batch behind its count byte and sends it before building the next. With the limit of
// 255, 300 records leave as one message of 255 and one of 45. A count of 0 sends nothing and
// succeeds. The first failure stops the loop, and batches sent before it have already gone out.
// Records travel in their in-memory layout, so changing a record type changes the message format.
SendResult SendRecords(U8 slot, U32 cmd, const U8* records, U32 count, U32 size) {
  U32 done = 0;
  while (done < count) {
    // The batch size has to fit the single count byte written to buf[0].
    const U32 n = count - done < TSP_MAX_RECORDS_PER_MESSAGE ? count - done : TSP_MAX_RECORDS_PER_MESSAGE;
    const U32 len = 1 + n * size;
    U8* buf = static_cast<U8*>(calloc(1, len));
    if (buf == nullptr) return {ZT_ERR_TSP_MEMORY_NOT_ENOUGH, SendFail::kAlloc, len};
    buf[0] = static_cast<U8>(n);
    // The offsets are widened to size_t before the multiplication, so that they are computed in
    // the width memcpy takes.
    memcpy(buf + 1, records + static_cast<size_t>(done) * size, static_cast<size_t>(n) * size);
    const ztErrCode ret = tsp_link::SendData(slot, cmd, buf, len);
    free(buf);
    if (ret != ZT_SUCCESS) return {ret, SendFail::kSend, len};
    done += n;
  }
  return {ZT_SUCCESS, SendFail::kNone, 0};
}

// Logs a failed SendRecords with the caller's lines and gives its code.
ztErrCode ReportSend(const SendResult& r, const char* func, int line, const char* send_fmt) {
  if (r.fail == SendFail::kAlloc)
    ROUTE_LOG(func, line, "[%s:%d]calloc Error,u32BufLen[%u]\r\n", r.buf_len);
  else if (r.fail == SendFail::kSend)
    ROUTE_LOG(func, line, send_fmt, r.code);
  return r.code;
}

// Ends a series of record messages to one card. The change bit is set before the command goes out,
// so the slot counts as changed even when the command itself fails: its records were already sent
// by then.
ztErrCode SendDone(U8 slot, const char* func, int line) {
  TSP_SetDestSlotChangeFlag(slot);
  const ztErrCode ret = tsp_link::SendCmd(slot, ZOVUDI_SEND_DONE_FLAG);
  if (ret != ZT_SUCCESS) ROUTE_LOG(func, line, "[%s:%d]ZOVudi_SendCmd2Slot error,enErrCode[%u]\r\n", ret);
  return ret;
}

// Owns a zeroed array of records and frees it on each return path. Memory comes from calloc and no
// constructor runs, so Rec must be a plain type that is valid when all its bytes are zero. Copying
// is disabled because two owners would free the same block.
template <class Rec>
struct Records {
  Rec* p = nullptr;
  // Free for the user as an append position; the constructor leaves it at 0 and nothing in this
  // type checks it against the capacity. Code that fills p by its own index keeps the count
  // itself.
  U32 n = 0;
  // A capacity of 0 is raised to 1 because calloc may return null for an empty request; a null p
  // therefore means that memory ran out.
  explicit Records(U32 cap) : p(static_cast<Rec*>(calloc(cap == 0 ? 1 : cap, sizeof(Rec)))) {}
  ~Records() { free(p); }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  const U8* bytes() const { return reinterpret_cast<const U8*>(p); }
};

// Lists the set bits of a channel bitmap in ascending order and returns how many there are.
// Channel 35 is bit 3 of word 1 (35 / 32 = 1, 35 % 32 = 3). Both arrays need room for
// MAX_OUTPUT_CHANNEL_NUM entries, as every channel may be set. bypass may be null; otherwise
// bypass[i] belongs to chans[i].
U32 ChannelsOf(const DestInfo& e, U16* chans, U8* bypass) {
  U32 n = 0;
  for (U32 c = 0; c < MAX_OUTPUT_CHANNEL_NUM; ++c) {
    if (((e.aru32Channel[c / 32] >> (c % 32)) & 1u) == 0) continue;
    chans[n] = static_cast<U16>(c);
    if (bypass != nullptr) bypass[n] = static_cast<U8>((e.aru32BypassFlag[c / 32] >> (c % 32)) & 1u);
    ++n;
  }
  return n;
}

}  // namespace

// ---------------------------------------------------------------- checks

ztErrCode TSP_CheckProgDestParam(U16 u16InProgIndex, const Dest* pstNewDest, const TSInfo* pstParamTS) {
  // Refuses a programme for any channel that already carries its whole input TS, since the
  // programme would then arrive there twice. Nothing is changed and the first conflict ends the
  // check. An empty destination set passes, as it has no channel to test.
  const Input_TSProgram* p = ProgOf(u16InProgIndex, pstParamTS);
  if (p == nullptr || pstNewDest == nullptr || !DestIsSound(pstNewDest)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstNewDest[%p],pstParamTS[%p],u16InProgIndex[%u]\r\n",
                  static_cast<const void*>(pstNewDest), static_cast<const void*>(pstParamTS), u16InProgIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  for (U8 i = 0; i < pstNewDest->u8DestSlotNum; ++i) {
    const DestInfo& e = pstNewDest->arstDestSlotInfo[i];
    for (U16 c = 0; c < MAX_OUTPUT_CHANNEL_NUM; ++c) {
      if (((e.aru32Channel[c / 32] >> (c % 32)) & 1u) == 0) continue;
      if (TSP_IfInputTSOutputs2DestChannel(p->u16TSIndex, e.u8Slot, c, pstParamTS)) {
        TSP_LOG_ERROR("[%s:%d]Service[%u] already output to Channel[%u] of Slot[%u] in TS level\r\n",
                      p->u16ServiceID, c, e.u8Slot);
        return ZT_ERR_TSP_PROG_ALREADY_EXIST;
      }
    }
  }
  return ZT_SUCCESS;
}

// The counterpart of TSP_CheckProgDestParam: a whole TS may not go to a channel to which one of
// its programmes is already routed on its own. Channels asked for in bypass must also be reported
// by the output card with status 0 or 1. The routing is only read.
ztErrCode TSP_CheckTSDestParam(U16 u16InTSIndex, const Dest* pstNewDest, const TSInfo* pstParamTS) {
  const Input_TSStream* t = TSOf(u16InTSIndex, pstParamTS);
  if (t == nullptr || pstNewDest == nullptr || !DestIsSound(pstNewDest)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstNewDest[%p],pstParamTS[%p],u16InTSIndex[%u]\r\n",
                  static_cast<const void*>(pstNewDest), static_cast<const void*>(pstParamTS), u16InTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // The list is fetched once, ahead of the loops, because it depends on the input TS and not on
  // the slot or channel under test.
  IndexInfoList progs;
  const ztErrCode lr = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &progs);
  if (lr != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList Error:enErrCode[%08X]\r\n", lr);
    return lr;
  }
  for (U8 i = 0; i < pstNewDest->u8DestSlotNum; ++i) {
    const DestInfo& e = pstNewDest->arstDestSlotInfo[i];
    for (U16 c = 0; c < MAX_OUTPUT_CHANNEL_NUM; ++c) {
      if (((e.aru32Channel[c / 32] >> (c % 32)) & 1u) == 0) continue;
      for (U16 k = 0; k < progs.u16IndexListNum; ++k) {
        const U16 prog = progs.aru16IndexList[k];
        if (TSP_IfInputProgOutputs2DestChannel(prog, e.u8Slot, c, pstParamTS)) {
          TSP_LOG_ERROR("[%s:%d]Service[%d] in TS already output to Channel[%u] of Slot[%u]\r\n",
                        static_cast<int>(pstParamTS->pInputProgram[prog].u16ServiceID), c, e.u8Slot);
          return ZT_ERR_TSP_PROG_ALREADY_EXIST;
        }
      }
      // Reached for selected channels only, so a bypass bit without its channel bit has no effect.
      // The status is asked from the card here, one call for each bypass channel.
      if (((e.aru32BypassFlag[c / 32] >> (c % 32)) & 1u) != 0) {
        const U32 status = tsp_link::OutputChannelStatus(e.u8Slot, c);
        if (status != 0 && status != 1) {
          TSP_LOG_ERROR("[%s:%d]Channel[%u] of Slot[%u] already has prog,can not bypass to this channel\r\n", c,
                        e.u8Slot);
          return ZT_ERR_TSP_PROG_ALREADY_EXIST;
        }
      }
    }
  }
  return ZT_SUCCESS;
}

// ---------------------------------------------------------------- difference and update

ztErrCode TSP_ProcessDest(const Dest* pstOldDest, const Dest* pstNewDest, U8* aru8DestSlot,
                          U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS], U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS],
                          Dest* pstDelDest, Dest* pstAddDest, const TSInfo* pstParamTS) {
  // aru32BypassFlag may be null, which is how programmes are handled since they carry no bypass,
  // and pstDelDest and pstAddDest may be null when the caller does not want the difference. The
  // arrays passed in are updated in place. After an error they can be partly changed, so the
  // caller needs a snapshot to go back to.
  if (pstNewDest == nullptr || pstOldDest == nullptr || aru8DestSlot == nullptr || aru32DestChannel == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstNewDest[%p],pstOldDest[%p],aru8DestSlot[%p],aru32DestChannel[%p]\r\n",
                  static_cast<const void*>(pstNewDest), static_cast<const void*>(pstOldDest),
                  static_cast<void*>(aru8DestSlot), static_cast<void*>(aru32DestChannel));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Refused before anything changes: a count past the four entries would read beyond them,
  // and a slot above 16 would sit in the record as a free entry that still owns channels.
  if (!DestIsSound(pstNewDest) || !DestIsSound(pstOldDest)) {
    TSP_LOG_ERROR("[%s:%d]Input Error:u8NewDestSlotNum[%u],u8OldDestSlotNum[%u]\r\n", pstNewDest->u8DestSlotNum,
                  pstOldDest->u8DestSlotNum);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  // Local stand-by sets let the steps below write through pDel and pAdd without testing for null
  // each time. Step 2 needs the deletions even if the caller does not.
  Dest del{}, add{};
  Dest* pDel = pstDelDest != nullptr ? pstDelDest : &del;
  Dest* pAdd = pstAddDest != nullptr ? pstAddDest : &add;
  // Cleared because channel bits are added with OR below and the entry counts start from 0.
  memset(pDel, 0, sizeof *pDel);
  memset(pAdd, 0, sizeof *pAdd);
  // Worked on as a copy, because step 3 replaces it with the state after the deletions while the
  // caller's set is const.
  Dest old = *pstOldDest;
  // The slot record is shared by all routes of this card, unlike aru8DestSlot, which belongs to
  // the one TS or programme being changed.
  U8* record = TSP_GetDestSlotRecord();

  // 1. Deletions.
  for (U8 i = 0; i < old.u8DestSlotNum; ++i) {
    const DestInfo& o = old.arstDestSlotInfo[i];
    // The next free entry is filled provisionally and counted only if something is really deleted,
    // so a slot with no removed channel leaves its entry to the next one. At most one entry is
    // counted per pass, which keeps the index below MAX_DEST.
    DestInfo& d = pDel->arstDestSlotInfo[pDel->u8DestSlotNum];
    d.u8Slot = o.u8Slot;
    U8 ni = MAX_SLOT_NUM;
    ztErrCode ret = TSP_GetDestSlotInfoIndex(o.u8Slot, pstNewDest, &ni);
    if (ret == ZT_ERR_TSP_NOT_EXIST) {
      // The slot is absent from the new set, so its whole entry goes, and all its old channels are
      // reported as deleted.
      ret = TSP_DelDestSlot(o.u8Slot, aru8DestSlot, aru32DestChannel, aru32BypassFlag);
      if (ret != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_DelDestSlot Error:u8DestSlot[%u],enErrCode[%08X]\r\n", o.u8Slot, ret);
        return ret;
      }
      memcpy(d.aru32Channel, o.aru32Channel, sizeof(ChannelWords));
      ++pDel->u8DestSlotNum;
    } else if (ret == ZT_SUCCESS) {
      const DestInfo& n = pstNewDest->arstDestSlotInfo[ni];
      bool removed = false;
      for (U32 w = 0; w < MAX_DEST_CHANNEL_WORDS; ++w) {
        if (o.aru32Channel[w] == 0 || o.aru32Channel[w] == n.aru32Channel[w]) continue;
        // Old bits that are missing from the new set. With old channels 1 and 2 (0x6) and new
        // channels 0 and 1 (0x3), gone is 0x4: channel 2 is deleted, channel 1 is left alone and
        // channel 0 is left for step 4.
        const U32 gone = o.aru32Channel[w] & ~n.aru32Channel[w];
        for (U32 b = 0; b < 32; ++b) {
          if (((gone >> b) & 1u) == 0) continue;
          const U16 c = static_cast<U16>(w * 32 + b);
          ret = TSP_DelDestChannel(o.u8Slot, c, aru8DestSlot, aru32DestChannel, aru32BypassFlag);
          if (ret != ZT_SUCCESS) {
            TSP_LOG_ERROR("[%s:%d]TSP_DelDestChannel Error:u8DestSlot[%u],Channel[%u],enErrCode[%08X]\r\n", o.u8Slot,
                          c, ret);
            return ret;
          }
          // The bit is noted only after the record has accepted the deletion, so pDel lists what
          // was really removed.
          d.aru32Channel[w] |= 1u << b;
          removed = true;
        }
      }
      if (removed) ++pDel->u8DestSlotNum;
    } else {
      TSP_LOG_ERROR("[%s:%d]TSP_GetDestSlotInfoInddex Error:u8DestSlot[%u],enErrCode[%08X]\r\n", o.u8Slot, ret);
      return ret;
    }
  }
  // An entry that took a slot but was not counted keeps nothing.
  if (pDel->u8DestSlotNum < MAX_DEST) memset(&pDel->arstDestSlotInfo[pDel->u8DestSlotNum], 0, sizeof(DestInfo));

  // 2. Input tables released.
  for (U8 i = 0; i < pDel->u8DestSlotNum; ++i) {
    const U8 slot = pDel->arstDestSlotInfo[i].u8Slot;
    U8 t = MAX_DEST;
    const ztErrCode ret = TSP_GetDestIndex(slot, record, &t);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetDestIndex Error:enErrCode[%08X]\r\n", ret);
      return ret;
    }
    // The entry is given up only when no PID goes to this slot any more, as another TS or
    // programme may still use it. This question must come after step 1, because the database it
    // looks at has to show the deletions. MAX_SLOT_NUM marks an entry as free. Doing this before
    // step 4 lets a slot added by the same request take the entry just released.
    if (!TSP_IsThereAnyPIDThatOutputs2DestSlot(slot, pstParamTS)) record[t] = MAX_SLOT_NUM;
  }

  // 3. The old set as the record now is.
  if (pDel->u8DestSlotNum > 0) {
    // Read back from the arrays rather than worked out, so that step 4 compares with what the
    // record holds now. Without deletions the copy still matches and the read is skipped.
    const ztErrCode ret = TSP_GetDestInfo(aru8DestSlot, aru32DestChannel, aru32BypassFlag, &old);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetDestInfo Error:enErrCode[%08X]\r\n", ret);
      return ret;
    }
  }

  // 4. Additions.
  for (U8 i = 0; i < pstNewDest->u8DestSlotNum; ++i) {
    const DestInfo& n = pstNewDest->arstDestSlotInfo[i];
    // Same scheme as for the deletions: the entry is counted only once a slot or a channel has
    // been added, and an uncounted one is reused or cleared at the end.
    DestInfo& a = pAdd->arstDestSlotInfo[pAdd->u8DestSlotNum];
    a.u8Slot = n.u8Slot;
    U8 oi = MAX_SLOT_NUM;
    ztErrCode ret = TSP_GetDestSlotInfoIndex(n.u8Slot, &old, &oi);
    if (ret == ZT_ERR_TSP_NOT_EXIST) {
      // A slot new to this TS or programme is taken over whole, with all channels of the request.
      ret = TSP_AddDestSlot(&n, aru8DestSlot, aru32DestChannel, aru32BypassFlag);
      if (ret != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_AddSlotInTSDest Error:enErrCode[%08X]\r\n", ret);
        return ret;
      }
      memcpy(a.aru32Channel, n.aru32Channel, sizeof(ChannelWords));
      if (aru32BypassFlag != nullptr) memcpy(a.aru32BypassFlag, n.aru32BypassFlag, sizeof(ChannelWords));
      ++pAdd->u8DestSlotNum;
      U8 t = MAX_DEST;
      ret = TSP_GetDestIndex(n.u8Slot, record, &t);
      // The slot may already own an entry through another route, which is then shared. Only a slot
      // unknown to the record claims a free one.
      if (ret == ZT_ERR_TSP_NOT_EXIST) {
        ret = TSP_GetUnusedDestIndex(record, &t);
        if (ret != ZT_SUCCESS) {
          TSP_LOG_ERROR("[%s:%d]TSP_GetUnuseDestIndex Error:enErrCode[%08X]\r\n", ret);
          // Any failure to find a free entry is reported as lack of resources: the record is full
          // of slots that are still in use.
          return ZT_ERR_TSP_RESOURCE_NOT_ENOUGH;
        }
        record[t] = n.u8Slot;
      } else if (ret != ZT_SUCCESS) {
        TSP_LOG_ERROR("[%s:%d]TSP_GetDestIndex Error:enErrCode[%08X]\r\n", ret);
        return ret;
      }
    } else if (ret == ZT_SUCCESS) {
      const DestInfo& o = old.arstDestSlotInfo[oi];
      bool added = false;
      for (U32 w = 0; w < MAX_DEST_CHANNEL_WORDS; ++w) {
        if (n.aru32Channel[w] == 0 || n.aru32Channel[w] == o.aru32Channel[w]) continue;
        // New bits that the record does not hold yet. Continuing the example from step 1, the
        // record now has 0x2 and the request 0x3, so fresh is 0x1 and only channel 0 is added.
        const U32 fresh = n.aru32Channel[w] & ~o.aru32Channel[w];
        for (U32 b = 0; b < 32; ++b) {
          if (((fresh >> b) & 1u) == 0) continue;
          // The null test comes first, since a programme has no bypass array; its channels are
          // then added with bypass off.
          const bool bypass = aru32BypassFlag != nullptr && ((n.aru32BypassFlag[w] >> b) & 1u) != 0;
          ret = TSP_AddDestChannel(n.u8Slot, static_cast<U8>(w * 32 + b), bypass ? TRUE : FALSE, aru8DestSlot,
                                   aru32DestChannel, aru32BypassFlag);
          if (ret != ZT_SUCCESS) {
            TSP_LOG_ERROR("[%s:%d]TSP_AddChannelInTSDest Error:enErrCode[%08X]\r\n", ret);
            return ret;
          }
          a.aru32Channel[w] |= 1u << b;
          if (bypass) a.aru32BypassFlag[w] |= 1u << b;
          added = true;
        }
      }
      if (added) ++pAdd->u8DestSlotNum;
    } else {
      TSP_LOG_ERROR("[%s:%d]TSP_GetDestSlotInfoInddex Error:enErrCode[%08X]\r\n", ret);
      return ret;
    }
  }
  if (pAdd->u8DestSlotNum < MAX_DEST) memset(&pAdd->arstDestSlotInfo[pAdd->u8DestSlotNum], 0, sizeof(DestInfo));
  return ZT_SUCCESS;
}

// ---------------------------------------------------------------- one record

ztErrCode TSP_ProcessTSDest(U16 u16InTSIndex, const Dest* pstNewDest, TSInfo* pstParamTS) {
  // Replaces the destinations of one input TS as a unit: either the record takes the new set and
  // the messages go out, or an error is returned and the record reads as before. A request equal
  // to the present set gives empty differences and sends nothing.
  if (pstNewDest == nullptr || TSOf(u16InTSIndex, pstParamTS) == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstNewDest[%p],pstParamTS[%p],u16InTSIndex[%u]\r\n",
                  static_cast<const void*>(pstNewDest), static_cast<void*>(pstParamTS), u16InTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  Input_TSStream& t = pstParamTS->pInputTS[u16InTSIndex];
  // The whole TS record and the shared slot record are saved together, since TSP_ProcessDest
  // changes both and they must agree after a failure.
  const Input_TSStream keep = t;
  U8 keepOwners[MAX_INPUT_LUT_NUM];
  memcpy(keepOwners, TSP_GetDestSlotRecord(), sizeof keepOwners);
  Dest old{}, del{}, add{};
  ztErrCode ret = TSP_GetDestInfo(t.aru8DestSlot, t.aru32DestChannel, t.aru32BypassFlag, &old);
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetDestInfo Error:enErrCode[%08X]\r\n", ret);
    // Returning without restoring is right here, as nothing has been changed yet.
    return ret;
  }
  // The arrays handed over are those inside pstParamTS, not copies, so the search for remaining
  // users of a slot in step 2 works on a database that already shows the deletions.
  ret = TSP_ProcessDest(&old, pstNewDest, t.aru8DestSlot, t.aru32DestChannel, t.aru32BypassFlag, &del, &add, pstParamTS);
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_ProcessDest Error:enErrCode[%08X]\r\n", ret);
  } else if ((ret = TSP_DelOutputBoardTS(u16InTSIndex, pstParamTS, &del)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_DelOutputBoardTS Error:enErrCode[%08X]\r\n", ret);
  } else if ((ret = TSP_AddTSToOutputBoard(u16InTSIndex, pstParamTS, &add)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_AddTSToOutputBoard Error:enErrCode[%08X]\r\n", ret);
  }
  if (ret != ZT_SUCCESS) {
    // With the old state back, repeating the request works out the same difference again and sends
    // it again. Leaving the new state would make a repeat find no difference, and the output cards
    // would not be told.
    pstParamTS->pInputTS[u16InTSIndex] = keep;
    memcpy(TSP_GetDestSlotRecord(), keepOwners, sizeof keepOwners);
  }
  return ret;
}

// Follows the same steps as TSP_ProcessTSDest with the programme's own arrays. The null passed for
// the bypass flags, both when reading the old set and when processing, marks that a programme has
// none.
ztErrCode TSP_ProcessProgDest(U16 u16InProgIndex, const Dest* pstNewDest, TSInfo* pstParamTS) {
  if (pstNewDest == nullptr || ProgOf(u16InProgIndex, pstParamTS) == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstNewDest[%p],pstParamTS[%p],u16InProgIndex[%u]\r\n",
                  static_cast<const void*>(pstNewDest), static_cast<void*>(pstParamTS), u16InProgIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  Input_TSProgram& p = pstParamTS->pInputProgram[u16InProgIndex];
  const Input_TSProgram keep = p;
  U8 keepOwners[MAX_INPUT_LUT_NUM];
  memcpy(keepOwners, TSP_GetDestSlotRecord(), sizeof keepOwners);
  Dest old{}, del{}, add{};
  ztErrCode ret = TSP_GetDestInfo(p.aru8DestSlot, p.aru32DestChannel, nullptr, &old);
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetDestInfo Error:enErrCode[%08X]\r\n", ret);
    return ret;
  }
  ret = TSP_ProcessDest(&old, pstNewDest, p.aru8DestSlot, p.aru32DestChannel, nullptr, &del, &add, pstParamTS);
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_ProcessDest Error:enErrCode[%08X]\r\n", ret);
  } else if ((ret = TSP_DelOutputBoardProg(u16InProgIndex, pstParamTS, &del)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_DelOutputBoardProg Error:enErrCode[%08X]\r\n", ret);
  } else if ((ret = TSP_AddProgToOutputBoard(u16InProgIndex, pstParamTS, &add)) != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_AddProgToOutputBoard Error:enErrCode[%08X]\r\n", ret);
  }
  if (ret != ZT_SUCCESS) {
    // Goes with the line below: the programme's destinations and the slot record were changed
    // together and have to return together.
    pstParamTS->pInputProgram[u16InProgIndex] = keep;
    memcpy(TSP_GetDestSlotRecord(), keepOwners, sizeof keepOwners);
  }
  return ret;
}

// ---------------------------------------------------------------- delete messages

ztErrCode TSP_DelOutputBoardTS(U16 u16InTSIndex, const TSInfo* pstParamTS, const Dest* pstDelDest) {
  // The count is checked because it bounds the loop over the fixed entries. Slots are handled in
  // order and the first failure ends the run, so later cards receive nothing. A set with no
  // entries succeeds at once.
  if (pstDelDest == nullptr || pstDelDest->u8DestSlotNum > MAX_DEST) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstDelDest[%p]\r\n", static_cast<const void*>(pstDelDest));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  for (U8 i = 0; i < pstDelDest->u8DestSlotNum; ++i) {
    const ztErrCode ret = TSP_SendDelTSInfoToOutputBoard(u16InTSIndex, pstParamTS, &pstDelDest->arstDestSlotInfo[i]);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_SendDelTSInfoToOutputBoard error\r\n");
      return ret;
    }
  }
  return ZT_SUCCESS;
}

// Same loop as for a TS, but the messages name the programme, so other programmes of the same
// input channel are not addressed.
ztErrCode TSP_DelOutputBoardProg(U16 u16InProgIndex, const TSInfo* pstParamTS, const Dest* pstDelDest) {
  if (pstDelDest == nullptr || pstDelDest->u8DestSlotNum > MAX_DEST) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstDelDest[%p]\r\n", static_cast<const void*>(pstDelDest));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  for (U8 i = 0; i < pstDelDest->u8DestSlotNum; ++i) {
    const ztErrCode ret =
        TSP_SendDelProgInfoToOutputBoard(u16InProgIndex, pstParamTS, &pstDelDest->arstDestSlotInfo[i]);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_SendDelProgInfoToOutputBoard error\r\n");
      return ret;
    }
  }
  return ZT_SUCCESS;
}

// Sends one delete record per channel, then the done command. A record names the stream by this
// card's slot and the input channel, plus the output channel it leaves.
ztErrCode TSP_SendDelTSInfoToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, const DestInfo* pstDestInfo) {
  const Input_TSStream* t = TSOf(u16InTSIndex, pstParamTS);
  if (t == nullptr || pstDestInfo == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],pstDestInfo[%p],u16InTSIndex[%u]\r\n",
                  static_cast<const void*>(pstParamTS), static_cast<const void*>(pstDestInfo), u16InTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U16 chans[MAX_OUTPUT_CHANNEL_NUM];
  const U32 n = ChannelsOf(*pstDestInfo, chans, nullptr);
  // With no channel set neither records nor the done command are sent, and the slot's change bit
  // stays as it is.
  if (n == 0) return ZT_SUCCESS;
  Records<Delete_TSStream> recs(n);
  if (recs.p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u]\r\n", static_cast<U32>(n * sizeof(Delete_TSStream)));
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  const U8 own = Status_GetSlotID();
  for (U32 i = 0; i < n; ++i) {
    recs.p[i].u8SourceSlotID = own;
    recs.p[i].u16SourceChannelID = t->u16ChannelID;
    recs.p[i].u16ChannelID = chans[i];
  }
  const SendResult r = SendRecords(pstDestInfo->u8Slot, ZOVUDI_SEND_DEL_TS, recs.bytes(), n, sizeof(Delete_TSStream));
  if (r.code != ZT_SUCCESS)
    return ReportSend(r, __FUNCTION__, __LINE__, "[%s:%d]ZOVudi_SendData error,enErrCode[%u]\r\n");
  return SendDone(pstDestInfo->u8Slot, __FUNCTION__, __LINE__);
}

// Works like the TS version, but each record also carries the programme it concerns, since slot
// and input channel alone would not tell programmes of one TS apart.
ztErrCode TSP_SendDelProgInfoToOutputBoard(U16 u16InProgIndex, const TSInfo* pstParamTS, const DestInfo* pstDestInfo) {
  const Input_TSProgram* p = ProgOf(u16InProgIndex, pstParamTS);
  if (p == nullptr || pstDestInfo == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],pstDestInfo[%p],u16InProgIndex[%u]\r\n",
                  static_cast<const void*>(pstParamTS), static_cast<const void*>(pstDestInfo), u16InProgIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  U16 chans[MAX_OUTPUT_CHANNEL_NUM];
  const U32 n = ChannelsOf(*pstDestInfo, chans, nullptr);
  if (n == 0) return ZT_SUCCESS;
  Records<Delete_TSProgram> recs(n);
  if (recs.p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u]\r\n", static_cast<U32>(n * sizeof(Delete_TSProgram)));
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  const U8 own = Status_GetSlotID();
  for (U32 i = 0; i < n; ++i) {
    recs.p[i].u8SourceSlotID = own;
    recs.p[i].u16SourceChannelID = p->u16ChannelID;
    recs.p[i].u16ChannelID = chans[i];
    // This is the position in the input programme table and not the service id, so it identifies
    // the programme only while the table keeps its order.
    recs.p[i].u16ProgramID = u16InProgIndex;
  }
  const SendResult r =
      SendRecords(pstDestInfo->u8Slot, ZOVUDI_SEND_DEL_PROG, recs.bytes(), n, sizeof(Delete_TSProgram));
  if (r.code != ZT_SUCCESS)
    return ReportSend(r, __FUNCTION__, __LINE__, "[%s:%d]ZOVudi_SendData2Slot error,enErrCode[%u]\r\n");
  return SendDone(pstDestInfo->u8Slot, __FUNCTION__, __LINE__);
}

// ---------------------------------------------------------------- add messages

ztErrCode TSP_AddTSToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, const Dest* pstAddDest) {
  // Turns each added slot's bitmap into a channel list with matching bypass values and leaves the
  // sending to TSP_SendTSToOutputBoard. A failure stops the run; the caller, TSP_ProcessTSDest,
  // then restores the record.
  if (pstAddDest == nullptr || pstAddDest->u8DestSlotNum > MAX_DEST) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstAddDest[%p]\r\n", static_cast<const void*>(pstAddDest));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  for (U8 i = 0; i < pstAddDest->u8DestSlotNum; ++i) {
    const DestInfo& e = pstAddDest->arstDestSlotInfo[i];
    U16 chans[MAX_OUTPUT_CHANNEL_NUM];
    U8 bypass[MAX_OUTPUT_CHANNEL_NUM];
    const U32 n = ChannelsOf(e, chans, bypass);
    const ztErrCode ret = TSP_SendTSToOutputBoard(u16InTSIndex, pstParamTS, e.u8Slot, chans, bypass, static_cast<U16>(n));
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_SendTSToOutputBoard error\r\n");
      return ret;
    }
  }
  return ZT_SUCCESS;
}

// As for a TS, but without bypass values, which ChannelsOf skips when given null.
ztErrCode TSP_AddProgToOutputBoard(U16 u16InProgIndex, const TSInfo* pstParamTS, const Dest* pstAddDest) {
  if (pstAddDest == nullptr || pstAddDest->u8DestSlotNum > MAX_DEST) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstAddDest[%p]\r\n", static_cast<const void*>(pstAddDest));
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  for (U8 i = 0; i < pstAddDest->u8DestSlotNum; ++i) {
    const DestInfo& e = pstAddDest->arstDestSlotInfo[i];
    U16 chans[MAX_OUTPUT_CHANNEL_NUM];
    const U32 n = ChannelsOf(e, chans, nullptr);
    const ztErrCode ret = TSP_SendProgToOutputBoard(u16InProgIndex, pstParamTS, e.u8Slot, chans, static_cast<U16>(n));
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_SendProgToOutputBoard error\r\n");
      return ret;
    }
  }
  return ZT_SUCCESS;
}

// Announces the TS on all its channels of one card first, then sends the contents channel by
// channel, and closes with a single done command. An error on the way returns before the done
// command. aru16DestChannel and aru8BypassFlag must both have u16DestChannelNum entries.
ztErrCode TSP_SendTSToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot, const U16* aru16DestChannel,
                                  const U8* aru8BypassFlag, U16 u16DestChannelNum) {
  if (u16DestChannelNum == 0) return ZT_SUCCESS;
  const Input_TSStream* t = TSOf(u16InTSIndex, pstParamTS);
  if (t == nullptr || aru16DestChannel == nullptr || aru8BypassFlag == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InTSIndex[%u]\r\n", static_cast<const void*>(pstParamTS),
                  u16InTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  Records<Output_TSStream> recs(u16DestChannelNum);
  if (recs.p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u]\r\n",
                  static_cast<U32>(u16DestChannelNum * sizeof(Output_TSStream)));
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  // Looked up once, because all records describe the same input. Both values start at 0, so they
  // are defined even if the lookup writes nothing.
  U32 port = 0, webChannel = 0;
  _web_GetInPortAndChannelByRealChannel(t->u16ChannelID, &port, &webChannel);
  for (U16 i = 0; i < u16DestChannelNum; ++i) {
    Output_TSStream& o = recs.p[i];
    o.u16NetworkID = t->u16NetworkID;
    o.u16TransportStreamID = t->u16TransportStreamID;
    o.u16OriginalNetworkID = t->u16OriginalNetworkID;
    o.u8ValidFlag = TSP_FLAG_VALID;
    o.u8SlotID = u8DestSlot;
    o.u16ChannelID = aru16DestChannel[i];
    // Reduced to exactly 0 or 1, whatever non-zero value the caller uses for true.
    o.u8BypassFlag = aru8BypassFlag[i] != 0 ? 1 : 0;
    o.u8SrcSlotID = Status_GetSlotID();
    o.u16SrcChannelID = t->u16ChannelID;
    o.u16NITIndex = t->u16NITIndex;
    o.u16SrcStreamID = TSP_InputChannel2StreamID(t->u16ChannelID);
    o.u8SrcPort = static_cast<U8>(port);
  }
  const SendResult r = SendRecords(u8DestSlot, ZOVUDI_SEND_ADD_TS, recs.bytes(), u16DestChannelNum, sizeof(Output_TSStream));
  if (r.code != ZT_SUCCESS)
    return ReportSend(r, __FUNCTION__, __LINE__, "[%s:%d]ZOVudi_SendData2Slot error,enErrCode[%u]\r\n");
  // The contents follow only after the TS records of all channels were accepted. For each channel
  // the programmes with their PIDs come first, then the PIDs that belong to the TS as a whole,
  // then the NIT tables. These helpers send no done command of their own, which lets one command
  // cover everything.
  for (U16 i = 0; i < u16DestChannelNum; ++i) {
    ztErrCode ret = TSP_SendInputTSProgToOutputBoard(u16InTSIndex, pstParamTS, u8DestSlot, aru16DestChannel[i]);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_SendInputTSProgToOutputBoard error\r\n");
      return ret;
    }
    ret = TSP_SendInputTSPIDToOutputBoard(u16InTSIndex, pstParamTS, u8DestSlot, aru16DestChannel[i]);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_SendInputTSPIDToOutputBoard error\r\n");
      return ret;
    }
    ret = TSP_SendInputNITTableToOutputBoard(u16InTSIndex, pstParamTS, u8DestSlot, aru16DestChannel[i]);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_SendInputNITTableToOutputBoard error\r\n");
      return ret;
    }
  }
  return SendDone(u8DestSlot, __FUNCTION__, __LINE__);
}

// Sends the programme record for all channels, then its PIDs for each channel, then the done
// command. PIDs held at TS level are not sent, so a programme routed alone arrives without the EMM
// and other PIDs of its TS.
ztErrCode TSP_SendProgToOutputBoard(U16 u16InProgIndex, const TSInfo* pstParamTS, U8 u8DestSlot,
                                    const U16* aru16DestChannel, U16 u16DestChannelNum) {
  if (u16DestChannelNum == 0) return ZT_SUCCESS;
  const Input_TSProgram* p = ProgOf(u16InProgIndex, pstParamTS);
  if (p == nullptr || aru16DestChannel == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InProgIndex[%u]\r\n", static_cast<const void*>(pstParamTS),
                  u16InProgIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  Records<Output_TSProgram> recs(u16DestChannelNum);
  if (recs.p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u]\r\n",
                  static_cast<U32>(u16DestChannelNum * sizeof(Output_TSProgram)));
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  for (U16 i = 0; i < u16DestChannelNum; ++i) {
    // The fields common to all copies come from the input programme; slot and channel are set
    // afterwards because they differ per destination.
    TSP_InitOutputProg(&recs.p[i], p);
    recs.p[i].u8SlotID = u8DestSlot;
    recs.p[i].u16ChannelID = aru16DestChannel[i];
  }
  const SendResult r =
      SendRecords(u8DestSlot, ZOVUDI_SEND_ADD_PROG, recs.bytes(), u16DestChannelNum, sizeof(Output_TSProgram));
  if (r.code != ZT_SUCCESS)
    return ReportSend(r, __FUNCTION__, __LINE__, "[%s:%d]ZOVudi_SendData2Slot error,enErrCode[%u]\r\n");
  for (U16 i = 0; i < u16DestChannelNum; ++i) {
    const ztErrCode ret = TSP_SendInputProgPIDToOutputBoard(u16InProgIndex, pstParamTS, u8DestSlot, aru16DestChannel[i]);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_SendInputProgPIDToOutputBoard error\r\n");
      return ret;
    }
  }
  return SendDone(u8DestSlot, __FUNCTION__, __LINE__);
}

// Sends all programmes of one TS to one output channel: first the programme records in batches,
// then the PIDs of each programme. A TS without programmes succeeds without a message. The done
// command is left to TSP_SendTSToOutputBoard.
ztErrCode TSP_SendInputTSProgToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot,
                                           U16 u16DestChannel) {
  IndexInfoList progs;
  const ztErrCode lr = TSP_GetInTSProgIndexList(u16InTSIndex, pstParamTS, &progs);
  if (lr != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSProgIndexList error\r\n");
    return lr;
  }
  if (progs.u16IndexListNum == 0) return ZT_SUCCESS;
  Records<Output_TSProgram> recs(progs.u16IndexListNum);
  if (recs.p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u]\r\n",
                  static_cast<U32>(progs.u16IndexListNum * sizeof(Output_TSProgram)));
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
    TSP_InitOutputProg(&recs.p[i], &pstParamTS->pInputProgram[progs.aru16IndexList[i]]);
    recs.p[i].u8SlotID = u8DestSlot;
    recs.p[i].u16ChannelID = u16DestChannel;
  }
  const SendResult r =
      SendRecords(u8DestSlot, ZOVUDI_SEND_ADD_PROG, recs.bytes(), progs.u16IndexListNum, sizeof(Output_TSProgram));
  if (r.code != ZT_SUCCESS)
    return ReportSend(r, __FUNCTION__, __LINE__, "[%s:%d]ZOVudi_SendData2Slot error,enErrCode[%u]\r\n");
  for (U16 i = 0; i < progs.u16IndexListNum; ++i) {
    const ztErrCode ret =
        TSP_SendInputProgPIDToOutputBoard(progs.aru16IndexList[i], pstParamTS, u8DestSlot, u16DestChannel);
    if (ret != ZT_SUCCESS) return ret;
  }
  return ZT_SUCCESS;
}

// Collects the PID indexes of one programme in a work list, turns them into records and sends them
// in batches. It serves both routes, a programme on its own and a programme as part of a TS, and
// leaves the done command to the caller at the top of either.
ztErrCode TSP_SendInputProgPIDToOutputBoard(U16 u16InProgIndex, const TSInfo* pstParamTS, U8 u8DestSlot,
                                            U16 u16DestChannel) {
  const Input_TSProgram* p = ProgOf(u16InProgIndex, pstParamTS);
  if (p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InProgIndex[%u]\r\n", static_cast<const void*>(pstParamTS),
                  u16InProgIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  IndexInfoList es, psecm;
  ztErrCode ret = TSP_GetInProgESPIDIndexList(u16InProgIndex, pstParamTS, &es);
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInProgESPIDIndexList error\r\n");
    return ret;
  }
  ret = TSP_GetInProgPSECMPIDIndexList(u16InProgIndex, pstParamTS, &psecm);
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInProgPSECMPIDIndexList error\r\n");
    return ret;
  }
  // Order: PCR, ES PIDs, programme ECM PIDs, then the ES-level ECM PIDs of each ES PID.
  struct Item {
    U16 pid;
    // Ties an ES-level ECM PID to its ES PID by giving both the same value. If ES PID index 40 has
    // an ECM PID at index 57, the items are {40, 40, true} and {57, 40, false}. The PCR and
    // programme-level ECM items carry 0.
    U16 pidid;
    bool ci;  // PCR and ES records name the CAM stream of a descrambled programme
  };
  // An upper limit, used because the ECM lists are read only later: one PCR, the two lists at
  // their real length, and a full list of MAX_INDEX_LIST_NUMBER for each ES PID. The appends below
  // have no bounds check and rely on it, so a new kind of item must be added here too.
  const U32 maxItems = 1u + es.u16IndexListNum + psecm.u16IndexListNum + es.u16IndexListNum * MAX_INDEX_LIST_NUMBER;
  Records<Item> items(maxItems);
  if (items.p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u],u16PIDNum[%u]\r\n", static_cast<U32>(maxItems * sizeof(Item)),
                  maxItems);
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  // An index outside the PID table means there is no PCR record to send. The test also protects
  // the later read of pInputPID.
  if (p->u16PCRIndex < pstParamTS->u32InputPIDNumber) items.p[items.n++] = {p->u16PCRIndex, 0, true};
  for (U16 i = 0; i < es.u16IndexListNum; ++i) items.p[items.n++] = {es.aru16IndexList[i], es.aru16IndexList[i], true};
  for (U16 i = 0; i < psecm.u16IndexListNum; ++i) items.p[items.n++] = {psecm.aru16IndexList[i], 0, false};
  for (U16 i = 0; i < es.u16IndexListNum; ++i) {
    IndexInfoList ecm;
    ret = TSP_GetInPIDESECMPIDIndexList(es.aru16IndexList[i], pstParamTS, &ecm);
    if (ret != ZT_SUCCESS) {
      TSP_LOG_ERROR("[%s:%d]TSP_GetInPIDESECMPIDIndexList error\r\n");
      return ret;
    }
    for (U16 k = 0; k < ecm.u16IndexListNum; ++k) items.p[items.n++] = {ecm.aru16IndexList[k], es.aru16IndexList[i], false};
  }
  // From here on the exact number is known, so the output records are allocated by items.n and not
  // by the upper limit.
  if (items.n == 0) return ZT_SUCCESS;
  Records<Output_TSPID> recs(items.n);
  if (recs.p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u],u16PIDNum[%u]\r\n",
                  static_cast<U32>(1 + items.n * sizeof(Output_TSPID)), items.n);
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  // Only CAM indexes 0 and 1 stand for a CAM; with any other value the records name no CAM stream.
  const bool descrambled = p->u8CAMIndex == 0 || p->u8CAMIndex == 1;
  for (U32 i = 0; i < items.n; ++i) {
    Output_TSPID& o = recs.p[i];
    TSP_InitOutputPID(&o, &pstParamTS->pInputPID[items.p[i].pid]);
    o.u8SlotID = u8DestSlot;
    o.u16ChannelID = u16DestChannel;
    o.u16PIDID = items.p[i].pidid;
    // ECM records get 0 even for a descrambled programme, because ci is false for them. PCR and ES
    // records get the CAM's stream id only if the programme goes through a CAM.
    o.u16SrcCIStreamID = items.p[i].ci && descrambled ? TSP_CICamIndex2StreamID(p->u8CAMIndex) : 0;
  }
  const SendResult r = SendRecords(u8DestSlot, ZOVUDI_SEND_ADD_PID, recs.bytes(), items.n, sizeof(Output_TSPID));
  // Handled apart from ReportSend so that the log line can also give the number of PIDs; after
  // this, only a send failure is left for ReportSend.
  if (r.fail == SendFail::kAlloc) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u],u16PIDNum[%u]\r\n", r.buf_len, items.n);
    return r.code;
  }
  if (r.code != ZT_SUCCESS)
    return ReportSend(r, __FUNCTION__, __LINE__, "[%s:%d]ZOVudi_SendData2Slot error,enErrCode[%u]\r\n");
  return ZT_SUCCESS;
}

// Sends the PIDs that belong to the TS and to no single programme, the EMM PIDs and the other
// PIDs, as one series of records for one channel. Called only on the TS route; the done command
// comes from the caller.
ztErrCode TSP_SendInputTSPIDToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot,
                                          U16 u16DestChannel) {
  IndexInfoList emm, other;
  ztErrCode ret = TSP_GetInTSEMMPIDIndexList(u16InTSIndex, pstParamTS, &emm);
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSEMMPIDIndexList error\r\n");
    return ret;
  }
  ret = TSP_GetInTSOtherPIDIndexList(u16InTSIndex, pstParamTS, &other);
  if (ret != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSOtherPIDIndexList error\r\n");
    return ret;
  }
  const U32 n = static_cast<U32>(emm.u16IndexListNum) + other.u16IndexListNum;
  if (n == 0) return ZT_SUCCESS;
  Records<Output_TSPID> recs(n);
  if (recs.p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u]\r\n", static_cast<U32>(1 + n * sizeof(Output_TSPID)));
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  for (U32 i = 0; i < n; ++i) {
    // Reads the two lists as one. With 2 EMM PIDs and 3 others, i = 0 and 1 take the EMM entries
    // and i = 2 to 4 take entries 0 to 2 of the other list.
    const U16 pid = i < emm.u16IndexListNum ? emm.aru16IndexList[i] : other.aru16IndexList[i - emm.u16IndexListNum];
    TSP_InitOutputPID(&recs.p[i], &pstParamTS->pInputPID[pid]);
    recs.p[i].u8SlotID = u8DestSlot;
    recs.p[i].u16ChannelID = u16DestChannel;
  }
  const SendResult r = SendRecords(u8DestSlot, ZOVUDI_SEND_ADD_PID, recs.bytes(), n, sizeof(Output_TSPID));
  if (r.code != ZT_SUCCESS)
    return ReportSend(r, __FUNCTION__, __LINE__, "[%s:%d]ZOVudi_SendData2Slot error,enErrCode[%u]\r\n");
  return ZT_SUCCESS;
}

// Sends the NIT tables found for the input TS to one output channel. Having none is normal and
// succeeds without a message. This is the last part of the contents for a channel, and the done
// command again comes from TSP_SendTSToOutputBoard.
ztErrCode TSP_SendInputNITTableToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot,
                                             U16 u16DestChannel) {
  if (TSOf(u16InTSIndex, pstParamTS) == nullptr) {
    TSP_LOG_ERROR("[%s:%d]Input Error:pstParamTS[%p],u16InTSIndex[%u]\r\n", static_cast<const void*>(pstParamTS),
                  u16InTSIndex);
    return ZT_ERR_TSP_INPUT_PARAM;
  }
  IndexInfoList nit;
  const ztErrCode lr = TSP_GetInTSNITTableIndexList(u16InTSIndex, pstParamTS, &nit);
  if (lr != ZT_SUCCESS) {
    TSP_LOG_ERROR("[%s:%d]TSP_GetInTSTableIndexList error\r\n");
    return lr;
  }
  if (nit.u16IndexListNum == 0) return ZT_SUCCESS;
  Records<TSTable> recs(nit.u16IndexListNum);
  if (recs.p == nullptr) {
    TSP_LOG_ERROR("[%s:%d]calloc Error,u32BufLen[%u]\r\n", static_cast<U32>(1 + nit.u16IndexListNum * sizeof(TSTable)));
    return ZT_ERR_TSP_MEMORY_NOT_ENOUGH;
  }
  for (U16 i = 0; i < nit.u16IndexListNum; ++i) {
    // Slot and channel are written after this call, so each record names its own destination and
    // not that of the input table.
    TSP_InitOutputTable(&recs.p[i], &pstParamTS->pInputTable[nit.aru16IndexList[i]]);
    recs.p[i].u8SlotID = u8DestSlot;
    recs.p[i].u16ChannelID = u16DestChannel;
  }
  const SendResult r =
      SendRecords(u8DestSlot, ZOVUDI_SEND_ADD_NIT_TABLE, recs.bytes(), nit.u16IndexListNum, sizeof(TSTable));
  if (r.code != ZT_SUCCESS)
    return ReportSend(r, __FUNCTION__, __LINE__, "[%s:%d]ZOVudi_SendData2Slot error,enErrCode[%u]\r\n");
  return ZT_SUCCESS;
}
