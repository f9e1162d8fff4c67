/*
 * Simulates a DVB-T/T2 demodulator chip behind a register space, working out its state from the
 * clock whenever the bus or a test touches it. Write hooks react to resets, mailbox words,
 * statistics control and DMA starts, while update() carries the time-driven part in a fixed order:
 * count elapsed time, bring up the firmware, run a due command, move the receiver, publish status.
 * Booting only succeeds on memory that passes the manifest check, and ACQUIRE only takes effect
 * once the firmware is ready. The register space is shared by both sides: commands read their
 * arguments from it and publish() writes results back. State is guarded by mu_, and tick() has to
 * run before a state change so that elapsed time is counted under the old state.
 */
#include "chips/avl6882_model.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hal/clock.h"

namespace zt_sim {

namespace {

// The chip's registers as the model numbers them.
namespace reg {
constexpr uint32_t kFamily = 0x040000;
constexpr uint32_t kMember = 0x108000;
constexpr uint32_t kSystemReset = 0x110010;
constexpr uint32_t kProcessorReset = 0x110840;
constexpr uint32_t kDmaStatus = 0x110048;
constexpr uint32_t kDmaCommand = 0x110050;
constexpr uint32_t kRepeater = 0x11801C;
constexpr uint32_t kReady = 0x0000A0;
constexpr uint32_t kPatch = 0x0000A8;
constexpr uint32_t kAgc = 0x0000E8;
constexpr uint32_t kMailbox = 0x000200;
constexpr uint32_t kModeWord = 0x000224;
constexpr uint32_t kArgs = 0x000258;
// DVB-T/T2 configuration
constexpr uint32_t kFundRate = 0x000A04;
constexpr uint32_t kL1Only = 0x000A54;
constexpr uint32_t kDataPlp = 0x000A57;
constexpr uint32_t kAcquireMode = 0x000A6B;
// DVB-T/T2 status
constexpr uint32_t kP1 = 0x000800;
constexpr uint32_t kL1Pre = 0x000808;
constexpr uint32_t kL1Post = 0x000830;
constexpr uint32_t kDataPlpStatus = 0x000868;
constexpr uint32_t kCommonPlpStatus = 0x000884;
constexpr uint32_t kRxMode = 0x0008D0;
constexpr uint32_t kFecLock = 0x0008D2;
constexpr uint32_t kSnr = 0x0008D6;
constexpr uint32_t kTps = 0x0008F0;
constexpr uint32_t kPostViterbiBer = 0x000914;
constexpr uint32_t kPostLdpcBer = 0x000918;
constexpr uint32_t kPreLdpcBer = 0x00091C;
constexpr uint32_t kPlpListRequest = 0x000933;
constexpr uint32_t kPresence = 0x000950;
constexpr uint32_t kPlpList = 0x2912B4;
// Error statistics
constexpr uint32_t kEsm = 0x132050;
constexpr uint32_t kEsmControl = kEsm + 0x04;
constexpr uint32_t kBitErrors = kEsm + 0x08;
constexpr uint32_t kBytes = kEsm + 0x0C;
constexpr uint32_t kPacketErrors = kEsm + 0x10;
constexpr uint32_t kPackets = kEsm + 0x14;
}  // namespace reg

namespace op {
constexpr uint8_t kAcquire = 2;
constexpr uint8_t kHalt = 3;
constexpr uint8_t kSleep = 7;
constexpr uint8_t kWake = 8;
constexpr uint8_t kDma = 21;
constexpr uint8_t kCalcCrc = 22;
constexpr uint8_t kDecompress = 24;
}  // namespace op

constexpr uint64_t kBootUs = 2000;
constexpr uint32_t kCaptureHz = 500000;
constexpr uint32_t kLevelCaptureHz = 4000000;
constexpr double kNoiseFloorDbm = -100.0;
constexpr unsigned kMaxDescriptors = 64;
constexpr uint32_t kMaxCopy = 1u << 20;   // a DMA or CRC longer than this is the script's fault
// Bounds the compressed input, so that a stream which neither ends nor fills the output cannot
// keep decompress() reading.
constexpr uint32_t kMaxInflateIn = 1u << 20;

// Elementary rate written for each channel bandwidth, by the bandwidth in Hz.
uint32_t fund_rate_of(uint32_t bandwidth_hz) {
  // lockable() compares these values exactly with what the driver wrote. The 5 MHz entry is cut
  // (5714285.7 to 5714285) while the 6 MHz one is rounded up (6857142.9 to 6857143), so computing
  // them by a single rule would change one and prevent a lock.
  switch (bandwidth_hz) {
    case 1700000: return 1845070;
    case 5000000: return 5714285;
    case 6000000: return 6857143;
    case 7000000: return 8000000;
    case 8000000: return 9142857;
    default: return 0;
  }
}

// A constellation that is not listed gives 0, which makes the payload rate in publish() zero and
// selects the highest C/N floor.
int bits_per_cell(rf::Modulation m) {
  switch (m) {
    case rf::Modulation::Qpsk: case rf::Modulation::Qam4: return 2;
    case rf::Modulation::Qam16: return 4;
    case rf::Modulation::Qam64: return 6;
    case rf::Modulation::Qam256: return 8;
    default: return 0;
  }
}

double cn_floor_db(rf::Modulation m) {
  switch (bits_per_cell(m)) {
    case 2: return 5.0;
    case 4: return 11.0;
    case 6: return 17.0;
    default: return 22.0;
  }
}

double rate_of(rf::CodeRate r) {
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
  }
  return 0.5;
}

// The demodulator's coding of constellations and code rates.
uint8_t t_modulation(rf::Modulation m) { return static_cast<uint8_t>(bits_per_cell(m) == 2 ? 0 : bits_per_cell(m) == 4 ? 1 : 2); }
// Halving the bits and taking one off gives the code: QPSK 2/2-1 = 0, 16QAM 1, 64QAM 2, 256QAM 3.
uint8_t t2_modulation(rf::Modulation m) { return static_cast<uint8_t>(bits_per_cell(m) / 2 - 1); }
// The enumerator's own number is the code, so reordering rf::CodeRate would change the reported
// TPS bytes. Rates after R7_8 read 0.
uint8_t t_rate(rf::CodeRate r) { return r <= rf::CodeRate::R7_8 ? static_cast<uint8_t>(r) : 0; }
uint8_t t2_rate(rf::CodeRate r) {
  switch (r) {
    case rf::CodeRate::R1_2: return 0;
    case rf::CodeRate::R3_5: return 1;
    case rf::CodeRate::R2_3: return 2;
    case rf::CodeRate::R3_4: return 3;
    case rf::CodeRate::R4_5: return 4;
    case rf::CodeRate::R5_6: return 5;
    case rf::CodeRate::R1_3: return 6;
    case rf::CodeRate::R2_5: return 7;
    default: return 0;
  }
}

uint32_t crc32_of(const std::vector<uint8_t>& b) {
  return static_cast<uint32_t>(::crc32(0L, b.data(), static_cast<uInt>(b.size())));
}

uint32_t word(double v) { return static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu); }

}  // namespace

