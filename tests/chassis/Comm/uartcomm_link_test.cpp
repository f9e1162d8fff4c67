// The UART link's exchanges against the simulated backboard on a pty: the card opens the slave
// end through its device path in the sandbox, the backboard answers with its own frame codec.
// Time is virtual, and it stands still while a request or an answer is under way on the line, so
// the card never flushes a request the backboard has yet to read, nor gives up on an answer the
// kernel has yet to hand over, however loaded the machine is.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Comm/UartComm.h"
#include "Common/err.h"
#include "CommonModules/System/ztsys.h"
#include "Driver/UART/uart.h"
#include "Log/zt_log.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "backboard.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "stepping_clock.h"

namespace {

using zt_sim::BackboardUart;
using zt_sim::UartRequest;

constexpr U8 kSlot = 3;
constexpr uint32_t kTime = 1766000000;  // 2025-12-17 19:33:20 UTC
// What this backboard answers: not the addresses the card falls back to (192.168.1.10 and
// 192.168.1.(11 + slot)), so a test can tell taken addresses from defaults.
constexpr uint32_t kAnsweredBb = 0xC0A8050Au;    // 192.168.5.10
constexpr uint32_t kAnsweredCard = 0xC0A80521u;  // 192.168.5.33

class UartLink : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    hal::set_console_capture(true);
    ZTLog_Init();
    Status_SetSlotID(kSlot);
    BackboardUart::Config c;
    c.card_slot = kSlot;
    c.time = [] { return kTime; };
    c.bb_addr = kAnsweredBb;
    c.card_addr = kAnsweredCard;
    for (size_t i = 0; i < c.slot_map.size(); ++i) c.slot_map[i] = static_cast<uint8_t>(16 - i);
    bb_ = std::make_unique<BackboardUart>(c);
    ASSERT_TRUE(bb_->start(hal::path(UART1_DEV_NAME)));
    ASSERT_EQ(UartComm_init(), 0u);
    clock_.set_hold([this] { return !bb_->idle(); });
    clock_.run();
  }
  void TearDown() override {
    clock_.set_hold(nullptr);
    uart_CloseAll();
    bb_->stop();
  }

  static bool Logged(const std::string& text) {
    for (const auto& e : hal::syslog_capture())
      if (e.text.find(text) != std::string::npos) return true;
    return false;
  }
  static U32 Ip(U8 slot) { return Resource_getBoardIPAddress(slot); }

  zt_test::SteppingClock clock_;
  std::unique_ptr<BackboardUart> bb_;
};

TEST_F(UartLink, StartUpExchangesTakeTimeSlotMapAndAddresses) {
  EXPECT_EQ(UartComm_GetTime(), 0u);
  bool dated = false;
  for (const auto& argv : hal::command_journal())
    dated = dated || (argv.size() == 3 && argv[0] == "date" && argv[1] == "-s" && argv[2] == "2025-12-17 19:33:20");
  EXPECT_TRUE(dated);
  EXPECT_TRUE(Logged("get time 1766000000"));

  EXPECT_EQ(UartComm_GetSlotMap(), 0u);
  U8 map[17];
  ZTSYS_GetSlotMap(map);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(map[i], 16 - i);
  EXPECT_EQ(ZTSYS_IsSlotMapFromeBaseboard(), 1);
  EXPECT_TRUE(Logged("GetSlotMap 0x10 0x0f 0x0e"));

  EXPECT_EQ(UartComm_GetIpAddr(kSlot), 1u);
  EXPECT_EQ(Ip(SLOT_BB), kAnsweredBb);
  EXPECT_EQ(Ip(kSlot), kAnsweredCard);
  EXPECT_EQ(g_U8MaskIP[0], 255);
  EXPECT_EQ(g_U8MaskIP[3], 0);
  EXPECT_EQ(g_U8GateIP[0], 192);
  EXPECT_EQ(g_U8GateIP[3], 1);
  EXPECT_EQ(Status_GetIPReqflag(), 1u);
  ASSERT_TRUE(bb_->wait_for(BackboardUart::kAck, 1, 2000));
  // One request each, in the order of the start-up, all with the own slot.
  const auto reqs = bb_->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].cmd, BackboardUart::kReqTime);
  EXPECT_EQ(reqs[1].cmd, BackboardUart::kReqSlotMap);
  EXPECT_EQ(reqs[2].cmd, BackboardUart::kReqIp);
  EXPECT_EQ(reqs[3].cmd, BackboardUart::kAck);
  for (const auto& r : reqs) EXPECT_EQ(r.slot, kSlot);

  // Once the addresses came over the line, another request returns at once.
  EXPECT_EQ(UartComm_GetIpAddr(kSlot), 1u);
  EXPECT_EQ(bb_->count(BackboardUart::kReqIp), 1u);
}

TEST_F(UartLink, AnswerForAnotherSlotIsRefusedAndTheRequestRepeated) {
  bb_->set_script([](const UartRequest& r, size_t nth) -> std::optional<std::vector<uint8_t>> {
    if (r.cmd == BackboardUart::kReqTime && nth == 1)
      return zt_sim::uart_frame(kSlot + 1, BackboardUart::kRepTime, {1, 2, 3, 4});
    return std::nullopt;
  });
  EXPECT_EQ(UartComm_GetTime(), 0u);
  EXPECT_EQ(bb_->count(BackboardUart::kReqTime), 2u);
  EXPECT_TRUE(Logged("Receive serial slotID error [4:3]"));
}

