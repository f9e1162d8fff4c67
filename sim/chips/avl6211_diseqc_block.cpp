/*
 * Reacts to register accesses through hooks. Writes to the transmit FIFO collect in fifo_, a
 * control write with the start bit turns them into a logged transmission with an end time, and
 * status reads work out the done bit from the clock when they happen. Replies take the other way:
 * load_reply fills a queue that receive FIFO reads drain.
 */
#include "chips/avl6211_diseqc_block.h"

#include "hal/clock.h"

namespace zt_sim {

namespace {
constexpr uint32_t kTxControl = 0x700000;
constexpr uint32_t kTxStatus = 0x70000C;
constexpr uint32_t kRxStatus = 0x700018;
constexpr uint32_t kRxFifo = 0x700040;
constexpr uint32_t kTxFifo = 0x700080;
constexpr uint64_t kBitUs = 1500;
constexpr uint64_t kBurstUs = 12500;
constexpr uint32_t kStart = 1u << 2;
constexpr uint32_t kToneOn = 1u << 10;
}  // namespace

void Avl6211DiseqcBlock::attach(RegisterSpace& space) {
  RegisterSpace* s = &space;
  space.on_write(kTxFifo, kTxFifo + 3, [this, s](uint32_t addr, uint32_t len) {
    // Only a write that covers the register's last byte queues an entry, and that byte is the
    // entry.
    if (addr + len <= kTxFifo + 3) return;
    std::lock_guard<std::mutex> l(mu_);
    fifo_.push_back(s->get8(kTxFifo + 3));
  });
  space.on_write(kTxControl, kTxControl + 3, [this, s](uint32_t, uint32_t) { on_control(*s); });
  space.on_read(kTxStatus, kTxStatus + 3, [this, s](uint32_t addr) {
    if (addr == kTxStatus) refresh_tx_status(*s);
  });
  space.on_read(kRxStatus, kRxStatus + 3, [this, s](uint32_t addr) {
    if (addr == kRxStatus) refresh_rx_status(*s);
  });
  space.on_read(kRxFifo, kRxFifo + 3, [this, s](uint32_t addr) {
    // Only the first byte's address pops, so reading the other three does not consume more of the
    // reply. An empty queue reads as zero.
    if (addr != kRxFifo) return;
    std::lock_guard<std::mutex> l(mu_);
    uint8_t b = 0;
    if (!reply_.empty()) {
      b = reply_.front();
      reply_.pop_front();
    }
    s->set32(kRxFifo, b);
  });
}

void Avl6211DiseqcBlock::on_control(RegisterSpace& s) {
  std::lock_guard<std::mutex> l(mu_);
  const uint64_t now = hal::now_us();
  const uint32_t ctl = s.get32(kTxControl);
  const bool tone = (ctl & kToneOn) != 0;
  if (tone != tone_on_) {
    tone_on_ = tone;
    tones_.push_back({now, tone});
  }
  if ((ctl & kStart) == 0) return;
  const uint32_t mode = ctl & 0x03;
  if (mode == 3) return;
  // Three message bytes take 3 * 9 * 1500 = 40500 us and two bursts 25000 us; an empty FIFO is
  // done at once.
  const uint64_t duration = mode == 0 ? fifo_.size() * 9 * kBitUs : fifo_.size() * kBurstUs;
  done_at_ = now + duration;
  sent_.push_back({now, done_at_, mode, fifo_});
  fifo_.clear();
  s.set32(kTxControl, ctl & ~kStart);
}

void Avl6211DiseqcBlock::refresh_tx_status(RegisterSpace& s) {
  std::lock_guard<std::mutex> l(mu_);
  const bool done = hal::now_us() >= done_at_;
  // Five bytes queued after an ended transmission read as 0x40 | 5 << 2 = 0x54.
  s.set32(kTxStatus, (done ? 0x40u : 0u) | ((static_cast<uint32_t>(fifo_.size()) & 0x0F) << 2));
}

void Avl6211DiseqcBlock::refresh_rx_status(RegisterSpace& s) {
  std::lock_guard<std::mutex> l(mu_);
  s.set32(kRxStatus, (reply_done_ ? 0x04u : 0u) | ((static_cast<uint32_t>(reply_.size()) & 0x0F) << 3));
}

void Avl6211DiseqcBlock::reset() {
  std::lock_guard<std::mutex> l(mu_);
  fifo_.clear();
  reply_.clear();
  reply_done_ = false;
  done_at_ = 0;
  // No log entry is made here, so the next tone-on counts as a change again.
  tone_on_ = false;
}

std::vector<Avl6211DiseqcBlock::Transmission> Avl6211DiseqcBlock::transmissions() const {
  std::lock_guard<std::mutex> l(mu_);
  return sent_;
}

std::vector<Avl6211DiseqcBlock::ToneChange> Avl6211DiseqcBlock::tone_changes() const {
  std::lock_guard<std::mutex> l(mu_);
  return tones_;
}

void Avl6211DiseqcBlock::load_reply(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> l(mu_);
  // Replaces what is left of an earlier reply; the done flag then stays set until reset.
  reply_.assign(bytes.begin(), bytes.end());
  reply_done_ = true;
}

}  // namespace zt_sim
