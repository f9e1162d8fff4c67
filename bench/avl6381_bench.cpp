// AVL6381 driver on the simulated card: bus transactions and bytes of a DTMB boot (the firmware
// download) and of one status read, and the time they hold the bus at 100 and 400 kHz, the
// physical floor of the download on the card. Virtual time: the driver's waits cost nothing.
#include <benchmark/benchmark.h>

#include <memory>

#include "Driver/FPGA/reg.h"
#include "Tuner/DVBC/AVL6381/avl6381.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "chips/avl6381_model.h"
#include "chips/card_fixture.h"
#include "hal/clock.h"
#include "hal/sinks.h"
#include "rf/scene.h"

namespace {

struct Card {
  Card() {
    hal::set_clock(&clock);
    hal::set_console_capture(true);
    fixture = std::make_unique<zt_sim::CardFixture>(hub, zt_sim::BoardType::CDtmb, 4, 1);
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    Tuner_OpenBuses();
    AVL6381_ResetForTest();
    model = std::make_unique<zt_sim::Avl6381Model>(0, &fixture->reset(0), fixture->bypass(0), scene);
    fixture->place("AVL6381", 0, model.get());
  }
  ~Card() {
    fixture.reset();
    model.reset();
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
  }
  AVL6381_ErrorCode Boot() {
    AVL6381_Para p{};
    p.sStartupMode = AVL_DEMOD_MODE_DTMB;
    p.sInputConfig = {0, AVL6381_Xtal_30M, ADC_IF_I, ADC_IF_I, 5000000, 5000000, 7560000, 6875000};
    p.sMPEGConfig = {AVL6381_MPEG_SERIAL, AVL6381_MPEG_RISING, AVL6381_MPEG_CONTINUOUS_DISABLE};
    return AVL6381_Initialize(0x15, &p, 0);
  }
  // Transactions and bytes (address bytes included) on bus 1 since the last clear.
  void Count(double* txns, double* bytes, double* bits) {
    *txns = *bytes = *bits = 0;
    for (const auto& e : hub.log()) {
      if (e.bus != 1) continue;
      if (e.text == "S" || e.text == "Sr") {
        ++*txns;
        *bits += 1;
      } else if (e.text == "P") {
        *bits += 1;
      } else if (e.text.size() == 2) {
        ++*bytes;
        *bits += 9;  // 8 data bits and the acknowledge
      }
    }
  }
  void Report(benchmark::State& state) {
    double txns, bytes, bits;
    Count(&txns, &bytes, &bits);
    state.counters["transactions"] = txns;
    state.counters["bytes"] = bytes;
    state.counters["bus_ms_100kHz"] = bits / 100.0;
    state.counters["bus_ms_400kHz"] = bits / 400.0;
  }

  hal::VirtualClock clock;
  zt_sim::I2cHub hub;
  zt_sim::rf::Scene scene;
  std::unique_ptr<zt_sim::CardFixture> fixture;
  std::unique_ptr<zt_sim::Avl6381Model> model;
};

void BM_Avl6381DtmbBoot(benchmark::State& state) {
  Card card;
  for (auto _ : state) {
    card.hub.clear_log();
    if (card.Boot() != AVL6381_EC_OK) state.SkipWithError("boot failed");
  }
  card.Report(state);
}
BENCHMARK(BM_Avl6381DtmbBoot)->Unit(benchmark::kMillisecond);

// One poll of a locked port: lock, strength, quality and packet error rate.
void BM_Avl6381StatusRead(benchmark::State& state) {
  Card card;
  zt_sim::rf::Carrier c;
  c.standard = zt_sim::rf::Standard::Dtmb;
  c.frequency_hz = 690000000;
  card.scene.add(0, c);
  card.scene.set_tuned(0, 690000000);
  if (card.Boot() != AVL6381_EC_OK || AVL6381_AutoLock(0) != AVL6381_EC_OK) state.SkipWithError("no lock");
  hal::sleep_ms(1000);
  for (auto _ : state) {
    card.hub.clear_log();
    U32 v = 0;
    AVL6381_GetLockStatus(&v, 0);
    AVL6381_GetSSI(&v, 0);
    AVL6381_GetSQI(&v, 0);
    AVL6381_GetPER(&v, 0);
  }
  card.Report(state);
}
BENCHMARK(BM_Avl6381StatusRead)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
