// A DVB-S/S2 card on the simulated buses for the AVL6211 and RDA5815M drivers' tests: the
// receiver FPGA model, the card's chips, the buses opened as the receiver application opens
// them, virtual time, and a register-level stand-in for the AVL6211 (RegChip) that keeps a
// 24-bit byte-addressed memory, records each bus transaction with its thread, completes
// firmware commands at once and runs repeater writes against a list of tuner register writes.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "Tuner/DVBS2/AVL6211/avl6211.h"
#include "Tuner/DVBS2/RDA5815M/rda5815m.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "chips/card_fixture.h"
#include "hal/clock.h"
#include "hal/sinks.h"

namespace avl6211_test {

inline std::string Hex(const std::vector<uint8_t>& bytes, const char* kind) {
  std::string s = kind;
  char b[4];
  for (uint8_t v : bytes) {
    snprintf(b, sizeof b, " %02X", v);
    s += b;
  }
  return s;
}
inline std::vector<uint8_t> Be(uint32_t v, int n) {
  std::vector<uint8_t> out;
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}
// A register write of width bits as RegChip records it.
inline std::string W(uint32_t reg, uint32_t value, int width = 32) {
  std::vector<uint8_t> b = Be(reg, 3);
  for (uint8_t v : Be(value, width / 8)) b.push_back(v);
  return Hex(b, "W");
}
inline std::string AddrW(uint32_t reg) { return Hex(Be(reg, 3), "W"); }

inline std::string ConsoleTake() {
  std::string s = hal::console_capture();
  hal::clear_console_capture();
  return s;
}

class RegChip final : public zt_sim::I2cDevice {
 public:
  struct Transaction {
    std::string text;
    std::thread::id thread;
  };

  bool start(bool read) override {
    std::lock_guard<std::mutex> l(mu_);
    reading_ = read;
    count_ = 0;
    written_from_ = addr_;
    current_ = read ? "R" : "W";
    return true;
  }
  bool write(uint8_t byte) override {
    std::lock_guard<std::mutex> l(mu_);
    if (count_ < 3) {
      addr_ = ((addr_ << 8) | byte) & 0xFFFFFF;
      written_from_ = addr_;
    } else {
      mem_[addr_] = byte;
      addr_ = (addr_ + 1) & 0xFFFFFF;
    }
    ++count_;
    Append(byte);
    return true;
  }
  uint8_t read() override {
    std::lock_guard<std::mutex> l(mu_);
    const uint8_t v = mem_[addr_];
    addr_ = (addr_ + 1) & 0xFFFFFF;
    Append(v);
    return v;
  }
  void stop() override {
    std::lock_guard<std::mutex> l(mu_);
    record_.push_back({current_, std::this_thread::get_id()});
    if (!reading_ && count_ > 3) AfterWrite(written_from_, addr_);
    current_.clear();
  }

