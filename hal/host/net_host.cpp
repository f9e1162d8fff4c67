// Host network: 192.168.0.0/16 <-> 127.N.0.0/16, everything else outside loopback refused.
#include <arpa/inet.h>
#include <errno.h>

#include <atomic>
#include <cstdlib>

#include "hal/net.h"
#include "hal/sinks.h"

namespace hal::net {

namespace {
std::atomic<uint8_t> g_net{[] {
  const char* env = std::getenv("CARD_NET");
  int n = env ? std::atoi(env) : 1;
  return static_cast<uint8_t>((n >= 1 && n <= 254) ? n : 1);
}()};

sockaddr_in make_sa(uint32_t wire, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(wire);
  sa.sin_port = htons(port);
  return sa;
}
}  // namespace

void set_loopback_net(uint8_t n) { g_net.store(n); }
uint8_t loopback_net() { return g_net.load(); }

bool to_wire(uint32_t card_addr, uint32_t& wire_addr) {
  if ((card_addr & 0xFFFF0000u) == 0xC0A80000u) {  // 192.168.0.0/16
    wire_addr = 0x7F000000u | (static_cast<uint32_t>(g_net.load()) << 16) | (card_addr & 0xFFFFu);
    return true;
  }
  if ((card_addr >> 24) == 127u) {
    wire_addr = card_addr;
    return true;
  }
  hal_diag("refused address " + addr_to_string(card_addr) + ": outside the simulated chassis network");
  return false;
}

uint32_t from_wire(uint32_t wire_addr) {
  if ((wire_addr >> 24) == 127u && ((wire_addr >> 16) & 0xFFu) == g_net.load())
    return 0xC0A80000u | (wire_addr & 0xFFFFu);
  return wire_addr;
}

int bind(int fd, uint32_t card_addr, uint16_t port) {
  uint32_t wire = 0;
  if (card_addr != INADDR_ANY && !to_wire(card_addr, wire)) {
    errno = EACCES;
    return -1;
  }
  sockaddr_in sa = make_sa(wire, port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

int connect(int fd, uint32_t card_addr, uint16_t port) {
  uint32_t wire;
  if (!to_wire(card_addr, wire)) {
    errno = EACCES;
    return -1;
  }
  sockaddr_in sa = make_sa(wire, port);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

ssize_t sendto(int fd, const void* buf, size_t len, int flags, uint32_t card_addr, uint16_t port) {
  uint32_t wire;
  if (!to_wire(card_addr, wire)) {
    errno = EACCES;
    return -1;
  }
  sockaddr_in sa = make_sa(wire, port);
  return ::sendto(fd, buf, len, flags, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

ssize_t recvfrom(int fd, void* buf, size_t len, int flags, uint32_t* card_addr, uint16_t* port) {
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  ssize_t n = ::recvfrom(fd, buf, len, flags, reinterpret_cast<sockaddr*>(&sa), &sl);
  if (n >= 0) {
    if (card_addr) *card_addr = from_wire(ntohl(sa.sin_addr.s_addr));
    if (port) *port = ntohs(sa.sin_port);
  }
  return n;
}

uint32_t peer_addr(int fd) {
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &sl) != 0 || sa.sin_family != AF_INET) return 0;
  return from_wire(ntohl(sa.sin_addr.s_addr));
}

}  // namespace hal::net
