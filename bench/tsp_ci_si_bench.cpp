// PSI regeneration of the two CAM output streams: time of one regeneration, all of it under the
// SI lock (the send thread waits that long), for 2 CAMs x 20 programmes, each with two ES, a
// programme-level and an ES-level ECM, and an EMM per stream.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Driver/FPGA/reg.h"
#include "SIprocess/sip_insert.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_route.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "board/Log/log.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "tsp_build.h"

namespace {

using namespace tsp_build;

// Builds the input and output database behind TSP_GetTSParamHandle once; the benchmark then only
// regenerates tables from it.
struct Setup {
  std::string root = "/tmp/zt-bench-ci-si-XXXXXX";
  hal::VirtualClock clock;
  Setup() {
    // mkdtemp replaces the XXXXXX inside root itself, so set_root and the destructor both use the
    // real directory name.
    if (mkdtemp(root.data()) == nullptr || !hal::set_root(root)) abort();
    hal::set_clock(&clock);
    hal::set_console_capture(true);
    std::filesystem::create_directories(hal::path("/zentor_data/log"));
    log_Init(RX_LOG_FILE, RX_LOG_SIZE);
    zt_sim::rxfpga::rx_fpga().power_on();
    hal::sim_fpga().set_trace(false);
    FPGA_REG_Map();
    u8PortNum = 4;
    TSInfo* p = TSP_GetTSParamHandle();
    TSInfoInitNum none{};
    if (TSP_InitTSInfo(p, &none) != ZT_SUCCESS) abort();
    const U16 in_ts = AddTS(p, 0);
    for (U16 cam = 0; cam < 2; ++cam) {
      U16 out = 0;
      if (TSP_ConstructNullOutputTS(cam, p, &out) != ZT_SUCCESS) abort();
      p->pOutputTS[out].u16TransportStreamID = static_cast<U16>(0x700 + cam);
      const U16 emm = AddEMM(p, in_ts, 0x80);
      // The argument after the chain kind is the owner's index: the output stream for an EMM, the
      // programme for kProgES and kProgPSECM, the output ES for kESECM.
      p->pOutputPID[AddOutPID(p, emm, out, OutChain::kTSEMM, out, static_cast<U16>(0x90 + cam))].u16CASID = 0x0B00;
      for (U16 k = 0; k < 20; ++k) {
        const U16 sid = static_cast<U16>(0x100 * (cam + 1) + k);
        // Steps of 0x10 leave room for the five PIDs base to base + 4. CAM 0 uses bases 0x200 to
        // 0x330 and CAM 1 0x600 to 0x730, so no output PIDs collide, though the input PIDs repeat
        // in every programme.
        const U16 base = static_cast<U16>(0x200 + 0x400 * cam + 0x10 * k);
        const U16 in = AddProg(p, in_ts, sid, 0x100);
        const U16 v = AddES(p, in, 0x101, 0x1B);
        const U16 a = AddES(p, in, 0x102, 0x0F);
        const U16 e = AddPSECM(p, in, 0x103);
        const U16 o = AddOutProg(p, out, in, sid);
        p->pOutputProgram[o].u16PMTPID = base;
        // The PCR PID is the output PID given to the first ES below; change the two together.
        p->pOutputProgram[o].u16PCRPID = static_cast<U16>(base + 1);
        p->pOutputProgram[o].u8ServiceNameLen = 10;
        const U16 ov = AddOutPID(p, v, out, OutChain::kProgES, o, static_cast<U16>(base + 1));
        AddOutPID(p, a, out, OutChain::kProgES, o, static_cast<U16>(base + 2));
        AddOutPID(p, e, out, OutChain::kProgPSECM, o, static_cast<U16>(base + 3));
        // The same input ECM goes out a second time, now under the first ES, which is why ov was
        // kept.
        AddOutPID(p, e, out, OutChain::kESECM, ov, static_cast<U16>(base + 4));
      }
    }
  }
  ~Setup() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

void BM_RegenerateTwoCamsTwentyProgrammes(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the set-up must not run again on the same database.
  static Setup s;
  for (auto _ : state)
    if (TSP_ConstructSITableOfCIOutput(TSP_GetTSParamHandle()) != ZT_SUCCESS) state.SkipWithError("regeneration");
  state.counters["entries"] = SSD_GetSIPacketParamHandle()->u16SIInfoNum;
  state.counters["packets"] = SSD_GetSIPacketParamHandle()->u16TSPacketNum;
}
BENCHMARK(BM_RegenerateTwoCamsTwentyProgrammes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
