// Records and the status block read by several threads while the chassis link replaces
// them. Run under ThreadSanitizer (host-tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"

namespace {

constexpr U32 kBackboard = 0xC0A8010A;

// A record of slot 5 whose every other byte is fill.
TResource_TS patterned(U8 fill) {
  TResource_TS r;
  memset(&r, fill, sizeof r);
  r.u8SlotID = 5;
  return r;
}

bool uniform(const TResource_TS& r) {
  const U8* b = reinterpret_cast<const U8*>(&r);
  const U8 fill = b[0];
  for (size_t i = 0; i < sizeof r; ++i)
    if (i != 272 && b[i] != fill) return false;
  return true;
}

}  // namespace

TEST(ChassisConcurrency, ReadersNeverSeeHalfARecord) {
  hal::VirtualClock clock;
  hal::set_clock(&clock);
  Resource_setBackBoardIpAddr(kBackboard);
  const TResource_TS a = patterned(0x11), b = patterned(0xEE);
  ASSERT_EQ(Resource_setSlotResource(16, reinterpret_cast<const U8*>(&a), sizeof a, kBackboard), 0u);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0}, started{0};
  std::thread writer([&] {
    while (started < 2) std::this_thread::yield();  // both readers running before any write
    for (int i = 0; i < 4000; ++i) {
      const TResource_TS& r = (i & 1) ? b : a;
      Resource_setSlotResource(16, reinterpret_cast<const U8*>(&r), sizeof r, kBackboard);
      Status_SetSubBoardPlugStatus(static_cast<U16>((i & 1) ? 0x0000 : 0xFFFF));
      if (i % 50 == 1) Resource_Refresh();  // slot 5 unplugged: its record is zeroed
    }
    stop = true;
  });
  auto reader = [&] {
    ++started;
    do {
      TResource_TS r;
      if (Resource_GetHandle(5, &r) == 0 && !uniform(r)) ++torn;
      const U32 ip = Resource_getBoardIPAddress(5);
      if (ip != 0x11111111u && ip != 0xEEEEEEEEu && ip != 0) ++torn;
      (void)Status_CheckSubBoardPlugExist(5);
      (void)Status_GetSlotID();
      (void)Status_GetTemperature();
      ++reads;
    } while (!stop);
  };
  std::thread r1(reader), r2(reader);
  writer.join();
  r1.join();
  r2.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  hal::set_clock(nullptr);
}

TEST(ChassisConcurrency, TemperatureWatchAgainstStatusReaders) {
  hal::VirtualClock clock;  // auto-advance: the watch steps as fast as it can
  hal::set_clock(&clock);
  std::thread watch([] { dameon_task(nullptr); });
  for (int i = 0; i < 2000; ++i) {
    (void)Status_GetTemperature();
    (void)Status_GetTemperatureFlag();
    Status_SetIPReqflag(i & 1);
  }
  dameon_task_stop();
  watch.join();
  hal::set_clock(nullptr);
}
