// Reboot, default MAC, the network-quality test and its iperf3 package, and the address,
// reboot and test commands of the chassis link, on virtual time.
#include <gtest/gtest.h>
#include <signal.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Comm/ZOVudi.h"
#include "Driver/FPGA/reg.h"
#include "Driver/phy/phy.h"
#include "MNG/bmn.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "fpga/card_fpga.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "hal/regwin.h"
#include "hal/sinks.h"
#include "sandbox.h"
#include "zovudi_peer.h"


namespace {

// Must differ from 16, which the tests use for the backboard, and from 3, which they use as
// another card that sends requests.
constexpr U8 kOwnSlot = 2;
namespace fs = std::filesystem;

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    zt_sim::claim_loopback_net();
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    zt_sim::fpga::power_on();
    REG_Map();
    Status_SetSlotID(kOwnSlot);
    Resource_setBackBoardIpAddr(zt_sim::kBackboardAddr);
    Resource_setSelfIpAddr(zt_sim::card_addr(kOwnSlot));
    // The brace initialisation leaves actions that are not set here null. These five connect the
    // link's commands to the functions under test, so Request() reaches the real reboot, address
    // and network test code.
    ZOVudi_Actions a{};
    a.reboot = ZOVudi_RebootSubboard;
    a.networkTest = NetWorkQualityTest;
    a.setIP = IPconfig_SetIP;
    a.setMask = IPconfig_SetLocalMask;
    a.setGateway = IPconfig_SetDefaultGate;
    ZOVudi_SetActions(&a);
    // Cleared last, so that the journal a test compares holds only what the test itself caused.
    hal::clear_command_journal();
  }
  // The hal and the link hold pointers set up by this fixture. The backboard goes first, then the
  // actions, and the clock is detached before clock_ is destroyed with the fixture.
  void TearDown() override {
    backboard_.reset();
    ZOVudi_SetActions(nullptr);
    hal::set_clock(nullptr);
  }
  // Not part of SetUp, because one test needs the backboard to be unreachable.
  void StartBackboard() {
    backboard_ = std::make_unique<zt_sim::ZovudiPeer>(zt_sim::kBackboardAddr);
    ASSERT_TRUE(backboard_->start());
  }
  // One request handled as the ZOVudi server handles it; the answer frame's command.
  int Request(U8 from, U16 cmd, const std::vector<U8>& payload) {
    // A socket pair takes the place of the connection: the handler writes to one end and the
    // answer is read from the other. What was written stays readable after the first end is
    // closed, and MSG_DONTWAIT keeps a handler that answers nothing from blocking the test; the
    // result is then -1.
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ST_ZT_ZOVUDI f;
    memset(&f, 0, sizeof f);
    f.u8SlotID = from;
    f.u16CMD = cmd;
    f.u32Length = static_cast<U32>(payload.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. The payload has to fit into pu8Data, as no length is checked here.
    if (!payload.empty()) memcpy(f.pu8Data, payload.data(), payload.size());
    // The sender's address is chosen to match its slot, so a request never claims one board and
    // comes from another.
    ZOVudi_Response(sv[0], &f, from == 16 ? zt_sim::kBackboardAddr : zt_sim::card_addr(from));
    close(sv[0]);
    std::vector<uint8_t> bytes(4096);
    const ssize_t n = recv(sv[1], bytes.data(), bytes.size(), MSG_DONTWAIT);
    close(sv[1]);
    zt_sim::ZovudiFrame answer;
    if (n <= 0 || !zt_sim::zovudi_decode(bytes.data(), static_cast<size_t>(n), answer)) return -1;
    return answer.cmd;
  }
  static std::vector<hal::Argv> journal() { return hal::command_journal(); }

  hal::VirtualClock clock_;
  std::unique_ptr<zt_sim::ZovudiPeer> backboard_;
};

TEST_F(Board, MacAddresses) {
  // Only the two exact patterns, all zeros and all 0xFF, are refused. One differing bit, as in the
  // rows ending in FE and 01, makes an address acceptable.
  struct Case {
    U8 mac[6];
    U32 valid;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
      {{0x02, 0x4E, 0x71, 0xFF, 0xFF, 0x07}, 1},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, 1},
      {{0, 0, 0, 0, 0, 1}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(BMN_IsVaildMacAddress(c.mac), c.valid);
  U8 mac[6];
  EXPECT_EQ(BMN_InitDefaultMacAddress(7, mac), 0u);
  // The slot number goes into the last byte, so boards in different slots get different defaults.
  // The 0x02 in the first byte marks a locally administered address.
  const U8 want[6] = {0x02, 0x4E, 0x71, 0xFF, 0xFF, 0x07};
  EXPECT_EQ(memcmp(mac, want, 6), 0);
  EXPECT_EQ(BMN_InitDefaultMacAddress(7, nullptr), 1u);
}

TEST_F(Board, RebootTellsTheBackboardFirst) {
  StartBackboard();
  EXPECT_EQ(BMN_Reboot(), 0u);
  EXPECT_EQ(journal(), (std::vector<hal::Argv>{{"sync"}, {"reboot"}}));
  const auto got = backboard_->received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].frame.cmd, ZOVUDI_REQ_REBOOT);
  EXPECT_TRUE(got[0].frame.payload.empty());
  EXPECT_NE(hal::console_capture().find("Call system reboot"), std::string::npos);
}

