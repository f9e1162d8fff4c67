// eitcard's EIT requests in the simulated chassis: eitcard from power-on with its supervisor,
// a backboard, an input card and two output cards; the requests go through curl and the replies
// are checked by jq against golden files. Also the wake-ups of the build threads and the flags
// across a restart of eitcard.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/err.h"
#include "Common/user/user.h"
#include "Driver/UART/uart.h"
#include "EIT/eit_build_threads.h"
#include "EIT/eit_data.h"
#include "EIT/eit_output.h"
#include "ParamRecover/param_recover.h"
#include "backboard.h"
#include "chassis_records.h"
#include "eitcard_start.h"
#include "fpga/card_fpga.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "output_card_peer.h"
#include "phy/mdio_phy.h"
#include "sandbox.h"
#include "stepping_clock.h"
#include "web_config.h"
#include "zovudi_peer.h"

#ifndef ZT_WEB_GOLDEN_DIR
#error "ZT_WEB_GOLDEN_DIR names the directory of the golden replies"
#endif

namespace {

constexpr U8 kEit = 3, kIn = 1, kOutA = 5, kOutB = 7;
constexpr uint16_t kWebPort = 8080;
const char* const kCurl = "/usr/bin/curl";
const char* const kJq = "/usr/bin/jq";
// "TVПер" as DVB text in UCS-2.
const std::string kUcs2Name("\x11\x00\x54\x00\x56\x04\x1f\x04\x35\x04\x40", 11);

size_t LogCount(const std::string& text) {
  size_t n = 0;
  for (const auto& e : hal::syslog_capture()) n += e.text.find(text) != std::string::npos;
  return n;
}

zt_sim::Programme Prog(uint8_t out, uint16_t channel, uint16_t sid, uint8_t src, uint8_t enable,
                       std::string name) {
  zt_sim::Programme p;
  p.enable = enable;
  p.source_slot = src;
  p.source_stream = 7;
  p.source_channel = 2;
  p.old_service_id = uint16_t(sid - 0x100);
  p.output_slot = out;
  p.channel = channel;
  p.program_id = uint16_t(sid & 0xFF);
  p.service_id = sid;
  p.transport_stream_id = 0x0201;
  p.original_network_id = 0x20FA;
  p.name = std::move(name);
  p.provider = "Prov";
  return p;
}

class WebEitChassis : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    zt_sim::claim_loopback_net();
    hal::set_console_capture(true);
    zt_sim::fpga::power_on();
    zt_sim::fpga::set_slot(kEit);
    zt_sim::mdio::Options phy;
    phy.chip = zt_sim::mdio::Chip::M88E1111;
    zt_sim::mdio::attach(phy);
    zt_test::write_file(WEB_CONFIG_FILE_PATH, "server.document-root = \"/zentor_app/web\"\nserver.port = " +
                                                  std::to_string(kWebPort) + "\n");
    zt_test::write_file(LOGIN_CONFIG_FILE_PATH, "");
    ASSERT_EQ(user_AddUser("operator", "chassis-pass"), ZT_SUCCESS);

