// Byte helpers of the simulated peers. The peers keep their own CRC and field codecs rather
// than the card's, so what they check of the card is checked independently.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt_sim {

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// CRC-32 with the MPEG-2 polynomial, most significant bit first, from the given register.
inline uint32_t crc32_msb(const uint8_t* data, size_t len, uint32_t init) {
  uint32_t crc = init;
  for (size_t i = 0; i < len; ++i) {
    crc ^= uint32_t(data[i]) << 24;
    for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

}  // namespace zt_sim
