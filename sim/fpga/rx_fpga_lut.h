// The receiver FPGA's destination table and its four input lookup tables, a block of the
// receiver FPGA model (rx_fpga.h) on the simulated register window.
//
// Destination table: a rising TSIP_CPU_WREN (0x120) stores the words TSIP_DAT_H/TSIP_DAT_L
// (0x122/0x123) at the address TSIP_CPU_ADDR (0x121); TSIP_CPU_RBK_H/L (0x124/0x125) read back
// the word at the address last written to TSIP_CPU_ADDR. Addresses 0x200 + n and 0x300 + n hold
// the IPv4 address and the MAC address with the UDP port of destination n.
//
// Input tables: LUT_ADDR (0x342) selects table (bits 13-12) and word (bits 11-0) of a 4096-word
// window per table; a rising LUT_WRITE_EN (0x341) stores LUT_DATA (0x343) in the pending copy;
// LUT_READ_BACK (0x344) reads the active copy at LUT_ADDR. Words 0-2047 are entries (bit 23
// valid, bits 22-13 stream id, bits 12-0 PID), word 0x800 + stream id the stream's flags (bit
// 1 whole stream, bit 0 its listed PIDs).
//
// Readings of what the register list leaves open (the simulator's choice):
//  - a rising LUT_SWAP (0x340) copies the pending copy of all four tables to the active copy
//    and toggles LUT_PINGPONG_FLAG (0x345, bit 0);
//  - forward() passes a packet of a stream to destination n when the stream's active flag
//    word has bit 1, or has bit 0 and an active valid entry names the (stream, PID) pair; a
//    destination is served whatever its destination words hold.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hal/regwin.h"

namespace zt_sim::rxfpga {

constexpr uint32_t kTsipWren = 0x120, kTsipAddr = 0x121, kTsipDatH = 0x122, kTsipDatL = 0x123,
                   kTsipRbkH = 0x124, kTsipRbkL = 0x125;
constexpr uint32_t kLutSwap = 0x340, kLutWriteEn = 0x341, kLutAddr = 0x342, kLutData = 0x343,
                   kLutReadBack = 0x344, kLutPingPong = 0x345;
constexpr unsigned kLutTables = 4, kLutWords = 4096, kLutEntries = 2048;

struct Destination {
  uint32_t ip = 0;
  std::array<uint8_t, 6> mac{};
  uint16_t port = 0;
};

class LutBlock {
 public:
  // Clears both copies and the destination table and hooks the block's registers.
  void install(hal::SimRegWindow& w);

  Destination destination(unsigned table) const;
  uint32_t active_word(unsigned table, unsigned word) const;
  uint32_t pending_word(unsigned table, unsigned word) const;
  unsigned swaps() const;
  // The active valid entries of a table as (stream id, PID), in table order.
  std::vector<std::pair<uint16_t, uint16_t>> entries(unsigned table) const;

  // Passes the 188-byte packets of ts_file, as stream stream_id, through the active tables
  // and appends to out_dir/dest-N.ts those that table N lets through (a file for every table,
  // empty when nothing passes). False when a file cannot be read or written.
  bool forward(uint32_t stream_id, const std::string& ts_file, const std::string& out_dir) const;

 private:
  mutable std::mutex mu_;
  std::vector<uint32_t> pending_ = std::vector<uint32_t>(kLutTables * kLutWords);
  std::vector<uint32_t> active_ = std::vector<uint32_t>(kLutTables * kLutWords);
  std::array<std::pair<uint32_t, uint32_t>, 0x400> dest_{};  // words by address (10 bits)
  uint32_t last_wren_ = 0, last_lut_wren_ = 0, last_swap_ = 0;
  unsigned swaps_ = 0;
  bool pingpong_ = false;
};

}  // namespace zt_sim::rxfpga
