// Paced sending to output cards.
#include "EIT/eit_send.h"

#include <arpa/inet.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "CommonModules/Log/log.h"
#include "EIT/eit_construct.h"
#include "EIT/eit_unit.h"
#include "StatusProcess/resource.h"
#include "Timer/timer.h"
#include "Udp/udp.h"
#include "hal/clock.h"
#include "hal/net.h"

namespace {

constexpr U8 kKindPF = 0;
constexpr U8 kKindSchedule = 1;

bool sendable(const EITChannelPacket& e) {
  return e.u8Valid != 0 && e.pstPIDPacket != nullptr && e.u16Index > 0;
}

void send_entry(EitSendWork* work, const EITChannelPacket& e, U32 channel, U8 kind, EitSendDatagramFn send,
                void* arg) {
  const U32 d = EIT_GetDatagramNumber(e.u16Index);
  for (U32 k = 0; k < d; ++k) {
    EIT_SendBuildDatagram(work, &e, channel, k, kind);
    send(arg, work->aru8Datagram, EIT_DATAGRAM_LENGTH);
  }
}

// Present/following rounds inside a schedule pass. PF and schedule datagrams of a channel share
// its PID, so a channel's PF may only go out where its schedule stream is at a section boundary:
// while the channel's next schedule datagram continues a section, its rounds are owed and go out
// as soon as that section is whole.
struct PassPF {
  static constexpr U32 kNone = 0xFFFFFFFFu;
  U32 held = kNone;                      // the channel whose schedule section is unfinished
  U16 owed[MAX_OUTPUT_CHANNEL_NUM] = {};  // rounds per channel waiting for a section boundary
};

void send_pf_rounds(EitSendWork* work, const EITPacketInfo* info, U32 c, U32 rounds, EitSendDatagramFn send,
                    void* arg) {
  for (U32 r = 0; r < rounds; ++r) send_entry(work, info->pCurrentPFEit[c], c, kKindPF, send, arg);
}

// The present/following rounds that have come due: more than 10 ticks since the last PF pass.
// Normally one round; after a hold-up (a long build) the missed rounds go out back to back.
void send_pf_due(EitSendWork* work, const EITPacketInfo* info, EitSendDatagramFn send, void* arg,
                 PassPF* pass = nullptr) {
  const U32 channels = info->pCurrentPFEit ? info->u32ChannelNum : 0;
  if (pass != nullptr)
    for (U32 c = 0; c < channels && c < MAX_OUTPUT_CHANNEL_NUM; ++c)
      if (pass->owed[c] != 0 && c != pass->held) {
        send_pf_rounds(work, info, c, pass->owed[c], send, arg);
        pass->owed[c] = 0;
      }
  const U32 now = work->pfnTick();
  const U32 elapsed = EIT_TickElapsed(now, work->u32LastPFTick);
  if (elapsed <= EIT_PF_INTERVAL_TICKS) return;
  U32 rounds = elapsed / EIT_PF_INTERVAL_TICKS;
  if (rounds > EIT_PF_MAX_ROUNDS) rounds = EIT_PF_MAX_ROUNDS;
  work->u32LastPFTick = now;
  for (U32 c = 0; c < channels; ++c) {
    if (!sendable(info->pCurrentPFEit[c])) continue;
    if (pass != nullptr && c == pass->held) {
      const U32 owed = pass->owed[c] + rounds;
      pass->owed[c] = static_cast<U16>(owed > EIT_PF_MAX_ROUNDS ? EIT_PF_MAX_ROUNDS : owed);
    } else {
      send_pf_rounds(work, info, c, rounds, send, arg);
    }
  }
}

// The pause after a schedule datagram sent at sent_us: until sent_us + pause_us, sending the
// present/following rounds that come due meanwhile, so that now/next information keeps its
// pace of about once a second through a schedule pass of about six seconds. While a build runs
// they wait, and are caught up once it is over.
void schedule_pause(EitSendWork* work, const EITPacketInfo* info, EitSendDatagramFn send, void* arg,
                    PassPF* pass, uint64_t sent_us, U32 pause_us) {
  const uint64_t until = sent_us + pause_us;
  for (;;) {
    if (EIT_GetConstructBusyFlag() == 0) send_pf_due(work, info, send, arg, pass);
    const uint64_t now = hal::now_us();
    if (now >= until) return;
    const uint64_t left = until - now;
    hal::sleep_us(left < EIT_SEND_POLL_US ? left : EIT_SEND_POLL_US);
  }
}

// The subnet mask of the card's interface: the one the backboard gave, else the default.
U32 own_mask() {
  const U32 mask = Resource_getMaskIpAddr();
  return mask != 0 ? mask : EIT_DEFAULT_SUBNET_MASK;
}

struct UdpSink {
  S32 fd;
  sockaddr_in to;
};

void udp_send(void* arg, const U8* datagram, U32 length) {
  auto* sink = static_cast<UdpSink*>(arg);
  ztUDP_Sendto(sink->fd, &sink->to, datagram, length);  // a failure is logged there; the pass goes on
}

}  // namespace

void EIT_SendInitWork(EitSendWork* work, U8 u8Slot, U32 (*pfnTick)(void)) {
  memset(work, 0, sizeof *work);
  work->u8Slot = u8Slot;
  work->pfnTick = pfnTick ? pfnTick : GetTimeCnt;
  work->u32LastPFTick = work->pfnTick();
  work->u32LastScheduleTick = work->u32LastPFTick;
}

