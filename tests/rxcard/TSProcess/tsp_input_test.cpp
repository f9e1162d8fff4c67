// Input record lists: free records and growth, chain getters, last and previous members,
// look-ups, appends and the four deletions, also over damaged links.
#include <set>

#include "hal/paths.h"
#include "sandbox.h"
#include "tsp_fixture.h"

namespace {

using namespace tsp_build;

// A TS with n programmes linked in index order (programme records 0..n-1).
U16 TSWithProgs(TSInfo* p, U16 channel, U32 n) {
  const U16 ts = AddTS(p, channel);
  IndexInfoList l;
  for (U32 done = 0; done < n; done += 100) {
    const U32 batch = n - done < 100 ? n - done : 100;
    EXPECT_EQ(TSP_GetUnusedInputProgIndexList(&l, p, batch), ZT_SUCCESS);
    for (U32 i = 0; i < l.u16IndexListNum; ++i) {
      TSP_InitInputProgram(ts, l.aru16IndexList[i], p);
      EXPECT_EQ(TSP_AddProgToInputTS(ts, l.aru16IndexList[i], p), ZT_SUCCESS);
    }
  }
  return ts;
}

TEST_F(TspTest, ChainGetterLimitsAndCounts) {
  struct Case {
    const char* name;
    U32 chain;
    int count_delta;  // stored count minus chain length
    ztErrCode rc;
    U32 listed;
  } cases[] = {
      {"299 programmes", 299, 0, ZT_SUCCESS, 299},
      {"300 programmes", 300, 0, ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE, 300},
      {"count 3, chain 2", 2, 1, ZT_ERR_TSP_TS_ERROR, 2},
      {"count 1, chain 2", 2, -1, ZT_ERR_TSP_TS_ERROR, 2},
  };
  for (const Case& c : cases) {
    TSInfoInitNum none{};
    ASSERT_EQ(TSP_InitTSInfo(db(), &none), ZT_SUCCESS);
    hal::clear_syslog_capture();
    const U16 ts = TSWithProgs(db(), 0, c.chain);
    db()->pInputTS[ts].u16ProgramNum = static_cast<U16>(db()->pInputTS[ts].u16ProgramNum + c.count_delta);
    IndexInfoList l;
    EXPECT_EQ(TSP_GetInTSProgIndexList(ts, db(), &l), c.rc) << c.name;
    EXPECT_EQ(l.u16IndexListNum, c.listed) << c.name;
    if (c.rc == ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE) {
      EXPECT_TRUE(Logged("Too many Prog")) << c.name;
    }
    if (c.rc == ZT_ERR_TSP_TS_ERROR) {
      EXPECT_TRUE(Logged("!= u16ProgramNum[")) << c.name;
    }
  }
}

TEST_F(TspTest, EmptyAndLoopedChains) {
  const U16 ts = AddTS(db(), 0);
  IndexInfoList l;
  // A count of 0 gives an empty list whatever the head says.
  db()->pInputTS[ts].u16ProgramIndex = 5;
  EXPECT_EQ(TSP_GetInTSProgIndexList(ts, db(), &l), ZT_SUCCESS);
  EXPECT_EQ(l.u16IndexListNum, 0);
  // A chain that loops (as a damaged file can hold) ends at the list limit.
  db()->pInputTS[ts].u16ProgramNum = 2;
  db()->pInputTS[ts].u16ProgramIndex = 3;
  db()->pInputProgram[3].u16NextIndex = 4;
  db()->pInputProgram[4].u16NextIndex = 3;
  EXPECT_EQ(TSP_GetInTSProgIndexList(ts, db(), &l), ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE);
  // A link beyond the array ends the walk.
  db()->pInputProgram[4].u16NextIndex = 40000;
  EXPECT_EQ(TSP_GetInTSProgIndexList(ts, db(), &l), ZT_SUCCESS);
  EXPECT_EQ(Indexes(l), (std::vector<U16>{3, 4}));
  // Owner index at or beyond its array.
  EXPECT_EQ(TSP_GetInTSProgIndexList(8, db(), &l), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_GetInPIDESECMPIDIndexList(600, db(), &l), ZT_ERR_TSP_INPUT_PARAM);
}

TEST_F(TspTest, FreeRecordsGrowAndStop) {
  IndexInfoList l;
  l.u16IndexListNum = 7;
  EXPECT_EQ(TSP_GetUnusedInputProgIndexList(&l, db(), 0), ZT_SUCCESS);
  EXPECT_EQ(l.u16IndexListNum, 7);  // untouched
  EXPECT_EQ(TSP_GetUnusedInputProgIndexList(&l, db(), 301), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_GetUnusedInputProgIndexList(nullptr, db(), 1), ZT_ERR_TSP_INPUT_PARAM);

  struct Case {
    const char* name;
    ztErrCode (*getter)(IndexInfoList*, TSInfo*, U32);
    U32 need;
    const U32* cap;
    U32 grown;
  } cases[] = {
      {"programmes", TSP_GetUnusedInputProgIndexList, 150, &db()->u32InputProgramNumber, 200},
      {"PIDs", TSP_GetUnusedInputPIDIndexList, 300, &db()->u32InputPIDNumber, 600},
      {"tables", TSP_GetUnusedInputTableIndexList, 120, &db()->u32InputTableNumber, 150},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.getter(&l, db(), c.need), ZT_SUCCESS) << c.name;
    EXPECT_EQ(*c.cap, c.grown) << c.name;
    EXPECT_EQ(l.u16IndexListNum, c.need);
    EXPECT_EQ(l.aru16IndexList[0], 0);
    EXPECT_EQ(l.aru16IndexList[c.need - 1], c.need - 1);
  }
  // Growth finds the free records above the used ones.
  for (U32 i = 0; i < 600; ++i) db()->pInputPID[i].u8ValidFlag = 1;
  EXPECT_EQ(TSP_GetUnusedInputPIDIndexList(&l, db(), 2), ZT_SUCCESS);
  EXPECT_EQ(db()->u32InputPIDNumber, 1100u);
  EXPECT_EQ(Indexes(l), (std::vector<U16>{600, 601}));

