// Byte-level pieces of the EIT that this card sends: how many TS packets a section takes,
// the rewrite of a section for an output programme, the cutting of a section into 196-byte
// stream units, filler units, datagram counts and the send thread's pacing arithmetic.
// Pure functions on caller buffers: no locks, no allocation.
#pragma once
#include "Common/send_rule.h"
#include "Common/zt_types.h"
#include "EIT/eit_data.h"
#include "Timer/timer.h"

constexpr U32 EIT_FIRST_PACKET_PAYLOAD = 183;  // first packet: pointer_field, then section bytes
constexpr U32 EIT_NEXT_PACKET_PAYLOAD = 184;
constexpr U32 EIT_SECTION_MIN_LENGTH = 18;  // 14-byte EIT header and the CRC_32
constexpr U32 EIT_UNITS_PER_DATAGRAM = 7;
constexpr U32 EIT_DATAGRAM_LENGTH = EIT_UNITS_PER_DATAGRAM * PACKET_LENGTH_ZENTOR;  // 1372 bytes
constexpr U32 EIT_SCHEDULE_PASS_US = 6000000;  // a schedule pass is spread over about 6 s
constexpr U64 EIT_TICK_MODULUS =
    static_cast<U64>(TIMER_CNT_MAX) + 1;             // the tick restarts at 0 after TIMER_CNT_MAX
constexpr U32 EIT_DEFAULT_SUBNET_MASK = 0xFFFFFF00;  // the mask the card's interface gets with its address

// Packets of a section of length bytes (section_length + 3): ceil((length + 1) / 184).
U32 EIT_GetSectionPacketNumber(U32 u32Length);

// Rewrites service_id, version_number (low five bits of u8Version; reserved bits and
// current_next_indicator kept), transport_stream_id and original_network_id of the section
// and recomputes its CRC_32. 0, or 0xC04 when u32Length is not the section_length field + 3
// or the section is too short to hold the EIT header and the CRC.
U32 EIT_RewriteSection(U8* pu8Section, U32 u32Length, U16 u16ServiceId, U8 u8Version, U16 u16TsId,
                       U16 u16OnId);

// Builds packet u32Packet (0-based, below EIT_GetSectionPacketNumber) of a section into one
// 196-byte unit addressed to the output channel; continuity counter 0.
void EIT_BuildSectionUnit(U8* pu8Unit, const U8* pu8Section, U32 u32Length, U32 u32Packet, U8 u8OwnSlot,
                          U16 u16Channel);

// Builds a filler unit: an empty section of table 0x4F (u8Kind 0) or 0x60 (u8Kind 1),
// current_next_indicator 0, with version u8Version; byte 11 is 0xFF until the sender sets it.
void EIT_BuildInvalidUnit(U8* pu8Unit, U8 u8OwnSlot, U16 u16Channel, U8 u8Kind, U8 u8Version);

// Datagrams of 7 units that n packets take: ceil(n / 7).
U32 EIT_GetDatagramNumber(U32 u32Packets);

// Pause after each datagram of a schedule pass of n datagrams, in microseconds.
U32 EIT_GetSchedulePauseUs(U32 u32Datagrams);

// Ticks from u32Then to u32Now, across a restart of the counter at 0.
U32 EIT_TickElapsed(U32 u32Now, U32 u32Then);

// Whether EIT may be sent to u32Dest: the cards' common rule (Common/send_rule.h).
inline BOOL EIT_IsSendAddressAllowed(U32 u32Dest, U32 u32Own, U32 u32Mask) {
  return Common_IsSendAddressAllowed(u32Dest, u32Own, u32Mask);
}
