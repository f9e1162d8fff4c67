// Clear-TS flags, the stream monitor report and the CI PID report against the receiver FPGA
// model; the monitor's per-PID counts are checked against tshark on the same stream.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "TSProcess/tsp_monitor.h"
#include "sandbox.h"
#include "tsp_fixture.h"

namespace {

using zt_sim::rxfpga::TsPacket;
using zt_sim::rxfpga::rx_fpga;
using namespace tsp_build;

// Reads fixed-size packets until a read comes up short, so a trailing partial packet is dropped. A
// file that cannot be opened gives an empty vector, not an error.
std::vector<TsPacket> ReadTs(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<TsPacket> out;
  TsPacket p;
  while (in.read(reinterpret_cast<char*>(p.data()), p.size())) out.push_back(p);
  return out;
}

// The PID is 13 bits: the low five of byte 1 and the whole of byte 2. The mask removes the error,
// unit-start and priority flags, so bytes 0x41 0x00 give 0x100.
U16 PidOf(const TsPacket& p) { return static_cast<U16>(((p[1] & 0x1F) << 8) | p[2]); }

// Builds a payload-only packet with the flags in byte 1 clear. The PID has to stay below 0x2000,
// since higher bits would land in those flags. The continuity counter wraps at four bits, so 17 is
// stored as 1.
TsPacket Packet(U16 pid, U8 cc) {
  TsPacket p{};
  p[0] = 0x47;
  p[1] = static_cast<U8>(pid >> 8);
  p[2] = static_cast<U8>(pid);
  p[3] = static_cast<U8>(0x10 | (cc & 0x0F));
  return p;
}

// Both bounds are inclusive and the accesses keep the order in which they were traced, which lets
// a test check a register sequence exactly.
std::vector<hal::RegAccess> TraceIn(uint32_t lo, uint32_t hi) {
  std::vector<hal::RegAccess> out;
  for (const auto& a : hal::sim_fpga().trace())
    if (a.reg >= lo && a.reg <= hi) out.push_back(a);
  return out;
}

class TspMonitorTest : public TspTest {
 protected:
  // The port count and the clear-TS flags outlive a test object. A set on a channel at or past the
  // port count is refused, so the count is raised to the maximum before the flags are cleared;
  // with four ports the flags of channels 4 and up would keep an earlier value.
  void SetUp() override {
    TspTest::SetUp();
    for (U8 c = 0; c < MAX_INPUT_CHANNEL_NUM; ++c) {
      u8PortNum = MAX_INPUT_CHANNEL_NUM;
      TSP_SetClearTSFlag(c, FALSE);
    }
    u8PortNum = 4;
  }
};

// ---- clear-TS flags ----

TEST_F(TspMonitorTest, ClearFlagsFollowThePortCount) {
  struct Case { U8 ports, channel; BOOL expect; };
  // Each port count is tried with a channel inside it and with the first channel past it. The set
  // for channel 4 is refused with four ports and accepted with eight.
  for (const Case c : {Case{4, 3, TRUE}, Case{4, 4, FALSE}, Case{8, 4, TRUE}, Case{8, 8, FALSE}}) {
    u8PortNum = c.ports;
    TSP_SetClearTSFlag(c.channel, TRUE);
    EXPECT_EQ(TSP_IsClearTS(c.channel), c.expect) << int(c.ports) << "/" << int(c.channel);
    u8PortNum = 8;
    // A refused set left the flag as it was, even once the port exists.
    if (c.channel < 8) {
      EXPECT_EQ(TSP_IsClearTS(c.channel), c.expect) << int(c.channel);
    }
    // Eight ports are in force here, so the flag of channel 3 or 4 really is cleared and the next
    // case starts from FALSE.
    TSP_SetClearTSFlag(c.channel, FALSE);
  }
}

// ---- CI PID report ----

class TspCIPIDTest : public TspMonitorTest {
 protected:
  // A descrambled programme on CAM cam: video (or audio only), its PIDs moved by 0x800 in the
  // CAM stream.
  U16 AddCAMProg(U16 ts, U16 sid, U8 cam, bool video = true) {
    // The moved PIDs follow from the service ID: for sid 1 the video goes from 0x101 to 0x901 and
    // the audio from 0x201 to 0xA01. The audio is added before the video, so the order of adding
    // does not by itself put the video first.
    const U16 prog = AddProg(db(), ts, sid, static_cast<U16>(0x40 + sid));
    db()->pInputProgram[prog].u8CAMIndex = cam;
    db()->pInputProgram[prog].u8ServiceNameLen = 3;
    std::memcpy(db()->pInputProgram[prog].aru8ServiceName, "S", 1);
    const U16 audio = AddES(db(), prog, static_cast<U16>(0x200 + sid), 0x03);
    db()->pInputPID[audio].u16NewPID = static_cast<U16>(0xA00 + sid);
    if (video) {
      const U16 v = AddES(db(), prog, static_cast<U16>(0x100 + sid), 0x02);
      db()->pInputPID[v].u16NewPID = static_cast<U16>(0x900 + sid);
    }
    return prog;
  }
};

TEST_F(TspCIPIDTest, WatchesMainPIDsInTheCAMStreamAndReadsTheirStatus) {
  // The input streams sit on channels 0 and 2. Programmes of CAM 0 are put on both, because the
  // report for a CAM has to gather them across input channels.
  const U16 ts0 = AddTS(db(), 0), ts2 = AddTS(db(), 2);
  AddCAMProg(ts0, 1, 0);
  AddCAMProg(ts0, 2, 1);  // another CAM
  AddProg(db(), ts0, 3);  // no ES
  // Index 2 is the programme just added, the third record handed out. It belongs to CAM 0 but has
  // no elementary stream to watch, so it must yield no entry.
  db()->pInputProgram[2].u8CAMIndex = 0;
  AddCAMProg(ts2, 4, 0, /*video=*/false);
  // The descramble state is set on the PIDs as they appear in the CAM stream, 0x901 and 0xA04, not
  // on the source PIDs 0x101 and 0x204.
  rx_fpga().set_descrambled(0x900 + 1, true);
  rx_fpga().set_descrambled(0xA00 + 4, true);
  hal::sim_fpga().poke(CI_PID_DETECT0_A + 2, 0x1234);  // a detector without entry keeps its PID
  hal::sim_fpga().clear_trace();

  PID_INFO_4_CI_t info[MAX_PID_NUM_FOR_CI_MONITOR];
  // The count starts at a value the call cannot be expected to return, so an untouched output
  // would show.
  U8 n = 0xFF;
  ASSERT_EQ(TSP_GetCIPIDInfo(0, info, &n, db()), ZT_SUCCESS);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(info[0].u16Channel, 0);
  EXPECT_EQ(info[0].u16ServiceID, 1);
  EXPECT_EQ(info[0].u16PID, 0x101);
  EXPECT_EQ(info[0].u16NewPID, 0x901);
  EXPECT_EQ(info[0].u8PIDType, VIDEO_PID);
  EXPECT_EQ(info[0].aru8ServiceName[0], 'S');
  EXPECT_EQ(info[1].u16Channel, 2);
  EXPECT_EQ(info[1].u16PID, 0x204);  // no video: the first ES
  EXPECT_EQ(info[1].u8PIDType, AUDIO_PID);
  EXPECT_EQ(info[0].u8DescrambleStatus, 1);
  EXPECT_EQ(info[1].u8DescrambleStatus, 1);

  const auto t = TraceIn(CI0_PES_CLR, CI1_PES_STS);
  // The order matters: the clear register gets 0, 0xFF and 0, then one detector is loaded for each
  // entry, and only then is the status read, once for both entries.
  const std::vector<std::pair<bool, uint32_t>> want = {
      {true, CI0_PES_CLR}, {true, CI0_PES_CLR}, {true, CI0_PES_CLR},
      {true, CI_PID_DETECT0_A}, {true, CI_PID_DETECT0_A + 1}, {false, CI0_PES_STS}};
  ASSERT_EQ(t.size(), want.size());
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(std::make_pair(t[i].write, t[i].reg), want[i]) << i;
  EXPECT_EQ(t[0].value, 0u);
  EXPECT_EQ(t[1].value, 0xFFu);
  EXPECT_EQ(t[2].value, 0u);
  EXPECT_EQ(t[3].value, 0x901u);
  EXPECT_EQ(t[4].value, 0xA04u);
  // The status says something about the new PIDs only after packets have had time to pass, so at
  // least 200 ms must lie between the last detector write and the read.
  EXPECT_GE(t[5].time_us - t[4].time_us, 200'000u);
  EXPECT_EQ(hal::sim_fpga().peek(CI_PID_DETECT0_A + 2), 0x1234u);
  // The three writes to the clear register make a single pulse, which the model counts as one
  // clear.
  EXPECT_EQ(rx_fpga().pes_clears(0), 1u);
}

TEST_F(TspCIPIDTest, NineProgrammesGiveEightAndAnEmptyCAMTouchesNoRegister) {
  const U16 ts = AddTS(db(), 1);
  // Nine programmes on CAM 1 are one more than the report holds. The ninth is left out and the
  // call still succeeds.
  for (U16 sid = 1; sid <= 9; ++sid) AddCAMProg(ts, sid, 1);
  PID_INFO_4_CI_t info[MAX_PID_NUM_FOR_CI_MONITOR];
  U8 n = 0;
  ASSERT_EQ(TSP_GetCIPIDInfo(1, info, &n, db()), ZT_SUCCESS);
  ASSERT_EQ(n, 8);
  for (U8 j = 0; j < 8; ++j) {
    EXPECT_EQ(info[j].u16ServiceID, j + 1);
    // CAM 1 has its own detector bank. Detector j belongs to entry j, so entry 0 (service 1) has
    // 0x901 and entry 7 (service 8) has 0x908.
    EXPECT_EQ(hal::sim_fpga().peek(CI_PID_DETECT0_B + j), 0x900u + j + 1);
  }

  hal::sim_fpga().clear_trace();
  n = 0xFF;
  // No programme uses CAM 0, so the count is written as 0 and the call returns before any register
  // access, the clear pulse and the status read included.
  ASSERT_EQ(TSP_GetCIPIDInfo(0, info, &n, db()), ZT_SUCCESS);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(hal::sim_fpga().trace().empty());
}

TEST_F(TspCIPIDTest, RefusesABadCAMOrNullArguments) {
  PID_INFO_4_CI_t info[MAX_PID_NUM_FOR_CI_MONITOR];
  U8 n = 0;
  // CAMs 0 and 1 are accepted elsewhere in these tests, so 2 is the first index out of range. The
  // calls after it use CAM 0 and make one pointer null at a time, so each refusal has a single
  // cause.
  EXPECT_EQ(TSP_GetCIPIDInfo(2, info, &n, db()), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_GetCIPIDInfo(0, nullptr, &n, db()), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_GetCIPIDInfo(0, info, nullptr, db()), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_GetCIPIDInfo(0, info, &n, nullptr), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_TRUE(Logged("Input Error:arstPIDInfo["));
}

// ---- stream monitor ----

struct Oracle {
  // A drop is counted once for each packet on which tshark reports a discontinuity. Two packets
  // lost in a row therefore add one, not two.
  std::map<U16, unsigned> packets, cc_drops;
};

// Packet and continuity-error counts per PID as tshark's MPEG TS dissector finds them.
bool TsharkCounts(const std::string& file, Oracle& o) {
  // Returns false when tshark cannot be run or lists no PID, so a caller cannot mistake missing
  // output for a stream without errors.
  std::string text;
  if (!zt_test::run_program({"/usr/bin/tshark", "-r", file, "-T", "fields", "-e", "mp2t.pid", "-e", "mp2t.cc.drop"},
                            text))
    return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string pid, drop;
    // The drop column is empty for packets without a discontinuity; the extraction then fails and
    // leaves the string empty, which is tested below.
    l >> pid >> drop;
    if (pid.empty()) continue;
    // Base 0 lets the prefix decide, so both 0x0100 and 256 are read as the same PID.
    const U16 v = static_cast<U16>(std::stoul(pid, nullptr, 0));
    ++o.packets[v];
    if (!drop.empty()) ++o.cc_drops[v];
  }
  return !o.packets.empty();
}

TEST_F(TspMonitorTest, JoinedReportOfTheMuxMatchesTshark) {
  if (!std::filesystem::exists("/usr/bin/tshark")) GTEST_SKIP() << "tshark not installed";
  // The two-programme mux with some video and audio packets of programme one dropped.
  std::vector<TsPacket> kept;
  std::map<U16, unsigned> seen;
  for (const TsPacket& p : ReadTs(std::string(ZT_SOURCE_DIR) + "/tests/data/ts/two-programmes.ts")) {
    const U16 pid = PidOf(p);
    // Leaves out the 3rd, 8th, 13th and so on of each of the two PIDs. The counter advances only
    // for these PIDs, and each gap is a single packet, which breaks the continuity count once.
    if ((pid == 0x100 || pid == 0x101) && ++seen[pid] % 5 == 3) continue;
    kept.push_back(p);
  }
  const std::string file = hal::path("/tmp/dropped.ts");
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  {
    // The inner scope closes the file, and so flushes it, before tshark opens it.
    std::ofstream out(file, std::ios::binary);
    for (const TsPacket& p : kept) out.write(reinterpret_cast<const char*>(p.data()), p.size());
  }
  Oracle o;
  ASSERT_TRUE(TsharkCounts(file, o));
  // Without a real gap the comparison of continuity errors below would only compare zeros.
  ASSERT_GT(o.cc_drops[0x100], 0u);
  // The monitor is on channel 0 (its counters cleared by the switch) before the stream plays.
  TSBitrateInfo* r = new TSBitrateInfo;
  TSP_GetChannelBitrateInfo(0, r);
  rx_fpga().set_stream_packets(TSP_InputChannel2StreamID(0), kept);

  // The database: programme 0x0101 (PCR on its video), 0x0102 whose video carries an ES ECM
  // on 0x101 (shared with programme one's audio), and an ECM the stream does not carry.
  const U16 ts = AddTS(db(), 0);
  const U16 p1 = AddProg(db(), ts, 0x0101, 0x1000);
  std::memcpy(db()->pInputProgram[p1].aru8ServiceName, "Zentor One", 10);
  db()->pInputProgram[p1].u8ServiceNameLen = 10;
  SetPCR(db(), p1, 0x100);
  AddES(db(), p1, 0x100, 0x02);
  AddES(db(), p1, 0x101, 0x03);
  AddPSECM(db(), p1, 0x1FF0);
  const U16 p2 = AddProg(db(), ts, 0x0102, 0x1001);
  const U16 v2 = AddES(db(), p2, 0x102, 0x02);
  AddESECM(db(), v2, 0x101);
  AddES(db(), p2, 0x103, 0x03);

  ASSERT_EQ(TSP_GetTSBitrateInfo(0, r), ZT_SUCCESS);
  EXPECT_EQ(r->u8ValidFlag, 1);
  // One packet is 188 bytes, or 1504 bits, and each packet fed counts for that much in the
  // reported rate.
  EXPECT_EQ(r->u32TotalBitrate, kept.size() * 1504u);
  struct Want { U16 pid; U8 type; U16 sid; U16 same; };
  // A PID has one entry for each use, in PID order. The last column counts the entries of that PID
  // from this one to the end of its group: 0x100 is both PCR and video, giving 2 and then 1. The
  // programme ECM on 0x1FF0 has no entry, as the stream lacks that PID.
  const std::vector<Want> want = {
      {0x0000, PAT_TABLE_PID, 0, 1},   {0x0010, OTHER_PID, 0, 1},       {0x0011, SDT_TABLE_PID, 0, 1},
      {0x0100, PCR_PID, 0x0101, 2},    {0x0100, VIDEO_PID, 0x0101, 1},  {0x0101, AUDIO_PID, 0x0101, 2},
      {0x0101, ESECM_PID, 0x0102, 1},  {0x0102, VIDEO_PID, 0x0102, 1},  {0x0103, AUDIO_PID, 0x0102, 1},
      {0x1000, PMT_TABLE_PID, 0x0101, 1}, {0x1001, PMT_TABLE_PID, 0x0102, 1}};
  ASSERT_EQ(r->u16PIDNum, want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const PIDBitrateInfo& e = r->arstPIDBitrateInfo[i];
    SCOPED_TRACE(testing::Message() << "entry " << i << " PID " << want[i].pid);
    EXPECT_EQ(e.u16PID, want[i].pid);
    EXPECT_EQ(e.u8PIDType, want[i].type);
    EXPECT_EQ(e.u16ServiceID, want[i].sid);
    EXPECT_EQ(e.u16SamePIDNum, want[i].same);
    // Entries that share a PID each carry its full rate, so adding up the entries would exceed the
    // total.
    EXPECT_EQ(e.u32Bitrate, o.packets[want[i].pid] * 1504u);
    EXPECT_EQ(e.u8CcNum, o.cc_drops[want[i].pid]);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->arstPIDBitrateInfo[3].aru8ServiceName), 10), "Zentor One");
  EXPECT_EQ(r->arstPIDBitrateInfo[3].u8ServiceNameLen, 10);
  delete r;
}

