// Host GPIO: a model of sysfs GPIO lines held in memory. Lines of the Zynq controller
// (906 to 1034) can be exported; writes and reads follow the sysfs files' rules.
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "hal/gpio.h"

namespace hal {

namespace {
constexpr unsigned kFirst = 906, kLast = 906 + 128;

// An entry can exist before its line is exported, because a test may set the input first.
struct Line {
  SimGpioLine state;
  std::optional<std::string> text;  // input content set by a test
};

std::mutex g_mu;
std::map<unsigned, Line> g_lines;
// Forced results by step. An entry applies to all lines and stays until sim_gpio_clear().
std::map<GpioStep, ssize_t> g_fail;
unsigned g_exports = 0;

// Empty means the step runs normally. The caller must hold g_mu, as for exported().
std::optional<ssize_t> failure(GpioStep step) {
  auto it = g_fail.find(step);
  if (it == g_fail.end()) return std::nullopt;
  return it->second;
}

// Being in the map is not enough: an entry made by sim_gpio_set_text() stays hidden until the
// export.
Line* exported(unsigned n) {
  auto it = g_lines.find(n);
  return (it != g_lines.end() && it->second.state.exported) ? &it->second : nullptr;
}
}  // namespace

ssize_t gpio_export(unsigned linux_gpio) {
  std::lock_guard<std::mutex> lk(g_mu);
  const std::string num = std::to_string(linux_gpio);
  // A forced result comes before the range check and leaves the line and the export count
  // unchanged.
  if (auto f = failure(GpioStep::Export)) return *f;
  if (linux_gpio < kFirst || linux_gpio > kLast) return -1;  // the kernel refuses the number
  // A second export succeeds as well, keeps the direction and input text, and is counted again.
  g_lines[linux_gpio].state.exported = true;
  ++g_exports;
  // Like a write to the sysfs file, success returns the bytes taken: 3 for 906, 4 for 1034.
  return static_cast<ssize_t>(num.size());
}

bool gpio_present(unsigned linux_gpio) {
  std::lock_guard<std::mutex> lk(g_mu);
  // A forced result is read as a yes or no here: 0 means absent, any other value present.
  if (auto f = failure(GpioStep::Present)) return *f != 0;
  return exported(linux_gpio) != nullptr;
}

ssize_t gpio_write_direction(unsigned linux_gpio, const char* buf, size_t len) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (auto f = failure(GpioStep::Direction)) return *f;
  Line* l = exported(linux_gpio);
  if (!l) return kGpioOpenFailed;
  // Stops at a zero byte or at len, so "in" passes with or without its terminator counted in len.
  const std::string word(buf, strnlen(buf, len));
  if (word != "in" && word != "out") return -1;  // EINVAL
  l->state.direction = word;
  return static_cast<ssize_t>(len);
}

ssize_t gpio_write_value(unsigned linux_gpio, const char* buf, size_t len) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (auto f = failure(GpioStep::WriteValue)) return *f;
  Line* l = exported(linux_gpio);
  if (!l) return kGpioOpenFailed;
  if (l->state.direction != "out" || len == 0) return -1;  // EPERM on an input
  // Only the first character counts: '0' drives low, anything else high.
  l->state.driven = buf[0] != '0' ? 1 : 0;
  return static_cast<ssize_t>(len);
}

ssize_t gpio_read_value(unsigned linux_gpio, char* buf, size_t len) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (auto f = failure(GpioStep::ReadValue)) return *f;
  Line* l = exported(linux_gpio);
  if (!l) return kGpioOpenFailed;
  std::string text;
  // An output reads back its driven level. An input gives the test's text unchanged, malformed or
  // empty text included, or "0" and a newline when none was set.
  if (l->state.direction == "out")
    text = std::to_string(l->state.driven > 0 ? 1 : 0) + "\n";
  else
    text = l->text ? *l->text : "0\n";
  // Copies at most len bytes and adds no terminator, so the caller must use the returned count.
  const size_t n = text.size() < len ? text.size() : len;
  memcpy(buf, text.data(), n);
  return static_cast<ssize_t>(n);
}

void sim_gpio_set(unsigned linux_gpio, int value) { sim_gpio_set_text(linux_gpio, std::to_string(value) + "\n"); }

void sim_gpio_set_text(unsigned linux_gpio, const std::string& text) {
  std::lock_guard<std::mutex> lk(g_mu);
  // Creates the entry if needed without exporting it, so the input is ready when the code under
  // test exports the line.
  g_lines[linux_gpio].text = text;
}

void sim_gpio_fail(GpioStep step, ssize_t result) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_fail[step] = result;
}

// Drops lines, forced results and the export count together, so the next test starts with nothing
// exported.
void sim_gpio_clear() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_lines.clear();
  g_fail.clear();
  g_exports = 0;
}

SimGpioLine sim_gpio_line(unsigned linux_gpio) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_lines.find(linux_gpio);
  // An unknown number gives a default state and, unlike operator[], adds no entry.
  return it == g_lines.end() ? SimGpioLine{} : it->second.state;
}

unsigned sim_gpio_exports() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_exports;
}

}  // namespace hal
