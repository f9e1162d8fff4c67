/*
 * Stores SI sections as ready-made transport stream packets and repeats them to the FPGA from a
 * background thread. SSD_AddBroadcastSI cuts sections into packets, puts them in slots of one
 * static store and links them by index, from output to entries and from entry to packets.
 * SSD_SendBroadcastSI walks those chains, and SIPacket_Service calls it under the mutex when the
 * timer count has moved. The functions that work on the store take no lock themselves, so callers
 * hold SSD_MutexLock around them. SIP_Init has to run before the first add, because a zeroed chain
 * head would point at slot 0.
 */
#include "SIprocess/sip_insert.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "Common/tools.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_route.h"
#include "Timer/timer.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "board/Log/log.h"
#include "hal/clock.h"

#define SIP_LOG_ERROR(fmt, ...) log_printf(LOG_LEVEL_ERROR, LOG_MODULE_SIP, fmt, __FUNCTION__, __LINE__, ##__VA_ARGS__)

namespace {

SIPacket_t s_arstSIPacket;
std::mutex s_SIPMutex;

constexpr U32 kPollUs = 10000;  // the send thread looks at the tick counter every 10 ms
constexpr U32 kTickUs = 100000;

std::atomic<bool> s_stop{false};
std::atomic<bool> s_running{false};

// The extra 1 is the pointer_field in front of a section. With 184 payload bytes per packet, 183
// section bytes fill one packet and 184 already need two, matching the cutting loop in
// SSD_AddBroadcastSI.
U16 Ceil184(U32 len) { return static_cast<U16>((len + 1 + PACKET_DATA_LENGTH - 1) / PACKET_DATA_LENGTH); }

// Unpacks/repacks byte 11 (continuity counter) of a stored unit: word 2, bits 7..0.
U8 StoredCc(const TSPacketInfo_t& p) { return static_cast<U8>(p.aru32TSPacket[2] & 0x0F); }
void SetStoredCc(TSPacketInfo_t& p, U8 cc) {
  p.aru32TSPacket[2] = (p.aru32TSPacket[2] & ~0x0Fu) | (cc & 0x0Fu);
}
// Byte 0 is the top byte of word 0. Byte 6 lies in word 1 and is shifted down by 24 - 8 * 2 = 8.
U8 UnitByte(const TSPacketInfo_t& p, unsigned n) { return static_cast<U8>(p.aru32TSPacket[n / 4] >> (24 - 8 * (n % 4))); }

}  // namespace

// The mutex is not recursive: a thread that holds it must not lock again, and the same thread has
// to unlock it.
void SSD_MutexLock(void) { s_SIPMutex.lock(); }
void SSD_MutexUnlock(void) { s_SIPMutex.unlock(); }
// Hands out the live store, not a copy, so work through the pointer needs the lock held.
SIPacket_t* SSD_GetSIPacketParamHandle(void) { return &s_arstSIPacket; }
U8 SSD_GetSendInterval(void) { return s_arstSIPacket.u8SendInterval; }
// The sender only tells zero from non-zero: 0 sends each stored packet on every pass, another
// value lets numbered sections take turns.
void SSD_SetSendInterval(U8 u8SendInterval) { s_arstSIPacket.u8SendInterval = u8SendInterval; }

ztErrCode SSD_InitBroadcastSI(void) {
  std::memset(&s_arstSIPacket, 0, sizeof s_arstSIPacket);
  for (U16& h : s_arstSIPacket.aru16OutTSSIInfo) h = SI_INVALID_INDEX;
  s_arstSIPacket.u8SendInterval = 1;
  return ZT_SUCCESS;
}

void SSD_InitTSPacketInfo(U16 u16TSPacketIndex) {
  if (u16TSPacketIndex >= SI_BUFFER_COUNT) return;
  TSPacketInfo_t& p = s_arstSIPacket.arstTSPacketInfo[u16TSPacketIndex];
  // Claims the slot through its valid flag and ends its chain here. u16TSPacketNum is not touched;
  // the caller raises it.
  p.stList = {1, {0, 0, 0}, u16TSPacketIndex, SI_INVALID_INDEX};
  for (U32& w : p.aru32TSPacket) w = 0xFFFFFFFFu;
}

