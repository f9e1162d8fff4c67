// Link-layer seam: the addresses of a network interface and a raw frame channel for one
// EtherType on one interface (used for ARP).
// Card: interface ioctls and AF_PACKET sockets. Host: a simulated interface and link; no
// frame ever reaches a real interface.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hal::link {

// Hardware address and IPv4 address (network byte order) of interface ifname.
// false when either cannot be read.
bool interface_info(const std::string& ifname, uint8_t mac[6], uint32_t& addr_be);

// Raw channel for frames of one EtherType on one interface: a handle, or -1 (errno set).
int open_channel(const std::string& ifname, uint16_t ethertype);
int set_receive_timeout(int handle, unsigned ms);  // 0, or -1
ssize_t send_frame(int handle, const void* frame, size_t len);
// One received frame; -1 when nothing arrives within the receive time-out.
ssize_t recv_frame(int handle, void* buf, size_t len);
void close_channel(int handle);

// ---- host simulation (absent in the card build) ----
using Frame = std::vector<uint8_t>;
// The answers the simulated link gives to each frame sent; they are queued for recv_frame.
using Responder = std::function<std::vector<Frame>(const Frame& sent)>;
void sim_set_interface(const std::string& ifname, const uint8_t mac[6], uint32_t addr_be);
void sim_set_responder(Responder r);
std::vector<Frame> sim_sent_frames();
unsigned sim_open_channels();  // channels opened and not yet closed
void sim_reset();

}  // namespace hal::link
