// Routing of input TSs and programmes to output cards, as simulated output cards on loopback
// take the messages in with their own codec.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dest_card_peer.h"
#include "tsp_fixture.h"
#include "zovudi_peer.h"

namespace {

using namespace tsp_build;
using zt_sim::DestCardPeer;
using zt_sim::RouteKey;

// The chassis link of the test: frames to the simulated cards, the order of (slot, command)
// sent, and the output channel status bytes of their records.
std::mutex g_mu;
// Both send callbacks append here before the frame goes out, so a send that the card refuses or
// never answers is listed too. Guarded by g_mu.
std::vector<std::pair<U8, U32>> g_sent;
// Keyed by (slot, channel). A key that is absent reads as status 0 through the link's
// getOutputChannelStatus.
std::map<std::pair<U8, U32>, U32> g_status;
// Source slot of every frame; it comes back as the first part of each RouteKey and as the second
// byte of a delete record.
constexpr U8 kOwn = 6;

// A long message travels in several pieces with one answer code each. The first code other than 1
// decides the result: 0 becomes the connect failure, and another value is passed on as the error
// code itself.
ztErrCode SendData(U8 slot, U32 cmd, const U8* data, U32 len) {
  {
    // The lock covers the log entry only and is released before the exchange with the card, so
    // g_mu is not held while waiting for an answer.
    std::lock_guard<std::mutex> lk(g_mu);
    g_sent.emplace_back(slot, cmd);
  }
  const auto codes = zt_sim::zovudi_send_pieces(zt_sim::card_addr(kOwn), zt_sim::card_addr(slot), kOwn,
                                                static_cast<uint16_t>(cmd), std::vector<uint8_t>(data, data + len));
  for (uint16_t c : codes)
    if (c != 1) return c != 0 ? static_cast<ztErrCode>(c) : static_cast<ztErrCode>(ZT_ERR_SOCKET_CONNECT_FAIL);
  return ZT_SUCCESS;
}

// Sends a single frame without payload. The result comes back in the cmd field of the answer: 1
// means success, another value is the error code, and no answer at all is a connect failure.
ztErrCode SendCmd(U8 slot, U32 cmd) {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_sent.emplace_back(slot, cmd);
  }
  zt_sim::ZovudiFrame f;
  f.slot = kOwn;
  f.cmd = static_cast<uint16_t>(cmd);
  f.count = 1;
  const zt_sim::Reply r = zt_sim::zovudi_request(zt_sim::card_addr(kOwn), zt_sim::card_addr(slot), f);
  if (!r.answered) return ZT_ERR_SOCKET_CONNECT_FAIL;
  return r.answer.cmd == 1 ? static_cast<ztErrCode>(ZT_SUCCESS) : static_cast<ztErrCode>(r.answer.cmd);
}

class RouteTest : public TspTest {
 protected:
  // The log and the status table are globals that outlive a test, so they are emptied before the
  // link is installed; otherwise one test would see the sends of the one before.
  void SetUp() override {
    TspTest::SetUp();
    zt_sim::claim_loopback_net();
    {
      std::lock_guard<std::mutex> lk(g_mu);
      g_sent.clear();
      g_status.clear();
    }
    TSP_ChassisLink link{};
    link.sendData2Slot = SendData;
    link.sendCmd2Slot = SendCmd;
    // Captures nothing, since g_mu and g_status are globals, which lets it convert to a plain
    // function pointer. It takes g_mu itself, so a test must not hold that mutex while it calls
    // into code that asks for a status.
    link.getOutputChannelStatus = [](U32 slot, U32 ch) -> U32 {
      std::lock_guard<std::mutex> lk(g_mu);
      const auto it = g_status.find({static_cast<U8>(slot), ch});
      return it == g_status.end() ? 0 : it->second;
    };
    TSP_SetChassisLink(&link);
  }
  // Creates and starts the card on first use and returns the same one afterwards. The reference
  // stays valid while other cards are added, because the map holds pointers. EXPECT is used since
  // ASSERT cannot return from a non-void function.
  DestCardPeer& Card(U8 slot) {
    auto& c = cards_[slot];
    if (!c) {
      c = std::make_unique<DestCardPeer>(slot);
      EXPECT_TRUE(c->start());
    }
    return *c;
  }
  // Returns a copy made under the lock, so the caller can compare it without holding g_mu.
  static std::vector<std::pair<U8, U32>> Sent() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_sent;
  }
  static void ClearSent() {
    std::lock_guard<std::mutex> lk(g_mu);
    g_sent.clear();
  }
  // Builds a request for one slot. Channel c is bit c % 32 of word c / 32: channel 9 is 0x200 in
  // word 0, channel 37 would be bit 5 of word 1. A bypassed channel has to be listed in channels
  // as well, because the two sets are filled independently.
  static Dest To(U8 slot, std::vector<U16> channels, std::vector<U16> bypass = {}) {
    Dest d{};
    d.u8DestSlotNum = 1;
    d.arstDestSlotInfo[0].u8Slot = slot;
    for (U16 c : channels) d.arstDestSlotInfo[0].aru32Channel[c / 32] |= 1u << (c % 32);
    for (U16 c : bypass) d.arstDestSlotInfo[0].aru32BypassFlag[c / 32] |= 1u << (c % 32);
    return d;
  }
  std::map<U8, std::unique_ptr<DestCardPeer>> cards_;
};

