// The web log page: the real-time log ring behind the log core's custom output, the six log
// requests, and the log export fetched over HTTP and read back by GNU tar.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Common/user/user.h"
#include "CommonModules/Log/log.h"
#include "Log/zt_log.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/net.h"
#include "web_config.h"
#include "web_log.h"
#include "web_login.h"
#include "web_page_fixture.h"
#include "web_server.h"
#include "zovudi_peer.h"

using web_page::body;
using web_page::call;
using web_page::Reply;

namespace {

// The slot this process takes itself for. The export tests store their board record under it, and
// its descriptor names the archive.
constexpr U8 kOwnSlot = 5;

// Switches one output of the log core by name. Table entries without a name are skipped, and a
// mode that is not in the table changes nothing and reports nothing, so a misspelt name would go
// unnoticed here.
void set_output_mode(const char* mode, U8 on) {
  for (LogTableEntry_t& e : Log_GetLogCtrlParams()->arstOutputMode) {
    const char* n = e.pName.load();
    if (n != nullptr && strcmp(n, mode) == 0) e.u8Enable = on;
  }
}

// Starts the log core on a virtual clock with default parameters, the web hooks registered and an
// empty ring. Messages then go in through log_printf and come out through GetLog.w.
class WebLog : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    ASSERT_EQ(ZTLog_Init(), 0);
    Log_ResetParams();
    web_RegisterLogHooks();
    // Cleared after the hooks are registered, so lines logged during the set-up do not upset the
    // exact entry counts in the tests.
    web_ClearRealTimeLog();
    web_page::install_table();
    Status_SetSlotID(kOwnSlot);
  }
  void TearDown() override {
    ZTLog_DeInit();
    // The clock is a member of the fixture, so the global pointer to it must be dropped before the
    // fixture dies, and after the log core has shut down.
    hal::set_clock(nullptr);
  }
  // "log_content" of a GetLog.w reply as (time, level, text).
  struct Entry {
    double time;
    int level;
    std::string text;
  };
  // Turns the reply's list into plain values that outlive the reply. A missing "log_content" gives
  // an empty vector just like an empty list, so an empty result alone does not prove that the
  // request succeeded.
  static std::vector<Entry> content(const Reply& r) {
    std::vector<Entry> out;
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(r.data(), "log_content");
    const cJSON* e = nullptr;
    cJSON_ArrayForEach(e, list) {
      out.push_back({cJSON_GetObjectItemCaseSensitive(e, "time")->valuedouble,
                     cJSON_GetObjectItemCaseSensitive(e, "level")->valueint,
                     cJSON_GetObjectItemCaseSensitive(e, "log")->valuestring});
    }
    return out;
  }
  hal::VirtualClock clock_{true};
};

TEST_F(WebLog, RingHoldsTheNewest200OldestFirstAndGetLogEmptiesIt) {
  // Of the 250 messages the ring keeps the last 200, numbers 50 to 249, so entry i must carry
  // number 50 + i.
  for (int i = 0; i < 250; ++i) log_printf("INFO", "SYS", "[%s:%d] message %d!\n", "f", 1, i);
  const Reply r = call("GetLog.w", body("\"prelasttime\":0"));
  ASSERT_EQ(r.rc, ZT_SUCCESS);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.description(), "SUCCESS");
  const std::vector<Entry> got = content(r);
  ASSERT_EQ(got.size(), 200u);
  for (size_t i = 0; i < got.size(); ++i) {
    // As the log core finished it: trailing "!" and newline gone.
    EXPECT_EQ(got[i].text, "[f:1] message " + std::to_string(50 + i));
    EXPECT_EQ(got[i].level, 1);
    EXPECT_EQ(got[i].time, static_cast<double>(clock_.wall_time()));
  }
  char* setting = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(r.data(), "log_setting"));
  // These are the defaults after Log_ResetParams. Because DEBUG is off, the request's own debug
  // line stays out of the entry counts in the tests that do not enable it.
  EXPECT_STREQ(setting, "{\"error\":1,\"warning\":1,\"info\":1,\"debug\":0}");
  cJSON_free(setting);

  // The first GetLog.w already took the entries, so a second one finds nothing.
  const Reply again = call("GetLog.w", body("\"prelasttime\":1766000000"));
  EXPECT_EQ(again.code(), 0);
  EXPECT_TRUE(content(again).empty());
}

