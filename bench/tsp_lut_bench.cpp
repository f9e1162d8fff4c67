// Input lookup tables: a full rewrite of four full tables (register writes per second, and the
// card time its 5 us pause per access adds up to, on the virtual clock), and the collection of
// one table from 2,049 candidates (linear dedup per candidate, then a bubble sort).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Driver/FPGA/reg.h"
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
  std::string root = "/tmp/zt-bench-tsp-lut-XXXXXX";
  hal::VirtualClock clock;
  Setup() {
    if (mkdtemp(root.data()) == nullptr || !hal::set_root(root)) abort();
    hal::set_clock(&clock);
    hal::set_console_capture(true);
    std::filesystem::create_directories(hal::path("/zentor_data/log"));
    log_Init(RX_LOG_FILE, RX_LOG_SIZE);
    zt_sim::rxfpga::rx_fpga().power_on();
    hal::sim_fpga().set_trace(false);
    FPGA_REG_Map();
    TSInfoInitNum none{};
    if (TSP_InitTSInfo(TSP_GetTSParamHandle(), &none) != ZT_SUCCESS) abort();
    TSP_ChassisLink link{};
    link.getBoardIPAddress = [](U32 slot) { return 0xC0A8010Bu + slot; };
    TSP_SetChassisLink(&link);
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

// Input channel c multiplexed whole to slot with 2,049 distinct PIDs (7 programmes of 292 ES
// PIDs and one of 5), so that its table is full and one candidate is dropped.
void FullChannel(TSInfo* db, U16 c, U8 slot) {
  const U16 ts = AddTS(db, c);
  db->pInputTS[ts].aru8DestSlot[0] = slot;
  db->pInputTS[ts].aru32DestChannel[0][0] = 1;
  U16 pid = 0x20;
  for (int p = 0; p < 8; ++p) {
    const U16 prog = AddProg(db, ts, static_cast<U16>(p + 1));
    const int n = p < 7 ? 292 : 5;
    for (int k = 0; k < n; ++k) AddES(db, prog, pid++, 0x1B);
    SetPCR(db, prog, static_cast<U16>(pid - n));
  }
}

void BM_SetInputLUT_FourFullTables(benchmark::State& state) {
  setup();
  TSInfo* db = TSP_GetTSParamHandle();
  TSP_ClearTSInfo(db);
  for (U16 c = 0; c < 4; ++c) FullChannel(db, c, static_cast<U8>(c + 1));
  TSP_ResetDestSlotRecord();
  for (U8 i = 0; i < 4; ++i) TSP_GetDestSlotRecord()[i] = static_cast<U8>(i + 1);
  const uint64_t card_us_before = hal::now_us();
  size_t rounds = 0;
  for (auto _ : state) {
    TSP_MutexLock();
    benchmark::DoNotOptimize(TSP_SetInputLUT(db));
    TSP_MutexUnlock();
    hal::clear_console_capture();
    ++rounds;
  }
  // 4 tables x (12 destination writes + 2,048 x 5 entry writes + 3 swap writes).
  const double writes = 4.0 * (12 + 2048 * 5 + 3);
  state.counters["writes_per_s"] = benchmark::Counter(writes, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["card_s_per_rewrite"] =
      static_cast<double>(hal::now_us() - card_us_before) / 1e6 / static_cast<double>(rounds == 0 ? 1 : rounds);
}
BENCHMARK(BM_SetInputLUT_FourFullTables)->Unit(benchmark::kMillisecond);

void BM_GetInputLUTEntry_2049Candidates(benchmark::State& state) {
  setup();
  TSInfo* db = TSP_GetTSParamHandle();
  TSP_ClearTSInfo(db);
  FullChannel(db, 0, 5);
  static INPUTLutEntry entries[MAX_INPUT_LUT_ENTRY_NUM];
  for (auto _ : state) {
    U16 n = 0;
    TSP_GetInputLUTEntry(5, db, entries, &n);
    TSP_SortInputLUTEntry(entries, n);
    benchmark::DoNotOptimize(n);
  }
  state.counters["candidates"] = 2049;
}
BENCHMARK(BM_GetInputLUTEntry_2049Candidates)->Unit(benchmark::kMillisecond);

}  // namespace
