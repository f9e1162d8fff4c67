// The Availink AVL6211 DVB-S/S2 demodulator as its driver sees it on the bus: the framed 24-bit
// register space of a demodulator, held silent while its port's tuner reset is asserted, a boot
// ROM that starts the downloaded patch, a firmware command word, a receiver that locks on the
// RF scene's carrier at the tuner's frequency, its status words, and the I2C master (repeater)
// that carries commands to the RDA5815M tuner behind it.
//
// Passive: everything is worked out from the clock seam at each bus access (start of a
// transaction) and at each test accessor; nothing runs on its own thread.
//
// The simulator's reading of what the chip leaves open (kept here, apart from the driver):
//  - Power-on: ROM version (0x100000) 0x01020003, device identifier (0x6C0030) 0x00006211,
//    processor held (0x600000 = 0), sleep word 0x2632 = 0, carrier sweep half range (0x5A8)
//    500 (5 MHz).
//  - PLL: programmed once 0x6C4100 (clkf) and 0x6C41C0 (bwadj) hold the same non-zero value,
//    0x6C40C0 (clkr) is non-zero, 0x6C4200 = 1, and 0x6C4000 then went 0 -> 1. Every PLL write
//    in order is kept (pll_writes()).
//  - Boot ROM: when 0x600000 goes 0 -> 1 with the PLL programmed it looks for the manifest that
//    the patch's last block puts at 0x3F0000 ("ZTFW", chip byte 0x62, see tools/gen-synthetic-fw)
//    and checks each listed block's CRC-32 in memory; 5 ms later it sets 0x434 = 0xA55A, the
//    patch version at 0x4B8, 0x2632 = 1 (awake) and functional mode 0 (0x648). A failed check
//    leaves the processor running but never ready; boot_fault() tells why. 0x600000 back to 0
//    stops the firmware.
//  - Firmware commands (byte 0x401): taken once the firmware runs, done after 1 ms (SLEEP and
//    WAKE 5 ms), when byte 0x401 clears. INIT_GO starts an acquisition from the configuration
//    words (decode mode 0x63E: 0 DVB-S, 1 DVB-S2, 0x14 either; manual 0x5D0 with the DVB-S code
//    rate 0x480 or the DVB-S2 rate 0x2630 and modulation 0x262E; symbol rate 0x490; half range
//    0x5A8 in 10 kHz). It locks (0x7F4 = 1) 100 ms later on a carrier of the scene within the
//    half range of the tuned frequency, of an acquired standard, within 0.1 % of the symbol rate,
//    of the manual rate and modulation if manual, with enough C/N (QPSK 2 dB, 8PSK 6, 16APSK 9,
//    32APSK 12), in functional mode 0. Losing the carrier drops the lock; it comes back 100 ms
//    after the carrier does. HALT and SLEEP stop the receiver (SLEEP: 0x2632 = 0), WAKE sets
//    0x2632 = 1, RESET_BERPER restarts the packet and RS counters.
//  - Status words while locked: code rate 0x698, modulation 0x69C, pilots 0x6A0 (the driver's
//    codings), SNR 0x6D0 (C/N in 0.01 dB), offset 0x7D2 (carrier centre with its deviation less
//    the tuned frequency, in 100 kHz, toward zero), roll-off in bits 22-23 of 0x400030, BER 0x860
//    (1e-9); packets 0x400814 and errored packets 0x400810, RS words 0x400430 and uncorrected
//    0x400434, counted from the acquisition or the last RESET_BERPER (packets from the payload
//    rate, errors = packets x PER rounded down); constellation: ready 0x818 = 1 with 256 pairs at
//    0x1AD8 / 0x1ADA, ready again 10 ms after the driver clears it. Unlocked, they read 0.
//    The AGC word 0x40004C (24-bit two's complement in 32 bits) follows the level of the carrier
//    nearest the tuned frequency within 20 MHz (else -100 dBm) through the level curve the
//    driver's table uses. DVB-S BER: 0xFFFFFFFF written to 0x4D4 is replaced 5 ms later by the
//    carrier's BER in 1e-9 while locked.
//  - Repeater: the command ends at byte 0x417 (INIT 1, WRITE 2, READ 3), its count at 0x415 and
//    tuner address (8-bit form, 0x18) at 0x416; a command is taken when byte 0x417 is written
//    non-zero and runs for the busy time of that moment (1 ms unless set), then 0x417 clears. WRITE sends the
//    count's bytes before 0x415 to the tuner; READ (0x414 = 1: after writing the register byte at
//    0x413) puts the count's bytes at 0x418. WRITE and READ before INIT, or to another address,
//    end without reaching the tuner. set_repeater_stuck(true) keeps every later command busy.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chips/avl6211_diseqc_block.h"
#include "chips/framed_device.h"
#include "rf/scene.h"

