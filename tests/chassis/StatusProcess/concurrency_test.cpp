// Records, the status block and the link's action table read by several threads while the
// chassis link replaces them. Run under ThreadSanitizer (host-tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Comm/ZOVudi.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "sandbox.h"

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

// An action table whose every entry answers its tag.
template <int Tag>
ZOVudi_Actions tagged_actions() {
  ZOVudi_Actions a{};
  a.setIP = [](U32) -> ztErrCode { return Tag; };
  a.setMask = [](U32) -> ztErrCode { return Tag; };
  a.setGateway = [](U32) -> ztErrCode { return Tag; };
  a.exportConfig = []() -> ztErrCode { return Tag; };
  a.reboot = []() -> ztErrCode { return Tag; };
  return a;
}

// The tags of a table's entries; -1 for an empty entry.
std::vector<int> tags(const ZOVudi_Actions* t) {
  auto tag = [](auto fn, auto... args) { return fn ? static_cast<int>(fn(args...)) : -1; };
  return {tag(t->setIP, 0u), tag(t->setMask, 0u), tag(t->setGateway, 0u), tag(t->exportConfig), tag(t->reboot)};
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

// The watch publishes each measurement while status readers poll: they see only temperatures
// it measured, and whoever sees the level a temperature raised also sees that temperature.
TEST(ChassisConcurrency, TemperatureWatchAgainstStatusReaders) {
  zt_test::write_file("/sys/bus/iio/devices/iio:device0/in_temp0_raw", "2806\n");  // 72 degrees: high
  hal::VirtualClock clock;  // auto-advance: the watch steps as fast as it can
  hal::set_clock(&clock);
  std::atomic<int> odd{0}, seen{0};
  std::thread watch([] { dameon_task(nullptr); });
  auto reader = [&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (int i = 0; seen < 100 && std::chrono::steady_clock::now() < end; ++i) {
      const U32 level = Status_GetTemperatureFlag();
      const U32 t = Status_GetTemperature();
      if (level == TEMPERATURE_LEVEL_HIGH ? t != 72 : (level != TEMPERATURE_LEVEL_NORMAL || (t != 0 && t != 72)))
        ++odd;
      if (t == 72) ++seen;
      Status_SetIPReqflag(i & 1);
    }
  };
  std::thread r1(reader), r2(reader);
  r1.join();
  r2.join();
  dameon_task_stop();
  watch.join();
  hal::set_clock(nullptr);
  EXPECT_EQ(odd.load(), 0);
  EXPECT_GE(seen.load(), 100);  // the readers ran while the watch did
  EXPECT_EQ(Status_GetTemperature(), 72u);
  EXPECT_EQ(Status_GetTemperatureFlag(), static_cast<U32>(TEMPERATURE_LEVEL_HIGH));
}

// Start-up and tests replace the action table while the server and the UART link read it: a
// reader always holds one whole table, and the table it holds stays as it was.
TEST(ChassisConcurrency, ActionTableIsReplacedWholeUnderItsReaders) {
  const ZOVudi_Actions one = tagged_actions<1>(), two = tagged_actions<2>();
  ZOVudi_SetActions(&one);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, reads{0}, started{0};
  std::thread writer([&] {
    while (started < 2) std::this_thread::yield();
    for (int i = 0; i < 4000; ++i) ZOVudi_SetActions((i & 1) ? &two : &one);
    stop = true;
  });
  auto reader = [&] {
    ++started;
    do {
      const std::vector<int> t = tags(ZOVudi_GetActions());
      if (t != std::vector<int>(5, 1) && t != std::vector<int>(5, 2)) ++mixed;
      ++reads;
    } while (!stop);
  };
  std::thread r1(reader), r2(reader);
  writer.join();
  r1.join();
  r2.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(reads.load(), 0);

  ZOVudi_SetActions(&two);
  const ZOVudi_Actions* held = ZOVudi_GetActions();
  ZOVudi_SetActions(nullptr);
  EXPECT_EQ(tags(held), std::vector<int>(5, 2));
  EXPECT_EQ(tags(ZOVudi_GetActions()), std::vector<int>(5, -1));
}
