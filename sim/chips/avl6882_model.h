// The Availink AVL6882 DVB-T/T2 demodulator as its driver sees it on the bus: the framed 24-bit
// register space of a demodulator, held silent while its port's tuner reset is asserted, with a
// system reset and a processor reset, a boot ROM that serves the firmware mailbox during the
// patch download (ping, decompress, DMA, CRC), a hardware DMA engine, the patched firmware that
// becomes ready once the processor is released on memory that matches the image's manifest, a
// DVB-T/T2 receiver that locks on the RF scene's carrier at the tuner's frequency, the error
// statistics counters and the tuner I2C repeater.
//
// Passive: everything is worked out from the clock seam at each bus access (start of a
// transaction), nothing runs on its own thread.
//
// The simulator's reading of what the chip leaves open (kept here, apart from the driver):
//  - Power-on: family word 0x68624955 at 0x040000, member 11 at 0x108000, processor held
//    (0x110840 = 1), system reset released (0x110010 = 0), repeater closed, DMA engine idle.
//  - System reset (0x110010 = 1): the firmware stops: ready word (0x0000A0), patch version
//    (0x0000A8), mode word (0x000224) and receiver cleared, a pending command dropped. Memory
//    is kept.
//  - Processor (0x110840): writing 1 holds it (the firmware stops as above); writing 0 after 1
//    with the system reset released boots it: the manifest at 0x3F0000 ("ZTFW", family byte
//    0x68, mode, k regions with CRC-32, see tools/gen-synthetic-fw) is checked against memory;
//    when all match, 2 ms later the ready word 0x5AA57FF7, the manifest's patch version and
//    mode word appear. A failed check leaves the chip never ready; boot_fault() tells why.
//  - Mailbox (16-bit word at 0x000200): a non-zero word is a command; it runs and the word
//    clears after the command's time (1 ms; DECOMPRESS 4 ms; settable) while the system reset
//    is released. set_mailbox_stuck keeps every command pending. Arguments of CALC_CRC,
//    DECOMPRESS and DMA come through the address in 0x000258: CRC {start, length, -> CRC-32};
//    DECOMPRESS {type, source, destination, reference address (gets the produced length),
//    reference size (the most produced)}, types 0 and 1 zlib, 2 and 3 ignored; DMA and the
//    hardware engine take descriptors {source, destination, length | bit 31 on the last}, at
//    most 64.
//  - Hardware DMA: a write to 0x110050 runs the descriptors at that address at once; the status
//    word 0x110048 shows bit 0 clear for the first n reads after each start (and after
//    set_dma_busy_reads(n)), then 1.
//  - Receiver: ACQUIRE (2) reads the 0xA00 block (elementary rate 0xA04 for the bandwidth,
//    acquire mode 0xA6B, L1-only 0xA54, data PLP 0xA57) and locks after the lock delay (150 ms,
//    settable) on a DVB-T or DVB-T2 carrier of the scene within 500 kHz of the tuned frequency
//    whose standard and profile the acquire mode admits, whose bandwidth matches, whose C/N
//    reaches the floor (QPSK 5 dB, 16QAM 11, 64QAM 17, 256QAM 22) and, for DVB-T2 outside
//    L1-only, whose PLPs include the requested data PLP. HALT (3) stops it; losing the carrier
//    drops the lock. While locked the status (0x8D0 standard, 0x8D2 lock, 0x8D6 SNR = C/N,
//    BER estimates 0x914/0x918/0x91C from the carrier's BER, PLP list ready 0x933 = 0), TPS
//    (0x8F1-0x8F6), P1 (0x803-0x807), L1-pre (0x809-0x827), L1-post (0x832), data PLP (0x868),
//    common PLP (0x884, the first common PLP) and PLP list (0x2912B4, 3 bytes each) hold the
//    carrier's fields. Presence (0x950): 2 locked, 1 a DVB-T/T2 carrier heard, 0 none.
//    A second carrier on the same centre stands for the other T2 profile of a signal with
//    future-extension frames: when the nearest carrier's profile is not admitted, one there that
//    is admitted is taken.
//    AGC word (16-bit, 0x0000E8) = (-10 dBm - level) x 1000, clamped to 0..65535, from any
//    carrier within 4 MHz of the tuned frequency (-100 dBm without one).
//  - Error statistics (0x132050 + 4 control, 8 bit errors, 0xC bytes, 0x10 packet errors, 0x14
//    packets): count while locked from the carrier's payload rate, BER and PER (32-bit, wrap).
//    Control bit 1 freezes the bit counters and restarts them when it clears; bit 0 freezes the
//    packet counters and, with bit 3 set, restarts them when it clears. preset_esm sets them.
//  - Repeater: 0x11801C = 7 opens the port's bypass gate, any other value closes it.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chips/framed_device.h"
#include "chips/tuner_bypass.h"
#include "rf/scene.h"

