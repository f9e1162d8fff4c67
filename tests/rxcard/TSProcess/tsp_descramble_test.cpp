// Descrambling selection end to end: the database, the CAM streams, the receiver FPGA model's
// CAM routing registers and simulated output cards that decode the messages they are sent.
#include <gtest/gtest.h>

#include <bitstream/common.h>
#include <bitstream/mpeg/psi/desc_09.h>
#include <bitstream/mpeg/psi/descriptors.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "SIprocess/sip_insert.h"
#include "TSProcess/tsp_clear.h"
#include "TSProcess/tsp_descramble.h"
#include "TSProcess/tsp_monitor.h"
#include "TSProcess/tsp_remap.h"
#include "dest_card_peer.h"
#include "fpga/rx_ci_lut.h"
#include "services/Web/web_apply.h"
#include "tsp_fixture.h"
#include "zovudi_peer.h"

namespace {

using namespace tsp_build;
using zt_sim::DestCardPeer;
using zt_sim::rxfpga::rx_fpga;

constexpr U8 kOwn = 6;  // the fixture's own slot

ztErrCode SendData(U8 slot, U32 cmd, const U8* data, U32 len) {
  for (uint16_t c : zt_sim::zovudi_send_pieces(zt_sim::card_addr(kOwn), zt_sim::card_addr(slot), kOwn,
                                               static_cast<uint16_t>(cmd), std::vector<uint8_t>(data, data + len)))
    if (c != 1) return ZT_ERR_SOCKET_CONNECT_FAIL;
  return ZT_SUCCESS;
}

ztErrCode SendCmd(U8 slot, U32 cmd) {
  zt_sim::ZovudiFrame f;
  f.slot = kOwn;
  f.cmd = static_cast<uint16_t>(cmd);
  f.count = 1;
  const zt_sim::Reply r = zt_sim::zovudi_request(zt_sim::card_addr(kOwn), zt_sim::card_addr(slot), f);
  return r.answered && r.answer.cmd == 1 ? static_cast<ztErrCode>(ZT_SUCCESS)
                                         : static_cast<ztErrCode>(ZT_ERR_SOCKET_CONNECT_FAIL);
}

// Little-endian fields of the raw records at the offsets the output cards read them.
U16 Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<U16>(b[at] | (b[at + 1] << 8)); }
constexpr size_t kProgSize = 920, kPidSize = 372;
struct ProgRec { U16 src_channel, old_sid; U8 slot, cam, ci_flag; };
struct PidRec { U8 type; U16 pid_id, old_pid, src_ci_pid, src_ci_stream, src_stream; };
std::vector<ProgRec> Progs(const zt_sim::RoutingMessage& m) {
  std::vector<ProgRec> out;
  for (size_t i = 0; i < m.count && 1 + (i + 1) * kProgSize <= m.payload.size(); ++i) {
    const size_t o = 1 + i * kProgSize;
    out.push_back({Le16(m.payload, o + 10), Le16(m.payload, o + 28), m.payload[o + 14], m.payload[o + 310],
                   m.payload[o + 311]});
  }
  return out;
}
std::vector<PidRec> Pids(const zt_sim::RoutingMessage& m) {
  std::vector<PidRec> out;
  for (size_t i = 0; i < m.count && 1 + (i + 1) * kPidSize <= m.payload.size(); ++i) {
    const size_t o = 1 + i * kPidSize;
    out.push_back({m.payload[o + 40], Le16(m.payload, o + 30), Le16(m.payload, o + 42), Le16(m.payload, o + 242),
                   Le16(m.payload, o + 244), Le16(m.payload, o + 50)});
  }
  return out;
}

