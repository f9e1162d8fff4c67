// The AVL6211 and RDA5815M models on the simulated satellite cards, driven by hand-made register
// transfers through the board's buses (no chip driver): the patch stand-in, the boot ROM on
// every port of both card types (ports 4-7 of the free-to-air card through the bit-level slave),
// the command word in virtual time, locking on the RF scene and the status words, the repeater
// to the tuner with its busy time and stuck fault, and the tuner's tuned frequency.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Tuner/IBSP.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "avl6211/avl6211_fw.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "chips/avl6211_model.h"
#include "chips/card_fixture.h"
#include "chips/rda5815m_model.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/regwin.h"
#include "i2c/hub.h"
#include "rf/scene.h"

namespace {

using zt_sim::Avl6211Model;
using zt_sim::BoardType;
using zt_sim::I2cHub;
using zt_sim::Rda5815mModel;
namespace rf = zt_sim::rf;

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

struct Block {
  uint32_t address;
  const uint8_t* data;
  uint32_t length;
};

// The documented walk of the patch: L, then {n, skipped byte, 24-bit address, n bytes} while the
// block starts below L; nullopt when a block runs past the image.
std::optional<std::vector<Block>> Walk(const uint8_t* img, size_t size) {
  if (size < 4) return std::nullopt;
  const uint32_t l = Be32(img);
  std::vector<Block> out;
  size_t o = 4;
  while (o < l) {
    if (o + 8 > size) return std::nullopt;
    const uint32_t n = Be32(img + o);
    if (n > size - o - 8) return std::nullopt;
    out.push_back({Be32(img + o + 4) & 0xFFFFFF, img + o + 8, n});
    o += 8 + n;
  }
  return out;
}

// One port's demodulator reached through the board support (buses 0, 1 and the software buses).
class Chip {
 public:
  explicit Chip(unsigned port) : port_(port) { chip_.m_SlaveAddr = port % 2 == 0 ? 0x0C : 0x0D; }

