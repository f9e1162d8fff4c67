/*
 * Decodes write messages byte by byte into two register pages, all under mu_. start resets the
 * byte index; write then either sets the read pointer or passes a register and value to Store,
 * which also carries out page selection, soft reset and tuning. A tune publishes its frequency to
 * the RF scene, and later reads of the power registers query the scene again, so the level follows
 * the scene instead of staying as it was at the tune.
 */
#include "chips/mxl608_model.h"

#include <cmath>
#include <cstdlib>

namespace zt_sim {

Mxl608Model::Mxl608Model(unsigned port, rf::Scene& scene) : port_(port), scene_(scene) {}

bool Mxl608Model::start(bool read) {
  std::lock_guard<std::mutex> l(mu_);
  reading_ = read;
  index_ = 0;
  return true;
}

bool Mxl608Model::write(uint8_t byte) {
  std::lock_guard<std::mutex> l(mu_);
  if (reading_) return false;
  if (index_ == 0) {
    first_ = byte;
  } else if (first_ == 0xFB && index_ == 1) {
    if (fail_reads_) {
      // Dropping the old pointer makes a following read answer 0xFF rather than the register
      // chosen earlier.
      pointer_set_ = false;
      return false;
    }
    pointer_ = byte;
    pointer_set_ = true;
  } else if (first_ != 0xFB) {
    // Further values go to the following registers: 0F 08 A0 stores 0x08 in 0x0F and 0xA0 in 0x10.
    Store(static_cast<uint8_t>(first_ + index_ - 1), byte);
  } else {
    return false;
  }
  ++index_;
  return true;
}

uint8_t Mxl608Model::read() {
  std::lock_guard<std::mutex> l(mu_);
  if (!pointer_set_) return 0xFF;
  if (page_ == 0 && tuned_hz_ != 0 && (pointer_ == 0x1D || pointer_ == 0x1E)) RefreshPower();
  return pointer_ == 0 ? page_ : regs_[page_][pointer_];
}

void Mxl608Model::stop() {
  std::lock_guard<std::mutex> l(mu_);
  index_ = 0;
}

void Mxl608Model::Store(uint8_t r, uint8_t value) {
  // Logged before any effect, so a page switch appears under the page it leaves and a soft reset
  // is itself in the log.
  log_.push_back({page_, r, value});
  if (r == 0x00) {
    page_ = value & 1;
    return;
  }
  if (r == 0xFF && value == 0) {
    for (auto& p : regs_) p.fill(0);
    page_ = 0;
    tuned_hz_ = 0;
    bandwidth_ = 0;
    ++resets_;
    return;
  }
  regs_[page_][r] = value;
  if (page_ == 0 && r == 0x12) {
    if (value == 1) {
      // Low byte 0xA0 and high byte 0x8C give word 36000, which is 562500000 Hz.
      const uint32_t word = regs_[0][0x10] | (static_cast<uint32_t>(regs_[0][0x11]) << 8);
      tuned_hz_ = word * kHzPerWordStep;
      bandwidth_ = regs_[0][0x0F];
      ++tunes_;
      regs_[0][0x2B] = 0x03;
      scene_.set_tuned(port_, tuned_hz_);
    } else {
      regs_[0][0x2B] = 0;
    }
  }
}

// Bits 0 and 1 weigh double, so the code is found by trying all 512 values; on a tie the lowest
// wins. Level -5000 gives target 7800, first met by 0x136 (310 x 25 + 50), and bit 9 makes it
// 0x336.
uint16_t Mxl608Model::PowerCode(int level) {
  // power = (c & 0x1FF) x 25 (+50 when bit 1, +25 when bit 0), -12800 when bit 9.
  const bool negative = level < 0;
  const int target = negative ? level + 12800 : level;
  uint16_t best = 0;
  int best_err = 1 << 30;
  for (uint16_t c = 0; c < 512; ++c) {
    const int p = c * 25 + ((c & 2) ? 50 : 0) + ((c & 1) ? 25 : 0);
    const int err = std::abs(p - target);
    if (err < best_err) {
      best_err = err;
      best = c;
    }
  }
  return static_cast<uint16_t>(best | (negative ? 0x200 : 0));
}

void Mxl608Model::RefreshPower() {
  double dbm = -100.0;
  if (auto c = scene_.at(port_, tuned_hz_, 4000000)) dbm = c->level_dbm;
  const uint16_t code = PowerCode(static_cast<int>(std::lround(dbm * 100)));
  regs_[0][0x1D] = static_cast<uint8_t>(code);
  regs_[0][0x1E] = static_cast<uint8_t>((regs_[0][0x1E] & 0xFC) | (code >> 8));
}

uint8_t Mxl608Model::reg(uint8_t page, uint8_t r) {
  std::lock_guard<std::mutex> l(mu_);
  return regs_[page & 1][r];
}
// Bypasses Store: nothing is logged, and setting 0x12 this way starts no tune.
void Mxl608Model::set_reg(uint8_t page, uint8_t r, uint8_t value) {
  std::lock_guard<std::mutex> l(mu_);
  regs_[page & 1][r] = value;
}
std::vector<Mxl608Model::Write> Mxl608Model::writes() {
  std::lock_guard<std::mutex> l(mu_);
  return log_;
}
void Mxl608Model::clear_writes() {
  std::lock_guard<std::mutex> l(mu_);
  log_.clear();
}
uint32_t Mxl608Model::tuned_hz() {
  std::lock_guard<std::mutex> l(mu_);
  return tuned_hz_;
}
uint8_t Mxl608Model::bandwidth() {
  std::lock_guard<std::mutex> l(mu_);
  return bandwidth_;
}
unsigned Mxl608Model::tunes() {
  std::lock_guard<std::mutex> l(mu_);
  return tunes_;
}
void Mxl608Model::fail_reads(bool on) {
  std::lock_guard<std::mutex> l(mu_);
  fail_reads_ = on;
}
unsigned Mxl608Model::resets() {
  std::lock_guard<std::mutex> l(mu_);
  return resets_;
}

}  // namespace zt_sim