Avl6882Model::Avl6882Model(unsigned port, const PortReset* reset, BypassGate* gate, rf::Scene& scene)
    : ClockedFramedDevice(reset), port_(port), gate_(gate), scene_(scene) {
  cmd_ms_.fill(1);
  cmd_ms_[op::kDecompress] = 4;
  RegisterSpace& s = space();
  // Hooks run inside commit or bus_read, under mu_ (start, read and stop take it).
  s.on_write(reg::kSystemReset, reg::kSystemReset + 3, [this](uint32_t, uint32_t) {
    on_system_reset(hal::now_us());
  });
  s.on_write(reg::kProcessorReset, reg::kProcessorReset + 3, [this](uint32_t, uint32_t) {
    on_processor(hal::now_us());
  });
  // The write is only recorded here; run_mailbox() executes the command at a later update().
  // Writing zero withdraws a command that is still pending.
  s.on_write(reg::kMailbox, reg::kMailbox + 1, [this](uint32_t, uint32_t) {
    cmd_pending_ = space().get16(reg::kMailbox) != 0;
    cmd_written_ = hal::now_us();
  });
  s.on_write(reg::kRepeater, reg::kRepeater + 3, [this](uint32_t, uint32_t) {
    if (gate_ != nullptr) gate_->set_open(space().get32(reg::kRepeater) == 7);
  });
  s.on_write(reg::kEsmControl, reg::kEsmControl + 3, [this](uint32_t, uint32_t) {
    // Time up to this write belongs to the old control word, so it is counted before the new word
    // takes over. Otherwise the stretch just before a freeze would be lost.
    tick(hal::now_us());
    on_esm_control();
  });
  s.on_write(reg::kDmaCommand, reg::kDmaCommand + 3, [this](uint32_t, uint32_t) {
    run_dma(space().get32(reg::kDmaCommand));
    // The copy is already complete at this point; the busy phase exists only in the status reads
    // that follow.
    dma_busy_left_ = dma_busy_reads_;
  });
  // The hook sits on the first byte of the status word alone, so reading the whole word counts as
  // one read. With two busy reads set, the word is made 0, 0 and then 1.
  s.on_read(reg::kDmaStatus, reg::kDmaStatus, [this](uint32_t) {
    ++dma_reads_;
    if (dma_busy_left_ > 0) {
      --dma_busy_left_;
      space().set32(reg::kDmaStatus, 0);
    } else {
      space().set32(reg::kDmaStatus, 1);
    }
  });
  power_on();
}

