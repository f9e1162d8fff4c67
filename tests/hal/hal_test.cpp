#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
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

// A card path whose ".." steps climb out of the card's tree, or a sandbox path that climbs
// out of the sandbox, is refused: the answer lies inside the sandbox, and opening, creating
// or renaming it, or anything made by appending to it, fails. (The card's tree is one level
// down in the test's directory, so that a path the seam let through stays in that directory.)
TEST(HalPaths, PathsThatLeaveTheSandboxAreRefused) {
  const std::string sb = zt_test::sandbox() + "/card";
  std::filesystem::create_directories(sb + "/tmp");
  ASSERT_TRUE(hal::set_root(sb));
  const std::string refused[] = {"/..",          "/../etc/passwd",       "/zentor_data/../../etc/passwd",
                                 "/./../x",      "//..//x",              "/zentor_data/log/../../../tmp/x",
                                 sb + "/..",     sb + "/../outside.txt", sb + "/zentor_data/../../x"};
  for (const std::string& p : refused) {
    const std::string got = hal::path(p);
    EXPECT_EQ(got.compare(0, sb.size() + 1, sb + "/"), 0) << p << " -> " << got;
    for (const std::string& f : {got, got + ".tmp", got + "/x"}) {
      const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT, 0644);
      EXPECT_LT(fd, 0) << p;
      if (fd >= 0) ::close(fd);
      std::error_code ec;
      EXPECT_FALSE(std::filesystem::create_directories(f, ec)) << p;
      EXPECT_FALSE(std::filesystem::exists(f, ec)) << p;
    }
    EXPECT_NE(::rename(hal::path("/tmp").c_str(), got.c_str()), 0) << p;
  }
  std::error_code ec;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(zt_test::sandbox(), ec), {}), 1);  // card/ only
  // ".." steps that stay inside, and names that only begin with dots, are kept as given.
  for (const char* p : {"/zentor_data/log/../oid.json", "/zentor_data/..", "/.../x", "/..x/../y"})
    EXPECT_EQ(hal::path(p), sb + p) << p;
  hal::set_root(zt_test::sandbox());
}

