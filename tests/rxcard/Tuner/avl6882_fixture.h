// A DVB-T/T2 card on the simulated buses for the AVL6882 driver's tests: a register fixture in
// each demodulator's place that records every I2C transaction and answers the way the driver
// expects of the chip (identifiers, mailbox, resets and ready word, DMA status, bypass), with
// virtual time.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "Tuner/DVBT/AVL6882/avl6882.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "chips/card_fixture.h"
#include "chips/framed_device.h"
#include "chips/tuner_bypass.h"
#include "hal/clock.h"
#include "hal/sinks.h"

namespace avl6882_test {

// Gives one transaction as text, the kind followed by a space and two hex digits per byte: {0x00,
// 0x20} with "W" becomes "W 00 20". The buffer just holds those three characters and the
// terminator.
inline std::string Hex(const std::vector<uint8_t>& bytes, const char* kind) {
  std::string s = kind;
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, " %02X", v);
    s += b;
  }
  return s;
}
// Takes the low n bytes of v, highest first: Be(0x110840, 3) gives 11 08 40. n must not pass 4, or
// the shift would reach the width of v.
inline std::vector<uint8_t> Be(uint32_t v, int n) {
  std::vector<uint8_t> out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
// A register write of width bits as the fixture records it.
inline std::string W(uint32_t reg, uint32_t value, int width = 32) {
  // The address takes three bytes and the value width / 8, so W(0x000200, 1, 16) reads "W 00 02 00
  // 00 01".
  std::vector<uint8_t> b = Be(reg, 3);
  for (uint8_t v : Be(value, width / 8)) b.push_back(v);
  return Hex(b, "W");
}
inline std::string AddrW(uint32_t reg) { return Hex(Be(reg, 3), "W"); }

// The register fixture of one AVL6882.
class Avl6882Fixture final : public zt_sim::FramedDevice {
 public:
  Avl6882Fixture(const zt_sim::PortReset* reset, zt_sim::BypassGate* gate) : FramedDevice(reset), gate_(gate) {
    Identity();
    auto& s = space();
    // A non-zero mailbox word is a command. It is logged and the word goes back to 0, which marks
    // it as taken; while busy_ is set the word stays, so the command looks pending.
    s.on_write(0x000200, 0x000201, [this](uint32_t, uint32_t) {
      const uint16_t cmd = space().get16(0x000200);
      if (cmd == 0) return;
      commands_.push_back(cmd);
      if (!busy_) space().set16(0x000200, 0);
    });
    s.on_write(0x110840, 0x110843, [this](uint32_t, uint32_t) { Settle(); });
    // Setting this reset to 1 wipes the ready word, so one left from an earlier boot cannot pass
    // for a new one.
    s.on_write(0x110010, 0x110013, [this](uint32_t, uint32_t) {
      if (space().get32(0x110010) == 1) space().set32(0x0000A0, 0);
      Settle();
    });
    // A read of the whole word counts once, at its first byte. The count runs on for the fixture's
    // life, and the status is 1 when it exceeds dma_busy_reads_: from a fresh fixture, a setting
    // of 2 makes the third read the first to see 1.
    s.on_read(0x110048, 0x11004B, [this](uint32_t addr) {
      if (addr != 0x110048) return;
      ++dma_reads_;
      space().set32(0x110048, dma_reads_ > dma_busy_reads_ ? 1 : 0);
    });
    s.on_write(0x11801C, 0x11801F, [this](uint32_t, uint32_t) {
      if (gate_ != nullptr) gate_->set_open(space().get32(0x11801C) == 7);
    });
  }

  // A repeated start ends the transaction before it, so an address write and the read that follows
  // become two records. An unacknowledged start opens no record, and Append drops the bytes after
  // it.
  bool start(bool read) override {
    bool ack = FramedDevice::start(read);
    std::lock_guard<std::mutex> lock(mu_);
    Close();
    if (ack) current_ = read ? "R" : "W";
    return ack;
  }
  bool write(uint8_t byte) override {
    bool ack = FramedDevice::write(byte);
    std::lock_guard<std::mutex> lock(mu_);
    Append(byte);
    return ack;
  }
  uint8_t read() override {
    uint8_t v = FramedDevice::read();
    std::lock_guard<std::mutex> lock(mu_);
    Append(v);
    return v;
  }
  void stop() override {
    FramedDevice::stop();
    std::lock_guard<std::mutex> lock(mu_);
    Close();
  }

  std::vector<std::string> transactions() {
    std::lock_guard<std::mutex> lock(mu_);
    return record_;
  }
  // Write transactions only.
  std::vector<std::string> writes() {
    std::vector<std::string> out;
    // A read first writes its address, recorded as "W" and three bytes, which is 10 characters.
    // The length test drops these and keeps the writes that carry data.
    for (auto& t : transactions())
      if (t[0] == 'W' && t.size() > 10) out.push_back(t);
    return out;
  }
  // Registers and the DMA read count stay as they are, so a test that needs a count takes a
  // difference.
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    record_.clear();
    commands_.clear();
  }
  std::vector<uint16_t> commands() const { return commands_; }

  // Test knobs (set before traffic).
  void set_busy(bool busy) {  // the mailbox never takes a command
    busy_ = busy;
    space().set16(0x000200, busy ? 3 : 0);
  }
  void set_ready_on_release(bool on) { ready_on_release_ = on; }
  void set_dma_busy_reads(unsigned n) { dma_busy_reads_ = n; }
  unsigned dma_reads() const { return dma_reads_; }

 protected:
  // Identity comes after the base class, so the identifiers and both reset words hold whatever the
  // base class did to the registers.
  void on_reset() override {
    FramedDevice::on_reset();
    Identity();
  }

 private:
  // Both reset words start at 1, so Settle gives no ready word until the driver has written 0 to
  // each.
  void Identity() {
    space().set32(0x040000, AVL_FAMILY_ID_6882);
    space().set32(0x108000, 11);
    space().set32(0x110840, 1);
    space().set32(0x110010, 1);
  }
  // The processor runs once both resets are released: the ready word appears.
  void Settle() {
    if (ready_on_release_ && space().get32(0x110840) == 0 && space().get32(0x110010) == 0)
      space().set32(0x0000A0, AVL_CORE_READY_WORD);
  }
  void Append(uint8_t b) {
    if (current_.empty()) return;
    char h[4];
    snprintf(h, sizeof h, " %02X", b);
    current_ += h;
  }
  void Close() {
    if (!current_.empty()) record_.push_back(current_);
    current_.clear();
  }

  zt_sim::BypassGate* gate_;
  std::mutex mu_;
  std::vector<std::string> record_;
  std::string current_;
  std::vector<uint16_t> commands_;
  bool busy_ = false;
  bool ready_on_release_ = true;
  unsigned dma_busy_reads_ = 0;
  unsigned dma_reads_ = 0;
};

