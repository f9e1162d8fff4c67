// A ZOVudi peer for tests and the simulated chassis: a server that records every frame it
// receives and answers from a script, and a client that sends frames from a chosen card
// address. Its frame codec is its own (not the card's), so the two check each other.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zt_sim {

// Takes a loopback /16 (127.N.0.0) that no other process using this call holds, and maps the
// chassis network onto it (hal::net::set_loopback_net), so test processes that run at the same
// time never share addresses. Idempotent; N.
uint8_t claim_loopback_net();

// Chassis addresses: 192.168.1.10 is the backboard, 192.168.1.(11 + slot) a card.
constexpr uint32_t kBackboardAddr = 0xC0A8010Au;
inline uint32_t card_addr(unsigned slot) { return 0xC0A8010Bu + slot; }

struct ZovudiFrame {
  uint8_t slot = 0;
  uint8_t res = 0;
  uint16_t cmd = 0;
  uint32_t index = 0;
  uint32_t count = 0;
  std::vector<uint8_t> payload;
};

// MPEG-2 CRC-32, bit by bit, with the frame's initial register 0x04C11DB7.
uint32_t zovudi_crc(const uint8_t* data, size_t len);
// Wire bytes of a frame: header, payload, zero padding to 4, CRC (all little-endian).
std::vector<uint8_t> zovudi_encode(const ZovudiFrame& f);
// Checks and unpacks wire bytes; false when the length or the CRC is wrong.
bool zovudi_decode(const uint8_t* bytes, size_t n, ZovudiFrame& out);

// How the peer answers one request.
struct Answer {
  enum class Kind { Code, Silent, Close, Raw };
  Kind kind = Kind::Code;
  uint16_t code = 1;              // Code: the answer frame's command
  std::vector<uint8_t> raw;       // Raw: these bytes as they are
  static Answer with(uint16_t c) { return {Kind::Code, c, {}}; }
  static Answer silent() { return {Kind::Silent, 0, {}}; }       // read, never answer
  static Answer close() { return {Kind::Close, 0, {}}; }         // read, close at once
  static Answer bytes(std::vector<uint8_t> b) { return {Kind::Raw, 0, std::move(b)}; }
};

struct Received {
  bool valid = false;        // the bytes decoded as a frame
  ZovudiFrame frame;
  std::vector<uint8_t> raw;  // the bytes as they came
  uint32_t peer = 0;         // sender's card address
};

class ZovudiPeer {
 public:
  // A peer listening on port of a card address (mapped onto loopback on the host). Its
  // answers carry answer_slot as their sender slot.
  explicit ZovudiPeer(uint32_t card_addr, uint16_t port = 8000, uint8_t answer_slot = 16);
  ~ZovudiPeer();
  ZovudiPeer(const ZovudiPeer&) = delete;
  ZovudiPeer& operator=(const ZovudiPeer&) = delete;

  bool start();  // bind, listen and serve on a thread; false when the address is taken
  void stop();

  // Answers for the next requests, one each, in order; afterwards the default (1).
  void script(std::vector<Answer> answers);
  void set_default(Answer a);
  // Called for every valid frame before the script is consulted; an answer it returns wins.
  void on_frame(std::function<std::optional<Answer>(const Received&)> f);

  std::vector<Received> received() const;
  size_t count() const;
  // Waits (real time) until n requests have been received; false after timeout_ms.
  bool wait_for(size_t n, int timeout_ms = 5000) const;
  void clear();

 private:
  void serve();
  Answer next_answer(const Received& r);

  uint32_t addr_;
  uint16_t port_;
  uint8_t answer_slot_;
  int listen_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<Answer> script_;
  Answer default_;
  std::function<std::optional<Answer>(const Received&)> hook_;
  std::vector<Received> received_;
};

// Client side, as a card or the backboard sends.
struct Reply {
  bool connected = false;
  bool answered = false;     // an answer frame came and decoded
  ZovudiFrame answer;
  std::vector<uint8_t> raw;  // what came back
};

// One connection from card address from to port of card address to: sends the bytes, optionally
// ends the sending direction (so the server sees the end of the request at once), reads one
// answer (up to timeout_ms) and closes.
Reply zovudi_request(uint32_t from, uint32_t to, const std::vector<uint8_t>& bytes, bool end_after_send = false,
                     int timeout_ms = 5000, uint16_t port = 8000);
// One frame as a request.
Reply zovudi_request(uint32_t from, uint32_t to, const ZovudiFrame& f, uint16_t port = 8000);
// A payload in 1400-byte pieces, one connection per piece, as the card's client sends them
// (without its retries); the answer code of each piece (0 when none came). Stops at the first
// piece not answered 1.
std::vector<uint16_t> zovudi_send_pieces(uint32_t from, uint32_t to, uint8_t slot, uint16_t cmd,
                                         const std::vector<uint8_t>& payload, uint16_t port = 8000);

}  // namespace zt_sim
