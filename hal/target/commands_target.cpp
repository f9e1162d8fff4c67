// Card commands: start the program with posix_spawnp and wait for it.
#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hal/commands.h"

extern char** environ;

namespace hal {

namespace {
int spawn_and_wait(const Argv& argv, std::string* output, size_t max_output) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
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
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    posix_spawn_file_actions_addclose(&fa, pipefd[1]);
  }
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (output) close(pipefd[1]);
  if (rc != 0) {
    if (output) close(pipefd[0]);
    return -1;
  }
  if (output) {
    output->clear();
    char buf[1024];
    ssize_t n;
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

// The card keeps no journal.
std::vector<Argv> command_journal() { return {}; }
void clear_command_journal() {}
void script_command(const std::string&, int, const std::string&) {}
void clear_command_scripts() {}
void set_command_journal_file(const std::string&) {}

}  // namespace hal
