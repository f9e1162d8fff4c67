// ZOVudi server on loopback, driven by the simulated peer's client: frame checks, who may send
// what, payload sizes, reassembly, the upgrade in pieces and the order of answer and action.
// The actions of other modules are recording stand-ins installed through ZOVudi_SetActions.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Comm/ZOVudi.h"
#include "EIT/eit_data.h"
#include "EIT/eit_output.h"
#include "event/event.h"
#include "Common/err.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "sandbox.h"
#include "zovudi_peer.h"

using zt_sim::Answer;
using zt_sim::Reply;
using zt_sim::ZovudiFrame;
using zt_sim::ZovudiPeer;

namespace {

constexpr U8 kOwnSlot = 2;
constexpr U8 kOutSlot = 5;  // an output card
const U32 kOwn = zt_sim::card_addr(kOwnSlot);
const U32 kOut = zt_sim::card_addr(kOutSlot);
const U32 kBB = zt_sim::kBackboardAddr;

// ---- recording stand-ins for the actions of other modules ----
struct Call {
  std::string what;
  U32 arg;
  std::vector<U8> data;
  bool answer_seen;  // the client had the answer when the action ran
  uint64_t t_us;     // clock time of the action
};
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Call> g_calls;
bool g_answer_seen = false;
int g_wait_ms = 0;  // how long an action waits for the client to see the answer
ztErrCode g_eit_result = 0;

void record(const char* what, U32 arg, const U8* d = nullptr, size_t n = 0) {
  std::unique_lock<std::mutex> lk(g_mu);
  g_cv.wait_for(lk, std::chrono::milliseconds(g_wait_ms), [] { return g_answer_seen; });
  g_calls.push_back({what, arg, d ? std::vector<U8>(d, d + n) : std::vector<U8>{}, g_answer_seen, hal::now_us()});
  g_cv.notify_all();
}

ZOVudi_Actions recording_actions() {
  ZOVudi_Actions a{};
  a.constructOutputEIT = [](U8 slot, const U8* d, U16 n) {
    record("eit", slot, d, n);
    std::lock_guard<std::mutex> lk(g_mu);
    return g_eit_result;
  };
  a.importConfig = []() -> U32 { record("import", 0); return 0; };
  a.exportConfig = []() -> ztErrCode { record("export", 0); return 0; };
  a.upgradeReceiveFile = [](const U8* d, U32 n) -> ztErrCode { record("receive", n, d, n); return 0; };
  a.upgradeInstall = [](const char* p) -> ztErrCode {
    record("install", 0, reinterpret_cast<const U8*>(p), strlen(p));
    return 0;
  };
  a.ftpUpgrade = [] { record("ftp", 0); };
  a.reboot = []() -> ztErrCode { record("reboot", 0); return 0; };
  a.networkTest = [](const char* t) -> ztErrCode {
    record("nettest", 0, reinterpret_cast<const U8*>(t), strlen(t));
    return 0;
  };
  a.setIP = [](U32 v) -> ztErrCode { record("ip", v); return 0; };
  a.setMask = [](U32 v) -> ztErrCode { record("mask", v); return 0; };
  a.setGateway = [](U32 v) -> ztErrCode { record("gateway", v); return 0; };
  // The EIT engine's wake-up descriptors and input TS counts, as the card installs them.
  a.wakeEitBuild = [](U8 slot) -> S32 { return Event_Write(EitEventFd[slot].load()); };
  a.setInputTSNum = [](U8 slot, U32 n) { u32InputTSNum[slot] = n; };
  a.sendErrorCodeToBB = [](U32 c) -> ztErrCode { record("uart", c); return 0; };
  return a;
}

std::vector<Call> calls() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_calls;
}

bool wait_calls(size_t n, int ms = 5000) {
  std::unique_lock<std::mutex> lk(g_mu);
  return g_cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return g_calls.size() >= n; });
}

void put_record(U8 slot, U32 ip, U8 function_type = BHV_OUTPUT) {
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = slot;
  r.u32IPAddress = ip;
  r.u8BoardFunctionType = function_type;
  ASSERT_EQ(Resource_setSlotResource(SLOT_BB, reinterpret_cast<const U8*>(&r), sizeof r, kBB), 0u);
}

std::vector<U8> record_bytes(U8 slot, U32 ip) {
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = slot;
  r.u32IPAddress = ip;
  r.u8BoardType = 0x11;
  const U8* p = reinterpret_cast<const U8*>(&r);
  return std::vector<U8>(p, p + sizeof r);
}