  for (U16 c = 0; c < 8; ++c) ASSERT_NE(AddTS(db(), c), INDEX_INVALID_VALUE);
  hal::clear_syslog_capture();
  EXPECT_EQ(TSP_GetUnusedInputTSIndexList(&l, db(), 1), ZT_ERR_TSP_RESOURCE_NOT_ENOUGH);
  EXPECT_TRUE(Logged("Null TS not enough"));
  EXPECT_EQ(db()->u32InputTSNumber, 8u);
}

// Indexes are U16 with 0xFFFF for none: growth stops at 65535 records instead of wrapping.
TEST_F(TspTest, GrowthStopsAtTheIndexLimit) {
  TSInfoInitNum n{};
  n.u32ProgramNumber = 65450;
  ASSERT_EQ(TSP_InitTSInfo(db(), &n), ZT_SUCCESS);
  for (U32 i = 0; i < 65450; ++i) db()->pInputProgram[i].u8ValidFlag = 1;
  IndexInfoList l;
  EXPECT_EQ(TSP_GetUnusedInputProgIndexList(&l, db(), 85), ZT_SUCCESS);
  EXPECT_EQ(db()->u32InputProgramNumber, 65535u);
  EXPECT_EQ(l.aru16IndexList[84], 65534);
  EXPECT_EQ(TSP_GetUnusedInputProgIndexList(&l, db(), 86), ZT_ERR_TSP_RESOURCE_NOT_ENOUGH);
  EXPECT_EQ(db()->u32InputProgramNumber, 65535u);
}

