/*
 * Plays the backboard towards one card over two links. On the serial link a thread reads the pty,
 * take() cuts the bytes into frames, and answer() records each request and writes a scripted or
 * default reply; byte counts under line_mu_ let idle() tell whether anything is still in the
 * kernel. On the network link the peer's callback stores the card's record and queues an address,
 * to which push_worker() then sends the chassis data. In the serial class line_mu_ is taken before
 * mu_, so code holding mu_ must not ask for line_mu_.
 */
#include "backboard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "hal/clock.h"
#include "sim_bytes.h"

namespace zt_sim {

namespace {

constexpr uint8_t kHeaderByte = 0x47;
// Header 4, slot 1, command 1, length 2 and CRC 4 bytes: a frame with an empty payload.
constexpr size_t kUartMin = 12;
// A greater length is taken as a false header; otherwise take() would wait for up to 65535 bytes
// that may never come.
constexpr size_t kUartMaxPayload = 560;

}  // namespace

std::vector<uint8_t> uart_frame(uint8_t slot, uint8_t cmd, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f;
  put32(f, 0x47474747u);
  f.push_back(slot);
  f.push_back(cmd);
  // Low byte first: a payload of 300 bytes, 0x012C, is written as 2C 01. Sizes above 65535 do not
  // fit the field.
  f.push_back(uint8_t(payload.size()));
  f.push_back(uint8_t(payload.size() >> 8));
  f.insert(f.end(), payload.begin(), payload.end());
  put32(f, zovudi_crc(f.data() + 4, f.size() - 4));
  return f;
}

// ---------------------------------------------------------------- serial side

BackboardUart::BackboardUart(Config c) : config_(std::move(c)) {
  if (config_.card_addr == 0) config_.card_addr = card_addr(config_.card_slot);
}

BackboardUart::~BackboardUart() { stop(); }

bool BackboardUart::start(const std::string& link_path) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  // Each descriptor is stored as soon as it is open, so that stop() can close it after a failed
  // start.
  master_ = master;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return false;
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) return false;
  slave_ = slave;
  termios t{};
  // Without raw mode the terminal layer would echo bytes, translate line ends and hold input back
  // until a newline, which breaks binary frames.
  if (::tcgetattr(slave, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  std::error_code ec;
  const std::filesystem::path link(link_path);
  std::filesystem::create_directories(link.parent_path(), ec);
  // A link left from an earlier run would make create_symlink fail. Each call overwrites ec, so
  // the check below judges the symlink alone.
  std::filesystem::remove(link, ec);
  std::filesystem::create_symlink(name, link, ec);
  if (ec) return false;
  link_ = link_path;
  {
    // Both sides count from here: base_ removes what the card's counters held before, and the
    // thread starts only afterwards.
    std::lock_guard<std::mutex> lk(line_mu_);
    read_ = written_ = 0;
    base_ = hal::serial_counts();
  }
  stop_ = false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

// The thread is joined before the descriptors are closed, so serve() cannot poll a closed or
// reused number. The exchange with -1 and the cleared link make a second call, such as the
// destructor's, harmless.
void BackboardUart::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  const int slave = slave_.exchange(-1);
  const int master = master_.exchange(-1);
  if (slave >= 0) ::close(slave);
  if (master >= 0) ::close(master);
  if (!link_.empty()) {
    std::error_code ec;
    std::filesystem::remove(link_, ec);
    link_.clear();
  }
}

void BackboardUart::set_script(Script s) {
  std::lock_guard<std::mutex> lk(mu_);
  script_ = std::move(s);
}

void BackboardUart::serve() {
  while (!stop_) {
    pollfd p{master_.load(), POLLIN, 0};
    // The 20 ms timeout bounds how long an idle thread takes to notice stop_.
    const int pr = ::poll(&p, 1, 20);
    if (pr <= 0 || !(p.revents & POLLIN)) continue;
    std::lock_guard<std::mutex> lk(line_mu_);
    uint8_t buf[1024];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) {
      read_ += uint64_t(n);
      take(buf, size_t(n));
    }
  }
}

bool BackboardUart::idle() const {
  std::lock_guard<std::mutex> lk(line_mu_);
  // The card's taken input before what is readable at its end: bytes move from readable to
  // taken, never back, so the sum is never too high.
  const hal::SerialCounts card = hal::serial_counts();
  int readable = 0;
  const int slave = slave_.load();
  // Counting 0 on failure can only make the line look busy, never quiet too early.
  if (slave < 0 || ::ioctl(slave, FIONREAD, &readable) != 0 || readable < 0) readable = 0;
  if (card.written - base_.written > read_) return false;  // a request still on its way here
  // Input the card flushed counts as taken, or the line would never look quiet again. Example: of
  // a 16-byte answer the card has taken 10 and 6 are readable, so 16 <= 16 holds.
  const uint64_t taken = card.read + card.discarded - base_.read - base_.discarded;
  return written_ <= taken + uint64_t(readable);  // else an answer is still on its way
}

