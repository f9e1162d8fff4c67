// Paced sending: datagram layout, continuity counters, filler units, PF and schedule pacing
// (on a virtual clock), and the send thread against the simulated output card.
#include "EIT/eit_send.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "EIT/eit_construct.h"
#include "Timer/timer.h"
#include "eit_build_util.h"
#include "hal/clock.h"
#include "hal/net.h"
#include "hal/sinks.h"
#include "output_card.h"
#include "zovudi_peer.h"
#include "sandbox.h"

using namespace eit_test;

namespace {

constexpr U8 kOwnSlot = 6;
constexpr U8 kOut = 3;
constexpr U32 kOwnAddr = 0xC0A80111;  // 192.168.1.17
constexpr U32 kOutAddr = 0xC0A8010D;  // 192.168.1.13

// A channel entry whose packets carry their own index in byte 12.
struct Entry {
  std::vector<PIDPacket> packets;
  EITChannelPacket e{};
  Entry(U16 total, U16 stored, U8 table_id = 0x4E, U8 channel = 0) : packets(total ? total : 1) {
    // byte 13 tells the kind of the datagram in the tests: 0x4E PF, 0x50 schedule
    for (U16 i = 0; i < stored; ++i) {
      U8* u = packets[i].aru8Unit;
      memset(u, 0xFF, PACKET_LENGTH_ZENTOR);
      u[0] = kOwnSlot << 2;
      u[1] = channel;
      u[2] = 0xC0;
      u[6] = u[7] = 0;
      u[8] = 0x47;
      u[9] = 0x60;
      u[10] = 0x12;
      u[11] = 0x10;
      u[12] = static_cast<U8>(i);
      u[13] = table_id;
    }
    e = {static_cast<U8>(stored ? 1 : 0), table_id, 0, total, stored, packets.data()};
  }
};

struct Sent {
  U64 at_us;
  U32 tick;
  std::vector<U8> bytes;
};

// Virtual time drives the tick: one tick per 100 ms since the test began.
U64 g_t0 = 0;
U32 virtual_tick() { return static_cast<U32>((hal::now_us() - g_t0) / 100000); }

// Collects datagrams with the virtual time and tick at which they left.
struct Collector {
  std::vector<Sent> sent;
  static void fn(void* arg, const U8* d, U32 n) {
    auto* c = static_cast<Collector*>(arg);
    c->sent.push_back({hal::now_us(), virtual_tick(), std::vector<U8>(d, d + n)});
  }
};

class EitSend : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    g_t0 = hal::now_us();
    Eit_InitControlContext();
    EIT_InitEITPacket();
    Status_SetSlotID(kOwnSlot);
    set_resource(kOwnSlot, BHV_FUNCTIONAL, 0, kOwnAddr);
    set_resource(kOut, BHV_OUTPUT, 4, kOutAddr);
    EIT_SendInitWork(&work_, kOut, virtual_tick);
  }
  void TearDown() override { hal::set_clock(nullptr); }

  // Cycles every 10 ms of virtual time until `ticks` ticks have passed.
  void run_for(const EITPacketInfo& info, U32 ticks) {
    const U32 end = virtual_tick() + ticks;
    while (virtual_tick() < end) {
      hal::sleep_us(EIT_SEND_POLL_US);
      EIT_SendCycle(&work_, &info, Collector::fn, &out_);
    }
  }

  hal::VirtualClock clock_;
  EitSendWork work_;
  Collector out_;
};

EITPacketInfo slot_info(std::vector<EITChannelPacket>& pf, std::vector<EITChannelPacket>& sc) {
  return EITPacketInfo{static_cast<U32>(pf.size()), pf.data(), sc.data()};
}

}  // namespace

