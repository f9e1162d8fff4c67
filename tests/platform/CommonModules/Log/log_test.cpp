// Log core: the not-initialised notice, replacement, cut and trimming, filtering and the
// order and form of the outputs.
#include <gtest/gtest.h>
#include <syslog.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hal/paths.h"
#include "log_fixture.h"

using log_test::LogTest;

namespace {

// Has no lock, so the fakes that fill it belong in tests that log from a single thread.
std::vector<std::string> g_calls;
// Records the call as "name:level:module:text" and returns the given result. The four fakes return
// 3, 5, 7 and 9, so the value log_printf returns tells which output ran last.
int Fake(const char* name, int result, const char* level, const char* module, const char* text) {
  g_calls.push_back(std::string(name) + ":" + level + ":" + module + ":" + text);
  return result;
}
int FakeConsole(const char* l, const char* m, const char* t) { return Fake("console", 3, l, m, t); }
int FakeSyslog(const char* l, const char* m, const char* t) { return Fake("syslog", 5, l, m, t); }
int FakeUniq(const char* l, const char* m, const char* t) { return Fake("uniq", 7, l, m, t); }
int FakeCustom(const char* l, const char* m, const char* t) { return Fake("custom", 9, l, m, t); }

// Atomic because CountCustom is also installed while several threads are logging.
std::atomic<int> g_custom{0};
int CountCustom(const char*, const char*, const char*) { return ++g_custom; }

}  // namespace

// A plain TEST, because the SetUp of the LogTest fixture would already have opened the log.
TEST(LogNotice, MessagesBeforeInitAndAfterCloseGoOnlyToTheNotice) {
  hal::set_console_capture(true);
  // Neither switches nor replacement nor trimming apply before the log is open.
  log_printf("DEBUG", "NOPE", "[%s:%d] zentor.\n", "f", 1);
  EXPECT_EQ(hal::console_capture(), "[f:1] zentor.\n\n log module is not initialized\n");
  EXPECT_FALSE(zt_test::exists(LOG_DEVICE_LOG));

  // The settings restore of the open logs while the flag is still clear.
  hal::clear_console_capture();
  ASSERT_EQ(ZTLog_Init(), 0);
  EXPECT_NE(hal::console_capture().find(
                "file: /zentor_data/logSetting.json is not exist\n\n log module is not initialized\n"),
            std::string::npos);
  // The flag is set at the end of a successful open. Closing the log sends later messages back to
  // the notice.
  EXPECT_EQ(Log_GetLogCtrlParams()->u8Initialised.load(), 1);
  EXPECT_TRUE(std::filesystem::is_directory(hal::path(LOG_DIR)));

  ASSERT_EQ(ZTLog_DeInit(), 0);
  EXPECT_EQ(Log_GetLogCtrlParams()->u8SyslogOpen.load(), 0);
  hal::clear_console_capture();
  hal::clear_syslog_capture();
  log_printf("ERROR", "SYS", "late");
  // This text has no newline of its own, so the one before the notice ends its line. In the first
  // check above, the message's own newline comes in addition and leaves an empty line.
  EXPECT_EQ(hal::console_capture(), "late\n log module is not initialized\n");
  EXPECT_TRUE(hal::syslog_capture().empty());
}

TEST(LogNotice, OpenWithoutPathDoesNotInitialise) {
  hal::set_console_capture(true);
  Log_LogCrtlInit();
  EXPECT_EQ(log_Init(nullptr), -1);
  // With the flag still clear, the error about the missing path can reach the console through the
  // notice alone.
  EXPECT_EQ(Log_GetLogCtrlParams()->u8Initialised.load(), 0);
  EXPECT_NE(hal::console_capture().find("Param is NULL!"), std::string::npos);
}

