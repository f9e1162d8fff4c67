#include "EIT/eit_packet.h"

#include <string.h>

#include "Common/tools.h"
#include "EIT/eit_unit.h"

namespace {

constexpr U32 kUnitLength = PACKET_LENGTH_ZENTOR;

void put16(U8* p, U16 v) {
  p[0] = static_cast<U8>(v >> 8);
  p[1] = static_cast<U8>(v);
}

void put32(U8* p, U32 v) {
  p[0] = static_cast<U8>(v >> 24);
  p[1] = static_cast<U8>(v >> 16);
  p[2] = static_cast<U8>(v >> 8);
  p[3] = static_cast<U8>(v);
}

// Bytes 0-1 of a unit: sender slot and the 10-bit output channel.
void put_route(U8* unit, U8 slot, U16 channel) {
  unit[0] = static_cast<U8>((eit_unit::header_slot(slot) << 2) | ((channel >> 8) & 3));
  unit[1] = static_cast<U8>(channel & 0xFF);
  unit[2] = 0xC0;
}

}  // namespace

U32 EIT_GetSectionPacketNumber(U32 u32Length) {
  return (u32Length + 1 + EIT_NEXT_PACKET_PAYLOAD - 1) / EIT_NEXT_PACKET_PAYLOAD;
}

U32 EIT_RewriteSection(U8* pu8Section, U32 u32Length, U16 u16ServiceId, U8 u8Version, U16 u16TsId,
                       U16 u16OnId) {
  if (pu8Section == nullptr || u32Length < EIT_SECTION_MIN_LENGTH || u32Length > EIT_SECTION_BUFFER_LEN)
    return 0xC04;
  const U32 field = ((static_cast<U32>(pu8Section[1]) & 0x0F) << 8) | pu8Section[2];
  if (field + 3 != u32Length) return 0xC04;
  U8* s = pu8Section;
  put16(s + 3, u16ServiceId);
  s[5] = static_cast<U8>((s[5] & 0xC1) | ((u8Version & 0x1F) << 1));
  put16(s + 8, u16TsId);
  put16(s + 10, u16OnId);
  put32(s + u32Length - 4, Common_CRCCalculate(s, u32Length - 4, 0));
  return 0;
}

void EIT_BuildSectionUnit(U8* pu8Unit, const U8* pu8Section, U32 u32Length, U32 u32Packet, U8 u8OwnSlot,
                          U16 u16Channel) {
  memset(pu8Unit, 0xFF, kUnitLength);
  put_route(pu8Unit, u8OwnSlot, u16Channel);
  pu8Unit[6] = 0x00;
  pu8Unit[7] = 0x00;
  U8* ts = pu8Unit + eit_unit::kTsOffset;
  ts[0] = 0x47;
  ts[1] = u32Packet == 0 ? 0x60 : 0x20;  // start indicator in the first packet; priority; PID 0x12
  ts[2] = 0x12;
  ts[3] = 0x10;  // payload only; the sender fills in the continuity counter
  U32 offset;
  U32 room;
  U8* dst;
  if (u32Packet == 0) {
    ts[4] = 0x00;  // pointer_field
    offset = 0;
    room = EIT_FIRST_PACKET_PAYLOAD;
    dst = ts + 5;
  } else {
    offset = EIT_FIRST_PACKET_PAYLOAD + (u32Packet - 1) * EIT_NEXT_PACKET_PAYLOAD;
    room = EIT_NEXT_PACKET_PAYLOAD;
    dst = ts + 4;
  }
  if (offset >= u32Length) return;
  const U32 n = u32Length - offset < room ? u32Length - offset : room;
  memcpy(dst, pu8Section + offset, n);
}

void EIT_BuildInvalidUnit(U8* pu8Unit, U8 u8OwnSlot, U16 u16Channel, U8 u8Kind, U8 u8Version) {
  memset(pu8Unit, 0xFF, kUnitLength);
  put_route(pu8Unit, u8OwnSlot, u16Channel);
  memset(pu8Unit + 3, 0x00, 5);
  U8* ts = pu8Unit + eit_unit::kTsOffset;
  ts[0] = 0x47;
  ts[1] = 0x60;
  ts[2] = 0x12;
  ts[3] = 0xFF;
  ts[4] = 0x00;  // pointer_field
  U8* s = ts + 5;
  s[0] = u8Kind == 0 ? 0x4F : 0x60;
  s[1] = 0x80;  // section_syntax_indicator; section_length 15
  s[2] = 0x0F;
  memset(s + 3, 0x00, 2);
  s[5] = static_cast<U8>((u8Version << 1) & 0x3E);  // not yet applicable
  memset(s + 6, 0x00, 7);
  s[13] = s[0];  // last_table_id
  put32(s + 14, Common_CRCCalculate(s, 14, 0));
}

U32 EIT_GetDatagramNumber(U32 u32Packets) {
  return (u32Packets + EIT_UNITS_PER_DATAGRAM - 1) / EIT_UNITS_PER_DATAGRAM;
}

U32 EIT_GetSchedulePauseUs(U32 u32Datagrams) {
  return u32Datagrams == 0 ? 0 : EIT_SCHEDULE_PASS_US / u32Datagrams;
}

U32 EIT_TickElapsed(U32 u32Now, U32 u32Then) {
  if (u32Now >= u32Then) return u32Now - u32Then;
  if (u32Then > TIMER_CNT_MAX) return u32Now;  // not a counter value: measure from the restart
  return static_cast<U32>(u32Now + (EIT_TICK_MODULUS - u32Then));
}

BOOL EIT_IsSendAddressAllowed(U32 u32Dest, U32 u32Own, U32 u32Mask) {
  if (u32Dest == 0 || u32Own == 0 || u32Dest == u32Own) return FALSE;
  if ((u32Dest & u32Mask) != (u32Own & u32Mask)) return FALSE;
  if ((u32Dest & ~u32Mask) == ~u32Mask) return FALSE;  // the subnet's broadcast address
  return TRUE;
}