TEST_F(EitSend, FifteenPacketsGoOutAsThreeDatagramsWithFillerAndCounterUp21) {
  Entry ch(15, 15);
  work_.aru8ContinuityCounter[2] = 9;
  std::vector<std::vector<U8>> dgrams;
  for (U32 k = 0; k < EIT_GetDatagramNumber(15); ++k) {
    EIT_SendBuildDatagram(&work_, &ch.e, 2, k, 0);
    dgrams.emplace_back(work_.aru8Datagram, work_.aru8Datagram + EIT_DATAGRAM_LENGTH);
  }
  ASSERT_EQ(dgrams.size(), 3u);
  U8 cc = 9;
  for (U32 k = 0; k < 3; ++k)
    for (U32 u = 0; u < 7; ++u) {
      const U8* unit = dgrams[k].data() + u * PACKET_LENGTH_ZENTOR;
      const U32 idx = 7 * k + u;
      EXPECT_EQ(unit[11], 0x10 | cc) << idx;
      cc = (cc + 1) & 0x0F;
      if (idx < 15) {
        EXPECT_EQ(unit[12], idx);
      } else {  // filler: empty 0x4F section for channel 2, header bytes 3-7 zero
        EXPECT_EQ(unit[1], 2);
        EXPECT_EQ(unit[3] | unit[4] | unit[5] | unit[6] | unit[7], 0);
        EXPECT_EQ(unit[13], 0x4F);
      }
    }
  EXPECT_EQ(work_.aru8ContinuityCounter[2], (9 + 21) % 16);
}

TEST_F(EitSend, UnitsCountedButNotStoredAreNeverSent) {
  Entry ch(10, 3);  // a build that stored 3 of the 10 packets it counted
  std::vector<EITChannelPacket> pf = {ch.e}, sc(1);
  const EITPacketInfo info = slot_info(pf, sc);
  run_for(info, 12);
  ASSERT_EQ(out_.sent.size(), 1u);  // 3 stored packets: one datagram
  const std::vector<U8>& d = out_.sent[0].bytes;
  for (U32 u = 0; u < 7; ++u) {
    const U8* unit = d.data() + u * PACKET_LENGTH_ZENTOR;
    EXPECT_EQ(unit[8], 0x47) << u;
    EXPECT_EQ(unit[10], 0x12) << u;
    EXPECT_EQ(unit[0] >> 2, kOwnSlot) << u;
    if (u >= 3) {
      EXPECT_EQ(unit[13], 0x4F) << u;
    }
  }
}

TEST_F(EitSend, PresentFollowingEvery11TicksWithoutSchedule) {
  Entry ch(3, 3), silent(5, 0);  // channel 1: counted, nothing stored, u8Valid 0
  std::vector<EITChannelPacket> pf = {ch.e, silent.e}, sc(2);
  const EITPacketInfo info = slot_info(pf, sc);
  run_for(info, 100);
  ASSERT_EQ(out_.sent.size(), 9u);
  for (size_t i = 0; i < out_.sent.size(); ++i) {
    EXPECT_EQ(out_.sent[i].tick, 11 * (i + 1)) << i;
    EXPECT_EQ(out_.sent[i].bytes[1], 0);  // only channel 0
  }
}

