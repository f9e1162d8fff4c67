// The receiver's bit-flag logger against the syslog, console and command captures.
#include <gtest/gtest.h>

#include <syslog.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CommonModules/Log/log.h"
#include "board/Log/log.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "sandbox.h"

namespace {

class RxLog : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ResetForTest();
    hal::set_console_capture(true);
    hal::clear_console_capture();
    hal::clear_syslog_capture();
    hal::clear_command_journal();
    // Each test starts without the log directory and creates it if it needs the daemon, because
    // log_Init starts syslogd and opens syslog depending on that directory.
    std::filesystem::remove_all(hal::path("/zentor_data/log"));
  }
  // The directory must exist before log_Init runs. The console and syslog captures are emptied
  // afterwards, but the command journal keeps the syslogd start, so tests that compare the journal
  // clear it themselves.
  void InitWithLogDir() {
    std::filesystem::create_directories(hal::path("/zentor_data/log"));
    log_Init(RX_LOG_FILE, RX_LOG_SIZE);
    hal::clear_console_capture();
    hal::clear_syslog_capture();
  }
  static std::vector<std::string> Syslog() {
    std::vector<std::string> out;
    for (const auto& e : hal::syslog_capture()) out.push_back(e.text);
    return out;
  }
};

// The logger appends this to a console line written before initialisation, and to INIT module
// lines even after it.
const std::string kNotice = "\n log module isn't initialized \n\n";

TEST_F(RxLog, InitStartsTheDaemonAndOpensSyslog) {
  std::filesystem::create_directories(hal::path("/zentor_data/log"));
  log_Init(RX_LOG_FILE, RX_LOG_SIZE);
  const std::vector<hal::Argv> expected = {
      {"syslogd", "-O", hal::path("/zentor_data/log/zentor.log"), "-s", "1024"}};
  EXPECT_EQ(hal::command_journal(), expected);
  // Every bit except the top one is on after initialisation, so no level, module or output is
  // filtered until log_Control is called.
  EXPECT_EQ(g_u32LogControl.load(), 0x7FFFFFFFu);
  EXPECT_EQ(g_isLogInited.load(), 1);
  EXPECT_EQ(g_isSyslogOpen.load(), 1);

  log_printf(LOG_LEVEL_ALARM, LOG_MODULE_FPGA, "x");
  const auto entries = hal::syslog_capture();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].ident, "[9R_Receiver]");
  // An ALARM line still goes out with priority LOG_DEBUG: the logger's own level is carried by the
  // text prefix.
  EXPECT_EQ(entries[0].priority, LOG_DEBUG);
  EXPECT_EQ(entries[0].text, "[ALARM][FPGA]x");
}

TEST_F(RxLog, WithoutLogDirectoryNoDaemonAndEveryLineSaysSyslogIsNotOpen) {
  log_Init(RX_LOG_FILE, RX_LOG_SIZE);
  EXPECT_TRUE(hal::command_journal().empty());
  EXPECT_EQ(g_isSyslogOpen.load(), 0);
  // The two flags are separate: without the directory the logger counts as initialised while
  // syslog stays closed.
  EXPECT_EQ(g_isLogInited.load(), 1);
  // The notice of the missing directory is an INIT line: console only.
  EXPECT_NE(hal::console_capture().find("[DEBUG][INIT][log_Init:"), std::string::npos);
  EXPECT_NE(hal::console_capture().find("/zentor_data/log dir isn't exist!\r\n" + kNotice), std::string::npos);
  hal::clear_console_capture();
  log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "lost");
  EXPECT_TRUE(Syslog().empty());
  const std::string out = hal::console_capture();
  // A reverse search limited to position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(out.rfind("[log_printf:", 0), 0u) << out;
  EXPECT_NE(out.find("]Syslogd isn't open!\n"), std::string::npos);
}

TEST_F(RxLog, NullPathInitialisesNothing) {
  log_Init(nullptr, RX_LOG_SIZE);
  EXPECT_EQ(g_isLogInited.load(), 0);
  // A refused call leaves the control word at 0, its value after the reset in SetUp.
  EXPECT_EQ(g_u32LogControl.load(), 0u);
  EXPECT_NE(hal::console_capture().find("] Param is NULL!\r\n" + kNotice), std::string::npos);
  EXPECT_TRUE(hal::command_journal().empty());
}

