/*
 * Plays the card side of a CI slot: bus accesses arrive in read() and write(), and the protocol
 * work happens inside those calls under mu_. Bytes the host writes gather in in_ until it drops HC
 * or SW, then climb through host_frame_done, handle_host_tpdus, handle_spdu and handle_apdu.
 * Replies wait in two queues: pending_ holds session packets until a T_RCV fetches them, and out_
 * holds link frames until the host reads them out byte by byte. Power and reset changes come in
 * through register hooks that find the module in g_registry. Its lock is taken before mu_ and must
 * not be requested while mu_ is held.
 */
#include "cam/cam.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "hal/clock.h"
#include "hal/regwin.h"

namespace zt_sim::cam {

namespace {

// PC Card access cycles as the FPGA model hands them over (command register values).
constexpr uint32_t kIoRead = 4, kIoWrite = 5, kMemRead = 6, kMemWrite = 7;

// Command interface (EN 50221 annex A, PC Card physical layer).
constexpr uint8_t kRegData = 0, kRegCmdStatus = 1, kRegSizeLow = 2, kRegSizeHigh = 3;
// Status and command bits share register 1: a read returns these, a write takes the kCmd ones, so
// bit 0x01 is RE in one direction and HC in the other.
constexpr uint8_t kStDA = 0x80, kStFR = 0x40, kStWE = 0x02, kStRE = 0x01;
constexpr uint8_t kCmdHC = 0x01, kCmdSW = 0x02, kCmdSR = 0x04, kCmdRS = 0x08;

// Transport and session tags.
constexpr uint8_t kTSB = 0x80, kTRcv = 0x81, kTCreate = 0x82, kTCtcReply = 0x83, kTDataLast = 0xA0,
                  kTDataMore = 0xA1;
constexpr uint8_t kSData = 0x90, kSOpenRequest = 0x91, kSOpenResponse = 0x92, kSCloseRequest = 0x95,
                  kSCloseResponse = 0x96;
// Resources are compared as whole 32-bit values, so an id that differs only in its low bits counts
// as a different resource.
constexpr uint32_t kResAppInfo = 0x00020041, kResDateTime = 0x00240041, kResMmi = 0x00400041;
// The one transport connection modelled. A TPDU that names another id adds to errors_ but is still
// handled as if it were for this one.
constexpr uint8_t kTc = 1;

// pcap of linktype 235: pseudo-header version, event, length (big-endian).
constexpr uint8_t kEvHostToCam = 0xFE, kEvCamToHost = 0xFF, kEvCis = 0xFD, kEvCor = 0xFC, kEvHw = 0xFB;
constexpr uint8_t kHwInserted = 1, kHwRemoved = 2, kHwPowerOn = 3, kHwPowerOff = 4, kHwResetHigh = 7,
                  kHwResetLow = 8;

// Held for the whole of a dispatched power or reset event, so the destructor, which takes it too,
// has to wait until a running handler has returned.
std::mutex g_registry_mu;
// One entry per slot, null when no module is registered. The pointers do not own the module.
std::array<Cam*, 2> g_registry{};

// Writes the short form below 128, otherwise a count byte and one or two length bytes: 200 becomes
// 81 C8 and 300 becomes 82 01 2C. Two bytes are the limit, so n must stay below 65536.
void PutLength(Bytes& out, size_t n) {
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(n));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
}

// Length field at t[i]: its value and size; size 0 when invalid or cut.
size_t GetLength(const Bytes& t, size_t i, size_t* n) {
  if (i >= t.size()) return 0;
  if (t[i] < 0x80) {
    *n = t[i];
    return 1;
  }
  const size_t k = t[i] & 0x7F;
  // k is the number of length bytes that follow. The last of them sits at i + k, so that index
  // must exist. For 82 01 2C, k is 2, the value 300 and the returned size 3.
  if (k == 0 || k > 2 || i + k >= t.size()) return 0;
  *n = 0;
  for (size_t j = 1; j <= k; ++j) *n = (*n << 8) | t[i + j];
  return k + 1;
}

// The size field is a single byte, so a body must not exceed 255 bytes.
void AddTuple(Bytes& cis, uint8_t code, const Bytes& body) {
  cis.push_back(code);
  cis.push_back(static_cast<uint8_t>(body.size()));
  cis.insert(cis.end(), body.begin(), body.end());
}

void AddText(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  b.push_back(0);
}

}  // namespace

