#include "Driver/GPIO/gpio.h"

#include <gtest/gtest.h>

#include "hal/gpio.h"

TEST(Gpio, HardwareVersionStraps) {
  struct Case {
    int l24, l25, l26;  // -1: line cannot be read
    U32 version;
  } cases[] = {
      {1, 0, 1, 5}, {0, 0, 0, 0}, {1, 1, 1, 7}, {-1, 1, -1, 2}, {2, 1, 0, 2},  // only exactly 1 counts
  };
  for (const auto& c : cases) {
    hal::sim_gpio_clear();
    const int lines[3] = {c.l24, c.l25, c.l26};
    for (int i = 0; i < 3; ++i)
      if (lines[i] >= 0) hal::sim_gpio_set(906 + 24 + i, lines[i]);
    EXPECT_EQ(PIN_GetHWVerSion(), c.version) << c.l24 << c.l25 << c.l26;
  }
}
