// Simulated input card: plays the EIT packets (PID 0x12) of a transport-stream file to
// eitcard the way an input card of the chassis does, as 196-byte stream units over UDP.
// Each unit carries the card's slot and the stream number in its 8-byte header (slot 16,
// the backboard, is written as 63) and one TS packet; the datagrams go from the card's own
// (mapped) address to port 1234 + slot of eitcard, at a set rate.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zt_sim {

class InputCard {
 public:
  using Packet = std::array<uint8_t, 188>;
  using Unit = std::array<uint8_t, 196>;

  struct Config {
    uint8_t slot = 0;                  // the card's slot, 0-16
    uint32_t card_addr = 0;            // the card's own address (chassis address, host order)
    uint32_t eitcard_addr = 0;         // eitcard's address
    uint16_t stream = 0;               // stream number written into every unit (10 bits)
    uint16_t pid = 0x12;               // packets of this PID are played
    double units_per_second = 20000;   // pacing; 0 = as fast as possible
    unsigned units_per_datagram = 7;
  };

  explicit InputCard(const Config& config);
  ~InputCard();
  InputCard(const InputCard&) = delete;
  InputCard& operator=(const InputCard&) = delete;

  // Takes the packets of the configured PID from a file of 188-byte TS packets; false when
  // the file cannot be read.
  bool load_ts(const std::string& path);
  void set_packets(std::vector<Packet> packets) { packets_ = std::move(packets); }
  const std::vector<Packet>& packets() const { return packets_; }

  // The unit of packet i as the card sends it.
  Unit unit(size_t i) const;

  // Sends every packet once, in order, paced on the clock seam. Returns the number of
  // units sent, or -1 when the socket cannot be opened or bound.
  long play();
  // Ends a play() running on another thread after its current datagram, and every later one.
  void stop() { stop_.store(true); }

  // Moves the card's stream to another destination (eitcard's new address).
  void set_eitcard_addr(uint32_t addr) { config_.eitcard_addr = addr; }

 private:
  Config config_;
  std::vector<Packet> packets_;
  std::atomic<bool> stop_{false};
};

}  // namespace zt_sim
