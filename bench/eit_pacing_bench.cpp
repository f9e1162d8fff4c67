// Present/following pacing as an output card sees it while its slot is rebuilt or the records
// file is saved, with the card's files (device log, records file) on a disk file system: a
// directory in the build tree, never tmpfs. The storage syncs stay where the product has them:
// the device log syncs every message (a rebuild logs one INFO line per built channel while it
// holds eit_setting_mutex and the slot's eit_construct_mutex), and DATA_Save syncs the records
// file and its directory while it holds eit_setting_mutex.
//
// Output slot 3 carries 100 programmes on 10 channels, each with a present/following pair (two
// sections of 300 bytes) and an 8-day schedule (64 sections of 1000 bytes); output slot 5
// carries 100 programmes on 10 channels with the present/following pair only. The tick thread
// runs (100 ms) and the slot's own send thread sends over loopback to a receiver that notes
// when each present/following round of channel 0 begins.
//
// pf_pacing/<slot>/<load>, load one of
//   idle       the send thread alone, 15 s (30 s with the schedule);
//   rebuild    rebuilds of the slot as its build thread makes them, 20 (8 with the schedule),
//              0.3 to 1.2 s apart (seeded, the same spacing every run);
//   data_save  DATA_Save of all lists, as often and as far apart.
// Counters:
//   pf_rounds: rounds of channel 0 received; gap_p50_ms, gap_p90_ms, gap_max_ms: time between
//   the starts of two rounds (nominal 1.1 s; rounds missed while the thread was held up follow
//   back to back, with gaps near 0); late_gaps: gaps above 1.25 s;
//   load_ms_mean/max: per rebuild the time it holds the slot's locks, per save the call, which
//   holds eit_setting_mutex throughout; wait_ms_mean/max: per rebuild the wait for the slot's
//   eit_construct_mutex, which the send thread holds through each of its passes.
//   The manual iteration time is the load's own time (the whole run for idle).
// data_save/<programmes>: one DATA_Save of the two slots' lists (200 programmes) and of those
// with 14 more slots of 300 programmes (4,400).
#include <benchmark/benchmark.h>
#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "EIT/eit_construct.h"
#include "EIT/eit_send.h"
#include "ParamRecover/param_recover.h"
#include "Timer/timer.h"
#include "bench_sandbox.h"
#include "eit_build_util.h"
#include "hal/net.h"
#include "hal/sinks.h"

using namespace eit_test;

namespace {

constexpr U8 kOwnSlot = 6;
constexpr U8 kIn = 2;
constexpr U16 kStream = 0x0FC;
constexpr U32 kOwnAddr = 0xC0A80111;  // 192.168.1.17
constexpr U32 kProgrammes = 100;
constexpr U32 kChannels = 10;
constexpr U32 kTickUs = 100000;

struct OutSlot {
  U8 slot;
  U32 addr;
  U16 first_old_service;  // source services first_old_service + p
  U16 first_new_service;  // output services first_new_service + p
  bool schedule;
};
constexpr OutSlot kScheduleSlot{3, 0xC0A8010D, 0x100, 0x900, true};
constexpr OutSlot kPfOnlySlot{5, 0xC0A8010F, 0x300, 0xA00, false};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<Output_EIT> programmes(const OutSlot& o) {
  std::vector<Output_EIT> recs;
  for (U32 p = 0; p < kProgrammes; ++p) {
    Output_EIT r = record(1, kIn, kStream, static_cast<U16>(o.first_old_service + p), static_cast<U16>(p % kChannels));
    r.u16ServiceID = static_cast<U16>(o.first_new_service + p);
    r.u16TransportStreamID = static_cast<U16>(1 + p % kChannels);
    r.u16OriginalNetworkId = 0x20FA;
    r.u8EitVersionNumber = 3;
    recs.push_back(r);
  }
  return recs;
}

void build(U8 slot, double* wait_ms = nullptr, double* hold_ms = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  EIT_Construct_Lock(slot);
  const auto t1 = std::chrono::steady_clock::now();
  if (EIT_ConstructOutputEITPacket(slot) != 0) abort();
  if (hold_ms) *hold_ms = ms_since(t1);
  EIT_Construct_UnLock(slot);
  if (wait_ms) *wait_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
}

struct Setup {
  zt_bench::Sandbox sandbox{"eit-pacing", ZT_BENCH_DISK_DIR};
  bool on_tmpfs = false;