  // Memory, big-endian as the chip keeps it.
  void Set(uint32_t addr, uint32_t v, int bytes) {
    std::lock_guard<std::mutex> l(mu_);
    for (int i = 0; i < bytes; ++i) mem_[addr + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
  }
  void Set32(uint32_t addr, uint32_t v) { Set(addr, v, 4); }
  void Set16(uint32_t addr, uint16_t v) { Set(addr, v, 2); }
  uint32_t Get(uint32_t addr, int bytes) {
    std::lock_guard<std::mutex> l(mu_);
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | mem_[addr + i];
    return v;
  }
  std::vector<std::string> transactions() {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<std::string> out;
    for (const auto& t : record_) out.push_back(t.text);
    return out;
  }
  std::vector<Transaction> record() {
    std::lock_guard<std::mutex> l(mu_);
    return record_;
  }
  void clear() {
    std::lock_guard<std::mutex> l(mu_);
    record_.clear();
    tuner_writes_.clear();
    commands_.clear();
  }
  // Firmware commands stay pending (byte 0x401 non-zero) while busy.
  void set_cmd_busy(bool busy) {
    std::lock_guard<std::mutex> l(mu_);
    cmd_busy_ = busy;
  }
  // The repeater takes commands but never finishes them.
  void set_repeater_stuck(bool stuck) {
    std::lock_guard<std::mutex> l(mu_);
    repeater_stuck_ = stuck;
  }
  // [register, value] pairs the repeater wrote to the tuner at 0x18.
  std::vector<std::pair<uint8_t, uint8_t>> tuner_writes() {
    std::lock_guard<std::mutex> l(mu_);
    return tuner_writes_;
  }
  std::vector<uint8_t> commands() {
    std::lock_guard<std::mutex> l(mu_);
    return commands_;
  }

 private:
  void Append(uint8_t v) {
    char b[4];
    snprintf(b, sizeof b, " %02X", v);
    current_ += b;
  }
  // A write that covered [from, to) has finished.
  void AfterWrite(uint32_t from, uint32_t to) {
    // Boot ROM: releasing the core with a programmed PLL starts the firmware.
    if (from <= core_reset_b_reg + 3 && core_reset_b_reg + 3 < to && mem_[core_reset_b_reg + 3] == 1 &&
        mem_[pll_clkf_map_addr + 3] != 0) {
      mem_[core_ready_word_addr] = 0xA5;
      mem_[core_ready_word_addr + 1] = 0x5A;
      mem_[rp_sleep_wake_status_addr + 1] = 1;
    }
    if (from <= rx_cmd_addr + 1 && rx_cmd_addr + 1 < to && mem_[rx_cmd_addr + 1] != 0) {
      const uint8_t c = mem_[rx_cmd_addr + 1];
      commands_.push_back(c);
      if (!cmd_busy_) {
        if (c == OP_RX_WAKE) mem_[rp_sleep_wake_status_addr + 1] = 1;
        if (c == OP_RX_SLEEP) mem_[rp_sleep_wake_status_addr + 1] = 0;
        mem_[rx_cmd_addr + 1] = 0;
      }
    }
    const uint32_t op = i2cm_cmd_addr + I2CM_CMD_LENGTH - 1;
    if (from <= op && op < to && mem_[op] != 0 && !repeater_stuck_) {
      if (mem_[op] == OP_I2CM_WRITE && mem_[op - 1] == TUNER_ADDRESS) {
        const uint8_t n = mem_[op - 2];
        const uint32_t data = op - 2 - n;
        for (uint8_t i = 0; i + 1 < n; i += 2) tuner_writes_.push_back({mem_[data + i], mem_[data + i + 1]});
      }
      mem_[op] = 0;
    }
  }

  std::mutex mu_;
  std::map<uint32_t, uint8_t> mem_;
  uint32_t addr_ = 0;
  uint32_t written_from_ = 0;
  int count_ = 0;
  bool reading_ = false;
  bool cmd_busy_ = false;
  bool repeater_stuck_ = false;
  std::string current_;
  std::vector<Transaction> record_;
  std::vector<std::pair<uint8_t, uint8_t>> tuner_writes_;
  std::vector<uint8_t> commands_;
};

// A card whose AVL6211 places all hold RegChips, awake and in demodulation mode.
class CardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buses open once per process: a free-to-air card with 8 ports first, so that the
    // software buses are among them.
    static bool soft_buses_open = false;
    if (!soft_buses_open) {
      Card(zt_sim::BoardType::S2Fta, 3);
      soft_buses_open = true;
    }
    Card(zt_sim::BoardType::S2Ci, 4);
  }
  void Card(zt_sim::BoardType board, uint32_t tuner_number) {
    card_.reset();
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    card_ = std::make_unique<zt_sim::CardFixture>(hub_, board, tuner_number, 1);
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    ASSERT_EQ(Tuner_OpenBuses(), 0);
    for (unsigned p = 0; p < card_->ports(); ++p) {
      chips_[p] = std::make_unique<RegChip>();
      chips_[p]->Set16(rp_sleep_wake_status_addr, 1);
      ASSERT_TRUE(card_->place("AVL6211", p, chips_[p].get()));
      objects_[p] = AVL_DVBSx_Chip{};
      objects_[p].m_SlaveAddr = p % 2 == 0 ? AVL_DVBSx_SA_0 : AVL_DVBSx_SA_1;
    }
    hub_.clear_log();
  }
  void TearDown() override {
    card_.reset();
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
  }
  RegChip& Chip(U32 port) { return *chips_[port]; }
  AVL_DVBSx_Chip* Obj(U32 port) { return &objects_[port]; }

  hal::VirtualClock clock_;
  zt_sim::I2cHub hub_;
  std::unique_ptr<zt_sim::CardFixture> card_;
  std::unique_ptr<RegChip> chips_[8];
  AVL_DVBSx_Chip objects_[8] = {};
};

}  // namespace avl6211_test
