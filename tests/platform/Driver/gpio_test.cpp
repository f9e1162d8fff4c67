/*
 * Checks two pin layers against simulated hardware. The GPIO_ functions turn a pin number into a
 * Linux line number, export the line if it is missing, set its direction and then read or write
 * its value file; the tests make each of these steps fail in turn and compare the error codes. The
 * PIN_ helpers for the LEDs and the version straps are checked through the same simulated lines.
 * The logic_ functions work on a device that must be opened first, and their tests cover refusal
 * while it is closed and the levels of open-drain lines.
 */
#include "Driver/GPIO/gpio.h"

#include <gtest/gtest.h>

#include "Driver/GPIO/logic_gpio.h"
#include "hal/gpio.h"
#include "hal/logic_gpio.h"

namespace {
constexpr unsigned kBase = 906;
}

TEST(Gpio, LinuxNumbers) {
  EXPECT_EQ(GPIO_GetLinuxGPIONum(0), 906u);
  EXPECT_EQ(GPIO_GetLinuxGPIONum(128), 1034u);
  // Pin 128 is the last one accepted. For 129 the conversion returns 0 in place of an error code,
  // while the functions below report ZT_GPIO_PIN_NUM_ERR.
  EXPECT_EQ(GPIO_GetLinuxGPIONum(129), 0u);
  EXPECT_EQ(GPIO_CreateGPIOController(128), ZT_GPIO_SUCCESS);
  EXPECT_TRUE(hal::sim_gpio_line(1034).exported);
  U32 v = 0;
  EXPECT_EQ(GPIO_CreateGPIOController(129), ZT_GPIO_PIN_NUM_ERR);
  EXPECT_EQ(GPIO_SetGpio(129, 1), ZT_GPIO_PIN_NUM_ERR);
  EXPECT_EQ(GPIO_GetGpio(129, &v), ZT_GPIO_PIN_NUM_ERR);
  EXPECT_EQ(GPIO_SetGPIODirection(129, GPIO_DIRECTION_IN), ZT_GPIO_PIN_NUM_ERR);
  // The pin is valid here, so the code comes from the direction value 2 alone.
  EXPECT_EQ(GPIO_SetGPIODirection(5, 2), ZT_GPIO_DIRECTION_PARAM_ERR);
}

TEST(Gpio, ValueFileMustHoldADigitAndNewline) {
  struct Case {
    const char* text;
    GPIOErrCode rc;
    U32 value;
  } cases[] = {{"1\n", ZT_GPIO_SUCCESS, 1}, {"0\n", ZT_GPIO_SUCCESS, 0}, {"1", ZT_GPIO_VALUE_FILE_READ_ERR, 99},
               {"10\n", ZT_GPIO_VALUE_FILE_READ_ERR, 99}, {"", ZT_GPIO_VALUE_FILE_READ_ERR, 99}};
  for (const auto& c : cases) {
    hal::sim_gpio_set_text(kBase + 7, c.text);
    // The 99 is a marker: a failed read must leave the caller's value as it was.
    U32 v = 99;
    EXPECT_EQ(GPIO_GetGpio(7, &v), c.rc) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    // The line is switched to input before the value is read, so this holds for the unreadable
    // texts too.
    EXPECT_EQ(hal::sim_gpio_line(kBase + 7).direction, "in");
  }
}

TEST(Gpio, ExportOnlyWhenMissingThenDriveOutput) {
  EXPECT_EQ(GPIO_SetGpio(29, 1), ZT_GPIO_SUCCESS);
  EXPECT_EQ(GPIO_SetGpio(29, 0), ZT_GPIO_SUCCESS);
  EXPECT_EQ(hal::sim_gpio_exports(), 1u);
  // This is a copy of the line's state, so the check after PIN_LEDOut has to fetch the line again.
  const auto line = hal::sim_gpio_line(kBase + 29);
  EXPECT_EQ(line.direction, "out");
  EXPECT_EQ(line.driven, 0);
  PIN_LEDOut();
  EXPECT_EQ(hal::sim_gpio_line(kBase + 29).driven, 1);
  EXPECT_EQ(hal::sim_gpio_line(kBase + 30).driven, 1);
}

