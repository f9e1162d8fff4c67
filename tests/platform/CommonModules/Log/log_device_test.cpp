// Device log: line form, de-duplication in the look-back window, counts, rotation, and the
// clear operations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "hal/commands.h"
#include "hal/paths.h"
#include "log_fixture.h"

using log_test::DeviceLine;
using log_test::Filler;
using log_test::kT0;
using log_test::Lines;
using log_test::LogTest;

namespace {
// The digit in each name is the number of seconds after kT0. The clock advances in microseconds,
// so a step of 5'000'000 reaches kT5 and two more of 2'000'000 reach kT9.
constexpr const char* kT5 = "Dec 17 19:33:25";
constexpr const char* kT9 = "Dec 17 19:33:29";
// Differs from the virtual clock's time, so a merged line shows that its first time was kept and
// its latest time replaced. The day is padded with a space, which keeps the time at 15 characters
// like the others.
constexpr const char* kOld = "Jan  2 03:04:05";

size_t FileSize(const char* card_path) { return std::filesystem::file_size(hal::path(card_path)); }

int g_customClears = 0;
// The returned count is nonzero, so the clear-all test also shows that its own result of 0 does
// not come from this callback.
int CountCustomClear() { return ++g_customClears; }
}  // namespace

TEST_F(LogTest, FirstMessageStartsALineWithCountZero) {
  log_printf("INFO", "SYS", "[%s:%d] hello\n", "main", 3);
  // The count holds repeats, not occurrences, so a message seen once has 0000. The newline in the
  // format does not add an empty line.
  EXPECT_EQ(DeviceLog(), DeviceLine(kT0, kT0, " 0000  ", log_test::Tid() + "[INFO][SYS][main:3] hello"));
}

TEST_F(LogTest, RepeatsKeepOneLineAtTheEnd) {
  // A log of 256 bytes or less is not searched for repeats; 300 bytes of filler put it above that
  // limit from the first message on.
  zt_test::write_file(LOG_DEVICE_LOG, Filler(300));
  const std::string msg = log_test::Tid() + "[ERROR][FPGA]link down";
  log_printf("ERROR", "FPGA", "link down");
  clock_.advance(5'000'000);
  log_printf("INFO", "SYS", "other");
  const size_t size = FileSize(LOG_DEVICE_LOG);
  clock_.advance(2'000'000);
  log_printf("ERROR", "FPGA", "link down");
  clock_.advance(2'000'000);
  log_printf("ERROR", "FPGA", "link down");
  // A repeat takes the old line out and puts the merged one at the end. Times and count have fixed
  // widths, so the size stays the same.
  EXPECT_EQ(FileSize(LOG_DEVICE_LOG), size);
  // Three occurrences give 0002. The merged line keeps its first time kT0 and takes kT9 as its
  // latest, while the line logged in between now stands before it.
  EXPECT_EQ(DeviceLog(), Filler(300) + DeviceLine(kT5, kT5, " 0000  ", log_test::Tid() + "[INFO][SYS]other") +
                             DeviceLine(kT0, kT9, " 0002  ", msg));
}

TEST_F(LogTest, SmallDeviceLogIsNeverSearched) {
  // The file holds the message's line and is 256 or 257 bytes long before the repeat.
  const std::string line = DeviceLine(kOld, kOld, " 0000  ", "[1][INFO][SYS]again");
  // The line takes 38 + 19 + 1 = 58 bytes, so the filler is 198 or 199 bytes. At 256 the message
  // is appended as a second line with count 0000; at 257 the old line is found and merged.
  for (size_t size : {256u, 257u}) {
    zt_test::write_file(LOG_DEVICE_LOG, line + Filler(size - line.size()));
    ASSERT_EQ(FileSize(LOG_DEVICE_LOG), size);
    Log_DeviceLogWrite("[1][INFO][SYS]again");
    const std::string merged =
        Filler(size - line.size()) + DeviceLine(kOld, kT0, " 0001  ", "[1][INFO][SYS]again");
    const std::string added =
        line + Filler(size - line.size()) + DeviceLine(kT0, kT0, " 0000  ", "[1][INFO][SYS]again");
    EXPECT_EQ(DeviceLog(), size == 256 ? added : merged) << size;
  }
}

