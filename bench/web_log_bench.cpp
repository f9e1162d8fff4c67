// The web log page's ring: one append to a full ring (200 entries, the oldest dropped), the
// cost every message pays while the custom output is on, from 1 and 16 threads; and one
// GetLog.w read of a full ring into its reply.
#include <benchmark/benchmark.h>

#include <string>

#include "web_log.h"

namespace {

void Fill() {
  web_ClearRealTimeLog();
  for (int i = 0; i < WEB_REALTIME_LOG_NUM; ++i) web_AddRealTimeLog("INFO", "SYS", "filler message of the ring");
}

void BM_RingAppendWhenFull(benchmark::State& st) {
  if (st.thread_index() == 0) Fill();
  const std::string text(120, 'x');  // a typical finished log line
  for (auto _ : st) benchmark::DoNotOptimize(web_AddRealTimeLog("INFO", "SYS", text.c_str()));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_RingAppendWhenFull)->Threads(1)->Threads(16)->UseRealTime();

void BM_RingReadFull(benchmark::State& st) {
  static RealTimeLogEntry_t all[WEB_REALTIME_LOG_NUM];
  for (auto _ : st) {
    st.PauseTiming();
    Fill();
    st.ResumeTiming();
    benchmark::DoNotOptimize(Web_RealTimeLogRead(0, 0, all));
  }
}
BENCHMARK(BM_RingReadFull);

}  // namespace
