// Requests per second of the ZOVudi server on loopback for a no-op command (0x0108), against a
// minimal accept-read-write-close server: the floor of one TCP connection per frame. Both are
// asked by the same client.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Comm/ZOVudi.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "bench_sandbox.h"
#include "hal/net.h"
#include "zovudi_peer.h"

namespace {

// The client names its target by address alone, so each server needs its own. Slot 2 here agrees
// with the slot ID set in start_card_server.
const uint32_t kCardAddr = zt_sim::card_addr(2);
const uint32_t kFloorAddr = zt_sim::card_addr(7);

// Clients come from many addresses so that closed connections do not use up one address's ports.
uint32_t client_addr(size_t i) { return 0xC0A80200u + 1 + (i % 200); }

std::vector<uint8_t> noop_frame() {
  zt_sim::ZovudiFrame f;
  f.slot = 16;
  f.cmd = ZOVUDI_SEND_DONE_FLAG;
  f.count = 1;
  return zt_sim::zovudi_encode(f);
}

// The library may call a benchmark function several times while it settles the iteration count, so
// the server is started once and kept. The sandbox is static because the server goes on using it
// after this function returns.
void start_card_server() {
  static bool started = false;
  if (started) return;
  started = true;
  static zt_bench::Sandbox sandbox("zovudi");
  zt_sim::claim_loopback_net();
  Status_SetSlotID(2);
  Resource_setSelfIpAddr(kCardAddr);
  IPServer_Start();
  // Probes with real requests until one is answered, up to 400 times with 5 ms between them. If
  // none is, the run still goes ahead and the failures appear in the counter.
  for (int i = 0; i < 400; ++i) {
    if (zt_sim::zovudi_request(client_addr(0), kCardAddr, noop_frame()).answered) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Accept, one read, one fixed answer, close.
class FloorServer {
 public:
  FloorServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    hal::net::bind(fd_, kFloorAddr, 8000);
    ::listen(fd_, 16);
    zt_sim::ZovudiFrame a;
    a.slot = 2;
    a.cmd = 1;
    a.count = 1;
    answer_ = zt_sim::zovudi_encode(a);
    // Started last, because the thread uses the listening socket and the encoded answer at once.
    thread_ = std::thread([this] {
      uint8_t buf[4096];
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
          if (stop_) return;
          continue;
        }
        // MSG_NOSIGNAL turns a client that has already gone into a send error instead of a SIGPIPE
        // that would end the process.
        if (::recv(c, buf, sizeof buf, 0) > 0) ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~FloorServer() {
    // The flag is set before shutdown makes accept4 fail; the other way round, the loop would spin
    // on errors until it saw the flag. The descriptor is closed only after the join, so the thread
    // never uses a closed number.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_;
  std::vector<uint8_t> answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_ZOVudiServerNoOp(benchmark::State& state) {
  start_card_server();
  const std::vector<uint8_t> req = noop_frame();
  // i counts the requests and also picks the client address, which repeats after 200.
  size_t i = 0, failed = 0;
  for (auto _ : state) {
    const zt_sim::Reply r = zt_sim::zovudi_request(client_addr(i++), kCardAddr, req);
    if (!r.answered || r.answer.cmd != 1) ++failed;
  }
  state.SetItemsProcessed(static_cast<int64_t>(i));
  state.counters["failed"] = static_cast<double>(failed);
}
// Real time is used because part of the work runs in server threads, which the benchmark thread's
// CPU time leaves out.
BENCHMARK(BM_ZOVudiServerNoOp)->MinTime(1.0)->UseRealTime();

void BM_MinimalServerFloor(benchmark::State& state) {
  zt_sim::claim_loopback_net();
  FloorServer server;
  const std::vector<uint8_t> req = noop_frame();
  size_t i = 0, failed = 0;
  for (auto _ : state) {
    const zt_sim::Reply r = zt_sim::zovudi_request(client_addr(i++), kFloorAddr, req);
    if (!r.answered) ++failed;
  }
  state.SetItemsProcessed(static_cast<int64_t>(i));
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_MinimalServerFloor)->MinTime(1.0)->UseRealTime();

}  // namespace