// Restores the chip's own state only. The test settings (command times, stuck, frozen, lock delay)
// and the records boots_ and done_ carry over a port reset.
void Avl6882Model::power_on() {
  RegisterSpace& s = space();
  s.set32(reg::kFamily, kFamily);
  s.set32(reg::kMember, kMember);
  s.set32(reg::kProcessorReset, 1);
  s.set32(reg::kDmaStatus, 1);
  s.set32(reg::kRepeater, 6);
  sys_held_ = false;
  cpu_held_ = true;
  boot_ok_ = ready_ = false;
  boot_fault_.clear();
  mode_ = 0;
  cmd_pending_ = false;
  dma_busy_left_ = dma_busy_reads_;
  rx_ = Rx::Halted;
  esm_control_ = 0;
  bit_us_ = packet_us_ = 0;
  esm_base_ = {};
  // Restarting the time base here keeps the time before the reset out of the counters.
  last_tick_ = hal::now_us();
  if (gate_ != nullptr) gate_->set_open(false);
}

// The base class resets first, so that the power-on register values are the last ones written.
void Avl6882Model::on_reset() {
  FramedDevice::on_reset();
  power_on();
}

// Nothing advances by itself, so the state is brought up to date before it is read. Code already
// running under mu_, such as the hooks and update(), must read ready_ directly, as a std::mutex
// cannot be locked twice by one thread.
bool Avl6882Model::ready() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return ready_;
}
std::string Avl6882Model::boot_fault() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return boot_fault_;
}
bool Avl6882Model::locked() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return rx_ == Rx::Locked;
}
std::vector<uint8_t> Avl6882Model::commands() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  return done_;
}
// No update() is needed, because boots_ changes only at a write to the processor reset and not
// with time.
unsigned Avl6882Model::boots() {
  std::lock_guard<std::mutex> lock(mu_);
  return boots_;
}
unsigned Avl6882Model::dma_status_reads() {
  std::lock_guard<std::mutex> lock(mu_);
  return dma_reads_;
}
Avl6882Model::Esm Avl6882Model::esm() {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  const RegisterSpace& s = space();
  return {s.get32(reg::kBytes), s.get32(reg::kBitErrors), s.get32(reg::kPackets), s.get32(reg::kPacketErrors)};
}

void Avl6882Model::set_command_ms(uint8_t op, uint32_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  cmd_ms_[op] = ms;
}
void Avl6882Model::set_mailbox_stuck(bool stuck) {
  std::lock_guard<std::mutex> lock(mu_);
  // Commands already due run under the old setting first.
  update(hal::now_us());
  stuck_ = stuck;
  // A held command gets its full time again after release: a pending DECOMPRESS let go at time t
  // runs at t + 4 ms, not at once with a finish time in the past.
  cmd_written_ = hal::now_us();
}
void Avl6882Model::set_dma_busy_reads(unsigned n) {
  std::lock_guard<std::mutex> lock(mu_);
  dma_busy_reads_ = dma_busy_left_ = n;
}
void Avl6882Model::set_lock_delay_ms(uint32_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // This also affects an acquisition in progress, since run_receiver() adds the delay to
  // acq_start_ at the time of the check.
  lock_delay_us_ = ms * 1000;
}
void Avl6882Model::preset_esm(const Esm& e) {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  // The preset becomes the base and the counted time goes back to zero, so the registers show
  // exactly these values and count on from them.
  esm_base_ = e;
  bit_us_ = packet_us_ = 0;
  if (!frozen_) publish();
}