TEST_F(Board, RebootWithoutBackboardKeepsTheCardRunning) {
  // The message to the backboard fails, so the reboot is held back. The sync has already run by
  // then and is therefore still in the journal. 0x603 is the 1539 in the log line.
  EXPECT_EQ(BMN_Reboot(), 0x603u);
  EXPECT_EQ(journal(), (std::vector<hal::Argv>{{"sync"}}));
  EXPECT_NE(hal::console_capture().find("ZOVudi_SendCmd2Slot error,enErrCode[1539]"), std::string::npos);
}

TEST_F(Board, RebootOrderAnsweredThenFiveSeconds) {
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(Request(16, ZOVUDI_REQ_REBOOT, {}), ZOVUDI_SUCCESS_CMD);
  // The wait runs on the virtual clock, so it adds exactly 5,000,000 microseconds without delaying
  // the test. Unlike BMN_Reboot, this path runs no sync.
  EXPECT_EQ(hal::now_us() - t0, 5'000'000u);
  EXPECT_EQ(journal(), (std::vector<hal::Argv>{{"reboot"}}));
}

std::vector<U8> address_payload(U32 bb, U32 own, U32 mask, U32 gw) {
  std::vector<U8> p(16);
  const U32 v[4] = {bb, own, mask, gw};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) p[i * 4 + b] = static_cast<U8>(v[i] >> (8 * b));
  return p;
}

TEST_F(Board, AddressOrderFromTheBackboardOnly) {
  StartBackboard();
  const auto payload = address_payload(0xC0A8010Au, 0xC0A80120u, 0xFFFFFF00u, 0xC0A801FEu);
  EXPECT_EQ(Request(16, ZOVUDI_SEND_IP, payload), ZOVUDI_SUCCESS_CMD);
  const std::vector<hal::Argv> want = {
      {"ifconfig", "eth0", "192.168.1.32", "netmask", "255.255.255.0"},
      {"ifconfig", "eth0", "netmask", "255.255.255.0"},
      {"route", "del", "default"},
      {"route", "add", "default", "gw", "192.168.1.254"},
  };
  EXPECT_EQ(journal(), want);
  EXPECT_EQ(hal::sim_fpga().peek(PHY_REG_GATEWAY), 0xC0A801FEu);

  // The same order from a card changes nothing.
  hal::clear_command_journal();
  // The register still holds the gateway from the first order. Setting it to 0 makes a second
  // write visible, since the payload is the same.
  hal::sim_fpga().poke(PHY_REG_GATEWAY, 0);
  Request(3, ZOVUDI_SEND_IP, payload);
  EXPECT_TRUE(journal().empty());
  EXPECT_EQ(hal::sim_fpga().peek(PHY_REG_GATEWAY), 0u);
}

// ---- the network-quality test ----

void install_program(const char* card_path) {
  zt_test::write_file(card_path, "#!/bin/false\n");
}

std::vector<U8> text_payload(const std::string& s) { return std::vector<U8>(s.begin(), s.end()); }

TEST_F(Board, NetworkTestRunsThreeClientCalls) {
  install_program("/usr/bin/iperf3");
  const std::string program = hal::path("/usr/bin/iperf3");
  EXPECT_EQ(Request(16, ZOVUDI_SEND_NETTEST, text_payload("iperf3 -c 192.168.1.10 -p 5201 -t 5")), ZOVUDI_SUCCESS_CMD);
  // The program name in the text is replaced by the full path of the installed file, and the
  // options are kept in order. The three runs differ only in what is added at the end: -R, -u,
  // then both.
  const std::vector<hal::Argv> want = {
      {program, "-c", "192.168.1.10", "-p", "5201", "-t", "5", "-R"},
      {program, "-c", "192.168.1.10", "-p", "5201", "-t", "5", "-u"},
      {program, "-c", "192.168.1.10", "-p", "5201", "-t", "5", "-u", "-R"},
  };
  EXPECT_EQ(journal(), want);
  const std::string log = hal::console_capture();
  const std::string line = program + " -c 192.168.1.10 -p 5201 -t 5";
  EXPECT_NE(log.find("TCP Uplink test command:" + line + " -R"), std::string::npos) << log;
  EXPECT_NE(log.find("UDP Downlink test command:" + line + " -u"), std::string::npos);
  EXPECT_NE(log.find("UDP Uplink test command:" + line + " -u -R"), std::string::npos);
}

