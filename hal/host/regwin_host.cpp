/*
 * Simulates register windows in memory, with reads and writes that can be traced and hooked per
 * register, so that a test can play the device behind them. Poke and peek reach the same values
 * without trace or hooks. Accesses past the end read 0 or are ignored. The two windows live as
 * long as the process, so their contents carry over until reset.
 */
#include <algorithm>

#include "hal/clock.h"
#include "hal/regwin.h"

namespace hal {

SimRegWindow::SimRegWindow(uint32_t regs) : regs_(regs, 0u) {}

bool SimRegWindow::map() {
  if (!mappable_) return false;
  mapped_ = true;
  return true;
}

void SimRegWindow::unmap() { mapped_ = false; }

uint32_t SimRegWindow::read(uint32_t reg) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  if (reg >= regs_.size()) return 0;
  uint32_t v = regs_[reg];
  // Hooks for one register chain in the order they were added, each getting the previous one's
  // result. That result goes to the caller but is not stored in regs_.
  for (auto& [r, h] : read_hooks_)
    if (r == reg) v = h(reg, v);
  if (tracing_) trace_.push_back({false, reg, v, hal::now_us()});
  return v;
}

void SimRegWindow::write(uint32_t reg, uint32_t value) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  if (reg >= regs_.size()) return;
  regs_[reg] = value;
  // Traced before the hooks run, so accesses a write hook makes come after this entry; in read
  // they come before it.
  if (tracing_) trace_.push_back({true, reg, value, hal::now_us()});
  for (auto& [r, h] : write_hooks_)
    if (r == reg) h(reg, value);
}

void SimRegWindow::poke(uint32_t reg, uint32_t value) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  if (reg < regs_.size()) regs_[reg] = value;
}

uint32_t SimRegWindow::peek(uint32_t reg) const {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  return reg < regs_.size() ? regs_[reg] : 0;
}

std::vector<RegAccess> SimRegWindow::trace() const {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  return trace_;
}

void SimRegWindow::clear_trace() {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  trace_.clear();
}

void SimRegWindow::set_trace(bool on) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  tracing_ = on;
}

void SimRegWindow::on_read(uint32_t reg, ReadHook h) {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  read_hooks_.emplace_back(reg, std::move(h)); }
void SimRegWindow::on_write(uint32_t reg, WriteHook h) {
  std::lock_guard<std::recursive_mutex> lk(mu_); write_hooks_.emplace_back(reg, std::move(h)); }

void SimRegWindow::clear_hooks() {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  read_hooks_.clear();
  write_hooks_.clear();
}

void SimRegWindow::reset() {
  std::lock_guard<std::recursive_mutex> lk(mu_);
  std::fill(regs_.begin(), regs_.end(), 0u);
  // Takes mu_ again, which works only because the mutex is recursive.
  clear_hooks();
  trace_.clear();
  mapped_ = false;
  mappable_ = true;
}

SimRegWindow& sim_fpga() {
  static SimRegWindow w(65536);
  return w;
}

SimRegWindow& sim_mdio() {
  static SimRegWindow w(1024);
  return w;
}

RegWindow& fpga_window() { return sim_fpga(); }
RegWindow& mdio_window() { return sim_mdio(); }

}  // namespace hal