TEST_F(TspMonitorTest, ChannelWithoutTSListsRawPIDsByValue) {
  std::vector<TsPacket> pk;
  // The PIDs are fed out of order to show that the list is sorted by value. The null PID 0x1FFF is
  // left out, so five packets give four entries.
  for (U16 pid : {0x11, 0x0, 0x1, 0x30, 0x1FFF}) pk.push_back(Packet(pid, 0));
  rx_fpga().set_stream_packets(TSP_InputChannel2StreamID(1), pk);
  AddTS(db(), 0);  // another channel's TS
  TSBitrateInfo* r = new TSBitrateInfo;
  ASSERT_EQ(TSP_GetTSBitrateInfo(1, r), ZT_SUCCESS);
  ASSERT_EQ(r->u16PIDNum, 4);
  const std::pair<U16, U8> want[] = {{0, PAT_TABLE_PID}, {1, CAT_TABLE_PID}, {0x11, SDT_TABLE_PID}, {0x30, OTHER_PID}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r->arstPIDBitrateInfo[i].u16PID, want[i].first);
    EXPECT_EQ(r->arstPIDBitrateInfo[i].u8PIDType, want[i].second);
    EXPECT_EQ(r->arstPIDBitrateInfo[i].u16ServiceID, 0);
    EXPECT_EQ(r->arstPIDBitrateInfo[i].u32Bitrate, 1504u);
  }
  // The fixture sets four ports, which makes channel 3 the last valid one.
  EXPECT_EQ(TSP_GetTSBitrateInfo(4, r), ZT_ERR_TSP_INPUT_PARAM);  // a 4-port card
  EXPECT_EQ(TSP_GetTSBitrateInfo(0, nullptr), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_TRUE(Logged("Input Error:pstTSBitrateInfo["));
  delete r;
}

