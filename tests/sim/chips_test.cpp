// Common pieces of the chip models: the register space and the demodulators' framing, the
// tuner bypass junction, and the tuner reset through the receiver FPGA model.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "chips/card_fixture.h"
#include "chips/framed_device.h"
#include "chips/probe_chip.h"
#include "chips/tuner_bypass.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/i2c.h"
#include "hal/regwin.h"
#include "i2c/hub.h"

namespace {

using zt_sim::I2cHub;

bool Write(I2cHub& hub, int bus, uint8_t address, std::vector<uint8_t> bytes) {
  hal::I2cMessage m{address, false, bytes.data(), static_cast<uint16_t>(bytes.size())};
  return hub.transfer(bus, &m, 1);
}

std::vector<uint8_t> Read(I2cHub& hub, int bus, uint8_t address, size_t n, bool* ok = nullptr) {
  std::vector<uint8_t> out(n);
  hal::I2cMessage m{address, true, out.data(), static_cast<uint16_t>(n)};
  const bool r = hub.transfer(bus, &m, 1);
  if (ok) *ok = r;
  return out;
}

}  // namespace

TEST(RegisterSpace, BigEndianWordsInASparseSpace) {
  zt_sim::RegisterSpace s;
  s.set32(0x001020, 0xAABBCCDD);
  EXPECT_EQ(s.get8(0x001020), 0xAA);
  EXPECT_EQ(s.get16(0x001022), 0xCCDD);
  s.set32(0xFFFFFE, 0x01020304);  // wraps at 24 bits
  EXPECT_EQ(s.get16(0xFFFFFE), 0x0102);
  EXPECT_EQ(s.get16(0x000000), 0x0304);
  s.set16(0x0000FF, 0xBEEF);  // across a page
  EXPECT_EQ(s.get16(0x0000FF), 0xBEEF);
  EXPECT_EQ(s.get32(0x123456), 0u);  // never written
  EXPECT_EQ(s.pages(), 4u);
  s.clear();
  EXPECT_EQ(s.get32(0x001020), 0u);
}

TEST(Framing, AddressThenDataAutoIncrementAndThreeByteWriteSetsTheReadPointer) {
  I2cHub hub;
  zt_sim::FramedDevice chip;
  hub.attach(1, 0x15, &chip);
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  chip.space().on_write(0x001000, 0x001FFF, [&](uint32_t a, uint32_t n) { writes.emplace_back(a, n); });
  uint32_t polls = 0;
  chip.space().on_read(0x002000, 0x002003, [&](uint32_t a) {
    if (a == 0x002000) chip.space().set32(0x002000, ++polls);  // worked out at each access
  });

  ASSERT_TRUE(Write(hub, 1, 0x15, {0x00, 0x0F, 0xFE, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(chip.space().get32(0x000FFE), 0x11223344u);
  EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x001000, 2}}));  // the part in range, once
  EXPECT_EQ(chip.read_pointer(), 0u);  // data writes leave the pointer

  ASSERT_TRUE(Write(hub, 1, 0x15, {0x00, 0x0F, 0xFF}));
  EXPECT_EQ(chip.read_pointer(), 0x000FFFu);
  EXPECT_EQ(Read(hub, 1, 0x15, 3), (std::vector<uint8_t>{0x22, 0x33, 0x44}));
  EXPECT_EQ(Read(hub, 1, 0x15, 1), (std::vector<uint8_t>{0x00}));  // reads go on from there
  EXPECT_EQ(chip.read_pointer(), 0x001003u);

  ASSERT_TRUE(Write(hub, 1, 0x15, {0x00, 0x10}));  // too short: nothing
  EXPECT_EQ(chip.read_pointer(), 0x001003u);
  EXPECT_EQ(writes.size(), 1u);

  for (uint32_t want : {1u, 2u}) {
    ASSERT_TRUE(Write(hub, 1, 0x15, {0x00, 0x20, 0x00}));
    EXPECT_EQ(Read(hub, 1, 0x15, 4), (std::vector<uint8_t>{0, 0, 0, static_cast<uint8_t>(want)}));
  }
}

TEST(Bypass, ReachesTheTunerOfTheOneOpenGateAndRecordsConflicts) {
  I2cHub hub;
  zt_sim::ProbeChip tuner0("t0"), tuner1("t1");
  zt_sim::BypassGate gate0(&tuner0, nullptr, "port0"), gate1(&tuner1, nullptr, "port1");
  zt_sim::BypassJunction junction;
  junction.add(&gate0);
  junction.add(&gate1);
  hub.attach(0, 0x60, &junction);

  EXPECT_FALSE(Write(hub, 0, 0x60, {0x01, 0x02}));  // none open
  EXPECT_EQ(hub.log_text(0), "S C0 N P");
  EXPECT_TRUE(tuner0.transactions().empty());

  gate1.set_open(true);
  EXPECT_TRUE(Write(hub, 0, 0x60, {0x01, 0x02}));
  tuner1.respond({0x5A});
  EXPECT_EQ(Read(hub, 0, 0x60, 1), (std::vector<uint8_t>{0x5A}));
  EXPECT_TRUE(tuner0.transactions().empty());
  EXPECT_EQ(tuner1.transactions(), (std::vector<std::string>{"W 01 02", "R 5A"}));
  EXPECT_EQ(junction.conflicts(), 0u);

  gate0.set_open(true);
  tuner0.respond({0x0F});
  tuner1.respond({0xF3});
  EXPECT_EQ(Read(hub, 0, 0x60, 1), (std::vector<uint8_t>{0x03}));  // both drive the line
  EXPECT_EQ(junction.conflicts(), 1u);
  EXPECT_EQ(junction.conflict_log(), std::vector<std::string>{"port0+port1"});
  EXPECT_EQ(tuner0.transactions(), std::vector<std::string>{"R 0F"});

  gate0.set_open(false);
  gate1.set_open(false);
  EXPECT_FALSE(Write(hub, 0, 0x60, {0x03}));
}

