// TCP socket driver over the network seam: the listening socket bound to every local address
// (on the host: the card's own mapped address), clients to port 8000 of a card address.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Driver/Socket/socket.h"
#include "hal/net.h"
#include "zovudi_peer.h"

namespace {

TEST(SocketDriver, ServerSocketOpensOnceBindsEveryAddressAndAcceptsClients) {
  zt_sim::claim_loopback_net();
  const U32 own = zt_sim::card_addr(4);
  hal::net::set_own_addr(own);
  ASSERT_EQ(socketS_open(), 0u);
  const int first = socketSfd.load();
  EXPECT_EQ(socketS_open(), 0u);  // already open: kept
  EXPECT_EQ(socketSfd.load(), first);
  ASSERT_EQ(socketS_bind(), 0u);
  ASSERT_EQ(socketS_listen(), 0u);

  int c = -1;
  ASSERT_EQ(socketC_open(&c), 0u);
  ASSERT_EQ(socketC_connect(c, own), 0u);
  const int s = accept(socketSfd.load(), nullptr, nullptr);
  ASSERT_GE(s, 0);
  EXPECT_EQ(hal::net::peer_addr(c), own);  // the card address, not the loopback one
  close(s);
  close(c);

  // Another card's address is not served by this socket.
  int d = -1;
  ASSERT_EQ(socketC_open(&d), 0u);
  EXPECT_EQ(socketC_connect(d, zt_sim::card_addr(5)), static_cast<U32>(ZT_SOCKETC_BIND_ERR));
  close(d);
  socketS_close();
  EXPECT_EQ(socketSfd.load(), -1);
}

TEST(SocketDriver, ErrorsOfTheSpecifiedKind) {
  EXPECT_EQ(socketC_open(nullptr), static_cast<U32>(ZT_SOCKETC_BIND_ERR));
  EXPECT_EQ(socketC_connect(-1, zt_sim::kBackboardAddr), static_cast<U32>(ZT_SOCKETC_OPEN_ERR));
  EXPECT_EQ(socketS_bind(), static_cast<U32>(ZT_SOCKETS_OPEN_ERR));
  EXPECT_EQ(socketS_listen(), static_cast<U32>(ZT_SOCKETS_OPEN_ERR));
  // Outside the chassis network nothing is sent: the host layer refuses the address.
  int c = -1;
  ASSERT_EQ(socketC_open(&c), 0u);
  EXPECT_EQ(socketC_connect(c, 0x0A000001u), static_cast<U32>(ZT_SOCKETC_BIND_ERR));
  close(c);
}

}  // namespace
