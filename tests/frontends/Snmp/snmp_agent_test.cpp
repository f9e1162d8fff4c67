// eitcard's SNMP agent and the card's MIB module, against net-snmp's own command-line clients
// (snmpget, snmpwalk, snmpbulkwalk, snmptable, snmpset) and snmptrapd over loopback. Every
// test case runs in a process of its own (the agent library is process-global).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommonModules/System/ztsys.h"
#include "EIT/eit_build_threads.h"
#include "EIT/eit_data.h"
#include "EIT/eit_output.h"
#include "EIT/eit_report.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "eit70.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "sandbox.h"
#include "snmp_agent.h"
#include "zovudi_peer.h"

namespace {

constexpr U8 kOwn = 2;              // this card's slot
constexpr uint16_t kPort = 16161;   // the agent's port in the test configuration
constexpr uint16_t kTrapPort = 16162;
// Config() grants this community reading and writing, and kRo below reading only, so a test picks
// its rights by the community it passes to Get() or Set().
const char* const kRw = "zt-rw-4f9c";
const char* const kRo = "zt-ro-77a1";
const char* const kMibOid = ".1.3.6.1.4.1.32473.8";
const char* const kReboot = ".1.3.6.1.4.1.32473.8.3.1.0";
// A cell's OID is the table's OID, then ".1", the column and the row, with rows counted from 0.
// kSettings + ".1.3.1" is therefore column 3 (the enable flag) of row 1, the second programme.
const char* const kStatus = ".1.3.6.1.4.1.32473.8.1.1";
const char* const kSettings = ".1.3.6.1.4.1.32473.8.2.1";

// The address is in host order here, so its top byte is the first number of the dotted form. A
// result outside 127.x.x.x fails the test but still comes back as text, because EXPECT does not
// leave the function.
std::string Wire(uint32_t card) {
  uint32_t w = 0;
  EXPECT_TRUE(hal::net::to_wire(card, w));
  EXPECT_EQ(w >> 24, 127u);  // loopback only
  return hal::net::addr_to_string(w);
}

std::string Agent() { return "udp:" + Wire(zt_sim::card_addr(kOwn)) + ":" + std::to_string(kPort); }

// A client run: its standard output, with the library's messages (-Lo) in it.
struct ClientRun {
  // False when the program could not be started, was ended by a signal or exited with another
  // status than 0.
  bool ok;
  std::string out;
};

// Starts an oracle program without a shell, its standard output and error on one pipe (the
// clients report SNMP errors on standard error). Its persistent files go into the sandbox.
pid_t Spawn(std::vector<std::string> argv, int* out) {
  // On success the caller owns both results: it has to close the descriptor left in *out and reap
  // the returned process.
  const std::string persist = hal::path("/oracles/persist");
  std::filesystem::create_directories(persist + "/cert_indexes");
  return zt_test::start_program_env(argv, {"SNMP_PERSISTENT_DIR=" + persist}, out);
}

// Runs a client bound to loopback; ok when it exits with status 0.
ClientRun Client(const char* tool, std::vector<std::string> args) {
  // One retry and a timeout of 3 seconds: a request nobody answers fails after about 2 x 3 = 6
  // seconds, which is what a test pays for each expected silence.
  std::vector<std::string> argv = {std::string("/usr/bin/") + tool, "-r", "1", "-t", "3", "--clientaddr=127.0.0.1"};
  argv.insert(argv.end(), args.begin(), args.end());
  ClientRun r{false, ""};
  int fd = -1;
  const pid_t pid = Spawn(argv, &fd);
  if (pid < 0) return r;
  char buf[4096];
  ssize_t n;
  // The output is read to its end before the process is waited for. In the other order a long walk
  // could fill the pipe, and client and test would wait for each other.
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) r.out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}
// -On prints OIDs as numbers, so the expected texts do not depend on installed MIB files. The
// agent's address comes last because the OIDs that Plus() appends must follow it.
std::vector<std::string> V2(const char* community) { return {"-v2c", "-c", community, "-On", Agent()}; }
// The user names and passphrases must match the createUser lines in Config(). Level authPriv is
// needed because the access lines there ask for "priv".
std::vector<std::string> V3(const char* user, const char* auth, const char* priv) {
  return {"-v3", "-l", "authPriv", "-u", user, "-a", "SHA", "-A", auth, "-x", "AES", "-X", priv, "-On", Agent()};
}
std::vector<std::string> Plus(std::vector<std::string> a, std::vector<std::string> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives the bare value with its newline, such as "0\n", or a text starting with "FAILED: ". A
// missing row is no failure under version 2c: the client exits with 0 and prints "No Such
// Instance", so tests look for that text instead.
std::string Get(const std::string& oid, const char* community = kRw) {
  ClientRun r = Client("snmpget", Plus(V2(community), {"-Oqv", oid}));
  return r.ok ? r.out : "FAILED: " + r.out;
}
// Each varbind takes three strings: OID, type letter ("i" integer, "s" string) and value. Several
// triples in one call travel in a single SET request, which the agent has to apply as a whole or
// not at all.
ClientRun Set(const std::vector<std::string>& triples, const char* community = kRw) {
  return Client("snmpset", Plus(V2(community), triples));
}

// The read-write community is a parameter so that a test can write a second configuration and see
// whether a reload took it. Lines in extra go last and need their own newline.
std::string Config(const char* rw, const std::string& extra = "") {
  return "agentaddress udp:" + std::to_string(kPort) + "\n" + "rwcommunity " + rw + "\n" + "rocommunity " + kRo +
         "\n" + "createUser ztadmin SHA authpass-0123 AES privpass-0123\n" +
         "createUser ztreader SHA authpass-4567 AES privpass-4567\n" + "rwuser ztadmin priv\n" +
         "rouser ztreader priv\n" + extra;
}

// Enters a card in the resource table through a record that names the backboard as its sender. The
// record is zeroed first, so a short descriptor is followed by zeros; a long one is cut at
// BOARD_DESCRIPTOR_LEN.
void SetCard(U8 slot, U8 function, U16 outputs, const std::string& descriptor) {
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = slot;
  r.u8BoardType = 33;
  r.u8BoardFunctionType = function;
  r.u8EitEnable = 1;
  r.u16OutputChannelNum = outputs;
  r.u32IPAddress = zt_sim::card_addr(slot);
  memcpy(r.u8BoardDescriptor, descriptor.data(), std::min<size_t>(descriptor.size(), BOARD_DESCRIPTOR_LEN));
  ASSERT_EQ(Resource_setSlotResource(SLOT_BB, reinterpret_cast<const U8*>(&r), sizeof r, zt_sim::kBackboardAddr), 0u);
}

// Builds one output record from zeroed memory. The name is copied at its full length, so it must
// fit aru8ServiceName and its size must fit the one-byte length field.
Output_EIT Rec(U8 slot, U16 channel, U16 oldSid, U16 sid, U8 src, const std::string& name, U8 enable = 1) {
  Output_EIT r;
  memset(&r, 0, sizeof r);
  r.u8Enable = enable;
  r.u8SlotID = slot;
  r.u8SourceSlotID = src;
  r.u16ChannelID = channel;
  r.u16OldServiceID = oldSid;
  r.u16ServiceID = sid;
  r.u16OriginalNetworkId = 7;
  r.u16TransportStreamID = 5;
  memcpy(r.aru8ServiceName, name.data(), name.size());
  r.u8ServiceNameLen = static_cast<U8>(name.size());
  return r;
}

// Replaces a slot's list under the lock that its other users take. The old block goes through
// free(), so every list stored here has to come from the C heap. The extra element keeps the
// pointer valid for an empty list, where the count is 0.
void SetList(U8 slot, const std::vector<Output_EIT>& records) {
  std::lock_guard<std::mutex> lock(eit_setting_mutex);
  OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
  free(info->pOutputEIT);
  info->pOutputEIT = static_cast<Output_EIT*>(calloc(records.size() + 1, sizeof(Output_EIT)));
  if (!records.empty()) memcpy(info->pOutputEIT, records.data(), records.size() * sizeof(Output_EIT));
  info->u32OutputEITNumber = static_cast<U32>(records.size());
}

// Looks for the first record with this channel and new service ID. 0xEE stands for "no such
// record": it is neither 0 nor 1, so a comparison with either flag value fails instead of passing
// by chance.
U8 EnableOf(U8 slot, U16 channel, U16 sid) {
  std::lock_guard<std::mutex> lock(eit_setting_mutex);
  const OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
  for (U32 i = 0; i < info->u32OutputEITNumber; i++)
    if (info->pOutputEIT[i].u16ChannelID == channel && info->pOutputEIT[i].u16ServiceID == sid)
      return info->pOutputEIT[i].u8Enable;
  return 0xEE;
}

// Output cards in hardware slots 8 (UI slot 2) and 10 (3 and 2 programmes) of a type-1
// chassis without a map; the source card in hardware slot 9 (UI slot 1).
constexpr U8 kOutA = 8, kOutB = 10, kSrc = 9;

// Prepares two output cards, a source card and countable wake-ups, but leaves the agent off, so a
// test can still change cards or lists before it calls Start(). Rows 0 to 2 are then Sport[HD],
// News and Film of slot 8, rows 3 and 4 Kids and Music of slot 10; the tests address programmes by
// these numbers.
class SnmpAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    zt_sim::claim_loopback_net();
    hal::set_clock(&clock_);
    hal::net::set_own_addr(zt_sim::card_addr(kOwn));
    Status_SetSlotID(kOwn);
    Resource_setBackBoardIpAddr(zt_sim::kBackboardAddr);
    Resource_setSelfIpAddr(zt_sim::card_addr(kOwn));
    ZTSYS_SetBhvType(1);
    Eit_InitControlContext();
    SetCard(kOutA, BHV_OUTPUT, 4, "OUT-A");
    SetCard(kOutB, BHV_INPUTOUTPUT, 3, "OUT-B");
    SetCard(kSrc, 1, 0, "IN-9");
    // The list is out of channel order on purpose: News on channel 2 stands before Sport[HD] on
    // channel 0, yet has to appear after it. Film names source slot 20, where no card is set up,
    // and starts disabled.
    SetList(kOutA, {Rec(kOutA, 2, 101, 201, kSrc, "News"), Rec(kOutA, 0, 102, 202, kSrc, "Sport[HD]"),
                    Rec(kOutA, 2, 103, 203, 20, "Film", 0)});
    SetList(kOutB, {Rec(kOutB, 1, 104, 204, kSrc, "Kids"), Rec(kOutB, 1, 105, 205, kSrc, "Music")});
    for (U8 s : {kOutA, kOutB}) {
      // Eventfds of the test's own take the place of the build's, so each wake-up is counted here
      // and no build runs. Non-blocking mode lets Wakes() return 0 when nothing happened instead
      // of hanging.
      wake_[s] = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      EitEventFd[s] = wake_[s];
    }
    hal::clear_command_journal();
  }
  void TearDown() override {
    // After a SIGTERM the agent has already ended itself and is not stopped again. Otherwise it is
    // stopped before the descriptors below are closed, since an edit still being served would
    // write to them.
    if (started_ && !snmp_shut_down()) {
      EXPECT_TRUE(snmp_stop());
    }
    for (int& fd : wake_) {
      if (fd >= 0) close(fd);
    }
    // The check matters beyond tidiness: trapd_ starts as -1, and kill(-1, ...) would signal every
    // process this user may signal.
    if (trapd_ > 0) {
      kill(trapd_, SIGTERM);
      zt_test::wait_program(trapd_);
      close(trapOut_);
    }
  }
  // The configuration file must be in place before snmp_start() reads it. A return of 0 does not
  // yet mean that requests are answered, hence the wait. started_ is set before that wait, so
  // TearDown() stops the agent even if it never gets to serving.
  void Start(const std::string& config) {
    zt_test::write_file("/zentor_app/app/snmpd.conf", config);
    snmp_install_signals();
    ASSERT_EQ(snmp_start(), 0u);
    started_ = true;
    ASSERT_TRUE(zt_test::wait_real([] { return snmp_serving(); }));
  }
  // Wake-ups of a slot's build since the last look.
  uint64_t Wakes(U8 slot) {
    // Reading an eventfd returns the sum of all wake-ups and sets it back to 0. Two wake-ups give
    // 2 here, and a second look straight after gives 0.
    uint64_t n = 0;
    return read(wake_[slot], &n, sizeof n) == sizeof n ? n : 0;
  }
  // snmptrapd on loopback, printing what it receives.
  std::string TrapSink() { return Wire(zt_sim::card_addr(14)) + ":" + std::to_string(kTrapPort); }
  void StartTrapd() {
    // No AgentX master of this machine is looked for: its socket would be in the sandbox.
    zt_test::write_file("/trapd/snmptrapd.conf",
                        "disableAuthorization yes\nagentxsocket unix:" + hal::path("/trapd/agentx") + "\n");
    // -f keeps snmptrapd in the foreground; otherwise it would fork away and trapd_ would name a
    // process that has ended. -n avoids name lookups, and -C with -c reads only the file written
    // above.
    trapd_ = Spawn({"/usr/sbin/snmptrapd", "-f", "-Lo", "-n", "-On", "-C", "-c", hal::path("/trapd/snmptrapd.conf"),
                    "udp:" + TrapSink()},
                   &trapOut_);
    ASSERT_GT(trapd_, 0);
    // WaitTrap() reads until nothing is left. On a blocking pipe that last read would hang and its
    // time limit would never be checked.
    fcntl(trapOut_, F_SETFL, O_NONBLOCK);
    // Ready once it prints its start line.
    ASSERT_TRUE(WaitTrap("NET-SNMP version")) << traps_;
  }
  // Waits (real time, bounded) until snmptrapd's output holds text after what earlier waits took.
  bool WaitTrap(const std::string& text) {
    const bool found = zt_test::wait_real([&] {
      char buf[4096];
      ssize_t n;
      while ((n = read(trapOut_, buf, sizeof buf)) > 0) traps_.append(buf, static_cast<size_t>(n));
      return traps_.find(text, trapSeen_) != std::string::npos;
    });
    // The position moves past the match, so one notification satisfies one wait only, and waits
    // have to be made in the order the notifications are expected. A failed wait leaves the
    // position where it was.
    if (found) trapSeen_ = traps_.find(text, trapSeen_) + text.size();
    return found;
  }

  hal::VirtualClock clock_{true};
  // Every slot needs its own -1: an element left out would be 0, which TearDown() would take for
  // an open descriptor and close.
  int wake_[EIT_SLOT_NUM] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  bool started_ = false;
  pid_t trapd_ = -1;
  int trapOut_ = -1;
  // All output so far, kept whole so that a failed wait can print it; trapSeen_ is the offset
  // where the next search starts.
  std::string traps_;
  size_t trapSeen_ = 0;
};

