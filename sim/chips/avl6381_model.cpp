/*
 * Simulates a demodulator chip that receives DTMB or DVB-C, as seen through its registers. Write
 * hooks note when the processor, mailbox, repeater, offset request or statistics control is
 * written; update() later works out what has become due by the given time. It goes in a fixed
 * order: credit locked time, finish the boot, finish a command, move the receiver between halted,
 * acquiring and locked, then write the status registers from the RF scene. Deadlines are computed
 * from recorded times, so a late call gives commands and boot the same due times as a prompt one.
 * The state is shared under mu_.
 */
#include "chips/avl6381_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "hal/clock.h"

namespace zt_sim {

namespace {

// The chip's registers as the model numbers them.
namespace reg {
constexpr uint32_t kRomVersion = 0x40000;
constexpr uint32_t kChipId = 0x108004;
constexpr uint32_t kProcessorReset = 0x110840;
constexpr uint32_t kRepeater = 0x11801C;
// Written as 32 bits, so it covers 0xA0 to 0xA3 and leaves the lost-lock and lock bytes at 0xA5
// and 0xA6 alone.
constexpr uint32_t kReady = 0xA0;
constexpr uint32_t kRunningMode = 0x200;
constexpr uint32_t kMailbox = 0x204;
constexpr uint32_t kSdramTestPattern = 0x208;
constexpr uint32_t kSdramTestResult = 0x20C;
constexpr uint32_t kSdramConfig = 0x210;
constexpr uint32_t kSdramTiming0 = 0x214;
constexpr uint32_t kSdramTiming1 = 0x218;
constexpr uint32_t kTpsConfig = 0x21F;
constexpr uint32_t kBootFlag = 0x225;
constexpr uint32_t kModeByte = 0x226;
constexpr uint32_t kConfig0 = 0x228;
constexpr uint32_t kConfig1 = 0x22C;
constexpr uint32_t kConfig2 = 0x230;
constexpr uint32_t kConfig3 = 0x234;
constexpr uint32_t kModeWord = 0x2D0000;
// DTMB
constexpr uint32_t kDtmbLostLock = 0xA5;
constexpr uint32_t kDtmbLock = 0xA6;
// This byte and the carrier mode, code rate, mapping and modulation bytes have two uses: a manual
// acquisition reads them as the parameters to match, and publish() overwrites them with the
// carrier's parameters once locked. The header is split instead: requested at 0x4E4, reported at
// 0xAB.
constexpr uint32_t kDtmbInterleave = 0xA8;
constexpr uint32_t kDtmbCarrierMode = 0xA9;
constexpr uint32_t kDtmbCodeRate = 0xAA;
constexpr uint32_t kDtmbHeader = 0xAB;
constexpr uint32_t kDtmbFixedHeader = 0xAD;
constexpr uint32_t kDtmbMapping = 0xAE;
constexpr uint32_t kDtmbModulation = 0xAF;
constexpr uint32_t kDtmbPatch = 0xF0;
constexpr uint32_t kDtmbCarrierBin = 0xF4;
constexpr uint32_t kDtmbDemodLock = 0x10C;
constexpr uint32_t kDtmbSnr = 0x11C;
constexpr uint32_t kDtmbDemodStatus = 0x124;
constexpr uint32_t kDtmbStrength = 0x140;
constexpr uint32_t kDtmbEarlyReacq = 0x146;
constexpr uint32_t kDtmbSampleRate = 0x304;
constexpr uint32_t kDtmbManualHeader = 0x4E4;
constexpr uint32_t kDtmbCfo = 0x1600C0;
// DVB-C
constexpr uint32_t kDvbcLostLock = 0x1A2;
constexpr uint32_t kDvbcState = 0x1A4;
constexpr uint32_t kDvbcInversion = 0x1A8;
constexpr uint32_t kDvbcSnr = 0x1AE;
constexpr uint32_t kDvbcPatch = 0x1B0;
constexpr uint32_t kDvbcOffset = 0x1B4;
constexpr uint32_t kDvbcNoSignal = 0x1B8;
constexpr uint32_t kDvbcBerBeforeRs = 0x1EC;
constexpr uint32_t kDvbcSymbolRate = 0x558;
// Also used both ways: a manual DVB-C acquisition compares its low three bits with the carrier,
// and a lock writes the carrier's code back here.
constexpr uint32_t kDvbcQam = 0x584;
constexpr uint32_t kDvbcOffsetRequest = 0x5D8;
constexpr uint32_t kIfAgc = 0x16004C;
// Error statistics
constexpr uint32_t kEsmControl = 0x149104;
constexpr uint32_t kBitErrors = 0x149108;
constexpr uint32_t kBytes = 0x14910C;
constexpr uint32_t kPacketErrors = 0x149110;
constexpr uint32_t kPackets = 0x149114;
}  // namespace reg

namespace op {
constexpr uint8_t kLoadDefault = 0x01, kAcquire = 0x02, kHalt = 0x03, kSdramTest = 0x05, kSleep = 0x06,
                  kWakeUp = 0x07, kInitSdram = 0x08, kInitAdc = 0x09, kChangeMode = 0x0A, kAcquireQam = 0x0C;
}

constexpr uint64_t kBootUs = 5000;
constexpr uint64_t kDtmbAcquireUs = 250000;
constexpr uint64_t kDvbcAcquireUs = 80000;
constexpr uint64_t kOffsetAnswerUs = 10000;
constexpr uint32_t kCaptureHz = 500000;
// Wider than the capture range for locking, so a carrier too far off to lock can still move the
// level words and keep the DVB-C no-signal word at 0.
constexpr uint32_t kLevelCaptureHz = 4000000;
constexpr double kNoiseFloorDbm = -100.0;
constexpr size_t kMaxManifestBlocks = 64;
constexpr uint32_t kMaxBlockBytes = 0x100000;  // program memory is smaller than this

// Time from the mailbox write (or from ready, if that is later) until the command takes effect and
// the mailbox clears. Unknown opcodes take the default 1 ms and complete too.
uint64_t command_us(uint8_t opcode) {
  switch (opcode) {
    case op::kSdramTest: return 100000;
    case op::kChangeMode: return 150000;
    case op::kSleep:
    case op::kWakeUp: return 5000;
    case op::kLoadDefault:
    case op::kInitSdram:
    case op::kInitAdc: return 2000;
    default: return 1000;
  }
}

// The chip's level curve: reading of the level words against dBm.
constexpr std::array<std::pair<int, int>, 47> kLevelCurve = {{
    {4525, -92},  {5217, -90},  {6147, -88},  {7194, -86},  {8377, -84},  {9824, -82},  {10893, -80},
    {12273, -78}, {13567, -76}, {14759, -74}, {15898, -72}, {17010, -70}, {18068, -68}, {18973, -66},
    {19863, -64}, {21583, -62}, {22930, -60}, {24185, -58}, {25256, -56}, {26087, -54}, {26966, -52},
    {27932, -50}, {28936, -48}, {29922, -46}, {31028, -44}, {32234, -42}, {33282, -40}, {34503, -38},
    {35715, -36}, {37717, -34}, {39126, -32}, {40157, -30}, {41059, -28}, {41720, -26}, {42756, -24},
    {43020, -22}, {43696, -20}, {44293, -18}, {45051, -16}, {46077, -14}, {47504, -12}, {48922, -10},
    {50182, -8},  {51380, -6},  {52613, -4},  {53438, -2},  {53799, -1},
}};

// Reading for a level in dBm: the curve's points exactly, rounded up between them (so that a
// reader interpolating down lands on the whole dBm it started from).
uint32_t level_reading(double dbm) {
  // Below the curve the reading falls by 300 per dB and stops at 0: the -100 dBm noise floor gives
  // 4525 - 8 x 300 = 2125. Above -1 dBm it rises by 400 per dB and stops at 65535, the largest
  // 16-bit reading.
  if (dbm < kLevelCurve.front().second) return static_cast<uint32_t>(std::max(0.0, 4525 + (dbm + 92) * 300));
  if (dbm >= kLevelCurve.back().second)
    return static_cast<uint32_t>(std::min(65535.0, 53799 + (dbm + 1) * 400));
  for (size_t i = 1; i < kLevelCurve.size(); ++i) {
    const auto [l1, d1] = kLevelCurve[i];
    // The points rise in dBm, so the first one not below the level closes the segment it lies in.
    // For -81 dBm that is (10893, -80), giving 9824 + 1 x 1069 / 2 = 10358.5, rounded up to 10359.
    if (dbm > d1) continue;
    const auto [l0, d0] = kLevelCurve[i - 1];
    return static_cast<uint32_t>(std::ceil(l0 + (dbm - d0) * (l1 - l0) / (d1 - d0)));
  }
  return kLevelCurve.back().first;
}

// A 16-bit reading as the chip's 26-bit signed level word.
uint32_t level_word(uint32_t reading) { return ((reading << 10) - 0x2000000u) & 0x3FFFFFFu; }

// Reflected CRC-32 with a byte table built on the first call. The initial value and the final
// inversion cancel for empty input, so a block of length 0 passes only if its manifest entry holds
// a CRC of 0.
uint32_t crc32(const uint8_t* p, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

int bits_per_symbol(rf::Modulation m) {
  switch (m) {
    case rf::Modulation::Qpsk:
    case rf::Modulation::Qam4: return 2;
    case rf::Modulation::Psk8: return 3;
    case rf::Modulation::Qam16:
    case rf::Modulation::Apsk16: return 4;
    case rf::Modulation::Qam32:
    case rf::Modulation::Apsk32: return 5;
    case rf::Modulation::Qam64: return 6;
    case rf::Modulation::Qam128: return 7;
    case rf::Modulation::Qam256: return 8;
  }
  return 2;
}

double min_cn_db(rf::Modulation m) {
  switch (m) {
    case rf::Modulation::Qam4: return 2;
    case rf::Modulation::Qam16: return 8;
    case rf::Modulation::Qam32: return 11;
    case rf::Modulation::Qam64: return 14;
    case rf::Modulation::Qam128: return 20;
    case rf::Modulation::Qam256: return 23;
    // No carrier reaches this C/N in practice, so lockable() turns such constellations away at its
    // first test.
    default: return 1000;  // not a constellation of this chip
  }
}

// Codings of the status bytes and request registers.
int dvbc_qam_code(rf::Modulation m) {
  // The -1 of this and the next two functions means the standard has no code for the value.
  // lockable() rejects those carriers, which is what lets publish() cast the codes to unsigned
  // types.
  switch (m) {
    case rf::Modulation::Qam16: return 0;
    case rf::Modulation::Qam32: return 1;
    case rf::Modulation::Qam64: return 2;
    case rf::Modulation::Qam128: return 3;
    case rf::Modulation::Qam256: return 4;
    default: return -1;
  }
}
int dtmb_modulation_code(rf::Modulation m) {
  switch (m) {
    case rf::Modulation::Qam4: return 0;
    case rf::Modulation::Qam16: return 1;
    case rf::Modulation::Qam32: return 2;
    case rf::Modulation::Qam64: return 3;
    default: return -1;
  }
}
int dtmb_rate_code(rf::CodeRate r) {
  switch (r) {
    case rf::CodeRate::R2_5: return 0;
    case rf::CodeRate::R3_5: return 1;
    case rf::CodeRate::R4_5: return 2;
    default: return -1;
  }
}
// Depends on the order of the Header enumerators: the first becomes 1. A manual header byte of 0
// therefore matches no header from the first enumerator on.
int dtmb_header_code(rf::DtmbFrame::Header h) { return static_cast<int>(h) + 1; }

}  // namespace

// Installs the write hooks, then sets the power-on state. The hooks run with mu_ already held, so
// they must not call the public accessors, which lock the same non-recursive mutex and would
// deadlock. gate may be null and is tested before each use.
Avl6381Model::Avl6381Model(unsigned port, const PortReset* reset, BypassGate* gate, rf::Scene& scene,
                           uint32_t chip_id)
    : ClockedFramedDevice(reset), port_(port), gate_(gate), scene_(scene), chip_id_(chip_id) {
  RegisterSpace& s = space();
  // Hooks run inside commit, under mu_ (start and stop take it).
  s.on_write(reg::kProcessorReset, reg::kProcessorReset + 3, [this](uint32_t, uint32_t) {
    on_processor(hal::now_us());
  });
  s.on_write(reg::kMailbox, reg::kMailbox + 3, [this](uint32_t, uint32_t) {
    // The low byte is the opcode. A write while a command is under way replaces it and restarts
    // its time, and writing 0 withdraws it.
    cmd_pending_ = space().get8(reg::kMailbox) != 0;
    cmd_written_ = hal::now_us();
  });
  s.on_write(reg::kRepeater, reg::kRepeater + 3, [this](uint32_t, uint32_t) {
    // The gate opens for exactly 7 in the whole word; another value closes it, including the 6
    // that power_on() sets.
    if (gate_ != nullptr) gate_->set_open(space().get32(reg::kRepeater) == 7);
  });
  s.on_write(reg::kDvbcOffsetRequest, reg::kDvbcOffsetRequest + 3, [this](uint32_t, uint32_t) {
    offset_request_ = space().get32(reg::kDvbcOffsetRequest) != 0;
    offset_asked_ = hal::now_us();
  });
  s.on_write(reg::kEsmControl, reg::kEsmControl + 3, [this](uint32_t, uint32_t) {
    // Time up to this write has to be credited under the old freeze bits before on_esm_control()
    // takes over the new ones.
    tick(hal::now_us());
    on_esm_control();
  });
  power_on();
}

// Sets the registers and state found after power-up: processor held, receiver halted, gate closed.
// done_ and boots_ are left alone, so the command log and the boot count run on across resets.
// Setting last_tick_ keeps time before the reset out of the statistics.
void Avl6381Model::power_on() {
  RegisterSpace& s = space();
  s.set32(reg::kChipId, chip_id_);
  s.set32(reg::kRomVersion, 0x01060001);
  s.set32(reg::kProcessorReset, 1);
  s.set32(reg::kRepeater, 6);
  held_ = true;
  boot_ok_ = ready_ = false;
  boot_fault_.clear();
  mode_ = -1;
  cmd_pending_ = false;
  rx_ = Rx::Halted;
  manual_ = sleeping_ = sdram_ok_ = false;
  offset_request_ = false;
  esm_control_ = 0;
  bit_us_ = packet_us_ = 0;
  last_tick_ = hal::now_us();
  if (gate_ != nullptr) gate_->set_open(false);
}

// The base class goes first, so that the register values power_on() writes are the ones that
// remain.
void Avl6381Model::on_reset() {
  FramedDevice::on_reset();
  power_on();
}

// Like the other accessors that call update(), this one first brings the model up to the present,
// so a test sees a boot that has just come due without any bus access in between.
bool Avl6381Model::ready() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return ready_;
}
int Avl6381Model::running_mode() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return ready_ && !held_ ? mode_ : -1;
}
std::string Avl6381Model::boot_fault() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return boot_fault_;
}
bool Avl6381Model::locked() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return rx_ == Rx::Locked;
}
std::vector<uint8_t> Avl6381Model::commands() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return done_;
}
unsigned Avl6381Model::boots() {
  std::lock_guard<std::mutex> lock(mu_);
  // Needs no update(): the count changes only in the processor-reset hook, not with the passing of
  // time.
  return boots_;
}

