// The receiver board's PHY set-up, address rule, front LED, web numbering and start-up.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "Driver/GPIO/gpio.h"
#include "Driver/Socket/socket.h"
#include "Driver/phy/phy.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "board/Driver/net_rx.h"
#include "board/Log/log.h"
#include "board/rx_main.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/gpio.h"
#include "hal/paths.h"
#include "hal/regwin.h"
#include "hal/sinks.h"
#include "phy/mdio_phy.h"
#include "services/Web/web_rx.h"

namespace {

using zt_sim::mdio::Op;
// Build expected MDIO transfers; the leading flag is true for a write. Comparing whole lists of
// these checks the order and values of reads as well as writes.
Op R(uint8_t phy, uint8_t reg, uint16_t v) { return {false, phy, reg, v, 0}; }
Op W(uint8_t phy, uint8_t reg, uint16_t v) { return {true, phy, reg, v, 0}; }

const std::vector<hal::Argv> kIfconfig = {
    {"ifconfig", "eth0", "down"},
    {"ifconfig", "eth0", "hw", "ether", "02:4e:71:ff:ff:12"},
    {"ifconfig", "eth0", "up"},
    {"ifconfig", "eth0", "192.168.1.18", "netmask", "255.255.255.0"},
};

class RxNet : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    hal::clear_console_capture();
    hal::clear_command_journal();
    zt_sim::rxfpga::rx_fpga().power_on();
    FPGA_REG_Map();
    hal::sim_mdio().reset();
    Phy_Map();
  }
  void TearDown() override { hal::set_clock(nullptr); }
  static void Attach(uint16_t speed) {
    zt_sim::mdio::Options o;
    o.chip = zt_sim::mdio::Chip::M88E1111;
    o.speed_field = speed;
    zt_sim::mdio::attach(o);
  }
  hal::VirtualClock clock_;
};

