// Fuzz target: the section filter and the last-section search on a scanner fed the input as
// TS packets (sync byte forced), played once through the receiver FPGA model on virtual time.
// The first two bytes choose the wanted PID's low bits and the table id; the captured section
// must then pass its own CRC and fit the buffer.
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <cstring>
#include <vector>

#include "Common/tools.h"
#include "Driver/FPGA/reg.h"
#include "TSProcess/tsp_scanner.h"
#include "fpga/rx_fpga.h"
#include "fpga/rx_scanner.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace {
hal::VirtualClock g_clock;
void remove_sandbox() { std::filesystem::remove_all(hal::root()); }
U8 g_section[ONE_SECTION_LENGTH];
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  hal::set_clock(&g_clock);
  char dir[] = "/tmp/zt_fuzz_psi_filter.XXXXXX";
  if (mkdtemp(dir) == nullptr || !hal::set_root(dir)) return 1;
  atexit(remove_sandbox);
  zt_sim::rxfpga::rx_fpga().power_on();
  FPGA_REG_Map();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 64 * 188) return 0;
  const U16 pid = data[0] & 0x1F;  // PSI PIDs and a few above 20
  const U8 tid = data[1];
  std::vector<std::array<uint8_t, 188>> packets;
  for (size_t pos = 2; pos + 188 <= size; pos += 188) {
    std::array<uint8_t, 188> p;
    std::memcpy(p.data(), data + pos, 188);
    p[0] = 0x47;
    packets.push_back(p);
  }
  if (packets.empty()) return 0;
  auto& scanners = zt_sim::rxfpga::ts_scanners();
  FPGA_REG_Write(CHANNEL_CONFIG_0, 0xFC);
  scanners.set_source(0xFC, packets, 1'000'000, false);
  std::memset(g_section, 0, sizeof g_section);
  if (TSP_FilterPSI(0, 0, pid, tid, 0, 0, g_section, sizeof g_section) == ZT_SUCCESS) {
    const U32 size_section = ((g_section[1] & 0x0Fu) << 8 | g_section[2]) + 3u;
    if (size_section > ONE_SECTION_LENGTH || Common_CRCCalculate(g_section, size_section, 0) != 0) __builtin_trap();
  }
  scanners.set_source(0xFC, packets, 1'000'000, false);
  U8 last = 0;
  TSP_GetPSILastSectionNum(0, 0, pid, tid, &last);
  hal::clear_syslog_capture();
  hal::clear_console_capture();
  return 0;
}
