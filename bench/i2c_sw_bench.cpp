// Software I2C throughput: a 255-byte I2CSW_WriteBuf through the logic pin model and the
// bit-level slave, against the ceiling of the bus's own bit timing (9 bits of 11 us a byte).
#include <benchmark/benchmark.h>

#include "Driver/GPIO/logic_gpio.h"
#include "Driver/I2C/i2c_sw.h"
#include "i2c/bit_slave.h"
#include "i2c/hub.h"

namespace {

class Sink final : public zt_sim::I2cDevice {
 public:
  bool write(uint8_t) override { return true; }
  uint8_t read() override { return 0; }
};

void BM_I2cSwWriteBuf255(benchmark::State& state) {
  zt_sim::I2cHub hub;
  Sink sink;
  hub.attach(zt_sim::I2cHub::soft_bus(0), 0x60, &sink);
  logic_OpenDevice();
  zt_sim::I2cBitSlave slave(hub, 0);
  I2CSW_Init(I2CSW_0);
  U8 buf[255];
  for (int i = 0; i < 255; ++i) buf[i] = static_cast<U8>(i * 37);
  for (auto _ : state) {
    if (I2CSW_WriteBuf(I2CSW_0, 0x60, 0x00, buf, 255) != 0) state.SkipWithError("not acknowledged");
    state.PauseTiming();
    slave.clear();
    hub.clear_log();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 255);
  state.counters["ceiling_B_per_s"] = 1e6 / (9 * 11.0);
  logic_CloseDevice();
}
BENCHMARK(BM_I2cSwWriteBuf255)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