TEST_F(LogTest, MessageIsReplacedCutAndTrimmed) {
  SetMode(0, 1);  // console
  // 50 copies make 300 bytes. As "product" is one letter longer than "zentor", the replacement can
  // push a text that fits the buffer past the limit again, so a second cut is needed. The expected
  // 255 characters are 36 whole copies (252) and "pro".
  std::string zentors;
  while (zentors.size() < 300) zentors += "zentor";
  std::string products;
  while (products.size() < 255) products += "product";
  // Replacement ignores case and also works inside longer words. Trimming takes white space, '.'
  // and '!' off the end in any mixture, but leaves the first character: "..!!" becomes "." and "!"
  // stays. Leading spaces are kept.
  const struct {
    std::string in, out;
  } cases[] = {
      {"zentor", "product"},
      {"ZENTOR box", "product box"},
      {"ZenTor-zENTOR", "product-product"},
      {"zentozentor", "zentoproduct"},
      {"zzentorr", "zproductr"},
      {zentors, products.substr(0, 255)},              // cut at 255 after the replacement
      {std::string(300, 'a'), std::string(255, 'a')},  // cut by the format buffer
      {"abc.\n\n", "abc"},
      {"..!!", "."},
      {"!", "!"},
      {" ", " "},
      {"a \t\r\n\v\f", "a"},
      {"a.b.", "a.b"},
      {" x !", " x"},
  };
  for (const auto& c : cases) {
    hal::clear_console_capture();
    log_printf("INFO", "SYS", "%s", c.in.c_str());
    // The 255-character limit applies to the message text; the level and module tags come on top
    // of it.
    EXPECT_EQ(hal::console_capture(), "[INFO][SYS]" + c.out + "\n") << c.in;
  }
}

TEST_F(LogTest, FilterByLevelAndModule) {
  SetMode(0, 1);
  // Set once, before the loop: Log_ResetParams restores the switches but leaves this slot alone,
  // otherwise the passing cases would count 0.
  Rec().stOps.pfCustomOutput = CountCustom;
  const struct {
    const char* setName;  // switch changed before logging (nullptr: none)
    bool level;           // the switch is a level (else a module)
    int value;
    const char* msgLevel;
    const char* msgModule;
    bool passes;
  } cases[] = {
      {nullptr, true, 0, "DEBUG", "SYS", false},  // DEBUG is off by default
      {nullptr, true, 0, "INFO", "SYS", true},   {"DEBUG", true, 1, "DEBUG", "SYS", true},
      {"INFO", true, 0, "INFO", "SYS", false},   {"INFO", true, 256, "INFO", "SYS", false},  // low 8 bits
      {"ALL", false, 0, "INFO", "ALL", false},  // "ALL" is filtered by its own entry only
      {"ALL", false, 0, "INFO", "SYS", true},    {"SYS", false, 0, "INFO", "ALL", true},
      {nullptr, true, 0, "INFO", "NOPE", false}, {nullptr, true, 0, "info", "SYS", false},
      {nullptr, true, 0, nullptr, "SYS", false}, {nullptr, true, 0, "INFO", nullptr, false},
  };
  for (const auto& c : cases) {
    Log_ResetParams();
    // The reset above turns the console off again, as that is its default, so it has to be
    // switched on for each case.
    SetMode(0, 1);
    // Both setters share one signature, so the flag picks the function to call. They keep the low
    // 8 bits of the value, which is why 256 switches a level off.
    if (c.setName) (c.level ? Log_SetLevelEnable : Log_SetModuleEnable)(c.setName, c.value);
    hal::clear_console_capture();
    hal::clear_syslog_capture();
    // The check below uses the existence of the device log as proof of output, so a log left by
    // the previous case must go first.
    Log_DeviceLogClear();
    g_custom = 0;
    log_printf(c.msgLevel, c.msgModule, "m");
    // A std::string cannot be built from a null pointer, so the null cases get a readable name
    // here.
    const std::string what =
        std::string(c.msgLevel ? c.msgLevel : "null") + "/" + (c.msgModule ? c.msgModule : "null");
    EXPECT_EQ(!hal::console_capture().empty(), c.passes) << what;
    EXPECT_EQ(hal::syslog_capture().size(), c.passes ? 1u : 0u) << what;
    EXPECT_EQ(zt_test::exists(LOG_DEVICE_LOG), c.passes) << what;
    EXPECT_EQ(g_custom.load(), c.passes ? 1 : 0) << what;
  }
}

