// Output EIT rebuild: rewrite and packetisation of one section, the build of a slot from its
// records and the input stores, the repeat test and the filler look-up.
#include "EIT/eit_construct.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "Common/tools.h"
#include "EIT/eit_packet.h"
#include "eit_build_util.h"

using namespace eit_test;

namespace {

// Differs from kOut and kIn so that a unit header built from the wrong slot shows up: the tests
// expect 7 << 2 = 28 in byte 0, where the output slot would give 12.
constexpr U8 kOwnSlot = 7;
constexpr U8 kOut = 3;  // output slot under test
constexpr U8 kIn = 2;   // input slot
constexpr U16 kStream = 0x0FC;

// One channel's arrays sized for `pf` and `schedule` packets, outside any slot.
struct Packets {
  // Owns the calloc'ed arrays through raw pointers that the destructor frees, so tests pass the
  // address of this member and the struct must not be copied.
  EITPacketInfo info{};
  explicit Packets(U32 channels, U16 pf, U16 schedule) {
    info.u32ChannelNum = channels;
    info.pCurrentPFEit = static_cast<EITChannelPacket*>(calloc(channels, sizeof(EITChannelPacket)));
    info.pCurrentScheduleEit = static_cast<EITChannelPacket*>(calloc(channels, sizeof(EITChannelPacket)));
    for (U32 c = 0; c < channels; ++c) {
      // The packet count passed in is the channel's capacity, and its stored count starts at 0. A
      // capacity of 0 still allocates one packet, because calloc of zero elements may return null.
      info.pCurrentPFEit[c] = {0,  0x4E, static_cast<U16>(c),
                               pf, 0,    static_cast<PIDPacket*>(calloc(pf ? pf : 1, sizeof(PIDPacket)))};
      info.pCurrentScheduleEit[c] = {
          0,        0xFF, static_cast<U16>(c),
          schedule, 0,    static_cast<PIDPacket*>(calloc(schedule ? schedule : 1, sizeof(PIDPacket)))};
    }
  }
  // The packet arrays go first, since their pointers live in the channel arrays freed after the
  // loop.
  ~Packets() {
    for (U32 c = 0; c < info.u32ChannelNum; ++c) {
      free(info.pCurrentPFEit[c].pstPIDPacket);
      free(info.pCurrentScheduleEit[c].pstPIDPacket);
    }
    free(info.pCurrentPFEit);
    free(info.pCurrentScheduleEit);
  }
};

// Borrows the bytes of `s`: the vector must outlive the entry and keep its size, because pointer
// and length are taken here. The key stays zeroed.
Input_EIT entry_of(Bytes& s) {
  Input_EIT e{};
  e.u8Used = 1;
  e.u16Length = static_cast<U16>(s.size());
  e.pu8Section = s.data();
  return e;
}

// `old_service` is the service looked for in the input, `new_service` the one written to the
// output. The transport stream and network ids are fixed, so a test can tell rewritten bytes from
// received ones.
Output_EIT out_record(U16 channel, U16 old_service, U16 new_service, U8 version = 4) {
  Output_EIT r = record(1, kIn, kStream, old_service, channel);
  r.u8SlotID = kOut;
  r.u16ServiceID = new_service;
  r.u16TransportStreamID = 0x0777;
  r.u16OriginalNetworkId = 0x2222;
  r.u8EitVersionNumber = version;
  return r;
}

class EitConstruct : public ::testing::Test {
 protected:
  // The build takes the channel count from the slot's resource record, so the record has to be in
  // place before a build. Four channels make 0 to 3 valid, and 4 the first one refused.
  void SetUp() override {
    Eit_InitControlContext();
    EIT_InitEITPacket();
    Status_SetSlotID(kOwnSlot);
    set_resource(kOut, BHV_OUTPUT, 4, 0xC0A80110);
  }
  // A build can replace the channel arrays (one for zero channels leaves them null), so fetch them
  // again after each build.
  static EITPacketInfo* built() { return EIT_GetEITPacket(kOut); }
  static Output_EIT& rec(U32 i) { return EIT_GetOutputEitInfo(kOut)->pOutputEIT[i]; }
  // Gives 1 while the packet totals of the last build differ from those of the build before it,
  // and 0 once two builds agree. The record lock is held around the call, so a caller must not
  // hold it already.
  static U32 repeat() {
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    return EIT_IsNeedRepeatConstructOutputEitPacket(kOut);
  }
};

}  // namespace

