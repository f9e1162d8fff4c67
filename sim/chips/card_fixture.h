// A receiver card for the chip drivers: the receiver FPGA model with the board's registers
// (0x12 board type, 0x13 tuner number), the hardware-version lines 24-26, and a chip on the
// simulated buses wherever the card carries one. The placement table is the simulator's own,
// written from the board's wiring and kept apart from the product's headers.
//
// Every chip starts as a recording probe; each chip model replaces its probe. The tuners of the
// AVL6882 and AVL6381 sit behind their demodulator's bypass (the bus's junction at 0x60); the
// RDA5815M tuners behind their AVL6211's repeater, which the AVL6211 model forwards (until
// then they are placed but unreachable). The tuner reset bits of the FPGA reset each port's
// demodulator and tuner; the LNB supplies are not on them.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chips/port_reset.h"
#include "chips/probe_chip.h"
#include "chips/tuner_bypass.h"
#include "i2c/bit_slave.h"
#include "i2c/hub.h"

namespace zt_sim {

// Board coding of FPGA register 0x12.
enum class BoardType : uint32_t { CDtmb = 0, S2Ci = 1, S2Fta = 2, TT2 = 3 };

struct ChipPlace {
  enum Where { OnBus, BehindBypass, BehindRepeater };
  std::string chip;  // "AVL6882", "AVL6381", "AVL6211", "MxL608", "RDA5815M", "LNBH24"
  unsigned port;
  int bus;           // hub bus: 0, 1, or I2cHub::soft_bus(0 or 1)
  uint8_t address;   // 7-bit
  Where where;
};

// The chips of a board, demodulators first. eight_ports: the free-to-air board with 8 ports.
std::vector<ChipPlace> card_chips(BoardType board, bool eight_ports);

class CardFixture {
 public:
  static constexpr unsigned kMaxPorts = 8;

  // tuner_number: register 0x13 (the free-to-air board has 8 ports below 4); hw_version: the
  // 3-bit value of lines 24-26. Powers the FPGA model on.
  CardFixture(I2cHub& hub, BoardType board, uint32_t tuner_number = 4, unsigned hw_version = 1);
  ~CardFixture();
  CardFixture(const CardFixture&) = delete;
  CardFixture& operator=(const CardFixture&) = delete;

  BoardType board() const { return board_; }
  unsigned ports() const { return ports_; }
  const std::vector<ChipPlace>& places() const { return places_; }
  // The probe of a chip at a port, nullptr when the card has none there.
  ProbeChip* chip(const std::string& name, unsigned port);
  // The bypass of a port's demodulator (AVL6882, AVL6381), nullptr elsewhere.
  BypassGate* bypass(unsigned port);
  BypassJunction* junction(int bus);
  // Puts a chip model where the card has that chip, in place of its probe (on its bus, or
  // behind its demodulator's bypass); false when the card has no such chip. The model stays
  // the caller's and must outlive the fixture's traffic.
  bool place(const std::string& name, unsigned port, I2cDevice* model);
  PortReset& reset(unsigned port) { return resets_[port]; }

 private:
  I2cHub& hub_;
  BoardType board_;
  unsigned ports_;
  std::vector<ChipPlace> places_;
  std::array<PortReset, kMaxPorts> resets_;
  std::map<std::pair<std::string, unsigned>, std::unique_ptr<ProbeChip>> probes_;
  std::map<unsigned, std::unique_ptr<BypassGate>> gates_;
  std::map<int, std::unique_ptr<BypassJunction>> junctions_;
  std::vector<std::unique_ptr<I2cBitSlave>> slaves_;
  std::vector<std::pair<int, uint8_t>> attached_;
};

}  // namespace zt_sim
