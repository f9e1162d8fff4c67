// Section filter: reassembly of EIT sections from stream units through the receive path,
// table of cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Common/err.h"
#include "EIT/eit_filter.h"
#include "EIT/eit_input.h"
#include "EIT/eit_unit.h"
#include "eit_test_util.h"

using namespace eit_test;

namespace {

constexpr U32 kDestSlot = 3;  // the output slot whose record needs the sections

struct Fed {
  std::vector<int> holds;  // per unit: 1 when the stream still holds its context afterwards
  std::vector<Bytes> sections;
  std::vector<EITSectionKey> keys;
};

// Feeds the units, one datagram each, through the receive path of their slot with one
// reassembly context, an enabled output record needing the service. The sections the filter
// completed are those the slot's fresh input store then holds, in the order they were stored
// (a fresh store fills its entries in turn).
Fed feed(const std::vector<Unit>& units, U16 service = 0x0401) {
  static const bool once = [] {
    Eit_InitControlContext();
    return true;
  }();
  (void)once;
  Fed f;
  if (units.empty()) return f;
  const U8 slot = eit_unit::record_slot(eit_unit::slot(units[0].data()));
  set_output_list(kDestSlot, {record(1, slot, eit_unit::stream(units[0].data()), service)});
  EXPECT_EQ(EIT_InitInputEITInfo(slot), 0u);
  auto ctx = std::make_unique<EITSection>();
  EitRecvWork work{slot, 1, ctx.get()};
  for (const Unit& u : units) {
    EIT_RecvProcessDatagram(&work, u.data(), static_cast<U32>(u.size()));
    f.holds.push_back(ctx->u8InUse);
  }
  const InputEITInfo* store = EIT_GetInputEitInfo(slot);
  for (U32 i = 0; i < store->u32InputEITNumber; ++i) {
    const Input_EIT& e = store->pInputEIT[i];
    if (e.u8Used != 1) continue;
    f.sections.emplace_back(e.pu8Section, e.pu8Section + e.u16Length);
    f.keys.push_back(e.stKey);
  }
  EIT_FreeInputEITInfo(slot);
  set_output_list(kDestSlot, {});
  return f;
}

Bytes sec(U32 total, U8 fill, U8 number = 0, U8 table_id = 0x4E) {
  SectionSpec sp;
  sp.fill = fill;
  sp.section_number = number;
  sp.table_id = table_id;
  return make_section_of_size(total, sp);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

UnitSpec us(bool start, U8 cc) {
  UnitSpec u;
  u.start = start;
  u.cc = cc;
  return u;
}

// A header that claims section_length len, then filler.
Bytes bare_header(U16 len) { return {0x4E, static_cast<U8>(0xF0 | (len >> 8)), static_cast<U8>(len & 0xFF), 1, 2, 3}; }

// A 17-byte section (section_length 14) with a correct CRC.
Bytes short_section() {
  Bytes s = {0x4E, 0xF0, 14, 0x04, 0x01, 0xC1, 0, 0, 0, 4, 0x20, 0xFA, 0};
  const U32 crc = Common_CRCCalculate(s.data(), static_cast<U32>(s.size()), 0);
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<U8>(crc >> sh));
  return s;
}

struct Case {
  std::string name;
  std::vector<Unit> units;
  std::vector<int> holds;  // per unit, as Fed::holds
  std::vector<Bytes> sections;
};

std::vector<Case> cases() {
  std::vector<Case> cs;
  const Bytes a300 = sec(300, 0x10);
  const Bytes c40 = sec(40, 0x20, 1);
  const Bytes d50 = sec(50, 0x30, 2);

  {  // continuity 7, 8: complete after the second packet
    cs.push_back({"cc_7_8_completes", packetize_one(a300, {}, 7), {1, 0}, {a300}});
  }
  {  // continuity 7, 9: the second packet is refused and the stream waits for a start
    auto units = packetize_one(a300, {}, 7);
    units[1][11] = (units[1][11] & 0xF0) | 9;
    units.push_back(make_unit(us(false, 10), slice(a300, 0, 100)));
    cs.push_back({"cc_7_9_refused_then_waits", units, {1, 0, 0}, {}});
  }
  {  // a repeated packet (same counter) is refused
    auto units = packetize_one(a300, {}, 7);
    units.insert(units.begin() + 1, units[0]);
    units[1][9] &= static_cast<U8>(~0x40);  // the copy as a continuation packet
    cs.push_back({"repeated_counter_refused", units, {1, 0, 0}, {}});
  }
  {  // a duplicated start packet: the section starts again from the copy and completes
    auto units = packetize_one(a300, {}, 7);
    units.insert(units.begin() + 1, units[0]);
    cs.push_back({"duplicated_start_packet_restarts", units, {1, 1, 0}, {a300}});
  }
  {  // pointer_field 10 in a continuation packet: the 10 bytes finish the section, the next
     // one starts at the pointer target
    const Bytes b193 = sec(193, 0x40);
    cs.push_back({"pointer10_finishes_section", packetize({b193, c40}), {1, 0}, {b193, c40}});
  }
  {  // pointer_field 10 but the section needs more: it is cut short and dropped, the one at
     // the target is kept
    const Bytes b250 = sec(250, 0x40);
    std::vector<Unit> units = {make_unit(us(true, 0), concat({{0}, slice(b250, 0, 183)})),
                               make_unit(us(true, 1), concat({{10}, slice(b250, 183, 193), c40}))};
    cs.push_back({"pointer10_cuts_section_short", units, {1, 0}, {c40}});
  }
  {  // a tail whose section fails its CRC does not cost the section at the pointer target
    Bytes bad = sec(193, 0x40);
    bad[100] ^= 1;
    cs.push_back({"bad_tail_then_good_section", packetize({bad, c40}), {1, 0}, {c40}});
  }
  {  // sections back to back in one packet
    cs.push_back({"three_sections_in_one_packet", packetize({c40, d50, sec(60, 0x50, 3)}), {0},
                  {c40, d50, sec(60, 0x50, 3)}});
  }
  {  // a section header split across two packets
    const Bytes x181 = sec(181, 0x60);
    const Bytes y100 = sec(100, 0x70, 1);
    auto units = packetize({x181, y100});
    EXPECT_EQ(units.size(), 2u);
    cs.push_back({"header_split_across_packets", units, {1, 0}, {x181, y100}});
  }
  {  // a header split with one byte in the first packet
    const Bytes x182 = sec(182, 0x60);
    const Bytes y100 = sec(100, 0x70, 1);
    cs.push_back({"header_split_one_byte", packetize({x182, y100}), {1, 0}, {x182, y100}});
  }
  {  // stuffing ends the packet; a continuation without a section in progress is refused
    auto units = packetize_one(c40);
    units.push_back(make_unit(us(false, 1), slice(d50, 0, 50)));
    cs.push_back({"stuffing_then_continuation_refused", units, {0, 0}, {c40}});
  }
  {  // a discontinuity in a packet that starts a section: the section in progress is lost,
     // the new one is kept
    auto units = packetize_one(a300, {}, 3);
    units.pop_back();
    units.push_back(make_unit(us(true, 9), concat({{0}, c40})));
    cs.push_back({"cc_error_in_start_packet_keeps_new_section", units, {1, 0}, {c40}});
  }
  {
    Bytes bad = c40;
    bad[20] ^= 0x80;
    cs.push_back({"crc_error_refused", packetize_one(bad), {0}, {}});
  }
  {
    cs.push_back({"section_length_4093_accepted", packetize_one(sec(4096, 0x01)),
                  [] {  // in progress after each of the first 22 packets
                    std::vector<int> h(23, 1);
                    h.back() = 0;
                    return h;
                  }(),
                  {sec(4096, 0x01)}});
  }
  {
    cs.push_back({"section_length_4094_refused", {make_unit(us(true, 0), concat({{0}, bare_header(4094)}))},
                  {0}, {}});
  }
  {
    const Bytes s15 = sec(18, 0x01);
    cs.push_back({"section_length_15_accepted", packetize_one(s15), {0}, {s15}});
    cs.push_back({"section_length_14_refused", packetize_one(short_section()), {0}, {}});
  }
  {
    UnitSpec u = us(true, 0);
    u.afc = 3;
    u.af_len = 183;
    cs.push_back({"adaptation_length_183_refused", {make_unit(u, {})}, {0}, {}});
    u.af_len = 182;
    cs.push_back({"adaptation_length_182_pointer_beyond_packet", {make_unit(u, {0})}, {0}, {}});
    u.af_len = 100;
    cs.push_back({"adaptation_field_skipped", {make_unit(u, concat({{0}, c40}))}, {0}, {c40}});
  }
  {
    cs.push_back({"pointer_beyond_packet_refused", {make_unit(us(true, 0), {183})}, {0}, {}});
  }
  {
    UnitSpec u = us(true, 0);
    u.pid = 0x11;
    cs.push_back({"pid_refused", {make_unit(u, concat({{0}, c40}))}, {0}, {}});
    u = us(true, 0);
    u.tei = true;
    cs.push_back({"transport_error_refused", {make_unit(u, concat({{0}, c40}))}, {0}, {}});
    for (U8 afc : {0, 2}) {
      u = us(true, 0);
      u.afc = afc;
      cs.push_back({"no_payload_afc" + std::to_string(afc), {make_unit(u, concat({{0}, c40}))}, {0}, {}});
    }
  }
  {
    cs.push_back({"continuation_first_refused", {make_unit(us(false, 0), slice(c40, 0, 40))}, {0}, {}});
  }
  {  // one section per packet with pointer 0, the way most input cards send: unchanged
    std::vector<Unit> units;
    U8 cc = 0;
    for (const Bytes& s : {c40, a300, d50}) {
      auto part = packetize_one(s, {}, cc);
      cc = static_cast<U8>(cc + part.size());
      units.insert(units.end(), part.begin(), part.end());
    }
    cs.push_back({"pointer0_one_section_per_packet", units, {0, 1, 0, 0}, {c40, a300, d50}});
  }
  return cs;
}

}  // namespace