TEST_F(RxLog, PipelineByControlWords) {
  // The rows show the order of the filters. A level or module switched off in the control word
  // silences both outputs, even with all console levels on. Past that gate, the syslog output bit
  // decides about syslog and the console word about the console, independently: with syslog off,
  // an ALARM line still prints.
  struct Case {
    const char* what;
    U32 control_off;  // complement mask applied after init (0: none)
    U32 console_levels;
    U32 level, module;
    const char* syslog;   // expected syslog line, "" for none
    const char* console;  // expected console text
  } cases[] = {
      {"error reaches syslog, not the console", 0, 0, LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[ERROR][TSP]m", ""},
      {"console level also prints", 0, LOG_LEVEL_ERROR, LOG_LEVEL_ERROR, LOG_MODULE_TSP, "[ERROR][TSP]m",
       "[ERROR][TSP]m"},
      {"other console level does not", 0, LOG_LEVEL_DEBUG, LOG_LEVEL_ALARM, LOG_MODULE_CI, "[ALARM][CI]m", ""},
      {"INIT goes to the console only", 0, 0, LOG_LEVEL_ERROR, LOG_MODULE_INIT, "",
       "[ERROR][INIT]m\n log module isn't initialized \n\n"},
      {"module switched off", LOG_MODULE_TSP_F, LOG_LEVEL_ALL, LOG_LEVEL_ERROR, LOG_MODULE_TSP, "", ""},
      {"level switched off", ~U32{LOG_LEVEL_DEBUG}, LOG_LEVEL_ALL, LOG_LEVEL_DEBUG, LOG_MODULE_SYS, "", ""},
      {"syslog output off", ~U32{LOG_OUTPUT_SYSLOG}, LOG_LEVEL_ALARM, LOG_LEVEL_ALARM, LOG_MODULE_SYS, "",
       "[ALARM][SYS]m"},
      {"highest set bits name the line", 0, 0, LOG_LEVEL_ERROR | LOG_LEVEL_DEBUG, LOG_MODULE_SYS | LOG_MODULE_PARAM,
       "[ERROR][PARAM]m", ""},
      {"level 0 takes entry 0 and is filtered", 0, LOG_LEVEL_ALL, 0, LOG_MODULE_SYS, "", ""},
      // A complement mask passed as module: its top bit has no name (no read past the table).
      {"bit past the table has the empty name", 0, 0, LOG_LEVEL_ERROR, LOG_MODULE_SYS_F, "[ERROR][]m", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Switches outlast a call and console levels add up, so without a fresh logger a row would
    // inherit the settings of the rows before it.
    log_ResetForTest();
    InitWithLogDir();
    if (c.control_off != 0) log_Control(c.control_off);
    log_consoleOutputControl(c.console_levels);
    log_printf(c.level, c.module, "m");
    // An empty string in the table means no entry at all, so a stray empty syslog line would fail
    // the comparison.
    const std::vector<std::string> expected_syslog =
        c.syslog[0] ? std::vector<std::string>{c.syslog} : std::vector<std::string>{};
    EXPECT_EQ(Syslog(), expected_syslog);
    EXPECT_EQ(hal::console_capture(), c.console);
  }
}

// The control word has not been filled in yet at this point, so lines logged early must get past
// the level and module filter instead of being dropped by it.
TEST_F(RxLog, BeforeInitEverythingGoesToTheConsoleWithTheNotice) {
  log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "early %d", 7);
  EXPECT_EQ(hal::console_capture(), "[ERROR][TSP]early 7" + kNotice);
  EXPECT_TRUE(Syslog().empty());
}

TEST_F(RxLog, LinesAreCutAt255Characters) {
  InitWithLogDir();
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_SYS, "%s", std::string(400, 'x').c_str());
  ASSERT_EQ(Syslog().size(), 1u);
  // The limit covers the prefix too: "[DEBUG][SYS]" takes 12 characters, which leaves 243 of the
  // 400.
  EXPECT_EQ(Syslog()[0], "[DEBUG][SYS]" + std::string(255 - 12, 'x'));
}

TEST_F(RxLog, ControlSwitchesBitsOnAndOff) {
  InitWithLogDir();
  // A module's complement mask switches that module off and its plain bit switches it on again,
  // with the other bits untouched both times.
  log_Control(LOG_MODULE_CI_F);
  EXPECT_EQ(g_u32LogControl.load(), 0x7FFFFFFFu & ~U32{LOG_MODULE_CI});
  log_Control(LOG_MODULE_CI);
  EXPECT_EQ(g_u32LogControl.load(), 0x7FFFFFFFu);
  log_consoleOutputControl(LOG_LEVEL_ERROR);
  log_consoleOutputControl(LOG_LEVEL_DEBUG);
  // The second call adds its level to the first instead of replacing it.
  EXPECT_EQ(g_u32LogConsoleOutCtrl.load(), U32{LOG_LEVEL_ERROR | LOG_LEVEL_DEBUG});
}