TEST_F(EitSend, SchedulePassesAreSpreadOverSixSecondsAndPresentFollowingKeepsItsPace) {
  // Schedule: channel 0 with 28 packets (4 datagrams) and channel 3 with 19 (3): N = 7.
  // Present/following on channels 0 and 3.
  Entry pf0(2, 2), pf3(9, 9, 0x4E, 3), s0(28, 28, 0x50), s3(19, 19, 0x50, 3);
  std::vector<EITChannelPacket> pf = {pf0.e, {}, {}, pf3.e}, sc = {s0.e, {}, {}, s3.e};
  const EITPacketInfo info = slot_info(pf, sc);
  // Three schedule passes: the first at tick 51, each about 60 ticks long.
  run_for(info, 51 + 3 * 61);
  std::vector<Sent> sched;
  std::map<U8, std::vector<Sent>> pf_of;   // by channel
  std::map<U8, std::vector<Sent>> all_of;  // by channel, in the order sent
  for (const Sent& s : out_.sent) {
    (s.bytes[13] == 0x50 ? sched : pf_of[s.bytes[1]]).push_back(s);
    all_of[s.bytes[1]].push_back(s);
  }
  ASSERT_GE(sched.size(), 21u);
  EXPECT_EQ(sched[0].tick, 51u);
  // Within a pass the schedule datagrams stay 6 s / 7 apart, PF datagrams sent in between.
  for (size_t pass = 0; pass < 3; ++pass) {
    for (size_t i = 1; i < 7; ++i)
      EXPECT_EQ(sched[7 * pass + i].at_us - sched[7 * pass + i - 1].at_us, 857142u) << pass << " " << i;
    EXPECT_EQ(sched[7 * pass + 3].bytes[1], 0);
    EXPECT_EQ(sched[7 * pass + 4].bytes[1], 3);
    if (7 * pass + 7 < sched.size()) {  // the next pass begins about 6 s after this one
      const U32 gap = sched[7 * pass + 7].tick - sched[7 * pass].tick;
      EXPECT_GE(gap, 60u) << pass;
      EXPECT_LE(gap, 62u) << pass;
    }
  }
  EXPECT_EQ(sched[6].bytes[13 + 4 * PACKET_LENGTH_ZENTOR], 0x50);  // 19 = 2 * 7 + 5: two fillers
  EXPECT_EQ(sched[6].bytes[13 + 5 * PACKET_LENGTH_ZENTOR], 0x60);
  // Present/following about once a second throughout, never in bursts.
  for (U8 ch : {U8(0), U8(3)}) {
    const auto& p = pf_of[ch];
    const size_t per_round = ch == 0 ? 1 : 2;  // 2 packets: one datagram; 9 packets: two
    ASSERT_GE(p.size(), 20u * per_round) << int(ch);
    EXPECT_EQ(p[0].tick, 11u) << int(ch);
    for (size_t r = 1; r < p.size() / per_round; ++r) {
      const U32 gap = p[r * per_round].tick - p[(r - 1) * per_round].tick;
      EXPECT_GE(gap, 11u) << int(ch) << " round " << r;
      EXPECT_LE(gap, 12u) << int(ch) << " round " << r;
    }
  }
  // PF and schedule datagrams of a channel share its continuity counter, without a gap.
  for (const auto& [ch, dgrams] : all_of) {
    U8 expect = 0;
    for (size_t d = 0; d < dgrams.size(); ++d)
      for (U32 u = 0; u < 7; ++u) {
        ASSERT_EQ(dgrams[d].bytes[11 + u * PACKET_LENGTH_ZENTOR], 0x10 | expect) << int(ch) << " " << d << " " << u;
        expect = (expect + 1) & 0x0F;
      }
  }
}

TEST_F(EitSend, PresentFollowingNeverSplitsAScheduleSectionOfItsChannel) {
  // Channel 0's schedule: 28 packets, the section starting at packet 4 runs on to packet 9, so
  // schedule datagram 1 continues a section; channel 3's sections are one packet each.
  Entry pf0(2, 2), pf3(2, 2, 0x4E, 3), s0(28, 28, 0x50), s3(19, 19, 0x50, 3);
  for (U32 p = 5; p <= 9; ++p) s0.packets[p].aru8Unit[9] = 0x00;  // no payload unit start
  std::vector<EITChannelPacket> pf = {pf0.e, {}, {}, pf3.e}, sc = {s0.e, {}, {}, s3.e};
  const EITPacketInfo info = slot_info(pf, sc);
  // Start the pass so that channel 0's PF round falls due while its section is unfinished:
  // schedule datagram 0 at tick 51, the last PF round at tick 44, the next due at tick 55.
  run_for(info, 51 + 61);
  std::vector<Sent> ch0;
  std::vector<Sent> pf_ch3;
  for (const Sent& s : out_.sent) {
    if (s.bytes[1] == 0) ch0.push_back(s);
    if (s.bytes[1] == 3 && s.bytes[13] == 0x4E) pf_ch3.push_back(s);
  }
  // On channel 0: no PF datagram between schedule datagrams 0 and 1, and the round owed meanwhile
  // goes out right after datagram 1, which ends the section.
  size_t sched_seen = 0;
  bool owed_out = false;
  U64 sched1_at = 0;
  for (const Sent& s : ch0) {
    if (s.bytes[13] == 0x50) {
      if (++sched_seen == 2) sched1_at = s.at_us;
      continue;
    }
    EXPECT_FALSE(sched_seen == 1) << "a PF datagram inside channel 0's unfinished section";
    if (sched_seen == 2 && !owed_out) {
      EXPECT_EQ(s.at_us, sched1_at);
      owed_out = true;
    }
  }
  EXPECT_TRUE(owed_out);
  // Channel 3 keeps its pace meanwhile.
  ASSERT_GE(pf_ch3.size(), 8u);
  for (size_t i = 1; i < pf_ch3.size(); ++i) {
    EXPECT_GE(pf_ch3[i].tick - pf_ch3[i - 1].tick, 11u) << i;
    EXPECT_LE(pf_ch3[i].tick - pf_ch3[i - 1].tick, 12u) << i;
  }
}

