// The receiver FPGA's CI output lookup table, a block of the receiver FPGA model (rx_fpga.h)
// on the simulated register window.
//
// Registers: OUTPUT_LUT_SWAP 0x400, OUTPUT_LUT_WRITE_EN 0x401, OUTPUT_LUT_ADDR 0x402,
// OUTPUT_LUT_DATA_H/L 0x403/0x404, OUTPUT_LUT_READ_BACK_H/L 0x405/0x406 (0x407 unused). A rising
// WRITE_EN stores DATA_H/DATA_L at ADDR: 0x800 | i is mapping entry i (0-2047), 0-255 the bypass
// entries. READ_BACK_H/L give the words at ADDR as the logic uses them.
//
// Readings of what the register list leaves open (the simulator's choice):
//  - mapping entries go to a hidden bank; a rising OUTPUT_LUT_SWAP makes the hidden bank live.
//    a swap after some but not all 2048 mapping addresses were written since the previous swap
//    is counted as partial (a swap with no mapping writes, as after the bypass region, is not);
//  - the bypass region is single: written entries are live at once, a swap leaves it alone.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "hal/regwin.h"

namespace zt_sim::rxfpga {

constexpr uint32_t kCiLutSwap = 0x400, kCiLutWriteEn = 0x401, kCiLutAddr = 0x402, kCiLutDataH = 0x403,
                   kCiLutDataL = 0x404, kCiLutReadBackH = 0x405, kCiLutReadBackL = 0x406;
constexpr unsigned kCiLutMapEntries = 2048, kCiLutBypassEntries = 256;

// One live mapping entry, decoded from its two words.
struct CiLutMapping {
  unsigned num, src_slot, src_stream, src_pid, dest_stream, dest_pid;
  bool operator==(const CiLutMapping&) const = default;
};

class CiOutputLut {
 public:
  void install(hal::SimRegWindow& w);

  std::pair<uint32_t, uint32_t> live(unsigned i) const;    // mapping entry i
  std::pair<uint32_t, uint32_t> hidden(unsigned i) const;
  std::pair<uint32_t, uint32_t> bypass(unsigned i) const;
  // The live entries in use (bit 28 of DATA_H), in table order.
  std::vector<CiLutMapping> mappings() const;
  unsigned swaps() const;
  // Swaps that took over a half-written mapping bank.
  unsigned partial_swaps() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<uint32_t, uint32_t>> hidden_ = std::vector<std::pair<uint32_t, uint32_t>>(kCiLutMapEntries);
  std::vector<std::pair<uint32_t, uint32_t>> live_ = std::vector<std::pair<uint32_t, uint32_t>>(kCiLutMapEntries);
  std::array<std::pair<uint32_t, uint32_t>, kCiLutBypassEntries> bypass_{};
  std::vector<bool> written_ = std::vector<bool>(kCiLutMapEntries);
  uint32_t last_wren_ = 0, last_swap_ = 0;
  unsigned swaps_ = 0, partial_swaps_ = 0;
};

CiOutputLut& ci_output_lut();

}  // namespace zt_sim::rxfpga
