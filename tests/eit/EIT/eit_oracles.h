// Independent decoders of the EIT tests, run over a TS file: libdvbpsi's section gathering
// (whole section bytes, over the packets of one PID) and tshark with CRC verification (the
// identity of every EIT section in the order tshark completes them, and the packets and
// continuity drops it sees). Both count the sections whose CRC_32 is wrong rather than drop
// them unseen: a test that expects good sections asserts those counts are 0.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace eit_test {

struct SectionId {
  uint8_t table_id;
  uint16_t service_id;
  uint8_t section_number;
  uint8_t last_section_number;
  uint32_t length;  // section_length + 3
  uint32_t crc;     // the CRC_32 field
  bool operator==(const SectionId&) const = default;
};

// The same fields read from section bytes.
SectionId section_id(const std::vector<uint8_t>& section);

struct DvbpsiResult {
  std::vector<std::vector<uint8_t>> sections;  // gathered sections whose CRC_32 libdvbpsi accepts
  unsigned bad_crc = 0;                        // gathered sections with a wrong CRC_32
  std::vector<std::string> errors;             // libdvbpsi's error and warning messages
};

// Every packet of PID pid of a TS file through a libdvbpsi section decoder.
DvbpsiResult dvbpsi_decode(const std::string& ts_file, uint16_t pid);

struct TsharkResult {
  bool ran = false;                 // tshark ran, and its output parsed into at least one packet
  std::vector<SectionId> sections;  // EIT sections whose CRC_32 tshark verified as good
  unsigned bad_crc = 0;             // sections whose CRC_32 tshark did not verify as good
  unsigned packets = 0;             // TS packets
  unsigned cc_drops = 0;            // packets before which tshark detected missing packets
};

// tshark -o mpeg_sect.verify_crc:TRUE over a TS file.
TsharkResult tshark_decode(const std::string& ts_file);

}  // namespace eit_test