std::vector<U8> pattern(size_t n, U8 seed = 1) {
  std::vector<U8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<U8>(i * 31 + seed);
  return v;
}

std::vector<U8> le32(U32 v) { return {U8(v), U8(v >> 8), U8(v >> 16), U8(v >> 24)}; }
std::vector<U8> be32(U32 v) { return {U8(v >> 24), U8(v >> 16), U8(v >> 8), U8(v)}; }

// One request from card address from, claiming sender slot; the answer code, 0 when none.
U16 ask(U32 from, U8 slot, U16 cmd, const std::vector<U8>& payload = {}, U32 index = 0, U32 count = 1,
        U32 to = kOwn) {
  ZovudiFrame f;
  f.slot = slot;
  f.cmd = cmd;
  f.index = index;
  f.count = count;
  f.payload = payload;
  const Reply r = zt_sim::zovudi_request(from, to, f);
  return r.answered ? r.answer.cmd : 0;
}

// Pieces of a payload as a card sends them; the answer of each.
std::vector<U16> ask_pieces(U32 from, U8 slot, U16 cmd, const std::vector<U8>& payload) {
  return zt_sim::zovudi_send_pieces(from, kOwn, slot, cmd, payload);
}

// Whether a thread of this process other than the caller sleeps in a call that waits for a
// connection (the server thread in its accept).
bool server_waits_for_connection() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == std::to_string(gettid())) continue;
    std::ifstream f(task.path() / "syscall");
    long nr = -1;
    if (!(f >> nr)) continue;
    if (nr == SYS_accept4 || nr == SYS_accept || nr == SYS_poll || nr == SYS_ppoll) return true;
  }
  return false;
}

U64 eventfd_count(int fd) {
  U64 v = 0;
  return ::read(fd, &v, sizeof v) == sizeof v ? v : 0;
}

class ZOVudiServer : public ::testing::Test {
 protected:
  void SetUp() override {
    zt_sim::claim_loopback_net();
    hal::set_clock(&clock_);
    Status_SetSlotID(kOwnSlot);
    Resource_setBackBoardIpAddr(kBB);
    Resource_setSelfIpAddr(kOwn);
    put_record(kOutSlot, kOut);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    EitEventFd[kOutSlot] = wake_fd_;
    const ZOVudi_Actions a = recording_actions();
    ZOVudi_SetActions(&a);
    ASSERT_EQ(IPServer_Start(), 0u);
    ASSERT_TRUE(wait_serving(kOwn));
  }
  void TearDown() override {
    IPServer_Stop();
    ZOVudi_SetActions(nullptr);
    hal::set_clock(nullptr);
    ::close(wake_fd_);
  }
  static bool wait_serving(U32 addr) {
    for (int i = 0; i < 400; ++i) {
      if (ask(kBB, SLOT_BB, ZOVUDI_SEND_DONE_FLAG, {}, 0, 1, addr) == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  hal::VirtualClock clock_;
  int wake_fd_ = -1;
};

// ---------------------------------------------------------------- frame checks

TEST_F(ZOVudiServer, ShortBrokenOrSlowRequests) {
  // A wake-up first; then a request of 12 bytes gets answer 2 and does not repeat it.
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITEVENT), 1);
  std::vector<U8> bytes = zt_sim::zovudi_encode({kOutSlot, 0, ZOVUDI_SEND_EITEVENT, 0, 1, {}});
  bytes.resize(12);
  Reply r = zt_sim::zovudi_request(kOut, kOwn, bytes, true);
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(r.answer.cmd, ZOVUDI_DATA_ERROR);
  EXPECT_EQ(r.answer.slot, kOwnSlot);
  EXPECT_EQ(eventfd_count(wake_fd_), 1u);

  // A changed byte: answer 2.
  bytes = zt_sim::zovudi_encode({kOutSlot, 0, ZOVUDI_SEND_EITEVENT, 0, 1, {}});
  bytes[4] ^= 1;
  EXPECT_EQ(zt_sim::zovudi_request(kOut, kOwn, bytes).answer.cmd, ZOVUDI_DATA_ERROR);

  // A frame that arrives in two parts is read whole.
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(hal::net::bind(fd, kOut, 0), 0);
    ASSERT_EQ(hal::net::connect(fd, kOwn, 8000), 0);
    const std::vector<U8> whole = zt_sim::zovudi_encode({kOutSlot, 0, ZOVUDI_SEND_EITEVENT, 0, 1, {}});
    ASSERT_EQ(::send(fd, whole.data(), 10, 0), 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::send(fd, whole.data() + 10, whole.size() - 10, 0), static_cast<ssize_t>(whole.size() - 10));
    U8 ans[64];
    const ssize_t n = ::recv(fd, ans, sizeof ans, 0);
    ZovudiFrame a;
    ASSERT_TRUE(zt_sim::zovudi_decode(ans, n > 0 ? size_t(n) : 0, a));
    EXPECT_EQ(a.cmd, 1);
    ::close(fd);
  }
  EXPECT_EQ(eventfd_count(wake_fd_), 1u);

