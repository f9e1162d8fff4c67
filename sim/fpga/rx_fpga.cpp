/*
 * Models the receiver FPGA by hooks on the simulated register window: writes drive CI devices,
 * counters and the collected SI units, and reads are answered from state the test has set.
 * power_on() clears the window and that state before it installs the hooks, so it comes before any
 * other setup. Hooks and test-side methods share mu_, which is released before a CI device or the
 * port reset hook is called, so either may call back into the model.
 */
#include "fpga/rx_fpga.h"

#include "fpga/rx_fpga_lut.h"
#include "fpga/rx_ci_lut.h"
#include "fpga/rx_scanner.h"

#include <algorithm>
#include <fstream>

#include "hal/clock.h"

namespace zt_sim::rxfpga {

namespace {

constexpr uint16_t kNullPid = 0x1FFF;
constexpr uint32_t kPresentBit = 0x80;
constexpr uint32_t kCcMax = 127;

// The PID is 13 bits wide, and the top three bits of byte 1 are flags: bytes 0x41 0x00 give PID
// 0x100.
uint16_t PidOf(const TsPacket& p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }
bool HasPayload(const TsPacket& p) { return (p[3] & 0x10) != 0; }

}  // namespace

RxFpga& rx_fpga() {
  static RxFpga model;
  return model;
}

void RxFpga::power_on() {
  hal::SimRegWindow& w = hal::sim_fpga();
  // Must precede the on_write() and on_read() calls below, as the reset drops hooks already
  // registered.
  w.reset();
  w.set_trace(true);
  {
    std::lock_guard<std::mutex> lk(mu_);
    devices_ = {};
    descrambled_.clear();
    pes_clears_ = {};
    streams_.clear();
    cc_clears_ = 0;
    si_words_.clear();
    si_units_.clear();
    last_.clear();
    reset_writes_.clear();
    // A port reset hook has to be set again after each power_on().
    reset_hook_ = nullptr;
    reset_last_ = 0;
  }
  // TS scanners and their timed stream sources.
  ts_scanners().clear_sources();
  ts_scanners().install();
  // Destination table and input lookup tables.
  input_luts().install(w);
  // CI output lookup table.
  ci_output_lut().install(w);

  w.on_write(kTunerReset, [this](uint32_t reg, uint32_t v) {
    PortResetHook hook;
    uint32_t before;
    {
      // The old value and a copy of the hook are taken under the lock, so the hook can run without
      // it and may call tuner_reset_writes() itself.
      std::lock_guard<std::mutex> lk(mu_);
      reset_writes_.push_back({true, reg, v, hal::now_us()});
      before = reset_last_;
      reset_last_ = v;
      hook = reset_hook_;
    }
    if (!hook) return;
    const bool fta = hal::sim_fpga().peek(kTunerType) == 2;
    for (unsigned port = 0; port < 8; ++port) {
      // With kTunerType at 2 the bits run backwards within each group of four: port 0 is 0x08,
      // port 3 is 0x01, port 4 is 0x80 and port 7 is 0x10. Otherwise port n is bit n.
      const uint32_t bit = fta ? (port < 4 ? 8u >> port : 128u >> (port - 4)) : 1u << port;
      // The bits are active low: a fall calls the hook with true, a rise with false. The
      // remembered value starts at 0, so the first write that sets a bit counts as a rise.
      if ((before & bit) != 0 && (v & bit) == 0) hook(port, true);
      if ((before & bit) == 0 && (v & bit) != 0) hook(port, false);
    }
  });

  // Strobes: act on a 0 -> 1 of the register.
  auto rising = [this](uint32_t reg, uint32_t v) {
    // The caller holds mu_, which guards last_. A register not written yet counts as 0, so writes
    // of 1, 1, 0, 1 fire on the first and the last.
    const uint32_t before = last_[reg];
    last_[reg] = v;
    return before == 0 && v != 0;
  };
  w.on_write(kCiRdEn, [this, rising](uint32_t reg, uint32_t v) {
    bool go;
    {
      std::lock_guard<std::mutex> lk(mu_);
      go = rising(reg, v);
    }
    // Outside the lock, because on_ci_enable() takes mu_ itself.
    if (go) on_ci_enable(true);
  });
  w.on_write(kCiWrEn, [this, rising](uint32_t reg, uint32_t v) {
    bool go;
    {
      std::lock_guard<std::mutex> lk(mu_);
      go = rising(reg, v);
    }
    if (go) on_ci_enable(false);
  });
  for (unsigned path = 0; path < 2; ++path) {
    w.on_write(kPesClr0 + path, [this, rising, path](uint32_t reg, uint32_t v) {
      std::lock_guard<std::mutex> lk(mu_);
      if (rising(reg, v)) ++pes_clears_[path];
    });
    w.on_read(kPesSts0 + path, [this, path](uint32_t, uint32_t) { return pes_status(path); });
  }
  w.on_write(kMonClrCc, [this, rising](uint32_t reg, uint32_t v) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!rising(reg, v)) return;
    ++cc_clears_;
    // Only the error counts go. The packet counts stay, so kMonPidCc still shows these PIDs as
    // present, with no errors.
    for (auto& [id, m] : streams_) m.pid_cc_errors.clear();
  });
  auto stream_value = [this](uint32_t stream_reg, auto pick) {
    // The stream is chosen by the register's value at the time of the read, and an unknown stream
    // reads 0.
    const uint32_t id = hal::sim_fpga().peek(stream_reg) & 0xFFFFu;
    std::lock_guard<std::mutex> lk(mu_);
    const auto it = streams_.find(id);
    return it == streams_.end() ? uint32_t{0} : pick(it->second);
  };
  w.on_read(kMonTotal, [stream_value](uint32_t, uint32_t) {
    return stream_value(kMonStream, [](const Measure& m) { return m.total; });
  });
  w.on_read(kMonEffective, [stream_value](uint32_t, uint32_t) {
    return stream_value(kMonStream, [](const Measure& m) { return m.effective; });
  });
  w.on_read(kMonPidRate, [stream_value](uint32_t, uint32_t) {
    const uint16_t pid = static_cast<uint16_t>(hal::sim_fpga().peek(kMonPid));
    return stream_value(kMonPidStream, [pid](const Measure& m) {
      const auto it = m.pid_packets.find(pid);
      return it == m.pid_packets.end() ? uint32_t{0} : it->second;
    });
  });
  w.on_read(kMonPidCc, [stream_value](uint32_t, uint32_t) {
    const uint16_t pid = static_cast<uint16_t>(hal::sim_fpga().peek(kMonPid));
    return stream_value(kMonPidStream, [pid](const Measure& m) {
      // An absent PID reads 0 and one without errors reads 0x80, so the two can be told apart.
      // Three errors read 0x83; 200 are capped at 127 and read 0xFF.
      if (m.pid_packets.count(pid) == 0) return uint32_t{0};
      const auto it = m.pid_cc_errors.find(pid);
      const uint32_t cc = it == m.pid_cc_errors.end() ? 0 : std::min(it->second, kCcMax);
      return kPresentBit | cc;
    });
  });
  w.on_write(kSiWrEn, [this, rising](uint32_t reg, uint32_t v) {
    const uint32_t addr = hal::sim_fpga().peek(kSiAddr);
    const uint32_t data = hal::sim_fpga().peek(kSiData);
    std::lock_guard<std::mutex> lk(mu_);
    if (!rising(reg, v)) return;
    // Words may come in any address order: the buffer grows to the highest address written, and
    // gaps hold 0.
    if (addr >= si_words_.size()) si_words_.resize(addr + 1);
    si_words_[addr] = data;
  });
  w.on_write(kSiOver, [this, rising](uint32_t reg, uint32_t v) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!rising(reg, v)) return;
    // Words are unpacked high byte first, 0x11223344 becoming 11 22 33 44, so a unit's length is a
    // multiple of four.
    std::vector<uint8_t> unit;
    for (uint32_t word : si_words_)
      for (int shift = 24; shift >= 0; shift -= 8) unit.push_back(static_cast<uint8_t>(word >> shift));
    si_units_.push_back(std::move(unit));
    // Without this, the next unit would inherit the words of a longer one before it.
    si_words_.clear();
  });
}