TEST_F(EitSend, PresentFollowingInsideASchedulePassWaitsWhileABuildRuns) {
  Entry pf0(2, 2), s0(49, 49, 0x50);  // N = 7
  std::vector<EITChannelPacket> pf = {pf0.e}, sc = {s0.e};
  const EITPacketInfo info = slot_info(pf, sc);
  // A build (of another slot) runs from the 2nd schedule datagram until the 5th.
  struct Busy {
    Collector* out;
    size_t schedules = 0;
    static void fn(void* arg, const U8* d, U32 n) {
      auto* b = static_cast<Busy*>(arg);
      Collector::fn(b->out, d, n);
      if (d[13] != 0x50) return;
      ++b->schedules;
      if (b->schedules == 2) EIT_SetConstructBusyFlag(1);
      if (b->schedules == 5) EIT_SetConstructBusyFlag(0);
    }
  } busy{&out_};
  const U32 end = virtual_tick() + 105;  // one pass: ticks 51 to about 111
  while (virtual_tick() < end) {
    hal::sleep_us(EIT_SEND_POLL_US);
    if (EIT_GetConstructBusyFlag() == 0) EIT_SendCycle(&work_, &info, Busy::fn, &busy);
  }
  std::vector<Sent> sched, pfs;
  for (const Sent& s : out_.sent) (s.bytes[13] == 0x50 ? sched : pfs).push_back(s);
  ASSERT_EQ(sched.size(), 7u);
  // PF at ticks 11 to 55; none between the 2nd and the 5th schedule datagram (5.96 s to 8.53 s);
  // at the 5th the missed rounds go out together: 30 ticks since tick 55, three rounds.
  size_t inside = 0, at_end = 0;
  for (const Sent& p : pfs) {
    if (p.at_us > sched[1].at_us && p.at_us < sched[4].at_us) ++inside;
    if (p.at_us == sched[4].at_us) ++at_end;
  }
  EXPECT_EQ(inside, 0u);
  EXPECT_EQ(at_end, 3u);
}

TEST_F(EitSend, TickComparisonsSurviveTheCounterRestart) {
  Entry ch(1, 1);
  std::vector<EITChannelPacket> pf = {ch.e}, sc(1);
  const EITPacketInfo info = slot_info(pf, sc);
  static std::atomic<U32> tick{TIMER_CNT_MAX - 5};
  EIT_SendInitWork(&work_, kOut, [] { return tick.load(); });
  std::vector<U32> sent_at;
  for (U32 i = 0; i < 30; ++i) {
    EIT_SendCycle(&work_, &info, Collector::fn, &out_);
    if (out_.sent.size() > sent_at.size()) sent_at.push_back(tick.load());
    tick = tick == TIMER_CNT_MAX ? 0 : tick + 1;
  }
  ASSERT_EQ(sent_at.size(), 2u);
  EXPECT_EQ(sent_at[0], 5u);  // 11 ticks after TIMER_CNT_MAX - 5
  EXPECT_EQ(sent_at[1], 16u);

  // A counter that starts again from 0 far from the last pass sends a bounded catch-up.
  out_.sent.clear();
  work_.u32LastPFTick = 0x80000000u;
  tick = 3;
  EIT_SendCycle(&work_, &info, Collector::fn, &out_);
  EXPECT_EQ(out_.sent.size(), EIT_PF_MAX_ROUNDS);
}

