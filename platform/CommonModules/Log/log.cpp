// Log core: the control record, the message pipeline and the console, syslog and device-log
// outputs. Messages are built in per-call 256-byte buffers; the core takes no lock of its
// own, and every switch it reads is an atomic byte, so a change applies from the next message.
#include "log.h"

#include <dirent.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "hal/paths.h"
#include "hal/sinks.h"

namespace {

struct DefaultEntry {
  U8 u8Enable;
  const char* pName;
};

constexpr DefaultEntry kDefaultLevels[LOG_LEVEL_NUM] = {
    {1, "ERROR"}, {1, "WARNING"}, {1, "INFO"}, {0, "DEBUG"}};
constexpr DefaultEntry kDefaultOutputModes[LOG_OUTPUT_MODE_NUM] = {
    {0, "CONSOLE"}, {1, "SYSLOG"}, {1, "UNIQLOG"}, {1, "CUSTOM"}};
constexpr DefaultEntry kDefaultModules[LOG_DEFAULT_MODULE_NUM] = {
    {1, "ALL"},    {1, "SYS"},  {1, "PARAM"}, {1, "UPGRADE"}, {1, "TSP"},  {1, "SIP"},
    {1, "SOCKET"}, {1, "HW"},   {1, "WEB"},   {1, "SNMP"},    {1, "FPGA"}, {1, "INIT"},
    {1, "GPIO"},   {1, "COMM"}, {1, "USER"},  {1, "UART"},    {1, "TEMP"}};

// Zeroed before any dynamic initialisation, so a message logged from a static constructor finds
// u8Initialised at 0 and takes the console notice path in log_string.
constinit LogCtrlParams_t s_stLogCtrlParams{};

// Slots past the defaults get a null name and a zero switch. With 17 module defaults in 32 slots,
// entries 17 to 31 match no name.
void CopyTable(LogTableEntry_t* table, size_t size, const DefaultEntry* defaults, size_t count) {
  for (size_t i = 0; i < size; ++i) {
    const DefaultEntry d = i < count ? defaults[i] : DefaultEntry{0, nullptr};
    table[i].pName.store(d.pName, std::memory_order_relaxed);
    table[i].u8Enable.store(d.u8Enable, std::memory_order_relaxed);
  }
}

LogTableEntry_t* FindEntry(LogTableEntry_t* table, size_t size, const char* name) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < size; ++i) {
    const char* n = table[i].pName.load(std::memory_order_relaxed);
    if (n != nullptr && strcmp(n, name) == 0) return &table[i];
  }
  return nullptr;
}

// Null and unknown names count as disabled, so log_string drops a message whose module is not in
// the table.
int IsEnabled(const LogTableEntry_t* table, size_t size, const char* name) {
  if (name == nullptr) return 0;
  for (size_t i = 0; i < size; ++i) {
    const char* n = table[i].pName.load(std::memory_order_relaxed);
    if (n != nullptr && strcmp(n, name) == 0 && table[i].u8Enable.load(std::memory_order_relaxed) != 0)
      return 1;
  }
  return 0;
}

// An unknown name changes nothing and still returns 0, so the result does not tell a caller
// whether the name exists.
int SetEnabled(LogTableEntry_t* table, size_t size, const char* name, int value) {
  if (LogTableEntry_t* e = FindEntry(table, size, name))
    e->u8Enable.store(static_cast<U8>(value), std::memory_order_relaxed);
  return 0;
}

bool IsTrimmed(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '.' || c == '!';
}

}  // namespace

LogCtrlParams_t* Log_GetLogCtrlParams(void) { return &s_stLogCtrlParams; }