class TspDescrambleTest : public TspTest {
 protected:
  void SetUp() override {
    TspTest::SetUp();
    zt_sim::claim_loopback_net();
    link_.sendData2Slot = SendData;
    link_.sendCmd2Slot = SendCmd;
    link_.getBoardIPAddress = [](U32 slot) { return zt_sim::card_addr(slot); };
    TSP_SetChassisLink(&link_);
    TSP_ClearDestSlotChangeFlag();
    Web_SetApplyFlag(0);
    for (U16 ch = 0; ch < 2; ++ch) ts_[ch] = AddTS(db(), ch);
    SIP_Init();
  }
  void TearDown() override {
    TSP_SetChassisLink(nullptr);
    TspTest::TearDown();
  }
  // A scrambled programme: PMT, video (also the PCR) with an ES ECM, audio.
  U16 Prog(U16 ch, U16 sid, U16 pmt, U16 video, U16 ecm) {
    const U16 p = AddProg(db(), ts_[ch], sid, pmt);
    const U16 v = AddES(db(), p, video, 0x02);
    SetPCR(db(), p, video);
    const U16 e = AddESECM(db(), v, ecm);
    db()->pInputPID[e].u16CASID = 0x0B00;
    AddES(db(), p, static_cast<U16>(video + 1), 0x03);
    return p;
  }
  void RouteProg(U16 prog, U8 slot) {
    Dest d{};
    d.u8DestSlotNum = 1;
    d.arstDestSlotInfo[0].u8Slot = slot;
    d.arstDestSlotInfo[0].aru32Channel[0] = 1;
    ASSERT_EQ(TSP_ProcessProgDest(prog, &d, db()), ZT_SUCCESS);
  }
  void RouteTSBypass(U16 ts, U8 slot) {
    Dest d{};
    d.u8DestSlotNum = 1;
    d.arstDestSlotInfo[0].u8Slot = slot;
    d.arstDestSlotInfo[0].aru32Channel[0] = 2;
    d.arstDestSlotInfo[0].aru32BypassFlag[0] = 2;
    ASSERT_EQ(TSP_ProcessTSDest(ts, &d, db()), ZT_SUCCESS);
  }
  ztErrCode Select(std::vector<DescrambleProgInfo> sel) {
    const DescrambleProgInfo none{};  // the web always hands an array, empty or not
    return TSP_ProcessDescramble(sel.empty() ? &none : sel.data(), static_cast<U16>(sel.size()), db());
  }
  U16 OutTS(U8 cam) {
    U16 i = INDEX_INVALID_VALUE;
    return TSP_GetOutputTSIndex(cam, db(), &i) == ZT_SUCCESS ? i : INDEX_INVALID_VALUE;
  }
  U16 OutProgNum(U8 cam) { return OutTS(cam) == INDEX_INVALID_VALUE ? 0 : db()->pOutputTS[OutTS(cam)].u16ProgramNum; }
  // PIDs of the tables inserted into the CAM's output stream, in sending order.
  std::vector<U16> SIPids(U8 cam) {
    std::vector<U16> out;
    if (OutTS(cam) == INDEX_INVALID_VALUE) return out;
    SSD_MutexLock();
    const SIPacket_t* t = SSD_GetSIPacketParamHandle();
    for (U16 e = t->aru16OutTSSIInfo[OutTS(cam)]; e < SI_BUFFER_COUNT; e = t->arstSIPacketInfo[e].stList.u16NextIndex)
      out.push_back(t->arstSIPacketInfo[e].u16PID);
    SSD_MutexUnlock();
    return out;
  }
  static U16 SIEntryCount() { return SSD_GetSIPacketParamHandle()->u16SIInfoNum; }
  U8 CAM(U16 prog) { return db()->pInputProgram[prog].u8CAMIndex; }
  void Settle(DestCardPeer& card) {
    TSP_ClearDestSlotChangeFlag();
    TSP_ClearDestSlotChangeFlag();
    card.clear_messages();
  }

  TSP_ChassisLink link_{};
  U16 ts_[2]{};
};

// ---- conflict check and refused selections ----

TEST_F(TspDescrambleTest, RefusedSelectionsChangeNothing) {
  const U16 a = Prog(0, 0x101, 0x1000, 0x100, 0x500);
  const U16 b = Prog(0, 0x102, 0x1001, 0x110, 0x510);
  const U16 c = Prog(1, 0x201, 0x1000, 0x100, 0x500);
  (void)b;
  std::vector<DescrambleProgInfo> too_many(MAX_DESCRAMBLE_PROG_NUM + 1, DescrambleProgInfo{0x101, 0, 0, {}});
  struct Case { const char* what; std::vector<DescrambleProgInfo> sel; bool bypass0; ztErrCode want; };
  const Case cases[] = {
      {"channel 9 has no TS", {{0x101, 0, 0, {}}, {0x1, 9, 0, {}}}, false, ZT_ERR_TSP_NOT_EXIST},
      {"CAM 2", {{0x101, 0, 2, {}}}, false, ZT_ERR_PARAMS},
      {"bypassed TS on two CAMs", {{0x101, 0, 0, {}}, {0x102, 0, 1, {}}}, true, ERROR_CI_CAM_CONFLICT2},
      {"bypassed TS and another TS on one CAM", {{0x201, 1, 0, {}}, {0x101, 0, 0, {}}}, true, ERROR_CI_CAM_CONFLICT1},
      {"more than the web's limit", too_many, false, ZT_ERR_TSP_INPUT_PARAM},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    db()->pInputTS[ts_[0]].aru32BypassFlag[0][0] = k.bypass0 ? 1u : 0u;
    EXPECT_EQ(TSP_CheckCAMConflict(k.sel.data(), static_cast<U16>(k.sel.size()), db()),
              k.sel.size() > MAX_DESCRAMBLE_PROG_NUM ? ZT_ERR_TSP_INPUT_PARAM : k.want);
    EXPECT_EQ(Select(k.sel), k.want);
    EXPECT_EQ(CAM(a), INVALID_CAM_INDEX);
    EXPECT_EQ(CAM(c), INVALID_CAM_INDEX);
    EXPECT_EQ(OutTS(0), INDEX_INVALID_VALUE);
    EXPECT_EQ(SIEntryCount(), 0u);  // no PSI regenerated
  }
  EXPECT_TRUE(Logged("conflict(1,1)!"));
  EXPECT_TRUE(Logged("CAM configuration conflict!"));
  // A multiplexed TS may feed both CAMs.
  db()->pInputTS[ts_[0]].aru32BypassFlag[0][0] = 0;
  EXPECT_EQ(Select({{0x101, 0, 0, {}}, {0x102, 0, 1, {}}}), ZT_SUCCESS);
}