  Setup() {
    struct statfs fs {};
    on_tmpfs = statfs(sandbox.root.c_str(), &fs) != 0 || fs.f_type == TMPFS_MAGIC;
    hal::net::set_loopback_net(78);
    Eit_InitControlContext();
    EIT_InitEITPacket();
    Status_SetSlotID(kOwnSlot);
    set_resource(kOwnSlot, BHV_FUNCTIONAL, 0, kOwnAddr);
    for (const OutSlot& o : {kScheduleSlot, kPfOnlySlot}) {
      set_resource(o.slot, BHV_OUTPUT, kChannels, o.addr);
      set_output_list(o.slot, programmes(o));
      for (U32 p = 0; p < kProgrammes; ++p) {
        const U16 sid = static_cast<U16>(o.first_old_service + p);
        for (U8 n = 0; n < 2; ++n) store_section(kIn, kStream, sized_section(0x4E, sid, n, 1, 300));
        if (!o.schedule) continue;
        for (U8 t = 0; t < 2; ++t)
          for (U32 seg = 0; seg < 32; ++seg)
            store_section(kIn, kStream,
                          sized_section(static_cast<U8>(0x50 + t), sid, static_cast<U8>(seg * 8), 0xF8, 1000));
      }
      build(o.slot);
    }
    if (Timer_Start(kTickUs) != 0) abort();
    hal::clear_console_capture();
  }
  ~Setup() {
    Timer_End();
    while (Timer_IsRunning()) usleep(10000);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Notes when a present/following round of channel 0 begins: the datagram whose first unit
// starts section 0 of the channel's first programme.
class Receiver {
 public:
  Receiver(U32 addr, U16 first_service) : first_service_(first_service) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const int buf = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    timeval tv{0, 50000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (fd_ < 0 || hal::net::bind(fd_, addr, EIT_SEND_PORT) != 0) abort();
    thread_ = std::thread([this] { run(); });
  }
  ~Receiver() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::vector<std::chrono::steady_clock::time_point> starts() const {
    std::lock_guard<std::mutex> lk(mu_);
    return starts_;
  }
  void clear() {
    std::lock_guard<std::mutex> lk(mu_);
    starts_.clear();
  }

 private:
  void run() {
    U8 d[EIT_DATAGRAM_LENGTH];
    while (!stop_) {
      const ssize_t n = recv(fd_, d, sizeof d, 0);
      const auto at = std::chrono::steady_clock::now();
      if (n != static_cast<ssize_t>(EIT_DATAGRAM_LENGTH)) continue;
      const U8* u = d;  // first unit: channel in bytes 0-1, TS packet from byte 8
      if ((((u[0] & 3) << 8) | u[1]) != 0 || !(u[9] & 0x40)) continue;
      const U8* s = u + 13 + u[12];
      if (s[0] != 0x4E || ((s[3] << 8) | s[4]) != first_service_ || s[6] != 0) continue;
      std::lock_guard<std::mutex> lk(mu_);
      starts_.push_back(at);
    }
  }

  U16 first_service_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> starts_;
};

void start_sending(U8 slot) {
  if (EIT_SendUdpStart(Eit_GetOutputControlContext(slot)) != 0) abort();
}

void stop_sending(U8 slot) {
  EitControlContext_t* ctx = Eit_GetOutputControlContext(slot);
  ctx->u32StopRequest = 1;
  while (ctx->u32Running.load()) usleep(10000);  // at the latest after a schedule pass
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

enum class Load { kIdle, kRebuild, kDataSave };

void BM_PfPacing(benchmark::State& st, const OutSlot* o, Load load) {
  Setup& s = setup();
  if (s.on_tmpfs) {
    st.SkipWithError("the sandbox is on tmpfs");
    return;
  }
  Receiver rx(o->addr, o->first_new_service);
  start_sending(o->slot);
  while (rx.starts().size() < 2) usleep(10000);  // the thread runs its cadence
  rx.clear();

  std::mt19937 rng(1);
  std::uniform_int_distribution<int> spacing_ms(300, 1200);
  std::vector<double> load_ms, wait_ms;
  for (auto _ : st) {
    if (load == Load::kIdle) {
      const int seconds = o->schedule ? 30 : 15;
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      st.SetIterationTime(seconds);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(spacing_ms(rng)));
    double hold = 0, wait = 0;
    if (load == Load::kRebuild) {
      build(o->slot, &wait, &hold);
      wait_ms.push_back(wait);
    } else {
      const auto t0 = std::chrono::steady_clock::now();
      if (DATA_Save() != 0) st.SkipWithError("DATA_Save failed");
      hold = ms_since(t0);
    }
    load_ms.push_back(hold);
    st.SetIterationTime(hold / 1000.0);
    hal::clear_console_capture();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(o->schedule ? 6500 : 1500));  // the last gaps
  stop_sending(o->slot);

  const auto starts = rx.starts();
  std::vector<double> gaps;
  for (size_t i = 1; i < starts.size(); ++i)
    gaps.push_back(std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
  st.counters["pf_rounds"] = static_cast<double>(starts.size());
  st.counters["gap_p50_ms"] = percentile(gaps, 0.5);
  st.counters["gap_p90_ms"] = percentile(gaps, 0.9);
  st.counters["gap_max_ms"] = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
  st.counters["late_gaps"] = static_cast<double>(std::count_if(gaps.begin(), gaps.end(), [](double g) {
    return g > 1250;
  }));
  if (!load_ms.empty()) {
    double sum = 0;
    for (double v : load_ms) sum += v;
    st.counters["load_ms_mean"] = sum / static_cast<double>(load_ms.size());
    st.counters["load_ms_max"] = *std::max_element(load_ms.begin(), load_ms.end());
  }
  if (!wait_ms.empty()) {
    double sum = 0;
    for (double v : wait_ms) sum += v;
    st.counters["wait_ms_mean"] = sum / static_cast<double>(wait_ms.size());
    st.counters["wait_ms_max"] = *std::max_element(wait_ms.begin(), wait_ms.end());
  }
  hal::clear_console_capture();
}

void BM_DataSave(benchmark::State& st) {
  Setup& s = setup();
  if (s.on_tmpfs) {
    st.SkipWithError("the sandbox is on tmpfs");
    return;
  }
  const bool many = st.range(0) > 200;
  std::vector<U8> extra;
  if (many) {
    for (U8 slot = 0; slot < EIT_SLOT_NUM && extra.size() < 14; ++slot)
      if (slot != kScheduleSlot.slot && slot != kPfOnlySlot.slot && slot != kOwnSlot && slot != kIn)
        extra.push_back(slot);
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    for (U8 slot : extra) {
      std::vector<Output_EIT> recs;
      for (U32 p = 0; p < 300; ++p) {
        Output_EIT r = record(1, kIn, kStream, static_cast<U16>(0x1000 + p), static_cast<U16>(p % 64));
        r.u8SlotID = slot;
        r.u16ServiceID = static_cast<U16>(0x2000 + p);
        recs.push_back(r);
      }
      set_output_list(slot, recs);
    }
  }
  for (auto _ : st) {
    if (DATA_Save() != 0) st.SkipWithError("DATA_Save failed");
    hal::clear_console_capture();
  }
  if (many) {
    std::lock_guard<std::mutex> lk(eit_setting_mutex);
    for (U8 slot : extra) set_output_list(slot, {});
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_PfPacing, pf_only_idle, &kPfOnlySlot, Load::kIdle)
    ->Name("pf_pacing/pf_only/idle")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PfPacing, pf_only_rebuild, &kPfOnlySlot, Load::kRebuild)
    ->Name("pf_pacing/pf_only/rebuild")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PfPacing, pf_only_data_save, &kPfOnlySlot, Load::kDataSave)
    ->Name("pf_pacing/pf_only/data_save")->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PfPacing, schedule_idle, &kScheduleSlot, Load::kIdle)
    ->Name("pf_pacing/schedule/idle")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PfPacing, schedule_rebuild, &kScheduleSlot, Load::kRebuild)
    ->Name("pf_pacing/schedule/rebuild")->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PfPacing, schedule_data_save, &kScheduleSlot, Load::kDataSave)
    ->Name("pf_pacing/schedule/data_save")->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataSave)->Name("data_save/programmes")->Arg(200)->Arg(4400)->Unit(benchmark::kMillisecond);
