// Host commands: record, never execute.
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>

#include "hal/commands.h"

namespace hal {

namespace {
// The fixed answer for a program that has no handler.
struct Script {
  int status;
  std::string output;
};
std::mutex g_mu;
std::deque<Argv> g_journal;  // at most kCommandJournalMax, oldest first
std::map<std::string, Script> g_scripts;
std::map<std::string, CommandHandler> g_handlers;
// A host card started by hand (scripts/run) keeps its journal in the file CARD_COMMAND_JOURNAL
// names, so what it would have run on the card can be read after the run.
std::string g_journal_file = [] {
  const char* env = std::getenv("CARD_COMMAND_JOURNAL");
  return std::string(env ? env : "");
}();

// The common path of the run functions: journal the command, then answer from a handler, else from
// a script, else with status 0 and empty output. Handlers and scripts are looked up by argv[0]
// alone, so the arguments do not affect the choice.
int record(const Argv& argv, std::string* output, size_t max_output) {
  std::unique_lock<std::mutex> lk(g_mu);
  // Dropping the oldest entry first keeps the journal within its limit.
  if (g_journal.size() == kCommandJournalMax) g_journal.pop_front();
  g_journal.push_back(argv);
  if (!g_journal_file.empty()) {
    std::ofstream f(g_journal_file, std::ios::app);
    f << argv_to_string(argv) << '\n';
  }
  // An empty command is journaled too, but it has to leave here, before argv[0] is read.
  if (argv.empty()) return -1;
  auto h = g_handlers.find(argv[0]);
  if (h != g_handlers.end()) {
    // The handler is copied and the lock released before the call, so it can itself run commands
    // or replace handlers without deadlock on g_mu.
    CommandHandler handler = h->second;
    lk.unlock();
    // A handler supplies only the status, so captured output is empty even if a script exists for
    // the program.
    if (output) output->clear();
    return handler(argv);
  }
  auto it = g_scripts.find(argv[0]);
  if (it == g_scripts.end()) {
    if (output) output->clear();
    return 0;
  }
  // Scripted output is cut to the caller's limit: with max_output 4, "abcdef" gives "abcd".
  if (output) *output = it->second.output.substr(0, max_output);
  return it->second.status;
}
}  // namespace

int run_command(const Argv& argv) { return record(argv, nullptr, 0); }

int run_command_capture(const Argv& argv, std::string& output, size_t max_output) {
  return record(argv, &output, max_output);
}

// The time limit is ignored and a timeout is never reported; a handler runs for as long as it
// takes.
int run_command_limited(const Argv& argv, unsigned, bool* timed_out) {
  if (timed_out) *timed_out = false;
  return record(argv, nullptr, 0);
}

// Returns a copy, which later commands do not change.
std::vector<Argv> command_journal() {
  std::lock_guard<std::mutex> lk(g_mu);
  return {g_journal.begin(), g_journal.end()};
}

void clear_command_journal() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_journal.clear();
}

void script_command(const std::string& program, int status, const std::string& output) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_scripts[program] = Script{status, output};
}

void clear_command_scripts() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_scripts.clear();
}

void set_command_handler(const std::string& program, CommandHandler handler) {
  std::lock_guard<std::mutex> lk(g_mu);
  // An empty handler removes the entry, and the program falls back to its script or to status 0.
  if (handler)
    g_handlers[program] = std::move(handler);
  else
    g_handlers.erase(program);
}

void clear_command_handlers() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_handlers.clear();
}

void set_command_journal_file(const std::string& file) {
  std::lock_guard<std::mutex> lk(g_mu);
  // An empty name turns the file off; the journal in memory goes on.
  g_journal_file = file;
}

}  // namespace hal
