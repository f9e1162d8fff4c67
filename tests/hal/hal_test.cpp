#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "hal/regwin.h"
#include "hal/sinks.h"
#include "sandbox.h"

TEST(HalPaths, CardPathsLandInTheSandbox) {
  EXPECT_EQ(hal::path("/zentor_data/oid.json"), zt_test::sandbox() + "/zentor_data/oid.json");
  EXPECT_EQ(hal::path("relative/x"), "relative/x");
  EXPECT_EQ(hal::path(hal::path("/tmp/a")), zt_test::sandbox() + "/tmp/a");  // mapping is idempotent
}

TEST(HalCommands, RecordedNeverExecuted) {
  hal::clear_command_journal();
  const std::string marker = hal::path("/tmp/should-not-exist");
  EXPECT_EQ(hal::run_command({"touch", marker}), 0);
  EXPECT_FALSE(zt_test::exists("/tmp/should-not-exist"));
  hal::script_command("date", 1);
  hal::script_command("top", 0, "Mem: 1 2 3");
  std::string out;
  EXPECT_EQ(hal::run_command({"date", "-s", "2026-01-01 00:00:00"}), 1);
  EXPECT_EQ(hal::run_command_capture({"top"}, out), 0);
  EXPECT_EQ(out, "Mem: 1 2 3");
  const auto j = hal::command_journal();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(hal::argv_to_string(j[1]), "date -s 2026-01-01 00:00:00");
}

TEST(HalClock, VirtualSleepAdvancesWithoutWaiting) {
  hal::VirtualClock vc;
  hal::set_clock(&vc);
  const uint64_t t0 = hal::now_us();
  const auto real0 = std::chrono::steady_clock::now();
  hal::sleep_ms(41000);
  EXPECT_EQ(hal::now_us() - t0, 41'000'000u);
  EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(2));
  hal::set_clock(nullptr);
}

TEST(HalClock, ManualModeWakesSleepersOnAdvance) {
  hal::VirtualClock vc(false);
  hal::set_clock(&vc);
  std::atomic<bool> woke{false};
  std::thread t([&] {
    hal::sleep_ms(100);
    woke = true;
  });
  while (vc.sleepers() == 0) std::this_thread::yield();
  vc.advance(50'000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke);
  vc.advance(50'000);
  t.join();
  EXPECT_TRUE(woke);
  hal::set_clock(nullptr);
}

TEST(HalRegWindow, HooksTraceAndUnmapped) {
  auto& w = hal::sim_fpga();
  w.reset();
  EXPECT_FALSE(w.mapped());
  w.set_mappable(false);
  EXPECT_FALSE(w.map());
  w.set_mappable(true);
  ASSERT_TRUE(w.map());
  EXPECT_EQ(w.size_regs(), 65536u);
  int strobes = 0;
  w.on_write(0x10, [&](uint32_t, uint32_t v) { strobes += v; });
  w.on_read(0x11, [](uint32_t, uint32_t stored) { return stored | 0x80000000u; });
  w.write(0x10, 1);
  w.write(0x11, 5);
  EXPECT_EQ(w.read(0x11), 0x80000005u);
  EXPECT_EQ(strobes, 1);
  ASSERT_EQ(w.trace().size(), 3u);
  EXPECT_TRUE(w.trace()[0].write);
  EXPECT_EQ(w.trace()[2].value, 0x80000005u);
}

namespace {
int udp_listener(uint32_t wire_addr, uint16_t& port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(wire_addr);
  sa.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
  socklen_t sl = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
  port = ntohs(sa.sin_port);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}
}  // namespace

TEST(HalNet, ChassisAddressesMapOntoLoopback) {
  hal::net::set_loopback_net(77);
  const uint32_t wire = 0x7F4D010Eu;  // 127.77.1.14 stands for 192.168.1.14
  uint16_t port = 0;
  int rx = udp_listener(wire, port);
  ASSERT_GE(rx, 0);
  int tx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_EQ(hal::net::bind(tx, 0xC0A80112u, 0), 0);  // own address 192.168.1.18
  ASSERT_EQ(hal::net::sendto(tx, "eit", 3, 0, 0xC0A8010Eu, port), 3);
  char buf[8];
  uint32_t from = 0;
  ASSERT_EQ(hal::net::recvfrom(rx, buf, sizeof buf, 0, &from, nullptr), 3);
  EXPECT_EQ(from, 0xC0A80112u);  // the sender as a chassis address
  close(rx);
  close(tx);
}

TEST(HalNet, DestinationsOutsideLoopbackAreRefused) {
  hal::clear_syslog_capture();
  int tx = socket(AF_INET, SOCK_DGRAM, 0);
  for (uint32_t dst : {0x0A000001u /*10.0.0.1*/, 0x08080808u, 0xC0A90001u /*192.169.0.1*/, 0xAC100001u}) {
    errno = 0;
    EXPECT_EQ(hal::net::sendto(tx, "x", 1, 0, dst, 9), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(hal::net::connect(tx, dst, 9), -1);
  }
  EXPECT_FALSE(hal::syslog_capture().empty());
  EXPECT_NE(hal::syslog_capture()[0].text.find("10.0.0.1"), std::string::npos);
  close(tx);
}
