// The AVL6882 model on a simulated DVB-T/T2 card, driven by hand-made bus transactions and a
// small patch-script runner of the test's own (no driver): the stand-in image's format, boot to
// ready, a damaged image, the mailbox in virtual time, the DMA engine, the error statistics
// counters, the DVB-T/T2 receiver on the RF scene, the repeater and the port reset.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "avl6882/avl6882_fw.h"
#include "chips/avl6882_model.h"
#include "chips/card_fixture.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/i2c.h"
#include "hal/regwin.h"
#include "i2c/hub.h"
#include "rf/scene.h"

namespace {

using zt_sim::Avl6882Model;
using zt_sim::I2cHub;
namespace rf = zt_sim::rf;

uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// One port's chip seen from the bus: 3 address bytes, then data, most significant first.
class Chip {
 public:
  Chip(I2cHub& hub, int bus, uint8_t addr) : hub_(hub), bus_(bus), addr_(addr) {}

  bool write(uint32_t a, const uint8_t* data, size_t n) {
    std::vector<uint8_t> b = {uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    b.insert(b.end(), data, data + n);
    hal::I2cMessage m{addr_, false, b.data(), static_cast<uint16_t>(b.size())};
    return hub_.transfer(bus_, &m, 1);
  }
  // Long writes in 64-byte transactions, as the chip takes them.
  bool write_long(uint32_t a, const uint8_t* data, size_t n) {
    bool ok = true;
    do {
      const size_t k = std::min<size_t>(n, 61);
      ok &= write(a, data, k);
      a += static_cast<uint32_t>(k), data += k, n -= k;
    } while (n > 0);
    return ok;
  }
  bool write32(uint32_t a, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    return write(a, b, 4);
  }
  bool write16(uint32_t a, uint16_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    return write(a, b, 2);
  }
  bool write8(uint32_t a, uint8_t v) { return write(a, &v, 1); }
  std::optional<std::vector<uint8_t>> read(uint32_t a, uint16_t n) {
    if (!write(a, nullptr, 0)) return std::nullopt;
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

 private:
  I2cHub& hub_;
  int bus_;
  uint8_t addr_;
};

// A DVB-T/T2 card with models on the ports a test asks for, on a manual virtual clock.
class Avl6882Card : public ::testing::Test {
 protected:
  Avl6882Card() : clock_(false) {
    hal::set_clock(&clock_);
    card_.emplace(hub_, zt_sim::BoardType::TT2);
    hal::sim_fpga().write(zt_sim::rxfpga::kTunerReset, 0xFF);
  }
  ~Avl6882Card() override {
    card_.reset();
    hal::set_clock(nullptr);
  }
  Avl6882Model& place(unsigned port) {
    models_[port].emplace(port, &card_->reset(port), card_->bypass(port), scene_);
    EXPECT_TRUE(card_->place("AVL6882", port, &*models_[port]));
    return *models_[port];
  }
  Chip chip(unsigned port) {
    for (const auto& p : card_->places())
      if (p.chip == "AVL6882" && p.port == port) return Chip(hub_, p.bus, p.address);
    ADD_FAILURE() << "no AVL6882 at port " << port;
    return Chip(hub_, 0, 0);
  }
  void ms(uint64_t n) { clock_.advance(n * 1000); }

  // The firmware mailbox: wait until idle, write the command, wait until it has run.
  bool send(Chip& c, uint8_t op) {
    int tries = 0;
    while (c.read16(0x200) != 0) {
      if (++tries > 51) return false;
      ms(10);
    }
    c.write16(0x200, op);
    for (tries = 0;; ++tries) {
      ms(10);
      if (c.read16(0x200) == 0) return true;
      if (tries >= 51) return false;
    }
  }

  // The patch script of an image, run as the format describes; false when it refuses the image
  // or the DMA engine stays busy past the run's budget of 21 status reads.
  bool run_patch(Chip& c, const uint8_t* img, size_t size) {
    std::array<uint32_t, 32> var{};
    auto word = [&](size_t w) { return 4 * w + 4 <= size ? Be32(img + 4 * w) : 0; };
    c.write32(0x110010, 1);
    c.write32(0x144, 0);
    c.write32(0x110010, 0);
    if ((img[0] >> 4) != 1 || (word(0) & 0xFF) != 1) return false;
    const uint32_t args = word(3), data = word(4), reserved = word(5);
    const size_t s = 7 + reserved, len = word(6 + reserved);
    if (s + len != data || 4 * (data) > size) return false;
    uint32_t cnd = 0;
    unsigned dma_tries = 0;
    size_t w = s;
    while (w < s + len) {
      const size_t next = w + word(w);
      if (next <= w) return false;
      size_t i = w + 1;
      const uint32_t nc = word(i++);
      if (nc == 0) cnd = 1;
      for (uint32_t k = 0; k < nc; ++k) {
        const uint32_t opw = word(i++), vw = word(i++);
        const uint32_t bin = opw & 0xFF, un = (opw >> 8) & 0xFF, mode = (opw >> 16) & 3;
        uint32_t v = mode == 0 && bin != 6 ? var.at(vw) : vw;
        if (un == 1) v = v == 0 ? 1 : 0;
        if (un == 2) v = ~v;
        switch (bin) {
          case 0: cnd = v; break;
          case 1: cnd = cnd != 0 && v != 0; break;
          case 2: cnd = cnd != 0 || v != 0; break;
          case 3: cnd &= v; break;
          case 4: cnd |= v; break;
          case 5: cnd = cnd == v; break;
          case 6: var.at(vw) = cnd; break;
          case 7: cnd = cnd != v; break;
        }
      }
      if (cnd == 0) {
        w = next;
        continue;
      }
      const uint32_t cmd = word(i++);
      std::optional<uint32_t> value;
      auto inline_block = [&](uint32_t addr, size_t from_word, uint32_t bytes) {
        c.write_long(addr, img + 4 * from_word, bytes);
      };
      switch (cmd) {
        case 0: {
          const uint32_t crc = word(i), start = word(i + 1), n = word(i + 2);
          i += 3;
          c.write32(0x258, args), c.write32(args, start), c.write32(args + 4, n);
          send(c, 22);
          value = c.read32(args + 8) == crc;
          break;
        }
        case 1: value = send(c, 23); break;
        case 2: {
          const uint32_t l = word(i), dst = word(i + 1), o = word(i + 2);
          i += 3;
          inline_block(dst, data + o, 4 * l);
          break;
        }
        case 3: case 9: {
          const uint32_t desc = word(i), d = word(i + 1);
          i += 2;
          if (d > 0) inline_block(desc, i, 12 * d);
          i += 3 * d;
          if (cmd == 3) {
            c.write32(0x258, desc);
            send(c, 21);
          } else {
            for (;;) {
              if (dma_tries++ > 20) return false;
              if (c.read32(0x110048) & 1) break;
            }
            c.write32(0x110050, desc);
          }
          break;
        }
        case 4: {
          const uint32_t type = word(i), src = word(i + 1), dst = word(i + 2);
          i += 3;
          c.write32(0x258, args), c.write32(args, type), c.write32(args + 4, src), c.write32(args + 8, dst);
          if (type == 0) c.write32(args + 12, word(i)), c.write32(args + 16, word(i + 1)), i += 2;
          send(c, 24);
          break;
        }
        case 5: c.write32(0x110840, 1); break;
        case 6: c.write32(0x110840, 0); break;
        case 7: {
          const uint32_t n = word(i), dst = word(i + 1), v = word(i + 2);
          i += 3;
          if (n == 4) c.write32(dst, v);
          if (n == 2) c.write16(dst, static_cast<uint16_t>(v));
          if (n == 1) c.write8(dst, static_cast<uint8_t>(v));
          break;
        }
        case 8: {
          const uint32_t n = word(i), src = word(i + 1);
          i += 2;
          if (n == 4) value = c.read32(src);
          if (n == 2) value = c.read16(src);
          if (n == 1) value = c.read8(src);
          break;
        }
        case 10: value = word(i++); break;
        case 11: return true;
        default: break;
      }
      const uint32_t r = word(i++);
      if ((cmd == 0 || cmd == 1 || cmd == 8 || cmd == 10) && r > 0 && value) var.at(word(i)) = *value;
      w = i + r;
    }
    return true;
  }

  // Download and wait for the ready word as the driver's bring-up does (100 x 20 ms).
  bool boot(Chip& c, const uint8_t* img, size_t size) {
    if (!run_patch(c, img, size)) return false;
    for (int i = 0; i <= 100; ++i) {
      if (c.read32(0x110840) != 1 && c.read32(0xA0) == Avl6882Model::kReadyWord) return true;
      ms(20);
    }
    return false;
  }

  // Acquisition parameters as the DVB-T/T2 operations write them, then ACQUIRE.
  void acquire(Chip& c, uint32_t fund_rate, uint8_t mode, uint8_t plp = 0, bool l1_only = false) {
    ASSERT_TRUE(send(c, 3));
    c.write32(0xA04, fund_rate);
    c.write8(0xA6B, mode);
    c.write8(0xA54, l1_only ? 1 : 0);
    c.write8(0xA57, plp);
    ASSERT_TRUE(send(c, 2));
  }

  hal::VirtualClock clock_;
  I2cHub hub_;
  rf::Scene scene_;
  std::optional<Avl6882Model> models_[4];
  std::optional<zt_sim::CardFixture> card_;  // after the models: detached before they go
};

const std::vector<uint8_t> kImage(AVL6882_Patch_DVBTxFw, AVL6882_Patch_DVBTxFw + sizeof AVL6882_Patch_DVBTxFw);

// ---- the stand-in image ----

TEST(Avl6882Firmware, StandInKeepsThePatchFormat) {
  EXPECT_TRUE(AVL6882_FwStandIn);
  ASSERT_EQ(kImage.size(), 70044u);
  const uint8_t* p = kImage.data();
  EXPECT_EQ(p[0] >> 4, 1);                 // download format
  EXPECT_EQ(Be32(p) & 0xFF, 1u);           // script version
  const uint32_t data = Be32(p + 16), reserved = Be32(p + 20);
  const uint32_t script_len = Be32(p + 4 * (6 + reserved));
  EXPECT_EQ(7 + reserved + script_len, data);
  // Every command number 0-11 appears in the script, and some command has conditions.
  std::array<bool, 12> seen{};
  bool conditions = false;
  for (uint32_t w = 7 + reserved; w < data;) {
    const uint32_t n = Be32(p + 4 * w), c = Be32(p + 4 * (w + 1));
    ASSERT_GT(n, 0u);
    conditions |= c > 0;
    const uint32_t cmd = Be32(p + 4 * (w + 2 + 2 * c));
    if (cmd < seen.size()) seen[cmd] = true;
    w += n;
  }
  for (size_t k = 0; k < seen.size(); ++k) EXPECT_TRUE(seen[k]) << "command " << k;
  EXPECT_TRUE(conditions);
}

// ---- boot ----

TEST_F(Avl6882Card, BootsFromTheStandInToReadyWithPatchVersionAndMode) {
  Avl6882Model& m = place(0);
  Chip c = chip(0);
  EXPECT_EQ(c.read32(0x040000), Avl6882Model::kFamily);
  EXPECT_EQ(c.read32(0x108000), Avl6882Model::kMember);
  EXPECT_EQ(c.read32(0x110840), 1u);  // held at power-on
  ASSERT_TRUE(boot(c, kImage.data(), kImage.size())) << m.boot_fault();
  EXPECT_TRUE(m.ready());
  EXPECT_EQ(m.boot_fault(), "");
  EXPECT_EQ(c.read32(0xA8), 0x01020304u);
  EXPECT_EQ(c.read32(0x224), 2u);
  // The processor reset behind the final exit never ran; ping, CRC, DMA and decompress did.
  EXPECT_EQ(c.read32(0x110840), 0u);
  EXPECT_EQ(m.commands(), (std::vector<uint8_t>{23, 24, 22, 21, 23}));
  EXPECT_EQ(m.boots(), 1u);
  // The immediates of 4, 2 and 1 bytes landed; the one of 3 bytes did not.
  EXPECT_EQ(c.read32(0xF300), 0x12345678u);
  EXPECT_EQ(c.read16(0xF304), 0xABCDu);
  EXPECT_EQ(c.read8(0xF306), 0x5Au);
  EXPECT_EQ(c.read8(0xF307), 0u);

  // A system reset clears the ready word; the memory stays, so releasing the processor again boots.
  c.write32(0x110010, 1);
  EXPECT_FALSE(m.ready());
  EXPECT_EQ(c.read32(0xA0), 0u);
  c.write32(0x110010, 0);
  c.write32(0x110840, 1);
  c.write32(0x110840, 0);
  ms(5);
  EXPECT_TRUE(m.ready());
}

TEST_F(Avl6882Card, AChangedDataByteLeavesTheChipNotReady) {
  // One byte of the compressed stream, of the raw block, of a CRC in the manifest.
  const uint32_t data = Be32(kImage.data() + 16);
  struct Case {
    const char* what;
    size_t offset;
  };
  for (const Case& k : {Case{"compressed", 4 * data + 100}, Case{"raw", kImage.size() - 9000},
                        Case{"manifest CRC", 4 * data + 20}}) {
    SCOPED_TRACE(k.what);
    card_.reset();
    models_[0].reset();
    card_.emplace(hub_, zt_sim::BoardType::TT2);
    hal::sim_fpga().write(zt_sim::rxfpga::kTunerReset, 0xFF);
    Avl6882Model& m = place(0);
    Chip c = chip(0);
    std::vector<uint8_t> bad = kImage;
    bad[k.offset] ^= 0x01;
    EXPECT_FALSE(boot(c, bad.data(), bad.size()));
    EXPECT_FALSE(m.ready());
    EXPECT_NE(m.boot_fault(), "");
  }
}

TEST_F(Avl6882Card, FourPortsBootAndKeepTheirOwnState) {
  for (unsigned p = 0; p < 4; ++p) place(p);
  for (unsigned p = 0; p < 4; ++p) {
    Chip c = chip(p);
    ASSERT_TRUE(boot(c, kImage.data(), kImage.size())) << "port " << p;
  }
  for (unsigned p = 0; p < 4; ++p) EXPECT_TRUE(models_[p]->ready()) << p;
  // A port reset drops one chip back to power-on; the others stay ready.
  card_->reset(2).set(true);
  card_->reset(2).set(false);
  Chip c2 = chip(2);
  EXPECT_EQ(c2.read32(0x110840), 1u);
  EXPECT_FALSE(models_[2]->ready());
  EXPECT_TRUE(models_[3]->ready());
}

// ---- DMA engine ----

TEST_F(Avl6882Card, DmaBusyReadsAndTheRunsSharedBudget) {
  // The stand-in has two hardware DMAs: n busy reads each cost n + 1 tries; 21 are allowed.
  struct Case {
    unsigned busy;
    bool boots;
  };
  for (const Case& k : {Case{0, true}, Case{9, true}, Case{10, false}}) {
    SCOPED_TRACE(k.busy);
    card_.reset();
    models_[0].reset();
    card_.emplace(hub_, zt_sim::BoardType::TT2);
    hal::sim_fpga().write(zt_sim::rxfpga::kTunerReset, 0xFF);
    Avl6882Model& m = place(0);
    m.set_dma_busy_reads(k.busy);
    Chip c = chip(0);
    EXPECT_EQ(boot(c, kImage.data(), kImage.size()), k.boots);
    EXPECT_EQ(m.dma_status_reads(), k.boots ? 2 * (k.busy + 1) : 21u);
  }
}

TEST_F(Avl6882Card, DmaEngineCopiesItsDescriptorsAndIsBusyAfterEachStart) {
  Avl6882Model& m = place(0);
  Chip c = chip(0);
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  c.write(0x300000, src, 6);
  // Two descriptors: 4 bytes, then 2 bytes marked last; a third after the mark is not run.
  const uint8_t desc[36] = {0, 0x30, 0, 0, 0, 0x31, 0, 0, 0, 0, 0, 4,
                            0, 0x30, 0, 4, 0, 0x31, 0x10, 0, 0x80, 0, 0, 2,
                            0, 0x30, 0, 0, 0, 0x32, 0, 0, 0, 0, 0, 6};
  c.write(0x00F200, desc, sizeof desc);
  m.set_dma_busy_reads(2);
  EXPECT_EQ(c.read32(0x110048) & 1, 0u);
  EXPECT_EQ(c.read32(0x110048) & 1, 0u);
  EXPECT_EQ(c.read32(0x110048) & 1, 1u);
  c.write32(0x110050, 0x00F200);
  EXPECT_EQ(c.read32(0x310000), 0x01020304u);
  EXPECT_EQ(c.read16(0x311000), 0x0506u);
  EXPECT_EQ(c.read32(0x320000), 0u);
  EXPECT_EQ(c.read32(0x110048) & 1, 0u);
  EXPECT_EQ(c.read32(0x110048) & 1, 0u);
  EXPECT_EQ(c.read32(0x110048) & 1, 1u);
}

// ---- mailbox ----

TEST_F(Avl6882Card, MailboxRunsInVirtualTimeAndCanBeHeldBusy) {
  Avl6882Model& m = place(0);
  Chip c = chip(0);
  m.set_command_ms(23, 30);
  c.write16(0x200, 23);
  ms(29);
  EXPECT_EQ(c.read16(0x200), 23u);
  ms(1);
  EXPECT_EQ(c.read16(0x200), 0u);
  // Held busy: the word stays for as long as the test wants, then runs.
  m.set_mailbox_stuck(true);
  c.write16(0x200, 23);
  ms(1000);
  EXPECT_EQ(c.read16(0x200), 23u);
  m.set_mailbox_stuck(false);
  ms(30);
  EXPECT_EQ(c.read16(0x200), 0u);
  // Under the system reset nothing runs; the reset drops the command.
  c.write32(0x110010, 1);
  c.write16(0x200, 23);
  ms(100);
  EXPECT_EQ(c.read16(0x200), 23u);
  EXPECT_EQ(m.commands(), (std::vector<uint8_t>{23, 23}));
}

TEST_F(Avl6882Card, CrcAndDecompressCommandsWorkOnChipMemory) {
  place(0);
  Chip c = chip(0);
  std::vector<uint8_t> plain(3000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 / 5);
  uLongf n = compressBound(plain.size());
  std::vector<uint8_t> z(n);
  ASSERT_EQ(compress(z.data(), &n, plain.data(), plain.size()), Z_OK);
  c.write_long(0x340000, z.data(), n);
  c.write32(0x258, 0xF000);
  const uint32_t a[5] = {0, 0x340000, 0x300000, 0xF040, 0x10000};
  for (int i = 0; i < 5; ++i) c.write32(0xF000 + 4 * i, a[i]);
  ASSERT_TRUE(send(c, 24));
  EXPECT_EQ(c.read32(0xF040), plain.size());
  c.write32(0xF000, 0x300000);
  c.write32(0xF004, static_cast<uint32_t>(plain.size()));
  ASSERT_TRUE(send(c, 22));
  EXPECT_EQ(c.read32(0xF008), static_cast<uint32_t>(crc32(0, plain.data(), plain.size())));
  // A damaged stream reports no length.
  c.write8(0x340000 + n / 2, static_cast<uint8_t>(z[n / 2] ^ 0xFF));
  for (int i = 0; i < 5; ++i) c.write32(0xF000 + 4 * i, a[i]);
  ASSERT_TRUE(send(c, 24));
  EXPECT_EQ(c.read32(0xF040), 0u);
}

// ---- receiver ----

rf::Carrier DvbT(uint32_t hz) {
  rf::Carrier c;
  c.standard = rf::Standard::DvbT;
  c.frequency_hz = hz;
  c.bandwidth_hz = 8000000;
  c.modulation = rf::Modulation::Qam64;
  c.code_rate = rf::CodeRate::R2_3;
  c.dvbt.fft = 1;
  c.dvbt.guard = 2;
  c.dvbt.hierarchy = 2;
  c.dvbt.lp_code_rate = rf::CodeRate::R3_4;
  c.cn_db = 25.0;
  c.level_dbm = -60.0;
  return c;
}

rf::Carrier DvbT2(uint32_t hz) {
  rf::Carrier c;
  c.standard = rf::Standard::DvbT2;
  c.frequency_hz = hz;
  c.bandwidth_hz = 8000000;
  c.cn_db = 28.0;
  c.level_dbm = -55.0;
  c.ber = 1e-6;
  c.dvbt2.fef = true;
  c.dvbt2.cell_id = 0x1234;
  c.dvbt2.network_id = 0x3085;
  c.dvbt2.system_id = 0x8001;
  rf::T2Plp common;
  common.id = 0, common.type = 0, common.modulation = rf::Modulation::Qpsk, common.code_rate = rf::CodeRate::R1_2;
  rf::T2Plp a, b;
  a.id = 1, a.type = 1, a.modulation = rf::Modulation::Qam256, a.code_rate = rf::CodeRate::R3_5;
  b.id = 7, b.type = 2, b.modulation = rf::Modulation::Qam64, b.code_rate = rf::CodeRate::R1_3;
  c.dvbt2.plps = {common, a, b};
  return c;
}

TEST_F(Avl6882Card, AcquireLocksAfterTheDelayAndFillsTheDvbTStatus) {
  Avl6882Model& m = place(1);
  Chip c = chip(1);
  ASSERT_TRUE(boot(c, kImage.data(), kImage.size()));
  scene_.add(1, DvbT(474000000));
  scene_.set_tuned(1, 474000000);
  m.set_lock_delay_ms(200);
  acquire(c, 9142857, 4);
  ms(150);
  EXPECT_EQ(c.read8(0x8D2), 0u);
  EXPECT_EQ(c.read32(0x950), 1u);  // heard, not locked
  ms(100);
  EXPECT_EQ(c.read8(0x8D2), 1u);
  EXPECT_EQ(c.read8(0x8D0), 0u);
  EXPECT_EQ(c.read16(0x8D6), 2500u);
  EXPECT_EQ(c.read32(0x950), 2u);
  const auto tps = c.read(0x8F1, 6);
  ASSERT_TRUE(tps);
  EXPECT_EQ(*tps, (std::vector<uint8_t>{2, 2, 1, 2, 2, 1}));  // 64QAM, alpha 2, 2/3, 3/4, 1/8, 8K
  EXPECT_EQ(c.read16(0xE8), 50000u);                           // -60 dBm
  // The carrier goes: the lock and the presence drop.
  scene_.clear(1);
  ms(1);
  EXPECT_EQ(c.read8(0x8D2), 0u);
  EXPECT_EQ(c.read32(0x950), 0u);
  EXPECT_FALSE(m.locked());
  // Frozen, the status words keep what a test put there while time and the scene move.
  m.set_status_frozen(true);
  const uint8_t lock[1] = {1};
  m.poke(0x8D2, lock, 1);
  scene_.add(1, DvbT(474000000));
  ms(500);
  EXPECT_EQ(c.read8(0x8D2), 1u);
  EXPECT_EQ(c.read32(0x950), 0u);
  EXPECT_EQ(c.read16(0x200), 0u);  // the mailbox still runs
  EXPECT_TRUE(send(c, 3));
}

TEST_F(Avl6882Card, AcquireRefusesWhatTheModeOrBandwidthExcludes) {
  place(0);
  Chip c = chip(0);
  ASSERT_TRUE(boot(c, kImage.data(), kImage.size()));
  scene_.set_tuned(0, 602000000);
  rf::Carrier t2 = DvbT2(602000000);
  const int id = scene_.add(0, t2);
  struct Case {
    const char* what;
    uint32_t fund;
    uint8_t mode, plp;
    uint8_t profile;
    double cn;
    bool locks;
  };
  for (const Case& k : {Case{"T only", 9142857, 4, 1, 0, 28, false}, Case{"T2 base", 9142857, 2, 1, 0, 28, true},
                        Case{"T2 lite on base", 9142857, 3, 1, 0, 28, false},
                        Case{"T2 lite", 9142857, 1, 1, 1, 28, true}, Case{"7 MHz rate", 8000000, 5, 1, 0, 28, false},
                        Case{"no such PLP", 9142857, 5, 3, 0, 28, false},
                        Case{"common PLP only", 9142857, 5, 0, 0, 28, false},
                        Case{"C/N under the floor", 9142857, 5, 1, 0, 21, false}}) {
    SCOPED_TRACE(k.what);
    t2.dvbt2.profile = k.profile;
    t2.cn_db = k.cn;
    scene_.set(0, id, t2);
    acquire(c, k.fund, k.mode, k.plp);
    ms(1000);
    EXPECT_EQ(c.read8(0x8D2), k.locks ? 1u : 0u);
  }
}

TEST_F(Avl6882Card, DvbT2LockFillsP1L1AndThePlps) {
  place(0);
  Chip c = chip(0);
  ASSERT_TRUE(boot(c, kImage.data(), kImage.size()));
  scene_.add(0, DvbT2(602000000));
  scene_.set_tuned(0, 602000000);
  // A scan (L1 only) locks whatever the data PLP; then a lock on data PLP 7.
  acquire(c, 9142857, 5, 99, true);
  ms(200);
  EXPECT_EQ(c.read8(0x8D2), 1u);
  EXPECT_EQ(c.read8(0x8D0), 1u);
  EXPECT_EQ(c.read8(0x803), 1u);  // future extension frames
  acquire(c, 9142857, 2, 7);
  ms(200);
  ASSERT_EQ(c.read8(0x8D2), 1u);
  EXPECT_EQ(c.read8(0x806), 0u);   // base profile
  EXPECT_EQ(c.read8(0x807), 5u);   // 32K
  EXPECT_EQ(c.read8(0x81C), 6u);   // PP7
  EXPECT_EQ(c.read16(0x81E), 0x1234u);
  EXPECT_EQ(c.read16(0x820), 0x3085u);
  EXPECT_EQ(c.read16(0x822), 0x8001u);
  EXPECT_EQ(c.read8(0x832), 3u);
  EXPECT_EQ(c.read8(0x933), 0u);
  const auto list = c.read(0x2912B4, 9);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<uint8_t>{0, 0, 0, 1, 1, 0, 7, 2, 0}));
  const auto data = c.read(0x868, 12);
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)[0], 7);   // id
  EXPECT_EQ((*data)[1], 2);   // type 2
  EXPECT_EQ((*data)[7], 6);   // 1/3
  EXPECT_EQ((*data)[8], 2);   // 64QAM
  EXPECT_EQ(c.read8(0x884), 0u);
  EXPECT_EQ(c.read8(0x88B), 0u);   // common: 1/2
  EXPECT_EQ(c.read8(0x88C), 0u);   // QPSK
  EXPECT_EQ(c.read32(0x918), 1000u);  // post-LDPC BER x 10^9
}

