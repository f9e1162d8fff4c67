// Section gathering for the simulated chassis: the PSI/SI sections carried by the TS packets
// of one PID (ISO/IEC 13818-1: pointer field, sections back to back, stuffing), with their
// CRC_32 checked. Used to find the EIT services of an input file and to count what an output
// card received.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zt_sim {

// MPEG-2 CRC-32 (initial register 0xFFFFFFFF); 0 over a whole section with its CRC_32 field.
uint32_t mpeg_crc32(const uint8_t* data, size_t len);

class SectionCollector {
 public:
  // One 188-byte packet of the PID.
  void push(const uint8_t* packet);
  // Completed sections since the last call, in order, with their CRC result.
  struct Section {
    std::vector<uint8_t> bytes;
    bool crc_ok;
  };
  std::vector<Section> take();

 private:
  size_t feed(const uint8_t* p, size_t n);  // bytes taken
  std::vector<uint8_t> cur_;
  bool collecting_ = false;
  int last_cc_ = -1;
  std::vector<Section> done_;
};

// The 188-byte packets of one PID of a file of TS packets; empty when unreadable.
std::vector<std::array<uint8_t, 188>> read_ts_pid(const std::string& path, uint16_t pid);

// Services that have present/following sections of the actual TS (table 0x4E, good CRC), in
// the order of their first section.
struct EitService {
  uint16_t service_id;
  uint16_t transport_stream_id;
  uint16_t original_network_id;
};
std::vector<EitService> eit_actual_services(const std::vector<std::array<uint8_t, 188>>& packets);

}  // namespace zt_sim