  // A peer that connects and sends nothing holds the server one receive time-out, then the
  // next request is served.
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(hal::net::connect(fd, kOwn, 8000), 0);
    EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_CMD_0208), 1);
    U8 ans[64];
    const ssize_t n = ::recv(fd, ans, sizeof ans, 0);  // the server's answer to the silent peer
    ZovudiFrame a;
    ASSERT_TRUE(zt_sim::zovudi_decode(ans, n > 0 ? size_t(n) : 0, a));
    EXPECT_EQ(a.cmd, ZOVUDI_DATA_ERROR);
    ::close(fd);
  }
}

// ---------------------------------------------------------------- command table

TEST_F(ZOVudiServer, SimpleCommandsAndUnknownCodes) {
  struct Case {
    U16 cmd;
    U16 answer;
  };
  const Case cases[] = {{ZOVUDI_NONE_CMD, 2}, {ZOVUDI_SEND_DONE_FLAG, 1}, {ZOVUDI_CMD_0208, 1}, {ZOVUDI_CMD_0F05, 1},
                        {0x1234, 2},          {0x0103, 2},                {0x0203, 2},         {0x0206, 2},
                        {0x0F07, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(ask(kBB, SLOT_BB, c.cmd), c.answer);
  }
}

// Actions of later modules that are not installed: the card cannot carry them out.
TEST_F(ZOVudiServer, CommandsWithoutTheirActionAnswerDataError) {
  ZOVudi_SetActions(nullptr);
  IPServer_Stop();  // restart so the server thread sees the cleared table
  ASSERT_EQ(IPServer_Start(), 0u);
  ASSERT_TRUE(wait_serving(kOwn));
  const std::vector<U8> list = le32(0);
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, list), 2);
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, pattern(100), 0, 2), 2);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_IP, pattern(16)), 2);
  for (U16 cmd : {ZOVUDI_SEND_BACKUPPARA, ZOVUDI_SEND_EXPORTPARA, ZOVUDI_REQ_REBOOT, ZOVUDI_SEND_NETTEST}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(ask(kBB, SLOT_BB, cmd), 2);
  }
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_FTPUPGRADE, be32(1000)), 2);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_UPGRADE, pattern(10)), 2);
  EXPECT_TRUE(calls().empty());
}

