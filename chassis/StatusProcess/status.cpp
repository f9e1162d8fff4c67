// Status block, system-information report and temperature watch.
#include "StatusProcess/status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "Comm/ZOVudi.h"
#include "Common/err.h"
#include "Common/thread_group.h"
#include "CommonModules/Alarm/ztalm.h"
#include "CommonModules/Log/log.h"
#include "Driver/FPGA/fpga.h"
#include "StatusProcess/resource.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "hal/sysinfo.h"

namespace {

// Shared by the accessors below and handed out by pointer. Status_Init fills it, and the alarm
// helper takes its slot number from here, so initialisation has to come before the first alarm.
ST_ZT_STATUS g_stStatus;

// Both values are atomic because the watch thread writes them while the getters may run in other
// threads. The temperature reads 0 until a first reading succeeds.
std::atomic<U32> s_temperature{0};
std::atomic<U32> s_temperatureLevel{TEMPERATURE_LEVEL_NORMAL};
// Never destroyed: the detached watch thread may still be ending when the process exits.
ThreadGroup& s_watch = *new ThreadGroup("temperature watch");

// The last report; kept so that a failed sysinfo read reuses the previous figures.
std::mutex s_sysInfoMutex;
ST_ZT_SYSTEMINFO s_sysInfo;

constexpr const char* kXadcFile = "/sys/bus/iio/devices/iio:device0/in_temp0_raw";
constexpr const char* kProcStat = "/proc/stat";

// One XADC reading in whole degrees; false when the file is missing, empty or holds no
// number. Negative temperatures give 0.
bool read_xadc(U32* degrees) {
  int fd = ::open(hal::path(kXadcFile).c_str(), O_RDONLY);
  if (fd < 0) return false;
  // One byte more than the read limit, so the terminator fits even after a full 1024-byte read.
  char text[1025];
  const ssize_t n = ::read(fd, text, 1024);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  char* end = nullptr;
  const long long raw = strtoll(text, &end, 10);
  // Only text without a leading number is refused; whatever follows the digits, such as the
  // newline, is ignored.
  if (end == text) return false;
  // Raw 12-bit scale to kelvin, then to Celsius: raw 2600 gives 319.9 K, about 46.76 degrees, and
  // the cast below cuts that to 46.
  double t = static_cast<double>(raw) * 503.975 / 4096 - 273.15;
  if (t < 0) t = 0;
  // Converting a double outside the range of U32 is undefined in C++, so both ends are clamped
  // before the cast.
  if (t > 4294967295.0) t = 4294967295.0;
  *degrees = static_cast<U32>(t);
  return true;
}

// Here active 1 raises the alarm and 0 clears it, always against the card's own slot with no port
// or channel.
void trigger(U32 id, U32 active) {
  ZTALM_Trigger(id, active, 1, Status_GetSlotID(), ZTALM_PORT_NONE, ZTALM_CHANNEL_NONE, 0, 0, nullptr);
}

// iowait is part of the total but is not treated as idle time later, so waiting for I/O counts as
// usage.
U64 cpu_total(const CPU_OCCUPY* s) {
  return s->user + s->nice + s->system + s->idle + s->iowait + s->irq + s->softirq;
}

}  // namespace

// ---- status record ----

U32 Status_Init(void) {
  g_stStatus.u16SubBoardplug = 0;
  g_stStatus.stUartCommflag.IPConifg = false;
  g_stStatus.stUartCommflag.CommFinish = false;
  g_stStatus.u8SlotID = static_cast<U8>(FPGA_GetSlotID());  // 0-16: the FPGA layer refuses the rest
  return ZT_SUCCESS;
}

// Gives out the live block, not a copy: writes through the pointer are seen at once by all
// accessors here.
ST_ZT_STATUS* Status_GetStatusHandler(void) { return &g_stStatus; }
U8 Status_GetSlotID(void) { return g_stStatus.u8SlotID; }
void Status_SetSlotID(U8 u8Slot) { g_stStatus.u8SlotID = u8Slot; }
U16 Status_GetSubBoardPlugStatus(void) { return g_stStatus.u16SubBoardplug; }
void Status_SetSubBoardPlugStatus(U16 u16Bits) { g_stStatus.u16SubBoardplug = u16Bits; }
U16 Status_GetSubBoardZOVudiflag(void) { return g_stStatus.u16SubBoardplug; }

// Bit n stands for slot n, so only slots 0-15 have one; the backboard's 16 is refused. With bits
// 0x0005, slot 2 gives 1 and slot 1 gives 0.
U32 Status_CheckSubBoardPlugExist(U32 u32Slot) {
  if (u32Slot >= 16) {
    log_printf("ERROR", "SYS", "[%s:%d] SlotID out of range!\n", __FUNCTION__, __LINE__);
    return 0;
  }
  return (g_stStatus.u16SubBoardplug.load() >> u32Slot) & 1u;
}