TEST_F(WebLog, EntriesCarryLevelNumberTimeAndAtMost255Characters) {
  // DEBUG is off by default and would otherwise be missing from the four levels below.
  Log_SetLevelEnable("DEBUG", 1);
  // The order matters: the position in the array is the level number expected in the reply, from 0
  // for DEBUG to 3 for ERROR.
  const char* levels[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
  for (const char* l : levels) log_printf(l, "SYS", "%s", l);
  const std::string longer(300, 'x');
  // Goes straight to the ring without passing the log core, so the cut from 300 to 255 characters
  // is the ring's own.
  web_AddRealTimeLog("ERROR", "SYS", longer.c_str());
  const std::vector<Entry> got = content(call("GetLog.w", body("\"prelasttime\":0")));
  // The request's own DEBUG line comes before it takes the ring.
  ASSERT_EQ(got.size(), 6u);
  // rfind with position 0 tests for a prefix. The line number that follows in the message is left
  // open.
  EXPECT_EQ(got[5].text.rfind("[web_processGetLog:", 0), 0u) << got[5].text;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].level, i);
    EXPECT_EQ(got[i].text, levels[i]);
  }
  EXPECT_EQ(got[4].text, std::string(255, 'x'));
}

TEST_F(WebLog, TimeIsTheClockValueSignExtended) {
  // A clock standing at a moment whose value no longer fits a signed 32-bit integer.
  struct Late final : hal::Clock {
    uint64_t now_us() override { return 1; }
    void sleep_us(uint64_t) override {}
    time_t wall_time() override { return static_cast<time_t>(0x80000010u); }  // past January 2038
  } late;
  hal::set_clock(&late);
  web_AddRealTimeLog("INFO", "SYS", "late");
  RealTimeLogEntry_t all[WEB_REALTIME_LOG_NUM];
  ASSERT_EQ(Web_RealTimeLogRead(0, 0, all), 1u);
  // The low 32 bits are taken as signed: 0x80000010 becomes -2147483648 + 16 = -2147483632, not
  // 2147483664.
  EXPECT_EQ(all[0].s64Time, static_cast<S64>(INT32_MIN) + 0x10);
  // A null buffer yields no entries.
  EXPECT_EQ(Web_RealTimeLogRead(0, 0, nullptr), 0u);
  // The local clock goes out of scope at the end of the test, so the fixture's clock must be back
  // in place before that.
  hal::set_clock(&clock_);
}

TEST_F(WebLog, NothingReachesTheRingWithTheCustomOutputOff) {
  // CUSTOM is the output that feeds the ring. The second message, sent after it is switched on
  // again, shows that the ring itself still worked.
  set_output_mode("CUSTOM", 0);
  log_printf("ERROR", "SYS", "not for the page");
  set_output_mode("CUSTOM", 1);
  log_printf("ERROR", "SYS", "for the page");
  const std::vector<Entry> got = content(call("GetLog.w", body("\"prelasttime\":0")));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "for the page");
}

TEST_F(WebLog, GetLogNeedsANumericPrelasttimeAndLeavesTheRing) {
  log_printf("ERROR", "SYS", "kept");
  // The two refused forms are a missing prelasttime and one given as a string.
  for (const char* members : {"", "\"prelasttime\":\"0\""}) {
    const Reply r = call("GetLog.w", body(members));
    EXPECT_EQ(r.code(), ZT_ERR_WEB_POST_PARAM) << members;
    EXPECT_EQ(r.description(), "Web sent wrong parameters!");
  }
  EXPECT_EQ(call("GetLog.w", "{\"prelasttime\":0}").code(), ZT_ERR_WEB_POST_PARAM);  // no token
  // The refused requests must not have taken the entry: it is still there for the first valid one.
  EXPECT_EQ(content(call("GetLog.w", body("\"prelasttime\":0"))).size(), 1u);
}