// Answer before or after the action, as the command table gives it.
TEST_F(ZOVudiServer, AnswersComeBeforeOrAfterTheActionAsTheTableSays) {
  struct Case {
    U16 cmd;
    std::vector<U8> payload;
    U32 from;
    U8 slot;
    bool before;
    std::vector<std::string> actions;
  };
  const std::vector<Case> cases = {
      {ZOVUDI_SEND_BACKUPPARA, {}, kBB, SLOT_BB, true, {"import"}},
      {ZOVUDI_SEND_EXPORTPARA, {}, kBB, SLOT_BB, true, {"export"}},
      {ZOVUDI_REQ_REBOOT, {}, kBB, SLOT_BB, true, {"reboot"}},
      {ZOVUDI_SEND_FTPUPGRADE, be32(123456), kBB, SLOT_BB, true, {"ftp"}},
      {ZOVUDI_SEND_UPGRADE, pattern(300), kBB, SLOT_BB, true, {"receive", "install"}},
      {ZOVUDI_SEND_NETTEST, {'-', 'c', ' ', 'x'}, kBB, SLOT_BB, false, {"nettest"}},
      {ZOVUDI_SEND_EITINFO, le32(0), kOut, kOutSlot, false, {"eit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    size_t n0;
    {
      std::lock_guard<std::mutex> lk(g_mu);
      g_answer_seen = false;
      g_wait_ms = c.before ? 5000 : 0;
      n0 = g_calls.size();
    }
    const uint64_t t0 = hal::now_us();
    const U16 answer = ask(c.from, c.slot, c.cmd, c.payload);
    size_t at_answer;
    {
      std::lock_guard<std::mutex> lk(g_mu);
      at_answer = g_calls.size();
      g_answer_seen = true;
    }
    g_cv.notify_all();
    EXPECT_EQ(answer, 1);
    ASSERT_TRUE(wait_calls(n0 + c.actions.size()));
    const std::vector<Call> got = calls();
    ASSERT_EQ(got.size(), n0 + c.actions.size());
    for (size_t i = 0; i < c.actions.size(); ++i) {
      EXPECT_EQ(got[n0 + i].what, c.actions[i]);
      EXPECT_EQ(got[n0 + i].answer_seen, c.before);
    }
    EXPECT_EQ(at_answer, c.before ? n0 : n0 + c.actions.size());
    if (c.cmd == ZOVUDI_REQ_REBOOT) {
      EXPECT_GE(got[n0].t_us - t0, 5000000u);
    }
    if (c.cmd == ZOVUDI_SEND_UPGRADE) {
      EXPECT_EQ(got[n0].data, c.payload);
      EXPECT_EQ(std::string(got[n0 + 1].data.begin(), got[n0 + 1].data.end()), "/var/volatile/upgradefile");
    }
    if (c.cmd == ZOVUDI_SEND_NETTEST) {
      EXPECT_EQ(got[n0].data, c.payload);
    }
  }
}

// The card's own actions: record, plug bitmap and wake-up are done when the answer comes;
// the input TS count and the clock follow their answer.
TEST_F(ZOVudiServer, OwnActionsOfTheCommandTable) {
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_RESOUR, record_bytes(7, zt_sim::card_addr(7))), 1);
  EXPECT_EQ(Resource_getBoardIPAddress(7), zt_sim::card_addr(7));
  EXPECT_EQ(Resource_getBoardType(7), 0x11u);

  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_SUBPLUGFLAG, {0x25, 0x00}), 1);  // slots 0, 2 and 5
  EXPECT_EQ(Status_GetSubBoardPlugStatus(), 0x0025);
  EXPECT_EQ(Resource_getBoardIPAddress(7), 0u);  // unplugged: refreshed away

  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITEVENT), 1);
  EXPECT_EQ(eventfd_count(wake_fd_), 1u);

  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_INPUTTSNUM, {9}), 1);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_SYSTIME, be32(1700000000)), 1);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_CMD_0208), 1);  // both actions are done by now
  EXPECT_EQ(u32InputTSNum[kOutSlot].load(), 9u);
  bool clock_set = false;
  for (const auto& argv : hal::command_journal()) clock_set |= !argv.empty() && argv[0] == "date";
  EXPECT_TRUE(clock_set);
}

// ---------------------------------------------------------------- who may send what

TEST_F(ZOVudiServer, SenderSlotMustMatchThePeerAddress) {
  const U32 stranger = zt_sim::card_addr(9);  // no record holds it
  struct Case {
    const char* name;
    U16 cmd;
    U8 slot;
    U32 from;
    std::vector<U8> payload;
    U16 answer;
  };
  const std::vector<Case> cases = {
      {"plug bitmap from the backboard", ZOVUDI_SEND_SUBPLUGFLAG, SLOT_BB, kBB, {0x64, 0}, 1},
      {"plug bitmap claiming 16 from a card", ZOVUDI_SEND_SUBPLUGFLAG, SLOT_BB, kOut, {0x20, 0}, 2},
      {"plug bitmap from slot 5 at the backboard's address", ZOVUDI_SEND_SUBPLUGFLAG, kOutSlot, kBB, {0x20, 0}, 2},
      {"clock from a stranger claiming 16", ZOVUDI_SEND_SYSTIME, SLOT_BB, stranger, be32(1), 2},
      {"IP change from slot 3", ZOVUDI_SEND_IP, 3, zt_sim::card_addr(3), pattern(16), 2},
      {"reboot from a card", ZOVUDI_REQ_REBOOT, kOutSlot, kOut, {}, 2},
      {"upgrade piece from a card", ZOVUDI_SEND_UPGRADE, kOutSlot, kOut, pattern(8), 2},
      {"wake-up from its card", ZOVUDI_SEND_EITEVENT, kOutSlot, kOut, {}, 1},
      {"wake-up claiming slot 5 from elsewhere", ZOVUDI_SEND_EITEVENT, kOutSlot, stranger, {}, 2},
      {"wake-up claiming slot 5 from the backboard", ZOVUDI_SEND_EITEVENT, kOutSlot, kBB, {}, 2},
      {"wake-up for slot 17", ZOVUDI_SEND_EITEVENT, 17, kOut, {}, 2},
      {"input TS count from its card", ZOVUDI_SEND_INPUTTSNUM, kOutSlot, kOut, {3}, 1},
      {"input TS count claiming slot 5 from elsewhere", ZOVUDI_SEND_INPUTTSNUM, kOutSlot, stranger, {3}, 2},
      {"EIT list claiming slot 5 from elsewhere", ZOVUDI_SEND_EITINFO, kOutSlot, stranger, le32(0), 2},
      {"EIT list of a slot without an address", ZOVUDI_SEND_EITINFO, 9, stranger, le32(0), 2},
      {"card record from the card", ZOVUDI_SEND_RESOUR, kOutSlot, kOut, record_bytes(kOutSlot, kOut), 1},
      {"card record from the backboard", ZOVUDI_SEND_RESOUR, SLOT_BB, kBB, record_bytes(6, zt_sim::card_addr(6)), 1},
      {"record of slot 6 from slot 5's card", ZOVUDI_SEND_RESOUR, kOutSlot, kOut, record_bytes(6, kOut), 2},
      {"backboard record from a card", ZOVUDI_SEND_RESOUR, SLOT_BB, kOut, record_bytes(SLOT_BB, kOut), 2},
      {"backboard record from the backboard", ZOVUDI_SEND_RESOUR, SLOT_BB, kBB, record_bytes(SLOT_BB, kBB), 1},
      {"record of slot 17", ZOVUDI_SEND_RESOUR, SLOT_BB, kBB, record_bytes(17, kBB), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(c.from, c.slot, c.cmd, c.payload), c.answer);
  }
  // Only the accepted requests acted.
  EXPECT_EQ(Status_GetSubBoardPlugStatus(), 0x64);
  EXPECT_EQ(eventfd_count(wake_fd_), 1u);
  EXPECT_EQ(Resource_getBoardIPAddress(6), zt_sim::card_addr(6));
  EXPECT_TRUE(calls().empty());
}

