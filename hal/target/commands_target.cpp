// Card commands: start the program with posix_spawnp and wait for it.
#include <errno.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "hal/commands.h"

extern char** environ;

namespace hal {

namespace {
// Gives the program's exit code (0-255), or -1 for an empty argv, a failed pipe or spawn, a failed
// wait, or death by a signal. With a null output the child keeps the caller's standard output and
// no pipe is made.
int spawn_and_wait(const Argv& argv, std::string* output, size_t max_output) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  // These pointers borrow argv's strings, so argv must stay unchanged until the spawn call has
  // returned.
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipefd[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (output) {
    if (pipe(pipefd) != 0) {
      posix_spawn_file_actions_destroy(&fa);
      return -1;
    }
    // The child runs these actions in the order added: the write end must become standard output
    // before both original pipe descriptors are closed.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    posix_spawn_file_actions_addclose(&fa, pipefd[1]);
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops its own write end, otherwise the read loop below would never see end of file.
  if (output) close(pipefd[1]);
  if (rc != 0) {
    if (output) close(pipefd[0]);
    return -1;
  }
  if (output) {
    output->clear();
    char buf[1024];
    ssize_t n;
    // Reading goes on past max_output, discarding the excess, so that the child cannot block on a
    // full pipe. With a limit of 1500 and reads of 1024 bytes, the first adds 1024, the second 476
    // and later ones nothing.
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0 && output->size() < max_output)
        output->append(buf, std::min(static_cast<size_t>(n), max_output - output->size()));
    }
    close(pipefd[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

int run_command(const Argv& argv) { return spawn_and_wait(argv, nullptr, 0); }
int run_command_capture(const Argv& argv, std::string& output, size_t max_output) {
  return spawn_and_wait(argv, &output, max_output);
}

// Polls the child about every 20 ms, so an exit can be noticed that much late. The child is
// checked before the clock: one already finished reports its exit code even with timeout_ms 0.
int run_command_limited(const Argv& argv, unsigned timeout_ms, bool* timed_out) {
  if (timed_out) *timed_out = false;
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;

  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative and still adds up: from 1.9 s to 2.1 s gives 1000
    // - 800 = 200 ms.
    const long long elapsed_ms =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
    if (elapsed_ms >= static_cast<long long>(timeout_ms)) break;
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // After the kill the child still has to be waited for, or it would remain as a zombie.
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) *timed_out = true;
  return -1;
}

// The card keeps no journal.
std::vector<Argv> command_journal() { return {}; }
void clear_command_journal() {}
// Scripts and handlers are dropped, so the run functions above start the real program whatever was
// registered.
void script_command(const std::string&, int, const std::string&) {}
void clear_command_scripts() {}
void set_command_journal_file(const std::string&) {}
void set_command_handler(const std::string&, CommandHandler) {}
void clear_command_handlers() {}

}  // namespace hal
