// The DiSEqC controller of the AVL6211 model (0x700000-0x700083): the transmit FIFO, a start
// (bit 2 of the transmit control) that captures the FIFO as a message (mode 0) or as tone
// bursts (modes 1 and 2) with its virtual time, the end-of-transmission bit set once the
// transmission's duration has passed, and a reply FIFO that a test loads. The continuous-tone
// and LNB-output bits stay in the transmit control as written; each change of the continuous
// tone is logged with its time.
//
// Durations: a message byte is 9 bits of 1.5 ms each; a tone burst 12.5 ms.
// Hooks run under the owning model's lock; this block's own lock guards what tests read.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "chips/register_space.h"

namespace zt_sim {

class Avl6211DiseqcBlock {
 public:
  struct Transmission {
    uint64_t start_us;
    uint64_t end_us;
    uint32_t mode;               // 0 message, 1 burst of tone 0, 2 burst of another tone
    std::vector<uint8_t> bytes;  // the FIFO as captured (bursts: one entry per burst)
  };
  struct ToneChange {
    uint64_t time_us;
    bool on;
  };

  // Installs the block's hooks on a model's register space.
  void attach(RegisterSpace& space);
  // The chip was reset: FIFOs and pending transmission dropped (logs kept).
  void reset();

  std::vector<Transmission> transmissions() const;
  std::vector<ToneChange> tone_changes() const;
  // The next reply: its bytes are served by the receive FIFO, reception done.
  void load_reply(const std::vector<uint8_t>& bytes);

 private:
  void on_control(RegisterSpace& s);
  void refresh_tx_status(RegisterSpace& s);
  void refresh_rx_status(RegisterSpace& s);

  mutable std::mutex mu_;
  std::vector<uint8_t> fifo_;
  uint64_t done_at_ = 0;
  bool tone_on_ = false;
  std::deque<uint8_t> reply_;
  bool reply_done_ = false;
  std::vector<Transmission> sent_;
  std::vector<ToneChange> tones_;
};

}  // namespace zt_sim