TEST(EitConstructPacket, SectionSizesGiveTheirPacketCounts) {
  // The first packet loses one byte to the pointer field and carries 183 section bytes, later ones
  // 184. So 183 bytes fit one packet and 184 need two. For 4096, 183 + 21 * 184 = 4047 is too
  // little, which makes 23.
  const struct { U32 len, packets; } cases[] = {{183, 1}, {184, 2}, {4096, 23}};
  Status_SetSlotID(kOwnSlot);
  for (const auto& c : cases) {
    Bytes s = sized_section(0x4E, 0x0A02, 0, 1, c.len);
    const Input_EIT e = entry_of(s);
    // 23 packets are just enough for the largest case, and the schedule side gets none because
    // table 0x4E goes to the present/following array.
    Packets p(2, 23, 0);
    const Output_EIT r = out_record(1, 0x0A02, 0x0B02);
    ASSERT_EQ(EIT_ConstructEITPacket(&e, &r, &p.info), 0u) << c.len;
    const EITChannelPacket& ch = p.info.pCurrentPFEit[1];
    EXPECT_EQ(ch.u16Index, c.packets) << c.len;
    EXPECT_EQ(ch.u8Valid, 1);
    EXPECT_EQ(p.info.pCurrentPFEit[0].u16Index, 0);
    const auto got = sections_of(ch);
    ASSERT_EQ(got.size(), 1u);
    // Running the CRC over a section including its own CRC field gives 0 when the two agree, so no
    // expected value is needed.
    EXPECT_EQ(Common_CRCCalculateBitwise(got[0].data(), static_cast<U32>(got[0].size()), 0), 0u);
    // Bytes 0 to 13 hold the rewritten header and the last four the new CRC, so only what lies
    // between can be compared with the input.
    EXPECT_TRUE(std::equal(got[0].begin() + 14, got[0].end() - 4, s.begin() + 14));  // event loop as received
    const U8* first = ch.pstPIDPacket[0].aru8Unit;
    EXPECT_EQ(first[0], kOwnSlot << 2);
  }
}

TEST_F(EitConstruct, RewriteTakesTheRecordsFieldsAndUnitsCarryOwnSlotAndChannel) {
  Bytes s = sized_section(0x50, 0x0A02, 0, 0, 300);
  // Byte 5 becomes 0xD2: reserved bits 0xC0, version 9 in bits 1 to 5, and current_next_indicator
  // 0.
  s[5] = 0xC0 | (9 << 1);  // reserved bits set, not yet applicable
  // The edit of byte 5 invalidated the old CRC, so it is computed again over the 296 bytes before
  // the field and stored high byte first.
  const U32 crc = Common_CRCCalculate(s.data(), 296, 0);
  for (int i = 0; i < 4; ++i) s[296 + i] = static_cast<U8>(crc >> (24 - 8 * i));
  const Input_EIT e = entry_of(s);
  Packets p(4, 0, 2);
  const Output_EIT r = out_record(3, 0x0A02, 0x1234, 33);
  ASSERT_EQ(EIT_ConstructEITPacket(&e, &r, &p.info), 0u);
  const auto got = sections_of(p.info.pCurrentScheduleEit[3]);
  ASSERT_EQ(got.size(), 1u);
  const Bytes& o = got[0];
  EXPECT_EQ((o[3] << 8) | o[4], 0x1234);
  // The version field has five bits, so 33 & 0x1F leaves 1. The received version 9 must be gone
  // while the bits around it survive.
  EXPECT_EQ(o[5], 0xC0 | (1 << 1));  // version 33 -> 1; reserved bits and cni as received
  EXPECT_EQ((o[8] << 8) | o[9], 0x0777);
  EXPECT_EQ((o[10] << 8) | o[11], 0x2222);
  EXPECT_EQ(Common_CRCCalculateBitwise(o.data(), 300, 0), 0u);
  // 300 bytes take 183 + 117, so this is the second and last packet. Byte 9 therefore has the
  // start bit 0x40 clear.
  const U8* u = p.info.pCurrentScheduleEit[3].pstPIDPacket[1].aru8Unit;
  EXPECT_EQ(u[0], (kOwnSlot << 2));
  EXPECT_EQ(u[1], 3);
  EXPECT_EQ(u[9], 0x20);
}

