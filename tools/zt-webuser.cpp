// zt-webuser: provisions the card's web user list (auth.user) outside the card.
//
//   zt-webuser --root DIR add NAME       password read from standard input
//   zt-webuser --root DIR passwd NAME    new password read from standard input
//   zt-webuser --root DIR del NAME
//   zt-webuser --root DIR list
//
// DIR is the card's file system image: the list is DIR/zentor_data/auth.user. Passwords are
// read from standard input (one line; no echo on a terminal), never from the command line.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Common/err.h"
#include "Common/user/user.h"
#include "hal/paths.h"

namespace {

int usage() {
  fprintf(stderr, "usage: zt-webuser --root DIR (add NAME | passwd NAME | del NAME | list)\n");
  return 2;
}

bool read_password(std::string& pw) {
  const bool tty = isatty(STDIN_FILENO) != 0;
  struct termios old{};
  if (tty) {
    fprintf(stderr, "password: ");
    tcgetattr(STDIN_FILENO, &old);
    struct termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  char buf[256];
  const bool ok = fgets(buf, sizeof buf, stdin) != nullptr;
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSANOW, &old);
    fprintf(stderr, "\n");
  }
  if (!ok) return false;
  buf[strcspn(buf, "\r\n")] = '\0';
  pw = buf;
  explicit_bzero(buf, sizeof buf);
  return true;
}

int report(ztErrCode r) {
  if (r == ZT_SUCCESS) return 0;
  const char* text = err_GetErrCodeString(r);
  fprintf(stderr, "zt-webuser: error 0x%X %s\n", r, text != nullptr ? text : "");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || strcmp(argv[1], "--root") != 0) return usage();
  if (!hal::set_root(argv[2])) {
    fprintf(stderr, "zt-webuser: %s cannot be the root\n", argv[2]);
    return 2;
  }
  // The user module's log lines go to standard error; standard output carries only the list.
  FILE* out = fdopen(dup(STDOUT_FILENO), "w");
  if (out == nullptr || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;
  const std::string cmd = argv[3];
  const char* name = argc > 4 ? argv[4] : nullptr;
  if (cmd == "list" && argc == 4) {
    // A missing list is an empty one.
    if (access(hal::path(LOGIN_CONFIG_FILE_PATH).c_str(), F_OK) != 0) return 0;
    ST_USER_INFO users[USER_MAX_NUM];
    U32 n = 0;
    const ztErrCode r = user_ShowUser(users, USER_MAX_NUM, &n);
    if (r != ZT_SUCCESS) return report(r);
    for (U32 i = 0; i < n; ++i)
      if (users[i].isEnable) fprintf(out, "%s\n", users[i].u8UserName);
    return fclose(out) == 0 ? 0 : 1;
  }
  if (argc != 5) return usage();
  if (cmd == "del") return report(user_DelUser(name));
  if (cmd != "add" && cmd != "passwd") return usage();
  std::string pw;
  if (!read_password(pw)) {
    fprintf(stderr, "zt-webuser: no password given\n");
    return 2;
  }
  if (cmd == "add") {
    // The first user creates the list.
    const std::string path = hal::path(LOGIN_CONFIG_FILE_PATH);
    if (access(path.c_str(), F_OK) != 0) {
      const std::string dir = path.substr(0, path.find_last_of('/'));
      for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
      if (user_SaveUser() != ZT_SUCCESS) return report(ZT_ERR_USER_OPEN_FILE_ERROR);
    }
  }
  const ztErrCode r = cmd == "add" ? user_AddUser(name, pw.c_str()) : user_ModifyUser(name, pw.c_str());
  explicit_bzero(pw.data(), pw.size());
  return report(r);
}