TEST_F(TspDescrambleTest, FullWorkingListFailsInsteadOfOverrunning) {
  // 320 descrambled programmes over four channels; an empty selection cancels them all.
  u8PortNum = 4;
  ts_[0] = ts_[0];
  const U16 more[2] = {AddTS(db(), 2), AddTS(db(), 3)};
  const U16 tss[4] = {ts_[0], ts_[1], more[0], more[1]};
  for (U16 t = 0; t < 4; ++t)
    for (U16 s = 1; s <= 80; ++s) {
      const U16 p = AddProg(db(), tss[t], s, s);
      ASSERT_NE(p, INDEX_INVALID_VALUE);
      db()->pInputProgram[p].u8CAMIndex = 0;
    }
  EXPECT_EQ(Select({}), ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE);
  EXPECT_TRUE(Logged("working list full"));
}

TEST_F(TspDescrambleTest, ReplaceMessageRefusesMoreRecordsThanItsCountByteNames) {
  DestCardPeer card(5);
  ASSERT_TRUE(card.start());
  const U16 p = AddProg(db(), ts_[0], 0x101, 0x1000);
  SetPCR(db(), p, 0x100);
  for (U16 k = 0; k < 254; ++k) ASSERT_NE(AddES(db(), p, static_cast<U16>(0x100 + k), 0x02), INDEX_INVALID_VALUE);
  db()->pInputProgram[p].u8CAMIndex = 0;
  ASSERT_EQ(TSP_SendReplaceInfoOfPID2DestSlot(p, 5, db()), ZT_SUCCESS);  // 255 records
  ASSERT_NE(AddES(db(), p, 0x300, 0x02), INDEX_INVALID_VALUE);
  EXPECT_EQ(TSP_SendReplaceInfoOfPID2DestSlot(p, 5, db()), ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE);
  const auto msgs = card.messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].count, 255);
  EXPECT_EQ(msgs[0].records, 255u);
  db()->pInputProgram[p].u8CAMIndex = INVALID_CAM_INDEX;  // not descrambled: nothing to send
  EXPECT_EQ(TSP_SendReplaceInfoOfPID2DestSlot(p, 5, db()), ZT_SUCCESS);
  EXPECT_EQ(card.messages().size(), 1u);
}

// ---- selections through the output cards ----

