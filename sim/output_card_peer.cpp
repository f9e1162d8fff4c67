/*
 * Joins two simulated halves of one output card: a capture for the stream units and a peer for
 * control frames. A request for the list arrives in the peer's frame callback, which only raises
 * pending_ and wakes the worker; the worker then sends the list as a transfer of its own. pending_
 * and stop_ are shared under the mutex, with the condition variable announcing changes to them.
 */
#include "output_card_peer.h"

#include <chrono>

namespace zt_sim {

OutputCardPeer::OutputCardPeer(Config c) : config_(std::move(c)) {
  capture_ = std::make_unique<zt_sim::OutputCard>(card_addr(config_.slot), config_.eit_slot, config_.capture_dir);
  peer_ = std::make_unique<ZovudiPeer>(card_addr(config_.slot), 8000, config_.slot);
}

OutputCardPeer::~OutputCardPeer() { stop(); }

CardRecord OutputCardPeer::record() const {
  CardRecord r;
  r.slot = config_.slot;
  r.board_type = kBoardQam16;
  r.function_type = kFunctionOutput;
  r.ip = card_addr(config_.slot);
  r.output_channels = config_.channels;
  r.eit_enable = 1;
  r.descriptor = "SIM-OUTPUT";
  return r;
}

bool OutputCardPeer::start() {
  if (!capture_->start()) return false;
  // The EIT card's request for the list is answered 1 at once; the list follows from the
  // worker, as its own transfer.
  peer_->on_frame([this](const Received& r) -> std::optional<Answer> {
    // The list travels under the same command number, so the empty payload is what marks a
    // request.
    if (r.valid && r.frame.cmd == 0x0116 && r.frame.payload.empty()) {
      ++requests_;
      {
        std::lock_guard<std::mutex> lk(mu_);
        ++pending_;
      }
      cv_.notify_all();
    }
    return std::nullopt;
  });
  if (!peer_->start()) return false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = false;
  }
  worker_ = std::thread([this] { worker(); });
  return true;
}

// The worker is joined before the peer and the capture stop. It looks at stop_ only between
// requests, so this call can wait for a running series of attempts.
void OutputCardPeer::stop() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (worker_.joinable()) worker_.join();
  peer_->stop();
  capture_->stop();
}

void OutputCardPeer::worker() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(mu_);
      // pending_ is a count, not a flag, so two quick requests get two lists. The predicate also
      // catches a request made before the wait began.
      cv_.wait(lk, [&] { return stop_ || pending_ > 0; });
      if (stop_) return;
      --pending_;
    }
    // Let the EIT card's client read our answer to its request first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After 20 failed attempts, 50 ms apart, the request is dropped and answered_ stays as it was.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (send_list()) {
        ++answered_;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

bool OutputCardPeer::send_list() {
  const auto payload = output_eit_list(config_.programmes);
  const auto codes = zovudi_send_pieces(addr(), config_.eit_addr, config_.slot, 0x0116, payload);
  // The division rounds up: 3000 bytes need 3 pieces of at most 1400. Success takes one code per
  // piece and a final code of 1; an empty payload counts as failure.
  return codes.size() == (payload.size() + 1399) / 1400 && !codes.empty() && codes.back() == 1;
}

bool OutputCardPeer::send_event() {
  ZovudiFrame f;
  f.slot = config_.slot;
  f.cmd = 0x0117;
  f.count = 1;
  const Reply r = zovudi_request(addr(), config_.eit_addr, f);
  // An answer alone is not enough; its command must be 1.
  return r.answered && r.answer.cmd == 1;
}

}  // namespace zt_sim
