// eitcard's web start: per-slot directories, its request table, the server thread started and
// stopped, and the monitor on a manual virtual clock against a real listening socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Common/err.h"
#include "Common/user/user.h"
#include "CommonModules/System/ztsys.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "sandbox.h"
#include "web_config.h"
#include "web_login.h"
#include "web_server.h"
#include "web_start.h"
#include "zovudi_peer.h"

namespace {

const uint16_t kPort = 18091;

std::string link_target(const std::string& card_path) {
  char buf[4096];
  const ssize_t n = readlink(hal::path(card_path).c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

ino_t inode(const std::string& card_path) {
  struct stat st;
  return lstat(hal::path(card_path).c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(WebSlotDirs, OneDirectoryPerChassisTypeWithItsProxyLink) {
  mkdir(hal::path("/zentor_app").c_str(), 0755);
  mkdir(hal::path(WEB_ROOT_PATH).c_str(), 0755);
  // Hardware slot, its directory under chassis type 0, and under type 1 (255: no UI slot).
  struct Case {
    U8 slot;
    const char* type0;
    const char* type1;
  };
  for (const Case& c : {Case{5, "5", "255"}, Case{8, "8", "2"}, Case{16, "16", "16"}}) {
    SCOPED_TRACE(c.slot);
    Status_SetSlotID(c.slot);
    EXPECT_EQ(web_CreateSlotDirs(), 0);
    for (const char* n : {c.type0, c.type1}) {
      const std::string dir = std::string(WEB_ROOT_PATH) + n;
      struct stat st;
      ASSERT_EQ(lstat(hal::path(dir).c_str(), &st), 0) << dir;
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(link_target(dir + "/proxy"), hal::path(WEB_ROOT_PATH));
    }
    // A second start leaves what is there as it is.
    const ino_t dir = inode(std::string(WEB_ROOT_PATH) + c.type0);
    const ino_t link = inode(std::string(WEB_ROOT_PATH) + c.type0 + "/proxy");
    EXPECT_EQ(web_CreateSlotDirs(), 0);
    EXPECT_EQ(inode(std::string(WEB_ROOT_PATH) + c.type0), dir);
    EXPECT_EQ(inode(std::string(WEB_ROOT_PATH) + c.type0 + "/proxy"), link);
  }
  // A file from the pages' installation where a link would go stays.
  Status_SetSlotID(9);
  zt_test::write_file(std::string(WEB_ROOT_PATH) + "9/proxy", "x");
  web_CreateSlotDirs();
  EXPECT_EQ(zt_test::read_file(std::string(WEB_ROOT_PATH) + "9/proxy"), "x");
  EXPECT_EQ(link_target(std::string(WEB_ROOT_PATH) + "1/proxy"), hal::path(WEB_ROOT_PATH));
}

TEST(WebTable, LoginFirstAndRowsWithoutHandlerAnswerAsUnknown) {
  ASSERT_STREQ(arstWEBComm[0].pcStr, "Login.w");
  zt_test::write_file(LOGIN_CONFIG_FILE_PATH, "");
  ASSERT_EQ(user_AddUser("admin", "goodpass"), ZT_SUCCESS);
  web_LoginReset();
  WebApi api;
  api.table = arstWEBComm;
  api.tokenValid = web_TokenValid;
  web_SetApi(api);
  std::string out;
  WebRequest req{"POST", "/Login.w", "{\"username\":\"admin\",\"password\":\"goodpass\"}"};
  ASSERT_EQ(web_ProcessData(&out, req), ZT_SUCCESS);
  EXPECT_NE(out.find("\"token\""), std::string::npos) << out;
  // The rest of the table waits for its handlers: a 404 without a body, and no later row
  // takes the request meanwhile.
  size_t rows = 0;
  for (const WEBInterface* r = arstWEBComm + 1; r->pcStr[0] != '\0'; ++r, ++rows) {
    if (r->pfProcess != nullptr) continue;
    out.clear();
    req.path = std::string("/") + r->pcStr;
    EXPECT_EQ(web_ProcessData(&out, req), ZT_ERR_WEB_NOTEXIST) << r->pcStr;
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(rows, 17u);
  // "GetModules" has no suffix: the row serves "GetModules.w" as well.
  out.clear();
  req.path = "/GetModules.w";
  EXPECT_EQ(web_ProcessData(&out, req), ZT_SUCCESS);
  EXPECT_NE(out.find("\"modulelist\""), std::string::npos) << out;
}

class WebStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zt_sim::claim_loopback_net();
    hal::net::set_own_addr(zt_sim::card_addr(5));
    Status_SetSlotID(5);
    zt_test::write_file(std::string(WEB_ROOT_PATH) + "index.html", "<p>hi</p>");
    zt_test::write_file(WEB_CONFIG_FILE_PATH,
                        "server.document-root = \"/zentor_app/web\"\nserver.port = " + std::to_string(kPort) + "\n");
  }
  void TearDown() override {
    EXPECT_TRUE(web_Stop());
    hal::set_clock(nullptr);
  }
  static bool start() {
    return web_Start() == 0 && zt_test::wait_real([] { return lighttpd_isServerWorking() != 0; });
  }
  int connect_server() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(kPort);
    uint32_t wire = 0;
    hal::net::to_wire(zt_sim::card_addr(5), wire);
    EXPECT_EQ(inet_pton(AF_INET, hal::net::addr_to_string(wire).c_str(), &sa.sin_addr), 1);
    if (ntohl(sa.sin_addr.s_addr) >> 24 != 127u) {  // loopback only
      ADD_FAILURE() << "not a loopback address";
      close(fd);
      return -1;
    }
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    fds_.push_back(fd);
    return fd;
  }
  ~WebStartTest() override {
    for (int fd : fds_) close(fd);
  }
  std::vector<int> fds_;
};

TEST_F(WebStartTest, IdleServerIsLeftAloneAndStopsAndStartsAgain) {
  hal::VirtualClock clock(true);
  hal::set_clock(&clock);
  ASSERT_TRUE(start());
  EXPECT_EQ(link_target(std::string(WEB_ROOT_PATH) + "255/proxy"), hal::path(WEB_ROOT_PATH));
  const uint64_t t0 = clock.now_us();
  EXPECT_EQ(web_GetHttpRequestCount(), 0);
  EXPECT_EQ(web_MonitorServer(), 0);
  EXPECT_EQ(clock.now_us(), t0);  // no second look
  ASSERT_TRUE(web_Stop());
  EXPECT_TRUE(lighttpd_isServerClose());
  EXPECT_EQ(web_GetHttpRequestCount(), 0);
  ASSERT_TRUE(start());  // the same port again
  EXPECT_EQ(web_ServerPort(), kPort);
}

TEST_F(WebStartTest, StopAndRestartFromAnotherThread) {
  ASSERT_TRUE(start());
  bool stopped = false, started = false;
  std::thread other([&] {
    stopped = web_Stop();
    started = start();
  });
  other.join();
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(started);
  EXPECT_EQ(web_ServerPort(), kPort);
  // The test thread stops what the other one started (TearDown).
}

// The monitor's clock: manual virtual time that counts the sleeps begun, so that a test
// advances it only while the monitor is inside the sleep it expects.
class CountingClock final : public hal::Clock {
 public:
  uint64_t now_us() override { return v_.now_us(); }
  void sleep_us(uint64_t us) override {
    ++calls_;
    v_.sleep_us(us);
  }
  time_t wall_time() override { return v_.wall_time(); }
  // Waits until the n-th sleep has begun, then moves time on by us.
  bool wake_sleep(int n, uint64_t us) {
    if (!zt_test::wait_real([&] { return calls_.load() == n && v_.sleepers() == 1; })) return false;
    v_.advance(us);
    return true;
  }
  int calls() const { return calls_.load(); }
  // Lets every sleeper go (a failed test still ends).
  void release() { v_.set_auto_advance(true); }

 private:
  hal::VirtualClock v_{false};
  std::atomic<int> calls_{0};
};

class WebMonitorTest : public WebStartTest {
 protected:
  // Starts the server and holds its thread inside a login: the user list is a pipe that the
  // test has opened for writing and writes nothing into. Then queues clients behind it.
  // Returns the pipe's write end; closing it lets the login (and the thread) go on.
  int start_held(int queued) {
    hal::set_clock(&clock_);
    users_ = hal::path(LOGIN_CONFIG_FILE_PATH);
    zt_test::write_file(LOGIN_CONFIG_FILE_PATH, "");
    unlink(users_.c_str());
    EXPECT_EQ(mkfifo(users_.c_str(), 0600), 0);
    EXPECT_TRUE(start());
    const int c = connect_server();
    const std::string body = "{\"username\":\"admin\",\"password\":\"x\"}";
    const std::string req = "POST /Login.w HTTP/1.1\r\nHost: card\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(write(c, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    int writer = -1;
    EXPECT_TRUE(zt_test::wait_real([&] {
      writer = open(users_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return writer >= 0;
    }));
    for (int i = 0; i < queued; ++i) connect_server();
    EXPECT_TRUE(zt_test::wait_real([&] { return web_GetHttpRequestCount() == queued; }));
    writer_ = writer;
    return writer;
  }
  // Runs the monitor on a thread of its own; its result goes to result_.
  void run_monitor() {
    monitor_ = std::thread([this] { result_ = web_MonitorServer(); });
  }
  void join_monitor() {
    if (monitor_.joinable()) monitor_.join();
  }
  void close_writer() {
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
  }
  void TearDown() override {
    clock_.release();
    close_writer();
    join_monitor();
    WebStartTest::TearDown();
    unlink(users_.c_str());
  }
  CountingClock clock_;
  std::string users_;
  int writer_ = -1;
  std::thread monitor_;
  S32 result_ = -1;
};

TEST_F(WebMonitorTest, RestartsAServerWhoseQueueBacksUp) {
  start_held(3);
  run_monitor();
  ASSERT_TRUE(clock_.wake_sleep(1, WEB_MONITOR_RECHECK_US));  // still 3: the server is told to stop
  ASSERT_TRUE(zt_test::wait_real([&] { return clock_.calls() == 2; }));
  EXPECT_EQ(lighttpd_isServerWorking(), 0);
  EXPECT_EQ(lighttpd_isServerClose(), 0);
  close_writer();  // the login ends, and with it the old server
  ASSERT_TRUE(zt_test::wait_real([] { return lighttpd_isServerClose() != 0; }));
  ASSERT_TRUE(clock_.wake_sleep(2, WEB_MONITOR_CLOSE_CHECK_US));
  join_monitor();
  EXPECT_EQ(result_, 3);
  EXPECT_EQ(clock_.calls(), 2);
  ASSERT_TRUE(zt_test::wait_real([] { return lighttpd_isServerWorking() != 0; }));
  EXPECT_EQ(web_ServerPort(), kPort);
  EXPECT_EQ(web_GetHttpRequestCount(), 0);
}

TEST_F(WebMonitorTest, GivesUpOnAServerThatDoesNotClose) {
  start_held(1);
  run_monitor();
  ASSERT_TRUE(clock_.wake_sleep(1, WEB_MONITOR_RECHECK_US));
  for (int i = 0; i < WEB_MONITOR_CLOSE_CHECKS; ++i) ASSERT_TRUE(clock_.wake_sleep(2 + i, WEB_MONITOR_CLOSE_CHECK_US));
  join_monitor();
  EXPECT_EQ(result_, 4);
  EXPECT_EQ(lighttpd_isServerWorking(), 0);  // the stop flags stay set
  EXPECT_EQ(lighttpd_isServerClose(), 0);
  close_writer();  // web_Stop (TearDown) now sees the thread end
}

TEST_F(WebMonitorTest, QueueThatEmptiesBeforeTheSecondLookRestartsNothing) {
  start_held(1);
  run_monitor();
  ASSERT_TRUE(zt_test::wait_real([&] { return clock_.calls() == 1; }));
  close_writer();  // the server takes the queued client meanwhile
  ASSERT_TRUE(zt_test::wait_real([] { return web_GetHttpRequestCount() == 0; }));
  ASSERT_TRUE(clock_.wake_sleep(1, WEB_MONITOR_RECHECK_US));
  join_monitor();
  EXPECT_EQ(result_, 0);
  EXPECT_NE(lighttpd_isServerWorking(), 0);
}

}  // namespace
