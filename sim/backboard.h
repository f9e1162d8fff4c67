// The simulated backboard of the chassis.
//  - Serial side: it holds the master end of a pty whose slave end appears at the card's UART
//    device path in the sandbox, and answers the card's requests for the time, the slot map and
//    the IP addresses, the acknowledgement and the error report, with its own frame codec.
//  - Network side: a ZOVudi peer on the backboard's address that takes the card's resource
//    record, system report and temperature; once the card's record is in, it sends the card the
//    plug bitmap, the records of the cards in the chassis and its own record.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chassis_records.h"
#include "hal/serial.h"
#include "zovudi_peer.h"

namespace zt_sim {

// UART frame (little-endian): u32 0x47474747, slot, command, u16 length, payload, CRC-32 over
// bytes 4 .. 7 + length with the initial register 0x04C11DB7.
std::vector<uint8_t> uart_frame(uint8_t slot, uint8_t cmd, const std::vector<uint8_t>& payload);

struct UartRequest {
  uint8_t slot = 0;
  uint8_t cmd = 0;
  std::vector<uint8_t> payload;
};

// The card's device path of its line to the backboard (inside the card's sandbox on the host).
constexpr const char* kCardUartPath = "/dev/ttyPS1";

class BackboardUart {
 public:
  struct Config {
    uint8_t card_slot = 0;                 // the slot the card asks for (answers carry it)
    uint32_t bb_addr = kBackboardAddr;     // answered addresses (chassis addresses)
    uint32_t card_addr = 0;                // 0: 192.168.1.(11 + card_slot)
    uint32_t mask = kChassisMask;
    uint32_t gateway = kChassisGateway;
    std::array<uint8_t, 17> slot_map{};    // answered slot map
    std::function<uint32_t()> time;        // answered seconds since 1970; empty: the clock seam's wall time
  };
  // What the backboard answers to one request: nullopt = the default answer, an empty vector =
  // no answer, anything else = these bytes as they are. nth counts the requests with this
  // command, from 1.
  using Script = std::function<std::optional<std::vector<uint8_t>>(const UartRequest& req, size_t nth)>;

  explicit BackboardUart(Config c);
  ~BackboardUart();
  BackboardUart(const BackboardUart&) = delete;
  BackboardUart& operator=(const BackboardUart&) = delete;

  // Opens the pty, links link_path (a host path) to its slave end and serves on a thread.
  bool start(const std::string& link_path);
  void stop();

  void set_silent(bool on) { silent_ = on; }  // reads and records, never answers
  void set_script(Script s);

  // The line is quiet: every byte the card wrote has been read here (and answered), and every
  // answer byte is readable at the card's end or already taken by the card. A virtual clock that
  // waits for this never lets the card give up on, or flush, bytes still under way in the
  // kernel. It compares with the card's serial counts (hal/serial.h) since start().
  bool idle() const;

  std::vector<UartRequest> requests() const;
  size_t count(uint8_t cmd) const;
  size_t bad_frames() const;  // bytes that did not make a frame (header, length or CRC)
  // Waits (real time) until n requests of cmd have arrived.
  bool wait_for(uint8_t cmd, size_t n, int timeout_ms) const;

  static constexpr uint8_t kReqIp = 2, kRepIp = 3, kAck = 1, kReqBreak = 4, kRepBreak = 5, kReqTime = 6,
                           kRepTime = 7, kReqErr = 8, kRepErr = 9, kReqSlotMap = 10, kRepSlotMap = 11;

 private:
  void serve();
  void take(const uint8_t* data, size_t n);
  void answer(const UartRequest& r);

  Config config_;
  std::atomic<int> master_{-1};
  std::atomic<int> slave_{-1};  // kept open so the master never sees a hang-up between the card's opens
  std::string link_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  // Held while bytes are read and answered, so that idle() sees a whole exchange or none.
  mutable std::mutex line_mu_;
  uint64_t read_ = 0;     // bytes read from the card
  uint64_t written_ = 0;  // answer bytes written to the card
  hal::SerialCounts base_;  // the card's counts at start()
  std::vector<uint8_t> pending_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Script script_;
  std::vector<UartRequest> requests_;
  size_t bad_ = 0;
};

class Backboard {
 public:
  struct Config {
    uint8_t eit_slot = 0;                // slot of the EIT card
    uint32_t bb_addr = kBackboardAddr;
    std::array<uint8_t, 17> slot_map{};  // default: identity
    std::vector<CardRecord> cards;       // records of the other cards in the chassis
    bool uart = true;                    // serve the serial line
    bool network = true;                 // serve ZOVudi on the backboard's address
  };

  explicit Backboard(Config c);
  ~Backboard();
  Backboard(const Backboard&) = delete;
  Backboard& operator=(const Backboard&) = delete;

  // link_path: host path of the card's UART device (hal::path of its card path).
  bool start(const std::string& link_path);
  void stop();

  BackboardUart& uart() { return *uart_; }
  ZovudiPeer& peer() { return *peer_; }

  // Plug bitmap: the EIT card and every configured card.
  uint16_t plug_bits() const;
  // Sends the plug bitmap, the cards' records and the backboard's own record to the EIT card at
  // addr. True when every frame was answered 1.
  bool push_records(uint32_t addr);

  // The EIT card's record as it arrived (empty until then), and how many pushes completed.
  std::vector<uint8_t> card_record() const;
  unsigned pushes() const { return pushes_.load(); }
  bool wait_pushed(unsigned n, int timeout_ms) const;

 private:
  void push_worker();

  Config config_;
  std::unique_ptr<BackboardUart> uart_;
  std::unique_ptr<ZovudiPeer> peer_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<uint8_t> card_record_;
  std::vector<uint32_t> push_queue_;
  bool stop_ = false;
  std::thread pusher_;
  std::atomic<unsigned> pushes_{0};
};

}  // namespace zt_sim
