// The Availink AVL6381 DVB-C/DTMB demodulator as its driver sees it on the bus: the framed
// 24-bit register space of a demodulator, held silent while its port's tuner reset is asserted,
// with an embedded processor that boots from the downloaded image, a firmware command mailbox,
// a receiver that locks on the RF scene's carrier at the tuner's frequency, the error
// statistics counters and the tuner I2C repeater.
//
// Passive: everything is worked out from the clock seam at each bus access (start of a
// transaction), nothing runs on its own thread.
//
// The simulator's reading of what the chip leaves open (kept here, apart from the driver):
//  - Power-on: chip identifier (0x108004) 6, or 14 for the freeze variant; ROM version
//    (0x40000) 0x01060001; processor held (0x110840 = 1); repeater closed.
//  - Boot ROM: on each release of the processor (0x110840 1 -> 0) it looks for the manifest
//    that the image's last block puts at 0x3F0000 (see tools/gen-synthetic-fw), checks each
//    listed block's CRC-32 in memory, the image's chip identifier, the mode byte 0x226 against
//    the image's mode (the freeze image runs either), 0x225 = 1, 0x228 = 0x280000 and the
//    variant's words 0x22C/0x230/0x234. It then sets the ready word (0xA0), the running mode
//    (0x200) and the mode's patch version (0xF0 DTMB, 0x1B0 DVB-C) 5 ms later. A failed check
//    leaves the processor running but never ready; boot_fault() tells why.
//  - Mailbox (0x204, opcode in the top byte): a command starts when the firmware is ready and
//    the word clears when it has run, after its own time (virtual). CHANGE_MODE (0x0A) toggles
//    the mode on the identifier-14 chip (mode byte, running mode, ready word and patch version
//    follow); other chips complete it without effect.
//  - Receiver: ACQUIRE (0x02; DTMB automatic when 0x21F = 1, manual with 0xAD = 1 and the
//    fields at 0x4E4, 0xA8-0xAA, 0xAE, 0xAF; DVB-C manual at 0x558's rate (0.1 %) and 0x584's
//    constellation) and ACQUIRE_DVBC_QM (0x0C, DVB-C at 0x558's rate, any constellation) lock
//    after 250 ms (DTMB) or 80 ms (DVB-C) on a carrier of the running mode within 500 kHz of the
//    tuned frequency with enough C/N (4QAM 2 dB, 16QAM 8, 32QAM 11, 64QAM 14, 128QAM 20,
//    256QAM 23); losing the carrier drops the lock and counts a lost lock (0xA5 / 0x1A2).
//  - Status words follow the lock and the carrier: DTMB lock byte 0xA6, frame fields 0xA8-0xAB,
//    0xAE-0xAF, SNR 0x11C, offset estimate 0x1600C0 (low 30 bits; bit 30 is set as a flag the
//    reader must drop) with carrier bin 0xF4 = 0, early re-acquisitions 0x146; DVB-C state
//    0x1A4 (0 halted, 0x01 searching, 0x15 locked), SNR 0x1AE, found constellation 0x584,
//    no-signal 0x1B8, BER before RS 0x1EC, offset 0x1B4 answered 10 ms after a request at 0x5D8;
//    level words 0x140 and 0x16004C from the level of any carrier within 4 MHz of the tuned
//    frequency through the chip's level curve (noise floor -100 dBm without one). The reported
//    offset is the carrier's centre with its deviation, less the tuned frequency.
//  - Error statistics: bytes, bit errors, packets and packet errors count while locked, from
//    the carrier's payload rate, BER and PER. Bit 1 of the control word (0x149104) freezes the
//    bit counters and restarts them when it clears; bit 0 freezes the packet counters and,
//    with bit 3 set, restarts them when it clears.
//  - Repeater: 0x11801C = 7 opens the port's bypass gate, any other value closes it.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chips/framed_device.h"
#include "chips/tuner_bypass.h"
#include "rf/scene.h"

namespace zt_sim {

class Avl6381Model final : public ClockedFramedDevice {
 public:
  static constexpr uint32_t kManifestAddress = 0x3F0000;
  static constexpr uint32_t kReadyWord = 0x5AA57FF7;

  // gate: the port's bypass (CardFixture::bypass), nullptr for none; chip_id 6 or 14.
  Avl6381Model(unsigned port, const PortReset* reset, BypassGate* gate, rf::Scene& scene,
               uint32_t chip_id = 6);


  // For tests, from any thread; each first brings the chip up to the clock's time.
  bool ready();
  int running_mode();  // 0 DTMB, 1 DVB-C, -1 while not running
  std::string boot_fault();
  bool locked();
  std::vector<uint8_t> commands();  // opcodes run, in order
  unsigned boots();                 // releases of the processor seen

 protected:
  void on_reset() override;

 private:
  enum class Rx { Halted, Acquiring, Locked };

  void power_on();
  void update(uint64_t now) override;
  void tick(uint64_t now);
  void on_processor(uint64_t now);
  void boot_check(uint64_t now);
  void become_ready(uint64_t now);
  void run_mailbox(uint64_t now);
  void execute(uint8_t op, uint64_t at);
  void run_receiver(uint64_t now);
  void publish(uint64_t now);
  void on_esm_control();
  std::optional<rf::Carrier> lockable();
  double payload_bytes_per_s(const rf::Carrier& c) const;

  const unsigned port_;
  BypassGate* const gate_;
  rf::Scene& scene_;
  const uint32_t chip_id_;

  bool held_ = true;
  bool boot_ok_ = false;
  bool ready_ = false;
  std::string boot_fault_;
  uint64_t ready_at_ = 0;
  uint32_t patch_ = 0;
  int mode_ = -1;
  unsigned boots_ = 0;
  std::vector<uint8_t> done_;

  bool cmd_pending_ = false;
  uint64_t cmd_written_ = 0;

  Rx rx_ = Rx::Halted;
  bool manual_ = false;
  bool sleeping_ = false;
  bool sdram_ok_ = false;
  uint64_t acq_start_ = 0;

  bool offset_request_ = false;
  uint64_t offset_asked_ = 0;

  uint32_t esm_control_ = 0;
  uint64_t bit_us_ = 0, packet_us_ = 0, last_tick_ = 0;
};

}  // namespace zt_sim
