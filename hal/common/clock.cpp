/*
 * Gives the program its time through one replaceable clock, so that code which waits can run on
 * real or on simulated time. Callers go through clock(), which returns the installed object or the
 * real clock by default. The virtual clock moves only by sleeping in auto mode or by advance(),
 * and its mutex guards the time, the mode and the sleeper count.
 */
#include "hal/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace hal {

uint64_t RealClock::now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void RealClock::sleep_us(uint64_t us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

time_t RealClock::wall_time() { return ::time(nullptr); }

namespace {
RealClock g_real;
std::atomic<Clock*> g_clock{&g_real};
}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }
// The pointer is not owned: the clock must outlive its use. Null puts the real clock back.
void set_clock(Clock* c) { g_clock.store(c ? c : &g_real, std::memory_order_release); }

VirtualClock::VirtualClock(bool auto_advance, uint64_t start_us, time_t wall_start)
    : auto_(auto_advance), now_(start_us), start_(start_us), wall_start_(wall_start) {}

uint64_t VirtualClock::now_us() {
  std::lock_guard<std::mutex> lk(mu_);
  return now_;
}

time_t VirtualClock::wall_time() {
  std::lock_guard<std::mutex> lk(mu_);
  // Only whole seconds count: 2,500,000 us after the start gives wall_start_ + 2.
  return wall_start_ + static_cast<time_t>((now_ - start_) / 1'000'000u);
}

void VirtualClock::sleep_us(uint64_t us) {
  std::unique_lock<std::mutex> lk(mu_);
  const uint64_t wake = now_ + us;
  if (auto_) {
    // A sum that wraps around is smaller than now_, so the test keeps time from running backwards.
    if (wake > now_) now_ = wake;
    cv_.notify_all();
    lk.unlock();
    std::this_thread::yield();  // let other threads see the new time
    return;
  }
  // Counted under the lock that wait() releases, so a thread that sees this sleeper and then
  // advances the time cannot miss it.
  ++sleepers_;
  cv_.notify_all();
  // Switching to auto mode also ends the wait; the next line then moves the time to the wake
  // point.
  cv_.wait(lk, [&] { return now_ >= wake || auto_; });
  if (auto_ && now_ < wake) now_ = wake;
  --sleepers_;
}

void VirtualClock::advance(uint64_t us) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    now_ += us;
  }
  cv_.notify_all();
}

void VirtualClock::set_auto_advance(bool on) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto_ = on;
  }
  cv_.notify_all();
}

unsigned VirtualClock::sleepers() {
  std::lock_guard<std::mutex> lk(mu_);
  return sleepers_;
}

}  // namespace hal