// Only kGood reaches the tuple building; the other kinds return a block of fixed size. The bytes
// are packed without gaps here, and read() spreads them over the even addresses.
Bytes BuildCis(const CamConfig& c) {
  constexpr size_t kCisBytes = 336;
  Bytes cis;
  switch (c.cis) {
    case CisKind::kBlank:
      return Bytes(kCisBytes, 0xFF);
    case CisKind::kZero:
      return Bytes(kCisBytes, 0x00);
    case CisKind::kGarbled: {
      // The seed is fixed, so the garbled CIS is the same on each run. The top byte of x is used
      // because the low bits of such a generator repeat quickly.
      uint32_t x = 0x2545F491u;
      for (size_t i = 0; i < kCisBytes; ++i) {
        x = x * 1664525u + 1013904223u;
        cis.push_back(static_cast<uint8_t>(x >> 24));
      }
      cis[0] = 0x1B;  // an entry whose size runs into the following garbage
      cis[1] = 0x20;
      return cis;
    }
    case CisKind::kGood:
      break;
  }
  AddTuple(cis, 0x1D, {0x00, 0xDB, 0x08, 0xFF});  // attribute memory device
  AddTuple(cis, 0x1C, {0x00, 0x08, 0xFF});        // common memory device
  Bytes vers{0x05, 0x00};
  AddText(vers, c.manufacturer);
  AddText(vers, c.product);
  vers.push_back(0xFF);
  AddTuple(cis, 0x15, vers);
  AddTuple(cis, 0x20,
           {static_cast<uint8_t>(c.manfid >> 8), static_cast<uint8_t>(c.manfid),
            static_cast<uint8_t>(c.cardid >> 8), static_cast<uint8_t>(c.cardid)});
  // CONFIG: two address bytes, one mask byte, last index, base, mask, then the CI interface
  // sub-tuple.
  Bytes config{0x01, c.config_index, static_cast<uint8_t>(c.cor_address),
               static_cast<uint8_t>(c.cor_address >> 8), 0x03};
  Bytes cif{0x41, 0x02};
  AddText(cif, "DVB_CI_V1.00");
  config.push_back(0xC0);
  // Two leading bytes, twelve characters and the closing zero give 15 here. The size is taken from
  // cif, so the text can change without touching this line.
  config.push_back(static_cast<uint8_t>(cif.size()));
  config.insert(config.end(), cif.begin(), cif.end());
  AddTuple(cis, 0x1A, config);
  // CFTABLE_ENTRY: default entry with interface byte; power (Vcc nominal), I/O (8-bit, no
  // ranges), IRQ; then the DVB sub-tuples.
  Bytes entry{static_cast<uint8_t>(0xC0 | (c.config_index & 0x3F)), 0x04, 0x19, 0x08, 0x65, 0x22, 0x20};
  if (c.tag_host) {
    entry.push_back(0xC0);
    // Eight characters plus the closing zero. This size and the 0x0E below are written by hand and
    // must follow any change to their strings.
    entry.push_back(0x09);
    AddText(entry, "DVB_HOST");
  }
  if (c.tag_module) {
    entry.push_back(0xC1);
    entry.push_back(0x0E);
    AddText(entry, "DVB_CI_MODULE");
  }
  AddTuple(cis, 0x1B, entry);
  AddTuple(cis, 0x14, {});
  cis.push_back(0xFF);
  return cis;
}

// BuildCis reads cfg_, so cfg_ must be declared before cis_ in the class: members are initialised
// in declaration order. The CIS is built once and does not follow later changes to cfg_.
Cam::Cam(CamConfig config) : cfg_(std::move(config)), cis_(BuildCis(cfg_)) {}

// The register hooks know only the slot number, so clearing the entry makes them find null instead
// of a destroyed object. The inner block releases the registry lock before stop_capture takes mu_.
Cam::~Cam() {
  {
    std::lock_guard<std::mutex> lk(g_registry_mu);
    for (auto& c : g_registry)
      if (c == this) c = nullptr;
  }
  stop_capture();
}

// value is the whole register with one bit per slot: 2 means high for slot 1 and low for slot 0. A
// write meant for the other slot arrives here too, and on_reset drops it because the level has not
// changed.
void Cam::dispatch_reset(unsigned slot, uint32_t value) {
  std::lock_guard<std::mutex> lk(g_registry_mu);
  if (g_registry[slot] != nullptr) g_registry[slot]->on_reset(((value >> slot) & 1u) != 0);
}

void Cam::dispatch_power(unsigned slot, uint32_t value) {
  std::lock_guard<std::mutex> lk(g_registry_mu);
  if (g_registry[slot] != nullptr) g_registry[slot]->on_power(((value >> slot) & 1u) != 0);
}

void Cam::insert(unsigned slot) {
  // Keeps the index inside the two-entry registry, so 3 means slot 1.
  slot &= 1u;
  hal::SimRegWindow& w = hal::sim_fpga();
  {
    std::lock_guard<std::mutex> lk(g_registry_mu);
    g_registry[slot] = this;
  }
  // The slot may have been powered before the card went in, in which case no register write would
  // report it. The present level is therefore read here.
  const bool powered = ((w.peek(rxfpga::kCiPow) >> slot) & 1u) != 0;
  {
    std::lock_guard<std::mutex> lk(mu_);
    slot_ = static_cast<int>(slot);
    powered_ = powered;
    in_reset_ = false;
    cor_ = 0;
    reset_interface();
    pcap_record(kEvHw, {kHwInserted});
  }
  // Both hooks look the module up by slot, so installing them again is harmless.
  w.on_write(rxfpga::kCiRst, [slot](uint32_t, uint32_t v) { dispatch_reset(slot, v); });
  w.on_write(rxfpga::kCiPow, [slot](uint32_t, uint32_t v) { dispatch_power(slot, v); });
  rxfpga::rx_fpga().plug(slot, this);
  // Card detect comes last, so the host sees a card only once the device is plugged and able to
  // answer. The other slot's bit is carried over from the current value.
  rxfpga::rx_fpga().set_card_detect(w.peek(rxfpga::kCiCdd) | (1u << slot));
}

