// The 196-byte stream unit (8-byte routing header + one 188-byte TS packet) and the fields of
// the EIT section header, read and written through one small accessor per field.
// Offsets are unit offsets: the TS packet starts at byte 8.
#pragma once
#include "Common/byte_order.h"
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

// Bytes 2-7, as this card writes them on sent units: byte 2, then bytes 3-5 and 6-7.
inline void set_route_tail(U8* u, U8 b2, U8 b3_5, U8 b6_7) {
  u[2] = b2;
  u[3] = u[4] = u[5] = b3_5;
  u[6] = u[7] = b6_7;
}

// ---- TS packet header ----
constexpr U8 kSyncByte = 0x47;
constexpr U8 kUnitStartFlag = 0x40;  // payload_unit_start_indicator, as in byte 9
constexpr U8 kPriorityFlag = 0x20;   // transport_priority, as in byte 9
inline U8 sync(const U8* u) { return u[8]; }
inline void set_sync(U8* u) { u[8] = kSyncByte; }
inline bool transport_error(const U8* u) { return (u[9] & 0x80) != 0; }
inline bool unit_start(const U8* u) { return (u[9] & 0x40) != 0; }
inline U16 pid(const U8* u) { return static_cast<U16>(((u[9] & 0x1F) << 8) | u[10]); }
// Bytes 9-10 whole: the three flag bits (kUnitStartFlag, kPriorityFlag) and the PID.
inline void set_flags_pid(U8* u, U8 flags, U16 pid) {
  u[9] = static_cast<U8>((flags & 0xE0) | ((pid >> 8) & 0x1F));
  u[10] = static_cast<U8>(pid & 0xFF);
}
inline U8 adaptation_field_control(const U8* u) { return static_cast<U8>((u[11] & 0x30) >> 4); }
inline U8 continuity_counter(const U8* u) { return static_cast<U8>(u[11] & 0x0F); }
// Byte 11 whole: scrambling control, adaptation_field_control and continuity_counter.
inline void set_control_byte(U8* u, U8 v) { u[11] = v; }
inline U8 adaptation_field_length(const U8* u) { return u[12]; }
// pointer_field of a packet without adaptation field that starts a section.
inline void set_pointer_field(U8* u, U8 v) { u[kPayloadOffset] = v; }

}  // namespace eit_unit

namespace eit_section {

// Big-endian fields of an EIT section (s points at table_id). Callers check that the bytes
// they read were received, and that a section they write has room for the field.
inline U8 table_id(const U8* s) { return s[0]; }
inline void set_table_id(U8* s, U8 v) { s[0] = v; }
inline U16 section_length(const U8* s) { return static_cast<U16>(((s[1] & 0x0F) << 8) | s[2]); }
// Bytes 1-2 whole: section_syntax_indicator and the reserved bits as flags, then section_length.
inline void set_flags_section_length(U8* s, U8 flags, U16 length) {
  s[1] = static_cast<U8>((flags & 0xF0) | ((length >> 8) & 0x0F));
  s[2] = static_cast<U8>(length & 0xFF);
}
inline U16 service_id(const U8* s) { return get_be16(s + 3); }
inline void set_service_id(U8* s, U16 v) { put_be16(s + 3, v); }
// version_number in place (bits 5-1 of byte 5).
inline U8 version_bits(const U8* s) { return static_cast<U8>(s[5] & 0x3E); }
// version_number (low five bits of version); the reserved bits and current_next_indicator kept.
inline void set_version(U8* s, U8 version) { s[5] = static_cast<U8>((s[5] & 0xC1) | ((version & 0x1F) << 1)); }
// Byte 5 whole: reserved bits, version_number, current_next_indicator.
inline void set_version_byte(U8* s, U8 v) { s[5] = v; }
inline U8 section_number(const U8* s) { return s[6]; }
inline void set_section_number(U8* s, U8 v) { s[6] = v; }
inline U8 last_section_number(const U8* s) { return s[7]; }
inline void set_last_section_number(U8* s, U8 v) { s[7] = v; }
inline U16 transport_stream_id(const U8* s) { return get_be16(s + 8); }
inline void set_transport_stream_id(U8* s, U16 v) { put_be16(s + 8, v); }
inline U16 original_network_id(const U8* s) { return get_be16(s + 10); }
inline void set_original_network_id(U8* s, U16 v) { put_be16(s + 10, v); }
inline U8 segment_last_section_number(const U8* s) { return s[12]; }
inline void set_segment_last_section_number(U8* s, U8 v) { s[12] = v; }
inline U8 last_table_id(const U8* s) { return s[13]; }
inline void set_last_table_id(U8* s, U8 v) { s[13] = v; }
// CRC_32: the last four bytes of a section of length bytes (section_length + 3).
inline void set_crc32(U8* s, U32 length, U32 crc) { put_be32(s + length - 4, crc); }

constexpr U32 kHeaderLen = 3;          // table_id and section_length
constexpr U32 kEitMinSectionLength = 15;  // EIT header after section_length (11) + CRC_32 (4)
constexpr U32 kMaxSectionLength = 4093;   // section_length of a 4096-byte section

}  // namespace eit_section
