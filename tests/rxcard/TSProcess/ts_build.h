// Test-side builders of PSI sections and TS packets, written from ISO/IEC 13818-1 on their own
// (own CRC-32), so that the product's filter and parsers are checked against them.
#pragma once
#include <array>
#include <cstdint>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

namespace tsb {

using Bytes = std::vector<uint8_t>;
using Packet = std::array<uint8_t, 188>;

inline uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint32_t>(p[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// A long-form section: header, body, CRC_32 (or a wrong one).
inline Bytes Section(uint8_t tid, uint16_t ext, uint8_t version, uint8_t number, uint8_t last, const Bytes& body,
                     bool bad_crc = false) {
  const size_t length = 5 + body.size() + 4;
  Bytes s = {tid, static_cast<uint8_t>(0xB0 | (length >> 8)), static_cast<uint8_t>(length),
             static_cast<uint8_t>(ext >> 8), static_cast<uint8_t>(ext), static_cast<uint8_t>(0xC1 | (version << 1)),
             number, last};
  s.insert(s.end(), body.begin(), body.end());
  uint32_t crc = Crc32(s.data(), s.size());
  if (bad_crc) crc ^= 1;
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<uint8_t>(crc >> sh));
  return s;
}

inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
inline void Put13(Bytes& b, uint16_t v) { Put16(b, static_cast<uint16_t>(0xE000 | v)); }
inline void Put12(Bytes& b, uint16_t v) { Put16(b, static_cast<uint16_t>(0xF000 | v)); }
inline Bytes Descriptor(uint8_t tag, const Bytes& body) {
  Bytes d = {tag, static_cast<uint8_t>(body.size())};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}
inline Bytes CaDescriptor(uint16_t sysid, uint16_t pid) {
  Bytes b;
  Put16(b, sysid);
  Put13(b, pid);
  return Descriptor(0x09, b);
}
inline Bytes Cat(const Bytes& descriptors) {
  return Section(0x01, 0xFFFF, 0, 0, 0, descriptors);
}
inline Bytes Pat(uint16_t tsid, const std::vector<std::pair<uint16_t, uint16_t>>& programs, uint8_t version = 0) {
  Bytes body;
  for (auto [n, pid] : programs) {
    Put16(body, n);
    Put13(body, pid);
  }
  return Section(0x00, tsid, version, 0, 0, body);
}
struct Es {
  uint8_t type;
  uint16_t pid;
  Bytes info;
};
inline Bytes Pmt(uint16_t program, uint16_t pcr, const Bytes& info, const std::vector<Es>& es) {
  Bytes body;
  Put13(body, pcr);
  Put12(body, static_cast<uint16_t>(info.size()));
  body.insert(body.end(), info.begin(), info.end());
  for (const Es& e : es) {
    body.push_back(e.type);
    Put13(body, e.pid);
    Put12(body, static_cast<uint16_t>(e.info.size()));
    body.insert(body.end(), e.info.begin(), e.info.end());
  }
  return Section(0x02, program, 0, 0, 0, body);
}
struct Service {
  uint16_t sid;
  Bytes descriptors;
};
inline Bytes ServiceDescriptor(uint8_t type, const std::string& provider, const std::string& name) {
  Bytes b = {type, static_cast<uint8_t>(provider.size())};
  b.insert(b.end(), provider.begin(), provider.end());
  b.push_back(static_cast<uint8_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  return Descriptor(0x48, b);
}
inline Bytes Sdt(uint16_t tsid, uint16_t onid, const std::vector<Service>& services, uint8_t number = 0,
                 uint8_t last = 0, uint8_t tid = 0x42) {
  Bytes body;
  Put16(body, onid);
  body.push_back(0xFF);
  for (const Service& s : services) {
    Put16(body, s.sid);
    body.push_back(0xFC | 0x02);  // EIT schedule flag set, present/following clear
    Put16(body, static_cast<uint16_t>(0x8000 | s.descriptors.size()));  // running 4, not scrambled
    body.insert(body.end(), s.descriptors.begin(), s.descriptors.end());
  }
  return Section(tid, tsid, 1, number, last, body);
}

// Packets of one PID carrying the given groups: each group starts in a new packet, and the
// sections of one group follow one another back to back (packed), a packet that holds a
// section start pointing to the first one in it; 0xFF stuffing after a group.
inline std::vector<Packet> Packetize(uint16_t pid, const std::vector<std::vector<Bytes>>& groups, uint8_t& cc) {
  std::vector<Packet> out;
  for (const auto& group : groups) {
    Bytes data;
    std::vector<size_t> starts;
    for (const Bytes& s : group) {
      starts.push_back(data.size());
      data.insert(data.end(), s.begin(), s.end());
    }
    size_t pos = 0;
    while (pos < data.size()) {
      Packet p;
      p.fill(0xFF);
      p[0] = 0x47;
      p[1] = static_cast<uint8_t>(pid >> 8);
      p[2] = static_cast<uint8_t>(pid);
      p[3] = static_cast<uint8_t>(0x10 | (cc++ & 0x0F));
      size_t first = SIZE_MAX;
      for (size_t st : starts)
        if (st >= pos && st < pos + 183) {
          first = st;
          break;
        }
      size_t at = 4, room = 184;
      if (first != SIZE_MAX) {
        p[1] |= 0x40;
        p[4] = static_cast<uint8_t>(first - pos);
        at = 5;
        room = 183;
      } else {
        // A start just past what a packet without pointer holds would be hidden: stop before it.
        for (size_t st : starts)
          if (st == pos + 183) room = 183;
      }
      const size_t take = std::min(room, data.size() - pos);
      std::copy(data.begin() + pos, data.begin() + pos + take, p.begin() + at);
      pos += take;
      out.push_back(p);
    }
  }
  return out;
}
inline std::vector<Packet> Packetize(uint16_t pid, const std::vector<Bytes>& sections) {
  uint8_t cc = 0;
  std::vector<std::vector<Bytes>> groups;
  for (const Bytes& s : sections) groups.push_back({s});
  return Packetize(pid, groups, cc);
}

inline Packet NullPacket() {
  Packet p;
  p.fill(0xFF);
  p[0] = 0x47;
  p[1] = 0x1F;
  p[2] = 0xFF;
  p[3] = 0x10;
  return p;
}

inline std::vector<Packet> ReadTs(const std::string& file) {
  std::vector<Packet> out;
  std::ifstream in(file, std::ios::binary);
  Packet p;
  while (in.read(reinterpret_cast<char*>(p.data()), p.size())) out.push_back(p);
  return out;
}

}  // namespace tsb
