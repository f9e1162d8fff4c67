// The RDA5815M satellite tuner as its demodulator's repeater sees it: 8-bit registers with
// 8-bit addresses, a write message being [register][value][value of the next register]...,
// a read going on from the last register written.
//
// The simulator's reading of what the chip leaves open:
//  - Every register write is kept, in order (writes()), so tests can compare whole sequences.
//  - Tuning takes effect when register 0x04 goes to 0xC3 with 0x2B going to 0x97 after it (the
//    end of a tuning): the PLL word of registers 0x07-0x0A gives the frequency (word / 77672 MHz,
//    27 MHz crystal) and register 0x0B's low six bits the filter bandwidth in MHz; the frequency
//    is published to the RF scene as the port's tuned frequency.
//  - The initial settings are the board's; the model checks only the rows it knows and the
//    order (initial_rows_ok), not the other values.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "i2c/hub.h"
#include "rf/scene.h"

namespace zt_sim {

class Rda5815mModel final : public I2cDevice {
 public:
  static constexpr uint32_t kPllPerMhz = 77672;
  static constexpr size_t kInitialWrites = 141;
  static constexpr size_t kTuningWrites = 9;

  Rda5815mModel(unsigned port, rf::Scene& scene);

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void stop() override;

  // For tests, from any thread.
  uint8_t reg(uint8_t r);
  std::vector<std::pair<uint8_t, uint8_t>> writes();
  void clear_writes();
  uint32_t tuned_hz();       // 0 until tuned
  unsigned bandwidth_mhz();  // 0 until tuned
  unsigned tunings();

  // True when `writes` (the writes of one initialisation, 141 of them) holds the rows the
  // board's list is known to have, at their positions, on registers 0x04-0xC6.
  static bool initial_rows_ok(const std::vector<std::pair<uint8_t, uint8_t>>& writes);

 private:
  const unsigned port_;
  rf::Scene& scene_;
  std::mutex mu_;
  std::array<uint8_t, 256> regs_{};
  std::vector<std::pair<uint8_t, uint8_t>> log_;
  bool reading_ = false;
  int index_ = 0;  // bytes written in this message
  uint8_t pointer_ = 0;
  bool tuning_end_ = false;  // 0x04 <- 0xC3 seen, waiting for 0x2B <- 0x97
  uint32_t tuned_hz_ = 0;
  unsigned bandwidth_ = 0;
  unsigned tunings_ = 0;
};

}  // namespace zt_sim
