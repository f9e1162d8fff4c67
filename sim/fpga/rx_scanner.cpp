/*
 * Plays packet sources against the clock and lets the scanners capture from them through register
 * hooks. Nothing runs in the background: a source's position is computed from the elapsed time
 * whenever a register access needs it, and packets move into a scanner's FIFO only when its unit
 * count is read. A reader therefore reads the count, then the words of the oldest unit, then
 * strobes done. Scanners remember packet indexes counted from the source's start, and one mutex
 * guards sources and scanners together.
 */
#include "fpga/rx_scanner.h"

#include <fstream>

#include "hal/clock.h"
#include "hal/regwin.h"

namespace zt_sim::rxfpga {

namespace {

constexpr uint64_t kBitsPerPacket = 188 * 8;

uint16_t PacketPid(const std::array<uint8_t, 188>& p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }

// Table id at the section start a packet points to, or -1 when it starts none (no payload
// unit start, no payload, or a pointer past the packet).
int PointedTableId(const std::array<uint8_t, 188>& p) {
  if ((p[1] & 0x40) == 0) return -1;
  const unsigned afc = (p[3] >> 4) & 3;
  if (afc != 1 && afc != 3) return -1;
  size_t pos = 4;
  // The adaptation field takes its length byte plus that many bytes, which can push the payload
  // start past the packet; the next check stops such a read.
  if (afc == 3) pos += 1 + p[4];
  if (pos >= 188) return -1;
  // The first payload byte is the pointer to the section start. With payload only and a pointer of
  // 0, the table id is byte 5.
  pos += 1 + p[pos];
  return pos < 188 ? p[pos] : -1;
}

}  // namespace

TsScanners& ts_scanners() {
  static TsScanners model;
  return model;
}

uint64_t TsScanners::arrived(const Source& s) const {
  const uint64_t now = hal::now_us();
  // The early return keeps the unsigned subtraction from wrapping, and it gives 0 for an empty
  // source, so callers never take an index modulo zero.
  if (now <= s.start_us || s.packets.empty()) return 0;
  // The product is formed in 128 bits so that a long run at a high rate can't overflow. At
  // 1,000,000 bits per second one packet arrives every 1504 µs, so 3100 µs gives 2.
  const unsigned __int128 bits = static_cast<unsigned __int128>(now - s.start_us) * s.rate / 1'000'000u;
  const uint64_t n = static_cast<uint64_t>(bits / kBitsPerPacket);
  // A looped source counts on past its length and callers wrap the index; a single pass stops at
  // its last packet.
  return s.loop ? n : std::min<uint64_t>(n, s.packets.size());
}

// Stores the value as well as testing it, so it must run once for each write of a strobe. A
// register not yet seen counts as 0, which makes a first nonzero write an edge.
bool TsScanners::rising(Scanner& sc, uint32_t reg, uint32_t v) {
  const uint32_t before = sc.last[reg];
  sc.last[reg] = v;
  return before == 0 && v != 0;
}

// Looks at the packets from capture_from up to now and queues those that match. The caller holds
// mu_.
void TsScanners::advance(Scanner& sc) {
  if (!sc.has_stream) return;
  const auto it = sources_.find(sc.stream);
  if (it == sources_.end()) return;
  const Source& s = it->second;
  const uint64_t to = arrived(s);
  const uint64_t n = s.packets.size();
  // Two loops of the source show every packet it has; older ones would have overflowed.
  if (to > sc.capture_from + 2 * n) sc.capture_from = to - 2 * n;
  // With 100 packets, capture_from 0 and 1000 arrived, the step above moves the start to 800.
  for (uint64_t k = sc.capture_from; k < to; ++k) {
    const auto& p = s.packets[k % n];
    if (PacketPid(p) != sc.pid) continue;
    if (drop_other_tables_) {
      const int tid = PointedTableId(p);
      // Packets that start no section give -1 and are kept, so continuation packets pass whatever
      // table they belong to.
      if (tid >= 0 && tid != sc.tid) continue;
    }
    // A full FIFO keeps its oldest units and drops the new packet for good, since capture_from
    // still moves past it.
    if (sc.fifo.size() >= kFifoUnits) {
      ++sc.lost;
      continue;
    }
    std::array<uint8_t, kUnitBytes> unit{};
    // Header bytes 2 and 3 stay zero. The sequence number counts stored units only, so lost
    // packets leave no gap in it.
    unit[0] = static_cast<uint8_t>(sc.stream >> 8);
    unit[1] = static_cast<uint8_t>(sc.stream);
    unit[4] = static_cast<uint8_t>(sc.sequence >> 24);
    unit[5] = static_cast<uint8_t>(sc.sequence >> 16);
    unit[6] = static_cast<uint8_t>(sc.sequence >> 8);
    unit[7] = static_cast<uint8_t>(sc.sequence);
    ++sc.sequence;
    std::copy(p.begin(), p.end(), unit.begin() + 8);
    sc.fifo.push_back(unit);
  }
  sc.capture_from = std::max(sc.capture_from, to);
}

uint32_t TsScanners::bitmap_word(Scanner& sc, uint32_t word) {
  if (!sc.has_stream || word > 255) return 0;
  const auto it = sources_.find(sc.stream);
  if (it == sources_.end()) return 0;
  const Source& s = it->second;
  const uint64_t to = arrived(s);
  const uint64_t n = s.packets.size();
  // One full loop already shows every PID, so older packets add nothing: with 100 packets, a start
  // of 50 and 400 arrived, only 300 to 399 are scanned.
  const uint64_t from = to > sc.bitmap_from + n ? to - n : sc.bitmap_from;
  uint32_t bits = 0;
  for (uint64_t k = from; k < to; ++k) {
    const uint16_t pid = PacketPid(s.packets[k % n]);
    // PID 0x0100 sets bit 0 of word 8; the highest PID, 0x1FFF, sets bit 31 of word 255.
    if (pid / 32 == word) bits |= 1u << (pid % 32);
  }
  return bits;
}

void TsScanners::install() {
  hal::SimRegWindow& w = hal::sim_fpga();
  {
    std::lock_guard<std::mutex> lk(mu_);
    scanners_ = {};
    drop_other_tables_ = false;
  }
  for (unsigned i = 0; i < kScanners; ++i) {
    w.on_write(kScanChannel0 + i, [this, i](uint32_t, uint32_t v) {
      std::lock_guard<std::mutex> lk(mu_);
      Scanner& sc = scanners_[i];
      sc.stream = v & 0xFFFFu;
      sc.has_stream = true;
      sc.fifo.clear();
      const auto it = sources_.find(sc.stream);
      // Both periods start at the present position, so packets that arrived before the switch are
      // not seen. With no source yet the start is 0, and set_source sets the same value later.
      sc.capture_from = sc.bitmap_from = it == sources_.end() ? 0 : arrived(it->second);
    });
    w.on_write(kScanSettings0 + i, [this, i](uint32_t reg, uint32_t v) {
      // Register values are peeked before mu_ is taken, as in the other hooks that need them.
      const uint32_t pid = hal::sim_fpga().peek(kScanPid0 + i), tid = hal::sim_fpga().peek(kScanTid0 + i);
      std::lock_guard<std::mutex> lk(mu_);
      Scanner& sc = scanners_[i];
      if (!rising(sc, reg, v)) return;
      sc.pid = static_cast<uint16_t>(pid & 0x1FFF);
      sc.tid = static_cast<uint8_t>(tid);
      sc.fifo.clear();
      const auto it = sc.has_stream ? sources_.find(sc.stream) : sources_.end();
      sc.capture_from = it == sources_.end() ? 0 : arrived(it->second);
    });
    w.on_write(kScanBitmapClear0 + i, [this, i](uint32_t reg, uint32_t v) {
      std::lock_guard<std::mutex> lk(mu_);
      Scanner& sc = scanners_[i];
      if (!rising(sc, reg, v)) return;
      const auto it = sc.has_stream ? sources_.find(sc.stream) : sources_.end();
      sc.bitmap_from = it == sources_.end() ? 0 : arrived(it->second);
    });
    w.on_read(kScanBitmapWord0 + i, [this, i](uint32_t, uint32_t) {
      const uint32_t word = hal::sim_fpga().peek(kScanBitmapAddr0 + i);
      std::lock_guard<std::mutex> lk(mu_);
      return bitmap_word(scanners_[i], word);
    });
    w.on_read(kScanUnitCount0 + i, [this, i](uint32_t, uint32_t) {
      std::lock_guard<std::mutex> lk(mu_);
      // Capture runs before the withheld check, so units keep queueing while the reader is told 0.
      advance(scanners_[i]);
      if (scanners_[i].withheld > 0) {
        --scanners_[i].withheld;
        return uint32_t{0};
      }
      return static_cast<uint32_t>(scanners_[i].fifo.size());
    });
    w.on_read(kScanUnitWord0 + i, [this, i](uint32_t, uint32_t) {
      const uint32_t word = hal::sim_fpga().peek(kScanUnitAddr0 + i);
      std::lock_guard<std::mutex> lk(mu_);
      const Scanner& sc = scanners_[i];
      // Valid words are 0 to 48: word 0 holds the stream id in its upper half, word 1 the sequence
      // number, and the packet starts at word 2.
      if (sc.fifo.empty() || word >= kUnitBytes / 4) return uint32_t{0};
      const auto& u = sc.fifo.front();
      return static_cast<uint32_t>(u[4 * word] << 24 | u[4 * word + 1] << 16 | u[4 * word + 2] << 8 |
                                   u[4 * word + 3]);
    });
    w.on_write(kScanUnitDone0 + i, [this, i](uint32_t reg, uint32_t v) {
      std::lock_guard<std::mutex> lk(mu_);
      Scanner& sc = scanners_[i];
      // The edge test comes first so that the strobe value is recorded even when the FIFO is
      // empty.
      if (!rising(sc, reg, v) || sc.fifo.empty()) return;
      sc.fifo.pop_front();
      ++sc.released;
    });
  }
}

void TsScanners::clear_sources() {
  std::lock_guard<std::mutex> lk(mu_);
  sources_.clear();
}

void TsScanners::set_source(uint32_t stream_id, std::vector<std::array<uint8_t, 188>> packets, uint32_t bit_rate,
                            bool loop) {
  std::lock_guard<std::mutex> lk(mu_);
  Source& s = sources_[stream_id];
  s.packets = std::move(packets);
  s.rate = bit_rate == 0 ? kDefaultBitRate : bit_rate;
  s.start_us = hal::now_us();
  s.loop = loop;
  // The new source counts from packet 0, so an index kept from the old one would leave the scanner
  // silent until the count caught up. Units already captured stay in the FIFO.
  for (Scanner& sc : scanners_)
    if (sc.has_stream && sc.stream == stream_id) sc.capture_from = sc.bitmap_from = 0;
}

bool TsScanners::set_source_file(uint32_t stream_id, const std::string& ts_file, uint32_t bit_rate) {
  std::ifstream in(ts_file, std::ios::binary);
  if (!in) return false;
  std::vector<std::array<uint8_t, 188>> packets;
  std::array<uint8_t, 188> p;
  while (in.read(reinterpret_cast<char*>(p.data()), p.size())) packets.push_back(p);
  // The whole file is read before the source's clock starts, and an incomplete last packet is left
  // out. No lock is held here because set_source takes it.
  set_source(stream_id, std::move(packets), bit_rate, true);
  return true;
}

void TsScanners::set_drop_other_tables(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  drop_other_tables_ = on;
}

void TsScanners::withhold_count(unsigned scanner, unsigned reads) {
  std::lock_guard<std::mutex> lk(mu_);
  // Replaces any count still left over rather than adding to it; an unknown scanner number is
  // ignored.
  if (scanner < kScanners) scanners_[scanner].withheld = reads;
}

unsigned TsScanners::units_released(unsigned scanner) const {
  std::lock_guard<std::mutex> lk(mu_);
  // Counts only units released by a done strobe, not those dropped when a channel or settings
  // write empties the FIFO.
  return scanner < kScanners ? scanners_[scanner].released : 0;
}

unsigned TsScanners::units_lost(unsigned scanner) const {
  std::lock_guard<std::mutex> lk(mu_);
  return scanner < kScanners ? scanners_[scanner].lost : 0;
}

}  // namespace zt_sim::rxfpga
