/*
 * Models the destination table and the input lookup tables behind register hooks. Address and data
 * registers only hold values until a write strobe goes from zero to nonzero, so they have to be
 * written first. Table words land in a pending copy, and a swap strobe copies it whole to the
 * active copy, which the read-back register, the entry listing and the packet forwarding use. One
 * mutex guards the tables, the strobe history and the swap state.
 */
#include "fpga/rx_fpga_lut.h"

#include <fstream>

namespace zt_sim::rxfpga {

// Built on first use and kept until the program exits, so the this pointer held by the register
// hooks stays valid.
LutBlock& input_luts() {
  static LutBlock block;
  return block;
}

void LutBlock::install(hal::SimRegWindow& w) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    std::fill(pending_.begin(), pending_.end(), 0u);
    std::fill(active_.begin(), active_.end(), 0u);
    dest_ = {};
    // Strobes start out low, so the first nonzero write after install counts as a rising edge.
    last_wren_ = last_lut_wren_ = last_swap_ = 0;
    swaps_ = 0;
    pingpong_ = false;
  }
  // The window's values are read before the block's lock is taken, never under it.
  w.on_write(kTsipWren, [this, &w](uint32_t, uint32_t v) {
    // The mask keeps the index inside the 0x400 entries of dest_: address 0x1200 lands on 0x200.
    const uint32_t addr = w.peek(kTsipAddr) & 0x3FFu, high = w.peek(kTsipDatH), low = w.peek(kTsipDatL);
    std::lock_guard<std::mutex> lk(mu_);
    // A strobe left high stores nothing more; zero has to be written before the next word.
    if (last_wren_ == 0 && v != 0) dest_[addr] = {high, low};
    last_wren_ = v;
  });
  w.on_read(kTsipRbkH, [this, &w](uint32_t, uint32_t) {
    const uint32_t addr = w.peek(kTsipAddr) & 0x3FFu;
    std::lock_guard<std::mutex> lk(mu_);
    return dest_[addr].first;
  });
  w.on_read(kTsipRbkL, [this, &w](uint32_t, uint32_t) {
    const uint32_t addr = w.peek(kTsipAddr) & 0x3FFu;
    std::lock_guard<std::mutex> lk(mu_);
    return dest_[addr].second;
  });
  w.on_write(kLutWriteEn, [this, &w](uint32_t, uint32_t v) {
    // Four tables of 4096 words give the mask 0x3FFF. Address 0x2805 is table 2, word 0x805, the
    // flag word of stream 5.
    const uint32_t addr = w.peek(kLutAddr) & (kLutTables * kLutWords - 1), data = w.peek(kLutData);
    std::lock_guard<std::mutex> lk(mu_);
    if (last_lut_wren_ == 0 && v != 0) pending_[addr] = data;
    last_lut_wren_ = v;
  });
  w.on_read(kLutReadBack, [this, &w](uint32_t, uint32_t) {
    const uint32_t addr = w.peek(kLutAddr) & (kLutTables * kLutWords - 1);
    std::lock_guard<std::mutex> lk(mu_);
    return active_[addr];
  });
  w.on_write(kLutSwap, [this, &w](uint32_t, uint32_t v) {
    bool flag;
    {
      std::lock_guard<std::mutex> lk(mu_);
      const bool rising = last_swap_ == 0 && v != 0;
      last_swap_ = v;
      if (!rising) return;
      // The pending copy is kept, so the next update need only write the words that change.
      active_ = pending_;
      ++swaps_;
      pingpong_ = !pingpong_;
      flag = pingpong_;
    }
    w.poke(kLutPingPong, flag ? 1u : 0u);
  });
}

