// Service-id and PID decisions for a CAM output TS, the output records they create, and their
// deletion, on hand-built databases.
#include <gtest/gtest.h>

#include <cstring>

#include "TSProcess/tsp_remap.h"
#include "hal/sinks.h"
#include "tsp_fixture.h"

namespace {

using namespace tsp_build;

class TspRemapTest : public TspTest {
 protected:
  void SetUp() override {
    TspTest::SetUp();
    ASSERT_EQ(TSP_ConstructNullOutputTS(0, db(), &cam_), ZT_SUCCESS);
    for (U16 ch = 0; ch < 3; ++ch) ts_[ch] = AddTS(db(), ch);
  }
  // A programme: PMT, PCR on its video, video with an optional ES ECM, optional PS ECM.
  struct Prog { U16 index, video, es_ecm, ps_ecm; };
  Prog Add(U16 ch, U16 sid, U16 pmt, U16 video, U16 es_ecm = 0, U16 ps_ecm = 0) {
    Prog r{};
    r.index = AddProg(db(), ts_[ch], sid, pmt);
    r.video = AddES(db(), r.index, video, 0x02);
    SetPCR(db(), r.index, video);
    r.es_ecm = es_ecm != 0 ? AddESECM(db(), r.video, es_ecm) : INDEX_INVALID_VALUE;
    r.ps_ecm = ps_ecm != 0 ? AddPSECM(db(), r.index, ps_ecm) : INDEX_INVALID_VALUE;
    return r;
  }
  U16 NewPID(U16 i) const { return db()->pInputPID[i].u16NewPID; }
  const Input_TSProgram& In(U16 i) const { return db()->pInputProgram[i]; }
  U16 cam_ = 0;
  U16 ts_[3]{};
};

// One CAM stream filled step by step; each row adds a programme and checks what it was given.
TEST_F(TspRemapTest, DecisionsKeepShareOrTakeTheLowestFreeValue) {
  struct Row {
    const char* what;
    U16 ch, sid, pmt, video, es_ecm, ps_ecm;
    U16 want_sid, want_pmt, want_video, want_es_ecm, want_ps_ecm;
  };
  const Row rows[] = {
      // channel 1 first: its ECM 0x600 and video 0x100 keep their values
      {"first keeps all", 1, 5, 0x40, 0x100, 0x600, 0, 5, 0x40, 0x100, 0x600, 0},
      // same service id, PMT and video from another channel: lowest free id from 1, PIDs from 51;
      // its PCR (the video PID) is remapped first and the video shares it
      {"collisions remap", 0, 5, 0x40, 0x100, 0, 0x700, 1, 51, 52, 0, 0x700},
      // channel 0's ECM 0x600 collides with channel 1's: remapped
      {"ECM remapped", 0, 6, 0x41, 0x101, 0x600, 0, 6, 0x41, 0x101, 53, 0},
      // a later programme of channel 0 with the same ECM shares the remapped PID
      {"shared remapped ECM", 0, 7, 0x42, 0x102, 0x600, 0x700, 7, 0x42, 0x102, 53, 0x700},
      // a service id taken: 1 is used, 2 is free; a PID below 51 that is free is kept
      {"next free id", 2, 1, 0x20, 0x103, 0, 0, 2, 0x20, 0x103, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Prog p = Add(r.ch, r.sid, r.pmt, r.video, r.es_ecm, r.ps_ecm);
    ASSERT_EQ(TSP_ConstructOutputTSByAddProg(p.index, cam_, db()), ZT_SUCCESS);
    EXPECT_EQ(In(p.index).u16NewServiceID, r.want_sid);
    EXPECT_EQ(In(p.index).u16NewPMTPID, r.want_pmt);
    EXPECT_EQ(In(p.index).u16NewPCRPID, r.want_video);
    EXPECT_EQ(NewPID(In(p.index).u16PCRIndex), r.want_video);
    EXPECT_EQ(NewPID(p.video), r.want_video);
    if (r.es_ecm != 0) {
      EXPECT_EQ(NewPID(p.es_ecm), r.want_es_ecm);
    }
    if (r.ps_ecm != 0) {
      EXPECT_EQ(NewPID(p.ps_ecm), r.want_ps_ecm);
    }
  }
  EXPECT_EQ(db()->pOutputTS[cam_].u16ProgramNum, 5);

  // The remapped programme's output records carry both PIDs and point back at the input.
  U16 op = 0;
  ASSERT_EQ(TSP_GetOutputProgIndexBySrcProgIndex(In(1).u16Index, cam_, db(), &op), ZT_SUCCESS);
  const Output_TSProgram& o = db()->pOutputProgram[op];
  EXPECT_EQ(o.u16OldServiceID, 5);
  EXPECT_EQ(o.u16ServiceID, 1);
  EXPECT_EQ(o.u16OldPMTPID, 0x40);
  EXPECT_EQ(o.u16PMTPID, 51);
  EXPECT_EQ(o.u16PCRPID, 52);
  EXPECT_EQ(o.u8PMTVersionNumber, 1);
  EXPECT_EQ(o.u16SourceChannelID, 0);
  EXPECT_EQ(o.u8SourceSlotID, kOwnSlot);
  const Output_TSPID& es = db()->pOutputPID[o.u16PIDIndex];
  EXPECT_EQ(es.u8PIDType, PID_TYPE_ESPID);
  EXPECT_EQ(es.u16OldPID, 0x100);
  EXPECT_EQ(es.u16PID, 52);
  EXPECT_EQ(es.u32ProgramIndex, op);
  EXPECT_EQ(es.u32TSIndex, cam_);
  EXPECT_EQ(es.u32PIDIndex, INDEX_INVALID_VALUE);
  EXPECT_EQ(db()->pOutputPID[o.u16PCRIndex].u8PIDType, PID_TYPE_PCRPID);
  EXPECT_EQ(db()->pOutputPID[o.u16PCRIndex].u16PID, 52);
}

TEST_F(TspRemapTest, AProgrammeIsAddedOnceAndPCRsOutsideTheMapAreKept) {
  const Prog p = Add(0, 9, 0x40, 0x100);
  ASSERT_EQ(TSP_ConstructOutputTSByAddProg(p.index, cam_, db()), ZT_SUCCESS);
  db()->pInputProgram[p.index].u16NewPMTPID = 0x1234;  // a second call must not decide again
  ASSERT_EQ(TSP_ConstructOutputTSByAddProg(p.index, cam_, db()), ZT_SUCCESS);
  EXPECT_TRUE(Logged("already exists"));
  EXPECT_EQ(In(p.index).u16NewPMTPID, 0x1234);
  EXPECT_EQ(db()->pOutputTS[cam_].u16ProgramNum, 1);

  // No PCR record: no PCR output record; 0x1FFF stays, and so does a deleted PCR's 0xFFFF.
  for (U16 pcr : {U16(0x1FFF), U16(0xFFFF)}) {
    const U16 q = AddProg(db(), ts_[1], static_cast<U16>(pcr & 0xFF), 0x50);
    db()->pInputProgram[q].u16PCRPID = pcr;
    AddES(db(), q, 0x100, 0x02);
    ASSERT_EQ(TSP_ConstructOutputTSByAddProg(q, cam_, db()), ZT_SUCCESS);
    U16 oq = 0;
    ASSERT_EQ(TSP_GetOutputProgIndexBySrcProgIndex(q, cam_, db(), &oq), ZT_SUCCESS);
    EXPECT_EQ(db()->pOutputProgram[oq].u16PCRIndex, INDEX_INVALID_VALUE);
    EXPECT_EQ(db()->pOutputProgram[oq].u16PCRPID, pcr);
  }
}

TEST_F(TspRemapTest, EveryPIDFrom51To8190TakenFails2054) {
  // Fill the CAM stream with programmes whose PMT, PCR and ES PIDs cover 51..8190.
  const U16 src = AddProg(db(), ts_[2], 1, 0x30);
  const U16 src_pid = AddES(db(), src, 0x31, 0x02);
  U32 next = MIN_CONFLICT_PID_ALLOCATION;
  for (U16 sid = 100; next <= MAX_CONFLICT_PID_ALLOCATION; ++sid) {
    const U16 op = AddOutProg(db(), cam_, src, sid);
    ASSERT_NE(op, INDEX_INVALID_VALUE);
    db()->pOutputProgram[op].u16PMTPID = static_cast<U16>(next++);
    db()->pOutputProgram[op].u16PCRPID = static_cast<U16>(next <= MAX_CONFLICT_PID_ALLOCATION ? next++ : 0x1FFF);
    for (int k = 0; k < 290 && next <= MAX_CONFLICT_PID_ALLOCATION; ++k)
      ASSERT_NE(AddOutPID(db(), src_pid, cam_, OutChain::kProgES, op, static_cast<U16>(next++)), INDEX_INVALID_VALUE);
  }
  const Prog p = Add(0, 7, 0x20, 0x100);  // its PMT 0x20 is free, its video is not
  EXPECT_EQ(TSP_ConstructOutputTSByAddProg(p.index, cam_, db()), ZT_ERR_TSP_TS_ERROR);
  EXPECT_TRUE(Logged("No free PID"));
  EXPECT_EQ(In(p.index).u16NewPMTPID, 0x20);     // decided before the failure, kept
  EXPECT_EQ(In(p.index).u16NewPCRPID, 0);        // nothing stored for the failing one
  U16 op = 0;
  EXPECT_EQ(TSP_GetOutputProgIndexBySrcProgIndex(p.index, cam_, db(), &op), ZT_ERR_TSP_NOT_EXIST);
}

TEST_F(TspRemapTest, TSLevelPIDsAndArgumentChecks) {
  const U16 emm = AddEMM(db(), ts_[0], 0x80);
  const U16 emm2 = AddEMM(db(), ts_[1], 0x80);
  ASSERT_EQ(TSP_ConstructOutputTSByAddPID(PID_TYPE_EMMPID, emm, cam_, db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_ConstructOutputTSByAddPID(PID_TYPE_EMMPID, emm2, cam_, db()), ZT_SUCCESS);
  EXPECT_EQ(NewPID(emm), 0x80);
  EXPECT_EQ(NewPID(emm2), 51);
  const Output_TSStream& ts = db()->pOutputTS[cam_];
  ASSERT_EQ(ts.u16EMMPIDNumber, 2);
  const Output_TSPID& first = db()->pOutputPID[ts.u16EMMPIDIndex];
  EXPECT_EQ(first.u16ProgramID, INDEX_INVALID_VALUE);
  EXPECT_EQ(first.u32ProgramIndex, INDEX_INVALID_VALUE);
  EXPECT_EQ(db()->pOutputPID[first.u32NextPIDIndex].u16PID, 51);

  const U16 es = AddES(db(), AddProg(db(), ts_[0], 3), 0x90, 0x02);
  EXPECT_EQ(TSP_AddPID2OutputTS(PID_TYPE_ESPID, es, cam_, db()), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_AddPID2OutputProg(PID_TYPE_EMMPID, es, 0, db()), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_TRUE(Logged("Input Error,u8PIDType[3]"));
  std::vector<PIDUseInfo> map(TSP_PID_MAP_SIZE);
  EXPECT_EQ(TSP_CheckPIDConflict(PID_TYPE_ESPID, 0xFFF0, db(), map.data()), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_CheckPIDConflict(PID_TYPE_PMTPID, 0xFFF0, db(), map.data()), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_ConstructOutputTSByAddProg(0, 99, db()), ZT_ERR_TSP_INPUT_PARAM);
}

TEST_F(TspRemapTest, DeletionKeepsChainsWhole) {
  // Programme with two ES (the first with two ES ECMs), a PS ECM and a PCR record.
  const Prog a = Add(0, 1, 0x40, 0x100, 0x600, 0x700);
  AddESECM(db(), a.video, 0x601);
  AddES(db(), a.index, 0x101, 0x03);
  const Prog b = Add(1, 2, 0x41, 0x110);
  ASSERT_EQ(TSP_ConstructOutputTSByAddProg(a.index, cam_, db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_ConstructOutputTSByAddProg(b.index, cam_, db()), ZT_SUCCESS);
  U16 oa = 0, ob = 0;
  ASSERT_EQ(TSP_GetOutputProgIndexBySrcProgIndex(a.index, cam_, db(), &oa), ZT_SUCCESS);
  ASSERT_EQ(TSP_GetOutputProgIndexBySrcProgIndex(b.index, cam_, db(), &ob), ZT_SUCCESS);
  auto valid_pids = [&] {
    unsigned n = 0;
    for (U32 i = 0; i < db()->u32OutputPIDNumber; ++i) n += db()->pOutputPID[i].u8ValidFlag;
    return n;
  };
  EXPECT_EQ(valid_pids(), 6u + 2u);

  IndexInfoList l;
  ASSERT_EQ(TSP_GetOutProgESPIDIndexList(oa, db(), &l), ZT_SUCCESS);
  const U16 video = l.aru16IndexList[0], audio = l.aru16IndexList[1];
  U16 prev = 0;
  ASSERT_EQ(TSP_GetPrevOutputPIDIndex(audio, db(), &prev), ZT_SUCCESS);
  EXPECT_EQ(prev, video);
  ASSERT_EQ(TSP_DelOutputPID(video, db()), ZT_SUCCESS);  // with its two ES ECMs
  ASSERT_EQ(TSP_GetOutProgESPIDIndexList(oa, db(), &l), ZT_SUCCESS);
  EXPECT_EQ(Indexes(l), std::vector<U16>{audio});
  ASSERT_EQ(TSP_GetPrevOutputPIDIndex(audio, db(), &prev), ZT_SUCCESS);
  EXPECT_EQ(prev, INDEX_INVALID_VALUE);
  EXPECT_EQ(valid_pids(), 5u);

  const U16 pcr = db()->pOutputProgram[oa].u16PCRIndex;
  ASSERT_EQ(TSP_GetPrevOutputPIDIndex(pcr, db(), &prev), ZT_SUCCESS);
  EXPECT_EQ(prev, INDEX_INVALID_VALUE);
  ASSERT_EQ(TSP_DelOutputPID(pcr, db()), ZT_SUCCESS);
  EXPECT_EQ(db()->pOutputProgram[oa].u16PCRPID, 0x1FFF);
  EXPECT_EQ(db()->pOutputProgram[oa].u16PCRIndex, INDEX_INVALID_VALUE);

  ASSERT_EQ(TSP_GetPrevOutputProgIndex(ob, db(), &prev), ZT_SUCCESS);
  EXPECT_EQ(prev, oa);
  ASSERT_EQ(TSP_DelOutputProg(oa, db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_GetOutTSProgIndexList(cam_, db(), &l), ZT_SUCCESS);
  EXPECT_EQ(Indexes(l), std::vector<U16>{ob});
  EXPECT_EQ(valid_pids(), 2u);
  EXPECT_EQ(db()->pOutputProgram[oa].u8ValidFlag, 0);
  EXPECT_EQ(TSP_GetPrevOutputPIDIndex(video, db(), &prev), ZT_ERR_TSP_TS_ERROR);  // a freed record
}

TEST_F(TspRemapTest, ConsoleDumpNamesEachSection) {
  const Prog a = Add(0, 1, 0x40, 0x100, 0x600);
  ASSERT_EQ(TSP_ConstructOutputTSByAddProg(a.index, cam_, db()), ZT_SUCCESS);
  hal::set_console_capture(true);
  hal::clear_console_capture();
  PrintOutputTS(cam_, db());
  PrintOutputTS(1, db());
  const std::string out = hal::console_capture();
  hal::set_console_capture(false);
  for (const char* line : {"statr print OutTS[0]\r\n", "Slot[6],Ch[0],Prog[1][0],EMM[0][65535],Ohter[0][65535]\r\n",
                           "    start print prog info:ProgNum[1]\r\n", "        start print es info:ESNum[1]\r\n",
                           "            start print esecm info:ESECMNum[1]\r\n", "    end print prog info\r\n",
                           "statr print OutTS[1]\r\nTS is invalid\r\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

}  // namespace
