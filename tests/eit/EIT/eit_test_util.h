// Builders of EIT sections and stream units for the EIT tests and benchmarks.
#pragma once
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Common/tools.h"
#include "EIT/eit_data.h"

namespace eit_test {

using Bytes = std::vector<U8>;
using Unit = std::array<U8, PACKET_LENGTH_ZENTOR>;

struct SectionSpec {
  U8 table_id = 0x4E;
  U16 service_id = 0x0401;
  U8 version = 3;
  U8 section_number = 0;
  U8 last_section_number = 1;
  U16 ts_id = 0x0004;
  U16 onid = 0x20FA;
  U8 segment_last = 1;
  U8 last_table_id = 0x4E;
  U32 body_len = 20;  // event loop bytes
  U8 fill = 0x5A;     // first byte of the event loop; the rest counts up from it
};

// A whole EIT section with a correct CRC_32: 14 header bytes, body_len bytes, CRC.
inline Bytes make_section(const SectionSpec& sp) {
  const U32 section_length = 11 + sp.body_len + 4;
  Bytes s = {sp.table_id,
             static_cast<U8>(0xF0 | ((section_length >> 8) & 0x0F)),
             static_cast<U8>(section_length & 0xFF),
             static_cast<U8>(sp.service_id >> 8),
             static_cast<U8>(sp.service_id),
             static_cast<U8>(0xC1 | ((sp.version & 0x1F) << 1)),
             sp.section_number,
             sp.last_section_number,
             static_cast<U8>(sp.ts_id >> 8),
             static_cast<U8>(sp.ts_id),
             static_cast<U8>(sp.onid >> 8),
             static_cast<U8>(sp.onid),
             sp.segment_last,
             sp.last_table_id};
  for (U32 i = 0; i < sp.body_len; ++i) s.push_back(static_cast<U8>(sp.fill + i));
  const U32 crc = Common_CRCCalculate(s.data(), static_cast<U32>(s.size()), 0);
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<U8>(crc >> sh));
  return s;
}

// Sections of exactly total bytes (section_length + 3).
inline Bytes make_section_of_size(U32 total, SectionSpec sp = {}) {
  sp.body_len = total - 18;
  return make_section(sp);
}

struct UnitSpec {
  U8 slot = 4;  // header slot (63 for the backboard)
  U16 stream = 0x0FC;
  U16 pid = EIT_PID;
  bool start = false;
  U8 cc = 0;
  U8 afc = 1;
  int af_len = -1;  // with afc 3: adaptation_field_length
  bool tei = false;
};

// One unit: header, TS header and payload (pointer_field included when the caller puts
// it there), the rest of the packet 0xFF.
inline Unit make_unit(const UnitSpec& us, const Bytes& payload) {
  Unit u;
  u.fill(0xFF);
  u[0] = static_cast<U8>((us.slot << 2) | ((us.stream >> 8) & 3));
  u[1] = static_cast<U8>(us.stream & 0xFF);
  u[2] = 0xC0;
  std::memset(&u[3], 0, 5);
  u[8] = 0x47;
  u[9] = static_cast<U8>((us.tei ? 0x80 : 0) | (us.start ? 0x40 : 0) | ((us.pid >> 8) & 0x1F));
  u[10] = static_cast<U8>(us.pid & 0xFF);
  u[11] = static_cast<U8>((us.afc << 4) | (us.cc & 0x0F));
  size_t p = 12;
  if (us.afc == 3) {
    u[12] = static_cast<U8>(us.af_len);
    p = 13 + static_cast<size_t>(us.af_len);
  }
  for (size_t i = 0; i < payload.size() && p + i < u.size(); ++i) u[p + i] = payload[i];
  return u;
}

// Sections packed back to back as a multiplexer does it: a packet in which a section starts
// has the unit start flag and a pointer_field to the first section starting in it; the tail
// of the last packet is 0xFF stuffing. Continuity counters count from cc.
inline std::vector<Unit> packetize(const std::vector<Bytes>& sections, UnitSpec us = {}, U8 cc = 0) {
  Bytes all;
  std::vector<size_t> starts;
  for (const auto& s : sections) {
    starts.push_back(all.size());
    all.insert(all.end(), s.begin(), s.end());
  }
  std::vector<Unit> units;
  size_t pos = 0;
  size_t next_start = 0;
  while (pos < all.size()) {
    while (next_start < starts.size() && starts[next_start] < pos) ++next_start;
    const size_t window = std::min<size_t>(184, all.size() - pos);
    const bool starts_here = next_start < starts.size() && starts[next_start] < pos + window;
    const size_t offset = starts_here ? starts[next_start] - pos : 0;
    const bool start = starts_here && offset <= 182;
    Bytes payload;
    size_t n = window;
    if (start) {
      payload.push_back(static_cast<U8>(offset));
      n = std::min<size_t>(183, all.size() - pos);
    } else if (starts_here) {
      n = offset;  // a section would start in the last byte: end this packet with stuffing
    }
    for (size_t i = 0; i < n; ++i) payload.push_back(all[pos + i]);
    pos += n;
    UnitSpec u = us;
    u.start = start;
    u.cc = static_cast<U8>(cc++ & 0x0F);
    units.push_back(make_unit(u, payload));
  }
  return units;
}

// One section alone, starting at the first payload byte with pointer_field 0.
inline std::vector<Unit> packetize_one(const Bytes& section, UnitSpec us = {}, U8 cc = 0) {
  return packetize({section}, us, cc);
}

// An output record that takes its EIT from (source slot, stream, service_id).
inline Output_EIT record(U8 enable, U8 source_slot, U16 stream, U16 old_service, U16 channel = 0) {
  Output_EIT r{};
  r.u8Enable = enable;
  r.u8SourceSlotID = source_slot;
  r.u16SrcStreamId = stream;
  r.u16OldServiceID = old_service;
  r.u16ChannelID = channel;
  return r;
}

// Replaces an output slot's list (the caller holds eit_setting_mutex or runs alone).
inline void set_output_list(U32 slot, const std::vector<Output_EIT>& recs) {
  OutputEITInfo* list = EIT_GetOutputEitInfo(slot);
  std::free(list->pOutputEIT);
  list->pOutputEIT = nullptr;
  list->u32OutputEITNumber = 0;
  if (recs.empty()) return;
  list->pOutputEIT = static_cast<Output_EIT*>(std::calloc(recs.size(), sizeof(Output_EIT)));
  std::memcpy(list->pOutputEIT, recs.data(), recs.size() * sizeof(Output_EIT));
  list->u32OutputEITNumber = static_cast<U32>(recs.size());
}

}  // namespace eit_test
