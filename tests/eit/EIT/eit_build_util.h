// Set-up for the tests and benchmarks of the output EIT build and the send thread: resource
// records of the slots, input stores filled as the receive path fills them, and readers of
// the built units.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "EIT/eit_data.h"
#include "EIT/eit_input.h"
#include "EIT/eit_unit.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "eit_test_util.h"
#include "hal/net.h"

namespace eit_test {

constexpr U32 kBackboardAddr = 0xC0A8010A;  // 192.168.1.10

// Stores a resource record for a card slot as the backboard would send it.
inline void set_resource(U8 slot, U8 function_type, U16 output_channels, U32 ip, U8 eit_enable = 1,
                         U16 input_channels = 0) {
  Resource_setBackBoardIpAddr(kBackboardAddr);
  TResource_TS r{};
  r.u8SlotID = slot;
  r.u8BoardFunctionType = function_type;
  r.u16OutputChannelNum = output_channels;
  r.u16InputChannelNum = input_channels;
  r.u32IPAddress = ip;
  r.u8EitEnable = eit_enable;
  Resource_setSlotResource(SLOT_BB, reinterpret_cast<const U8*>(&r), sizeof r, kBackboardAddr);
}

// Stores one completed section in an input slot's store (created on first use) the way the
// receive thread does, with the stream of the unit headers.
inline void store_section(U32 slot, U16 stream, const Bytes& s) {
  static auto ctx = std::make_unique<EITSection>();
  std::lock_guard<std::mutex> a(eit_setting_mutex);
  std::lock_guard<std::mutex> b(eit_input_mutex[slot]);
  if (EIT_GetInputEitInfo(slot)->pInputEIT == nullptr) EIT_InitInputEITInfo(slot);
  std::memcpy(ctx->aru8Section, s.data(), s.size());
  EITSectionKey k{};
  k.u8SrcSlot = eit_unit::header_slot(static_cast<U8>(slot));
  k.u16SrcStreamId = stream;
  k.u8TableId = s[0];
  k.u16SectionLength = static_cast<U16>(((s[1] & 0x0F) << 8) | s[2]);
  k.u16ServiceId = static_cast<U16>((s[3] << 8) | s[4]);
  k.u8VersionBits = s[5] & 0x3E;
  k.u8SectionNumber = s[6];
  k.u8LastSectionNumber = s[7];
  k.u16TransportStreamId = static_cast<U16>((s[8] << 8) | s[9]);
  k.u16OriginalNetworkId = static_cast<U16>((s[10] << 8) | s[11]);
  k.u8SegmentLastSectionNumber = s[12];
  k.u8LastTableId = s[13];
  EIT_StoreInputSection(EIT_GetInputEitInfo(slot), &k, ctx.get());
}

inline Bytes sized_section(U8 table_id, U16 service, U8 number, U8 last, U32 total_len, U8 fill = 0x10) {
  SectionSpec sp;
  sp.table_id = table_id;
  sp.last_table_id = table_id;
  sp.service_id = service;
  sp.section_number = number;
  sp.last_section_number = last;
  sp.segment_last = last;
  sp.fill = fill;
  return make_section_of_size(total_len, sp);
}

// Sections carried in a channel entry's stored packets, reassembled from their payloads.
inline std::vector<Bytes> sections_of(const EITChannelPacket& e) {
  std::vector<Bytes> out;
  Bytes cur;
  size_t need = 0;
  for (U32 i = 0; i < e.u16Index; ++i) {
    const U8* u = e.pstPIDPacket[i].aru8Unit;
    const U8* p = u + 12;
    U32 room = 184;
    if (u[9] & 0x40) {
      p += 1 + p[0];
      room = static_cast<U32>(196 - (p - u));
      cur.clear();
      need = static_cast<size_t>(((p[1] & 0x0F) << 8) | p[2]) + 3;
    }
    for (U32 k = 0; k < room && cur.size() < need; ++k) cur.push_back(p[k]);
    if (need != 0 && cur.size() == need) {
      out.push_back(cur);
      need = 0;
    }
  }
  return out;
}

}  // namespace eit_test
