// Independent decoders for what the card sends to an output card: the TS file of one output
// channel read by libdvbpsi (whole sections, CRC and continuity) and by tshark (CRC status
// of every section, continuity drops).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace eit_test {

struct DvbpsiResult {
  std::vector<std::vector<uint8_t>> sections;  // sections whose CRC_32 libdvbpsi accepts
  unsigned bad_crc = 0;                        // sections libdvbpsi gathered with a bad CRC_32
  std::vector<std::string> errors;             // libdvbpsi's error and warning messages
};

// Runs every packet of PID pid of a TS file through a libdvbpsi section decoder.
DvbpsiResult dvbpsi_decode(const std::string& ts_file, uint16_t pid);

struct TsharkResult {
  bool ran = false;       // tshark ran and its output parsed
  unsigned good = 0;      // EIT sections with a verified CRC_32
  unsigned bad = 0;       // EIT sections whose CRC_32 tshark found wrong
  unsigned packets = 0;   // TS packets
  unsigned cc_drops = 0;  // packets after which tshark detected missing packets
};

// tshark -o mpeg_sect.verify_crc:TRUE over a TS file.
TsharkResult tshark_check(const std::string& ts_file);

}  // namespace eit_test