// Only the receiver step and publishing pause. tick() still counts locked time, so the statistics
// jump forward when the freeze ends.
void Avl6882Model::set_status_frozen(bool frozen) {
  std::lock_guard<std::mutex> lock(mu_);
  update(hal::now_us());
  frozen_ = frozen;
}
// Status words poked while not frozen last only until the next publish() overwrites them, so
// freeze first.
void Avl6882Model::poke(uint32_t addr, const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  space().set_bytes(addr, data, n);
}

void Avl6882Model::stop_firmware() {
  RegisterSpace& s = space();
  // boot_ok_ must go as well as ready_. With it still set, update() would find ready_at_ in the
  // past and make the chip ready again after a system reset, without a new boot check.
  ready_ = boot_ok_ = false;
  rx_ = Rx::Halted;
  s.set32(reg::kReady, 0);
  s.set32(reg::kPatch, 0);
  s.set32(reg::kModeWord, 0);
  s.set8(reg::kFecLock, 0);
}

// Acts on changes of bit 0 only. Releasing the system reset does not boot anything: the processor
// must be held and released again afterwards, which is what calls boot_check().
void Avl6882Model::on_system_reset(uint64_t now) {
  const bool held = (space().get32(reg::kSystemReset) & 1) != 0;
  if (held == sys_held_) return;
  // Counts the locked time up to now while rx_ still says Locked; stop_firmware() halts the
  // receiver.
  tick(now);
  sys_held_ = held;
  if (held) {
    stop_firmware();
    cmd_pending_ = false;
    space().set16(reg::kMailbox, 0);
  }
}

// Repeating the same value does nothing, so a second release without a hold in between neither
// counts as a boot nor checks the memory again.
void Avl6882Model::on_processor(uint64_t now) {
  const bool held = (space().get32(reg::kProcessorReset) & 1) != 0;
  if (held == cpu_held_) return;
  tick(now);
  cpu_held_ = held;
  if (held) {
    stop_firmware();
    return;
  }
  ++boots_;
  // A release under system reset is counted in boots_ but does not boot.
  if (!sys_held_) boot_check(now);
}

// The manifest holds the magic at 0, family at 4, mode at 5, region count at 6 and patch version
// at 8, followed by 12-byte entries {address, length, CRC-32} from offset 12. The first failure
// ends the check with boot_ok_ still false.
void Avl6882Model::boot_check(uint64_t now) {
  const RegisterSpace& s = space();
  const uint32_t m = kManifestAddress;
  boot_fault_.clear();
  const auto magic = s.get_bytes(m, 4);
  if (std::string(magic.begin(), magic.end()) != "ZTFW" || s.get8(m + 4) != 0x68) {
    boot_fault_ = "no manifest";
    return;
  }
  const uint32_t k = s.get16(m + 6);
  for (uint32_t i = 0; i < k && i < 64; ++i) {
    // Entry 2, for example, lies at 0x3F0000 + 12 + 24 = 0x3F0024.
    const uint32_t e = m + 12 + 12 * i;
    const uint32_t addr = s.get32(e), len = std::min(s.get32(e + 4), kMaxCopy);
    if (crc32_of(s.get_bytes(addr, len)) != s.get32(e + 8)) {
      char text[64];
      std::snprintf(text, sizeof text, "region %u at 0x%06X: CRC mismatch", i, addr);
      boot_fault_ = text;
      return;
    }
  }
  boot_ok_ = true;
  patch_ = s.get32(m + 8);
  mode_ = s.get8(m + 5);
  // Readiness is only scheduled here; update() writes the ready word at the first access at or
  // after this time.
  ready_at_ = now + kBootUs;
}

