// The receiver FPGA's four TS scanners and the timed stream sources that feed them.
//
// Stream sources: per stream id a list of 188-byte packets played at a set bit rate on the
// Clock seam, looped (a .ts file) or once. Packet k of a source has arrived once
// (now - start) * rate >= (k + 1) * 1504 bits; the source starts when it is set.
//
// Scanner i (0-3), registers 0x200 + i ... 0x228 + i:
//  - channel register: takes effect when written (the scanner follows that stream from now on);
//  - PID and table-id registers: taken on a rising settings strobe, which also empties the
//    capture FIFO; capture starts with the packets arriving after the strobe;
//  - PID bitmap: collected from the last rising clear strobe on, over the packets of the
//    channel's stream that have arrived since; words 0-255 through the address register;
//  - capture FIFO: units of 196 bytes (8-byte header: stream id, sequence, then the packet),
//    at most kFifoUnits; packets arriving while it is full are lost. The count register gives
//    the units waiting, the word register word n (address register) of the oldest, most
//    significant byte first; a rising done strobe releases the oldest.
// Readings of what the register list leaves open (the simulator's choice): the header bytes;
// the FIFO depth; a stream without a source is silent. With drop_other_tables on (off by
// default), a packet starting a section whose pointed-to table id differs from the table-id
// setting is not captured.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zt_sim::rxfpga {

constexpr uint32_t kScanChannel0 = 0x200, kScanPid0 = 0x204, kScanTid0 = 0x208, kScanBitmapClear0 = 0x20C,
                   kScanBitmapAddr0 = 0x210, kScanBitmapWord0 = 0x214, kScanSettings0 = 0x218,
                   kScanUnitDone0 = 0x21C, kScanUnitAddr0 = 0x220, kScanUnitCount0 = 0x224,
                   kScanUnitWord0 = 0x228;
constexpr unsigned kScanners = 4;
constexpr size_t kUnitBytes = 196;
constexpr size_t kFifoUnits = 64;
constexpr uint32_t kDefaultBitRate = 1'000'000;  // bits per second

class TsScanners {
 public:
  // Installs the register hooks on the simulated window (after its reset) and empties the
  // scanners; sources stay.
  void install();
  void clear_sources();

  void set_source(uint32_t stream_id, std::vector<std::array<uint8_t, 188>> packets,
                  uint32_t bit_rate = kDefaultBitRate, bool loop = true);
  bool set_source_file(uint32_t stream_id, const std::string& ts_file, uint32_t bit_rate = kDefaultBitRate);
  void set_drop_other_tables(bool on);
  // The next n reads of a scanner's unit count give 0 while units keep arriving (a scripted
  // late arrival).
  void withhold_count(unsigned scanner, unsigned reads);

  // Observations for tests.
  unsigned units_released(unsigned scanner) const;
  unsigned units_lost(unsigned scanner) const;

 private:
  struct Source {
    std::vector<std::array<uint8_t, 188>> packets;
    uint64_t rate = kDefaultBitRate;
    uint64_t start_us = 0;
    bool loop = true;
  };
  struct Scanner {
    uint32_t stream = 0;
    bool has_stream = false;
    uint16_t pid = 0;
    uint8_t tid = 0;
    uint64_t capture_from = 0;  // next packet index to look at for capture
    uint64_t bitmap_from = 0;   // first packet index of the bitmap period
    std::deque<std::array<uint8_t, kUnitBytes>> fifo;
    uint32_t sequence = 0;
    unsigned released = 0, lost = 0;
    unsigned withheld = 0;
    std::map<uint32_t, uint32_t> last;  // strobe registers' last values
  };
  uint64_t arrived(const Source& s) const;  // packets of s arrived by now
  void advance(Scanner& sc);                // captures what has arrived
  uint32_t bitmap_word(Scanner& sc, uint32_t word);
  bool rising(Scanner& sc, uint32_t reg, uint32_t v);

  mutable std::mutex mu_;
  std::map<uint32_t, Source> sources_;
  std::array<Scanner, kScanners> scanners_{};
  bool drop_other_tables_ = false;
};

TsScanners& ts_scanners();

}  // namespace zt_sim::rxfpga
