// eitcard's FPGA register layer and helpers on the simulated card FPGA.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Driver/FPGA/fpga.h"
#include "fpga/card_fpga.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "sandbox.h"

namespace {

namespace fpga_sim = zt_sim::fpga;

// Each test starts from a simulated power-on with console capture switched on. Nothing is mapped
// here, so a test that expects register access to work has to call REG_Map or FPGA_Init itself.
class FpgaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fpga_sim::power_on();
    hal::set_console_capture(true);
  }
  // Searches the console text captured so far, not just the last call's. A loop that expects a
  // message from each pass must clear the capture first, or an earlier pass would satisfy the
  // check.
  static bool logged(const std::string& text) { return hal::console_capture().find(text) != std::string::npos; }
  // Keeps register and value in the order the writes arrived and drops their times, so comparing
  // with a Writes list checks order as well as content.
  static std::vector<std::pair<U32, U32>> written() {
    std::vector<std::pair<U32, U32>> out;
    for (const auto& a : fpga_sim::writes()) out.emplace_back(a.reg, a.value);
    return out;
  }
};

using Writes = std::vector<std::pair<U32, U32>>;

}  // namespace

TEST_F(FpgaTest, AccessesBeforeMappingAreRefused) {
  // The 7 is planted behind the driver's back: a read that slipped through would return it in
  // place of the 0xA5A5A5A5 pattern.
  hal::sim_fpga().poke(0x10, 7);
  U32 value = 0xA5A5A5A5u;
  REG_Read(0x10, &value);
  EXPECT_EQ(value, 0xA5A5A5A5u) << "the caller's value stays";
  EXPECT_TRUE(logged("[REG_Read:")) << hal::console_capture();
  EXPECT_TRUE(logged("] must reg map success!"));

  REG_Write(0x14, 1);
  // Register 0x22 is 34 in decimal, so this write would leave the marker 34_5 if it were carried
  // out. The missing file below shows that a refused write has no side effect either.
  FPGA_REG_Write_Without_Delay(0x22, 5);
  EXPECT_TRUE(logged("[FPGA_REG_Write_Without_Delay:"));
  EXPECT_TRUE(written().empty());
  EXPECT_FALSE(zt_test::exists("/zentor_data/34_5"));

  // Helpers give defined values, never uninitialised ones.
  EXPECT_EQ(FPGA_GetSlotID(), 0u);
  EXPECT_EQ(FPGA_GetLogicVersion(), 0u);
}

TEST_F(FpgaTest, FailedMappingLeavesTheWindowRefusing) {
  hal::sim_fpga().set_mappable(false);
  REG_Map();
  EXPECT_TRUE(logged("] Can't map the memory to user space.")) << hal::console_capture();
  // The flag has to stay 0 after a failed map, because the accesses that follow are expected to be
  // refused just as if REG_Map had not been called.
  EXPECT_EQ(g_reg_mapped.load(), 0u);
  REG_Write(0x100, 1);
  EXPECT_TRUE(written().empty());
  EXPECT_TRUE(logged("] must reg map success!"));
}

TEST_F(FpgaTest, MappedWindowReadsAndWritesRegisterN) {
  REG_Map();
  ASSERT_EQ(g_reg_mapped.load(), 1u);
  hal::sim_fpga().poke(0x1234, 0xCAFEF00Du);
  U32 value = 0;
  REG_Read(0x1234, &value);
  EXPECT_EQ(value, 0xCAFEF00Du);
  FPGA_REG_Read_Without_Delay(0x1234, &value);
  EXPECT_EQ(value, 0xCAFEF00Du);

  // 0xFFFF is the highest number accepted; the next test starts at 0x10000. The three writes go
  // through three different entry points and must land in one common sequence.
  REG_Write(0xFFFF, 0x11);
  FPGA_REG_Write(0x0001, 0x22);
  REG_Write_Without_Delay(0x0002, 0x33);
  EXPECT_EQ(written(), (Writes{{0xFFFF, 0x11}, {0x0001, 0x22}, {0x0002, 0x33}}));
  EXPECT_FALSE(logged("must reg map success"));
}

TEST_F(FpgaTest, NumbersAbove0xFFFFAreRefusedLikeAnUnmappedWindow) {
  REG_Map();
  // Cut to 16 bits, 0x10000 would become register 0. The 0x1111 planted there exposes both errors:
  // a wrapped read would change value, and a wrapped write would replace the 0x1111.
  hal::sim_fpga().poke(0x0000, 0x1111);
  U32 value = 0x5A5A;
  for (U32 n : {0x10000u, 0x10010u, 0xFFFFFFFFu}) {
    // Without this, the message from the first number would satisfy the check for the other two.
    hal::clear_console_capture();
    REG_Read(n, &value);
    EXPECT_EQ(value, 0x5A5Au);
    REG_Write(n, 0xDEAD);
    FPGA_REG_Write(n, 0xDEAD);
    EXPECT_TRUE(logged("] must reg map success!")) << std::hex << n;
  }
  EXPECT_TRUE(fpga_sim::writes().empty());
  EXPECT_EQ(hal::sim_fpga().peek(0x0000), 0x1111u) << "no wrap onto register 0";
}

