// The programme report of an output slot for the web and SNMP front ends.
#include "EIT/eit_report.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "eit_output_fixture.h"

using zt_test::MakeRecord;
using zt_test::SetList;

namespace {

constexpr U8 kSlot = 3;  // MakeRecord's records belong to slot 3

// A resource record for kSlot with the given channel count and a descriptor of 20 bytes
// without a terminating zero.
void SetOutputCard(U16 channels) {
  // ASSERT_EQ leaves only this helper when it fails, so the calling test would run on with
  // whatever resource the slot had before.
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = kSlot;
  r.u8BoardType = 33;
  r.u16OutputChannelNum = channels;
  memcpy(r.u8BoardDescriptor, "ABCDEFGHIJKLMNOPQRST", BOARD_DESCRIPTOR_LEN);
  Resource_setBackBoardIpAddr(0xC0A8010A);
  ASSERT_EQ(Resource_setSlotResource(SLOT_BB, reinterpret_cast<const U8*>(&r), sizeof r, 0xC0A8010A), 0U);
}

// The seed makes a record recognisable in the report: the tests expect service ID 0x2000 + seed,
// so seed 3 shows up as 0x2003.
Output_EIT Rec(U16 seed, U16 channel, U8 enable, U8 valid) {
  Output_EIT r = MakeRecord(seed);
  r.u16ChannelID = channel;
  r.u8Enable = enable;
  r.u8ValidFlag = valid;
  return r;
}

// Uses EXPECT_EQ because the ASSERT macros need a void function; a failed fill is recorded and the
// buffer is returned all the same.
std::unique_ptr<WebEITInfo> Report(U8 slot) {
  auto report = std::make_unique<WebEITInfo>();
  memset(report.get(), 0xEE, sizeof *report);  // every byte the fill leaves must become zero
  EXPECT_EQ(EIT_SendEITInfoToWeb(slot, report.get()), 0U);
  return report;
}

// Looks at raw bytes, so padding between fields counts too; a length of 0 gives true.
bool AllZero(const void* p, size_t n) {
  const U8* b = static_cast<const U8*>(p);
  for (size_t i = 0; i < n; i++) {
    if (b[i] != 0) return false;
  }
  return true;
}

TEST(EitReport, ChannelsListTheSlotsRecordsInListOrderWithTheirStatus) {
  SetOutputCard(4);
  Output_EIT foreign = Rec(9, 2, 1, 1);
  foreign.u8SlotID = 5;  // listed under slot 3 but belonging to slot 5
  // Channel 2 must end up with seeds 1, 3 and 4 at indexes 0, 1 and 2. The foreign record also
  // names channel 2 and stands before seed 4, so skipping it must not leave a gap. Seed 2 goes to
  // channel 0.
  SetList(kSlot, {Rec(1, 2, 1, 0), Rec(2, 0, 1, 1), Rec(3, 2, 1, 1), foreign, Rec(4, 2, 0, 1)});
  auto report = Report(kSlot);

  EXPECT_EQ(report->u8Slot, kSlot);
  EXPECT_EQ(memcmp(report->u8BoardDescriptor, "ABCDEFGHIJKLMNOPQRST", 20), 0);
  EXPECT_EQ(report->u16ChannelNum, 4);
  EXPECT_EQ(report->stChannel[0].u16ProgramNum, 1);
  EXPECT_EQ(report->stChannel[0].stProgram[0].u16ServiceID, 0x2002);
  EXPECT_EQ(report->stChannel[1].u16ProgramNum, 0);
  EXPECT_EQ(report->stChannel[3].u16ProgramNum, 0);

  const WebEITChannel& ch2 = report->stChannel[2];
  ASSERT_EQ(ch2.u16ProgramNum, 3);
  const struct {
    U16 service;
    U8 status;
  } expected[] = {{0x2001, 2}, {0x2003, 1}, {0x2004, 0}};
  for (int p = 0; p < 3; p++) {
    EXPECT_EQ(ch2.stProgram[p].u16ServiceID, expected[p].service) << p;
    EXPECT_EQ(ch2.stProgram[p].u8Status, expected[p].status) << p;
  }
  // Every field copied from the record.
  const Output_EIT src = Rec(3, 2, 1, 1);
  // Index 1 holds seed 3. The source record is built a second time from the same arguments, so the
  // comparison relies on MakeRecord giving equal records for equal seeds.
  const WebEITProgram& got = ch2.stProgram[1];
  EXPECT_EQ(got.u8Enable, 1);
  EXPECT_EQ(got.u8ValidFlag, 1);
  EXPECT_EQ(got.u8SourceSlotID, src.u8SourceSlotID);
  EXPECT_EQ(got.u8SlotID, kSlot);
  EXPECT_EQ(got.u8SrcPort, src.u8SrcPort);
  EXPECT_EQ(got.u16SourceChannelID, src.u16SourceChannelID);
  EXPECT_EQ(got.u16ChannelID, 2);
  EXPECT_EQ(got.u16ProgramID, src.u16ProgramID);
  EXPECT_EQ(got.u16OldServiceID, src.u16OldServiceID);
  EXPECT_EQ(got.u16TransportStreamID, src.u16TransportStreamID);
  EXPECT_EQ(got.u16OriginalNetworkId, src.u16OriginalNetworkId);
  EXPECT_EQ(got.u8ServiceNameLen, src.u8ServiceNameLen);
  EXPECT_EQ(got.u8ServiceProviderLen, src.u8ServiceProviderLen);
  // Compares all 32 bytes whatever the name length says, so the bytes after the name must be
  // carried over as well.
  EXPECT_EQ(memcmp(got.aru8ServiceName, src.aru8ServiceName, 32), 0);
  EXPECT_EQ(memcmp(got.aru8ServiceProvider, src.aru8ServiceProvider, 32), 0);
  // Nothing beyond the listed programmes and channels.
  EXPECT_TRUE(AllZero(&ch2.stProgram[3], sizeof(WebEITProgram) * (EIT_PROGRAM_NUM_PER_CHANNEL - 3)));
  EXPECT_TRUE(AllZero(&report->stChannel[4], sizeof(WebEITChannel) * (MAX_OUTPUT_CHANNEL_NUM - 4)));
}

// The status follows the engine's one enable test: only 1 enables.
TEST(EitReport, StatusTable) {
  const struct {
    U8 enable, valid, status;
  } cases[] = {
      {0, 0, 0}, {0, 1, 0}, {1, 0, 2}, {1, 1, 1}, {2, 1, 0}, {0xFF, 0, 0}, {1, 2, 2},
  };
  // The valid flag matters only when enable is 1: valid 1 then gives status 1, and both 0 and 2
  // give status 2. Enable 2 with valid 1 still gives 0.
  for (const auto& c : cases) {
    Output_EIT r = Rec(1, 0, c.enable, c.valid);
    EXPECT_EQ(EIT_ReportStatus(&r), c.status) << int(c.enable) << "/" << int(c.valid);
  }
}

TEST(EitReport, SameStateSameBytesAndOneFlagChangesOnlyItsTwoBytes) {
  SetOutputCard(3);
  std::vector<Output_EIT> list = {Rec(1, 0, 1, 1), Rec(2, 1, 1, 0), Rec(3, 1, 0, 0)};
  SetList(kSlot, list);
  auto a = Report(kSlot);
  auto b = Report(kSlot);
  EXPECT_EQ(memcmp(a.get(), b.get(), sizeof(WebEITInfo)), 0);

  // This record has valid 0, so clearing enable moves its status from 2 to 0 and both bytes
  // change.
  list[1].u8Enable = 0;
  SetList(kSlot, list);
  auto c = Report(kSlot);
  const U8* pa = reinterpret_cast<const U8*>(a.get());
  const U8* pc = reinterpret_cast<const U8*>(c.get());
  std::vector<size_t> differing;
  for (size_t i = 0; i < sizeof(WebEITInfo); i++) {
    if (pa[i] != pc[i]) differing.push_back(i);
  }
  // list[1] is the first record on channel 1, hence one whole channel is skipped and no programme;
  // seed 3 follows it at index 1.
  const size_t entry =
      offsetof(WebEITInfo, stChannel) + sizeof(WebEITChannel) * 1 + offsetof(WebEITChannel, stProgram);
  // The offsets were collected in rising order, so this also expects u8Enable to lie before
  // u8Status in the structure.
  EXPECT_EQ(differing, (std::vector<size_t>{entry + offsetof(WebEITProgram, u8Enable),
                                            entry + offsetof(WebEITProgram, u8Status)}));
}

TEST(EitReport, HeaderOnlyReports) {
  const struct {
    const char* what;
    U16 channels;
    bool records;
  } cases[] = {
      {"no channels", 0, true},
      {"slot without records", 5, false},
  };
  for (const auto& c : cases) {
    SetOutputCard(c.channels);
    // The list is set in both cases, so the second replaces the record left by the first. In the
    // first case a record for channel 0 exists but the card has no channels, so it must not
    // appear.
    SetList(kSlot, c.records ? std::vector<Output_EIT>{Rec(1, 0, 1, 1)} : std::vector<Output_EIT>{});
    auto report = Report(kSlot);
    EXPECT_EQ(report->u16ChannelNum, c.channels) << c.what;
    EXPECT_TRUE(AllZero(report->stChannel, sizeof report->stChannel)) << c.what;
  }
}

TEST(EitReport, ChannelCountAboveTheTableFillsTheFirst256) {
  SetOutputCard(300);
  // Channel 255 is the last table entry and 256 the first number past it. The header still reports
  // the card's full count of 300.
  SetList(kSlot, {Rec(1, 255, 1, 1), Rec(2, 256, 1, 1)});
  auto report = Report(kSlot);
  EXPECT_EQ(report->u16ChannelNum, 300);
  EXPECT_EQ(report->stChannel[255].u16ProgramNum, 1);
  EXPECT_EQ(report->stChannel[255].stProgram[0].u16ServiceID, 0x2001);
}

TEST(EitReport, RefusesBadArguments) {
  WebEITInfo* none = nullptr;
  // Report(0) supplies a real buffer and shows that slot 0 is accepted, so the refusal here can
  // only come from slot 17, and the next one only from the null pointer. The temporary buffer
  // lives until the end of the statement.
  EXPECT_EQ(EIT_SendEITInfoToWeb(17, Report(0).get()), 0x802U);
  EXPECT_EQ(EIT_SendEITInfoToWeb(0, none), 0x802U);
}

}  // namespace
