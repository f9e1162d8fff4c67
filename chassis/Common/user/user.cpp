/*
 * Keeps the web users in a global array that mirrors a text file, and checks or changes them by
 * name. Check, add, modify, delete and show each start with user_LoadUser, which rebuilds the
 * array, so an index or a record from an earlier call must not be used after the next one. Changes
 * are made in the array first and reach the file through user_SaveUser, which writes the enabled
 * records as a whole new file. Passwords are hashed and verified by libcrypt; a field still in
 * plain text is accepted at a check and turned into a hash at the next save.
 */
#include "Common/user/user.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CommonModules/Log/log.h"
#include "Common/err.h"
#include "hal/paths.h"

// Entries 0 to g_u32UserNum - 1 are in use. One of them can have isEnable 0 after a delete, until
// the next load rebuilds the array.
ST_USER_INFO g_stUserArr[USER_MAX_NUM];
U32 g_u32UserNum = 0;

// A macro, so that the function and line logged are those of the caller. The ## drops the comma
// before an empty argument list.
#define USER_LOG(level, fmt, ...) \
  log_printf(level, "USER", "[%s:%d] [%s]%d: " fmt, __FUNCTION__, __LINE__, __FUNCTION__, __LINE__, ##__VA_ARGS__)

namespace {

// Looks at no more than max + 1 characters: with max 20, a longer text gives 21 and is refused
// without reading on to its end. Null is refused too.
bool len_ok(const char* s, size_t min, size_t max) {
  if (s == nullptr) return false;
  const size_t n = strnlen(s, max + 1);
  return n >= min && n <= max;
}

// Compares two texts in time that depends only on their lengths.
bool equal_ct(const char* a, const char* b) {
  const size_t la = strlen(a), lb = strlen(b);
  // A length difference sets a bit that the OR below cannot clear, so "abc" and "abcd" differ
  // although their common part is equal.
  unsigned char diff = la == lb ? 0 : 1;
  const size_t n = la < lb ? la : lb;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The stored form of a password: a fresh salted SHA-512 hash. false when libcrypt fails.
bool hash_password(const char* passwd, char* field, size_t size) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // With a null random source and count 0, libcrypt draws the salt itself, so the same password
  // gives a different field each time.
  if (crypt_gensalt_rn("$6$", USER_HASH_ROUNDS, nullptr, 0, setting, sizeof setting) == nullptr) return false;
  struct crypt_data data;
  memset(&data, 0, sizeof data);
  const char* out = crypt_r(passwd, setting, &data);
  // libcrypt can report failure by a text starting with '*' as well as by null. A hash that does
  // not fit is refused, since a cut one could never match again.
  if (out == nullptr || out[0] == '*' || strlen(out) >= size) return false;
  snprintf(field, size, "%s", out);
  // out points into data, so the copy to field must come before this wipe. explicit_bzero is used
  // because the compiler may drop a plain memset of a dying variable.
  explicit_bzero(&data, sizeof data);
  return true;
}

// For a hashed field, the field itself is the setting: crypt_r takes method, rounds and salt from
// its front, and the right password reproduces the whole field. Any other field is compared as
// plain text. An empty field matches no password that user_CheckUser lets through, as those have
// at least 2 characters.
bool password_matches(const char* passwd, const char* field) {
  if (!user_IsHashedField(field)) return equal_ct(passwd, field);
  struct crypt_data data;
  memset(&data, 0, sizeof data);
  const char* out = crypt_r(passwd, field, &data);
  const bool ok = out != nullptr && out[0] != '*' && equal_ct(out, field);
  explicit_bzero(&data, sizeof data);
  return ok;
}

// Parses one line (without its line feed) into rec: the name before the first colon, the
// field as the first run of non-blank characters after it. false when the line is skipped.
bool parse_line(const char* line, ST_USER_INFO& rec) {
  // "admin:abc def" gives the name "admin" and the field "abc"; "admin:" is accepted with an empty
  // field. A line with no colon or with an empty name is skipped.
  const char* colon = strchr(line, ':');
  if (colon == nullptr || colon == line) return false;
  const size_t nlen = static_cast<size_t>(colon - line);
  const char* p = colon + 1;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  size_t flen = 0;
  while (p[flen] != '\0' && p[flen] != ' ' && p[flen] != '\t' && p[flen] != '\r' && p[flen] != '\v' &&
         p[flen] != '\f')
    ++flen;
  // Both limits leave room for the zero byte, which comes from the memset below. rec is not
  // touched before this check, so a skipped line leaves the slot as it was.
  if (nlen > USER_NAME_MAX_LEN || flen >= sizeof rec.u8UserPasswd) {
    USER_LOG("ERROR", "User line with an over-long name or password field skipped!\n\n");
    return false;
  }
  memset(&rec, 0, sizeof rec);
  memcpy(rec.u8UserName, line, nlen);
  memcpy(rec.u8UserPasswd, p, flen);
  rec.isEnable = 1;
  return true;
}

}  // namespace

// The '$' is required first because crypt_checksalt also takes traditional salts made of ordinary
// characters, which a plain-text password could resemble. Legacy and cheap settings still count as
// hashes; otherwise user_SaveUser would hash the hash.
BOOL user_IsHashedField(const char* field) {
  if (field == nullptr || field[0] != '$') return 0;
  const int r = crypt_checksalt(field);
  return r == CRYPT_SALT_OK || r == CRYPT_SALT_METHOD_LEGACY || r == CRYPT_SALT_TOO_CHEAP;
}

// The list is emptied before the file is opened, so a failed open leaves no users rather than old
// ones.
ztErrCode user_LoadUser(void) {
  memset(g_stUserArr, 0, sizeof g_stUserArr);
  g_u32UserNum = 0;
  FILE* f = fopen(hal::path(LOGIN_CONFIG_FILE_PATH).c_str(), "re");
  if (f == nullptr) {
    USER_LOG("ERROR", "Open user file error!\n\n");
    return ZT_ERR_USER_OPEN_FILE_ERROR;
  }
  // Room for 199 characters, the line feed and the zero byte. A line of 200 characters fills the
  // buffer before its line feed is read and is skipped as over-long.
  char line[USER_LINE_MAX_LEN + 2];
  U32 count = 0;
  while (fgets(line, sizeof line, f) != nullptr) {
    size_t n = strlen(line);
    // No line feed at end of file is a valid last line; no line feed before that means the buffer
    // was too short.
    if (n > 0 && line[n - 1] == '\n') {
      line[--n] = '\0';
    } else if (!feof(f)) {
      // Longer than a line may be: skip the rest of it.
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
      USER_LOG("ERROR", "Over-long user line skipped!\n\n");
      continue;
    }
    // Lines beyond the tenth user are read but ignored; the test must come before
    // g_stUserArr[count] is used.
    if (count >= USER_MAX_NUM) continue;
    // count moves on only after a good line, so skipped lines leave no gaps in the array.
    if (!parse_line(line, g_stUserArr[count])) continue;
    USER_LOG("INFO", "user %s\n", g_stUserArr[count].u8UserName);
    ++count;
  }
  g_u32UserNum = count;
  fclose(f);
  return ZT_SUCCESS;
}

// Builds the whole text first, so a failed hash returns before the file is touched. Disabled
// records are left out, which is how a delete reaches the file.
ztErrCode user_SaveUser(void) {
  std::string text;
  for (U32 i = 0; i < g_u32UserNum && i < USER_MAX_NUM; ++i) {
    ST_USER_INFO& rec = g_stUserArr[i];
    if (!rec.isEnable) continue;
    // A field an earlier writer left in plain text goes to the file as a hash.
    if (rec.u8UserPasswd[0] != '\0' && !user_IsHashedField(rec.u8UserPasswd)) {
      char field[USER_PASSWD_FIELD_LEN];
      if (!hash_password(rec.u8UserPasswd, field, sizeof field)) {
        USER_LOG("ERROR", "Hash password error!\n\n");
        return ZT_ERR_USER_OPEN_FILE_ERROR;
      }
      // The record in memory takes the hash as well, so array and file agree.
      memcpy(rec.u8UserPasswd, field, sizeof field);
    }
    text += rec.u8UserName;
    text += ':';
    text += rec.u8UserPasswd;
    text += '\n';
    USER_LOG("INFO", "user %s\n", rec.u8UserName);
  }
  const std::string path = hal::path(LOGIN_CONFIG_FILE_PATH);
  const std::string tmp = path + ".tmp";
  // O_TRUNC discards a leftover temporary file and O_NOFOLLOW refuses a symbolic link in its
  // place.
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0;
  if (ok) {
    // The mode given to open counts only when the file is created; this sets it on an existing one
    // too.
    ok = fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
      // write may take only part of the data, so the loop goes on from done.
      const ssize_t w = write(fd, text.data() + done, text.size() - done);
      if (w <= 0) ok = false;
      else done += static_cast<size_t>(w);
    }
    // The data must be on disk before the rename makes it the real file; the old file stays in
    // place if a step up to the rename fails. close runs even after an error, to free the
    // descriptor.
    ok = ok && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
  }
  explicit_bzero(text.data(), text.size());
  if (!ok) {
    USER_LOG("ERROR", "Open user file error!\n\n");
    return ZT_ERR_USER_OPEN_FILE_ERROR;
  }
  // Syncing the directory makes the rename itself last through a power cut: "/a/b.user" gives
  // "/a/". The new file is already in place, so a failure here does not change the result.
  const std::string dir = path.substr(0, path.find_last_of('/') + 1);
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return ZT_SUCCESS;
}

