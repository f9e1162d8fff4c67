// Setting the system clock: the "date -s" command is recorded (never run on the host) and
// its time text parsed back, in this process, as "date -d" would read it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

#include "CommonModules/System/ztsys.h"
#include "hal/commands.h"

namespace {

// The seconds value that the text "YYYY-MM-DD hh:mm:ss" names in the local time zone.
time_t parse_local(const std::string& text) {
  struct tm tm = {};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  EXPECT_TRUE(end != nullptr && *end == '\0') << text;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace

TEST(SystemTime, RecordedDateCommandParsesBackToTheGivenSeconds) {
  // A zone with daylight saving time, given as a rule so no zone files are needed.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  const struct {
    U32 seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 01:00:00"},
      {1766000000, "2025-12-17 20:33:20"},   // winter, UTC+1
      {1751328000, "2025-07-01 02:00:00"},   // summer, UTC+2
      {951782400, "2000-02-29 01:00:00"},    // leap day
  };
  for (const auto& c : cases) {
    hal::clear_command_journal();
    EXPECT_EQ(ZTSYS_SetSystemTime(c.seconds), 0u);
    const auto journal = hal::command_journal();
    ASSERT_EQ(journal.size(), 1u);
    const hal::Argv expect = {"date", "-s", c.text};
    EXPECT_EQ(journal[0], expect);
    EXPECT_EQ(parse_local(journal[0].at(2)), static_cast<time_t>(c.seconds)) << c.text;
  }
}
