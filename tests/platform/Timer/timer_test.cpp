// The tick thread on the virtual clock: each tick is one period of clock time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Timer/timer.h"
#include "hal/clock.h"
#include "hal/sinks.h"

namespace {

constexpr U32 kPeriod = 100000;

// Polls a condition in real time; the tick thread runs on its own.
bool eventually(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
  }
  void TearDown() override {
    Timer_End();
    clock_.set_auto_advance(true);  // lets the thread finish its wait
    EXPECT_TRUE(eventually([] { return !Timer_IsRunning(); }));
    hal::set_clock(nullptr);
  }
  // Waits until the tick thread sleeps, then moves the clock on by us.
  void advance_when_sleeping(uint64_t us) {
    ASSERT_TRUE(eventually([&] { return clock_.sleepers() == 1; }));
    clock_.advance(us);
  }
  void tick_and_expect(U32 count) {
    advance_when_sleeping(kPeriod);
    EXPECT_TRUE(eventually([&] { return GetTimeCnt() == count; })) << "have " << GetTimeCnt() << " want " << count;
  }

  hal::VirtualClock clock_{false};
};

}  // namespace

TEST_F(TimerTest, CountsOneTickPerPeriodOfClockTime) {
  EXPECT_EQ(GetTimeCnt(), 0u);
  ASSERT_EQ(Timer_Start(kPeriod), 0u);
  EXPECT_TRUE(Timer_IsRunning());
  EXPECT_EQ(g_u32uSec.load(), kPeriod);

  advance_when_sleeping(kPeriod - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(GetTimeCnt(), 0u) << "no tick before a whole period";
  clock_.advance(1);
  EXPECT_TRUE(eventually([] { return GetTimeCnt() == 1; }));
  for (U32 n = 2; n <= 5; ++n) tick_and_expect(n);
}

TEST_F(TimerTest, CounterRestartsAtZeroAfterReaching0xFFFFFFEF) {
  g_u32TimerCnt.store(0xFFFFFFEEu);
  ASSERT_EQ(Timer_Start(kPeriod), 0u);
  tick_and_expect(0xFFFFFFEFu);
  tick_and_expect(0u);
  tick_and_expect(1u);
}

TEST_F(TimerTest, SecondStartIsRefusedAndKeepsThePeriod) {
  ASSERT_EQ(Timer_Start(kPeriod), 0u);
  hal::clear_console_capture();
  EXPECT_EQ(Timer_Start(5000), 0u);
  EXPECT_NE(hal::console_capture().find("] Timer is occupy"), std::string::npos) << hal::console_capture();
  EXPECT_EQ(g_u32uSec.load(), kPeriod);
  tick_and_expect(1);
  tick_and_expect(2);
}

TEST_F(TimerTest, EndStopsAfterTheCurrentWaitAndClearsTheCounter) {
  ASSERT_EQ(Timer_Start(kPeriod), 0u);
  tick_and_expect(1);
  tick_and_expect(2);
  ASSERT_TRUE(eventually([&] { return clock_.sleepers() == 1; }));
  Timer_End();

  // The ended thread still waits: a new start now would give two tick threads.
  hal::clear_console_capture();
  EXPECT_EQ(Timer_Start(kPeriod), 0u);
  EXPECT_NE(hal::console_capture().find("Timer is occupy"), std::string::npos);
  EXPECT_TRUE(Timer_IsRunning());

  clock_.advance(kPeriod);
  ASSERT_TRUE(eventually([] { return !Timer_IsRunning(); }));
  EXPECT_EQ(GetTimeCnt(), 0u);
  EXPECT_EQ(clock_.sleepers(), 0u);

  // Once it is gone a start runs exactly one thread again.
  ASSERT_EQ(Timer_Start(kPeriod), 0u);
  tick_and_expect(1);
  tick_and_expect(2);
}

TEST(TimerSleep, WaitsGoThroughTheClock) {
  hal::VirtualClock clock;  // auto-advance
  hal::set_clock(&clock);
  const uint64_t t0 = clock.now_us();
  EXPECT_EQ(Timer_usleep(1500000), 0);
  EXPECT_EQ(clock.now_us() - t0, 1500000u);
  EXPECT_EQ(Timer_sleep(4000), 0);  // longer than a 32-bit count of microseconds
  EXPECT_EQ(clock.now_us() - t0, 1500000u + 4000ull * 1000000u);
  hal::set_clock(nullptr);
}
