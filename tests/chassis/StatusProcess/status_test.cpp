// Status block, system-information report and temperature watch.
#include "StatusProcess/status.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Comm/ZOVudi.h"
#include "CommonModules/Alarm/ztalm.h"
#include "Driver/FPGA/reg.h"
#include "StatusProcess/resource.h"
#include "fpga/card_fpga.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "hal/sysinfo.h"
#include "sandbox.h"
#include "zovudi_peer.h"

namespace {

constexpr U32 kBackboard = 0xC0A8010A;
// A raw reading becomes degrees by raw * 503.975 / 4096 - 273.15; raw_for inverts that, aiming at
// the middle of the degree. One raw step is about 0.12 degrees, so rounding can't reach the next
// degree: 72 gives raw 2809, which reads as 72.47.
constexpr const char* kXadc = "/sys/bus/iio/devices/iio:device0/in_temp0_raw";

// The raw XADC value that reads as `degrees` whole degrees.
long raw_for(int degrees) { return std::lround((degrees + 0.5 + 273.15) * 4096 / 503.975); }

// Equality lets a whole vector of alarms be checked for content and order at once; the stream
// operator lets gtest print them when they differ.
struct Alarm {
  U32 id, active;
  bool operator==(const Alarm& o) const { return id == o.id && active == o.active; }
};
std::ostream& operator<<(std::ostream& os, const Alarm& a) {
  return os << "{0x" << std::hex << a.id << ", " << a.active << "}";
}

// Each test gets a virtual clock and a recording backboard. hal::set_clock takes a pointer, so a
// test that installs a clock of its own puts clock_ back before the local one goes out of scope.
class StatusTest : public ::testing::Test {
 protected:
  // The slot is set before Status_Init runs. Its 3 must match the slot that alarms() demands in
  // each report and that PlugBitmapAndFlags reads back.
  void SetUp() override {
    zt_sim::claim_loopback_net();
    hal::set_clock(&clock_);
    zt_sim::fpga::power_on();
    REG_Map();
    zt_sim::fpga::set_slot(3);
    Status_Init();
    // The backboard, as slot 16's record gives its address, records what the card sends.
    Resource_setBackBoardIpAddr(kBackboard);
    ASSERT_TRUE(backboard_.start());
  }
  void TearDown() override {
    backboard_.stop();
    hal::set_clock(nullptr);
    hal::sim_clear_system_info();
  }
  // Frames the backboard received, alarm reports (0x209) left out.
  std::vector<zt_sim::ZovudiFrame> sent() const {
    std::vector<zt_sim::ZovudiFrame> out;
    for (const auto& r : backboard_.received())
      if (r.frame.cmd != ZOVUDI_SEND_ALARMREPORT) out.push_back(r.frame);
    return out;
  }
  // The alarm reports the backboard received, read by jq: each must be one element from this
  // card (location 1, slot 3, no port, channel or extension).
  std::vector<Alarm> alarms() const;
  // Counts by command alone, without starting jq, so a test can poll it in a tight loop while
  // another thread sends.
  size_t alarm_frames() const {
    size_t n = 0;
    for (const auto& r : backboard_.received()) n += r.frame.cmd == ZOVUDI_SEND_ALARMREPORT;
    return n;
  }
  hal::VirtualClock clock_;
  zt_sim::ZovudiPeer backboard_{kBackboard};
};


std::vector<Alarm> StatusTest::alarms() const {
  std::vector<Alarm> out;
  const std::string file = zt_test::sandbox() + "/alarm_report.json";
  for (const auto& r : backboard_.received()) {
    if (r.frame.cmd != ZOVUDI_SEND_ALARMREPORT) continue;
    zt_test::write_file("/alarm_report.json", std::string(r.frame.payload.begin(), r.frame.payload.end()));
    std::string text;
    // keys_unsorted keeps the order of the text, so the filter fixes the order of the keys too and
    // refuses additional ones. 4294967295 is 0xFFFFFFFF, the U32 for "none". Alarm 0x100 raised
    // comes out as "256 1".
    EXPECT_TRUE(zt_test::run_program(
        {"/usr/bin/jq", "-r",
         "if .name == \"alarm_report\" and (.data | length) == 1 and"
         " (.data[0] | keys_unsorted) == [\"id\", \"active\", \"location\", \"slot\", \"port\", \"channel\"] and"
         " .data[0].location == 1 and .data[0].slot == 3 and .data[0].port == 4294967295 and"
         " .data[0].channel == 4294967295 then \"\\(.data[0].id) \\(if .data[0].active then 1 else 0 end)\" else \"bad\" end",
         file},
        text));
    unsigned id = 0, active = 0;
    // For a refused report jq prints "bad", sscanf converts nothing and the check fails showing
    // that text.
    EXPECT_EQ(sscanf(text.c_str(), "%u %u", &id, &active), 2) << text;
    out.push_back({id, active});
  }
  return out;
}

}  // namespace