// Acts on changes of bit 0 only, so writing the same level again neither reboots nor stops the
// firmware. After a failed boot check the processor has to be held and released once more to try
// again.
void Avl6381Model::on_processor(uint64_t now) {
  const bool held = (space().get32(reg::kProcessorReset) & 1) != 0;
  if (held == held_) return;
  held_ = held;
  if (held) {
    // The processor stops: the firmware, its receiver and a command under way with it.
    tick(now);
    ready_ = false;
    mode_ = -1;
    rx_ = Rx::Halted;
    // A command still in the mailbox stays pending and starts over: become_ready() times it afresh
    // after the next boot.
    cmd_pending_ = space().get8(reg::kMailbox) != 0;
    cmd_written_ = now;
    return;
  }
  // Counts each release from reset, including those whose boot check then fails.
  ++boots_;
  boot_check(now);
}

// Checks, in order, the manifest header, each block's CRC and the configuration words, and keeps
// the first failure in boot_fault_. The header is 12 bytes: "ZTFW", chip byte, mode byte, 16-bit
// block count, patch version. On failure boot_ok_ stays false, so update() returns early and the
// chip never becomes ready.
void Avl6381Model::boot_check(uint64_t now) {
  RegisterSpace& s = space();
  boot_ok_ = false;
  char why[96];
  const uint32_t m = kManifestAddress;
  const std::vector<uint8_t> magic = s.get_bytes(m, 4);
  if (std::string(magic.begin(), magic.end()) != "ZTFW") {
    boot_fault_ = "no manifest";
    return;
  }
  const uint8_t image_chip = s.get8(m + 4), image_mode = s.get8(m + 5);
  const uint16_t blocks = s.get16(m + 6);
  const uint8_t mode = s.get8(reg::kModeByte);
  if (image_chip != chip_id_) {
    std::snprintf(why, sizeof why, "image for chip %u on chip %u", image_chip, chip_id_);
    boot_fault_ = why;
    return;
  }
  // An image of mode 2 suits either mode; otherwise its mode must equal the mode byte, which
  // itself must be 0 or 1.
  if (mode > 1 || (image_mode != 2 && image_mode != mode)) {
    std::snprintf(why, sizeof why, "mode byte %u, image of mode %u", mode, image_mode);
    boot_fault_ = why;
    return;
  }
  if (blocks == 0 || blocks > kMaxManifestBlocks) {
    boot_fault_ = "bad manifest";
    return;
  }
  for (uint16_t i = 0; i < blocks; ++i) {
    // Each entry takes 12 bytes (address, length, CRC-32) after the 12-byte header, so entry 2
    // starts at m + 36.
    const uint32_t e = m + 12 + 12u * i;
    const uint32_t addr = s.get32(e) & RegisterSpace::kMask, len = s.get32(e + 4);
    // Both limits are tested before the copy, so a corrupt length can neither ask for a huge
    // buffer nor run past the end of the register space. Comparing with the room left after addr
    // avoids an overflow in addr + len.
    if (len > kMaxBlockBytes || len > RegisterSpace::kMask + 1u - addr) {
      boot_fault_ = "bad manifest";
      return;
    }
    const std::vector<uint8_t> bytes = s.get_bytes(addr, len);
    if (crc32(bytes.data(), bytes.size()) != s.get32(e + 8)) {
      std::snprintf(why, sizeof why, "block %u at 0x%06X: CRC", i, addr);
      boot_fault_ = why;
      return;
    }
  }
  const bool freeze = chip_id_ == 14;
  const uint32_t expect[3] = {freeze ? 0x2D0008u : 0x2D4000u, freeze ? 0x28CB00u : 0x28A000u,
                              freeze ? 0x2F2C08u : 0x2E8000u};
  if (s.get8(reg::kBootFlag) != 1 || s.get32(reg::kConfig0) != 0x280000 || s.get32(reg::kConfig1) != expect[0] ||
      s.get32(reg::kConfig2) != expect[1] || s.get32(reg::kConfig3) != expect[2]) {
    boot_fault_ = "configuration words";
    return;
  }
  boot_fault_.clear();
  boot_ok_ = true;
  patch_ = s.get32(m + 8);
  ready_at_ = now + kBootUs;
}