TEST(SnmpSearchPath, EveryDirectoryInsideTheSandboxWithAndWithoutHome) {
  const std::string root = hal::root();
  // With an empty root the paths below would be those of the real file system, so the test stops
  // here.
  ASSERT_FALSE(root.empty());
  const std::string base = root + "/usr/local/etc/snmp:" + root + "/zentor_app/app:" + root + "/usr/local/lib/snmp";
  EXPECT_EQ(snmp_build_configuration_path(nullptr), base);
  EXPECT_EQ(snmp_build_configuration_path("/root"), base + ":" + root + "/root/.snmp");
  // A HOME that climbs out is refused by the Paths seam: nothing outside the sandbox.
  const std::string out = snmp_build_configuration_path("/../../etc");
  EXPECT_EQ(out.rfind(base + ":" + root + "/", 0), 0u) << out;
  // A path longer than the buffer is cut, its ending zero inside.
  const std::string longHome = "/" + std::string(3000, 'h');
  EXPECT_EQ(snmp_build_configuration_path(longHome.c_str()).size(), SNMP_CONFIG_PATH_LEN - 1);
}

TEST_F(SnmpAgent, TablesListTheOutputProgrammesInOrder) {
  Start(Config(kRw));
  // The system group of the library's modules.
  EXPECT_NE(Get(".1.3.6.1.2.1.1.1.0").find("Linux"), std::string::npos) << Get(".1.3.6.1.2.1.1.1.0");
  const ClientRun walk = Client("snmpwalk", Plus(V2(kRo), {"-Oq", kMibOid}));
  ASSERT_TRUE(walk.ok) << walk.out;
  // Slot 8 (channel 0, then channel 2 in list order), then slot 10.
  const std::string want =
      ".1.3.6.1.4.1.32473.8.1.1.1.1.0 0\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.1.1 1\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.1.2 2\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.1.3 3\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.1.4 4\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.2.0 \"Sport[HD]\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.2.1 \"News\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.2.2 \"Film\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.2.3 \"Kids\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.2.4 \"Music\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.3.0 \"102->202\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.3.1 \"101->201\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.3.2 \"103->203\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.3.3 \"104->204\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.3.4 \"105->205\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.4.0 \"Slot 2:IN-9\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.4.1 \"Slot 2:IN-9\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.4.2 \"Slot 256:\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.4.3 \"Slot 2:IN-9\"\n"
      ".1.3.6.1.4.1.32473.8.1.1.1.4.4 \"Slot 2:IN-9\"\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.1.0 0\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.1.1 1\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.1.2 2\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.1.3 3\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.1.4 4\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.2.0 \"OUT-A:Sport[HD][channel_0_][Webslot_3_][ServiceID_202_][NetworkID_7_][TSID_5_]\"\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.2.1 \"OUT-A:News[channel_2_][Webslot_3_][ServiceID_201_][NetworkID_7_][TSID_5_]\"\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.2.2 \"OUT-A:Film[channel_2_][Webslot_3_][ServiceID_203_][NetworkID_7_][TSID_5_]\"\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.2.3 \"OUT-B:Kids[channel_1_][Webslot_1_][ServiceID_204_][NetworkID_7_][TSID_5_]\"\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.2.4 \"OUT-B:Music[channel_1_][Webslot_1_][ServiceID_205_][NetworkID_7_][TSID_5_]\"\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.3.0 1\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.3.1 1\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.3.2 0\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.3.3 1\n"
      ".1.3.6.1.4.1.32473.8.2.1.1.3.4 1\n"
      ".1.3.6.1.4.1.32473.8.3.1.0 0\n";
  // The walk goes column by column, each through rows 0 to 4. Slot numbers are shown one higher
  // than the UI slot: the source card in UI slot 1 reads "Slot 2", output slot 8 (UI slot 2) reads
  // "Webslot_3_". Film's source has no card, which gives "Slot 256:" and an empty descriptor.
  // "102->202" is the old and the new service ID, and the settings text carries the new one.
  EXPECT_EQ(walk.out, want);
  // The same rows in one GETBULK walk.
  const ClientRun bulk = Client("snmpbulkwalk", Plus(V2(kRo), {"-Oq", kMibOid}));
  EXPECT_EQ(bulk.out, want);
  // A missing row and a column outside the table.
  EXPECT_NE(Get(std::string(kStatus) + ".1.2.5").find("No Such Instance"), std::string::npos);
  // The status table ends at column 4. Only "No Such" is compared, so both the object and the
  // instance form of the answer pass.
  EXPECT_NE(Get(std::string(kStatus) + ".1.5.0").find("No Such"), std::string::npos);
  // The rows equal those built from one report per slot.
  const auto fast = eit70_BuildRows();
  const auto slow = eit70_BuildRowsFromReports();
  // Fatal on purpose, since the loop indexes both lists by the size of the first.
  ASSERT_EQ(fast.size(), slow.size());
  for (size_t i = 0; i < fast.size(); i++) {
    EXPECT_EQ(fast[i].description, slow[i].description);
    EXPECT_EQ(fast[i].source, slow[i].source);
    EXPECT_EQ(fast[i].enable, slow[i].enable);
  }
}

