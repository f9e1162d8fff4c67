// Two scanners deleting and rebuilding their channels' TSs while a reader lists the database
// under the lock (run under ThreadSanitizer in CI).
#include <atomic>
#include <thread>

#include "tsp_fixture.h"

namespace {

using namespace tsp_build;

constexpr int kRounds = 20;

void Scanner(U16 first_channel) {
  for (int r = 0; r < kRounds; ++r) {
    for (U16 c = first_channel; c < first_channel + 2; ++c) {
      EXPECT_EQ(TSP_DelInputTSByChannel(c), ZT_SUCCESS);
      TSP_MutexLock();
      const U16 ts = AddTS(TSP_GetTSParamHandle(), c);
      EXPECT_NE(ts, INDEX_INVALID_VALUE);
      for (U16 s = 1; s <= 3; ++s) EXPECT_NE(AddFullProg(TSP_GetTSParamHandle(), ts, s), INDEX_INVALID_VALUE);
      TSP_MutexUnlock();
    }
  }
  for (U16 c = first_channel; c < first_channel + 2; ++c) EXPECT_EQ(TSP_DelInputTSByChannel(c), ZT_SUCCESS);
}

TEST_F(TspTest, ScannersDeleteWhileAReaderLists) {
  // Each rewrite of the input tables commits all four tables with a pulse of the swap register.
  std::atomic<U32> swaps{0};
  hal::sim_fpga().set_trace(false);
  hal::sim_fpga().on_write(LUT_SWAP, [&swaps](uint32_t, uint32_t v) { swaps += v == 1; });
  std::thread a(Scanner, 0), b(Scanner, 2);
  std::thread reader([] {
    for (int r = 0; r < kRounds * 10; ++r) {
      TSP_MutexLock();
      TSInfo* p = TSP_GetTSParamHandle();
      for (U16 c = 0; c < 4; ++c) {
        U16 ts = 0;
        if (TSP_GetInputTSIndex(c, p, &ts) != ZT_SUCCESS) continue;
        IndexInfoList progs, es;
        EXPECT_EQ(TSP_GetInTSProgIndexList(ts, p, &progs), ZT_SUCCESS);
        for (U32 i = 0; i < progs.u16IndexListNum; ++i)
          EXPECT_EQ(TSP_GetInProgESPIDIndexList(progs.aru16IndexList[i], p, &es), ZT_SUCCESS);
      }
      TSP_MutexUnlock();
    }
  });
  a.join();
  b.join();
  reader.join();
  for (U32 i = 0; i < db()->u32InputTSNumber; ++i) EXPECT_EQ(db()->pInputTS[i].u8ValidFlag, 0);
  for (U32 i = 0; i < db()->u32InputPIDNumber; ++i) EXPECT_EQ(db()->pInputPID[i].u8ValidFlag, 0);
  EXPECT_EQ(swaps.load(), static_cast<U32>(4 * 4 * kRounds));
}

}  // namespace
