// The remultiplexer's heavier calls made under the database lock:
//  - the stream monitor report of a channel carrying 500 PIDs against the FPGA model: about
//    16,400 register accesses; on the card each pauses 5 us, reported as card_ms (virtual time
//    of those pauses, at least 82 ms), beside the host time of the work itself;
//  - adding one programme to a CAM stream that holds 100 programmes (each colliding with the
//    one added, so every value is remapped): the PID map is rebuilt per decision step.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Driver/FPGA/reg.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_monitor.h"
#include "TSProcess/tsp_remap.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "board/Log/log.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "tsp_build.h"

namespace {

struct Card {
  std::string root = std::filesystem::temp_directory_path().string() + "/zt-bench-remux-XXXXXX";
  hal::VirtualClock clock;
  Card() {
    if (mkdtemp(root.data()) == nullptr || !hal::set_root(root)) abort();
    hal::set_console_capture(true);
    hal::set_clock(&clock);
    std::filesystem::create_directories(hal::path("/zentor_data/log"));
    log_Init(RX_LOG_FILE, RX_LOG_SIZE);
    zt_sim::rxfpga::rx_fpga().power_on();
    hal::sim_fpga().set_trace(false);
    FPGA_REG_Map();
    u8PortNum = 4;
    TSInfoInitNum none{};
    if (TSP_InitTSInfo(TSP_GetTSParamHandle(), &none) != ZT_SUCCESS) abort();
  }
  ~Card() {
    hal::set_clock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

Card& card() {
  static Card c;
  return c;
}

void BM_TSBitrateInfo500PIDs(benchmark::State& state) {
  card();
  TSInfo* p = TSP_GetTSParamHandle();
  TSP_ClearTSInfo(p);
  // 500 PIDs present up to 8,000: 100 programmes of PMT, PCR/video, audio, ECM and an EMM each.
  std::vector<zt_sim::rxfpga::TsPacket> packets;
  const U16 ts = tsp_build::AddTS(p, 0);
  for (U16 s = 0; s < 100; ++s) {
    const U16 base = static_cast<U16>(0x40 + 81 * s);  // spread over the whole PID range
    const U16 prog = tsp_build::AddProg(p, ts, static_cast<U16>(s + 1), base);
    const U16 video = tsp_build::AddES(p, prog, static_cast<U16>(base + 1), 0x02);
    tsp_build::SetPCR(p, prog, static_cast<U16>(base + 1));
    tsp_build::AddESECM(p, video, static_cast<U16>(base + 3));
    tsp_build::AddES(p, prog, static_cast<U16>(base + 2), 0x03);
    tsp_build::AddEMM(p, ts, static_cast<U16>(base + 4));
    for (U16 k = 0; k < 5; ++k) {
      zt_sim::rxfpga::TsPacket pk{};
      pk[0] = 0x47;
      pk[1] = static_cast<uint8_t>((base + k) >> 8);
      pk[2] = static_cast<uint8_t>(base + k);
      pk[3] = 0x10;
      packets.push_back(pk);
    }
  }
  zt_sim::rxfpga::rx_fpga().set_stream_packets(TSP_InputChannel2StreamID(0), packets);
  auto report = std::make_unique<TSBitrateInfo>();
  TSP_GetTSBitrateInfo(0, report.get());  // the stream switch and its 1 s wait, once
  uint64_t card_us = 0;
  for (auto _ : state) {
    const uint64_t t0 = hal::now_us();
    TSP_MutexLock();
    const ztErrCode rc = TSP_GetTSBitrateInfo(0, report.get());
    TSP_MutexUnlock();
    card_us += hal::now_us() - t0;
    if (rc != ZT_SUCCESS || report->u16PIDNum != 500) state.SkipWithError("report failed");
  }
  state.counters["card_ms"] = static_cast<double>(card_us) / 1000.0 / static_cast<double>(state.iterations());
  state.counters["pids"] = report->u16PIDNum;
}
BENCHMARK(BM_TSBitrateInfo500PIDs)->Unit(benchmark::kMillisecond);

void BM_AddProgToCAMStreamOf100(benchmark::State& state) {
  card();
  TSInfo* p = TSP_GetTSParamHandle();
  TSP_ClearTSInfo(p);
  U16 out_ts = 0;
  if (TSP_ConstructNullOutputTS(0, p, &out_ts) != ZT_SUCCESS) abort();
  // 100 programmes from channels 0-2 already in the stream; the one added comes from channel 3
  // with the service id and PIDs of the first, so each of its values is remapped.
  U16 tss[4];
  for (U16 c = 0; c < 4; ++c) tss[c] = tsp_build::AddTS(p, c);
  for (U16 s = 0; s < 100; ++s) {
    const U16 prog = tsp_build::AddFullProg(p, tss[s % 3], static_cast<U16>(s + 1));
    if (prog == INDEX_INVALID_VALUE || TSP_ConstructOutputTSByAddProg(prog, out_ts, p) != ZT_SUCCESS) abort();
  }
  const U16 added = tsp_build::AddFullProg(p, tss[3], 1);
  if (p->pOutputTS[out_ts].u16ProgramNum != 100) abort();
  for (auto _ : state) {
    if (TSP_ConstructOutputTSByAddProg(added, out_ts, p) != ZT_SUCCESS) state.SkipWithError("add failed");
    state.PauseTiming();
    U16 last = INDEX_INVALID_VALUE;
    if (TSP_GetOutTSLastProgIndex(out_ts, p, &last) != ZT_SUCCESS || TSP_DelOutputProg(last, p) != ZT_SUCCESS)
      state.SkipWithError("delete failed");
    state.ResumeTiming();
  }
  state.counters["remapped_pmt"] = p->pInputProgram[added].u16NewPMTPID;
}
BENCHMARK(BM_AddProgToCAMStreamOf100)->Unit(benchmark::kMicrosecond);

}  // namespace