TEST_F(LogTest, LookBackWindowMatchesWholeLinesOnly) {
  const std::string msg = "[1][INFO][SYS]again";
  const std::string line = DeviceLine(kOld, kOld, " 0003  ", msg);
  // Window starting exactly at the message's line: it is found.
  {
    // Line and tail together are exactly one window long, and the head ends in a newline, so the
    // window's first byte is the first byte of a real line.
    const std::string head = Filler(1000), tail = Filler(LOG_DEVICE_LOG_WINDOW - line.size());
    zt_test::write_file(LOG_DEVICE_LOG, head + line + tail);
    Log_DeviceLogWrite(msg.c_str());
    EXPECT_EQ(DeviceLog(), head + tail + DeviceLine(kOld, kT0, " 0004  ", msg));
  }
  // Window starting inside a long line whose tail looks like the message's line: that tail
  // is not a line, so the message starts a new line and the long line stays whole.
  {
    const std::string head = Filler(1000);
    // The last bytes of this line equal a complete log line, and with the same tail as above the
    // window starts right at them. The byte before the window is a space here, not a newline,
    // which is what tells the two cases apart.
    const std::string longLine = "[9][INFO][SYS]quote: " + line;  // ends in '\n'
    const std::string tail = Filler(LOG_DEVICE_LOG_WINDOW - line.size());
    const std::string before = head + longLine + tail;
    zt_test::write_file(LOG_DEVICE_LOG, before);
    Log_DeviceLogWrite(msg.c_str());
    EXPECT_EQ(DeviceLog(), before + DeviceLine(kT0, kT0, " 0000  ", msg));
  }
  // A line scrolled out of the window is not found.
  {
    // The filler after the line fills the whole window, so the line ends just before the window
    // begins.
    const std::string before = Filler(500) + line + Filler(LOG_DEVICE_LOG_WINDOW);
    zt_test::write_file(LOG_DEVICE_LOG, before);
    Log_DeviceLogWrite(msg.c_str());
    EXPECT_EQ(DeviceLog(), before + DeviceLine(kT0, kT0, " 0000  ", msg));
  }
}

TEST_F(LogTest, CountsSaturateAt9999Plus) {
  // At the limit the plus sign takes the place of one of the two trailing spaces. The count field
  // therefore stays 7 characters wide and the message still starts at column 38.
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {" 0005  ", " 0006  "}, {" 9998  ", " 9999  "}, {" 9999  ", " 9999+ "}, {" 9999+ ", " 9999+ "}};
  for (const auto& c : cases) {
    zt_test::write_file(LOG_DEVICE_LOG,
                        Filler(300) + DeviceLine(kOld, kOld, c.before, "[1][WARNING][HW]hot"));
    Log_DeviceLogWrite("[1][WARNING][HW]hot");
    EXPECT_EQ(DeviceLog(), Filler(300) + DeviceLine(kOld, kT0, c.after, "[1][WARNING][HW]hot")) << c.before;
  }
}

TEST_F(LogTest, RotatesOnceLargerThan2MiB) {
  const std::string line = DeviceLine(kT0, kT0, " 0000  ", "[1][INFO][SYS]fill");
  // Exactly 2 MiB after the write: kept.
  zt_test::write_file(LOG_DEVICE_LOG, Filler(LOG_DEVICE_LOG_MAX_SIZE - line.size()));
  zt_test::write_file(LOG_DEVICE_LOG_OLD, "old\n");
  // The filler holds no such message, so this write appends its 57-byte line and lands exactly on
  // the limit.
  Log_DeviceLogWrite("[1][INFO][SYS]fill");
  EXPECT_EQ(FileSize(LOG_DEVICE_LOG), static_cast<size_t>(LOG_DEVICE_LOG_MAX_SIZE));
  EXPECT_EQ(zt_test::read_file(LOG_DEVICE_LOG_OLD), "old\n");
  // One byte more: the file becomes device.log.0, replacing the old one.
  Log_DeviceLogWrite("[1][INFO][SYS]next");
  EXPECT_FALSE(zt_test::exists(LOG_DEVICE_LOG));
  const std::string rotated = zt_test::read_file(LOG_DEVICE_LOG_OLD);
  // The size is tested after the write: the message that crosses the limit goes into the log first
  // and is then moved away with it, so it is the last line of the rotated file.
  EXPECT_GT(rotated.size(), static_cast<size_t>(LOG_DEVICE_LOG_MAX_SIZE));
  EXPECT_EQ(rotated.substr(rotated.size() - 19), "[1][INFO][SYS]next\n");
  // The next message starts a new device log.
  Log_DeviceLogWrite("[1][INFO][SYS]fresh");
  EXPECT_EQ(DeviceLog(), DeviceLine(kT0, kT0, " 0000  ", "[1][INFO][SYS]fresh"));
}