TEST_F(WebLog, ClearLogsEmptiesTheRingThroughTheClearAllOperation) {
  log_printf("ERROR", "SYS", "gone");
  const Reply r = call("ClearLogs.w", body());
  // The description is null here, where GetLog.w answers "SUCCESS".
  EXPECT_EQ(r.text, "{\n\t\"code\":\t0,\n\t\"description\":\tnull\n}");
  EXPECT_TRUE(content(call("GetLog.w", body("\"prelasttime\":0"))).empty());
}

TEST_F(WebLog, GetModulesListsTheModuleTableWithoutAToken) {
  // One module is switched off so that "value" is seen to follow the module's state and is not a
  // constant 1.
  Log_SetModuleEnable("SNMP", 0);
  for (const char* name : {"GetModules", "GetModules.w"}) {
    // The body is not JSON and holds no token, yet both spellings of the request name must answer.
    const Reply r = call(name, "not json");
    ASSERT_EQ(r.code(), 0) << name;
    EXPECT_EQ(r.description(), "SUCCESS");
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(r.data(), "modulelist");
    ASSERT_EQ(cJSON_GetArraySize(list), 17);
    for (int i = 0; i < 17; ++i) {
      const cJSON* m = cJSON_GetArrayItem(list, i);
      const std::string n = cJSON_GetObjectItemCaseSensitive(m, "name")->valuestring;
      // The id is the module's index in the log core's table, so name and id are checked against
      // the same position.
      EXPECT_EQ(n, ZTLog_GetModuleName(i));
      EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(m, "id")->valueint, i);
      EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(m, "value")->valueint, n == "SNMP" ? 0 : 1) << n;
    }
  }
}

TEST_F(WebLog, SetModulesAndLevel) {
  // Saves the current parameters first, so that there is a file whose text can be compared after
  // the failed request.
  ASSERT_EQ(Web_StoreLogParams(), 0);
  const std::string saved = zt_test::read_file(LOG_SETTING_FILE);
  // Without "info": ERROR and WARNING change, the request fails and nothing is saved.
  Reply r = call("SetModulesAndlevel.w", body("\"error\":0,\"warning\":0,\"debug\":1"));
  EXPECT_EQ(r.code(), ZT_ERR_WEB_POST_PARAM);
  EXPECT_EQ(Log_IsLevelEnabled("ERROR"), 0);
  EXPECT_EQ(Log_IsLevelEnabled("WARNING"), 0);
  // The request asked for DEBUG on, but it failed at the missing "info", and the levels were not
  // taken further than WARNING.
  EXPECT_EQ(Log_IsLevelEnabled("DEBUG"), 0);
  EXPECT_EQ(zt_test::read_file(LOG_SETTING_FILE), saved);

  // An element without "name" (or "id", or "value") is skipped; the others take effect.
  r = call("SetModulesAndlevel.w",
           body("\"modulelist\":[{\"id\":1,\"value\":0},{\"id\":8,\"name\":\"WEB\",\"value\":0},"
                "{\"name\":\"SYS\",\"value\":0},{\"id\":4,\"name\":\"TSP\"},{\"id\":9,\"name\":\"SNMP\",\"value\":256.7}],"
                "\"error\":1,\"warning\":1,\"info\":0,\"debug\":1"));
  EXPECT_EQ(r.text, "{\n\t\"code\":\t0,\n\t\"description\":\tnull\n}");
  // WEB is complete and goes to 0. SYS lacks "id" and TSP lacks "value", so both stay 1. The 256.7
  // for SNMP is cut to 256, whose low byte is 0, so the module ends up off.
  EXPECT_EQ(web_page::jq(".LogModule | [.WEB, .SYS, .TSP, .SNMP, .ALL] | map(tostring) | join(\",\")",
                         LOG_SETTING_FILE),
            "0,1,1,0,1");
  // ERROR and WARNING were left off by the failed request above, so the 1s show that this request
  // switched them on again.
  EXPECT_EQ(web_page::jq(".LogLevel | [.ERROR, .WARNING, .INFO, .DEBUG] | map(tostring) | join(\",\")",
                         LOG_SETTING_FILE),
            "1,1,0,1");
}

