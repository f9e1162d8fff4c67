/*
 * Rebuilds sections from transport stream packets and lists the services found in EIT sections.
 * push tracks packet framing and hands payload to feed, which appends bytes until the length field
 * is met and queues the section; take empties that queue. Packets must arrive in stream order,
 * since a partial section and the last continuity counter carry over between calls.
 */
#include "ts_sections.h"

#include "sim_bytes.h"

#include <fstream>

namespace zt_sim {

uint32_t mpeg_crc32(const uint8_t* data, size_t len) { return crc32_msb(data, len, 0xFFFFFFFFu); }

void SectionCollector::push(const uint8_t* pkt) {
  if (pkt[0] != 0x47 || (pkt[1] & 0x80)) {  // bad sync or transport error: lose the section
    collecting_ = false;
    return;
  }
  const bool start = pkt[1] & 0x40;
  const uint8_t afc = (pkt[3] >> 4) & 3;
  const int cc = pkt[3] & 0x0F;
  if (!(afc & 1)) return;  // no payload
  // After counter 15 comes 0; on a gap the partial section is dropped. Packets without payload
  // have returned above, as they do not advance the counter.
  if (last_cc_ >= 0 && cc != ((last_cc_ + 1) & 0x0F)) collecting_ = false;
  last_cc_ = cc;
  size_t p = 4;
  if (afc == 3) p += 1 + size_t(pkt[4]);
  if (p >= 188) return;
  if (!start) {
    if (collecting_) feed(pkt + p, 188 - p);
    return;
  }
  const size_t pointer = pkt[p];
  ++p;
  if (p + pointer > 188) {
    collecting_ = false;
    return;
  }
  // The pointer counts the bytes before the first new section, which are the tail of the one in
  // progress.
  if (collecting_) feed(pkt + p, pointer);
  collecting_ = false;
  p += pointer;
  // Sections back to back until stuffing or the end of the packet.
  while (p < 188 && pkt[p] != 0xFF) {
    cur_.clear();
    collecting_ = true;
    p += feed(pkt + p, 188 - p);
    if (collecting_) break;  // continues in the next packet
  }
}

size_t SectionCollector::feed(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i < n && collecting_; ++i) {
    cur_.push_back(p[i]);
    if (cur_.size() >= 3) {
      // Bytes 0xB0 0x0D in the length field give 13 + 3 = 16 bytes in all.
      const size_t total = ((size_t(cur_[1]) & 0x0F) << 8 | cur_[2]) + 3;
      if (cur_.size() == total) {
        done_.push_back({cur_, mpeg_crc32(cur_.data(), cur_.size()) == 0});
        cur_.clear();
        collecting_ = false;
      }
    }
  }
  return i;
}

std::vector<SectionCollector::Section> SectionCollector::take() {
  std::vector<Section> out;
  out.swap(done_);
  return out;
}

std::vector<std::array<uint8_t, 188>> read_ts_pid(const std::string& path, uint16_t pid) {
  std::vector<std::array<uint8_t, 188>> out;
  std::ifstream f(path, std::ios::binary);
  std::array<uint8_t, 188> p;
  while (f.read(reinterpret_cast<char*>(p.data()), 188)) {
    // One bad sync byte discards everything collected; a short last packet just ends the loop.
    if (p[0] != 0x47) return {};
    if ((((p[1] & 0x1F) << 8) | p[2]) == pid) out.push_back(p);
  }
  return out;
}

std::vector<EitService> eit_actual_services(const std::vector<std::array<uint8_t, 188>>& packets) {
  SectionCollector c;
  std::vector<EitService> out;
  for (const auto& p : packets) {
    c.push(p.data());
    for (const auto& s : c.take()) {
      // 14 bytes of EIT header and 4 of CRC_32 make 18, so the indexes below stay in range.
      if (!s.crc_ok || s.bytes.size() < 18 || s.bytes[0] != 0x4E) continue;
      const uint16_t sid = uint16_t(s.bytes[3] << 8 | s.bytes[4]);
      bool known = false;
      for (const auto& e : out) known = known || e.service_id == sid;
      if (!known)
        out.push_back({sid, uint16_t(s.bytes[8] << 8 | s.bytes[9]), uint16_t(s.bytes[10] << 8 | s.bytes[11])});
    }
  }
  return out;
}

}  // namespace zt_sim
