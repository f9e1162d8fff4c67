/*
 * Prepares the simulated register window for a test and filters its access trace down to writes.
 * Call power_on() before set_slot() and set_version(), because its reset zeroes the registers they
 * fill.
 */
#include "fpga/card_fpga.h"

namespace zt_sim::fpga {

void power_on() {
  hal::SimRegWindow& w = hal::sim_fpga();
  w.reset();
  w.set_trace(true);
}

void set_slot(uint32_t slot) { hal::sim_fpga().poke(kSlot, slot); }

void set_version(uint32_t ver_num, uint32_t ver_date) {
  hal::sim_fpga().poke(kVerNum, ver_num);
  hal::sim_fpga().poke(kVerDate, ver_date);
}

std::vector<hal::RegAccess> writes() {
  std::vector<hal::RegAccess> out;
  for (const auto& a : hal::sim_fpga().trace())
    if (a.write) out.push_back(a);
  return out;
}

std::vector<hal::RegAccess> writes_to(uint32_t reg) {
  std::vector<hal::RegAccess> out;
  // writes() returns a copy, which the loop keeps alive until it ends.
  for (const auto& a : writes())
    if (a.reg == reg) out.push_back(a);
  return out;
}

void clear_trace() { hal::sim_fpga().clear_trace(); }

}  // namespace zt_sim::fpga