// The rows are formatted once while nothing changes, and every change of their inputs shows
// in the next request.
TEST_F(SnmpAgent, KeptRowsFollowEveryChange) {
  Start(Config(kRw));
  const std::string desc1 = std::string(kSettings) + ".1.2.1";
  const std::string enable1 = std::string(kSettings) + ".1.3.1";
  ASSERT_EQ(Get(desc1), "\"OUT-A:News[channel_2_][Webslot_3_][ServiceID_201_][NetworkID_7_][TSID_5_]\"\n");
  // Taken after the first Get, which may itself have formatted the rows. The three walks that
  // follow must leave the count unchanged.
  const U32 formats = eit70_FormatCount();
  for (int i = 0; i < 3; i++) ASSERT_TRUE(Client("snmpwalk", Plus(V2(kRo), {kMibOid})).ok);
  EXPECT_EQ(eit70_FormatCount(), formats);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string oid;
    std::string want;
  } cases[] = {
      {"an enable edit made elsewhere",
       [] {
         std::lock_guard<std::mutex> lock(eit_setting_mutex);
         EIT_ModifyEitEnableParams(kOutA, 2, 201, 0);
       },
       enable1, "0\n"},
      {"a new list of the same size",
       [] {
         // Number of records and length of the name stay as they were; only one letter differs.
         // Rows kept on the strength of the list's size alone would still say "News".
         SetList(kOutA, {Rec(kOutA, 2, 101, 201, kSrc, "Nows"), Rec(kOutA, 0, 102, 202, kSrc, "Sport[HD]"),
                         Rec(kOutA, 2, 103, 203, 20, "Film", 0)});
       },
       std::string(kStatus) + ".1.2.1", "\"Nows\"\n"},
      {"a new descriptor", [] { SetCard(kOutA, BHV_OUTPUT, 4, "OUT-Z"); }, desc1,
       "\"OUT-Z:Nows[channel_2_][Webslot_3_][ServiceID_201_][NetworkID_7_][TSID_5_]\"\n"},
      {"another chassis type", [] { ZTSYS_SetBhvType(0); }, desc1,
       "\"OUT-Z:Nows[channel_2_][Webslot_9_][ServiceID_201_][NetworkID_7_][TSID_5_]\"\n"},
  };
  // The changes add up, so the order of the cases matters: the descriptor case already expects
  // "Nows" from the list before it, and the chassis case expects "OUT-Z" too. In chassis type 0
  // hardware slot 8 is shown as 8 + 1 = 9, where type 1 gave 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(Get(c.oid), c.want);
  }
}