// The order matters: time is counted under the old state, the firmware becomes ready before the
// mailbox runs so that a due ACQUIRE is accepted, and the receiver moves before publish() reports
// it.
void Avl6882Model::update(uint64_t now) {
  tick(now);
  // While the system reset is held neither boot, mailbox nor receiver advances.
  if (sys_held_) return;
  if (!ready_ && boot_ok_ && !cpu_held_ && now >= ready_at_) {
    ready_ = true;
    RegisterSpace& s = space();
    s.set32(reg::kReady, kReadyWord);
    s.set32(reg::kPatch, patch_);
    s.set32(reg::kModeWord, mode_);
  }
  run_mailbox(now);
  if (frozen_) return;
  run_receiver(now);
  publish();
}

void Avl6882Model::run_mailbox(uint64_t now) {
  if (!cmd_pending_ || stuck_) return;
  // The opcode is the second byte of the mailbox word; the first matters only to the non-zero test
  // in the write hook.
  const uint8_t opcode = space().get8(reg::kMailbox + 1);
  const uint64_t done_at = cmd_written_ + uint64_t{cmd_ms_[opcode]} * 1000;
  if (now < done_at) return;
  cmd_pending_ = false;
  space().set16(reg::kMailbox, 0);
  // The command's own finish time is passed, not the time of this access. An ACQUIRE written at
  // 10000 us finishes at 11000 us, and its lock delay runs from there even if the bus stays quiet
  // for longer.
  execute(opcode, done_at);
  done_.push_back(opcode);
}

void Avl6882Model::execute(uint8_t opcode, uint64_t at) {
  RegisterSpace& s = space();
  switch (opcode) {
    case op::kAcquire:
      // Before the firmware is ready the command still completes and is logged, but the receiver
      // does not start.
      if (!ready_) break;
      // The configuration is copied at this moment, so later writes to these registers have no
      // effect until the next ACQUIRE.
      acq_mode_ = s.get8(reg::kAcquireMode);
      l1_only_ = s.get8(reg::kL1Only) == 1;
      data_plp_ = s.get8(reg::kDataPlp);
      fund_rate_ = s.get32(reg::kFundRate);
      rx_ = Rx::Acquiring;
      acq_start_ = at;
      break;
    case op::kHalt:
    case op::kSleep:
      rx_ = Rx::Halted;
      break;
    case op::kDma:
      // The argument word is the descriptor address itself. Unlike the hardware start, this path
      // does not arm the busy reads.
      run_dma(s.get32(reg::kArgs));
      break;
    case op::kCalcCrc: {
      const uint32_t args = s.get32(reg::kArgs);
      const uint32_t len = std::min(s.get32(args + 4), kMaxCopy);
      s.set32(args + 8, crc32_of(s.get_bytes(s.get32(args), len)));
      break;
    }
    case op::kDecompress:
      decompress();
      break;
    // Waking does not restart the receiver; after SLEEP it takes a new ACQUIRE.
    case op::kWake:
    default:
      break;
  }
}

void Avl6882Model::run_dma(uint32_t descriptors) {
  RegisterSpace& s = space();
  for (unsigned i = 0; i < kMaxDescriptors; ++i) {
    const uint32_t d = descriptors + 12 * i;
    const uint32_t src = s.get32(d), dst = s.get32(d + 4), len = s.get32(d + 8);
    // The top bit is a flag and not part of the length: 0x80000010 copies 16 bytes and ends the
    // list. The source is read whole before the write, so overlapping ranges copy correctly.
    const auto bytes = s.get_bytes(src, std::min(len & 0x7FFFFFFFu, kMaxCopy));
    s.set_bytes(dst, bytes.data(), bytes.size());
    if ((len & 0x80000000u) != 0) break;
  }
}