TEST_F(TspTest, LookupsAndNeighbours) {
  const U16 ts0 = AddTS(db(), 0);
  const U16 ts1 = AddTS(db(), 1);
  const U16 a = AddFullProg(db(), ts1, 10);
  const U16 b = AddFullProg(db(), ts1, 11);
  U16 out = 0;
  EXPECT_EQ(TSP_GetInputTSIndex(1, db(), &out), ZT_SUCCESS);
  EXPECT_EQ(out, ts1);
  EXPECT_EQ(TSP_GetInputTSIndex(2, db(), &out), ZT_ERR_TSP_NOT_EXIST);
  EXPECT_EQ(TSP_GetInputProgIndex(ts1, 11, db(), &out), ZT_SUCCESS);
  EXPECT_EQ(out, b);
  EXPECT_EQ(TSP_GetInputProgIndex(ts0, 11, db(), &out), ZT_ERR_TSP_NOT_EXIST);
  EXPECT_TRUE(Logged("Error:ServiceID[11] not found in u16InTSIndex[0]"));
  EXPECT_EQ(TSP_GetInTSLastProgIndex(ts1, db(), &out), ZT_SUCCESS);
  EXPECT_EQ(out, b);
  EXPECT_EQ(TSP_GetInTSLastEMMPIDIndex(ts1, db(), &out), ZT_SUCCESS);
  EXPECT_EQ(out, 0xFFFF);

  const U16 video = db()->pInputProgram[a].u16PIDIndex;
  const U16 audio = db()->pInputPID[video].u16NextIndex;
  struct Case {
    const char* name;
    U16 pid;
    ztErrCode rc;
    U16 prev;
  } cases[] = {
      {"list head", video, ZT_ERR_TSP_NOT_EXIST, 0},
      {"second ES", audio, ZT_SUCCESS, video},
      {"PCR", db()->pInputProgram[a].u16PCRIndex, ZT_ERR_TSP_NOT_EXIST, 0},
      {"ES ECM head", db()->pInputPID[video].u16ESECMPIDIndex, ZT_ERR_TSP_NOT_EXIST, 0},
  };
  for (const Case& c : cases) {
    U16 prev = 0;
    EXPECT_EQ(TSP_GetPrevPIDIndex(c.pid, db(), &prev), c.rc) << c.name;
    if (c.rc == ZT_SUCCESS) {
      EXPECT_EQ(prev, c.prev) << c.name;
    }
  }
  // A PID missing from its list, and one of unknown type.
  const U16 stray = NewPID(db(), PID_TYPE_ESPID, a, 0x999);
  EXPECT_EQ(TSP_GetPrevPIDIndex(stray, db(), &out), ZT_ERR_TSP_TS_ERROR);
  db()->pInputPID[stray].u8PIDType = 9;
  EXPECT_EQ(TSP_GetPrevPIDIndex(stray, db(), &out), ZT_ERR_TSP_TS_ERROR);
  EXPECT_TRUE(Logged("unknown pid type"));
  EXPECT_EQ(TSP_GetPrevProgIndex(b, db(), &out), ZT_SUCCESS);
  EXPECT_EQ(out, a);
  EXPECT_EQ(TSP_GetPrevProgIndex(a, db(), &out), ZT_ERR_TSP_NOT_EXIST);

  EXPECT_EQ(TSP_GetVideoPIDIndex(a, db(), &out), ZT_SUCCESS);
  EXPECT_EQ(out, video);
  db()->pInputPID[video].u8StreamType = 0x03;
  EXPECT_EQ(TSP_GetVideoPIDIndex(a, db(), &out), ZT_ERR_TSP_NOT_EXIST);
}

TEST_F(TspTest, AppendsAndNITList) {
  const U16 ts = AddTS(db(), 0);
  const U16 first = AddProg(db(), ts, 1);
  const U16 second = AddProg(db(), ts, 2);
  EXPECT_EQ(db()->pInputProgram[first].u16NextIndex, second);
  EXPECT_EQ(db()->pInputTS[ts].u16ProgramNum, 2);
  const U16 e1 = AddEMM(db(), ts, 0x20), e2 = AddEMM(db(), ts, 0x21);
  const U16 o1 = AddOther(db(), ts, 0x30);
  IndexInfoList l;
  EXPECT_EQ(TSP_GetInTSEMMPIDIndexList(ts, db(), &l), ZT_SUCCESS);
  EXPECT_EQ(Indexes(l), (std::vector<U16>{e1, e2}));
  EXPECT_EQ(TSP_GetInTSOtherPIDIndexList(ts, db(), &l), ZT_SUCCESS);
  EXPECT_EQ(Indexes(l), (std::vector<U16>{o1}));
  // A damaged list refuses the append.
  db()->pInputTS[ts].u16EMMPIDNumber = 5;
  EXPECT_EQ(TSP_AddEMMPIDToInputTS(ts, 100, db()), ZT_ERR_TSP_TS_ERROR);
  EXPECT_TRUE(Logged("TSP_GetInTSLastEMMPIDIndex Error:enErrCode[00000806]"));

  EXPECT_EQ(TSP_GetInTSNITTableIndexList(ts, db(), &l), ZT_SUCCESS);
  EXPECT_EQ(l.u16IndexListNum, 0);
  EXPECT_TRUE(Logged("ts NIT index invalid"));
  const U16 n0 = AddNIT(db(), ts, 0), n1 = AddNIT(db(), ts, 1);
  EXPECT_EQ(TSP_GetInTSNITTableIndexList(ts, db(), &l), ZT_SUCCESS);
  EXPECT_EQ(Indexes(l), (std::vector<U16>{n0, n1}));
  EXPECT_TRUE(Logged("intput nit Table num:2"));
  db()->pInputTable[n1].u16NextIndex = n0;  // looped
  EXPECT_EQ(TSP_GetInTSNITTableIndexList(ts, db(), &l), ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE);
}