TEST(Gpio, EachStepFailureGivesItsCode) {
  // Each row makes one step return the given result and runs a set and a get against it. A
  // value-file fault hits only its own direction, so the other call still succeeds.
  struct Case {
    hal::GpioStep step;
    ssize_t result;
    GPIOErrCode set_rc, get_rc;
  } cases[] = {
      // export refused: the directory never appears
      {hal::GpioStep::Export, -1, ZT_GPIO_CONTROL_CREAT_ERR, ZT_GPIO_CONTROL_CREAT_ERR},
      {hal::GpioStep::Present, 0, ZT_GPIO_CONTROL_CREAT_ERR, ZT_GPIO_CONTROL_CREAT_ERR},
      {hal::GpioStep::Direction, hal::kGpioOpenFailed, ZT_GPIO_SET_DIRECTION_ERR, ZT_GPIO_SET_DIRECTION_ERR},
      {hal::GpioStep::Direction, 127, ZT_GPIO_SET_DIRECTION_ERR, ZT_GPIO_SET_DIRECTION_ERR},
      {hal::GpioStep::WriteValue, hal::kGpioOpenFailed, ZT_GPIO_VALUE_FILE_OPEN_ERR, ZT_GPIO_SUCCESS},
      {hal::GpioStep::WriteValue, 4, ZT_GPIO_VALUE_FILE_WRITE_ERR, ZT_GPIO_SUCCESS},
      {hal::GpioStep::WriteValue, -1, ZT_GPIO_VALUE_FILE_WRITE_ERR, ZT_GPIO_SUCCESS},
      {hal::GpioStep::ReadValue, hal::kGpioOpenFailed, ZT_GPIO_SUCCESS, ZT_GPIO_VALUE_FILE_OPEN_ERR},
      {hal::GpioStep::ReadValue, -1, ZT_GPIO_SUCCESS, ZT_GPIO_VALUE_FILE_READ_ERR},
  };
  for (const auto& c : cases) {
    // Removes the previous row's fault and line state, so that pin 3 has to go through its export
    // again.
    hal::sim_gpio_clear();
    hal::sim_gpio_fail(c.step, c.result);
    U32 v = 0;
    EXPECT_EQ(GPIO_SetGpio(3, 1), c.set_rc) << static_cast<int>(c.step) << " " << c.result;
    EXPECT_EQ(GPIO_GetGpio(3, &v), c.get_rc) << static_cast<int>(c.step) << " " << c.result;
  }
  // The direction step alone: open failure and short write have their own codes.
  hal::sim_gpio_clear();
  // The line is exported while no fault is set, so the calls below get as far as the direction
  // step. Set and get fold both direction failures into ZT_GPIO_SET_DIRECTION_ERR; here they stay
  // apart.
  ASSERT_EQ(GPIO_CreateGPIOController(3), ZT_GPIO_SUCCESS);
  hal::sim_gpio_fail(hal::GpioStep::Direction, hal::kGpioOpenFailed);
  EXPECT_EQ(GPIO_SetGPIODirection(3, GPIO_DIRECTION_OUT), ZT_GPIO_DIRECTION_FILE_OPEN_ERR);
  hal::sim_gpio_fail(hal::GpioStep::Direction, 3);  // "out" without its padding
  EXPECT_EQ(GPIO_SetGPIODirection(3, GPIO_DIRECTION_OUT), ZT_GPIO_DIRECTION_FILE_WRITE_ERR);
}

TEST(Gpio, HardwareVersionStraps) {
  // Pin 25 contributes 2, and pins 24 and 26 together give 5. A line that cannot be read counts as
  // 0, so {-1, 1, -1} still gives 2.
  struct Case {
    int l24, l25, l26;  // -1: the value file reads badly
    U32 version;
  } cases[] = {
      {1, 0, 1, 5}, {0, 0, 0, 0}, {1, 1, 1, 7}, {-1, 1, -1, 2}, {2, 1, 0, 2},  // only exactly 1 counts
  };
  for (const auto& c : cases) {
    hal::sim_gpio_clear();
    const int lines[3] = {c.l24, c.l25, c.l26};
    for (int i = 0; i < 3; ++i) {
      // A "1" without its newline is refused by the value read, which is how a bad strap is
      // produced.
      if (lines[i] >= 0)
        hal::sim_gpio_set(kBase + 24 + i, lines[i]);
      else
        hal::sim_gpio_set_text(kBase + 24 + i, "1");
    }
    EXPECT_EQ(PIN_GetHWVerSion(), c.version) << c.l24 << c.l25 << c.l26;
  }
}

// The device is not opened here, so both calls must fail before they touch a pin: the access count
// stays 0, v keeps its 7 and the line stays high.
TEST(LogicGpio, ClosedDeviceMovesNoPin) {
  U32 v = 7;
  EXPECT_EQ(logic_SetGPIO(8, 0, EMIO), -1);
  EXPECT_EQ(logic_GetGPIO(8, &v, EMIO), -1);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(hal::sim_logic_accesses(), 0u);
  EXPECT_EQ(hal::sim_logic_level(1, 8), 1u);

  hal::sim_logic_set_openable(false);
  EXPECT_EQ(logic_OpenDevice(), -1);
  EXPECT_EQ(logic_SetGPIO(8, 0, EMIO), -1);
  EXPECT_EQ(hal::sim_logic_accesses(), 0u);
}

TEST(LogicGpio, OpenDrainLevels) {
  ASSERT_EQ(logic_OpenDevice(), 0);
  U32 v = 0;
  EXPECT_EQ(logic_GetGPIO(9, &v, EMIO), 0);
  EXPECT_EQ(v, 1u);  // released: pulled up
  hal::sim_logic_drive(5, 1, 9, true);  // another driver pulls low
  // Writing 1 only releases the line. While the other driver pulls it low it still reads 0, and it
  // returns to 1 once that driver lets go.
  EXPECT_EQ(logic_SetGPIO(9, 1, EMIO), 0);
  EXPECT_EQ(logic_GetGPIO(9, &v, EMIO), 0);
  EXPECT_EQ(v, 0u);
  hal::sim_logic_drive(5, 1, 9, false);
  EXPECT_EQ(logic_GetGPIO(9, &v, EMIO), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(logic_SetGPIO(9, 0, EMIO), 0);
  EXPECT_EQ(hal::sim_logic_level(1, 9), 0u);
  EXPECT_EQ(hal::sim_logic_level(0, 9), 1u);  // MIO 9 is another line
  EXPECT_EQ(logic_CloseDevice(), 0);
  EXPECT_EQ(logic_GetGPIO(9, &v, EMIO), -1);
  // Closing a device that is already closed also reports success.
  EXPECT_EQ(logic_CloseDevice(), 0);
}
