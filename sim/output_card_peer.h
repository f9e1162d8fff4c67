// A simulated output card as a whole: its EIT capture (UDP port 1234 of its address, one .ts
// file per output channel) and its side of the chassis link: it sends the EIT card its list of
// output EIT records (ZOVudi 0x116, in pieces when long), answers the EIT card's request for
// that list with the list, and can ask for a rebuild (0x117).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chassis_records.h"
#include "output_card.h"
#include "zovudi_peer.h"

namespace zt_sim {

class OutputCardPeer {
 public:
  struct Config {
    uint8_t slot = 0;
    uint8_t eit_slot = 0;          // the EIT card whose units are expected
    uint32_t eit_addr = 0;         // the EIT card's chassis address
    uint16_t channels = 1;         // output channels of the card
    std::vector<Programme> programmes;
    std::string capture_dir;       // where channel-NNN.ts go
  };

  explicit OutputCardPeer(Config c);
  ~OutputCardPeer();
  OutputCardPeer(const OutputCardPeer&) = delete;
  OutputCardPeer& operator=(const OutputCardPeer&) = delete;

  bool start();
  void stop();

  uint32_t addr() const { return card_addr(config_.slot); }
  CardRecord record() const;
  const std::vector<Programme>& programmes() const { return config_.programmes; }

  // Sends the list (0x116) to the EIT card: true when every piece was answered 1.
  bool send_list();
  // Asks the EIT card to rebuild this slot (0x117): true when answered 1.
  bool send_event();

  // Requests for the list that came from the EIT card, and lists sent in answer to them.
  unsigned list_requests() const { return requests_.load(); }
  unsigned lists_answered() const { return answered_.load(); }

  zt_sim::OutputCard& capture() { return *capture_; }
  ZovudiPeer& peer() { return *peer_; }

 private:
  void worker();

  Config config_;
  std::unique_ptr<zt_sim::OutputCard> capture_;
  std::unique_ptr<ZovudiPeer> peer_;
  std::mutex mu_;
  std::condition_variable cv_;
  unsigned pending_ = 0;
  bool stop_ = false;
  std::thread worker_;
  std::atomic<unsigned> requests_{0};
  std::atomic<unsigned> answered_{0};
};

}  // namespace zt_sim