U32 Status_GetIPReqflag(void) { return g_stStatus.stUartCommflag.IPConifg ? 1 : 0; }
void Status_SetIPReqflag(U32 u32Value) { g_stStatus.stUartCommflag.IPConifg = u32Value != 0; }
U32 Status_GetCommFinishflag(void) { return g_stStatus.stUartCommflag.CommFinish ? 1 : 0; }
void Status_SetCommFinishflag(U32 u32Value) { g_stStatus.stUartCommflag.CommFinish = u32Value != 0; }
U32 Status_GetTemperature(void) { return s_temperature; }
U32 Status_GetTemperatureFlag(void) { return s_temperatureLevel; }

int Status_SetSystemTime(U32 u32Seconds) {
  const time_t t = static_cast<time_t>(u32Seconds);
  struct tm tm;
  localtime_r(&t, &tm);
  char when[64];
  snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec);
  hal::console_write(std::string("##set time## date -s \"") + when + "\"\r\n");
  // The arguments go as separate words, so the time needs no quotes here, unlike in the console
  // line above. It is local time, which is how date -s reads it.
  return hal::run_command({"date", "-s", when});
}

// ---- system-information report ----

void Status_get_cpuoccupy(CPU_OCCUPY* pstSample) {
  if (!pstSample) return;
  // Cleared first, so a failed open or read leaves a sample of zeros, not stack contents.
  memset(pstSample, 0, sizeof *pstSample);
  FILE* f = fopen(hal::path(kProcStat).c_str(), "r");
  if (!f) {
    log_printf("ERROR", "WEB", "[%s:%d] open file err /proc/stat\r\n\n", __FUNCTION__, __LINE__);
    return;
  }
  char line[256];
  // A short line leaves the counters it lacks at zero.
  if (fgets(line, sizeof line, f))
    sscanf(line, "%20s %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNu64,
           pstSample->name, &pstSample->user, &pstSample->nice, &pstSample->system, &pstSample->idle,
           &pstSample->iowait, &pstSample->irq, &pstSample->softirq);
  fclose(f);
}

double Status_cal_cpuoccupy(const CPU_OCCUPY* pstFirst, const CPU_OCCUPY* pstSecond) {
  if (!pstFirst || !pstSecond) return 0;
  const U64 t1 = cpu_total(pstFirst), t2 = cpu_total(pstSecond);
  // Equal totals (or counters that went back) give no figure.
  if (t2 <= t1) return 0;
  // Subtracted as doubles: an idle counter that went back gives a negative difference instead of a
  // huge unsigned one, and the clamp then limits the usage to 100.
  const double idle = static_cast<double>(pstSecond->idle) - static_cast<double>(pstFirst->idle);
  // Example: the total grows from 1000 to 1100 and idle from 800 to 875, so 75 of 100 ticks were
  // idle and the usage is 25.
  double usage = 100.0 - idle / static_cast<double>(t2 - t1) * 100.0;
  if (usage < 0) usage = 0;
  if (usage > 100) usage = 100;
  return usage;
}

// The kernel counters run from boot, so a current figure needs the difference of two samples. The
// caller is blocked for the second between them.
double Status_GetCpuUsage(void) {
  CPU_OCCUPY first, second;
  Status_get_cpuoccupy(&first);
  hal::sleep_ms(1000);
  Status_get_cpuoccupy(&second);
  return Status_cal_cpuoccupy(&first, &second);
}

ztErrCode Status_reportSystemInfo(void) {
  struct sysinfo si;
  const bool have_mem = hal::system_info(si) == 0;
  U32 free_percent = 0, uptime = 0;
  if (have_mem) {
    // Figures are in units of mem_unit bytes.
    const U64 unit = si.mem_unit ? si.mem_unit : 1;
    // Widened before multiplying, since the sysinfo fields may be 32 bits wide and the byte count
    // would overflow. A total under 1 MiB becomes 0 and skips the division below.
    const U64 total_mib = (static_cast<U64>(si.totalram) * unit) >> 20;
    const U64 free_mib = (static_cast<U64>(si.freeram) * unit) >> 20;
    if (total_mib)
      free_percent = static_cast<U32>(static_cast<double>(free_mib) / static_cast<double>(total_mib) * 100);
    uptime = static_cast<U32>(si.uptime);
  } else {
    hal::console_write("GetMemInfo: sysinfo() error");
  }
  const double cpu = Status_GetCpuUsage();

  ST_ZT_SYSTEMINFO report;
  {
    // Taken only after the one-second CPU measurement and released before sending, so neither
    // holds up another report.
    std::lock_guard<std::mutex> lk(s_sysInfoMutex);
    // Without new figures the memory and uptime of the last good report stay; the CPU usage is
    // replaced either way.
    if (have_mem) {
      s_sysInfo.u32FreeMemPercent = free_percent;
      s_sysInfo.u32UpTime = uptime;
    }
    s_sysInfo.dCpuUsage = cpu;
    s_sysInfo.u8Res = 0;
    memset(s_sysInfo.aru8Zero, 0, sizeof s_sysInfo.aru8Zero);
    report = s_sysInfo;
  }
  U8 payload[sizeof(ST_ZT_SYSTEMINFO)];
  memcpy(payload, &report, sizeof payload);
  return ZOVudi_SendData2Slot(16, ZOVUDI_SEND_SYSINFO, payload, sizeof payload);
}