TEST(EitFilter, CasesAsReassembledByIso13818) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Fed f = feed(c.units);
    EXPECT_EQ(f.holds, c.holds);
    ASSERT_EQ(f.sections.size(), c.sections.size());
    for (size_t i = 0; i < c.sections.size(); ++i) EXPECT_EQ(f.sections[i], c.sections[i]) << "section " << i;
  }
}

TEST(EitFilter, RefusedPacketFreesTheContext) {
  auto ctx = std::make_unique<EITSection>();
  const Bytes s = sec(300, 0x10);
  auto units = packetize_one(s, {}, 7);
  EITSectionKey key{};
  EXPECT_EQ(EIT_Filter(units[0].data(), ctx.get(), &key), 0u);
  EXPECT_EQ(ctx->u8InUse, 1);
  EXPECT_EQ(ctx->u8WaitFirst, 0);
  EXPECT_EQ(ctx->u16ReceivedLength, 183);
  units[1][11] = (units[1][11] & 0xF0) | 9;
  EXPECT_EQ(EIT_Filter(units[1].data(), ctx.get(), &key), ZT_ERR_TSP_TS_ERROR);
  EXPECT_EQ(ctx->u8InUse, 0);
  EXPECT_EQ(ctx->u16ReceivedLength, 0);
  EXPECT_EQ(ctx->u8Complete, 0);
}

