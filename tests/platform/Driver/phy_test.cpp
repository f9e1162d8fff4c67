// PHY set-up, MAC and address commands against the simulated MDIO chips, on virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Driver/FPGA/fpga.h"
#include "Driver/FPGA/reg.h"
#include "Driver/phy/phy.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "fpga/card_fpga.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/gpio.h"
#include "hal/link.h"
#include "hal/regwin.h"
#include "hal/sinks.h"
#include "phy/mdio_phy.h"

namespace {

using zt_sim::mdio::Op;
constexpr unsigned kGpioBase = 906;  // hardware version straps at lines 24, 25, 26

void set_hw_version(unsigned v) {
  hal::sim_gpio_clear();
  for (unsigned bit = 0; bit < 3; ++bit) hal::sim_gpio_set(kGpioBase + 24 + bit, (v >> bit) & 1);
}

// R and W build one expected bus operation each. The page defaults to 0, so only accesses made
// after a page switch through register 22 need to name it.
Op R(uint8_t phy, uint8_t reg, uint16_t v, uint16_t page = 0) { return {false, phy, reg, v, page}; }
Op W(uint8_t phy, uint8_t reg, uint16_t v, uint16_t page = 0) { return {true, phy, reg, v, page}; }

// Prints one operation per line for failure messages: W(0, 22, 3) becomes "W 0.22 p0 0x0003". The
// longest possible line is well below the 64 bytes of the buffer.
std::string show(const std::vector<Op>& ops) {
  std::string s;
  char b[64];
  for (const Op& o : ops) {
    snprintf(b, sizeof b, "%c %u.%u p%u 0x%04x\n", o.write ? 'W' : 'R', o.phy, o.reg, o.page, o.data);
    s += b;
  }
  return s;
}

class Phy : public ::testing::Test {
 protected:
  // The virtual clock goes in first, so that waits in the steps after it cost no real time. The
  // register windows are mapped here once; a test then attaches the chip it needs, and may do so
  // repeatedly.
  void SetUp() override {
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    zt_sim::fpga::power_on();
    REG_Map();
    hal::sim_mdio().reset();
    Phy_Map();
  }
  // clock_ dies with the fixture, so the global pointer to it must be withdrawn before that.
  void TearDown() override { hal::set_clock(nullptr); }
  // The defaults describe a working link: speed code 0x2, which the driver reads as 1000 Mb/s, and
  // a plugged cable.
  void Attach(zt_sim::mdio::Chip chip, uint16_t speed = 0x2, bool cable = true) {
    zt_sim::mdio::Options o;
    o.chip = chip;
    o.speed_field = speed;
    o.cable = cable;
    zt_sim::mdio::attach(o);
  }
  hal::VirtualClock clock_;
};

// The whole 88E1510 sequence: pages by register 22, each change read back, the resets.
const std::vector<Op> k88E1510 = {
    R(0, 2, 0x0141), R(0, 3, 0x0DD1),
    W(0, 22, 3), R(0, 22, 3),
    R(0, 16, 0x101E, 3), W(0, 16, 0x1010, 3), R(0, 16, 0x1010, 3),
    R(0, 18, 0x4985, 3), W(0, 18, 0x4A85, 3), R(0, 18, 0x4A85, 3),
    R(0, 22, 3), W(0, 22, 2), R(0, 22, 2),
    R(0, 21, 0x1046, 2), W(0, 21, 0x1046, 2), R(0, 21, 0x1046, 2),
    R(0, 0, 0, 2), W(0, 0, 0x8000, 2), R(0, 0, 0, 2),
    R(0, 22, 2), W(0, 22, 18), R(0, 22, 18),
    R(0, 20, 0x0201, 18), W(0, 20, 0x0200, 18), R(0, 20, 0x0200, 18),
    R(0, 0, 0, 18), W(0, 0, 0x8000, 18), R(0, 0, 0, 18),
    R(0, 22, 18), W(0, 22, 0), R(0, 22, 0),
    R(0, 0, 0x1140), W(0, 0, 0x1140), R(0, 0, 0x1140), W(0, 0, 0x9140), R(0, 0, 0x1140),
};

// The 88E1111 sequence at 1000 Mb/s: register 20, auto-negotiation and reset, the speed to the
// bridge at address 8, the final reset.
const std::vector<Op> k88E1111 = {
    R(0, 2, 0x0141), R(0, 3, 0x0CC2),
    R(0, 20, 0x0C60), W(0, 20, 0x0CF2), R(0, 20, 0x0CF2),
    R(0, 0, 0x1140), W(0, 0, 0x1140), W(0, 0, 0x9140),
    R(0, 17, 0xAC00), R(8, 16, 0x2100), W(8, 16, 0x0140),
    W(0, 0, 0x9140),
};

TEST_F(Phy, GoldenTracesByHardwareVersion) {
  // Three strap bits give eight versions. Only version 2 selects the 88E1510 sequence; the other
  // seven must all produce the 88E1111 one.
  for (unsigned v = 0; v < 8; ++v) {
    set_hw_version(v);
    const bool is_new = v == 2;
    Attach(is_new ? zt_sim::mdio::Chip::M88E1510 : zt_sim::mdio::Chip::M88E1111);
    hal::clear_console_capture();
    const uint64_t t0 = hal::now_us();
    EXPECT_EQ(phy_init(), 1) << v;
    EXPECT_EQ(g_PHY_IsNew, is_new ? 1u : 0u);
    const auto ops = zt_sim::mdio::ops();
    // The whole operation list is compared, so an additional, missing or reordered access fails.
    // This relies on each Attach starting with an empty list, since phy_init() runs once per
    // version.
    EXPECT_EQ(ops, is_new ? k88E1510 : k88E1111) << "version " << v << "\n" << show(ops);
    const std::string out = hal::console_capture();
    EXPECT_NE(out.find("#########configure PHY successfully#########"), std::string::npos) << out;
    EXPECT_NE(out.find(is_new ? "This is a new board(phy-88e1510)" : "This is a old board(phy-88e1111)"),
              std::string::npos);
    // Both chips give the same id although their register 3 differs: 0x0141 << 6 is 0x5040, and
    // the top six bits of 0x0DD1 and of 0x0CC2 are both 3, which makes 0x5043.
    EXPECT_NE(out.find(is_new ? "---Eth0 chip id = 0x5043---" : "*chip id 0x5043"), std::string::npos) << out;
    // The reset pulse through the FPGA, then (new board) a one-second pause.
    EXPECT_GE(hal::now_us() - t0, is_new ? 1'600'000u : 600'000u);
    // The FPGA write log runs on across the loop, unlike the MDIO list. Each set-up adds three
    // writes to the reset register, so version 0 ends with 3 and version 7 with 24.
    EXPECT_EQ(zt_sim::fpga::writes_to(PHY_RESET_N).size(), 3u * (v + 1));
  }
}

TEST_F(Phy, SpeedFieldOf88E1111) {
  set_hw_version(0);
  struct Case {
    // The code the simulated chip reports in its status register. In the golden trace the default
    // 0x2 reads back as 0xAC00 from register 17, whose top two bits are 10.
    uint16_t field;
    U32 speed;
    // What phy_init() returns. Codes 0x3 and 0x0 both leave ethSpeed at 10 and count as failure,
    // so the speed variable is set even when the set-up is given up.
    BOOL result;
    uint16_t bridge;  // register 16 at address 8 afterwards (from 0x2100)
  } cases[] = {{0x2, 1000, 1, 0x0140}, {0x1, 100, 1, 0x2100}, {0x3, 10, 0, 0x2100}, {0x0, 10, 0, 0x2100}};
  for (const auto& c : cases) {
    Attach(zt_sim::mdio::Chip::M88E1111, c.field);
    hal::clear_console_capture();
    EXPECT_EQ(phy_init(), c.result) << c.field;
    EXPECT_EQ(ethSpeed, c.speed);
    EXPECT_EQ(zt_sim::mdio::reg(8, 16), c.bridge);
    const auto ops = zt_sim::mdio::ops();
    if (c.result == 0) {
      EXPECT_NE(hal::console_capture().find("speed mode error"), std::string::npos);
      // Nothing is written after the two speed reads.
      ASSERT_GE(ops.size(), 2u);
      EXPECT_EQ(ops.back(), R(8, 16, 0x2100));
    } else {
      // This check is what tells 100 Mb/s from the failing codes: the bridge register holds 0x2100
      // in all three of those cases, but only a valid speed goes on to the final reset.
      EXPECT_EQ(ops.back(), W(0, 0, 0x9140));
    }
  }
}

TEST_F(Phy, BusyInterfaceFailsEveryAccessAndWritesNothing) {
  for (unsigned v : {0u, 2u}) {
    set_hw_version(v);
    Attach(v == 2 ? zt_sim::mdio::Chip::M88E1510 : zt_sim::mdio::Chip::M88E1111);
    zt_sim::mdio::set_busy(true);
    // A marker value: a refused read must leave the caller's variable alone, so it has to be
    // 0x1234 still afterwards.
    U16 data = 0x1234;
    EXPECT_EQ(XEmacPs_PhyRead(0, 2, &data), ZT_ERR_PHY_MDIO_BUSY);
    EXPECT_EQ(data, 0x1234);
    EXPECT_EQ(XEmacPs_PhyWrite(0, 0, 0x8000), ZT_ERR_PHY_MDIO_BUSY);
    hal::clear_console_capture();
    phy_init();
    // No read succeeded, so no read-modify-write wrote anything. The 88E1111's speed cannot
    // be told without its status register.
    EXPECT_TRUE(zt_sim::mdio::ops().empty());
    // The two sequences end differently on a dead bus. The 88E1510 one reports a failed
    // configuration, while the 88E1111 one stops at the speed it could not read.
    EXPECT_NE(hal::console_capture().find(v == 2 ? "#########configure PHY failed#########" : "speed mode error"),
              std::string::npos)
        << hal::console_capture();
  }
}

TEST_F(Phy, StuckOperationEndsByTheBound) {
  Attach(zt_sim::mdio::Chip::M88E1510);
  zt_sim::mdio::set_stuck(true);
  hal::clear_console_capture();
  const uint64_t t0 = hal::now_us();
  U16 data = 0x5555;
  EXPECT_EQ(XEmacPs_PhyRead(0, 2, &data), ZT_ERR_PHY_MDIO_BUSY);
  const uint64_t waited = hal::now_us() - t0;
  EXPECT_GE(waited, PHY_MDIO_WAIT_MAX_US);
  // The wait may overshoot the bound by less than 1 ms, which leaves room for the last polling
  // step. Time is virtual, so the limits do not depend on the load of the host.
  EXPECT_LT(waited, PHY_MDIO_WAIT_MAX_US + 1000);
  EXPECT_EQ(data, 0x5555);
  EXPECT_NE(hal::console_capture().find("not completed within"), std::string::npos);
  // The interface stays busy: the next access fails at once.
  EXPECT_EQ(XEmacPs_PhyWrite(0, 0, 0), ZT_ERR_PHY_MDIO_BUSY);
  // The stuck read was put on the bus and is recorded. The write after it was refused before
  // reaching the bus, so the count stays at one.
  EXPECT_EQ(zt_sim::mdio::ops().size(), 1u);
}

TEST_F(Phy, LinkStateFile) {
  Attach(zt_sim::mdio::Chip::M88E1111);
  // Attach plugs the cable, yet the link counts as down until the operstate file says up. An
  // unknown interface and a null name also give 0 rather than an error code.
  EXPECT_EQ(Net_PhyisLinkup("eth0"), 0u);
  zt_sim::mdio::write_operstate(true);
  EXPECT_EQ(Net_PhyisLinkup("eth0"), 1u);
  EXPECT_EQ(Net_PhyisLinkup("eth9"), 0u);
  EXPECT_EQ(Net_PhyisLinkup(nullptr), 0u);
}

// Keeps the ifconfig and route commands in their order and drops the rest of the journal. The
// emptiness test must come before a[0], which an empty command does not have.
std::vector<hal::Argv> ifconfig_of(const std::vector<hal::Argv>& j) {
  std::vector<hal::Argv> out;
  for (const auto& a : j)
    if (!a.empty() && (a[0] == "ifconfig" || a[0] == "route")) out.push_back(a);
  return out;
}

TEST_F(Phy, InvalidFactoryMacAndNoCable) {
  set_hw_version(0);
  zt_sim::fpga::set_slot(7);
  Status_Init();
  Attach(zt_sim::mdio::Chip::M88E1111, 0x2, /*cable=*/false);
  // An all-zero address is not usable, so IP_setMac() makes one itself. Its last byte is the slot
  // number: slot 7 gives 02:4e:71:ff:ff:07.
  const U8 zeros[6] = {0, 0, 0, 0, 0, 0};
  hal::link::sim_set_interface("eth0", zeros, 0);
  hal::clear_command_journal();
  hal::clear_console_capture();
  // The log may already hold reset writes from before, so the check below uses the difference:
  // four set-ups of three writes, 12 in all.
  const unsigned resets_before = zt_sim::fpga::writes_to(PHY_RESET_N).size();
  const uint64_t t0 = hal::now_us();
  IP_setMac();
  const std::vector<hal::Argv> want = {
      {"ifconfig", "eth0", "down"},
      {"ifconfig", "eth0", "hw", "ether", "02:4e:71:ff:ff:07"},
      {"ifconfig", "eth0", "up"},
  };
  EXPECT_EQ(ifconfig_of(hal::command_journal()), want);
  // Four set-ups, each after about eleven one-second looks.
  EXPECT_EQ(zt_sim::fpga::writes_to(PHY_RESET_N).size() - resets_before, 4u * 3u);
  // Four rounds of about eleven seconds make 44 s, all of it on the virtual clock.
  EXPECT_GE(hal::now_us() - t0, 44'000'000u);
  const std::string out = hal::console_capture();
  EXPECT_NE(out.find("eth0 can't link up: Fpga Reset Phy Cnt Time out"), std::string::npos);
  size_t timeouts = 0;
  for (size_t p = out.find("wait timeout"); p != std::string::npos; p = out.find("wait timeout", p + 1)) ++timeouts;
  EXPECT_EQ(timeouts, 4u);
  // The MAC still reaches the FPGA and the own record, which the record's set-up keeps.
  EXPECT_EQ(hal::sim_fpga().peek(TSIP_MAC_ADDH), 0x024E71u);
  // The address is split into two halves of 24 bits: bytes 0 to 2 go into ADDH and bytes 3 to 5
  // into ADDL, first byte highest.
  EXPECT_EQ(hal::sim_fpga().peek(TSIP_MAC_ADDL), 0xFFFF07u);
  Resource_Init(7);
  U8 mac[6] = {0};
  ASSERT_EQ(Resource_getMACAddress(7, mac), 0u);
  const U8 expect[6] = {0x02, 0x4E, 0x71, 0xFF, 0xFF, 0x07};
  EXPECT_EQ(memcmp(mac, expect, 6), 0);
}

TEST_F(Phy, FactoryMacWithCableIsUsedAtOnce) {
  set_hw_version(2);
  zt_sim::fpga::set_slot(3);
  Status_Init();
  Attach(zt_sim::mdio::Chip::M88E1510);
  phy_init();  // start-up step 6 brings the link up
  const U8 factory[6] = {0x00, 0x1C, 0x2B, 0x10, 0x20, 0x30};
  hal::link::sim_set_interface("eth0", factory, 0);
  hal::clear_command_journal();
  const uint64_t t0 = hal::now_us();
  IP_setMac();
  // Exact equality is possible because virtual time moves only through waits or explicit advances.
  // With the link already up, IP_setMac() must not wait at all.
  EXPECT_EQ(hal::now_us(), t0);
  // Entry 1 is the address command, between the down at entry 0 and the up, as in the sequence of
  // the test above.
  EXPECT_EQ(ifconfig_of(hal::command_journal())[1], (hal::Argv{"ifconfig", "eth0", "hw", "ether", "00:1c:2b:10:20:30"}));
  EXPECT_EQ(hal::sim_fpga().peek(TSIP_MAC_ADDH), 0x001C2Bu);
  EXPECT_EQ(hal::sim_fpga().peek(TSIP_MAC_ADDL), 0x102030u);
}

TEST_F(Phy, AddressCommands) {
  hal::clear_command_journal();
  EXPECT_EQ(IPconfig_SetIP(0xC0A8010Bu), 0u);
  EXPECT_EQ(IPconfig_SetLocalMask(0xFFFF0000u), 0u);
  EXPECT_EQ(IPconfig_SetDefaultGate(0xC0A80101u), 0u);
  const std::vector<hal::Argv> want = {
      {"ifconfig", "eth0", "192.168.1.11", "netmask", "255.255.255.0"},
      {"ifconfig", "eth0", "netmask", "255.255.0.0"},
      {"route", "del", "default"},
      {"route", "add", "default", "gw", "192.168.1.1"},
  };
  // The unfiltered journal is compared, so these calls may run no other command. The old default
  // route is deleted before the new one is added.
  EXPECT_EQ(hal::command_journal(), want);
  EXPECT_EQ(hal::sim_fpga().peek(PHY_REG_GATEWAY), 0xC0A80101u);
  EXPECT_NE(hal::console_capture().find("##debug## ifconfig eth0 192.168.1.11 netmask 255.255.255.0"),
            std::string::npos);
}

}  // namespace
