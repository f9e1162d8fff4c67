// Log core of eitcard: level/module filtering, the "zentor" replacement, trimming and the
// four outputs (console, syslog, de-duplicating device log, custom sink), all driven by one
// control record that the web handlers and the settings file change by name.
#pragma once
#include <atomic>
#include <cstddef>

#include "Common/zt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Formats into 256 bytes (at most 255 characters) and runs the pipeline; returns the result
// of the last output called, 0 when none was.
int log_printf(const char* level, const char* module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#define LOG_LEVEL_NUM 4
#define LOG_OUTPUT_MODE_NUM 4
#define LOG_MODULE_NUM 32  // table size; the first LOG_DEFAULT_MODULE_NUM are named
#define LOG_DEFAULT_MODULE_NUM 17
#define LOG_MSG_LEN 256  // every message buffer: at most 255 characters and a zero

// One {enable, name} entry of the level, output-mode and module tables. An entry without a
// name is empty and never matches. Both fields are read without a lock by every logger.
struct LogTableEntry_t {
  std::atomic<U8> u8Enable;
  std::atomic<const char*> pName;
};

typedef int (*LogOpenFunc)(const char* path);
typedef int (*LogVoidFunc)(void);
typedef int (*LogOutputFunc)(const char* level, const char* module, const char* text);
typedef int (*LogNameFunc)(const char* name);
typedef int (*LogSetFunc)(const char* name, int value);

// The 19 operations in their fixed slot order. A caller invokes a slot only when it is set;
// the web module replaces slots 9 and 10 with its real-time log ring while others log.
struct LogCtrlOps_t {
  std::atomic<LogOpenFunc> pfOpen;                 // 0  log_Init
  std::atomic<LogVoidFunc> pfClose;                // 1  log_DeInit
  std::atomic<LogVoidFunc> pfResetParams;          // 2  Log_ResetParams
  std::atomic<LogOutputFunc> pfConsoleOutput;      // 3  Log_ConsoleOutput
  std::atomic<LogVoidFunc> pfConsoleClear;         // 4  Log_ConsoleClear
  std::atomic<LogOutputFunc> pfSyslogOutput;       // 5  Log_SyslogOutput
  std::atomic<LogVoidFunc> pfSyslogClear;          // 6  Log_SyslogClear
  std::atomic<LogOutputFunc> pfUniqLogOutput;      // 7  Log_UniqLogOutput
  std::atomic<LogVoidFunc> pfUniqLogClear;         // 8  Log_UniqLogClear
  std::atomic<LogOutputFunc> pfCustomOutput;       // 9  Log_CustomOutput
  std::atomic<LogVoidFunc> pfCustomClear;          // 10 Log_CustomClear
  std::atomic<LogNameFunc> pfLevelNameToNumber;    // 11 Log_LevelNameToNumber
  std::atomic<LogSetFunc> pfSetModuleEnable;       // 12 Log_SetModuleEnable
  std::atomic<LogSetFunc> pfSetLevelEnable;        // 13 Log_SetLevelEnable
  std::atomic<LogNameFunc> pfIsLevelEnabled;       // 14 Log_IsLevelEnabled
  std::atomic<LogNameFunc> pfIsModuleEnabled;      // 15 Log_IsModuleEnabled
  std::atomic<LogNameFunc> pfIsOutputModeEnabled;  // 16 Log_IsOutputModeEnabled
  std::atomic<LogVoidFunc> pfSaveParams;           // 17 Log_SaveParams
  std::atomic<LogVoidFunc> pfClearAllLogs;         // 18 Log_ClearAllLogs
};
static_assert(sizeof(LogCtrlOps_t) == 19 * sizeof(void*), "19 operation slots");
static_assert(offsetof(LogCtrlOps_t, pfCustomOutput) == 9 * sizeof(void*));
static_assert(offsetof(LogCtrlOps_t, pfIsOutputModeEnabled) == 16 * sizeof(void*));
static_assert(offsetof(LogCtrlOps_t, pfClearAllLogs) == 18 * sizeof(void*));

struct LogCtrlParams_t {
  LogTableEntry_t arstLevel[LOG_LEVEL_NUM];
  LogTableEntry_t arstOutputMode[LOG_OUTPUT_MODE_NUM];
  LogTableEntry_t arstModule[LOG_MODULE_NUM];
  LogCtrlOps_t stOps;
  std::atomic<U8> u8Initialised;  // 1 once the open operation has finished
  std::atomic<U8> u8SyslogOpen;   // 1 while syslog is open
};

// ---- log core ----
LogCtrlParams_t* Log_GetLogCtrlParams(void);
// Stores the 19 default operations (tables untouched); returns the record.
LogCtrlParams_t* Log_LogCrtlInit(void);
int log_string(const char* level, const char* module, const char* text);

int log_Init(const char* path);
int log_DeInit(void);
// Directory part of path (everything before the last '/') into dir of size bytes; a path
// without '/' logs and gives "". -1 when an argument is null or the part does not fit.
int log_getdirpath(char* dir, size_t size, const char* path);

int Log_ResetParams(void);
// Name of the default module table's entry index, nullptr past the named entries.
const char* Log_GetDefaultModuleName(U32 index);
int Log_ConsoleOutput(const char* level, const char* module, const char* text);
int Log_ConsoleClear(void);
int Log_SyslogOutput(const char* level, const char* module, const char* text);
int Log_UniqLogOutput(const char* level, const char* module, const char* text);
int Log_CustomOutput(const char* level, const char* module, const char* text);
int Log_CustomClear(void);
int Log_LevelNameToNumber(const char* level);
int Log_SyslogPriority(const char* level);
int Log_SetModuleEnable(const char* name, int value);
int Log_SetLevelEnable(const char* name, int value);
int Log_IsLevelEnabled(const char* name);
int Log_IsModuleEnabled(const char* name);
int Log_IsOutputModeEnabled(const char* name);

// Copies src into dst (LOG_MSG_LEN bytes) with every "zentor", in any letter case, replaced
// by "product"; keeps at most 255 characters and always terminates.
void Log_ReplaceString(char* dst, const char* src);
// Drops trailing white space, '.' and '!' while more than one character is left.
void Log_TrimTail(char* text);

int log_printfArray(const char* level, const char* module, const U8* data, U32 length);
void assert_failed(const char* file, int line, const char* expression, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// ---- device log, clear operations and settings file ----
#define LOG_DIR "/zentor_data/log"
#define LOG_DEVICE_LOG LOG_DIR "/device.log"
#define LOG_DEVICE_LOG_OLD LOG_DIR "/device.log.0"
#define LOG_SYSLOG_FILE LOG_DIR "/receiver.log"
#define LOG_SETTING_FILE "/zentor_data/logSetting.json"
#define LOG_DEVICE_LOG_MAX_SIZE 2097152  // rotated once larger than this
#define LOG_DEVICE_LOG_MIN_SEARCH 257    // smaller device logs are never searched
#define LOG_DEVICE_LOG_WINDOW 4096       // repeats are looked for in the last 4096 bytes
#define LOG_DEVICE_LOG_PREFIX 38         // first time, blank, latest time, count
#define LOG_SYSLOG_ROTATE_SIZE 2097152   // rotation size handed to syslogd

int Log_DeviceLogWrite(const char* line);
int Log_DeviceLogClear(void);
int Log_UniqLogClear(void);
int Log_SyslogClear(void);
int Log_ClearAllLogs(void);
int Log_SaveParams(void);
int Log_RestoreParam(void);
struct cJSON;
struct cJSON* Log_ParamsToJson(void);
void Log_RecoveryLogSettingParams(const struct cJSON* root);