TEST(EitConstructPacket, RefusesWhatItCannotBuild) {
  Bytes good = sized_section(0x4E, 1, 0, 0, 200);
  Bytes bad_len = good;
  // Changes section_length from 197 to 196 while the entry still says 200 bytes.
  bad_len[2] ^= 1;  // section_length disagrees with the stored length
  Bytes other_table = sized_section(0x4F, 1, 0, 0, 200);
  Input_EIT unused = entry_of(good);
  unused.u8Used = 0;
  Input_EIT no_copy = entry_of(good);
  no_copy.pu8Section = nullptr;
  Input_EIT empty = entry_of(good);
  empty.u16Length = 0;
  const Input_EIT e_good = entry_of(good), e_bad_len = entry_of(bad_len), e_other = entry_of(other_table);
  const Output_EIT on_channel_2 = out_record(2, 1, 1);
  // The arrays have channels 0 to 3, so 4 is the first index past the end.
  const Output_EIT beyond = out_record(4, 1, 1);
  Packets p(4, 2, 0);
  const struct {
    const Input_EIT* e;
    const Output_EIT* r;
    EITPacketInfo* p;
    U32 want;
  } cases[] = {{nullptr, &on_channel_2, &p.info, 0xC03},  {&e_good, nullptr, &p.info, 0xC03},
               {&e_good, &on_channel_2, nullptr, 0xC03},  {&unused, &on_channel_2, &p.info, 0xC04},
               {&no_copy, &on_channel_2, &p.info, 0xC04}, {&empty, &on_channel_2, &p.info, 0xC04},
               {&e_good, &beyond, &p.info, 0xC03},        {&e_bad_len, &on_channel_2, &p.info, 0xC04},
               {&e_other, &on_channel_2, &p.info, 0xC04}};
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(EIT_ConstructEITPacket(cases[i].e, cases[i].r, cases[i].p), cases[i].want) << i;
  // Channel 2 is the target of the refused entries, so a partial write before a refusal would show
  // here.
  EXPECT_EQ(p.info.pCurrentPFEit[2].u16Index, 0);

  // More packets than counted: the first fit, the surplus is refused.
  ASSERT_EQ(EIT_ConstructEITPacket(&e_good, &on_channel_2, &p.info), 0u);  // 2 packets
  // The 200-byte section takes two packets and fills the capacity of two, so the second call finds
  // no room and must leave the stored count alone.
  EXPECT_EQ(EIT_ConstructEITPacket(&e_good, &on_channel_2, &p.info), 0xC04u);
  EXPECT_EQ(p.info.pCurrentPFEit[2].u16Index, 2);
}

TEST_F(EitConstruct, BuildsEachChannelsRecordsInListOrderAndRepeatsUntilStable) {
  // Record 0: service 0x101 on channel 1 (PF 2 sections + 2 schedule); record 1: service
  // 0x102 on channel 1 too (PF); record 2: service 0x103 on channel 2.
  set_output_list(kOut,
                  {out_record(1, 0x101, 0x901), out_record(1, 0x102, 0x902), out_record(2, 0x103, 0x903)});
  store_section(kIn, kStream, sized_section(0x4E, 0x101, 0, 1, 400, 0xA0));
  store_section(kIn, kStream, sized_section(0x50, 0x101, 0, 8, 1000, 0xA1));
  store_section(kIn, kStream, sized_section(0x4E, 0x102, 0, 1, 100, 0xB0));
  // Stored after service 0x102's section on purpose: the output must still place it before that
  // one, because records are walked in list order and the store only orders sections within a
  // record.
  store_section(kIn, kStream, sized_section(0x4E, 0x101, 1, 1, 150, 0xA2));
  store_section(kIn, kStream, sized_section(0x51, 0x101, 8, 8, 184, 0xA3));
  store_section(kIn, kStream, sized_section(0x4E, 0x103, 0, 0, 60, 0xC0));
  store_section(kIn, kStream, sized_section(0x4E, 0x104, 0, 0, 60, 0xD0));  // no record takes it

  ASSERT_EQ(EIT_ConstructOutputEITPacket(kOut), 0u);
  EXPECT_EQ(EIT_GetConstructBusyFlag(), 0u);
  ASSERT_EQ(built()->u32ChannelNum, 4u);
  const EITChannelPacket& pf1 = built()->pCurrentPFEit[1];
  // 400 bytes take 3 packets (183 + 184 + 33), while the 150-byte and 100-byte sections take one
  // each.
  EXPECT_EQ(pf1.u16Total, 3 + 1 + 1);
  EXPECT_EQ(pf1.u16Index, pf1.u16Total);
  const auto pf = sections_of(pf1);
  ASSERT_EQ(pf.size(), 3u);
  EXPECT_EQ(pf[0][14], 0xA0);  // record 0's sections in store order, then record 1's
  EXPECT_EQ(pf[1][14], 0xA2);
  EXPECT_EQ(pf[2][14], 0xB0);
  EXPECT_EQ((pf[2][3] << 8) | pf[2][4], 0x902);
  const auto sc = sections_of(built()->pCurrentScheduleEit[1]);
  ASSERT_EQ(sc.size(), 2u);
  EXPECT_EQ(sc[0][0], 0x50);
  EXPECT_EQ(sc[1][0], 0x51);
  // The schedule array mixes tables 0x50 and 0x51, so its entry carries 0xFF instead of a single
  // table id.
  EXPECT_EQ(built()->pCurrentScheduleEit[1].u8TableId, 0xFF);
  EXPECT_EQ(built()->pCurrentPFEit[1].u8TableId, 0x4E);
  EXPECT_EQ(sections_of(built()->pCurrentPFEit[2]).size(), 1u);
  EXPECT_EQ(built()->pCurrentPFEit[0].u16Total, 0);
  EXPECT_EQ(built()->pCurrentPFEit[0].pstPIDPacket, nullptr);
  for (U32 i = 0; i < 3; ++i) EXPECT_EQ(rec(i).u8ValidFlag, 1) << i;

  EXPECT_EQ(repeat(), 1u);  // first build: totals differ from the (empty) previous one
  // Nothing changed in the store, so this build repeats the totals of the first and the comparison
  // settles.
  ASSERT_EQ(EIT_ConstructOutputEITPacket(kOut), 0u);
  EXPECT_EQ(repeat(), 0u);
  EXPECT_EQ(gstEITPacketTotal[kOut][1].u32PFTotal, 5u);
  // 500 bytes add 3 packets to channel 2's schedule, which had none.
  store_section(kIn, kStream, sized_section(0x50, 0x103, 0, 0, 500));
  ASSERT_EQ(EIT_ConstructOutputEITPacket(kOut), 0u);
  EXPECT_EQ(repeat(), 1u);  // channel 2's schedule total changed
}

