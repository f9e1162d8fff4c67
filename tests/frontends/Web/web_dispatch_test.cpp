// Dispatcher, envelope, token check and login on the virtual clock.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "Common/err.h"
#include "Common/user/user.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/ztsys.h"
#include "hal/clock.h"
#include "hal/sinks.h"
#include "sandbox.h"
#include "web_api.h"
#include "web_login.h"

namespace {

// Set by the stub handlers. The body is copied while the handler runs, because g_ps8RevData is
// null again once the dispatcher has returned.
std::string g_called;
std::string g_body;

// The table holds plain function pointers that get no request name, so each N makes a separate
// function that records its own. N indexes names and must stay within 0 to 3, in step with kTable.
template <int N>
ztErrCode named(std::string* out) {
  static const char* names[] = {"Beat.w", "GetLog.w", "Reboot.w", "GetModules"};
  g_called = names[N];
  g_body = g_ps8RevData;
  return web_processSuccess(out);
}
// An empty body parses to a null tree, which goes to the token check as it is. The tree is freed
// before either return, and a refusal is passed back as a code for the dispatcher to turn into a
// reply.
ztErrCode needs_token(std::string* out) {
  cJSON* tree = cJSON_Parse(g_ps8RevData);
  const ztErrCode r = _web_checkToken(tree);
  cJSON_Delete(tree);
  g_called = "Token.w";
  return r != 0 ? r : web_processSuccess(out);
}
// Leaves the output untouched, so the error reply seen for Fail.w is built by the dispatcher from
// the returned code alone.
ztErrCode fails(std::string*) { return ZT_ERR_PARAMS; }

const WEBInterface kTable[] = {
    {"Beat.w", named<0>}, {"GetLog.w", named<1>}, {"Reboot.w", named<2>}, {"GetModules", named<3>},
    {"Token.w", needs_token}, {"Fail.w", fails}, {"Login.w", web_processLogin}, {"", nullptr},
};

// 999 cannot result from a value taken modulo 256, so finding it again proves that set_type was
// not called.
U32 g_type = 999;
void set_type(U32 t) { g_type = t; }

// Calls web_ProcessData directly, with no server thread or socket. Time moves only when a test
// advances clock_, which makes token expiry and login delays exact.
class WebDispatchTest : public ::testing::Test {
 protected:
  hal::VirtualClock clock_{false};
  void SetUp() override {
    hal::set_clock(&clock_);
    WebApi api;
    api.table = kTable;
    api.tokenValid = web_TokenValid;
    api.setChassisType = set_type;
    web_SetApi(api);
    web_LoginReset();
    zt_test::write_file(LOGIN_CONFIG_FILE_PATH, "");
    ASSERT_EQ(user_AddUser("admin", "goodpass"), ZT_SUCCESS);
    // With debug messages on and captured, the later searches for tokens and passwords cover that
    // level too.
    Log_SetLevelEnable("DEBUG", 1);
    hal::set_console_capture(true);
  }
  void TearDown() override {
    hal::set_console_capture(false);
    // clock_ dies with the fixture, so the global pointer to it has to be dropped first.
    hal::set_clock(nullptr);
  }
  ztErrCode post(const std::string& path, const std::string& body, std::string& out, uint32_t peer = 0xC0A80164) {
    WebRequest req;
    req.method = "POST";
    req.path = path;
    // Borrows the caller's string, which outlives the call.
    req.body = body.c_str();
    req.peer_addr = peer;
    out.clear();
    return web_ProcessData(&out, req);
  }
  // Logs in; the token, or "" with the reply's code.
  std::string login(const char* user, const char* pw, double* code = nullptr, uint32_t peer = 0xC0A80164) {
    std::string out;
    // The values are pasted in without JSON escaping, so they must not contain quotes or
    // backslashes.
    const std::string body = std::string("{\"username\":\"") + user + "\",\"password\":\"" + pw + "\"}";
    // A refused login also returns 0 here; the refusal shows only in the reply's code.
    EXPECT_EQ(post("/Login.w", body, out, peer), 0u);
    cJSON* tree = cJSON_Parse(out.c_str());
    std::string token;
    if (code != nullptr) *code = cJSON_GetObjectItem(tree, "code")->valuedouble;
    // A refused login's reply has no data member, and the token then stays empty.
    const cJSON* data = cJSON_GetObjectItem(tree, "data");
    if (data != nullptr) token = cJSON_GetObjectItem(data, "token")->valuestring;
    cJSON_Delete(tree);
    return token;
  }
};

TEST_F(WebDispatchTest, RoutingUsesTheRequestLineOnly) {
  struct Case {
    const char* path;
    const char* body;
    const char* handler;  // "" for no match
    const char* want_body;
  } cases[] = {
      // A header naming another request (a Referer holding "Beat.w") no longer counts.
      {"/GetLog.w", "{}", "GetLog.w", "{}"},
      {"/ajax/GetModules.w", "", "GetModules", ""},
      {"/x/Beat.w/Reboot.w", "", "Beat.w", ""},
      {"/Unknown.w", "{}", "", ""},
      {"/getlog.w", "{}", "", ""},
  };
  for (const auto& c : cases) {
    // Otherwise the name left by the previous case could satisfy the next one.
    g_called.clear();
    std::string out;
    const ztErrCode r = post(c.path, c.body, out);
    if (c.handler[0] == '\0') {
      EXPECT_EQ(r, ZT_ERR_WEB_NOTEXIST) << c.path;
      // For an unknown request the dispatcher returns an error and writes no reply, unlike a
      // failing handler, which yields 0 and a reply carrying the code.
      EXPECT_TRUE(out.empty()) << c.path;
    } else {
      EXPECT_EQ(r, 0u) << c.path;
      EXPECT_EQ(g_called, c.handler) << c.path;
      EXPECT_EQ(g_body, c.want_body) << c.path;
      EXPECT_EQ(out, "{\n\t\"code\":\t0,\n\t\"description\":\tnull\n}") << c.path;
    }
  }
  EXPECT_EQ(g_ps8RevData, nullptr);
  std::string out;
  EXPECT_EQ(post("/Fail.w", "", out), 0u);
  EXPECT_EQ(out, "{\n\t\"code\":\t4,\n\t\"description\":\t\"Parameter error!\"\n}");
  WebRequest req;
  req.method = "POST";
  req.path = "/Fail.w";
  req.body = "";
  EXPECT_EQ(web_ProcessData(nullptr, req), ZT_ERR_WEB_BAD_PARAM);
}

TEST_F(WebDispatchTest, TokenCheck) {
  const std::string token = login("admin", "goodpass");
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second login gets its own token and leaves the first valid: the cases below still use the
  // first. The one with an added x shows that a matching prefix is not enough.
  EXPECT_NE(login("admin", "goodpass"), token);
  struct Case {
    std::string body;
    double code;
  } cases[] = {
      {"", 774},
      {"{}", 774},
      {"{\"token\":12}", 774},
      {"{\"token\":\"00000000000000000000000000000000\"}", 774},
      {"{\"token\":\"" + token + "x\"}", 774},
      {"{\"token\":\"" + token + "\"}", 0},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_EQ(post("/Token.w", c.body, out), 0u);
    cJSON* tree = cJSON_Parse(out.c_str());
    EXPECT_EQ(cJSON_GetObjectItem(tree, "code")->valuedouble, c.code) << c.body;
    if (c.code != 0) {
      EXPECT_STREQ(cJSON_GetObjectItem(tree, "description")->valuestring, "Web sent wrong parameters!");
    }
    cJSON_Delete(tree);
  }
  // chassistype: an integer modulo 256; a string changes nothing.
  std::string out;
  g_type = 999;
  post("/Token.w", "{\"token\":\"" + token + "\",\"chassistype\":\"1\"}", out);
  EXPECT_EQ(g_type, 999u);
  post("/Token.w", "{\"token\":\"" + token + "\",\"chassistype\":300}", out);
  // 300 modulo 256 is 44.
  EXPECT_EQ(g_type, 44u);
  // Idle expiry: use restarts the idle time.
  clock_.advance(WEB_TOKEN_IDLE_US - 1);
  // One microsecond short of the limit the token still works, and this use restarts the count.
  // After exactly the full limit without use it is refused, so the limit itself already counts as
  // expired.
  post("/Token.w", "{\"token\":\"" + token + "\"}", out);
  EXPECT_NE(out.find("\"code\":\t0"), std::string::npos);
  clock_.advance(WEB_TOKEN_IDLE_US);
  post("/Token.w", "{\"token\":\"" + token + "\"}", out);
  EXPECT_NE(out.find("\"code\":\t774"), std::string::npos);
  const std::string logs = hal::console_capture();
  EXPECT_EQ(logs.find(token), std::string::npos);
  EXPECT_EQ(logs.find("goodpass"), std::string::npos);
}

TEST_F(WebDispatchTest, TokenStoreIsBoundedLeastRecentlyUsedFirst) {
  std::string first = login("admin", "goodpass");
  clock_.advance(1);
  // Together with the first login this fills the store to WEB_TOKEN_MAX. The ticks between logins
  // give every token a different time of last use, so which one is oldest is never a tie.
  for (int i = 0; i < WEB_TOKEN_MAX - 1; ++i) {
    login("admin", "goodpass");
    clock_.advance(1);
  }
  EXPECT_TRUE(web_TokenValid(first.c_str()));  // used now: the second token is the oldest
  clock_.advance(1);
  // One login too many pushes out a token. Without the use just above, that would have been the
  // first one.
  login("admin", "goodpass");
  EXPECT_TRUE(web_TokenValid(first.c_str()));
}

TEST_F(WebDispatchTest, FailedLoginsDelayThatAddressOnly) {
  double code = 0;
  EXPECT_EQ(login("admin", "badpass", &code), "");
  // 0x308 is 776, the code the malformed bodies below get as well, so a client cannot tell a wrong
  // password from a delay.
  EXPECT_EQ(code, 0x308);
  // Within the first delay even the right password is refused, without a check.
  EXPECT_EQ(login("admin", "goodpass", &code), "");
  EXPECT_EQ(code, 0x308);
  // Another address is not held up.
  EXPECT_NE(login("admin", "goodpass", nullptr, 0xC0A80165), "");
  clock_.advance(WEB_LOGIN_DELAY_FIRST_US);
  EXPECT_EQ(login("admin", "badpass", &code), "");  // second failure: 2 s
  // With D as the first delay, the second failure came at time D. At 2D the right password is
  // still refused, and at 3D it is accepted, so the refused tries in between did not lengthen the
  // wait.
  clock_.advance(WEB_LOGIN_DELAY_FIRST_US);
  EXPECT_EQ(login("admin", "goodpass", &code), "");
  clock_.advance(WEB_LOGIN_DELAY_FIRST_US);
  EXPECT_NE(login("admin", "goodpass", &code), "");
  // Success clears the record: the next failure waits the first delay again.
  login("admin", "badpass");
  clock_.advance(WEB_LOGIN_DELAY_FIRST_US);
  EXPECT_NE(login("admin", "goodpass"), "");
  for (const char* body : {"", "{}", "{\"username\":\"admin\"}", "{\"username\":1,\"password\":\"goodpass\"}"}) {
    // Waiting out the longest delay lets each body be judged by itself and not be refused because
    // of the failure before it.
    clock_.advance(WEB_LOGIN_DELAY_MAX_US);
    std::string out;
    post("/Login.w", body, out);
    EXPECT_NE(out.find("\"code\":\t776"), std::string::npos) << body;
  }
  EXPECT_EQ(hal::console_capture().find("goodpass"), std::string::npos);
}

TEST_F(WebDispatchTest, EmptyUserListAllowsNoLogin) {
  // Empties the list that SetUp filled. The login that works in the other tests is now refused, so
  // a missing user list does not open access.
  zt_test::write_file(LOGIN_CONFIG_FILE_PATH, "");
  double code = 0;
  EXPECT_EQ(login("admin", "goodpass", &code), "");
  EXPECT_EQ(code, 0x308);
}

}  // namespace