TEST_F(ZOVudiServer, FixedSizePayloadsAreChecked) {
  struct Case {
    U16 cmd;
    U8 slot;
    U32 from;
    size_t wrong, right;
  };
  const Case cases[] = {
      {ZOVUDI_SEND_RESOUR, SLOT_BB, kBB, 1000, 1024}, {ZOVUDI_SEND_SUBPLUGFLAG, SLOT_BB, kBB, 3, 2},
      {ZOVUDI_SEND_SUBPLUGFLAG, SLOT_BB, kBB, 1, 2},  {ZOVUDI_SEND_INPUTTSNUM, kOutSlot, kOut, 0, 1},
      {ZOVUDI_SEND_SYSTIME, SLOT_BB, kBB, 3, 4},       {ZOVUDI_SEND_IP, SLOT_BB, kBB, 15, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    std::vector<U8> wrong(c.wrong, 0);
    EXPECT_EQ(ask(c.from, c.slot, c.cmd, wrong), ZOVUDI_DATA_ERROR);
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(Status_GetSubBoardPlugStatus(), 0);
}

// ---------------------------------------------------------------- output EIT lists

TEST_F(ZOVudiServer, ListOf2500BytesArrivesWholeOverTwoFrames) {
  const std::vector<U8> list = pattern(2500);
  EXPECT_EQ(ask_pieces(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, list), (std::vector<U16>{1, 1}));
  std::vector<Call> got = calls();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].what, "eit");
  EXPECT_EQ(got[0].arg, kOutSlot);
  EXPECT_EQ(got[0].data, list);

  // Refused by the EIT records: 0x813, in one frame as in two.
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_eit_result = 4;
  }
  EXPECT_EQ(ask_pieces(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, list), (std::vector<U16>{1, 0x813}));
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, pattern(365)), 0x813);
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_eit_result = 0;
  }
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, pattern(364)), 1);
  EXPECT_EQ(calls().back().data, pattern(364));
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, pattern(364), 0, 0), 2);  // no piece count: no list
}

