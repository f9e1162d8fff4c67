// The receiver card's FPGA as one register-level model on the simulated register window. Its
// register numbers are its own, written from the board's register list and kept apart from
// the product's headers, so that tests check the product against them.
//
// Blocks present:
//  - board: version, build date, slot, tuner type (board coding) and tuner number, the
//    sub-board LED; every write to the tuner reset register is kept with its clock time, and
//    the pulses of each port (bit cleared, then set again) are worked out from them, and a
//    per-port hook tells the chip models of a port when they are held in reset;
//  - own MAC and IPv4 address of the TS-over-IP interface;
//  - CI bus: the select, command, address and data registers are latched; a rising read
//    enable hands one byte read to the device plugged into the selected slot and puts its
//    answer in the read-back register, a rising write enable hands it one byte write; the
//    card-detect and interrupt bits are set by tests; power, reset, clock kept as written;
//  - CAM bypass and the stream id fed to each slot;
//  - PID detectors of paths A and B and their PES status: bit j of a path's status is set
//    when detector j holds a PID marked descrambled; each 0 -> 1 of a PES clear is counted;
//  - stream monitor: per stream id a packet source (a list of packets or a .ts file) measured
//    as one period: total packets, effective packets (all but PID 0x1FFF), per PID its packet
//    count, its present bit (bit 7) and its continuity-error count (bits 6-0, at most 127);
//    the stream for the total and effective rates is the stream register (0x247), the
//    stream whose PIDs are measured is 0x241; a 0 -> 1 of the CC clear zeroes the counts;
//  - SI hand-over: the words written through the insertion buffer; each 0 -> 1 of the
//    hand-over register keeps the words written so far as one unit (big-endian bytes).
//  - TS scanners (rx_scanner.h, ts_scanners()): installed by power_on, which also drops the
//    timed sources; the stream sources set here are also played to the scanners, looped at
//    the default bit rate (ts_scanners().set_source for another rate or a single pass).
//  - destination table and the four input lookup tables with their swap (rx_fpga_lut.h,
//    input_luts()): installed by power_on, which clears them; its header lists its readings.
// Readings of what the register list leaves open (the simulator's choice): a byte access with
// no device in the slot, or with no slot or two slots selected, reads 0xFF and writes nothing.
//
// Blocks that later work adds here: the four input scanners fed by timed packet sources, the
// decoding of inserted units and the CI output lookup table, and the CAM behind the CI bus.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hal/regwin.h"

namespace zt_sim::rxfpga {

// Register numbers of the receiver FPGA.
constexpr uint32_t kVerNum = 0x000, kVerDate = 0x001, kSlot = 0x010, kTunerReset = 0x011,
                   kTunerType = 0x012, kTunerNumber = 0x013, kLedSub = 0x014;
constexpr uint32_t kMacHigh = 0x109, kMacLow = 0x10A, kIpAddr = 0x10B;
constexpr uint32_t kMonPoint = 0x240, kMonPidStream = 0x241, kMonTimer = 0x242, kMonClrCc = 0x243,
                   kMonPid = 0x244, kMonPidRate = 0x245, kMonPidCc = 0x246, kMonStream = 0x247,
                   kMonTotal = 0x248, kMonEffective = 0x249;
constexpr uint32_t kCiInt = 0x300, kCiCdd = 0x301, kCiPow = 0x302, kCiRst = 0x303, kCiSel = 0x304,
                   kCiCmd = 0x305, kCiRdEn = 0x306, kCiWrEn = 0x307, kCiAddr = 0x308, kCiData = 0x309,
                   kCiRdbk = 0x30A, kCiClk = 0x30B;
constexpr uint32_t kCiBypass0 = 0x30C, kCiSid0 = 0x30E, kPesClr0 = 0x310, kPidDetectA0 = 0x312,
                   kPidDetectB0 = 0x31A, kPesSts0 = 0x322;
constexpr uint32_t kSiOver = 0x411, kSiWrEn = 0x412, kSiAddr = 0x413, kSiData = 0x414;

constexpr size_t kTsPacket = 188;
using TsPacket = std::array<uint8_t, kTsPacket>;

// A CAM slot's device: one byte access on the CI bus. cmd is the command register's value.
class CiDevice {
 public:
  virtual ~CiDevice() = default;
  virtual uint8_t read(uint32_t cmd, uint32_t addr) = 0;
  virtual void write(uint32_t cmd, uint32_t addr, uint8_t data) = 0;
};

struct ResetPulse {
  uint64_t low_us;   // bit cleared
  uint64_t high_us;  // bit set again
};

class RxFpga {
 public:
  // Resets the window (all zero, no hooks, trace on, not mapped) and installs the model.
  void power_on();

