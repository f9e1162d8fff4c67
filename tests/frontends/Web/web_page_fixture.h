// Shared set-up of the log and maintenance page tests: eitcard's request table behind a token
// check that takes one test token, the card's own resource record, and the oracles (jq, GNU
// tar) run directly.
#pragma once
#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Common/err.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/paths.h"
#include "sandbox.h"
#include "web_api.h"
#include "web_start.h"

namespace web_page {

constexpr const char* kToken = "t0k3n";
constexpr U32 kBackboard = 0xC0A8010Au;

inline bool token_ok(const char* t) { return strcmp(t, kToken) == 0; }

// Installs eitcard's table with the test token.
inline void install_table() {
  WebApi api;
  api.table = arstWEBComm;
  api.tokenValid = token_ok;
  web_SetApi(api);
}

struct Reply {
  ztErrCode rc = 0;
  std::string text;
  std::shared_ptr<cJSON> json;
  double code() const {
    const cJSON* c = json ? cJSON_GetObjectItemCaseSensitive(json.get(), "code") : nullptr;
    return cJSON_IsNumber(c) ? c->valuedouble : -1;
  }
  const cJSON* data() const { return json ? cJSON_GetObjectItemCaseSensitive(json.get(), "data") : nullptr; }
  std::string description() const {
    const cJSON* d = json ? cJSON_GetObjectItemCaseSensitive(json.get(), "description") : nullptr;
    return cJSON_IsString(d) ? d->valuestring : (cJSON_IsNull(d) ? "null" : "?");
  }
};

// Dispatches one POST of the request name with the body, as the HTTP server does.
inline Reply call(const std::string& name, const std::string& body) {
  Reply r;
  WebRequest req{"POST", "/" + name, body.c_str()};
  r.rc = web_ProcessData(&r.text, req);
  r.json.reset(cJSON_Parse(r.text.c_str()), cJSON_Delete);
  return r;
}

// A body with the test token and the members given (JSON text without braces).
inline std::string body(const std::string& members = "") {
  return std::string("{\"token\":\"") + kToken + "\"" + (members.empty() ? "" : "," + members) + "}";
}

// Sets the record of hardware slot (the own one when the test says so) from the backboard.
inline void set_record(U8 slot, const std::string& descriptor, U8 eit_enable = 0) {
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = slot;
  r.u8BoardType = 33;
  r.u8EitEnable = eit_enable;
  memcpy(r.u8BoardDescriptor, descriptor.data(), std::min<size_t>(descriptor.size(), BOARD_DESCRIPTOR_LEN));
  // Non-zero bytes right after the descriptor: a read past its 20 bytes would show them.
  r.u8ChangeStatus = 'Z';
  r.u8OldBoardType = 'Z';
  Resource_setBackBoardIpAddr(kBackboard);
  ASSERT_EQ(Resource_setSlotResource(SLOT_BB, reinterpret_cast<const U8*>(&r), sizeof r, kBackboard), 0u);
  err_SetLanguage(ZT_LANGUAGE_ENGLISH);  // the backboard's record, absent here, would choose
}

// jq's answer (compact, raw) for a filter on a sandbox file.
inline std::string jq(const std::string& filter, const std::string& card_path) {
  std::string out;
  EXPECT_TRUE(zt_test::run_program({"/usr/bin/jq", "-c", "-r", filter, hal::path(card_path)}, out)) << filter;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The gzip stream at host_path inflated by zlib into a plain tar file in the sandbox (GNU tar
// would run gzip for a compressed one): its path, "" when the stream is no gzip data.
inline std::string gunzip(const std::string& host_path) {
  static int n = 0;
  const std::string plain = zt_test::sandbox() + "/plain" + std::to_string(n++) + ".tar";
  gzFile in = gzopen(host_path.c_str(), "rb");
  if (in == nullptr) return "";
  if (gzdirect(in)) {  // not compressed: not what the export promises
    gzclose(in);
    return "";
  }
  FILE* out = fopen(plain.c_str(), "wb");
  char buf[8192];
  int k;
  bool ok = out != nullptr;
  while (ok && (k = gzread(in, buf, sizeof buf)) > 0) ok = fwrite(buf, 1, static_cast<size_t>(k), out) == static_cast<size_t>(k);
  int err = Z_OK;
  gzerror(in, &err);
  ok = ok && err == Z_OK;
  gzclose(in);
  if (out != nullptr) fclose(out);
  return ok ? plain : "";
}

// GNU tar's member list of a gzip-compressed archive (host path), one name a line.
inline std::vector<std::string> tar_list(const std::string& host_path) {
  const std::string plain = gunzip(host_path);
  EXPECT_NE(plain, "") << host_path;
  std::string out;
  EXPECT_TRUE(zt_test::run_program({"/usr/bin/tar", "-tf", plain}, out)) << host_path;
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    names.push_back(out.substr(pos, end - pos));
    pos = end + 1;
  }
  return names;
}

// One member's content as GNU tar extracts it to standard output.
inline std::string tar_member(const std::string& host_path, const std::string& member) {
  const std::string plain = gunzip(host_path);
  std::string out;
  EXPECT_TRUE(zt_test::run_program({"/usr/bin/tar", "-xOf", plain, member}, out)) << member;
  return out;
}

}  // namespace web_page
