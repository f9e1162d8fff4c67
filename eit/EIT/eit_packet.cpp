/*
 * Turns a complete section into fixed-size stream units and supplies the arithmetic for sending
 * them. A section is rewritten first, then its length gives the packet count, and each packet is
 * built on its own from its index, so no state passes between calls. Both unit builders start from
 * a buffer filled with 0xFF and write the routing header, the packet header and then the section
 * bytes.
 */
#include "EIT/eit_packet.h"

#include <string.h>

#include "Common/tools.h"
#include "EIT/eit_unit.h"

namespace {

constexpr U32 kUnitLength = PACKET_LENGTH_ZENTOR;

constexpr U16 kEitPid = 0x12;

// Routing header of a sent unit: sender slot and the 10-bit output channel, byte 2 0xC0,
// bytes 3-5 b3_5 and bytes 6-7 0x00.
void put_route(U8* unit, U8 slot, U16 channel, U8 b3_5) {
  eit_unit::set_slot_stream(unit, eit_unit::header_slot(slot), channel);
  eit_unit::set_route_tail(unit, 0xC0, b3_5, 0x00);
}

}  // namespace

// The added 1 is the pointer_field: 183 bytes fit in one packet, while 184 bytes need two.
U32 EIT_GetSectionPacketNumber(U32 u32Length) {
  return (u32Length + 1 + EIT_NEXT_PACKET_PAYLOAD - 1) / EIT_NEXT_PACKET_PAYLOAD;
}

U32 EIT_RewriteSection(U8* pu8Section, U32 u32Length, U16 u16ServiceId, U8 u8Version, U16 u16TsId,
                       U16 u16OnId) {
  if (pu8Section == nullptr || u32Length < EIT_SECTION_MIN_LENGTH || u32Length > EIT_SECTION_BUFFER_LEN)
    return 0xC04;
  U8* s = pu8Section;
  if (eit_section::section_length(s) + eit_section::kHeaderLen != u32Length) return 0xC04;
  eit_section::set_service_id(s, u16ServiceId);
  eit_section::set_version(s, u8Version);
  eit_section::set_transport_stream_id(s, u16TsId);
  eit_section::set_original_network_id(s, u16OnId);
  // Must come last, since the checksum covers the fields changed above; the final 4 bytes are the
  // CRC itself and are left out.
  eit_section::set_crc32(s, u32Length, Common_CRCCalculate(s, u32Length - 4, 0));
  return 0;
}

void EIT_BuildSectionUnit(U8* pu8Unit, const U8* pu8Section, U32 u32Length, U32 u32Packet, U8 u8OwnSlot,
                          U16 u16Channel) {
  U8* u = pu8Unit;
  // Bytes after the end of the section keep this value and serve as stuffing.
  memset(u, 0xFF, kUnitLength);
  put_route(u, u8OwnSlot, u16Channel, 0xFF);
  eit_unit::set_sync(u);
  // Start indicator in the first packet only; priority.
  const U8 flags = u32Packet == 0 ? eit_unit::kUnitStartFlag | eit_unit::kPriorityFlag : eit_unit::kPriorityFlag;
  eit_unit::set_flags_pid(u, flags, kEitPid);
  eit_unit::set_control_byte(u, 0x10);  // payload only; the sender fills in the continuity counter
  U32 offset;
  U32 room;
  U8* dst;
  if (u32Packet == 0) {
    eit_unit::set_pointer_field(u, 0x00);
    offset = 0;
    room = EIT_FIRST_PACKET_PAYLOAD;
    dst = u + eit_unit::kPayloadOffset + 1;
  } else {
    // Packet 1 starts at section byte 183 and packet 2 at 183 + 184 = 367.
    offset = EIT_FIRST_PACKET_PAYLOAD + (u32Packet - 1) * EIT_NEXT_PACKET_PAYLOAD;
    room = EIT_NEXT_PACKET_PAYLOAD;
    dst = u + eit_unit::kPayloadOffset;
  }
  if (offset >= u32Length) return;
  const U32 n = u32Length - offset < room ? u32Length - offset : room;
  memcpy(dst, pu8Section + offset, n);
}

void EIT_BuildInvalidUnit(U8* pu8Unit, U8 u8OwnSlot, U16 u16Channel, U8 u8Kind, U8 u8Version) {
  U8* u = pu8Unit;
  memset(u, 0xFF, kUnitLength);
  put_route(u, u8OwnSlot, u16Channel, 0x00);
  eit_unit::set_sync(u);
  eit_unit::set_flags_pid(u, eit_unit::kUnitStartFlag | eit_unit::kPriorityFlag, kEitPid);
  eit_unit::set_control_byte(u, 0xFF);
  eit_unit::set_pointer_field(u, 0x00);
  namespace es = eit_section;
  U8* s = u + eit_unit::kPayloadOffset + 1;
  const U8 table = u8Kind == 0 ? 0x4F : 0x60;
  es::set_table_id(s, table);
  es::set_flags_section_length(s, 0x80, es::kEitMinSectionLength);  // section_syntax_indicator
  es::set_service_id(s, 0);
  // The mask keeps five version bits and leaves current_next_indicator at 0: version 3 gives 0x06,
  // and so does 35.
  es::set_version_byte(s, static_cast<U8>((u8Version << 1) & 0x3E));  // not yet applicable
  es::set_section_number(s, 0);
  es::set_last_section_number(s, 0);
  es::set_transport_stream_id(s, 0);
  es::set_original_network_id(s, 0);
  es::set_segment_last_section_number(s, 0);
  es::set_last_table_id(s, table);
  const U32 length = es::kEitMinSectionLength + es::kHeaderLen;
  es::set_crc32(s, length, Common_CRCCalculate(s, length - 4, 0));
}

U32 EIT_GetDatagramNumber(U32 u32Packets) {
  return (u32Packets + EIT_UNITS_PER_DATAGRAM - 1) / EIT_UNITS_PER_DATAGRAM;
}

U32 EIT_GetSchedulePauseUs(U32 u32Datagrams) {
  // For example, 12 datagrams give a pause of 500000 microseconds; the test for 0 avoids a
  // division by zero.
  return u32Datagrams == 0 ? 0 : EIT_SCHEDULE_PASS_US / u32Datagrams;
}

U32 EIT_TickElapsed(U32 u32Now, U32 u32Then) {
  if (u32Now >= u32Then) return u32Now - u32Then;
  if (u32Then > TIMER_CNT_MAX) return u32Now;  // not a counter value: measure from the restart
  // From TIMER_CNT_MAX to 2 gives 3 ticks: one to reach 0 and two more.
  return static_cast<U32>(u32Now + (EIT_TICK_MODULUS - u32Then));
}