// ---- export ----

class WebLogExport : public WebLog {
 protected:
  // The base set-up comes first because it starts the log core and sets the slot. On top of it
  // come the board record, the web and temporary directories, and a log tree with files at two
  // depths.
  void SetUp() override {
    WebLog::SetUp();
    // With no zero byte in the field, a name read as a C string would run past its end and show up
    // in the archive name.
    web_page::set_record(kOwnSlot, "ABCDEFGHIJKLMNOPQRST");  // 20 bytes, no zero
    std::filesystem::create_directories(hal::path("/zentor_app/web"));
    std::filesystem::create_directories(hal::path("/tmp"));
    zt_test::write_file("/zentor_data/log/receiver.log", "line one\n");
    zt_test::write_file("/zentor_data/log/old/receiver.log.1", "older\n");
    // A link and a FIFO in the log directory: the link is packed as a link, the FIFO not at all.
    zt_test::write_file("/zentor_data/secret", "not for the archive");
    // A link left by an earlier test would make create_symlink throw. The FIFO is removed for the
    // same reason, as mkfifo fails on an existing path.
    std::filesystem::remove(hal::path("/zentor_data/log/link"));
    std::filesystem::create_symlink(hal::path("/zentor_data/secret"), hal::path("/zentor_data/log/link"));
    std::filesystem::remove(hal::path("/zentor_data/log/pipe"));
    ASSERT_EQ(mkfifo(hal::path("/zentor_data/log/pipe").c_str(), 0600), 0);
  }
  // Returns an empty string when the member is absent or not a string, so a test can also show
  // that a member is not there.
  static std::string uri(const Reply& r, const char* member) {
    const cJSON* u = cJSON_GetObjectItemCaseSensitive(r.data(), member);
    return cJSON_IsString(u) ? u->valuestring : "";
  }
};

TEST_F(WebLogExport, SaveLogAndExportLogsPackTheLogDirectoryAndLinkIt) {
  // The working directory belongs to the whole process. Packing paths relative to "log/" must not
  // leave it changed for the other threads.
  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  // Emptied here so that the check further down sees nothing but what the two exports ran.
  hal::clear_command_journal();
  const Reply save = call("SaveLog.w", body());
  ASSERT_EQ(save.code(), 0) << save.text;
  // The two requests report the same archive under different members: SaveLog.w uses "url" and
  // ExportLogs.w uses "uri".
  EXPECT_EQ(uri(save, "url"), "download/ABCDEFGHIJKLMNOPQRST_log.tar.bz2");
  EXPECT_EQ(uri(save, "uri"), "");
  const Reply exp = call("ExportLogs.w", body());
  ASSERT_EQ(exp.code(), 0);
  EXPECT_EQ(uri(exp, "uri"), "download/ABCDEFGHIJKLMNOPQRST_log.tar.bz2");
  char after[PATH_MAX];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  EXPECT_TRUE(hal::command_journal().empty());  // packed in-process, linked in-process

  const std::string link = hal::path("/zentor_app/web/download/ABCDEFGHIJKLMNOPQRST_log.tar.bz2");
  // The web directory holds just a link; the archive itself lies in /tmp.
  EXPECT_EQ(std::filesystem::read_symlink(link), hal::path("/tmp/ABCDEFGHIJKLMNOPQRST_log.tar.bz2"));
  // The list is compared in order and in full, so "log/pipe" would be noticed if it had been
  // packed.
  const std::vector<std::string> want = {"log/", "log/link", "log/old/", "log/old/receiver.log.1", "log/receiver.log"};
  std::vector<std::string> names = web_page::tar_list(link);
  // The device log the test's own messages went to is there too.
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("log/device", 0) == 0; }),
              names.end());
  EXPECT_EQ(names, want);
  EXPECT_EQ(web_page::tar_member(link, "log/receiver.log"), "line one\n");
  // The link went in as a link: what it points to stayed out.
  std::string verbose;
  // GNU tar's verbose listing prints a link with its target. The archive is unpacked with gunzip
  // first, in spite of its .bz2 name.
  ASSERT_TRUE(zt_test::run_program({"/usr/bin/tar", "-tvf", web_page::gunzip(link)}, verbose));
  EXPECT_NE(verbose.find("log/link -> " + hal::path("/zentor_data/secret")), std::string::npos) << verbose;
  EXPECT_EQ(verbose.find("not for the archive"), std::string::npos);
}