TEST_F(TspMonitorTest, RawReadingStopsAt500PIDsAndWaitsOnlyOnAStreamChange) {
  std::vector<TsPacket> pk;
  // PIDs 0x20 to 0x277 occur once each, 100 more than a report can list.
  for (U16 pid = 0x20; pid < 0x20 + 600; ++pid) pk.push_back(Packet(pid, 0));
  rx_fpga().set_stream_packets(TSP_InputChannel2StreamID(2), pk);
  TSBitrateInfo* r = new TSBitrateInfo;

  uint64_t t0 = hal::now_us();
  TSP_GetChannelBitrateInfo(2, r);
  const uint64_t first = hal::now_us() - t0;
  EXPECT_EQ(r->u16PIDNum, MAX_PID_NUM_IN_ONE_TS);
  EXPECT_EQ(r->arstPIDBitrateInfo[499].u16PID, 0x20 + 499);
  EXPECT_EQ(r->u8ValidFlag, 0);
  // The total covers the 600 packets fed, although only 500 PIDs are listed, so the cut list does
  // not lower it.
  EXPECT_EQ(r->u32TotalBitrate, 600u * 1504u);
  EXPECT_TRUE(Logged("too many PID"));
  EXPECT_EQ(rx_fpga().cc_clears(), 1u);

  t0 = hal::now_us();
  TSP_GetChannelBitrateInfo(2, r);
  const uint64_t second = hal::now_us() - t0;
  // The first reading switches the monitor to channel 2, clears the continuity counters and waits
  // for the settle time. The second finds the channel unchanged, skips both, and is shorter by at
  // least that wait.
  EXPECT_GE(first, second + TSP_MONITOR_SETTLE_MS * 1000u);
  EXPECT_LT(second, TSP_MONITOR_SETTLE_MS * 1000u);
  EXPECT_EQ(rx_fpga().cc_clears(), 1u);

  // An explicit clear acts without a channel change, so the count goes from 1 to 2.
  TSP_ClearPIDCC();
  EXPECT_EQ(rx_fpga().cc_clears(), 2u);
  delete r;
}