  bool write(uint32_t a, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> b = {uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    b.insert(b.end(), data.begin(), data.end());
    U16 n = static_cast<U16>(b.size());
    return AVL_DVBSx_IBSP_I2CWrite(port_, &chip_, b.data(), &n) == 0;
  }
  bool write16(uint32_t a, uint16_t v) { return write(a, {uint8_t(v >> 8), uint8_t(v)}); }
  bool write32(uint32_t a, uint32_t v) {
    return write(a, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  std::optional<std::vector<uint8_t>> read(uint32_t a, uint16_t n) {
    if (!write(a, {})) return std::nullopt;
    std::vector<uint8_t> out(n);
    U16 size = n;
    if (AVL_DVBSx_IBSP_I2CRead(port_, &chip_, out.data(), &size) != 0) return std::nullopt;
    return out;
  }
  uint32_t read32(uint32_t a) {
    const auto b = read(a, 4);
    return b ? Be32(b->data()) : 0xDEADBEEF;
  }
  uint32_t read16(uint32_t a) {
    const auto b = read(a, 2);
    return b ? uint32_t{(*b)[0]} << 8 | (*b)[1] : 0xDEADBEEF;
  }

  // PLL of the cards' configuration (27 MHz reference), in the documented order.
  void pll() {
    for (const auto& [a, v] : std::vector<std::pair<uint32_t, uint32_t>>{
             {0x6C4100, 111}, {0x6C41C0, 111}, {0x6C40C0, 2}, {0x6C4080, 7}, {0x6C4140, 4},
             {0x6C4180, 2}, {0x6C4200, 1}, {0x6C4000, 0}, {0x6C4000, 1}})
      ASSERT_TRUE(write32(a, v));
  }
  // Hold the core, download in pieces of at most 60 data bytes, clear the words, release.
  void download(const uint8_t* img, size_t size) {
    ASSERT_TRUE(write32(0x600000, 0));
    const auto blocks = Walk(img, size);
    ASSERT_TRUE(blocks);
    for (const Block& b : *blocks)
      for (uint32_t o = 0; o < b.length; o += 60)
        ASSERT_TRUE(write(b.address + o, std::vector<uint8_t>(b.data + o, b.data + std::min(b.length, o + 60))));
    write32(0, 0x3FFC);
    write16(0x434, 0);
    write32(0x42C, 0);
    write32(0x430, 0);
    ASSERT_TRUE(write32(0x600000, 1));
  }
  void command(uint8_t op) { ASSERT_TRUE(write16(0x400, op)); }
  // A repeater command ending at 0x417, as the driver lays it out, once the repeater is idle.
  void repeater(std::vector<uint8_t> cmd) {
    ASSERT_EQ(read16(0x416) & 0xFF, 0u);
    ASSERT_TRUE(write(0x418 - cmd.size(), cmd));
  }
  void tuner_write(uint8_t reg, uint8_t value) { repeater({0x00, reg, value, 0x02, 0x18, 0x02}); }

 private:
  unsigned port_;
  AVL_DVBSx_Chip chip_{};
};

// A satellite card on a manual virtual clock, started as the receiver application starts it.
class Avl6211Card : public ::testing::Test {
 protected:
  Avl6211Card() : clock_(false) { hal::set_clock(&clock_); }
  ~Avl6211Card() override {
    card_.reset();
    hal::set_clock(nullptr);
  }

  void Card(BoardType board, uint32_t tuner_number = 4) {
    demods_.clear();
    tuners_.clear();
    card_.reset();
    // The buses open once per process: on the free-to-air card, so its software buses are open.
    // The type check's retries sleep: let the clock run through them.
    clock_.set_auto_advance(true);
    static const bool opened = [this] {
      card_ = std::make_unique<zt_sim::CardFixture>(hub_, BoardType::S2Fta, 0, 1);
      FPGA_REG_Map();
      Tuner_ResetForTest();
      Tuner_checkType();
      const bool ok = Tuner_OpenBuses() == 0;
      card_.reset();
      return ok;
    }();
    ASSERT_TRUE(opened);
    card_ = std::make_unique<zt_sim::CardFixture>(hub_, board, tuner_number, 1);
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    clock_.set_auto_advance(false);
    hal::sim_fpga().write(zt_sim::rxfpga::kTunerReset, 0xFF);
    demods_.resize(card_->ports());
    tuners_.resize(card_->ports());
  }
  Avl6211Model& Place(unsigned port) {
    tuners_[port] = std::make_unique<Rda5815mModel>(port, scene_);
    demods_[port] = std::make_unique<Avl6211Model>(port, &card_->reset(port), scene_, tuners_[port].get());
    EXPECT_TRUE(card_->place("AVL6211", port, demods_[port].get()));
    return *demods_[port];
  }
  // Place, boot and wait for the ready word.
  Avl6211Model& Boot(unsigned port) {
    Avl6211Model& m = Place(port);
    Chip c(port);
    c.pll();
    c.download(ucPatchData, sizeof ucPatchData);
    ms(5);
    return m;
  }
  // Tune the port's tuner through the repeater as a lock's tuning steps do.
  void Tune(unsigned port, uint32_t mhz, uint8_t filter) {
    Chip c(port);
    c.repeater({0x00, 0x01, 0x01});  // speed byte 0x416, then INIT
    ms(1);
    const uint32_t word = mhz * Rda5815mModel::kPllPerMhz;
    const std::vector<std::pair<uint8_t, uint8_t>> steps = {
        {0x04, 0xC1}, {0x2B, 0x95}, {0x07, uint8_t(word >> 24)}, {0x08, uint8_t(word >> 16)},
        {0x09, uint8_t(word >> 8)}, {0x0A, uint8_t(word)}, {0x0B, filter}, {0x04, 0xC3}, {0x2B, 0x97}};
    for (const auto& [r, v] : steps) {
      c.tuner_write(r, v);
      ms(1);
    }
    ASSERT_EQ(c.read16(0x416) & 0xFF, 0u);  // the last write has run
  }
  void ms(uint64_t n) { clock_.advance(n * 1000); }

  hal::VirtualClock clock_;
  I2cHub hub_;
  rf::Scene scene_;
  std::vector<std::unique_ptr<Rda5815mModel>> tuners_;
  std::vector<std::unique_ptr<Avl6211Model>> demods_;
  std::unique_ptr<zt_sim::CardFixture> card_;  // after the models: detached before they go
};

rf::Carrier S2Carrier() {
  rf::Carrier c;
  c.standard = rf::Standard::DvbS2;
  c.frequency_hz = 1310000000;
  c.symbol_rate = 27500000;
  c.modulation = rf::Modulation::Psk8;
  c.code_rate = rf::CodeRate::R3_4;
  c.cn_db = 12.34;
  c.level_dbm = -40;
  c.ber = 2e-7;
  c.per = 1e-3;
  c.offset_hz = 250000;
  c.pilots = true;
  c.rolloff = 1;
  return c;
}

// Acquisition settings for a carrier: either standard, automatic, 5 MHz half range.
void Acquire(Chip& c, uint32_t symbol_rate, uint16_t decode = 0x14, bool manual = false) {
  ASSERT_TRUE(c.write16(0x646, 1));
  ASSERT_TRUE(c.write16(0x5A8, 500));
  ASSERT_TRUE(c.write32(0x470, 0));
  ASSERT_TRUE(c.write16(0x5D0, manual ? 1 : 0));
  ASSERT_TRUE(c.write16(0x63E, decode));
  ASSERT_TRUE(c.write16(0x640, 0));
  ASSERT_TRUE(c.write32(0x490, symbol_rate));
  c.command(0x02);
}

}  // namespace

// ---- the patch stand-in ----

TEST(Avl6211Firmware, StandInHasTheDocumentedLayoutAndManifest) {
  EXPECT_TRUE(AVL6211_FwStandIn);
  ASSERT_EQ(sizeof ucPatchData, 4780u);
  EXPECT_EQ(Be32(ucPatchData), 4776u);
  const auto blocks = Walk(ucPatchData, sizeof ucPatchData);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 9u);
  size_t used = 4;
  for (const Block& b : *blocks) {
    EXPECT_EQ(b.length % 2, 0u);
    used += 8 + b.length;
  }
  EXPECT_EQ(used, sizeof ucPatchData);
  const Block& m = blocks->back();
  EXPECT_EQ(m.address, Avl6211Model::kManifestAddress);
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(m.data), 4), "ZTFW");
  EXPECT_EQ(m.data[4], Avl6211Model::kManifestChip);
  const size_t k = uint32_t{m.data[6]} << 8 | m.data[7];
  ASSERT_EQ(k, 8u);
  ASSERT_EQ(m.length, 12 + 12 * k);
  for (size_t i = 0; i < k; ++i) {
    const uint8_t* e = m.data + 12 + 12 * i;
    EXPECT_EQ(Be32(e), (*blocks)[i].address);
    EXPECT_EQ(Be32(e + 4), (*blocks)[i].length);
    EXPECT_EQ(Be32(e + 8), crc32(0, (*blocks)[i].data, (*blocks)[i].length));
    EXPECT_GE((*blocks)[i].address, 0x10000u);  // clear of every register the driver uses
  }
}