namespace {

// The send thread of slot kOut against a simulated output card, on the real clock; the
// tick is set by the test.
class EitSendThread : public ::testing::Test {
 protected:
  void SetUp() override {
    zt_sim::claim_loopback_net();
    Eit_InitControlContext();
    EIT_InitEITPacket();
    Status_SetSlotID(kOwnSlot);
    set_resource(kOwnSlot, BHV_FUNCTIONAL, 0, kOwnAddr);
    set_resource(kOut, BHV_OUTPUT, 2, kOutAddr);
    g_u32TimerCnt = 0;
    // One programme on channel 1 with a PF section of 400 bytes (3 packets).
    Output_EIT r = record(1, 2, 0x0FC, 0x101, 1);
    r.u16ServiceID = 0x901;
    set_output_list(kOut, {r});
    store_section(2, 0x0FC, sized_section(0x4E, 0x101, 0, 0, 400));
    EIT_Construct_Lock(kOut);
    ASSERT_EQ(EIT_ConstructOutputEITPacket(kOut), 0u);
    EIT_Construct_UnLock(kOut);
    card_ = std::make_unique<zt_sim::OutputCard>(kOutAddr, kOwnSlot, zt_test::sandbox() + "/out");
    ASSERT_TRUE(card_->start());
  }
  void TearDown() override {
    stop();
    card_->stop();
  }
  void stop() {
    EitControlContext_t* ctx = Eit_GetOutputControlContext(kOut);
    ctx->u32StopRequest = 1;
    for (int i = 0; i < 2000 && ctx->u32Running.load(); ++i) usleep(1000);
    ASSERT_EQ(ctx->u32Running.load(), 0u);
  }
  // Waits (real time, bounded) for the card to hold n packets of channel 1.
  bool got(uint64_t n) { return card_->wait_packets(1, n, 5000); }
  // Moves the tick on by a PF interval every 20 ms until the card holds n packets of channel 1
  // (the thread takes its first pass times when it gets to run).
  bool tick_until(uint64_t n) {
    for (int i = 0; i < 250; ++i) {
      g_u32TimerCnt += 11;
      if (card_->wait_packets(1, n, 20)) return true;
    }
    return false;
  }
  uint64_t packets() {
    auto p = card_->packets();
    return p.count(1) ? p[1] : 0;
  }
  // The packet count once nothing more has arrived for 100 ms (bounded).
  uint64_t settled() {
    uint64_t n = packets();
    for (int i = 0; i < 100; ++i) {
      usleep(100000);
      const uint64_t m = packets();
      if (m == n) break;
      n = m;
    }
    return n;
  }

  std::unique_ptr<zt_sim::OutputCard> card_;
};

}  // namespace

TEST_F(EitSendThread, SendsBuiltUnitsToTheOutputCardAndEndsWhenTheSlotGoesAway) {
  EitControlContext_t* ctx = Eit_GetOutputControlContext(kOut);
  EXPECT_EQ(EIT_SendUdpStart(nullptr), -1);
  ASSERT_EQ(EIT_SendUdpStart(ctx), 0);
  EXPECT_EQ(EIT_SendUdpStart(ctx), -1);  // already running
  ASSERT_TRUE(tick_until(7));
  EXPECT_EQ(card_->stats().bad_units, 0u);
  EXPECT_EQ(card_->stats().filler_units * 7, card_->stats().units * 4);  // 3 packets + 4 filler units

  set_resource(kOut, 255, 2, kOutAddr);  // the card went away
  for (int i = 0; i < 2000 && ctx->u32Running.load(); ++i) usleep(1000);
  EXPECT_EQ(ctx->u32Running.load(), 0u);
  card_->stop();
  const std::string ts = zt_test::read_file(card_->file_of(1).substr(zt_test::sandbox().size()));
  ASSERT_GE(ts.size(), 7u * 188);
  const EITChannelPacket& built = EIT_GetEITPacket(kOut)->pCurrentPFEit[1];
  for (U32 i = 0; i < 3; ++i) {  // the built units, headers stripped, counters filled in
    std::string want(reinterpret_cast<const char*>(built.pstPIDPacket[i].aru8Unit + 8), 188);
    want[3] = static_cast<char>(0x10 | i);
    EXPECT_EQ(ts.substr(i * 188, 188), want) << i;
  }
  EXPECT_EQ(static_cast<U8>(ts[6 * 188 + 3]), 0x16);

  // A new start after the end runs again with fresh counters.
  set_resource(kOut, BHV_OUTPUT, 2, kOutAddr);
  EXPECT_EQ(EIT_SendUdpStart(ctx), 0);
}

