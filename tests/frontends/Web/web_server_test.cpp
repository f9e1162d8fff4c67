// The HTTP server thread against a real client (python3 over raw sockets) and its stop flags.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "CommonModules/Log/log.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "sandbox.h"
#include "web_api.h"
#include "web_config.h"
#include "web_server.h"
#include "zovudi_peer.h"

namespace {

// Runs the server entry point lighttpd_configuration on its own thread and talks to it over real
// sockets, with a one-request table that answers the length of the body received. The fixture
// writes the configuration file before the thread starts, because the server reads its port and
// limits from there. A test then waits for the working flag, runs a client and stops the thread.
// The stop flags are shared by the process and must be cleared after the join, or the next start
// ends at once. The last test calls the configuration parser directly, without a server.
ztErrCode beat(std::string* out) {
  *out = "len=" + std::to_string(strlen(g_ps8RevData));
  return 0;
}
// The entry with the empty name and null handler ends the table.
const WEBInterface kTable[] = {{"Beat.w", beat}, {"", nullptr}};

class WebServerTest : public ::testing::Test {
 protected:
  pthread_t tid_{};
  void SetUp() override {
    zt_sim::claim_loopback_net();
    hal::net::set_own_addr(zt_sim::card_addr(5));
    WebApi api;
    api.table = kTable;
    web_SetApi(api);
    zt_test::write_file("/zentor_app/web/index.html", "<p>hi</p>");
    zt_test::write_file("/zentor_app/web/app.js", "x");
    mkdir(hal::path("/zentor_app/web/5").c_str(), 0755);
    // The link points back to the document root, so a path below 5/proxy/ reaches the same files
    // as the root itself.
    symlink(hal::path("/zentor_app/web/").c_str(), hal::path("/zentor_app/web/5/proxy").c_str());
    config("server.port = 18080\n");
  }
  // Replaces the whole file, so a later call overrides the port written by SetUp. It has to come
  // before start().
  void config(const std::string& extra) {
    zt_test::write_file(WEB_CONFIG_FILE_PATH,
                        "server.modules = (\"mod_access\")\nserver.document-root = \"/zentor_app/web\"\n"
                        "index-file.names = ( \"index.html\" )\n"
                        "mimetype.assign = ( \".html\" => \"text/html\", \".js\" => \"application/javascript\" )\n" +
                            extra);
  }
  void start() { ASSERT_EQ(pthread_create(&tid_, nullptr, lighttpd_configuration, nullptr), 0); }
  // The flag is cleared after the join; clearing it earlier could let the loop miss the request to
  // end. The thread's own result is returned, nullptr after a normal end.
  void* stop() {
    lighttpd_shutdown(1);
    void* r = nullptr;
    pthread_join(tid_, &r);
    lighttpd_shutdown(0);
    return r;
  }
  std::string host() const {
    uint32_t wire = 0;
    // addr_to_string takes the address in wire order, hence the conversion first.
    hal::net::to_wire(zt_sim::card_addr(5), wire);
    return hal::net::addr_to_string(wire);
  }
};

TEST_F(WebServerTest, ServesFilesAndPostsToARealClient) {
  struct stat err_before, err_after;
  // Comparing the inode of descriptor 2 before and after the start reveals whether the server
  // redirected standard error.
  ASSERT_EQ(fstat(2, &err_before), 0);
  start();
  ASSERT_TRUE(zt_test::wait_real([] { return lighttpd_isServerWorking() != 0; }));
  ASSERT_EQ(fstat(2, &err_after), 0);
  EXPECT_EQ(err_before.st_ino, err_after.st_ino);  // standard error left alone
  std::string out;
  ASSERT_TRUE(zt_test::run_program({"/usr/bin/python3", ZT_WEB_CLIENT, host(), "18080"}, out)) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  // The absence of "FAIL" alone would also fit a client that stopped early; this line proves that
  // it got as far as the large body.
  EXPECT_NE(out.find("ok 64 MiB + 1"), std::string::npos) << out;
  EXPECT_FALSE(lighttpd_isServerClose());
  EXPECT_EQ(stop(), nullptr);
  EXPECT_TRUE(lighttpd_isServerClose());
  EXPECT_FALSE(lighttpd_isServerWorking());
}

TEST_F(WebServerTest, RestartsOnTheSamePortAndEndsAtOnceWhileFlagsAreSet) {
  start();
  ASSERT_TRUE(zt_test::wait_real([] { return lighttpd_isServerWorking() != 0; }));
  stop();
  start();
  ASSERT_TRUE(zt_test::wait_real([] { return lighttpd_isServerWorking() != 0; }));
  std::string out;
  EXPECT_TRUE(zt_test::run_program({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                    "http://" + host() + ":18080/index.html"},
                                   out));
  EXPECT_EQ(out, "200");
  // Unlike stop(), this leaves the flags set for the next start.
  lighttpd_shutdown(1);
  void* r = nullptr;
  pthread_join(tid_, &r);
  // Started again without clearing the flags: the loop ends at once.
  start();
  pthread_join(tid_, &r);
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(lighttpd_isServerClose());
  lighttpd_shutdown(0);
}

TEST_F(WebServerTest, FailedStartIsLoggedAndLeavesCloseFalse) {
  // The failure message is checked in the console output, so its level must be enabled before the
  // start.
  Log_SetLevelEnable("ERROR", 1);
  hal::set_console_capture(true);
  // Port 0 makes the start fail; the thread then ends by itself and is joined without a shutdown.
  config("server.port = 0\n");
  start();
  void* r = nullptr;
  pthread_join(tid_, &r);
  EXPECT_EQ(r, reinterpret_cast<void*>(static_cast<intptr_t>(-1)));
  // The close flag stays false, which tells a failed start from a server that was stopped.
  EXPECT_FALSE(lighttpd_isServerClose());
  EXPECT_NE(hal::console_capture().find("web server start failed"), std::string::npos);
  hal::set_console_capture(false);
}

TEST_F(WebServerTest, MaxRequestSizeGives413) {
  // The limit counts in units of 1024 bytes, so the body of 1025 bytes sent below is one byte too
  // long.
  config("server.port = 18080\nserver.max-request-size = 1\n");
  start();
  ASSERT_TRUE(zt_test::wait_real([] { return lighttpd_isServerWorking() != 0; }));
  std::string out;
  EXPECT_TRUE(zt_test::run_program({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data-binary",
                                    std::string(1025, 'a'), "http://" + host() + ":18080/Beat.w"},
                                   out));
  EXPECT_EQ(out, "413");
  stop();
}

TEST(WebConfig, ParsesTheSubsetAndNamesTheRest) {
  WebServerConfig cfg;
  std::string err;
  ASSERT_TRUE(web_ParseConfig("var.root = \"/zentor_app\"\nserver.document-root = var.root + \"/web\" # c\n"
                              "server.port = 8080\nserver.bind = \"192.168.1.16\"\nserver.username = \"www\"\n"
                              "index-file.names = (\"a.html\")\nindex-file.names += (\"b.html\",)\n"
                              "$HTTP[\"url\"] =~ \"^/x\" { server.port = 1 }\n",
                              cfg, err))
      << err;
  EXPECT_EQ(cfg.document_root, "/zentor_app/web");
  // The port inside the conditional block is not applied, otherwise this would be 1.
  EXPECT_EQ(cfg.port, 8080);
  EXPECT_EQ(cfg.bind_addr, 0xC0A80110u);
  // The += line appends to the list, and its trailing comma adds no empty entry.
  EXPECT_EQ(cfg.index_files, (std::vector<std::string>{"a.html", "b.html"}));
  // Unsupported settings do not fail the parse; they are skipped and reported by name.
  EXPECT_EQ(cfg.ignored, (std::vector<std::string>{"server.username", "conditional block"}));
  // An empty type is no type: such a name is served as application/octet-stream.
  ASSERT_TRUE(web_ParseConfig("mimetype.assign = ( \".html\" => \"\", \".txt\" => \"text/plain\" )\n", cfg, err)) << err;
  EXPECT_EQ(web_MimeType(cfg, "index.html"), "application/octet-stream");
  EXPECT_EQ(web_MimeType(cfg, "a.txt"), "text/plain");
  // These do fail it: a port above 65535, a quoted port, a bind value that is no IPv4 address, and
  // text that breaks off in a list, string, assignment or block.
  for (const char* bad : {"server.port = 70000", "server.port = \"80\"", "server.bind = \"host\"", "x = (",
                          "server.port", "a = \"unterminated", "$HTTP[\"url\"] { "})
    EXPECT_FALSE(web_ParseConfig(bad, cfg, err)) << bad;
}

}  // namespace