TEST_F(EitConstruct, ProgrammeWithoutPresentFollowingIsInvalidAndAddsNoPackets) {
  set_output_list(kOut, {out_record(0, 0x101, 0x901), out_record(1, 0x102, 0x902)});
  rec(1).u8Enable = 0;
  rec(1).u8ValidFlag = 1;  // a disabled record keeps its flag
  // Only a schedule section exists for service 0x101, and without a present/following one the
  // record is marked invalid.
  store_section(kIn, kStream, sized_section(0x50, 0x101, 0, 0, 500));
  ASSERT_EQ(EIT_ConstructOutputEITPacket(kOut), 0u);
  EXPECT_EQ(rec(0).u8ValidFlag, 0);
  EXPECT_EQ(rec(1).u8ValidFlag, 1);
  const EITChannelPacket& sc = built()->pCurrentScheduleEit[0];
  // 500 bytes need 183 + 184 + 133, hence 3 packets.
  EXPECT_EQ(sc.u16Total, 3);  // counted ...
  EXPECT_EQ(sc.u16Index, 0);  // ... but not stored
  EXPECT_EQ(sc.u8Valid, 0);
  EXPECT_EQ(repeat(), 1u);
}

TEST_F(EitConstruct, BadRecordIsSkippedAndTheRestIsBuilt) {
  // Channel 9 lies beyond the slot's 4 channels; the record after it must still be built.
  set_output_list(kOut, {out_record(9, 0x101, 0x901), out_record(1, 0x102, 0x902)});
  store_section(kIn, kStream, sized_section(0x4E, 0x101, 0, 0, 100));
  store_section(kIn, kStream, sized_section(0x4E, 0x102, 0, 0, 100));
  EXPECT_EQ(EIT_ConstructOutputEITPacket(kOut), 0xC03u);  // the first failure is reported
  EXPECT_EQ(sections_of(built()->pCurrentPFEit[1]).size(), 1u);
  EXPECT_EQ(rec(1).u8ValidFlag, 1);
  // The busy flag has to drop after a failed build as well, or waiters for an idle build would
  // stay blocked.
  EXPECT_EQ(EIT_GetConstructBusyFlag(), 0u);
  std::lock_guard<std::mutex> lk(eit_setting_mutex);  // the build released the record lock
}

