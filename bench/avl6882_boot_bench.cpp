// AVL6882 driver on the simulated card: host time, bus transactions and bytes of a DVB-T/T2
// bring-up from the built-in patch image against the chip model, and the time those bytes hold
// the bus at 100 and 400 kHz. Virtual time: the driver's waits cost nothing on the host.
#include <benchmark/benchmark.h>

#include <memory>

#include "Driver/FPGA/reg.h"
#include "Tuner/DVBT/AVL6882/avl6882.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "chips/avl6882_model.h"
#include "chips/card_fixture.h"
#include "hal/clock.h"
#include "hal/sinks.h"
#include "rf/scene.h"

namespace {

struct Card {
  Card() {
    hal::set_clock(&clock);
    hal::set_console_capture(true);
    fixture = std::make_unique<zt_sim::CardFixture>(hub, zt_sim::BoardType::TT2, 4, 1);
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    Tuner_OpenBuses();
    AVL6882_ResetForTest();
    model = std::make_unique<zt_sim::Avl6882Model>(0, &fixture->reset(0), fixture->bypass(0), scene);
    fixture->place("AVL6882", 0, model.get());
  }
  ~Card() {
    fixture.reset();
    model.reset();
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
  }
  // Transactions and bytes (address bytes included) on port 0's bus since the last clear.
  void Report(benchmark::State& state) {
    double txns = 0, bytes = 0, bits = 0;
    for (const auto& e : hub.log()) {
      if (e.bus != 1) continue;
      if (e.text == "S" || e.text == "Sr") {
        ++txns;
        bits += 1;
      } else if (e.text == "P") {
        bits += 1;
      } else if (e.text.size() == 2) {
        ++bytes;
        bits += 9;  // 8 data bits and the acknowledge
      }
    }
    state.counters["transactions"] = txns;
    state.counters["bytes"] = bytes;
    state.counters["bus_ms_100kHz"] = bits / 100.0;
    state.counters["bus_ms_400kHz"] = bits / 400.0;
  }

  hal::VirtualClock clock;
  zt_sim::I2cHub hub;
  zt_sim::rf::Scene scene;
  std::unique_ptr<zt_sim::CardFixture> fixture;
  std::unique_ptr<zt_sim::Avl6882Model> model;
};

void BM_Avl6882Boot(benchmark::State& state) {
  Card card;
  for (auto _ : state) {
    card.hub.clear_log();
    if (AVL6882_Initialize(AVL_DVBTX, 0) != AVL_EC_OK) state.SkipWithError("boot failed");
  }
  card.Report(state);
}
BENCHMARK(BM_Avl6882Boot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