// The result is truncated, not rounded: raw 3000 is 95.97 degrees and must read 95. Temperatures
// below zero give 0.
TEST(StatusXadc, RawToDegrees) {
  struct Case {
    const char* text;
    U32 degrees;
  } cases[] = {
      {"2600\n", 46},                    // 46.76 truncated
      {"2600", 46},   {"0\n", 0},        // -273 clamps to 0
      {"-10\n", 0},   {"2221 junk", 0},  // 0.13 degrees
      {"3000", 95},
  };
  for (const auto& c : cases) {
    zt_test::write_file(kXadc, c.text);
    EXPECT_EQ(Status_GetZynqTemperatureByXADC(), c.degrees) << c.text;
  }
  for (int t : {69, 70, 72, 73, 74, 75}) {
    zt_test::write_file(kXadc, std::to_string(raw_for(t)));
    EXPECT_EQ(Status_GetZynqTemperatureByXADC(), static_cast<U32>(t));
  }
}

TEST_F(StatusTest, TemperatureSequenceRaisesAndClearsAlarms) {
  Resource_setBackBoardIpAddr(kBackboard);
  Status_SetIPReqflag(1);
  // Level 0 is normal, level 1 holds alarm 0x100 and level 2 holds alarm 0x10C. When the level
  // moves between 1 and 2 the old alarm is cleared before the new one is raised, and the vectors
  // check that order. The steps climb and come back down, so both alarms are seen raised and
  // cleared.
  struct Step {
    int degrees;
    U32 level;
    std::vector<Alarm> alarms;
  } steps[] = {
      {69, 0, {}},
      {72, 1, {{0x100, 1}}},
      {75, 2, {{0x100, 0}, {0x10C, 1}}},
      {72, 1, {{0x10C, 0}, {0x100, 1}}},
      {69, 0, {{0x100, 0}}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.degrees);
    backboard_.clear();
    zt_test::write_file(kXadc, std::to_string(raw_for(s.degrees)) + "\n");
    Status_ZynqTempertureMonitor();
    EXPECT_EQ(alarms(), s.alarms);
    EXPECT_EQ(Status_GetTemperatureFlag(), s.level);
    EXPECT_EQ(Status_GetTemperature(), static_cast<U32>(s.degrees));
    // The temperature goes to the backboard's address as one byte.
    const auto frames = sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].cmd, 0xF0Au);
    EXPECT_EQ(frames[0].payload, std::vector<U8>{static_cast<U8>(s.degrees)});
  }
}

// 76 degrees is reached straight from level 0, so 0x100 is not raised on the way. The second call
// finds the level unchanged and must not repeat the report.
TEST_F(StatusTest, OverheatHeldRaisesOnce) {
  zt_test::write_file(kXadc, std::to_string(raw_for(76)));
  Status_ZynqTempertureMonitor();
  Status_ZynqTempertureMonitor();
  EXPECT_EQ(alarms(), (std::vector<Alarm>{{0x10C, 1}}));
  // Straight from overheated to normal clears only the overheat alarm.
  zt_test::write_file(kXadc, std::to_string(raw_for(50)));
  Status_ZynqTempertureMonitor();
  EXPECT_EQ(alarms(), (std::vector<Alarm>{{0x10C, 1}, {0x10C, 0}}));
  // No addresses from the UART link yet: nothing sent.
  EXPECT_TRUE(sent().empty());
}