TEST_F(TspDescrambleTest, SetRepeatMoveAndCancelReachTheCards) {
  DestCardPeer card(5);
  ASSERT_TRUE(card.start());
  const U16 a = Prog(0, 0x101, 0x1000, 0x100, 0x500);
  const U16 b = Prog(0, 0x102, 0x1001, 0x110, 0x510);
  AddEMM(db(), ts_[0], 0x80);
  AddEMM(db(), ts_[0], 0x81);
  RouteProg(a, 5);
  RouteProg(b, 5);
  Settle(card);
  const unsigned lut_swaps = zt_sim::rxfpga::ci_output_lut().swaps();

  // Set both on CAM 0: one 0x10D with both, then a 0x10C per programme.
  ASSERT_EQ(Select({{0x101, 0, 0, {}}, {0x102, 0, 0, {}}}), ZT_SUCCESS);
  EXPECT_EQ(card.commands(), (std::vector<uint16_t>{0x10D, 0x10C, 0x10C}));
  auto msgs = card.messages();
  ASSERT_EQ(msgs.size(), 3u);
  const auto set = Progs(msgs[0]);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0].old_sid, 0x101);
  EXPECT_EQ(set[0].cam, 0);
  EXPECT_EQ(set[0].ci_flag, 1);
  EXPECT_EQ(set[0].slot, 5);
  const auto pids = Pids(msgs[1]);
  ASSERT_EQ(pids.size(), 3u);  // PCR, video, audio
  EXPECT_EQ(pids[0].type, PID_TYPE_PCRPID);
  EXPECT_EQ(pids[0].pid_id, 0);
  EXPECT_EQ(pids[1].pid_id, db()->pInputProgram[a].u16PIDIndex);
  EXPECT_EQ(pids[1].old_pid, 0x100);
  EXPECT_EQ(pids[1].src_ci_pid, 0x100);
  EXPECT_EQ(pids[1].src_ci_stream, 250);
  EXPECT_EQ(pids[1].src_stream, 0xFC);
  EXPECT_EQ(OutProgNum(0), 2);
  EXPECT_EQ(db()->pOutputTS[OutTS(0)].u16EMMPIDNumber, 2);  // once, for two programmes
  EXPECT_EQ(TSP_GetDestSlotChangeFlag(), 1u << 5);
  EXPECT_EQ(rx_fpga().stream_id(0), 250u);  // the CI update fed CAM 0 its own stream
  EXPECT_EQ(rx_fpga().bypass(0), 0u);        // through the CAM
  // PSI of CAM 0's stream regenerated: PAT, CAT (the EMMs), SDT and both PMTs.
  EXPECT_EQ(SIPids(0), (std::vector<U16>{0x0, 0x1, 0x11, 0x1000, 0x1001}));
  // The CI output table went live: CAM 0's stream takes both videos and the two EMMs.
  EXPECT_EQ(zt_sim::rxfpga::ci_output_lut().swaps(), lut_swaps + 1);
  std::set<unsigned> lut_src;
  for (const zt_sim::rxfpga::CiLutMapping& m : zt_sim::rxfpga::ci_output_lut().mappings()) {
    EXPECT_EQ(m.dest_stream, 250u);
    lut_src.insert(m.src_pid);
  }
  for (unsigned pid : {0x100u, 0x110u, 0x80u, 0x81u}) EXPECT_EQ(lut_src.count(pid), 1u) << pid;

  // The same selection again: nothing listed or sent, but PSI and the CI table are rebuilt.
  Settle(card);
  ASSERT_EQ(Select({{0x101, 0, 0, {}}, {0x102, 0, 0, {}}}), ZT_SUCCESS);
  EXPECT_TRUE(card.commands().empty());
  EXPECT_EQ(TSP_GetDestSlotChangeFlag(), 0u);
  EXPECT_EQ(SIPids(0), (std::vector<U16>{0x0, 0x1, 0x11, 0x1000, 0x1001}));
  EXPECT_EQ(SIEntryCount(), 5u);  // rebuilt from scratch, not added twice
  EXPECT_EQ(zt_sim::rxfpga::ci_output_lut().swaps(), lut_swaps + 2);

  // Programme a moves to CAM 1: 0x10E with CAM 1, then 0x10D and 0x10C from stream 251.
  Settle(card);
  ASSERT_EQ(Select({{0x101, 0, 1, {}}, {0x102, 0, 0, {}}}), ZT_SUCCESS);
  EXPECT_EQ(card.commands(), (std::vector<uint16_t>{0x10E, 0x10D, 0x10C}));
  msgs = card.messages();
  EXPECT_EQ(Progs(msgs[0])[0].cam, 1);
  EXPECT_EQ(Progs(msgs[1])[0].cam, 1);
  EXPECT_EQ(Pids(msgs[2])[1].src_ci_stream, 251);
  EXPECT_EQ(OutProgNum(0), 1);
  EXPECT_EQ(OutProgNum(1), 1);
  EXPECT_EQ(rx_fpga().stream_id(1), 251u);
  EXPECT_EQ(SIPids(0), (std::vector<U16>{0x0, 0x1, 0x11, 0x1001}));
  EXPECT_EQ(SIPids(1), (std::vector<U16>{0x0, 0x1, 0x11, 0x1000}));

  // Empty selection: both cancelled with CAM 0xFF, the streams keep their EMM PIDs.
  Settle(card);
  ASSERT_EQ(Select({}), ZT_SUCCESS);
  EXPECT_EQ(card.commands(), (std::vector<uint16_t>{0x10E}));
  const auto unset = Progs(card.messages()[0]);
  ASSERT_EQ(unset.size(), 2u);
  EXPECT_EQ(unset[0].cam, INVALID_CAM_INDEX);
  EXPECT_EQ(unset[0].ci_flag, 0);
  EXPECT_EQ(CAM(a), INVALID_CAM_INDEX);
  EXPECT_EQ(CAM(b), INVALID_CAM_INDEX);
  EXPECT_EQ(OutProgNum(0), 0);
  EXPECT_EQ(OutProgNum(1), 0);
  EXPECT_EQ(db()->pOutputTS[OutTS(0)].u16EMMPIDNumber, 2);
  EXPECT_EQ(SIPids(0), (std::vector<U16>{0x1}));  // only the CAT of the EMMs the stream keeps
  EXPECT_EQ(SIPids(1), (std::vector<U16>{0x1}));
  EXPECT_EQ(rx_fpga().bypass(0), 1u);  // no programme left: both CAMs are passed by
  EXPECT_EQ(rx_fpga().bypass(1), 1u);
}

