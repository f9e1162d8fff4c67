// rxcard's build of the FPGA register layer: a 5 us pause inside the lock after plain
// reads and writes, and its messages on standard output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Driver/FPGA/fpga.h"
#include "fpga/card_fpga.h"
#include "hal/clock.h"
#include "hal/sinks.h"

namespace {

namespace fpga_sim = zt_sim::fpga;

// Records every pause and, during it, whether another thread can take the register lock.
class ProbeClock final : public hal::Clock {
 public:
  uint64_t now_us() override { return now_; }
  time_t wall_time() override { return 0; }
  void sleep_us(uint64_t us) override {
    pauses.push_back(us);
    auto got = std::make_shared<std::atomic<bool>>(false);
    std::thread probe([got] {
      REG_Lock();
      *got = true;
      REG_UnLock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock_was_free.push_back(got->load());
    now_ += us;
    // Leaves the probe waiting for the lock; it finishes once the access lets go.
    probes.push_back(std::move(probe));
  }
  void join() {
    for (auto& t : probes) t.join();
    probes.clear();
  }
  std::vector<uint64_t> pauses;
  std::vector<bool> lock_was_free;
  std::vector<std::thread> probes;

 private:
  std::atomic<uint64_t> now_{0};
};

}  // namespace

TEST(FpgaRx, PlainAccessesPauseFiveMicrosecondsHoldingTheLock) {
  fpga_sim::power_on();
  ProbeClock clock;
  hal::set_clock(&clock);
  FPGA_REG_Map();
  U32 value = 0;
  FPGA_REG_Write(0x300, 1);
  FPGA_REG_Read(0x300, &value);
  REG_Write(0x301, 2);
  REG_Read(0x301, &value);
  clock.join();
  EXPECT_EQ(clock.pauses, (std::vector<uint64_t>{5, 5, 5, 5}));
  EXPECT_EQ(clock.lock_was_free, (std::vector<bool>{false, false, false, false}));

  clock.pauses.clear();
  FPGA_REG_Write_Without_Delay(0x302, 3);
  FPGA_REG_Read_Without_Delay(0x302, &value);
  REG_Write_Without_Delay(0x303, 4);
  REG_Read_Without_Delay(0x303, &value);
  EXPECT_TRUE(clock.pauses.empty());
  EXPECT_EQ(fpga_sim::writes().size(), 4u);
  hal::set_clock(nullptr);
}

TEST(FpgaRx, MessagesGoToStandardOutput) {
  fpga_sim::power_on();
  hal::set_console_capture(true);
  U32 value = 9;
  FPGA_REG_Read(0x10, &value);
  EXPECT_EQ(value, 9u);
  FPGA_setFTARxBoardSubLED(7);
  const std::string out = hal::console_capture();
  EXPECT_NE(out.find("[FPGA_REG_Read:"), std::string::npos) << out;
  EXPECT_NE(out.find("] must reg map success! \r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("FPGA_setFTARxBoardSubLED value error (value 7) \r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("log module"), std::string::npos) << "nothing goes through the log";
}
