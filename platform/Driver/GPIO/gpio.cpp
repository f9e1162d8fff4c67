#include "Driver/GPIO/gpio.h"

#include "hal/gpio.h"

namespace {
// Board GPIO index n (0-128) is Linux GPIO n + 906, the Zynq controller's base.
constexpr unsigned kLinuxGpioBase = 906;
constexpr unsigned kHwVersionLines[3] = {24, 25, 26};
}  // namespace

U32 PIN_GetHWVerSion(void) {
  U32 version = 0;
  for (unsigned bit = 0; bit < 3; ++bit) {
    int value = 0;
    if (hal::gpio_read(kLinuxGpioBase + kHwVersionLines[bit], value) == 0 && value == 1) version |= 1u << bit;
  }
  return version;
}