void Avl6882Model::decompress() {
  RegisterSpace& s = space();
  const uint32_t args = s.get32(reg::kArgs);
  const uint32_t type = s.get32(args), src = s.get32(args + 4), dst = s.get32(args + 8);
  const uint32_t ref_addr = s.get32(args + 12), ref_size = s.get32(args + 16);
  if (type > 1) return;
  // A reference size of zero or above 1 MiB means the 1 MiB bound.
  const uint32_t limit = ref_size == 0 || ref_size > kMaxCopy ? kMaxCopy : ref_size;
  // The stream is read in pieces until it ends; a stream that never ends stops at the bound.
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return;
  std::vector<uint8_t> out(limit);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  uint32_t consumed = 0;
  int rc = Z_OK;
  while (rc == Z_OK && consumed < kMaxInflateIn && z.avail_out > 0) {
    auto in = s.get_bytes(src + consumed, 4096);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    rc = inflate(&z, Z_NO_FLUSH);
    // Only the bytes inflate() took are added, so the next piece starts at the first unused byte.
    consumed += static_cast<uint32_t>(in.size() - z.avail_in);
  }
  const uint32_t produced = static_cast<uint32_t>(out.size() - z.avail_out);
  inflateEnd(&z);
  s.set_bytes(dst, out.data(), produced);
  // The length is reported only when the stream reached its end. Otherwise it is 0, although the
  // bytes produced so far have been stored.
  if (ref_addr != 0) s.set32(ref_addr, rc == Z_STREAM_END ? produced : 0);
}

bool Avl6882Model::admits(const rf::Carrier& c) const {
  const bool t = c.standard == rf::Standard::DvbT;
  const bool t2 = c.standard == rf::Standard::DvbT2;
  const bool base = t2 && c.dvbt2.profile == 0, lite = t2 && c.dvbt2.profile == 1;
  // DVB-T passes in modes 0, 1, 4 and 5, the base profile in 0, 2 and 5, and the lite profile in
  // 1, 3 and 5. Unknown modes admit nothing.
  switch (acq_mode_) {
    case 0: return t || base;
    case 1: return t || lite;
    case 2: return base;
    case 3: return lite;
    case 4: return t;
    case 5: return t || t2;
    default: return false;
  }
}

// Returns the carrier the receiver could hold right now, or nothing. It keeps no state, so both
// run_receiver() and publish() call it afresh and follow changes in the scene.
std::optional<rf::Carrier> Avl6882Model::lockable() const {
  auto c = scene_.received(port_, kCaptureHz);
  if (c && !admits(*c)) {
    // A T2 signal whose future-extension frames carry the other profile: the scene holds that
    // profile as a second carrier on the same centre; the acquire mode picks between them.
    const int64_t centre = int64_t{c->frequency_hz} + c->offset_hz;
    for (const auto& o : scene_.carriers(port_))
      if (int64_t{o.frequency_hz} + o.offset_hz == centre && admits(o)) {
        c = o;
        break;
      }
  }
  // The carrier is tested again because the search above may have found no substitute and left the
  // rejected one in place.
  if (!c || !admits(*c) || fund_rate_of(c->bandwidth_hz) != fund_rate_) return std::nullopt;
  // For DVB-T2 the C/N floor follows the requested data PLP, else the first PLP, else QPSK when
  // there are none.
  const rf::Modulation m = c->standard == rf::Standard::DvbT2 ? [&] {
    for (const auto& p : c->dvbt2.plps)
      if (p.type != 0 && p.id == data_plp_) return p.modulation;
    return c->dvbt2.plps.empty() ? rf::Modulation::Qpsk : c->dvbt2.plps.front().modulation;
  }() : c->modulation;
  if (c->cn_db < cn_floor_db(m)) return std::nullopt;
  // L1-only reception does without the data PLP, so its absence does not prevent a lock there.
  if (c->standard == rf::Standard::DvbT2 && !l1_only_) {
    const bool found = std::any_of(c->dvbt2.plps.begin(), c->dvbt2.plps.end(),
                                   [&](const rf::T2Plp& p) { return p.type != 0 && p.id == data_plp_; });
    if (!found) return std::nullopt;
  }
  return c;
}