    // Output card A: two channels; a UCS-2 name, a source in slot 63, a disabled programme and
    // a 20-byte descriptor. Output card B: one programme from the backboard.
    outA_ = MakeOutput(kOutA, 3,
                       {Prog(kOutA, 0, 0x1001, kIn, 1, kUcs2Name),
                        Prog(kOutA, 2, 0x1003, 63, 1, "Sixty-three"), Prog(kOutA, 2, 0x1002, kIn, 0, "Off")});
    outB_ = MakeOutput(kOutB, 1, {Prog(kOutB, 0, 0x2001, 16, 1, "From backboard")});
    zt_sim::CardRecord in;
    in.slot = kIn;
    in.board_type = zt_sim::kBoardReceiverCS2;
    in.function_type = zt_sim::kFunctionInput;
    in.ip = zt_sim::card_addr(kIn);
    in.input_channels = 2;
    in.eit_enable = 1;
    in.descriptor = "RX-CS2";
    zt_sim::CardRecord a = outA_->record();
    a.descriptor = "QAM-16-OUTPUT-CARD-A";  // fills the field: no zero byte
    zt_sim::Backboard::Config bc;
    bc.eit_slot = kEit;
    bc.cards = {in, a, outB_->record()};
    backboard_ = std::make_unique<zt_sim::Backboard>(bc);
    ASSERT_TRUE(backboard_->start(hal::path(UART1_DEV_NAME)));
    ASSERT_TRUE(outA_->start());
    ASSERT_TRUE(outB_->start());
    clock_.set_hold([this] { return !backboard_->uart().idle() || EIT_GetConstructBusyFlag() != 0; });
    clock_.run();
  }
  void TearDown() override {
    clock_.set_hold(nullptr);
    clock_.run();
    if (started_) {
      EXPECT_TRUE(eitcard_stop());
    }
    if (card_.joinable()) card_.join();
    if (outA_) outA_->stop();
    if (outB_) outB_->stop();
    if (backboard_) backboard_->stop();
  }

  std::unique_ptr<zt_sim::OutputCardPeer> MakeOutput(uint8_t slot, uint16_t channels,
                                                     std::vector<zt_sim::Programme> programmes) {
    zt_sim::OutputCardPeer::Config oc;
    oc.slot = slot;
    oc.eit_slot = kEit;
    oc.eit_addr = zt_sim::card_addr(kEit);
    oc.channels = channels;
    oc.programmes = std::move(programmes);
    oc.capture_dir = hal::path("/tmp/capture" + std::to_string(slot));
    return std::make_unique<zt_sim::OutputCardPeer>(oc);
  }

  // eitcard from power-on until the output cards' lists are in and their build threads run.
  void PowerOn() {
    started_ = true;
    start_done_ = false;
    card_ = std::thread([this] {
      eitcard_start();
      start_done_ = true;
      eitcard_main_loop();
    });
    ASSERT_TRUE(zt_test::wait_real([this] { return start_done_.load(); }, 120000));
    ASSERT_TRUE(outA_->send_list());
    ASSERT_TRUE(outB_->send_list());
    ASSERT_TRUE(clock_.run_until(
        [] {
          return Eit_GetOutputControlContext(kOutA)->u32Running.load() != 0 &&
                 Eit_GetOutputControlContext(kOutB)->u32Running.load() != 0 &&
                 EitEventFd[kOutA].load() >= 0 && EitEventFd[kOutB].load() >= 0;
        },
        10'000'000));
    clock_.run();
    ASSERT_TRUE(Login());
  }
  std::string Url(const std::string& request) {
    uint32_t wire = 0;
    hal::net::to_wire(zt_sim::card_addr(kEit), wire);
    return "http://" + hal::net::addr_to_string(wire) + ":" + std::to_string(kWebPort) + "/" + request;
  }
  // POSTs body to the request with curl; the reply is stored at the card path reply.
  bool Post(const std::string& request, const std::string& body, const std::string& reply) {
    const std::string file = "/tmp/web/" + request + ".body";
    zt_test::write_file(file, body);
    zt_test::write_file(reply, "");
    std::string out;
    return zt_test::run_program(
        {kCurl, "-s", "-f", "--noproxy", "*", "-o", hal::path(reply), "-H", "Content-Type: application/json",
         "--data-binary", "@" + hal::path(file), Url(request)},
        out);
  }
  bool Login() {
    if (!Post("Login.w", R"({"username":"operator","password":"chassis-pass"})", "/tmp/web/login.json"))
      return false;
    std::string out;
    if (!zt_test::run_program({kJq, "-j", ".data.token", hal::path("/tmp/web/login.json")}, out))
      return false;
    token_ = out;
    return !token_.empty() && token_ != "null";
  }
  // The request with the token and members; true when jq finds the reply equal to the golden
  // file (the card's temperature, which the simulated sensor decides, only needs to be a number).
  bool MatchesGolden(const std::string& request, const std::string& members, const std::string& golden) {
    const std::string reply = "/tmp/web/" + request + ".json";
    if (!Post(request, R"({"token":")" + token_ + "\"" + (members.empty() ? "" : "," + members) + "}", reply))
      return false;
    std::string out;
    const bool same = zt_test::run_program(
        {kJq, "-e", "--slurpfile", "golden", std::string(ZT_WEB_GOLDEN_DIR) + "/" + golden,
         "(.data.temperature? | (. == null or type == \"number\")) and "
         "(del(.data.temperature?) == ($golden[0] | del(.data.temperature?)))",
         hal::path(reply)},
        out);
    if (!same) ADD_FAILURE() << request << " reply: " << zt_test::read_file(reply);
    return same;
  }
  std::string Jq(const std::string& filter, const std::string& card_path) {
    std::string out;
    EXPECT_TRUE(zt_test::run_program({kJq, "-c", filter, hal::path(card_path)}, out)) << filter;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  zt_test::SteppingClock clock_;
  std::unique_ptr<zt_sim::Backboard> backboard_;
  std::unique_ptr<zt_sim::OutputCardPeer> outA_, outB_;
  std::thread card_;
  std::atomic<bool> start_done_{false};
  bool started_ = false;
  std::string token_;
};

TEST_F(WebEitChassis, ReadingRequestsMatchTheGoldenReplies) {
  PowerOn();
  EXPECT_TRUE(MatchesGolden("GetEITStatus.w", "", "eit_status.json"));
  EXPECT_TRUE(MatchesGolden("GetEITSetting.w", "", "eit_setting.json"));
  // A token nobody was given.
  const std::string reply = "/tmp/web/refused.json";
  ASSERT_TRUE(Post("GetEITSetting.w", R"({"token":"forged"})", reply));
  EXPECT_EQ(Jq(".", reply), R"({"code":774,"description":"Web sent wrong parameters!"})");
}