// With the EIT engine's own list handling installed, as the card runs it.
TEST_F(ZOVudiServer, ListInTwoFramesReplacesTheSlotsOutputRecords) {
  ZOVudi_Actions a = recording_actions();
  a.constructOutputEIT = EIT_ConstructOutputEIT;
  ZOVudi_SetActions(&a);
  std::filesystem::create_directories(hal::path("/zentor_data"));  // where the lists are saved
  IPServer_Stop();
  ASSERT_EQ(IPServer_Start(), 0u);
  ASSERT_TRUE(wait_serving(kOwn));
  const auto list_of = [](U32 n, U16 first_service) {
    std::vector<U8> list = le32(n);
    for (U32 i = 0; i < n; ++i) {
      Output_EIT r;
      memset(&r, 0, sizeof r);
      r.u8Enable = 1;
      r.u8SlotID = kOutSlot;
      r.u16ServiceID = static_cast<U16>(first_service + i);
      const U8* p = reinterpret_cast<const U8*>(&r);
      list.insert(list.end(), p, p + sizeof r);
    }
    return list;
  };
  const auto services = [] {
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    std::vector<U16> out;
    const OutputEITInfo* info = EIT_GetOutputEitInfo(kOutSlot);
    for (U32 i = 0; info && i < info->u32OutputEITNumber; ++i) out.push_back(info->pOutputEIT[i].u16ServiceID);
    return out;
  };
  // 13 records: 2344 bytes, two frames of 1400 and 944.
  EXPECT_EQ(ask_pieces(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, list_of(13, 100)), (std::vector<U16>{1, 1}));
  std::vector<U16> want(13);
  for (U16 i = 0; i < 13; ++i) want[i] = static_cast<U16>(100 + i);
  EXPECT_EQ(services(), want);
  // The next list replaces it.
  EXPECT_EQ(ask_pieces(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, list_of(9, 200)), (std::vector<U16>{1, 1}));
  EXPECT_EQ(services().size(), 9u);
  EXPECT_EQ(services().front(), 200);
  // 2500 bytes are no count and whole records: refused with 0x813, the list stays.
  EXPECT_EQ(ask_pieces(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, pattern(2500)), (std::vector<U16>{1, 0x813}));
  EXPECT_EQ(services().size(), 9u);
}

TEST_F(ZOVudiServer, ReassemblyOrderBoundsAndStaleTransfers) {
  const std::vector<U8> a = pattern(1400, 1), b = pattern(1400, 2), c = pattern(600, 3);
  // A second piece without a first.
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, c, 1, 2), 0x507);
  // A third piece after a missing second: 0x508, the entry is gone.
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, a, 0, 3), 1);
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, c, 2, 3), 0x508);
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, b, 1, 3), 0x507);
  // A piece sent again (its answer lost) is acknowledged once and stored once.
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, a, 0, 2), 1);
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, a, 0, 2), 1);
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, c, 1, 2), 1);
  ASSERT_EQ(calls().size(), 1u);
  std::vector<U8> want = a;
  want.insert(want.end(), c.begin(), c.end());
  EXPECT_EQ(calls()[0].data, want);
  // A transfer started again from piece 0 replaces the stale one.
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, a, 0, 2), 1);
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, b, 0, 2), 1);
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, c, 1, 2), 1);
  want = b;
  want.insert(want.end(), c.begin(), c.end());
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[1].data, want);
  // Past the 5120 bytes of an entry: 0x508 and the entry freed.
  const std::vector<U8> big = pattern(5600);
  EXPECT_EQ(ask_pieces(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, big), (std::vector<U16>{1, 1, 1, 0x508}));
  EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, c, 3, 4), 0x507);
  EXPECT_EQ(calls().size(), 2u);
  // Exactly 5120 bytes fit.
  EXPECT_EQ(ask_pieces(kOut, kOutSlot, ZOVUDI_SEND_EITINFO, pattern(5120)), (std::vector<U16>{1, 1, 1, 1}));
  EXPECT_EQ(calls().back().data.size(), 5120u);
}

TEST_F(ZOVudiServer, FifteenOpenTransfersFillTheTable) {
  for (U8 s = 0; s < 16; ++s) put_record(s, zt_sim::card_addr(s));
  Resource_setSelfIpAddr(kOwn);
  // Multi-piece frames of commands that take none are refused and hold no entry.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(ask(kOut, kOutSlot, ZOVUDI_SEND_EITEVENT, {}, 0, 2), 2);
  for (U8 s = 0; s < 15; ++s) EXPECT_EQ(ask(zt_sim::card_addr(s), s, ZOVUDI_SEND_EITINFO, pattern(10), 0, 2), 1);
  EXPECT_EQ(ask(zt_sim::card_addr(15), 15, ZOVUDI_SEND_EITINFO, pattern(10), 0, 2), 0x507);
  EXPECT_EQ(ask(zt_sim::card_addr(15), 15, ZOVUDI_SEND_EITINFO, pattern(10), 1, 2), 0x507);
  // A completed transfer frees its entry for the next one.
  EXPECT_EQ(ask(zt_sim::card_addr(4), 4, ZOVUDI_SEND_EITINFO, pattern(10), 1, 2), 1);
  EXPECT_EQ(ask(zt_sim::card_addr(15), 15, ZOVUDI_SEND_EITINFO, pattern(10), 0, 2), 1);
}