void RxFpga::on_ci_enable(bool read) {
  hal::SimRegWindow& w = hal::sim_fpga();
  const uint32_t sel = w.peek(kCiSel);
  const uint32_t cmd = w.peek(kCiCmd);
  const uint32_t addr = w.peek(kCiAddr);
  const uint8_t data = static_cast<uint8_t>(w.peek(kCiData));
  CiDevice* dev = nullptr;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Select values 1 and 2 name the two slots. With any other value, or an empty slot, a read
    // gives 0xFF and a write is dropped.
    if (sel == 1u || sel == 2u) dev = devices_[sel == 1u ? 0 : 1];
  }
  if (read) {
    w.poke(kCiRdbk, dev != nullptr ? dev->read(cmd, addr) : 0xFFu);
  } else if (dev != nullptr) {
    dev->write(cmd, addr, data);
  }
}

// Bit j is set when the PID in detect register j of this path is marked descrambled, so matches in
// registers 0 and 2 give 0x05. The registers are read before mu_ is taken.
uint32_t RxFpga::pes_status(unsigned path) {
  uint32_t pids[8];
  for (unsigned j = 0; j < 8; ++j) pids[j] = peek((path == 0 ? kPidDetectA0 : kPidDetectB0) + j);
  std::lock_guard<std::mutex> lk(mu_);
  uint32_t bits = 0;
  for (unsigned j = 0; j < 8; ++j) {
    const auto it = descrambled_.find(static_cast<uint16_t>(pids[j] & 0x1FFF));
    if (it != descrambled_.end() && it->second) bits |= 1u << j;
  }
  return bits;
}