// A second call finds slot_ negative and does nothing. The slot is copied out and mu_ released
// before the registry lock is taken, because the dispatchers lock in the opposite order and
// nesting the two here could deadlock.
void Cam::remove() {
  int slot;
  {
    std::lock_guard<std::mutex> lk(mu_);
    slot = slot_;
    if (slot < 0) return;
    pcap_record(kEvHw, {kHwRemoved});
    slot_ = -1;
  }
  {
    std::lock_guard<std::mutex> lk(g_registry_mu);
    if (g_registry[slot] == this) g_registry[slot] = nullptr;
  }
  rxfpga::rx_fpga().plug(static_cast<unsigned>(slot), nullptr);
  rxfpga::rx_fpga().set_card_detect(hal::sim_fpga().peek(rxfpga::kCiCdd) & ~(1u << slot));
}

// Starts a new file, closing any capture already running. The header is written in the machine's
// own byte order, which readers recognise from the magic number. If the file cannot be opened,
// pcap_ stays null and recording is off.
bool Cam::capture(const std::string& path) {
  std::lock_guard<std::mutex> lk(mu_);
  if (pcap_ != nullptr) std::fclose(pcap_);
  pcap_ = std::fopen(path.c_str(), "wb");
  if (pcap_ == nullptr) return false;
  const uint32_t magic = 0xA1B2C3D4, snaplen = 65535, linktype = 235, zero = 0;
  const uint16_t major = 2, minor = 4;
  std::fwrite(&magic, 4, 1, pcap_);
  std::fwrite(&major, 2, 1, pcap_);
  std::fwrite(&minor, 2, 1, pcap_);
  std::fwrite(&zero, 4, 1, pcap_);
  std::fwrite(&zero, 4, 1, pcap_);
  std::fwrite(&snaplen, 4, 1, pcap_);
  std::fwrite(&linktype, 4, 1, pcap_);
  return true;
}

void Cam::stop_capture() {
  std::lock_guard<std::mutex> lk(mu_);
  if (pcap_ != nullptr) std::fclose(pcap_);
  pcap_ = nullptr;
}

// The caller must hold mu_. Three data bytes give a record length of 7, as the four-byte
// pseudo-header counts too. That header is big-endian, while the record header before it is in
// machine order.
void Cam::pcap_record(uint8_t event, const Bytes& data) {
  if (pcap_ == nullptr) return;
  const uint64_t t = hal::now_us();
  const uint32_t len = static_cast<uint32_t>(data.size() + 4);
  const uint32_t rec[4] = {static_cast<uint32_t>(t / 1000000), static_cast<uint32_t>(t % 1000000), len, len};
  std::fwrite(rec, sizeof(rec), 1, pcap_);
  const uint8_t hdr[4] = {0, event, static_cast<uint8_t>(data.size() >> 8),
                          static_cast<uint8_t>(data.size())};
  std::fwrite(hdr, 4, 1, pcap_);
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), pcap_);
  // Flushing after each record keeps the file readable up to the last event even if the process
  // ends abruptly.
  std::fflush(pcap_);
}

void Cam::note(const std::string& line) { events_.push_back(line); }

// Either edge wipes the COR, the interface and the sessions, but the records kept for the getters
// survive. Clearing cis_logged_ lets the next read of address 0 capture the CIS again.
void Cam::on_power(bool on) {
  std::lock_guard<std::mutex> lk(mu_);
  if (on == powered_) return;
  powered_ = on;
  pcap_record(kEvHw, {on ? kHwPowerOn : kHwPowerOff});
  cor_ = 0;
  cis_logged_ = false;
  reset_interface();
  note(on ? "power on" : "power off");
}

// Only the rising edge clears state and counts in resets_. While the pin is high, read() returns
// 0xFF and write() ignores the access; the falling edge just ends that.
void Cam::on_reset(bool high) {
  std::lock_guard<std::mutex> lk(mu_);
  if (high == in_reset_) return;
  in_reset_ = high;
  pcap_record(kEvHw, {high ? kHwResetHigh : kHwResetLow});
  if (high) {
    ++resets_;
    cor_ = 0;  // a reset returns the card to memory-only mode
    cis_logged_ = false;
    reset_interface();
    note("reset");
  }
}

// Drops link, transport and session state together. cor_ is left alone because the RS command also
// comes through here and must keep the card configured; the power and reset handlers clear it
// themselves. The records, counters and descrambled_ are kept as well.
void Cam::reset_interface() {
  cmd_ = 0;
  out_.clear();
  out_pos_ = 0;
  in_.clear();
  in_expected_ = 0;
  size_low_ = size_high_ = 0;
  error_re_ = error_we_ = false;
  negotiated_ = 0;
  rx_tpdu_.clear();
  rx_spdu_.clear();
  tc_open_ = false;
  pending_.clear();
  sessions_.clear();
  mmi_pending_.clear();
}

uint8_t Cam::status() const {
  // Replaces the whole byte, so DA then says nothing about out_. never_free, by contrast, only
  // withholds FR.
  if (cfg_.fixed_status >= 0) return static_cast<uint8_t>(cfg_.fixed_status);
  uint8_t s = 0;
  if (!out_.empty()) s |= kStDA;
  if (!cfg_.never_free) s |= kStFR;
  if (error_we_) s |= kStWE;
  if (error_re_) s |= kStRE;
  return s;
}

