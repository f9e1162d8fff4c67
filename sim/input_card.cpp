/*
 * Replays selected transport-stream packets over UDP at a steady rate. load_ts() or set_packets()
 * fills the packet list, unit() puts a routing header before one packet, and play() groups units
 * into datagrams and sends them on the caller's thread. Only the stop flag is atomic, so the
 * packets and the destination should not be changed while play() runs.
 */
#include "input_card.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "hal/clock.h"
#include "hal/net.h"

namespace zt_sim {

InputCard::InputCard(const Config& config) : config_(config) {}
InputCard::~InputCard() = default;

bool InputCard::load_ts(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  // Packets gather in a local list, so a failed load leaves the earlier ones in place. A tail
  // shorter than 188 bytes is ignored.
  std::vector<Packet> out;
  Packet p;
  while (f.read(reinterpret_cast<char*>(p.data()), static_cast<std::streamsize>(p.size()))) {
    if (p[0] != 0x47) return false;  // the file is not a plain sequence of 188-byte packets
    const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    if (pid == config_.pid) out.push_back(p);
  }
  packets_ = std::move(out);
  return true;
}

// i must be below packets().size(). Slot 3 with stream 0x105 gives the bytes 0D 05; bytes 2 to 7
// stay zero.
InputCard::Unit InputCard::unit(size_t i) const {
  Unit u{};
  const uint8_t header_slot = config_.slot == 16 ? 63 : config_.slot;
  u[0] = static_cast<uint8_t>((header_slot << 2) | ((config_.stream >> 8) & 0x03));
  u[1] = static_cast<uint8_t>(config_.stream & 0xFF);
  std::memcpy(u.data() + 8, packets_[i].data(), 188);
  return u;
}

long InputCard::play() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (hal::net::bind(fd, config_.card_addr, 0) != 0) {
    ::close(fd);
    return -1;
  }
  // The port uses the real slot, not the 63 of the header: slot 16 sends to 1250.
  const uint16_t port = static_cast<uint16_t>(1234 + config_.slot);
  const unsigned per = config_.units_per_datagram ? config_.units_per_datagram : 1;
  const double interval_us = config_.units_per_second > 0 ? 1e6 / config_.units_per_second : 0;
  const uint64_t start = hal::now_us();
  std::vector<uint8_t> datagram;
  long sent = 0;
  for (size_t i = 0; i < packets_.size() && !stop_.load();) {
    datagram.clear();
    const size_t first = i;
    for (unsigned k = 0; k < per && i < packets_.size(); ++k, ++i) {
      const Unit u = unit(i);
      datagram.insert(datagram.end(), u.begin(), u.end());
    }
    // Datagram n leaves when its first unit is due.
    const uint64_t due = start + static_cast<uint64_t>(interval_us * static_cast<double>(first));
    // Due times count from the start, so one late datagram does not delay the rest. At 20000 units
    // per second and 7 per datagram, the second is due at 350 µs.
    const uint64_t now = hal::now_us();
    if (due > now) hal::sleep_us(due - now);
    if (hal::net::sendto(fd, datagram.data(), datagram.size(), 0, config_.eitcard_addr, port) < 0) break;
    sent += static_cast<long>(i - first);
  }
  ::close(fd);
  return sent;
}

}  // namespace zt_sim
