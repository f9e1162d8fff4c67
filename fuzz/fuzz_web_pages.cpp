// Fuzz target: eitcard's log, maintenance and debug requests through the card's request table,
// with a request path and body from the input ("<path>\n<body>"; "@T@" in the body stands for
// the accepted token). Numbers of any size or sign reach the integer conversions (UBSan checks
// them); every outcome is 770 or a JSON reply with a numeric "code", and a successful
// "Debug.w" answers 16 numbers. Commands only go to the journal, waits pass on a virtual
// clock, files stay in a sandbox.
#include <cjson/cJSON.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "Log/zt_log.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "web_api.h"
#include "web_log.h"
#include "web_start.h"

namespace {

constexpr const char* kToken = "f0zzt0k3n";

bool token_ok(const char* t) { return strcmp(t, kToken) == 0; }
void set_type(U32) {}
// The row the dispatcher picks: the first whose name occurs in the request line.
const char* matched_row(const std::string& path) {
  const std::string line = "POST " + path;
  for (const WEBInterface* r = arstWEBComm; r->pcStr != nullptr && r->pcStr[0] != '\0'; ++r)
    if (line.find(r->pcStr) != std::string::npos) return r->pcStr;
  return "";
}
void remove_sandbox() { std::filesystem::remove_all(hal::root()); }
void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  static hal::VirtualClock clock(true);
  hal::set_clock(&clock);
  char dir[] = "/tmp/zt_fuzz_web_pages.XXXXXX";
  if (mkdtemp(dir) == nullptr || !hal::set_root(dir)) return 1;
  atexit(remove_sandbox);
  for (const char* d : {"/zentor_data/log", "/zentor_app/web", "/zentor_app/app/MIBs", "/tmp"})
    std::filesystem::create_directories(hal::path(d));
  FILE* f = fopen(hal::path("/zentor_data/log/receiver.log").c_str(), "w");
  if (f == nullptr) return 1;
  fclose(f);
  if (ZTLog_Init() != 0) return 1;
  web_RegisterLogHooks();
  WebApi api;
  api.table = arstWEBComm;
  api.tokenValid = token_ok;
  api.setChassisType = set_type;
  web_SetApi(api);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string path = in.substr(0, nl);
  std::string body = nl == std::string::npos ? std::string() : in.substr(nl + 1);
  for (size_t at = body.find("@T@"); at != std::string::npos; at = body.find("@T@", at + strlen(kToken)))
    body.replace(at, 3, kToken);
  WebRequest req{"POST", path, body.c_str()};
  std::string out;
  const ztErrCode r = web_ProcessData(&out, req);
  if (r == ZT_ERR_WEB_NOTEXIST) {
    check(out.empty());
  } else {
    check(r == ZT_SUCCESS);
    cJSON* tree = cJSON_Parse(out.c_str());
    const cJSON* code = cJSON_GetObjectItem(tree, "code");
    check(tree != nullptr && cJSON_IsNumber(code));
    if (code->valuedouble == 0 && matched_row(path) == std::string("Debug.w")) {
      const cJSON* d = cJSON_GetObjectItem(tree, "data");
      check(cJSON_IsArray(d) && cJSON_GetArraySize(d) == 16);
    }
    cJSON_Delete(tree);
  }
  check(hal::console_capture().find(kToken) == std::string::npos);
  hal::clear_console_capture();
  hal::clear_command_journal();
  return 0;
}
