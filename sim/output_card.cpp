/*
 * Receives stream units on a thread of its own, checks their headers and appends the packets to
 * one file per channel. start() opens the socket and launches run(), which hands each datagram to
 * take(); stop() ends the thread and closes the files. One mutex guards the statistics, error
 * texts, counts and files, and the getters return copies made under it, so they can be called
 * while data arrives.
 */
#include "output_card.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "hal/clock.h"
#include "hal/net.h"

namespace zt_sim {

// The header has six bits for the slot, and the EIT card's slot 16 is written there as 63.
OutputCard::OutputCard(uint32_t card_addr, uint8_t eit_slot, std::string dir, uint16_t port)
    : addr_(card_addr), slot_bits_(eit_slot >= 16 ? 63 : eit_slot), dir_(std::move(dir)), port_(port) {}

OutputCard::~OutputCard() { stop(); }

bool OutputCard::start() {
  std::filesystem::create_directories(dir_);
  fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return false;
  // A large buffer lets bursts wait in the kernel while take() is writing files.
  const int rcvbuf = 8 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  timeval tv{0, 20000};  // lets the receiver notice stop()
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (hal::net::bind(fd_, addr_, port_) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // Cleared before the thread exists; after an earlier stop() the new receiver would otherwise
  // quit at once.
  stop_ = false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void OutputCard::stop() {
  // The order matters: the thread uses the socket until it is joined, so the socket and the files
  // are closed only after that. A second call finds nothing left to do.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::lock_guard<std::mutex> lk(mu_);
  for (auto& [ch, f] : files_) fclose(f);
  files_.clear();
}

void OutputCard::run() {
  std::vector<uint8_t> buf(65536);
  while (!stop_) {
    const ssize_t n = hal::net::recvfrom(fd_, buf.data(), buf.size(), 0, nullptr, nullptr);
    if (n < 0) continue;  // time-out: look at the stop flag again
    // An empty datagram gives n = 0 and is passed on too, so take() counts it as bad.
    take(buf.data(), static_cast<size_t>(n));
  }
}

// Needs mu_ held. Only the first 20 texts are kept, so a lasting fault cannot fill the memory.
void OutputCard::note(const std::string& what) {
  if (errors_.size() < 20) errors_.push_back(what);
}

void OutputCard::take(const uint8_t* data, size_t len) {
  std::lock_guard<std::mutex> lk(mu_);
  ++stats_.datagrams;
  // 1372 bytes are 7 units and pass; 1000 bytes are no whole number of units, so none of them is
  // used.
  if (len == 0 || len % kUnit != 0) {
    ++stats_.bad_datagrams;
    note("datagram of " + std::to_string(len) + " bytes");
    return;
  }
  for (size_t off = 0; off < len; off += kUnit) {
    const uint8_t* u = data + off;
    static const uint8_t kSection[5] = {0xFF, 0xFF, 0xFF, 0x00, 0x00};
    static const uint8_t kFiller[5] = {0x00, 0x00, 0x00, 0x00, 0x00};
    const bool filler = memcmp(u + 3, kFiller, 5) == 0;
    // A bad unit is skipped alone, and the others in its datagram are still taken.
    if ((u[0] >> 2) != slot_bits_ || u[2] != 0xC0 || (!filler && memcmp(u + 3, kSection, 5) != 0) ||
        u[8] != 0x47) {
      ++stats_.bad_units;
      char text[96];
      snprintf(text, sizeof text, "unit header %02x %02x %02x %02x %02x %02x %02x %02x sync %02x", u[0], u[1],
               u[2], u[3], u[4], u[5], u[6], u[7], u[8]);
      note(text);
      continue;
    }
    // The channel has ten bits, two of them in the first byte: FD 05 is slot 63, channel 261.
    const uint16_t channel = static_cast<uint16_t>(((u[0] & 3) << 8) | u[1]);
    // The reference points into the map, so the file opened for a channel's first unit serves the
    // later ones. Opening with "wb" empties a file left from an earlier run.
    FILE*& f = files_[channel];
    if (f == nullptr) f = fopen(file_of(channel).c_str(), "wb");
    if (f == nullptr || fwrite(u + 8, 1, kUnit - 8, f) != kUnit - 8) {
      note("cannot write " + file_of(channel));
      continue;
    }
    ++stats_.units;
    if (filler) ++stats_.filler_units;
    ++packets_[channel];
    // A datagram that opens with a present/following section: payload start, pointer 0,
    // table 0x4E or 0x4F.
    if (off == 0 && !filler && (u[9] & 0x40) != 0 && u[12] == 0 && (u[13] == 0x4E || u[13] == 0x4F)) {
      const uint64_t now = hal::now_us();
      const auto last = last_pf_us_.find(channel);
      // The first arrival only sets the time. Arrivals at 0, 2 and 3.5 seconds leave 2000000 as
      // the longest gap.
      if (last != last_pf_us_.end() && now - last->second > longest_pf_[channel])
        longest_pf_[channel] = now - last->second;
      last_pf_us_[channel] = now;
    }
  }
}

std::map<uint16_t, uint64_t> OutputCard::longest_pf_gap_us() const {
  std::lock_guard<std::mutex> lk(mu_);
  return longest_pf_;
}

OutputCard::Stats OutputCard::stats() const {
  std::lock_guard<std::mutex> lk(mu_);
  return stats_;
}

std::vector<std::string> OutputCard::errors() const {
  std::lock_guard<std::mutex> lk(mu_);
  return errors_;
}

std::string OutputCard::file_of(uint16_t channel) const {
  char name[32];
  snprintf(name, sizeof name, "/channel-%03u.ts", static_cast<unsigned>(channel));
  return dir_ + name;
}

std::map<uint16_t, uint64_t> OutputCard::packets() const {
  std::lock_guard<std::mutex> lk(mu_);
  return packets_;
}

// The count is checked before the deadline, so a count already reached succeeds even with a
// time-out of 0. The lock is dropped while sleeping to let take() go on. Counted packets may still
// be in the stdio buffer; stop() flushes them.
bool OutputCard::wait_packets(uint16_t channel, uint64_t n, int timeout_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto it = packets_.find(channel);
      if (it != packets_.end() && it->second >= n) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace zt_sim
