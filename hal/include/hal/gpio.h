// GPIO seam: reading one sysfs GPIO line by its Linux number.
// Card: /sys/class/gpio (the line is exported and set as an input when needed).
// Host: in-memory line values that tests set; a line never set cannot be read.
#pragma once

namespace hal {

// Reads line linux_gpio into value; 0 on success, -1 when the line cannot be read.
int gpio_read(unsigned linux_gpio, int& value);

// ---- host simulation (absent in the card build) ----
void sim_gpio_set(unsigned linux_gpio, int value);
void sim_gpio_clear();

}  // namespace hal
