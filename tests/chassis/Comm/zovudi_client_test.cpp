// ZOVudi client against the simulated peer on loopback: pieces, attempt rules, failure codes
// and the own-record send to the backboard. Waits run on the virtual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Comm/ZOVudi.h"
#include "Common/err.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "zovudi_peer.h"

using zt_sim::Answer;
using zt_sim::ZovudiPeer;

namespace {

constexpr U8 kOwnSlot = 3;

std::vector<U32> g_reported;  // failure codes reported over the UART link
ztErrCode record_report(U32 code) {
  g_reported.push_back(code);
  return 0;
}

// Stores a record for a slot as the backboard would send it.
void put_record(U8 slot, U32 ip, U8 function_type, U8 eit_enable) {
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = slot;
  r.u32IPAddress = ip;
  r.u8BoardFunctionType = function_type;
  r.u8EitEnable = eit_enable;
  ASSERT_EQ(Resource_setSlotResource(SLOT_BB, reinterpret_cast<const U8*>(&r), sizeof r, zt_sim::kBackboardAddr), 0u);
}

class ZOVudiClient : public ::testing::Test {
 protected:
  void SetUp() override {
    zt_sim::claim_loopback_net();
    hal::set_clock(&clock_);
    Status_SetSlotID(kOwnSlot);
    Resource_setBackBoardIpAddr(zt_sim::kBackboardAddr);
    Resource_setSelfIpAddr(zt_sim::card_addr(kOwnSlot));
    ZOVudi_Actions a{};
    a.sendErrorCodeToBB = record_report;
    ZOVudi_SetActions(&a);
    g_reported.clear();
    backboard_ = std::make_unique<ZovudiPeer>(zt_sim::kBackboardAddr);
  }
  void TearDown() override {
    backboard_.reset();
    ZOVudi_SetActions(nullptr);
    hal::set_clock(nullptr);
  }
  hal::VirtualClock clock_;
  std::unique_ptr<ZovudiPeer> backboard_;
};

std::vector<U8> pattern(size_t n) {
  std::vector<U8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<U8>(i * 13 + 1);
  return v;
}

TEST_F(ZOVudiClient, PayloadTravelsInPiecesOfAtMost1400Bytes) {
  ASSERT_TRUE(backboard_->start());
  struct Case {
    size_t len;
    std::vector<U32> piece_lens;
  };
  const Case cases[] = {{1, {1}}, {1400, {1400}}, {1401, {1400, 1}}, {5000, {1400, 1400, 1400, 800}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    backboard_->clear();
    const std::vector<U8> data = pattern(c.len);
    ASSERT_EQ(ZOVudi_SendData(zt_sim::kBackboardAddr, 0x0116, data.data(), static_cast<U32>(data.size())), 0u);
    const auto got = backboard_->received();
    ASSERT_EQ(got.size(), c.piece_lens.size());
    std::vector<U8> joined;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_TRUE(got[i].valid);
      EXPECT_EQ(got[i].frame.slot, kOwnSlot);
      EXPECT_EQ(got[i].frame.cmd, 0x0116);
      EXPECT_EQ(got[i].frame.index, i);
      EXPECT_EQ(got[i].frame.count, c.piece_lens.size());
      EXPECT_EQ(got[i].frame.payload.size(), c.piece_lens[i]);
      EXPECT_EQ(got[i].peer, zt_sim::card_addr(kOwnSlot));  // sent from the card's own address
      joined.insert(joined.end(), got[i].frame.payload.begin(), got[i].frame.payload.end());
    }
    EXPECT_EQ(joined, data);
  }
  // 1401 bytes: the second frame is 1 byte with 3 padding bytes.
  backboard_->clear();
  const std::vector<U8> data = pattern(1401);
  ASSERT_EQ(ZOVudi_SendData(zt_sim::kBackboardAddr, 0x0116, data.data(), 1401), 0u);
  EXPECT_EQ(backboard_->received()[1].raw.size(), 24u);
  EXPECT_EQ(ZOVudi_SendFailToLed(), 0);
}

TEST_F(ZOVudiClient, NothingIsSentForAnEmptyPayload) {
  ASSERT_TRUE(backboard_->start());
  EXPECT_EQ(ZOVudi_SendData(zt_sim::kBackboardAddr, 0x0116, nullptr, 0), 0u);
  EXPECT_EQ(backboard_->count(), 0u);
}

// A piece refused three times is sent a fourth time; a fourth refusal ends the transfer with
// the peer's code (the bare command sender gives 0x604 instead).
TEST_F(ZOVudiClient, RefusedAnswersAreRetriedThreeTimes) {
  ASSERT_TRUE(backboard_->start());
  const std::vector<U8> data = pattern(2000);

  backboard_->script({Answer::with(0x813), Answer::with(0x813), Answer::with(0x813)});
  EXPECT_EQ(ZOVudi_SendData(zt_sim::kBackboardAddr, 0x0116, data.data(), 2000), 0u);
  EXPECT_EQ(backboard_->count(), 5u);  // 4 attempts of piece 0, 1 of piece 1

  backboard_->clear();
  backboard_->script({Answer::with(1), Answer::with(0x813), Answer::with(0x813), Answer::with(0x813),
                      Answer::with(0x813)});
  EXPECT_EQ(ZOVudi_SendData(zt_sim::kBackboardAddr, 0x0116, data.data(), 2000), 0x813u);
  EXPECT_EQ(backboard_->count(), 5u);
  EXPECT_EQ(ZOVudi_SendFailToLed(), 1);

  backboard_->clear();
  backboard_->script({Answer::with(2), Answer::with(2), Answer::with(2)});
  EXPECT_EQ(ZOVudi_SendCmd(zt_sim::kBackboardAddr, 0x0F02), 0u);
  backboard_->clear();
  backboard_->set_default(Answer::with(2));
  EXPECT_EQ(ZOVudi_SendCmd(zt_sim::kBackboardAddr, 0x0F02), static_cast<U32>(ZT_ERR_ZOVUDI_TIME_OUT));
  EXPECT_EQ(backboard_->count(), 4u);
  const auto got = backboard_->received();
  EXPECT_EQ(got[0].frame.count, 1u);
  EXPECT_TRUE(got[0].frame.payload.empty());
}

// An answer that does not parse, a closed connection and an answer of command 0 are failed
// attempts, never a success.
TEST_F(ZOVudiClient, MissingOrBrokenAnswersAreFailures) {
  ASSERT_TRUE(backboard_->start());
  const U8 byte = 7;
  std::vector<U8> bad = zt_sim::zovudi_encode({16, 0, 1, 0, 1, {}});
  bad[2] ^= 0x40;  // CRC no longer matches
  backboard_->set_default(Answer::bytes(bad));
  EXPECT_EQ(ZOVudi_SendData(zt_sim::kBackboardAddr, 0x0F0A, &byte, 1), static_cast<U32>(ZT_ERR_CRC));
  EXPECT_EQ(backboard_->count(), 4u);

  backboard_->clear();
  backboard_->set_default(Answer::close());
  EXPECT_EQ(ZOVudi_SendData(zt_sim::kBackboardAddr, 0x0F0A, &byte, 1), static_cast<U32>(ZT_ERR_ZOVUDI_TIME_OUT));

  backboard_->clear();
  backboard_->set_default(Answer::with(0));
  EXPECT_EQ(ZOVudi_SendData(zt_sim::kBackboardAddr, 0x0F0A, &byte, 1), static_cast<U32>(ZT_ERR_ZOVUDI_TIME_OUT));
}

// A peer that accepts and never answers costs one receive time-out, then the next attempt goes.
TEST_F(ZOVudiClient, SilentPeerTimesOutAndCountsAsAFailedAttempt) {
  ASSERT_TRUE(backboard_->start());
  backboard_->script({Answer::silent()});
  const U8 byte = 7;
  EXPECT_EQ(ZOVudi_SendData(zt_sim::kBackboardAddr, 0x0F0A, &byte, 1), 0u);
  EXPECT_EQ(backboard_->count(), 2u);
}

TEST_F(ZOVudiClient, RefusedConnectionEndsAtOnce) {
  // No peer listens.
  const U8 byte = 7;
  EXPECT_EQ(ZOVudi_SendData(zt_sim::kBackboardAddr, 0x0F0A, &byte, 1), static_cast<U32>(ZT_ERR_SOCKET_CONNECT_FAIL));
  EXPECT_EQ(ZOVudi_SendCmd(zt_sim::kBackboardAddr, 0x0F02), static_cast<U32>(ZT_ERR_SOCKET_CONNECT_FAIL));
  // An address of 0 (slot without a record) and a slot above 16 never reach the network.
  EXPECT_EQ(ZOVudi_SendCmd2Slot(9, 0x0116), static_cast<U32>(ZT_ERR_SOCKET_CONNECT_FAIL));
  EXPECT_EQ(ZOVudi_SendData2Slot(17, 0x0116, &byte, 1), static_cast<U32>(ZT_ERR_PARAMS));
}

TEST_F(ZOVudiClient, OwnRecordReachesTheBackboard) {
  ASSERT_TRUE(backboard_->start());
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(ZOVudi_SendResToBackBoard(), 0u);
  ASSERT_EQ(backboard_->count(), 1u);
  const auto got = backboard_->received()[0].frame;
  EXPECT_EQ(got.cmd, ZOVUDI_SEND_RESOUR);
  EXPECT_EQ(got.payload.size(), 1024u);
  TResource_TS own;
  Resource_getSelfHandle(&own);
  EXPECT_EQ(0, memcmp(got.payload.data(), &own, 1024));
  EXPECT_TRUE(g_reported.empty());
  EXPECT_EQ(hal::now_us(), t0);
}

// 21 sends, the second at once and the others 1 s apart, then the last failure code goes over
// the UART link.
TEST_F(ZOVudiClient, OwnRecordGivesUpAfter21SendsAndReportsOverTheUart) {
  ASSERT_TRUE(backboard_->start());
  backboard_->set_default(Answer::with(0x0813));
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(ZOVudi_SendResToBackBoard(), 0u);
  EXPECT_EQ(backboard_->count(), 21u * 4u);  // each send: four attempts of its one piece
  EXPECT_EQ(g_reported, std::vector<U32>{0x0813});
  EXPECT_EQ(hal::now_us() - t0, 20u * 1000000u);

  // Nobody listening: one connect per send.
  backboard_->stop();
  g_reported.clear();
  const uint64_t t1 = hal::now_us();
  EXPECT_EQ(ZOVudi_SendResToBackBoard(), 0u);
  EXPECT_EQ(g_reported, std::vector<U32>{ZT_ERR_SOCKET_CONNECT_FAIL});
  EXPECT_EQ(hal::now_us() - t1, 20u * 1000000u);
}

TEST_F(ZOVudiClient, OutputCardsAreAskedForTheirLists) {
  put_record(5, zt_sim::card_addr(5), BHV_OUTPUT, 1);
  put_record(6, zt_sim::card_addr(6), BHV_OUTPUT, 0);        // EIT off
  put_record(7, zt_sim::card_addr(7), BHV_INPUT, 1);         // not an output
  put_record(8, zt_sim::card_addr(8), BHV_INPUTOUTPUT, 1);
  ZovudiPeer out5(zt_sim::card_addr(5), 8000, 5), out6(zt_sim::card_addr(6), 8000, 6),
      out7(zt_sim::card_addr(7), 8000, 7), out8(zt_sim::card_addr(8), 8000, 8);
  ASSERT_TRUE(out5.start() && out6.start() && out7.start() && out8.start());
  out8.set_default(Answer::with(0x813));
  EXPECT_EQ(ZOVudi_SendEITInfoCmd(), static_cast<U32>(ZT_ERR_ZOVUDI_TIME_OUT));  // the last one sent
  ASSERT_EQ(out5.count(), 1u);
  EXPECT_EQ(out5.received()[0].frame.cmd, ZOVUDI_SEND_EITINFO);
  EXPECT_TRUE(out5.received()[0].frame.payload.empty());
  EXPECT_EQ(out6.count(), 0u);
  EXPECT_EQ(out7.count(), 0u);
  EXPECT_EQ(out8.count(), 4u);
}

TEST_F(ZOVudiClient, UpgradeProgressIsSentWhenItChanged) {
  static U8 record[UPGRADE_PROFLAG_LEN];
  memset(record, 0, sizeof record);
  record[UPGRADE_PROFLAG_PROGRESS] = 4;
  record[UPGRADE_PROFLAG_DELIVERED] = 1;
  ZOVudi_Actions a = *ZOVudi_GetActions();
  a.upgradeProgressRecord = [] { return record; };
  ZOVudi_SetActions(&a);
  ASSERT_TRUE(backboard_->start());
  U8 last = 0;
  ZOVudi_SendUpProFlagToBackBoard(&last);
  ZOVudi_SendUpProFlagToBackBoard(&last);  // unchanged: nothing sent
  EXPECT_EQ(last, 4);
  ASSERT_EQ(backboard_->count(), 1u);
  EXPECT_EQ(backboard_->received()[0].frame.cmd, ZOVUDI_SEND_UPGRADEPROGRESS);
  EXPECT_EQ(backboard_->received()[0].frame.payload, std::vector<U8>(record, record + UPGRADE_PROFLAG_LEN));

  backboard_->set_default(Answer::with(2));
  record[UPGRADE_PROFLAG_PROGRESS] = 5;
  ZOVudi_SendUpProFlagToBackBoard(&last);
  EXPECT_EQ(record[UPGRADE_PROFLAG_DELIVERED], 0);
  EXPECT_EQ(g_reported, std::vector<U32>{2});
}

}  // namespace