// Each call hands over the complete wanted set, and the messages carry only its difference from
// the stored one: {3, 9} adds two channels, {3} deletes channel 9, and {3} again sends nothing.
TEST_F(RouteTest, ProgrammeToTwoChannelsThenOneRemovedThenTheSameSet) {
  DestCardPeer& card = Card(5);
  const U16 ts = AddTS(db(), 2);
  const U16 p = AddFullProg(db(), ts, 7);
  const Dest d = To(5, {3, 9});
  ASSERT_EQ(TSP_CheckProgDestParam(p, &d, db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_ProcessProgDest(p, &d, db()), ZT_SUCCESS);

  // One 0x104 carries the programme records of both channels, each channel then gets its own 0x105
  // with the PIDs, and 0x108 closes the group.
  EXPECT_EQ(card.commands(), (std::vector<uint16_t>{0x104, 0x105, 0x105, 0x108}));
  const auto m = card.messages();
  EXPECT_EQ(m[0].count, 2);
  EXPECT_EQ(m[0].records, 2u);
  // One count byte and two records of 920 bytes, 1841 bytes in all.
  EXPECT_EQ(m[0].payload.size(), 1u + 2 * 920);
  EXPECT_NE(TSP_GetDestSlotChangeFlag() & (1u << 5), 0u);
  EXPECT_EQ(TSP_GetDestSlotRecord()[0], 5);
  // PCR, ES PIDs, programme ECM, then the ES-level ECM of the video ES.
  const auto pending = card.pending();
  ASSERT_EQ(pending.size(), 2u);
  for (U16 ch : {3, 9}) {
    SCOPED_TRACE(ch);
    // The key is source slot, input channel and output channel; the 2 is the channel given to
    // AddTS.
    const zt_sim::Route& r = pending.at(RouteKey{kOwn, 2, ch});
    ASSERT_EQ(r.programmes.count(p), 1u);
    EXPECT_EQ(r.programmes.at(p).service_id, 7);
    EXPECT_EQ(r.programmes.at(p).slot, 5);
    std::vector<std::pair<U8, U16>> pids;
    for (const auto& x : r.pids) {
      pids.emplace_back(x.pid_type, x.old_pid);
      EXPECT_EQ(x.src_stream, 0xFE);
      EXPECT_EQ(x.src_ci_stream, 0);
      EXPECT_EQ(x.program_id, p);
    }
    // 0x108 is listed twice on purpose: once with type 2 as the PCR PID and once with type 3 as
    // the video ES. A shared PID is not merged into one record.
    EXPECT_EQ(pids, (std::vector<std::pair<U8, U16>>{{2, 0x108}, {3, 0x108}, {3, 0x109}, {5, 0x10B}, {6, 0x10A}}));
    const U16 video = db()->pInputProgram[p].u16PIDIndex;
    // The video ES and its own ECM both carry the database index of the video PID, which ties the
    // ECM to its stream; the PCR record carries 0.
    EXPECT_EQ(r.pids[1].pid_id, video);
    EXPECT_EQ(r.pids[4].pid_id, video);
    EXPECT_EQ(r.pids[0].pid_id, 0);
  }
  EXPECT_TRUE(card.effective().empty());  // until the apply confirms

  // Channel 9 removed: one delete record with the programme's index.
  card.clear_messages();
  TSP_ClearDestSlotChangeFlag();
  const Dest only3 = To(5, {3});
  ASSERT_EQ(TSP_ProcessProgDest(p, &only3, db()), ZT_SUCCESS);
  EXPECT_EQ(card.commands(), (std::vector<uint16_t>{0x107, 0x108}));
  const auto del = card.messages()[0].payload;
  ASSERT_EQ(del.size(), 9u);
  // The record count, then one record of eight bytes: source slot 6, input channel 2, output
  // channel 9 and the programme index, low byte first.
  EXPECT_EQ(del, (std::vector<uint8_t>{1, kOwn, 0, 2, 0, 9, 0, static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8)}));
  EXPECT_EQ(card.pending().size(), 1u);
  EXPECT_EQ(card.pending().count(RouteKey{kOwn, 2, 3}), 1u);
  EXPECT_NE(TSP_GetDestSlotChangeFlag() & (1u << 5), 0u);

  // The same set again: nothing sent, nothing changed.
  card.clear_messages();
  const Input_TSProgram before = db()->pInputProgram[p];
  ASSERT_EQ(TSP_ProcessProgDest(p, &only3, db()), ZT_SUCCESS);
  EXPECT_TRUE(card.messages().empty());
  EXPECT_EQ(memcmp(&db()->pInputProgram[p], &before, sizeof before), 0);
}