// Called with the time the boot was due, not the time it was noticed. A command written during the
// boot counts from that moment: with ready at 5000 us, a 2 ms command written at 1000 us is done
// at 7000 us.
void Avl6381Model::become_ready(uint64_t now) {
  RegisterSpace& s = space();
  ready_ = true;
  mode_ = s.get8(reg::kModeByte);
  s.set32(reg::kReady, kReadyWord);
  s.set32(reg::kRunningMode, static_cast<uint32_t>(mode_));
  s.set32(mode_ == 0 ? reg::kDtmbPatch : reg::kDvbcPatch, patch_);
  rx_ = Rx::Halted;
  sleeping_ = false;
  if (cmd_pending_) cmd_written_ = std::max(cmd_written_, now);
}

void Avl6381Model::update(uint64_t now) {
  // Has to come first: the time since the last call belongs to the receiver state that held during
  // it, which run_receiver() may change below.
  tick(now);
  if (held_) return;
  if (!ready_) {
    if (!boot_ok_ || now < ready_at_) return;
    become_ready(ready_at_);
  }
  run_mailbox(now);
  run_receiver(now);
  publish(now);
}

void Avl6381Model::run_mailbox(uint64_t now) {
  if (!cmd_pending_) return;
  // The opcode is read when the command is due, and execute() gets the due time instead of now. An
  // acquire written at 0 us thus starts acquiring at 1000 us and can lock in DTMB mode from 251000
  // us, however late the call comes.
  const uint8_t opcode = space().get8(reg::kMailbox);
  const uint64_t done_at = cmd_written_ + command_us(opcode);
  if (now < done_at) return;
  cmd_pending_ = false;
  space().set32(reg::kMailbox, 0);
  execute(opcode, done_at);
  done_.push_back(opcode);
}