void Avl6882Model::run_receiver(uint64_t now) {
  if (rx_ == Rx::Halted) return;
  const bool ok = lockable().has_value();
  if (rx_ == Rx::Locked && !ok) {
    tick(now);
    // A lost carrier sends the receiver back to acquiring rather than halting it, so it locks
    // again unaided after a full delay.
    rx_ = Rx::Acquiring;
    acq_start_ = now;
  } else if (rx_ == Rx::Acquiring && ok && now >= acq_start_ + lock_delay_us_) {
    tick(now);
    rx_ = Rx::Locked;
  } else if (rx_ == Rx::Acquiring && !ok) {
    // While there is nothing to lock on, the start moves along with the clock. With a delay of 150
    // ms and the carrier last found missing at 400 ms, the lock comes at the first access from 550
    // ms on.
    acq_start_ = now;
  }
}

void Avl6882Model::tick(uint64_t now) {
  // Makes repeated calls at one time harmless, so callers may tick without knowing whether
  // update() already did.
  if (now <= last_tick_) return;
  const uint64_t dt = now - last_tick_;
  // Moves on even when unlocked; otherwise the unlocked time would be added at the first tick
  // after a lock.
  last_tick_ = now;
  if (rx_ != Rx::Locked) return;
  if ((esm_control_ & 2) == 0) bit_us_ += dt;
  if ((esm_control_ & 1) == 0) packet_us_ += dt;
}

// Restarts happen when a freeze bit goes from 1 to 0, with bit 3 taken from the new word. Writing
// 3 and then 8 restarts both pairs; 3 and then 0 restarts the bit counters and lets the packet
// counters resume.
void Avl6882Model::on_esm_control() {
  const uint32_t f = space().get32(reg::kEsmControl);
  if ((esm_control_ & 2) != 0 && (f & 2) == 0) {
    bit_us_ = 0;
    esm_base_.bytes = esm_base_.bit_errors = 0;
  }
  if ((esm_control_ & 1) != 0 && (f & 1) == 0 && (f & 8) != 0) {
    packet_us_ = 0;
    esm_base_.packets = esm_base_.packet_errors = 0;
  }
  // Stored only after the comparisons, which need the previous word.
  esm_control_ = f;
  if (!frozen_) publish();
}