// Has to run before messages can reach an output: log_string drops them while
// pfIsOutputModeEnabled is empty. A later call also puts the default custom slots back over a sink
// installed in the meantime.
LogCtrlParams_t* Log_LogCrtlInit(void) {
  LogCtrlOps_t& o = s_stLogCtrlParams.stOps;
  o.pfOpen = log_Init;
  o.pfClose = log_DeInit;
  o.pfResetParams = Log_ResetParams;
  o.pfConsoleOutput = Log_ConsoleOutput;
  o.pfConsoleClear = Log_ConsoleClear;
  o.pfSyslogOutput = Log_SyslogOutput;
  o.pfSyslogClear = Log_SyslogClear;
  o.pfUniqLogOutput = Log_UniqLogOutput;
  o.pfUniqLogClear = Log_UniqLogClear;
  o.pfCustomOutput = Log_CustomOutput;
  o.pfCustomClear = Log_CustomClear;
  o.pfLevelNameToNumber = Log_LevelNameToNumber;
  o.pfSetModuleEnable = Log_SetModuleEnable;
  o.pfSetLevelEnable = Log_SetLevelEnable;
  o.pfIsLevelEnabled = Log_IsLevelEnabled;
  o.pfIsModuleEnabled = Log_IsModuleEnabled;
  o.pfIsOutputModeEnabled = Log_IsOutputModeEnabled;
  o.pfSaveParams = Log_SaveParams;
  o.pfClearAllLogs = Log_ClearAllLogs;
  return &s_stLogCtrlParams;
}

// Restores names and switches but leaves the operation slots and the two state flags alone, so a
// replaced sink stays in place.
int Log_ResetParams(void) {
  LogCtrlParams_t& p = s_stLogCtrlParams;
  CopyTable(p.arstLevel, LOG_LEVEL_NUM, kDefaultLevels, LOG_LEVEL_NUM);
  CopyTable(p.arstOutputMode, LOG_OUTPUT_MODE_NUM, kDefaultOutputModes, LOG_OUTPUT_MODE_NUM);
  CopyTable(p.arstModule, LOG_MODULE_NUM, kDefaultModules, LOG_DEFAULT_MODULE_NUM);
  return 0;
}

const char* Log_GetDefaultModuleName(U32 index) {
  return index < LOG_DEFAULT_MODULE_NUM ? kDefaultModules[index].pName : nullptr;
}

int Log_SetModuleEnable(const char* name, int value) {
  return SetEnabled(s_stLogCtrlParams.arstModule, LOG_MODULE_NUM, name, value);
}
int Log_SetLevelEnable(const char* name, int value) {
  return SetEnabled(s_stLogCtrlParams.arstLevel, LOG_LEVEL_NUM, name, value);
}
int Log_IsLevelEnabled(const char* name) {
  return IsEnabled(s_stLogCtrlParams.arstLevel, LOG_LEVEL_NUM, name);
}
int Log_IsModuleEnabled(const char* name) {
  return IsEnabled(s_stLogCtrlParams.arstModule, LOG_MODULE_NUM, name);
}
int Log_IsOutputModeEnabled(const char* name) {
  return IsEnabled(s_stLogCtrlParams.arstOutputMode, LOG_OUTPUT_MODE_NUM, name);
}

// Numbers rise with severity, and null or unknown names count as INFO. They are not indexes into
// arstLevel, whose defaults begin with ERROR.
int Log_LevelNameToNumber(const char* level) {
  if (level == nullptr) return 1;
  if (strcmp(level, "DEBUG") == 0) return 0;
  if (strcmp(level, "WARNING") == 0) return 2;
  if (strcmp(level, "ERROR") == 0) return 3;
  return 1;
}

// The syslog scale runs the other way from Log_LevelNameToNumber: LOG_ERR is 3 and LOG_DEBUG is 7.
int Log_SyslogPriority(const char* level) {
  if (level == nullptr) return LOG_INFO;
  if (strcmp(level, "WARNING") == 0) return LOG_WARNING;
  if (strcmp(level, "ERROR") == 0) return LOG_ERR;
  if (strcmp(level, "DEBUG") == 0) return LOG_DEBUG;
  return LOG_INFO;
}

// The buffers must not overlap, because the replacement is one character longer than the word and
// writing can overtake reading.
void Log_ReplaceString(char* dst, const char* src) {
  static constexpr char kWord[] = "zentor";
  static constexpr char kReplacement[] = "product";
  constexpr size_t kWordLen = sizeof kWord - 1;
  size_t out = 0;
  auto put = [&](char c) {
    // The limit is tested for each character, so a replacement may be cut: after 254 characters a
    // match adds just its "p".
    if (out < LOG_MSG_LEN - 1) dst[out++] = c;
  };
  while (*src != '\0' && out < LOG_MSG_LEN - 1) {
    if (strncasecmp(src, kWord, kWordLen) == 0) {
      for (const char* r = kReplacement; *r != '\0'; ++r) put(*r);
      src += kWordLen;
    } else {
      put(*src++);
    }
  }
  dst[out] = '\0';
}

