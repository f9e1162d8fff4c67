// Records the simulated chassis sends to the EIT card, built byte by byte at the offsets of
// the wire formats (the product's own structures are not used here, so the two check each
// other): the 1024-byte resource record of a card or the backboard (ZOVudi 0x101) and the
// 180-byte output EIT record of an output card's list (ZOVudi 0x116).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zt_sim {

// Board types and function types of the records.
constexpr uint8_t kBoardBackboard = 1;
constexpr uint8_t kBoardReceiverCS2 = 17;
constexpr uint8_t kBoardQam16 = 33;
constexpr uint8_t kFunctionInput = 2;
constexpr uint8_t kFunctionOutput = 3;
constexpr uint8_t kFunctionInputOutput = 4;
constexpr uint8_t kFunctionUndefined = 255;

struct CardRecord {
  uint8_t slot = 0;               // 0-15, 16 = the backboard
  uint8_t board_type = 0;
  uint8_t function_type = 0;
  uint32_t ip = 0;                // chassis address, a<<24 | b<<16 | c<<8 | d
  uint16_t input_channels = 0;
  uint16_t output_channels = 0;
  uint8_t eit_enable = 0;
  uint8_t language = 1;           // backboard record: 1 = English error texts
  std::string descriptor;         // model name, at most 20 bytes
};

// The 1024-byte resource record.
std::vector<uint8_t> resource_record(const CardRecord& r);
// Fields read back from a record (for checks of what the EIT card sent).
struct ResourceView {
  uint8_t slot, board_type, function_type, eit_enable;
  uint32_t ip;
  std::string descriptor;
};
ResourceView read_resource(const std::vector<uint8_t>& rec);

struct Programme {
  uint8_t enable = 1;
  uint8_t source_slot = 0;       // input card carrying the source service
  uint16_t source_stream = 0;    // stream number in the input card's unit headers
  uint16_t source_channel = 0;
  uint16_t old_service_id = 0;   // service_id in the input EIT
  uint8_t output_slot = 0;       // the output card
  uint16_t channel = 0;          // output channel
  uint16_t program_id = 0;
  uint16_t service_id = 0;       // written into the output sections
  uint16_t transport_stream_id = 0;
  uint16_t original_network_id = 0;
  uint8_t version = 0;           // version_number of the output sections (low five bits)
  std::string name;              // service name, at most 32 bytes
  std::string provider;
};

constexpr size_t kOutputEitSize = 180;
std::vector<uint8_t> output_eit_record(const Programme& p);
// Payload of 0x116: little-endian U32 count, then the records.
std::vector<uint8_t> output_eit_list(const std::vector<Programme>& list);

// Chassis addresses.
constexpr uint32_t kChassisMask = 0xFFFFFF00u;
constexpr uint32_t kChassisGateway = 0xC0A80101u;  // 192.168.1.1

}  // namespace zt_sim
