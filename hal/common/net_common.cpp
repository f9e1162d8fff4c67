/*
 * Converts IPv4 addresses between dotted text and a host-order number whose top byte is the first
 * octet.
 */
#include <arpa/inet.h>

#include <cstdio>

#include "hal/net.h"

namespace hal::net {

std::string addr_to_string(uint32_t addr) {
  char buf[16];
  snprintf(buf, sizeof buf, "%u.%u.%u.%u", (addr >> 24) & 0xFF, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF,
           addr & 0xFF);
  return buf;
}

bool parse_addr(const std::string& text, uint32_t& addr) {
  in_addr a{};
  // Returns before addr is written, so a refused text leaves the caller's value alone.
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  addr = ntohl(a.s_addr);
  return true;
}

}  // namespace hal::net