uint8_t Cam::read(uint32_t cmd, uint32_t addr) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!powered_ || in_reset_) return 0xFF;
  if (cmd == kMemRead) {
    // Checked before the CIS lookup, so the COR answers even where a long CIS would cover the same
    // address.
    if (addr == cfg_.cor_address) return cor_;
    if (addr == 0 && !cis_logged_) {
      cis_logged_ = true;
      pcap_record(kEvCis, cis_);
    }
    // CIS byte n sits at address 2n, so address 6 returns cis_[3]. Odd addresses and those past
    // the end read as 0xFF.
    if ((addr & 1u) != 0 || addr / 2 >= cis_.size()) return 0xFF;
    return cis_[addr / 2];
  }
  // The I/O registers exist only once the host has written config_index to the COR. Until then an
  // I/O read counts as an error.
  if (cmd != kIoRead || cor_ != cfg_.config_index) {
    ++errors_;
    return 0xFF;
  }
  switch (addr & 3u) {
    case kRegData: {
      if (out_.empty()) {
        // Stays set until reset_interface; dropping HC or SW clears only the write error.
        error_re_ = true;
        ++errors_;
        return 0;
      }
      Bytes& f = out_.front();
      const uint8_t b = f[out_pos_++];
      if (out_pos_ == f.size()) {
        // The frame is recorded when its last byte is read, so one the host abandons never shows
        // up in the capture. This must come before pop_front, because f refers to the front
        // element.
        pcap_record(kEvCamToHost, f);
        out_.pop_front();
        out_pos_ = 0;
      }
      return b;
    }
    case kRegCmdStatus:
      return status();
    case kRegSizeLow:
      // Reports the full length of the front frame, not what is left of it. A frame of 300 bytes
      // reads as 0x2C here and 0x01 in the high register, before and during the transfer.
      return out_.empty() ? 0 : static_cast<uint8_t>(out_.front().size());
    case kRegSizeHigh:
    default:
      return out_.empty() ? 0 : static_cast<uint8_t>(out_.front().size() >> 8);
  }
}

void Cam::write(uint32_t cmd, uint32_t addr, uint8_t data) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!powered_ || in_reset_) return;
  // Attribute writes outside the COR are ignored without counting an error.
  if (cmd == kMemWrite) {
    if (addr == cfg_.cor_address) {
      cor_ = data;
      pcap_record(kEvCor, {static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr), data});
      note("cor " + std::to_string(data));
    }
    return;
  }
  if (cmd != kIoWrite || cor_ != cfg_.config_index) {
    ++errors_;
    return;
  }
  switch (addr & 3u) {
    case kRegData:
      // Data is accepted only during a frame (HC) or a size write (SW). With never_free, HC is
      // refused as well, since FR was never granted, while a size write with SW alone still works.
      if (!(cmd_ & (kCmdHC | kCmdSW)) || (cmd_ & kCmdHC && cfg_.never_free)) {
        ++errors_;
        return;
      }
      // A byte beyond the announced size is stored all the same. With a size of 2, the third byte
      // raises WE, and host_frame_done later counts the length mismatch as a further error.
      in_.push_back(data);
      if (in_.size() > in_expected_) {
        error_we_ = true;
        ++errors_;
      }
      return;
    case kRegCmdStatus:
      command(data);
      return;
    case kRegSizeLow:
      // Either half may be written first, since the expected size is worked out again each time:
      // 0x01 high and 0x2C low give 300.
      size_low_ = data;
      in_expected_ = static_cast<size_t>(size_high_ << 8 | size_low_);
      return;
    case kRegSizeHigh:
    default:
      size_high_ = data;
      in_expected_ = static_cast<size_t>(size_high_ << 8 | size_low_);
      return;
  }
}

// Acts on changes between the previous and the new command value, so writing the same bits again
// starts nothing twice.
void Cam::command(uint8_t value) {
  const uint8_t prev = cmd_;
  cmd_ = value;
  if (value & kCmdRS) {
    reset_interface();
    // reset_interface has just zeroed cmd_. Storing the value again keeps the edge checks right
    // for the next command.
    cmd_ = value;
    note("interface reset");
    return;
  }
  if ((value & kCmdSR) && !(prev & kCmdSR)) {
    const uint16_t offer = cfg_.buffer_offer;
    // The offer goes ahead of any waiting frames because the host reads it next; 1024 is sent as
    // 04 00. Rewinding out_pos_ means a frame that was half read starts again from its first byte.
    out_.push_front(Bytes{static_cast<uint8_t>(offer >> 8), static_cast<uint8_t>(offer)});
    out_pos_ = 0;
    note("size read");
  }
  // Dropping both HC and SW ends the frame, and prev tells which kind it was. This must run before
  // the block below, which clears the buffer and the expected size that host_frame_done uses.
  if ((prev & (kCmdHC | kCmdSW)) && !(value & (kCmdHC | kCmdSW)) && !in_.empty())
    host_frame_done((prev & kCmdSW) != 0);
  if (!(value & (kCmdHC | kCmdSW))) {
    in_.clear();
    size_low_ = size_high_ = 0;
    in_expected_ = 0;
    error_we_ = false;
  }
}