void Avl6381Model::execute(uint8_t opcode, uint64_t at) {
  RegisterSpace& s = space();
  switch (opcode) {
    case op::kLoadDefault:
    case op::kHalt:
      rx_ = Rx::Halted;
      break;
    case op::kAcquire:
      // DVB-C acquires with the requested QAM here, while kAcquireQam accepts any QAM the chip
      // knows. DTMB is manual only if the TPS byte is 0 and the fixed-header byte is 1.
      manual_ = mode_ == 1 || (s.get8(reg::kTpsConfig) == 0 && s.get8(reg::kDtmbFixedHeader) == 1);
      rx_ = Rx::Acquiring;
      acq_start_ = at;
      if (mode_ == 0) s.set16(reg::kDtmbEarlyReacq, 0);
      break;
    case op::kAcquireQam:
      if (mode_ != 1) break;
      manual_ = false;
      rx_ = Rx::Acquiring;
      acq_start_ = at;
      break;
    case op::kSleep:
      rx_ = Rx::Halted;
      sleeping_ = true;
      break;
    case op::kWakeUp:
      sleeping_ = false;
      break;
    case op::kInitSdram:
      // The SDRAM test reports this result, so it fails until an initialisation has run with the
      // expected configuration and both timing words non-zero.
      sdram_ok_ = s.get32(reg::kSdramConfig) == 0x70A00 && s.get32(reg::kSdramTiming0) != 0 &&
                  s.get32(reg::kSdramTiming1) != 0;
      break;
    case op::kSdramTest:
      s.set32(reg::kSdramTestPattern, 0x5AA55AA5);
      s.set32(reg::kSdramTestResult, sdram_ok_ ? 1 : 0);
      break;
    case op::kChangeMode:
      // Only chip 14 can switch modes; on another chip the command still takes its time and clears
      // the mailbox. The switch halts the receiver, so a new acquire command is needed, and it
      // puts the patch version in the new mode's register.
      if (chip_id_ != 14) break;
      mode_ ^= 1;
      rx_ = Rx::Halted;
      s.set8(reg::kModeByte, static_cast<uint8_t>(mode_));
      s.set16(reg::kModeWord, static_cast<uint16_t>(mode_));
      s.set32(reg::kRunningMode, static_cast<uint32_t>(mode_));
      s.set32(mode_ == 0 ? reg::kDtmbPatch : reg::kDvbcPatch, patch_);
      s.set32(reg::kReady, kReadyWord);
      break;
    case op::kInitAdc:
    default:
      break;
  }
}