TEST_F(FpgaTest, WritesToRegister0x22LeaveAMarkerFileWithoutAShell) {
  std::filesystem::create_directories(hal::path("/zentor_data"));
  REG_Map();
  REG_Write(0x22, 5);
  // The largest 32-bit value shows that the file name is formatted unsigned; a signed format would
  // give 34_-1.
  REG_Write_Without_Delay(0x22, 4294967295u);
  FPGA_REG_Write(0x23, 6);
  EXPECT_TRUE(zt_test::exists("/zentor_data/34_5"));
  EXPECT_TRUE(zt_test::exists("/zentor_data/34_4294967295"));
  EXPECT_FALSE(zt_test::exists("/zentor_data/35_6"));
  EXPECT_EQ(written(), (Writes{{0x22, 5}, {0x22, 4294967295u}, {0x23, 6}}));
  // An empty command journal shows that the marker files were made without running a command.
  EXPECT_TRUE(hal::command_journal().empty());
}

TEST_F(FpgaTest, LogicVersionSwapsItsHalves) {
  REG_Map();
  // The upper half 0x0001 and the lower half 0x1234 change places, giving 0x12340001. In the
  // second case the zero half moves to the top and leaves 0x0000ABCD.
  fpga_sim::set_version(0x00011234u);
  EXPECT_EQ(FPGA_GetLogicVersion(), 0x12340001u);
  fpga_sim::set_version(0xABCD0000u);
  EXPECT_EQ(FPGA_GetLogicVersion(), 0x0000ABCDu);
}

TEST_F(FpgaTest, OwnSlotStaysInsideThePerSlotTables) {
  REG_Map();
  // Slots 0 to 15 pass silently, 16 is returned but logged as an error, and larger values are
  // logged and replaced by 0. The message prints the raw register as a signed number, so
  // 0xFFFFFFFF is looked for as -1.
  const struct {
    U32 reg;
    U32 slot;
    bool error;
  } cases[] = {{0, 0, false}, {5, 5, false}, {15, 15, false}, {16, 16, true},
               {17, 0, true}, {63, 0, true}, {0xFFFFFFFFu, 0, true}};
  for (const auto& c : cases) {
    hal::clear_console_capture();
    fpga_sim::set_slot(c.reg);
    EXPECT_EQ(FPGA_GetSlotID(), c.slot) << c.reg;
    EXPECT_EQ(logged("FPGA Get Slot " + std::to_string(static_cast<int>(c.reg))), c.error) << c.reg;
  }
}

TEST_F(FpgaTest, LedMacAndIpFilterRegisters) {
  REG_Map();
  // Only states 1 to 3 reach register 0x014; a value on either side of that range is reported and
  // writes nothing.
  for (U32 state : {0u, 4u, 255u}) FPGA_setFTARxBoardSubLED(state);
  EXPECT_TRUE(written().empty());
  EXPECT_TRUE(logged("FPGA_setFTARxBoardSubLED value error (value 0)"));
  EXPECT_TRUE(logged("FPGA_setFTARxBoardSubLED value error (value 4)"));
  for (U32 state : {1u, 2u, 3u}) FPGA_setFTARxBoardSubLED(state);

  const U8 mac[6] = {0x02, 0x4E, 0x71, 0xAB, 0xCD, 0x0E};
  // The address is split into two 24-bit halves, first byte highest: 02 4E 71 becomes 0x024E71 in
  // 0x109, and AB CD 0E becomes 0xABCD0E in 0x10A. The null pointer on the next call adds no
  // write.
  FPGA_SetMacAddr(mac);
  FPGA_SetMacAddr(nullptr);
  FPGA_setIP0Filter(0xC0A8010Eu);
  EXPECT_EQ(written(), (Writes{{0x014, 1},
                               {0x014, 2},
                               {0x014, 3},
                               {0x109, 0x024E71u},
                               {0x10A, 0xABCD0Eu},
                               {0x10D, 0xC0A8010Eu}}));
}

TEST_F(FpgaTest, InitMapsSetsTheLedAndTheMonitorPeriod) {
  // There is no REG_Map before this call: the two writes can only appear if FPGA_Init maps the
  // window before it uses it.
  FPGA_Init();
  EXPECT_EQ(g_reg_mapped.load(), 1u);
  EXPECT_EQ(written(), (Writes{{0x014, 1}, {0x242, 135000000u}}));
}

TEST_F(FpgaTest, PhyResetPulseWithItsPauses) {
  hal::VirtualClock clock;
  hal::set_clock(&clock);
  REG_Map();
  // Taken after mapping, so the times below count from the start of the reset alone.
  const uint64_t t0 = clock.now_us();
  FPGA_PhyReset();
  const auto w = fpga_sim::writes();
  ASSERT_EQ(w.size(), 3u);
  const U32 values[3] = {1, 0, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w[i].reg, 0x100u);
    EXPECT_EQ(w[i].value, values[i]);
    // The writes fall at 0, 200000 and 400000 us. The total of 600000 us checked below means that
    // a pause also follows the last write, before the function returns.
    EXPECT_EQ(w[i].time_us - t0, 200000u * i) << i;
  }
  EXPECT_EQ(clock.now_us() - t0, 600000u);
  // The clock is a local object, so the global pointer to it has to be dropped before the test
  // returns.
  hal::set_clock(nullptr);
}

TEST_F(FpgaTest, HeldRegisterLockHoldsBackOtherAccesses) {
  REG_Map();
  REG_Lock();
  std::atomic<bool> done{false};
  std::thread other([&] {
    REG_Write(0x300, 1);
    done = true;
  });
  // Gives the other thread time to reach the lock. It sets done only after REG_Write returns, so a
  // false value here means the write is still held back.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(fpga_sim::writes().empty());
  REG_UnLock();
  // Joining first makes sure the released write has finished before the list is read.
  other.join();
  EXPECT_EQ(written(), (Writes{{0x300, 1}}));
}
