/*
 * Holds the supply's register byte and a log of its state changes, both under one mutex. The
 * injected flags are kept apart in flags_ and merged in only on a bus read, so no write can clear
 * or set them.
 */
#include "chips/lnbh24_model.h"

#include "hal/clock.h"

namespace zt_sim {

namespace {
constexpr uint8_t kEn = 0x04, kVsel = 0x08, kTen = 0x20, kFlags = 0x03;
constexpr uint8_t kState = kEn | kVsel | kTen;
}  // namespace

bool Lnbh24Model::start(bool) { return true; }

bool Lnbh24Model::write(uint8_t byte) {
  std::lock_guard<std::mutex> l(mu_);
  const uint8_t before = reg_;
  reg_ = static_cast<uint8_t>(byte & ~kFlags);
  ++writes_;
  // Only EN, VSEL and TEN count as a change: going from 0x00 to 0x0C logs enabled at 18 V, while
  // 0x0C to 0x4C adds no entry, though writes_ still counts it.
  if ((before & kState) != (reg_ & kState)) {
    changes_.push_back({hal::now_us(), (reg_ & kEn) != 0, (reg_ & kVsel) != 0, (reg_ & kTen) != 0});
  }
  return true;
}

uint8_t Lnbh24Model::read() {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<uint8_t>(reg_ | flags_);
}

uint8_t Lnbh24Model::reg() const {
  std::lock_guard<std::mutex> l(mu_);
  return reg_;
}

void Lnbh24Model::set_reg(uint8_t value) {
  std::lock_guard<std::mutex> l(mu_);
  reg_ = static_cast<uint8_t>(value & ~kFlags);
}

void Lnbh24Model::set_flags(bool overload, bool over_temperature) {
  std::lock_guard<std::mutex> l(mu_);
  flags_ = static_cast<uint8_t>((overload ? 0x01 : 0) | (over_temperature ? 0x02 : 0));
}

std::vector<Lnbh24Model::Change> Lnbh24Model::changes() const {
  std::lock_guard<std::mutex> l(mu_);
  return changes_;
}

unsigned Lnbh24Model::writes() const {
  std::lock_guard<std::mutex> l(mu_);
  return writes_;
}

}  // namespace zt_sim
