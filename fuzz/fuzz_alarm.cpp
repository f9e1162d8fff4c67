// Fuzz target: alarm texts as the main board receives them, "alarm_report" (ZTALM_RecvReport)
// and "alarm_config" (ZTALM_RecvConfig), in the main-board role so that nothing is sent.
// Afterwards every id of the table is still there once, in its place.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "CommonModules/Alarm/ztalm.h"
#include "Driver/FPGA/reg.h"
#include "StatusProcess/status.h"
#include "fpga/card_fpga.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace {
ZTALM_Config_t g_defaults[ZTALM_EVENT_NUM];
hal::VirtualClock g_clock;
void remove_sandbox() { std::filesystem::remove_all(hal::root()); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  hal::set_clock(&g_clock);
  char dir[] = "/tmp/zt_fuzz_alarm.XXXXXX";
  if (mkdtemp(dir) == nullptr || !hal::set_root(dir)) return 1;
  atexit(remove_sandbox);
  std::filesystem::create_directories(hal::path("/zentor_data"));
  zt_sim::fpga::power_on();
  REG_Map();
  zt_sim::fpga::set_slot(16);
  Status_SetSubBoardPlugStatus(0);
  ZTALM_GetConfig(g_defaults);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hal::clear_console_capture();  // the log stays in memory: keep it from growing
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends in a zero byte
  ZTALM_RecvReport(text.c_str());
  ZTALM_RecvConfig(text.c_str());
  ZTALM_Config_t now[ZTALM_EVENT_NUM];
  if (ZTALM_GetConfig(now) != 0) abort();
  for (int i = 0; i < ZTALM_EVENT_NUM; ++i)
    if (now[i].id != g_defaults[i].id) abort();
  ZTALM_SetConfig(g_defaults);
  return 0;
}