// Builds patch images: header, script of commands, data section.
class ImageBuilder {
 public:
  explicit ImageBuilder(uint32_t args_addr = 0x000300) : args_(args_addr) {}
  // A command: conditions (op, value pairs), number, operands, return block.
  ImageBuilder& Cmd(uint32_t number, std::vector<uint32_t> operands, std::vector<uint32_t> ret = {0},
                    std::vector<std::pair<uint32_t, uint32_t>> conds = {}) {
    // N counts all words of the command, itself included: three operands, no conditions and the
    // default return block give 7. A return block starts with its own count, so {1, 3} names one
    // variable, number 3.
    std::vector<uint32_t> c;
    c.push_back(0);  // N, below
    c.push_back(static_cast<uint32_t>(conds.size()));
    for (auto& p : conds) {
      c.push_back(p.first);
      c.push_back(p.second);
    }
    c.push_back(number);
    c.insert(c.end(), operands.begin(), operands.end());
    c.insert(c.end(), ret.begin(), ret.end());
    c[0] = static_cast<uint32_t>(c.size());
    script_.insert(script_.end(), c.begin(), c.end());
    return *this;
  }
  // Adds words as they stand, without working out N, for commands that Cmd cannot express, such as
  // one of length 0.
  ImageBuilder& Raw(std::vector<uint32_t> words) {
    script_.insert(script_.end(), words.begin(), words.end());
    return *this;
  }
  ImageBuilder& Data(std::vector<uint32_t> words) {
    data_.insert(data_.end(), words.begin(), words.end());
    return *this;
  }
  std::vector<uint8_t> Build(uint8_t format = 0x10, uint8_t version = 1, uint32_t reserved = 1) const {
    // Word 4, the data offset in words, is filled in once the script is in place. With one
    // reserved word and a 7-word command it is 6 + 1 + 1 + 7 = 15.
    std::vector<uint32_t> w = {uint32_t{format} << 24 | version, 0, 0, args_, 0, reserved};
    for (uint32_t i = 0; i < reserved; ++i) w.push_back(0xDEADBEEF);
    w.push_back(static_cast<uint32_t>(script_.size()));
    w.insert(w.end(), script_.begin(), script_.end());
    w[4] = static_cast<uint32_t>(w.size());
    w.insert(w.end(), data_.begin(), data_.end());
    std::vector<uint8_t> out;
    for (uint32_t v : w)
      for (uint8_t b : Be(v, 4)) out.push_back(b);
    return out;
  }

 private:
  uint32_t args_;
  std::vector<uint32_t> script_, data_;
};

inline U16 DemodAddr(U32 port) { return port % 2 == 0 ? 0x15 : 0x14; }

class CardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    card_ = std::make_unique<zt_sim::CardFixture>(hub_, zt_sim::BoardType::TT2, 4, 1);
    // The card gets plain pointers to the fixtures. They are in place before the driver opens its
    // buses, and they have to outlive the card.
    for (U32 p = 0; p < 4; ++p) {
      chips_[p] = std::make_unique<Avl6882Fixture>(&card_->reset(p), card_->bypass(p));
      card_->place("AVL6882", p, chips_[p].get());
    }
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    ASSERT_EQ(Tuner_OpenBuses(), 0);
    AVL6882_ResetForTest();
  }
  void TearDown() override {
    AVL6882_ResetForTest();
    // The card goes before the chips it points to; left to the destructors, chips_ would go first,
    // being declared last.
    card_.reset();
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
  }
  // Port state as after identification, without a download.
  void Attach(U32 port) {
    U32 chip = 0;
    // A failed assertion here leaves Attach but not the calling test.
    ASSERT_EQ(AVL6882_GetChipID(port, &chip), AVL_EC_OK);
    gstChipInternalArray[port].usI2CAddr = DemodAddr(port);
    gstChipInternalArray[port].e6882Xtal = Xtal_30M;
    gstChipInternalArray[port].eCurrent6882Mode = AVL_DVBTX;
    ASSERT_EQ(InitSemaphore6882(port), AVL_EC_OK);
    // Drops the traffic of the identification above, so a test sees just what it causes itself.
    Chip(port).clear();
  }
  Avl6882Fixture& Chip(U32 port) { return *chips_[port]; }
  zt_sim::RegisterSpace& Regs(U32 port) { return chips_[port]->space(); }

  hal::VirtualClock clock_;
  zt_sim::I2cHub hub_;
  std::unique_ptr<zt_sim::CardFixture> card_;
  std::unique_ptr<Avl6882Fixture> chips_[4];
};

}  // namespace avl6882_test