TEST_F(LogTest, OutputsRunInOrderAndTheLastResultIsReturned) {
  LogCtrlOps_t& o = Rec().stOps;
  o.pfConsoleOutput = FakeConsole;
  o.pfSyslogOutput = FakeSyslog;
  o.pfUniqLogOutput = FakeUniq;
  o.pfCustomOutput = FakeCustom;
  SetMode(0, 1);
  // The text is replaced and trimmed once, before the outputs run, so all four receive the same "x
  // product". The result 9 comes from the custom output, the last one called.
  EXPECT_EQ(log_printf("ERROR", "HW", "x zentor!"), 9);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"console:ERROR:HW:x product", "syslog:ERROR:HW:x product",
                                               "uniq:ERROR:HW:x product", "custom:ERROR:HW:x product"}));

  g_calls.clear();
  // Mode indexes follow the output order: 0 console, 1 syslog, 2 device log, 3 custom.
  SetMode(3, 0);               // custom off: the device log is the last output
  o.pfSyslogOutput = nullptr;  // an empty slot is skipped
  // The syslog mode is still on here, so it is the empty slot alone that keeps that output from
  // running.
  EXPECT_EQ(log_printf("ERROR", "HW", "y"), 7);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"console:ERROR:HW:y", "uniq:ERROR:HW:y"}));

  g_calls.clear();
  o.pfIsOutputModeEnabled = nullptr;  // without the mode test nothing is output
  EXPECT_EQ(log_printf("ERROR", "HW", "z"), 0);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(LogTest, DefaultOutputsWriteTheirForms) {
  SetMode(0, 1);
  // DEBUG is off by default and its message would otherwise be filtered out.
  Log_SetLevelEnable("DEBUG", 1);
  const struct {
    const char* level;
    int priority;
  } levels[] = {{"ERROR", LOG_ERR}, {"WARNING", LOG_WARNING}, {"INFO", LOG_INFO}, {"DEBUG", LOG_DEBUG}};
  for (const auto& l : levels) {
    hal::clear_console_capture();
    hal::clear_syslog_capture();
    log_printf(l.level, "HW", "[%s:%d] fan %s\n", "Fan_Check", 7, l.level);
    const std::string text = std::string("[Fan_Check:7] fan ") + l.level;
    // The outputs share the text but differ in front of it: the console shows level and module,
    // syslog shows the module and carries the level as its priority, and the device log puts the
    // thread id before both.
    EXPECT_EQ(hal::console_capture(), std::string("[") + l.level + "][HW]" + text + "\n");
    const auto sys = hal::syslog_capture();
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0].ident, "[EIT]");
    EXPECT_EQ(sys[0].priority, l.priority) << l.level;
    EXPECT_EQ(sys[0].text, "[HW]" + text);
    const auto lines = log_test::Lines(DeviceLog());
    ASSERT_FALSE(lines.empty());
    // The device log is not cleared between levels, so the newest message is the last line. The
    // fixed-width prefix of times and count is skipped.
    EXPECT_EQ(lines.back().substr(LOG_DEVICE_LOG_PREFIX), log_test::Tid() + "[" + l.level + "][HW]" + text);
  }
  // A null or unknown level falls back to LOG_INFO.
  EXPECT_EQ(Log_SyslogPriority(nullptr), LOG_INFO);
  EXPECT_EQ(Log_SyslogPriority("NOTICE"), LOG_INFO);
}

