/*
 * Passes each bus transaction to the tuners whose gates are open. start() picks the targets and
 * the later calls keep to them until stop(), so a gate that changes in between counts from the
 * next start().
 */
#include "chips/tuner_bypass.h"

namespace zt_sim {

void BypassGate::set_open(bool open) {
  // Stored before the flag, so that open() does not pair a new opening with an old generation.
  if (reset_ != nullptr) opened_generation_.store(reset_->generation());
  open_.store(open);
}

bool BypassGate::open() const {
  if (!open_.load()) return false;
  return reset_ == nullptr || (!reset_->held() && reset_->generation() == opened_generation_.load());
}

bool BypassJunction::start(bool read) {
  targets_.clear();
  std::string names;
  for (BypassGate* g : gates_) {
    if (!g->open()) continue;
    targets_.push_back(g->tuner());
    names += (names.empty() ? "" : "+") + g->name();
  }
  if (targets_.size() > 1) {
    conflicts_.fetch_add(1);
    conflict_log_.push_back(names);
  }
  bool ack = false;
  // The call stands left of || so that each target sees the start even after another has
  // acknowledged.
  for (I2cDevice* t : targets_) ack = t->start(read) || ack;
  return ack;
}

bool BypassJunction::write(uint8_t byte) {
  bool ack = false;
  for (I2cDevice* t : targets_) ack = t->write(byte) || ack;
  return ack;
}

uint8_t BypassJunction::read() {
  // All ones leave the AND unchanged, and are the answer when no tuner is selected.
  uint8_t v = 0xFF;
  for (I2cDevice* t : targets_) v &= t->read();
  return v;
}

void BypassJunction::stop() {
  for (I2cDevice* t : targets_) t->stop();
  targets_.clear();
}

}  // namespace zt_sim
