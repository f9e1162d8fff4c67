// Thread group: threads counted from their start to their return, the stop request they poll,
// and a stop whose wait ends after its bound with the group named in the log.
#include "Common/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "Log/zt_log.h"
#include "hal/sinks.h"

namespace {

std::atomic<bool> g_release{false};

// Ends when the group asks, unless it is held.
void* worker(void* arg) {
  auto* g = static_cast<ThreadGroup*>(arg);
  while (!g->stopping() || !g_release.load()) sched_yield();
  return nullptr;
}

bool Logged(const std::string& text) {
  for (const auto& e : hal::syslog_capture())
    if (e.text.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(ThreadGroup, StopWaitsForEveryThreadAndFailsNamingTheGroupWhenOneHangsOn) {
  hal::set_console_capture(true);
  ZTLog_Init();
  ThreadGroup g("test workers");
  EXPECT_TRUE(g.stop_and_wait(0));  // nothing runs
  g.reset();
  for (int i = 0; i < 3; ++i) {
    pthread_t t;
    ASSERT_EQ(g.spawn(worker, &g, &t), 0);
    ASSERT_EQ(pthread_detach(t), 0);
  }
  EXPECT_EQ(g.live(), 3u);  // counted from before each thread runs

  // Held: the wait gives up after its bound.
  EXPECT_FALSE(g.stop_and_wait(50));
  EXPECT_TRUE(g.stopping());
  EXPECT_TRUE(Logged("test workers did not stop within 50 ms: 3 thread(s) still running"));
  EXPECT_EQ(g.live(), 3u);

  g_release = true;
  EXPECT_TRUE(g.wait_stopped());
  EXPECT_EQ(g.live(), 0u);
}