// The first character always stays, so "..." becomes "." while "Done!\r\n" becomes "Done".
void Log_TrimTail(char* text) {
  size_t len = strlen(text);
  while (len > 1 && IsTrimmed(text[len - 1])) text[--len] = '\0';
}

int log_string(const char* level, const char* module, const char* text) {
  LogCtrlParams_t& p = s_stLogCtrlParams;
  if (text == nullptr) text = "";
  // The acquire load pairs with the release store in log_Init: a thread that sees 1 here also sees
  // the settings restored before it.
  if (p.u8Initialised.load(std::memory_order_acquire) != 1) {
    std::string notice(text);
    notice += "\n log module is not initialized\n";
    hal::console_write(notice);
    return 0;
  }
  if (!Log_IsLevelEnabled(level) || !Log_IsModuleEnabled(module)) return 0;
  const LogNameFunc isModeEnabled = p.stOps.pfIsOutputModeEnabled.load();
  if (isModeEnabled == nullptr) return 0;

  char work[LOG_MSG_LEN] = {};
  // Trimming comes second so that it also removes blanks left at the end when the copy is cut to
  // 255 characters.
  Log_ReplaceString(work, text);
  Log_TrimTail(work);

  struct Output {
    const char* mode;
    std::atomic<LogOutputFunc>* slot;
  };
  // The array order is the call order, and the result of the last output called is the one
  // returned.
  const Output outputs[] = {{"CONSOLE", &p.stOps.pfConsoleOutput},
                            {"SYSLOG", &p.stOps.pfSyslogOutput},
                            {"UNIQLOG", &p.stOps.pfUniqLogOutput},
                            {"CUSTOM", &p.stOps.pfCustomOutput}};
  int result = 0;
  for (const Output& o : outputs) {
    if (!isModeEnabled(o.mode)) continue;
    // The slot is loaded once, so the null test and the call use the same pointer even when
    // another thread replaces the sink in between.
    if (const LogOutputFunc f = o.slot->load()) result = f(level, module, work);
  }
  return result;
}

extern "C" int log_printf(const char* level, const char* module, const char* format, ...) {
  char buf[LOG_MSG_LEN];
  if (format == nullptr) return log_string(level, module, "");
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // A negative result is a formatting error, after which the buffer contents can't be relied on. A
  // result of 256 or more just means the text was cut, and it is still terminated.
  if (n < 0) buf[0] = '\0';
  return log_string(level, module, buf);
}

// Builds the line in a string instead of a fixed buffer, so the level and module tags don't
// shorten the message.
int Log_ConsoleOutput(const char* level, const char* module, const char* text) {
  std::string line;
  line.reserve(LOG_MSG_LEN + 32);
  line += '[';
  line += level ? level : "";
  line += "][";
  line += module ? module : "";
  line += ']';
  line += text ? text : "";
  line += '\n';
  hal::console_write(line);
  return 0;
}

int Log_ConsoleClear(void) { return 0; }

int Log_SyslogOutput(const char* level, const char* module, const char* text) {
  // The tag shares the 256 bytes with the text: "[SYS]" takes 5 characters and leaves 250 for the
  // message.
  char buf[LOG_MSG_LEN];
  snprintf(buf, sizeof buf, "[%s]%s", module ? module : "", text ? text : "");
  // The level travels as the priority and is therefore not repeated in the text.
  hal::syslog_write(Log_SyslogPriority(level), buf);
  return 0;
}

int Log_UniqLogOutput(const char* level, const char* module, const char* text) {
  char buf[LOG_MSG_LEN];
  // The thread id is part of the line that Log_DeviceLogWrite compares, so the same message from
  // two threads is kept as two lines with separate counts.
  snprintf(buf, sizeof buf, "[%ld][%s][%s]%s", static_cast<long>(gettid()), level ? level : "",
           module ? module : "", text ? text : "");
  return Log_DeviceLogWrite(buf);
}