// The existing routes are written straight into the database and only the check functions are
// called, so a message to the card could come only from a check.
TEST_F(RouteTest, ConflictsAreRefusedWithoutAMessage) {
  DestCardPeer& card = Card(5);
  const U16 ts = AddTS(db(), 0);
  const U16 p = AddFullProg(db(), ts, 1);
  const U16 q = AddFullProg(db(), ts, 2);
  db()->pInputTS[ts].aru8DestSlot[0] = 5;  // the TS goes to channel 1 of slot 5
  db()->pInputTS[ts].aru32DestChannel[0][0] = 1u << 1;
  db()->pInputProgram[q].aru8DestSlot[0] = 5;  // programme q goes to channel 2
  db()->pInputProgram[q].aru32DestChannel[0][0] = 1u << 2;
  // A bypassed TS needs its channel free of status 2, while a multiplexed one may join it. Channel
  // 1 in the first four cases already belongs to this same TS and is no conflict.
  struct Case {
    const char* name;
    bool ts_level;
    Dest dest;
    U32 status;  // of channel 4 in slot 5's record
    ztErrCode code;
  } cases[] = {
      {"TS whole to a channel whose status is 2", true, To(5, {1, 4}, {4}), 2, ZT_ERR_TSP_PROG_ALREADY_EXIST},
      {"TS whole to a channel whose status is 0", true, To(5, {1, 4}, {4}), 0, ZT_SUCCESS},
      {"TS whole to a channel whose status is 1", true, To(5, {1, 4}, {4}), 1, ZT_SUCCESS},
      {"TS multiplexed to a channel whose status is 2", true, To(5, {1, 4}), 2, ZT_SUCCESS},
      {"programme to a channel its TS goes to", false, To(5, {1}), 0, ZT_ERR_TSP_PROG_ALREADY_EXIST},
      {"TS to a channel one of its programmes goes to", true, To(5, {2}), 0, ZT_ERR_TSP_PROG_ALREADY_EXIST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The lock must end before the check below, because the status callback takes the same
      // non-recursive mutex on this thread.
      std::lock_guard<std::mutex> lk(g_mu);
      g_status[{5, 4}] = c.status;
    }
    const ztErrCode got = c.ts_level ? TSP_CheckTSDestParam(ts, &c.dest, db()) : TSP_CheckProgDestParam(p, &c.dest, db());
    EXPECT_EQ(got, c.code);
  }
  EXPECT_TRUE(card.messages().empty());
}

TEST_F(RouteTest, ProgrammeWithoutPidsSendsNoPidMessage) {
  DestCardPeer& card = Card(5);
  const U16 ts = AddTS(db(), 0);
  const U16 p = AddProg(db(), ts, 9);
  const Dest d = To(5, {0});
  ASSERT_EQ(TSP_ProcessProgDest(p, &d, db()), ZT_SUCCESS);
  // The PID message is left out, but the group is still closed with 0x108.
  EXPECT_EQ(card.commands(), (std::vector<uint16_t>{0x104, 0x108}));
}

