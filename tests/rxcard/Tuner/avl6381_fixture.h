// A C/DTMB receiver card on the simulated buses for the AVL6381 driver's tests: the receiver
// FPGA model, the card's chips (recording probes until a model takes a place), the buses opened
// as the receiver application opens them, virtual time, and helpers that spell the driver's
// register transactions as the probes record them.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "Tuner/DVBC/AVL6381/avl6381.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "chips/card_fixture.h"
#include "hal/clock.h"
#include "hal/sinks.h"

namespace avl6381_test {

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
// A register write of width bits as the probe records it.
inline std::string W(uint32_t reg, uint32_t value, int width = 32) {
  std::vector<uint8_t> b = Be(reg, 3);
  for (uint8_t v : Be(value, width / 8)) b.push_back(v);
  return Hex(b, "W");
}
inline std::string AddrW(uint32_t reg) { return Hex(Be(reg, 3), "W"); }

// Demodulator address of a port on the card.
inline U16 DemodAddr(U32 port) { return port % 2 == 0 ? 0x15 : 0x14; }
inline int BusOf(U32 port) { return port < 2 ? 1 : 0; }

class CardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    card_ = std::make_unique<zt_sim::CardFixture>(hub_, zt_sim::BoardType::CDtmb, 4, 1);
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    ASSERT_EQ(Tuner_OpenBuses(), 0);
    AVL6381_ResetForTest();
    hub_.clear_log();
  }
  void TearDown() override {
    AVL6381_ResetForTest();
    card_.reset();
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
  }
  // Chip state of a port that has not been booted: its address and mode only.
  static void Attach(U32 port, U8 mode) {
    gsAVL6381Chip[port].m_SlaveAddr = DemodAddr(port);
    gsAVL6381Chip[port].m_current_demod_mode = mode;
    gsAVL6381Chip[port].ucStartupMode = mode;
  }
  zt_sim::ProbeChip* Probe(U32 port) { return card_->chip("AVL6381", port); }

  hal::VirtualClock clock_;
  zt_sim::I2cHub hub_;
  std::unique_ptr<zt_sim::CardFixture> card_;
};

}  // namespace avl6381_test
