// The TS scanners and the section filter against the receiver FPGA model, on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "TSProcess/tsp_scanner.h"
#include "fpga/rx_scanner.h"
#include "hal/regwin.h"
#include "ts_build.h"
#include "tsp_fixture.h"

namespace {

namespace rx = zt_sim::rxfpga;
using tsb::Bytes;
using tsb::Packet;

// The following channels count up from here: the tests use 0xFD for channel 1 and 0xFE for channel
// 2.
constexpr uint32_t kStream0 = 0xFC;  // input channel 0

// Counts log entries, not occurrences: an entry that holds the text twice adds one.
size_t CountLogged(const std::string& text) {
  size_t n = 0;
  for (const auto& e : hal::syslog_capture())
    if (e.text.find(text) != std::string::npos) ++n;
  return n;
}

class Scanner : public TspTest {
 protected:
  void SetUp() override {
    TspTest::SetUp();
    // The tests rely on four ports: index 3 is the last valid one and 4 the first that must be
    // refused.
    ASSERT_EQ(FPGA_GetPortNumber(), 4);
  }
  // Points scanner 0 at channel 0 the way a scan does: a presence scan first.
  void Select(std::vector<Packet> packets, uint32_t rate = 1'000'000, bool loop = true) {
    rx::ts_scanners().set_source(kStream0, std::move(packets), rate, loop);
    // Static because a list with room for 8191 PIDs takes over 16 KB of stack. Its content is not
    // used; the scan is run to point the scanner at the stream.
    static PIDINFO list;
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(TSP_GetAllPIDInChannel(0, 0, &list), ZT_SUCCESS);
  }
  // Captures one section into buf_ from the stream chosen by the last Select, so Select has to
  // come first.
  ztErrCode Filter(uint16_t pid, uint8_t tid, uint8_t number, uint16_t ext = 0) {
    return TSP_FilterPSI(0, 0, pid, tid, number, ext, buf_, sizeof buf_);
  }
  Bytes Captured(size_t n) const { return Bytes(buf_, buf_ + n); }
  // Passed with its full size, since the filter refuses other lengths such as 512 or 1025.
  U8 buf_[ONE_SECTION_LENGTH] = {};
};

TEST_F(Scanner, PresenceScanListsThePidsOfTheStreamAscendingAndNothingOnASilentChannel) {
  static PIDINFO list;
  // A stale count, so that the 0 below proves the scan resets it even when no packet arrives.
  list.u16PIDNum = 77;
  EXPECT_EQ(TSP_GetAllPIDInChannel(1, 1, &list), ZT_SUCCESS);  // no source for stream 0xFD
  EXPECT_EQ(list.u16PIDNum, 0);

  const auto packets = tsb::ReadTs(ZT_SOURCE_DIR "/tests/data/ts/two-programmes.ts");
  std::set<uint16_t> want;
  // The PID is the low five bits of byte 1 followed by byte 2: 0x50 0x01 gives 0x1001. The set
  // drops repeats and sorts, which matches the order of the list.
  for (const Packet& p : packets) want.insert(static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]));
  rx::ts_scanners().set_source(kStream0, packets, 300'000);
  ASSERT_EQ(TSP_GetAllPIDInChannel(0, 0, &list), ZT_SUCCESS);
  EXPECT_EQ(std::vector<uint16_t>(list.aru16PIDList, list.aru16PIDList + list.u16PIDNum),
            std::vector<uint16_t>(want.begin(), want.end()));
  EXPECT_TRUE(TSP_IsPIDExist(0x1001, &list));
  EXPECT_FALSE(TSP_IsPIDExist(0x1002, &list));

  // Every PID present: 0x1FFF is not stored, the list holds 8191.
  std::vector<Packet> all;
  for (uint16_t pid = 0; pid < 8192; ++pid) {
    Packet p = tsb::NullPacket();
    p[1] = static_cast<uint8_t>(pid >> 8);
    p[2] = static_cast<uint8_t>(pid);
    all.push_back(p);
  }
  // All 8192 packets have to pass within one scan, hence a much higher rate than before.
  rx::ts_scanners().set_source(kStream0, all, 50'000'000);
  ASSERT_EQ(TSP_GetAllPIDInChannel(0, 0, &list), ZT_SUCCESS);
  EXPECT_EQ(list.u16PIDNum, 8191);
  // With no gap before it, index 8190 holds PID 8190, so the PID left out is the last one, 0x1FFF.
  EXPECT_EQ(list.aru16PIDList[8190], 8190);
}

