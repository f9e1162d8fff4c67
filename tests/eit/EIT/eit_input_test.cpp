// Input section store and the receive path's handling of datagrams (without the socket).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Common/err.h"
#include "EIT/eit_input.h"
#include "EIT/eit_filter.h"
#include "EIT/eit_unit.h"
#include "eit_test_util.h"
#include "hal/sinks.h"

using namespace eit_test;

namespace {

// Tests the per-slot store of received EIT sections in two ways: finished sections are handed to
// it directly, and whole datagrams are fed to the receive path that fills it. The output lists
// decide which services are needed, so a test sets them before it stores anything it expects to
// keep. Results are read back as the entries in use and as event counts per source and destination
// slot. Store, counts and lists are global, so the fixture resets them and gives slot 2 a new
// store for each test; a test that uses slot 16 initialises and frees that store itself.
EITSectionKey key_for(const Bytes& s, U8 header_slot, U16 stream) {
  EITSectionKey k{};
  k.u8SrcSlot = header_slot;
  k.u16SrcStreamId = stream;
  k.u8TableId = s[0];
  k.u16SectionLength = eit_section::section_length(s.data());
  k.u16ServiceId = eit_section::service_id(s.data());
  k.u8VersionBits = eit_section::version_bits(s.data());
  k.u8SectionNumber = s[6];
  k.u8LastSectionNumber = s[7];
  return k;
}

// The receive path's step for one completed section, under the locks as the thread takes them.
U32 store_section(U32 slot, const Bytes& s, U8 header_slot, U16 stream) {
  // One context serves every call, so bytes of an earlier, longer section can remain behind a
  // shorter one; only the length in the key tells where the section ends.
  static auto ctx = std::make_unique<EITSection>();
  std::memcpy(ctx->aru8Section, s.data(), s.size());
  const EITSectionKey k = key_for(s, header_slot, stream);
  // The setting lock comes first, then the slot's input lock. Two threads taking them in opposite
  // orders could deadlock. Both are held until the store call has returned.
  std::lock_guard<std::mutex> a(eit_setting_mutex);
  std::lock_guard<std::mutex> b(eit_input_mutex[slot]);
  // The result is 0 when the section took a new entry and EIT_ERR_SECTION_EXIST when its key was
  // already stored, even if its content was replaced, so callers here treat that code as a normal
  // outcome.
  return EIT_StoreInputSection(EIT_GetInputEitInfo(slot), &k, ctx.get());
}

// The fill value marks the body, so a test can tell which of several sections with the same key
// the store now holds.
Bytes sched(U16 service, U8 number, U8 last, U8 fill = 0, U8 table_id = 0x50) {
  SectionSpec sp;
  sp.table_id = table_id;
  sp.service_id = service;
  sp.section_number = number;
  sp.last_section_number = last;
  sp.fill = fill;
  return make_section(sp);
}

// Entries in use, in position order, as (service_id, table_id, section_number, first body byte).
struct Seen {
  U16 service;
  U8 table_id;
  U8 number;
  U8 fill;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> in_use(U32 slot) {
  std::vector<Seen> out;
  const InputEITInfo* st = EIT_GetInputEitInfo(slot);
  for (U32 i = 0; i < st->u32InputEITNumber; ++i) {
    const Input_EIT& e = st->pInputEIT[i];
    if (e.u8Used != 1) continue;
    EXPECT_EQ(e.u16EntryIndex, i);
    // The section length field counts only the bytes after itself, so the three bytes up to its
    // end are added to get the whole section.
    EXPECT_EQ(e.u16Length, e.stKey.u16SectionLength + 3);
    // The fixed part of an EIT section takes 14 bytes, so index 14 is where the fill shows.
    out.push_back({e.stKey.u16ServiceId, e.stKey.u8TableId, e.stKey.u8SectionNumber, e.pu8Section[14]});
  }
  return out;
}

U32 counter(U32 src, U32 dst) {
  U32 copy[EIT_SLOT_NUM][EIT_SLOT_NUM];
  EIT_GetEitEventFdCount(copy);
  return copy[src][dst];
}

class EitStore : public ::testing::Test {
 protected:
  void SetUp() override {
    Eit_InitControlContext();
    for (U32 d = 0; d < EIT_SLOT_NUM; ++d) EIT_ClearEitEventFdCount(d);
    ASSERT_EQ(EIT_InitInputEITInfo(2), 0u);
  }
  // The lists are emptied as well, otherwise services needed by one test would still count as
  // needed in the next.
  void TearDown() override {
    EIT_FreeInputEITInfo(2);
    for (U32 s = 0; s < EIT_SLOT_NUM; ++s) set_output_list(s, {});
  }
};

}  // namespace

TEST_F(EitStore, NewStoreHas1000FreeEntriesAndSlotAbove16IsRefused) {
  const InputEITInfo* st = EIT_GetInputEitInfo(2);
  EXPECT_EQ(st->u32InputEITNumber, 1000u);
  for (U32 i = 0; i < st->u32InputEITNumber; ++i) EXPECT_EQ(st->pInputEIT[i].u8Used, 0);
  // Slots run from 0 to 16, so 17 is the first value out of range.
  EXPECT_EQ(EIT_InitInputEITInfo(17), ZT_ERR_PARAMS);
  EXPECT_EQ(EIT_FreeInputEITInfo(17), ZT_ERR_PARAMS);
  U16 index = 0;
  const EITSectionKey k{};
  EXPECT_EQ(EIT_GetInputEITIndex(nullptr, &k, &index), ZT_ERR_TSP_INPUT_PARAM);
}

TEST_F(EitStore, FullStoreGrowsBy100AndTheSectionLandsInEntry1000) {
  std::vector<Output_EIT> recs;
  // With 256 section numbers per service, 1000 sections need four services: i = 999 gives service
  // 0x103, number 231. All four must be needed, because storing a new section first drops those of
  // services that no output uses.
  for (U16 svc = 0x100; svc <= 0x103; ++svc) recs.push_back(record(1, 2, 5, svc));
  set_output_list(3, recs);
  for (U32 i = 0; i < 1000; ++i)
    ASSERT_EQ(store_section(2, sched(static_cast<U16>(0x100 + i / 256), static_cast<U8>(i % 256), 255), 2, 5), 0u);
  EXPECT_EQ(EIT_GetInputEitInfo(2)->u32InputEITNumber, 1000u);
  // The loop ended at number 231 of service 0x103, so number 250 is new, and with no entry free
  // the store has to grow.
  ASSERT_EQ(store_section(2, sched(0x103, 250, 255, 0x77), 2, 5), 0u);
  const InputEITInfo* st = EIT_GetInputEitInfo(2);
  EXPECT_EQ(st->u32InputEITNumber, 1100u);
  EXPECT_EQ(st->pInputEIT[1000].u8Used, 1);
  EXPECT_EQ(st->pInputEIT[1000].stKey.u8SectionNumber, 250);
  EXPECT_EQ(st->pInputEIT[1000].pu8Section[14], 0x77);
  EXPECT_EQ(st->pInputEIT[1001].u8Used, 0);
  // A known section is found where it is.
  U16 index = 0;
  const EITSectionKey k = key_for(sched(0x101, 3, 255), 2, 5);
  EXPECT_EQ(EIT_GetInputEITIndex(EIT_GetInputEitInfo(2), &k, &index), EIT_ERR_SECTION_EXIST);
  // Service 0x101 began at i = 256, so its section 3 sits at 259; growth has not moved it.
  EXPECT_EQ(index, 256 + 3);
}

TEST_F(EitStore, GrowthStopsBeforePositionsWrap) {
  // A store whose 65,500 entries are all in use cannot take another 100: positions are
  // U16 and 0xFFFF means none.
  EIT_FreeInputEITInfo(2);
  InputEITInfo* st = EIT_GetInputEitInfo(2);
  // Growing would give 65,600 entries, more than the 65,535 positions below the reserved 0xFFFF.
  const U32 n = 65500;
  st->pInputEIT = static_cast<Input_EIT*>(std::calloc(n, sizeof(Input_EIT)));
  st->u32InputEITNumber = n;
  for (U32 i = 0; i < n; ++i) {
    Input_EIT& e = st->pInputEIT[i];
    e.u8Used = 1;
    e.u16EntryIndex = static_cast<U16>(i);
    e.stKey.u8SrcSlot = 2;
    e.stKey.u16SrcStreamId = 5;
    e.stKey.u8TableId = 0x50;
    // The highest service made here is 65499 / 256 = 255, so each key is unique and the service
    // 0xFFF0 looked up below matches no entry.
    e.stKey.u16ServiceId = static_cast<U16>(i / 256);
    e.stKey.u8SectionNumber = static_cast<U8>(i % 256);
  }
  EITSectionKey k = st->pInputEIT[40000].stKey;
  U16 index = 0;
  EXPECT_EQ(EIT_GetInputEITIndex(st, &k, &index), EIT_ERR_SECTION_EXIST);
  EXPECT_EQ(index, 40000);
  k.u16ServiceId = 0xFFF0;
  EXPECT_EQ(EIT_GetInputEITIndex(st, &k, &index), ZT_ERR_TSP_MEMORY_NOT_ENOUGH);
  EXPECT_EQ(index, EIT_INDEX_NONE);
  EXPECT_EQ(st->u32InputEITNumber, n);
  // Once an entry is free it is used again.
  st->pInputEIT[123].u8Used = 0;
  EIT_FreeInputEITInfo(2);
}

TEST_F(EitStore, ShrunkSubTableLosesItsSurplusSections) {
  set_output_list(3, {record(1, 2, 5, 0x100)});
  for (U8 n = 0; n <= 7; ++n) ASSERT_EQ(store_section(2, sched(0x100, n, 7, n), 2, 5), 0u);
  ASSERT_EQ(store_section(2, sched(0x100, 5, 5, 0x55, 0x51), 2, 5), 0u);  // another table of the service
#ifdef ZT_HOST_BUILD
  hal::set_console_capture(true);  // the log prints to the console before it is initialised
#endif
  // The last section number falls from 7 to 3, so sections 4 to 7 go. Section 0 is already known,
  // so it is overwritten in place and reported as existing.
  ASSERT_EQ(store_section(2, sched(0x100, 0, 3, 0x99), 2, 5), EIT_ERR_SECTION_EXIST);
#ifdef ZT_HOST_BUILD
  const std::string log = hal::console_capture();
  hal::set_console_capture(false);
  // The sections went into an empty store in order, so positions 4 to 7 equal their section
  // numbers.
  for (int pos = 4; pos <= 7; ++pos)
    EXPECT_NE(log.find("Clear Input EIT index[" + std::to_string(pos) + "] srcSlot[0x2] srcStreamId[0x5] srcServiceId[0x100]"),
              std::string::npos)
        << log;
  // Entry 8 holds section 5 of table 0x51. Its number is above 3, but the shrinking applies only
  // to table 0x50.
  EXPECT_EQ(log.find("Clear Input EIT index[8]"), std::string::npos);
#endif
  const std::vector<Seen> want = {{0x100, 0x50, 0, 0x99}, {0x100, 0x50, 1, 1}, {0x100, 0x50, 2, 2},
                                  {0x100, 0x50, 3, 3},    {0x100, 0x51, 5, 0x55}};
  EXPECT_EQ(in_use(2), want);
  // The freed entries are taken again first.
  ASSERT_EQ(store_section(2, sched(0x100, 4, 4, 0x44, 0x51), 2, 5), 0u);
  EXPECT_EQ(EIT_GetInputEitInfo(2)->pInputEIT[4].stKey.u8SectionNumber, 4);
  EXPECT_EQ(EIT_GetInputEitInfo(2)->pInputEIT[4].stKey.u8TableId, 0x51);
}

TEST_F(EitStore, ChangedSectionIsCountedOncePerDestinationSlot) {
  // Service 0x401 of slot 16 (header slot 63) is used by two records of output slot 3 and
  // one of slot 9; a disabled record of slot 11 and other services do not count.
  set_output_list(3, {record(1, 16, 0xFC, 0x401, 0), record(1, 16, 0xFC, 0x401, 1), record(1, 16, 0xFC, 0x402)});
  set_output_list(9, {record(1, 16, 0xFC, 0x401)});
  // The second record differs only in its stream, 0xFD instead of 0xFC, which is enough to keep it
  // from matching.
  set_output_list(11, {record(0, 16, 0xFC, 0x401), record(1, 16, 0xFD, 0x401)});
  SectionSpec sp;
  sp.service_id = 0x401;
  const Bytes pf = make_section(sp);
  EXPECT_EQ(store_section(16, pf, 63, 0xFC), ZT_ERR_TSP_INPUT_PARAM);  // slot 16 has no store yet
  ASSERT_EQ(EIT_InitInputEITInfo(16), 0u);
  ASSERT_EQ(store_section(16, pf, 63, 0xFC), 0u);
  ASSERT_EQ(store_section(16, pf, 63, 0xFC), EIT_ERR_SECTION_EXIST);  // same CRC: not counted again
  for (U32 dst = 0; dst < EIT_SLOT_NUM; ++dst) EXPECT_EQ(counter(16, dst), (dst == 3 || dst == 9) ? 1u : 0u) << dst;
  sp.version = 4;  // a new version: a changed section
  ASSERT_EQ(store_section(16, make_section(sp), 63, 0xFC), EIT_ERR_SECTION_EXIST);
  EXPECT_EQ(counter(16, 3), 2u);
  EXPECT_EQ(counter(16, 9), 2u);
  EXPECT_EQ(counter(16, 11), 0u);
  // The fixture frees only slot 2.
  EIT_FreeInputEITInfo(16);
}

TEST_F(EitStore, SectionsOfADisabledServiceStayUntilTheNextNewSection) {
  set_output_list(3, {record(1, 2, 5, 0x100), record(1, 2, 5, 0x200)});
  ASSERT_EQ(store_section(2, sched(0x100, 0, 1), 2, 5), 0u);
  ASSERT_EQ(store_section(2, sched(0x100, 1, 1), 2, 5), 0u);
  ASSERT_EQ(store_section(2, sched(0x200, 0, 1), 2, 5), 0u);
  // Disabling the record in place does not touch the store; the two sections of 0x100 remain until
  // a later store call drops them.
  EIT_GetOutputEitInfo(3)->pOutputEIT[0].u8Enable = 0;
  ASSERT_EQ(store_section(2, sched(0x200, 0, 1, 9), 2, 5), EIT_ERR_SECTION_EXIST);  // known: nothing dropped
  EXPECT_EQ(in_use(2).size(), 3u);
  ASSERT_EQ(store_section(2, sched(0x200, 1, 1), 2, 5), 0u);  // new: 0x100's sections go first
  const std::vector<Seen> want = {{0x200, 0x50, 0, 9}, {0x200, 0x50, 1, 0}};
  EXPECT_EQ(in_use(2), want);
  // Entry 3 was picked while 0 to 2 were still in use. Dropping 0x100 then frees 0 and 1, but the
  // new section keeps its place.
  EXPECT_EQ(EIT_GetInputEitInfo(2)->pInputEIT[3].stKey.u8SectionNumber, 1);  // the entry found before the drop
}

TEST_F(EitStore, ConstructRefusesAnIndexBeyondTheStore) {
  SectionSpec sp;
  const Bytes s = make_section(sp);
  auto ctx = std::make_unique<EITSection>();
  std::memcpy(ctx->aru8Section, s.data(), s.size());
  const EITSectionKey k = key_for(s, 2, 5);
  // Valid positions end at 999, so 1000 is the first one refused. The next call has a valid
  // position but no context, and must also leave every entry free.
  EIT_ConstructInputEIT(1000, &k, ctx.get(), EIT_GetInputEitInfo(2));
  EIT_ConstructInputEIT(0, &k, nullptr, EIT_GetInputEitInfo(2));
  EXPECT_TRUE(in_use(2).empty());
}

// ---- the receive path on whole datagrams ----

namespace {

// Owns the reassembly contexts, while the work record only borrows a pointer to them. They last
// across calls, so a section may begin in one datagram and end in another.
struct Recv {
  std::unique_ptr<EITSection[]> contexts;
  EitRecvWork work{};
  Recv(U8 slot, U32 n) : contexts(new EITSection[n]()) {
    work.u8Slot = slot;
    work.u32ContextNum = n;
    work.pContexts = contexts.get();
  }
  void datagram(const std::vector<Unit>& units, size_t extra_tail = 0) {
    Bytes d;
    for (const Unit& u : units) d.insert(d.end(), u.begin(), u.end());
    d.resize(d.size() + extra_tail, 0x47);
    EIT_RecvProcessDatagram(&work, d.data(), static_cast<U32>(d.size()));
  }
};

UnitSpec from(U8 header_slot, U16 stream) {
  UnitSpec u;
  u.slot = header_slot;
  u.stream = stream;
  return u;
}

}  // namespace

TEST_F(EitStore, DatagramsKeepOnlyNeededSectionsOfKeptTablesFromTheOwnSlot) {
  set_output_list(3, {record(1, 2, 5, 0x100)});
  Recv r(2, 4);
  std::vector<Bytes> secs;
  // The values around the limits show what is kept: 0x4E, 0x50 and 0x5F pass, while 0x42, 0x4F and
  // 0x60 are dropped. The table id doubles as the fill.
  for (U8 tid : {0x4E, 0x5F, 0x4F, 0x60, 0x42, 0x50}) secs.push_back(sched(0x100, 0, 0, tid, tid));
  secs.push_back(sched(0x101, 0, 0, 1, 0x4E));  // a service nobody needs
  r.datagram(packetize(secs, from(2, 5)));
  r.datagram(packetize({sched(0x100, 1, 1, 0, 0x51)}, from(3, 5)));  // another slot's unit
  r.datagram(packetize({sched(0x100, 2, 2, 0, 0x51)}, from(2, 6)));  // another stream
  const std::vector<Seen> want = {{0x100, 0x4E, 0, 0x4E}, {0x100, 0x5F, 0, 0x5F}, {0x100, 0x50, 0, 0x50}};
  EXPECT_EQ(in_use(2), want);
}

TEST_F(EitStore, BackboardThreadTakesHeaderSlot63) {
  set_output_list(3, {record(1, 16, 5, 0x100)});
  ASSERT_EQ(EIT_InitInputEITInfo(16), 0u);
  Recv r(16, 1);
  r.datagram(packetize({sched(0x100, 0, 1, 1)}, from(16, 5)));  // header slot 16 is not the backboard
  r.datagram(packetize({sched(0x100, 1, 1, 2)}, from(63, 5)));
  const std::vector<Seen> want = {{0x100, 0x50, 1, 2}};
  EXPECT_EQ(in_use(16), want);
  // The key keeps the header's slot 63, although the store and the event count go under slot 16.
  EXPECT_EQ(EIT_GetInputEitInfo(16)->pInputEIT[0].stKey.u8SrcSlot, 63);
  EXPECT_EQ(counter(16, 3), 1u);
  EIT_FreeInputEITInfo(16);
}

TEST_F(EitStore, StreamsShareTheContextsThereAre) {
  // Both streams are needed, so a missing section can only be due to the lack of a context.
  set_output_list(3, {record(1, 2, 5, 0x100), record(1, 2, 6, 0x100)});
  SectionSpec sp;
  sp.table_id = 0x50;
  sp.service_id = 0x100;
  // A body of 250 bytes makes the section span two units, which keeps its context busy between
  // them.
  sp.body_len = 250;
  const Bytes big5 = make_section(sp);
  const Bytes s6 = sched(0x100, 0, 0, 0x60, 0x51);
  auto u5 = packetize({big5}, from(2, 5));
  auto u6 = packetize({s6}, from(2, 6));
  ASSERT_EQ(u5.size(), 2u);
  {  // no context at all: nothing is kept
    Recv none(2, 0);
    none.datagram({u5[0], u5[1], u6[0]});
    EXPECT_TRUE(in_use(2).empty());
  }
  Recv one(2, 1);
  // Stream 6 finds the only context busy with stream 5 and is skipped; once stream 5's
  // section is complete the context is free again.
  one.datagram({u5[0], u6[0], u5[1], u6[0]});
  const std::vector<Seen> want = {{0x100, 0x50, 0, big5[14]}, {0x100, 0x51, 0, 0x60}};
  EXPECT_EQ(in_use(2), want);
}

TEST_F(EitStore, DatagramTailShorterThanAUnitIsIgnored) {
  set_output_list(3, {record(1, 2, 5, 0x100)});
  Recv r(2, 1);
  // The 195 extra bytes follow a complete unit, whose section must still be stored.
  r.datagram(packetize({sched(0x100, 0, 0)}, from(2, 5)), 195);
  EXPECT_EQ(in_use(2).size(), 1u);
}