TEST_F(SnmpAgent, SnmptableReadsTheStatusTableThroughTheMib) {
  Start(Config(kRw));
  const std::string mibs = std::string(ZT_TEST_MIB_DIR) + ":" + ZT_MIB_DIR;
  // The table is asked for by name, so the client needs the MIB directories (-M) and the module
  // (-m). -Cf sets the column separator to "|", which makes a row comparable as one string.
  const ClientRun t = Client("snmptable", {"-v2c", "-c", kRo, "-M", mibs, "-m", "GX-EIT-70-MIB", "-Cf", "|", Agent(),
                                     "GX-EIT-70-MIB::statusInfoTable"});
  ASSERT_TRUE(t.ok) << t.out;
  EXPECT_NE(t.out.find("statusInfoIndex|statusInfoServiceName|statusInfoServiceId|statusInfoSourceCard"),
            std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find(R"(1|"News"|"101->201"|"Slot 2:IN-9")"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find(R"(4|"Music"|"105->205"|"Slot 2:IN-9")"), std::string::npos) << t.out;
}

TEST_F(SnmpAgent, ChannelsFrom200AreNotShown) {
  // The card claims 250 outputs, so channels 200 and 249 exist on it. Their absence then comes
  // from the limit of 200 shown channels, not from the card's own count.
  SetCard(kOutA, BHV_OUTPUT, 250, "OUT-A");
  SetList(kOutA, {Rec(kOutA, 199, 1, 11, kSrc, "Last"), Rec(kOutA, 200, 2, 12, kSrc, "Hidden"),
                  Rec(kOutA, 249, 3, 13, kSrc, "Hidden2")});
  SetList(kOutB, {});
  Start(Config(kRw));
  const ClientRun walk = Client("snmpwalk", Plus(V2(kRo), {"-Oq", std::string(kStatus) + ".1.2"}));
  EXPECT_EQ(walk.out, ".1.3.6.1.4.1.32473.8.1.1.1.2.0 \"Last\"\n");
  auto report = std::make_unique<WebEITInfo>();
  ASSERT_EQ(EIT_SendEITInfoToSnmp(kOutA, report.get()), 0u);
  // The limit holds in the report as well: its array has entries for channels 200 and 249, but
  // their programme counts stay 0 although the list has a record for each.
  EXPECT_EQ(report->stChannel[199].u16ProgramNum, 1);
  EXPECT_EQ(report->stChannel[200].u16ProgramNum, 0);
  EXPECT_EQ(report->stChannel[249].u16ProgramNum, 0);
}

TEST_F(SnmpAgent, EnableEditsTheRowsProgrammeAndWakesItsBuildOnce) {
  Start(Config(kRw));
  const std::string row1 = std::string(kSettings) + ".1.3.1";  // "News" on slot 8, channel 2
  // 0 clears the flag and wakes slot 8's build once; nothing is saved.
  ClientRun r = Set({row1, "i", "0"});
  ASSERT_TRUE(r.ok) << r.out;
  EXPECT_EQ(EnableOf(kOutA, 2, 201), 0);
  EXPECT_EQ(Wakes(kOutA), 1u);
  EXPECT_EQ(Wakes(kOutB), 0u);
  EXPECT_FALSE(zt_test::exists("/zentor_data/oid.json"));
  EXPECT_EQ(Get(row1), "0\n");
  // The same value again: nothing to wake.
  ASSERT_TRUE(Set({row1, "i", "0"}).ok);
  EXPECT_EQ(Wakes(kOutA), 0u);
  // 2 is accepted and changes nothing.
  ASSERT_TRUE(Set({row1, "i", "2"}).ok);
  EXPECT_EQ(EnableOf(kOutA, 2, 201), 0);
  EXPECT_EQ(Wakes(kOutA), 0u);
  // Two varbinds in one SET, both applied.
  r = Set({std::string(kSettings) + ".1.3.0", "i", "0", std::string(kSettings) + ".1.3.4", "i", "0"});
  // Row 0 belongs to slot 8 and row 4 to slot 10, so this one request has to wake each slot's
  // build exactly once.
  ASSERT_TRUE(r.ok) << r.out;
  EXPECT_EQ(EnableOf(kOutA, 0, 202), 0);
  EXPECT_EQ(EnableOf(kOutB, 1, 205), 0);
  EXPECT_EQ(Wakes(kOutA), 1u);
  EXPECT_EQ(Wakes(kOutB), 1u);
  // The name holding "[" (row 0, "Sport[HD]") edits its own programme.
  ASSERT_TRUE(Set({std::string(kSettings) + ".1.3.0", "i", "1"}).ok);
  EXPECT_EQ(EnableOf(kOutA, 0, 202), 1);
  EXPECT_EQ(EnableOf(kOutA, 2, 201), 0);
}

TEST_F(SnmpAgent, RefusedEditsChangeNothing) {
  Start(Config(kRw));
  struct Case {
    std::vector<std::string> varbinds;
    const char* community;
    const char* error;
  } cases[] = {
      {{std::string(kSettings) + ".1.2.1", "s", "x"}, kRw, "notWritable"},
      {{std::string(kSettings) + ".1.3.1", "s", "x"}, kRw, "wrongType"},
      {{std::string(kStatus) + ".1.2.1", "s", "x"}, kRw, "notWritable"},
      {{std::string(kSettings) + ".1.3.9", "i", "0"}, kRw, "noCreation"},
      {{std::string(kSettings) + ".1.3.1", "i", "0"}, kRo, "noAccess"},
  };
  // Each case meets a different refusal: a read-only column, a string for an integer, row 9 where
  // only 0 to 4 exist, and a community without write access. Several aim at row 1, so its flag and
  // slot 8's wake-ups are checked after the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.varbinds[0]);
    const ClientRun r = Set(c.varbinds, c.community);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
  }
  EXPECT_EQ(EnableOf(kOutA, 2, 201), 1);
  EXPECT_EQ(Wakes(kOutA), 0u);
}

