// Shared set-up of the log tests: UTC wall time from a virtual clock, captured console and
// syslog, and helpers to read and build device-log files.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "CommonModules/Log/log.h"
#include "Log/zt_log.h"
#include "hal/clock.h"
#include "hal/sinks.h"
#include "sandbox.h"

namespace log_test {

constexpr time_t kWallStart = 1'766'000'000;  // Wed Dec 17 19:33:20 2025 UTC
constexpr const char* kT0 = "Dec 17 19:33:20";

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A device-log line: 38-character prefix, message, newline.
inline std::string DeviceLine(const std::string& first, const std::string& latest, const std::string& count,
                              const std::string& msg) {
  return first + " " + latest + count + msg + "\n";
}

// Lines of other messages, exactly n bytes in all (n >= 1).
inline std::string Filler(size_t n) {
  std::string s;
  unsigned i = 0;
  while (n > 0) {
    const size_t len = n > 80 ? 60 : n;  // never leave a remainder of zero
    std::string l = "filler " + std::to_string(i++) + " ";
    l.resize(len - 1, 'x');
    s += l.substr(0, len - 1) + "\n";
    n -= len;
  }
  return s;
}

inline std::string Tid() { return "[" + std::to_string(gettid()) + "]"; }

class LogTest : public ::testing::Test {
 protected:
  hal::VirtualClock clock_{true, 1'000'000, kWallStart};

  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    ASSERT_EQ(ZTLog_Init(), 0);
    hal::clear_console_capture();
    hal::clear_syslog_capture();
  }
  void TearDown() override { hal::set_clock(nullptr); }

  static LogCtrlParams_t& Rec() { return *Log_GetLogCtrlParams(); }
  static void SetMode(int index, U8 on) { Rec().arstOutputMode[index].u8Enable = on; }
  static std::string DeviceLog() { return zt_test::read_file(LOG_DEVICE_LOG); }
};

}  // namespace log_test
