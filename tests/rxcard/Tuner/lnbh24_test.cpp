// LNBH24 supply driver on the simulated satellite cards: the bus traffic of each operation
// (bus, address, read-modify-write order), the fields it leaves alone, the diagnostic flags,
// the behaviour after a failed bus read or write, and one supply changed from two threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "Driver/FPGA/reg.h"
#include "Tuner/DVBS2/LNB/lnbh24.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "chips/card_fixture.h"
#include "chips/lnbh24_model.h"
#include "hal/clock.h"
#include "hal/sinks.h"

namespace {

using zt_sim::BoardType;
using zt_sim::I2cHub;

// The hub's record of a one-byte read and a one-byte write at a 7-bit address.
std::string Rd(uint8_t a7, uint8_t v) {
  char b[40];
  snprintf(b, sizeof b, "S %02X A %02X N P", (a7 << 1) | 1, v);
  return b;
}
std::string Wr(uint8_t a7, uint8_t v) {
  char b[40];
  snprintf(b, sizeof b, "S %02X A %02X A P", a7 << 1, v);
  return b;
}
std::string Join(std::initializer_list<std::string> parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : " ") + p;
  return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class Lnbh24Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buses open once per process: an 8-port free-to-air card first, so that the software
    // buses are among them.
    static bool soft_buses_open = false;
    if (!soft_buses_open) {
      Card(BoardType::S2Fta);
      soft_buses_open = true;
    }
    Card(BoardType::S2Fta);
  }
  void TearDown() override {
    card_.reset();
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
  }
  void Card(BoardType board) {
    card_.reset();
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    card_ = std::make_unique<zt_sim::CardFixture>(hub_, board, board == BoardType::S2Fta ? 3u : 4u, 1);
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    ASSERT_EQ(Tuner_OpenBuses(), 0);
    for (unsigned p = 0; p < card_->ports(); p += 2) {
      supply_[p] = std::make_unique<zt_sim::Lnbh24Model>();
      ASSERT_TRUE(card_->place("LNBH24", p, supply_[p].get()));
    }
    hub_.clear_log();
    hal::clear_console_capture();
  }
  std::string Console() {
    std::string s = hal::console_capture();
    hal::clear_console_capture();
    return s;
  }
  std::string AllBuses() {
    return hub_.log_text(0) + "|" + hub_.log_text(1) + "|" + hub_.log_text(I2cHub::soft_bus(0)) + "|" +
           hub_.log_text(I2cHub::soft_bus(1));
  }

  hal::VirtualClock clock_;
  I2cHub hub_;
  std::unique_ptr<zt_sim::CardFixture> card_;
  std::unique_ptr<zt_sim::Lnbh24Model> supply_[8];
};

TEST_F(Lnbh24Test, FieldHelpersTakeIdentifiersApart) {
  EXPECT_EQ(ChipGetFieldMask(0x00030160u), 0x60);
  EXPECT_EQ(ChipGetFieldSign(0x00030160u), CHIP_SIGNED);
  EXPECT_EQ(ChipGetFieldSign(FLNBH24_TEN), CHIP_UNSIGNED);
  EXPECT_EQ(ChipGetFieldPosition(0x60), 5);
  EXPECT_EQ(ChipGetFieldBits(0x60, 5), 2);
  EXPECT_EQ(ChipGetFieldPosition(FLNBH24_PCL), 7);
  EXPECT_EQ(ChipGetFieldBits(FLNBH24_PCL, 7), 1);
}

// 18 V on the even ports of both card types: three read-modify-writes and a read, on the
// port's bus and address, with the tone and PCL fields kept.
TEST_F(Lnbh24Test, HorizontalGoesToThePortsBusAndKeepsOtherFields) {
  struct Case {
    BoardType board;
    unsigned port;
    int bus;
    uint8_t a7;
  };
  const Case cases[] = {
      {BoardType::S2Fta, 0, 0, 0x0A},
      {BoardType::S2Fta, 2, 0, 0x08},
      {BoardType::S2Fta, 4, I2cHub::soft_bus(0), 0x0A},
      {BoardType::S2Fta, 6, I2cHub::soft_bus(0), 0x08},
      {BoardType::S2Ci, 0, 1, 0x08},
      {BoardType::S2Ci, 2, 1, 0x0A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << static_cast<int>(c.board) << " port " << c.port);
    Card(c.board);
    supply_[c.port]->set_reg(0xA0);  // PCL and the tone on
    LNBH24_SetPolarization(c.port, HORIZONTAL);
    EXPECT_EQ(supply_[c.port]->reg(), 0xBC);
    EXPECT_EQ(hub_.log_text(c.bus), Join({Rd(c.a7, 0xA0), Wr(c.a7, 0xA4), Rd(c.a7, 0xA4), Wr(c.a7, 0xB4),
                                          Rd(c.a7, 0xB4), Wr(c.a7, 0xBC), Rd(c.a7, 0xBC)}));
    EXPECT_EQ(Console(), "LNBH24_SetPolarization succ! sReg: 0xBC \r\n ");
  }
}