void Avl6882Model::publish() {
  RegisterSpace& s = space();
  const bool locked = rx_ == Rx::Locked;
  const auto c = locked ? lockable() : std::nullopt;

  const auto heard = scene_.received(port_, kLevelCaptureHz);
  const double level = heard ? heard->level_dbm : kNoiseFloorDbm;
  // A level of -50 dBm gives (-10 + 50) x 1000 = 40000. The noise floor would give 90000 and is
  // clamped to 65535.
  s.set16(reg::kAgc, static_cast<uint16_t>(std::clamp(std::lround((-10.0 - level) * 1000), 0L, 65535L)));
  const bool tx = heard && (heard->standard == rf::Standard::DvbT || heard->standard == rf::Standard::DvbT2);
  s.set32(reg::kPresence, locked ? 2 : tx ? 1 : 0);

  // Error statistics, from the time counted while locked.
  double bytes_per_s = 0, ber = 0, per = 0;
  if (c) {
    const bool t2 = c->standard == rf::Standard::DvbT2;
    rf::Modulation m = c->modulation;
    rf::CodeRate r = c->code_rate;
    if (t2) {
      for (const auto& p : c->dvbt2.plps)
        if (p.type != 0 && p.id == data_plp_) m = p.modulation, r = p.code_rate;
    }
    // Roughly the useful rate: 3/4 of the elementary rate in cells, less the guard interval.
    bytes_per_s = fund_rate_of(c->bandwidth_hz) * 0.75 * bits_per_cell(m) * rate_of(r) / 8.0 / 1.125;
    ber = c->ber;
    per = c->per;
  }
  const double bytes = std::floor(bytes_per_s * static_cast<double>(bit_us_) / 1e6);
  const double packets = std::floor(bytes_per_s / 188.0 * static_cast<double>(packet_us_) / 1e6);
  // The totals are worked out from the whole counted time rather than added up per access, so
  // rounding does not build up. The unsigned sum with the base wraps at 32 bits.
  s.set32(reg::kBytes, esm_base_.bytes + word(bytes));
  s.set32(reg::kBitErrors, esm_base_.bit_errors + word(std::floor(bytes * 8 * ber)));
  s.set32(reg::kPackets, esm_base_.packets + word(packets));
  s.set32(reg::kPacketErrors, esm_base_.packet_errors + word(std::floor(packets * per)));

  s.set8(reg::kFecLock, locked && c ? 1 : 0);
  // Without a lock the TPS, P1, L1 and PLP fields keep their last contents, so a reader has to go
  // by the lock byte.
  if (!c) {
    s.set16(reg::kSnr, 0);
    s.set8(reg::kPlpListRequest, 1);
    return;
  }
  s.set16(reg::kSnr, static_cast<uint16_t>(std::clamp(std::lround(c->cn_db * 100), 0L, 65535L)));
  // The estimates have different scales: a BER of 0.0002 reads 2000 here and 200000 in the
  // post-LDPC word. The 4e9 cap keeps the value within 32 bits, where word() would otherwise wrap
  // it.
  s.set32(reg::kPostViterbiBer, word(std::min(4e9, c->ber * 1e7)));
  s.set32(reg::kPostLdpcBer, word(std::min(4e9, c->ber * 1e9)));
  s.set32(reg::kPreLdpcBer, word(std::min(4e9, c->ber * 1e7)));
  if (c->standard == rf::Standard::DvbT) {
    s.set8(reg::kRxMode, 0);
    s.set8(reg::kTps + 1, t_modulation(c->modulation));
    s.set8(reg::kTps + 2, c->dvbt.hierarchy);
    s.set8(reg::kTps + 3, t_rate(c->code_rate));
    s.set8(reg::kTps + 4, t_rate(c->dvbt.lp_code_rate));
    s.set8(reg::kTps + 5, c->dvbt.guard);
    s.set8(reg::kTps + 6, c->dvbt.fft);
    return;
  }
  const rf::DvbT2& f = c->dvbt2;
  s.set8(reg::kRxMode, 1);
  s.set8(reg::kP1 + 3, f.fef ? 1 : 0);
  s.set8(reg::kP1 + 5, f.miso ? 1 : 0);
  s.set8(reg::kP1 + 6, f.profile);
  s.set8(reg::kP1 + 7, f.fft);
  s.set8(reg::kL1Pre + 1, f.bw_extended ? 1 : 0);
  s.set8(reg::kL1Pre + 5, f.guard);
  s.set8(reg::kL1Pre + 6, f.papr);
  s.set8(reg::kL1Pre + 7, f.l1_modulation);
  s.set8(reg::kL1Pre + 0x14, f.pilot_pattern);
  s.set16(reg::kL1Pre + 0x16, f.cell_id);
  s.set16(reg::kL1Pre + 0x18, f.network_id);
  s.set16(reg::kL1Pre + 0x1A, f.system_id);
  s.set8(reg::kL1Pre + 0x1D, f.num_frames);
  s.set16(reg::kL1Pre + 0x1E, f.num_data_symbols);
  // The count register is a single byte, so the list stops at 255 entries.
  const size_t n = std::min<size_t>(f.plps.size(), 255);
  s.set8(reg::kL1Post + 2, static_cast<uint8_t>(n));
  bool common_seen = false;
  for (size_t i = 0; i < n; ++i) {
    const rf::T2Plp& p = f.plps[i];
    const uint32_t e = reg::kPlpList + 3 * static_cast<uint32_t>(i);
    s.set8(e, p.id);
    s.set8(e + 1, p.type);
    s.set8(e + 2, p.group);
    const bool data = p.type != 0 && p.id == data_plp_;
    // Every PLP goes into the list, but only the requested data PLP and the first common one (type
    // 0) also fill a status block.
    if (!data && (p.type != 0 || common_seen)) continue;
    const uint32_t b = data ? reg::kDataPlpStatus : reg::kCommonPlpStatus;
    if (!data) common_seen = true;
    s.set8(b, p.id);
    if (data) s.set8(b + 1, p.type);
    s.set8(b + 7, t2_rate(p.code_rate));
    s.set8(b + 8, t2_modulation(p.modulation));
    s.set8(b + 9, p.rotation ? 1 : 0);
    s.set8(b + 0x0B, p.fec_64k ? 1 : 0);
  }
  // Zero tells the reader that the list is filled; the unlocked path above puts 1 here instead.
  s.set8(reg::kPlpListRequest, 0);
}

}  // namespace zt_sim
