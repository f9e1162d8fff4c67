// Logic GPIO seam: the FPGA's pin device (/dev/zynq_gpio0), one read or write of a pin per call.
// Card: open and ioctl on the device. Host: open-drain pins in memory (writing 1 releases a
// line, writing 0 pulls it low; a line's level is the AND of all its drivers, 1 when none
// pulls), which simulated chips can also drive and watch.
#pragma once
#include <cstdint>
#include <functional>

namespace hal {

int logic_open();  // descriptor, or -1
int logic_close(int fd);
// The device's answers: 0 on success, -1 on failure.
int logic_set(int fd, uint32_t pintype, uint32_t pin, uint32_t value);
int logic_get(int fd, uint32_t pintype, uint32_t pin, uint32_t& value);

// ---- host simulation (absent in the card build) ----
// Drivers other than the card (simulated chips) pull a line low or release it.
void sim_logic_drive(int driver, uint32_t pintype, uint32_t pin, bool low);
uint32_t sim_logic_level(uint32_t pintype, uint32_t pin);
// Called after every change of a line's level, on the thread that caused it, with the
// pins' lock held (watchers may drive lines; they must not block).
using LogicWatcher = std::function<void(uint32_t pintype, uint32_t pin, uint32_t level)>;
int sim_logic_watch(LogicWatcher w);  // id for sim_logic_unwatch
void sim_logic_unwatch(int id);
void sim_logic_set_openable(bool ok);
uint64_t sim_logic_accesses();  // set and get calls the device answered
bool sim_logic_is_open();
void sim_logic_reset();         // all lines released, no watcher, device closed

}  // namespace hal