// Fixes the exact order of register accesses, so an added, missing or swapped access fails the
// test even if the results stay right.
TEST_F(Scanner, GoldenRegisterTracesOfAPresenceScanAndAUnitRead) {
  uint8_t cc = 0;
  const auto pat = tsb::Packetize(0, {{tsb::Pat(1, {{1, 0x100}})}}, cc);
  rx::ts_scanners().set_source(0xFE, pat);
  hal::sim_fpga().clear_trace();
  static PIDINFO list;
  ASSERT_EQ(TSP_GetAllPIDInChannel(2, 2, &list), ZT_SUCCESS);
  std::vector<std::tuple<bool, uint32_t, uint32_t>> want = {
      {true, 0x202, 0xFE}, {true, 0x20E, 0}, {true, 0x20E, 1}, {true, 0x20E, 0}};
  // 256 words of 32 bits cover the 8192 PIDs. The word number is written first, then the word is
  // read; PID 0 is bit 0 of word 0, so only that word reads 1.
  for (uint32_t w = 0; w < 256; ++w) {
    want.emplace_back(true, 0x212, w);
    want.emplace_back(false, 0x216, w == 0 ? 1u : 0u);
  }
  std::vector<std::tuple<bool, uint32_t, uint32_t>> got;
  for (const auto& a : hal::sim_fpga().trace()) got.emplace_back(a.write, a.reg, a.value);
  EXPECT_EQ(got, want);

  // Capture on PID 0 and read one unit.
  ASSERT_EQ(TSP_FilterPSI(2, 0, 0, 0, 0, 0, buf_, sizeof buf_), ZT_SUCCESS);
  while (!TSP_IsExistNewPacket(2)) hal::sleep_ms(1);
  // Cleared after the wait, so the accesses made by the filter and by polling stay out of the
  // comparison.
  hal::sim_fpga().clear_trace();
  U8 unit[PACKET_LENGTH_ZENTOR];
  ASSERT_EQ(TSP_GetTSPacket(2, unit, sizeof unit), ZT_SUCCESS);
  want.clear();
  // 49 words of four bytes are 196 bytes: the 188-byte packet with a header in front. The first
  // byte of each word sits in its top bits.
  for (uint32_t n = 0; n < 49; ++n) {
    want.emplace_back(true, 0x222, n);
    const uint8_t* b = unit + 4 * n;
    want.emplace_back(false, 0x22A, static_cast<uint32_t>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]));
  }
  // The pulse on 0x21E releases the unit and comes after the last word has been read.
  want.insert(want.end(), {{true, 0x21E, 0}, {true, 0x21E, 1}, {true, 0x21E, 0}});
  got.clear();
  for (const auto& a : hal::sim_fpga().trace()) got.emplace_back(a.write, a.reg, a.value);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(std::equal(pat[0].begin(), pat[0].end(), unit + PACKET_HEADER_LEN));
  EXPECT_EQ(rx::ts_scanners().units_released(2), 2u);  // the filter's and ours
}

