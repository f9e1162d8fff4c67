/*
 * Collects syslog entries and console text in memory so that they can be read back. An entry
 * carries the ident set at the time it is written. Console text goes either to the capture or to
 * stdout, never both, depending on a switch.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "hal/sinks.h"

namespace hal {

namespace {
std::mutex g_mu;
std::string g_ident;
std::vector<SyslogEntry> g_syslog;
constexpr size_t kSyslogKeep = 100000;  // bound the capture of long runs
bool g_console_capture = false;
std::string g_console;
bool syslog_to_stderr() {
  // The environment is read once, at the first call; changing it later has no effect.
  static const bool on = std::getenv("CARD_SYSLOG_STDERR") != nullptr;
  return on;
}
}  // namespace

void syslog_open(const char* ident, int, int) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_ident = ident ? ident : "";
}

void syslog_write(int priority, const char* text) {
  std::lock_guard<std::mutex> lk(g_mu);
  // At 100000 entries the oldest 50000 go at once, so the costly shift of the vector happens
  // rarely.
  if (g_syslog.size() >= kSyslogKeep) g_syslog.erase(g_syslog.begin(), g_syslog.begin() + kSyslogKeep / 2);
  g_syslog.push_back({g_ident, priority, text ? text : ""});
  if (syslog_to_stderr()) fprintf(stderr, "%s: %s\n", g_ident.c_str(), text ? text : "");
}

void syslog_close() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_ident.clear();
}

void console_write(const std::string& text) {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_console_capture) {
      g_console += text;
      return;
    }
  }
  // Written after the lock is released, so a slow stdout does not hold up logging.
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

std::vector<SyslogEntry> syslog_capture() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_syslog;
}

void clear_syslog_capture() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_syslog.clear();
}

void set_console_capture(bool on) {
  std::lock_guard<std::mutex> lk(g_mu);
  // Text captured so far is kept when capture is switched off.
  g_console_capture = on;
}

std::string console_capture() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_console;
}

void clear_console_capture() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_console.clear();
}

void hal_diag(const std::string& text) {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_syslog.push_back({"hal", 3, text});
  }
  fprintf(stderr, "[hal] %s\n", text.c_str());
}

}  // namespace hal
