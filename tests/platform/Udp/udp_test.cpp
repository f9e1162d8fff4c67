// UDP helpers over the network seam: chassis addresses land on the loopback /16.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Udp/udp.h"
#include "hal/net.h"
#include "hal/sinks.h"

namespace {

constexpr U32 kCard14 = 0xC0A8010Eu;  // 192.168.1.14

// Takes address and port in host order, as the driver's callers hold them, and stores both in
// network order as sockaddr_in requires.
sockaddr_in chassis_addr(U32 addr, U16 port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  return sa;
}

class UdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A loopback /16 of this process's own, so parallel tests do not share ports.
    hal::net::set_loopback_net(static_cast<uint8_t>(2 + getpid() % 250));
    hal::set_console_capture(true);
  }
  // Searches all output captured so far, so a text that an earlier call in the same test already
  // printed would match too.
  bool logged(const char* text) { return hal::console_capture().find(text) != std::string::npos; }
};

}  // namespace

TEST_F(UdpTest, UnitToCardAddressArrivesAtTheMappedListener) {
  S32 rx = -1, tx = -1;
  ASSERT_EQ(ztUDP_OpenSockfd(&rx), ZTUDP_OK);
  // The second argument is an index, not a port: it is added to 1234, so 3 gives port 1237 and 16
  // gives 1250.
  ASSERT_EQ(ztUDP_bindSockfd(rx, 3, kCard14), ZTUDP_OK);
  ASSERT_EQ(ztUDP_OpenSockfd(&tx), ZTUDP_OK);

  // Bound to 127.N.1.14:1237 with address reuse.
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(getsockname(rx, reinterpret_cast<sockaddr*>(&bound), &len), 0);
  const U32 wire = 0x7F000000u | (U32{hal::net::loopback_net()} << 16) | 0x010Eu;
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), wire);
  EXPECT_EQ(ntohs(bound.sin_port), 1237);
  int reuse = 0;
  len = sizeof reuse;
  ASSERT_EQ(getsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
  EXPECT_EQ(reuse, 1);

  std::vector<U8> unit(196);
  // The values wrap at 256 (index 37 gives 259, stored as 3), so neighbouring bytes differ and a
  // shifted or partial copy shows up in the comparison.
  for (size_t i = 0; i < unit.size(); ++i) unit[i] = static_cast<U8>(i * 7);
  const sockaddr_in to = chassis_addr(kCard14, 1237);
  ASSERT_EQ(ztUDP_Sendto(tx, &to, unit.data(), unit.size()), ZTUDP_OK);

  std::vector<U8> buf(1048576);
  sockaddr_in from{};
  U32 got = 0;
  ASSERT_EQ(ztUDP_Recvfrom(rx, &from, buf.data(), buf.size(), &got), ZTUDP_OK);
  ASSERT_EQ(got, 196u);
  EXPECT_EQ(0, memcmp(buf.data(), unit.data(), unit.size()));
  EXPECT_EQ(from.sin_family, AF_INET);
  sockaddr_in txname{};
  len = sizeof txname;
  ASSERT_EQ(getsockname(tx, reinterpret_cast<sockaddr*>(&txname), &len), 0);
  // The sender was never bound, so the kernel chose its port at the first send. Both sides are in
  // network order and can be compared as they are.
  EXPECT_EQ(from.sin_port, txname.sin_port);
  close(rx);
  close(tx);
}

TEST_F(UdpTest, ReceiveTruncatesToTheGivenLength) {
  S32 rx = -1, tx = -1;
  ASSERT_EQ(ztUDP_OpenSockfd(&rx), ZTUDP_OK);
  ASSERT_EQ(ztUDP_bindSockfd(rx, 16, kCard14), ZTUDP_OK);  // port 1250
  ASSERT_EQ(ztUDP_OpenSockfd(&tx), ZTUDP_OK);
  std::vector<U8> unit(196, 0x47);
  const sockaddr_in to = chassis_addr(kCard14, 1250);
  ASSERT_EQ(ztUDP_Sendto(tx, &to, unit.data(), unit.size()), ZTUDP_OK);
  U8 small[10];
  sockaddr_in from{};
  U32 got = 0;
  ASSERT_EQ(ztUDP_Recvfrom(rx, &from, small, sizeof small, &got), ZTUDP_OK);
  // One receive takes one datagram: the call succeeds with the 10 bytes that fit, and the other
  // 186 are discarded rather than kept for the next call.
  EXPECT_EQ(got, 10u);
  close(rx);
  close(tx);
}

TEST_F(UdpTest, FailuresGiveTheirCodesAndMessages) {
  U8 buf[4] = {};
  sockaddr_in sa = chassis_addr(kCard14, 1234);
  U32 got = 0;

  EXPECT_EQ(ztUDP_OpenSockfd(nullptr), ZTUDP_ERR_PARAM);
  EXPECT_TRUE(logged("] Error: param = NULL"));
  EXPECT_EQ(ztUDP_bindSockfd(-1, 0, kCard14), ZTUDP_ERR_SOCKET);
  EXPECT_TRUE(logged("] udp socket fd open error!"));
  // Descriptor 0 is not the subject here. The parameters are checked before any socket call, so
  // each null pointer or zero length must give the parameter error by itself.
  EXPECT_EQ(ztUDP_Recvfrom(0, nullptr, buf, sizeof buf, &got), ZTUDP_ERR_PARAM);
  EXPECT_EQ(ztUDP_Recvfrom(0, &sa, nullptr, sizeof buf, &got), ZTUDP_ERR_PARAM);
  EXPECT_EQ(ztUDP_Recvfrom(0, &sa, buf, 0, &got), ZTUDP_ERR_PARAM);
  EXPECT_EQ(ztUDP_Recvfrom(0, &sa, buf, sizeof buf, nullptr), ZTUDP_ERR_PARAM);
  EXPECT_EQ(ztUDP_Sendto(0, nullptr, buf, sizeof buf), ZTUDP_ERR_PARAM);
  EXPECT_EQ(ztUDP_Sendto(0, &sa, nullptr, sizeof buf), ZTUDP_ERR_PARAM);

  S32 fd = -1;
  ASSERT_EQ(ztUDP_OpenSockfd(&fd), ZTUDP_OK);
  ASSERT_EQ(ztUDP_bindSockfd(fd, 5, kCard14), ZTUDP_OK);
  // Index 6 means port 1240, which differs from the first bind's 1239, so the failure comes from
  // the socket being bound already and not from a port in use.
  EXPECT_EQ(ztUDP_bindSockfd(fd, 6, kCard14), ZTUDP_ERR_BIND) << "a socket binds once";
  EXPECT_TRUE(logged("] bind error: "));

  // A destination outside the chassis network is refused by the seam: nothing leaves.
  const sockaddr_in outside = chassis_addr(0x0A000001u, 1234);
  // 0x0A000001 is 10.0.0.1. The refusal reaches the caller as an ordinary send error, with
  // sendto's -1 in the log.
  EXPECT_EQ(ztUDP_Sendto(fd, &outside, buf, sizeof buf), ZTUDP_ERR_SEND);
  EXPECT_TRUE(logged("] Error: call sendto: -1"));

  // The pointers and the length are valid this time, so the call gets past the parameter check and
  // the bad descriptor makes recvfrom itself fail.
  EXPECT_EQ(ztUDP_Recvfrom(-1, &sa, buf, sizeof buf, &got), ZTUDP_ERR_RECV);
  EXPECT_TRUE(logged("] Error: call recvfrom: -1"));
  close(fd);
}