// Register 0x11 of the FPGA model resets each port's demodulator and tuner: held, they answer
// nothing; released, they have lost their state. The LNB supplies stay as they are.
TEST(TunerReset, PortBitsHoldTheirChipsInTheBoardsBitOrder) {
  hal::VirtualClock clock;
  hal::set_clock(&clock);
  I2cHub hub;
  auto reset_reg = [](uint32_t v) { hal::sim_fpga().write(zt_sim::rxfpga::kTunerReset, v); };
  {
    zt_sim::CardFixture card(hub, zt_sim::BoardType::TT2);
    zt_sim::FramedDevice demod1(&card.reset(1));  // port 1's model in place of its probe
    EXPECT_FALSE(card.place("AVL6381", 1, &demod1));  // not on this card
    ASSERT_TRUE(card.place("AVL6882", 1, &demod1));
    reset_reg(0xFF);
    ASSERT_TRUE(Write(hub, 1, 0x14, {0x00, 0x00, 0x10, 0xAB}));
    card.bypass(1)->set_open(true);
    ASSERT_TRUE(Write(hub, 1, 0x60, {0x01}));

    reset_reg(0xFD);  // port 1 held
    EXPECT_FALSE(Write(hub, 1, 0x14, {0x00, 0x00, 0x10}));
    EXPECT_FALSE(Write(hub, 1, 0x60, {0x01}));   // its bypass is gone with it
    EXPECT_TRUE(Write(hub, 1, 0x15, {0x00}));    // port 0 is not held
    reset_reg(0xFF);
    ASSERT_TRUE(Write(hub, 1, 0x14, {0x00, 0x00, 0x10}));
    EXPECT_EQ(Read(hub, 1, 0x14, 1), std::vector<uint8_t>{0x00});  // the register is lost
    EXPECT_FALSE(Write(hub, 1, 0x60, {0x01}));                     // the bypass stays closed
    card.bypass(1)->set_open(true);
    EXPECT_TRUE(Write(hub, 1, 0x60, {0x02}));
    EXPECT_EQ(card.chip("MxL608", 1)->transactions(), (std::vector<std::string>{"W 01", "reset", "W 02"}));
  }
  {
    zt_sim::CardFixture card(hub, zt_sim::BoardType::S2Fta, 3);
    reset_reg(0xFF);
    reset_reg(0xF7);  // bit 3: port 0 on this board
    EXPECT_FALSE(Write(hub, 0, 0x0C, {0x00}));
    EXPECT_TRUE(Write(hub, 1, 0x0D, {0x00}));  // port 3 (bit 0) runs
    reset_reg(0x00);  // every port held; the LNB supplies are not on these bits
    EXPECT_TRUE(Write(hub, 0, 0x0A, {0x15}));
    EXPECT_TRUE(Write(hub, 0, 0x08, {0x15}));
    EXPECT_FALSE(Write(hub, 1, 0x0D, {0x00}));
  }
  hal::set_clock(nullptr);
}

TEST(CardFixture, BoardRegistersAndPlacements) {
  I2cHub hub;
  zt_sim::CardFixture card(hub, zt_sim::BoardType::S2Fta, 2, 5);
  EXPECT_EQ(hal::sim_fpga().peek(zt_sim::rxfpga::kTunerType), 2u);
  EXPECT_EQ(hal::sim_fpga().peek(zt_sim::rxfpga::kTunerNumber), 2u);
  EXPECT_EQ(card.ports(), 8u);
  EXPECT_NE(card.chip("AVL6211", 7), nullptr);
  EXPECT_NE(card.chip("LNBH24", 6), nullptr);
  EXPECT_EQ(card.chip("LNBH24", 1), nullptr);
  EXPECT_EQ(card.bypass(0), nullptr);  // the satellite tuners sit behind the AVL6211's repeater
  // Each demodulator is alone at its place.
  std::set<std::pair<int, uint8_t>> seen;
  for (const auto& p : card.places()) {
    if (p.where == zt_sim::ChipPlace::OnBus) {
      EXPECT_TRUE(seen.insert({p.bus, p.address}).second) << p.chip;
    }
  }
}