size_t ValidPIDs(const TSInfo* p) {
  size_t n = 0;
  for (U32 i = 0; i < p->u32InputPIDNumber; ++i) n += p->pInputPID[i].u8ValidFlag == 1;
  return n;
}

TEST_F(TspTest, Deletions) {
  const U16 ts = AddTS(db(), 0);
  const U16 a = AddFullProg(db(), ts, 1);
  const U16 b = AddFullProg(db(), ts, 2);
  AddEMM(db(), ts, 0x20);
  AddOther(db(), ts, 0x30);
  AddNIT(db(), ts, 0);
  AddNIT(db(), ts, 1);
  EXPECT_EQ(ValidPIDs(db()), 12u);

  // An ES PID with its ES ECM PIDs: three records freed, the programme's count lowered.
  const U16 video = db()->pInputProgram[a].u16PIDIndex;
  AddESECM(db(), video, 0x1F0);
  const U16 audio = db()->pInputPID[video].u16NextIndex;
  EXPECT_EQ(TSP_DelInputPID(video, db()), ZT_SUCCESS);
  EXPECT_EQ(ValidPIDs(db()), 10u);
  EXPECT_EQ(db()->pInputProgram[a].u16ESNumber, 1);
  EXPECT_EQ(db()->pInputProgram[a].u16PIDIndex, audio);
  // The PCR PID: its programme forgets it.
  const U16 pcr = db()->pInputProgram[a].u16PCRIndex;
  EXPECT_EQ(TSP_DelInputPID(pcr, db()), ZT_SUCCESS);
  EXPECT_EQ(db()->pInputProgram[a].u16PCRIndex, 0xFFFF);
  EXPECT_EQ(db()->pInputProgram[a].u16PCRPID, 0xFFFF);
  EXPECT_EQ(db()->pInputPID[pcr].u8ValidFlag, 0);

  // The head programme: the second becomes the head; its routes were removed first.
  EXPECT_EQ(TSP_DelInputProg(a, db()), ZT_SUCCESS);
  EXPECT_EQ(db()->pInputTS[ts].u16ProgramIndex, b);
  EXPECT_EQ(db()->pInputTS[ts].u16ProgramNum, 1);
  EXPECT_EQ(db()->pInputProgram[a].u8ValidFlag, 0);

  // A routing failure stops the deletion before anything is freed: b goes to channel 1 of
  // slot 3, and with no chassis link the delete message cannot be sent.
  TSP_SetChassisLink(nullptr);
  db()->pInputProgram[b].aru8DestSlot[0] = 3;
  db()->pInputProgram[b].aru32DestChannel[0][0] = 2;
  TSP_GetDestSlotRecord()[0] = 3;
  EXPECT_EQ(TSP_DelInputProg(b, db()), ZT_ERR_SOCKET_CONNECT_FAIL);
  EXPECT_EQ(db()->pInputProgram[b].u8ValidFlag, 1);
  EXPECT_EQ(db()->pInputProgram[b].aru8DestSlot[0], 3);  // the route is restored
  db()->pInputProgram[b].aru8DestSlot[0] = 0xFF;
  db()->pInputProgram[b].aru32DestChannel[0][0] = 0;
  TSP_ResetDestSlotRecord();

  // The whole TS: every record below it, its NIT sections included.
  EXPECT_EQ(TSP_DelInputTS(ts, db()), ZT_SUCCESS);
  EXPECT_EQ(ValidPIDs(db()), 0u);
  for (U32 i = 0; i < db()->u32InputTableNumber; ++i) EXPECT_EQ(db()->pInputTable[i].u8ValidFlag, 0);
  const std::vector<U8> zero(sizeof(Input_TSStream), 0);
  EXPECT_EQ(memcmp(&db()->pInputTS[ts], zero.data(), zero.size()), 0);
}

