// Card link layer: interface ioctls and AF_PACKET sockets bound to the interface.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

#include "hal/link.h"

namespace hal::link {

// The datagram socket serves only as a handle for the two ioctls. mac is filled before the IPv4
// address is asked for, so it may have changed even when the answer is false.
bool interface_info(const std::string& ifname, uint8_t mac[6], uint32_t& addr_be) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  // Copies at most IFNAMSIZ - 1 characters; the zeroed record supplies the terminator.
  strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFHWADDR, &ifr) == 0;
  if (ok) memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
  if (ok) {
    // The hardware and IPv4 addresses share one union in ifreq, so the MAC has to be copied out
    // before this clears it.
    memset(&ifr.ifr_addr, 0, sizeof ifr.ifr_addr);
    ifr.ifr_addr.sa_family = AF_INET;
    ok = ::ioctl(fd, SIOCGIFADDR, &ifr) == 0;
    if (ok) {
      struct sockaddr_in sin;
      memcpy(&sin, &ifr.ifr_addr, sizeof sin);
      addr_be = sin.sin_addr.s_addr;
    }
  }
  ::close(fd);
  return ok;
}

int open_channel(const std::string& ifname, uint16_t ethertype) {
  int fd = ::socket(AF_PACKET, SOCK_RAW, htons(ethertype));
  if (fd < 0) return -1;
  struct sockaddr_ll sll;
  memset(&sll, 0, sizeof sll);
  sll.sll_family = AF_PACKET;
  sll.sll_protocol = htons(ethertype);
  sll.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
  // Index 0 means the name is unknown. It must be refused, because a packet socket bound to index
  // 0 receives from every interface.
  if (sll.sll_ifindex == 0 || ::bind(fd, reinterpret_cast<struct sockaddr*>(&sll), sizeof sll) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int set_receive_timeout(int handle, unsigned ms) {
  struct timeval tv;
  // 1500 ms becomes 1 s and 500,000 us. 0 ms turns the time-out off, so recv_frame may then wait
  // forever.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

ssize_t send_frame(int handle, const void* frame, size_t len) { return ::send(handle, frame, len, 0); }

ssize_t recv_frame(int handle, void* buf, size_t len) { return ::recv(handle, buf, len, 0); }

void close_channel(int handle) { ::close(handle); }

}  // namespace hal::link
