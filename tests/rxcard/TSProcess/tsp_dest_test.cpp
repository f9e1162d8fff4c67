// Destination arrays: adding and removing slots and channels, the Dest form and the tests.
#include <cstring>
#include <functional>

#include "tsp_fixture.h"

namespace {

using namespace tsp_build;

// A destination record as the routing calls take it: three parallel arrays in which index d ties
// together a slot number, its channel bits and its bypass bits. The constructor gives an empty
// record, with 0xFF in each slot entry and no bits set. Tests fill it with set(), hand the three
// arrays to a TSP_ call and then read them back. The four one-byte slots end on a four-byte
// boundary, so the words follow without padding and two records can be compared with memcmp.
struct Arrays {
  U8 slot[MAX_DEST];
  U32 ch[MAX_DEST][MAX_DEST_CHANNEL_WORDS];
  U32 by[MAX_DEST][MAX_DEST_CHANNEL_WORDS];
  Arrays() {
    memset(slot, 0xFF, sizeof slot);
    memset(ch, 0, sizeof ch);
    memset(by, 0, sizeof by);
  }
  // Writes the bits directly, without the code under test, and the caller picks the entry d. Calls
  // on the same entry add up, and bypass = false leaves a bypass bit that is already set. Channel
  // 200 lands in word 6, bit 8.
  void set(U8 d, U8 s, U32 c, bool bypass = false) {
    slot[d] = s;
    ch[d][c / 32] |= 1u << (c % 32);
    if (bypass) by[d][c / 32] |= 1u << (c % 32);
  }
};

TEST_F(TspTest, DestinationArrayEdgeCases) {
  struct Case {
    const char* name;
    std::function<void(Arrays&)> setup;
    std::function<ztErrCode(Arrays&)> act;
    ztErrCode code;
    std::function<void(const Arrays&)> check;
  } cases[] = {
      {"channel 37 of slot 5 into an empty record", [](Arrays&) {},
       [](Arrays& a) { return TSP_AddDestChannel(5, 37, FALSE, a.slot, a.ch, a.by); }, ZT_SUCCESS,
       [](const Arrays& a) {
         // Channel 37 is 1 * 32 + 5, so it must appear as bit 5 of the second word.
         EXPECT_EQ(a.slot[0], 5);
         EXPECT_EQ(a.ch[0][1], 1u << 5);
       }},
      {"a fifth slot is refused and changes nothing",
       [](Arrays& a) {
         // Fills all four entries with slots 1 to 4, so slot 9 finds neither its own entry nor a
         // free one.
         for (U8 d = 0; d < 4; ++d) a.set(d, d + 1, d);
       },
       [](Arrays& a) { return TSP_AddDestChannel(9, 1, FALSE, a.slot, a.ch, a.by); }, ZT_ERR_TSP_RESOURCE_NOT_ENOUGH,
       [](const Arrays& a) {
         // Builds the same record again and compares every byte, so a partial write before the
         // refusal would show up.
         Arrays want;
         for (U8 d = 0; d < 4; ++d) want.set(d, d + 1, d);
         EXPECT_EQ(memcmp(&a, &want, sizeof a), 0);
       }},
      {"adding a bypassed channel as multiplexed clears its bypass bit",
       [](Arrays& a) { a.set(0, 5, 3, true); },
       [](Arrays& a) { return TSP_AddDestChannel(5, 3, FALSE, a.slot, a.ch, a.by); }, ZT_SUCCESS,
       [](const Arrays& a) {
         EXPECT_EQ(a.ch[0][0], 1u << 3);
         EXPECT_EQ(a.by[0][0], 0u);
       }},
      {"removing the last channel frees the entry and its bypass words",
       [](Arrays& a) {
         a.set(1, 5, 3, true);
         a.by[1][7] = 0x80000000u;  // a stray bypass bit of no channel goes too
       },
       [](Arrays& a) { return TSP_DelDestChannel(5, 3, a.slot, a.ch, a.by); }, ZT_SUCCESS,
       [](const Arrays& a) {
         // A removal marks the entry with 17, not with the 0xFF of a new record, so code looking
         // for a free entry has to accept both values.
         EXPECT_EQ(a.slot[1], 17);
         for (U32 w = 0; w < MAX_DEST_CHANNEL_WORDS; ++w) EXPECT_EQ(a.by[1][w], 0u);
       }},
      {"removing one of two channels keeps the entry",
       [](Arrays& a) {
         a.set(0, 5, 3);
         a.set(0, 5, 200);
       },
       [](Arrays& a) { return TSP_DelDestChannel(5, 3, a.slot, a.ch, a.by); }, ZT_SUCCESS,
       [](const Arrays& a) {
         // Channel 200 still has its bit in word 6, so the slot must keep its entry although word
         // 0 is now empty.
         EXPECT_EQ(a.slot[0], 5);
         EXPECT_EQ(a.ch[0][200 / 32], 1u << (200 % 32));
       }},
      {"removing a channel of a slot the record does not list",
       [](Arrays& a) { a.set(0, 5, 3); },
       [](Arrays& a) { return TSP_DelDestChannel(6, 3, a.slot, a.ch, a.by); }, ZT_ERR_TSP_NOT_EXIST,
       [](const Arrays& a) { EXPECT_EQ(a.ch[0][0], 1u << 3); }},
      {"a freed entry (17) is reused by the next slot",
       [](Arrays& a) {
         // Entry 3 still holds 0xFF and is free as well. Expecting slot 9 in entry 1 pins down
         // that the lower free entry is taken.
         a.set(0, 4, 1);
         a.slot[1] = 17;
         a.set(2, 6, 1);
       },
       [](Arrays& a) { return TSP_AddDestChannel(9, 2, FALSE, a.slot, a.ch, a.by); }, ZT_SUCCESS,
       [](const Arrays& a) { EXPECT_EQ(a.slot[1], 9); }},
      {"removing a slot frees its entry with all its words",
       [](Arrays& a) {
         // Channels 0 and 255 are the lowest bit of word 0 and the highest of word 7, so clearing
         // only some of the words would be noticed.
         a.set(2, 7, 0, true);
         a.set(2, 7, 255);
       },
       [](Arrays& a) { return TSP_DelDestSlot(7, a.slot, a.ch, a.by); }, ZT_SUCCESS,
       [](const Arrays& a) {
         EXPECT_EQ(a.slot[2], 17);
         for (U32 w = 0; w < MAX_DEST_CHANNEL_WORDS; ++w) EXPECT_EQ(a.ch[2][w] | a.by[2][w], 0u);
       }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new record, so no case depends on the ones before it.
    Arrays a;
    c.setup(a);
    EXPECT_EQ(c.act(a), c.code);
    c.check(a);
  }
  // A search for a legal slot never matches a freed entry.
  const U8 freed[MAX_DEST] = {17, 17, 0xFF, 17};
  // Starts at 0, so the MAX_DEST expected after the loop must have been written by a failed
  // search.
  U8 d = 0;
  for (U8 s = 0; s <= 16; ++s) EXPECT_EQ(TSP_GetDestIndex(s, freed, &d), ZT_ERR_TSP_NOT_EXIST);
  EXPECT_EQ(d, MAX_DEST);
}

TEST_F(TspTest, DestFormLeavesOutSlotsWithoutChannels) {
  static const U8 kName[MAX_BOARD_NAME_LEN] = {'Q', 'A', 'M', '-', '1', '6', 0};
  TSP_ChassisLink link{};
  // Only slot 5 is given a name. kName is static, so the lambda can use it without a capture.
  link.getBoardDescriptor = [](U8 slot, U8* desc) -> ztErrCode {
    if (slot == 5) memcpy(desc, kName, MAX_BOARD_NAME_LEN);
    return ZT_SUCCESS;
  };
  TSP_SetChassisLink(&link);
  Arrays a;
  // The four entries cover one slot with a channel, one never used, one listed without channels
  // and one freed. Only the first may reach the Dest, hence the count of 1.
  a.set(0, 5, 10, true);
  a.slot[1] = 0xFF;
  a.slot[2] = 7;  // listed, no channel
  a.slot[3] = 17;
  Dest dest;
  // The 0xAB fill makes sure that a zero read later was written by the call and was not there
  // before.
  memset(&dest, 0xAB, sizeof dest);
  ASSERT_EQ(TSP_GetDestInfo(a.slot, a.ch, a.by, &dest), ZT_SUCCESS);
  ASSERT_EQ(dest.u8DestSlotNum, 1);
  EXPECT_EQ(dest.arstDestSlotInfo[0].u8Slot, 5);
  EXPECT_EQ(dest.arstDestSlotInfo[0].aru32BypassFlag[0], 1u << 10);
  EXPECT_EQ(memcmp(dest.arstDestSlotInfo[0].aru8BoardName, kName, MAX_BOARD_NAME_LEN), 0);
  EXPECT_EQ(dest.arstDestSlotInfo[1].u8Slot, 0);  // nothing of slot 7 is left behind

  U8 name[MAX_BOARD_NAME_LEN];
  memset(name, 0xAB, sizeof name);
  // A slot out of range is refused, yet the buffer is still zeroed, so a caller that ignores the
  // code doesn't read old bytes.
  EXPECT_EQ(TSP_GetBoardName(17, name, sizeof name), ZT_ERR_PARAMS);
  for (U8 b : name) EXPECT_EQ(b, 0);
  EXPECT_EQ(TSP_GetBoardName(5, nullptr, 20), ZT_ERR_TSP_INPUT_PARAM);
}

TEST_F(TspTest, BypassAndMuxOfOneSlotAndRoutingTests) {
  const U16 ts = AddTS(db(), 1);
  const U16 prog = AddFullProg(db(), ts, 7);
  Input_TSStream& t = db()->pInputTS[ts];
  // Entry 2 is used rather than entry 0, so the lookups have to search for slot 4.
  t.aru8DestSlot[2] = 4;
  t.aru32DestChannel[2][0] = 0x3;  // channels 0 and 1
  t.aru32BypassFlag[2][0] = 0x1;   // channel 0 whole
  EXPECT_TRUE(TSP_IfInputTSBypasses2DestSlot(ts, db(), 4));
  EXPECT_TRUE(TSP_IfInputTSMuxes2DestSlot(ts, db(), 4));
  // Both channels are now bypassed: 0x3 without the bits of 0x3 leaves no channel to multiplex.
  t.aru32BypassFlag[2][0] = 0x3;
  EXPECT_FALSE(TSP_IfInputTSMuxes2DestSlot(ts, db(), 4));
  t.aru32BypassFlag[2][0] = 0x4;  // a bypass bit without its channel counts for nothing
  EXPECT_FALSE(TSP_IfInputTSBypasses2DestSlot(ts, db(), 4));
  // Channel 1 counts as an output whatever its bypass bit says; channel 2 has no channel bit and
  // does not.
  EXPECT_TRUE(TSP_IfInputTSOutputs2DestChannel(ts, 4, 1, db()));
  EXPECT_FALSE(TSP_IfInputTSOutputs2DestChannel(ts, 4, 2, db()));
  EXPECT_FALSE(TSP_IfInputTSOutputs2DestChannel(ts, 17, 1, db()));

  // The table owner test sees a slot through a programme of a channel below the port count.
  EXPECT_FALSE(TSP_IsThereAnyPIDThatOutputs2DestSlot(9, db()));
  db()->pInputProgram[prog].aru8DestSlot[3] = 9;
  db()->pInputProgram[prog].aru32DestChannel[3][0] = 1;
  EXPECT_TRUE(TSP_IsThereAnyPIDThatOutputs2DestSlot(9, db()));
  EXPECT_TRUE(TSP_IfInputProgOutputs2DestSlot(prog, db(), 9));
  // The input TS sits on channel 1, which is below the fixture's port count of 4 but not below 1.
  // SetUp restores the 4 for the next test.
  u8PortNum = 1;  // channel 1 is no longer a port of the card
  EXPECT_FALSE(TSP_IsThereAnyPIDThatOutputs2DestSlot(9, db()));
}

// The web builds the Dest from a request: a count past its four entries, or a slot above 16,
// is refused before the record or the table owners change.
TEST_F(TspTest, RoutingRefusesADestFromOutsideThatItCannotHold) {
  const U16 ts = AddTS(db(), 0);
  const U16 prog = AddFullProg(db(), ts, 1);
  // Taken after the programme is set up, so the comparison in the loop shows only what the refused
  // calls changed.
  const Input_TSProgram before = db()->pInputProgram[prog];
  const U8 owners[MAX_DEST] = {0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    U8 count;
    // Each case breaks one limit only: a bad count comes with the legal slot 3, a bad slot with
    // the legal count 1.
    U8 slot;
  } cases[] = {{"five entries", 5, 3}, {"count 255", 255, 3}, {"slot 17", 1, 17}, {"slot 200", 1, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dest d{};
    d.u8DestSlotNum = c.count;
    // Fills the whole array whatever the count says, so entry 0 holds the slot in every case.
    for (auto& e : d.arstDestSlotInfo) {
      e.u8Slot = c.slot;
      e.aru32Channel[0] = 1;
    }
    EXPECT_EQ(TSP_ProcessProgDest(prog, &d, db()), ZT_ERR_TSP_INPUT_PARAM);
    EXPECT_EQ(TSP_CheckProgDestParam(prog, &d, db()), ZT_ERR_TSP_INPUT_PARAM);
    EXPECT_EQ(TSP_CheckTSDestParam(ts, &d, db()), ZT_ERR_TSP_INPUT_PARAM);
    EXPECT_EQ(memcmp(&db()->pInputProgram[prog], &before, sizeof before), 0);
    EXPECT_EQ(memcmp(TSP_GetDestSlotRecord(), owners, sizeof owners), 0);
    U8 idx = 0;
    // The index search checks the count but not the slot's range: slot 17 with count 1 is found,
    // while slot 3 with count 5 is refused although entry 0 holds it.
    EXPECT_EQ(TSP_GetDestSlotInfoIndex(c.slot, &d, &idx), c.count > MAX_DEST ? ZT_ERR_TSP_INPUT_PARAM : ZT_SUCCESS);
  }
}

}  // namespace
