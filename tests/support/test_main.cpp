// GoogleTest main for every test binary: a fresh sandbox root per process and the host
// layer reset, so the card's global state never leaks between tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include "hal/commands.h"
#include "hal/paths.h"
#include "sandbox.h"

// Runs the tests of a binary inside a temporary directory of their own and gives them helpers for
// files, child processes and waiting. main creates the directory and hands it to the host layer
// before any test runs, because the file helpers resolve card paths through hal::path. The program
// helpers share one spawn routine; a caller that gets a pid back owns the returned pipe ends and
// has to reap the child with wait_program. In a ZT_TARGET_BUILD no directory is made and sandbox()
// stays empty.
extern char** environ;

namespace zt_test {

namespace {
std::string g_root;
}

const std::string& sandbox() { return g_root; }

void write_file(const std::string& card_path, const std::string& content) {
  const std::filesystem::path p = hal::path(card_path);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
}

// A file that cannot be opened reads as an empty string; use exists() to tell it from an empty
// file.
std::string read_file(const std::string& card_path) {
  std::ifstream f(hal::path(card_path), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& card_path) { return std::filesystem::exists(hal::path(card_path)); }

// The environment variable wins and is returned unchecked; the compiled-in directory counts only
// if it exists.
std::string testdata_dir() {
  if (const char* env = getenv("ZT_TESTDATA")) return env;
#ifdef ZT_TESTDATA_DIR
  if (std::filesystem::exists(ZT_TESTDATA_DIR)) return ZT_TESTDATA_DIR;
#endif
  return "";
}


namespace {

// Spawns argv with the given pipes: stdin from in_fd, stdout (and stderr when merge_stderr) to
// out_fd; stderr to /dev/null unless keep_stderr; env as the environment.
pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, bool keep_stderr, bool merge_stderr,
            char* const* env) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 leaves the new descriptor without close-on-exec, so the child keeps its standard streams
  // while the O_CLOEXEC originals vanish at exec.
  if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (merge_stderr && out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 2);
  else if (!keep_stderr)
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, and it returns its error number instead of setting errno.
  const int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

}  // namespace

pid_t start_program(const std::vector<std::string>& argv, int* to_stdin, int* from_stdout, bool keep_stderr) {
  if (argv.empty()) return -1;
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (to_stdin != nullptr && pipe2(in, O_CLOEXEC) != 0) return -1;
  if (from_stdout != nullptr && pipe2(out, O_CLOEXEC) != 0) {
    if (in[0] >= 0) close(in[0]), close(in[1]);
    return -1;
  }
  const pid_t pid = spawn(argv, in[0], out[1], keep_stderr, false, environ);
  // The parent must drop the child's ends: while it held the write end itself, reading the output
  // would never reach end of file.
  if (in[0] >= 0) close(in[0]);
  if (out[1] >= 0) close(out[1]);
  if (pid < 0) {
    if (in[1] >= 0) close(in[1]);
    if (out[0] >= 0) close(out[0]);
    return -1;
  }
  if (to_stdin != nullptr) *to_stdin = in[1];
  if (from_stdout != nullptr) *from_stdout = out[0];
  return pid;
}

pid_t start_program_env(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        int* from_output) {
  if (argv.empty() || from_output == nullptr) return -1;
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; e++) {
    const std::string var(*e);
    // The name keeps its '=', so replacing "FOO=" leaves "FOOBAR=" alone.
    const std::string name = var.substr(0, var.find('=') + 1);
    bool replaced = false;
    for (const std::string& o : env) replaced = replaced || o.compare(0, name.size(), name) == 0;
    if (!replaced) vars.push_back(var);
  }
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> cenv;
  // These pointers reach into vars, which must not grow or change from here until the spawn is
  // done.
  for (std::string& v : vars) cenv.push_back(v.data());
  cenv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  const pid_t pid = spawn(argv, -1, out[1], true, true, cenv.data());
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    return -1;
  }
  *from_output = out[0];
  return pid;
}

int wait_program(pid_t pid) {
  int status = 0;
  // Gives the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS. The pid check
  // keeps a failed start's -1 from making waitpid reap some other child.
  return pid > 0 && waitpid(pid, &status, 0) == pid ? status : -1;
}

bool run_program(const std::vector<std::string>& argv, std::string& output) {
  int from = -1;
  const pid_t pid = start_program(argv, nullptr, &from, false);
  if (pid < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = read(from, buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  close(from);
  // Waiting comes after reading to end of file; a child with more output than the pipe holds would
  // otherwise block and never exit.
  const int status = wait_program(pid);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool wait_real(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // pred is tested before the deadline, so it runs at least once even with ms at 0.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace zt_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifndef ZT_TARGET_BUILD
  std::string tmpl = (std::filesystem::temp_directory_path() / "zt-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so tmpl holds the real path afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) return 2;
  zt_test::g_root = tmpl;
  hal::set_root(tmpl);
  hal::clear_command_journal();
#endif
  const int rc = RUN_ALL_TESTS();
#ifndef ZT_TARGET_BUILD
  // Setting the variable to any value, even an empty one, keeps the directory for inspection.
  if (!getenv("ZT_KEEP_SANDBOX")) {
    std::error_code ec;
    // The error_code overload does not throw on a file system error, so a failed cleanup leaves
    // the test result as it is.
    std::filesystem::remove_all(zt_test::g_root, ec);
  }
#endif
  return rc;
}