TEST_F(Lnbh24Test, PolarizationAndToneChangeOnlyTheirFields) {
  struct Case {
    const char* name;
    void (*op)(U32);
    uint8_t before, after;
    unsigned writes;
    const char* console;
  };
  const Case cases[] = {
      {"vertical", [](U32 p) { LNBH24_SetPolarization(p, VERTICAL); }, 0xE8, 0xF4, 3,
       "LNBH24_SetPolarization succ! sReg: 0xF4 \r\n "},
      {"off keeps tone and voltage", [](U32 p) { LNBH24_SetPolarization(p, NOPOLARIZATION); }, 0xBC, 0xB8, 1,
       "LNBH24_SetPolarization succ! sReg: 0xB8 \r\n "},
      {"unknown polarization", [](U32 p) { LNBH24_SetPolarization(p, static_cast<LNB_Polarization_t>(3)); }, 0x9C,
       0x9C, 0, "LNBH24_SetPolarization succ! sReg: 0x9C \r\n "},
      {"tone on", [](U32 p) { LNBH24_SetLnb(p, LNB_TONE_22KHZ); }, 0x9C, 0xFC, 2, "LNBH24_SetLnb succ!\r\n "},
      {"tone off", [](U32 p) { LNBH24_SetLnb(p, LNB_TONE_OFF); }, 0xFC, 0x9C, 2, "LNBH24_SetLnb succ!\r\n "},
      {"tone 2", [](U32 p) { LNBH24_SetLnb(p, static_cast<LNB_ToneState_t>(2)); }, 0xFC, 0xFC, 0,
       "LNBH24_SetLnb succ!\r\n "},
      {"power off", [](U32 p) { EXPECT_EQ(LNBH24_SetPower(p, LNB_STATUS_OFF), 0); }, 0xFC, 0xF8, 1, ""},
      {"power on", [](U32 p) { EXPECT_EQ(LNBH24_SetPower(p, LNB_STATUS_ON), 0); }, 0xF8, 0xFC, 1, ""},
      {"power 2", [](U32 p) { EXPECT_EQ(LNBH24_SetPower(p, static_cast<LNB_Power_t>(2)), 0); }, 0xF8, 0xF8, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    supply_[0]->set_reg(c.before);
    const unsigned writes = supply_[0]->writes();
    c.op(0);
    EXPECT_EQ(supply_[0]->reg(), c.after);
    EXPECT_EQ(supply_[0]->writes() - writes, c.writes);
    EXPECT_EQ(Console(), c.console);
  }
  // The order of the tone's two fields: ISEL before TEN when switching off.
  hub_.clear_log();
  supply_[0]->set_reg(0xFC);
  LNBH24_SetLnb(0, LNB_TONE_OFF);
  EXPECT_EQ(hub_.log_text(0), Join({Rd(0x0A, 0xFC), Wr(0x0A, 0xBC), Rd(0x0A, 0xBC), Wr(0x0A, 0x9C)}));
}

TEST_F(Lnbh24Test, PortsWithoutSupplyMakeNoTransactionAndPrintNothing) {
  for (U32 port : {1u, 3u, 5u, 7u, 8u}) {
    SCOPED_TRACE(port);
    LNB_Power_t power = static_cast<LNB_Power_t>(7);
    LNB_Status_t status = static_cast<LNB_Status_t>(7);
    EXPECT_EQ(LNBH24_Init(port), LNB_NO_ERR);
    LNBH24_SetLnb(port, LNB_TONE_22KHZ);
    LNBH24_SetPolarization(port, HORIZONTAL);
    EXPECT_EQ(LNBH24_SetPower(port, LNB_STATUS_ON), 0);
    EXPECT_EQ(LNBH24_GetPower(port, &power), LNB_NO_ERR);
    EXPECT_EQ(power, 7u);
    EXPECT_EQ(LNBH24_GetStatus(port, &status), LNB_ERR);
    EXPECT_EQ(status, 7u);
    EXPECT_NE(ChipSetField(port, FLNBH24_EN, 1), 0);
  }
  // Ports 4-7 do not exist on the CI card.
  Card(BoardType::S2Ci);
  LNBH24_SetPolarization(4, HORIZONTAL);
  EXPECT_EQ(AllBuses(), "|||");
  EXPECT_EQ(Console(), "");
}

TEST_F(Lnbh24Test, StatusAndPowerReadTheRegister) {
  struct Case {
    bool olf, otf;
    LNB_Status_t status;
  };
  for (const Case& c : {Case{false, false, LNB_STATUS_NORMAL}, Case{true, false, LNB_STATUS_SHORT_CIRCUIT},
                        Case{false, true, LNB_STATUS_OVER_TEMPERATURE},
                        Case{true, true, LNB_STATUS_SHORTCIRCUIT_OVERTEMPERATURE}}) {
    supply_[2]->set_flags(c.olf, c.otf);
    LNB_Status_t status = static_cast<LNB_Status_t>(9);
    EXPECT_EQ(LNBH24_GetStatus(2, &status), LNB_NO_ERR);
    EXPECT_EQ(status, c.status);
  }
  LNB_Power_t power = LNB_STATUS_OFF;
  supply_[2]->set_reg(0x04);
  EXPECT_EQ(LNBH24_GetPower(2, &power), LNB_NO_ERR);
  EXPECT_EQ(power, LNB_STATUS_ON);
  supply_[2]->set_reg(0x00);
  EXPECT_EQ(LNBH24_GetPower(2, &power), LNB_NO_ERR);
  EXPECT_EQ(power, LNB_STATUS_OFF);

  // A failed read gives LNB_ERR and leaves both answers untouched.
  hub_.inject_nack(0, 0x08);
  LNB_Status_t status = static_cast<LNB_Status_t>(9);
  power = static_cast<LNB_Power_t>(9);
  EXPECT_EQ(LNBH24_GetStatus(2, &status), LNB_ERR);
  EXPECT_EQ(status, 9u);
  EXPECT_EQ(LNBH24_GetPower(2, &power), LNB_NO_ERR);
  EXPECT_EQ(power, 9u);
}

TEST_F(Lnbh24Test, InitWritesTheInitialValueThenWaits) {
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(LNBH24_Init(4), LNB_NO_ERR);
  EXPECT_EQ(hub_.log_text(I2cHub::soft_bus(0)), Wr(0x0A, 0xC8));
  EXPECT_EQ(supply_[4]->reg(), 0xC8);
  EXPECT_EQ(hal::now_us() - t0, 25'000u);
  // The supply stays off and the tone off; only the voltage select moves.
  ASSERT_EQ(supply_[4]->changes().size(), 1u);
  EXPECT_FALSE(supply_[4]->changes()[0].enabled);
  EXPECT_FALSE(supply_[4]->changes()[0].tone);

  hub_.inject_nack(0, 0x0A);
  const uint64_t t1 = hal::now_us();
  EXPECT_EQ(LNBH24_Init(0), LNB_ERR);
  EXPECT_EQ(hal::now_us(), t1);
}

// A field write whose read failed has no register byte to merge into: nothing is written
// (the byte could switch 18 V or the tone) and the read's failure is given.
TEST_F(Lnbh24Test, FailedReadWritesNothing) {
  supply_[0]->set_reg(0x80);
  hub_.inject_nack(0, 0x0A);
  EXPECT_NE(ChipSetField(0, FLNBH24_VSEL, 1), 0);
  LNBH24_SetLnb(0, LNB_TONE_22KHZ);
  EXPECT_EQ(supply_[0]->writes(), 0u);
  EXPECT_EQ(supply_[0]->reg(), 0x80);
  EXPECT_EQ(hub_.log_text(0), "S 15 N P S 15 N P S 15 N P");
  // The bus layer adds its own lines between the driver's.
  const std::string console = Console();
  const std::string line = "ChipSetField  ChipGetOneRegister fail!\r\n ";
  size_t count = 0;
  for (size_t at = console.find(line); at != std::string::npos; at = console.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(EndsWith(console, "LNBH24_SetLnb fail!\r\n ")) << console;
}

// Field writes refused while the read-back succeeds: the polarisation reports its failure.
TEST_F(Lnbh24Test, PolarizationReportsFailedFieldWrites) {
  supply_[0]->set_reg(0x80);
  hub_.inject_nack(0, 0x0A, 1);
  LNBH24_SetPolarization(0, HORIZONTAL);
  EXPECT_EQ(supply_[0]->writes(), 0u);
  const std::string console = Console();
  EXPECT_TRUE(EndsWith(console, "LNBH24_SetPolarization fail!\r\n ")) << console;
  EXPECT_EQ(console.find("succ"), std::string::npos);
}

TEST_F(Lnbh24Test, SupplyLogTimesEachChange) {
  LNBH24_SetPolarization(6, VERTICAL);
  clock_.sleep_us(1000);
  LNBH24_SetLnb(6, LNB_TONE_22KHZ);
  const auto changes = supply_[6]->changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0].enabled);
  EXPECT_FALSE(changes[0].volts18);
  EXPECT_FALSE(changes[0].tone);
  EXPECT_TRUE(changes[1].tone);
  EXPECT_GE(changes[1].time_us - changes[0].time_us, 1000u);
}

// Two threads changing different fields of one supply: neither change is lost.
TEST_F(Lnbh24Test, ConcurrentFieldChangesOnOneSupplyBothLand) {
  for (int round = 0; round < 50; ++round) {
    supply_[0]->set_reg(0x00);
    std::thread a([] { LNBH24_SetPower(0, LNB_STATUS_ON); });
    std::thread b([] { LNBH24_SetLnb(0, LNB_TONE_22KHZ); });
    a.join();
    b.join();
    ASSERT_EQ(supply_[0]->reg(), 0x64) << "round " << round;
  }
}

}  // namespace