TEST_F(RxLog, ClearLogEmptiesTheFileAndRestartsTheDaemon) {
  InitWithLogDir();
  const std::string file = hal::path(RX_LOG_FILE);
  zt_test::write_file(RX_LOG_FILE, "old lines\n");
  hal::clear_command_journal();
  log_ClearLog(RX_LOG_FILE, 512);
  // The daemon is first run with size 0, then the file is emptied, then the daemon is started
  // again on the file with the new size.
  const std::vector<hal::Argv> expected = {{"syslogd", "-s", "0"}, {"syslogd", "-O", file, "-s", "512"}};
  EXPECT_EQ(hal::command_journal(), expected);
  EXPECT_EQ(std::filesystem::file_size(file), 0u);

  // A file that cannot be opened: ERROR line, no restart.
  std::filesystem::remove(file);
  // A directory in the file's place makes opening it for writing fail whatever the user's rights,
  // which removing permissions would not do for root.
  std::filesystem::create_directory(file);
  hal::clear_command_journal();
  log_ClearLog(RX_LOG_FILE, 512);
  // The first command runs before the file is opened, so it is journalled even though the restart
  // is skipped.
  EXPECT_EQ(hal::command_journal(), (std::vector<hal::Argv>{{"syslogd", "-s", "0"}}));
  ASSERT_EQ(Syslog().size(), 1u);
  EXPECT_NE(Syslog()[0].find("[ERROR][SYS][log_ClearLog:"), std::string::npos);
  EXPECT_NE(Syslog()[0].find("] log file can't been empty!\n\r\n"), std::string::npos);

  hal::clear_command_journal();
  log_ClearLog(nullptr, 512);
  EXPECT_TRUE(hal::command_journal().empty());
}

TEST_F(RxLog, TimeMarkWritesTheDateLineAndMessage) {
  InitWithLogDir();
  // The second line of the output is there to show that the mark takes the first line and drops
  // the rest.
  hal::script_command("date", 0, "Thu Dec 17 23:00:00 UTC 2026\nsecond line\n");
  hal::clear_command_journal();
  log_TimeMark("boot %d", 1);
  EXPECT_EQ(hal::command_journal(), (std::vector<hal::Argv>{{"date"}}));
  const std::string line = "\nThu Dec 17 23:00:00 UTC 2026\nboot 1\r\n";
  // The mark reaches the console although no console level was switched on, and goes to syslog as
  // one entry with LOG_INFO, unlike the LOG_DEBUG of log_printf.
  EXPECT_EQ(hal::console_capture(), line);
  const auto entries = hal::syslog_capture();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].priority, LOG_INFO);
  EXPECT_EQ(entries[0].text, line);
}

// The shared code's string-named calls on the receiver card.
TEST_F(RxLog, AdapterMapsNamesOntoBits) {
  InitWithLogDir();
  // WARNING becomes ALARM and INFO becomes DEBUG. Module names without a bit of their own here,
  // the empty one included, fall back to SYS, so the line is kept rather than lost.
  struct Case {
    const char* level;
    const char* module;
    const char* line;
  } cases[] = {
      {"ERROR", "FPGA", "[ERROR][FPGA]m"},   {"WARNING", "SOCKET", "[ALARM][SOCKET]m"},
      {"INFO", "COMM", "[DEBUG][COMM]m"},    {"DEBUG", "PARAM", "[DEBUG][PARAM]m"},
      {"ERROR", "UPGRADE", "[ERROR][SYS]m"}, {"ERROR", "DEBUG", "[ERROR][SYS]m"},
      {"ERROR", "", "[ERROR][SYS]m"},
  };
  for (const Case& c : cases) {
    hal::clear_syslog_capture();
    log_printf(c.level, c.module, "%s", "m");
    EXPECT_EQ(Syslog(), std::vector<std::string>{c.line}) << c.level << "/" << c.module;
  }
}

// Loggers on several threads while the switches change: every line is whole, and the lines of
// a module that stays on all arrive.
TEST_F(RxLog, ConcurrentLoggersAndSwitches) {
  InitWithLogDir();
  constexpr int kThreads = 4, kLines = 500;
  // Holds the threads back until all of them exist, so that logging and switching really overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop changes it while threads start. The
    // rest is captured by reference, which holds because every thread is joined before the test
    // returns.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kLines; ++i) {
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TSP, "t%d", t);
        log_printf(LOG_LEVEL_ERROR, LOG_MODULE_CI, "c");
      }
    });
  }
  std::thread switcher([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) {
      // CI goes off and on in each round and ends on, so the final control word must be full
      // again. An update lost between threads would leave a bit missing.
      log_Control(LOG_MODULE_CI_F);
      log_Control(LOG_MODULE_CI);
      log_consoleOutputControl(LOG_LEVEL_DEBUG);
    }
  });
  go = true;
  for (auto& th : threads) th.join();
  switcher.join();
  int tsp = 0;
  for (const std::string& s : Syslog()) {
    // How many CI lines arrive depends on timing, so each is checked for its exact text and not
    // counted. The TSP lines must come to exactly 4 * 500 = 2000.
    if (s.rfind("[ERROR][TSP]t", 0) == 0) ++tsp;
    else EXPECT_EQ(s, "[ERROR][CI]c");
  }
  EXPECT_EQ(tsp, kThreads * kLines);
  EXPECT_EQ(g_u32LogControl.load(), 0x7FFFFFFFu);
}

}  // namespace