TEST_F(Board, NetworkTestFindsTheProgramInBin) {
  install_program("/bin/iperf3");
  EXPECT_EQ(NetWorkQualityTest("iperf3 -c host-a.example -P 8 -b 10M -l 1400 -i 0.5 -f m -w 64K -M 1400 -O 1 -4"), 0u);
  ASSERT_EQ(journal().size(), 3u);
  EXPECT_EQ(journal()[0][0], hal::path("/bin/iperf3"));
  // The program, nine options with a value and the single -4 make 20 words; the -R of the first
  // run is the 21st.
  EXPECT_EQ(journal()[0].size(), 21u);
}

TEST_F(Board, RefusedTextsRunNothing) {
  install_program("/usr/bin/iperf3");
  // The command itself is 22 characters, so 972 blanks bring the text to 994, one more than the
  // longest that is accepted.
  const std::string long_text = "iperf3 -c 192.168.1.10" + std::string(994 - 22, ' ');
  // The texts cover another program or a path in its place, a missing or repeated -c, server and
  // daemon mode, options that name files, numbers out of range, options without their value, and
  // characters a shell would act on.
  const char* refused[] = {
      "reboot",
      "/usr/bin/iperf3 -c 192.168.1.10",
      "iperf3",
      "iperf3 -s",
      "iperf3 -c 192.168.1.10 -s",
      "iperf3 -c 192.168.1.10 -D",
      "iperf3 -c 192.168.1.10 --logfile /zentor_data/x",
      "iperf3 -c 192.168.1.10 -F /etc/shadow",
      "iperf3 -c 192.168.1.10 -I /tmp/pid",
      "iperf3 -c 192.168.1.10 -t 61",
      "iperf3 -c 192.168.1.10 -t 0",
      "iperf3 -c 192.168.1.10 -P 9",
      "iperf3 -c 192.168.1.10 -p",
      "iperf3 -c -s",
      "iperf3 -c 192.168.1.10;reboot",
      "iperf3 -c 192.168.1.10 -c 192.168.1.11",
      "iperf3 -c 192.168.1.10 -b 10M;x",
      "iperf3 -c 192.168.1.10 --get-server-output",
      long_text.c_str(),
  };
  for (const char* text : refused) {
    hal::clear_command_journal();
    hal::clear_console_capture();
    // The sender gets the success answer even for a refused text, so a refusal shows only in the
    // empty journal and the log line. Both are cleared for each text; otherwise the line from an
    // earlier one would satisfy the check.
    EXPECT_EQ(Request(16, ZOVUDI_SEND_NETTEST, text_payload(text)), ZOVUDI_SUCCESS_CMD) << text;
    EXPECT_TRUE(journal().empty()) << text;
    EXPECT_NE(hal::console_capture().find("network test refused"), std::string::npos) << text;
  }
  // The longest text that fits with the added options still runs.
  const std::string fits = "iperf3 -c 192.168.1.10" + std::string(993 - 22, ' ');
  hal::clear_command_journal();
  EXPECT_EQ(NetWorkQualityTest(fits.c_str()), 0u);
  EXPECT_EQ(journal().size(), 3u);
  EXPECT_EQ(NetWorkQualityTest(nullptr), 4u);
}

// ---- the iperf3 package ----

std::string make_archives() {
  // The archives go beside the sandbox, not into it: for a sandbox named abc the directory is
  // abc-archives. This keeps them out of the listing made by tree().
  const std::string dir = zt_test::sandbox() + "/../" + fs::path(zt_test::sandbox()).filename().string() + "-archives";
  std::string out;
  EXPECT_TRUE(zt_test::run_program({"/usr/bin/python3", ZT_SOURCE_DIR "/tests/chassis/MNG/make_archives.py", dir}, out)) << out;
  return dir;
}

