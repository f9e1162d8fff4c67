// Test support: every test process gets a fresh sandbox root and a clean host layer.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zt_test {

// The sandbox root of the running test (created before main runs the tests).
const std::string& sandbox();
// Writes a file inside the sandbox at a card path, creating directories.
void write_file(const std::string& card_path, const std::string& content);
std::string read_file(const std::string& card_path);
bool exists(const std::string& card_path);
// Directory of the shared test data (testdata/ beside the repository), or "" if absent.
std::string testdata_dir();
// Runs an oracle program (tshark, jq, ...) directly, no shell, collecting its standard
// output; true when it exits with status 0. Only test processes run programs.
bool run_program(const std::vector<std::string>& argv, std::string& output);
// Starts a program (an oracle server, an interactive oracle client) in the background, no
// shell, argv[0] an absolute path. With to_stdin or from_stdout given, that standard stream is
// a pipe whose other end comes back there (close-on-exec); standard error goes to /dev/null
// unless keep_stderr. The pid, or -1.
pid_t start_program(const std::vector<std::string>& argv, int* to_stdin = nullptr, int* from_stdout = nullptr,
                    bool keep_stderr = true);
// As start_program, with standard output and error on one pipe (its read end in *from_output)
// and the environment's variables replaced or added by env ("NAME=value" each).
pid_t start_program_env(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        int* from_output);
// Waits for a program start_program started; its wait status, or -1.
int wait_program(pid_t pid);
// Polls pred in real time until it holds (true) or ms milliseconds have passed (false).
bool wait_real(const std::function<bool()>& pred, int ms = 15000);

}  // namespace zt_test
