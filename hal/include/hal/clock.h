// Clock seam: monotonic time, sleeping and wall-clock time.
// The card uses the real clock. Tests install a VirtualClock so that long waits cost nothing.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace hal {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t now_us() = 0;            // monotonic microseconds
  virtual void sleep_us(uint64_t us) = 0;   // blocks the calling thread for us microseconds
  virtual time_t wall_time() = 0;           // seconds since the epoch
};

Clock& clock();
void set_clock(Clock* c);  // nullptr restores the real clock

inline uint64_t now_us() { return clock().now_us(); }
inline uint64_t now_ms() { return clock().now_us() / 1000; }
inline void sleep_us(uint64_t us) { clock().sleep_us(us); }
inline void sleep_ms(uint64_t ms) { clock().sleep_us(ms * 1000); }

class RealClock final : public Clock {
 public:
  uint64_t now_us() override;
  void sleep_us(uint64_t us) override;
  time_t wall_time() override;
};

// Virtual time for tests.
//  - auto-advance (default): a sleeper moves time forward to its wake-up time at once, so
//    a 41 s wait returns immediately with 41 s of virtual time gone;
//  - manual: sleepers block until a test calls advance() past their wake-up time.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(bool auto_advance = true, uint64_t start_us = 1'000'000,
                        time_t wall_start = 1'766'000'000);
  uint64_t now_us() override;
  void sleep_us(uint64_t us) override;
  time_t wall_time() override;

  void advance(uint64_t us);             // manual mode: move time forward, wake sleepers
  void set_auto_advance(bool on);
  unsigned sleepers();                   // threads currently waiting (manual mode)

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool auto_;
  uint64_t now_;
  uint64_t start_;
  time_t wall_start_;
  unsigned sleepers_ = 0;
};

}  // namespace hal