void SSD_InitSIPacketInfo(U16 u16OutTSIndex, U16 u16SIPacketIndex, U16 u16Pid) {
  if (u16SIPacketIndex >= SI_BUFFER_COUNT) return;
  SIPacketInfo_t& e = s_arstSIPacket.arstSIPacketInfo[u16SIPacketIndex];
  std::memset(&e, 0, sizeof e);
  e.stList = {1, {0, 0, 0}, u16SIPacketIndex, SI_INVALID_INDEX};
  e.u16OutTSIndex = u16OutTSIndex;
  // The memset leaves 0, which is a real slot number. Without the invalid mark an entry with no
  // packets would lead the sender to slot 0.
  e.u16TSPacketIndex = SI_INVALID_INDEX;
  e.u16PID = u16Pid;
  e.u16SITempPid = SI_INVALID_INDEX;
}

namespace {

// Lists free slots without reserving them: a second call before they are initialised returns the
// same ones. The used count gives a quick refusal, and the valid flags decide which slots are
// free. fn carries the caller's name into the log.
template <typename Slot>
U32 FreeSlots(const Slot* slots, U16 used, U16 want, U16* list, const char* fn) {
  if (want == 0) return ZT_SUCCESS;
  if (list == nullptr) return ZT_ERR_SIP_ERROR_BAD_PARAM;
  if (U32{used} + want > SI_BUFFER_COUNT) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_SIP, "[%s:%d] get UnusePacketNum:%d not enough", fn, __LINE__, want);
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  U16 n = 0;
  for (U16 i = 0; i < SI_BUFFER_COUNT && n < want; ++i)
    if (slots[i].stList.u8ValidFlag != 1) list[n++] = i;
  return n == want ? ZT_SUCCESS : ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
}

}  // namespace

U32 SSD_GetUnuseTSPacketIndexList(U16 u16UnusePacketNum, U16* aru16UnuseList) {
  return FreeSlots(s_arstSIPacket.arstTSPacketInfo, s_arstSIPacket.u16TSPacketNum, u16UnusePacketNum, aru16UnuseList,
                   __FUNCTION__);
}

U32 SSD_GetUnuseSIPacketIndexList(U16 u16UnusePacketNum, U16* aru16UnuseList) {
  return FreeSlots(s_arstSIPacket.arstSIPacketInfo, s_arstSIPacket.u16SIInfoNum, u16UnusePacketNum, aru16UnuseList,
                   __FUNCTION__);
}

// Follows the links from the head to the tail. An output with no entries gives SI_INVALID_INDEX,
// which SSD_AddBroadcastSI takes as the sign to set the head.
U16 SSD_GetLastSIPacketIndex(U16 u16OutTSIndex) {
  if (u16OutTSIndex >= MAX_OUT_TS_SI_HEAD) return SI_INVALID_INDEX;
  U16 i = s_arstSIPacket.aru16OutTSSIInfo[u16OutTSIndex];
  if (i >= SI_BUFFER_COUNT) return SI_INVALID_INDEX;
  // A chain is never longer than the slots: the bound stops a corrupt loop.
  for (U32 steps = 0; steps < SI_BUFFER_COUNT; ++steps) {
    const U16 next = s_arstSIPacket.arstSIPacketInfo[i].stList.u16NextIndex;
    if (next >= SI_BUFFER_COUNT) break;
    i = next;
  }
  return i;
}

U16 SSD_GetLastTSPacketIndex(U16 u16SIPacketIndex) {
  if (u16SIPacketIndex >= SI_BUFFER_COUNT) return SI_INVALID_INDEX;
  const SIPacketInfo_t& e = s_arstSIPacket.arstSIPacketInfo[u16SIPacketIndex];
  if (e.stList.u8ValidFlag != 1 || e.u16TSPacketIndex >= SI_BUFFER_COUNT) return SI_INVALID_INDEX;
  U16 i = e.u16TSPacketIndex;
  for (U32 steps = 0; steps < SI_BUFFER_COUNT; ++steps) {
    const U16 next = s_arstSIPacket.arstTSPacketInfo[i].stList.u16NextIndex;
    if (next >= SI_BUFFER_COUNT) break;
    i = next;
  }
  return i;
}

