// A simulated output card as the receiver card's routing sees it: a ZOVudi peer at the card's
// address that joins multi-piece transfers, decodes the routing records at their offsets with
// its own codec, and keeps per (source slot, input channel, output channel) what it was told:
// the state as told so far, the state pending since the last done flag (0x108), and the state
// in effect since the last confirmation (0x10F). Delete messages (0x106, 0x107) take routes
// away. Every joined transfer is recorded, the clear (0x109) and descrambling messages
// (0x10C to 0x10E) included.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "zovudi_peer.h"

namespace zt_sim {

struct RoutedTs {
  uint16_t network_id = 0, ts_id = 0, onid = 0;
  uint8_t valid = 0, slot = 0, bypass = 0, src_slot = 0, src_port = 0;
  uint16_t channel = 0, src_channel = 0, nit_index = 0, src_stream = 0;
};

struct RoutedProgramme {
  uint8_t src_slot = 0, slot = 0, cam = 0, ci_flag = 0, service_type = 0;
  uint16_t src_channel = 0, channel = 0, program_id = 0, service_id = 0, pcr_pid = 0, pmt_pid = 0;
  std::string name;
};

struct RoutedPid {
  uint8_t src_slot = 0, slot = 0, pid_type = 0, stream_type = 0;
  uint16_t src_channel = 0, channel = 0, program_id = 0, pid_id = 0, old_pid = 0, pid = 0, cas_id = 0,
           src_stream = 0, src_ci_pid = 0, src_ci_stream = 0;
};

struct RoutedNit {
  uint8_t slot = 0, table_type = 0;
  uint16_t channel = 0, table_id = 0;
  std::vector<uint8_t> section;
};

struct Route {
  bool has_ts = false;
  RoutedTs ts;
  std::map<uint16_t, RoutedProgramme> programmes;  // by source programme index
  std::vector<RoutedPid> pids;
  std::vector<RoutedNit> nits;
};

// (source slot, input channel, output channel)
using RouteKey = std::tuple<uint8_t, uint16_t, uint16_t>;
using RouteMap = std::map<RouteKey, Route>;

struct RoutingMessage {
  uint16_t cmd = 0;
  uint8_t sender = 0;
  uint8_t count = 0;      // the count byte (0 for a message without payload)
  size_t records = 0;     // whole records that followed it
  size_t pieces = 0;      // frames the transfer came in
  std::vector<uint8_t> payload;
};

class DestCardPeer {
 public:
  explicit DestCardPeer(uint8_t slot, uint16_t port = 8000);
  ~DestCardPeer();
  DestCardPeer(const DestCardPeer&) = delete;
  DestCardPeer& operator=(const DestCardPeer&) = delete;

  bool start();
  void stop();
  uint8_t slot() const { return slot_; }
  uint32_t addr() const { return card_addr(slot_); }

  // The next frame of command cmd is answered with code and not taken in.
  void refuse_next(uint16_t cmd, uint16_t code);

  std::vector<RoutingMessage> messages() const;
  std::vector<uint16_t> commands() const;  // the commands of messages(), in order
  void clear_messages();
  RouteMap told() const;
  RouteMap pending() const;
  RouteMap effective() const;

 private:
  void take(const Received& r);
  void apply(const RoutingMessage& m);

  uint8_t slot_;
  std::unique_ptr<ZovudiPeer> peer_;
  mutable std::mutex mu_;
  std::map<std::pair<uint8_t, uint16_t>, std::pair<std::vector<uint8_t>, size_t>> partial_;
  std::vector<RoutingMessage> messages_;
  std::map<uint16_t, uint16_t> refuse_;
  RouteMap told_, pending_, effective_;
};

}  // namespace zt_sim