TEST_F(WebEitChassis, SettingFlagsWakesOnlyChangedSlotsAndSurvivesARestart) {
  PowerOn();
  const std::string unchanged = R"("outputList":[
      {"board":5,"channelList":[{"channel":2,"programList":[{"serviceId":4099,"eitMuxEnable":1},
                                                            {"serviceId":4098,"eitMuxEnable":0}]}]},
      {"board":7,"channelList":[{"channel":0,"programList":[{"serviceId":8193,"eitMuxEnable":1}]}]}])";
  const U32 wakesA = Eit_GetConstructWakeCount(kOutA), wakesB = Eit_GetConstructWakeCount(kOutB);
  zt_test::write_file(FILE_NAME_OUTPUTEIT_CONFIG, "{}");
  EXPECT_TRUE(MatchesGolden("SetEITMuxSetting.w", unchanged, "eit_set_ok.json"));
  // Saved, and no build woken.
  EXPECT_EQ(Jq("[.OutputEIT.BoardList[] | .RealSlot]", FILE_NAME_OUTPUTEIT_CONFIG), "[5,7]");
  EXPECT_EQ(LogCount("Event_Write:slot["), 0u);

  // One flag changed: slot A's build, once.
  EXPECT_TRUE(MatchesGolden(
      "SetEITMuxSetting.w",
      R"("outputList":[{"board":5,"channelList":[{"channel":2,"programList":[{"serviceId":4099,"eitMuxEnable":0}]}]},
                       {"board":7,"channelList":[{"channel":0,"programList":[{"serviceId":8193,"eitMuxEnable":1}]}]}])",
      "eit_set_ok.json"));
  EXPECT_EQ(LogCount("Event_Write:slot[5]"), 1u);
  EXPECT_EQ(LogCount("Event_Write:slot["), 1u);
  ASSERT_TRUE(clock_.run_until([&] { return Eit_GetConstructWakeCount(kOutA) == wakesA + 1; }, 10'000'000));
  clock_.run_for(2'000'000);
  EXPECT_EQ(Eit_GetConstructWakeCount(kOutA), wakesA + 1);
  EXPECT_EQ(Eit_GetConstructWakeCount(kOutB), wakesB);
  EXPECT_EQ(
      Jq("[.OutputEIT.BoardList[] | select(.RealSlot == 5) | .programList[] | [.u16ServiceID, .u8Enable]]",
         FILE_NAME_OUTPUTEIT_CONFIG),
      "[[4097,1],[4099,0],[4098,0]]");

  // eitcard restarts, as a new process that finds the saved file.
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  setenv("ZT_WEB_EIT_SAVED", hal::path(FILE_NAME_OUTPUTEIT_CONFIG).c_str(), 1);
  std::string out;
  EXPECT_TRUE(zt_test::run_program({self, "--gtest_filter=WebEitChassis.RestartedCardKeepsTheWebFlags"}, out))
      << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  unsetenv("ZT_WEB_EIT_SAVED");
}

// The second life of the card above (skipped when run on its own): the output card sends its list
// again with every programme enabled, and the flag set from the web stays.
TEST_F(WebEitChassis, RestartedCardKeepsTheWebFlags) {
  const char* saved = getenv("ZT_WEB_EIT_SAVED");
  if (saved == nullptr) GTEST_SKIP() << "run by SettingFlagsWakesOnlyChangedSlotsAndSurvivesARestart";
  std::filesystem::create_directories(hal::path("/zentor_data"));
  std::filesystem::copy_file(saved, hal::path(FILE_NAME_OUTPUTEIT_CONFIG),
                             std::filesystem::copy_options::overwrite_existing);
  PowerOn();
  EXPECT_TRUE(MatchesGolden("GetEITSetting.w", "", "eit_setting_after.json"));
}

TEST_F(WebEitChassis, RequestEdgeCases) {
  PowerOn();
  // No "outputList".
  EXPECT_TRUE(MatchesGolden("SetEITMuxSetting.w", "", "eit_set_no_list.json"));
  // A programme the card does not have, and an element without "board": nothing changes.
  EXPECT_TRUE(MatchesGolden("SetEITMuxSetting.w",
                            R"("outputList":[{"board":5,"channelList":[{"channel":2,
                               "programList":[{"serviceId":9999,"eitMuxEnable":0}]}]},
                               {"channelList":[{"channel":0,"programList":[{"serviceId":8193,"eitMuxEnable":0}]}]}])",
                            "eit_set_ok.json"));
  EXPECT_EQ(LogCount("Event_Write:slot["), 0u);
  EXPECT_TRUE(MatchesGolden("GetEITSetting.w", "", "eit_setting.json"));
}

}  // namespace
