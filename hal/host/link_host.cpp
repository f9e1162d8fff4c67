// Host link layer: interfaces and a link simulated in memory.
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "hal/link.h"

namespace hal::link {

namespace {
struct Iface {
  uint8_t mac[6];
  uint32_t addr_be;
};
std::mutex g_mu;
std::map<std::string, Iface> g_ifaces;
// A handle is open as long as its key exists here, even when no frame is waiting.
std::map<int, std::deque<Frame>> g_channels;
std::vector<Frame> g_sent;
Responder g_responder;
int g_next = 100;
}  // namespace

bool interface_info(const std::string& ifname, uint8_t mac[6], uint32_t& addr_be) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_ifaces.find(ifname);
  if (it == g_ifaces.end()) return false;
  memcpy(mac, it->second.mac, 6);
  addr_be = it->second.addr_be;
  return true;
}

int open_channel(const std::string& ifname, uint16_t) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_ifaces.find(ifname) == g_ifaces.end()) {
    errno = ENODEV;
    return -1;
  }
  const int h = g_next++;
  // Indexing alone creates the empty queue, which is what marks the handle as open.
  g_channels[h];
  return h;
}

int set_receive_timeout(int handle, unsigned) {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_channels.count(handle) ? 0 : -1;
}

ssize_t send_frame(int handle, const void* frame, size_t len) {
  Responder r;
  Frame f(static_cast<const uint8_t*>(frame), static_cast<const uint8_t*>(frame) + len);
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_channels.count(handle)) {
      errno = EBADF;
      return -1;
    }
    // Recorded before the responder runs, so a responder that calls sim_sent_frames already finds
    // this frame there.
    g_sent.push_back(f);
    r = g_responder;
  }
  // Runs on a copy taken under the lock but outside it: g_mu is not recursive, so a responder that
  // calls back into this layer would otherwise deadlock.
  if (r) {
    auto answers = r(f);
    std::lock_guard<std::mutex> lk(g_mu);
    // Looked up again because the channel may have been closed while the responder ran; its
    // answers are then dropped.
    auto it = g_channels.find(handle);
    if (it != g_channels.end())
      for (auto& a : answers) it->second.push_back(std::move(a));
  }
  return static_cast<ssize_t>(len);
}

ssize_t recv_frame(int handle, void* buf, size_t len) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_channels.find(handle);
  // Never waits: an unknown handle and an empty queue both give EAGAIN at once.
  if (it == g_channels.end() || it->second.empty()) {
    errno = EAGAIN;
    return -1;
  }
  Frame f = std::move(it->second.front());
  it->second.pop_front();
  // A longer frame is cut and its rest lost, since it has already left the queue: a 60-byte frame
  // read with len 42 returns 42.
  const size_t n = f.size() < len ? f.size() : len;
  memcpy(buf, f.data(), n);
  return static_cast<ssize_t>(n);
}

void close_channel(int handle) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_channels.erase(handle);
}

void sim_set_interface(const std::string& ifname, const uint8_t mac[6], uint32_t addr_be) {
  std::lock_guard<std::mutex> lk(g_mu);
  Iface i;
  memcpy(i.mac, mac, 6);
  i.addr_be = addr_be;
  g_ifaces[ifname] = i;
}

void sim_set_responder(Responder r) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_responder = std::move(r);
}

std::vector<Frame> sim_sent_frames() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_sent;
}

unsigned sim_open_channels() {
  std::lock_guard<std::mutex> lk(g_mu);
  return static_cast<unsigned>(g_channels.size());
}

void sim_reset() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_ifaces.clear();
  g_channels.clear();
  g_sent.clear();
  // g_next keeps counting, so a handle from before the reset does not match a channel opened after
  // it.
  g_responder = nullptr;
}

}  // namespace hal::link
