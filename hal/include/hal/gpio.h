// GPIO seam: the sysfs steps of one GPIO line, by its Linux number. Each step opens and
// closes the file it uses and answers with the bytes accepted or read, so callers can tell
// an open failure from a short write or read.
// Card: /sys/class/gpio. Host: an in-memory model of exported lines, their direction,
// driven values and input levels, with a failure to inject per step.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace hal {

// Result of a step whose file could not be opened.
constexpr ssize_t kGpioOpenFailed = -2;

// Writes the decimal number to /sys/class/gpio/export: bytes accepted, -1 on write failure,
// kGpioOpenFailed.
ssize_t gpio_export(unsigned linux_gpio);
// Whether the directory /sys/class/gpio/gpio<number>/ exists.
bool gpio_present(unsigned linux_gpio);
// Writes len bytes of buf to the line's direction or value file: bytes accepted, -1 on write
// failure, kGpioOpenFailed.
ssize_t gpio_write_direction(unsigned linux_gpio, const char* buf, size_t len);
ssize_t gpio_write_value(unsigned linux_gpio, const char* buf, size_t len);
// Reads up to len bytes of the line's value file: bytes read, -1 on read failure,
// kGpioOpenFailed.
ssize_t gpio_read_value(unsigned linux_gpio, char* buf, size_t len);

// ---- host simulation (absent in the card build) ----
enum class GpioStep { Export, Present, Direction, WriteValue, ReadValue };
// Input level of a line (its value file reads "<level>\n" while it is an input).
void sim_gpio_set(unsigned linux_gpio, int value);
// Exact content of a line's value file while it is an input (for short or long reads).
void sim_gpio_set_text(unsigned linux_gpio, const std::string& text);
// From now on the step answers result (Present: 0 answers false) and changes nothing.
void sim_gpio_fail(GpioStep step, ssize_t result);
void sim_gpio_clear();  // no line exported, no level, no failure

struct SimGpioLine {
  bool exported = false;
  std::string direction;  // "in", "out" or "" before the first write
  int driven = -1;        // last value written ("1" or "0"), -1 for none
};
SimGpioLine sim_gpio_line(unsigned linux_gpio);
unsigned sim_gpio_exports();  // export writes accepted since the last clear

}  // namespace hal
