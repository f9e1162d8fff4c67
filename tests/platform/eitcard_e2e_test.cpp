// eitcard from power-on in a simulated chassis, on virtual time: the UART exchanges over a pty,
// the card's record at the backboard and the chassis's records at the card, the output card's
// list, the receive and send threads of the supervisor, the monitor's one request for the lists
// and its waking of exactly the slot whose input has settled, and the rebuilt EIT as the output
// card captured it, read by independent decoders. Also the card with a silent backboard.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"
#include "CommonModules/System/ztsys.h"
#include "Driver/FPGA/fpga.h"
#include "Driver/UART/uart.h"
#include "EIT/eit_data.h"
#include "EIT/eit_build_threads.h"
#include "EIT/eit_monitor.h"
#include "EIT/eit_supervisor.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "Timer/timer.h"
#include "backboard.h"
#include "chassis_records.h"
#include "eit_oracles.h"
#include "eitcard_start.h"
#include "fpga/card_fpga.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "input_card.h"
#include "output_card_peer.h"
#include "phy/mdio_phy.h"
#include "stepping_clock.h"
#include "ts_sections.h"
#include "zovudi_peer.h"

namespace {

using zt_sim::BackboardUart;

constexpr U8 kEit = 3, kIn = 1, kOut = 5;
constexpr uint16_t kStream = 7;
constexpr uint16_t kOnid = 0x20FA;

std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& e : hal::syslog_capture())
    if (e.text.find(text) != std::string::npos) out.push_back(e.text);
  return out;
}

// ---- input EIT, built here ----

std::vector<uint8_t> EitSection(uint8_t table, uint16_t sid, uint8_t number, uint8_t last, uint8_t version,
                                uint16_t tsid, const std::string& title) {
  std::vector<uint8_t> s = {table, 0, 0, uint8_t(sid >> 8), uint8_t(sid), uint8_t(0xC1 | (version & 0x1F) << 1),
                            number, last, uint8_t(tsid >> 8), uint8_t(tsid), uint8_t(kOnid >> 8), uint8_t(kOnid),
                            last, table};
  // One event: its id, a start on MJD 0xEC2F at 20:00:00, one hour, running, and one short event
  // descriptor in French.
  const std::vector<uint8_t> descriptor = [&] {
    std::vector<uint8_t> d = {0x4D, 0, 'f', 'r', 'e', uint8_t(title.size())};
    d.insert(d.end(), title.begin(), title.end());
    d.push_back(0);
    d[1] = uint8_t(d.size() - 2);
    return d;
  }();
  const uint16_t event = uint16_t(0x100 + number);
  const std::vector<uint8_t> ev = {uint8_t(event >> 8), uint8_t(event), 0xEC, 0x2F, 0x20, 0x00, 0x00, 0x01, 0x00,
                                   0x00, uint8_t(0x80 | (descriptor.size() >> 8)), uint8_t(descriptor.size())};
  s.insert(s.end(), ev.begin(), ev.end());
  s.insert(s.end(), descriptor.begin(), descriptor.end());
  const size_t length = s.size() + 4 - 3;
  s[1] = uint8_t(0xF0 | (length >> 8));
  s[2] = uint8_t(length);
  const uint32_t crc = zt_sim::mpeg_crc32(s.data(), s.size());
  for (int i = 3; i >= 0; --i) s.push_back(uint8_t(crc >> (8 * i)));
  return s;
}

// The packets of sections, one section starting each packet, PID 0x12, running counter.
std::vector<zt_sim::InputCard::Packet> Packetise(const std::vector<std::vector<uint8_t>>& sections, uint8_t& cc) {
  std::vector<zt_sim::InputCard::Packet> out;
  for (const auto& s : sections) {
    size_t done = 0;
    bool first = true;
    while (done < s.size()) {
      zt_sim::InputCard::Packet p;
      p.fill(0xFF);
      p[0] = 0x47;
      p[1] = first ? 0x40 : 0x00;
      p[2] = 0x12;
      p[3] = uint8_t(0x10 | (cc++ & 0x0F));
      size_t pos = 4;
      if (first) p[pos++] = 0;
      const size_t n = std::min(s.size() - done, p.size() - pos);
      memcpy(p.data() + pos, s.data() + done, n);
      done += n;
      first = false;
      out.push_back(p);
    }
  }
  return out;
}

