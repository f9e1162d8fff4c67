// Virtual time for tests with many threads: a driver thread moves a manual VirtualClock forward
// by one step every few real microseconds while the clock runs, so every sleeper of the card
// wakes in the order of its virtual deadline and time stands still while the test pauses it.
//
// Time moves on only when the process has settled: no other thread of it is running or waiting
// for a processor (nor in a disk wait or a tracer's stop), none of its TCP sockets has sent data
// still unacknowledged (on loopback: still under way in the kernel), and the test's hold, if
// any, is off.
// A thread the clock woke therefore always finishes its work and sleeps again, or blocks, before
// the next step, however loaded the machine is: a starved thread never misses a virtual
// deadline. What the kernel does on the threads' behalf outside the process (a pty handing
// bytes over) is what the hold is for.
//
// The clock is installed as the clock seam for the life of the object; it is never freed, so
// a detached thread still asleep on it at the end of a test stays safe.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "hal/clock.h"

namespace zt_test {

class SteppingClock {
 public:
  // step_us of virtual time every period_us of real time while running; starts paused.
  explicit SteppingClock(uint64_t step_us = 10000, unsigned period_us = 200);
  ~SteppingClock();  // every sleeper returns at once from here on
  SteppingClock(const SteppingClock&) = delete;
  SteppingClock& operator=(const SteppingClock&) = delete;

  void run();    // advance freely
  // Real time per step from now on: a slower clock leaves more real time to real-time peers.
  void set_period(unsigned period_us);
  void pause();  // stop after the current step
  // Runs until pred (checked on the driver after each step, once the process has settled)
  // holds, then pauses. false when max_us of virtual time passed first.
  bool run_until(const std::function<bool()>& pred, uint64_t max_us);
  void run_for(uint64_t us) { run_until([] { return false; }, us); }

  // While hold() is true the driver does not step (say, while a peer still has a request of the
  // card to answer in real time, or bytes are under way in the kernel).
  void set_hold(std::function<bool()> hold);

  uint64_t now_us() { return clock_->now_us(); }
  hal::VirtualClock& clock() { return *clock_; }

 private:
  void drive();
  // No thread of the process but the driver is running or runnable, and the hold is off.
  bool settled(const std::function<bool()>& hold, uint64_t hold_generation);

  hal::VirtualClock* clock_;
  const uint64_t step_;
  std::atomic<unsigned> period_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  bool idle_ = false;     // the driver waits (no step under way)
  bool in_step_ = false;  // a step is under way, outside the lock
  uint64_t steps_ = 0;    // driver rounds finished (held ones included)
  bool stepped_ = false;  // time moved since run_until began
  bool quit_ = false;
  std::function<bool()> pred_;
  std::function<bool()> hold_;
  uint64_t hold_generation_ = 0;
  uint64_t limit_ = 0;  // virtual time at which run_until gives up (0: none)
  bool hit_ = false;
  // Unsettled since (real time, µs; 0: settled at the last look); threads and holds that stayed
  // busy far longer than any step should, and are no longer waited for.
  uint64_t unsettled_since_ = 0;
  std::set<int> ignored_threads_;
  bool hold_ignored_ = false;
  bool tcp_ignored_ = false;  // a peer that never takes its data: no longer waited for
  uint64_t seen_hold_generation_ = 0;
  std::thread driver_;
};

}  // namespace zt_test
