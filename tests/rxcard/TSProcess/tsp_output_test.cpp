// CAM output model: output TS per CAM, free output records with growth, chain getters, the
// service-id and PID maps.
#include <vector>

#include "tsp_fixture.h"

namespace {

using namespace tsp_build;

TEST_F(TspTest, OutputTSPerCam) {
  U16 out = 0;
  // The CAM has no output TS until one is constructed, so the lookup fails first and succeeds
  // later in the test.
  EXPECT_EQ(TSP_GetOutputTSIndex(1, db(), &out), ZT_ERR_TSP_NOT_EXIST);
  ASSERT_EQ(TSP_ConstructNullOutputTS(1, db(), &out), ZT_SUCCESS);
  EXPECT_EQ(out, 0);
  const Output_TSStream& ts = db()->pOutputTS[0];
  EXPECT_EQ(ts.u8ValidFlag, 1);
  EXPECT_EQ(ts.u16ChannelID, 1);
  EXPECT_EQ(ts.u8SlotID, kOwnSlot);
  // 0xFFFF stands for no record in the index fields, since 0 is a valid index. A new output TS
  // starts with empty chains.
  EXPECT_EQ(ts.u16ProgramIndex, 0xFFFF);
  EXPECT_EQ(ts.u16OtherSDTIndex, 0xFFFF);
  EXPECT_EQ(ts.u16ProgramNum, 0);
  // Starts at 9 so that the expected 0 must have been written by the lookup.
  U16 found = 9;
  EXPECT_EQ(TSP_GetOutputTSIndex(1, db(), &found), ZT_SUCCESS);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(TSP_ConstructNullOutputTS(0, db(), &out), ZT_SUCCESS);
  EXPECT_EQ(out, 1);
  hal::clear_syslog_capture();
  // CAM 1 took record 0 and CAM 0 took record 1, which leaves none free. Unlike the programme and
  // PID records, output TS records do not grow: the call fails and the count stays at 2.
  EXPECT_EQ(TSP_ConstructNullOutputTS(0, db(), &out), ZT_ERR_TSP_RESOURCE_NOT_ENOUGH);
  EXPECT_TRUE(Logged("Null TS not enough"));
  EXPECT_TRUE(Logged("TSP_GetUnusedOutputTSIndexList Error:enErrCode[805]"));
  EXPECT_EQ(db()->u32OutputTSNumber, 2u);
  EXPECT_EQ(TSP_GetOutputTSIndex(0, nullptr, &out), ZT_ERR_TSP_INPUT_PARAM);
  // Index 2 is one past the two records. The refusal is checked through its log message.
  TSP_InitOutputTS(2, 0, db());
  EXPECT_TRUE(Logged("Input Error:pstParamTS["));
}

TEST_F(TspTest, OutputFreeRecordsGrow) {
  IndexInfoList l;
  struct Case {
    const char* name;
    ztErrCode (*getter)(IndexInfoList*, TSInfo*, U32);
    U32 need;
    // A pointer to the live count, not a copy, so reading it after the call shows the grown value.
    const U32* cap;
    U32 grown;
  } cases[] = {
      {"programmes", TSP_GetUnusedOutputProgIndexList, 51, &db()->u32OutputProgramNumber, 100},
      {"PIDs", TSP_GetUnusedOutputPIDIndexList, 300, &db()->u32OutputPIDNumber, 300},
      {"PIDs past 300", TSP_GetUnusedOutputPIDIndexList, 300, &db()->u32OutputPIDNumber, 800},
  };
  for (const Case& c : cases) {
    // The third case needs the 300 records of the second one taken. None is free then, so a
    // request for 300 more grows the table to 800.
    if (c.grown == 800)
      for (U32 i = 0; i < 300; ++i) db()->pOutputPID[i].u8ValidFlag = 1;
    EXPECT_EQ(c.getter(&l, db(), c.need), ZT_SUCCESS) << c.name;
    EXPECT_EQ(*c.cap, c.grown) << c.name;
    EXPECT_EQ(l.u16IndexListNum, c.need) << c.name;
  }
  // The list still holds the result of the last case. Records 0 to 299 are taken, so the first
  // free one is 300.
  EXPECT_EQ(l.aru16IndexList[0], 300);
  // A request for 300 is accepted above, while 301 is refused as an argument error before any
  // growth.
  EXPECT_EQ(TSP_GetUnusedOutputProgIndexList(&l, db(), 301), ZT_ERR_TSP_INPUT_PARAM);

  TSInfoInitNum n{};
  // Record indexes are 16 bits and 0xFFFF means none, so 65535 records, numbered 0 to 65534, are
  // the most that can be addressed. A full table of that size must fail and keep its count.
  n.u32OutputProgramNumber = 65535;
  ASSERT_EQ(TSP_InitTSInfo(db(), &n), ZT_SUCCESS);
  for (U32 i = 0; i < 65535; ++i) db()->pOutputProgram[i].u8ValidFlag = 1;
  EXPECT_EQ(TSP_GetUnusedOutputProgIndexList(&l, db(), 1), ZT_ERR_TSP_RESOURCE_NOT_ENOUGH);
  EXPECT_EQ(db()->u32OutputProgramNumber, 65535u);
}

struct Model {
  // Indexes into the model's tables: in_ts is the input TS and out the output TS. The progs list
  // keeps the output programmes in the order they were added, which is also their chain order.
  U16 ts, in_ts, out;
  std::vector<U16> progs;
};

// An input TS on channel 2 with n full programmes, each put into the output TS of CAM 0.
Model BuildModel(TSInfo* p, U32 n) {
  // Source programmes are added first, because each output record refers to its source. Output
  // service IDs run from 1 to n, and the tests rely on that.
  Model m{};
  m.in_ts = AddTS(p, 2);
  EXPECT_EQ(TSP_ConstructNullOutputTS(0, p, &m.out), ZT_SUCCESS);
  for (U32 i = 0; i < n; ++i) {
    const U16 in = AddFullProg(p, m.in_ts, static_cast<U16>((i + 1) * 16));
    const U16 op = AddOutProg(p, m.out, in, static_cast<U16>(i + 1));
    m.progs.push_back(op);
    const U16 video = p->pInputProgram[in].u16PIDIndex;
    const U16 audio = p->pInputPID[video].u16NextIndex;
    // The video goes in before the audio, so it is the first entry of the programme's ES chain.
    // Its returned index is needed as the parent of the ES ECM added next.
    const U16 oes = AddOutPID(p, video, m.out, OutChain::kProgES, op, p->pInputPID[video].u16PID);
    AddOutPID(p, p->pInputPID[video].u16ESECMPIDIndex, m.out, OutChain::kESECM, oes,
              p->pInputPID[p->pInputPID[video].u16ESECMPIDIndex].u16PID);
    AddOutPID(p, audio, m.out, OutChain::kProgES, op, p->pInputPID[audio].u16PID);
    // The programme ECMs share output PID 0x1F00, so a PID map of several programmes marks it
    // once.
    AddOutPID(p, p->pInputProgram[in].u16PSECMPIDIndex, m.out, OutChain::kProgPSECM, op, 0x1F00);
  }
  return m;
}

TEST_F(TspTest, OutputChainGetters) {
  Model m = BuildModel(db(), 3);
  IndexInfoList l;
  EXPECT_EQ(TSP_GetOutTSProgIndexList(m.out, db(), &l), ZT_SUCCESS);
  EXPECT_EQ(Indexes(l), m.progs);
  U16 last = 0;
  EXPECT_EQ(TSP_GetOutTSLastProgIndex(m.out, db(), &last), ZT_SUCCESS);
  EXPECT_EQ(last, m.progs[2]);
  EXPECT_EQ(TSP_GetOutProgESPIDIndexList(m.progs[1], db(), &l), ZT_SUCCESS);
  EXPECT_EQ(l.u16IndexListNum, 2);
  EXPECT_EQ(TSP_GetOutPIDLastESECMPIDIndex(l.aru16IndexList[0], db(), &last), ZT_SUCCESS);
  EXPECT_NE(last, 0xFFFF);
  // With no EMM in the output TS the getter still succeeds and reports 0xFFFF, so a caller has to
  // test the index as well as the code.
  EXPECT_EQ(TSP_GetOutTSLastEMMPIDIndex(m.out, db(), &last), ZT_SUCCESS);
  EXPECT_EQ(last, 0xFFFF);

  U16 op = 0;
  // The output programme keeps the index of its source programme in u16ProgramID, which is the key
  // for the search.
  const U16 src = db()->pOutputProgram[m.progs[2]].u16ProgramID;
  EXPECT_EQ(TSP_GetOutputProgIndexBySrcProgIndex(src, m.out, db(), &op), ZT_SUCCESS);
  EXPECT_EQ(op, m.progs[2]);
  // Index 99 is in range but is not the source of a programme here, so the result is not-exist and
  // the output becomes 0xFFFF. Index 100 fails the range check instead.
  EXPECT_EQ(TSP_GetOutputProgIndexBySrcProgIndex(99, m.out, db(), &op), ZT_ERR_TSP_NOT_EXIST);
  EXPECT_EQ(op, 0xFFFF);
  EXPECT_EQ(TSP_GetOutputProgIndexBySrcProgIndex(100, m.out, db(), &op), ZT_ERR_TSP_INPUT_PARAM);
  // A looped programme chain: the getter refuses it and the search by source ends.
  db()->pOutputProgram[m.progs[2]].u16NextProgramIndex = m.progs[0];
  EXPECT_EQ(TSP_GetOutTSProgIndexList(m.out, db(), &l), ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE);
  EXPECT_EQ(TSP_GetOutputProgIndexBySrcProgIndex(99, m.out, db(), &op), ZT_ERR_TSP_NOT_EXIST);
  // The chain is repaired so that the count check below meets only the damage it makes itself.
  db()->pOutputProgram[m.progs[2]].u16NextProgramIndex = 0xFFFF;

  // The chain still has two streams while the record claims three. The getter compares the two and
  // refuses the list when they differ.
  db()->pOutputProgram[m.progs[0]].u16ESNumber = 3;
  hal::clear_syslog_capture();
  EXPECT_EQ(TSP_GetOutProgESPIDIndexList(m.progs[0], db(), &l), ZT_ERR_TSP_TS_ERROR);
  EXPECT_TRUE(Logged("Error:ESPID Number Not the same,u16IndexListNum[2],u16ESNumber[3]"));
  EXPECT_EQ(TSP_GetOutProgESPIDIndexList(60000, db(), &l), ZT_ERR_TSP_INPUT_PARAM);
}

TEST_F(TspTest, OutputChainOf300Programmes) {
  Model m{};
  ASSERT_EQ(TSP_ConstructNullOutputTS(0, db(), &m.out), ZT_SUCCESS);
  const U16 in_ts = AddTS(db(), 0);
  const U16 in = AddProg(db(), in_ts, 1);
  // The output programmes share one source, because only the length of the output chain matters
  // here.
  for (U32 i = 0; i < 300; ++i) ASSERT_NE(AddOutProg(db(), m.out, in, static_cast<U16>(i)), 0xFFFF) << i;
  // Each append listed at most 299 before it; the whole chain of 300 is refused.
  IndexInfoList l;
  EXPECT_EQ(TSP_GetOutTSProgIndexList(m.out, db(), &l), ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE);
  EXPECT_TRUE(Logged("Error:u16OutTSIndex[0],Too many Prog"));
  EXPECT_EQ(db()->u32OutputProgramNumber, 300u);
}

TEST_F(TspTest, ServiceAndPIDMaps) {
  Model m = BuildModel(db(), 2);
  // The second programme's PCR is the null PID; its video stream was remapped to 0x700.
  Output_TSProgram& second = db()->pOutputProgram[m.progs[1]];
  // PID 0x1FFF as PCR means the programme has none, so the map must not mark the null PID as used.
  second.u16PCRPID = 0x1FFF;
  IndexInfoList es;
  ASSERT_EQ(TSP_GetOutProgESPIDIndexList(m.progs[1], db(), &es), ZT_SUCCESS);
  Output_TSPID& video = db()->pOutputPID[es.aru16IndexList[0]];
  // The source PID is saved before the remap, which changes only u16PID.
  const U16 src_pid = video.u16OldPID;
  video.u16PID = 0x700;

  std::vector<U32> sids(TSP_SERVICE_ID_MAP_WORDS, 0);
  EXPECT_EQ(TSP_GetServiceIDUseflagOfOutputTS(m.out, db(), sids.data()), ZT_SUCCESS);
  // Service ID n is bit n % 32 of word n / 32. IDs 1 and 2 therefore set bits 1 and 2 of word 0,
  // which is 0b110.
  EXPECT_EQ(sids[0], 0b110u);
  std::vector<PIDUseInfo> map(TSP_PID_MAP_SIZE, PIDUseInfo{});
  EXPECT_EQ(TSP_GetPIDUseFlagOfOutputTS(m.out, db(), map.data()), ZT_SUCCESS);
  EXPECT_EQ(map[0x1FFF].u8UseFlag, 0);
  EXPECT_EQ(map[0x700].u8UseFlag, 1);
  EXPECT_EQ(map[0x700].u16OldPID, src_pid);  // a remapped stream keeps its source PID
  EXPECT_EQ(map[0x700].u16SrcChannel, 2);
  // Only the new PID is occupied in the output, so the source PID of the remapped video stays
  // free.
  EXPECT_EQ(map[src_pid].u8UseFlag, 0);
  EXPECT_EQ(map[second.u16PMTPID].u16OldPID, second.u16OldPMTPID);
  EXPECT_EQ(map[0x1F00].u8UseFlag, 1);
  size_t used = 0;
  // Each flag is 0 or 1, so the sum is the number of different PIDs in use. The second programme
  // adds one fewer than the first because 0x1F00 is already marked.
  for (const PIDUseInfo& e : map) used += e.u8UseFlag;
  // Per programme: PMT, PCR (the video PID), video, its ECM, audio, PS ECM 0x1F00 (shared).
  EXPECT_EQ(used, 5u + 4u);

  EXPECT_EQ(TSP_GetPIDUseFlagOfOutputTS(m.out, db(), nullptr), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_GetServiceIDUseflagOfOutputTS(2, db(), sids.data()), ZT_ERR_TSP_INPUT_PARAM);
  // A damaged ES ECM count stops the PID map with the getter's code.
  video.u16ESECMPIDNumber = 7;
  EXPECT_EQ(TSP_GetPIDUseFlagOfOutputTS(m.out, db(), map.data()), ZT_ERR_TSP_TS_ERROR);
  EXPECT_TRUE(Logged("TSP_GetOutPIDESECMPIDIndexList Error:enErrCode[806]"));
}

}  // namespace