// Returns the carrier the receiver could hold right now, or nothing. Used both to gain a lock and
// to keep it, so changing a request register while locked can drop the lock.
std::optional<rf::Carrier> Avl6381Model::lockable() {
  const auto c = scene_.received(port_, kCaptureHz);
  if (!c || c->cn_db < min_cn_db(c->modulation)) return std::nullopt;
  const RegisterSpace& s = space();
  if (mode_ == 1) {
    if (c->standard != rf::Standard::DvbC || dvbc_qam_code(c->modulation) < 0) return std::nullopt;
    const double rate = s.get32(reg::kDvbcSymbolRate);
    // Tolerance of 0.1 %: for 6875000 symbols/s the request may be off by up to 6875. This applies
    // to automatic QAM too.
    if (std::fabs(rate - c->symbol_rate) > c->symbol_rate * 0.001) return std::nullopt;
    if (manual_ && static_cast<int>(s.get32(reg::kDvbcQam) & 7) != dvbc_qam_code(c->modulation)) return std::nullopt;
    return c;
  }
  if (c->standard != rf::Standard::Dtmb || dtmb_modulation_code(c->modulation) < 0 ||
      dtmb_rate_code(c->code_rate) < 0)
    return std::nullopt;
  if (manual_) {
    const bool match = s.get8(reg::kDtmbManualHeader) == dtmb_header_code(c->dtmb.header) &&
                       s.get8(reg::kDtmbInterleave) == (c->dtmb.interleave_720 ? 1 : 0) &&
                       s.get8(reg::kDtmbCarrierMode) == (c->dtmb.carriers == rf::DtmbFrame::Single ? 1 : 0) &&
                       s.get8(reg::kDtmbCodeRate) == dtmb_rate_code(c->code_rate) &&
                       s.get8(reg::kDtmbMapping) == (c->dtmb.nr_mapping ? 1 : 0) &&
                       s.get8(reg::kDtmbModulation) == dtmb_modulation_code(c->modulation);
    if (!match) return std::nullopt;
  }
  return c;
}