  // Board.
  void set_version(uint32_t ver_num, uint32_t ver_date = 0);
  void set_slot(uint32_t slot);
  void set_tuner_type(uint32_t board_type);
  void set_tuner_number(uint32_t number);
  uint32_t led() const;
  std::vector<hal::RegAccess> tuner_reset_writes() const;
  std::vector<ResetPulse> reset_pulses(uint32_t bit) const;  // pulses of one reset bit
  // Tuner reset by port, as the board wires the reset register: bit n is port n, except on the
  // free-to-air board (board type 2), where ports 0-3 are bits 3-0 and ports 4-7 bits 7-4.
  // Called on the writing thread when a port's bit falls (held) and when it rises (released);
  // a bit that was never set is not held. power_on removes the hook.
  using PortResetHook = std::function<void(unsigned port, bool held)>;
  void set_port_reset_hook(PortResetHook hook);

  // Own addresses.
  std::array<uint8_t, 6> mac() const;
  uint32_t ip() const;

  // CI bus.
  void plug(unsigned slot, CiDevice* device);  // nullptr unplugs
  void set_card_detect(uint32_t bits);
  void set_interrupt(uint32_t bits);
  uint32_t ci_power() const;

  // CAM routing.
  uint32_t bypass(unsigned slot) const;
  uint32_t stream_id(unsigned slot) const;

  // PID detectors (path 0 = A, 1 = B).
  void set_descrambled(uint16_t pid, bool on);
  unsigned pes_clears(unsigned path) const;

  // Stream monitor.
  void set_stream_packets(uint32_t stream_id, std::vector<TsPacket> packets);
  bool set_stream_file(uint32_t stream_id, const std::string& ts_file);  // false: unreadable
  unsigned cc_clears() const;

  // SI hand-over.
  std::vector<std::vector<uint8_t>> si_units() const;

 private:
  struct Measure {
    uint32_t total = 0, effective = 0;
    std::map<uint16_t, uint32_t> pid_packets;
    std::map<uint16_t, uint32_t> pid_cc_errors;
  };
  static Measure measure(const std::vector<TsPacket>& packets);
  uint32_t peek(uint32_t reg) const { return hal::sim_fpga().peek(reg); }
  void on_ci_enable(bool read);
  uint32_t pes_status(unsigned path);

  mutable std::mutex mu_;
  std::array<CiDevice*, 2> devices_{};
  std::map<uint16_t, bool> descrambled_;
  std::array<unsigned, 2> pes_clears_{};
  std::map<uint32_t, Measure> streams_;
  unsigned cc_clears_ = 0;
  std::vector<uint32_t> si_words_;
  std::vector<std::vector<uint8_t>> si_units_;
  std::map<uint32_t, uint32_t> last_;  // last value written to strobe registers
  std::vector<hal::RegAccess> reset_writes_;
  PortResetHook reset_hook_;
  uint32_t reset_last_ = 0;  // last value written to the reset register
};

RxFpga& rx_fpga();
// The destination table and input lookup tables of the model.
class LutBlock;
LutBlock& input_luts();

}  // namespace zt_sim::rxfpga
