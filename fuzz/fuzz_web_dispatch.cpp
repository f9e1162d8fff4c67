// Fuzz target: the web dispatcher with a request path and body from the input, a table of a
// login row and a row that takes a token, and a token from a real login. The input is
// "<path>\n<body>"; "@T@" in the body stands for the valid token. Every outcome is 770 (no
// row) or a reply that is a JSON object with a numeric "code", and the body view is released;
// no log line holds the token or the password.
#include <cjson/cJSON.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "Common/err.h"
#include "Common/user/user.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "web_api.h"
#include "web_login.h"

namespace {

std::string g_token;

ztErrCode with_token(std::string* out) {
  cJSON* tree = cJSON_Parse(g_ps8RevData);
  const ztErrCode r = _web_checkToken(tree);
  cJSON_Delete(tree);
  return r != ZT_SUCCESS ? r : web_processSuccess(out);
}

const WEBInterface kTable[] = {
    {"Login.w", web_processLogin}, {"Token.w", with_token}, {"Beat.w", nullptr}, {"", nullptr}};

void set_type(U32) {}

void remove_sandbox() { std::filesystem::remove_all(hal::root()); }

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  static hal::VirtualClock clock(false);  // tokens never expire, delays never pass
  hal::set_clock(&clock);
  char dir[] = "/tmp/zt_fuzz_web_dispatch.XXXXXX";
  if (mkdtemp(dir) == nullptr || !hal::set_root(dir)) return 1;
  atexit(remove_sandbox);
  std::filesystem::create_directories(hal::path("/zentor_data"));
  FILE* f = fopen(hal::path(LOGIN_CONFIG_FILE_PATH).c_str(), "w");
  if (f == nullptr) return 1;
  fclose(f);
  if (user_AddUser("admin", "goodpass") != ZT_SUCCESS) return 1;
  WebApi api;
  api.table = kTable;
  api.tokenValid = web_TokenValid;
  api.setChassisType = set_type;
  web_SetApi(api);
  std::string out;
  WebRequest login{"POST", "/Login.w", "{\"username\":\"admin\",\"password\":\"goodpass\"}"};
  if (web_ProcessData(&out, login) != ZT_SUCCESS) return 1;
  cJSON* tree = cJSON_Parse(out.c_str());
  const cJSON* data = cJSON_GetObjectItem(tree, "data");
  const cJSON* token = data != nullptr ? cJSON_GetObjectItem(data, "token") : nullptr;
  if (!cJSON_IsString(token)) return 1;
  g_token = token->valuestring;
  cJSON_Delete(tree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string path = in.substr(0, nl);
  std::string body = nl == std::string::npos ? std::string() : in.substr(nl + 1);
  for (size_t at = body.find("@T@"); at != std::string::npos; at = body.find("@T@", at + g_token.size()))
    body.replace(at, 3, g_token);
  // The body text ends at its first zero byte, as the server hands it over.
  WebRequest req{"POST", path, body.c_str()};
  std::string out;
  const ztErrCode r = web_ProcessData(&out, req);
  check(g_ps8RevData == nullptr && web_CurrentRequest() == nullptr);
  if (r == ZT_ERR_WEB_NOTEXIST) {
    check(out.empty());
    hal::clear_console_capture();
    return 0;
  }
  check(r == ZT_SUCCESS);
  cJSON* tree = cJSON_Parse(out.c_str());
  check(tree != nullptr && cJSON_IsNumber(cJSON_GetObjectItem(tree, "code")));
  cJSON_Delete(tree);
  // Neither the token nor a password reaches the log.
  const std::string log = hal::console_capture();
  check(log.find(g_token) == std::string::npos && log.find("goodpass") == std::string::npos);
  hal::clear_console_capture();
  return 0;
}