void Avl6381Model::run_receiver(uint64_t now) {
  if (rx_ == Rx::Halted || sleeping_) return;
  const auto c = lockable();
  RegisterSpace& s = space();
  if (rx_ == Rx::Locked) {
    // While the carrier stays lockable nothing changes. Once it is not, the lost-lock counter goes
    // up by one (wrapping at 8 bits for DTMB, 16 for DVB-C) and a full acquisition period must
    // pass before the next lock.
    if (c) return;
    rx_ = Rx::Acquiring;
    acq_start_ = now;
    if (mode_ == 0) s.set8(reg::kDtmbLostLock, static_cast<uint8_t>(s.get8(reg::kDtmbLostLock) + 1));
    else s.set16(reg::kDvbcLostLock, static_cast<uint16_t>(s.get16(reg::kDvbcLostLock) + 1));
    return;
  }
  const uint64_t period = mode_ == 0 ? kDtmbAcquireUs : kDvbcAcquireUs;
  if (now < acq_start_ + period) return;
  // After the first period there is no further wait: a carrier that turns up later locks at the
  // next update.
  if (c) {
    rx_ = Rx::Locked;
    return;
  }
  if (mode_ == 0) {
    // Whole periods spent without a lock: 600 ms gives 600000 / 250000 = 2. publish() sets the
    // word back to 0 on lock.
    const uint64_t tries = (now - acq_start_) / period;
    s.set16(reg::kDtmbEarlyReacq, static_cast<uint16_t>(std::min<uint64_t>(tries, 0xFFFF)));
  }
}