// A frame of the wrong length is counted as an error but still processed. A size write ends here;
// other frames lose their two-byte link header and are joined in rx_tpdu_.
void Cam::host_frame_done(bool size_write) {
  Bytes frame = in_;
  if (frame.size() != in_expected_) ++errors_;
  pcap_record(kEvHostToCam, frame);
  if (size_write) {
    if (frame.size() == 2) {
      negotiated_ = static_cast<uint16_t>(frame[0] << 8 | frame[1]);
      ++size_writes_;
      note("size write " + std::to_string(negotiated_));
    } else {
      ++errors_;
    }
    return;
  }
  host_frames_.push_back(frame);
  if (frame.size() < 2) {
    ++errors_;
    return;
  }
  if (!out_.empty()) ++errors_;  // the host must read what the module holds before writing
  rx_tpdu_.insert(rx_tpdu_.end(), frame.begin() + 2, frame.end());
  // Bit 7 of the second header byte means that more fragments follow, so the packet is not
  // complete yet.
  if (frame[1] & 0x80) return;
  Bytes t;
  t.swap(rx_tpdu_);
  handle_host_tpdus(t);
}

// 0x80 tells the host to fetch data with T_RCV. It reflects pending_ at the moment of the call, so
// callers must finish changing the queue before they answer.
Bytes Cam::sb() const { return Bytes{kTSB, 0x02, kTc, static_cast<uint8_t>(pending_.empty() ? 0x00 : 0x80)}; }

// Puts a T_SB after each reply; with empty input the T_SB is the whole reply.
void Cam::answer(Bytes tpdus) {
  const Bytes status = sb();
  tpdus.insert(tpdus.end(), status.begin(), status.end());
  send_link_packet(tpdus);
}

void Cam::send_link_packet(const Bytes& tpdus) {
  // Before the host's size write, the module's own offer is the limit.
  size_t frame = negotiated_ != 0 ? negotiated_ : cfg_.buffer_offer;
  if (cfg_.max_fragment != 0 && cfg_.max_fragment < frame) frame = cfg_.max_fragment;
  // Two bytes go to the link header. Without this minimum a limit of 2 would leave no room for
  // payload, and the loop below would never advance.
  if (frame < 3) frame = 3;
  const size_t chunk = frame - 2;
  size_t off = 0;
  // With a limit of 1024, 1500 bytes go out as payloads of 1022 and 478, the first marked 0x80 for
  // more to come. The body runs at least once, so empty input still yields a bare header.
  do {
    const size_t n = std::min(chunk, tpdus.size() - off);
    Bytes f{kTc, static_cast<uint8_t>(off + n < tpdus.size() ? 0x80 : 0x00)};
    f.insert(f.end(), tpdus.begin() + static_cast<long>(off), tpdus.begin() + static_cast<long>(off + n));
    out_.push_back(std::move(f));
    off += n;
  } while (off < tpdus.size());
}

// A packet may hold several TPDUs in a row, and each gets its own link packet in reply. A bad
// length stops the loop without an answer, because the start of the next TPDU is then unknown.
void Cam::handle_host_tpdus(const Bytes& t) {
  host_tpdus_.push_back(t);
  size_t i = 0;
  while (i < t.size()) {
    const uint8_t tag = t[i];
    size_t len = 0;
    const size_t lsize = GetLength(t, i + 1, &len);
    if (lsize == 0 || len == 0 || i + 1 + lsize + len > t.size()) {
      ++errors_;
      note("bad host TPDU");
      return;
    }
    // The length includes the connection id, so the data is one byte shorter. For A0 01 01, len is
    // 1, body is 2 and the data is empty, which makes it a poll.
    const size_t body = i + 1 + lsize;
    if (t[body] != kTc) ++errors_;
    const Bytes data(t.begin() + static_cast<long>(body + 1), t.begin() + static_cast<long>(body + len));
    i = body + len;
    switch (tag) {
      case kTCreate:
        tc_open_ = true;
        note("T_create");
        // The opens are queued before the answer, so the first T_SB already announces them.
        for (uint32_t r : cfg_.open_on_connect)
          pending_.push_back(
              {Bytes{kSOpenRequest, 0x04, static_cast<uint8_t>(r >> 24), static_cast<uint8_t>(r >> 16),
                     static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r)}});
        answer(Bytes{kTCtcReply, 0x01, kTc});
        break;
      case kTRcv:
        if (!tc_open_) ++errors_;
        if (!pending_.empty()) {
          std::deque<Bytes>& pieces = pending_.front();
          Bytes piece = pieces.front();
          pieces.pop_front();
          // Each T_RCV takes one piece. While pieces remain the SPDU stays at the front, which
          // keeps the data flag set, and the piece is tagged T_DATA_MORE. An SPDU used up is
          // removed before answer() builds the T_SB.
          const bool last = pieces.empty();
          if (last) pending_.pop_front();
          Bytes tpdu{last ? kTDataLast : kTDataMore};
          PutLength(tpdu, piece.size() + 1);
          tpdu.push_back(kTc);
          tpdu.insert(tpdu.end(), piece.begin(), piece.end());
          answer(tpdu);
        } else {
          answer({});
        }
        break;
      case kTDataLast:
        if (!tc_open_) ++errors_;
        // An open chain is tested first, so an empty T_DATA_LAST that closes one delivers the SPDU
        // and is not counted as a poll.
        if (!rx_spdu_.empty()) {
          rx_spdu_.insert(rx_spdu_.end(), data.begin(), data.end());
          Bytes s;
          s.swap(rx_spdu_);
          handle_spdu(s);
        } else if (data.empty()) {
          ++polls_;
        } else {
          handle_spdu(data);
        }
        answer({});
        break;
      case kTDataMore:
        rx_spdu_.insert(rx_spdu_.end(), data.begin(), data.end());
        answer({});
        break;
      default:
        ++errors_;
        note("unexpected host TPDU");
        answer({});
        break;
    }
  }
}

