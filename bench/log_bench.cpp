// Cost of one log_printf with the default outputs (syslog, device log, empty custom sink):
// 1 and 17 threads, against a short device log and one of about 2 MiB. Each thread repeats
// its own message, the usual pattern of a hot path, so the device log keeps its size: every
// message reads the look-back window, rewrites its line and syncs the file. A filtered
// message (DEBUG, off by default) shows the price of a log call that is switched off.
// The sandbox is made under $TMPDIR: a tmpfs there leaves out the cost of syncing to storage.
#include <benchmark/benchmark.h>

#include "bench_sandbox.h"
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "CommonModules/Log/log.h"
#include "Log/zt_log.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace {

enum DeviceLog { kShort = 0, kTwoMiB = 1 };

void InitOnce() { static zt_bench::Sandbox sandbox("log"); }

void PrepareDeviceLog(DeviceLog kind) {
  const std::string path = hal::path(LOG_DEVICE_LOG);
  std::filesystem::remove(path);
  std::filesystem::remove(hal::path(LOG_DEVICE_LOG_OLD));
  if (kind == kTwoMiB) {
    std::ofstream f(path, std::ios::binary);
    const std::string line =
        "Dec 17 19:33:20 Dec 17 19:33:20 0000  [1][INFO][SYS][Filler:1] an earlier message\n";
    for (size_t n = 0; n + line.size() < LOG_DEVICE_LOG_MAX_SIZE - 64 * 1024; n += line.size()) f << line;
  }
  hal::clear_syslog_capture();
}

void BM_LogPrintf(benchmark::State& st, DeviceLog kind) {
  InitOnce();
  if (st.thread_index() == 0) PrepareDeviceLog(kind);
  const int t = st.thread_index();
  for (auto _ : st) {
    benchmark::DoNotOptimize(log_printf("WARNING", "COMM", "[%s:%d] slot %d: no answer from the backboard\n",
                                        __FUNCTION__, __LINE__, t));
  }
  st.SetItemsProcessed(st.iterations());
  if (t == 0) {
    std::error_code ec;
    st.counters["device_log_bytes"] =
        static_cast<double>(std::filesystem::file_size(hal::path(LOG_DEVICE_LOG), ec));
  }
}

void BM_LogPrintfFiltered(benchmark::State& st) {
  InitOnce();
  for (auto _ : st)
    benchmark::DoNotOptimize(log_printf("DEBUG", "COMM", "[%s:%d] tick %d\n", __FUNCTION__, __LINE__, 1));
  st.SetItemsProcessed(st.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(BM_LogPrintf, short_device_log, kShort)->Threads(1)->Threads(17)->UseRealTime();
BENCHMARK_CAPTURE(BM_LogPrintf, 2MiB_device_log, kTwoMiB)->Threads(1)->Threads(17)->UseRealTime();
BENCHMARK(BM_LogPrintfFiltered)->Threads(1)->Threads(17)->UseRealTime();
