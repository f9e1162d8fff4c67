// Fuzz target: the web user list (auth.user) loader on an arbitrary file. Whatever the file
// holds, at most USER_MAX_NUM users come back, each with a name of 1 to USER_NAME_MAX_LEN
// characters without a colon or line break and a zero-terminated field without blanks.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Common/err.h"
#include "Common/user/user.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace {

std::string g_file;

void check(bool ok) {
  if (!ok) abort();
}

void remove_sandbox() { std::filesystem::remove_all(hal::root()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  char dir[] = "/tmp/zt_fuzz_auth_user.XXXXXX";
  if (mkdtemp(dir) == nullptr || !hal::set_root(dir)) return 1;
  atexit(remove_sandbox);
  g_file = hal::path(LOGIN_CONFIG_FILE_PATH);
  std::filesystem::create_directories(std::filesystem::path(g_file).parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(g_file.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  check(user_LoadUser() == ZT_SUCCESS);
  check(g_u32UserNum <= USER_MAX_NUM);
  for (U32 i = 0; i < g_u32UserNum; ++i) {
    const ST_USER_INFO& u = g_stUserArr[i];
    const size_t n = strnlen(u.u8UserName, sizeof u.u8UserName);
    check(n >= 1 && n <= USER_NAME_MAX_LEN);
    check(strpbrk(u.u8UserName, ":\n") == nullptr);
    const size_t fl = strnlen(u.u8UserPasswd, sizeof u.u8UserPasswd);
    check(fl < sizeof u.u8UserPasswd);
    check(strpbrk(u.u8UserPasswd, " \t\r\n") == nullptr);
  }
  hal::clear_console_capture();
  return 0;
}