std::vector<std::string> tree() {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(hal::path("/")); it != fs::recursive_directory_iterator(); ++it)
    names.push_back(fs::relative(it->path(), hal::path("/")).string());
  // Directory iteration has no fixed order, so two listings can be compared only after sorting.
  // They hold names alone; a change to a file's content would not show.
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Board, PackageUnpacksAtTheRoot) {
  const std::string archives = make_archives();
  EXPECT_EQ(Iperf3SoftwareInit(), 1u);  // none yet
  EXPECT_NE(hal::console_capture().find("iperf3 software no exist"), std::string::npos);

  // copy_file creates no directories, so an empty package file is written first. The copy then
  // needs overwrite_existing because its target is already there.
  zt_test::write_file(BMN_IPERF3_PACKAGE, "");
  fs::copy_file(archives + "/good.tar", hal::path(BMN_IPERF3_PACKAGE), fs::copy_options::overwrite_existing);
  EXPECT_EQ(Iperf3SoftwareInit(), 0u) << hal::console_capture();
  struct stat st;
  ASSERT_EQ(stat(hal::path("/usr/bin/iperf3").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_EQ(zt_test::read_file("/usr/bin/iperf3"), "#!/bin/false\n");
  EXPECT_EQ(fs::read_symlink(hal::path("/usr/lib/libiperf.so.0")), "libiperf.so.0.0.0");
  EXPECT_EQ(zt_test::read_file("/usr/bin/iperf3-link"), "#!/bin/false\n");
}

TEST_F(Board, HostilePackagesChangeNothing) {
  const std::string archives = make_archives();
  const char* hostile[] = {"dotdot.tar", "absolute.tar", "symlink-out.tar", "symlink-abs.tar",
                           "hardlink-out.tar", "device.tar", "fifo.tar"};
  zt_test::write_file(BMN_IPERF3_PACKAGE, "");
  for (const char* name : hostile) {
    fs::copy_file(archives + "/" + name, hal::path(BMN_IPERF3_PACKAGE), fs::copy_options::overwrite_existing);
    // Listed after the copy, so the package itself is in both listings and any difference comes
    // from the unpacking.
    const auto before = tree();
    EXPECT_EQ(Iperf3SoftwareInit(), 1u) << name;
    EXPECT_EQ(tree(), before) << name;
    EXPECT_FALSE(fs::exists(hal::path("/usr/share/doc/iperf3/README"))) << name;
  }
  // This path lies one level above the sandbox, where tree() does not look, so it needs a check of
  // its own. Standing after the loop, it covers all the archives.
  EXPECT_FALSE(fs::exists(zt_test::sandbox() + "/../escaped"));
}

// ---- against a real iperf3 server ----

// The server listens once the kernel's table shows its socket (a probe connection would be
// taken by iperf3 as a client).
bool listening(uint32_t wire_addr, uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  char want[32];
  // Addresses in the table are the 32-bit word as stored, printed in hex.
  snprintf(want, sizeof want, "%08X:%04X", htonl(wire_addr), port);
  std::string line;
  while (std::getline(in, line))
    if (line.find(want) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
  return false;
}

TEST_F(Board, TheThreeRunsAgainstARealServer) {
  // This stub in the sandbox only lets the program search succeed. The server and the client runs
  // below use the machine's own /usr/bin/iperf3.
  install_program("/usr/bin/iperf3");
  // The backboard's address, mapped to loopback, is where the server listens.
  uint32_t wire = 0;
  ASSERT_TRUE(hal::net::to_wire(zt_sim::kBackboardAddr, wire));
  const std::string server = hal::net::addr_to_string(wire);
  const uint16_t port = 5201;
  const pid_t pid = zt_test::start_program({"/usr/bin/iperf3", "-s", "-B", server, "-p", std::to_string(port)});
  ASSERT_GT(pid, 0);
  // The server is a separate process, so the wait is in real time and not on the virtual clock.
  // Without it the first client could try to connect before the socket is open.
  ASSERT_TRUE(zt_test::wait_real([&] { return listening(wire, port); }));

  EXPECT_EQ(NetWorkQualityTest("iperf3 -c 192.168.1.10 -p 5201 -t 1 -b 1M"), 0u);
  const auto runs = journal();
  ASSERT_EQ(runs.size(), 3u);
  // Each command is copied because two of its parts are exchanged before it runs: the sandbox path
  // of the stub and the chassis address. The options stay as the card composed them, so a real
  // iperf3 confirms that it accepts them.
  for (auto argv : runs) {
    // What the card would run, with the chassis address mapped to loopback.
    argv[0] = "/usr/bin/iperf3";
    for (auto& a : argv)
      if (a == "192.168.1.10") a = server;
    std::string out;
    EXPECT_TRUE(zt_test::run_program(argv, out)) << hal::argv_to_string(argv) << "\n" << out;
  }
  kill(pid, SIGTERM);
  // Collects the ended server, so that no process is left behind by the test.
  zt_test::wait_program(pid);
}

}  // namespace
