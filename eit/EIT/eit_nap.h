// The EIT threads' pause: a sleep on the clock seam, in slices, that ends early when the
// thread's group is asked to stop.
#pragma once
#include <cstdint>

#include "Common/thread_group.h"
#include "hal/clock.h"

namespace eit_threads {

constexpr uint64_t kNapSliceUs = 100000;  // stop requests are seen within one slice

// Sleeps us on the clock seam; false when the group was asked to stop meanwhile.
inline bool nap(uint64_t us, const ThreadGroup& g) {
  const uint64_t deadline = hal::now_us() + us;
  for (;;) {
    if (g.stopping()) return false;
    const uint64_t now = hal::now_us();
    if (now >= deadline) return true;
    const uint64_t left = deadline - now;
    hal::sleep_us(left < kNapSliceUs ? left : kNapSliceUs);
  }
}

}  // namespace eit_threads
