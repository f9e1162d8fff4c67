// ts.config: store (the whole file is rewritten at every confirmed change) and restore of the
// default database and of one grown to 1,000 programmes and 5,000 PIDs, in MB/s of file, with
// the file on the build tree's disk so that the sync is a real one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "TSProcess/tsp.h"
#include "board/Log/log.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "tsp_build.h"

namespace {

struct Sandbox {
  std::string root;
  Sandbox() : root(std::string(ZT_BENCH_DISK_DIR) + "/zt-bench-tsp-XXXXXX") {
    std::filesystem::create_directories(ZT_BENCH_DISK_DIR);
    if (mkdtemp(root.data()) == nullptr || !hal::set_root(root)) abort();
    hal::set_console_capture(true);
    std::filesystem::create_directories(hal::path("/zentor_data/log"));
    log_Init(RX_LOG_FILE, RX_LOG_SIZE);
  }
  ~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Sandbox& sandbox() {
  static Sandbox s;
  return s;
}

// Default capacities, or 8 TSs of 125 programmes (1,000) with 5 PIDs each (5,000).
void Build(bool grown) {
  sandbox();
  TSInfo* p = TSP_GetTSParamHandle();
  TSInfoInitNum none{};
  if (TSP_InitTSInfo(p, &none) != ZT_SUCCESS) abort();
  if (!grown) return;
  for (U16 c = 0; c < 8; ++c) {
    const U16 ts = tsp_build::AddTS(p, c);
    for (U16 s = 1; s <= 125; ++s)
      if (tsp_build::AddFullProg(p, ts, s) == INDEX_INVALID_VALUE) abort();
  }
  if (p->u32InputProgramNumber != 1000 || p->u32InputPIDNumber < 5000) abort();
}

U64 FileSize() { return std::filesystem::file_size(hal::path(FILE_NAME_TS_CONFIG)); }

void BM_Store(benchmark::State& state) {
  Build(state.range(0) != 0);
  for (auto _ : state)
    if (TSP_StoreTSConfiguration() != ZT_SUCCESS) state.SkipWithError("store failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
  state.counters["file_bytes"] = static_cast<double>(FileSize());
  TSP_FreeTSInfo(TSP_GetTSParamHandle());
}

// A restore reads, checks and reallocates, then writes the file back.
void BM_Restore(benchmark::State& state) {
  Build(state.range(0) != 0);
  if (TSP_StoreTSConfiguration() != ZT_SUCCESS) abort();
  for (auto _ : state)
    if (TSP_RestoreTSConfiguration() != ZT_SUCCESS) state.SkipWithError("restore failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FileSize()));
  state.counters["file_bytes"] = static_cast<double>(FileSize());
  TSP_FreeTSInfo(TSP_GetTSParamHandle());
}

}  // namespace

BENCHMARK(BM_Store)->Arg(0)->Arg(1)->ArgName("grown")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Restore)->Arg(0)->Arg(1)->ArgName("grown")->Unit(benchmark::kMillisecond)->UseRealTime();
