/*
 * Passes log lines to the system logger and console text to standard output, with capture
 * functions that keep nothing.
 */
#include <syslog.h>

#include <cstdio>

#include "hal/sinks.h"

namespace hal {

void syslog_open(const char* ident, int option, int facility) { ::openlog(ident, option, facility); }
// Passed as a "%s" argument, so a percent sign in text is logged as it stands.
void syslog_write(int priority, const char* text) { ::syslog(priority, "%s", text ? text : ""); }
void syslog_close() { ::closelog(); }

void console_write(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

std::vector<SyslogEntry> syslog_capture() { return {}; }
void clear_syslog_capture() {}
void set_console_capture(bool) {}
std::string console_capture() { return {}; }
void clear_console_capture() {}
void hal_diag(const std::string& text) { ::syslog(LOG_ERR, "%s", text.c_str()); }

}  // namespace hal
