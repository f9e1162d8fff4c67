// Fuzz target: the AVL6381 model's boot ROM on arbitrary images. The input is walked as a
// download (blocks of {U32 length, U32 address, bytes}, kept within the input), followed by the
// configuration words and the processor's release; the boot ROM then reads whatever manifest
// landed at its address. The first byte picks the chip variant and the mode byte.
// Afterwards the chip is either ready in a valid mode or not ready with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chips/avl6381_model.h"
#include "hal/clock.h"
#include "hal/i2c.h"
#include "i2c/hub.h"
#include "rf/scene.h"

namespace {

hal::VirtualClock g_clock(false);

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_clock(&g_clock);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool freeze = (data[0] & 1) != 0;
  const uint8_t mode = (data[0] >> 1) & 3;
  zt_sim::I2cHub hub;
  zt_sim::rf::Scene scene;
  zt_sim::Avl6381Model chip(0, nullptr, nullptr, scene, freeze ? 14 : 6);
  hub.attach(1, 0x15, &chip);
  auto write = [&](uint32_t a, const uint8_t* bytes, size_t n) {
    std::vector<uint8_t> b = {uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    b.insert(b.end(), bytes, bytes + n);
    hal::I2cMessage m{0x15, false, b.data(), static_cast<uint16_t>(b.size())};
    hub.transfer(1, &m, 1);
  };
  auto write32 = [&](uint32_t a, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    write(a, b, 4);
  };

  write32(0x110840, 1);
  size_t o = 1;
  while (o + 8 <= size) {
    const uint32_t n = be32(data + o);
    if (n == 0 || n > 65532 || n > size - o - 8) break;
    write(be32(data + o + 4) & 0xFFFFFF, data + o + 8, n);
    o += 8 + n;
  }
  write32(0x228, 0x280000);
  write32(0x22C, freeze ? 0x2D0008 : 0x2D4000);
  write32(0x230, freeze ? 0x28CB00 : 0x28A000);
  write32(0x234, freeze ? 0x2F2C08 : 0x2E8000);
  const uint8_t one = 1;
  write(0x225, &one, 1);
  write(0x226, &mode, 1);
  write32(0xA0, 0);
  write32(0x110840, 0);
  g_clock.advance(10000);
  const bool ready = chip.ready();
  if (ready == !chip.boot_fault().empty()) abort();
  if (ready && chip.running_mode() != mode) abort();
  hub.detach(1, 0x15);
  return 0;
}
