// Cyclic SI insertion against the receiver FPGA model: the units as the PSI insertion buffer
// takes them, rotation and continuity, the table limits, and the send thread.
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "../TSProcess/ts_build.h"
#include "../TSProcess/tsp_fixture.h"
#include "SIprocess/sip_insert.h"
#include "Timer/timer.h"
#include "stepping_clock.h"

// A stepping clock's clock is never freed (a detached sleeper stays safe); kept reachable here.
hal::VirtualClock* volatile g_sip_insert_kept_clock = nullptr;

namespace {

using tsb::Bytes;
namespace rx = zt_sim::rxfpga;

// A section of total length size (from 12 bytes on) with the given section_number.
Bytes SectionOf(size_t size, uint8_t number = 0, uint8_t last = 0, uint8_t tid = 0x42) {
  Bytes body(size - 12);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i);
  return tsb::Section(tid, 1, 0, number, last, body);
}
Bytes Join(const std::vector<Bytes>& v) {
  Bytes b;
  for (const Bytes& s : v) b.insert(b.end(), s.begin(), s.end());
  return b;
}

class SiInsertTest : public TspTest {
 protected:
  void SetUp() override {
    TspTest::SetUp();
    SSD_MutexLock();
    SIP_Init();
    SSD_MutexUnlock();
    ASSERT_EQ(TSP_ConstructNullOutputTS(1, db(), &out_), ZT_SUCCESS);  // CAM 1
    db()->pOutputTS[out_].u8SlotID = kOwnSlot;
  }
  U32 Add(Bytes b, U16 pid, U16 out) { return SSD_AddBroadcastSI(b.data(), static_cast<U16>(b.size()), out, pid); }
  U32 Add(const Bytes& b, U16 pid) { return Add(b, pid, out_); }
  std::vector<std::vector<uint8_t>> Pass() {
    const size_t before = rx::rx_fpga().si_units().size();
    SSD_SendBroadcastSI();
    auto all = rx::rx_fpga().si_units();
    return std::vector<std::vector<uint8_t>>(all.begin() + static_cast<long>(before), all.end());
  }
  U16 out_ = 0;
};

TEST_F(SiInsertTest, UnitsOfOneAndTwoPackets) {
  const Bytes s183 = SectionOf(183), s184 = SectionOf(184);
  ASSERT_EQ(Add(s183, 0x11), ZT_SUCCESS);
  ASSERT_EQ(Add(s184, 0x12), ZT_SUCCESS);
  const auto u = Pass();
  ASSERT_EQ(u.size(), 3u);
  for (const auto& unit : u) {
    ASSERT_EQ(unit.size(), 196u);
    EXPECT_EQ(unit[0], kOwnSlot << 2);  // stream id 251 has no bits above 13
    EXPECT_EQ(unit[1], 251);
    EXPECT_EQ(unit[6], 0);
    EXPECT_EQ(unit[7], 0);
    EXPECT_EQ(unit[8], 0x47);
  }
  EXPECT_EQ(u[0][2], 1);
  EXPECT_EQ(Bytes(u[0].begin() + 9, u[0].begin() + 13), (Bytes{0x40, 0x11, 0x11, 0x00}));  // cc 0 + 1
  EXPECT_EQ(Bytes(u[0].begin() + 13, u[0].end()), s183);
  EXPECT_EQ(u[1][2], 2);
  EXPECT_EQ(Bytes(u[1].begin() + 9, u[1].begin() + 13), (Bytes{0x40, 0x12, 0x12, 0x00}));  // cc 0 + 2
  EXPECT_EQ(Bytes(u[1].begin() + 13, u[1].end()), Bytes(s184.begin(), s184.begin() + 183));
  EXPECT_EQ(Bytes(u[2].begin() + 9, u[2].begin() + 13), (Bytes{0x00, 0x12, 0x13, s184[183]}));  // cc 1 + 2
  EXPECT_EQ(Bytes(u[2].begin() + 13, u[2].end()), Bytes(183, 0xFF));
}

TEST_F(SiInsertTest, ThreeSectionSdtRotatesWithGaplessContinuity) {
  ASSERT_EQ(Add(Join({SectionOf(100, 0, 2), SectionOf(100, 1, 2), SectionOf(100, 2, 2)}), 0x11), ZT_SUCCESS);
  std::vector<std::pair<int, int>> seen;  // (section rank, continuity counter) per tick
  for (int tick = 0; tick < 6; ++tick) {
    const auto u = Pass();
    ASSERT_EQ(u.size(), 1u) << tick;
    EXPECT_EQ(u[0][6], 2);
    EXPECT_EQ(u[0][2], 3);
    EXPECT_EQ(u[0][19], u[0][7]) << "section_number";  // byte 6 of the section
    seen.emplace_back(u[0][7], u[0][11] & 0x0F);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 3}, {1, 4}, {2, 5}, {0, 6}, {1, 7}, {2, 8}}));
  // Rotation off after whole rounds: all three every tick, still without a gap.
  SSD_SetSendInterval(0);
  for (int tick = 0; tick < 2; ++tick) {
    const auto u = Pass();
    ASSERT_EQ(u.size(), 3u);
    const int base = tick == 0 ? 9 : 12;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(u[k][7], k);
      EXPECT_EQ(u[k][11] & 0x0F, (base + k) % 16) << tick << k;
    }
  }
}

