// Status block (own slot, plug bitmap, UART-link flags), the system-information report to
// the backboard and the temperature watch.
// Every field is read by many threads and written by one at a time: the fields are atomics.
#pragma once
#include <stddef.h>

#include <atomic>

#include "Common/zt_types.h"

typedef struct {
  std::atomic<bool> IPConifg;    // 1 once the IP addresses came over the UART link
  std::atomic<bool> CommFinish;  // 1 once the UART break exchange is done
} ST_UartCommFlag;

typedef struct {
  std::atomic<U8> u8SlotID;          // own slot, 0-15
  std::atomic<U16> u16SubBoardplug;  // bit n = a card in slot n (0-15)
  ST_UartCommFlag stUartCommflag;
} ST_ZT_STATUS;

// Payload of ZOVudi 0x206, little-endian.
typedef struct {
  U32 u32FreeMemPercent;  // free memory in percent of the total (whole MiB each)
  U32 u32UpTime;          // seconds since boot
  double dCpuUsage;       // percent over the last second
  U8 u8Res;               // 0
  U8 aru8Zero[7];
} ST_ZT_SYSTEMINFO;

static_assert(sizeof(double) == 8);
static_assert(sizeof(ST_ZT_SYSTEMINFO) == 24);
static_assert(offsetof(ST_ZT_SYSTEMINFO, u32UpTime) == 4);
static_assert(offsetof(ST_ZT_SYSTEMINFO, dCpuUsage) == 8);
static_assert(offsetof(ST_ZT_SYSTEMINFO, u8Res) == 16);

// One /proc/stat CPU line. The counters are read as 64 bits.
typedef struct {
  char name[21];
  U64 user;
  U64 nice;
  U64 system;
  U64 idle;
  U64 iowait;
  U64 irq;
  U64 softirq;
} CPU_OCCUPY;

// Temperature levels.
#define TEMPERATURE_LEVEL_NORMAL 0
#define TEMPERATURE_LEVEL_HIGH 1      // from 70 degrees
#define TEMPERATURE_LEVEL_OVERHEAT 2  // from 74 degrees

// Alarm ids of the temperature watch.
#define ALARM_ID_TEMPERATURE_HIGH 0x100  // "Module Temperature High"
#define ALARM_ID_OVERHEATED 0x10C        // "Module overheated"

U32 Status_Init(void);
ST_ZT_STATUS* Status_GetStatusHandler(void);
U8 Status_GetSlotID(void);
void Status_SetSlotID(U8 u8Slot);
U16 Status_GetSubBoardPlugStatus(void);
void Status_SetSubBoardPlugStatus(U16 u16Bits);
U16 Status_GetSubBoardZOVudiflag(void);
U32 Status_CheckSubBoardPlugExist(U32 u32Slot);
U32 Status_GetIPReqflag(void);
void Status_SetIPReqflag(U32 u32Value);
U32 Status_GetCommFinishflag(void);
void Status_SetCommFinishflag(U32 u32Value);
U32 Status_GetTemperature(void);
U32 Status_GetTemperatureFlag(void);

// Sets the clock from seconds since 1970 (local time) with "date -s"; the exit status.
int Status_SetSystemTime(U32 u32Seconds);

// Builds the report (takes at least 1 s) and sends it to slot 16.
ztErrCode Status_reportSystemInfo(void);
void Status_get_cpuoccupy(CPU_OCCUPY* pstSample);
double Status_cal_cpuoccupy(const CPU_OCCUPY* pstFirst, const CPU_OCCUPY* pstSecond);
double Status_GetCpuUsage(void);
ztErrCode status_reportAlarm(U8 a, U8 b, U8 c);

// One XADC measurement in whole degrees (negative clamps to 0); 0 when it cannot be read.
U32 Status_GetZynqTemperatureByXADC(void);
// One watch step.
void Status_ZynqTempertureMonitor(void);
ztErrCode Status_SendTemperature(U32 u32Degrees);
// The watch thread: every 4 s one step, until dameon_task_stop().
void* dameon_task(void* arg);
// Stop hook: asks the watch to stop and waits for it a bounded real time (ZT_STOP_WAIT_MS);
// false, logged, when it still runs then.
bool dameon_task_stop(void);