TEST_F(Scanner, ScannerFourIsRefusedByEveryAccessor) {
  static PIDINFO list;
  U8 unit[PACKET_LENGTH_ZENTOR], last = 0;
  EXPECT_EQ(TSP_GetSectionBuffer(4), nullptr);
  EXPECT_EQ(TSP_GetPATBuffer(4), nullptr);
  EXPECT_EQ(TSP_GetPMTBuffer(4), nullptr);
  EXPECT_EQ(TSP_GetCATBuffer(4), nullptr);
  EXPECT_EQ(TSP_GetSDTBuffer(4), nullptr);
  EXPECT_EQ(TSP_GetNITBuffer(4), nullptr);
  EXPECT_EQ(TSP_GetBATBuffer(4), nullptr);
  EXPECT_NE(TSP_GetSDTBuffer(3), nullptr);
  EXPECT_FALSE(TSP_IsExistNewPacket(4));
  // Besides the scanner index, these cases cover a channel out of range, buffers one byte too
  // short or too long, and null pointers; each must give the same parameter error.
  const ztErrCode codes[] = {
      TSP_GetAllPIDInChannel(0, 4, &list),
      TSP_GetAllPIDInChannel(4, 0, &list),  // channel at the port count
      TSP_GetTSPacket(4, unit, sizeof unit),
      TSP_GetTSPacket(0, unit, 195),
      TSP_FilterPSI(4, 0, 0, 0, 0, 0, buf_, sizeof buf_),
      TSP_FilterPSI(0, 0, 0, 0, 0, 0, buf_, 1025),
      TSP_FilterPSI(0, 0, 0, 0, 0, 0, buf_, 512),
      TSP_GetPSILastSectionNum(4, 0, 0, 0, &last),
      TSP_GetPSILastSectionNum(0, 0, 0, 0, nullptr),
      TSP_GetPATSection(4, 0, 0, buf_, sizeof buf_),
      TSP_GetPMTSection(4, 0, 0x100, 1, 0, buf_, sizeof buf_),
      TSP_GetCATSection(4, 0, 0, buf_, sizeof buf_),
      TSP_GetSDTSection(4, 0, 0x42, 0, buf_, sizeof buf_),
      TSP_GetNITSection(4, 0, 0x40, 0, buf_, sizeof buf_),
      TSP_GetBATSection(4, 0, 0, buf_, sizeof buf_),
      TSP_GetPATSection(0, 0, 0, buf_, 1023),
      TSP_GetPATSection(0, 0, 0, nullptr, 1024),
  };
  for (size_t i = 0; i < std::size(codes); ++i) EXPECT_EQ(codes[i], ZT_ERR_TSP_INPUT_PARAM) << "case " << i;
  EXPECT_TRUE(Logged("Input Error,u8TSScannerIndex[4]"));
  U8 s = 9;
  // Channels are spread over the four scanners by remainder: 6 % 4 = 2. The 9 set before shows
  // that the result was really written.
  EXPECT_EQ(TSP_DistributeTSScanner(6, &s), ZT_SUCCESS);
  EXPECT_EQ(s, 2);
}

TEST_F(Scanner, RepeatedPatWithBadCrcFailsOnTheFirstCopy) {
  Bytes bad = tsb::Pat(7, {{1, 0x100}});
  // Changes only the last CRC byte, so the header still matches the request and the section fails
  // at the CRC alone.
  bad.back() ^= 0x55;
  Select(tsb::Packetize(0, {bad, bad, bad}));
  EXPECT_EQ(Filter(0, 0, 0), ZT_ERR_TSP_CRC_ERROR);
  EXPECT_EQ(CountLogged("CRC error!"), 1u);
  // One unit released means the capture ended at the first copy and did not try the next two.
  EXPECT_EQ(rx::ts_scanners().units_released(0), 1u);
}

TEST_F(Scanner, SectionWhoseLastPacketStartsTheNextIsAssembledWhole) {
  // A 400-byte SDT section spans three packets; the next section starts in its last one.
  std::vector<tsb::Service> services;
  for (uint16_t sid = 1; sid <= 14; ++sid)
    services.push_back({sid, tsb::ServiceDescriptor(1, "Prov", "Service name " + std::to_string(sid))});
  const Bytes first = tsb::Sdt(1, 2, services, 0, 1);
  const Bytes second = tsb::Sdt(1, 2, {{99, {}}}, 1, 1);
  // More than two full payloads of 184 bytes, so the section needs a third packet.
  ASSERT_GT(first.size(), 368u);
  uint8_t cc = 0;
  const auto packets = tsb::Packetize(0x11, {{first, second}}, cc);
  ASSERT_EQ(packets.size(), 3u);
  ASSERT_EQ(packets[2][1] & 0x40, 0x40);  // the last packet of the first starts the second
  // The pointer field is above 0: that many bytes still belong to the first section before the
  // second one starts.
  ASSERT_GT(packets[2][4], 0);
  Select(packets);
  ASSERT_EQ(Filter(0x11, 0x42, 0), ZT_SUCCESS);
  EXPECT_EQ(Captured(first.size()), first);
  ASSERT_EQ(Filter(0x11, 0x42, 1), ZT_SUCCESS);
  EXPECT_EQ(Captured(second.size()), second);
}

