// Lines per second of the receiver card's log_printf to the syslog seam (the host capture),
// from 1 and 17 threads, beside bench_log's figure for eitcard's logger. Also the shared
// code's string-named call through the adapter, and a call whose module is switched off.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "CommonModules/Log/log.h"
#include "board/Log/log.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace {

struct RxSandbox {
  std::string root = (std::filesystem::temp_directory_path() / "zt-bench-rxlog-XXXXXX").string();
  RxSandbox() {
    if (mkdtemp(root.data()) == nullptr || !hal::set_root(root)) abort();
    hal::set_console_capture(true);
    std::filesystem::create_directories(hal::path("/zentor_data/log"));
    log_Init(RX_LOG_FILE, RX_LOG_SIZE);
  }
  ~RxSandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void InitOnce() {
  static RxSandbox sandbox;
  log_Control(LOG_MODULE_ALL);
}

void BM_RxLogPrintf(benchmark::State& st) {
  InitOnce();
  const int t = st.thread_index();
  for (auto _ : st)
    log_printf(LOG_LEVEL_ALARM, LOG_MODULE_COMM, "[%s:%d] slot %d: no answer from the backboard\r\n", __FUNCTION__,
               __LINE__, t);
  st.SetItemsProcessed(st.iterations());
}

void BM_RxLogPrintfByName(benchmark::State& st) {
  InitOnce();
  const int t = st.thread_index();
  for (auto _ : st)
    benchmark::DoNotOptimize(log_printf("WARNING", "COMM", "[%s:%d] slot %d: no answer from the backboard\n",
                                        __FUNCTION__, __LINE__, t));
  st.SetItemsProcessed(st.iterations());
}

void BM_RxLogPrintfSwitchedOff(benchmark::State& st) {
  InitOnce();
  if (st.thread_index() == 0) log_Control(LOG_MODULE_TUNER_F);
  for (auto _ : st) log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TUNER, "[%s:%d] tick %d\r\n", __FUNCTION__, __LINE__, 1);
  st.SetItemsProcessed(st.iterations());
}

}  // namespace

BENCHMARK(BM_RxLogPrintf)->Threads(1)->Threads(17)->UseRealTime();
BENCHMARK(BM_RxLogPrintfByName)->Threads(1)->Threads(17)->UseRealTime();
BENCHMARK(BM_RxLogPrintfSwitchedOff)->Threads(1)->Threads(17)->UseRealTime();
