// Commands seam: the one way the card runs another program. Always an argument vector,
// never a shell string assembled from data.
// On the card the program is started (posix_spawn) and waited for. On the host nothing is
// ever executed: the command is appended to a journal and a scripted status is returned.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace hal {

using Argv = std::vector<std::string>;

// Runs argv[0] with its arguments; returns its exit status (0 success), or -1 when it
// could not be started.
int run_command(const Argv& argv);

// Same, capturing up to max_output bytes of the program's standard output.
int run_command_capture(const Argv& argv, std::string& output, size_t max_output = 65536);

// Same as run_command, for a program that must not outlive a time limit: when it has not
// ended within timeout_ms of real time it is killed (SIGKILL) and waited for, *timed_out (when
// given) is set and the result is -1. The host records it like any other command.
int run_command_limited(const Argv& argv, unsigned timeout_ms, bool* timed_out = nullptr);

// ---- host journal (tests and the demo read it; the card build has no journal) ----
// The journal keeps the newest kCommandJournalMax commands: a host card that runs for days
// drops the oldest. The journal file, when one is set, gets every command.
constexpr size_t kCommandJournalMax = 4096;
std::vector<Argv> command_journal();  // oldest first
void clear_command_journal();
// Script the answer for commands whose argv[0] equals program: status and captured output.
// Unscripted commands answer status 0 and no output.
void script_command(const std::string& program, int status, const std::string& output = "");
void clear_command_scripts();
// Also append each recorded command, one line per command, to this file ("" = none; at
// start, the file named by the environment variable CARD_COMMAND_JOURNAL, if set).
void set_command_journal_file(const std::string& file);
// Host: a simulator acts for a program. A command whose argv[0] equals program is still
// journaled, then handler runs (on the caller's thread, outside the journal lock) and its
// return value is the command's status; a handler wins over a scripted status. An empty
// handler removes the program's handler. The card build ignores handlers.
using CommandHandler = std::function<int(const Argv& argv)>;
void set_command_handler(const std::string& program, CommandHandler handler);
void clear_command_handlers();
// Joined form of an argv for logs and journals: arguments separated by single blanks.
std::string argv_to_string(const Argv& argv);

}  // namespace hal
