// Reset state of one tuner port, as the receiver FPGA's reset register drives it (see
// RxFpga::set_port_reset_hook). The demodulator and tuner models of the port read it at each
// access: while held they acknowledge nothing, and a generation they have not seen yet means a
// reset happened since their last access, so they drop their state first.
#pragma once
#include <atomic>
#include <cstdint>

namespace zt_sim {

class PortReset {
 public:
  void set(bool held) {
    if (held && !held_.exchange(true)) generation_.fetch_add(1);
    if (!held) held_.store(false);
  }
  bool held() const { return held_.load(); }
  uint32_t generation() const { return generation_.load(); }

 private:
  std::atomic<bool> held_{false};
  std::atomic<uint32_t> generation_{0};
};

// What a model keeps of its port's reset: call at each access; true when the state must go.
class ResetWatch {
 public:
  explicit ResetWatch(const PortReset* reset) : reset_(reset), seen_(reset ? reset->generation() : 0) {}
  bool held() const { return reset_ != nullptr && reset_->held(); }
  bool reset_since_last_look() {
    if (reset_ == nullptr) return false;
    const uint32_t g = reset_->generation();
    if (g == seen_) return false;
    seen_ = g;
    return true;
  }
  const PortReset* port() const { return reset_; }

 private:
  const PortReset* reset_;
  uint32_t seen_;
};

}  // namespace zt_sim