// ---- error statistics ----

TEST_F(Avl6882Card, ErrorCountersCountWhileLockedAndLatchAsTheControlBitsSay) {
  place(0);
  Chip c = chip(0);
  ASSERT_TRUE(boot(c, kImage.data(), kImage.size()));
  rf::Carrier t = DvbT(474000000);
  t.ber = 1e-4;
  t.per = 0.01;
  scene_.add(0, t);
  scene_.set_tuned(0, 474000000);
  acquire(c, 9142857, 5);
  ms(150);
  ASSERT_EQ(c.read8(0x8D2), 1u);
  const uint32_t b0 = c.read32(0x13205C);
  ms(1000);
  const uint32_t bytes = c.read32(0x13205C) - b0;
  // 64QAM 2/3 in 8 MHz: 9142857 x 0.75 x 6 x 2/3 / 8 / 1.125 bytes a second.
  EXPECT_NEAR(bytes, 3047619.0, 1.0);
  EXPECT_GT(c.read32(0x132058), 0u);
  EXPECT_GT(c.read32(0x132064), 0u);
  // Bit 1 freezes bytes and bit errors; clearing it restarts them.
  c.write32(0x132054, 2);
  const uint32_t frozen = c.read32(0x13205C);
  ms(500);
  EXPECT_EQ(c.read32(0x13205C), frozen);
  c.write32(0x132054, 0);
  EXPECT_EQ(c.read32(0x13205C), 0u);
  EXPECT_EQ(c.read32(0x132058), 0u);
  // Bit 0 freezes packets; clearing it restarts them only with bit 3 set.
  c.write32(0x132054, 1);
  const uint32_t pk = c.read32(0x132064);
  ms(100);
  EXPECT_EQ(c.read32(0x132064), pk);
  c.write32(0x132054, 0);
  EXPECT_GE(c.read32(0x132064), pk);
  c.write32(0x132054, 1);
  c.write32(0x132054, 9);
  c.write32(0x132054, 8);
  EXPECT_EQ(c.read32(0x132064), 0u);
  EXPECT_EQ(c.read32(0x132060), 0u);
  // Preset counters carry on from their value and wrap at 32 bits.
  models_[0]->preset_esm({0xFFFFFFF0u, 5, 0x80000001u, 2});
  EXPECT_EQ(c.read32(0x13205C), 0xFFFFFFF0u);
  EXPECT_EQ(c.read32(0x132064), 0x80000001u);
  ms(1);
  EXPECT_LT(c.read32(0x13205C), 0xFFFFFFF0u);
}