// Searches the array as it stands, without loading, and also finds disabled records. Of two equal
// names the first wins.
S32 user_FindUser(const char* name) {
  if (name == nullptr) return -1;
  for (U32 i = 0; i < g_u32UserNum && i < USER_MAX_NUM; ++i)
    if (strcmp(g_stUserArr[i].u8UserName, name) == 0) return static_cast<S32>(i);
  return -1;
}

// A load error is reported before bad arguments, and an unknown name has a different code from a
// wrong password.
ztErrCode user_CheckUser(const char* name, const char* passwd) {
  const ztErrCode r = user_LoadUser();
  if (r != ZT_SUCCESS) {
    USER_LOG("ERROR", "Load user file error!\n\n");
    return r;
  }
  if (!len_ok(name, USER_NAME_MIN_LEN, USER_NAME_MAX_LEN) ||
      !len_ok(passwd, USER_PASSWD_MIN_LEN, USER_PASSWD_MAX_LEN)) {
    USER_LOG("ERROR", "User Name or passwd len error!\n\n");
    return ZT_ERR_USER_LEN_ERROR;
  }
  const S32 idx = user_FindUser(name);
  if (idx < 0 || !g_stUserArr[idx].isEnable) {
    USER_LOG("ERROR", "User not exist!\n\n");
    return ZT_ERR_USER_NOT_EXIST;
  }
  return password_matches(passwd, g_stUserArr[idx].u8UserPasswd) ? ZT_SUCCESS : ZT_ERR_USER_PWD_ERR;
}