// Transfers that stopped moving give way to new ones when the table is full, after a minute
// without a piece; a transfer that keeps moving keeps its entry.
TEST_F(ZOVudiServer, AbandonedTransfersGiveWayAfterAMinute) {
  for (U8 s = 0; s < 16; ++s) put_record(s, zt_sim::card_addr(s));
  const auto piece = [](U8 slot, U32 index, U32 count) {
    return ask(zt_sim::card_addr(slot), slot, ZOVUDI_SEND_EITINFO, pattern(10, slot), index, count);
  };
  EXPECT_EQ(piece(0, 0, 2), 1);  // the oldest
  clock_.advance(1'000'000);
  for (U8 s = 1; s < 15; ++s) EXPECT_EQ(piece(s, 0, 3), 1);
  EXPECT_EQ(piece(15, 0, 2), 0x507);
  clock_.advance(30'000'000);
  EXPECT_EQ(piece(4, 1, 3), 1);  // slot 4 keeps moving
  clock_.advance(28'999'999);
  EXPECT_EQ(piece(15, 0, 2), 0x507);  // slot 0 idle for just under a minute
  clock_.advance(1);
  EXPECT_EQ(piece(15, 0, 2), 1);  // takes slot 0's entry
  EXPECT_EQ(piece(15, 1, 2), 1);
  EXPECT_EQ(piece(0, 1, 2), 0x507);  // slot 0's transfer is gone
  EXPECT_EQ(piece(4, 2, 3), 1);
  const std::vector<Call> got = calls();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].arg, 15u);
  EXPECT_EQ(got[1].arg, 4u);
  EXPECT_EQ(got[1].data.size(), 30u);
}

// ---------------------------------------------------------------- upgrade and debug pieces

TEST_F(ZOVudiServer, UpgradeInPieces) {
  const auto send_image = [](const std::vector<U8>& image) {
    return zt_sim::zovudi_send_pieces(kBB, kOwn, SLOT_BB, ZOVUDI_SEND_UPGRADE, image);
  };
  const std::vector<U8> image = pattern(3000);
  EXPECT_EQ(send_image(image), (std::vector<U16>{1, 1, 1}));
  ASSERT_TRUE(wait_calls(2));
  EXPECT_EQ(calls()[0].what, "receive");
  EXPECT_EQ(calls()[0].data, image);
  EXPECT_EQ(calls()[1].what, "install");
  EXPECT_EQ(g_isUpgrading.load(), 0);

  // Out of order: every piece answered 1, nothing installed.
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_UPGRADE, pattern(1400), 0, 3), 1);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_UPGRADE, pattern(1400), 2, 3), 1);
  // A piece count whose buffer would be absurd: refused without harm.
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_UPGRADE, pattern(1400), 0, 0xFFFFFFFFu), 1);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_UPGRADE, pattern(1400), 1, 0xFFFFFFFFu), 1);
  // A piece whose index is beyond its count, or whose count changed mid-transfer.
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_UPGRADE, pattern(1400), 0, 3), 1);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_UPGRADE, pattern(1400), 1, 2), 1);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_UPGRADE, pattern(1400), 0, 3), 1);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_UPGRADE, pattern(1400), 1, 3), 1);
  // Restarted from piece 0: only the new transfer is installed.
  const std::vector<U8> second = pattern(2000, 9);
  EXPECT_EQ(send_image(second), (std::vector<U16>{1, 1}));
  ASSERT_TRUE(wait_calls(4));
  EXPECT_EQ(calls().size(), 4u);
  EXPECT_EQ(calls()[2].data, second);
}

TEST_F(ZOVudiServer, DebugDataHasItsOwnBoundedBuffer) {
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_DATA, pattern(1400), 0, 3), 1);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_DATA, pattern(1400), 1, 3), 1);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_DATA, pattern(1), 2, 3), ZOVUDI_DATA_ERROR);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_DATA, pattern(1400), 0, 2), 1);  // piece 0 starts afresh
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_DATA, pattern(1400), 1, 2), 1);
  // An upgrade in between does not move the debug buffer's level, nor the reverse.
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_DATA, pattern(1000), 0, 3), 1);
  EXPECT_EQ(zt_sim::zovudi_send_pieces(kBB, kOwn, SLOT_BB, ZOVUDI_SEND_UPGRADE, pattern(2500)),
            (std::vector<U16>{1, 1}));
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_DATA, pattern(1400), 1, 3), 1);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_DATA, pattern(400), 2, 3), 1);
  ASSERT_TRUE(wait_calls(2));
  EXPECT_EQ(calls()[0].data.size(), 2500u);
}

