// Syslog and console seams. On the card they are syslog(3) and standard output. On the host
// syslog goes to a capture that tests read (and to stderr when $CARD_SYSLOG_STDERR is set);
// the console is standard output, optionally captured by tests.
#pragma once
#include <string>
#include <vector>

namespace hal {

void syslog_open(const char* ident, int option, int facility);
void syslog_write(int priority, const char* text);
void syslog_close();

void console_write(const std::string& text);  // written as is, no newline added
// printf-style console output, at most 255 characters.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- host capture ----
struct SyslogEntry {
  std::string ident;
  int priority;
  std::string text;
};
std::vector<SyslogEntry> syslog_capture();
void clear_syslog_capture();
void set_console_capture(bool on);  // while on, console text is kept instead of printed
std::string console_capture();
void clear_console_capture();

// Diagnostics of the host layer itself (refused addresses and the like): to the syslog
// capture with ident "hal" and to stderr.
void hal_diag(const std::string& text);

}  // namespace hal