TEST_F(SnmpAgent, Version3UsersGetWhatTheConfigurationGrants) {
  Start(Config(kRw));
  const std::string row1 = std::string(kSettings) + ".1.3.1";
  ClientRun r = Client("snmpset", Plus(V3("ztadmin", "authpass-0123", "privpass-0123"), {row1, "i", "0"}));
  ASSERT_TRUE(r.ok) << r.out;
  EXPECT_EQ(EnableOf(kOutA, 2, 201), 0);
  r = Client("snmpget", Plus(V3("ztreader", "authpass-4567", "privpass-4567"), {"-Oqv", row1}));
  // The reader sees the 0 the other user has just written, so its later refusal concerns writing
  // only and not its login.
  EXPECT_EQ(r.out, "0\n");
  r = Client("snmpset", Plus(V3("ztreader", "authpass-4567", "privpass-4567"), {row1, "i", "1"}));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.out.find("noAccess"), std::string::npos) << r.out;
  EXPECT_EQ(EnableOf(kOutA, 2, 201), 0);
  // A wrong key gets nothing.
  r = Client("snmpget", Plus(V3("ztadmin", "wrong-pass-0", "privpass-0123"), {"-Oqv", row1}));
  EXPECT_FALSE(r.ok);
}

TEST_F(SnmpAgent, RebootScalar) {
  Start(Config(kRw));
  EXPECT_EQ(Get(kReboot), "0\n");
  ClientRun r = Set({kReboot, "i", "5"});
  // Only 0 asks for a reboot. A 5 is refused before any command is issued, yet the scalar reads 1
  // afterwards instead of its initial 0.
  EXPECT_NE(r.out.find("wrongValue"), std::string::npos) << r.out;
  EXPECT_EQ(Get(kReboot), "1\n");
  EXPECT_TRUE(hal::command_journal().empty());
  // The backboard takes the request: the reboot follows.
  zt_sim::ZovudiPeer backboard(zt_sim::kBackboardAddr);
  ASSERT_TRUE(backboard.start());
  r = Set({kReboot, "i", "0"});
  EXPECT_TRUE(r.ok) << r.out;
  EXPECT_EQ(hal::command_journal(), (std::vector<hal::Argv>{{"sync"}, {"reboot"}}));
  backboard.stop();
  // A silent backboard: refused, the card keeps running.
  hal::clear_command_journal();
  // The same request as before, now unanswered. The journal holds "sync" alone, which shows the
  // order: sync comes first, and the reboot only after the backboard has replied.
  r = Set({kReboot, "i", "0"});
  EXPECT_NE(r.out.find("wrongValue"), std::string::npos) << r.out;
  EXPECT_EQ(hal::command_journal(), (std::vector<hal::Argv>{{"sync"}}));
  EXPECT_EQ(Get(kReboot), "1\n");
}

