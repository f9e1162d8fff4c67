// The card's FPGA as seen through the simulated register window: the registers a card
// reads to learn about itself (version, build date, hardware slot) and the record of what
// the software wrote. Register numbers are the FPGA's own, kept apart from the product's
// headers so that tests check the product against them.
#pragma once
#include <cstdint>
#include <vector>

#include "hal/regwin.h"

namespace zt_sim::fpga {

constexpr uint32_t kVerNum = 0x000;   // logic version
constexpr uint32_t kVerDate = 0x001;  // build date
constexpr uint32_t kSlot = 0x010;     // hardware slot of the card

// Power-on state: every register zero, no hooks, window mappable but not yet mapped,
// access trace on and empty.
void power_on();
void set_slot(uint32_t slot);
void set_version(uint32_t ver_num, uint32_t ver_date = 0);

// Writes since power-on or the last clear_trace(), in order, with their clock times.
std::vector<hal::RegAccess> writes();
std::vector<hal::RegAccess> writes_to(uint32_t reg);
void clear_trace();

}  // namespace zt_sim::fpga
