// Host network: 192.168.0.0/16 <-> 127.N.0.0/16, everything else outside loopback refused.
// Binds stay inside the mapped range; a wildcard bind takes the card's own mapped address and
// follows it when it changes.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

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

bool in_chassis(uint32_t card_addr) { return (card_addr & 0xFFFF0000u) == 0xC0A80000u; }  // 192.168.0.0/16

uint32_t map_chassis(uint32_t card_addr) {
  return 0x7F000000u | (static_cast<uint32_t>(g_net.load()) << 16) | (card_addr & 0xFFFFu);
}

bool in_mapped_range(uint32_t wire) { return (wire >> 16) == (0x7F00u | g_net.load()); }

// A socket bound to the wildcard, held on the own mapped address. The file's identity tells
// a socket closed behind the seam's back from the one that was bound.
struct Wildcard {
  uint16_t port;
  dev_t dev;
  ino_t ino;
  uint64_t moves;  // how often it moved to a new address
};

std::mutex g_mu;  // guards g_own and g_wild, and every move of a wildcard socket
uint32_t g_own = 0;
bool g_own_refusal_told = false;  // a server retrying its bind is told once per own address
std::map<int, Wildcard> g_wild;

bool same_file(int fd, const Wildcard& w) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == w.dev && st.st_ino == w.ino;
}

bool accepting(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

// Puts a socket bound to the same port on wire in place of fd's socket (same descriptor
// number), listening if the old one listens. A thread waiting on the old socket is woken.
// Called with g_mu held.
bool move_socket(int fd, Wildcard& w, uint32_t wire) {
  int type = 0, protocol = 0, reuse = 0;
  socklen_t len = sizeof type;
  ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
  len = sizeof protocol;
  ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len);
  len = sizeof reuse;
  ::getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
  const bool listened = accepting(fd);
  const int fresh = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
  if (fresh < 0) return false;
  ::setsockopt(fresh, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  const sockaddr_in sa = make_sa(wire, w.port);
  // The first listen's backlog is not known here; the system's largest only lets more wait.
  if (::bind(fresh, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
      (listened && ::listen(fresh, SOMAXCONN) != 0)) {
    hal_diag("wildcard socket stays on its address: " + addr_to_string(wire) + " port " +
             std::to_string(w.port) + " unusable (errno " + std::to_string(errno) + ")");
    ::close(fresh);
    return false;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fresh, F_SETFL, status);
  const int fd_flags = ::fcntl(fd, F_GETFD);
  const int old = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // keeps the old socket to wake its waiters
  if (old < 0 || ::dup3(fresh, fd, (fd_flags >= 0 && (fd_flags & FD_CLOEXEC)) ? O_CLOEXEC : 0) < 0) {
    if (old >= 0) ::close(old);
    ::close(fresh);
    return false;
  }
  ::close(fresh);
  struct stat st {};
  ::fstat(fd, &st);
  w.dev = st.st_dev;
  w.ino = st.st_ino;
  ++w.moves;
  // A listen or a shutdown that reached the old socket while it was replaced applies to the
  // new one as well (each call found the descriptor on one socket or the other).
  const bool listens_now = accepting(old);
  if (listens_now && !listened) ::listen(fd, SOMAXCONN);
  if (listened && !listens_now) ::shutdown(fd, SHUT_RDWR);
  ::shutdown(old, SHUT_RDWR);
  ::close(old);
  return true;
}

uint64_t moves_of(int fd, bool& wildcard) {
  std::lock_guard<std::mutex> lk(g_mu);
  const auto it = g_wild.find(fd);
  wildcard = it != g_wild.end();
  return wildcard ? it->second.moves : 0;
}
}  // namespace

void set_loopback_net(uint8_t n) { g_net.store(n); }
uint8_t loopback_net() { return g_net.load(); }

bool to_wire(uint32_t card_addr, uint32_t& wire_addr) {
  if (in_chassis(card_addr)) {
    wire_addr = map_chassis(card_addr);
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

void set_own_addr(uint32_t card_addr) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_own = card_addr;
  g_own_refusal_told = false;
  if (!in_chassis(card_addr)) {
    if (!g_wild.empty())
      hal_diag("own address " + addr_to_string(card_addr) +
               " is outside the simulated chassis network: " + "wildcard sockets stay where they are");
    return;
  }
  const uint32_t wire = map_chassis(card_addr);
  for (auto it = g_wild.begin(); it != g_wild.end();) {
    if (!same_file(it->first, it->second)) {  // closed without the seam: forget it
      it = g_wild.erase(it);
      continue;
    }
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    if (::getsockname(it->first, reinterpret_cast<sockaddr*>(&sa), &sl) != 0 ||
        ntohl(sa.sin_addr.s_addr) != wire)
      move_socket(it->first, it->second, wire);
    ++it;
  }
}

uint32_t own_addr() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_own;
}

int bind(int fd, uint32_t card_addr, uint16_t port) {
  if (card_addr == INADDR_ANY) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!in_chassis(g_own)) {
      if (!g_own_refusal_told)
        hal_diag(
            "refused wildcard bind: the card has no address on the simulated chassis network (own address " +
            addr_to_string(g_own) + ")");
      g_own_refusal_told = true;
      errno = EADDRNOTAVAIL;
      return -1;
    }
    sockaddr_in sa = make_sa(map_chassis(g_own), port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
    socklen_t sl = sizeof sa;
    struct stat st {};
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl) == 0 && ::fstat(fd, &st) == 0)
      g_wild[fd] = Wildcard{ntohs(sa.sin_port), st.st_dev, st.st_ino, 0};
    return 0;
  }
  uint32_t wire = 0;
  if (!to_wire(card_addr, wire)) {
    errno = EACCES;
    return -1;
  }
  if (!in_mapped_range(wire)) {
    hal_diag("refused bind to " + addr_to_string(card_addr) + ": outside the mapped chassis range");
    errno = EACCES;
    return -1;
  }
  sockaddr_in sa = make_sa(wire, port);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
}

int accept(int fd) {
  for (;;) {
    bool wildcard = false;
    const uint64_t moves = moves_of(fd, wildcard);
    // A wait in accept holds its socket: a move shuts the old one down, which ends the wait
    // with an error, and the next round waits on the new one. (A wait in poll would not do:
    // woken, poll looks again at the descriptor number, finds the new socket quiet and
    // sleeps on without watching it.)
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0 && wildcard && moves_of(fd, wildcard) != moves) continue;
    return conn;
  }
}

int close(int fd) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_wild.erase(fd);
  return ::close(fd);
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
