// The EIT supervisor, the 17 build threads and the monitor, on virtual time: wake-ups, repeat
// builds, which threads the supervisor starts, the monitor's wait for the cards, its one
// request for the lists and its rule for waking a slot whose input has settled.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"
#include "EIT/eit_data.h"
#include "EIT/eit_build_threads.h"
#include "EIT/eit_monitor.h"
#include "EIT/eit_supervisor.h"
#include "EIT/eit_output.h"
#include "Log/zt_log.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "chassis_records.h"
#include "event/event.h"
#include "hal/net.h"
#include "hal/sinks.h"
#include "stepping_clock.h"
#include "zovudi_peer.h"

namespace {

using zt_sim::CardRecord;

constexpr U8 kOwnSlot = 3;

bool Logged(const std::string& text) {
  for (const auto& e : hal::syslog_capture())
    if (e.text.find(text) != std::string::npos) return true;
  return false;
}

class EitThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    zt_sim::claim_loopback_net();
    hal::set_console_capture(true);
    ZTLog_Init();
    Status_SetSlotID(kOwnSlot);
    Resource_setSelfIpAddr(zt_sim::card_addr(kOwnSlot));
    Resource_setBackBoardIpAddr(zt_sim::kBackboardAddr);
    Eit_InitControlContext();
    EIT_InitEITPacket();
  }
  void TearDown() override {
    clock_.set_hold(nullptr);
    clock_.run();  // threads end at their next wake-up
    if (builders_) {
      EXPECT_TRUE(Eit_ConstructEitStop());
    }
  }

  static void Store(const CardRecord& r) {
    const auto rec = zt_sim::resource_record(r);
    ASSERT_EQ(Resource_setSlotResource(SLOT_BB, rec.data(), rec.size(), zt_sim::kBackboardAddr), 0u);
  }
  static CardRecord Card(U8 slot, U8 type, U8 function, U8 eit, U16 in = 0, U16 out = 0) {
    CardRecord r;
    r.slot = slot;
    r.board_type = type;
    r.function_type = function;
    r.eit_enable = eit;
    r.ip = zt_sim::card_addr(slot);
    r.input_channels = in;
    r.output_channels = out;
    return r;
  }
  void StartBuilders() {
    ASSERT_EQ(Eit_ConstructEitStart(), 0);
    builders_ = true;
  }
  static void AddCounts(U32 src, U32 dst, int n) {
    EIT_Lock();
    for (int i = 0; i < n; ++i) EIT_SetEitEventFdCount(src, dst);
    EIT_UnLock();
  }
  static U32 Column(U32 dst) {
    U32 c[EIT_SLOT_NUM][EIT_SLOT_NUM];
    EIT_Lock();
    EIT_GetEitEventFdCount(c);
    EIT_UnLock();
    U32 sum = 0;
    for (U32 s = 0; s < EIT_SLOT_NUM; ++s) sum += c[s][dst];
    return sum;
  }

  zt_test::SteppingClock clock_;
  bool builders_ = false;
};

TEST_F(EitThreads, EveryDescriptorExistsBeforeTheBuildThreadsRun) {
  StartBuilders();
  // Wake-ups written the moment the start returns all arrive: none is lost to a descriptor
  // that a thread has yet to create.
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    ASSERT_GE(EitEventFd[slot].load(), 0) << slot;
    ASSERT_EQ(Event_Write(EitEventFd[slot].load()), 0);
  }
  EXPECT_TRUE(zt_test::wait_real([] {
    for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot)
      if (Eit_GetConstructWakeCount(slot) != 1 || Eit_GetConstructBuildCount(slot) != 1) return false;
    return true;
  }));
}

TEST_F(EitThreads, WakeUpsDuringABuildAreEachServedAfterwards) {
  StartBuilders();
  const U32 slot = 6;
  EIT_Construct_Lock(slot);  // the first build waits here, as behind a send pass
  Event_Write(EitEventFd[slot].load());
  ASSERT_TRUE(zt_test::wait_real([&] { return Eit_GetConstructWakeCount(slot) == 1; }));
  for (int i = 0; i < 3; ++i) Event_Write(EitEventFd[slot].load());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Eit_GetConstructBuildCount(slot), 0u);
  EIT_Construct_UnLock(slot);
  EXPECT_TRUE(zt_test::wait_real([&] { return Eit_GetConstructBuildCount(slot) == 4; }));
  EXPECT_EQ(Eit_GetConstructWakeCount(slot), 4u);
  for (U32 other = 0; other < EIT_SLOT_NUM; ++other)
    if (other != slot) {
      EXPECT_EQ(Eit_GetConstructWakeCount(other), 0u);
    }
}

