#include "stepping_clock.h"

#include <chrono>

namespace zt_test {

SteppingClock::SteppingClock(uint64_t step_us, unsigned period_us)
    : clock_(new hal::VirtualClock(false)), step_(step_us), period_(period_us) {
  hal::set_clock(clock_);
  driver_ = std::thread([this] { drive(); });
}

SteppingClock::~SteppingClock() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  driver_.join();
  clock_->set_auto_advance(true);
  // The clock stays installed and allocated: threads of the card that outlive the test keep
  // sleeping on it, without waiting.
}

void SteppingClock::set_period(unsigned period_us) { period_ = period_us; }

void SteppingClock::set_hold(std::function<bool()> hold) {
  std::unique_lock<std::mutex> lk(mu_);
  hold_ = std::move(hold);
  // A step under way may still be calling the previous hold: let it finish.
  if (in_step_) {
    const uint64_t seq = steps_;
    cv_.wait(lk, [&] { return steps_ != seq || quit_; });
  }
}

void SteppingClock::run() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    pred_ = nullptr;
    limit_ = 0;
    running_ = true;
  }
  cv_.notify_all();
}

void SteppingClock::pause() {
  std::unique_lock<std::mutex> lk(mu_);
  running_ = false;
  cv_.wait(lk, [&] { return idle_ || quit_; });
}

bool SteppingClock::run_until(const std::function<bool()>& pred, uint64_t max_us) {
  std::unique_lock<std::mutex> lk(mu_);
  pred_ = pred;
  hit_ = false;
  limit_ = clock_->now_us() + max_us;
  running_ = true;
  cv_.notify_all();
  cv_.wait(lk, [&] { return (!running_ && idle_) || quit_; });
  pred_ = nullptr;
  return hit_;
}

void SteppingClock::drive() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    idle_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return running_ || quit_; });
    idle_ = false;
    if (quit_) return;
    const auto pred = pred_;
    const auto hold = hold_;
    const uint64_t limit = limit_;
    in_step_ = true;
    lk.unlock();
    if (hold && hold()) {
      std::this_thread::sleep_for(std::chrono::microseconds(period_.load()));
      lk.lock();
      in_step_ = false;
      ++steps_;
      cv_.notify_all();
      continue;
    }
    clock_->advance(step_);
    std::this_thread::sleep_for(std::chrono::microseconds(period_.load()));
    const bool hit = pred && pred();
    const bool over = limit != 0 && clock_->now_us() >= limit;
    lk.lock();
    in_step_ = false;
    ++steps_;
    cv_.notify_all();
    if (!running_) continue;
    if (hit || over) {
      hit_ = hit;
      running_ = false;
      cv_.notify_all();
    }
  }
}

}  // namespace zt_test