TEST_F(EitConstruct, RecordsWithoutStoreOrSlotAndSlotsWithoutChannels) {
  Output_EIT far = out_record(0, 0x101, 0x901);
  // Slot 40 has no input store entry at all, whereas slot 5 below is a valid slot for which this
  // test stores nothing. Neither makes the build fail.
  far.u8SourceSlotID = 40;
  Output_EIT no_store = out_record(1, 0x101, 0x901);
  no_store.u8SourceSlotID = 5;
  set_output_list(kOut, {far, no_store});
  EXPECT_EQ(EIT_ConstructOutputEITPacket(kOut), 0u);
  EXPECT_EQ(rec(0).u8ValidFlag, 0);
  EXPECT_EQ(built()->u32ChannelNum, 4u);

  EXPECT_EQ(EIT_ConstructOutputEITPacket(17), 0xC0000u);
  set_resource(kOut, BHV_OUTPUT, 0, 0xC0A80110);
  // With zero channels the build returns 4 and leaves no arrays behind, instead of keeping those
  // of the previous build.
  EXPECT_EQ(EIT_ConstructOutputEITPacket(kOut), 4u);
  EXPECT_EQ(built()->u32ChannelNum, 0u);
  EXPECT_EQ(built()->pCurrentPFEit, nullptr);
  set_resource(kOut, BHV_OUTPUT, 300, 0xC0A80110);
  set_output_list(kOut, {});
  EXPECT_EQ(EIT_ConstructOutputEITPacket(kOut), 0u);  // an empty list builds empty channels
  EXPECT_EQ(built()->u32ChannelNum, MAX_OUTPUT_CHANNEL_NUM);
}

TEST_F(EitConstruct, MoreThan300MatchingSectionsKeepThePresentFollowingOnes) {
  std::vector<Output_EIT> recs = {out_record(0, 0x101, 0x901)};
  set_output_list(kOut, recs);
  for (U32 t = 0; t < 2; ++t)
    for (U32 n = 0; n < 160; ++n) store_section(kIn, kStream, sized_section(0x50 + t, 0x101, n, 159, 20));
  store_section(kIn, kStream, sized_section(0x4E, 0x101, 0, 0, 20));
  {
    // Same lock order as store_section: records first, then the input slot. The block ends before
    // the build below, which takes the record lock itself.
    std::lock_guard<std::mutex> a(eit_setting_mutex);
    std::lock_guard<std::mutex> b(eit_input_mutex[kIn]);
    EIT_InputIndexList_t list;
    ASSERT_EQ(EIT_GetInputEITIndexFromOutput(&rec(0), &list), 0u);
    EXPECT_EQ(list.u16IndexListNum, EIT_SECTION_NUM_PER_OUTPUT);
    // The present/following section was stored last, behind 320 schedule sections, yet it must
    // come first in the list or the limit would cut it off.
    EXPECT_EQ(EIT_GetInputEitInfo(kIn)->pInputEIT[list.aru16Index[0]].stKey.u8TableId, 0x4E);
    // The look-up alone already leaves the record valid, before any packet is built.
    EXPECT_EQ(rec(0).u8ValidFlag, 1);
    EXPECT_EQ(EIT_GetInputEITIndexFromOutput(nullptr, &list), 0xC03u);
  }
  ASSERT_EQ(EIT_ConstructOutputEITPacket(kOut), 0u);
  EXPECT_EQ(built()->pCurrentPFEit[0].u16Index, 1);
  // Each 20-byte section fits one packet, and the present/following one uses one of the 300
  // places.
  EXPECT_EQ(built()->pCurrentScheduleEit[0].u16Total, 299);  // counted as the build stores them
  EXPECT_EQ(built()->pCurrentScheduleEit[0].u16Index, 299);
}

