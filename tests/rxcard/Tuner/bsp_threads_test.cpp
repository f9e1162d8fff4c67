// Threads on the tuner front end's shared pieces (run under ThreadSanitizer in CI): the AVL6882
// semaphore around register transactions of four ports, and the card tuner type read while the
// web thread switches between C and DTMB.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "Tuner/user_defined_function_6882.h"
#include "chips/card_fixture.h"
#include "hal/clock.h"
#include "hal/paths.h"

namespace {

class BspThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    std::filesystem::create_directories(hal::path("/zentor_data"));
  }
  void TearDown() override {
    card_.reset();
    hal::set_clock(nullptr);
  }
  void Card(zt_sim::BoardType board) {
    card_ = std::make_unique<zt_sim::CardFixture>(hub_, board);
    FPGA_REG_Map();
    Tuner_checkType();
    ASSERT_EQ(Tuner_OpenBuses(), 0);
    hub_.clear_log();
  }
  hal::VirtualClock clock_;
  zt_sim::I2cHub hub_;
  std::unique_ptr<zt_sim::CardFixture> card_;
};

}  // namespace

// Each thread makes register reads (address write, then data read) on its own port under the
// one semaphore: every address write is followed by its own read, and the unguarded counter
// the semaphore protects comes out exact.
TEST_F(BspThreads, Avl6882SemaphoreKeepsEachRegisterReadWhole) {
  Card(zt_sim::BoardType::TT2);
  AVL_semaphore sem;
  ASSERT_EQ(AVL6882_IBSP_InitSemaphore(&sem), AVL_EC_OK);
  constexpr int kRounds = 100;
  long counter = 0;
  std::vector<std::thread> threads;
  for (U32 port = 0; port < 4; ++port) {
    threads.emplace_back([&, port] {
      const U16 addr = port % 2 == 0 ? 0x15 : 0x14;
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(AVL6882_IBSP_WaitSemaphore(&sem), AVL_EC_OK);
        U8 where[3] = {0x00, 0x01, static_cast<U8>(port)};
        U16 n = 3;
        EXPECT_EQ(AVL6882_IBSP_I2C_Write(port, addr, where, &n), AVL_EC_OK);
        U8 data[4];
        n = 4;
        EXPECT_EQ(AVL6882_IBSP_I2C_Read(port, addr, data, &n), AVL_EC_OK);
        ++counter;
        ASSERT_EQ(AVL6882_IBSP_ReleaseSemaphore(&sem), AVL_EC_OK);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * kRounds);

  // The log as transfers (each from its S to its P): (thread, address byte).
  std::vector<std::pair<std::thread::id, int>> transfers;
  for (const auto& e : hub_.log())
    if (e.text == "S") transfers.push_back({e.thread, -1});
    else if (!transfers.empty() && transfers.back().second < 0) transfers.back().second = std::stoi(e.text, nullptr, 16);
  ASSERT_EQ(transfers.size(), 2u * 4 * kRounds);
  for (size_t i = 0; i < transfers.size(); i += 2) {
    EXPECT_EQ(transfers[i].second & 1, 0);
    EXPECT_EQ(transfers[i + 1].second, transfers[i].second | 1);
    EXPECT_EQ(transfers[i + 1].first, transfers[i].first);
  }
}

TEST_F(BspThreads, TypeReadWhileTheWebSwitchesCAndDtmb) {
  Card(zt_sim::BoardType::CDtmb);
  ASSERT_EQ(Tuner_GetTunerType(), TUNER_C);
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const U32 t = Tuner_GetTunerType();
        const U32 s = Tuner_GetSelectTunerType();
        if ((t != TUNER_C && t != TUNER_DTMB) || (s != TUNER_C && s != TUNER_DTMB)) odd.fetch_add(1);
      }
    });
  }
  std::thread web([&] {
    for (int i = 0; i < 50; ++i) Tuner_SetTunerSelectType(i % 2 == 0 ? TUNER_DTMB : TUNER_C);
    done.store(true);
  });
  web.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(Tuner_GetTunerType(), TUNER_C);
  EXPECT_EQ(Tuner_GetSelectTunerType(), TUNER_C);
}