TEST_F(WebLogExport, Failures) {
  // A descriptor naming another directory exports nothing.
  web_page::set_record(kOwnSlot, "../../etc");
  EXPECT_EQ(call("ExportLogs.w", body()).code(), ZT_ERR_PARAMS);
  // The path lies inside the sandbox, so its absence shows that the refused name created nothing
  // there.
  EXPECT_FALSE(std::filesystem::exists(hal::path("/etc")));
  EXPECT_EQ(Web_ExportLogs(nullptr), ZT_ERR_PARAMS);

  // A valid name again, so the failures that follow come from the file system and not from the
  // descriptor.
  web_page::set_record(kOwnSlot, "CARD");
  // No place for the download directory.
  std::filesystem::remove_all(hal::path("/zentor_app/web"));
  EXPECT_EQ(call("SaveLog.w", body()).code(), ZT_ERR_WEB_DIRCREATFAIL);
  // Put back before the next step, so that one thing at a time is missing and the error code can
  // be tied to it.
  std::filesystem::create_directories(hal::path("/zentor_app/web"));
  // The archive cannot be written: /tmp is missing.
  std::filesystem::remove_all(hal::path("/tmp"));
  EXPECT_EQ(call("SaveLog.w", body()).code(), ZT_ERR_WEB_TARFAIL);
  std::filesystem::create_directories(hal::path("/tmp"));

  // The directory and old/receiver.log.1 are still there: the absence of receiver.log alone is
  // enough for "File doesn't exist!".
  std::filesystem::remove(hal::path("/zentor_data/log/receiver.log"));
  const Reply r = call("ExportLogs.w", body());
  EXPECT_EQ(r.text, "{\n\t\"code\":\t6,\n\t\"description\":\t\"File doesn't exist!\"\n}");
}

// The export over HTTP: login, ExportLogs.w, then the archive fetched through its link.
TEST_F(WebLogExport, ArchiveFetchedWithCurlThroughItsLink) {
  constexpr uint16_t kPort = 18093;
  zt_sim::claim_loopback_net();
  // The card's own address and the configuration file must be in place before web_Start, which is
  // given no arguments.
  hal::net::set_own_addr(zt_sim::card_addr(kOwnSlot));
  zt_test::write_file(WEB_CONFIG_FILE_PATH,
                      "server.document-root = \"/zentor_app/web\"\nserver.port = " + std::to_string(kPort) + "\n");
  zt_test::write_file(LOGIN_CONFIG_FILE_PATH, "");
  ASSERT_EQ(user_AddUser("admin", "goodpass"), ZT_SUCCESS);
  web_LoginReset();
  ASSERT_EQ(web_Start(), 0);
  // Stops the server on leaving the test, including the early return of a failed ASSERT. It is
  // declared after web_Start has succeeded, so a server that never started is not stopped.
  struct Stop {
    ~Stop() { EXPECT_TRUE(web_Stop()); }
  } stop;
  // Waits in real time, because the fixture's virtual clock says nothing about the progress of the
  // server.
  ASSERT_TRUE(zt_test::wait_real([] { return lighttpd_isServerWorking() != 0; }));
  uint32_t wire = 0;
  hal::net::to_wire(zt_sim::card_addr(kOwnSlot), wire);
  const std::string base = "http://" + hal::net::addr_to_string(wire) + ":" + std::to_string(kPort) + "/";
  // Makes sure that curl talks to the loopback network before the first request goes out.
  ASSERT_EQ(base.rfind("http://127.", 0), 0u);

  std::string out;
  auto post = [&](const std::string& name, const std::string& json) {
    out.clear();
    return zt_test::run_program({"/usr/bin/curl", "-s", "--data-binary", json, base + name}, out);
  };
  ASSERT_TRUE(zt_test::run_program({"/usr/bin/curl", "-s", "--data-binary", "{\"username\":\"admin\",\"password\":\"goodpass\"}",
                                    base + "Login.w"}, out));
  // The token looked up below points into this tree, so the tree must live until the ExportLogs.w
  // request has been composed.
  std::shared_ptr<cJSON> login(cJSON_Parse(out.c_str()), cJSON_Delete);
  const cJSON* token = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(login.get(), "data"), "token");
  ASSERT_TRUE(cJSON_IsString(token)) << out;
  ASSERT_TRUE(post("ExportLogs.w", std::string("{\"token\":\"") + token->valuestring + "\"}"));
  std::shared_ptr<cJSON> exp(cJSON_Parse(out.c_str()), cJSON_Delete);
  const cJSON* u = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(exp.get(), "data"), "uri");
  ASSERT_TRUE(cJSON_IsString(u)) << out;

  const std::string fetched = zt_test::sandbox() + "/fetched.tar.gz";
  // With -f curl fails on an HTTP error; without it the error page would be saved as if it were
  // the archive.
  ASSERT_TRUE(zt_test::run_program({"/usr/bin/curl", "-s", "-f", "-o", fetched, base + u->valuestring}, out));
  const std::vector<std::string> names = web_page::tar_list(fetched);
  EXPECT_NE(std::find(names.begin(), names.end(), "log/receiver.log"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "log/old/receiver.log.1"), names.end());
  EXPECT_EQ(web_page::tar_member(fetched, "log/old/receiver.log.1"), "older\n");
}

