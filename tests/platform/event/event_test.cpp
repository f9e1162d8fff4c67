// Wake-up descriptors: every write is one read; a read with nothing written blocks.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "event/event.h"
#include "hal/sinks.h"

namespace {
// POLLIN is tested as well as the count, because poll also returns 1 for an error or an invalid
// descriptor. A timeout of 0 makes this a probe that neither waits nor uses up a write.
bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}
}  // namespace

TEST(Event, ThreeWritesGiveThreeReadsAndTheFourthBlocks) {
  const S32 fd = Event_CreateFd();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(readable(fd, 0));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Event_Write(fd), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(readable(fd, 0)) << "read " << i << " would block";
    ASSERT_EQ(Event_Read(fd), 0);
  }
  EXPECT_FALSE(readable(fd, 0));

  // The fourth read waits until someone writes again.
  std::atomic<int> result{1};
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    // The result is stored before the flag, so a reader seen as returned has its result in place.
    result = Event_Read(fd);
    returned = true;
  });
  // The pause gives the reader time to enter its read, so a read that came back without a write
  // shows up in the flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned.load()) << "the fourth read did not block";
  ASSERT_EQ(Event_Write(fd), 0);
  reader.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(readable(fd, 0));
  close(fd);
}

TEST(Event, WriteOrReadOnAMissingDescriptorFails) {
  // Capture has to be on before the failing write, whose message is looked up below.
  hal::set_console_capture(true);
  EXPECT_EQ(Event_Write(-1), -1);
  EXPECT_NE(hal::console_capture().find("] Error: call write failed!"), std::string::npos) << hal::console_capture();
  EXPECT_EQ(Event_Read(-1), -1);
}