RxFpga::Measure RxFpga::measure(const std::vector<TsPacket>& packets) {
  Measure m;
  std::map<uint16_t, int> last_cc;
  for (const TsPacket& p : packets) {
    // A packet without the sync byte counts nowhere, while a null packet adds to the total but not
    // to the effective count.
    if (p[0] != 0x47) continue;
    ++m.total;
    const uint16_t pid = PidOf(p);
    if (pid == kNullPid) continue;
    ++m.effective;
    ++m.pid_packets[pid];
    // The continuity counter advances only on packets with payload, so the others must not take
    // part in the check.
    if (!HasPayload(p)) continue;
    const int cc = p[3] & 0x0F;
    const auto it = last_cc.find(pid);
    // The counter wraps at 16, and a PID's first packet has nothing to compare with. Values 14,
    // 15, 0, 2, 3 give one error, at 2, because the check goes on from the value received.
    if (it != last_cc.end() && cc != ((it->second + 1) & 0x0F)) ++m.pid_cc_errors[pid];
    last_cc[pid] = cc;
  }
  return m;
}

void RxFpga::set_version(uint32_t ver_num, uint32_t ver_date) {
  hal::sim_fpga().poke(kVerNum, ver_num);
  hal::sim_fpga().poke(kVerDate, ver_date);
}
void RxFpga::set_slot(uint32_t slot) { hal::sim_fpga().poke(kSlot, slot); }
void RxFpga::set_tuner_type(uint32_t board_type) { hal::sim_fpga().poke(kTunerType, board_type); }
void RxFpga::set_tuner_number(uint32_t number) { hal::sim_fpga().poke(kTunerNumber, number); }
uint32_t RxFpga::led() const { return peek(kLedSub); }

std::vector<hal::RegAccess> RxFpga::tuner_reset_writes() const {
  std::lock_guard<std::mutex> lk(mu_);
  return reset_writes_;
}