namespace zt_sim {

class Avl6211Model final : public ClockedFramedDevice {
 public:
  static constexpr uint32_t kManifestAddress = 0x3F0000;
  static constexpr uint8_t kManifestChip = 0x62;
  static constexpr uint16_t kReadyWord = 0xA55A;

  // tuner: the device behind the repeater (the port's RDA5815M model), nullptr for none.
  Avl6211Model(unsigned port, const PortReset* reset, rf::Scene& scene, I2cDevice* tuner = nullptr);


  // For tests, from any thread; each first brings the chip up to the clock's time.
  bool ready();
  std::string boot_fault();
  bool locked();
  std::vector<uint8_t> commands();           // firmware commands run, in order
  std::vector<uint8_t> repeater_commands();  // repeater commands run, in order
  std::vector<std::pair<uint32_t, uint32_t>> pll_writes();  // (address, value) in order
  unsigned boots();
  void set_repeater_busy_ms(unsigned ms);
  void set_repeater_stuck(bool stuck);
  void set_sleeping(bool sleeping);  // the sleep word, as a firmware asleep would show it
  // The DiSEqC controller (0x700000-0x700083): captured transmissions, tone log, reply FIFO.
  Avl6211DiseqcBlock& diseqc() { return diseqc_; }

 protected:
  void on_reset() override;

 private:
  enum class Rx { Halted, Acquiring, Locked };

  void power_on();
  void update(uint64_t now) override;
  void on_core_reset(uint64_t now);
  void on_pll(uint32_t addr);
  void boot_check(uint64_t now);
  void run_command(uint64_t now);
  void execute(uint8_t op, uint64_t at);
  void on_repeater_write(uint64_t now);
  void run_repeater(uint64_t now);
  void repeater_execute();
  void run_receiver(uint64_t now);
  void publish(uint64_t now);
  std::optional<rf::Carrier> lockable();

  const unsigned port_;
  rf::Scene& scene_;
  I2cDevice* const tuner_;

  // PLL and boot
  bool pll_ok_ = false;
  bool pll_reset_low_ = false;
  std::vector<std::pair<uint32_t, uint32_t>> pll_log_;
  bool held_ = true;
  bool boot_ok_ = false;
  bool ready_ = false;
  uint64_t ready_at_ = 0;
  uint32_t patch_ = 0;
  std::string boot_fault_;
  unsigned boots_ = 0;
  // firmware commands
  bool cmd_pending_ = false;
  uint64_t cmd_written_ = 0;
  std::vector<uint8_t> done_;
  // repeater
  bool rep_init_ = false;
  bool rep_pending_ = false;
  uint64_t rep_due_ = 0;  // when the command under way is done (busy time from its write)
  std::vector<uint8_t> rep_cmd_;  // the command area 0x404-0x417 as written
  std::vector<uint8_t> rep_done_;
  uint64_t rep_busy_us_ = 1000;
  bool rep_stuck_ = false;
  // receiver
  Rx rx_ = Rx::Halted;
  uint64_t acq_start_ = 0;
  uint64_t count_from_ = 0;  // packet counters run from here (while locked)
  uint64_t locked_us_ = 0;   // time locked since count_from_
  uint64_t last_update_ = 0;
  bool ber_reset_ = false;
  uint64_t ber_reset_at_ = 0;
  bool scatter_cleared_ = false;
  uint64_t scatter_cleared_at_ = 0;
  Avl6211DiseqcBlock diseqc_;
};

}  // namespace zt_sim
