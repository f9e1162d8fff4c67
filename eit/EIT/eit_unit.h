// The 196-byte stream unit (8-byte routing header + one 188-byte TS packet) and the fields of
// the EIT section header, read and written through one small accessor per field.
// Offsets are unit offsets: the TS packet starts at byte 8.
#pragma once
#include "Common/zt_types.h"

namespace eit_unit {

constexpr U32 kHeaderLen = 8;     // routing header
constexpr U32 kTsOffset = 8;      // first byte of the TS packet (sync byte)
constexpr U32 kPayloadOffset = 12;  // first byte after the 4-byte TS header
constexpr U8 kSlotBackboard = 63;   // slot 16 as a unit header writes it

// ---- routing header ----
inline U8 slot(const U8* u) { return static_cast<U8>(u[0] >> 2); }
inline U16 stream(const U8* u) { return static_cast<U16>(((u[0] & 0x03) << 8) | u[1]); }
inline void set_slot_stream(U8* u, U8 slot, U16 stream) {
  u[0] = static_cast<U8>((slot << 2) | ((stream >> 8) & 0x03));
  u[1] = static_cast<U8>(stream & 0xFF);
}
// Slot of a unit header as a record slot: 63 stands for 16, the backboard.
inline U8 record_slot(U8 header_slot) { return header_slot == kSlotBackboard ? 16 : header_slot; }
// Slot of a record as a unit header writes it.
inline U8 header_slot(U8 record_slot) { return record_slot == 16 ? kSlotBackboard : record_slot; }

// ---- TS packet header ----
inline U8 sync(const U8* u) { return u[8]; }
inline bool transport_error(const U8* u) { return (u[9] & 0x80) != 0; }
inline bool unit_start(const U8* u) { return (u[9] & 0x40) != 0; }
inline U16 pid(const U8* u) { return static_cast<U16>(((u[9] & 0x1F) << 8) | u[10]); }
inline U8 adaptation_field_control(const U8* u) { return static_cast<U8>((u[11] & 0x30) >> 4); }
inline U8 continuity_counter(const U8* u) { return static_cast<U8>(u[11] & 0x0F); }
inline U8 adaptation_field_length(const U8* u) { return u[12]; }

}  // namespace eit_unit

namespace eit_section {

// Big-endian fields of an EIT section (s points at table_id). Callers check that the bytes
// they read were received.
inline U16 be16(const U8* p) { return static_cast<U16>((p[0] << 8) | p[1]); }
inline U8 table_id(const U8* s) { return s[0]; }
inline U16 section_length(const U8* s) { return static_cast<U16>(((s[1] & 0x0F) << 8) | s[2]); }
inline U16 service_id(const U8* s) { return be16(s + 3); }
inline U8 version_bits(const U8* s) { return static_cast<U8>(s[5] & 0x3E); }
inline U8 section_number(const U8* s) { return s[6]; }
inline U8 last_section_number(const U8* s) { return s[7]; }
inline U16 transport_stream_id(const U8* s) { return be16(s + 8); }
inline U16 original_network_id(const U8* s) { return be16(s + 10); }
inline U8 segment_last_section_number(const U8* s) { return s[12]; }
inline U8 last_table_id(const U8* s) { return s[13]; }

constexpr U32 kHeaderLen = 3;          // table_id and section_length
constexpr U32 kEitMinSectionLength = 15;  // EIT header after section_length (11) + CRC_32 (4)
constexpr U32 kMaxSectionLength = 4093;   // section_length of a 4096-byte section

}  // namespace eit_section
