/*
 * Checks logins from the web page and hands out the tokens that later requests present. Two fixed
 * tables hold the state, live tokens and failed logins by client address, and s_mu guards both.
 * web_processLogin looks up the address's waiting time, releases the lock while the user is
 * checked, then takes it again to record the failure or store a new token. web_TokenValid searches
 * the token table and clears idle entries on the way, while web_LoginReset empties both tables.
 */
#include "web_login.h"

#include <sys/random.h>

#include <cstring>
#include <mutex>

#include "Common/err.h"
#include "Common/user/user.h"
#include "CommonModules/Log/log.h"
#include "hal/clock.h"
#include "web_api.h"

namespace {

constexpr size_t TOKEN_BYTES = 16;
constexpr size_t TOKEN_HEX = 2 * TOKEN_BYTES;

struct Token {
  char hex[TOKEN_HEX + 1];
  uint64_t last_us;
  bool used;
};
struct Failures {
  uint32_t addr;
  uint32_t count;
  uint64_t until_us;  // logins refused before this time
  bool used;
};

std::mutex s_mu;
Token s_tokens[WEB_TOKEN_MAX];
Failures s_fail[WEB_LOGIN_ADDR_MAX];

bool equal_ct(const char* a, const char* b, size_t n) {
  unsigned char d = 0;
  for (size_t i = 0; i < n; ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// Call this with s_mu held and use the pointer only while it stays held, because another login may
// reuse the slot. A full table gives up the entry whose waiting time ends first. The used flag,
// not the address, marks a taken slot, since 0 also serves as an address.
Failures* find_fail(uint32_t addr, bool create, uint64_t now) {
  Failures* free_slot = nullptr;
  Failures* oldest = &s_fail[0];
  for (auto& f : s_fail) {
    if (f.used && f.addr == addr) return &f;
    if (!f.used && free_slot == nullptr) free_slot = &f;
    if (f.used && f.until_us < oldest->until_us) oldest = &f;
  }
  if (!create) return nullptr;
  Failures* f = free_slot != nullptr ? free_slot : oldest;
  *f = Failures{addr, 0, now, true};
  return f;
}

bool new_token(char* hex) {
  unsigned char raw[TOKEN_BYTES];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop goes on until all 16 are there.
  while (got < sizeof raw) {
    const ssize_t r = getrandom(raw + got, sizeof raw - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < TOKEN_BYTES; ++i) {
    hex[2 * i] = digits[raw[i] >> 4];
    hex[2 * i + 1] = digits[raw[i] & 15];
  }
  hex[TOKEN_HEX] = '\0';
  explicit_bzero(raw, sizeof raw);
  return true;
}

}  // namespace

bool web_TokenValid(const char* token) {
  // The scan stops after 33 bytes, so an overlong string is refused early and equal_ct can rely on
  // 32 readable characters.
  if (token == nullptr || strnlen(token, TOKEN_HEX + 1) != TOKEN_HEX) return false;
  std::lock_guard<std::mutex> lk(s_mu);
  const uint64_t now = hal::now_us();
  bool found = false;
  for (auto& t : s_tokens) {
    if (!t.used) continue;
    if (now - t.last_us >= WEB_TOKEN_IDLE_US) {
      explicit_bzero(&t, sizeof t);
      continue;
    }
    // Every live token is compared in full, so the time taken tells nothing of the text.
    if (equal_ct(t.hex, token, TOKEN_HEX)) {
      t.last_us = now;
      found = true;
    }
  }
  return found;
}

void web_LoginReset(void) {
  std::lock_guard<std::mutex> lk(s_mu);
  explicit_bzero(s_tokens, sizeof s_tokens);
  memset(s_fail, 0, sizeof s_fail);
}

ztErrCode web_processLogin(std::string* out) {
  if (out == nullptr) {
    log_printf("DEBUG", "WEB", "[%s:%d] Parameter Err!\n", __FUNCTION__, __LINE__);
    return ZT_ERR_WEB_BAD_PARAM;
  }
  const WebRequest* req = web_CurrentRequest();
  const uint32_t addr = req != nullptr ? req->peer_addr : 0;
  {
    std::lock_guard<std::mutex> lk(s_mu);
    Failures* f = find_fail(addr, false, 0);
    if (f != nullptr && hal::now_us() < f->until_us) {
      log_printf("DEBUG", "WEB", "[%s:%d] Login refused: waiting after failed logins.\n", __FUNCTION__, __LINE__);
      return ZT_ERR_WEB_USER_AUTH;
    }
  }
  cJSON* tree = cJSON_Parse(g_ps8RevData != nullptr ? g_ps8RevData : "");
  // Starts as refused, so a body that does not parse or lacks a text field counts as a failed
  // login too.
  ztErrCode r = ZT_ERR_WEB_USER_AUTH;
  if (tree != nullptr) {
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(tree, "username");
    const cJSON* pass = cJSON_GetObjectItemCaseSensitive(tree, "password");
    if (cJSON_IsString(name) && cJSON_IsString(pass) && name->valuestring != nullptr &&
        pass->valuestring != nullptr && user_CheckUser(name->valuestring, pass->valuestring) == ZT_SUCCESS)
      r = ZT_SUCCESS;
    if (cJSON_IsString(pass) && pass->valuestring != nullptr)
      explicit_bzero(pass->valuestring, strlen(pass->valuestring));
    cJSON_Delete(tree);
  }
  std::lock_guard<std::mutex> lk(s_mu);
  const uint64_t now = hal::now_us();
  if (r != ZT_SUCCESS) {
    // The record is looked up anew because the lock was released during the user check.
    Failures* f = find_fail(addr, true, now);
    if (f->count < 32) ++f->count;
    // The first failure costs 1 s, the second 2 s, the fourth 8 s, and from the seventh on the 64
    // s limit holds. The count outlives the wait, so a failure after waiting still doubles the
    // delay.
    uint64_t delay = WEB_LOGIN_DELAY_FIRST_US << (f->count - 1 < 16 ? f->count - 1 : 16);
    if (delay > WEB_LOGIN_DELAY_MAX_US) delay = WEB_LOGIN_DELAY_MAX_US;
    f->until_us = now + delay;
    log_printf("DEBUG", "WEB", "[%s:%d] Login failed.\n", __FUNCTION__, __LINE__);
    return ZT_ERR_WEB_USER_AUTH;
  }
  if (Failures* f = find_fail(addr, false, 0)) *f = Failures{};
  // A free slot, else the least recently used token gives way.
  Token* slot = &s_tokens[0];
  for (auto& t : s_tokens) {
    if (t.used && now - t.last_us >= WEB_TOKEN_IDLE_US) t.used = false;
    if (!t.used) {
      slot = &t;
      break;
    }
    if (t.last_us < slot->last_us) slot = &t;
  }
  // Built outside the table, so a failed random read leaves the chosen slot unwritten.
  Token fresh{};
  if (!new_token(fresh.hex)) return ZT_ERR_WEB_USER_AUTH;
  fresh.last_us = now;
  fresh.used = true;
  *slot = fresh;
  cJSON* reply = cJSON_CreateObject();
  cJSON_AddNumberToObject(reply, "code", 0);
  cJSON_AddNullToObject(reply, "description");
  cJSON* data = cJSON_AddObjectToObject(reply, "data");
  cJSON_AddStringToObject(data, "token", fresh.hex);
  explicit_bzero(&fresh, sizeof fresh);
  _web_addToWriteBuff(reply, out);
  log_printf("DEBUG", "WEB", "[%s:%d] Login succeeded.\n", __FUNCTION__, __LINE__);
  return ZT_SUCCESS;
}