// Damaged links must not make a deletion free records of another owner or recurse forever.
TEST_F(TspTest, DeletionsOverDamagedLinks) {
  const U16 ts0 = AddTS(db(), 0);
  const U16 ts1 = AddTS(db(), 1);
  const U16 keep = AddFullProg(db(), ts1, 5);
  const U16 prog = AddFullProg(db(), ts0, 6);
  const size_t before = ValidPIDs(db());
  struct Case {
    const char* name;
    void (*damage)(TSInfo*, U16 prog, U16 keep);
  } cases[] = {
      {"ES ECM chain naming its own ES",
       [](TSInfo* p, U16 pr, U16) {
         const U16 es = p->pInputProgram[pr].u16PIDIndex;
         p->pInputPID[es].u16ESECMPIDIndex = es;
         p->pInputPID[es].u16ESECMPIDNumber = 1;
       }},
      {"ES chain leading into another programme",
       [](TSInfo* p, U16 pr, U16 k) {
         const U16 last = p->pInputPID[p->pInputProgram[pr].u16PIDIndex].u16NextIndex;
         p->pInputPID[last].u16NextIndex = p->pInputProgram[k].u16PIDIndex;
         p->pInputProgram[pr].u16ESNumber = 4;  // consistent count: only ownership tells
       }},
      {"PCR index naming another programme's PCR",
       [](TSInfo* p, U16 pr, U16 k) { p->pInputProgram[pr].u16PCRIndex = p->pInputProgram[k].u16PCRIndex; }},
  };
  for (const Case& c : cases) {
    // Work on a copy of the arrays so each case starts from the same database.
    std::vector<Input_TSPID> pids(db()->pInputPID, db()->pInputPID + db()->u32InputPIDNumber);
    std::vector<Input_TSProgram> progs(db()->pInputProgram, db()->pInputProgram + db()->u32InputProgramNumber);
    c.damage(db(), prog, keep);
    EXPECT_EQ(TSP_DelInputProg(prog, db()), ZT_ERR_TSP_TS_ERROR) << c.name;
    EXPECT_EQ(db()->pInputProgram[keep].u8ValidFlag, 1) << c.name;
    IndexInfoList l;
    EXPECT_EQ(TSP_GetInProgESPIDIndexList(keep, db(), &l), ZT_SUCCESS) << c.name;
    EXPECT_EQ(db()->pInputPID[db()->pInputProgram[keep].u16PCRIndex].u8ValidFlag, 1) << c.name;
    std::copy(pids.begin(), pids.end(), db()->pInputPID);
    std::copy(progs.begin(), progs.end(), db()->pInputProgram);
  }
  EXPECT_EQ(ValidPIDs(db()), before);
  // A looped NIT chain is freed once and the walk ends.
  const U16 n0 = AddNIT(db(), ts0, 0), n1 = AddNIT(db(), ts0, 1);
  const U16 other = AddNIT(db(), ts1, 0);
  db()->pInputTable[n1].u16NextIndex = n0;
  db()->pInputTable[n0].u16NextIndex = n1;
  EXPECT_EQ(TSP_DelInputTS(ts0, db()), ZT_SUCCESS);
  EXPECT_EQ(db()->pInputTable[n0].u8ValidFlag, 0);
  EXPECT_EQ(db()->pInputTable[other].u8ValidFlag, 1);
}

TEST_F(TspTest, DeleteByChannelTakesTheLockAndStores) {
  const std::string file = hal::path(FILE_NAME_TS_CONFIG);
  EXPECT_EQ(TSP_DelInputTSByChannel(3), ZT_SUCCESS);  // no TS: nothing stored
  EXPECT_FALSE(zt_test::exists(FILE_NAME_TS_CONFIG));
  // Each rewrite of the input tables commits all four with a pulse of the swap register.
  auto swaps = [] {
    size_t n = 0;
    for (const hal::RegAccess& a : hal::sim_fpga().trace()) n += a.write && a.reg == LUT_SWAP && a.value == 1;
    return n;
  };
  EXPECT_EQ(swaps(), 0u);
  const U16 ts = AddTS(db(), 3);
  AddFullProg(db(), ts, 1);
  EXPECT_EQ(TSP_DelInputTSByChannel(3), ZT_SUCCESS);
  EXPECT_EQ(db()->pInputTS[ts].u8ValidFlag, 0);
  EXPECT_TRUE(zt_test::exists(FILE_NAME_TS_CONFIG));
  EXPECT_EQ(swaps(), 4u);
  // The lock is released on every path: taking it here would hang otherwise.
  TSP_MutexLock();
  TSP_MutexUnlock();
}

}  // namespace