ztErrCode user_AddUser(const char* name, const char* passwd) {
  ztErrCode r = user_LoadUser();
  if (r != ZT_SUCCESS) {
    USER_LOG("ERROR", "Load user file error!\n\n");
    return r;
  }
  // The name must survive the "name:field" line: "a:b" would be read back as user "a". The
  // password needs no such test, as only its hash is stored.
  if (!len_ok(name, USER_NAME_MIN_LEN, USER_NAME_MAX_LEN) ||
      !len_ok(passwd, USER_PASSWD_MIN_LEN, USER_PASSWD_MAX_LEN) || strchr(name, ':') != nullptr ||
      strpbrk(name, " \t\r\n") != nullptr) {
    USER_LOG("ERROR", "User Name or passwd len error!\n\n");
    return ZT_ERR_USER_LEN_ERROR;
  }
  // Tested before the name, so a full list answers ZT_ERR_USER_FULL even for a name it already
  // holds.
  if (g_u32UserNum >= USER_MAX_NUM) {
    USER_LOG("ERROR", "User is full!\n\n");
    return ZT_ERR_USER_FULL;
  }
  if (user_FindUser(name) >= 0) {
    USER_LOG("ERROR", "User exist!\n\n");
    return ZT_ERR_USER_EXIST;
  }
  ST_USER_INFO& rec = g_stUserArr[g_u32UserNum];
  memset(&rec, 0, sizeof rec);
  snprintf(rec.u8UserName, sizeof rec.u8UserName, "%s", name);
  if (!hash_password(passwd, rec.u8UserPasswd, sizeof rec.u8UserPasswd)) {
    USER_LOG("ERROR", "Hash password error!\n\n");
    return ZT_ERR_FAILURE;
  }
  // The record joins the list only after its hash is made; a failure above leaves the count as it
  // was.
  rec.isEnable = 1;
  ++g_u32UserNum;
  r = user_SaveUser();
  if (r != ZT_SUCCESS) USER_LOG("ERROR", "Save user file error!\n\n");
  return r;
}