TEST_F(EitSendThread, SendsNothingToAddressesOutsideTheOwnSubnet) {
  const U32 bad[] = {0x00000000, 0xC0A8020D, kOwnAddr, 0xC0A801FF};
  // A listener at every refused address this machine has (0.0.0.0 has none: the host layer
  // would refuse it and log the attempt), so that a datagram that went out would be seen.
  std::vector<int> listeners;
  for (U32 addr : bad) {
    if (addr == 0) continue;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    listeners.push_back(fd);
    ASSERT_EQ(hal::net::bind(fd, addr, EIT_SEND_PORT), 0) << hal::net::addr_to_string(addr);
  }
  hal::clear_syslog_capture();
  hal::set_console_capture(true);
  ASSERT_EQ(EIT_SendUdpStart(Eit_GetOutputControlContext(kOut)), 0);
  for (U32 addr : bad) {
    set_resource(kOut, BHV_OUTPUT, 2, addr);
    g_u32TimerCnt += 11;
    const std::string line = "output address " + hal::net::addr_to_string(addr) + " refused";
    bool logged = false;
    for (int i = 0; i < 500 && !logged; ++i) {
      usleep(10000);
      logged = hal::console_capture().find(line) != std::string::npos;
    }
    EXPECT_TRUE(logged) << line;
  }
  EXPECT_EQ(card_->stats().datagrams, 0u);
  set_resource(kOut, BHV_OUTPUT, 2, kOutAddr);
  EXPECT_TRUE(tick_until(7));
  // The thread sent to the good address only after every refused one had its turn, and a
  // loopback datagram is queued at its listener before sendto returns: one sent to a refused
  // address would be waiting now.
  for (int fd : listeners) {
    char byte;
    EXPECT_LT(::recv(fd, &byte, 1, MSG_DONTWAIT), 0);
    ::close(fd);
  }
  for (const auto& e : hal::syslog_capture()) EXPECT_EQ(e.text.find("refused address"), std::string::npos) << e.text;
  hal::set_console_capture(false);
}

// The card's subnet mask may change while the thread sends (an address change): the thread
// takes the new mask at its next cycle, and the two never race.
TEST_F(EitSendThread, TakesAMaskChangedWhileItSends) {
  constexpr U32 kOtherNetAddr = 0xC0A8020D;  // 192.168.2.13: outside the own /24, inside the /16
  const std::string refused = "output address " + hal::net::addr_to_string(kOtherNetAddr) + " refused";
  const auto refusals = [&] {
    const std::string log = hal::console_capture();
    size_t n = 0;
    for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++n;
    return n;
  };
  const auto wait_refusals = [&](size_t n) {
    for (int i = 0; i < 500; ++i, usleep(10000)) {
      if (refusals() >= n) return true;
      g_u32TimerCnt += 11;
    }
    return false;
  };
  zt_sim::OutputCard other(kOtherNetAddr, kOwnSlot, zt_test::sandbox() + "/other");
  ASSERT_TRUE(other.start());
  hal::set_console_capture(true);
  set_resource(kOut, BHV_OUTPUT, 2, kOtherNetAddr);
  ASSERT_EQ(EIT_SendUdpStart(Eit_GetOutputControlContext(kOut)), 0);
  ASSERT_TRUE(wait_refusals(1));  // the default mask: /24

  Resource_setMaskIpAddr(0xFFFF0000);
  bool sent = false;
  for (int i = 0; i < 250 && !sent; ++i) {
    g_u32TimerCnt += 11;
    sent = other.wait_packets(1, 7, 20);
  }
  EXPECT_TRUE(sent);

  Resource_setMaskIpAddr(0xFFFFFF00);
  EXPECT_TRUE(wait_refusals(2));
  other.stop();
  hal::set_console_capture(false);
}

TEST_F(EitSendThread, NothingIsSentWhileABuildRuns) {
  ASSERT_EQ(EIT_SendUdpStart(Eit_GetOutputControlContext(kOut)), 0);
  ASSERT_TRUE(tick_until(7));
  EIT_SetConstructBusyFlag(1);
  EIT_Construct_Lock(kOut);  // a cycle that began before the flag was set ends first
  EIT_Construct_UnLock(kOut);
  const uint64_t before = settled();
  g_u32TimerCnt += 25;
  usleep(50000);
  EXPECT_EQ(packets(), before);
  EIT_SetConstructBusyFlag(0);
  ASSERT_TRUE(got(before + 14));
  // The missed PF rounds are caught up back to back: two (three when the round before the
  // build was still due).
  const uint64_t caught_up = settled() - before;
  EXPECT_TRUE(caught_up == 14 || caught_up == 21) << caught_up;
}