void Cam::handle_spdu(const Bytes& s) {
  host_spdus_.push_back(s);
  if (s.size() >= 9 && s[0] == kSOpenResponse && s[1] == 0x07) {
    const OpenResponse r{s[2],
                         static_cast<uint32_t>(s[3]) << 24 | static_cast<uint32_t>(s[4]) << 16 |
                             static_cast<uint32_t>(s[5]) << 8 | s[6],
                         static_cast<uint16_t>(s[7] << 8 | s[8])};
    open_responses_.push_back(r);
    // A non-zero status means the host refused. The response stays on record but no session is
    // added.
    if (r.status != 0) return;
    sessions_.emplace_back(r.resource, r.session);
    if (!cfg_.resources) return;
    if (r.resource == kResDateTime && cfg_.date_time_enq) queue_apdu(r.session, {0x9F, 0x84, 0x40, 0x01, 0x00});
    if (r.resource == kResMmi) {
      // These were held back by enter_menu until the host opened the MMI session.
      for (const Bytes& a : mmi_pending_) queue_apdu(r.session, a);
      mmi_pending_.clear();
    }
    return;
  }
  if (s.size() >= 4 && s[0] == kSData && s[1] == 0x02) {
    const uint16_t session = static_cast<uint16_t>(s[2] << 8 | s[3]);
    // Stays 0 when the session is not open; the APDU is recorded and handled even so.
    uint32_t resource = 0;
    for (const auto& e : sessions_)
      if (e.second == session) resource = e.first;
    const Bytes apdu(s.begin() + 4, s.end());
    host_apdus_.push_back({resource, apdu});
    if (cfg_.resources) handle_apdu(resource, session, apdu);
    return;
  }
  if (s.size() >= 4 && s[0] == kSCloseRequest && s[1] == 0x02) {
    const uint16_t session = static_cast<uint16_t>(s[2] << 8 | s[3]);
    close_requests_.push_back(session);
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [&](const std::pair<uint32_t, uint16_t>& e) { return e.second == session; }),
                    sessions_.end());
    // Reports success and echoes the session number, whether or not that session was open.
    pending_.push_back({Bytes{kSCloseResponse, 0x03, 0x00, s[2], s[3]}});
    return;
  }
  // A status byte precedes the session number here, so it sits one byte later than in the request.
  // The session is dropped whatever that status says.
  if (s.size() >= 5 && s[0] == kSCloseResponse) {
    const uint16_t session = static_cast<uint16_t>(s[3] << 8 | s[4]);
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [&](const std::pair<uint32_t, uint16_t>& e) { return e.second == session; }),
                    sessions_.end());
  }
}

// The caller must hold mu_. The APDU goes out as a single piece on a later T_RCV, behind whatever
// is already queued.
void Cam::queue_apdu(uint16_t session, const Bytes& apdu) {
  Bytes spdu{kSData, 0x02, static_cast<uint8_t>(session >> 8), static_cast<uint8_t>(session)};
  spdu.insert(spdu.end(), apdu.begin(), apdu.end());
  pending_.push_back({spdu});
}

