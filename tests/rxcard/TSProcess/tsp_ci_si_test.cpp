// PSI regeneration of the CAM output streams: the SI insertion table after a regeneration,
// its packets reassembled per PID and decoded by libdvbpsi; tables left out when their record
// cannot be filled; the regeneration beside the send thread.
#include <atomic>
#include <thread>
#include <vector>

#include "SIprocess/sip_insert.h"
#include "TSProcess/tsp_ci_si.h"
#include "dvbpsi_oracle.h"
#include "tsp_fixture.h"

namespace {

using namespace tsp_build;

struct Entry {
  U16 pid;
  std::vector<tsb::Packet> packets;
};

// The entries of one output TS in chain order, each with its TS packets (unit bytes 8..195).
std::vector<Entry> Entries(U16 out_ts) {
  std::vector<Entry> out;
  SSD_MutexLock();
  const SIPacket_t* t = SSD_GetSIPacketParamHandle();
  for (U16 e = t->aru16OutTSSIInfo[out_ts]; e < SI_BUFFER_COUNT; e = t->arstSIPacketInfo[e].stList.u16NextIndex) {
    const SIPacketInfo_t& si = t->arstSIPacketInfo[e];
    Entry x{si.u16PID, {}};
    for (U16 k = si.u16TSPacketIndex; k < SI_BUFFER_COUNT; k = t->arstTSPacketInfo[k].stList.u16NextIndex) {
      U8 unit[PACKET_LENGTH_ZENTOR];
      for (int w = 0; w < 49; ++w)
        for (int b = 0; b < 4; ++b) unit[4 * w + b] = static_cast<U8>(t->arstTSPacketInfo[k].aru32TSPacket[w] >> (24 - 8 * b));
      tsb::Packet p;
      std::copy(unit + PACKET_HEADER_LEN, unit + PACKET_LENGTH_ZENTOR, p.begin());
      x.packets.push_back(p);
    }
    out.push_back(x);
  }
  SSD_MutexUnlock();
  return out;
}

std::vector<U16> Pids(const std::vector<Entry>& es) {
  std::vector<U16> v;
  for (const Entry& e : es) v.push_back(e.pid);
  return v;
}

oracle::Decoded Decode(const std::vector<Entry>& es) {
  std::vector<tsb::Packet> all;
  for (const Entry& e : es) all.insert(all.end(), e.packets.begin(), e.packets.end());
  return oracle::Decode(all);
}

class CiSiTest : public TspTest {
 protected:
  void SetUp() override {
    TspTest::SetUp();
    SIP_Init();
    in_ts_ = AddTS(db(), 0);
  }
  // An output TS for the CAM: TS id, network id and version of its own.
  U16 OutTS(U16 cam, U8 version = 7) {
    U16 out = INDEX_INVALID_VALUE;
    EXPECT_EQ(TSP_ConstructNullOutputTS(cam, db(), &out), ZT_SUCCESS);
    Output_TSStream& t = db()->pOutputTS[out];
    t.u16TransportStreamID = static_cast<U16>(0x700 + cam);
    t.u16OriginalNetworkID = 0x2233;
    t.u8VersionNumber = version;
    return out;
  }
  // A remapped programme: service sid, PMT pmt, PCR/video pmt+1 with an ECM on it, audio pmt+2,
  // a programme-level ECM pmt+3; its own PMT version is 30.
  U16 OutProg(U16 out_ts, U16 sid, U16 pmt) {
    const U16 in = AddProg(db(), in_ts_, sid, 0x100);
    const U16 in_v = AddES(db(), in, 0x101, 0x1B);
    const U16 in_a = AddES(db(), in, 0x102, 0x0F);
    const U16 in_e = AddPSECM(db(), in, 0x103);
    const U16 o = AddOutProg(db(), out_ts, in, sid);
    Output_TSProgram& op = db()->pOutputProgram[o];
    op.u16PMTPID = pmt;
    op.u16PCRPID = static_cast<U16>(pmt + 1);
    op.u8PMTVersionNumber = 30;
    op.u8ServiceType = 1;
    op.u8RunningStatus = 4;
    op.u8ServiceNameLen = 3;
    memcpy(op.aru8ServiceName, "One", 3);
    op.u8ServiceProviderLen = 2;
    memcpy(op.aru8ServiceProvider, "ZT", 2);
    const U8 info[] = {0x0E, 0x03, 0xC0, 0x12, 0x34};  // maximum bitrate
    op.u16ProgramInfoLength = sizeof info;
    memcpy(op.aru8ProgramInfo, info, sizeof info);
    const U16 v = AddOutPID(db(), in_v, out_ts, OutChain::kProgES, o, static_cast<U16>(pmt + 1));
    AddOutPID(db(), in_a, out_ts, OutChain::kProgES, o, static_cast<U16>(pmt + 2));
    const U16 ecm = AddOutPID(db(), in_e, out_ts, OutChain::kProgPSECM, o, static_cast<U16>(pmt + 3));
    db()->pOutputPID[ecm].u16CASID = 0x0B00;
    const U16 es_ecm = AddOutPID(db(), in_e, out_ts, OutChain::kESECM, v, static_cast<U16>(pmt + 4));
    db()->pOutputPID[es_ecm].u16CASID = 0x0B01;
    return o;
  }
  void Emm(U16 out_ts, U16 pid, U16 casid) {
    const U16 in = AddEMM(db(), in_ts_, 0x80);
    const U16 o = AddOutPID(db(), in, out_ts, OutChain::kTSEMM, out_ts, pid);
    db()->pOutputPID[o].u16CASID = casid;
  }
  U16 in_ts_ = 0;
};

TEST_F(CiSiTest, StreamTablesCarryTheRemappedRecordsAndTheStreamVersion) {
  const U16 out0 = OutTS(0, 7);
  OutProg(out0, 0x501, 0x600);
  OutProg(out0, 0x502, 0x610);
  Emm(out0, 0x90, 0x0B00);
  const U16 out1 = OutTS(1, 3);
  OutProg(out1, 0x601, 0x700);
  db()->pOutputTS[out1].u8BypassFlag = 1;

  ASSERT_EQ(TSP_ConstructSITableOfCIOutput(db()), ZT_SUCCESS);
  const std::vector<Entry> es = Entries(out0);
  EXPECT_EQ(Pids(es), (std::vector<U16>{0x0, 0x1, 0x11, 0x600, 0x610}));
  EXPECT_TRUE(Entries(out1).empty());  // bypassed: passes the CAM unchanged

  const oracle::Decoded d = Decode(es);
  EXPECT_EQ(d.pat.tsid, 0x700);
  EXPECT_EQ(d.pat.version, 7);
  EXPECT_EQ(d.pat.programs, (std::vector<std::pair<uint16_t, uint16_t>>{{0x501, 0x600}, {0x502, 0x610}}));
  ASSERT_TRUE(d.has_cat);
  EXPECT_EQ(d.cat, (std::vector<oracle::Ca>{{0x0B00, 0x90}}));
  ASSERT_TRUE(d.has_sdt);
  EXPECT_EQ(d.sdt.tsid, 0x700);
  EXPECT_EQ(d.sdt.onid, 0x2233);
  EXPECT_EQ(d.sdt.version, 7);
  ASSERT_EQ(d.sdt.services.size(), 2u);
  EXPECT_EQ(d.sdt.services[1].sid, 0x502);
  EXPECT_EQ(d.sdt.services[1].name, "One");
  EXPECT_EQ(d.sdt.services[1].provider, "ZT");
  EXPECT_EQ(d.sdt.services[1].running, 4);
  ASSERT_EQ(d.pmts.size(), 2u);
  for (U16 base : {0x600, 0x610}) {
    SCOPED_TRACE(base);
    const oracle::Pmt& m = d.pmts.at(base == 0x600 ? 0x501 : 0x502);
    EXPECT_EQ(m.version, 7);  // the stream's, not the programme's 30
    EXPECT_EQ(m.pcr, base + 1);
    // CA descriptors reach the section only in the stored descriptor bytes.
    EXPECT_EQ(m.loop, (tsb::Bytes{0x0E, 0x03, 0xC0, 0x12, 0x34}));
    ASSERT_EQ(m.es.size(), 2u);
    EXPECT_EQ(m.es[0].type, 0x1B);
    EXPECT_EQ(m.es[0].pid, base + 1);
    EXPECT_EQ(m.es[1].pid, base + 2);
    EXPECT_EQ(m.es[1].type, 0x0F);
  }
  // The record's CA lists hold the remapped ECM PIDs.
  static PMTTable_t rec;
  ASSERT_EQ(TSP_GetOutputPMTTable(db()->pOutputTS[out0].u16ProgramIndex, db(), &rec), ZT_SUCCESS);
  ASSERT_EQ(rec.u8CaSysNum, 1);
  EXPECT_EQ(rec.arstCaInfo[0].u16CaSysID, 0x0B00);
  EXPECT_EQ(rec.arstCaInfo[0].u16EcmPid, 0x603);
  ASSERT_EQ(rec.arstPMTESInfo[0].u8CaSysNum, 1);
  EXPECT_EQ(rec.arstPMTESInfo[0].arstCaInfo[0].u16CaSysID, 0x0B01);
  EXPECT_EQ(rec.arstPMTESInfo[0].arstCaInfo[0].u16EcmPid, 0x604);
  EXPECT_EQ(rec.arstPMTESInfo[1].u8CaSysNum, 0);

  // One send pass hands the FPGA every unit of CAM 0's stream, headed with stream 250.
  const size_t kept = zt_sim::rxfpga::rx_fpga().si_units().size();
  SSD_MutexLock();
  SSD_SendBroadcastSI();
  SSD_MutexUnlock();
  const auto units = zt_sim::rxfpga::rx_fpga().si_units();
  std::vector<tsb::Packet> sent;
  for (size_t i = kept; i < units.size(); ++i) {
    ASSERT_EQ(units[i].size(), PACKET_LENGTH_ZENTOR);
    EXPECT_EQ(units[i][1], 250u);
    EXPECT_EQ(units[i][0] & 3u, 0u);
    tsb::Packet p;
    std::copy(units[i].begin() + PACKET_HEADER_LEN, units[i].end(), p.begin());
    sent.push_back(p);
  }
  const oracle::Decoded on_card = oracle::Decode(sent);
  EXPECT_EQ(on_card.pat.programs, d.pat.programs);
  EXPECT_EQ(on_card.pmts.size(), 2u);
  EXPECT_TRUE(on_card.has_cat);
  EXPECT_EQ(on_card.sdt.services.size(), 2u);

  // A second run starts from an empty table: the same entries, not twice as many.
  ASSERT_EQ(TSP_ConstructSITableOfCIOutput(db()), ZT_SUCCESS);
  EXPECT_EQ(Pids(Entries(out0)), (std::vector<U16>{0x0, 0x1, 0x11, 0x600, 0x610}));
  EXPECT_EQ(SSD_GetSendInterval(), 1);
}

// Each case damages one record of CAM 0's stream (two programmes, no EMM) and states which
// tables are inserted; CAM 1's stream (one programme) is built in every case where CAM 0's
// regeneration completes.
TEST_F(CiSiTest, TablesWhoseRecordCannotBeFilledAreLeftOut) {
  struct Case {
    const char* what;
    void (*damage)(TSInfo*, U16 out0, U16 prog_b);
    std::vector<U16> cam0;
    ztErrCode result;
    const char* message;
  };
  const Case cases[] = {
      {"intact: PAT, SDT and two PMTs, no CAT", [](TSInfo*, U16, U16) {}, {0x0, 0x11, 0x600, 0x610}, ZT_SUCCESS,
       nullptr},
      {"no output TS for CAM 0", [](TSInfo* p, U16 o, U16) { p->pOutputTS[o].u8ValidFlag = 0; }, {}, ZT_SUCCESS,
       "TSP_GetOutputTSIndex Error"},
      {"ES descriptors beyond the record: that PMT left out, PAT still lists it",
       [](TSInfo* p, U16, U16 b) { p->pOutputPID[p->pOutputProgram[b].u16PIDIndex].u16ESInfoLength = 189; },
       {0x0, 0x11, 0x600}, ZT_SUCCESS, "u16ProgramInfoLength[189] out of rang"},
      {"SDT descriptors beyond the record: SDT left out, not built short of a service",
       [](TSInfo* p, U16, U16 b) { p->pOutputProgram[b].u16SDTInfoLength = 200; }, {0x0, 0x600, 0x610}, ZT_SUCCESS,
       "u16SDTInfoLength[200] out of rang"},
      {"service name beyond the record: SDT left out",
       [](TSInfo* p, U16, U16 b) { p->pOutputProgram[b].u8ServiceNameLen = 33; }, {0x0, 0x600, 0x610}, ZT_SUCCESS,
       "out of rang"},
      {"programme list broken: no PAT without programmes, the regeneration fails",
       [](TSInfo* p, U16 o, U16) { p->pOutputTS[o].u16ProgramNum = 3; }, {}, ZT_ERR_TSP_ARRAY_INDEX_OUT_OF_RANGE,
       "TSP_ConstructSITable Error"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TearDown();
    SetUp();
    const U16 out0 = OutTS(0, 9);
    OutProg(out0, 0x501, 0x600);
    const U16 b = OutProg(out0, 0x502, 0x610);
    const U16 out1 = OutTS(1, 2);
    OutProg(out1, 0x601, 0x700);
    k.damage(db(), out0, b);
    hal::clear_syslog_capture();
    const ztErrCode rc = TSP_ConstructSITableOfCIOutput(db());
    if (k.result == ZT_SUCCESS) {
      EXPECT_EQ(rc, ZT_SUCCESS);
    } else {
      EXPECT_NE(rc, ZT_SUCCESS);
    }
    EXPECT_EQ(Pids(Entries(out0)), k.cam0);
    EXPECT_EQ(Pids(Entries(out1)),
              rc == ZT_SUCCESS ? (std::vector<U16>{0x0, 0x11, 0x700}) : std::vector<U16>{});
    if (k.message != nullptr) {
      EXPECT_TRUE(Logged(k.message));
    }
    // Whatever was inserted decodes, each with the stream's version.
    const oracle::Decoded d = Decode(Entries(out0));
    for (const auto& [sid, m] : d.pmts) EXPECT_EQ(m.version, 9) << sid;
    if (!k.cam0.empty()) {
      EXPECT_EQ(d.pat.programs.size(), 2u);
    }
  }
}

TEST_F(CiSiTest, ArgumentChecks) {
  EXPECT_EQ(TSP_ConstructSITableOfCIOutput(nullptr), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_TRUE(Logged("Input Error:pstParamTS"));
  const U16 out0 = OutTS(0);
  const U16 past = static_cast<U16>(db()->u32OutputTSNumber);
  for (auto f : {TSP_ConstructSITable, TSP_ConstructPAT, TSP_ConstructCAT, TSP_ConstructSDT, TSP_ConstructPMTs}) {
    EXPECT_EQ(f(past, db()), ZT_ERR_TSP_INPUT_PARAM);
    EXPECT_EQ(f(out0, nullptr), ZT_ERR_TSP_INPUT_PARAM);
  }
  PATTable_t pat;
  PMTTable_t* pmt = new PMTTable_t;
  EXPECT_EQ(TSP_GetOutputPATTable(past, db(), &pat), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_GetOutputPATTable(out0, db(), nullptr), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_GetOutputPMTTable(static_cast<U16>(db()->u32OutputProgramNumber), db(), pmt), ZT_ERR_TSP_INPUT_PARAM);
  delete pmt;
  // An output TS without programmes or EMM PIDs gets nothing.
  ASSERT_EQ(TSP_ConstructSITableOfCIOutput(db()), ZT_SUCCESS);
  EXPECT_TRUE(Entries(out0).empty());
}

// The send thread's pass takes the SI lock and the register lock inside it while regenerations
// run from another thread under the database lock: lock order TS database, SI, FPGA.
TEST_F(CiSiTest, RegenerationBesideTheSendPass) {
  const U16 out0 = OutTS(0);
  OutProg(out0, 0x501, 0x600);
  Emm(out0, 0x90, 0x0B00);
  constexpr int kRounds = 30;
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
    EXPECT_EQ(TSP_ConstructSITableOfCIOutput(db()), ZT_SUCCESS);
    TSP_MutexUnlock();
  }
  done.store(true);
  sender.join();
  EXPECT_EQ(Pids(Entries(out0)), (std::vector<U16>{0x0, 0x1, 0x11, 0x600}));
}

}  // namespace