// Takes sections laid end to end and works in two passes. The first only measures and checks, and
// free slots are found before the store is changed, so a refused call leaves it as it was.
U32 SSD_AddBroadcastSI(U8* pu8Section, U16 u16BuffLength, U16 u16OutTSIndex, U16 u16PID) {
  const TSInfo* db = TSP_GetTSParamHandle();
  if (pu8Section == nullptr || u16OutTSIndex >= FPGA_GetPortNumber() || db == nullptr || db->pOutputTS == nullptr ||
      u16OutTSIndex >= db->u32OutputTSNumber || db->pOutputTS[u16OutTSIndex].u8ValidFlag != 1) {
    SIP_LOG_ERROR("[%s:%d]Input error:pu8Section[%p],u16OutTSIndex[%u]\r\n", static_cast<void*>(pu8Section),
                  u16OutTSIndex);
    return ZT_ERR_SIP_ERROR_BAD_PARAM;
  }
  const Output_TSStream& ts = db->pOutputTS[u16OutTSIndex];
  const U8 slot = ts.u8SlotID;
  const U16 stream = TSP_CICamIndex2StreamID(ts.u16ChannelID);
  SIPacket_t& t = s_arstSIPacket;

  // Sizing pass: sections, numbered sections and packets; every section must lie in the buffer.
  U32 sections = 0, numbered = 0, packets = 0;
  for (U32 pos = 0; pos < u16BuffLength;) {
    const U32 left = u16BuffLength - pos;
    // A tail of one or two bytes cannot hold a length field. It counts as 3, more than is left, so
    // the check below refuses it.
    const U32 len = left >= 3 ? ((pu8Section[pos + 1] & 0x0Fu) << 8 | pu8Section[pos + 2]) + 3u : 3u;
    ++sections;
    // Byte 6 is section_number. Sections 0, 1 and 2 of one table make numbered 2, which the sender
    // treats as three turns.
    if (left >= 7 && pu8Section[pos + 6] != 0) {
      if (numbered >= MAX_OVER_ONE_SECTION_NUM) {
        SIP_LOG_ERROR("[%s:%d]u16OutTSIndex[%u],u16PID[%u],u8OverOneSectionTotalNum[%u] out of range\r\n",
                      u16OutTSIndex, u16PID, static_cast<unsigned>(numbered));
        return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
      }
      ++numbered;
    }
    packets += Ceil184(len);
    if (left < len) {
      SIP_LOG_ERROR("[%s:%d]u16OutTSIndex[%u],u16PID[%u],u16AllLength[%u],u16TempLength[%u] error\r\n", u16OutTSIndex,
                    u16PID, u16BuffLength, static_cast<unsigned>(len));
      return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
    }
    pos += len;
  }
  if (t.u16SIInfoNum > SI_BUFFER_COUNT - 1) {
    SIP_LOG_ERROR("[%s:%d]u16OutTSIndex[%u],u16PID[%u],u16SIInfoNum[%u] overflow\r\n", u16OutTSIndex, u16PID,
                  t.u16SIInfoNum);
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  if (t.u16TSPacketNum + packets > SI_BUFFER_COUNT) {
    SIP_LOG_ERROR("[%s:%d]u16OutTSIndex[%u],u16PID[%u],u16TSPacketNum[%u][%u], error\r\n", u16OutTSIndex, u16PID,
                  t.u16TSPacketNum, static_cast<unsigned>(packets));
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  // Has to come before free_list is filled, since that array holds MAX_TSPACKET_ONE_SI indices.
  if (packets > MAX_TSPACKET_ONE_SI) {
    SIP_LOG_ERROR("[%s:%d]u16OutTSIndex[%u],u16PID[%u],AllPacketNum[%u], error\r\n", u16OutTSIndex, u16PID,
                  static_cast<unsigned>(packets));
    return ZT_ERR_SIP_ERROR_OUT_OF_RANGE;
  }
  U16 entry = 0;
  U32 rc = SSD_GetUnuseSIPacketIndexList(1, &entry);
  if (rc != ZT_SUCCESS) {
    SIP_LOG_ERROR("[%s:%d]SSD_GetUnuseSIPacketIndexList error:u16OutTSIndex[%u],u16PID[%u]\r\n", u16OutTSIndex,
                  u16PID);
    return rc;
  }
  U16 free_list[MAX_TSPACKET_ONE_SI];
  rc = SSD_GetUnuseTSPacketIndexList(static_cast<U16>(packets), free_list);
  if (rc != ZT_SUCCESS) {
    SIP_LOG_ERROR("[%s:%d]SSD_GetUnuseTSPacketIndexList error:u16OutTSIndex[%u],u16PID[%u],u8AllPacketNum[%u]\r\n",
                  u16OutTSIndex, u16PID, static_cast<unsigned>(packets));
    return rc;
  }

  SSD_InitSIPacketInfo(u16OutTSIndex, entry, u16PID);
  SIPacketInfo_t& e = t.arstSIPacketInfo[entry];
  e.u16OutTSIndex = u16OutTSIndex;
  e.u16PID = u16PID;
  e.u8TotalSectionNum = static_cast<U8>(sections);
  e.u8OverOneSectionTotalNum = static_cast<U8>(numbered);
  e.u8PacketNum = static_cast<U8>(packets);
  e.u8SendFlag = SSD_FLAG_TRUE;
  ++t.u16SIInfoNum;

  U32 k = 0;  // packets made so far: the continuity counter and the free-list position
  U8 rank = 0;
  for (U32 pos = 0; pos < u16BuffLength;) {
    const U32 len = ((pu8Section[pos + 1] & 0x0Fu) << 8 | pu8Section[pos + 2]) + 3u;
    // rank is the turn in which a section is sent. Section numbers 0, 1, 2 get ranks 0, 1, 2; a
    // section numbered 0 later in the buffer shares the turn of the one before it.
    if (pu8Section[pos + 6] != 0) ++rank;
    for (U32 done = 0, first = 1; done < len; first = 0) {
      const U16 slot_index = free_list[k];
      SSD_InitTSPacketInfo(slot_index);
      if (k == 0) e.u16TSPacketIndex = slot_index;
      // Must follow SSD_InitTSPacketInfo, which resets the link.
      t.arstTSPacketInfo[slot_index].stList.u16NextIndex = k + 1 < packets ? free_list[k + 1] : SI_INVALID_INDEX;
      U8 unit[PACKET_LENGTH_ZENTOR];
      // 0xFF is also the stuffing value after the end of a section, so a partly filled last packet
      // needs no further padding.
      std::memset(unit, 0xFF, sizeof unit);
      unit[0] = static_cast<U8>(slot << 2 | ((stream >> 14) & 3));
      unit[1] = static_cast<U8>(stream);
      // SSD_SendBroadcastSI reads three prefix bytes back: byte 2 is the continuity counter step,
      // byte 6 the highest rank and byte 7 the rank of this packet.
      unit[2] = static_cast<U8>(packets);
      unit[6] = static_cast<U8>(numbered);
      unit[7] = rank;
      unit[8] = 0x47;
      // The 0x40 bit marks a packet in which a section begins. PID 0x0011 gives 0x40, 0x11 there
      // and 0x00, 0x11 in the packets that continue it.
      unit[9] = static_cast<U8>(((u16PID >> 8) & 0x1F) | (first ? 0x40 : 0));
      unit[10] = static_cast<U8>(u16PID);
      unit[11] = static_cast<U8>(0x10 | (k & 0x0F));
      U32 at = 12, room = PACKET_DATA_LENGTH;
      // A pointer_field of 0 says the section starts right after it. It uses one payload byte, so
      // the first packet has room for one section byte less.
      if (first) {
        unit[at++] = 0;
        --room;
      }
      const U32 take = len - done < room ? len - done : room;
      std::memcpy(unit + at, pu8Section + pos + done, take);
      done += take;
      Common_ChangeBit8To32(t.arstTSPacketInfo[slot_index].aru32TSPacket, unit, PACKET_LENGTH_ZENTOR);
      ++t.u16TSPacketNum;
      ++k;
    }
    pos += len;
  }

  // The entry joins the chain last, once its packets are complete.
  const U16 last = SSD_GetLastSIPacketIndex(u16OutTSIndex);
  if (last == SI_INVALID_INDEX)
    t.aru16OutTSSIInfo[u16OutTSIndex] = entry;
  else
    t.arstSIPacketInfo[last].stList.u16NextIndex = entry;
  return ZT_SUCCESS;
}

void SSD_SendBroadcastSI(void) {
  SIPacket_t& t = s_arstSIPacket;
  for (U32 head = 0; head < MAX_OUT_TS_SI_HEAD; ++head) {
    U16 ei = t.aru16OutTSSIInfo[head];
    for (U32 entries = 0; ei < SI_BUFFER_COUNT && entries < SI_BUFFER_COUNT; ++entries) {
      SIPacketInfo_t& e = t.arstSIPacketInfo[ei];
      const U32 total = e.u8OverOneSectionTotalNum;
      U16 pi = e.u16TSPacketIndex;
      for (U32 n = 0; pi < SI_BUFFER_COUNT && n < SI_BUFFER_COUNT; ++n) {
        TSPacketInfo_t& p = t.arstTSPacketInfo[pi];
        const U8 T = UnitByte(p, 6);
        // With T = 2 a packet of rank 1 goes out when the entry's turn counter is 1, that is on
        // one pass in three. T = 0 goes out on each pass.
        if (t.u8SendInterval == 0 || T == 0 || e.u16SISendSection % (T + 1u) == UnitByte(p, 7)) {
          // Steps by the entry's packet count, because its other packets are numbered in between.
          // Three packets stored as 0, 1, 2 go out as 3, 4, 5 and then 6, 7, 8, so a receiver sees
          // no gap.
          SetStoredCc(p, static_cast<U8>(StoredCc(p) + UnitByte(p, 2)));
          FPGA_SendSIPacket2Logic(p.aru32TSPacket, PACKET_LENGTH_ZENTOR_32BIT);
        }
        pi = p.stList.u16NextIndex;
      }
      if (t.u8SendInterval == 0) {
        e.u16SISendSection = 0;
      } else if (++e.u16SISendSection > total) {
        e.u16SISendSection = 0;
      }
      ei = e.stList.u16NextIndex;
    }
  }
}

void SIP_Init(void) { SSD_InitBroadcastSI(); }

void* SIPacket_Service(void*) {
  U32 served = 0;
  while (!s_stop.load()) {
    hal::sleep_us(kPollUs);
    // Several ticks between two looks lead to one pass. served is read again after sending, so
    // ticks that fall within a pass are dropped, not made up.
    if (GetTimeCnt() == served) continue;
    SSD_MutexLock();
    SSD_SendBroadcastSI();
    SSD_MutexUnlock();
    served = GetTimeCnt();
  }
  // The thread's last act on shared data; SIPacket_Stop waits for it.
  s_running.store(false);
  return nullptr;
}

U32 SIPacket_Start(void) {
  s_stop.store(false);
  // Set before the thread exists, so a SIPacket_Stop right after this call waits for it. The
  // thread is detached and cannot be joined, which leaves this flag as the only sign of its end.
  // Both flags serve one thread, so a new start belongs after a completed stop.
  s_running.store(true);
  try {
    std::thread(SIPacket_Service, nullptr).detach();
  } catch (...) {
    s_running.store(false);
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_COMM, "[%s:%d] SIPacket thread create error\r\n", __FUNCTION__, __LINE__);
    return ZT_ERR_COMM_PTHREAD_CREAT;
  }
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_COMM, "[%s:%d] SIPacket create successfully!\r\n", __FUNCTION__, __LINE__);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_COMM, "[%s:%d] SIPacket pthread detach successfully!\r\n", __FUNCTION__,
             __LINE__);
  return ZT_SUCCESS;
}

// Starts the timer before the thread that follows its count. The store is not set up here.
void SIP_SendSIServer(void) {
  Timer_Start(kTickUs);
  SIPacket_Start();
}

// Returns once the send thread has left its loop, or at once if none runs. Do not call it with the
// SI mutex held: the thread may be waiting for that lock and would never reach its stop test. The
// timer keeps running.
void SIPacket_Stop(void) {
  s_stop.store(true);
  while (s_running.load()) hal::sleep_us(kPollUs);  // on the clock seam, so virtual time can move
}