namespace zt_sim {

class Avl6882Model final : public ClockedFramedDevice {
 public:
  static constexpr uint32_t kFamily = 0x68624955;
  static constexpr uint32_t kMember = 11;
  static constexpr uint32_t kReadyWord = 0x5AA57FF7;
  static constexpr uint32_t kManifestAddress = 0x3F0000;

  struct Esm {
    uint32_t bytes, bit_errors, packets, packet_errors;
  };

  // gate: the port's bypass (CardFixture::bypass), nullptr for none.
  Avl6882Model(unsigned port, const PortReset* reset, BypassGate* gate, rf::Scene& scene);


  // For tests, from any thread; each first brings the chip up to the clock's time.
  bool ready();
  std::string boot_fault();
  bool locked();
  std::vector<uint8_t> commands();  // mailbox commands run, in order
  unsigned boots();                 // releases of the processor seen
  unsigned dma_status_reads();      // reads of the DMA status word since power-on
  Esm esm();

  void set_command_ms(uint8_t op, uint32_t ms);
  void set_mailbox_stuck(bool stuck);
  void set_dma_busy_reads(unsigned n);
  void set_lock_delay_ms(uint32_t ms);
  void preset_esm(const Esm& e);
  // Frozen: the receiver and the status words stand still, so that a test (or a fuzz input)
  // sets them with poke; resets, mailbox and DMA go on.
  void set_status_frozen(bool frozen);
  void poke(uint32_t addr, const uint8_t* data, size_t n);

 protected:
  void on_reset() override;

 private:
  enum class Rx { Halted, Acquiring, Locked };

  void power_on();
  void update(uint64_t now) override;
  void tick(uint64_t now);
  void stop_firmware();
  void on_system_reset(uint64_t now);
  void on_processor(uint64_t now);
  void boot_check(uint64_t now);
  void run_mailbox(uint64_t now);
  void execute(uint8_t op, uint64_t at);
  void run_dma(uint32_t descriptors);
  void decompress();
  void run_receiver(uint64_t now);
  void publish();
  void on_esm_control();
  std::optional<rf::Carrier> lockable() const;
  bool admits(const rf::Carrier& c) const;

  const unsigned port_;
  BypassGate* const gate_;
  rf::Scene& scene_;

  bool sys_held_ = false;
  bool cpu_held_ = true;
  bool boot_ok_ = false;
  bool ready_ = false;
  uint64_t ready_at_ = 0;
  uint32_t patch_ = 0;
  uint32_t mode_ = 0;
  std::string boot_fault_;
  unsigned boots_ = 0;
  std::vector<uint8_t> done_;

  bool cmd_pending_ = false;
  bool stuck_ = false;
  bool frozen_ = false;
  uint64_t cmd_written_ = 0;
  std::array<uint32_t, 256> cmd_ms_{};

  unsigned dma_busy_reads_ = 0;
  unsigned dma_busy_left_ = 0;
  unsigned dma_reads_ = 0;

  Rx rx_ = Rx::Halted;
  uint64_t acq_start_ = 0;
  uint32_t lock_delay_us_ = 150000;
  uint8_t acq_mode_ = 5;
  bool l1_only_ = false;
  uint8_t data_plp_ = 0;
  uint32_t fund_rate_ = 0;

  uint32_t esm_control_ = 0;
  uint64_t bit_us_ = 0, packet_us_ = 0, last_tick_ = 0;
  Esm esm_base_{};
};

}  // namespace zt_sim
