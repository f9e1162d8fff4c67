// Card network: plain system calls on the chassis addresses.
#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>

#include "hal/net.h"

namespace hal::net {

namespace {
// Only remembered for own_addr(); bind does not consult it. Atomic, so threads may set and read it
// concurrently.
std::atomic<uint32_t> g_own{0};

sockaddr_in make_sa(uint32_t addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  return sa;
}
}  // namespace

void set_loopback_net(uint8_t) {}
uint8_t loopback_net() { return 0; }
// Card and wire addresses are the same here, so no address is refused.
bool to_wire(uint32_t card_addr, uint32_t& wire_addr) {
  wire_addr = card_addr;
  return true;
}
uint32_t from_wire(uint32_t wire_addr) { return wire_addr; }

// The interface carries the address: a wildcard socket is reached at whatever it is.
void set_own_addr(uint32_t card_addr) { g_own.store(card_addr); }
uint32_t own_addr() { return g_own.load(); }

// Address 0 is INADDR_ANY and reaches the system as the real wildcard.
int bind(int fd, uint32_t card_addr, uint16_t port) {
  sockaddr_in sa = make_sa(card_addr, port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

// The peer's address is not collected here; peer_addr gets it from the new descriptor.
int accept(int fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }

// The leading :: is needed: inside this namespace a plain close would call this function again.
int close(int fd) { return ::close(fd); }

int connect(int fd, uint32_t card_addr, uint16_t port) {
  sockaddr_in sa = make_sa(card_addr, port);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

ssize_t sendto(int fd, const void* buf, size_t len, int flags, uint32_t card_addr, uint16_t port) {
  sockaddr_in sa = make_sa(card_addr, port);
  return ::sendto(fd, buf, len, flags, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

ssize_t recvfrom(int fd, void* buf, size_t len, int flags, uint32_t* card_addr, uint16_t* port) {
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  ssize_t n = ::recvfrom(fd, buf, len, flags, reinterpret_cast<sockaddr*>(&sa), &sl);
  // A result of 0 is an empty datagram and still has a source. On failure the outputs stay
  // untouched; either pointer may be null.
  if (n >= 0) {
    if (card_addr) *card_addr = ntohl(sa.sin_addr.s_addr);
    if (port) *port = ntohs(sa.sin_port);
  }
  return n;
}

uint32_t peer_addr(int fd) {
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  // A peer that is not IPv4 also answers 0, since its address bytes would be misread.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &sl) != 0 || sa.sin_family != AF_INET) return 0;
  return ntohl(sa.sin_addr.s_addr);
}

}  // namespace hal::net
