// Host system figures: the real (read-only) system call, or what a test installed.
#include <mutex>

#include "hal/sysinfo.h"

namespace hal {

namespace {
enum class Mode { Real, Fixed, Fail };
std::mutex g_mu;
Mode g_mode = Mode::Real;
struct sysinfo g_fixed {};
}  // namespace

int system_info(struct sysinfo& info) {
  std::lock_guard<std::mutex> lk(g_mu);
  switch (g_mode) {
    case Mode::Fixed:
      info = g_fixed;
      return 0;
    case Mode::Fail:
      // The caller's info is left untouched here.
      return -1;
    case Mode::Real:
      break;
  }
  return ::sysinfo(&info) == 0 ? 0 : -1;
}

void sim_set_system_info(const struct sysinfo& info) {
  std::lock_guard<std::mutex> lk(g_mu);
  // Figures and mode change under one lock, so a reader never gets Fixed mode with the previous
  // figures.
  g_fixed = info;
  g_mode = Mode::Fixed;
}

void sim_fail_system_info() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_mode = Mode::Fail;
}

void sim_clear_system_info() {
  std::lock_guard<std::mutex> lk(g_mu);
  // g_fixed keeps its old figures, but they are not used until sim_set_system_info replaces them.
  g_mode = Mode::Real;
}

}  // namespace hal