TEST_F(Scanner, ContinuityJumpDropsThePartialSectionWithOneErrorAndTakesTheNextStart) {
  std::vector<tsb::Service> services;
  for (uint16_t sid = 1; sid <= 14; ++sid)
    services.push_back({sid, tsb::ServiceDescriptor(1, "Prov", "Service name " + std::to_string(sid))});
  const Bytes sdt = tsb::Sdt(1, 2, services);
  auto once = tsb::Packetize(0x11, {sdt});
  auto packets = once;
  packets.erase(packets.begin() + 1);  // the second packet is lost
  // The second copy continues the counter where the complete first copy would have ended, so the
  // missing packet is the only jump in the stream.
  uint8_t cc = static_cast<uint8_t>(once.size());
  for (const Packet& p : tsb::Packetize(0x11, {{sdt}}, cc)) packets.push_back(p);
  Select({tsb::NullPacket()});
  // Set after Select because its presence scan would otherwise use up packets of a stream that is
  // played only once.
  rx::ts_scanners().set_source(kStream0, packets, 1'000'000, false);  // played once, from now
  ASSERT_EQ(Filter(0x11, 0x42, 0), ZT_SUCCESS);
  EXPECT_EQ(Captured(sdt.size()), sdt);
  EXPECT_EQ(CountLogged("u8ContinueCounter"), 1u);
}

TEST_F(Scanner, ExtensionIsComparedOnlyAbovePid20AndLongSectionsAreRefused) {
  const Bytes pmt = tsb::Pmt(0x55, 0x100, {}, {{2, 0x100, {}}});
  Select(tsb::Packetize(20, {pmt}));
  // Asks for 0x1234 although the section carries 0x55; on PID 20 this is accepted, while PID 21
  // below refuses even 0x56.
  EXPECT_EQ(TSP_GetPMTSection(0, 0, 20, 0x1234, 0, buf_, sizeof buf_), ZT_SUCCESS);
  EXPECT_EQ(Captured(pmt.size()), pmt);

  Select(tsb::Packetize(21, {pmt}));
  EXPECT_EQ(TSP_GetPMTSection(0, 0, 21, 0x56, 0, buf_, sizeof buf_), ZT_ERR_TSP_TS_ERROR);
  EXPECT_TRUE(Logged("u16Serviceid[86],error!"));
  EXPECT_EQ(TSP_GetPMTSection(0, 0, 21, 0x55, 0, buf_, sizeof buf_), ZT_SUCCESS);

  // section_length 1022: never accepted (1025 bytes would not fit the buffer).
  Bytes big = tsb::Section(0x42, 1, 0, 0, 0, Bytes(1022 - 9, 0xAB));
  ASSERT_EQ(((big[1] & 0x0F) << 8 | big[2]), 1022);
  // A marker that must survive: the refused section may not write to the caller's buffer.
  std::fill(buf_, buf_ + sizeof buf_, 0xEE);
  Select(tsb::Packetize(0x11, {big}));
  EXPECT_NE(Filter(0x11, 0x42, 0), ZT_SUCCESS);
  EXPECT_TRUE(Logged("u16SectionLen[1022],error!"));
  EXPECT_EQ(buf_[0], 0xEE);
}

TEST_F(Scanner, SilentPidTimesOutAfterAbout4500VirtualMilliseconds) {
  Select({tsb::NullPacket()});
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(Filter(0x100, 0x02, 0), ZT_ERR_TSP_FILTER_PSI_TIMEOUT);
  const uint64_t took = hal::now_us() - t0;
  // The time is virtual, so the test does not really wait. The upper bound leaves 100 ms for steps
  // besides the polling.
  EXPECT_GE(took, 4'500'000u);
  EXPECT_LT(took, 4'600'000u);
  EXPECT_TRUE(Logged("Time Out,u16PID[256],u8TID[2],u8SectionNo[0]"));
  U8 last = 0;
  EXPECT_EQ(TSP_GetPSILastSectionNum(0, 0, 0x100, 0x02, &last), ZT_ERR_TSP_FILTER_PSI_TIMEOUT);
}

