/*
 * Writes bus traffic down as text and plays back queued answers. A transaction grows in current_
 * and moves to record_ at the next start or stop; transactions() also shows one that is still
 * open.
 */
#include "chips/probe_chip.h"

#include <cstdio>

namespace zt_sim {

namespace {
std::string Hex(uint8_t b) {
  char s[4];
  snprintf(s, sizeof s, " %02X", b);
  return s;
}
}  // namespace

// The caller must hold mu_. An empty current_ is skipped, so a stop after a refused start records
// nothing.
void ProbeChip::close_locked() {
  if (!current_.empty()) record_.push_back(current_);
  current_.clear();
}

bool ProbeChip::start(bool read) {
  std::lock_guard<std::mutex> lk(mu_);
  // Closing first puts an interrupted transaction ahead of the "reset" entry.
  close_locked();
  if (reset_.reset_since_last_look()) {
    answers_.clear();
    record_.push_back("reset");
  }
  if (reset_.held()) return false;
  current_.assign(1, read ? 'R' : 'W');
  return true;
}

bool ProbeChip::write(uint8_t byte) {
  std::lock_guard<std::mutex> lk(mu_);
  current_ += Hex(byte);
  return true;
}

uint8_t ProbeChip::read() {
  std::lock_guard<std::mutex> lk(mu_);
  uint8_t v = 0;
  if (!answers_.empty()) {
    v = answers_.front();
    answers_.pop_front();
  }
  current_ += Hex(v);
  return v;
}

void ProbeChip::stop() {
  std::lock_guard<std::mutex> lk(mu_);
  close_locked();
}

void ProbeChip::respond(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lk(mu_);
  answers_.insert(answers_.end(), bytes.begin(), bytes.end());
}

std::vector<std::string> ProbeChip::transactions() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::string> out = record_;
  if (!current_.empty()) out.push_back(current_);
  return out;
}

// Queued answers are kept, so responses prepared beforehand still serve later reads.
void ProbeChip::clear() {
  std::lock_guard<std::mutex> lk(mu_);
  record_.clear();
  current_.clear();
}

}  // namespace zt_sim