TEST_F(SiInsertTest, RefusalsLeaveTheTableAsItWas) {
  SIPacket_t* t = SSD_GetSIPacketParamHandle();
  // 2990 packet slots in use (299 tables of 10 packets), then a 20-packet table.
  const Bytes tenp = Join({SectionOf(900), SectionOf(900)});  // ceil(901 / 184) = 5 packets each
  for (int i = 0; i < 299; ++i) ASSERT_EQ(Add(tenp, static_cast<U16>(0x100 + i)), ZT_SUCCESS) << i;
  ASSERT_EQ(t->u16TSPacketNum, 2990);
  const auto before = std::make_unique<SIPacket_t>(*t);
  struct Case {
    const char* name;
    Bytes buf;
    U16 out;
    U32 err;
    const char* message;
  };
  Bytes numbered;  // 201 numbered sections of 12 bytes
  for (int i = 0; i < 201; ++i) {
    const Bytes s = SectionOf(12, static_cast<uint8_t>(1 + i % 255));
    numbered.insert(numbered.end(), s.begin(), s.end());
  }
  Bytes short_last = Join({SectionOf(50), SectionOf(60)});
  short_last.resize(short_last.size() - 1);
  const Case cases[] = {
      {"20 packets on 2990 in use", Join({SectionOf(1000), SectionOf(1000), SectionOf(1000), SectionOf(200)}),  // 6+6+6+2
       out_, ZT_ERR_SIP_ERROR_OUT_OF_RANGE, "u16TSPacketNum[2990][20], error"},
      {"201st numbered section", numbered, out_, ZT_ERR_SIP_ERROR_OUT_OF_RANGE, "u8OverOneSectionTotalNum[200] out of range"},
      {"short last section", short_last, out_, ZT_ERR_SIP_ERROR_OUT_OF_RANGE, "u16TempLength[60] error"},
      {"index = port count", SectionOf(20), static_cast<U16>(FPGA_GetPortNumber()), ZT_ERR_SIP_ERROR_BAD_PARAM,
       "Input error:pu8Section["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hal::clear_syslog_capture();
    EXPECT_EQ(Add(c.buf, 0x30, c.out), c.err);
    EXPECT_TRUE(Logged(c.message));
    EXPECT_EQ(std::memcmp(before.get(), t, sizeof *t), 0);
  }
  // 31 packets in one table, on an empty table.
  SSD_MutexLock();
  SIP_Init();
  SSD_MutexUnlock();
  hal::clear_syslog_capture();
  Bytes big;
  for (int i = 0; i < 31; ++i) {
    const Bytes s = SectionOf(100);
    big.insert(big.end(), s.begin(), s.end());
  }
  EXPECT_EQ(Add(big, 0x40), ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
  EXPECT_TRUE(Logged("AllPacketNum[31], error"));
  big.resize(big.size() - 100);
  EXPECT_EQ(Add(big, 0x40), ZT_SUCCESS);
  // A reset empties every chain; a pass then writes nothing.
  SSD_MutexLock();
  SIP_Init();
  SSD_MutexUnlock();
  for (U16 i = 0; i < 256; ++i) EXPECT_EQ(SSD_GetLastSIPacketIndex(i), 0xFFFF);
  EXPECT_TRUE(Pass().empty());
}

TEST_F(SiInsertTest, GoldenTraceOfOneUnit) {
  ASSERT_EQ(Add(SectionOf(40), 0x00), ZT_SUCCESS);
  const TSPacketInfo_t& p = SSD_GetSIPacketParamHandle()->arstTSPacketInfo[0];
  std::vector<std::pair<U32, U32>> want;
  for (U32 i = 0; i < 49; ++i) {
    want.insert(want.end(), {{0x413, i}, {0x414, i == 2 ? (p.aru32TSPacket[2] & ~0xFu) | 1u : p.aru32TSPacket[i]},
                             {0x412, 0}, {0x412, 1}, {0x412, 0}});
  }
  want.insert(want.end(), {{0x411, 0}, {0x411, 1}, {0x411, 0}});
  hal::sim_fpga().clear_trace();
  const uint64_t t0 = hal::now_us();
  SSD_SendBroadcastSI();
  EXPECT_EQ(hal::now_us(), t0);  // no pause between the writes
  std::vector<std::pair<U32, U32>> got;
  for (const hal::RegAccess& a : hal::sim_fpga().trace())
    if (a.write) got.emplace_back(a.reg, a.value);
  EXPECT_EQ(got, want);
}

// The send thread on the stepping clock against regenerations and output-model clears from
// other threads: every unit the FPGA receives is whole (TSan checks the locking).
TEST_F(SiInsertTest, SendThreadAgainstRegenerations) {
  zt_test::SteppingClock clock;
  g_sip_insert_kept_clock = &clock.clock();
  g_u32TimerCnt.store(0);
  ASSERT_EQ(SIPacket_Start(), ZT_SUCCESS);
  clock.run();
  std::atomic<bool> done{false};
  std::thread regen([&] {
    for (int round = 0; round < 40; ++round) {
      TSP_MutexLock();
      SSD_MutexLock();
      SIP_Init();
      Add(SectionOf(16, 0, 0, 0x00), 0x00);
      Add(Join({SectionOf(300, 0, 1), SectionOf(300, 1, 1)}), 0x11);
      SSD_MutexUnlock();
      TSP_MutexUnlock();
      g_u32TimerCnt.fetch_add(1);
      hal::sleep_ms(30);
    }
    done = true;
  });
  std::thread clears([&] {
    while (!done) {
      SSD_MutexLock();
      SSD_InitBroadcastSI();
      SSD_MutexUnlock();
      hal::sleep_ms(70);
    }
  });
  regen.join();
  clears.join();
  SIPacket_Stop();
  const auto units = rx::rx_fpga().si_units();
  EXPECT_FALSE(units.empty());
  for (const auto& u : units) {
    ASSERT_EQ(u.size(), 196u);
    EXPECT_EQ(u[8], 0x47);
    const unsigned pid = (u[9] & 0x1F) << 8 | u[10];
    EXPECT_TRUE(pid == 0x00 || pid == 0x11) << pid;
  }
}

}  // namespace
