/*
 * Plays the PHY and bridge chips behind the simulated MDIO window. A write to the maintenance word
 * is decoded and carried out at once on the register maps, while the status word withholds the
 * idle bit until the busy time has passed on the clock. Hooks and test controls share one global
 * state under a mutex. Call attach first: it fills the registers and installs the hooks.
 */
#include "phy/mdio_phy.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/regwin.h"

namespace zt_sim::mdio {

namespace {

constexpr uint8_t kPhyAddr = 0;
constexpr uint8_t kBridgeAddr = 8;
constexpr uint64_t kNever = ~uint64_t{0};

struct State {
  Options opt;
  bool busy = false;
  bool stuck = false;
  uint64_t done_at = 0;   // clock time at which the running operation completes
  uint16_t answer = 0;    // data of the last read
  uint32_t frame = 0;     // last maintenance word written
  uint16_t page = 0;      // 88E1510 register 22
  std::map<std::pair<uint16_t, uint8_t>, uint16_t> phy;  // (page, reg) -> value
  std::map<uint8_t, uint16_t> bridge;
  std::vector<Op> ops;
  unsigned resets = 0;
};

std::mutex g_mu;
State g;

// Needs g_mu held and g.opt already set, since the chip chosen there decides the values. Registers
// not listed are absent from the maps and read 0.
void power_on_chips() {
  g.page = 0;
  g.phy.clear();
  g.bridge.clear();
  if (g.opt.chip == Chip::M88E1510) {
    g.phy[{0, 0}] = 0x1140;
    g.phy[{0, 2}] = 0x0141;
    g.phy[{0, 3}] = 0x0DD1;
    g.phy[{3, 16}] = 0x101E;
    g.phy[{3, 18}] = 0x4985;
    g.phy[{2, 21}] = 0x1046;
    g.phy[{18, 20}] = 0x0201;
  } else {
    g.phy[{0, 0}] = 0x1140;
    g.phy[{0, 2}] = 0x0141;
    g.phy[{0, 3}] = 0x0CC2;
    g.phy[{0, 20}] = 0x0C60;
  }
  g.bridge[2] = 0x0141;
  g.bridge[3] = 0x0E10;
  g.bridge[16] = 0x2100;
}

// Takes no lock, because chip_write calls it with g_mu already held and that mutex is not
// recursive.
void write_state_file(bool up) {
  const std::string file = hal::path("/sys/class/net/eth0/operstate");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  std::ofstream(file, std::ios::trunc) << (up ? "up\n" : "down\n");
}

// Page of a register of the 88E1510: 2, 3 and 22 are on every page here.
uint16_t page_of(uint8_t reg) {
  return g.opt.chip == Chip::M88E1510 && reg != 2 && reg != 3 && reg != 22 ? g.page : 0;
}

uint16_t chip_read(uint8_t phy, uint8_t reg) {
  if (phy == kBridgeAddr) {
    auto it = g.bridge.find(reg);
    return it == g.bridge.end() ? 0 : it->second;
  }
  if (phy != kPhyAddr) return 0xFFFF;
  if (g.opt.chip == Chip::M88E1510 && reg == 22) return g.page;
  // With speed_field 2 and a cable this gives 0x8000 | 0x2000 | 0x0800 | 0x0400 = 0xAC00; without
  // the cable, 0xA800.
  if (g.opt.chip == Chip::M88E1111 && reg == 17) {
    // Speed field, duplex, resolved, link.
    return static_cast<uint16_t>(g.opt.speed_field << 14 | 0x2000 | 0x0800 | (g.opt.cable ? 0x0400 : 0));
  }
  auto it = g.phy.find({page_of(reg), reg});
  return it == g.phy.end() ? 0 : it->second;
}

// Returns true when the write was a software reset that brings the link up or down.
void chip_write(uint8_t phy, uint8_t reg, uint16_t data) {
  if (phy == kBridgeAddr) {
    g.bridge[reg] = data;
    return;
  }
  if (phy != kPhyAddr) return;
  if (g.opt.chip == Chip::M88E1510 && reg == 22) {
    g.page = data & 0xFF;
    return;
  }
  if (g.opt.chip == Chip::M88E1111 && reg == 17) return;  // status: read only
  if (reg == 0 && (data & 0x8000)) {
    ++g.resets;
    // Writing 0x9140 stores 0x1140, so software polling for the end of the reset finds bit 15
    // clear. The other registers keep their values.
    data &= 0x7FFF;  // self-clearing
    g.phy[{page_of(reg), reg}] = data;
    if (page_of(reg) == 0 && (data & 0x1000)) write_state_file(g.opt.cable);
    return;
  }
  g.phy[{page_of(reg), reg}] = data;
}

void on_maintenance(uint32_t word) {
  std::lock_guard<std::mutex> lk(g_mu);
  g.frame = word;
  // A read of register 2 at address 0 is 0x600A0000: start 1, op 2, phy 0, reg 2, turn 2.
  const uint32_t start = word >> 30, op = (word >> 28) & 3, turn = (word >> 16) & 3;
  const uint8_t phy = (word >> 23) & 0x1F, reg = (word >> 18) & 0x1F;
  // Set before the frame is checked, so a malformed word keeps the interface busy too. A change of
  // the stuck flag affects the next operation, not the running one.
  g.done_at = g.stuck ? kNever : hal::now_us() + g.opt.busy_us;
  if (start != 1 || turn != 2 || (op != 1 && op != 2)) return;  // not a clause-22 frame
  const uint16_t page = phy == kPhyAddr ? page_of(reg) : 0;
  if (op == 1) {
    const uint16_t data = word & 0xFFFF;
    g.ops.push_back({true, phy, reg, data, page});
    chip_write(phy, reg, data);
  } else {
    g.answer = chip_read(phy, reg);
    g.ops.push_back({false, phy, reg, g.answer, page});
  }
}

}  // namespace

void attach(const Options& o) {
  hal::SimRegWindow& w = hal::sim_mdio();
  const bool mapped = w.mapped();
  w.reset();
  if (mapped) w.map();
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g = State{};
    g.opt = o;
    power_on_chips();
  }
  w.on_write(kMaintenanceWord, [](uint32_t, uint32_t v) { on_maintenance(v); });
  w.on_read(kStatusWord, [](uint32_t, uint32_t stored) {
    std::lock_guard<std::mutex> lk(g_mu);
    // An operation started at 100 us with busy_us 30 reads idle from 130 us on.
    const bool idle = !g.busy && g.done_at != kNever && hal::now_us() >= g.done_at;
    return idle ? (stored | kStatusIdle) : (stored & ~kStatusIdle);
  });
  w.on_read(kMaintenanceWord, [](uint32_t, uint32_t) {
    std::lock_guard<std::mutex> lk(g_mu);
    // A write frame leaves g.answer alone, so the low half then still shows the last read's data.
    return (g.frame & 0xFFFF0000u) | g.answer;
  });
  // Down even with a cable plugged: the link comes up through a software reset.
  write_operstate(false);
}

void set_busy(bool on) {
  std::lock_guard<std::mutex> lk(g_mu);
  g.busy = on;
}

void set_stuck(bool on) {
  std::lock_guard<std::mutex> lk(g_mu);
  g.stuck = on;
}

// Changes the flag only: the operstate file follows at the next reset with auto-negotiation on.
void plug_cable(bool on) {
  std::lock_guard<std::mutex> lk(g_mu);
  g.opt.cable = on;
}

void write_operstate(bool up) { write_state_file(up); }

std::vector<Op> ops() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g.ops;
}

void clear_ops() {
  std::lock_guard<std::mutex> lk(g_mu);
  g.ops.clear();
}

uint16_t reg(uint8_t phy, uint8_t r, uint16_t page) {
  std::lock_guard<std::mutex> lk(g_mu);
  if (phy == kBridgeAddr) return g.bridge[r];
  return g.phy[{page, r}];
}

unsigned resets() {
  std::lock_guard<std::mutex> lk(g_mu);
  return g.resets;
}

}  // namespace zt_sim::mdio