TEST_F(Avl6882Card, PortsAreQueriedFromTwoThreadsWhileTheSceneChanges) {
  for (unsigned p = 0; p < 4; ++p) {
    place(p);
    Chip c = chip(p);
    ASSERT_TRUE(boot(c, kImage.data(), kImage.size()));
    scene_.set_tuned(p, 474000000);
    acquire(c, 9142857, 5);
  }
  const int id = scene_.add(0, DvbT(474000000));
  auto worker = [this](unsigned first, int* bad) {
    for (int i = 0; i < 200; ++i) {
      for (unsigned p = first; p < first + 2; ++p) {
        Chip c = chip(p);
        if (c.read32(0x040000) != Avl6882Model::kFamily || c.read32(0xA0) != Avl6882Model::kReadyWord) ++*bad;
        c.read(0x8D0, 8);
        c.read32(0x13205C);
        c.write32(0x132054, 8);
      }
    }
  };
  int bad01 = 0, bad23 = 0;
  std::thread a(worker, 0u, &bad01), b(worker, 2u, &bad23);
  for (int i = 0; i < 50; ++i) {
    scene_.set(0, id, DvbT(474000000 + 1000 * i));
    scene_.add(2, DvbT(474000000));
    scene_.clear(2);
  }
  a.join();
  b.join();
  EXPECT_EQ(bad01, 0);
  EXPECT_EQ(bad23, 0);
}

TEST_F(Avl6882Card, RepeaterOpensTheTunerBypass) {
  place(3);
  Chip c = chip(3);
  EXPECT_FALSE(card_->bypass(3)->open());
  c.write32(0x11801C, 7);
  EXPECT_TRUE(card_->bypass(3)->open());
  c.write32(0x11801C, 6);
  EXPECT_FALSE(card_->bypass(3)->open());
}

}  // namespace
