// Destination entries and input lookup tables against the receiver FPGA model: golden register
// traces, the active tables after the swap, and the start-up restore.
#include <cstring>
#include <vector>

#include "SIprocess/sip_insert.h"
#include "Tuner/tuner_type.h"
#include "fpga/rx_fpga_lut.h"
#include "tsp_fixture.h"

namespace {

using namespace tsp_build;
namespace rx = zt_sim::rxfpga;

struct W {
  uint32_t reg, value;
  bool operator==(const W& o) const { return reg == o.reg && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const W& w) {
  return os << std::hex << "{0x" << w.reg << ", 0x" << w.value << "}";
}

// Writes to the destination-table and lookup-table registers, in order.
std::vector<W> LutWrites() {
  std::vector<W> out;
  for (const hal::RegAccess& a : hal::sim_fpga().trace())
    if (a.write && ((a.reg >= 0x120 && a.reg <= 0x125) || (a.reg >= 0x340 && a.reg <= 0x345)))
      out.push_back({a.reg, a.value});
  return out;
}

// The golden writes of one table, from the register list's word layouts.
void Destination(std::vector<W>& w, U32 lut, U32 ip, const U8* mac, U32 port) {
  w.insert(w.end(), {{0x121, 0x200 + lut}, {0x122, 0}, {0x123, ip}, {0x120, 0}, {0x120, 1}, {0x120, 0}});
  w.insert(w.end(), {{0x121, 0x300 + lut},
                     {0x122, U32{mac[0]} << 24 | U32{mac[1]} << 16 | U32{mac[2]} << 8 | mac[3]},
                     {0x123, U32{mac[4]} << 24 | U32{mac[5]} << 16 | port},
                     {0x120, 0},
                     {0x120, 1},
                     {0x120, 0}});
}
void Word(std::vector<W>& w, U32 addr, U32 data) {
  w.insert(w.end(), {{0x342, addr}, {0x343, data}, {0x341, 0}, {0x341, 1}, {0x341, 0}});
}
void Table(std::vector<W>& w, U32 lut, const std::vector<std::pair<U32, U32>>& entries) {
  for (U32 n = 0; n < entries.size(); ++n)
    Word(w, lut << 12 | n, 0x800000u | (entries[n].first << 13) | entries[n].second);
  for (U32 n = static_cast<U32>(entries.size()); n < 2048; ++n) Word(w, lut << 12 | n, 0);
  w.insert(w.end(), {{0x340, 0}, {0x340, 1}, {0x340, 0}});
}

const U8 kNoMac[6] = {0, 0, 0, 0, 0, 0};

// Resource records of the test chassis: address 192.168.1.(11 + slot), MAC as set per slot.
U8 g_mac[17][6];
U32 g_ip[17];

class LutTest : public TspTest {
 protected:
  void SetUp() override {
    TspTest::SetUp();
    for (U8 s = 0; s < 17; ++s) {
      g_ip[s] = 0xC0A8010Bu + s;
      const U8 mac[6] = {0x02, 0x4E, 0x71, 0x00, 0x00, s};
      memcpy(g_mac[s], mac, 6);
    }
    TSP_ChassisLink link{};
    link.getBoardIPAddress = [](U32 slot) { return slot < 17 ? g_ip[slot] : 0u; };
    link.getMACAddress = [](U8 slot, U8* mac) -> ztErrCode {
      if (slot < 17) memcpy(mac, g_mac[slot], 6);
      return ZT_SUCCESS;
    };
    TSP_SetChassisLink(&link);
    Tuner_SetTunerTypeForTest(TUNER_C);
  }
  void TearDown() override {
    Tuner_ResetForTest();
    TspTest::TearDown();
  }
  // Programme sid of TS ts with PCR pcr and ES PIDs es, routed to channel 0 of slot when
  // slot is legal.
  U16 Prog(U16 ts, U16 sid, U16 pcr, std::vector<U16> es, U8 slot = 0xFF) {
    const U16 p = AddProg(db(), ts, sid);
    for (U16 pid : es) AddES(db(), p, pid, 0x1B);
    if (pcr != 0xFFFF) SetPCR(db(), p, pcr);
    if (slot <= 16) Route(p, slot);
    return p;
  }
  void Route(U16 prog, U8 slot) {
    Input_TSProgram& p = db()->pInputProgram[prog];
    p.aru8DestSlot[0] = slot;
    p.aru32DestChannel[0][0] |= 1;
  }
  void RouteTS(U16 ts, U8 slot, bool bypass) {
    Input_TSStream& t = db()->pInputTS[ts];
    t.aru8DestSlot[0] = slot;
    t.aru32DestChannel[0][0] |= 1;
    if (bypass) t.aru32BypassFlag[0][0] |= 1;
  }
};

TEST_F(LutTest, OneTableWithTwoEntriesGoldenTrace) {
  const U16 ts = AddTS(db(), 0);
  Prog(ts, 1, 0x102, {0x102, 0x101}, 5);
  TSP_GetDestSlotRecord()[0] = 5;
  hal::sim_fpga().clear_trace();
  ASSERT_EQ(TSP_SetInputLUT(db()), ZT_SUCCESS);

  std::vector<W> want;
  Destination(want, 0, 0xC0A80110u, g_mac[5], 1234);
  Table(want, 0, {{0xFC, 0x101}, {0xFC, 0x102}});  // sorted by PID
  for (U32 lut = 1; lut < 4; ++lut) {
    Destination(want, lut, 0, kNoMac, 0);
    Table(want, lut, {});
  }
  const std::vector<W> got = LutWrites();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "write " << i;

  // What the FPGA holds after the swaps.
  rx::LutBlock& luts = rx::input_luts();
  EXPECT_EQ(luts.swaps(), 4u);
  EXPECT_EQ(luts.entries(0), (std::vector<std::pair<uint16_t, uint16_t>>{{0xFC, 0x101}, {0xFC, 0x102}}));
  EXPECT_EQ(luts.destination(0).ip, 0xC0A80110u);
  EXPECT_EQ(luts.destination(0).port, 1234);
  EXPECT_EQ(luts.destination(0).mac[5], 5);
  EXPECT_TRUE(luts.entries(1).empty());
}

// A free table, the MAC substitution against the update of one destination, and the safe form:
// an address the FPGA may not stream to is written as for a free table.
TEST_F(LutTest, DestinationWordsOfFreeSubstitutedAndRefusedAddresses) {
  const U16 ts = AddTS(db(), 0);
  Prog(ts, 1, 0x101, {0x101}, 5);
  TSP_GetDestSlotRecord()[1] = 5;
  const U8 foreign[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  memcpy(g_mac[5], foreign, 6);
  ASSERT_EQ(TSP_SetInputLUT(db()), ZT_SUCCESS);
  rx::LutBlock& luts = rx::input_luts();
  EXPECT_EQ(luts.destination(1).mac, (std::array<uint8_t, 6>{0x02, 0x4E, 0x71, 0xFF, 0xFF, 5}));
  for (U32 lut : {0u, 2u, 3u}) {  // free tables
    EXPECT_EQ(luts.destination(lut).ip, 0u);
    EXPECT_EQ(luts.destination(lut).port, 0u);
    EXPECT_EQ(luts.destination(lut).mac, (std::array<uint8_t, 6>{}));
    for (unsigned n = 0; n < 2048; ++n) ASSERT_EQ(luts.active_word(lut, n), 0u);
  }
  // The update writes the MAC as it is given, and only for a slot that owns a table.
  ASSERT_EQ(TSP_UpdateInputLUTInfo(5, 0xC0A80120u, foreign), ZT_SUCCESS);
  EXPECT_EQ(luts.destination(1).mac, (std::array<uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
  EXPECT_EQ(luts.destination(1).ip, 0xC0A80120u);
  EXPECT_TRUE(Logged("u8DestSlot[5] ip info changed,update LUTIPIfno"));
  hal::sim_fpga().clear_trace();
  EXPECT_EQ(TSP_UpdateInputLUTInfo(6, 0xC0A80121u, foreign), ZT_SUCCESS);
  EXPECT_TRUE(LutWrites().empty());
  EXPECT_EQ(TSP_UpdateInputLUTInfo(17, 0xC0A80121u, foreign), ZT_ERR_TSP_INPUT_PARAM);

  struct Case {
    const char* name;
    U32 ip;
    bool allowed;
  } cases[] = {{"another card of the subnet", 0xC0A80125u, true},
               {"the unspecified address", 0, false},
               {"the card's own address", 0xC0A80112u, false},
               {"the subnet's broadcast address", 0xC0A801FFu, false},
               {"another subnet", 0xC0A80205u, false},
               {"outside the chassis network", 0x08080808u, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hal::clear_syslog_capture();
    g_ip[5] = c.ip;
    ASSERT_EQ(TSP_SetInputLUT(db()), ZT_SUCCESS);
    EXPECT_EQ(luts.destination(1).ip, c.allowed ? c.ip : 0u);
    EXPECT_EQ(luts.destination(1).port, c.allowed ? 1234u : 0u);
    EXPECT_EQ(luts.destination(1).mac[0], c.allowed ? 0x02 : 0);
    EXPECT_EQ(Logged("not in the card's subnet"), !c.allowed);
    EXPECT_EQ(luts.entries(1).size(), 1u);  // the entries are written all the same
    ASSERT_EQ(TSP_UpdateInputLUTInfo(5, c.ip, g_mac[5]), ZT_SUCCESS);
    EXPECT_EQ(luts.destination(1).ip, c.allowed ? c.ip : 0u);
  }
  // Another interface address moves the subnet with it.
  TSP_SetOwnInterface(0xC0A80212u, 0xFFFFFF00u);
  ASSERT_EQ(TSP_UpdateInputLUTInfo(5, 0xC0A80205u, g_mac[5]), ZT_SUCCESS);
  EXPECT_EQ(luts.destination(1).ip, 0xC0A80205u);
}

TEST_F(LutTest, EntriesAndFlagsOfBypassMuxDescrambledAndSharedPcr) {
  const U16 ts0 = AddTS(db(), 0);  // multiplexed to slot 5 as a whole TS
  const U16 a = Prog(ts0, 1, 0x100, {0x101});
  const U16 b = Prog(ts0, 2, 0x100, {0x201});  // shares a's PCR PID
  const U16 c = Prog(ts0, 5, 0xFFFF, {0x501});
  db()->pInputProgram[c].u16PCRPID = 0xFFFF;  // its PCR was removed: no entry for a PID 0x1FFF
  AddEMM(db(), ts0, 0x30);
  AddOther(db(), ts0, 0x31);
  RouteTS(ts0, 5, false);
  const U16 ts1 = AddTS(db(), 1);  // bypassed to slot 5
  Prog(ts1, 3, 0x300, {0x301});
  RouteTS(ts1, 5, true);
  const U16 ts2 = AddTS(db(), 2);  // a programme descrambled by CAM 0
  const U16 d = Prog(ts2, 4, 0x400, {0x401, 0x402}, 5);
  db()->pInputProgram[d].u8CAMIndex = 0;
  U16 out = 0;
  ASSERT_EQ(TSP_ConstructNullOutputTS(0, db(), &out), ZT_SUCCESS);
  const U16 op = AddOutProg(db(), out, d, 40);
  db()->pOutputProgram[op].u16PCRPID = 0x1400;  // remapped in the CAM stream
  IndexInfoList es;
  ASSERT_EQ(TSP_GetInProgESPIDIndexList(d, db(), &es), ZT_SUCCESS);
  AddOutPID(db(), es.aru16IndexList[0], out, OutChain::kProgES, op, 0x1401);
  AddOutPID(db(), es.aru16IndexList[1], out, OutChain::kProgES, op, 0x1402);
  (void)a;
  (void)b;

  INPUTLutEntry e[MAX_INPUT_LUT_ENTRY_NUM];
  U16 n = 0;
  ASSERT_EQ(TSP_GetInputLUTEntry(5, db(), e, &n), ZT_SUCCESS);
  std::vector<std::pair<U16, U16>> got;
  for (U16 i = 0; i < n; ++i) got.emplace_back(e[i].u16SrcStream, e[i].u16SrcPID);
  // Collection order: CAM streams first, then the channels; one entry for the shared PCR,
  // nothing of the bypassed TS, nothing of the descrambled programme on its input stream.
  EXPECT_EQ(got, (std::vector<std::pair<U16, U16>>{{250, 0x1400}, {250, 0x1401}, {250, 0x1402}, {0xFC, 0x100},
                                                    {0xFC, 0x101}, {0xFC, 0x201}, {0xFC, 0x501}, {0xFC, 0x30},
                                                    {0xFC, 0x31}}));

  TSP_GetDestSlotRecord()[2] = 5;
  ASSERT_EQ(TSP_SetBypassAndMUXFlag(db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_SetInputLUT(db()), ZT_SUCCESS);
  rx::LutBlock& luts = rx::input_luts();
  EXPECT_EQ(luts.active_word(2, 0x800 + 0xFC), 1u);  // multiplexed
  EXPECT_EQ(luts.active_word(2, 0x800 + 0xFD), 2u);  // whole stream
  EXPECT_EQ(luts.active_word(2, 0x800 + 0xFE), 0u);  // its only programme is descrambled
  EXPECT_EQ(luts.active_word(2, 0x800 + 0xFF), 0u);  // no TS
  EXPECT_EQ(luts.active_word(2, 0x800 + 250), 1u);   // CAM 0 carries a programme of slot 5
  EXPECT_EQ(luts.active_word(2, 0x800 + 251), 0u);
  EXPECT_EQ(luts.entries(2).size(), 9u);
  EXPECT_EQ(luts.entries(2).front(), (std::pair<uint16_t, uint16_t>{0xFA, 0x1400}));  // sorted by stream

  // A free table's flag words are cleared, without a commit of their own.
  hal::sim_fpga().clear_trace();
  ASSERT_EQ(TSP_SetBypassAndMUXFlag(db()), ZT_SUCCESS);
  std::vector<W> table0;
  for (U32 s : {0xFCu, 0xFDu, 0xFEu, 0xFFu, 250u, 251u}) Word(table0, 0x800 | s, 0);
  const std::vector<W> got_w = LutWrites();
  ASSERT_GE(got_w.size(), table0.size());
  EXPECT_EQ(std::vector<W>(got_w.begin(), got_w.begin() + table0.size()), table0);
  for (const W& w : got_w) EXPECT_NE(w.reg, 0x340u);
}

TEST_F(LutTest, FreeToAirCardUsesItsStreamIdsAndWritesNoCamFlags) {
  Tuner_SetTunerTypeForTest(TUNER_S2_FTA);
  u8PortNum = 8;
  const U16 ts = AddTS(db(), 6);
  Prog(ts, 1, 0x101, {0x101}, 5);
  TSP_GetDestSlotRecord()[0] = 5;
  hal::sim_fpga().clear_trace();
  ASSERT_EQ(TSP_SetBypassAndMUXFlag(db()), ZT_SUCCESS);
  std::vector<U32> flag_addrs;
  for (const W& w : LutWrites())
    if (w.reg == 0x342 && (w.value & 0xFFF) >= 0x800 && (w.value >> 12) == 0) flag_addrs.push_back(w.value & 0xFF);
  EXPECT_EQ(flag_addrs, (std::vector<U32>{0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}));
  ASSERT_EQ(TSP_SetInputLUT(db()), ZT_SUCCESS);
  EXPECT_EQ(rx::input_luts().entries(0), (std::vector<std::pair<uint16_t, uint16_t>>{{0xFE, 0x101}}));
  EXPECT_EQ(rx::input_luts().active_word(0, 0x800 + 0xFE), 1u);
}

TEST_F(LutTest, A2049thCandidateIsDroppedBeforeSorting) {
  const U16 ts = AddTS(db(), 0);
  RouteTS(ts, 5, false);
  U16 pid = 0x20;
  for (int p = 0; p < 7; ++p) {  // 7 x 292 ES PIDs, the first one also the PCR
    const U16 prog = AddProg(db(), ts, static_cast<U16>(p + 1));
    for (int k = 0; k < 292; ++k) ASSERT_NE(AddES(db(), prog, pid++, 0x1B), INDEX_INVALID_VALUE);
    SetPCR(db(), prog, static_cast<U16>(pid - 292));
  }
  const U16 last = AddProg(db(), ts, 8);
  for (int k = 0; k < 4; ++k) AddES(db(), last, pid++, 0x1B);
  SetPCR(db(), last, static_cast<U16>(pid - 4));
  AddES(db(), last, 0x10, 0x1B);  // the 2049th candidate, the smallest PID of all
  INPUTLutEntry e[MAX_INPUT_LUT_ENTRY_NUM];
  U16 n = 0;
  ASSERT_EQ(TSP_GetInputLUTEntry(5, db(), e, &n), ZT_SUCCESS);
  ASSERT_EQ(n, 2048);
  TSP_SortInputLUTEntry(e, n);
  EXPECT_EQ(e[0].u16SrcPID, 0x20);
  for (U16 i = 1; i < n; ++i) ASSERT_LT(e[i - 1].u16SrcPID, e[i].u16SrcPID);
}

TEST_F(LutTest, RestoreOrderOfCallsAndWrites) {
  // ts0 goes to slot 3; its programme to slot 7; ts1 to slot 3 again and slot 9. A slot of a
  // PID record is not consulted.
  const U16 ts0 = AddTS(db(), 0);
  const U16 p0 = Prog(ts0, 1, 0x101, {0x101});
  RouteTS(ts0, 3, false);
  db()->pInputProgram[p0].aru8DestSlot[1] = 7;
  db()->pInputProgram[p0].aru32DestChannel[1][0] = 4;
  db()->pInputPID[db()->pInputProgram[p0].u16PIDIndex].aru8DestSlot[0] = 11;
  const U16 ts1 = AddTS(db(), 1);
  RouteTS(ts1, 3, true);
  db()->pInputTS[ts1].aru8DestSlot[1] = 9;
  db()->pInputTS[ts1].aru32DestChannel[1][0] = 1;
  // CAM 1 has an output TS with one programme: the CI host routes slot 1 through its module.
  const U16 pc = Prog(ts0, 2, 0x201, {0x201});
  U16 out = 0;
  ASSERT_EQ(TSP_ConstructNullOutputTS(1, db(), &out), ZT_SUCCESS);
  AddOutProg(db(), out, pc, 2);

  std::vector<std::string> order;
  auto mark = [&order](const char* what) {
    if (order.empty() || order.back() != what) order.emplace_back(what);
  };
  size_t seen = 0;
  auto flush_writes = [&] {
    const std::vector<hal::RegAccess> w = hal::sim_fpga().trace();
    for (; seen < w.size(); ++seen) {
      const hal::RegAccess& x = w[seen];
      if (!x.write) continue;
      if (x.reg == 0x342) mark((x.value & 0xFFF) >= 0x800 ? "flag words" : "entries");
      if (x.reg == 0x121) mark("destination");
      if (x.reg == 0x340 && x.value == 1) mark("swap");
      if (x.reg == 0x402) mark((x.value & 0x800) ? "CI output mapping" : "CI output bypass");
      if (x.reg == 0x400 && x.value == 1) mark("CI output swap");
      if (x.reg == CI1_BYPASS || x.reg == CI1_SID_SEL) mark("CAM routing (ZTCI_UpdateSetting)");
    }
  };
  TSP_NeighbourSetHook([&](TspNeighbour which) {
    flush_writes();
    static const char* names[] = {"ZTCI_UpdateSetting", "TSP_BypassAllTS2CIOutput", "TSP_SetCIOutputLUT",
                                  "(PSI regeneration)", "TSP_ClearScanFlagIfTSExist"};
    mark(names[static_cast<int>(which)]);
  });
  hal::sim_fpga().poke(CI1_BYPASS, 1);
  hal::sim_fpga().clear_trace();
  ASSERT_EQ(TSP_RestoreTSMUXInfo(), ZT_SUCCESS);
  flush_writes();
  EXPECT_EQ(order, (std::vector<std::string>{"CI output bypass", "CI output swap", "CI output mapping", "CI output swap", "flag words", "destination", "entries", "swap",
                                             "destination", "entries", "swap", "destination", "entries", "swap",
                                             "destination", "entries", "swap",
                                             "CAM routing (ZTCI_UpdateSetting)", "TSP_ClearScanFlagIfTSExist"}));
  const U8* owners = TSP_GetDestSlotRecord();
  EXPECT_EQ(std::vector<U8>(owners, owners + 4), (std::vector<U8>{3, 7, 9, 0xFF}));
  EXPECT_EQ(hal::sim_fpga().peek(CI1_BYPASS), 0u);
  EXPECT_EQ(hal::sim_fpga().peek(CI1_SID_SEL), 251u);
  // The PSI of CAM 1's stream was regenerated: PAT, SDT and the programme's PMT.
  {
    SSD_MutexLock();
    const SIPacket_t* t = SSD_GetSIPacketParamHandle();
    std::vector<U16> pids;
    for (U16 e = t->aru16OutTSSIInfo[out]; e < SI_BUFFER_COUNT; e = t->arstSIPacketInfo[e].stList.u16NextIndex)
      pids.push_back(t->arstSIPacketInfo[e].u16PID);
    SSD_MutexUnlock();
    EXPECT_EQ(pids, (std::vector<U16>{0x0, 0x11, db()->pOutputProgram[db()->pOutputTS[out].u16ProgramIndex].u16PMTPID}));
  }

  // A failing step ends the restore there: CAM 1's programme list no longer matches its count.
  TSP_NeighbourSetHook(nullptr);
  const U16 prog_num = db()->pOutputTS[out].u16ProgramNum;
  db()->pOutputTS[out].u16ProgramNum = 5;
  hal::sim_fpga().clear_trace();
  EXPECT_NE(TSP_RestoreTSMUXInfo(), ZT_SUCCESS);
  EXPECT_TRUE(Logged("TSP_ConstructSITable Error"));
  EXPECT_TRUE(LutWrites().empty());
  bool mapping_written = false;  // the CI output mapping table is not written either
  for (const hal::RegAccess& a : hal::sim_fpga().trace())
    mapping_written |= a.write && a.reg == 0x402 && (a.value & 0x800) != 0;
  EXPECT_FALSE(mapping_written);

  // With all four tables taken, a further slot gets none and the restore goes on.
  db()->pOutputTS[out].u16ProgramNum = prog_num;
  const U8 more[4] = {12, 13, 3, 0xFF};
  EXPECT_EQ(TSP_RestoreDestSlotRecord(more), ZT_SUCCESS);
  EXPECT_EQ(std::vector<U8>(owners, owners + 4), (std::vector<U8>{3, 7, 9, 12}));
}

TEST_F(LutTest, DebugDumpReadsTheActiveTable) {
  const U16 ts = AddTS(db(), 0);
  Prog(ts, 1, 0x101, {0x101}, 5);
  TSP_GetDestSlotRecord()[3] = 5;
  ASSERT_EQ(TSP_SetBypassAndMUXFlag(db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_SetInputLUT(db()), ZT_SUCCESS);
  TSP_DebugPrintLUTInfo(3);
  EXPECT_TRUE(Logged("Addr[00003000],Data[009F8101]"));
  EXPECT_TRUE(Logged("Addr[000038FC],Data[00000001]"));
  EXPECT_TRUE(Logged("Addr[00000203],IP[192.168.1.16]"));
  EXPECT_TRUE(Logged("MAC[024E71000005],Port[1234]"));
  TSP_DebugPrintLUTInfo(4);
  EXPECT_TRUE(Logged("Input Error:u8LUTIndex[4]"));
}

}  // namespace