Destination LutBlock::destination(unsigned table) const {
  std::lock_guard<std::mutex> lk(mu_);
  Destination d;
  // With MAC words 0x02000000 and 0x00011388 the result is 02:00:00:00:00:01 and port 5000; the
  // address comes from the low word alone.
  const auto ip = dest_[(0x200 + table) & 0x3FF], mac = dest_[(0x300 + table) & 0x3FF];
  d.ip = ip.second;
  d.mac = {static_cast<uint8_t>(mac.first >> 24), static_cast<uint8_t>(mac.first >> 16),
           static_cast<uint8_t>(mac.first >> 8),  static_cast<uint8_t>(mac.first),
           static_cast<uint8_t>(mac.second >> 24), static_cast<uint8_t>(mac.second >> 16)};
  d.port = static_cast<uint16_t>(mac.second);
  return d;
}

uint32_t LutBlock::active_word(unsigned table, unsigned word) const {
  std::lock_guard<std::mutex> lk(mu_);
  // Both indexes wrap instead of running past the vector: table 5 reads table 1.
  return active_[(table % kLutTables) * kLutWords + word % kLutWords];
}

uint32_t LutBlock::pending_word(unsigned table, unsigned word) const {
  std::lock_guard<std::mutex> lk(mu_);
  return pending_[(table % kLutTables) * kLutWords + word % kLutWords];
}

unsigned LutBlock::swaps() const {
  std::lock_guard<std::mutex> lk(mu_);
  return swaps_;
}

std::vector<std::pair<uint16_t, uint16_t>> LutBlock::entries(unsigned table) const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (unsigned n = 0; n < kLutEntries; ++n) {
    const uint32_t word = active_[(table % kLutTables) * kLutWords + n];
    if ((word & 0x800000u) == 0) continue;
    // Word 0x80A064 is valid and yields stream 5, PID 0x64.
    out.emplace_back(static_cast<uint16_t>((word >> 13) & 0x3FFu), static_cast<uint16_t>(word & 0x1FFFu));
  }
  return out;
}

bool LutBlock::forward(uint32_t stream_id, const std::string& ts_file, const std::string& out_dir) const {
  std::ifstream in(ts_file, std::ios::binary);
  if (!in) return false;
  const uint32_t stream = stream_id & 0x3FFu;
  std::vector<uint32_t> table;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Working on a snapshot keeps the lock off the file access and lets a swap during the run
    // leave this result unchanged.
    table = active_;
  }
  std::ofstream out[kLutTables];
  for (unsigned t = 0; t < kLutTables; ++t) {
    out[t].open(out_dir + "/dest-" + std::to_string(t) + ".ts", std::ios::binary | std::ios::app);
    if (!out[t]) return false;
  }
  auto passes = [&](unsigned t, uint16_t pid) {
    // Flag words follow the 2048 entries: table 1, stream 5 is index 4096 + 2048 + 5 = 6149.
    const uint32_t flags = table[t * kLutWords + kLutEntries + stream];
    if ((flags & 2u) != 0) return true;
    if ((flags & 1u) == 0) return false;
    for (unsigned n = 0; n < kLutEntries; ++n) {
      const uint32_t word = table[t * kLutWords + n];
      if ((word & 0x800000u) != 0 && ((word >> 13) & 0x3FFu) == stream && (word & 0x1FFFu) == pid) return true;
    }
    return false;
  };
  char packet[188];
  while (in.read(packet, sizeof packet)) {
    // A block without the sync byte is skipped whole, with no search for the next sync; a short
    // tail ends the loop.
    if (static_cast<uint8_t>(packet[0]) != 0x47) continue;
    const uint16_t pid = static_cast<uint16_t>(((static_cast<uint8_t>(packet[1]) & 0x1F) << 8) |
                                               static_cast<uint8_t>(packet[2]));
    for (unsigned t = 0; t < kLutTables; ++t)
      if (passes(t, pid)) out[t].write(packet, sizeof packet);
  }
  // Writes are buffered, so a failure may only show once the data is flushed.
  for (auto& o : out)
    if (!o.flush()) return false;
  return true;
}

}  // namespace zt_sim::rxfpga