// ---- boot ----

// Every port of both satellite cards (8 on the free-to-air card: 4-7 on the software buses):
// silent while held in reset, then the boot ROM starts the downloaded patch 5 ms after release.
TEST_F(Avl6211Card, BootsOnEveryPortOfBothSatelliteCards) {
  for (auto [board, number] : {std::pair{BoardType::S2Ci, 4u}, std::pair{BoardType::S2Fta, 0u}}) {
    Card(board, number);
    ASSERT_EQ(card_->ports(), board == BoardType::S2Fta ? 8u : 4u);
    for (unsigned port = 0; port < card_->ports(); ++port) {
      SCOPED_TRACE(testing::Message() << "board " << int(board) << " port " << port);
      Avl6211Model& m = Place(port);
      Chip c(port);
      card_->reset(port).set(true);
      EXPECT_FALSE(c.write32(0x600000, 0));  // held: not even the address is acknowledged
      card_->reset(port).set(false);
      EXPECT_EQ(c.read32(0x100000), 0x01020003u);
      c.pll();
      c.download(ucPatchData, sizeof ucPatchData);
      ms(4);
      EXPECT_FALSE(m.ready());
      EXPECT_EQ(c.read16(0x434), 0u);
      ms(1);
      EXPECT_EQ(m.boot_fault(), "");
      EXPECT_TRUE(m.ready());
      EXPECT_EQ(c.read16(0x434), 0xA55Au);
      EXPECT_EQ(c.read32(0x4B8), 0x01000306u);
      EXPECT_EQ(c.read16(0x2632), 1u);
      EXPECT_EQ(c.read32(0x600000), 1u);
    }
  }
}

