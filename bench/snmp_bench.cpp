// The card's SNMP agent walked by net-snmp's own clients over loopback: snmpwalk (one GETNEXT per
// cell) and snmpbulkwalk (GETBULK) of moduleSettingsTable at 100, 1,000 and 5,000 rows. The
// figure to watch is the real time per row, which should not grow with the table.
#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "EIT/eit_data.h"
#include "EIT/eit_output.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "bench_sandbox.h"
#include "hal/net.h"
#include "snmp_agent.h"
#include "zovudi_peer.h"

namespace {

constexpr U8 kOwn = 2, kOut = 8;
constexpr uint16_t kPort = 16171;
const char* const kCommunity = "zt-bench-ro";

// The port must match the agentaddress line that start_agent_once writes to snmpd.conf, so both
// take it from kPort.
std::string agent_address() {
  uint32_t w = 0;
  hal::net::to_wire(zt_sim::card_addr(kOwn), w);
  return "udp:" + hal::net::addr_to_string(w) + ":" + std::to_string(kPort);
}

// Runs a client with its output thrown away; true on exit status 0.
bool run_client(std::vector<std::string> argv) {
  std::vector<char*> cargv;
  // argv is the function's own copy, so data() gives writable strings, and the pointers stay valid
  // because the vector is not changed again before the spawn.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a full path. It returns the error
  // number itself, hence the test of rc and not of errno.
  const int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  // A signal can interrupt the wait. Without the retry, status would still hold 0, which reads
  // below as a clean exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One output card with rows programmes spread over its 200 channels.
void set_rows(U32 rows) {
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = kOut;
  r.u8BoardType = 33;
  r.u8BoardFunctionType = BHV_OUTPUT;
  r.u8EitEnable = 1;
  r.u16OutputChannelNum = 200;
  memcpy(r.u8BoardDescriptor, "OUT-BENCH", 9);
  Resource_setSlotResource(SLOT_BB, reinterpret_cast<const U8*>(&r), sizeof r, zt_sim::kBackboardAddr);
  // The lock covers the free, the new array and the row count, so whoever holds the mutex sees a
  // pointer and a count that belong together.
  std::lock_guard<std::mutex> lock(eit_setting_mutex);
  OutputEITInfo* info = EIT_GetOutputEitInfo(kOut);
  free(info->pOutputEIT);
  info->pOutputEIT = static_cast<Output_EIT*>(calloc(rows, sizeof(Output_EIT)));
  // Row 4999 gets channel 199, old service ID 4999 and new service ID 14999. With 100 rows only
  // channels 0 to 99 are used; 5,000 rows put 25 on each channel.
  for (U32 i = 0; i < rows; i++) {
    Output_EIT& e = info->pOutputEIT[i];
    e.u8Enable = 1;
    e.u8SlotID = kOut;
    e.u8SourceSlotID = 1;
    e.u16ChannelID = static_cast<U16>(i % 200);
    e.u16OldServiceID = static_cast<U16>(i);
    e.u16ServiceID = static_cast<U16>(10000 + i);
    const std::string name = "Programme " + std::to_string(i);
    memcpy(e.aru8ServiceName, name.data(), name.size());
    e.u8ServiceNameLen = static_cast<U8>(name.size());
  }
  info->u32OutputEITNumber = rows;
}

void start_agent_once() {
  // The static initialiser runs once, so all row counts and both tools share one agent. Own
  // address, slot ID and snmpd.conf are set before snmp_start; the temporary ofstream closes the
  // file at the end of its statement.
  static bool started = [] {
    static zt_bench::Sandbox sandbox("snmp");
    zt_sim::claim_loopback_net();
    hal::net::set_own_addr(zt_sim::card_addr(kOwn));
    Status_SetSlotID(kOwn);
    Resource_setBackBoardIpAddr(zt_sim::kBackboardAddr);
    Eit_InitControlContext();
    std::filesystem::create_directories(hal::path("/zentor_app/app"));
    std::ofstream(hal::path("/zentor_app/app/snmpd.conf"))
        << "agentaddress udp:" << kPort << "\nrocommunity " << kCommunity << "\n";
    snmp_install_signals();
    if (snmp_start() != 0) abort();
    // Polls every 10 ms for up to 10 s, then the return value reports whether the agent came up.
    for (int i = 0; i < 1000 && !snmp_serving(); i++) usleep(10000);
    return snmp_serving();
  }();
  if (!started) abort();
}

// Agent start and table fill stay outside the timed loop, but each iteration includes starting the
// client process.
void walk(benchmark::State& state, const char* tool) {
  start_agent_once();
  const U32 rows = static_cast<U32>(state.range(0));
  set_rows(rows);
  const std::vector<std::string> argv = {std::string("/usr/bin/") + tool, "-v2c", "-c", kCommunity, "-On", "-t", "10",
                                         agent_address(), ".1.3.6.1.4.1.32473.8.2.1"};
  for (auto _ : state) {
    if (!run_client(argv)) state.SkipWithError("client failed");
  }
  state.counters["rows"] = rows;
  // The rate is rows times iterations over time, and kInvert turns it into seconds per row: 1,000
  // rows in 0.5 s give 0.0005.
  state.counters["per_row"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_SnmpWalkSettings(benchmark::State& state) { walk(state, "snmpwalk"); }
void BM_SnmpBulkWalkSettings(benchmark::State& state) { walk(state, "snmpbulkwalk"); }

BENCHMARK(BM_SnmpWalkSettings)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnmpBulkWalkSettings)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