TEST_F(Scanner, MoreThan500RejectedPacketsEndTheCapture) {
  // Only section 0 is sent; section 1 is asked for.
  Select(tsb::Packetize(0, {tsb::Pat(1, {{1, 0x100}})}), 5'000'000);
  EXPECT_EQ(Filter(0, 0, 1), ZT_ERR_TSP_TS_ERROR);
  EXPECT_TRUE(Logged("ERR Packet Overflow!"));
  // 500 rejected packets are tolerated, and the 501st is logged as well before the capture gives
  // up.
  EXPECT_EQ(CountLogged("or u8SectionNo"), 501u);
}

TEST_F(Scanner, LastSectionFoundOnTheLastPollIsASuccess) {
  const Bytes nit = tsb::Section(0x40, 1, 0, 0, 3, Bytes{0xF0, 0x00, 0xF0, 0x00});
  Select(tsb::Packetize(0x10, {nit}));
  U8 last = 0;
  // The new packets stay hidden for all polls but the last, so the section turns up on the final
  // one. Withholding one poll more, as below, gives the timeout.
  rx::ts_scanners().withhold_count(0, TSP_FILTER_POLLS - 1);
  EXPECT_EQ(TSP_GetPSILastSectionNum(0, 0, 0x10, 0x40, &last), ZT_SUCCESS);
  EXPECT_EQ(last, 3);
  rx::ts_scanners().withhold_count(0, TSP_FILTER_POLLS);
  EXPECT_EQ(TSP_GetPSILastSectionNum(0, 0, 0x10, 0x40, &last), ZT_ERR_TSP_FILTER_PSI_TIMEOUT);
}

TEST_F(Scanner, SectionPackedBehindAShorterOneInTheSamePacketIsFound) {
  // Every packet on PID 0x11 starts with a short BAT section; the SDT follows it.
  const Bytes bat = tsb::Section(0x4A, 9, 0, 0, 0, Bytes{0xF0, 0x00, 0xF0, 0x00});
  const Bytes sdt = tsb::Sdt(1, 2, {{5, tsb::ServiceDescriptor(1, "P", "S")}}, 0, 2);
  uint8_t cc = 0;
  // The inner braces pack both sections back to back into one packet; listed without them, as in
  // the next test, each section starts its own packet.
  const auto packets = tsb::Packetize(0x11, {{bat, sdt}}, cc);
  ASSERT_EQ(packets.size(), 1u);
  Select(packets);
  ASSERT_EQ(Filter(0x11, 0x42, 0), ZT_SUCCESS);
  EXPECT_EQ(Captured(sdt.size()), sdt);
  U8 last = 0;
  ASSERT_EQ(TSP_GetPSILastSectionNum(0, 0, 0x11, 0x42, &last), ZT_SUCCESS);
  EXPECT_EQ(last, 2);
  // A section header cut by the packet end is counted, never read past the packet.
  Bytes filler = tsb::Section(0x4A, 9, 0, 0, 0, Bytes(183 - 3 - 12, 0x00));
  ASSERT_EQ(filler.size(), 180u);
  cc = 0;
  auto cut = tsb::Packetize(0x11, {{filler, sdt}}, cc);
  // Only the first packet is played, so the rest of the SDT never arrives.
  Select({cut[0]});
  EXPECT_EQ(Filter(0x11, 0x42, 0), ZT_ERR_TSP_TS_ERROR);
  EXPECT_TRUE(Logged("beyond the packet end"));
}

TEST_F(Scanner, FpgaDroppingOtherTablesChangesNothingForTheSoftware) {
  const Bytes bat = tsb::Section(0x4A, 9, 0, 0, 0, Bytes{0xF0, 0x00, 0xF0, 0x00});
  const Bytes sdt = tsb::Sdt(1, 2, {{5, tsb::ServiceDescriptor(1, "P", "S")}});
  auto packets = tsb::Packetize(0x11, {bat, sdt});
  Select(packets);
  rx::ts_scanners().set_drop_other_tables(true);
  ASSERT_EQ(Filter(0x11, 0x42, 0), ZT_SUCCESS);
  EXPECT_EQ(Captured(sdt.size()), sdt);
  // 66 is 0x42, the table asked for, and 74 is 0x4A, the BAT. The absent mismatch entry shows that
  // the BAT packets were dropped before the software saw them.
  EXPECT_FALSE(Logged("u8TID[66][74]"));
}

}  // namespace