TEST_F(Avl6211Card, BootRomRefusesWhatWouldNotRun) {
  Card(BoardType::S2Ci);
  std::vector<uint8_t> bad(ucPatchData, ucPatchData + sizeof ucPatchData);
  bad[4 + 8 + 100] ^= 0x01;  // one byte of the first block
  // The manifest is the last 108 bytes; its first entry's length at bytes 16-19.
  std::vector<uint8_t> huge(ucPatchData, ucPatchData + sizeof ucPatchData);
  for (size_t i = 0; i < 4; ++i) huge[sizeof ucPatchData - 108 + 16 + i] = 0xFF;
  // L short of the manifest block: it is never downloaded.
  std::vector<uint8_t> short_l(ucPatchData, ucPatchData + sizeof ucPatchData);
  short_l[2] = 0x12;
  short_l[3] = 0x34;  // 4660 = 4776 - (8 + 108)
  struct Case {
    const char* name;
    bool pll;
    const std::vector<uint8_t> image;
    const char* fault;
  } cases[] = {
      {"no PLL", false, std::vector<uint8_t>(ucPatchData, ucPatchData + sizeof ucPatchData), "PLL not programmed"},
      {"changed byte", true, bad, "block 0 at 0x010000: CRC"},
      {"block length past the address space", true, huge, "bad manifest"},
      {"no manifest", true, short_l, "no manifest"},
  };
  unsigned port = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Avl6211Model& m = Place(port);
    Chip c(port++);
    if (k.pll) c.pll();
    c.download(k.image.data(), k.image.size());
    ms(50);
    EXPECT_FALSE(m.ready());
    EXPECT_EQ(m.boot_fault(), k.fault);
    EXPECT_EQ(c.read16(0x434), 0u);
  }
  // A reset of the port forgets everything: the chip boots again from scratch.
  Avl6211Model& m = *demods_[1];
  card_->reset(1).set(true);
  card_->reset(1).set(false);
  Chip c(1);
  c.pll();
  c.download(ucPatchData, sizeof ucPatchData);
  ms(5);
  EXPECT_TRUE(m.ready());
  EXPECT_EQ(m.boots(), 2u);
}

// ---- firmware commands ----

TEST_F(Avl6211Card, CommandsRunInVirtualTime) {
  Card(BoardType::S2Ci);
  Avl6211Model& m = Boot(2);
  Chip c(2);
  c.command(0x05);  // SLEEP: 5 ms
  ms(4);
  EXPECT_EQ(c.read16(0x400), 0x0005u);
  ms(1);
  EXPECT_EQ(c.read16(0x400), 0u);
  EXPECT_EQ(c.read16(0x2632), 0u);
  c.command(0x06);  // WAKE
  ms(5);
  EXPECT_EQ(c.read16(0x2632), 1u);
  c.command(0x04);  // HALT: 1 ms
  ms(1);
  EXPECT_EQ(c.read16(0x400), 0u);
  EXPECT_EQ(m.commands(), (std::vector<uint8_t>{0x05, 0x06, 0x04}));
  m.set_sleeping(true);
  EXPECT_EQ(c.read16(0x2632), 0u);
}

// ---- the tuner and the receiver ----