TEST_F(RouteTest, AFifthCardIsRefusedWithRecordAndOwnersUnchanged) {
  DestCardPeer& card = Card(5);
  const U16 ts = AddTS(db(), 0);
  const U16 p = AddFullProg(db(), ts, 1);
  // Fills all four owner entries with other slots, so slot 5 would need a fifth.
  const U8 owners[4] = {1, 2, 3, 4};
  memcpy(TSP_GetDestSlotRecord(), owners, sizeof owners);
  const Input_TSProgram before = db()->pInputProgram[p];
  const Dest d = To(5, {0});
  EXPECT_EQ(TSP_ProcessProgDest(p, &d, db()), ZT_ERR_TSP_RESOURCE_NOT_ENOUGH);
  EXPECT_EQ(memcmp(&db()->pInputProgram[p], &before, sizeof before), 0);
  EXPECT_EQ(memcmp(TSP_GetDestSlotRecord(), owners, sizeof owners), 0);
  EXPECT_TRUE(card.messages().empty());
  // Checked besides the card's messages because this log also shows attempts that never arrived.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(RouteTest, TSAddGroupAndAMultiplexedChannelStaysMultiplexed) {
  DestCardPeer& card = Card(5);
  const U16 ts = AddTS(db(), 1);
  db()->pInputTS[ts].u16TransportStreamID = 0x2222;
  AddFullProg(db(), ts, 1);
  AddFullProg(db(), ts, 2);
  AddEMM(db(), ts, 0x40);
  AddOther(db(), ts, 0x41);
  AddNIT(db(), ts, 0);
  const Dest d = To(5, {4, 5}, {5});
  ASSERT_EQ(TSP_CheckTSDestParam(ts, &d, db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_ProcessTSDest(ts, &d, db()), ZT_SUCCESS);
  const std::vector<uint16_t> per_channel = {0x104, 0x105, 0x105, 0x105, 0x111};
  // 0x103 is sent once for both channels, the five messages above repeat for each channel, and one
  // 0x108 ends the group: 1 + 2 * 5 + 1 = 12 messages.
  std::vector<uint16_t> want = {0x103};
  for (int i = 0; i < 2; ++i) want.insert(want.end(), per_channel.begin(), per_channel.end());
  want.push_back(0x108);
  EXPECT_EQ(card.commands(), want);
  const auto pending = card.pending();
  const zt_sim::Route& mux = pending.at(RouteKey{kOwn, 1, 4});
  const zt_sim::Route& whole = pending.at(RouteKey{kOwn, 1, 5});
  EXPECT_TRUE(mux.has_ts);
  EXPECT_EQ(mux.ts.bypass, 0);
  EXPECT_EQ(whole.ts.bypass, 1);
  EXPECT_EQ(mux.ts.ts_id, 0x2222);
  EXPECT_EQ(mux.ts.src_stream, 0xFD);
  EXPECT_EQ(mux.ts.src_slot, kOwn);
  EXPECT_EQ(mux.programmes.size(), 2u);
  EXPECT_EQ(mux.pids.size(), 12u);  // 5 per programme, an EMM and another PID
  EXPECT_EQ(mux.nits.size(), 1u);

  // Channel 4 asked again as bypassed: a channel in both sets keeps its bit.
  card.clear_messages();
  const Dest bypass4 = To(5, {4, 5}, {4, 5});
  ASSERT_EQ(TSP_ProcessTSDest(ts, &bypass4, db()), ZT_SUCCESS);
  EXPECT_TRUE(card.messages().empty());
  // Only channel 5 has its bypass bit. Channel 4 was already routed as multiplexed, so the new
  // request does not switch it, and the TS still counts as multiplexed to slot 5.
  EXPECT_EQ(db()->pInputTS[ts].aru32BypassFlag[0][0], 1u << 5);
  EXPECT_TRUE(TSP_IfInputTSMuxes2DestSlot(ts, db(), 5));
}

TEST_F(RouteTest, DeletedTSTellsBothCardsInEntryOrder) {
  DestCardPeer& three = Card(3);
  DestCardPeer& four = Card(4);
  const U16 ts = AddTS(db(), 0);
  AddFullProg(db(), ts, 1);
  Dest d{};
  d.u8DestSlotNum = 2;
  d.arstDestSlotInfo[0].u8Slot = 3;
  d.arstDestSlotInfo[0].aru32Channel[0] = (1u << 1) | (1u << 2);
  d.arstDestSlotInfo[1].u8Slot = 4;
  d.arstDestSlotInfo[1].aru32Channel[0] = 1u << 7;
  ASSERT_EQ(TSP_ProcessTSDest(ts, &d, db()), ZT_SUCCESS);
  // Entries are taken in the order of the request; 0xFF stands in those not taken.
  EXPECT_EQ(std::vector<U8>(TSP_GetDestSlotRecord(), TSP_GetDestSlotRecord() + 4), (std::vector<U8>{3, 4, 0xFF, 0xFF}));
  ClearSent();
  three.clear_messages();
  four.clear_messages();

  ASSERT_EQ(TSP_DelInputTS(ts, db()), ZT_SUCCESS);
  // Each card gets its delete and its closing 0x108 before the next card is addressed.
  EXPECT_EQ(Sent(), (std::vector<std::pair<U8, U32>>{{3, 0x106}, {3, 0x108}, {4, 0x106}, {4, 0x108}}));
  EXPECT_EQ(three.messages()[0].count, 2);
  EXPECT_EQ(four.messages()[0].count, 1);
  EXPECT_TRUE(three.pending().empty());
  EXPECT_TRUE(four.pending().empty());
  // No route is left to either card: both tables are released.
  EXPECT_EQ(std::vector<U8>(TSP_GetDestSlotRecord(), TSP_GetDestSlotRecord() + 4),
            (std::vector<U8>{17, 17, 0xFF, 0xFF}));
}

TEST_F(RouteTest, ARefusedSendRestoresTheRecordAndOwners) {
  DestCardPeer& card = Card(5);
  const U16 ts = AddTS(db(), 0);
  const U16 p = AddFullProg(db(), ts, 1);
  const Input_TSProgram before = db()->pInputProgram[p];
  // The programme message is accepted first, so the failure falls in the middle of the group,
  // after the card has already received something.
  card.refuse_next(0x105, 2);
  const Dest d = To(5, {3});
  EXPECT_NE(TSP_ProcessProgDest(p, &d, db()), ZT_SUCCESS);
  EXPECT_EQ(memcmp(&db()->pInputProgram[p], &before, sizeof before), 0);
  EXPECT_EQ(TSP_GetDestSlotRecord()[0], 0xFF);
  EXPECT_EQ(TSP_GetDestSlotChangeFlag(), 0u);  // the group did not complete
  EXPECT_EQ(card.commands(), (std::vector<uint16_t>{0x104}));  // what arrived stays arrived
  EXPECT_TRUE(card.pending().empty());
}

// The record count is a single byte, so 256 channels cannot go in one message: 255 records go
// first and channel 255 follows alone.
TEST_F(RouteTest, AllChannelsOfACardGoAs255And1Records) {
  DestCardPeer& card = Card(5);
  const U16 ts = AddTS(db(), 0);
  const U16 p = AddProg(db(), ts, 1);
  // The PCR is the only PID, which gives one 0x105 per channel and the total of 2 + 256 + 1 = 259
  // messages.
  SetPCR(db(), p, 0x100);
  Dest d{};
  d.u8DestSlotNum = 1;
  d.arstDestSlotInfo[0].u8Slot = 5;
  for (auto& w : d.arstDestSlotInfo[0].aru32Channel) w = 0xFFFFFFFFu;
  ASSERT_EQ(TSP_ProcessProgDest(p, &d, db()), ZT_SUCCESS);
  const auto m = card.messages();
  ASSERT_EQ(m.size(), 2u + 256u + 1u);
  EXPECT_EQ(m[0].cmd, 0x104);
  EXPECT_EQ(m[0].count, 255);
  EXPECT_EQ(m[0].records, 255u);
  // 255 records of 920 bytes make about 234 KB, more than one piece holds.
  EXPECT_GT(m[0].pieces, 1u);
  EXPECT_EQ(m[1].cmd, 0x104);
  EXPECT_EQ(m[1].count, 1);
  EXPECT_EQ(m[1].records, 1u);
  EXPECT_EQ(m[2].cmd, 0x105);
  EXPECT_EQ(m.back().cmd, 0x108);
  EXPECT_EQ(card.pending().size(), 256u);
  EXPECT_EQ(card.pending().count(RouteKey{kOwn, 0, 255}), 1u);
}

}  // namespace
