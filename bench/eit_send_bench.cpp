// Output EIT: the rebuild of one output slot and the datagrams the send path produces.
//
// The slot carries 100 programmes on 10 output channels, each with a present/following pair
// (two sections of 300 bytes) and an 8-day schedule (tables 0x50 and 0x51, 64 three-hour
// segments of one 1000-byte section each): 6,600 stored sections, 38,800 built packets.
// Logging runs with the card's default settings (INFO and up), in a sandbox under $TMPDIR.
//
// rebuild: one EIT_ConstructOutputEITPacket of the slot. Counters: packets built, the bytes
// of the built arrays, and the process's peak resident size (after set-up and the builds).
// send_datagrams_*: the datagrams of one full pass over every channel (PF and schedule)
// built with continuity counters and filler units; "build_only" without a socket,
// "loopback" sent with ztUDP_Sendto to a socket on the loopback network that a thread drains.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "EIT/eit_construct.h"
#include "EIT/eit_send.h"
#include "Udp/udp.h"
#include "bench_sandbox.h"
#include "eit_build_util.h"
#include "hal/net.h"
#include "hal/paths.h"
#include "hal/sinks.h"

using namespace eit_test;

namespace {

constexpr U8 kOwnSlot = 6;
constexpr U8 kOut = 3;
constexpr U8 kIn = 2;
constexpr U16 kStream = 0x0FC;
constexpr U32 kOwnAddr = 0xC0A80111;
constexpr U32 kOutAddr = 0xC0A8010D;
constexpr U32 kProgrammes = 100;
constexpr U32 kChannels = 10;

double rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

struct Setup {
  zt_bench::Sandbox sandbox{"eit-send"};
  double rss_before = 0;

  Setup() {
    hal::net::set_loopback_net(77);
    rss_before = rss_mib();
    Eit_InitControlContext();
    EIT_InitEITPacket();
    Status_SetSlotID(kOwnSlot);
    set_resource(kOwnSlot, BHV_FUNCTIONAL, 0, kOwnAddr);
    set_resource(kOut, BHV_OUTPUT, kChannels, kOutAddr);
    std::vector<Output_EIT> recs;
    for (U32 p = 0; p < kProgrammes; ++p) {
      Output_EIT r = record(1, kIn, kStream, static_cast<U16>(0x100 + p), static_cast<U16>(p % kChannels));
      r.u16ServiceID = static_cast<U16>(0x900 + p);
      r.u16TransportStreamID = static_cast<U16>(1 + p % kChannels);
      r.u16OriginalNetworkId = 0x20FA;
      r.u8EitVersionNumber = 3;
      recs.push_back(r);
    }
    set_output_list(kOut, recs);
    for (U32 p = 0; p < kProgrammes; ++p) {
      const U16 sid = static_cast<U16>(0x100 + p);
      for (U8 n = 0; n < 2; ++n) store_section(kIn, kStream, sized_section(0x4E, sid, n, 1, 300));
      for (U8 t = 0; t < 2; ++t)
        for (U32 seg = 0; seg < 32; ++seg)
          store_section(kIn, kStream,
                        sized_section(static_cast<U8>(0x50 + t), sid, static_cast<U8>(seg * 8), 0xF8, 1000));
    }
    hal::clear_console_capture();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

U32 build() {
  EIT_Construct_Lock(kOut);
  const U32 r = EIT_ConstructOutputEITPacket(kOut);
  EIT_Construct_UnLock(kOut);
  return r;
}

void BM_RebuildSlot(benchmark::State& st) {
  Setup& s = setup();
  for (auto _ : st) {
    if (build() != 0) st.SkipWithError("build failed");
    hal::clear_console_capture();
  }
  const EITPacketInfo* info = EIT_GetEITPacket(kOut);
  double packets = 0;
  for (U32 c = 0; c < info->u32ChannelNum; ++c)
    packets += info->pCurrentPFEit[c].u16Index + info->pCurrentScheduleEit[c].u16Index;
  st.counters["packets"] = packets;
  st.counters["packet_MiB"] = packets * sizeof(PIDPacket) / (1024.0 * 1024.0);
  st.counters["peak_rss_MiB"] = rss_mib();
  st.counters["rss_growth_MiB"] = rss_mib() - s.rss_before;
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * kProgrammes));
}

struct Drain {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread t;
  Drain() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int buf = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    timeval tv{0, 50000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (hal::net::bind(fd, kOutAddr, EIT_SEND_PORT) != 0) abort();
    t = std::thread([this] {
      U8 b[2048];
      while (!stop) recv(fd, b, sizeof b, 0);
    });
  }
  ~Drain() {
    stop = true;
    t.join();
    close(fd);
  }
};

struct Sink {
  S32 fd;
  sockaddr_in to;
  U64 n = 0;
};

void count_only(void* arg, const U8*, U32) { ++static_cast<Sink*>(arg)->n; }
void to_socket(void* arg, const U8* d, U32 len) {
  auto* s = static_cast<Sink*>(arg);
  ztUDP_Sendto(s->fd, &s->to, d, len);
  ++s->n;
}

// One pass over every channel, PF then schedule, as the send thread builds them.
void send_all(EitSendWork* work, const EITPacketInfo* info, EitSendDatagramFn fn, Sink* sink) {
  for (U32 c = 0; c < info->u32ChannelNum; ++c)
    for (const EITChannelPacket* e : {&info->pCurrentPFEit[c], &info->pCurrentScheduleEit[c]})
      for (U32 k = 0; k < EIT_GetDatagramNumber(e->u16Index); ++k) {
        EIT_SendBuildDatagram(work, e, c, k, e == &info->pCurrentPFEit[c] ? 0 : 1);
        fn(sink, work->aru8Datagram, EIT_DATAGRAM_LENGTH);
      }
}

void BM_SendDatagrams(benchmark::State& st, bool socket) {
  setup();
  if (EIT_GetEITPacket(kOut)->u32ChannelNum == 0) build();
  static EitSendWork work;
  EIT_SendInitWork(&work, kOut, nullptr);
  Sink sink{-1, {}};
  std::unique_ptr<Drain> drain;
  if (socket) {
    drain = std::make_unique<Drain>();
    ztUDP_OpenSockfd(&sink.fd);
    sink.to.sin_family = AF_INET;
    sink.to.sin_port = htons(EIT_SEND_PORT);
    sink.to.sin_addr.s_addr = htonl(kOutAddr);
  }
  EIT_Construct_Lock(kOut);
  for (auto _ : st) send_all(&work, EIT_GetEITPacket(kOut), socket ? to_socket : count_only, &sink);
  EIT_Construct_UnLock(kOut);
  if (sink.fd >= 0) close(sink.fd);
  st.SetItemsProcessed(static_cast<int64_t>(sink.n));
  st.counters["datagrams_per_s"] =
      benchmark::Counter(static_cast<double>(sink.n), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_RebuildSlot)
    ->Name("eit_rebuild_slot_100_programmes_pf_8day_schedule")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SendDatagrams, build_only, false)->Name("eit_send_datagrams_build_only")->UseRealTime();
BENCHMARK_CAPTURE(BM_SendDatagrams, loopback, true)->Name("eit_send_datagrams_loopback")->UseRealTime();
