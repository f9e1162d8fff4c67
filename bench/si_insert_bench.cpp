// Cyclic SI insertion and the CI output lookup table: CPU time of one send pass for a realistic
// table (2 CAM streams x (PAT, CAT, SDT, 20 PMTs)) and for the full 3000-unit table, against
// the 100 ms tick a pass must fit in; sections built per second; and the CI output table
// write (12,291 register writes) with the card time its 5 us pause per write adds up to.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "SIprocess/sip_build.h"
#include "SIprocess/sip_insert.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_route.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "board/Log/log.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/regwin.h"
#include "hal/sinks.h"
#include "tsp_build.h"

namespace {

using namespace tsp_build;

struct Setup {
  std::string root = "/tmp/zt-bench-si-insert-XXXXXX";
  hal::VirtualClock clock;
  U16 out[2] = {0, 0};
  Setup() {
    if (mkdtemp(root.data()) == nullptr || !hal::set_root(root)) abort();
    hal::set_clock(&clock);
    hal::set_console_capture(true);
    std::filesystem::create_directories(hal::path("/zentor_data/log"));
    log_Init(RX_LOG_FILE, RX_LOG_SIZE);
    zt_sim::rxfpga::rx_fpga().power_on();
    hal::sim_fpga().set_trace(false);
    FPGA_REG_Map();
    u8PortNum = 4;
    TSInfoInitNum none{};
    if (TSP_InitTSInfo(TSP_GetTSParamHandle(), &none) != ZT_SUCCESS) abort();
    for (U16 cam = 0; cam < 2; ++cam)
      if (TSP_ConstructNullOutputTS(cam, TSP_GetTSParamHandle(), &out[cam]) != ZT_SUCCESS) abort();
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

std::vector<U8> Section(U16 size) {  // a section of the given total length, PMT-like
  std::vector<U8> s(size, 0x5A);
  s[0] = 0x02;
  s[1] = static_cast<U8>(0xB0 | ((size - 3) >> 8));
  s[2] = static_cast<U8>(size - 3);
  s[6] = s[7] = 0;
  return s;
}

void Add(std::vector<U8> s, U16 out, U16 pid) {
  if (SSD_AddBroadcastSI(s.data(), static_cast<U16>(s.size()), out, pid) != ZT_SUCCESS) abort();
}

void Pass(benchmark::State& state, size_t units) {
  double cpu_s = 0;
  size_t passes = 0;
  for (auto _ : state) {
    const std::clock_t c0 = std::clock();
    SSD_MutexLock();
    SSD_SendBroadcastSI();
    SSD_MutexUnlock();
    cpu_s += static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    ++passes;
    state.PauseTiming();
    zt_sim::rxfpga::rx_fpga().power_on();  // drop the kept units (the model keeps every one)
    hal::sim_fpga().set_trace(false);
    state.ResumeTiming();
  }
  state.counters["units"] = static_cast<double>(units);
  state.counters["register_writes"] = static_cast<double>(units * (49 * 5 + 3));
  // Share of the 100 ms tick one pass takes; at 1 or more the thread loses ticks.
  state.counters["tick_fraction"] = passes == 0 ? 0 : cpu_s / static_cast<double>(passes) / 0.1;
}

void BM_SendPass_TwoCamsTwentyProgrammes(benchmark::State& state) {
  Setup& s = setup();
  SSD_MutexLock();
  SIP_Init();
  size_t units = 0;
  for (U16 cam = 0; cam < 2; ++cam) {
    Add(Section(96), s.out[cam], 0x00);   // PAT of 20 programmes
    Add(Section(30), s.out[cam], 0x01);   // CAT
    Add(Section(700), s.out[cam], 0x11);  // SDT: 4 packets
    units += 1 + 1 + 4;
    for (U16 p = 0; p < 20; ++p) {
      Add(Section(60), s.out[cam], static_cast<U16>(0x100 + p));
      ++units;
    }
  }
  SSD_SetSendInterval(0);
  SSD_MutexUnlock();
  Pass(state, units);
}
BENCHMARK(BM_SendPass_TwoCamsTwentyProgrammes)->Unit(benchmark::kMicrosecond);

void BM_SendPass_Full3000Units(benchmark::State& state) {
  Setup& s = setup();
  SSD_MutexLock();
  SIP_Init();
  std::vector<U8> thirty;
  for (int i = 0; i < 6; ++i) {  // 6 sections of 5 packets: 30 packets per entry
    const std::vector<U8> sec = Section(900);
    thirty.insert(thirty.end(), sec.begin(), sec.end());
  }
  for (U16 e = 0; e < 100; ++e) Add(thirty, s.out[e % 2], static_cast<U16>(0x100 + e));
  SSD_SetSendInterval(0);
  SSD_MutexUnlock();
  Pass(state, 3000);
}
BENCHMARK(BM_SendPass_Full3000Units)->Unit(benchmark::kMillisecond);

void BM_BuildPmtAndSdt(benchmark::State& state) {
  static PMTTable_t pmt{};
  static SDTTable_t sdt{};
  pmt.u16ServiceId = 1;
  pmt.u8EsNum = 4;
  for (int i = 0; i < 4; ++i) pmt.arstPMTESInfo[i] = PMTESInfo_t{0x1B, static_cast<U16>(0x100 + i), 0, {}, 6, {}};
  sdt.u16ServiceNum = 20;
  for (int i = 0; i < 20; ++i) {
    sdt.arstProgInfo[i].u16ServiceID = static_cast<U16>(i + 1);
    sdt.arstProgInfo[i].u8ServiceNameLen = 12;
    sdt.arstProgInfo[i].u8ProviderNameLen = 8;
  }
  static U8 buf[10240];
  U16 len = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SIP_ConstructPMT(&pmt, sizeof buf, buf, &len));
    benchmark::DoNotOptimize(SIP_ConstructSDT(&sdt, sizeof buf, buf, &len));
  }
  state.counters["sections_per_s"] = benchmark::Counter(2, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildPmtAndSdt);

void BM_CIOutputLUTWrite(benchmark::State& state) {
  setup();
  TSInfo* db = TSP_GetTSParamHandle();
  const uint64_t before = hal::now_us();
  size_t rounds = 0;
  for (auto _ : state) {
    TSP_MutexLock();
    benchmark::DoNotOptimize(TSP_SetCIOutputLUT(db));
    TSP_MutexUnlock();
    hal::clear_console_capture();
    ++rounds;
  }
  state.counters["register_writes"] = 2048.0 * 6 + 3;
  // What the card's 5 us pause after each of those writes adds, all under the caller's locks.
  state.counters["card_ms_at_5us"] = (2048.0 * 6 + 3) * 5 / 1000;
  state.counters["card_ms_per_write"] =
      static_cast<double>(hal::now_us() - before) / 1e3 / static_cast<double>(rounds == 0 ? 1 : rounds);
}
BENCHMARK(BM_CIOutputLUTWrite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