TEST_F(SnmpAgent, EditUndoneWhenTheRebootInTheSameSetFails) {
  Start(Config(kRw));
  const std::string row1 = std::string(kSettings) + ".1.3.1";
  // The edit stands first, so it is already applied when the reboot varbind fails and has to be
  // taken back. The programme's flag must return to its initial 1.
  const ClientRun r = Set({row1, "i", "0", kReboot, "i", "0"});  // no backboard answers
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.out.find("wrongValue"), std::string::npos) << r.out;
  EXPECT_EQ(EnableOf(kOutA, 2, 201), 1);
  EXPECT_EQ(Get(row1), "1\n");
  // Woken for the edit and again for its undoing.
  EXPECT_EQ(Wakes(kOutA), 2u);
}

TEST_F(SnmpAgent, NotificationsAndSignals) {
  StartTrapd();
  // A SIGHUP before the agent serves asks for nothing.
  snmp_install_signals();
  // The handlers have to be installed before this line, because the default action of SIGHUP would
  // end the test process.
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  Start(Config(kRw, "trap2sink " + TrapSink() + " " + kRo + "\n"));
  ASSERT_TRUE(WaitTrap(".1.3.6.1.6.3.1.1.5.1")) << traps_;  // coldStart
  EXPECT_EQ(snmp_reconfig_count(), 0u);
  // SIGHUP: the configuration is read again (a new community works, the old one no longer)
  // and the restart notification goes out once.
  zt_test::write_file("/zentor_app/app/snmpd.conf", Config("zt-rw-new-1", "trap2sink " + TrapSink() + " " + kRo + "\n"));
  // The new file is written before the signal, since the signal is what makes the agent read it.
  // The handling is asynchronous, so the test waits for the counter before it tries the
  // communities.
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  ASSERT_TRUE(zt_test::wait_real([] { return snmp_reconfig_count() == 1; }));
  ASSERT_TRUE(WaitTrap(".1.3.6.1.4.1.8072.4.0.3")) << traps_;
  EXPECT_EQ(Get(kReboot, "zt-rw-new-1"), "0\n");
  // This uses the old community. The agent drops such a request without an answer, so the client
  // fails only after its retry has timed out.
  EXPECT_EQ(Get(kReboot).rfind("FAILED", 0), 0u);
  // SIGUSR1 dumps the registry (into the dropped library log).
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  ASSERT_TRUE(zt_test::wait_real([] { return snmp_dump_count() == 1; }));
  // SIGTERM stops the agent only: the shutdown notification, then no answers.
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  ASSERT_TRUE(zt_test::wait_real([] { return snmp_shut_down(); }));
  ASSERT_TRUE(WaitTrap(".1.3.6.1.4.1.8072.4.0.2")) << traps_;
  EXPECT_EQ(Get(kReboot, "zt-rw-new-1").rfind("FAILED", 0), 0u);
  EXPECT_EQ(traps_.find(".1.3.6.1.4.1.8072.4.0.3", trapSeen_), std::string::npos);
  // Nothing restarts it.
  EXPECT_EQ(snmp_start(), 1u);
  // The persistent data stayed inside the sandbox.
  EXPECT_TRUE(zt_test::exists("/var/net-snmp/snmpd.conf"));
}

