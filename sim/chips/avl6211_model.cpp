/*
 * Simulates a satellite demodulator as a register space plus state that moves with the clock.
 * Write hooks note what the driver asked for and when; update() then carries the state to the
 * given time: it finishes the boot, runs the command and tuner transfer that are due, advances the
 * receiver and writes the results to registers. The PLL must be set up and the firmware and its
 * manifest loaded before the core reset is released, because they are checked once, at that
 * moment. The receiver locks only while the scene holds a carrier that fits the programmed
 * settings.
 */
#include "chips/avl6211_model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "hal/clock.h"

namespace zt_sim {

namespace {

// The chip's registers as the model numbers them.
namespace reg {
constexpr uint32_t kCommand = 0x400;  // byte 0x401: command
constexpr uint32_t kRepeaterArea = 0x404;
constexpr uint32_t kRepeaterOp = 0x417;
constexpr uint32_t kRepeaterResponse = 0x418;
constexpr uint32_t kReady = 0x434;
constexpr uint32_t kPatchVersion = 0x4B8;
constexpr uint32_t kDvbsBer = 0x4D4;
constexpr uint32_t kDvbsRate = 0x480;
constexpr uint32_t kSymbolRate = 0x490;
constexpr uint32_t kHalfRange = 0x5A8;
constexpr uint32_t kManual = 0x5D0;
constexpr uint32_t kDecodeMode = 0x63E;
constexpr uint32_t kFunctionalMode = 0x648;
constexpr uint32_t kCodeRate = 0x698;
constexpr uint32_t kModulation = 0x69C;
constexpr uint32_t kPilots = 0x6A0;
constexpr uint32_t kSnr = 0x6D0;
constexpr uint32_t kOffset = 0x7D2;
constexpr uint32_t kFecLock = 0x7F4;
constexpr uint32_t kScatterReady = 0x818;
constexpr uint32_t kBer = 0x860;
constexpr uint32_t kScatterCount = 0x1AD8;
constexpr uint32_t kScatterPairs = 0x1ADA;
constexpr uint32_t kS2Modulation = 0x262E;
constexpr uint32_t kS2Rate = 0x2630;
constexpr uint32_t kSleepWake = 0x2632;
constexpr uint32_t kRomVersion = 0x100000;
constexpr uint32_t kRolloff = 0x400030;
constexpr uint32_t kAgcGain = 0x40004C;
constexpr uint32_t kRsTotal = 0x400430;
constexpr uint32_t kRsUncorrected = 0x400434;
constexpr uint32_t kPacketErrors = 0x400810;
constexpr uint32_t kPackets = 0x400814;
constexpr uint32_t kCoreReset = 0x600000;
constexpr uint32_t kDeviceId = 0x6C0030;
constexpr uint32_t kPllReset = 0x6C4000;
constexpr uint32_t kPllClkr = 0x6C40C0;
constexpr uint32_t kPllClkf = 0x6C4100;
constexpr uint32_t kPllBwadj = 0x6C41C0;
constexpr uint32_t kPllSoftValue = 0x6C4200;
}  // namespace reg

namespace op {
constexpr uint8_t kInitGo = 0x02, kResetBerPer = 0x03, kHalt = 0x04, kSleep = 0x05, kWake = 0x06;
constexpr uint8_t kI2cInit = 0x01, kI2cWrite = 0x02, kI2cRead = 0x03;
}  // namespace op

constexpr uint8_t kTunerAddress = 0x18;  // 8-bit form, as the repeater command carries it
constexpr uint64_t kBootUs = 5000;
constexpr uint64_t kAcquireUs = 100000;
constexpr uint64_t kDvbsBerUs = 5000;
constexpr uint64_t kScatterUs = 10000;
constexpr uint32_t kLevelCaptureHz = 20000000;
constexpr double kNoiseFloorDbm = -100.0;
constexpr uint16_t kScatterPairCount = 256;
constexpr size_t kMaxManifestBlocks = 64;
constexpr uint32_t kMaxBlockBytes = 0x100000;

uint64_t command_us(uint8_t opcode) {
  return opcode == op::kSleep || opcode == op::kWake ? 5000 : 1000;
}

// Driver codings of code rate and modulation; -1 where the standard has no such rate.
int dvbs_rate(rf::CodeRate r) {
  switch (r) {
    case rf::CodeRate::R1_2: return 0;
    case rf::CodeRate::R2_3: return 1;
    case rf::CodeRate::R3_4: return 2;
    case rf::CodeRate::R5_6: return 3;
    case rf::CodeRate::R7_8: return 5;
    default: return -1;
  }
}
// These codes start at 7, above the DVB-S codes 0 to 5, so the two sets never overlap in the code
// rate register. A rate without a code gives -1, and lockable() then refuses the carrier.
int dvbs2_rate(rf::CodeRate r) {
  switch (r) {
    case rf::CodeRate::R1_3: return 7;
    case rf::CodeRate::R2_5: return 8;
    case rf::CodeRate::R1_2: return 9;
    case rf::CodeRate::R3_5: return 10;
    case rf::CodeRate::R2_3: return 11;
    case rf::CodeRate::R3_4: return 12;
    case rf::CodeRate::R4_5: return 13;
    case rf::CodeRate::R5_6: return 14;
    default: return -1;
  }
}
int s_modulation(rf::Modulation m) {
  switch (m) {
    case rf::Modulation::Qpsk: return 0;
    case rf::Modulation::Psk8: return 1;
    case rf::Modulation::Apsk16: return 2;
    case rf::Modulation::Apsk32: return 3;
    default: return -1;
  }
}
double rate_fraction(rf::CodeRate r) {
  switch (r) {
    case rf::CodeRate::R1_2: return 0.5;
    case rf::CodeRate::R2_3: return 2.0 / 3;
    case rf::CodeRate::R3_4: return 0.75;
    case rf::CodeRate::R5_6: return 5.0 / 6;
    case rf::CodeRate::R7_8: return 7.0 / 8;
    case rf::CodeRate::R2_5: return 0.4;
    case rf::CodeRate::R3_5: return 0.6;
    case rf::CodeRate::R4_5: return 0.8;
    case rf::CodeRate::R1_3: return 1.0 / 3;
    default: return 0.5;
  }
}
int rate_code(const rf::Carrier& c) {
  return c.standard == rf::Standard::DvbS ? dvbs_rate(c.code_rate) : dvbs2_rate(c.code_rate);
}
int modulation_code(const rf::Carrier& c) {
  return c.standard == rf::Standard::DvbS ? 0 : s_modulation(c.modulation);
}
// The argument indexes the table directly, so a caller must rule out -1 first, as lockable() does.
double cn_needed(int modulation) {
  static constexpr double kNeeded[4] = {2.0, 6.0, 9.0, 12.0};
  return kNeeded[modulation];
}

// The level curve the driver's AGC table follows: reading against dBm.
constexpr std::array<std::pair<int, int>, 47> kLevelCurve = {{
    {4525, -92},  {5217, -90},  {6147, -88},  {7194, -86},  {8377, -84},  {9824, -82},  {10893, -80},
    {12273, -78}, {13567, -76}, {14759, -74}, {15898, -72}, {17010, -70}, {18068, -68}, {18973, -66},
    {19863, -64}, {21583, -62}, {22930, -60}, {24185, -58}, {25256, -56}, {26087, -54}, {26966, -52},
    {27932, -50}, {28936, -48}, {29922, -46}, {31028, -44}, {32234, -42}, {33282, -40}, {34503, -38},
    {35715, -36}, {37717, -34}, {39126, -32}, {40157, -30}, {41059, -28}, {41720, -26}, {42756, -24},
    {43020, -22}, {43696, -20}, {44293, -18}, {45051, -16}, {46077, -14}, {47504, -12}, {48922, -10},
    {50182, -8},  {51380, -6},  {52613, -4},  {53438, -2},  {53799, -1},
}};

// Reading for a level in dBm: the curve's points exactly, rounded up between them.
uint32_t level_reading(double dbm) {
  // Below the curve the reading falls 300 counts per dB and stops at zero: the noise floor of -100
  // dBm gives 4525 - 2400 = 2125.
  if (dbm < kLevelCurve.front().second) return static_cast<uint32_t>(std::max(0.0, 4525 + (dbm + 92) * 300));
  if (dbm >= kLevelCurve.back().second)
    return static_cast<uint32_t>(std::min(65535.0, 53799 + (dbm + 1) * 400));
  // Finds the first point at or above the level and interpolates from the point before it. For -91
  // dBm that is 4525 + 1 * 692 / 2 = 4871.
  for (size_t i = 1; i < kLevelCurve.size(); ++i) {
    const auto [l1, d1] = kLevelCurve[i];
    if (dbm > d1) continue;
    const auto [l0, d0] = kLevelCurve[i - 1];
    return static_cast<uint32_t>(std::ceil(l0 + (dbm - d0) * (l1 - l0) / (d1 - d0)));
  }
  return kLevelCurve.back().first;
}

// A 16-bit reading as the AGC gain: 24-bit two's complement around 0x800000, sign-extended.
uint32_t agc_word(uint32_t reading) {
  // The reading 0x8000 becomes 0. The curve's lowest reading, 4525 (0x11AD), becomes 0x91AD00,
  // whose bit 23 is set, so the result is 0xFF91AD00.
  const uint32_t v = ((reading << 8) - 0x800000u) & 0xFFFFFFu;
  return (v & 0x800000u) != 0 ? v | 0xFF000000u : v;
}

uint32_t ratio_word(double r) {
  // Ratios are scaled by 1e9, so 0.5 gives 500000000. The clamp stops at 0xFFFFFFFE because all
  // ones in the DVB-S BER register is the driver's request for a new measurement, and a result
  // must not look like one.
  const double v = std::floor(r * 1e9);
  return v >= 4294967295.0 ? 0xFFFFFFFEu : v <= 0 ? 0 : static_cast<uint32_t>(v);
}

// The common reflected CRC-32 (as in zlib), with a table built on first use. Zero bytes give 0, so
// a manifest entry of length 0 must carry a CRC of 0.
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

}  // namespace

Avl6211Model::Avl6211Model(unsigned port, const PortReset* reset, rf::Scene& scene, I2cDevice* tuner)
    : ClockedFramedDevice(reset), port_(port), scene_(scene), tuner_(tuner) {
  RegisterSpace& s = space();
  // Hooks run inside commit, under mu_ (start and stop take it).
  s.on_write(reg::kCommand, reg::kCommand + 1, [this](uint32_t, uint32_t) {
    // Writing opcode 0 withdraws a pending command. Writing another opcode before the first is due
    // replaces it and restarts the delay, since run_command reads the opcode only when the time is
    // up.
    cmd_pending_ = space().get8(reg::kCommand + 1) != 0;
    cmd_written_ = hal::now_us();
  });
  s.on_write(reg::kRepeaterArea, reg::kRepeaterOp, [this](uint32_t addr, uint32_t len) {
    // Only a write that reaches the opcode byte at 0x417 starts a transfer, so the rest of the
    // area can be filled in pieces as long as the opcode comes last.
    if (addr + len > reg::kRepeaterOp) on_repeater_write(hal::now_us());
  });
  s.on_write(reg::kCoreReset, reg::kCoreReset + 3, [this](uint32_t, uint32_t) { on_core_reset(hal::now_us()); });
  // The address is rounded down to its word so that on_pll logs and compares whole registers even
  // for a write that starts inside one.
  s.on_write(reg::kPllReset, reg::kPllSoftValue + 3, [this](uint32_t addr, uint32_t) { on_pll(addr & ~3u); });
  s.on_write(reg::kDvbsBer, reg::kDvbsBer + 3, [this](uint32_t, uint32_t) {
    if (space().get32(reg::kDvbsBer) == 0xFFFFFFFFu) {
      ber_reset_ = true;
      ber_reset_at_ = hal::now_us();
    }
  });
  s.on_write(reg::kScatterReady, reg::kScatterReady + 1, [this](uint32_t, uint32_t) {
    if (space().get16(reg::kScatterReady) == 0) {
      scatter_cleared_ = true;
      scatter_cleared_at_ = hal::now_us();
    }
  });
  diseqc_.attach(s);
  // Hooks are installed once, above; power_on() holds only what must be repeated, because
  // on_reset() runs it again.
  power_on();
}

// The PLL log starts afresh here, while boots_, done_ and rep_done_ carry on across resets, as do
// the repeater's busy time and stuck setting.
void Avl6211Model::power_on() {
  RegisterSpace& s = space();
  s.set32(reg::kRomVersion, 0x01020003);
  s.set32(reg::kDeviceId, 0x00006211);
  s.set32(reg::kCoreReset, 0);
  s.set16(reg::kSleepWake, 0);
  s.set16(reg::kHalfRange, 500);
  pll_ok_ = pll_reset_low_ = false;
  pll_log_.clear();
  // Must agree with the zero just written to the core reset register, where a clear bit 0 means
  // held: on_core_reset() acts only on a change, so a mismatch would make it miss the first
  // release.
  held_ = true;
  boot_ok_ = ready_ = false;
  boot_fault_.clear();
  cmd_pending_ = false;
  rep_init_ = rep_pending_ = false;
  rx_ = Rx::Halted;
  locked_us_ = 0;
  ber_reset_ = scatter_cleared_ = false;
  last_update_ = hal::now_us();
}

void Avl6211Model::on_reset() {
  FramedDevice::on_reset();
  diseqc_.reset();
  power_on();
}

void Avl6211Model::on_pll(uint32_t addr) {
  RegisterSpace& s = space();
  const uint32_t value = s.get32(addr);
  pll_log_.emplace_back(addr, value);
  if (addr != reg::kPllReset) return;
  if (value == 0) {
    pll_reset_low_ = true;
  } else if (value == 1 && pll_reset_low_) {
    pll_reset_low_ = false;
    const uint32_t clkf = s.get32(reg::kPllClkf);
    // Judged only when the reset register goes from 0 to 1, so the dividers and the soft value
    // must be in place before the 1 is written. Changing them later has no effect on pll_ok_ until
    // the next such cycle.
    pll_ok_ = clkf != 0 && s.get32(reg::kPllBwadj) == clkf && s.get32(reg::kPllClkr) != 0 &&
              s.get32(reg::kPllSoftValue) == 1;
  }
}

void Avl6211Model::on_core_reset(uint64_t now) {
  const bool held = (space().get32(reg::kCoreReset) & 1) == 0;
  if (held == held_) return;
  held_ = held;
  if (held) {
    // pll_ok_ is left alone, so the core can be held, loaded again and released without another
    // PLL cycle.
    ready_ = boot_ok_ = false;
    rx_ = Rx::Halted;
    rep_pending_ = false;
    return;
  }
  // Counts each release, including those whose boot check fails.
  ++boots_;
  boot_check(now);
}

// Walks the manifest: four magic bytes, the chip at offset 4, a 16-bit block count at 6, the patch
// version at 8, then from 12 on 12-byte entries of address, length and CRC, so entry 2 starts at
// 36. The first failed test sets boot_fault_ and returns with boot_ok_ false, and the core then
// stays unready until it is held and released again.
void Avl6211Model::boot_check(uint64_t now) {
  RegisterSpace& s = space();
  boot_ok_ = false;
  if (!pll_ok_) {
    boot_fault_ = "PLL not programmed";
    return;
  }
  const uint32_t m = kManifestAddress;
  const std::vector<uint8_t> magic = s.get_bytes(m, 4);
  if (std::string(magic.begin(), magic.end()) != "ZTFW") {
    boot_fault_ = "no manifest";
    return;
  }
  if (s.get8(m + 4) != kManifestChip) {
    boot_fault_ = "image for another chip";
    return;
  }
  const uint16_t blocks = s.get16(m + 6);
  if (blocks == 0 || blocks > kMaxManifestBlocks) {
    boot_fault_ = "bad manifest";
    return;
  }
  for (uint16_t i = 0; i < blocks; ++i) {
    const uint32_t e = m + 12 + 12u * i;
    const uint32_t addr = s.get32(e) & RegisterSpace::kMask, len = s.get32(e + 4);
    // Tested before the copy, so a corrupt length ends the boot instead of asking for a huge block
    // or one that runs past the end of the address space.
    if (len > kMaxBlockBytes || len > RegisterSpace::kMask + 1u - addr) {
      boot_fault_ = "bad manifest";
      return;
    }
    const std::vector<uint8_t> bytes = s.get_bytes(addr, len);
    if (crc32(bytes.data(), bytes.size()) != s.get32(e + 8)) {
      char why[64];
      std::snprintf(why, sizeof why, "block %u at 0x%06X: CRC", i, addr);
      boot_fault_ = why;
      return;
    }
  }
  boot_fault_.clear();
  boot_ok_ = true;
  patch_ = s.get32(m + 8);
  ready_at_ = now + kBootUs;
}

// The order matters: the boot must finish before commands can run, commands change the receiver
// state, and publish() shows the state that results. last_update_ is set at the end because
// run_receiver() still needs the previous time to add up the locked time.
void Avl6211Model::update(uint64_t now) {
  if (!held_ && !ready_ && boot_ok_ && now >= ready_at_) {
    RegisterSpace& s = space();
    ready_ = true;
    s.set16(reg::kReady, kReadyWord);
    s.set32(reg::kPatchVersion, patch_);
    s.set16(reg::kSleepWake, 1);
    s.set16(reg::kFunctionalMode, 0);
    rx_ = Rx::Halted;
    // Work requested before the core was ready counts from ready_at_. With a release at 0 and a 1
    // ms command written at 2 ms, the core is ready at 5 ms and the command done at 6 ms.
    if (cmd_pending_) cmd_written_ = std::max(cmd_written_, ready_at_);
    if (rep_pending_) rep_due_ = std::max(rep_due_, ready_at_ + rep_busy_us_);
  }
  if (ready_ && !held_) {
    run_command(now);
    run_repeater(now);
  }
  run_receiver(now);
  publish(now);
  last_update_ = now;
}

void Avl6211Model::run_command(uint64_t now) {
  if (!cmd_pending_) return;
  const uint8_t opcode = space().get8(reg::kCommand + 1);
  // The due time, not the time of this call, goes to execute(), so a late update does not delay
  // the acquisition that a command starts.
  const uint64_t done_at = cmd_written_ + command_us(opcode);
  if (now < done_at) return;
  cmd_pending_ = false;
  space().set8(reg::kCommand + 1, 0);
  execute(opcode, done_at);
  done_.push_back(opcode);
}

void Avl6211Model::execute(uint8_t opcode, uint64_t at) {
  RegisterSpace& s = space();
  switch (opcode) {
    case op::kInitGo:
      // With bit 0 of the functional mode set, the command does not start the receiver but is
      // still logged as done.
      if ((s.get16(reg::kFunctionalMode) & 1) == 0) {
        rx_ = Rx::Acquiring;
        acq_start_ = at;
      }
      break;
    case op::kResetBerPer:
      // Restarts the packet counters, which publish() derives from locked_us_. count_from_ keeps
      // earlier time out: with the last update at 8 ms, this command done at 10 ms and the next
      // update at 12 ms, only 2 ms are added.
      locked_us_ = 0;
      count_from_ = at;
      break;
    case op::kHalt:
      rx_ = Rx::Halted;
      break;
    case op::kSleep:
      rx_ = Rx::Halted;
      s.set16(reg::kSleepWake, 0);
      break;
    case op::kWake:
      s.set16(reg::kSleepWake, 1);
      break;
    default:
      break;
  }
}

void Avl6211Model::on_repeater_write(uint64_t now) {
  // One transfer at a time: a write during a pending one is ignored. The command bytes are copied
  // below, so later changes to the area do not affect the transfer.
  if (rep_pending_ || space().get8(reg::kRepeaterOp) == 0) return;
  rep_pending_ = true;
  rep_due_ = now + rep_busy_us_;
  rep_cmd_ = space().get_bytes(reg::kRepeaterArea, reg::kRepeaterOp - reg::kRepeaterArea + 1);
}

void Avl6211Model::run_repeater(uint64_t now) {
  // While stuck, the transfer stays pending and its opcode byte stays set; it runs at the first
  // update after the setting is lifted, once it is due.
  if (!rep_pending_ || rep_stuck_ || now < rep_due_) return;
  rep_pending_ = false;
  repeater_execute();
  space().set8(reg::kRepeaterOp, 0);
}

void Avl6211Model::repeater_execute() {
  // Offsets in the command area (0x404 .. 0x417).
  const uint8_t opcode = rep_cmd_[19], address = rep_cmd_[18], n = rep_cmd_[17];
  rep_done_.push_back(opcode);
  if (opcode == op::kI2cInit) {
    rep_init_ = true;
    return;
  }
  // A refused transfer leaves no error mark: run_repeater() clears the opcode byte all the same,
  // and the response area keeps its old content.
  if (!rep_init_ || tuner_ == nullptr || address != kTunerAddress) return;
  if (opcode == op::kI2cWrite && n <= 17) {
    if (!tuner_->start(false)) return;
    // The data sits right against the length byte at index 17: with n = 3, bytes 14, 15 and 16 are
    // sent. The limit of 17 above keeps the unsigned start index from wrapping.
    for (unsigned i = 17u - n; i < 17u; ++i)
      if (!tuner_->write(rep_cmd_[i])) break;
    tuner_->stop();
  } else if (opcode == op::kI2cRead && n <= 20) {
    // A 1 here means that the byte before it goes to the tuner first. The read start then follows
    // without a stop, as a repeated start.
    if (rep_cmd_[16] == 1) {
      if (!tuner_->start(false) || !tuner_->write(rep_cmd_[15])) {
        tuner_->stop();
        return;
      }
    }
    if (!tuner_->start(true)) {
      tuner_->stop();
      return;
    }
    std::vector<uint8_t> got(n);
    for (auto& b : got) b = tuner_->read();
    tuner_->stop();
    space().set_bytes(reg::kRepeaterResponse, got.data(), got.size());
  }
}

std::optional<rf::Carrier> Avl6211Model::lockable() {
  RegisterSpace& s = space();
  const std::optional<uint32_t> tuned = scene_.tuned(port_);
  if (!tuned) return std::nullopt;
  // The register counts in steps of 10 kHz, so the power-on value of 500 searches 5 MHz to either
  // side.
  const uint32_t half = uint32_t{s.get16(reg::kHalfRange)} * 10000u;
  const std::optional<rf::Carrier> c = scene_.at(port_, *tuned, half);
  if (!c) return std::nullopt;
  const bool s2 = c->standard == rf::Standard::DvbS2;
  if (!s2 && c->standard != rf::Standard::DvbS) return std::nullopt;
  const uint16_t mode = s.get16(reg::kDecodeMode);
  // Mode 0x14 accepts both standards, 0 only DVB-S and 1 only DVB-S2.
  if (!(mode == 0x14 || (mode == 0 && !s2) || (mode == 1 && s2))) return std::nullopt;
  const uint64_t rate = s.get32(reg::kSymbolRate);
  const uint64_t diff = rate > c->symbol_rate ? rate - c->symbol_rate : c->symbol_rate - rate;
  // Allows one part in a thousand of the programmed rate: at 27500000 the carrier may differ by
  // 27500. The 64-bit types keep the product from overflowing.
  if (rate == 0 || diff * 1000 > rate) return std::nullopt;
  const int code = rate_code(*c), mod = modulation_code(*c);
  if (code < 0 || mod < 0) return std::nullopt;
  // In manual mode the programmed code rate must match too. Modulation is compared only for
  // DVB-S2, since modulation_code() gives 0 for every DVB-S carrier.
  if (s.get16(reg::kManual) == 1) {
    if (!s2 && static_cast<int>(s.get32(reg::kDvbsRate)) != code) return std::nullopt;
    if (s2 && (s.get16(reg::kS2Rate) != code || s.get16(reg::kS2Modulation) != mod)) return std::nullopt;
  }
  if (c->cn_db < cn_needed(mod)) return std::nullopt;
  return c;
}

void Avl6211Model::run_receiver(uint64_t now) {
  if (rx_ == Rx::Halted || held_ || !ready_) {
    if (held_ || !ready_) rx_ = Rx::Halted;
    return;
  }
  const bool present = lockable().has_value();
  if (rx_ == Rx::Locked) {
    const uint64_t from = std::max(last_update_, count_from_);
    // The minimum keeps the unsigned difference at zero should the starting point lie after now.
    // The whole interval counts as locked even if the carrier is found gone at its end.
    locked_us_ += now - std::min(now, from);
    if (!present) {
      rx_ = Rx::Acquiring;
      acq_start_ = now;
    }
    return;
  }
  if (!present) {
    // Without a carrier the start moves along with the clock, so the 100 ms begin at the last
    // update that saw none.
    acq_start_ = std::max(acq_start_, now);
  } else if (now >= acq_start_ + kAcquireUs) {
    rx_ = Rx::Locked;
    // The lock is dated back to when it was due: an update 130 ms after the start finds 30 ms
    // already locked.
    locked_us_ = now - (acq_start_ + kAcquireUs);
  }
}

void Avl6211Model::publish(uint64_t now) {
  RegisterSpace& s = space();
  const std::optional<uint32_t> tuned = scene_.tuned(port_);
  double level = kNoiseFloorDbm;
  if (tuned) {
    // The level takes no account of lock or programmed settings and uses its own 20 MHz range, so
    // the gain can show a carrier that the receiver cannot lock on.
    if (const auto near = scene_.at(port_, *tuned, kLevelCaptureHz)) level = near->level_dbm;
  }
  s.set32(reg::kAgcGain, agc_word(level_reading(level)));

  std::optional<rf::Carrier> c;
  if (rx_ == Rx::Locked) c = lockable();
  if (!c) {
    s.set16(reg::kFecLock, 0);
    for (uint32_t a : {reg::kCodeRate, reg::kModulation, reg::kPilots, reg::kSnr, reg::kBer, reg::kRolloff,
                       reg::kPackets, reg::kPacketErrors, reg::kRsTotal, reg::kRsUncorrected})
      s.set32(a, 0);
    s.set16(reg::kOffset, 0);
    s.set16(reg::kScatterReady, 0);
    return;
  }
  s.set16(reg::kFecLock, 1);
  s.set32(reg::kCodeRate, static_cast<uint32_t>(rate_code(*c)));
  s.set32(reg::kModulation, static_cast<uint32_t>(modulation_code(*c)));
  s.set32(reg::kPilots, c->standard == rf::Standard::DvbS2 && c->pilots ? 1 : 0);
  s.set32(reg::kSnr, static_cast<uint32_t>(std::lround(std::max(0.0, c->cn_db) * 100)));
  // Computed in signed 64 bits because the tuned frequency is unsigned and the difference can be
  // negative. The register counts in 100 kHz, cut toward zero: +1.25 MHz gives 12 and -1.25 MHz
  // gives -12.
  const int64_t off = int64_t{c->frequency_hz} + c->offset_hz - int64_t{*tuned};
  s.set16(reg::kOffset, static_cast<uint16_t>(static_cast<int16_t>(off / 100000)));
  s.set32(reg::kRolloff, uint32_t{c->rolloff & 3u} << 22);
  s.set32(reg::kBer, ratio_word(c->ber));

  const int mod = modulation_code(*c);
  // Modulation codes 0 to 3 carry 2 to 5 bits per symbol. QPSK at 27500000 symbols/s and rate 3/4
  // gives 41250000 bit/s, or 27426 whole packets after one second of lock. The count is worked out
  // anew from the total locked time, so rounding does not build up.
  const double bits = c->symbol_rate * (2.0 + mod) * rate_fraction(c->code_rate);
  const uint64_t packets = static_cast<uint64_t>(bits / (188.0 * 8) * static_cast<double>(locked_us_) / 1e6);
  const uint64_t errors = static_cast<uint64_t>(std::floor(static_cast<double>(packets) * c->per));
  s.set32(reg::kPackets, static_cast<uint32_t>(packets));
  s.set32(reg::kPacketErrors, static_cast<uint32_t>(errors));
  s.set32(reg::kRsTotal, static_cast<uint32_t>(packets));
  s.set32(reg::kRsUncorrected, static_cast<uint32_t>(errors));

  // Each request is answered once, 5 ms after it was made at the earliest; without lock it stays
  // open until a later update finds one.
  if (ber_reset_ && now >= ber_reset_at_ + kDvbsBerUs) {
    ber_reset_ = false;
    s.set32(reg::kDvbsBer, ratio_word(c->ber));
  }
  // After the driver clears the ready word it stays 0 for 10 ms; otherwise the points are written
  // again at each locked update.
  if (!scatter_cleared_ || now >= scatter_cleared_at_ + kScatterUs) {
    scatter_cleared_ = false;
    s.set16(reg::kScatterReady, 1);
    s.set16(reg::kScatterCount, kScatterPairCount);
    for (uint16_t i = 0; i < kScatterPairCount; ++i) {
      // Points of the constellation with the carrier's noise left out: I and Q signs by index.
      s.set8(reg::kScatterPairs + 2u * i, (i & 1) != 0 ? 0x40 : 0xC0);
      // Indexes 0 to 3 give (C0,C0), (40,C0), (C0,40) and (40,40), one point per quadrant, and the
      // pattern repeats 64 times over the 256 pairs.
      s.set8(reg::kScatterPairs + 2u * i + 1, (i & 2) != 0 ? 0x40 : 0xC0);
    }
  }
}

// Like the queries after it that call update(), this first catches up with the clock, so a test
// sees the effect of passed time without a register access.
bool Avl6211Model::ready() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return ready_;
}
std::string Avl6211Model::boot_fault() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return boot_fault_;
}
bool Avl6211Model::locked() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return rx_ == Rx::Locked;
}
std::vector<uint8_t> Avl6211Model::commands() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return done_;
}
std::vector<uint8_t> Avl6211Model::repeater_commands() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return rep_done_;
}
// No update is needed here or in boots(), since hooks and resets alone change these values.
std::vector<std::pair<uint32_t, uint32_t>> Avl6211Model::pll_writes() {
  std::lock_guard<std::mutex> lock(mu_);
  return pll_log_;
}
unsigned Avl6211Model::boots() {
  std::lock_guard<std::mutex> lock(mu_);
  return boots_;
}
void Avl6211Model::set_repeater_busy_ms(unsigned ms) {
  std::lock_guard<std::mutex> lock(mu_);
  rep_busy_us_ = uint64_t{ms} * 1000;
}
void Avl6211Model::set_repeater_stuck(bool stuck) {
  std::lock_guard<std::mutex> lock(mu_);
  // Carries out a transfer that is already due under the old setting before the new one applies.
  update(hal::now_us());
  rep_stuck_ = stuck;
}
void Avl6211Model::set_sleeping(bool sleeping) {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  // Changes only the register; unlike the sleep command, it does not halt the receiver.
  space().set16(reg::kSleepWake, sleeping ? 0 : 1);
}

}  // namespace zt_sim