// Splits the byte stream into frames: resynchronises on the header, then takes the length the
// header gives and checks the CRC.
void BackboardUart::take(const uint8_t* data, size_t n) {
  // A frame may arrive over several reads; its incomplete tail stays in pending_ for the next
  // call.
  pending_.insert(pending_.end(), data, data + n);
  size_t pos = 0;
  while (pending_.size() - pos >= kUartMin) {
    const uint8_t* p = pending_.data() + pos;
    if (p[0] != kHeaderByte || p[1] != kHeaderByte || p[2] != kHeaderByte || p[3] != kHeaderByte) {
      // Moves on by one byte only, because a true header may begin inside the rejected bytes. bad_
      // therefore counts bytes, not frames.
      ++pos;
      std::lock_guard<std::mutex> lk(mu_);
      ++bad_;
      continue;
    }
    const size_t len = size_t(p[6]) | size_t(p[7]) << 8;
    if (len > kUartMaxPayload) {
      ++pos;
      std::lock_guard<std::mutex> lk(mu_);
      ++bad_;
      continue;
    }
    if (pending_.size() - pos < kUartMin + len) break;
    // With a 4-byte payload the CRC covers bytes 4 to 11 and is stored at byte 12, low byte first.
    if (zovudi_crc(p + 4, len + 4) != le32(p + 8 + len)) {
      ++pos;
      std::lock_guard<std::mutex> lk(mu_);
      ++bad_;
      continue;
    }
    UartRequest r;
    r.slot = p[4];
    r.cmd = p[5];
    r.payload.assign(p + 8, p + 8 + len);
    pos += kUartMin + len;
    answer(r);
  }
  pending_.erase(pending_.begin(), pending_.begin() + long(pos));
}

// Runs on the serving thread with line_mu_ held by serve(). The request is recorded even when no
// reply follows.
void BackboardUart::answer(const UartRequest& r) {
  std::optional<std::vector<uint8_t>> scripted;
  {
    std::lock_guard<std::mutex> lk(mu_);
    requests_.push_back(r);
    size_t nth = 0;
    for (const auto& q : requests_) nth += q.cmd == r.cmd;
    // The request is already in the list, so nth is 1 for the first of its command. The script
    // runs with both mutexes held: calling requests(), count(), set_script() or idle() from it
    // would deadlock.
    if (script_) scripted = script_(r, nth);
  }
  cv_.notify_all();
  if (silent_) return;

  std::vector<uint8_t> out;
  if (scripted) {
    out = *scripted;
  } else {
    std::vector<uint8_t> payload;
    uint8_t reply = 0;
    switch (r.cmd) {
      case kReqTime: {
        const uint32_t t = config_.time ? config_.time() : uint32_t(hal::clock().wall_time());
        put32(payload, t);
        reply = kRepTime;
        break;
      }
      case kReqSlotMap:
        payload.assign(config_.slot_map.begin(), config_.slot_map.end());
        reply = kRepSlotMap;
        break;
      case kReqIp:
        put32(payload, config_.bb_addr);
        put32(payload, config_.card_addr);
        put32(payload, config_.mask);
        put32(payload, config_.gateway);
        reply = kRepIp;
        break;
      case kReqErr: reply = kRepErr; break;
      case kReqBreak: reply = kRepBreak; break;
      default: return;  // the acknowledgement and unknown commands get no answer
    }
    // The reply carries the slot of the request, not the configured one.
    out = uart_frame(r.slot, reply, payload);
  }
  written_ += out.size();  // under way from here on (line_mu_ is held by the caller)
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(master_, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  written_ -= out.size() - done;  // what the kernel refused never travels
}

std::vector<UartRequest> BackboardUart::requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

size_t BackboardUart::count(uint8_t cmd) const {
  std::lock_guard<std::mutex> lk(mu_);
  size_t n = 0;
  for (const auto& r : requests_) n += r.cmd == cmd;
  return n;
}

size_t BackboardUart::bad_frames() const {
  std::lock_guard<std::mutex> lk(mu_);
  return bad_;
}

bool BackboardUart::wait_for(uint8_t cmd, size_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> lk(mu_);
  // Requests are never cleared, so n is a total that includes those received before this call.
  return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
    size_t c = 0;
    for (const auto& r : requests_) c += r.cmd == cmd;
    return c >= n;
  });
}

// ---------------------------------------------------------------- backboard

