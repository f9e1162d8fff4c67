// Virtual time for tests with many threads: a driver thread moves a manual VirtualClock forward
// by one step every few real microseconds while the clock runs, so every sleeper of the card
// wakes in the order of its virtual deadline and time stands still while the test pauses it.
// The clock is installed as the clock seam for the life of the object; it is never freed, so
// a detached thread still asleep on it at the end of a test stays safe.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
  // Real time per step from now on: a slower clock leaves more real time to what the card
  // waits for in virtual time (a peer's answer, bytes under way in the kernel).
  void set_period(unsigned period_us);
  void pause();  // stop after the current step
  // Runs until pred (checked on the driver after each step) holds, then pauses. false when
  // max_us of virtual time passed first.
  bool run_until(const std::function<bool()>& pred, uint64_t max_us);
  void run_for(uint64_t us) { run_until([] { return false; }, us); }

  // While hold() is true the driver does not step (say, while a peer still has a request of the
  // card to answer in real time). Set it before the clock runs.
  void set_hold(std::function<bool()> hold);

  uint64_t now_us() { return clock_->now_us(); }
  hal::VirtualClock& clock() { return *clock_; }

 private:
  void drive();

  hal::VirtualClock* clock_;
  const uint64_t step_;
  std::atomic<unsigned> period_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool running_ = false;
  bool idle_ = false;     // the driver waits (no step under way)
  bool in_step_ = false;  // a step is under way, outside the lock
  uint64_t steps_ = 0;    // steps finished (held ones included)
  bool quit_ = false;
  std::function<bool()> pred_;
  std::function<bool()> hold_;
  uint64_t limit_ = 0;  // virtual time at which run_until gives up (0: none)
  bool hit_ = false;
  std::thread driver_;
};

}  // namespace zt_test
