// The simulated output card: header checks, stripping and one file per channel.
#include "output_card.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "hal/clock.h"
#include "hal/net.h"
#include "sandbox.h"

namespace {

// Builds one 196-byte unit: 8 header bytes, then a 188-byte packet opening with 0x47. Slot 4 and
// channel 300 (0x12C) give 0x11, 0x2C in the first two bytes; a channel of 1024 or more would run
// into the slot bits.
std::vector<uint8_t> unit(uint8_t slot, uint16_t channel, bool filler, uint8_t fill) {
  std::vector<uint8_t> u(196, fill);
  u[0] = static_cast<uint8_t>((slot << 2) | (channel >> 8));
  u[1] = static_cast<uint8_t>(channel);
  u[2] = 0xC0;
  const uint8_t section[5] = {0xFF, 0xFF, 0xFF, 0, 0};
  for (int i = 0; i < 5; ++i) u[3 + i] = filler ? 0 : section[i];
  u[8] = 0x47;
  return u;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

TEST(SimOutputCard, WritesEachChannelsPacketsAndRefusesBadUnits) {
  hal::net::set_loopback_net(static_cast<uint8_t>(20 + getpid() % 200));
  const uint32_t card = 0xC0A8C90F;  // 192.168.201.15: a host no other test uses
  zt_sim::OutputCard oc(card, 4, zt_test::sandbox() + "/out");
  ASSERT_TRUE(oc.start());

  std::vector<uint8_t> dgram;
  // The unit for slot 5 comes before the last good one, so the test also shows that a refused unit
  // does not end the parsing of its datagram.
  for (auto& u : {unit(4, 300, false, 0xA1), unit(4, 2, true, 0xB2), unit(5, 2, false, 0xC3),
                  unit(4, 300, false, 0xD4)})
    dgram.insert(dgram.end(), u.begin(), u.end());
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(hal::net::sendto(fd, dgram.data(), dgram.size(), 0, card, 1234), ssize_t(dgram.size()));
  // 100 bytes cannot hold one 196-byte unit, so this datagram must count as bad and add no units.
  ASSERT_EQ(hal::net::sendto(fd, dgram.data(), 100, 0, card, 1234), 100);
  ASSERT_TRUE(oc.wait_packets(300, 2, 5000));
  close(fd);
  // Both channel 300 packets are in the first datagram, so the short one may still be on its way;
  // poll about a second for it before stopping.
  for (int i = 0; i < 500 && oc.stats().datagrams < 2; ++i) usleep(2000);
  oc.stop();

  const auto st = oc.stats();
  EXPECT_EQ(st.datagrams, 2u);
  EXPECT_EQ(st.units, 3u);
  EXPECT_EQ(st.filler_units, 1u);
  EXPECT_EQ(st.bad_units, 1u);  // slot 5 is not the EIT card
  EXPECT_EQ(st.bad_datagrams, 1u);
  const std::string ch300 = slurp(oc.file_of(300));
  // Only the 188-byte packets are kept. Byte 1 of each is its fill value, so 0xA1 then 0xD4 proves
  // arrival order.
  ASSERT_EQ(ch300.size(), 2u * 188);
  EXPECT_EQ(uint8_t(ch300[0]), 0x47);
  EXPECT_EQ(uint8_t(ch300[1]), 0xA1);
  EXPECT_EQ(uint8_t(ch300[188 + 1]), 0xD4);
  // The filler's packet is written too; the refused slot 5 unit, also for channel 2, would have
  // made this 376.
  EXPECT_EQ(slurp(oc.file_of(2)).size(), 188u);
}

TEST(SimOutputCard, LongestGapBetweenPresentFollowingDatagramsPerChannel) {
  hal::net::set_loopback_net(static_cast<uint8_t>(20 + getpid() % 200));
  hal::VirtualClock clock(false);
  hal::set_clock(&clock);
  const uint32_t card = 0xC0A8C90F;
  zt_sim::OutputCard oc(card, 4, zt_test::sandbox() + "/gaps");
  ASSERT_TRUE(oc.start());
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  // One datagram of channel 7 opening with a section of table_id, after `advance` µs.
  uint64_t sent = 0;
  // Waits until the card has counted the datagram, so the next advance cannot move the clock
  // before this one is handled.
  auto send = [&](uint8_t table_id, uint64_t advance) {
    clock.advance(advance);
    std::vector<uint8_t> u = unit(4, 7, false, 0xFF);
    u[9] = 0x40;  // payload unit start
    u[12] = 0;    // pointer field
    u[13] = table_id;
    ASSERT_EQ(hal::net::sendto(fd, u.data(), u.size(), 0, card, 1234), ssize_t(u.size()));
    ++sent;
    ASSERT_TRUE(zt_test::wait_real([&] { return oc.stats().datagrams == sent; }));
  };
  send(0x4E, 0);
  send(0x4E, 1'100'000);
  send(0x50, 700'000);    // schedule: not a PF datagram
  send(0x4F, 1'200'000);  // 1.9 s after the previous PF one
  send(0x4E, 1'000'000);
  close(fd);
  oc.stop();
  hal::set_clock(nullptr);
  const auto gaps = oc.longest_pf_gap_us();
  ASSERT_EQ(gaps.count(7), 1u);
  // The gaps are 1.1 s, 0.7 + 1.2 = 1.9 s across the schedule datagram, and 1.0 s.
  EXPECT_EQ(gaps.at(7), 1'900'000u);
}