class EitcardChassis : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    zt_sim::claim_loopback_net();
    hal::set_console_capture(true);
    zt_sim::fpga::power_on();
    zt_sim::fpga::set_slot(kEit);
    // Board version 0 carries the 88E1111; the cable is plugged.
    zt_sim::mdio::Options phy;
    phy.chip = zt_sim::mdio::Chip::M88E1111;
    zt_sim::mdio::attach(phy);
  }
  void TearDown() override {
    clock_.set_hold(nullptr);
    clock_.run();
    if (started_) {
      EXPECT_TRUE(eitcard_stop());
    }
    if (card_.joinable()) card_.join();
    if (output_) output_->stop();
    if (backboard_) backboard_->stop();
  }

  // Power-on: eitcard's start-up and then its main loop on a thread of its own, as main runs them.
  void PowerOn() {
    started_ = true;
    card_ = std::thread([this] {
      eitcard_start();
      start_done_ = true;
      eitcard_main_loop();
    });
  }
  bool StartDone() { return start_done_.load(); }

  zt_test::SteppingClock clock_;
  std::unique_ptr<zt_sim::Backboard> backboard_;
  std::unique_ptr<zt_sim::OutputCardPeer> output_;
  std::thread card_;
  std::atomic<bool> start_done_{false};
  bool started_ = false;
};

