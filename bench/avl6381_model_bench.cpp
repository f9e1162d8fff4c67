// The AVL6381 firmware download on the wire, against the chip model: a DTMB image sent in the
// documented framing (3 address bytes and at most 60 data bytes a transaction) and a 32-bit
// status read (address write, 4-byte read). Counters: transactions, bytes on the wire (address
// bytes included) and the bus time at 100 and 400 kHz from the bus log (8 clocks a byte, 1 for
// each acknowledge, start and stop): the physical floor of the download, whatever the driver.
// The time measured is the simulation's own cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "avl6381/avl6381_fw.h"
#include "chips/avl6381_model.h"
#include "hal/clock.h"
#include "hal/i2c.h"
#include "i2c/hub.h"
#include "rf/scene.h"

namespace {

constexpr int kBus = 1;
constexpr uint8_t kAddr = 0x15;

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

bool send(zt_sim::I2cHub& hub, std::vector<uint8_t> b) {
  hal::I2cMessage m{kAddr, false, b.data(), static_cast<uint16_t>(b.size())};
  return hub.transfer(kBus, &m, 1);
}

bool write(zt_sim::I2cHub& hub, uint32_t a, const uint8_t* data, size_t n) {
  bool ok = true;
  for (size_t o = 0; o < n; o += 60) {
    const uint32_t at = a + static_cast<uint32_t>(o);
    std::vector<uint8_t> b = {uint8_t(at >> 16), uint8_t(at >> 8), uint8_t(at)};
    b.insert(b.end(), data + o, data + std::min(n, o + 60));
    ok = send(hub, b) && ok;
  }
  return ok;
}

bool write32(zt_sim::I2cHub& hub, uint32_t a, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return write(hub, a, b, 4);
}

uint32_t read32(zt_sim::I2cHub& hub, uint32_t a) {
  send(hub, {uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)});
  uint8_t b[4] = {};
  hal::I2cMessage m{kAddr, true, b, 4};
  hub.transfer(kBus, &m, 1);
  return be32(b);
}

void download(zt_sim::I2cHub& hub, const uint8_t* img, size_t size) {
  for (size_t o = 4; o + 8 <= size;) {
    const uint32_t n = be32(img + o);
    if (n == 0 || n > size - o - 8) break;
    write(hub, be32(img + o + 4) & 0xFFFFFF, img + o + 8, n);
    o += 8 + n;
  }
}

void wire_counters(benchmark::State& state, const zt_sim::I2cHub& hub) {
  double transactions = 0, bytes = 0, clocks = 0;
  for (const zt_sim::I2cEvent& e : hub.log()) {
    if (e.bus != kBus) continue;
    if (e.text == "S") ++transactions;
    if (e.text.size() == 2 && e.text != "Sr") {
      ++bytes;
      clocks += 8;
    } else {
      clocks += 1;  // start, repeated start, stop, acknowledge
    }
  }
  state.counters["transactions"] = transactions;
  state.counters["wire_bytes"] = bytes;
  state.counters["bus_s_100kHz"] = clocks / 100e3;
  state.counters["bus_s_400kHz"] = clocks / 400e3;
}

void BM_Avl6381DtmbDownload(benchmark::State& state) {
  hal::VirtualClock clock(false);
  hal::set_clock(&clock);
  zt_sim::I2cHub hub;
  zt_sim::rf::Scene scene;
  for (auto _ : state) {
    state.PauseTiming();
    hub.clear_log();
    zt_sim::Avl6381Model chip(0, nullptr, nullptr, scene);
    hub.attach(kBus, kAddr, &chip);
    state.ResumeTiming();
    write32(hub, 0x110840, 1);
    download(hub, AVL6381_FwData_DTMB, sizeof AVL6381_FwData_DTMB);
    state.PauseTiming();
    // The rest of the boot, outside the download's figures.
    hub.clear_log();
    write32(hub, 0x228, 0x280000);
    write32(hub, 0x22C, 0x2D4000);
    write32(hub, 0x230, 0x28A000);
    write32(hub, 0x234, 0x2E8000);
    const uint8_t one = 1, zero = 0;
    write(hub, 0x225, &one, 1);
    write(hub, 0x226, &zero, 1);
    write32(hub, 0x110840, 0);
    clock.advance(5000);
    if (!chip.ready()) state.SkipWithError("the model did not come ready");
    hub.detach(kBus, kAddr);
    state.ResumeTiming();
  }
  // Figures of one download.
  zt_sim::Avl6381Model chip(0, nullptr, nullptr, scene);
  hub.attach(kBus, kAddr, &chip);
  hub.clear_log();
  download(hub, AVL6381_FwData_DTMB, sizeof AVL6381_FwData_DTMB);
  wire_counters(state, hub);
  hub.detach(kBus, kAddr);
  hal::set_clock(nullptr);
}
BENCHMARK(BM_Avl6381DtmbDownload)->Unit(benchmark::kMillisecond);

void BM_Avl6381StatusRead(benchmark::State& state) {
  hal::VirtualClock clock(false);
  hal::set_clock(&clock);
  zt_sim::I2cHub hub;
  zt_sim::rf::Scene scene;
  zt_sim::Avl6381Model chip(0, nullptr, nullptr, scene);
  hub.attach(kBus, kAddr, &chip);
  for (auto _ : state) {
    state.PauseTiming();
    hub.clear_log();
    state.ResumeTiming();
    benchmark::DoNotOptimize(read32(hub, 0x1A4));
  }
  wire_counters(state, hub);
  hub.detach(kBus, kAddr);
  hal::set_clock(nullptr);
}
BENCHMARK(BM_Avl6381StatusRead)->Unit(benchmark::kMicrosecond);

}  // namespace
