// Receiver card logger: one control word of level, output and module bits, console and syslog
// outputs, the log daemon started through the command runner.
#include "board/Log/log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"

// The order is fixed by the enums: LOG_MODULE_SYS, 0x40, is bit 6 and so entry 6. Moving a name
// would mislabel messages and upset the adapter's lookup by name.
const char log_NameArrayName[LOG_NAME_NUM][LOG_NAME_LEN] = {
    "DEBUG", "ALARM", "ERROR", "EMERGENCY", "CONSOLE", "LOG",    "SYS",   "INIT",
    "FPGA",  "GPIO",  "CI",    "TEMP",      "WEB",     "USER",   "",      "UART",
    "COMM",  "SOCKET", "TSP",  "SIP",       "TUNER",   "PARAM"};

std::atomic<U32> g_u32LogControl{0};
std::atomic<U32> g_u32LogConsoleOutCtrl{0};
std::atomic<U8> g_isLogInited{0};
std::atomic<U8> g_isSyslogOpen{0};

namespace {

// Bit 31 stays clear, since log_Control takes it as the mark of a complement mask.
constexpr U32 kLogAllOn = 0x7FFFFFFF;
constexpr size_t kMsgLen = 256;

// Directory part of path: everything before the last '/'.
std::string log_getdirpath(const char* path) {
  // An empty result, from a path with no slash or with its only slash in front, makes DirExists
  // return false, and log_Init then leaves syslog closed.
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_INIT, "[%s:%d] log_init Logs save path isn't absolute path\r\n",
               __FUNCTION__, __LINE__);
    return std::string();
  }
  return std::string(path, static_cast<size_t>(slash - path));
}

bool DirExists(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st{};
  return stat(hal::path(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void StartSyslogd(const char* path, U32 size) {
  hal::run_command({"syslogd", "-O", hal::path(path), "-s", std::to_string(size)});
}

}  // namespace

static void log_vprintf(U32 level, U32 module, int line, const char* format, va_list ap);

const char* log_BitName(U32 value) {
  // Zero has no set bit, and 31 - 32 below would wrap round. For LOG_LEVEL_ERROR, 4, there are 29
  // leading zeros, so the bit is 2.
  if (value == 0) return log_NameArrayName[0];
  const unsigned bit = 31u - static_cast<unsigned>(std::countl_zero(value));
  // A bit past the table (a complement mask passed as a module) has no name.
  return bit < LOG_NAME_NUM ? log_NameArrayName[bit] : "";
}

void log_Init(const char* path, U32 size) {
  if (path == nullptr) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_INIT, "[%s:%d] Param is NULL!\r\n", __FUNCTION__, __LINE__);
    return;
  }
  const std::string dir = log_getdirpath(path);
  if (DirExists(dir)) {
    StartSyslogd(path, size);
    hal::syslog_open("[9R_Receiver]", LOG_PID, LOG_USER);
    g_isSyslogOpen.store(1);
  } else {
    g_isSyslogOpen.store(0);
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_INIT, "[%s:%d] %s dir isn't exist!\r\n", __FUNCTION__, __LINE__,
               dir.c_str());
  }
  // The control word goes first: a thread that saw the inited flag while the word was still 0
  // would drop its message. Both are set even when syslog stays closed.
  g_u32LogControl.store(kLogAllOn);
  g_isLogInited.store(1);
}

static void log_vprintf(U32 level, U32 module, int line, const char* format, va_list ap) {
  char msg[kMsgLen];
  vsnprintf(msg, sizeof msg, format, ap);
  char out[kMsgLen];
  // Cut at 255 characters like the message itself.
  if (snprintf(out, sizeof out, "[%s][%s]%s", log_BitName(level), log_BitName(module), msg) < 0) out[0] = '\0';

  // INIT messages take this way even after log_Init, so neither the filter nor syslog applies to
  // them.
  if (module == LOG_MODULE_INIT || g_isLogInited.load() == 0) {
    hal::console_write(std::string(out) + "\n log module isn't initialized \n\n");
    return;
  }
  const U32 control = g_u32LogControl.load();
  // The level bit and the module bit must both be on; one cleared bit silences the message on both
  // outputs.
  if ((control & level) == 0 || (control & module) == 0) return;
  if ((g_u32LogConsoleOutCtrl.load() & level) != 0) hal::console_write(out);
  // Syslog gets the same priority for every level; the real level is told only by the name in the
  // text.
  if ((control & LOG_OUTPUT_SYSLOG) != 0) {
    if (g_isSyslogOpen.load() != 0)
      hal::syslog_write(LOG_DEBUG, out);
    else
      hal::console_printf("[%s:%d]Syslogd isn't open!\n", "log_printf", line);
  }
}

void log_printf(U32 level, U32 module, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  log_vprintf(level, module, __LINE__, format, ap);
  va_end(ap);
}

// Bit 31 chooses the operation. LOG_MODULE_SYS_F, 0xFFFFFFBF, is ANDed in and clears just bit 6,
// while LOG_MODULE_SYS, 0x40, is ORed in and sets it again.
void log_Control(U32 mask) {
  if ((mask & 0x80000000u) != 0)
    g_u32LogControl.fetch_and(mask);
  else
    g_u32LogControl.fetch_or(mask);
}

// Levels are only added here; a mask of 0 changes nothing.
void log_consoleOutputControl(U32 levels) { g_u32LogConsoleOutCtrl.fetch_or(levels); }

void log_ClearLog(const char* path, U32 size) {
  if (path == nullptr) {
    log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_SYS, "[%s:%d] Param is NULL!\r\n", __FUNCTION__, __LINE__);
    return;
  }
  hal::run_command({"syslogd", "-s", "0"});
  // Mode "w" empties the file, or creates it. If that fails, the function returns before
  // StartSyslogd is reached.
  FILE* f = fopen(hal::path(RX_LOG_FILE).c_str(), "w");
  if (f == nullptr) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_SYS, "[%s:%d] log file can't been empty!\n\r\n", __FUNCTION__,
               __LINE__);
    return;
  }
  fclose(f);
  StartSyslogd(path, size);
}

// Skips the control word and the init flags, so a mark reaches both outputs whatever is switched
// off.
void log_TimeMark(const char* format, ...) {
  std::string date;
  hal::run_command_capture({"date"}, date);
  const size_t nl = date.find('\n');
  // Keeps the first line with its newline, which puts the message on a line of its own; with no
  // output from the command the date is simply left out.
  if (nl != std::string::npos) date.resize(nl + 1);
  char msg[kMsgLen];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  const std::string line = "\n" + date + msg + "\r\n";
  hal::console_write(line);
  hal::syslog_write(LOG_INFO, line.c_str());
}

// Resets the switches only: a daemon already started keeps running.
void log_ResetForTest(void) {
  g_u32LogControl.store(0);
  g_u32LogConsoleOutCtrl.store(0);
  g_isLogInited.store(0);
  g_isSyslogOpen.store(0);
}