TEST_F(EitcardChassis, PowerOnToRebuiltEitAtTheOutputCard) {
  // The chassis: an input card in slot 1, an output card in slot 5 with two channels.
  std::vector<zt_sim::Programme> programmes(2);
  for (int i = 0; i < 2; ++i) {
    auto& p = programmes[i];
    p.source_slot = kIn;
    p.source_stream = kStream;
    p.old_service_id = uint16_t(0x0401 + i);
    p.output_slot = kOut;
    p.channel = uint16_t(i);
    p.service_id = uint16_t(0x1001 + i);
    p.transport_stream_id = uint16_t(0x0201 + i);
    p.original_network_id = kOnid;
    p.version = 3;
  }
  zt_sim::OutputCardPeer::Config oc;
  oc.slot = kOut;
  oc.eit_slot = kEit;
  oc.eit_addr = zt_sim::card_addr(kEit);
  oc.channels = 2;
  oc.programmes = programmes;
  oc.capture_dir = hal::path("/tmp/capture");
  output_ = std::make_unique<zt_sim::OutputCardPeer>(oc);
  zt_sim::CardRecord in;
  in.slot = kIn;
  in.board_type = zt_sim::kBoardReceiverCS2;
  in.function_type = zt_sim::kFunctionInput;
  in.ip = zt_sim::card_addr(kIn);
  in.input_channels = 2;
  in.eit_enable = 1;
  zt_sim::Backboard::Config bc;
  bc.eit_slot = kEit;
  bc.cards = {in, output_->record()};
  backboard_ = std::make_unique<zt_sim::Backboard>(bc);
  ASSERT_TRUE(backboard_->start(hal::path(UART1_DEV_NAME)));
  ASSERT_TRUE(output_->start());
  clock_.set_hold([this] { return !backboard_->uart().idle() || EIT_GetConstructBusyFlag() != 0; });

  clock_.run();
  PowerOn();

  // The UART exchanges, then the card's record at the backboard, which answers with the
  // chassis's records; the start-up wait ends as soon as the backboard's own record is in.
  ASSERT_TRUE(backboard_->wait_pushed(1, 60000));
  ASSERT_TRUE(zt_test::wait_real([this] { return StartDone(); }));
  {
    std::vector<uint8_t> cmds;
    for (const auto& r : backboard_->uart().requests()) {
      EXPECT_EQ(r.slot, kEit);
      if (cmds.empty() || cmds.back() != r.cmd) cmds.push_back(r.cmd);
    }
    EXPECT_EQ(cmds, (std::vector<uint8_t>{BackboardUart::kReqTime, BackboardUart::kReqSlotMap, BackboardUart::kReqIp,
                                          BackboardUart::kAck}));
  }
  EXPECT_EQ(ZTSYS_IsSlotMapFromeBaseboard(), 1);
  EXPECT_EQ(Resource_getSelfIpAddr(), zt_sim::card_addr(kEit));
  const auto filter = zt_sim::fpga::writes_to(TSIP_FLT_IP0);
  ASSERT_FALSE(filter.empty());
  EXPECT_EQ(filter.back().value, zt_sim::card_addr(kEit));
  const auto own = zt_sim::read_resource(backboard_->card_record());
  EXPECT_EQ(own.slot, kEit);
  EXPECT_EQ(own.board_type, 0x41);
  EXPECT_EQ(own.ip, zt_sim::card_addr(kEit));
  EXPECT_EQ(own.descriptor, "GX-EIT-70");
  EXPECT_EQ(LogLines("get backboard resource").size(), 1u);
  EXPECT_EQ(Resource_getBoardType(kIn), zt_sim::kBoardReceiverCS2);
  EXPECT_EQ(Resource_getBoardType(kOut), zt_sim::kBoardQam16);
  EXPECT_EQ(Status_GetSubBoardPlugStatus(), (1u << kIn) | (1u << kEit) | (1u << kOut));

  // The output card's list, and the threads the supervisor starts for the two cards.
  ASSERT_TRUE(output_->send_list());
  EIT_Lock();
  EXPECT_EQ(EIT_GetOutputEitInfo(kOut)->u32OutputEITNumber, 2u);
  EIT_UnLock();
  ASSERT_TRUE(clock_.run_until(
      [] {
        return Eit_GetInputControlContext(kIn)->u32Bound.load() != 0 &&
               Eit_GetOutputControlContext(kOut)->u32Running.load() != 0;
      },
      5'000'000));
  EXPECT_EQ(Eit_GetInputControlContext(kOut)->u32Running.load(), 0u);
  EXPECT_EQ(Eit_GetOutputControlContext(kIn)->u32Running.load(), 0u);

  // A minute after every plugged card has reported, the monitor asks the output card for its
  // list once; the card answers with it.
  ASSERT_TRUE(clock_.run_until([] { return Eit_GetMonitorListsRequested() != 0; }, 70'000'000));
  ASSERT_TRUE(zt_test::wait_real([&] { return output_->lists_answered() == 1; }));
  EXPECT_EQ(output_->list_requests(), 1u);

  // Input sections, played while time stands still; each changed section counts once for slot 5.
  zt_sim::InputCard::Config ic;
  ic.slot = kIn;
  ic.card_addr = zt_sim::card_addr(kIn);
  ic.eitcard_addr = zt_sim::card_addr(kEit);
  ic.stream = kStream;
  ic.units_per_second = 0;
  uint8_t cc = 0;
  auto play = [&](const std::vector<std::vector<uint8_t>>& sections) {
    zt_sim::InputCard card(ic);
    card.set_packets(Packetise(sections, cc));
    ASSERT_EQ(card.play(), static_cast<long>(card.packets().size()));
  };
  auto column = [] {
    U32 c[EIT_SLOT_NUM][EIT_SLOT_NUM];
    EIT_Lock();
    EIT_GetEitEventFdCount(c);
    EIT_UnLock();
    U32 sum = 0;
    for (U32 s = 0; s < EIT_SLOT_NUM; ++s) sum += c[s][kOut];
    return sum;
  };
  auto look = [&](U32 n) { return clock_.run_until([n] { return Eit_GetMonitorLookCount() >= n; }, 6'000'000); };
  auto wakes = [] { return Eit_GetConstructWakeCount(kOut); };
  auto others_never_woken = [] {
    for (U32 s = 0; s < EIT_SLOT_NUM; ++s)
      if (s != kOut && Eit_GetConstructWakeCount(s) != 0) return false;
    return true;
  };

  U32 looks = Eit_GetMonitorLookCount();
  ASSERT_TRUE(look(++looks));
  play({EitSection(0x4E, 0x0401, 0, 1, 1, 0x0004, "Biathlon"), EitSection(0x4E, 0x0401, 1, 1, 1, 0x0004, "Luge"),
        EitSection(0x4E, 0x0402, 0, 0, 1, 0x0004, "Journal")});
  ASSERT_TRUE(zt_test::wait_real([&] { return column() == 3; }));
  ASSERT_TRUE(look(++looks));  // 3
  EXPECT_FALSE(zt_test::wait_real([&] { return wakes() > 0; }, 100));
  ASSERT_TRUE(look(++looks));  // 3 again: settled
  EXPECT_TRUE(zt_test::wait_real([&] { return wakes() == 1; }));
  EXPECT_EQ(column(), 0u);
  EXPECT_TRUE(others_never_woken());

  // The rebuilt present/following EIT reaches both channels of the output card.
  ASSERT_TRUE(clock_.run_until(
      [&] {
        const auto pk = output_->capture().packets();
        return pk.count(0) && pk.at(0) >= 14 && pk.count(1) && pk.at(1) >= 7;
      },
      20'000'000));

  // 3, then 5, then 5: woken on the third look only.
  looks = Eit_GetMonitorLookCount();
  ASSERT_TRUE(look(++looks));
  ASSERT_EQ(column(), 0u);
  play({EitSection(0x4E, 0x0401, 0, 1, 2, 0x0004, "Biathlon, direct"), EitSection(0x4E, 0x0401, 1, 1, 2, 0x0004, "Luge"),
        EitSection(0x4E, 0x0402, 0, 0, 2, 0x0004, "Journal de 20 h")});
  ASSERT_TRUE(zt_test::wait_real([&] { return column() == 3; }));
  ASSERT_TRUE(look(++looks));  // 3
  play({EitSection(0x50, 0x0401, 0, 0, 1, 0x0004, "Demain"), EitSection(0x50, 0x0402, 0, 0, 1, 0x0004, "Meteo")});
  ASSERT_TRUE(zt_test::wait_real([&] { return column() == 5; }));
  ASSERT_TRUE(look(++looks));  // 5
  EXPECT_FALSE(zt_test::wait_real([&] { return wakes() > 1; }, 100));
  ASSERT_TRUE(look(++looks));  // 5 again: settled
  EXPECT_TRUE(zt_test::wait_real([&] { return wakes() == 2; }));
  EXPECT_TRUE(others_never_woken());

  // Let the new build go out: a schedule pass and several present/following passes.
  clock_.run_for(20'000'000);
  // The main loop's system reports reached the backboard.
  size_t reports = 0;
  for (const auto& r : backboard_->peer().received()) reports += r.valid && r.frame.cmd == 0x0206 && r.frame.payload.size() == 24;
  EXPECT_GE(reports, 1u);

  clock_.run();
  EXPECT_TRUE(eitcard_stop());
  started_ = false;
  card_.join();
  output_->stop();
  EXPECT_TRUE(output_->capture().errors().empty());

  // What the output card captured, read by libdvbpsi and by tshark: every section of the
  // programme's new ids, version 3, with a good CRC.
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    const std::string file = output_->capture().file_of(uint16_t(ch));
    const eit_test::DvbpsiResult dvb = eit_test::dvbpsi_decode(file, 0x12);
    EXPECT_EQ(dvb.bad_crc, 0u);
    // Present/following and schedule datagrams share the channel's continuity counter.
    for (const auto& m : dvb.errors) EXPECT_EQ(m.find("discontinuity"), std::string::npos) << m;
    const auto& sections = dvb.sections;
    std::set<uint8_t> tables;
    std::set<std::string> titles;
    for (const auto& s : sections) {
      const auto id = eit_test::section_id(s);
      if (id.table_id == 0x4F || id.table_id == 0x60) continue;  // filler units
      tables.insert(id.table_id);
      EXPECT_EQ(id.service_id, 0x1001 + ch);
      EXPECT_EQ((s[8] << 8) | s[9], 0x0201 + ch);
      EXPECT_EQ((s[10] << 8) | s[11], kOnid);
      EXPECT_EQ((s[5] >> 1) & 0x1F, 3);
      EXPECT_EQ(s[5] & 1, 1);
      const size_t at = 14 + 12;  // first descriptor of the one event
      if (s.size() > at + 6 && s[at] == 0x4D) titles.insert(std::string(s.begin() + at + 6, s.begin() + at + 6 + s[at + 5]));
    }
    EXPECT_TRUE(tables.count(0x4E));
    EXPECT_TRUE(tables.count(0x50));
    if (ch == 0) {
      EXPECT_TRUE(titles.count("Biathlon"));          // first build
      EXPECT_TRUE(titles.count("Biathlon, direct"));  // second build
      EXPECT_TRUE(titles.count("Demain"));
    } else {
      EXPECT_TRUE(titles.count("Journal de 20 h"));
      EXPECT_TRUE(titles.count("Meteo"));
    }
    const eit_test::TsharkResult tsh = eit_test::tshark_decode(file);
    ASSERT_TRUE(tsh.ran);
    EXPECT_EQ(tsh.bad_crc, 0u);
    EXPECT_EQ(tsh.cc_drops, 0u);
    const auto& checked = tsh.sections;
    size_t eit = 0;
    for (const auto& id : checked) {
      if (id.table_id == 0x4F || id.table_id == 0x60) continue;
      ++eit;
      EXPECT_EQ(id.service_id, 0x1001 + ch);
    }
    EXPECT_GE(eit, 3u);
  }
}