void EIT_SendBuildDatagram(EitSendWork* work, const EITChannelPacket* entry, U32 u32Channel, U32 k,
                           U8 u8Kind) {
  U8 filler[PACKET_LENGTH_ZENTOR];
  bool have_filler = false;
  U8& cc = work->aru8ContinuityCounter[u32Channel % MAX_OUTPUT_CHANNEL_NUM];
  for (U32 u = 0; u < EIT_UNITS_PER_DATAGRAM; ++u) {
    U8* unit = work->aru8Datagram + u * PACKET_LENGTH_ZENTOR;
    const U32 idx = EIT_UNITS_PER_DATAGRAM * k + u;
    if (idx < entry->u16Index && entry->pstPIDPacket != nullptr) {
      memcpy(unit, entry->pstPIDPacket[idx].aru8Unit, PACKET_LENGTH_ZENTOR);
    } else {
      if (!have_filler) {
        EIT_ConstructInvalidEITPacket(work->u8Slot, u32Channel, filler, u8Kind);
        have_filler = true;
      }
      memcpy(unit, filler, PACKET_LENGTH_ZENTOR);
    }
    eit_unit::set_control_byte(unit, static_cast<U8>(0x10 | cc));  // payload only
    cc = static_cast<U8>((cc + 1) & 0x0F);
  }
}

void EIT_SendCycle(EitSendWork* work, const EITPacketInfo* info, EitSendDatagramFn send, void* arg) {
  const U32 channels = info->u32ChannelNum;
  send_pf_due(work, info, send, arg);

  const U32 now = work->pfnTick();
  if (EIT_TickElapsed(now, work->u32LastScheduleTick) > EIT_SCHEDULE_INTERVAL_TICKS) {
    work->u32LastScheduleTick = now;
    U32 n = 0;
    for (U32 c = 0; c < channels && info->pCurrentScheduleEit; ++c)
      if (sendable(info->pCurrentScheduleEit[c]))
        n += EIT_GetDatagramNumber(info->pCurrentScheduleEit[c].u16Index);
    if (n == 0) return;
    const U32 pause = EIT_GetSchedulePauseUs(n);
    PassPF pass;
    for (U32 c = 0; c < channels; ++c) {
      if (!sendable(info->pCurrentScheduleEit[c])) continue;
      const EITChannelPacket& e = info->pCurrentScheduleEit[c];
      const U32 d = EIT_GetDatagramNumber(e.u16Index);
      for (U32 k = 0; k < d; ++k) {
        EIT_SendBuildDatagram(work, &e, c, k, kKindSchedule);
        send(arg, work->aru8Datagram, EIT_DATAGRAM_LENGTH);
        // Every section starts a packet: the next datagram continues one unless its first
        // packet starts a section.
        const U32 next = EIT_UNITS_PER_DATAGRAM * (k + 1);
        const bool unfinished = k + 1 < d && next < e.u16Index && !eit_unit::unit_start(e.pstPIDPacket[next].aru8Unit);
        pass.held = unfinished ? c : PassPF::kNone;
        schedule_pause(work, info, send, arg, &pass, hal::now_us(), pause);
      }
    }
  }
}

int EIT_SendUdpStart(EitControlContext_t* context) {
  return EIT_StartSlotThread(context, EIT_SendUdpThreadHandle, "EIT_SendUdpStart", "EITUdpMainThread");
}

void* EIT_SendUdpThreadHandle(void* arg) {
  auto* context = static_cast<EitControlContext_t*>(arg);
  if (context == nullptr) {
    log_printf("INFO", "SYS", "[%s:%d] EIT_SendUdpThreadHandle parameters err\n", __FUNCTION__, __LINE__);
    return nullptr;
  }
  const U8 slot = context->u8Slot;
  auto work = std::make_unique<EitSendWork>();
  log_printf("INFO", "COMM", "[%s:%d] tid name = EIT_SendUdpThreadHandle[%d] tid = %d\n", __FUNCTION__,
             __LINE__, slot, static_cast<int>(syscall(SYS_gettid)));
  UdpSink sink{-1, {}};
  ztUDP_OpenSockfd(&sink.fd);
  EIT_SendInitWork(work.get(), slot, GetTimeCnt);
  bool refused = false;
  U32 refused_addr = 0;

  for (;;) {
    hal::sleep_us(EIT_SEND_POLL_US);
    TResource_TS record;
    if (Resource_GetHandle(slot, &record) != 0) break;
    if (record.u8BoardFunctionType == BHV_UNDEFINED || context->u32StopRequest.load() != 0) break;
    if (EIT_GetConstructBusyFlag() != 0) continue;

    // The address comes from a record a peer sent: send only inside the card's own subnet.
    const U32 dest = record.u32IPAddress;
    if (!EIT_IsSendAddressAllowed(dest, Resource_getSelfIpAddr(), own_mask())) {
      if (!refused || refused_addr != dest)
        log_printf("WARNING", "SYS",
                   "[%s:%d] Slot[%d] output address %s refused: outside the own subnet\n", __FUNCTION__,
                   __LINE__, slot, hal::net::addr_to_string(dest).c_str());
      refused = true;
      refused_addr = dest;
      continue;
    }
    refused = false;
    sink.to = sockaddr_in{};
    sink.to.sin_family = AF_INET;
    sink.to.sin_port = htons(EIT_SEND_PORT);
    sink.to.sin_addr.s_addr = htonl(dest);

    EIT_Construct_Lock(slot);
    EIT_SendCycle(work.get(), EIT_GetEITPacket(slot), udp_send, &sink);
    EIT_Construct_UnLock(slot);
  }

  if (sink.fd >= 0) close(sink.fd);
  log_printf("INFO", "SYS", "[%s:%d] Udp thread(%d) is exiting\n", __FUNCTION__, __LINE__, slot);
  pthread_attr_destroy(&context->stAttr);
  context->u32Running.store(0);  // last: a new start may reuse the context from here on
  return nullptr;
}