TEST_F(UartLink, AddressesAnsweredAtTheFifthRequestAreTakenWithoutDefaults) {
  bb_->set_script([](const UartRequest& r, size_t nth) -> std::optional<std::vector<uint8_t>> {
    if (r.cmd == BackboardUart::kReqIp && nth < 5) return std::vector<uint8_t>{};
    return std::nullopt;
  });
  EXPECT_EQ(UartComm_GetIpAddr(kSlot), 1u);
  EXPECT_EQ(bb_->count(BackboardUart::kReqIp), 5u);
  ASSERT_TRUE(bb_->wait_for(BackboardUart::kAck, 1, 2000));
  EXPECT_EQ(Ip(SLOT_BB), kAnsweredBb);
  EXPECT_EQ(Ip(kSlot), kAnsweredCard);
  EXPECT_FALSE(Logged("Uart Comm Error"));
}

TEST_F(UartLink, SilentBackboardLeavesTheDefaultAddresses) {
  bb_->set_silent(true);
  const uint64_t t0 = clock_.now_us();
  EXPECT_EQ(UartComm_GetIpAddr(kSlot), 0u);
  EXPECT_EQ(bb_->count(BackboardUart::kReqIp), 71u);
  EXPECT_TRUE(Logged("Uart Comm Error"));
  EXPECT_EQ(Ip(SLOT_BB), 0xC0A8010Au);
  EXPECT_EQ(Ip(kSlot), 0xC0A8010Eu);  // 192.168.1.14
  EXPECT_EQ(g_U8MaskIP[0], 0);        // mask and gateway untouched
  EXPECT_EQ(Status_GetIPReqflag(), 0u);
  // 71 passes of two 100 ms reads and a 10 ms pause.
  EXPECT_GE(clock_.now_us() - t0, 71u * 210000u);
}

TEST_F(UartLink, SlotMapIsTakenOnlyFromItsOwnAnswer) {
  // The backboard answers the slot-map request with a time answer every time.
  bb_->set_script([](const UartRequest& r, size_t) -> std::optional<std::vector<uint8_t>> {
    if (r.cmd == BackboardUart::kReqSlotMap) return zt_sim::uart_frame(kSlot, BackboardUart::kRepTime, {1, 2, 3, 4});
    return std::nullopt;
  });
  U8 before[17];
  ZTSYS_GetSlotMap(before);
  EXPECT_NE(UartComm_GetSlotMap(), 0u);
  EXPECT_EQ(bb_->count(BackboardUart::kReqSlotMap), 72u);
  EXPECT_TRUE(Logged("get SlotMap failed, time out cnt 71"));
  U8 after[17];
  ZTSYS_GetSlotMap(after);
  EXPECT_EQ(0, memcmp(before, after, 17));
  EXPECT_EQ(ZTSYS_IsSlotMapFromeBaseboard(), 0);
}

TEST_F(UartLink, ShortAnswersCountAsFailedAttempts) {
  // A time answer without its four bytes would set the clock to 1970: it is refused.
  bb_->set_script([](const UartRequest& r, size_t nth) -> std::optional<std::vector<uint8_t>> {
    if (r.cmd == BackboardUart::kReqTime && nth <= 2) return zt_sim::uart_frame(kSlot, BackboardUart::kRepTime, {});
    return std::nullopt;
  });
  EXPECT_EQ(UartComm_GetTime(), 0u);
  EXPECT_EQ(bb_->count(BackboardUart::kReqTime), 3u);
  int dates = 0;
  for (const auto& argv : hal::command_journal()) dates += argv.size() == 3 && argv[0] == "date";
  EXPECT_EQ(dates, 1);
}

TEST_F(UartLink, ErrorReportsFromTwoThreadsAreOneExchangeEach) {
  ztErrCode a = 1, b = 1;
  std::thread t1([&] { a = UartComm_SendErrorCodeToBB(0x603); });
  std::thread t2([&] { b = UartComm_SendErrorCodeToBB(0x604); });
  t1.join();
  t2.join();
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  const auto reqs = bb_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::vector<U32> codes;
  for (const auto& r : reqs) {
    ASSERT_EQ(r.payload.size(), 4u);
    codes.push_back(r.payload[0] | r.payload[1] << 8 | r.payload[2] << 16 | static_cast<U32>(r.payload[3]) << 24);
  }
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<U32>{0x603, 0x604}));
}

TEST_F(UartLink, SilentBackboardGetsSeventyTwoErrorReports) {
  bb_->set_silent(true);
  EXPECT_EQ(UartComm_SendErrorCodeToBB(0x603), static_cast<ztErrCode>(ZT_ERR_COMM_UART_RECV_MISS));
  EXPECT_EQ(bb_->count(BackboardUart::kReqErr), 72u);
  EXPECT_TRUE(Logged("Send err code failed, time out cnt 71"));
}

TEST_F(UartLink, ServiceThreadTakesItsAddressAndEndsWithTheBreak) {
  // The service thread opens the line itself.
  uart_CloseAll();
  bb_->set_script([](const UartRequest& r, size_t) -> std::optional<std::vector<uint8_t>> {
    if (r.cmd == BackboardUart::kReqIp) return zt_sim::uart_frame(kSlot, BackboardUart::kRepIp, {0x0E, 0x01, 0xA8, 0xC0});
    return std::nullopt;
  });
  ASSERT_EQ(UartComm_Start(), 0u);
  ASSERT_TRUE(bb_->wait_for(BackboardUart::kReqBreak, 1, 5000));
  for (int i = 0; i < 500 && Status_GetCommFinishflag() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(UartComm_ServiceStop());
  EXPECT_EQ(Status_GetIPReqflag(), 1u);
  EXPECT_EQ(Status_GetCommFinishflag(), 1u);
  EXPECT_TRUE(Logged("BackBoard response ip : 0xc0a8010e"));
  EXPECT_TRUE(Logged("Response break up"));
}

}  // namespace