// An input card that floods a service's sub-tables must not make every output channel that
// carries the service allocate for all of them: the arrays hold what the build stores.
TEST_F(EitConstruct, FloodedServiceSizesTheArraysFromWhatTheBuildStores) {
  // Service 0x101 (flooded) on channels 0 and 1, service 0x102 after it on channel 1.
  set_output_list(kOut,
                  {out_record(0, 0x101, 0x901), out_record(1, 0x101, 0x911), out_record(1, 0x102, 0x902)});
  for (U8 n = 0; n < 2; ++n) store_section(kIn, kStream, sized_section(0x4E, 0x101, n, 1, 300, 0xA0 + n));
  for (U8 t = 0; t < 16; ++t)  // 1,600 schedule sections of 6 packets each
    for (U8 n = 0; n < 100; ++n)
      store_section(kIn, kStream, sized_section(static_cast<U8>(0x50 + t), 0x101, n, 99, 1000, n));
  store_section(kIn, kStream, sized_section(0x4E, 0x102, 0, 0, 200, 0xB0));
  store_section(kIn, kStream, sized_section(0x50, 0x102, 0, 0, 400, 0xB1));

  ASSERT_EQ(EIT_ConstructOutputEITPacket(kOut), 0u);
  // 298 sections of 6 packets make 1,788, against 9,600 if all 1,600 stored sections were counted.
  const U32 flooded_schedule = (EIT_SECTION_NUM_PER_OUTPUT - 2) * 6;  // 2 PF sections take part first
  const struct {
    U32 channel;
    U32 pf, schedule;
  } want[] = {{0, 2 * 2, flooded_schedule}, {1, 2 * 2 + 2, flooded_schedule + 3}};
  for (const auto& w : want) {
    const EITChannelPacket& pf = built()->pCurrentPFEit[w.channel];
    const EITChannelPacket& sc = built()->pCurrentScheduleEit[w.channel];
    EXPECT_EQ(pf.u16Total, w.pf) << w.channel;
    // Index equal to total means the arrays are filled exactly, with neither spare packets nor
    // refused ones.
    EXPECT_EQ(pf.u16Index, w.pf) << w.channel;
    EXPECT_EQ(sc.u16Total, w.schedule) << w.channel;
    EXPECT_EQ(sc.u16Index, w.schedule) << w.channel;
  }
  // What is stored is what it was: each record's PF sections, then its first listed schedule
  // sections in store order, records in list order.
  const auto pf1 = sections_of(built()->pCurrentPFEit[1]);
  ASSERT_EQ(pf1.size(), 3u);
  EXPECT_EQ(pf1[0][14], 0xA0);
  EXPECT_EQ(pf1[1][14], 0xA1);
  EXPECT_EQ((pf1[1][3] << 8) | pf1[1][4], 0x911);
  EXPECT_EQ(pf1[2][14], 0xB0);
  const auto sc1 = sections_of(built()->pCurrentScheduleEit[1]);
  ASSERT_EQ(sc1.size(), EIT_SECTION_NUM_PER_OUTPUT - 2 + 1);
  EXPECT_EQ(sc1[0][0], 0x50);
  EXPECT_EQ(sc1[99][6], 99);
  EXPECT_EQ(sc1[100][0], 0x51);
  // Places 0 to 99 hold table 0x50 and 100 to 199 table 0x51, so 297 is the 98th section of 0x52,
  // number 97. Place 298 then belongs to the next record.
  EXPECT_EQ(sc1[297][0], 0x52);
  EXPECT_EQ(sc1[297][6], 97);
  EXPECT_EQ(sc1[298][14], 0xB1);
  for (U32 i = 0; i < 3; ++i) EXPECT_EQ(rec(i).u8ValidFlag, 1) << i;

  ASSERT_EQ(EIT_ConstructOutputEITPacket(kOut), 0u);
  EXPECT_EQ(repeat(), 0u);  // the same store gives the same totals: the build is stable
}

TEST_F(EitConstruct, FillerTakesTheVersionOfTheChannelsFirstRecord) {
  Output_EIT a = out_record(1, 0x101, 0x901, 5), b = out_record(1, 0x102, 0x902, 9);
  set_output_list(kOut, {a, b});
  U8 u[PACKET_LENGTH_ZENTOR];
  // The last argument selects the table: 1 gives the schedule table 0x60, 0 the present/following
  // table 0x4F.
  EIT_ConstructInvalidEITPacket(kOut, 1, u, 1);
  EXPECT_EQ(u[0], kOwnSlot << 2);
  EXPECT_EQ(u[13], 0x60);
  // The section starts at byte 13, after 12 header bytes and the pointer field, so its version
  // byte is 18.
  EXPECT_EQ(u[18], 5 << 1);
  // No record uses channel 300, so the version is 0. The channel is 0x12C: its upper bits go into
  // the low bits of byte 0 and 0x2C into byte 1.
  EIT_ConstructInvalidEITPacket(kOut, 300, u, 0);
  EXPECT_EQ(u[0], (kOwnSlot << 2) | 1);
  EXPECT_EQ(u[1], 0x2C);
  EXPECT_EQ(u[13], 0x4F);
  EXPECT_EQ(u[18], 0);
  // 18 bytes are a 14-byte section header without events plus the 4-byte CRC.
  EXPECT_EQ(Common_CRCCalculateBitwise(u + 13, 18, 0), 0u);
}