TEST_F(EitThreads, WakeUpOfAnUndefinedSlotIsConsumedWithoutABuild) {
  Store(Card(9, zt_sim::kBoardQam16, zt_sim::kFunctionUndefined, 1));
  StartBuilders();
  Event_Write(EitEventFd[9].load());
  ASSERT_TRUE(zt_test::wait_real([] { return Eit_GetConstructWakeCount(9) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Eit_GetConstructBuildCount(9), 0u);
  EXPECT_TRUE(Logged("slot[9] is BHV_UNDEFINED"));
}

TEST_F(EitThreads, BuildLackingAPresentFollowingSectionIsRepeatedSixTimesFiveSecondsApart) {
  const U8 out = 4;
  Store(Card(out, zt_sim::kBoardQam16, zt_sim::kFunctionOutput, 1, 0, 2));
  zt_sim::Programme p;
  p.source_slot = 1;  // no receive thread, so no section ever
  p.output_slot = out;
  p.old_service_id = p.service_id = 0x0401;
  const auto list = zt_sim::output_eit_list({p});
  ASSERT_EQ(EIT_ConstructOutputEIT(out, list.data(), static_cast<U16>(list.size())), 0u);
  StartBuilders();
  // Time stands still while the build thread works between its pauses: a build costs no time.
  clock_.set_hold([&] { return clock_.clock().sleepers() == 0 && Eit_GetConstructBuildCount(out) < 7; });
  const uint64_t t0 = clock_.now_us();
  Event_Write(EitEventFd[out].load());
  ASSERT_TRUE(zt_test::wait_real([&] { return Eit_GetConstructBuildCount(out) == 1; }));
  std::vector<uint64_t> at;
  for (U32 n = 2; n <= 7; ++n) {
    ASSERT_TRUE(clock_.run_until([&] { return Eit_GetConstructBuildCount(out) >= n; }, 10'000'000)) << n;
    at.push_back(clock_.now_us() - t0);
  }
  // Each repeat follows the previous build by the 5 s pause. Times are taken when the test
  // sees the count change, a clock step or so after the build, so they are checked against
  // the wake-up rather than against the previous sighting.
  for (size_t i = 0; i < at.size(); ++i) {
    EXPECT_GE(at[i], 5'000'000u * (i + 1)) << i;
    EXPECT_LT(at[i], 5'000'000u * (i + 1) + 100'000u * (i + 1)) << i;
  }
  // After the sixth repeat the thread waits for the next wake-up, the programme still invalid.
  clock_.run_for(30'000'000);
  EXPECT_EQ(Eit_GetConstructBuildCount(out), 7u);
  EXPECT_EQ(Eit_GetConstructWakeCount(out), 1u);
  EXPECT_TRUE(Logged("the 6 time repeat construct slot[4] EIT Packet"));
}

TEST_F(EitThreads, SupervisorStartsTheThreadsOfEnabledCardsOnly) {
  Store(Card(2, zt_sim::kBoardReceiverCS2, zt_sim::kFunctionInputOutput, 1, 1, 1));
  Store(Card(6, zt_sim::kBoardReceiverCS2, zt_sim::kFunctionInputOutput, 0, 1, 1));
  Store(Card(7, zt_sim::kBoardQam16, zt_sim::kFunctionOutput, 1, 0, 1));
  Store(Card(8, zt_sim::kBoardReceiverCS2, zt_sim::kFunctionInput, 1, 1, 0));
  std::thread supervisor(Eit_RecvAndSendTask, nullptr);
  clock_.run();
  ASSERT_TRUE(zt_test::wait_real([] { return Eit_GetSupervisorPassCount() >= 2; }));
  auto running = [](EitControlContext_t* c) { return c->u32Running.load() != 0; };
  EXPECT_TRUE(running(Eit_GetInputControlContext(2)));
  EXPECT_TRUE(running(Eit_GetOutputControlContext(2)));
  EXPECT_FALSE(running(Eit_GetInputControlContext(6)));
  EXPECT_FALSE(running(Eit_GetOutputControlContext(6)));
  EXPECT_FALSE(running(Eit_GetInputControlContext(7)));
  EXPECT_TRUE(running(Eit_GetOutputControlContext(7)));
  EXPECT_TRUE(running(Eit_GetInputControlContext(8)));
  EXPECT_FALSE(running(Eit_GetOutputControlContext(8)));
  const bool stopped = Eit_RecvAndSendTaskStop();
  if (stopped) supervisor.join();
  else supervisor.detach();
  ASSERT_TRUE(stopped);
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    EXPECT_FALSE(running(Eit_GetInputControlContext(slot)));
    EXPECT_FALSE(running(Eit_GetOutputControlContext(slot)));
  }
}

TEST_F(EitThreads, MonitorWaitsForTheCardsAsksOnceAndWakesASlotWhoseInputHasSettled) {
  const U8 in = 2, out = 5;
  zt_sim::ZovudiPeer outputCard(zt_sim::card_addr(out), 8000, out);
  ASSERT_TRUE(outputCard.start());
  Status_SetSubBoardPlugStatus(static_cast<U16>((1u << in) | (1u << out) | (1u << kOwnSlot)));
  Store(Card(kOwnSlot, BHV_EIT, 1, 0));
  Store(Card(in, zt_sim::kBoardReceiverCS2, zt_sim::kFunctionInput, 1, 1, 0));
  StartBuilders();
  std::thread monitor(Eit_MonitorTask, nullptr);

  // The output card in slot 5 has not reported yet: the monitor waits, without a limit.
  clock_.run_for(10'000'000);
  EXPECT_EQ(Eit_GetMonitorListsRequested(), 0u);
  EXPECT_EQ(outputCard.count(), 0u);
  Store(Card(out, zt_sim::kBoardQam16, zt_sim::kFunctionOutput, 1, 0, 1));
  const uint64_t reported = clock_.now_us();
  ASSERT_TRUE(clock_.run_until([] { return Eit_GetMonitorListsRequested() != 0; }, 70'000'000));
  EXPECT_GE(clock_.now_us() - reported, 60'000'000u);
  EXPECT_LT(clock_.now_us() - reported, 61'200'000u);
  ASSERT_TRUE(outputCard.wait_for(1, 5000));
  const auto asked = outputCard.received();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].frame.cmd, 0x0116);
  EXPECT_TRUE(asked[0].frame.payload.empty());
  EXPECT_TRUE(Logged("All subBoard plugged"));

  auto look = [&](U32 n) { return clock_.run_until([n] { return Eit_GetMonitorLookCount() >= n; }, 6'000'000); };
  auto woken = [&](U32 n, int ms = 2000) { return zt_test::wait_real([&] { return Eit_GetConstructWakeCount(out) >= n; }, ms); };
  ASSERT_TRUE(look(1));

  // 3, then 3 five seconds later: woken, column cleared.
  AddCounts(in, out, 3);
  ASSERT_TRUE(look(2));
  EXPECT_FALSE(woken(1, 100));
  ASSERT_TRUE(look(3));
  EXPECT_TRUE(woken(1));
  EXPECT_EQ(Column(out), 0u);

  // 3, 5, 5: woken on the third look only.
  AddCounts(in, out, 3);
  ASSERT_TRUE(look(4));
  AddCounts(16, out, 2);
  ASSERT_TRUE(look(5));
  EXPECT_FALSE(woken(2, 100));
  EXPECT_EQ(Column(out), 5u);
  ASSERT_TRUE(look(6));
  EXPECT_TRUE(woken(2));
  EXPECT_EQ(Column(out), 0u);

  // No other slot was ever woken, and the lists were asked for only once.
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot)
    if (slot != out) {
      EXPECT_EQ(Eit_GetConstructWakeCount(slot), 0u) << slot;
    }
  EXPECT_EQ(outputCard.count(), 1u);

  clock_.run();
  EXPECT_TRUE(Eit_MonitorTaskStop());
  monitor.join();
  outputCard.stop();
}

// A thread that cannot end (here: asleep on a clock that stands still) makes its stop hook fail
// after its bound, with the thread named in the log, instead of holding the caller for ever.
TEST_F(EitThreads, StopOfAThreadThatCannotEndFailsAfterItsBound) {
  std::thread monitor(Eit_MonitorTask, nullptr);
  ASSERT_TRUE(zt_test::wait_real([&] { return clock_.clock().sleepers() == 1; }));  // in its first pause
  EXPECT_FALSE(Eit_MonitorTaskStop());
  EXPECT_TRUE(Logged("EIT monitor did not stop within 5000 ms: 1 thread(s) still running"));
  clock_.run();  // the pause ends and the monitor sees the request
  EXPECT_TRUE(Eit_MonitorTaskStop());
  monitor.join();
}

}  // namespace