// ---------------------------------------------------------------- IP change

TEST_F(ZOVudiServer, IpChangeFromTheBackboard) {
  ZovudiPeer backboard(kBB);
  ASSERT_TRUE(backboard.start());
  const U32 newOwn = 0xC0A80163u;  // 192.168.1.99
  std::vector<U8> payload = le32(kBB);
  for (U32 v : {newOwn, 0xFFFFFF00u, 0xC0A80101u}) {
    const auto b = le32(v);
    payload.insert(payload.end(), b.begin(), b.end());
  }
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_SEND_IP, payload), 1);
  // The own record goes to the backboard from the new address.
  ASSERT_TRUE(backboard.wait_for(1));
  const auto got = backboard.received()[0];
  EXPECT_EQ(got.frame.cmd, ZOVUDI_SEND_RESOUR);
  EXPECT_EQ(got.peer, newOwn);
  std::vector<std::string> what;
  for (const Call& c : calls()) what.push_back(c.what);
  EXPECT_EQ(what, (std::vector<std::string>{"ip", "mask", "gateway"}));
  EXPECT_EQ(calls()[0].arg, newOwn);
  EXPECT_EQ(calls()[1].arg, 0xFFFFFF00u);
  EXPECT_EQ(Resource_getSelfIpAddr(), newOwn);
  // The server, bound to every address, is reached at the new one, and no longer at the old.
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_CMD_0208, {}, 0, 1, newOwn), 1);
  EXPECT_EQ(zt_sim::zovudi_request(kBB, kOwn, ZovudiFrame{}).connected, false);
}

// The own address changes while the server waits for a connection (as the start-up's UART
// exchange may change it): the next request to the new address is served at once.
TEST_F(ZOVudiServer, OwnAddressChangeWhileWaitingMovesTheServer) {
  const U32 newOwn = zt_sim::card_addr(12);
  EXPECT_TRUE(zt_test::wait_real(server_waits_for_connection));
  Resource_setSelfIpAddr(newOwn);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_CMD_0208, {}, 0, 1, newOwn), 1);
  EXPECT_EQ(zt_sim::zovudi_request(kBB, kOwn, ZovudiFrame{}).connected, false);
  Resource_setSelfIpAddr(kOwn);
  EXPECT_EQ(ask(kBB, SLOT_BB, ZOVUDI_CMD_0208), 1);
}

// ---------------------------------------------------------------- stop hook

// A server thread that cannot end (here: held in a network test) makes the stop fail within
// its bound, with an error in the log, instead of hanging the caller.
TEST_F(ZOVudiServer, StopThatCannotEndTheThreadFailsLoudly) {
  static std::mutex mu;
  static std::condition_variable cv;
  static bool inside = false, release = false;
  ZOVudi_Actions a = recording_actions();
  a.networkTest = [](const char*) -> ztErrCode {
    std::unique_lock<std::mutex> lk(mu);
    inside = true;
    cv.notify_all();
    cv.wait(lk, [] { return release; });
    return 0;
  };
  ZOVudi_SetActions(&a);
  Reply reply;
  std::thread asker([&] {
    ZovudiFrame f;
    f.slot = SLOT_BB;
    f.cmd = ZOVUDI_SEND_NETTEST;
    f.count = 1;
    f.payload = {'x'};
    reply = zt_sim::zovudi_request(kBB, kOwn, zt_sim::zovudi_encode(f), false, 60000);
  });
  bool held;
  {
    std::unique_lock<std::mutex> lk(mu);
    held = cv.wait_for(lk, std::chrono::seconds(30), [] { return inside; });
  }
  EXPECT_TRUE(held);
  hal::clear_console_capture();
  hal::set_console_capture(true);  // the log is not set up here: its lines go to the console
  EXPECT_EQ(IPServer_Stop(100), static_cast<ztErrCode>(ZT_ERR_ZOVUDI_TIME_OUT));
  hal::set_console_capture(false);
  EXPECT_NE(hal::console_capture().find("IP communication thread still running 100 ms after the stop"),
            std::string::npos);
  {
    std::lock_guard<std::mutex> lk(mu);
    release = true;
  }
  cv.notify_all();
  asker.join();
  EXPECT_EQ(reply.answered ? reply.answer.cmd : 0, 1);
  EXPECT_EQ(IPServer_Stop(), 0u);  // the thread, free again, ends
}

}  // namespace