Backboard::Backboard(Config c) : config_(std::move(c)) {
  // A map of zeros counts as not configured and becomes slot i to i, so zeros throughout cannot be
  // served through this class.
  bool identity = true;
  for (uint8_t v : config_.slot_map) identity = identity && v == 0;
  if (identity)
    for (size_t i = 0; i < config_.slot_map.size(); ++i) config_.slot_map[i] = uint8_t(i);
  // card_addr stays 0 here, which lets BackboardUart derive it from the slot.
  BackboardUart::Config u;
  u.card_slot = config_.eit_slot;
  u.bb_addr = config_.bb_addr;
  u.slot_map = config_.slot_map;
  uart_ = std::make_unique<BackboardUart>(u);
  peer_ = std::make_unique<ZovudiPeer>(config_.bb_addr, 8000, 16);
}

Backboard::~Backboard() { stop(); }

uint16_t Backboard::plug_bits() const {
  // EIT slot 3 and a card in slot 5 give 0x28. Cards in slot 16 or above have no bit.
  uint16_t bits = uint16_t(1u << config_.eit_slot);
  for (const auto& c : config_.cards)
    if (c.slot < 16) bits = uint16_t(bits | (1u << c.slot));
  return bits;
}

// If the network side fails, the serial side is already serving and runs until stop() or the
// destructor.
bool Backboard::start(const std::string& link_path) {
  if (config_.uart && !uart_->start(link_path)) return false;
  if (!config_.network) return true;
  // The card's record: keep it and answer 1; the records of the chassis follow from a worker,
  // after the answer, as a backboard does once a card has reported itself.
  peer_->on_frame([this](const Received& r) -> std::optional<Answer> {
    if (r.valid && r.frame.cmd == 0x0101 && r.frame.payload.size() == 1024) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        card_record_ = r.frame.payload;
        // A record without an address falls back to the address it was sent from.
        const uint32_t addr = read_resource(r.frame.payload).ip;
        push_queue_.push_back(addr != 0 ? addr : r.peer);
      }
      cv_.notify_all();
    }
    return std::nullopt;
  });
  if (!peer_->start()) return false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = false;
  }
  pusher_ = std::thread([this] { push_worker(); });
  return true;
}

void Backboard::stop() {
  {
    // Set under mu_, so that the worker cannot miss the wake-up between testing its condition and
    // going to sleep.
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (pusher_.joinable()) pusher_.join();
  peer_->stop();
  uart_->stop();
}

void Backboard::push_worker() {
  for (;;) {
    uint32_t addr;
    {
      std::unique_lock<std::mutex> lk(mu_);
      cv_.wait(lk, [&] { return stop_ || !push_queue_.empty(); });
      // Stopping wins over the queue: addresses still waiting are dropped.
      if (stop_) return;
      addr = push_queue_.front();
      push_queue_.erase(push_queue_.begin());
    }
    // The card answers its own record's send only after our answer: give it a moment to read it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A failed push is neither counted nor queued again; the next record from the card starts
    // another.
    if (push_records(addr)) {
      ++pushes_;
      cv_.notify_all();
    }
  }
}

bool Backboard::push_records(uint32_t addr) {
  auto send = [&](uint16_t cmd, const std::vector<uint8_t>& payload) {
    // A few tries: the card's server takes one request at a time.
    for (int attempt = 0; attempt < 20; ++attempt) {
      {
        std::lock_guard<std::mutex> lk(mu_);
        if (stop_) return false;
      }
      const auto codes = zovudi_send_pieces(config_.bb_addr, addr, 16, cmd, payload);
      // One code per piece is expected, with the piece count rounded up: 1024 bytes make 1 piece,
      // 1401 make 2. Fewer codes mean the send broke off, and the whole payload is sent again.
      if (!codes.empty() && codes.back() == 1 && codes.size() == (payload.size() + 1399) / 1400) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  const uint16_t bits = plug_bits();
  bool ok = send(0x0201, {uint8_t(bits), uint8_t(bits >> 8)});
  // send() stands before && so that one failure does not keep the remaining records from going
  // out.
  for (const auto& c : config_.cards) ok = send(0x0101, resource_record(c)) && ok;
  CardRecord own;
  own.slot = 16;
  own.board_type = kBoardBackboard;
  own.function_type = 1;
  own.ip = config_.bb_addr;
  own.language = 1;
  own.descriptor = "SIM-BACKBOARD";
  ok = send(0x0101, resource_record(own)) && ok;
  return ok;
}

std::vector<uint8_t> Backboard::card_record() const {
  std::lock_guard<std::mutex> lk(mu_);
  return card_record_;
}

// n is a total since construction, so a push completed before the call counts.
bool Backboard::wait_pushed(unsigned n, int timeout_ms) const {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return pushes_.load() >= n; });
}

}  // namespace zt_sim