// The start at 72 degrees matters: if an unreadable value were taken as 0 degrees, the level would
// drop to 0 and a clear of 0x100 would appear.
TEST_F(StatusTest, FailedReadingsChangeNothing) {
  Resource_setBackBoardIpAddr(kBackboard);
  Status_SetIPReqflag(1);
  zt_test::write_file(kXadc, std::to_string(raw_for(72)));
  Status_ZynqTempertureMonitor();
  backboard_.clear();

  for (const char* text : std::vector<const char*>{"", "\n", "abc", nullptr}) {
    SCOPED_TRACE(text ? text : "missing file");
    if (text)
      zt_test::write_file(kXadc, text);
    else
      std::filesystem::remove(hal::path(kXadc));
    Status_ZynqTempertureMonitor();
    EXPECT_TRUE(alarm_frames() == 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(Status_GetTemperatureFlag(), 1u);
    EXPECT_EQ(Status_GetTemperature(), 72u);
  }
}

TEST_F(StatusTest, MissingFileFromTheStartGivesNoAlarm) {
  Status_ZynqTempertureMonitor();
  EXPECT_TRUE(alarm_frames() == 0);
  EXPECT_EQ(Status_GetTemperatureFlag(), 0u);
  EXPECT_EQ(Status_GetZynqTemperatureByXADC(), 0u);
}

TEST_F(StatusTest, WatchThreadStepsEveryFourSecondsUntilStopped) {
  // This clock moves only by advance(). The loop below waits until the thread sleeps on it,
  // because time advanced earlier would not count towards the first interval.
  hal::VirtualClock manual(false);
  hal::set_clock(&manual);
  zt_test::write_file(kXadc, std::to_string(raw_for(72)));
  std::thread watch([] { dameon_task(nullptr); });
  while (manual.sleepers() == 0) std::this_thread::yield();
  // One millisecond short of four seconds. The absence of a step can't be waited for, so the
  // thread gets 20 ms of real time in which a step taken too early would show.
  manual.advance(3'999'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(alarm_frames() == 0);
  manual.advance(1'000);
  while (alarm_frames() == 0) std::this_thread::yield();
  EXPECT_EQ(Status_GetTemperatureFlag(), 1u);
  dameon_task_stop();
  // With time running by itself the sleeping watch wakes, sees the stop request and returns, so
  // the join below ends.
  manual.set_auto_advance(true);
  watch.join();
  EXPECT_EQ(alarm_frames(), 1u);
  hal::set_clock(&clock_);
}

// A watch asleep on a clock that stands still cannot end: its stop fails after its bound and
// names it, instead of holding the caller for ever; once the pause ends the stop succeeds.
TEST_F(StatusTest, StopOfAWatchThatCannotEndFailsAfterItsBound) {
  hal::VirtualClock manual(false);
  hal::set_clock(&manual);
  std::thread watch([] { dameon_task(nullptr); });
  while (manual.sleepers() == 0) std::this_thread::yield();
  hal::clear_console_capture();
  hal::set_console_capture(true);
  // The installed clock stands still during this call, so the 5000 ms have to be counted on some
  // other time.
  EXPECT_FALSE(dameon_task_stop());
  hal::set_console_capture(false);
  EXPECT_NE(hal::console_capture().find("temperature watch did not stop within 5000 ms: 1 thread(s) still running"),
            std::string::npos)
      << hal::console_capture();
  manual.set_auto_advance(true);  // the pause ends and the watch sees the request
  EXPECT_TRUE(dameon_task_stop());
  watch.join();
  hal::set_clock(&clock_);
}

namespace {

// Rewrites /proc/stat while the report sleeps between its two samples.
class SecondSampleClock final : public hal::Clock {
 public:
  explicit SecondSampleClock(std::string second) : second_(std::move(second)) {}
  uint64_t now_us() override { return now_; }
  // Returns at once but moves time by the full amount. The file changes during the sleep, so a
  // sample read before it sees the old counters and one read after it sees the new.
  void sleep_us(uint64_t us) override {
    now_ += us;
    slept_ += us;
    zt_test::write_file("/proc/stat", second_);
  }
  time_t wall_time() override { return 1'766'000'000; }
  uint64_t slept_ = 0;

 private:
  std::string second_;
  uint64_t now_ = 1'000'000;
};

struct sysinfo figures(unsigned long total, unsigned long free, unsigned unit, long uptime) {
  struct sysinfo si;
  memset(&si, 0, sizeof si);
  si.totalram = total;
  si.freeram = free;
  si.mem_unit = unit;
  si.uptime = uptime;
  return si;
}

}  // namespace

TEST_F(StatusTest, SystemReportPayload) {
  // Counters beyond 32 bits; over the second: 1000 jiffies, 600 of them idle.
  zt_test::write_file("/proc/stat", "cpu  4294967396 0 100 5000000000 0 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7\n");
  // User grows by 300, system by 100 and idle by 600, so 400 of 1000 jiffies are busy, which is
  // 40.0 %.
  SecondSampleClock clock("cpu  4294967696 0 200 5000000600 0 0 0 0 0 0\n");
  hal::set_clock(&clock);
  // 1 GiB total, 256 MiB free, in pages of 4096 bytes.
  hal::sim_set_system_info(figures(262144, 65536, 4096, 123456));

  EXPECT_EQ(Status_reportSystemInfo(), 0u);
  EXPECT_EQ(clock.slept_, 1'000'000u);
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].cmd, 0x206u);
  // 25 is the free share of memory, 65536 of 262144 pages, not the used share. The uptime 123456
  // is 0x0001E240, low byte first in bytes 4 to 7. Bytes 8 to 15 are the CPU usage as a
  // little-endian double, 40.0 being 0x4044000000000000.
  const std::vector<U8> want = {25, 0, 0, 0, 0x40, 0xE2, 0x01, 0,     // 25 %, 123456 s
                                0,  0, 0, 0, 0,    0,    0x44, 0x40,  // 40.0
                                0,  0, 0, 0, 0,    0,    0,    0};
  EXPECT_EQ(frames[0].payload, want);

  // sysinfo failing: the previous memory and uptime figures are sent again.
  hal::sim_fail_system_info();
  hal::set_console_capture(true);
  zt_test::write_file("/proc/stat", "cpu  1 1 1 1 1 1 1\n");
  SecondSampleClock same("cpu  1 1 1 1 1 1 1\n");
  hal::set_clock(&same);
  // The backboard's first answer refuses the report four times; the report is sent again.
  backboard_.clear();
  backboard_.script({zt_sim::Answer::with(0x603), zt_sim::Answer::with(0x603), zt_sim::Answer::with(0x603),
                     zt_sim::Answer::with(0x603)});
  EXPECT_EQ(Status_reportSystemInfo(), 0x603u);
  EXPECT_NE(hal::console_capture().find("GetMemInfo: sysinfo() error"), std::string::npos);
  hal::set_console_capture(false);
  const auto again = sent();
  // Four refusals use up the tries: no fifth frame follows and the refusal code is returned.
  ASSERT_EQ(again.size(), 4u);
  std::vector<U8> want_again = want;
  for (int i = 8; i < 16; ++i) want_again[i] = 0;  // equal totals: usage 0
  EXPECT_EQ(again[0].payload, want_again);
  hal::set_clock(&clock_);
}

TEST(StatusCpu, UsageFromTwoSamples) {
  CPU_OCCUPY a{}, b{};
  a.user = 100, a.idle = 900;
  b = a;
  EXPECT_EQ(Status_cal_cpuoccupy(&a, &b), 0.0);  // equal totals
  // User and idle both grow by 50, so 50 of 100 jiffies are busy.
  b.user = 150, b.idle = 950;
  EXPECT_DOUBLE_EQ(Status_cal_cpuoccupy(&a, &b), 50.0);
  EXPECT_EQ(Status_cal_cpuoccupy(&b, &a), 0.0);  // counters that went back
  // A missing /proc/stat gives an all-zero sample.
  CPU_OCCUPY s;
  // The 0xFF fill shows that the zeros come from the function and were not there before.
  memset(&s, 0xFF, sizeof s);
  Status_get_cpuoccupy(&s);
  EXPECT_EQ(s.user + s.nice + s.system + s.idle + s.iowait + s.irq + s.softirq, 0u);
}

TEST_F(StatusTest, PlugBitmapAndFlags) {
  EXPECT_EQ(Status_GetSlotID(), 3);
  // 0x0005 sets bits 0 and 2, and a board number is the index of its bit. Numbers past the bitmap,
  // such as 16 and 0xFFFFFFFF, must answer 0.
  Status_SetSubBoardPlugStatus(0x0005);
  EXPECT_EQ(Status_GetSubBoardZOVudiflag(), 0x0005);
  EXPECT_EQ(Status_CheckSubBoardPlugExist(0), 1u);
  EXPECT_EQ(Status_CheckSubBoardPlugExist(1), 0u);
  EXPECT_EQ(Status_CheckSubBoardPlugExist(2), 1u);
  EXPECT_EQ(Status_CheckSubBoardPlugExist(16), 0u);
  EXPECT_EQ(Status_CheckSubBoardPlugExist(0xFFFFFFFF), 0u);
  Status_SetIPReqflag(1);
  Status_SetCommFinishflag(1);
  EXPECT_EQ(Status_GetIPReqflag(), 1u);
  EXPECT_EQ(Status_GetCommFinishflag(), 1u);
  EXPECT_TRUE(Status_GetStatusHandler()->stUartCommflag.IPConifg);
  Status_Init();
  EXPECT_EQ(Status_GetIPReqflag(), 0u);
  EXPECT_EQ(Status_GetSubBoardPlugStatus(), 0);
}

TEST_F(StatusTest, ClockSetCommandAndAlarmStatus) {
  hal::clear_command_journal();
  hal::set_console_capture(true);
  const U32 secs = 1'766'000'000;
  const time_t t = secs;
  struct tm tm;
  localtime_r(&t, &tm);
  char when[32];
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  // A non-zero exit code that comes back as the result shows that a failing command is not hidden.
  hal::script_command("date", 3);
  EXPECT_EQ(Status_SetSystemTime(secs), 3);
  const auto j = hal::command_journal();
  ASSERT_EQ(j.size(), 1u);
  // The time is a single argument in spite of its space, so it needs no quotes; only the console
  // line shows them.
  EXPECT_EQ(j[0], (hal::Argv{"date", "-s", when}));
  EXPECT_EQ(hal::console_capture(), std::string("##set time## date -s \"") + when + "\"\r\n");
  hal::set_console_capture(false);

  EXPECT_EQ(status_reportAlarm(1, 2, 3), 0u);
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].cmd, 0x207u);
  EXPECT_EQ(frames[0].payload, (std::vector<U8>{1, 2, 3}));
}