// ---- threads ----

// 16 threads log while the page reads and clears the ring: every message either reaches one
// read or is cleared, each thread's messages arrive in the order they were logged, and no
// entry is torn.
TEST_F(WebLog, SixteenLoggersDuringGetLogAndClearLogs) {
  constexpr int kThreads = 16;
  constexpr int kPerThread = 400;
  set_output_mode("SYSLOG", 0);  // the ring is what is under test
  set_output_mode("UNIQLOG", 0);
  std::atomic<bool> go{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable moves on while the thread
    // runs. The other names are references to locals, so the threads are joined before the test
    // ends.
    loggers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerThread; ++i) log_printf("ERROR", "SYS", "t%d m%d", t, i);
    });
  }
  // Starts at -1 so that message 0 counts as newer than nothing.
  std::vector<int> last(kThreads, -1);
  auto take = [&](const Reply& r) {
    for (const Entry& e : content(r)) {
      int t = -1, i = -1;
      // An ASSERT inside the lambda ends just this call, not the test.
      ASSERT_EQ(sscanf(e.text.c_str(), "t%d m%d", &t, &i), 2) << e.text;
      ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kPerThread) << e.text;
      // sscanf stops after the second number and would miss trailing remains of another message.
      // Rebuilding the text and comparing it catches those.
      EXPECT_EQ(e.text, "t" + std::to_string(t) + " m" + std::to_string(i));
      // Strictly greater rejects repeated and reordered messages but allows gaps: 16 threads log
      // 6400 messages into a ring of 200, and ClearLogs.w drops some as well.
      EXPECT_GT(i, last[t]) << e.text;
      last[t] = i;
      EXPECT_EQ(e.level, 3);
    }
  };
  go = true;
  for (int round = 0; round < 40; ++round) {
    take(call("GetLog.w", body("\"prelasttime\":0")));
    // Clears in rounds 3, 7 and so on up to 39, ten times in all, between reads that take the
    // ring.
    if (round % 4 == 3) {
      EXPECT_EQ(call("ClearLogs.w", body()).code(), 0);
    }
  }
  // After the join nothing more is logged by these threads, so the next read takes the rest and
  // the one after it must be empty.
  for (std::thread& t : loggers) t.join();
  take(call("GetLog.w", body("\"prelasttime\":0")));
  EXPECT_TRUE(content(call("GetLog.w", body("\"prelasttime\":0"))).empty());
}

}  // namespace