// Does nothing until the slot is replaced. As CUSTOM is the last output, its 0 becomes the result
// of log_string while that mode is enabled.
int Log_CustomOutput(const char*, const char*, const char*) { return 0; }
int Log_CustomClear(void) { return 0; }

int log_getdirpath(char* dir, size_t size, const char* path) {
  if (dir == nullptr || size == 0 || path == nullptr) return -1;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    log_printf("INFO", "SYS", "[%s:%d] log_init Logs save path isn't absolute path\n", __FUNCTION__,
               __LINE__);
    dir[0] = '\0';
    return 0;
  }
  // The slash itself is left out: "/a/b.log" gives "/a". A file directly under the root gives an
  // empty string, which log_Init treats as no directory to create.
  const size_t len = static_cast<size_t>(slash - path);
  // A length equal to size is refused too, since the terminator needs one more byte.
  if (len >= size) {
    dir[0] = '\0';
    return -1;
  }
  memcpy(dir, path, len);
  dir[len] = '\0';
  return 0;
}

// Uses path just to create its directory; the device log is written to LOG_DEVICE_LOG whatever
// file name is passed.
int log_Init(const char* path) {
  LogCtrlParams_t& p = s_stLogCtrlParams;
  if (path == nullptr) {
    log_printf("INFO", "SYS", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  char dir[512];
  if (log_getdirpath(dir, sizeof dir, path) == 0 && dir[0] != '\0') {
    const std::string hostDir = hal::path(dir);
    if (DIR* d = opendir(hostDir.c_str())) {
      closedir(d);
    } else {
      std::error_code ec;
      // The error code keeps this call from throwing on a file system error, and initialisation
      // goes on even if the directory could not be made.
      std::filesystem::create_directories(hostDir, ec);
    }
  }
  hal::syslog_open("[EIT]", LOG_PID, LOG_USER);
  p.u8SyslogOpen.store(1);
  Log_RestoreParam();
  // Stored last, because from here on other threads pass the check in log_string and use the
  // restored tables.
  p.u8Initialised.store(1, std::memory_order_release);
  return 0;
}

int log_DeInit(void) {
  LogCtrlParams_t& p = s_stLogCtrlParams;
  // Logged while u8Initialised is still set, so the message goes through the normal outputs.
  log_printf("INFO", "SYS", "[%s:%d] close log\n", __FUNCTION__, __LINE__);
  if (p.u8SyslogOpen.load() != 0) {
    p.u8SyslogOpen.store(0);
    // Cleared before syslog is closed, so messages that start after this point go to the console
    // notice. A second call finds u8SyslogOpen at 0 and does not close again.
    p.u8Initialised.store(0);
    hal::syslog_close();
  }
  return 0;
}

int log_printfArray(const char* level, const char* module, const U8* data, U32 length) {
  if (data == nullptr) return 0;
  // 80 bytes become 240 characters, which fit one 255-character message with the line ending. 200
  // bytes are logged as 80, 80 and 40.
  constexpr U32 kPerMessage = 80;
  for (U32 start = 0; start < length; start += kPerMessage) {
    char hex[kPerMessage * 3 + 1];
    size_t n = 0;
    for (U32 i = start; i < length && i < start + kPerMessage; ++i) {
      snprintf(hex + n, sizeof hex - n, "%02X ", data[i]);
      n += 3;
    }
    hex[n] = '\0';
    // Log_TrimTail later removes the line ending and the blank after the last byte.
    log_printf(level, module, "%s\r\n", hex);
  }
  return 0;
}

// Reports to stderr directly, so it works before log_Init, and then returns: stopping the program
// is left to the caller.
void assert_failed(const char* file, int line, const char* expression, const char* format, ...) {
  // Saved first because the output calls below may change errno.
  const int savedErrno = errno;
  static constexpr char kBar[] = "##################################################";  // 50
  fprintf(stderr, "\n%s\n", kBar);
  fprintf(stderr, "### ASSERT FAILED %s(%i):%s\n", file ? file : "", line, expression ? expression : "");
  fputs("### ", stderr);
  if (format != nullptr) {
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
  }
  fputc('\n', stderr);
  if (savedErrno != 0) fprintf(stderr, "### errno:%d(%s)\n", savedErrno, strerror(savedErrno));
  fprintf(stderr, "%s\n\n", kBar);
  fflush(stderr);
}