void RxFpga::set_port_reset_hook(PortResetHook hook) {
  std::lock_guard<std::mutex> lk(mu_);
  reset_hook_ = std::move(hook);
}

// A pulse runs from a fall of the bit to its next rise. Writes of 1 at 10 us, 0 at 20 us and 1 at
// 50 us give {20, 50}. The low level before the first rise is no pulse, and a bit still low at the
// end adds none.
std::vector<ResetPulse> RxFpga::reset_pulses(uint32_t bit) const {
  std::vector<ResetPulse> out;
  bool set = false, low = false;
  uint64_t low_at = 0;
  for (const hal::RegAccess& a : tuner_reset_writes()) {
    const bool now = (a.value & bit) != 0;
    if (set && !now) {
      low = true;
      low_at = a.time_us;
    } else if (!set && now && low) {
      out.push_back({low_at, a.time_us});
      low = false;
    }
    set = now;
  }
  return out;
}

std::array<uint8_t, 6> RxFpga::mac() const {
  const uint32_t h = peek(kMacHigh), l = peek(kMacLow);
  // Each register holds three bytes in its low 24 bits: 0x001122 and 0x334455 give 00 11 22 33 44
  // 55.
  return {static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h),
          static_cast<uint8_t>(l >> 16), static_cast<uint8_t>(l >> 8), static_cast<uint8_t>(l)};
}
uint32_t RxFpga::ip() const { return peek(kIpAddr); }

void RxFpga::plug(unsigned slot, CiDevice* device) {
  std::lock_guard<std::mutex> lk(mu_);
  // Only the pointer is kept, so the device must outlive its time in the slot. Null empties the
  // slot, and a slot out of range is ignored.
  if (slot < devices_.size()) devices_[slot] = device;
}
void RxFpga::set_card_detect(uint32_t bits) { hal::sim_fpga().poke(kCiCdd, bits); }
void RxFpga::set_interrupt(uint32_t bits) { hal::sim_fpga().poke(kCiInt, bits); }
uint32_t RxFpga::ci_power() const { return peek(kCiPow); }
uint32_t RxFpga::bypass(unsigned slot) const { return peek(kCiBypass0 + (slot & 1)); }
uint32_t RxFpga::stream_id(unsigned slot) const { return peek(kCiSid0 + (slot & 1)); }

void RxFpga::set_descrambled(uint16_t pid, bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  descrambled_[pid] = on;
}
unsigned RxFpga::pes_clears(unsigned path) const {
  std::lock_guard<std::mutex> lk(mu_);
  return pes_clears_[path & 1];
}

void RxFpga::set_stream_packets(uint32_t stream_id, std::vector<TsPacket> packets) {
  ts_scanners().set_source(stream_id, packets);  // also played to the TS scanners
  // Measured before the lock is taken, so hooks wait only for the store. The new figures replace
  // the old ones, error counts included.
  Measure m = measure(packets);
  std::lock_guard<std::mutex> lk(mu_);
  streams_[stream_id] = std::move(m);
}

bool RxFpga::set_stream_file(uint32_t stream_id, const std::string& ts_file) {
  std::ifstream in(ts_file, std::ios::binary);
  // A file that cannot be opened leaves the stream as it was, while an empty one gives it zero
  // packets.
  if (!in) return false;
  std::vector<TsPacket> packets;
  // A short read at the end of the file fails, so a trailing part of a packet is left out.
  TsPacket p;
  while (in.read(reinterpret_cast<char*>(p.data()), kTsPacket)) packets.push_back(p);
  set_stream_packets(stream_id, std::move(packets));
  return true;
}

unsigned RxFpga::cc_clears() const {
  std::lock_guard<std::mutex> lk(mu_);
  return cc_clears_;
}

std::vector<std::vector<uint8_t>> RxFpga::si_units() const {
  std::lock_guard<std::mutex> lk(mu_);
  return si_units_;
}

}  // namespace zt_sim::rxfpga