TEST_F(LogTest, TableOperationsByName) {
  // Numbers rise with severity, the reverse of syslog priorities, where LOG_ERR is lower than
  // LOG_DEBUG. A null, unknown or differently cased name counts as INFO, number 1.
  const struct {
    const char* name;
    int number;
  } numbers[] = {{"DEBUG", 0}, {"INFO", 1},  {"WARNING", 2}, {"ERROR", 3},
                 {nullptr, 1}, {"debug", 1}, {"X", 1}};
  for (const auto& n : numbers)
    EXPECT_EQ(Log_LevelNameToNumber(n.name), n.number) << (n.name ? n.name : "null");

  EXPECT_EQ(Log_IsOutputModeEnabled("CONSOLE"), 0);
  EXPECT_EQ(Log_IsOutputModeEnabled("SYSLOG"), 1);
  EXPECT_EQ(Log_IsOutputModeEnabled("UNIQLOG"), 1);
  EXPECT_EQ(Log_IsOutputModeEnabled("CUSTOM"), 1);
  EXPECT_EQ(Log_IsModuleEnabled("TEMP"), 1);
  EXPECT_EQ(Log_IsModuleEnabled(""), 0);  // empty entries never match
  EXPECT_EQ(Log_IsLevelEnabled(nullptr), 0);
  // Null and unknown names are ignored and change no entry. In the call with 0x100 the low 8 bits
  // are zero, so TEMP goes off while its neighbour UART stays on.
  Log_SetModuleEnable(nullptr, 0);
  Log_SetModuleEnable("NOPE", 0);
  Log_SetModuleEnable("TEMP", 0x100);
  EXPECT_EQ(Log_IsModuleEnabled("TEMP"), 0);
  EXPECT_EQ(Log_IsModuleEnabled("UART"), 1);
}

TEST_F(LogTest, ByteArrayIsLoggedInHexLinesOf80Bytes) {
  SetMode(0, 1);
  // One byte more than a line holds, so the second line has a single byte: 0xA0 + 80 = 0xF0.
  std::vector<U8> data(81);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<U8>(0xA0 + i);
  log_printfArray("INFO", "SYS", data.data(), static_cast<U32>(data.size()));
  const auto lines = log_test::Lines(hal::console_capture());
  ASSERT_EQ(lines.size(), 2u);
  // Each byte takes two digits and a space, and the last space is gone: 80 * 3 - 1 = 239
  // characters, which stays below the 255-character cut.
  EXPECT_EQ(lines[0].size(), std::string("[INFO][SYS]").size() + 80 * 3 - 1);
  EXPECT_EQ(lines[0].substr(0, 20), "[INFO][SYS]A0 A1 A2 ");
  EXPECT_EQ(lines[1], "[INFO][SYS]F0");
}

TEST(LogAssert, BoxOnStandardError) {
  // Set before the call because the box reports the errno value it finds. assert_failed returns to
  // its caller, so the captured text can be compared afterwards.
  errno = ENOENT;
  testing::internal::CaptureStderr();
  assert_failed("x.cpp", 12, "p != nullptr", "slot %d", 3);
  const std::string bar(50, '#');
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\n" + bar + "\n### ASSERT FAILED x.cpp(12):p != nullptr\n### slot 3\n### errno:2(" +
                strerror(ENOENT) + ")\n" + bar + "\n\n");
}

TEST_F(LogTest, SwitchesAndCustomSlotChangeWhileOthersLog) {
  // Loggers on several threads while the web side flips switches and installs its sink.
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t)
    loggers.emplace_back([&] {
      while (!stop) log_printf("INFO", "WEB", "busy");
    });
  for (int i = 0; i < 200; ++i) {
    // The two low bits of i run through all four on/off pairs of module and level every four
    // rounds.
    Log_SetModuleEnable("WEB", i & 1);
    Log_SetLevelEnable("INFO", (i >> 1) & 1);
    Rec().stOps.pfCustomOutput = (i & 1) ? CountCustom : Log_CustomOutput;
    // Resets and saves the settings at i = 0, 50, 100 and 150, while the loggers are reading the
    // same switches.
    if (i % 50 == 0) ZTLog_ParamInit();
  }
  stop = true;
  for (auto& t : loggers) t.join();
  // The last round, i = 199, is odd and comes after the last reset, so WEB must end switched on.
  // How many messages got through depends on timing and is not checked.
  EXPECT_EQ(Log_IsModuleEnabled("WEB"), 1);
}
