// Host GPIO: line values held in memory, set by tests.
#include <map>
#include <mutex>

#include "hal/gpio.h"

namespace hal {

namespace {
std::mutex g_mu;
std::map<unsigned, int> g_lines;
}  // namespace

int gpio_read(unsigned linux_gpio, int& value) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_lines.find(linux_gpio);
  if (it == g_lines.end()) return -1;
  value = it->second;
  return 0;
}

void sim_gpio_set(unsigned linux_gpio, int value) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_lines[linux_gpio] = value;
}

void sim_gpio_clear() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_lines.clear();
}

}  // namespace hal
