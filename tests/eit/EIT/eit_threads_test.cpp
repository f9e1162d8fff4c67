// Build, send and receive threads of the EIT engine running together, with enable edits and
// the tick advancing: meant for ThreadSanitizer (host-tsan), where any data race fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "EIT/eit_construct.h"
#include "zovudi_peer.h"
#include "EIT/eit_recv.h"
#include "EIT/eit_send.h"
#include "Timer/timer.h"
#include "eit_build_util.h"
#include "hal/clock.h"
#include "input_card.h"
#include "output_card.h"
#include "sandbox.h"

using namespace eit_test;

namespace {

constexpr U8 kOwnSlot = 7;
constexpr U32 kOwnIp = 0xC0A80112;
constexpr U8 kInSlot = 4;
constexpr U32 kInputIp = 0xC0A8010F;
constexpr U8 kOutSlot = 9;
constexpr U32 kOutIp = 0xC0A80114;
constexpr U16 kStream = 0x0FC;

}  // namespace

// One pass through the engine under load: the simulated input card plays a capture to the receiver
// of kInSlot, the builder makes the packets of kOutSlot, and the sender delivers them to the
// simulated output card, whose unit count ends the run. Setup finishes before the threads start,
// and teardown runs in the opposite direction.
TEST(EitThreads, BuildSendAndReceiveRunTogether) {
  zt_sim::claim_loopback_net();
  Eit_InitControlContext();
  EIT_InitEITPacket();
  Status_SetSlotID(kOwnSlot);
  Resource_setSelfIpAddr(kOwnIp);
  set_resource(kInSlot, BHV_INPUT, 0, kInputIp, 1, 4);
  set_resource(kOutSlot, BHV_OUTPUT, 3, kOutIp);
  {
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    std::vector<Output_EIT> recs;
    const U16 services[] = {0x401, 0x402, 0x407, 0x415, 0x416};
    for (U16 i = 0; i < 5; ++i) {
      // Channels come out as 0, 1, 2, 0, 1, so the record at index 2 is the only one on channel 2.
      Output_EIT r = record(1, kInSlot, kStream, services[i], static_cast<U16>(i % 3));
      r.u8SlotID = kOutSlot;
      // The output service_id differs from the source one: 0x401 becomes 0x1401.
      r.u16ServiceID = static_cast<U16>(0x1000 | services[i]);
      recs.push_back(r);
    }
    set_output_list(kOutSlot, recs);
  }
  hal::VirtualClock vclock;  // pacing sleeps cost nothing; the tick is moved by a thread
  hal::set_clock(&vclock);
  g_u32TimerCnt = 0;

  zt_sim::OutputCard out(kOutIp, kOwnSlot, zt_test::sandbox() + "/output");
  ASSERT_TRUE(out.start());
  EitControlContext_t* rx = Eit_GetInputControlContext(kInSlot);
  EitControlContext_t* tx = Eit_GetOutputControlContext(kOutSlot);
  ASSERT_EQ(EIT_RecvUdpStart(rx), 0);
  // UDP does not keep datagrams for a socket that is not bound yet, so playing waits for the bind.
  ASSERT_TRUE(zt_test::wait_real([&] { return rx->u32Bound.load() == 1; }));
  ASSERT_EQ(EIT_SendUdpStart(tx), 0);

  std::atomic<bool> stop{false};
  zt_sim::InputCard::Config cfg;
  cfg.slot = kInSlot;
  cfg.card_addr = kInputIp;
  cfg.eitcard_addr = kOwnIp;
  cfg.stream = kStream;
  cfg.units_per_second = 0;
  zt_sim::InputCard in(cfg);
  ASSERT_TRUE(in.load_ts(zt_test::testdata_dir() + "/broadcast-fr-schedule.eit.ts"));
  std::thread player([&] {
    while (!stop) {
      in.play();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::thread ticker([&] {
    while (!stop) {
      g_u32TimerCnt += 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread editor([&] {  // the web and SNMP enable edits
    for (U8 on = 0; !stop; on ^= 1) {
      {
        std::lock_guard<std::mutex> lk(eit_setting_mutex);
        // Index 2 is service 0x407. The list is fetched again under the mutex for each edit, and
        // its length stays at five throughout the run.
        EIT_GetOutputEitInfo(kOutSlot)->pOutputEIT[2].u8Enable = on;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
  });
  std::thread builder([&] {  // the slot's build thread
    while (!stop) {
      EIT_Construct_Lock(kOutSlot);
      EIT_ConstructOutputEITPacket(kOutSlot);
      // Released before eit_setting_mutex is taken below, so this loop does not itself hold both
      // locks.
      EIT_Construct_UnLock(kOutSlot);
      {
        std::lock_guard<std::mutex> lk(eit_setting_mutex);
        EIT_IsNeedRepeatConstructOutputEitPacket(kOutSlot);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  // The result is kept and checked at the end. An ASSERT here would return with joinable threads,
  // and their destructors would call std::terminate.
  const bool sent = zt_test::wait_real([&] { return out.stats().units > 2000; }, 30000);
  stop = true;
  // The player tests the flag only between calls of play(), so the card is stopped before the
  // join.
  in.stop();
  player.join();
  ticker.join();
  editor.join();
  builder.join();
  tx->u32StopRequest = 1;
  rx->u32StopRequest = 1;
  // Both engine threads must be out before the clock is reset, because vclock is a local of this
  // test.
  EXPECT_TRUE(zt_test::wait_real([&] { return tx->u32Running.load() == 0 && rx->u32Running.load() == 0; }));
  hal::set_clock(nullptr);
  out.stop();
  EXPECT_TRUE(sent);
  EXPECT_EQ(out.stats().bad_units, 0u);
  EXPECT_EQ(out.stats().bad_datagrams, 0u);
}
