/*
 * Models a tuner as 256 auto-incrementing registers plus a log of each register written over the
 * bus. The first byte of a write message sets pointer_, and later bytes and reads advance it.
 * write also watches for the pair of values that ends a tuning, and then works out frequency and
 * bandwidth from the stored registers and tells the RF scene. All bus and test calls share mu_;
 * initial_rows_ok stands apart and checks a list it is given.
 */
#include "chips/rda5815m_model.h"

namespace zt_sim {

namespace {

struct Row {
  size_t position;  // 1-based
  uint8_t reg, value;
};

// The rows of the board's initial list that are known.
constexpr Row kKnownRows[] = {
    {1, 0x04, 0x04},   {2, 0x04, 0x05},   {3, 0x1A, 0x13},   {4, 0x41, 0x53},   {5, 0x38, 0x9B},
    {24, 0x18, 0x4B},  {25, 0x30, 0xFF},  {26, 0x5C, 0xFF},  {41, 0x05, 0xAA},  {42, 0x06, 0xAA},
    {49, 0x18, 0x0C},  {50, 0x30, 0x1C},  {51, 0x5C, 0x2C},  {127, 0x90, 0x15}, {128, 0x91, 0x39},
    {129, 0x92, 0x30}, {130, 0x93, 0x27}, {131, 0x94, 0x29}, {132, 0x95, 0x0D}, {133, 0x96, 0x10},
    {134, 0x97, 0x1E}, {135, 0x98, 0x1A}, {136, 0x99, 0x19}, {137, 0x9A, 0x19}, {138, 0x9B, 0x32},
    {139, 0x9C, 0x1F}, {140, 0x9D, 0x31}, {141, 0x9E, 0x43},
};

}  // namespace

Rda5815mModel::Rda5815mModel(unsigned port, rf::Scene& scene) : port_(port), scene_(scene) {}

bool Rda5815mModel::start(bool read) {
  std::lock_guard<std::mutex> lock(mu_);
  reading_ = read;
  index_ = 0;
  return true;
}

bool Rda5815mModel::write(uint8_t byte) {
  std::lock_guard<std::mutex> lock(mu_);
  if (reading_) return false;
  if (index_++ == 0) {
    pointer_ = byte;
    return true;
  }
  // The 8-bit pointer wraps from 0xFF to 0x00, so it cannot index past regs_.
  const uint8_t r = pointer_++;
  regs_[r] = byte;
  log_.emplace_back(r, byte);
  // Any other value written to 0x04 cancels a pending end of tuning; writes to other registers in
  // between leave it pending.
  if (r == 0x04) {
    tuning_end_ = byte == 0xC3;
  } else if (r == 0x2B && byte == 0x97 && tuning_end_) {
    tuning_end_ = false;
    const uint32_t word = uint32_t{regs_[0x07]} << 24 | uint32_t{regs_[0x08]} << 16 |
                          uint32_t{regs_[0x09]} << 8 | regs_[0x0A];
    // The product needs 64 bits: word 77672000 times 1000000 is far beyond 32 bits, and dividing
    // by 77672 gives 1000000000 Hz.
    tuned_hz_ = static_cast<uint32_t>(uint64_t{word} * 1000000u / kPllPerMhz);
    bandwidth_ = regs_[0x0B] & 0x3F;
    ++tunings_;
    scene_.set_tuned(port_, tuned_hz_);
  }
  return true;
}

uint8_t Rda5815mModel::read() {
  std::lock_guard<std::mutex> lock(mu_);
  return regs_[pointer_++];
}

void Rda5815mModel::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  index_ = 0;
}

uint8_t Rda5815mModel::reg(uint8_t r) {
  std::lock_guard<std::mutex> lock(mu_);
  return regs_[r];
}

std::vector<std::pair<uint8_t, uint8_t>> Rda5815mModel::writes() {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

// Empties only the log; registers, tuned frequency and the tuning count stay.
void Rda5815mModel::clear_writes() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

uint32_t Rda5815mModel::tuned_hz() {
  std::lock_guard<std::mutex> lock(mu_);
  return tuned_hz_;
}

unsigned Rda5815mModel::bandwidth_mhz() {
  std::lock_guard<std::mutex> lock(mu_);
  return bandwidth_;
}

unsigned Rda5815mModel::tunings() {
  std::lock_guard<std::mutex> lock(mu_);
  return tunings_;
}

// The size check comes first because the row positions reach 141 and index the list directly.
// Positions are 1-based, so row 24 is compared with writes[23], which must be 0x18, 0x4B.
bool Rda5815mModel::initial_rows_ok(const std::vector<std::pair<uint8_t, uint8_t>>& writes) {
  if (writes.size() != kInitialWrites) return false;
  for (const auto& [r, v] : writes)
    if (r < 0x04 || r > 0xC6) return false;
  for (const Row& row : kKnownRows)
    if (writes[row.position - 1] != std::make_pair(row.reg, row.value)) return false;
  return true;
}

}  // namespace zt_sim