TEST_F(TspDescrambleTest, RemappedProgrammeAndBypassFeeding) {
  DestCardPeer card5(5), card7(7);
  ASSERT_TRUE(card5.start());
  ASSERT_TRUE(card7.start());
  const U16 a = Prog(0, 0x101, 0x1000, 0x100, 0x500);
  const U16 c = Prog(1, 0x101, 0x1000, 0x100, 0x500);  // collides with a everywhere
  RouteTSBypass(ts_[0], 7);  // card 7 takes channel 0 only whole
  RouteProg(c, 5);
  Settle(card5);
  Settle(card7);

  // Channel 0 (bypassed) on CAM 0, channel 1 on CAM 1: the CAM is fed with the whole input.
  ASSERT_EQ(Select({{0x101, 0, 0, {}}, {0x101, 1, 1, {}}}), ZT_SUCCESS);
  EXPECT_TRUE(card7.commands().empty());
  EXPECT_EQ(db()->pOutputTS[OutTS(0)].u8BypassFlag, 1);
  EXPECT_EQ(rx_fpga().stream_id(0), 0xFCu);
  EXPECT_EQ(card5.commands(), (std::vector<uint16_t>{0x10D, 0x10C}));

  // Channel 0 now multiplexed and channel 1's programme moved to CAM 0: the CAM is fed with its
  // own stream again, and the moved programme, colliding with a in every value, is remapped
  // there; its 0x10C names the PIDs as they run in the CAM stream.
  Settle(card5);
  db()->pInputTS[ts_[0]].aru32BypassFlag[0][0] = 0;
  ASSERT_EQ(Select({{0x101, 0, 0, {}}, {0x101, 1, 0, {}}}), ZT_SUCCESS);
  EXPECT_EQ(db()->pOutputTS[OutTS(0)].u8BypassFlag, 0);
  EXPECT_EQ(rx_fpga().stream_id(0), 250u);
  const Input_TSProgram& pc = db()->pInputProgram[c];
  EXPECT_EQ(pc.u16NewServiceID, 1);
  EXPECT_EQ(pc.u16NewPMTPID, 51);
  EXPECT_EQ(pc.u16NewPCRPID, 52);
  EXPECT_EQ(db()->pInputPID[pc.u16PIDIndex].u16NewPID, 52);
  EXPECT_EQ(db()->pInputProgram[a].u16NewPMTPID, 0x1000);  // a stayed, unchanged
  EXPECT_EQ(card5.commands(), (std::vector<uint16_t>{0x10E, 0x10D, 0x10C}));
  const auto pids = Pids(card5.messages()[2]);
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_EQ(pids[0].src_ci_pid, 52);  // PCR
  EXPECT_EQ(pids[1].old_pid, 0x100);
  EXPECT_EQ(pids[1].src_ci_pid, 52);
  EXPECT_EQ(pids[1].src_ci_stream, 250);
  EXPECT_EQ(pids[1].src_stream, 0xFD);
  // The ES ECM, remapped, is what the CA descriptor in the CAM stream names.
  U16 op = 0;
  ASSERT_EQ(TSP_GetOutputProgIndexBySrcProgIndex(c, OutTS(0), db(), &op), ZT_SUCCESS);
  const Output_TSPID& es = db()->pOutputPID[db()->pOutputProgram[op].u16PIDIndex];
  const U16 ecm_pid = db()->pOutputPID[es.u16ESECMPIDIndex].u16PID;
  EXPECT_EQ(db()->pOutputPID[es.u16ESECMPIDIndex].u16OldPID, 0x500);
  EXPECT_NE(ecm_pid, 0x500);
  std::vector<uint8_t> loop(es.aru8ESInfo, es.aru8ESInfo + es.u16ESInfoLength);
  ASSERT_TRUE(descl_validate(loop.data(), static_cast<uint16_t>(loop.size())));
  const uint8_t* d = descl_get_desc(loop.data(), static_cast<uint16_t>(loop.size()), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(desc_get_tag(d), 0x09);
  EXPECT_EQ(desc09_get_sysid(d), 0x0B00);
  EXPECT_EQ(desc09_get_pid(d), ecm_pid);
  EXPECT_EQ(descl_get_desc(loop.data(), static_cast<uint16_t>(loop.size()), 1), nullptr);
}

// ---- CA descriptor loops ----

TEST_F(TspDescrambleTest, CADescriptorLoopEditing) {
  // Removal: CA descriptors go, others stay; a descriptor running past the loop stays as its tail.
  struct Case { std::vector<U8> loop; std::vector<U8> want; };
  const Case cases[] = {
      {{0x09, 4, 1, 2, 0xE1, 0, 0x52, 1, 7, 0x09, 4, 3, 4, 0xE2, 0}, {0x52, 1, 7}},
      {{0x09, 4, 1, 2, 0xE1, 0}, {}},
      {{0x52, 1, 7, 0x09, 9, 1, 2}, {0x52, 1, 7, 0x09, 9, 1, 2}},
      {{0x09, 0, 0x09}, {0x09}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    U8 buf[MAX_DESCRIPTOR_LENGTH + 8];
    std::memset(buf, 0xAA, sizeof buf);
    if (!c.loop.empty()) std::memcpy(buf, c.loop.data(), c.loop.size());
    U16 len = static_cast<U16>(c.loop.size());
    ASSERT_EQ(TSP_DelAllCaDescriptors(buf, &len), ZT_SUCCESS);
    EXPECT_EQ(std::vector<U8>(buf, buf + len), c.want);
    EXPECT_EQ(buf[c.loop.size()], 0xAA);  // nothing beyond the loop touched
  }
  // Appends: at 182 the loop fills to 188, at 183 it is refused.
  for (U16 start : {U16(0), U16(182), U16(183)}) {
    U8 buf[MAX_DESCRIPTOR_LENGTH] = {};
    U16 len = start;
    const ztErrCode rc = TSP_AddCaDescriptor2ProgInfo(0x1802, 0x1ABC, buf, &len);
    if (start > 182) {
      EXPECT_EQ(rc, ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE);
      EXPECT_EQ(len, start);
      continue;
    }
    ASSERT_EQ(rc, ZT_SUCCESS);
    EXPECT_EQ(len, start + 6);
    EXPECT_EQ(desc_get_tag(buf + start), 0x09);
    EXPECT_EQ(desc_get_length(buf + start), 4);
    EXPECT_EQ(desc09_get_sysid(buf + start), 0x1802);
    EXPECT_EQ(desc09_get_pid(buf + start), 0x1ABC);
  }
  EXPECT_TRUE(Logged("Input Error:u16TempLen[183]"));
  U16 len = 0;
  EXPECT_EQ(TSP_DelAllCaDescriptors(nullptr, &len), ZT_ERR_TSP_INPUT_PARAM);
}

// ---- apply ----

TEST_F(TspDescrambleTest, ApplyConfirmsPendingSlotsOnce) {
  DestCardPeer card(5);
  ASSERT_TRUE(card.start());
  const std::string config = hal::path("/zentor_data/ts.config");
  std::filesystem::remove(config);

  // Nothing pending: no 0x10F, but flags, tables and ts.config are written.
  Web_SetApplyFlag(1);
  ASSERT_EQ(TSP_InputApply(), ZT_SUCCESS);
  EXPECT_TRUE(card.commands().empty());
  EXPECT_EQ(Web_GetApplyFlag(), 0);
  EXPECT_TRUE(std::filesystem::exists(config));

  const U16 a = Prog(0, 0x101, 0x1000, 0x100, 0x500);
  RouteProg(a, 5);
  ASSERT_EQ(Select({{0x101, 0, 0, {}}}), ZT_SUCCESS);
  card.clear_messages();
  std::filesystem::remove(config);
  // A refused 0x10F keeps the bits and stores nothing; the next apply sends again.
  card.refuse_next(0x10F, 2);
  EXPECT_NE(TSP_InputApply(), ZT_SUCCESS);
  EXPECT_NE(TSP_GetDestSlotChangeFlag(), 0u);
  EXPECT_FALSE(std::filesystem::exists(config));
  ASSERT_EQ(TSP_InputApply(), ZT_SUCCESS);
  EXPECT_EQ(card.commands(), (std::vector<uint16_t>{0x10F}));  // the refused one was not taken in
  EXPECT_EQ(TSP_GetDestSlotChangeFlag(), 0u);
  EXPECT_TRUE(std::filesystem::exists(config));
}

// ---- clearing the TS configuration ----

TEST_F(TspDescrambleTest, ClearAllTellsFormerCardsAndFlagsEveryChannel) {
  DestCardPeer card5(5), card9(9);
  ASSERT_TRUE(card5.start());
  ASSERT_TRUE(card9.start());
  const std::string config = hal::path("/zentor_data/ts.config");
  struct Case { U8 ports; std::array<U8, 4> record; std::vector<uint16_t> to5, to9; };
  const Case cases[] = {
      {4, {5, 0xFF, 9, 17}, {0x109}, {0x109}},
      {8, {0xFF, 0xFF, 0xFF, 0xFF}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.ports));
    u8PortNum = c.ports;
    for (U8 ch = 0; ch < 8; ++ch) TSP_SetClearTSFlag(ch, FALSE);
    Prog(0, 0x101, 0x1000, 0x100, 0x500);
    std::memcpy(TSP_GetDestSlotRecord(), c.record.data(), 4);
    Web_SetApplyFlag(1);
    card5.clear_messages();
    card9.clear_messages();
    std::filesystem::remove(config);
    ASSERT_EQ(TSP_ClearTSConfiguration(db()), ZT_SUCCESS);
    EXPECT_EQ(card5.commands(), c.to5);
    EXPECT_EQ(card9.commands(), c.to9);
    for (U8 ch = 0; ch < 8; ++ch) EXPECT_EQ(TSP_IsClearTS(ch), ch < c.ports ? TRUE : FALSE) << int(ch);
    for (U8 i = 0; i < 4; ++i) EXPECT_EQ(TSP_GetDestSlotRecord()[i], 0xFF);
    EXPECT_EQ(Web_GetApplyFlag(), 0);
    EXPECT_EQ(TSP_GetDestSlotChangeFlag(), 0u);
    U16 ts = 0;
    EXPECT_EQ(TSP_GetInputTSIndex(0, db(), &ts), ZT_ERR_TSP_NOT_EXIST);
    EXPECT_TRUE(std::filesystem::exists(config));
    ts_[0] = AddTS(db(), 0);
  }
  // A failing store stops before the rescan flags and the notifications.
  u8PortNum = 4;
  for (U8 ch = 0; ch < 8; ++ch) TSP_SetClearTSFlag(ch, FALSE);
  TSP_GetDestSlotRecord()[0] = 5;
  card5.clear_messages();
  std::filesystem::remove(config);
  std::filesystem::create_directories(config + "/blocked");  // the file cannot replace a directory
  EXPECT_NE(TSP_ClearTSConfiguration(db()), ZT_SUCCESS);
  EXPECT_TRUE(Logged("TSP_StoreTSConfiguration Error"));
  EXPECT_FALSE(TSP_IsClearTS(0));
  EXPECT_TRUE(card5.commands().empty());
  std::filesystem::remove_all(config);
}

TEST_F(TspDescrambleTest, WithdrawalClearsEveryLevelAndFreesTheTable) {
  DestCardPeer card5(5);
  ASSERT_TRUE(card5.start());
  const std::string config = hal::path("/zentor_data/ts.config");
  // Every record of channel 0 routed to slots 5 and 9 (slot 5 at entry 1, slot 9 at entry 2).
  const U16 prog = Prog(0, 0x101, 0x1000, 0x100, 0x500);
  AddPSECM(db(), prog, 0x520);
  AddEMM(db(), ts_[0], 0x80);
  AddOther(db(), ts_[0], 0x90);
  auto route = [](U8* slots, U32 (*channel)[MAX_DEST_CHANNEL_WORDS]) {
    slots[1] = 5;
    slots[2] = 9;
    channel[1][0] = 0x3;
    channel[2][0] = 0x4;
  };
  Input_TSStream& ts = db()->pInputTS[ts_[0]];
  route(ts.aru8DestSlot, ts.aru32DestChannel);
  ts.aru32BypassFlag[1][0] = 0x1;
  ts.aru32BypassFlag[2][0] = 0x4;
  route(db()->pInputProgram[prog].aru8DestSlot, db()->pInputProgram[prog].aru32DestChannel);
  U32 pids = 0;
  for (U32 i = 0; i < db()->u32InputPIDNumber; ++i) {
    Input_TSPID& r = db()->pInputPID[i];
    if (r.u8ValidFlag != TSP_FLAG_VALID) continue;
    route(r.aru8DestSlot, r.aru32DestChannel);
    ++pids;
  }
  ASSERT_EQ(pids, 7u);  // PCR, video, ES ECM, audio, PS ECM, EMM, other
  TSP_GetDestSlotRecord()[1] = 5;
  TSP_GetDestSlotRecord()[3] = 9;
  std::filesystem::remove(config);

  ASSERT_EQ(TSP_ProcessClearDestSlot(5), ZT_SUCCESS);
  auto check = [](const char* what, const U8* slots, const U32 (*channel)[MAX_DEST_CHANNEL_WORDS]) {
    SCOPED_TRACE(what);
    EXPECT_EQ(slots[1], 0xFF);
    EXPECT_EQ(channel[1][0], 0u);
    EXPECT_EQ(slots[2], 9);
    EXPECT_EQ(channel[2][0], 0x4u);
  };
  check("TS", ts.aru8DestSlot, ts.aru32DestChannel);
  EXPECT_EQ(ts.aru32BypassFlag[1][0], 0u);
  EXPECT_EQ(ts.aru32BypassFlag[2][0], 0x4u);
  check("programme", db()->pInputProgram[prog].aru8DestSlot, db()->pInputProgram[prog].aru32DestChannel);
  for (U32 i = 0; i < db()->u32InputPIDNumber; ++i) {
    const Input_TSPID& r = db()->pInputPID[i];
    if (r.u8ValidFlag == TSP_FLAG_VALID) check("PID", r.aru8DestSlot, r.aru32DestChannel);
  }
  EXPECT_EQ(TSP_GetDestSlotRecord()[1], 0xFF);
  EXPECT_EQ(TSP_GetDestSlotRecord()[3], 9);
  EXPECT_TRUE(std::filesystem::exists(config));
  EXPECT_TRUE(card5.commands().empty());  // nothing goes back to the card

  // A slot no record lists and that owns no table: nothing rewritten or stored.
  std::filesystem::remove(config);
  EXPECT_EQ(TSP_ProcessClearDestSlot(11), ZT_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(config));

  // Slot 17 is refused before the lock is taken (this thread holds it).
  TSP_MutexLock();
  EXPECT_EQ(TSP_ProcessClearDestSlot(17), ZT_ERR_TSP_INPUT_PARAM);
  TSP_MutexUnlock();
  EXPECT_EQ(TSP_ClearDestSlotOfTS(17, ts_[0], db()), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_ClearDestSlotOfPID(5, 0xFFF0, db()), ZT_ERR_TSP_INPUT_PARAM);
}

TEST_F(TspDescrambleTest, InitRestoresTheDatabaseAndTheScannerModels) {
  const U16 prog = Prog(0, 0x101, 0x1000, 0x100, 0x500);
  db()->pInputProgram[prog].u8CAMIndex = 1;
  ASSERT_EQ(TSP_StoreTSConfiguration(), ZT_SUCCESS);
  TSP_FreeTSInfo(db());
  ASSERT_EQ(TSP_Init(), ZT_SUCCESS);
  U16 ts = 0, p = 0;
  ASSERT_EQ(TSP_GetInputTSIndex(0, db(), &ts), ZT_SUCCESS);
  ASSERT_EQ(TSP_GetInputProgIndex(ts, 0x101, db(), &p), ZT_SUCCESS);
  EXPECT_EQ(db()->pInputProgram[p].u8CAMIndex, 1);
  for (U8 i = 0; i < TSP_TEMP_TS_INFO_NUM; ++i) EXPECT_NE(TSP_GetTempTSInfo(i)->pInputTS, nullptr);
}

// ---- threads ----

// The ZOVudi server withdraws a card while the web thread runs selections and applies under the
// database lock; the SI table lock and the register lock are taken inside, as the PSI
// regeneration and the CAM routing take them.
TEST_F(TspDescrambleTest, WithdrawalBesideSelectionsKeepsTheLockOrder) {
  DestCardPeer card5(5);
  ASSERT_TRUE(card5.start());
  const U16 a = Prog(0, 0x101, 0x1000, 0x100, 0x500);
  Prog(1, 0x201, 0x1000, 0x100, 0x500);
  RouteProg(a, 5);
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  std::thread zovudi([&] {
    for (int i = 0; i < kRounds; ++i)
      if (TSP_ProcessClearDestSlot(5) != ZT_SUCCESS) ++failures;
  });
  // The send pass writes the FPGA's insertion buffer under the SI lock.
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done.load()) {
      SSD_MutexLock();
      SSD_SendBroadcastSI();
      SSD_MutexUnlock();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    TSP_MutexLock();
    const ztErrCode sel = i % 2 == 0 ? Select({{0x101, 0, 0, {}}, {0x201, 1, 1, {}}}) : Select({{0x201, 1, 0, {}}});
    const ztErrCode app = TSP_InputApply();
    TSP_MutexUnlock();
    if (sel != ZT_SUCCESS || app != ZT_SUCCESS) ++failures;
  }
  zovudi.join();
  done.store(true);
  sender.join();
  EXPECT_EQ(failures.load(), 0);
  // The last selection put 0x201 alone on CAM 0.
  const std::vector<U16> last = SIPids(0);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last.front(), 0x0);
}

}  // namespace