TEST_F(SnmpAgent, StopAndServeAgainInTheSameProcess) {
  Start(Config(kRw));
  EXPECT_EQ(Get(kReboot), "0\n");
  // Unlike SIGTERM, after which snmp_start() returns 1, a stop through snmp_stop() leaves the
  // agent able to start again.
  ASSERT_TRUE(snmp_stop());
  EXPECT_FALSE(snmp_serving());
  ASSERT_EQ(snmp_start(), 0u);
  ASSERT_TRUE(zt_test::wait_real([] { return snmp_serving(); }));
  EXPECT_EQ(Get(kReboot), "0\n");
}

using SnmpAgentDeathTest = SnmpAgent;
TEST_F(SnmpAgentDeathTest, PortTakenEndsTheProcess) {
  // In this style the child runs the test binary afresh up to the death statement, so it gets its
  // own SetUp() and does not inherit a fork of a process with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child takes the port first, then starts the agent and pauses for good, so only the agent
  // itself can end it with status 1. Status 3 would mean that the port could not be taken in the
  // first place.
  EXPECT_EXIT(
      {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (hal::net::bind(fd, 0, kPort) != 0) _exit(3);
        zt_test::write_file("/zentor_app/app/snmpd.conf", Config(kRw));
        snmp_install_signals();
        snmp_start();
        for (;;) pause();
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(SnmpSignalsDeathTest, FileSizeLimitEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Should the handler return, the child exits with 3 and the test fails; only an exit with 1 from
  // the handling of the signal passes.
  EXPECT_EXIT(
      {
        snmp_install_signals();
        raise(SIGXFSZ);
        _exit(3);
      },
      ::testing::ExitedWithCode(1), "");
}

// Edits and walks while output cards send new lists, the web front end takes reports and the
// woken builds run.
TEST_F(SnmpAgent, RequestsWhileListsArriveAndBuildsRun) {
  // The real builds run in this test, so the counting descriptors go. Each is set to -1 because
  // TearDown() closes whatever is not negative, and by then the number could belong to another
  // open file.
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  EIT_InitEITPacket();
  ASSERT_EQ(Eit_ConstructEitStart(), 0);
  Start(Config(kRw));
  std::atomic<bool> stop{false};
  std::thread lists([&] {
    for (U16 n = 0; !stop.load(); n++) {
      std::vector<Output_EIT> recs = {Rec(kOutA, 2, 101, 201, kSrc, "News"), Rec(kOutA, 0, 102, 202, kSrc, "Sport"),
                                      Rec(kOutA, 3, 100, static_cast<U16>(300 + n % 7), kSrc, "Extra")};
      // The payload is a 4-byte head with the record count in its first byte, followed by the
      // records. The last record's service ID runs through 300 to 306, so each list differs from
      // the one before and the kept rows keep going stale.
      std::vector<U8> payload(4 + recs.size() * sizeof(Output_EIT));
      payload[0] = static_cast<U8>(recs.size());
      memcpy(payload.data() + 4, recs.data(), recs.size() * sizeof(Output_EIT));
      EIT_ConstructOutputEIT(kOutA, payload.data(), static_cast<U16>(payload.size()));
    }
  });
  std::thread reports([&] {
    auto report = std::make_unique<WebEITInfo>();
    while (!stop.load()) EIT_SendEITInfoToWeb(kOutA, report.get());
  });
  for (int i = 0; i < 5; i++) {
    // EXPECT and not ASSERT while the threads run: a fatal failure would leave the function with
    // both still joinable, and their destructors would call std::terminate.
    EXPECT_TRUE(Client("snmpwalk", Plus(V2(kRo), {kMibOid})).ok);
    // Row 0 is the channel 0 programme in every list sent, so the index stays valid while lists
    // are exchanged. The flag is not read back, because the other thread keeps sending that record
    // with its flag at 1.
    const ClientRun r = Set({std::string(kSettings) + ".1.3.0", "i", i % 2 == 0 ? "0" : "1"});
    EXPECT_TRUE(r.ok) << r.out;
  }
  stop = true;
  lists.join();
  reports.join();
  EXPECT_GT(Eit_GetConstructWakeCount(kOutA), 0u);
  // The agent stops before the builds do, so no late edit can wake a build that is already gone.
  EXPECT_TRUE(snmp_stop());
  EXPECT_TRUE(Eit_ConstructEitStop());
}

}  // namespace