ztErrCode user_ModifyUser(const char* name, const char* passwd) {
  ztErrCode r = user_LoadUser();
  if (r != ZT_SUCCESS) {
    USER_LOG("ERROR", "Load user file error!\n\n");
    return r;
  }
  if (!len_ok(name, USER_NAME_MIN_LEN, USER_NAME_MAX_LEN) ||
      !len_ok(passwd, USER_PASSWD_MIN_LEN, USER_PASSWD_MAX_LEN)) {
    USER_LOG("ERROR", "User Name or passwd len error!\n\n");
    return ZT_ERR_USER_LEN_ERROR;
  }
  printf("len = %d\n", static_cast<int>(strlen(passwd)));
  const S32 idx = user_FindUser(name);
  if (idx < 0) {
    USER_LOG("ERROR", "User not exist!\n\n");
    return ZT_ERR_USER_NOT_EXIST;
  }
  if (!hash_password(passwd, g_stUserArr[idx].u8UserPasswd, sizeof g_stUserArr[idx].u8UserPasswd)) {
    USER_LOG("ERROR", "Hash password error!\n\n");
    return ZT_ERR_FAILURE;
  }
  r = user_SaveUser();
  if (r != ZT_SUCCESS) USER_LOG("ERROR", "Save user file error!\n\n");
  return r;
}

// Only marks the record; user_SaveUser leaves it out of the file and the next load drops it from
// the array. The name's length is not checked, as a wrong one is simply not found.
ztErrCode user_DelUser(const char* name) {
  ztErrCode r = user_LoadUser();
  if (r != ZT_SUCCESS) {
    USER_LOG("ERROR", "Load user file error!\n\n");
    return r;
  }
  const S32 idx = user_FindUser(name);
  if (idx < 0) {
    USER_LOG("ERROR", "User not exist!\n\n");
    return ZT_ERR_USER_NOT_EXIST;
  }
  g_stUserArr[idx].isEnable = 0;
  r = user_SaveUser();
  if (r != ZT_SUCCESS) USER_LOG("ERROR", "Save user file error!\n\n");
  return r;
}

ztErrCode user_ShowUser(ST_USER_INFO* out, U32 max, U32* num) {
  ztErrCode r = user_LoadUser();
  if (r != ZT_SUCCESS) {
    USER_LOG("ERROR", "Load user file error!\n\n");
    return r;
  }
  if (out == nullptr || num == nullptr) {
    USER_LOG("ERROR", "NULL Pointer!\n\n");
    return ZT_ERR_PARAMS;
  }
  // The whole list must fit: with 3 users and max 2 nothing is copied and *num is not set.
  if (max < g_u32UserNum) {
    USER_LOG("ERROR", "Params error!\n\n");
    return ZT_ERR_PARAMS;
  }
  for (U32 i = 0; i < g_u32UserNum && i < max && i < USER_MAX_NUM; ++i) out[i] = g_stUserArr[i];
  *num = g_u32UserNum;
  // The save turns plain-text fields into hashes in the file. The copies in out were made before
  // it and hold the fields as loaded.
  r = user_SaveUser();
  if (r != ZT_SUCCESS) USER_LOG("ERROR", "Save user file error!\n\n");
  return r;
}