ztErrCode status_reportAlarm(U8 a, U8 b, U8 c) {
  U8 payload[3] = {a, b, c};
  return ZOVudi_SendData2Slot(16, ZOVUDI_SEND_ALARMSTATUS, payload, sizeof payload);
}

// ---- temperature watch ----

U32 Status_GetZynqTemperatureByXADC(void) {
  U32 degrees = 0;
  if (!read_xadc(&degrees)) {
    log_printf("ERROR", "SYS", "[%s:%d] Error: read %s failed!\n", __FUNCTION__, __LINE__, kXadcFile);
    // 0 also stands for a reading at or below zero degrees, so callers cannot tell failure by the
    // value. The monitor calls read_xadc itself for that reason.
    return 0;
  }
  return degrees;
}

ztErrCode Status_SendTemperature(U32 u32Degrees) {
  // Until the IP flag is set nothing is sent, and the skip counts as success.
  if (!Status_GetIPReqflag()) return ZT_SUCCESS;
  // The payload is one byte, so only the low 8 bits travel: 300 would arrive as 44.
  U8 payload[1] = {static_cast<U8>(u32Degrees & 0xFF)};
  return ZOVudi_SendData(Resource_getBoardIPAddress(SLOT_BB), ZOVUDI_SEND_TEMPERATURE, payload, 1);
}

void Status_ZynqTempertureMonitor(void) {
  U32 t = 0;
  // A failed reading keeps the last temperature and level: nothing raised, cleared or sent.
  if (!read_xadc(&t)) {
    log_printf("ERROR", "SYS", "[%s:%d] Error: read %s failed!\n", __FUNCTION__, __LINE__, kXadcFile);
    return;
  }
  s_temperature = t;
  // Read once, so the tests below all judge the level before this reading, even after a new one is
  // stored.
  const U32 level = s_temperatureLevel;
  // Alarms change only when the level does. From normal, 71 raises the high alarm, 75 clears it
  // and raises overheated, 72 swaps them back, and 69 clears the high alarm.
  if (t >= 74) {
    log_printf("DEBUG", "GPIO", "[%s:%d] Temperature is over 74 degree (%d)\n\n", __FUNCTION__, __LINE__,
               static_cast<int>(t));
    if (level == TEMPERATURE_LEVEL_HIGH) trigger(ALARM_ID_TEMPERATURE_HIGH, 0);
    if (level != TEMPERATURE_LEVEL_OVERHEAT) {
      s_temperatureLevel = TEMPERATURE_LEVEL_OVERHEAT;
      trigger(ALARM_ID_OVERHEATED, 1);
    }
  } else if (t < 70) {
    if (level == TEMPERATURE_LEVEL_HIGH) trigger(ALARM_ID_TEMPERATURE_HIGH, 0);
    if (level == TEMPERATURE_LEVEL_OVERHEAT) trigger(ALARM_ID_OVERHEATED, 0);
    s_temperatureLevel = TEMPERATURE_LEVEL_NORMAL;
  } else {
    log_printf("DEBUG", "GPIO", "[%s:%d] Temperature is over 70 degree (%d)\n\n", __FUNCTION__, __LINE__,
               static_cast<int>(t));
    if (level == TEMPERATURE_LEVEL_OVERHEAT) trigger(ALARM_ID_OVERHEATED, 0);
    if (level != TEMPERATURE_LEVEL_HIGH) {
      s_temperatureLevel = TEMPERATURE_LEVEL_HIGH;
      trigger(ALARM_ID_TEMPERATURE_HIGH, 1);
    }
  }
  Status_SendTemperature(t);
}

void* dameon_task(void*) {
  ThreadGroup::Member member(s_watch);
  while (!s_watch.stopping()) {
    hal::sleep_ms(4000);
    // Checked again after the sleep, so a stop requested meanwhile ends the thread without another
    // reading, alarm or send.
    if (s_watch.stopping()) break;
    Status_ZynqTempertureMonitor();
  }
  return nullptr;
}

bool dameon_task_stop(void) { return s_watch.stop_and_wait(); }
