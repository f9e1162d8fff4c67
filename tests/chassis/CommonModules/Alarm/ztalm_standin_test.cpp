// The alarm stand-in's record of raises and clears.
#include "CommonModules/Alarm/ztalm_standin.h"

#include <gtest/gtest.h>

#include "CommonModules/Alarm/ztalm.h"

// A host card that runs for days keeps the newest alarm reports only.
TEST(AlarmStandin, RecordKeepsTheNewestReports) {
  constexpr size_t kMax = ZTALM_STANDIN_MAX_CALLS;
  ZTALM_StandinClear();
  const U32 n = kMax + 100;
  for (U32 i = 0; i < n; ++i)
    ZTALM_Trigger(0x100, i & 1, 0, 3, i, ZTALM_CHANNEL_NONE, 0, 0, nullptr);
  const auto calls = ZTALM_StandinCalls();
  ASSERT_EQ(calls.size(), kMax);
  EXPECT_EQ(calls.front().port, n - kMax);
  EXPECT_EQ(calls.back().port, n - 1);
  EXPECT_EQ(calls.back().active, (n - 1) & 1);
  ZTALM_StandinClear();
  EXPECT_TRUE(ZTALM_StandinCalls().empty());
}