TEST_F(Avl6211Card, TunerPublishesItsFrequencyAndFilter) {
  Card(BoardType::S2Fta, 0);
  Boot(5);
  Tune(5, 1150, 0x40 | 22);
  EXPECT_EQ(tuners_[5]->tuned_hz(), 1150000000u);
  EXPECT_EQ(tuners_[5]->bandwidth_mhz(), 22u);
  EXPECT_EQ(scene_.tuned(5), 1150000000u);
  const auto w = tuners_[5]->writes();
  ASSERT_EQ(w.size(), 9u);
  // 1150 MHz: word 89,322,800 = 05 52 F5 30.
  EXPECT_EQ(w[2], std::make_pair(uint8_t{0x07}, uint8_t{0x05}));
  EXPECT_EQ(w[3], std::make_pair(uint8_t{0x08}, uint8_t{0x52}));
  EXPECT_EQ(w[4], std::make_pair(uint8_t{0x09}, uint8_t{0xF5}));
  EXPECT_EQ(w[5], std::make_pair(uint8_t{0x0A}, uint8_t{0x30}));
  // A tuning that stops before its last step changes nothing.
  Chip c(5);
  c.tuner_write(0x07, 0x06);
  ms(1);
  EXPECT_EQ(scene_.tuned(5), 1150000000u);
}

TEST(Rda5815mModel, ChecksTheKnownRowsOfTheInitialList) {
  std::vector<std::pair<uint8_t, uint8_t>> list(141, {0x60, 0x00});
  const std::vector<std::pair<size_t, std::pair<uint8_t, uint8_t>>> rows = {
      {1, {0x04, 0x04}},   {2, {0x04, 0x05}},   {3, {0x1A, 0x13}},   {4, {0x41, 0x53}},   {5, {0x38, 0x9B}},
      {24, {0x18, 0x4B}},  {25, {0x30, 0xFF}},  {26, {0x5C, 0xFF}},  {41, {0x05, 0xAA}},  {42, {0x06, 0xAA}},
      {49, {0x18, 0x0C}},  {50, {0x30, 0x1C}},  {51, {0x5C, 0x2C}}};
  for (const auto& [pos, rv] : rows) list[pos - 1] = rv;
  const uint8_t tail[15] = {0x15, 0x39, 0x30, 0x27, 0x29, 0x0D, 0x10, 0x1E, 0x1A, 0x19, 0x19, 0x32, 0x1F, 0x31, 0x43};
  for (int i = 0; i < 15; ++i) list[126 + i] = {uint8_t(0x90 + i), tail[i]};
  EXPECT_TRUE(Rda5815mModel::initial_rows_ok(list));
  auto swapped = list;
  std::swap(swapped[23], swapped[48]);  // the rewrite before the first write of 0x18
  EXPECT_FALSE(Rda5815mModel::initial_rows_ok(swapped));
  auto outside = list;
  outside[60] = {0xC7, 0x00};
  EXPECT_FALSE(Rda5815mModel::initial_rows_ok(outside));
  list.pop_back();
  EXPECT_FALSE(Rda5815mModel::initial_rows_ok(list));
}

TEST_F(Avl6211Card, LocksOnTheSceneAndReportsItsStatus) {
  Card(BoardType::S2Ci);
  Avl6211Model& m = Boot(0);
  const int id = scene_.add(0, S2Carrier());
  Tune(0, 1310, 0x56);
  Chip c(0);
  EXPECT_EQ(c.read16(0x7F4), 0u);
  Acquire(c, 27500000);
  ms(100);  // command taken after 1 ms, lock 100 ms later
  EXPECT_FALSE(m.locked());
  EXPECT_EQ(c.read16(0x7F4), 0u);
  ms(1);
  EXPECT_TRUE(m.locked());
  EXPECT_EQ(c.read16(0x7F4), 1u);
  EXPECT_EQ(c.read32(0x698), 12u);   // 3/4 in DVB-S2
  EXPECT_EQ(c.read32(0x69C), 1u);    // 8PSK
  EXPECT_EQ(c.read32(0x6A0), 1u);    // pilots
  EXPECT_EQ(c.read32(0x6D0), 1234u); // 12.34 dB
  EXPECT_EQ(c.read16(0x7D2), 2u);    // 250 kHz, in 100 kHz toward zero
  EXPECT_EQ((c.read32(0x400030) >> 22) & 3, 1u);
  EXPECT_EQ(c.read32(0x860), 200u);
  // The AGC word: the driver's level formula gives the curve's reading for -40 dBm.
  EXPECT_EQ(((c.read32(0x40004C) + 0x800000u) & 0xFFFFFFu) >> 8, 33282u);
  // Packets counted while locked; errors at the carrier's PER.
  c.command(0x03);
  ms(1000);
  const uint32_t packets = c.read32(0x400814), errors = c.read32(0x400810);
  EXPECT_GT(packets, 40000u);  // 8PSK 3/4 at 27.5 MS/s: about 41,000 packets a second
  EXPECT_GT(errors, 0u);
  EXPECT_EQ(errors, static_cast<uint32_t>(packets * 1e-3));
  EXPECT_EQ(c.read32(0x400430), packets);
  // DVB-S BER word: replaced 5 ms after its reset.
  ASSERT_TRUE(c.write32(0x4D4, 0xFFFFFFFF));
  ms(1);
  EXPECT_EQ(c.read32(0x4D4), 0xFFFFFFFFu);
  ms(4);
  EXPECT_EQ(c.read32(0x4D4), 200u);
  // Constellation: 256 pairs ready, again 10 ms after the reader clears the flag.
  EXPECT_EQ(c.read16(0x818), 1u);
  EXPECT_EQ(c.read16(0x1AD8), 256u);
  ASSERT_TRUE(c.write16(0x818, 0));
  ms(9);
  EXPECT_EQ(c.read16(0x818), 0u);
  ms(1);
  EXPECT_EQ(c.read16(0x818), 1u);
  // The carrier goes: the lock and the status words go with it; it comes back 100 ms after.
  scene_.remove(0, id);
  EXPECT_FALSE(m.locked());
  EXPECT_EQ(c.read16(0x7F4), 0u);
  EXPECT_EQ(c.read32(0x6D0), 0u);
  scene_.add(0, S2Carrier());
  ms(99);
  EXPECT_FALSE(m.locked());
  ms(1);
  EXPECT_TRUE(m.locked());
}

