// The Ethernet PHYs behind the Zynq controller's MDIO registers, as the card's software sees
// them through the simulated MDIO window: the controller's network status word (bit 2: idle)
// and PHY maintenance word (IEEE 802.3 clause 22 frames), a Marvell 88E1510 (pages chosen by
// register 22) or 88E1111 at address 0, and the RGMII bridge at address 8 (register 16 holds
// the speed selection). Chips answer after a busy time measured on the clock seam; no thread
// of their own.
//
// With a cable plugged, a software reset (register 0 bit 15) with auto-negotiation on (bit 12)
// brings the link up: the sandbox's /sys/class/net/eth0/operstate then reads "up". Without a
// cable it reads "down".
//
// The simulator's reading of what the chips leave open: reset values are those of the data
// sheets' defaults as far as the card touches them; an address with no chip reads 0xFFFF.
#pragma once
#include <cstdint>
#include <vector>

namespace zt_sim::mdio {

// Controller words of the window (byte offset / 4) and frame bits, kept apart from the
// product's headers.
constexpr uint32_t kStatusWord = 2;       // byte 0x08
constexpr uint32_t kStatusIdle = 1u << 2;
constexpr uint32_t kMaintenanceWord = 13; // byte 0x34

enum class Chip { M88E1510, M88E1111 };

struct Options {
  Chip chip = Chip::M88E1510;
  bool cable = true;
  uint32_t busy_us = 30;        // time an operation keeps the interface busy
  uint16_t speed_field = 0x2;   // 88E1111 register 17 bits 15..14 (10: 1000 Mb/s, 01: 100)
};

// One MDIO operation as the chips saw it.
struct Op {
  bool write;
  uint8_t phy;
  uint8_t reg;
  uint16_t data;  // written, or answered
  uint16_t page;  // 88E1510 page at the time (0 elsewhere)
  bool operator==(const Op&) const = default;
};

// Powers the chips on behind the MDIO window (resetting the window's hooks and trace, mapped
// state kept) and writes the link state file.
void attach(const Options& o);
// The interface reads busy before any operation (nothing can start).
void set_busy(bool on);
// Operations start but never complete.
void set_stuck(bool on);
void plug_cable(bool on);
// Writes the sandbox's eth0 link state: "up" or "down".
void write_operstate(bool up);

std::vector<Op> ops();
void clear_ops();
// A chip register as it stands (88E1510: of the page given).
uint16_t reg(uint8_t phy, uint8_t reg, uint16_t page = 0);
// Software resets seen (register 0 bit 15 written at address 0).
unsigned resets();

}  // namespace zt_sim::mdio