TEST_F(RxNet, PhyInitBySpeedField) {
  struct Case {
    uint16_t field;
    BOOL result;
    U32 speed;
    uint16_t bridge;  // written to register 16 at address 8 (from 0x2100), 0: none
  } cases[] = {{0x2, 1, 1000, 0x0140}, {0x1, 1, 100, 0x2100}, {0x3, 0, 10, 0}, {0x0, 0, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Attach(c.field);
    // Clears the IP and MAC registers that the successful rounds filled; the failing rounds below
    // expect them to be zero.
    zt_sim::rxfpga::rx_fpga().power_on();
    FPGA_REG_Map();
    hal::clear_command_journal();
    hal::clear_console_capture();
    EXPECT_EQ(phy_init(), c.result);
    EXPECT_EQ(ethSpeed, c.speed);
    // Two id reads come first. Register 20 is then read, changed (0x0C60 | 0x92 = 0x0CF2) and read
    // back. Register 0 is rewritten as it was, then written with bit 15 set (0x1140 | 0x8000 =
    // 0x9140). The speed field sits in the top two bits of register 17, so field 2 reads as
    // 0xAC00.
    const std::vector<Op> head = {R(0, 2, 0x0141),  R(0, 3, 0x0CC2),  R(0, 20, 0x0C60), W(0, 20, 0x0CF2),
                                  R(0, 20, 0x0CF2), R(0, 0, 0x1140),  W(0, 0, 0x1140),  R(0, 0, 0x1140),
                                  W(0, 0, 0x9140),  R(0, 17, static_cast<uint16_t>(c.field << 14 | 0x2C00))};
    std::vector<Op> expected = head;
    // Only a recognised speed leads on to the second address and another write of bit 15 to
    // register 0; a failing round ends with the status read.
    if (c.result) {
      expected.push_back(R(8, 16, 0x2100));
      expected.push_back(W(8, 16, c.bridge));
      expected.push_back(R(0, 0, 0x1140));
      expected.push_back(W(0, 0, 0x9140));
    }
    EXPECT_EQ(zt_sim::mdio::ops(), expected);
    const std::string out = hal::console_capture();
    // The printed id fits the two id reads: 0x0141 << 6 is 0x5040, and the top six bits of 0x0CC2
    // add 3.
    EXPECT_NE(out.find("*chip id 0x5043\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("**** write PhyReg0 0xcf2\r\n"), std::string::npos) << out;
    if (c.result) {
      EXPECT_EQ(hal::command_journal(), kIfconfig);
      EXPECT_NE(out.find("##debug## ifconfig eth0 hw ether 02:4e:71:ff:ff:12\r\n"), std::string::npos);
      EXPECT_NE(out.find("##debug## ifconfig eth0 192.168.1.18 netmask 255.255.255.0\r\n"), std::string::npos);
      EXPECT_EQ(zt_sim::rxfpga::rx_fpga().ip(), 0xC0A80112u);
      EXPECT_EQ(zt_sim::rxfpga::rx_fpga().mac(), (std::array<uint8_t, 6>{0x02, 0x4E, 0x71, 0xFF, 0xFF, 0x12}));
    } else {
      // On failure neither the interface nor the FPGA is given an address, so the two cannot end
      // up disagreeing.
      EXPECT_NE(out.find("speed mode error"), std::string::npos);
      EXPECT_TRUE(hal::command_journal().empty());
      EXPECT_EQ(zt_sim::rxfpga::rx_fpga().ip(), 0u);
      EXPECT_EQ(zt_sim::rxfpga::rx_fpga().mac(), (std::array<uint8_t, 6>{}));
    }
  }
}

TEST_F(RxNet, BusyInterfaceWritesNothing) {
  Attach(0x2);
  zt_sim::mdio::set_busy(true);
  hal::clear_command_journal();
  // No read succeeds, so no read-modify-write writes a value it never read; without the
  // status register the speed cannot be told.
  EXPECT_EQ(phy_init(), 0);
  EXPECT_TRUE(zt_sim::mdio::ops().empty());
  EXPECT_TRUE(hal::command_journal().empty());
  zt_sim::mdio::set_busy(false);
}

TEST_F(RxNet, FreeIpFromTheBackboardAddress) {
  // The offset is the web slot plus one: hardware slot 9 is web slot 1, so .10 becomes .12. It is
  // added while the backboard's last octet is below 127 and subtracted from 127 on, so .200
  // becomes .198 and the result stays inside the octet.
  struct Case {
    U32 backboard;
    U8 slot, type;
    U32 ip;
  } cases[] = {
      {0xC0A8010A, 9, 1, 0xC0A8010C},   // web slot 1: .10 + 2
      {0xC0A801C8, 9, 1, 0xC0A801C6},   // .200 - 2
      {0xC0A8017F, 10, 1, 0xC0A8017E},  // .127 counts downwards
      {0xC0A8017E, 10, 1, 0xC0A8017F},
      {0xC0A8010A, 16, 1, 0xC0A8010A},  // the backboard's own
      {0xC0A8010A, 3, 0, 0xC0A8010E},   // chassis type 0: the hardware slot
      {0xC0A8010A, 7, 1, 0},            // no web slot: no address
  };
  for (const Case& c : cases)
    EXPECT_EQ(IPconfig_GetFreeIP(c.backboard, c.slot, c.type), c.ip) << int(c.slot) << " " << std::hex << c.backboard;
}

TEST_F(RxNet, UnmappedSlotIsLoggedAsError) {
  // Without this directory log_Init leaves syslog closed, and the capture below would stay empty.
  std::filesystem::create_directories(hal::path("/zentor_data/log"));
  log_Init(RX_LOG_FILE, RX_LOG_SIZE);
  hal::clear_syslog_capture();
  EXPECT_EQ(IPconfig_GetFreeIP(0xC0A8010A, 7, 1), 0u);
  std::vector<std::string> lines;
  for (const auto& e : hal::syslog_capture()) lines.push_back(e.text);
  // The slot lookup logs the first line under WEB, and the address rule logs the other two under
  // SYS, the last one with the resulting address 0.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[ERROR][WEB]Invalid realchannel[7]\r\n");
  EXPECT_NE(lines[1].find("[ERROR][SYS][IPconfig_GetFreeIP:"), std::string::npos);
  EXPECT_NE(lines[2].find("] u8BHVType 1 slot 0x7 assign IP:0x0\n\r\n"), std::string::npos);
}

TEST_F(RxNet, WebSlotByChassisType) {
  // Pairs of hardware slot and web slot. 255 stands for no web slot, which IPconfig_GetFreeIP
  // turns into address 0; 16 maps onto itself and yields the backboard's own address.
  const U8 type1[][2] = {{8, 2}, {9, 1}, {10, 0}, {11, 5}, {12, 3}, {13, 4}, {14, 6}, {16, 16},
                         {0, 255}, {7, 255}, {15, 255}, {17, 255}};
  for (const auto& c : type1) EXPECT_EQ(Web_GetWebSlot(1, c[0]), c[1]) << int(c[0]);
  EXPECT_EQ(Web_GetWebSlot(0, 13), 13);
  EXPECT_EQ(Web_GetWebSlot(2, 9), 0);
}

TEST_F(RxNet, WebPortAndChannelOfAnInputChannel) {
  // 77 is a value no valid case produces, so finding it afterwards proves that a refused call left
  // the outputs alone.
  U32 port = 77, channel = 77;
  // Has to run before the counts are set below: with no counts there is no channels-per-port
  // figure to divide by, and the call must return 0.
  EXPECT_EQ(_web_GetInPortAndChannelByRealChannel(0, &port, &channel), 0u);  // no counts yet
  Web_SetOwnChannelCounts(8, 4);  // two channels per port
  // With 8 channels on 4 ports, channel 7 is port 7 / 2 = 3, channel 7 % 2 = 1. Channel 8 is the
  // first one out of range, and the largest U32 must be refused as well, not wrapped round.
  struct Case {
    U32 real;
    U32 ok, port, channel;
  } cases[] = {{0, 1, 0, 0}, {1, 1, 0, 1}, {2, 1, 1, 0}, {7, 1, 3, 1}, {8, 0, 77, 77}, {0xFFFFFFFF, 0, 77, 77}};
  for (const Case& c : cases) {
    port = channel = 77;
    EXPECT_EQ(_web_GetInPortAndChannelByRealChannel(c.real, &port, &channel), c.ok) << c.real;
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(channel, c.channel);
  }
}

TEST_F(RxNet, FrontLedColours) {
  const unsigned a = GPIO_GetLinuxGPIONum(PIN_LED_GPIO_A), b = GPIO_GetLinuxGPIONum(PIN_LED_GPIO_B);
  PIN_LEDOrangeLight();
  EXPECT_EQ(hal::sim_gpio_line(a).driven, 1);
  EXPECT_EQ(hal::sim_gpio_line(b).driven, 0);
  // Called while orange is still lit, so it must drop line A as well as raise line B.
  PIN_LEDGreenLight();
  EXPECT_EQ(hal::sim_gpio_line(a).driven, 0);
  EXPECT_EQ(hal::sim_gpio_line(b).driven, 1);
}

// The receiver's build of the TCP client: its two messages on the receiver's logger. The peer
// address is a chassis one, mapped onto loopback where nothing listens.
TEST_F(RxNet, SocketConnectMessages) {
  std::filesystem::create_directories(hal::path("/zentor_data/log"));
  log_Init(RX_LOG_FILE, RX_LOG_SIZE);
  hal::clear_syslog_capture();
  // A negative descriptor is refused with its own error code and message, different from those of
  // a connection attempt that fails.
  EXPECT_EQ(socketC_connect(-1, 0xC0A801FA), U32{ZT_SOCKETC_OPEN_ERR});
  int fd = -1;
  ASSERT_EQ(socketC_open(&fd), 0u);
  EXPECT_EQ(socketC_connect(fd, 0xC0A801FA), U32{ZT_SOCKETC_BIND_ERR});
  close(fd);
  const auto entries = hal::syslog_capture();
  // One entry for each failing call; the successful open in between logs nothing.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text.rfind("[ERROR][SOCKET][socketC_connect:", 0), 0u) << entries[0].text;
  EXPECT_NE(entries[0].text.find("] socketCfd open error!\r\n"), std::string::npos) << entries[0].text;
  EXPECT_NE(entries[1].text.find("] connect server error: Connection refused(errno: 111)\r\n"), std::string::npos)
      << entries[1].text;
}

// The four steps of the entry point in a sandbox with a log directory.
TEST_F(RxNet, MainBringsTheBoardUp) {
  std::filesystem::create_directories(hal::path("/zentor_data/log"));
  // Speed field 2 lets phy_init succeed, which the interface commands and the FPGA address checked
  // below depend on.
  Attach(0x2);
  zt_sim::rxfpga::rx_fpga().power_on();  // unmapped: main maps it
  hal::clear_command_journal();
  EXPECT_EQ(rxcard_main(), 0);
  // The order matters: the log daemon is started before the network is configured, so messages
  // from the PHY set-up already have a logger.
  std::vector<hal::Argv> expected = {{"syslogd", "-O", hal::path("/zentor_data/log/zentor.log"), "-s", "1024"}};
  expected.insert(expected.end(), kIfconfig.begin(), kIfconfig.end());
  EXPECT_EQ(hal::command_journal(), expected);
  EXPECT_EQ(g_isSyslogOpen.load(), 1);
  EXPECT_EQ(FPGA_GetPortNumber(), 4);
  EXPECT_EQ(zt_sim::rxfpga::rx_fpga().led(), 1u);
  EXPECT_EQ(zt_sim::rxfpga::rx_fpga().ip(), 0xC0A80112u);
}

}  // namespace
