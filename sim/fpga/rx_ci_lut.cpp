/*
 * Models a double-banked lookup table by hooks on the register window. A change from 0 to nonzero
 * of the write-enable register stores the address and data registers' contents, and the same
 * change of the swap register publishes the hidden bank. Software therefore sets address and data
 * before the enable, and returns the enable to 0 between entries. Hooks and accessors share mu_.
 */
#include "fpga/rx_ci_lut.h"

#include <algorithm>

namespace zt_sim::rxfpga {

CiOutputLut& ci_output_lut() {
  static CiOutputLut block;
  return block;
}

// Zeroes the block, then registers its hooks. They hold this and a reference to w, so both must
// outlive them.
void CiOutputLut::install(hal::SimRegWindow& w) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    std::fill(hidden_.begin(), hidden_.end(), std::pair<uint32_t, uint32_t>{});
    std::fill(live_.begin(), live_.end(), std::pair<uint32_t, uint32_t>{});
    bypass_ = {};
    std::fill(written_.begin(), written_.end(), false);
    last_wren_ = last_swap_ = 0;
    swaps_ = partial_swaps_ = 0;
  }
  // The window's values are read before the block's lock is taken, never under it.
  w.on_write(kCiLutWriteEn, [this, &w](uint32_t, uint32_t v) {
    const uint32_t addr = w.peek(kCiLutAddr) & 0xFFFu, high = w.peek(kCiLutDataH), low = w.peek(kCiLutDataL);
    std::lock_guard<std::mutex> lk(mu_);
    if (last_wren_ == 0 && v != 0) {
      // Address 0x805 is mapping entry 5 and 0x005 is bypass entry 5. Addresses 0x100 to 0x7FF
      // belong to neither and are dropped.
      if (addr & 0x800u) {
        hidden_[addr & 0x7FFu] = {high, low};
        written_[addr & 0x7FFu] = true;
      } else if (addr < kCiLutBypassEntries) {
        bypass_[addr] = {high, low};
      }
    }
    last_wren_ = v;
  });
  w.on_write(kCiLutSwap, [this](uint32_t, uint32_t v) {
    std::lock_guard<std::mutex> lk(mu_);
    if (last_swap_ == 0 && v != 0) {
      ++swaps_;
      // Counts distinct entries, since writing one twice sets the same flag.
      const auto n = std::count(written_.begin(), written_.end(), true);
      if (n != 0 && n != static_cast<long>(kCiLutMapEntries)) ++partial_swaps_;
      // Copied, not exchanged: the hidden bank keeps its entries, so a later update of a few
      // builds on them.
      live_ = hidden_;
      std::fill(written_.begin(), written_.end(), false);
    }
    last_swap_ = v;
  });
  auto word = [this, &w](bool high) {
    const uint32_t addr = w.peek(kCiLutAddr) & 0xFFFu;
    std::lock_guard<std::mutex> lk(mu_);
    std::pair<uint32_t, uint32_t> e{};
    if (addr & 0x800u)
      e = live_[addr & 0x7FFu];
    else if (addr < kCiLutBypassEntries)
      e = bypass_[addr];
    return high ? e.first : e.second;
  };
  w.on_read(kCiLutReadBackH, [word](uint32_t, uint32_t) { return word(true); });
  w.on_read(kCiLutReadBackL, [word](uint32_t, uint32_t) { return word(false); });
}

std::pair<uint32_t, uint32_t> CiOutputLut::live(unsigned i) const {
  std::lock_guard<std::mutex> lk(mu_);
  // at() throws std::out_of_range for an index past the table.
  return live_.at(i);
}
std::pair<uint32_t, uint32_t> CiOutputLut::hidden(unsigned i) const {
  std::lock_guard<std::mutex> lk(mu_);
  return hidden_.at(i);
}
std::pair<uint32_t, uint32_t> CiOutputLut::bypass(unsigned i) const {
  std::lock_guard<std::mutex> lk(mu_);
  return bypass_.at(i);
}
unsigned CiOutputLut::swaps() const {
  std::lock_guard<std::mutex> lk(mu_);
  return swaps_;
}
unsigned CiOutputLut::partial_swaps() const {
  std::lock_guard<std::mutex> lk(mu_);
  return partial_swaps_;
}

std::vector<CiLutMapping> CiOutputLut::mappings() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<CiLutMapping> out;
  for (const auto& [h, l] : live_) {
    if (!(h & (1u << 28))) continue;
    // The destination stream spans both words, four bits from h above nine from l: 1 in h and 5 in
    // l give 1 << 9 | 5 = 517.
    out.push_back({(h >> 20) & 0xFF, (h >> 14) & 0x3F, (h >> 4) & 0x3FF, (h & 0xF) << 9 | l >> 23, (l >> 13) & 0x3FF,
                   l & 0x1FFF});
  }
  return out;
}

}  // namespace zt_sim::rxfpga