// The module's side of the resources, from EN 50221's APDU syntax.
void Cam::handle_apdu(uint32_t resource, uint16_t session, const Bytes& a) {
  if (a.size() < 4) return;
  const uint32_t tag = static_cast<uint32_t>(a[0]) << 16 | static_cast<uint32_t>(a[1]) << 8 | a[2];
  size_t len = 0;
  const size_t lsize = GetLength(a, 3, &len);
  if (lsize == 0 || 3 + lsize + len > a.size()) {
    ++errors_;
    note("bad host APDU");
    return;
  }
  const Bytes body(a.begin() + static_cast<long>(3 + lsize), a.begin() + static_cast<long>(3 + lsize + len));
  // The tag alone selects the reply; the session's resource is not checked. Replies use the
  // session the APDU came in on, except for the menu.
  switch (tag) {
    case 0x9F8010:  // profile_enq: the module offers no resources of its own
      queue_apdu(session, {0x9F, 0x80, 0x11, 0x00});
      break;
    case 0x9F8012:  // profile_change: ask the host's profile
      queue_apdu(session, {0x9F, 0x80, 0x10, 0x00});
      break;
    case 0x9F8020: {  // application_info_enq
      Bytes ai{0x9F, 0x80, 0x21};
      Bytes b{cfg_.app_type,
              static_cast<uint8_t>(cfg_.app_manufacturer >> 8),
              static_cast<uint8_t>(cfg_.app_manufacturer),
              static_cast<uint8_t>(cfg_.manufacturer_code >> 8),
              static_cast<uint8_t>(cfg_.manufacturer_code),
              static_cast<uint8_t>(cfg_.app_name.size())};
      b.insert(b.end(), cfg_.app_name.begin(), cfg_.app_name.end());
      PutLength(ai, b.size());
      ai.insert(ai.end(), b.begin(), b.end());
      queue_apdu(session, ai);
      break;
    }
    case 0x9F8022:  // enter_menu: the menu comes on a new MMI session
      if (!cfg_.mmi_on_enter.empty()) {
        const int mmi = [&] {
          for (const auto& e : sessions_)
            if (e.first == kResMmi) return static_cast<int>(e.second);
          return -1;
        }();
        if (mmi >= 0) {
          for (const Bytes& x : cfg_.mmi_on_enter) queue_apdu(static_cast<uint16_t>(mmi), x);
        } else {
          // Assigned rather than appended, so entering the menu again before the session opens
          // does not send its objects twice.
          mmi_pending_ = cfg_.mmi_on_enter;
          pending_.push_back({Bytes{kSOpenRequest, 0x04, 0x00, 0x40, 0x00, 0x41}});
        }
      }
      break;
    case 0x9F8030: {  // ca_info_enq
      Bytes ci{0x9F, 0x80, 0x31};
      Bytes b;
      for (uint16_t id : cfg_.ca_ids) {
        b.push_back(static_cast<uint8_t>(id >> 8));
        b.push_back(static_cast<uint8_t>(id));
      }
      PutLength(ci, b.size());
      ci.insert(ci.end(), b.begin(), b.end());
      queue_apdu(session, ci);
      break;
    }
    case 0x9F8032:  // ca_pmt
      ca_pmts_.push_back(a);
      // Kept in step with ca_pmts_: the same index gives an APDU and its arrival time.
      ca_pmt_times_.push_back(hal::now_us());
      mark_descrambled(body);
      if (cfg_.ca_pmt_reply && body.size() >= 6) {
        // program_number, version byte, CA_enable (descrambling possible), then each ES.
        Bytes r{body[1], body[2], body[3], 0x81};
        // Skips the programme's descriptors: F0 07 gives a length of 7, so the first stream starts
        // at 13.
        size_t i = 6 + ((body[4] & 0x0F) << 8 | body[5]);
        while (i + 5 <= body.size()) {
          r.push_back(static_cast<uint8_t>(0xE0 | (body[i + 1] & 0x1F)));
          r.push_back(body[i + 2]);
          r.push_back(0x81);
          i += 5 + ((body[i + 3] & 0x0F) << 8 | body[i + 4]);
        }
        Bytes reply{0x9F, 0x80, 0x33};
        PutLength(reply, r.size());
        reply.insert(reply.end(), r.begin(), r.end());
        queue_apdu(session, reply);
      }
      break;
    case 0x9F880B:  // menu_answ
    case 0x9F8808: {  // answ
      // An empty menu_answ gives -1, while any answ gives 0xFF. Script entries with the same key
      // are all sent, in their order in the list.
      const int key = tag == 0x9F880B ? (body.empty() ? -1 : body[0]) : 0xFF;
      for (const auto& step : cfg_.mmi_script)
        if (step.first == key)
          for (const Bytes& x : step.second) queue_apdu(session, x);
      break;
    }
    default:
      (void)resource;
      break;
  }
}

// Whether a descriptor loop holds a CA descriptor of one of the module's systems.
bool Cam::names_own_system(const uint8_t* loop, size_t len) const {
  for (size_t i = 0; i + 2 <= len; i += 2 + loop[i + 1]) {
    // A descriptor that runs past the loop ends the search. For 09 04 0B 00 E1 00 the length is 4
    // and the system id 0x0B00.
    if (i + 2 + loop[i + 1] > len) return false;
    if (loop[i] == 0x09 && loop[i + 1] >= 2)
      for (uint16_t id : cfg_.ca_ids)
        if (id == (loop[i + 2] << 8 | loop[i + 3])) return true;
  }
  return false;
}

// The FPGA's PES status follows what the module descrambles: the streams of each programme
// whose last CA_PMT named one of its CA systems. ONLY and FIRST start a new list.
void Cam::mark_descrambled(const Bytes& body) {
  if (body.size() < 6) return;
  const uint8_t lm = body[0];
  const uint16_t program = static_cast<uint16_t>(body[1] << 8 | body[2]);
  // Other list values add to or update the list, so programmes marked earlier stay marked.
  if (lm == 1 || lm == 3) {
    for (const auto& prog : descrambled_)
      for (uint16_t pid : prog.second) rxfpga::rx_fpga().set_descrambled(pid, false);
    descrambled_.clear();
  }
  const size_t pil = static_cast<size_t>((body[4] & 0x0F) << 8 | body[5]);
  if (6 + pil > body.size()) return;
  // When the length is not zero, the first byte is a command id and not part of a descriptor. A
  // length of 7 therefore leaves 6 bytes of descriptors from body[7].
  bool own = names_own_system(body.data() + 6 + (pil > 0 ? 1 : 0), pil > 0 ? pil - 1 : 0);
  std::vector<uint16_t> pids;
  for (size_t i = 6 + pil; i + 5 <= body.size();) {
    const size_t eil = static_cast<size_t>((body[i + 3] & 0x0F) << 8 | body[i + 4]);
    if (i + 5 + eil > body.size()) break;
    pids.push_back(static_cast<uint16_t>((body[i + 1] & 0x1F) << 8 | body[i + 2]));
    // One flag serves the whole programme: a match in any one stream marks all the streams
    // collected. The offset of 6 skips the five-byte stream header and the command id.
    if (eil > 0) own = own || names_own_system(body.data() + i + 6, eil - 1);
    i += 5 + eil;
  }
  // Old marks go first, so a PID that the new CA_PMT no longer lists, or a programme without a
  // matching system, ends up unmarked.
  for (uint16_t pid : descrambled_[program]) rxfpga::rx_fpga().set_descrambled(pid, false);
  descrambled_[program].clear();
  if (!own) return;
  for (uint16_t pid : pids)
    if (pid != 0x1FF5) {
      rxfpga::rx_fpga().set_descrambled(pid, true);
      descrambled_[program].push_back(pid);
    }
}