TEST(EitFilter, KeyCarriesHeaderSlotStreamAndSectionFields) {
  SectionSpec sp;
  sp.table_id = 0x51;
  sp.service_id = 0x1234;
  sp.version = 21;
  sp.section_number = 0x18;
  sp.last_section_number = 0xF8;
  sp.ts_id = 0xABCD;
  sp.onid = 0x20FA;
  sp.segment_last = 0x1F;
  sp.last_table_id = 0x53;
  const Bytes s = make_section(sp);
  UnitSpec u;
  u.slot = 63;
  u.stream = 0x2FE;
  auto units = packetize_one(s, u);
  ASSERT_EQ(units[0][0], 0xFE);  // 0xFC | stream bits 9-8
  const Fed f = feed(units, 0x1234);
  ASSERT_EQ(f.keys.size(), 1u);
  const EITSectionKey& k = f.keys[0];
  EXPECT_EQ(k.u8SrcSlot, 63);
  EXPECT_EQ(k.u16SrcStreamId, 0x2FE);
  EXPECT_EQ(k.u8TableId, 0x51);
  EXPECT_EQ(k.u16SectionLength, s.size() - 3);
  EXPECT_EQ(k.u16ServiceId, 0x1234);
  EXPECT_EQ(k.u8VersionBits, 21 << 1);
  EXPECT_EQ(k.u8SectionNumber, 0x18);
  EXPECT_EQ(k.u8LastSectionNumber, 0xF8);
  EXPECT_EQ(k.u16TransportStreamId, 0xABCD);
  EXPECT_EQ(k.u16OriginalNetworkId, 0x20FA);
  EXPECT_EQ(k.u8SegmentLastSectionNumber, 0x1F);
  EXPECT_EQ(k.u8LastTableId, 0x53);
}

TEST(EitFilter, MissingArgumentsGive0x802) {
  auto ctx = std::make_unique<EITSection>();
  Unit u{};
  EITSectionKey key{};
  EXPECT_EQ(EIT_Filter(nullptr, ctx.get(), &key), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(EIT_Filter(u.data(), nullptr, &key), ZT_ERR_TSP_INPUT_PARAM);
}