double Avl6381Model::payload_bytes_per_s(const rf::Carrier& c) const {
  const double bits = bits_per_symbol(c.modulation);
  // DVB-C carries 188 payload bytes in each 204-byte RS packet: 6875000 symbols/s at 64QAM gives
  // about 4751838 bytes/s.
  if (c.standard == rf::Standard::DvbC) return c.symbol_rate * bits * 188.0 / 204.0 / 8.0;
  const double rate = c.code_rate == rf::CodeRate::R2_5 ? 0.4 : c.code_rate == rf::CodeRate::R3_5 ? 0.6 : 0.8;
  const double pn = c.dtmb.header == rf::DtmbFrame::Pn420 ? 420 : c.dtmb.header == rf::DtmbFrame::Pn595 ? 595 : 945;
  const double nr = c.dtmb.nr_mapping ? 0.5 : 1.0;
  // 7.56 Msymbols/s, less the 36 system symbols of each 3780-symbol frame body and the frame
  // header of pn symbols. 64QAM at rate 0.6 with PN945 and no NR mapping gives 2695680 bytes/s.
  return 7560000.0 * bits * rate * nr * 3744.0 / 3780.0 * 3780.0 / (3780.0 + pn) / 8.0;
}

void Avl6381Model::tick(uint64_t now) {
  const uint64_t dt = now > last_tick_ ? now - last_tick_ : 0;
  // Moved on even when nothing is credited, so unlocked or held time is not added after a later
  // lock. A clock that steps back counts as no time.
  last_tick_ = now;
  if (rx_ != Rx::Locked || held_) return;
  if ((esm_control_ & 2) == 0) bit_us_ += dt;
  if ((esm_control_ & 1) == 0) packet_us_ += dt;
}

// Counters restart when their freeze bit goes from 1 to 0, the packets only if bit 3 is set in the
// new value. Writing 3 then 8 restarts both; writing 1 then 0 lets the packet count go on from
// where it stopped.
void Avl6381Model::on_esm_control() {
  const uint32_t f = space().get32(reg::kEsmControl);
  if ((esm_control_ & 2) != 0 && (f & 2) == 0) bit_us_ = 0;
  if ((esm_control_ & 1) != 0 && (f & 1) == 0 && (f & 8) != 0) packet_us_ = 0;
  esm_control_ = f;
}

