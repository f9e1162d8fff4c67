/*
 * Builds the chips of a receiver card and hangs them on the simulated I2C buses. card_chips turns
 * a board type into a placement table; the constructor sets up the FPGA model and the version
 * lines, then walks that table, making a probe per entry and attaching it directly, through a
 * bus's shared bypass junction, or nowhere when it sits behind a repeater. place later uses the
 * same table to swap in a model. The reset hook and the attached addresses leave pointers to the
 * fixture in objects outside it, which the destructor takes back.
 */
#include "chips/card_fixture.h"

#include "fpga/rx_fpga.h"
#include "hal/gpio.h"

namespace zt_sim {

namespace {

constexpr unsigned kGpioBase = 906;
constexpr unsigned kHwVersionLine0 = 24;
constexpr uint8_t kMxl608 = 0x60, kRda5815m = 0x18;

// Demodulator of a port on the DVB-T/T2 and C/DTMB boards: ports 0, 1 on bus 1, 2, 3 on bus 0,
// at 0x15 (even ports) and 0x14 (odd ports).
ChipPlace TerrestrialDemod(const char* chip, unsigned port) {
  return {chip, port, port < 2 ? 1 : 0, static_cast<uint8_t>(port % 2 == 0 ? 0x15 : 0x14), ChipPlace::OnBus};
}

}  // namespace

std::vector<ChipPlace> card_chips(BoardType board, bool eight_ports) {
  std::vector<ChipPlace> out;
  switch (board) {
    case BoardType::TT2:
    case BoardType::CDtmb: {
      const char* demod = board == BoardType::TT2 ? "AVL6882" : "AVL6381";
      for (unsigned p = 0; p < 4; ++p) out.push_back(TerrestrialDemod(demod, p));
      // Both tuners of a bus answer at the same address, so the address alone cannot tell port 0
      // from port 1; the bypass of each port's demodulator has to select one.
      for (unsigned p = 0; p < 4; ++p) out.push_back({"MxL608", p, p < 2 ? 1 : 0, kMxl608, ChipPlace::BehindBypass});
      break;
    }
    case BoardType::S2Ci: {
      // Even ports are at 0x0D here but at 0x0C on the free-to-air board, and the two boards also
      // number the buses of ports 0-3 the other way round.
      const uint8_t demod[4] = {0x0D, 0x0C, 0x0D, 0x0C};
      for (unsigned p = 0; p < 4; ++p) out.push_back({"AVL6211", p, p < 2 ? 1 : 0, demod[p], ChipPlace::OnBus});
      for (unsigned p = 0; p < 4; ++p)
        out.push_back({"RDA5815M", p, p < 2 ? 1 : 0, kRda5815m, ChipPlace::BehindRepeater});
      // Supplies are listed under ports 0 and 2 only, so a lookup for port 1 or 3 finds none. Both
      // are on bus 1, although the demodulator of port 2 is on bus 0.
      out.push_back({"LNBH24", 0, 1, 0x08, ChipPlace::OnBus});
      out.push_back({"LNBH24", 2, 1, 0x0A, ChipPlace::OnBus});
      break;
    }
    case BoardType::S2Fta: {
      const unsigned n = eight_ports ? 8 : 4;
      // Ports go in pairs: 0 and 1 on bus 0, 2 and 3 on bus 1, 4 and 5 on soft bus 0, 6 and 7 on
      // soft bus 1.
      auto bus_of = [](unsigned p) { return p < 2 ? 0 : p < 4 ? 1 : I2cHub::soft_bus(p < 6 ? 0 : 1); };
      for (unsigned p = 0; p < n; ++p)
        out.push_back({"AVL6211", p, bus_of(p), static_cast<uint8_t>(p % 2 == 0 ? 0x0C : 0x0D), ChipPlace::OnBus});
      for (unsigned p = 0; p < n; ++p) out.push_back({"RDA5815M", p, bus_of(p), kRda5815m, ChipPlace::BehindRepeater});
      out.push_back({"LNBH24", 0, 0, 0x0A, ChipPlace::OnBus});
      out.push_back({"LNBH24", 2, 0, 0x08, ChipPlace::OnBus});
      if (eight_ports) {
        // Both supplies of the upper ports are on soft bus 0, even though the demodulator of port
        // 6 is on soft bus 1.
        out.push_back({"LNBH24", 4, I2cHub::soft_bus(0), 0x0A, ChipPlace::OnBus});
        out.push_back({"LNBH24", 6, I2cHub::soft_bus(0), 0x08, ChipPlace::OnBus});
      }
      break;
    }
  }
  return out;
}

CardFixture::CardFixture(I2cHub& hub, BoardType board, uint32_t tuner_number, unsigned hw_version)
    : hub_(hub), board_(board) {
  const bool eight = board == BoardType::S2Fta && tuner_number < 4;
  ports_ = eight ? 8 : 4;
  places_ = card_chips(board, eight);

  rxfpga::RxFpga& fpga = rxfpga::rx_fpga();
  fpga.power_on();
  fpga.set_tuner_type(static_cast<uint32_t>(board));
  fpga.set_tuner_number(tuner_number);
  // The lambda keeps this, so it must be removed before the fixture goes. The bound check protects
  // resets_, which has kMaxPorts entries.
  fpga.set_port_reset_hook([this](unsigned port, bool held) {
    if (port < kMaxPorts) resets_[port].set(held);
  });
  for (unsigned bit = 0; bit < 3; ++bit)
    hal::sim_gpio_set(kGpioBase + kHwVersionLine0 + bit, (hw_version >> bit) & 1u);

  for (const ChipPlace& c : places_) {
    const bool on_reset = c.chip != "LNBH24";
    auto probe = std::make_unique<ProbeChip>(c.chip, on_reset ? &resets_[c.port] : nullptr);
    // The raw pointer is taken before the move; probes_ keeps ownership, so the pointer given to
    // the hub or a gate stays valid as long as the fixture.
    ProbeChip* p = probe.get();
    probes_[{c.chip, c.port}] = std::move(probe);
    // A chip behind a repeater matches neither branch: chip() finds its probe, but no bus reaches
    // it.
    if (c.where == ChipPlace::OnBus) {
      hub_.attach(c.bus, c.address, p);
      attached_.emplace_back(c.bus, c.address);
    } else if (c.where == ChipPlace::BehindBypass) {
      // The first tuner of a bus creates and attaches the junction; the second finds it there and
      // only adds its gate, so the address is attached once per bus.
      auto& j = junctions_[c.bus];
      if (!j) {
        j = std::make_unique<BypassJunction>();
        hub_.attach(c.bus, BypassJunction::kTunerAddress, j.get());
        attached_.emplace_back(c.bus, BypassJunction::kTunerAddress);
      }
      auto gate = std::make_unique<BypassGate>(p, &resets_[c.port], "port" + std::to_string(c.port));
      j->add(gate.get());
      gates_[c.port] = std::move(gate);
    }
  }
  if (eight) {
    slaves_.push_back(std::make_unique<I2cBitSlave>(hub_, 0));
    slaves_.push_back(std::make_unique<I2cBitSlave>(hub_, 1));
  }
}

// The hook goes first because it writes to resets_. Detaching happens before the members are
// destroyed, since the hub holds plain pointers to the probes and junctions.
CardFixture::~CardFixture() {
  rxfpga::rx_fpga().set_port_reset_hook(nullptr);
  for (const auto& [bus, address] : attached_) hub_.detach(bus, address);
  slaves_.clear();
}

// The replaced probe stays in probes_, so chip() still returns it although traffic now goes to the
// model. The gate lookup cannot miss, because the constructor makes a gate for each entry behind a
// bypass.
bool CardFixture::place(const std::string& name, unsigned port, I2cDevice* model) {
  for (const ChipPlace& c : places_) {
    if (c.chip != name || c.port != port) continue;
    if (c.where == ChipPlace::OnBus) hub_.attach(c.bus, c.address, model);
    else if (c.where == ChipPlace::BehindBypass) gates_.at(port)->set_tuner(model);
    else return false;  // behind a repeater: the demodulator model forwards to it
    return true;
  }
  return false;
}

ProbeChip* CardFixture::chip(const std::string& name, unsigned port) {
  const auto it = probes_.find({name, port});
  return it == probes_.end() ? nullptr : it->second.get();
}

BypassGate* CardFixture::bypass(unsigned port) {
  const auto it = gates_.find(port);
  return it == gates_.end() ? nullptr : it->second.get();
}

BypassJunction* CardFixture::junction(int bus) {
  const auto it = junctions_.find(bus);
  return it == junctions_.end() ? nullptr : it->second.get();
}

}  // namespace zt_sim