// What keeps the receiver from locking, each against an otherwise lockable carrier.
TEST_F(Avl6211Card, DoesNotLockOnWhatItWasNotAskedFor) {
  struct Case {
    const char* name;
    std::function<void(rf::Carrier&)> carrier;
    std::function<void(Chip&)> settings;
  } cases[] = {
      {"symbol rate 0.2 % off", [](rf::Carrier& k) { k.symbol_rate = 27555000; }, nullptr},
      {"outside the half range", [](rf::Carrier& k) { k.frequency_hz = 1316000000; }, nullptr},
      {"DVB-S asked, DVB-S2 on air", nullptr, [](Chip& c) { c.write16(0x63E, 0); }},
      {"manual rate differs", nullptr,
       [](Chip& c) {
         c.write16(0x5D0, 1);
         c.write16(0x2630, 11);
         c.write16(0x262E, 1);
       }},
      {"C/N below 8PSK's need", [](rf::Carrier& k) { k.cn_db = 5.5; }, nullptr},
      {"blind-scan mode", nullptr, [](Chip& c) { c.write16(0x648, 1); }},
      {"DVB-C carrier", [](rf::Carrier& k) { k.standard = rf::Standard::DvbC; }, nullptr},
  };
  Card(BoardType::S2Fta, 0);
  unsigned port = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_LT(port, 8u);
    Avl6211Model& m = Boot(port);
    rf::Carrier carrier = S2Carrier();
    if (k.carrier) k.carrier(carrier);
    scene_.add(port, carrier);
    Tune(port, 1310, 0x56);
    Chip c(port);
    ASSERT_TRUE(c.write16(0x646, 1));
    ASSERT_TRUE(c.write16(0x5A8, 500));
    ASSERT_TRUE(c.write16(0x5D0, 0));
    ASSERT_TRUE(c.write16(0x63E, 0x14));
    ASSERT_TRUE(c.write32(0x490, 27500000));
    if (k.settings) k.settings(c);
    c.command(0x02);
    ms(300);
    EXPECT_FALSE(m.locked());
    EXPECT_EQ(c.read16(0x7F4), 0u);
    ++port;
  }
}

