// The AVL6381 model on a simulated C/DTMB card, driven by hand-made bus transactions (no driver):
// the firmware stand-ins, the boot ROM's checks, the mailbox in virtual time, locking on the RF
// scene and the status words, the error statistics counters, the repeater and the port reset.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "avl6381/avl6381_fw.h"
#include "chips/avl6381_model.h"
#include "chips/card_fixture.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/i2c.h"
#include "hal/regwin.h"
#include "i2c/hub.h"
#include "rf/scene.h"

namespace {

using zt_sim::Avl6381Model;
using zt_sim::I2cHub;
namespace rf = zt_sim::rf;

struct Image {
  const uint8_t* data;
  size_t size;
};
const Image kDtmb{AVL6381_FwData_DTMB, sizeof AVL6381_FwData_DTMB};
const Image kDvbc{AVL6381_FwData_DVBC, sizeof AVL6381_FwData_DVBC};
const Image kFreeze{AVL6381_freezeData_DTMB, sizeof AVL6381_freezeData_DTMB};

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

struct Block {
  uint32_t address;
  const uint8_t* data;
  uint32_t length;
};

// The documented walk; nullopt when a block runs past the image or the end mark is missing.
std::optional<std::vector<Block>> Walk(const Image& img) {
  std::vector<Block> out;
  size_t o = 4;
  while (o + 4 <= img.size) {
    const uint32_t n = Be32(img.data + o);
    if (n == 0) return out;
    if (o + 8 > img.size || n > img.size - o - 8) return std::nullopt;
    out.push_back({Be32(img.data + o + 4) & 0xFFFFFF, img.data + o + 8, n});
    o += 8 + n;
  }
  return std::nullopt;
}

// One port's chip seen from the bus, by hand: 3 address bytes, then data, most significant first.
class Chip {
 public:
  Chip(I2cHub& hub, unsigned port) : hub_(hub), bus_(port < 2 ? 1 : 0), addr_(port % 2 == 0 ? 0x15 : 0x14) {}