// The root must be a directory of its own: "/", "" and relative roots are refused and the
// root stays what it was.
TEST(HalPaths, RootsThatAreNoSandboxAreRefused) {
  const std::string sb = zt_test::sandbox();
  for (const char* r : {"/", "", "//", "/tmp/..", "/./", "relative/dir", "."}) {
    EXPECT_FALSE(hal::set_root(r)) << r;
    EXPECT_EQ(hal::root(), sb) << r;
    EXPECT_EQ(hal::path("/etc/passwd"), sb + "/etc/passwd") << r;
  }
  EXPECT_TRUE(hal::set_root(sb + "/inner/"));
  EXPECT_EQ(hal::root(), sb + "/inner");
  EXPECT_TRUE(hal::set_root(sb));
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

// A host card that runs for days keeps the newest commands only.
TEST(HalCommands, JournalKeepsTheNewestCommands) {
  constexpr size_t kMax = hal::kCommandJournalMax;
  hal::clear_command_journal();
  const size_t n = kMax + 100;
  for (size_t i = 0; i < n; ++i) hal::run_command({"route", std::to_string(i)});
  const auto j = hal::command_journal();
  ASSERT_EQ(j.size(), kMax);
  EXPECT_EQ(j.front()[1], std::to_string(n - kMax));
  EXPECT_EQ(j.back()[1], std::to_string(n - 1));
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

namespace {
sockaddr_in bound_sa(int fd) {
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
  return sa;
}
uint32_t bound_wire(int fd) { return ntohl(bound_sa(fd).sin_addr.s_addr); }
uint16_t bound_port(int fd) { return ntohs(bound_sa(fd).sin_port); }
int tcp_socket() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
// Whether thread tid of this process sleeps in a call that waits for a connection.
bool waits_for_connection(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return (f >> nr) && (nr == SYS_accept4 || nr == SYS_accept || nr == SYS_poll || nr == SYS_ppoll);
}
// hal::net::accept on a thread of its own. A wait that never ends fails the test and leaves the
// thread to the end of the process instead of hanging it.
struct AcceptWait {
  std::promise<int> promise;
  std::future<int> result = promise.get_future();
  std::atomic<pid_t> tid{0};
};
std::shared_ptr<AcceptWait> start_accept(int fd) {
  auto w = std::make_shared<AcceptWait>();
  std::thread([w, fd] {
    w->tid = gettid();
    w->promise.set_value(hal::net::accept(fd));
  }).detach();
  return w;
}
int accept_result(AcceptWait& w) {
  if (w.result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the accept still waits";
    return -2;
  }
  return w.result.get();
}
}  // namespace

// Nothing on the host is bound outside the mapped range: not the real wildcard, whatever the
// card's own address is (the backboard may hand out 0.0.0.0), and no other address.
TEST(HalNet, BindsStayInsideTheMappedRange) {
  hal::net::set_loopback_net(77);
  struct Case {
    const char* name;
    uint32_t own, addr;
    uint32_t wire;  // where the socket ends up; 0: refused with err
    int err;
  };
  const Case cases[] = {
      {"wildcard, own 192.168.1.14", 0xC0A8010Eu, INADDR_ANY, 0x7F4D010Eu, 0},
      {"wildcard, own 0.0.0.0", 0, INADDR_ANY, 0, EADDRNOTAVAIL},
      {"wildcard, own 10.0.0.1", 0x0A000001u, INADDR_ANY, 0, EADDRNOTAVAIL},
      {"wildcard, own 127.0.0.1", 0x7F000001u, INADDR_ANY, 0, EADDRNOTAVAIL},
      {"chassis address", 0, 0xC0A80105u, 0x7F4D0105u, 0},
      {"mapped address", 0, 0x7F4D0106u, 0x7F4D0106u, 0},
      {"loopback outside the mapped range", 0xC0A8010Eu, 0x7F000001u, 0, EACCES},
      {"LAN address", 0xC0A8010Eu, 0x0A000001u, 0, EACCES},
      {"next network", 0xC0A8010Eu, 0xC0A90001u, 0, EACCES},
      {"broadcast", 0xC0A8010Eu, 0xFFFFFFFFu, 0, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hal::net::set_own_addr(c.own);
    const int fd = tcp_socket();
    errno = 0;
    const int r = hal::net::bind(fd, c.addr, 0);
    if (c.wire == 0) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(errno, c.err);
      EXPECT_EQ(bound_port(fd), 0u);  // not bound at all
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(bound_wire(fd), c.wire);
    }
    hal::net::close(fd);
  }
}

// A listener bound to the wildcard is reached at the card's own address and, once that
// changes, at the new one (same port), as on the card; an accept already waiting follows it,
// and a shutdown still ends the wait.
TEST(HalNet, WildcardListenerFollowsTheOwnAddress) {
  hal::net::set_loopback_net(77);
  const uint32_t first = 0xC0A8010Eu, second = 0xC0A80163u, client = 0xC0A80120u;
  hal::net::set_own_addr(first);
  const int l = tcp_socket();
  ASSERT_EQ(hal::net::bind(l, INADDR_ANY, 0), 0);
  ASSERT_EQ(listen(l, 4), 0);
  const uint16_t port = bound_port(l);
  const auto waiter = start_accept(l);
  // The move comes while the accept waits (before, it would find the new socket anyway).
  EXPECT_TRUE(zt_test::wait_real([&] { return waiter->tid != 0 && waits_for_connection(waiter->tid); }));
  hal::net::set_own_addr(second);
  EXPECT_EQ(bound_wire(l), 0x7F4D0163u);
  EXPECT_EQ(bound_port(l), port);
  EXPECT_EQ(fcntl(l, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  const int c = tcp_socket();
  ASSERT_EQ(hal::net::bind(c, client, 0), 0);
  ASSERT_EQ(hal::net::connect(c, second, port), 0);
  const int accepted = accept_result(*waiter);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(hal::net::peer_addr(accepted), client);
  close(accepted);
  close(c);

  const int old = tcp_socket();
  errno = 0;
  EXPECT_EQ(hal::net::connect(old, first, port), -1);  // nothing left on the old address
  EXPECT_EQ(errno, ECONNREFUSED);
  close(old);

  hal::net::set_own_addr(0);  // no address: the socket stays where it is
  EXPECT_EQ(bound_wire(l), 0x7F4D0163u);
  const auto stopped = start_accept(l);
  shutdown(l, SHUT_RDWR);
  EXPECT_EQ(accept_result(*stopped), -1);
  hal::net::close(l);
}

// A wildcard socket closed through the seam, or behind its back, is forgotten: a later
// address change leaves the socket that took its descriptor number alone.
TEST(HalNet, ClosedWildcardSocketsAreForgotten) {
  hal::net::set_loopback_net(77);
  uint32_t own = 0xC0A8010Eu;
  for (const bool through_seam : {true, false}) {
    SCOPED_TRACE(through_seam ? "closed through the seam" : "closed directly");
    hal::net::set_own_addr(own);
    const int w = tcp_socket();
    ASSERT_EQ(hal::net::bind(w, INADDR_ANY, 0), 0);
    ASSERT_EQ(listen(w, 4), 0);
    if (through_seam) hal::net::close(w);
    else close(w);
    const int other = tcp_socket();
    ASSERT_EQ(other, w);  // the descriptor number is taken again
    ASSERT_EQ(hal::net::bind(other, 0xC0A80130u, 0), 0);
    hal::net::set_own_addr(++own);
    EXPECT_EQ(bound_wire(other), 0x7F4D0130u);
    hal::net::close(other);
  }
}