TEST_F(LogTest, UnwritableDeviceLogLosesTheMessageOnly) {
  // Opening a directory for writing fails, which makes the device log unusable without touching
  // permissions.
  std::filesystem::create_directories(hal::path(LOG_DEVICE_LOG));  // a directory in its place
  EXPECT_EQ(log_printf("INFO", "SYS", "lost"), 0);
  // Syslog still receives the message although the device log cannot store it.
  EXPECT_EQ(hal::syslog_capture().size(), 1u);
}

TEST_F(LogTest, ThreadsShareTheDeviceLogWithoutLosingCounts) {
  zt_test::write_file(LOG_DEVICE_LOG, Filler(300));  // searched from the first message on
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  std::vector<std::string> tids(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &tids] {
      // Each thread writes its own element of a vector that is already at full size, and the
      // elements are read after the joins, so no lock is needed.
      tids[t] = log_test::Tid();
      for (int i = 0; i < kEach; ++i) log_printf("WARNING", "COMM", "peer %d silent", t);
    });
  for (auto& th : threads) th.join();
  const auto lines = Lines(DeviceLog());
  // Each thread's 40 messages must collapse into one line. The 300 bytes of filler are 5 lines, so
  // 13 are expected.
  ASSERT_EQ(lines.size(), Lines(Filler(300)).size() + kThreads);
  std::map<std::string, std::string> counts;
  // Merged lines move to the end, so the last 8 belong to the threads, in an order that depends on
  // scheduling; the map makes the check independent of it. Column 31 follows two 15-character
  // times and the space between them.
  for (size_t i = lines.size() - kThreads; i < lines.size(); ++i)
    counts[lines[i].substr(LOG_DEVICE_LOG_PREFIX)] = lines[i].substr(31, 7);
  // The first of 40 messages has count 0000, so the last leaves 0039. A lower count would mean
  // that two threads changed the log at the same time and one update was lost.
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(counts[tids[t] + "[WARNING][COMM]peer " + std::to_string(t) + " silent"], " 0039  ") << t;
}

TEST_F(LogTest, ClearAllJournalsTheDaemonCommandsAndRemovesFiles) {
  Rec().stOps.pfCustomClear = CountCustomClear;
  const std::string logFile = hal::path(LOG_SYSLOG_FILE);
  const struct {
    int syslogdStatus;
    std::vector<hal::Argv> journal;
    bool receiverLogsRemoved;
  } cases[] = {
      {0, {{"syslogd", "-s", "0"}, {"syslogd", "-O", logFile, "-s", "2097152"}, {"sync"}}, true},
      // The daemon could not be stopped: its files are left alone, core files still go.
      {1, {{"syslogd", "-s", "0"}, {"sync"}}, false},
  };
  for (const auto& c : cases) {
    // Written again for each case, because the previous pass has removed most of them.
    for (const char* f :
         {"receiver.log", "receiver.log.0", "core", "core.42", "device.log", "device.log.0", "keep.txt"})
      zt_test::write_file(std::string(LOG_DIR "/") + f, "x");
    std::filesystem::create_directories(hal::path(LOG_DIR "/core.d"));
    // Drops the exit status scripted by the previous case before the new one is set.
    hal::clear_command_scripts();
    hal::script_command("syslogd", c.syslogdStatus);
    hal::clear_command_journal();
    g_customClears = 0;

    // The result is 0 even when the daemon could not be stopped.
    EXPECT_EQ(Rec().stOps.pfClearAllLogs.load()(), 0);

    EXPECT_EQ(hal::command_journal(), c.journal) << c.syslogdStatus;
    EXPECT_EQ(g_customClears, 1);
    for (const char* f : {"receiver.log", "receiver.log.0"})
      EXPECT_EQ(zt_test::exists(std::string(LOG_DIR "/") + f), !c.receiverLogsRemoved) << f;
    for (const char* f : {"core", "core.42", "device.log", "device.log.0"})
      EXPECT_FALSE(zt_test::exists(std::string(LOG_DIR "/") + f)) << f;
    EXPECT_TRUE(zt_test::exists(LOG_DIR "/keep.txt"));
    // The name matches the core pattern, but it is a directory, and clearing leaves it in place.
    EXPECT_TRUE(zt_test::exists(LOG_DIR "/core.d"));
  }
}
