// A simulated output card as the EIT card sees it: it listens on UDP port 1234 of its own
// (mapped) chassis address, checks the 8-byte routing header of every 196-byte stream unit,
// strips it and appends the TS packet to one file per output channel, so that independent
// decoders can read what was sent to each channel.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zt_sim {

class OutputCard {
 public:
  struct Stats {
    uint64_t datagrams = 0;
    uint64_t units = 0;          // units accepted and written
    uint64_t filler_units = 0;   // accepted units with the filler header (bytes 3-7 zero)
    uint64_t bad_datagrams = 0;  // length not a positive multiple of 196; dropped whole
    uint64_t bad_units = 0;      // header or sync byte wrong; dropped
  };

  // card_addr: the card's chassis address (192.168.x.y); eit_slot: the slot of the EIT card
  // whose units are expected; dir: where the channel files go.
  OutputCard(uint32_t card_addr, uint8_t eit_slot, std::string dir, uint16_t port = 1234);
  ~OutputCard();
  OutputCard(const OutputCard&) = delete;
  OutputCard& operator=(const OutputCard&) = delete;

  bool start();  // binds and starts the receiver; false when the socket cannot be bound
  void stop();   // ends the receiver and flushes the files

  Stats stats() const;
  std::vector<std::string> errors() const;       // the first problems found, as text
  std::string file_of(uint16_t channel) const;   // dir/channel-NNN.ts
  std::map<uint16_t, uint64_t> packets() const;  // TS packets written per channel
  // Per channel, the longest time (µs on the clock seam) between two datagrams that begin with
  // a present/following section (table 0x4E or 0x4F), once two have arrived.
  std::map<uint16_t, uint64_t> longest_pf_gap_us() const;
  // Waits (real time) until the channel has at least n packets; false on time-out.
  bool wait_packets(uint16_t channel, uint64_t n, int timeout_ms) const;

  static constexpr size_t kUnit = 196;

 private:
  void run();
  void take(const uint8_t* data, size_t len);
  void note(const std::string& what);

  uint32_t addr_;
  uint8_t slot_bits_;
  std::string dir_;
  uint16_t port_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  Stats stats_;
  std::vector<std::string> errors_;
  std::map<uint16_t, uint64_t> packets_;
  std::map<uint16_t, FILE*> files_;
  std::map<uint16_t, uint64_t> last_pf_us_;   // arrival of the channel's last PF datagram
  std::map<uint16_t, uint64_t> longest_pf_;   // longest gap between two of them
};

}  // namespace zt_sim
