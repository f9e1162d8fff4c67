// Network seam. Product code opens ordinary sockets but binds, connects, sends, receives,
// accepts and closes them through these calls. On the card they are the plain system calls.
// On the host the chassis network 192.168.0.0/16 is mapped onto the loopback range
// 127.N.0.0/16 (N from set_loopback_net, default from $CARD_NET or 1) in both directions,
// destinations already inside 127.0.0.0/8 pass unchanged, and every other destination is
// refused (EACCES) and logged, so no packet ever leaves this machine. Binds stay inside the
// mapped range: a bind to the wildcard (INADDR_ANY) takes the card's own mapped address, and
// nothing on the host ever listens on the real wildcard.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <cstdint>
#include <string>

namespace hal::net {

// Host: the second byte N of the loopback /16 that stands for 192.168.0.0/16.
void set_loopback_net(uint8_t n);
uint8_t loopback_net();

// Address translation (host order U32 IPv4 addresses, as the records hold them).
// to_wire: a card address as it is used on this machine's sockets; returns false (and
// logs) when the address may not be used. from_wire: the reverse for received addresses.
bool to_wire(uint32_t card_addr, uint32_t& wire_addr);
uint32_t from_wire(uint32_t wire_addr);

// The card's own chassis address (host order), set whenever the card configures its
// interface address. On the card the interface itself carries it: nothing to do. On the host
// it is what a wildcard bind stands for, and sockets bound to the wildcard move to the new
// mapped address (same port) when it changes, as a wildcard socket on the card is reached at
// the interface's new address. 0, or an address outside 192.168.0.0/16, is no address: wildcard
// binds are then refused (EADDRNOTAVAIL) and bound sockets stay where they are.
void set_own_addr(uint32_t card_addr);
uint32_t own_addr();

// 0 or -1 with errno. INADDR_ANY binds every local address (host: the own mapped address); any
// other address outside the chassis network and the mapped range is refused (EACCES) on the host.
int bind(int fd, uint32_t card_addr, uint16_t port);
// Waits for one connection on a listening socket and accepts it (close-on-exec); the new
// descriptor or -1 with errno. On the host a wait on a wildcard socket follows it when the
// own address moves it.
int accept(int fd);
// Closes a socket; the host forgets its wildcard binding. 0 or -1 with errno.
int close(int fd);
int connect(int fd, uint32_t card_addr, uint16_t port);
ssize_t sendto(int fd, const void* buf, size_t len, int flags, uint32_t card_addr, uint16_t port);
// Receives one datagram; the source address comes back as a card address (host order).
ssize_t recvfrom(int fd, void* buf, size_t len, int flags, uint32_t* card_addr, uint16_t* port);
// The peer of a connected or accepted socket as a card address; 0 on failure.
uint32_t peer_addr(int fd);

// Dotted text of a host-order address.
std::string addr_to_string(uint32_t addr);
// Parses dotted text; false when it is not an IPv4 address.
bool parse_addr(const std::string& text, uint32_t& addr);

}  // namespace hal::net