void Avl6381Model::publish(uint64_t now) {
  RegisterSpace& s = space();
  const bool locked = rx_ == Rx::Locked;
  const auto c = locked ? lockable() : std::nullopt;

  const auto heard = scene_.received(port_, kLevelCaptureHz);
  // The word is the 16-bit reading shifted left by 10 and centred on zero: 32768 becomes 0, and
  // the noise floor's 2125 becomes 0x2213400, a negative 26-bit value.
  const uint32_t level = level_word(level_reading(heard ? heard->level_dbm : kNoiseFloorDbm));
  s.set32(reg::kDtmbStrength, level);
  s.set32(reg::kIfAgc, level);

  // With no tuned frequency the carrier's own is used, which leaves just its deviation as the
  // offset.
  const int64_t tuned = c ? scene_.tuned(port_).value_or(c->frequency_hz) : 0;
  const int32_t offset = c ? static_cast<int32_t>(int64_t{c->frequency_hz} + c->offset_hz - tuned) : 0;
  const uint16_t snr = c ? static_cast<uint16_t>(std::lround(c->cn_db * 100)) : 0;

  // Error statistics, from the time counted while locked.
  if (c) {
    const double bytes_per_s = payload_bytes_per_s(*c);
    // Totals are worked out anew from the accumulated time, so rounding does not build up between
    // calls. Without a lock the four words keep their last values.
    const double bytes = std::floor(bytes_per_s * static_cast<double>(bit_us_) / 1e6);
    const double packets = std::floor(bytes_per_s / 188.0 * static_cast<double>(packet_us_) / 1e6);
    // Keeps the low 32 bits, so the words wrap like hardware counters; at 4751838 bytes/s the byte
    // count wraps after about 15 minutes.
    auto word = [](double v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu); };
    s.set32(reg::kBytes, word(bytes));
    s.set32(reg::kBitErrors, word(std::floor(bytes * 8 * c->ber)));
    s.set32(reg::kPackets, word(packets));
    s.set32(reg::kPacketErrors, word(std::floor(packets * c->per)));
  }

  if (mode_ == 0) {
    s.set8(reg::kDtmbDemodStatus, rx_ != Rx::Halted ? 1 : 0);
    s.set8(reg::kDtmbLock, locked ? 1 : 0);
    s.set16(reg::kDtmbSnr, snr);
    if (c) {
      s.set8(reg::kDtmbInterleave, c->dtmb.interleave_720 ? 1 : 0);
      s.set8(reg::kDtmbCarrierMode, c->dtmb.carriers == rf::DtmbFrame::Single ? 1 : 0);
      s.set8(reg::kDtmbCodeRate, static_cast<uint8_t>(dtmb_rate_code(c->code_rate)));
      s.set8(reg::kDtmbHeader, static_cast<uint8_t>(dtmb_header_code(c->dtmb.header)));
      s.set8(reg::kDtmbMapping, c->dtmb.nr_mapping ? 1 : 0);
      s.set8(reg::kDtmbModulation, static_cast<uint8_t>(dtmb_modulation_code(c->modulation)));
      s.set32(reg::kDtmbDemodLock, 1);
      s.set16(reg::kDtmbEarlyReacq, 0);
      // Offset estimate E with offset = E x S / 2^30, S the sample rate in 10 kHz steps.
      const int64_t sample = int64_t{s.get32(reg::kDtmbSampleRate) / 10000} * 10000;
      // Rates below 10 kHz round to 0 and must not divide. An offset of 20000 Hz at 30 MHz gives
      // 715828, stored as 0x400AEC34; -20000 Hz gives 0x7FF513CC, the low 30 bits in two's
      // complement with bit 30 set.
      const int64_t e = sample == 0 ? 0 : std::llround(static_cast<double>(offset) * 1073741824.0 / sample);
      s.set32(reg::kDtmbCfo, (static_cast<uint32_t>(e) & 0x3FFFFFFFu) | 0x40000000u);
      s.set32(reg::kDtmbCarrierBin, 0);
    }
  } else if (mode_ == 1) {
    s.set32(reg::kDvbcState, rx_ == Rx::Halted ? 0 : locked ? 0x15 : 0x01);
    s.set32(reg::kDvbcNoSignal, rx_ != Rx::Halted && !heard ? 1 : 0);
    s.set16(reg::kDvbcSnr, snr);
    if (c) {
      s.set32(reg::kDvbcQam, static_cast<uint32_t>(dvbc_qam_code(c->modulation)));
      s.set32(reg::kDvbcInversion, 0);
      // The cap keeps the value within 32 bits, since converting a larger double to uint32_t is
      // undefined.
      s.set32(reg::kDvbcBerBeforeRs, static_cast<uint32_t>(std::min(4e9, c->ber * 1e9)));
    }
    // Answered 10 ms after the request, locked or not; without a lock the offset is 0. The request
    // word is cleared after the offset is in place, so a reader that sees 0 finds the answer
    // ready.
    if (offset_request_ && now >= offset_asked_ + kOffsetAnswerUs) {
      offset_request_ = false;
      s.set32(reg::kDvbcOffset, static_cast<uint32_t>(offset));
      s.set32(reg::kDvbcOffsetRequest, 0);
    }
  }
}

}  // namespace zt_sim