TEST_F(TspMonitorTest, ReportHelpersFindSortAndRefuse) {
  U16 pids[] = {5, 3, 5, 1, 3};
  U16 perm[5];
  // The list is sorted in place, and perm[i] gives the former position of the PID now at i. The 1
  // came from position 3, so perm starts with 3; the two 3s came from 1 and 4, in that order.
  TSP_SortPIDList(pids, 5, perm);
  EXPECT_EQ(std::vector<U16>(pids, pids + 5), (std::vector<U16>{1, 3, 3, 5, 5}));
  EXPECT_EQ(std::vector<U16>(perm, perm + 5), (std::vector<U16>{3, 1, 4, 0, 2}));  // equal PIDs keep order
  TSP_SortPIDList(nullptr, 5, perm);
  EXPECT_TRUE(Logged("Input Error:pu16PIDList["));

  TSBitrateInfo* r = new TSBitrateInfo{};
  r->u16PIDNum = 2;
  r->arstPIDBitrateInfo[0].u16PID = 7;
  r->arstPIDBitrateInfo[1].u16PID = 9;
  r->arstPIDBitrateInfo[2].u16PID = 11;  // beyond the count
  U16 idx = 0;
  EXPECT_EQ(TSP_GetPIDBitrateInfoIndex(9, r, &idx), ZT_SUCCESS);
  EXPECT_EQ(idx, 1);
  // PID 11 is stored in record 2, but the count is 2, so the search must stop after record 1.
  EXPECT_EQ(TSP_GetPIDBitrateInfoIndex(11, r, &idx), ZT_ERR_TSP_NOT_EXIST);
  EXPECT_EQ(TSP_GetPIDBitrateInfoIndex(9, nullptr, &idx), ZT_ERR_TSP_INPUT_PARAM);
  PIDBitrateInfo e{};
  EXPECT_EQ(TSP_GetTSPIDBitrateInfo(11, r, &e), ZT_ERR_TSP_NOT_EXIST);
  EXPECT_EQ(TSP_GetTSPIDBitrateInfo(7, r, nullptr), ZT_ERR_TSP_INPUT_PARAM);
  // PID 7 is in the report, so the null programme is the only reason for this refusal.
  EXPECT_EQ(TSP_GetProgPIDBitrateInfo(nullptr, 7, r, &e), ZT_ERR_TSP_INPUT_PARAM);
  delete r;
}

}  // namespace