TEST_F(EitcardChassis, SilentBackboardLeavesDefaultsAndTheEitThreadsStillStart) {
  // A backboard that holds the line but never answers, and nothing at 192.168.1.10.
  zt_sim::Backboard::Config bc;
  bc.eit_slot = kEit;
  bc.network = false;
  backboard_ = std::make_unique<zt_sim::Backboard>(bc);
  backboard_->uart().set_silent(true);
  ASSERT_TRUE(backboard_->start(hal::path(UART1_DEV_NAME)));
  clock_.set_hold([this] { return !backboard_->uart().idle(); });
  hal::clear_syslog_capture();

  PowerOn();
  ASSERT_TRUE(clock_.run_until([] { return Timer_IsRunning() != 0; }, 400'000'000));
  // The wait is timed up to its log line.
  const uint64_t waitFrom = clock_.now_us();
  ASSERT_TRUE(clock_.run_until(
      [] { return !LogLines("waitting 41 seconds didn't get backboard resource").empty(); }, 50'000'000));
  const uint64_t waited = clock_.now_us() - waitFrom;
  EXPECT_GE(waited, 41'000'000u);
  EXPECT_LT(waited, 43'000'000u);
  EXPECT_EQ(LogLines("waitting 41 seconds didn't get backboard resource").size(), 1u);
  ASSERT_TRUE(clock_.run_until([] { return Eit_GetSupervisorPassCount() > 0; }, 5'000'000));
  ASSERT_TRUE(zt_test::wait_real([this] { return StartDone(); }));

  // Each request gave up after its number of attempts; the failed resource send was reported.
  auto& uart = backboard_->uart();
  EXPECT_EQ(uart.count(BackboardUart::kReqTime), 72u);
  EXPECT_EQ(uart.count(BackboardUart::kReqSlotMap), 72u);
  EXPECT_EQ(uart.count(BackboardUart::kReqIp), 71u);
  EXPECT_EQ(uart.count(BackboardUart::kAck), 0u);
  EXPECT_EQ(uart.count(BackboardUart::kReqErr), 72u);
  for (const auto& r : uart.requests())
    if (r.cmd == BackboardUart::kReqErr) {
      ASSERT_EQ(r.payload.size(), 4u);
      EXPECT_EQ(r.payload[0] | r.payload[1] << 8, 0x603);  // connect failed
    }
  EXPECT_EQ(LogLines("Send Resource To BackBoard:0x603 Fail").size(), 1u);

  // The defaults: the backboard at 192.168.1.10, the card at 192.168.1.14, on loopback; the
  // card's server answers there, and nothing was sent anywhere else.
  EXPECT_EQ(Resource_getBoardIPAddress(SLOT_BB), 0xC0A8010Au);
  EXPECT_EQ(Resource_getSelfIpAddr(), 0xC0A8010Eu);
  EXPECT_EQ(ZTSYS_IsSlotMapFromeBaseboard(), 0);
  zt_sim::ZovudiFrame ping;
  ping.slot = 9;
  ping.cmd = 0x0108;
  ping.count = 1;
  const auto reply = zt_sim::zovudi_request(zt_sim::card_addr(9), 0xC0A8010Eu, ping);
  EXPECT_TRUE(reply.answered);
  EXPECT_EQ(reply.answer.cmd, 1);
  for (const auto& e : hal::syslog_capture()) EXPECT_NE(e.ident, "hal") << e.text;
  int dates = 0;
  for (const auto& argv : hal::command_journal()) dates += !argv.empty() && argv[0] == "date";
  EXPECT_EQ(dates, 0);

  // The EIT threads run: the supervisor passes, and the monitor (no card to wait for) asks for
  // the lists after its minute.
  ASSERT_TRUE(clock_.run_until([] { return Eit_GetMonitorListsRequested() != 0; }, 62'000'000));
  EXPECT_GT(Eit_GetSupervisorPassCount(), 55u);
}

}  // namespace