// Uses the first open session of the resource; with none open, the APDU is dropped without a
// trace. It takes mu_ itself, so code already holding the lock must call queue_apdu instead.
void Cam::send_apdu(uint32_t resource, const Bytes& apdu) {
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& e : sessions_)
    if (e.first == resource) {
      queue_apdu(e.second, apdu);
      return;
    }
}

void Cam::request_session(uint32_t resource) {
  std::lock_guard<std::mutex> lk(mu_);
  pending_.push_back({Bytes{kSOpenRequest, 0x04, static_cast<uint8_t>(resource >> 24),
                            static_cast<uint8_t>(resource >> 16), static_cast<uint8_t>(resource >> 8),
                            static_cast<uint8_t>(resource)}});
}

// Takes no lock of its own, because send_apdu does and mu_ is not recursive.
void Cam::request_reset() { send_apdu(kResAppInfo, {0x9F, 0x80, 0x23, 0x00}); }

int Cam::session_of(uint32_t resource) const {
  std::lock_guard<std::mutex> lk(mu_);
  for (const auto& e : sessions_)
    if (e.first == resource) return e.second;
  return -1;
}

void Cam::queue_spdu(const Bytes& spdu, unsigned pieces) {
  std::lock_guard<std::mutex> lk(mu_);
  if (pieces == 0) pieces = 1;
  std::deque<Bytes> parts;
  // Rounds up, so pieces is an upper limit: 10 bytes in 3 give 4, 4 and 2, but 5 bytes in 4 give
  // only 2, 2 and 1.
  const size_t step = (spdu.size() + pieces - 1) / pieces;
  for (size_t off = 0; off < spdu.size(); off += step)
    parts.emplace_back(spdu.begin() + static_cast<long>(off),
                       spdu.begin() + static_cast<long>(std::min(spdu.size(), off + step)));
  // The T_RCV handler takes the front piece without checking, so even an empty SPDU needs one.
  if (parts.empty()) parts.emplace_back();
  pending_.push_back(std::move(parts));
}

// Bypasses pending_, so the host sees data without sending a T_RCV. No T_SB is added; the caller
// supplies one if it is wanted.
void Cam::push_tpdus(const Bytes& tpdus) {
  std::lock_guard<std::mutex> lk(mu_);
  send_link_packet(tpdus);
}

void Cam::push_frame(const Bytes& frame) {
  std::lock_guard<std::mutex> lk(mu_);
  out_.push_back(frame);
}

void Cam::set_fixed_status(int status) {
  std::lock_guard<std::mutex> lk(mu_);
  // A negative value returns to the computed status.
  cfg_.fixed_status = status;
}

// The result is copied while the lock is held, so a caller can go through a list while the bus
// keeps running.
#define ZT_CAM_GETTER(type, name, expr)  \
  type Cam::name() const {               \
    std::lock_guard<std::mutex> lk(mu_); \
    return expr;                         \
  }
ZT_CAM_GETTER(uint8_t, cor, cor_)
ZT_CAM_GETTER(uint16_t, negotiated_size, negotiated_)
ZT_CAM_GETTER(unsigned, size_writes, size_writes_)
ZT_CAM_GETTER(bool, connection_open, tc_open_)
ZT_CAM_GETTER(std::vector<Bytes>, host_frames, host_frames_)
ZT_CAM_GETTER(std::vector<Bytes>, host_tpdus, host_tpdus_)
ZT_CAM_GETTER(std::vector<Bytes>, host_spdus, host_spdus_)
ZT_CAM_GETTER(std::vector<OpenResponse>, open_responses, open_responses_)
ZT_CAM_GETTER(std::vector<SessionApdu>, host_apdus, host_apdus_)
ZT_CAM_GETTER(std::vector<Bytes>, ca_pmts, ca_pmts_)
ZT_CAM_GETTER(std::vector<uint64_t>, ca_pmt_times, ca_pmt_times_)
ZT_CAM_GETTER(std::vector<uint16_t>, close_requests, close_requests_)
ZT_CAM_GETTER(unsigned, polls, polls_)
ZT_CAM_GETTER(unsigned, interface_errors, errors_)
ZT_CAM_GETTER(unsigned, resets, resets_)
ZT_CAM_GETTER(std::vector<std::string>, events, events_)
ZT_CAM_GETTER(bool, data_available, !out_.empty())
#undef ZT_CAM_GETTER

}  // namespace zt_sim::cam
