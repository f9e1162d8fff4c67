// Independent decoders for the receive tests, run over the packets of PID 0x12 of a TS file:
// libdvbpsi's section gathering (whole section bytes) and tshark with CRC verification
// (the identity, length and CRC_32 of every EIT section, in the order tshark completes them).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace eit_test {

// Sections libdvbpsi gathers and whose CRC_32 it accepts.
std::vector<std::vector<uint8_t>> dvbpsi_sections(const std::string& ts_file, uint16_t pid);

struct SectionId {
  uint8_t table_id;
  uint16_t service_id;
  uint8_t section_number;
  uint8_t last_section_number;
  uint32_t length;  // section_length + 3
  uint32_t crc;     // the CRC_32 field
  bool operator==(const SectionId&) const = default;
};

// EIT sections whose CRC_32 tshark verifies as good. false when tshark cannot be run or its
// output does not parse.
bool tshark_sections(const std::string& ts_file, std::vector<SectionId>& out);

// The same fields read from section bytes.
SectionId section_id(const std::vector<uint8_t>& section);

}  // namespace eit_test