// A manual DVB-S lock at its code rate, and its BER word.
TEST_F(Avl6211Card, LocksManuallyOnDvbS) {
  Card(BoardType::S2Ci);
  Avl6211Model& m = Boot(3);
  rf::Carrier k = S2Carrier();
  k.standard = rf::Standard::DvbS;
  k.modulation = rf::Modulation::Qpsk;
  k.code_rate = rf::CodeRate::R7_8;
  k.frequency_hz = 1100000000;
  k.offset_hz = -350000;
  k.symbol_rate = 2000000;
  scene_.add(3, k);
  Tune(3, 1100, 0x45);
  Chip c(3);
  ASSERT_TRUE(c.write32(0x480, 5));
  Acquire(c, 2000000, 0, true);
  ms(101);
  EXPECT_TRUE(m.locked());
  EXPECT_EQ(c.read32(0x698), 5u);
  EXPECT_EQ(c.read32(0x69C), 0u);
  EXPECT_EQ(static_cast<int16_t>(c.read16(0x7D2)), -3);
  EXPECT_EQ((c.read32(0x400030) >> 22) & 3, 1u);
}

// ---- the repeater ----

TEST_F(Avl6211Card, RepeaterBusyTimeStuckFaultAndReads) {
  Card(BoardType::S2Fta, 0);
  Avl6211Model& m = Boot(6);
  Chip c(6);
  // Before INIT a write does not reach the tuner.
  c.tuner_write(0x20, 0x11);
  ms(1);
  EXPECT_TRUE(tuners_[6]->writes().empty());
  c.repeater({0x00, 0x01, 0x01});
  ms(1);
  m.set_repeater_busy_ms(3);
  c.tuner_write(0x20, 0x22);
  ms(2);
  EXPECT_EQ(c.read16(0x416), 0x1802u);  // still busy: command byte in place
  ms(1);
  EXPECT_EQ(c.read16(0x416) & 0xFF, 0u);
  EXPECT_EQ(tuners_[6]->reg(0x20), 0x22);
  // A 17-byte write from 0x404 sends all 17 bytes from register 0x30 on.
  std::vector<uint8_t> cmd = {0x30};
  for (uint8_t i = 1; i < 17; ++i) cmd.push_back(i);
  cmd.insert(cmd.end(), {17, 0x18, 0x02});
  c.repeater(cmd);
  ms(3);
  EXPECT_EQ(c.read16(0x416) & 0xFF, 0u);
  EXPECT_EQ(tuners_[6]->reg(0x30), 1);
  EXPECT_EQ(tuners_[6]->reg(0x3F), 16);
  // Register block read: [0x00][register][0x01][n][address][READ] at 0x412.
  c.repeater({0x00, 0x30, 0x01, 0x04, 0x18, 0x03});
  ms(3);
  const auto got = c.read(0x418, 4);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<uint8_t>{1, 2, 3, 4}));
  // Stuck: the command stays busy, whatever the time.
  m.set_repeater_stuck(true);
  c.tuner_write(0x21, 0x33);
  ms(1000);
  EXPECT_EQ(c.read16(0x416) & 0xFF, 0x02u);
  EXPECT_EQ(tuners_[6]->reg(0x21), 0);
  m.set_repeater_stuck(false);
  ms(3);
  EXPECT_EQ(c.read16(0x416) & 0xFF, 0u);
  EXPECT_EQ(tuners_[6]->reg(0x21), 0x33);
  EXPECT_EQ(m.repeater_commands(), (std::vector<uint8_t>{2, 1, 2, 2, 3, 2}));
}

// ---- threads ----

// Status readers on their own threads while the bus boots and locks the chip: the model's state
// stays consistent (run under ThreadSanitizer).
TEST_F(Avl6211Card, AccessorsFromAnotherThreadDuringTraffic) {
  Card(BoardType::S2Ci);
  Avl6211Model& m = Place(1);
  scene_.add(1, S2Carrier());
  std::atomic<bool> stop{false};
  std::atomic<unsigned> seen{0};
  std::thread reader([&] {
    while (!stop.load()) {
      if (m.locked()) seen.fetch_add(1);
      (void)m.ready();
      (void)tuners_[1]->tuned_hz();
      std::this_thread::yield();
    }
  });
  Chip c(1);
  c.pll();
  c.download(ucPatchData, sizeof ucPatchData);
  ms(5);
  Tune(1, 1310, 0x56);
  Acquire(c, 27500000);
  ms(101);
  EXPECT_EQ(c.read16(0x7F4), 1u);
  stop.store(true);
  reader.join();
  EXPECT_TRUE(m.locked());
}
