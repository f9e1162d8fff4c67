// Logger of the receiver card. Levels, outputs and modules are bit flags of one control word;
// a message goes to the console and to syslog. All switches are atomic words, so a change
// applies from the next message and loggers on any thread take no lock.
#pragma once
#include <atomic>

#include "Common/zt_types.h"

enum Loglevel : U32 {
  LOG_LEVEL_DEBUG = 1,
  LOG_LEVEL_ALARM = 2,
  LOG_LEVEL_ERROR = 4,
  LOG_LEVEL_EMERGENCY = 8,
  LOG_LEVEL_ALL = 15,
};

enum LogOutput : U32 {
  LOG_OUTPUT_CONSOLE = 0x10,
  LOG_OUTPUT_SYSLOG = 0x20,
  LOG_OUTPUT_ALL = 0x30,
};

// Bit 14 is not used.
enum LogMoudles : U32 {
  LOG_MODULE_SYS = 0x40,
  LOG_MODULE_INIT = 0x80,
  LOG_MODULE_FPGA = 0x100,
  LOG_MODULE_GPIO = 0x200,
  LOG_MODULE_CI = 0x400,
  LOG_MODULE_TEMP = 0x800,
  LOG_MODULE_WEB = 0x1000,
  LOG_MODULE_USER = 0x2000,
  LOG_MODULE_UART = 0x8000,
  LOG_MODULE_COMM = 0x10000,
  LOG_MODULE_SOCKET = 0x20000,
  LOG_MODULE_TSP = 0x40000,
  LOG_MODULE_SIP = 0x80000,
  LOG_MODULE_TUNER = 0x100000,
  LOG_MODULE_PARAM = 0x200000,
  LOG_MODULE_ALL = 0x7FFFFFC0,
};

// Complement masks: passed to log_Control they switch one module off.
constexpr U32 LOG_MODULE_SYS_F = ~U32{LOG_MODULE_SYS};
constexpr U32 LOG_MODULE_INIT_F = ~U32{LOG_MODULE_INIT};
constexpr U32 LOG_MODULE_FPGA_F = ~U32{LOG_MODULE_FPGA};
constexpr U32 LOG_MODULE_GPIO_F = ~U32{LOG_MODULE_GPIO};
constexpr U32 LOG_MODULE_CI_F = ~U32{LOG_MODULE_CI};
constexpr U32 LOG_MODULE_TEMP_F = ~U32{LOG_MODULE_TEMP};
constexpr U32 LOG_MODULE_WEB_F = ~U32{LOG_MODULE_WEB};
constexpr U32 LOG_MODULE_USER_F = ~U32{LOG_MODULE_USER};
constexpr U32 LOG_MODULE_UART_F = ~U32{LOG_MODULE_UART};
constexpr U32 LOG_MODULE_COMM_F = ~U32{LOG_MODULE_COMM};
constexpr U32 LOG_MODULE_SOCKET_F = ~U32{LOG_MODULE_SOCKET};
constexpr U32 LOG_MODULE_TSP_F = ~U32{LOG_MODULE_TSP};
constexpr U32 LOG_MODULE_SIP_F = ~U32{LOG_MODULE_SIP};
constexpr U32 LOG_MODULE_TUNER_F = ~U32{LOG_MODULE_TUNER};
constexpr U32 LOG_MODULE_PARAM_F = ~U32{LOG_MODULE_PARAM};
static_assert(LOG_MODULE_SYS_F == 0xFFFFFFBFu);

#define LOG_NAME_NUM 22
#define LOG_NAME_LEN 30
// Names by bit number; entry 14 is empty.
extern const char log_NameArrayName[LOG_NAME_NUM][LOG_NAME_LEN];

extern std::atomic<U32> g_u32LogControl;        // 0 until log_Init, then 0x7FFFFFFF
extern std::atomic<U32> g_u32LogConsoleOutCtrl;  // levels that also go to the console
extern std::atomic<U8> g_isLogInited;
extern std::atomic<U8> g_isSyslogOpen;

#define RX_LOG_FILE "/zentor_data/log/zentor.log"
#define RX_LOG_SIZE 1024  // kilobytes at which the daemon rotates the file

void log_Init(const char* path, U32 size);
// The message pipeline; the format is cut at 255 characters. Declared beside the string-named
// log_printf of the shared code as an overload of it.
void log_printf(U32 level, U32 module, const char* format, ...) __attribute__((format(printf, 3, 4)));
void log_Control(U32 mask);
void log_consoleOutputControl(U32 levels);
void log_ClearLog(const char* path, U32 size);
void log_TimeMark(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Name of the highest set bit of value (entry 0 for 0, "" past the table).
const char* log_BitName(U32 value);
// Test hook: every switch and flag back to its state before log_Init.
void log_ResetForTest(void);