  bool write(uint32_t a, std::vector<uint8_t> data) {
    std::vector<uint8_t> b = {uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    b.insert(b.end(), data.begin(), data.end());
    hal::I2cMessage m{addr_, false, b.data(), static_cast<uint16_t>(b.size())};
    return hub_.transfer(bus_, &m, 1);
  }
  bool write8(uint32_t a, uint8_t v) { return write(a, {v}); }
  bool write16(uint32_t a, uint16_t v) { return write(a, {uint8_t(v >> 8), uint8_t(v)}); }
  bool write32(uint32_t a, uint32_t v) { return write(a, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
  std::optional<std::vector<uint8_t>> read(uint32_t a, uint16_t n) {
    if (!write(a, {})) return std::nullopt;
    std::vector<uint8_t> out(n);
    hal::I2cMessage m{addr_, true, out.data(), n};
    if (!hub_.transfer(bus_, &m, 1)) return std::nullopt;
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
  uint32_t read8(uint32_t a) {
    const auto b = read(a, 1);
    return b ? (*b)[0] : 0xDEADBEEF;
  }

  // Hold the processor, download, the configuration words of the variant, start.
  void boot(const Image& img, uint8_t mode, bool freeze_words) {
    ASSERT_TRUE(write32(0x110840, 1));
    const auto blocks = Walk(img);
    ASSERT_TRUE(blocks);
    for (const Block& b : *blocks) ASSERT_TRUE(write(b.address, std::vector<uint8_t>(b.data, b.data + b.length)));
    write32(0x228, 0x280000);
    write32(0x22C, freeze_words ? 0x2D0008 : 0x2D4000);
    write32(0x230, freeze_words ? 0x28CB00 : 0x28A000);
    write32(0x234, freeze_words ? 0x2F2C08 : 0x2E8000);
    write8(0x225, 1);
    write8(0x226, mode);
    write16(0x2D0000, mode);
    write16(0x2D0002, 0);
    write32(0xA0, 0);
    ASSERT_TRUE(write32(0x110840, 0));
  }
  void command(uint8_t opcode) { ASSERT_TRUE(write32(0x204, uint32_t{opcode} << 24)); }

 private:
  I2cHub& hub_;
  int bus_;
  uint8_t addr_;
};

// A C/DTMB card with models on the ports a test asks for, on a manual virtual clock.
class Avl6381Card : public ::testing::Test {
 protected:
  Avl6381Card() : clock_(false) {
    hal::set_clock(&clock_);
    card_.emplace(hub_, zt_sim::BoardType::CDtmb);
    hal::sim_fpga().write(zt_sim::rxfpga::kTunerReset, 0xFF);
  }
  ~Avl6381Card() override {
    card_.reset();
    hal::set_clock(nullptr);
  }
  Avl6381Model& place(unsigned port, uint32_t chip_id = 6) {
    models_[port].emplace(port, &card_->reset(port), card_->bypass(port), scene_, chip_id);
    EXPECT_TRUE(card_->place("AVL6381", port, &*models_[port]));
    return *models_[port];
  }
  void ms(uint64_t n) { clock_.advance(n * 1000); }

  hal::VirtualClock clock_;
  I2cHub hub_;
  rf::Scene scene_;
  std::optional<Avl6381Model> models_[4];
  std::optional<zt_sim::CardFixture> card_;  // after the models: detached before they go
};

// ---- the stand-in images ----

TEST(Avl6381Firmware, StandInsKeepTheDocumentedFormatSizesAndManifest) {
  EXPECT_TRUE(AVL6381_FwStandIn);
  struct Case {
    const char* name;
    Image img;
    size_t size;
    uint8_t chip, mode;
  };
  for (const Case& c : {Case{"DTMB", kDtmb, 99952, 6, 0}, Case{"DVB-C", kDvbc, 26692, 6, 1},
                        Case{"freeze", kFreeze, 46457, 14, 2}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.img.size, c.size);
    const auto blocks = Walk(c.img);
    ASSERT_TRUE(blocks);
    ASSERT_GE(blocks->size(), 2u);
    size_t used = 4 + 8;  // header and end mark
    for (const Block& b : *blocks) {
      EXPECT_LE(b.length, 65532u);  // fits the loader's 16-bit size with its 3 address bytes
      used += 8 + b.length;
    }
    EXPECT_EQ(used, c.size);  // the end mark closes the image exactly
    // Last block: the manifest, listing every other block with its zlib CRC-32.
    const Block& m = blocks->back();
    EXPECT_EQ(m.address, Avl6381Model::kManifestAddress);
    ASSERT_GE(m.length, 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data), 4), "ZTFW");
    EXPECT_EQ(m.data[4], c.chip);
    EXPECT_EQ(m.data[5], c.mode);
    const size_t k = uint32_t{m.data[6]} << 8 | m.data[7];
    ASSERT_EQ(k, blocks->size() - 1);
    ASSERT_EQ(m.length, 12 + 12 * k);
    for (size_t i = 0; i < k; ++i) {
      const uint8_t* e = m.data + 12 + 12 * i;
      const Block& b = (*blocks)[i];
      EXPECT_EQ(Be32(e), b.address);
      EXPECT_EQ(Be32(e + 4), b.length);
      EXPECT_EQ(Be32(e + 8), crc32(0, b.data, b.length));
      // Program memory lies where no register of the chip is.
      EXPECT_GE(b.address, 0x200000u);
      EXPECT_LE(b.address + b.length, 0x2C0000u);
    }
  }
  // The largest image carries a block of exactly the limit.
  EXPECT_EQ((*Walk(kDtmb))[0].length, 65532u);
}

// ---- boot ROM ----

TEST_F(Avl6381Card, BootRomChecksImageVariantModeAndWords) {
  struct Case {
    const char* name;
    uint32_t chip_id;
    Image img;
    uint8_t mode;
    bool freeze_words;
    int corrupt;  // offset of a byte flipped after the download (-1 none)
    const char* fault;
    uint32_t patch_reg;
  };
  const Case cases[] = {
      {"DTMB", 6, kDtmb, 0, false, -1, "", 0xF0},
      {"DVB-C", 6, kDvbc, 1, false, -1, "", 0x1B0},
      {"freeze in DTMB", 14, kFreeze, 0, true, -1, "", 0xF0},
      {"freeze in DVB-C", 14, kFreeze, 1, true, -1, "", 0x1B0},
      {"DTMB image, DVB-C byte", 6, kDtmb, 1, false, -1, "mode byte 1, image of mode 0", 0},
      {"freeze image on chip 6", 6, kFreeze, 0, false, -1, "image for chip 14 on chip 6", 0},
      {"DTMB image on chip 14", 14, kDtmb, 0, true, -1, "image for chip 6 on chip 14", 0},
      {"chip 14 with chip 6 words", 14, kFreeze, 0, false, -1, "configuration words", 0},
      {"damaged block", 6, kDvbc, 1, false, 0x1234, "block 0 at 0x260000: CRC", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Avl6381Model& m = place(0, c.chip_id);
    Chip chip(hub_, 0);
    EXPECT_EQ(chip.read32(0x108004), c.chip_id);
    chip.boot(c.img, c.mode, c.freeze_words);
    if (c.corrupt >= 0) {
      // Damage one byte in memory, then restart the processor.
      const uint32_t a = 0x260000 + static_cast<uint32_t>(c.corrupt);
      const uint32_t v = chip.read8(a);
      chip.write32(0x110840, 1);
      chip.write8(a, static_cast<uint8_t>(v ^ 0x40));
      chip.write32(0x110840, 0);
    }
    ms(4);
    EXPECT_EQ(chip.read32(0xA0), 0u);
    ms(1);
    EXPECT_EQ(m.boot_fault(), c.fault);
    if (c.fault[0] == '\0') {
      EXPECT_EQ(chip.read32(0xA0), Avl6381Model::kReadyWord);
      EXPECT_EQ(chip.read32(0x200), c.mode);
      EXPECT_NE(chip.read32(c.patch_reg), 0u);
      EXPECT_EQ(chip.read32(0x110840), 0u);
    } else {
      ms(1000);
      EXPECT_EQ(chip.read32(0xA0), 0u);
      EXPECT_FALSE(m.ready());
    }
  }
}

// An image whose first block length is 0 loads nothing: the processor starts and never comes
// ready; commands stay in the mailbox.
TEST_F(Avl6381Card, EmptyImageStartsTheProcessorButNeverComesReady) {
  Avl6381Model& m = place(1);
  Chip chip(hub_, 1);
  const uint8_t empty[12] = {'Z', 'T', 'S', 'I'};
  chip.boot(Image{empty, sizeof empty}, 0, false);
  chip.command(0x03);
  ms(5000);
  EXPECT_EQ(m.boot_fault(), "no manifest");
  EXPECT_EQ(m.boots(), 1u);
  EXPECT_EQ(chip.read32(0xA0), 0u);
  EXPECT_EQ(chip.read32(0x204), 0x03000000u);
  EXPECT_TRUE(m.commands().empty());
}

TEST_F(Avl6381Card, EveryPortBootsInBothModes) {
  for (unsigned p = 0; p < 4; ++p) place(p);
  for (uint8_t mode = 0; mode < 2; ++mode) {
    for (unsigned p = 0; p < 4; ++p) Chip(hub_, p).boot(mode == 0 ? kDtmb : kDvbc, mode, false);
    ms(5);
    for (unsigned p = 0; p < 4; ++p) {
      SCOPED_TRACE(p);
      EXPECT_EQ(models_[p]->running_mode(), mode);
      EXPECT_EQ(Chip(hub_, p).read32(0xA0), Avl6381Model::kReadyWord);
    }
  }
}

// ---- mailbox ----

TEST_F(Avl6381Card, MailboxCommandsRunInVirtualTime) {
  Avl6381Model& m = place(0);
  Chip chip(hub_, 0);
  chip.boot(kDtmb, 0, false);
  chip.command(0x08);  // written before the firmware runs: starts once it is ready
  ms(5);
  EXPECT_EQ(chip.read32(0x204), 0x08000000u);
  ms(1);
  EXPECT_EQ(chip.read32(0x204), 0x08000000u);
  ms(1);
  EXPECT_EQ(chip.read32(0x204), 0u);

  chip.command(0x05);  // SDRAM test: 100 ms
  ms(99);
  EXPECT_EQ(chip.read32(0x204), 0x05000000u);
  ms(1);
  EXPECT_EQ(chip.read32(0x204), 0u);
  EXPECT_EQ(chip.read32(0x208), 0x5AA55AA5u);

  chip.command(0x0A);  // CHANGE_MODE: no effect on chip 6
  ms(150);
  EXPECT_EQ(chip.read32(0x204), 0u);
  EXPECT_EQ(chip.read32(0x200), 0u);

  // A held processor leaves the command in the mailbox.
  chip.write32(0x110840, 1);
  chip.command(0x03);
  ms(1000);
  EXPECT_EQ(chip.read32(0x204), 0x03000000u);
  EXPECT_EQ(m.commands(), (std::vector<uint8_t>{0x08, 0x05, 0x0A}));
}

// The identifier-14 chip changes mode by command, then restarts in the new mode from the image
// already loaded.
TEST_F(Avl6381Card, FreezeChipChangesModeByCommand) {
  Avl6381Model& m = place(2, 14);
  Chip chip(hub_, 2);
  chip.boot(kFreeze, 0, true);
  ms(5);
  ASSERT_EQ(m.running_mode(), 0);
  chip.write32(0xA0, 0);
  chip.command(0x0A);
  ms(149);
  EXPECT_EQ(chip.read32(0x204), 0x0A000000u);
  EXPECT_EQ(chip.read32(0xA0), 0u);
  ms(1);
  EXPECT_EQ(chip.read32(0x204), 0u);
  EXPECT_EQ(chip.read32(0xA0), Avl6381Model::kReadyWord);
  EXPECT_EQ(chip.read32(0x200), 1u);
  chip.write32(0x110840, 1);
  chip.write32(0xA0, 0);
  chip.write32(0x110840, 0);
  ms(5);
  EXPECT_EQ(m.boot_fault(), "");
  EXPECT_EQ(m.running_mode(), 1);
  EXPECT_NE(chip.read32(0x1B0), 0u);
}

// ---- receiver against the scene ----

rf::Carrier Cable474() {
  rf::Carrier c;
  c.standard = rf::Standard::DvbC;
  c.frequency_hz = 474000000;
  c.symbol_rate = 6875000;
  c.modulation = rf::Modulation::Qam64;
  c.cn_db = 32.0;
  c.level_dbm = -60.0;
  c.ber = 2e-6;
  c.per = 1e-5;
  c.offset_hz = 12000;
  return c;
}

rf::Carrier Dtmb690() {
  rf::Carrier c;
  c.standard = rf::Standard::Dtmb;
  c.frequency_hz = 690000000;
  c.modulation = rf::Modulation::Qam64;
  c.code_rate = rf::CodeRate::R3_5;
  c.dtmb.header = rf::DtmbFrame::Pn945;
  c.dtmb.carriers = rf::DtmbFrame::Multi;
  c.dtmb.interleave_720 = true;
  c.cn_db = 25.5;
  c.level_dbm = -44.0;
  c.offset_hz = -23456;
  return c;
}

TEST_F(Avl6381Card, DvbcLocksOnTheCarrierAtItsRateAndReportsIt) {
  Avl6381Model& m = place(0);
  Chip chip(hub_, 0);
  const int id = scene_.add(0, Cable474());
  scene_.set_tuned(0, 474000000);
  chip.boot(kDvbc, 1, false);
  ms(5);
  EXPECT_EQ(chip.read32(0x1A4), 0u);  // halted until asked

  chip.write32(0x558, 6900000);  // another rate: never locks
  chip.command(0x0C);
  ms(2000);
  EXPECT_EQ(chip.read32(0x1A4), 0x01u);
  EXPECT_FALSE(m.locked());

  chip.command(0x03);
  ms(1);
  EXPECT_EQ(chip.read32(0x1A4), 0u);
  chip.write32(0x558, 6875000);
  chip.command(0x0C);
  ms(80);
  EXPECT_EQ(chip.read32(0x1A4) & 0xFF, 0x01u);
  ms(1);
  EXPECT_EQ(chip.read32(0x1A4) & 0xFF, 0x15u);
  EXPECT_EQ(chip.read16(0x1AE), 3200u);
  EXPECT_EQ(chip.read32(0x584), 2u);  // 64QAM found
  EXPECT_EQ(chip.read32(0x1B8), 0u);
  EXPECT_EQ(chip.read32(0x1EC), 2000u);
  // The level word carries the curve's reading for -60 dBm.
  EXPECT_EQ(((chip.read32(0x16004C) + 0x2000000) & 0x3FFFFFF) >> 10, 22930u);

  // Carrier offset: answered 10 ms after the request.
  chip.write32(0x5D8, 1);
  ms(9);
  EXPECT_EQ(chip.read32(0x5D8), 1u);
  ms(1);
  EXPECT_EQ(chip.read32(0x5D8), 0u);
  EXPECT_EQ(static_cast<int32_t>(chip.read32(0x1B4)), 12000);

  // Losing the carrier drops the lock and counts it; it comes back on its own.
  scene_.remove(0, id);
  EXPECT_EQ(chip.read32(0x1A4), 0x01u);
  EXPECT_EQ(chip.read32(0x1B8), 1u);
  EXPECT_EQ(chip.read16(0x1A2), 1u);
  scene_.add(0, Cable474());
  ms(80);
  EXPECT_EQ(chip.read32(0x1A4), 0x15u);

  // Manual acquisition takes the constellation of 0x584.
  chip.command(0x03);
  ms(1);
  chip.write32(0x584, 4);
  chip.command(0x02);
  ms(500);
  EXPECT_EQ(chip.read32(0x1A4), 0x01u);
  chip.command(0x03);
  ms(1);
  chip.write32(0x584, 2);
  chip.command(0x02);
  ms(81);
  EXPECT_EQ(chip.read32(0x1A4), 0x15u);
}

TEST_F(Avl6381Card, DtmbLocksAndDerivesItsStatusWords) {
  Avl6381Model& m = place(3);
  Chip chip(hub_, 3);
  scene_.add(3, Dtmb690());
  scene_.set_tuned(3, 690000000);
  chip.boot(kDtmb, 0, false);
  ms(5);
  chip.write32(0x304, 63750000);  // sample rate, as the set-up writes it
  chip.write8(0x21F, 1);
  chip.write8(0xAD, 0);
  chip.command(0x02);
  ms(250);
  EXPECT_EQ(chip.read8(0xA6), 0u);
  EXPECT_EQ(chip.read8(0x124), 1u);
  ms(1);
  EXPECT_TRUE(m.locked());
  EXPECT_EQ(chip.read8(0xA6), 1u);
  EXPECT_EQ(chip.read32(0xA4) >> 8 & 1, 1u);
  // 0xA8: interleaving 720, multi-carrier, rate 3/5, PN945; 0xAC: fixed header as written, no
  // NR, 64QAM.
  EXPECT_EQ(chip.read32(0xA8), 0x01000103u);
  EXPECT_EQ(chip.read32(0xAC), 0x00000003u);
  EXPECT_EQ(chip.read16(0x11C), 2550u);
  EXPECT_EQ(chip.read32(0x10C), 1u);
  EXPECT_EQ(((chip.read32(0x140) + 0x2000000) & 0x3FFFFFF) >> 10, 31028u);
  // Offset: low 30 bits of the estimate, signed, times the sample rate over 2^30.
  const uint32_t e = chip.read32(0x1600C0);
  EXPECT_EQ(e >> 30, 1u);
  const int32_t est = static_cast<int32_t>(e << 2) >> 2;
  EXPECT_NEAR(est * 63750000.0 / 1073741824.0, -23456.0, 0.5);
  EXPECT_EQ(chip.read32(0xF4), 0u);

  // Halt: receiver stops, lock goes.
  chip.command(0x03);
  ms(1);
  EXPECT_EQ(chip.read8(0x124), 0u);
  EXPECT_EQ(chip.read8(0xA6), 0u);
}

// The level words carry the reading of the chip's level curve for the level at the tuner, rounded
// up between the curve's points so that interpolating down gives the whole dBm back.
TEST_F(Avl6381Card, LevelWordsFollowTheCurve) {
  place(2);
  Chip chip(hub_, 2);
  scene_.set_tuned(2, 474000000);
  chip.boot(kDvbc, 1, false);
  ms(5);
  auto reading = [&](uint32_t reg) { return ((chip.read32(reg) + 0x2000000) & 0x3FFFFFF) >> 10; };
  EXPECT_EQ(reading(0x16004C), 2125u);  // nothing there: the noise floor, -100 dBm
  rf::Carrier c = Cable474();
  const int id = scene_.add(2, c);
  const struct {
    double dbm;
    uint32_t reading;
  } cases[] = {{-93, 4225}, {-92, 4525}, {-91, 4871}, {-59, 23558}, {-1, 53799}, {0, 54199}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.dbm);
    c.level_dbm = k.dbm;
    scene_.set(2, id, c);
    EXPECT_EQ(reading(0x16004C), k.reading);
    EXPECT_EQ(reading(0x140), k.reading);
  }
}

TEST_F(Avl6381Card, DtmbManualAcquisitionNeedsTheCarriersFrame) {
  place(0);
  Chip chip(hub_, 0);
  scene_.add(0, Dtmb690());
  scene_.set_tuned(0, 690000000);
  chip.boot(kDtmb, 0, false);
  ms(5);
  auto manual = [&](uint8_t header, uint8_t rate) {
    chip.command(0x03);
    ms(1);
    chip.write8(0x21F, 0);
    chip.write8(0xAD, 1);
    chip.write8(0x4E4, header);
    chip.write8(0xA8, 1);
    chip.write8(0xA9, 0);
    chip.write8(0xAA, rate);
    chip.write8(0xAE, 0);
    chip.write8(0xAF, 3);
    chip.command(0x02);
    ms(252);
    return chip.read8(0xA6);
  };
  EXPECT_EQ(manual(3, 1), 1u);  // PN945, 3/5: the carrier's
  EXPECT_EQ(manual(1, 1), 0u);  // PN420
  EXPECT_EQ(manual(3, 2), 0u);  // 4/5
}

// Without a carrier of the port's mode at the tuned frequency there is never a lock.
TEST_F(Avl6381Card, NoCarrierNeverLocks) {
  struct Case {
    const char* name;
    std::optional<rf::Carrier> carrier;
    std::optional<uint32_t> tuned;
  };
  rf::Carrier weak = Dtmb690();
  weak.cn_db = 12.0;
  rf::Carrier cable = Cable474();
  cable.frequency_hz = 690000000;
  const Case cases[] = {
      {"tuner not tuned", Dtmb690(), std::nullopt},  // first: later cases tune the port
      {"empty scene", std::nullopt, 690000000u},
      {"tuned 1 MHz away", Dtmb690(), 691000000u},
      {"DVB-C carrier", cable, 690000000u},
      {"C/N too low", weak, 690000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Avl6381Model& m = place(1);
    scene_.clear(1);
    if (c.carrier) scene_.add(1, *c.carrier);
    if (c.tuned) scene_.set_tuned(1, *c.tuned);
    Chip chip(hub_, 1);
    chip.boot(kDtmb, 0, false);
    ms(5);
    chip.write8(0x21F, 1);
    chip.command(0x02);
    for (int i = 0; i < 300; ++i) {
      ms(10);
      ASSERT_EQ(chip.read8(0xA6), 0u);
    }
    EXPECT_FALSE(m.locked());
    EXPECT_GT(chip.read16(0x146), 3u);  // the no-signal count
    scene_.set_tuned(1, 0);
  }
}

// ---- error statistics ----

TEST_F(Avl6381Card, ErrorCountersFollowTheCarrierAndTheControlBits) {
  place(0);
  Chip chip(hub_, 0);
  rf::Carrier c = Cable474();
  c.per = 0.001;
  c.ber = 0.0001;
  scene_.add(0, c);
  scene_.set_tuned(0, 474000000);
  chip.boot(kDvbc, 1, false);
  ms(5);
  chip.write32(0x558, 6875000);
  chip.command(0x0C);
  ms(81);
  ASSERT_EQ(chip.read32(0x1A4), 0x15u);
  // 6875000 x 6 x 188 / 204 / 8 bytes per second.
  const double bytes_per_s = 6875000.0 * 6 * 188 / 204 / 8;
  EXPECT_EQ(chip.read32(0x14910C), 0u);  // counting starts with the lock
  ms(1000);
  const uint32_t b1 = chip.read32(0x14910C);
  EXPECT_EQ(b1, static_cast<uint32_t>(std::floor(bytes_per_s)));
  EXPECT_EQ(chip.read32(0x149108), static_cast<uint32_t>(std::floor(b1 * 8.0 * 0.0001)));
  const uint32_t pk = chip.read32(0x149114);
  EXPECT_EQ(pk, static_cast<uint32_t>(std::floor(bytes_per_s / 188)));
  EXPECT_EQ(chip.read32(0x149110), static_cast<uint32_t>(std::floor(pk * 0.001)));

  // Bit 1 freezes the bit counters; clearing it restarts them.
  chip.write32(0x149104, 0x2);
  ms(500);
  EXPECT_EQ(chip.read32(0x14910C), b1);
  EXPECT_GT(chip.read32(0x149114), pk);  // packets go on
  chip.write32(0x149104, 0x0);
  EXPECT_EQ(chip.read32(0x14910C), 0u);
  // Bit 0 freezes the packet counters; clearing it restarts them only with bit 3 set.
  chip.write32(0x149104, 0x1);
  const uint32_t pk2 = chip.read32(0x149114);
  ms(100);
  EXPECT_EQ(chip.read32(0x149114), pk2);
  chip.write32(0x149104, 0x0);
  EXPECT_EQ(chip.read32(0x149114), pk2);
  chip.write32(0x149104, 0x9);
  chip.write32(0x149104, 0x8);
  EXPECT_EQ(chip.read32(0x149114), 0u);
  // Long windows: the 32-bit counters pass half their range in virtual time.
  ms(90000ull * 1000);
  EXPECT_GT(chip.read32(0x149114), 0x80000000u);
}

// ---- repeater and reset ----

TEST_F(Avl6381Card, RepeaterPassesTunerTrafficAndTwoOpenOnOneBusAreAFault) {
  place(0);
  place(1);
  Chip p0(hub_, 0), p1(hub_, 1);
  auto tuner = [&](std::vector<uint8_t> b) {
    hal::I2cMessage msg{0x60, false, b.data(), static_cast<uint16_t>(b.size())};
    return hub_.transfer(1, &msg, 1);
  };
  EXPECT_FALSE(tuner({0x01}));  // repeaters closed at power-on
  p0.write32(0x11801C, 7);
  EXPECT_TRUE(tuner({0x0A, 0x01}));
  p0.write32(0x11801C, 6);
  EXPECT_FALSE(tuner({0x02}));
  p1.write32(0x11801C, 7);
  EXPECT_TRUE(tuner({0x0B, 0x02}));
  EXPECT_EQ(card_->junction(1)->conflicts(), 0u);
  p0.write32(0x11801C, 7);
  EXPECT_TRUE(tuner({0x0C, 0x03}));
  EXPECT_EQ(card_->junction(1)->conflicts(), 1u);
  EXPECT_EQ(card_->junction(1)->conflict_log(), std::vector<std::string>{"port0+port1"});
  EXPECT_EQ(card_->chip("MxL608", 0)->transactions(), (std::vector<std::string>{"W 0A 01", "W 0C 03"}));
  EXPECT_EQ(card_->chip("MxL608", 1)->transactions(), (std::vector<std::string>{"W 0B 02", "W 0C 03"}));
}

TEST_F(Avl6381Card, HeldInResetItAnswersNothingAndComesBackAtPowerOn) {
  Avl6381Model& m = place(0);
  Chip chip(hub_, 0);
  chip.boot(kDtmb, 0, false);
  chip.write32(0x11801C, 7);
  ms(5);
  ASSERT_TRUE(m.ready());
  hal::sim_fpga().write(zt_sim::rxfpga::kTunerReset, 0xFE);  // port 0 held
  EXPECT_FALSE(chip.write32(0x300, 1));
  EXPECT_FALSE(chip.read(0x108004, 4).has_value());
  EXPECT_TRUE(Chip(hub_, 1).write32(0x300, 1));  // port 1 runs
  hal::sim_fpga().write(zt_sim::rxfpga::kTunerReset, 0xFF);
  EXPECT_EQ(chip.read32(0x108004), 6u);
  EXPECT_EQ(chip.read32(0x110840), 1u);  // processor held again
  EXPECT_EQ(chip.read32(0xA0), 0u);
  EXPECT_EQ(chip.read32(0x11801C), 6u);
  EXPECT_FALSE(m.ready());
  EXPECT_FALSE(card_->bypass(0)->open());
  // The image is gone: a restart without a download does not come ready.
  chip.write32(0x110840, 0);
  ms(10);
  EXPECT_EQ(m.boot_fault(), "no manifest");
}

// Two ports on different buses boot from two threads while a third reads the models' state.
TEST_F(Avl6381Card, PortsBootInParallel) {
  Avl6381Model& a = place(0);
  Avl6381Model& b = place(2);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      (void)a.ready();
      (void)b.boot_fault();
      (void)Chip(hub_, 1).read32(0x108004);
    }
  });
  std::thread t0([&] { Chip(hub_, 0).boot(kDtmb, 0, false); });
  std::thread t2([&] { Chip(hub_, 2).boot(kDvbc, 1, false); });
  t0.join();
  t2.join();
  done = true;
  reader.join();
  ms(5);
  EXPECT_EQ(a.running_mode(), 0);
  EXPECT_EQ(b.running_mode(), 1);
}

}  // namespace
