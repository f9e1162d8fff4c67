/*
 * Speaks both ends of the ZOVudi link over TCP, with one frame and at most one answer per
 * connection. The server runs serve on its own thread: it accepts a connection, reads and decodes
 * a frame, picks an answer through next_answer, records the frame and then replies. The client
 * functions encode a frame, send it from a given card address and decode what comes back. The
 * server's script, hook and record are reached from several threads, so mu_ guards them.
 */
#include "zovudi_peer.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

#include "hal/net.h"
#include "sim_bytes.h"

namespace zt_sim {

namespace {

constexpr size_t kHeader = 16;
constexpr size_t kMaxPayload = 1400;

// Reads one frame: the header, then as many bytes as it announces; stops at the end of the
// stream or the time-out.
std::vector<uint8_t> read_frame(int fd, int timeout_ms) {
  std::vector<uint8_t> buf;
  size_t need = kHeader;
  bool sized = false;
  // One deadline covers the whole frame, so a sender that trickles bytes cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (buf.size() < need) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int pr = ::poll(&p, 1, int(left));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) break;
    uint8_t chunk[4096];
    const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, need - buf.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.insert(buf.end(), chunk, chunk + n);
    if (!sized && buf.size() >= kHeader) {
      sized = true;
      const uint32_t len = le32(buf.data() + 12);
      // A length of 5 needs 20 + 5 + 3 padding = 28 bytes. A length over the limit ends the loop
      // with the header alone, which zovudi_decode then rejects as too short.
      need = len <= kMaxPayload ? 20 + len + ((4 - (len & 3)) & 3) : buf.size();
    }
  }
  return buf;
}

// Continues after short sends and gives up silently on an error. MSG_NOSIGNAL keeps a closed
// connection from raising SIGPIPE.
void send_all(int fd, const std::vector<uint8_t>& b) {
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace

// Tries the 200 values 40 to 239 from a random start and takes the first whose marker address can
// be bound, so processes running side by side get different nets. Once one is claimed, later calls
// return it.
uint8_t claim_loopback_net() {
  static std::mutex mu;
  static int held = -1;
  static uint8_t net = 0;
  std::lock_guard<std::mutex> lk(mu);
  if (held >= 0) return net;
  std::mt19937 rng(std::random_device{}() ^ unsigned(::getpid()));
  const unsigned start = rng() % 200;
  for (unsigned i = 0; i < 200; ++i) {
    const uint8_t n = uint8_t(40 + (start + i) % 200);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(9);
    sa.sin_addr.s_addr = htonl(0x7F000000u | uint32_t(n) << 16 | 0xFFFEu);
    // Bound and kept for the life of the process: the mark that N is taken.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      held = fd;
      net = n;
      hal::net::set_loopback_net(n);
      return n;
    }
    ::close(fd);
  }
  // Nothing was claimed, so held stays -1 and a later call tries again.
  return hal::net::loopback_net();
}

// The register starts at the polynomial, not at all ones, so the result differs from mpeg_crc32
// over the same bytes.
uint32_t zovudi_crc(const uint8_t* data, size_t len) { return crc32_msb(data, len, 0x04C11DB7u); }

std::vector<uint8_t> zovudi_encode(const ZovudiFrame& f) {
  std::vector<uint8_t> v;
  v.push_back(f.slot);
  v.push_back(f.res);
  v.push_back(uint8_t(f.cmd));
  v.push_back(uint8_t(f.cmd >> 8));
  put32(v, f.index);
  put32(v, f.count);
  put32(v, uint32_t(f.payload.size()));
  v.insert(v.end(), f.payload.begin(), f.payload.end());
  // Taken before the padding, so it does not cover the zeros between payload and CRC. A 5-byte
  // payload gives 21 bytes, padded to 24, and 28 with the CRC.
  const uint32_t crc = zovudi_crc(v.data(), v.size());
  while (v.size() % 4) v.push_back(0);
  put32(v, crc);
  return v;
}

bool zovudi_decode(const uint8_t* bytes, size_t n, ZovudiFrame& out) {
  if (n < 20) return false;
  const uint32_t len = le32(bytes + 12);
  // The limit is tested first, which keeps 20 + len from wrapping around. The size must match
  // exactly, and out is left alone on failure.
  if (len > kMaxPayload || n != 20 + len + ((4 - (len & 3)) & 3)) return false;
  if (le32(bytes + n - 4) != zovudi_crc(bytes, kHeader + len)) return false;
  out.slot = bytes[0];
  out.res = bytes[1];
  out.cmd = uint16_t(bytes[2] | bytes[3] << 8);
  out.index = le32(bytes + 4);
  out.count = le32(bytes + 8);
  out.payload.assign(bytes + kHeader, bytes + kHeader + len);
  return true;
}

// ---------------------------------------------------------------- server

ZovudiPeer::ZovudiPeer(uint32_t card_addr, uint16_t port, uint8_t answer_slot)
    : addr_(card_addr), port_(port), answer_slot_(answer_slot) {}

ZovudiPeer::~ZovudiPeer() { stop(); }

bool ZovudiPeer::start() {
  if (thread_.joinable()) return true;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (hal::net::bind(listen_fd_, addr_, port_) != 0 || ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

void ZovudiPeer::stop() {
  if (!thread_.joinable()) return;
  // The flag goes first so that serve, woken from accept4 by the shutdown, sees it and leaves. The
  // descriptor is closed after the join because the thread uses it until then. A frame being read
  // can delay the join by up to 5 seconds.
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
}

void ZovudiPeer::script(std::vector<Answer> answers) {
  std::lock_guard<std::mutex> lk(mu_);
  for (auto& a : answers) script_.push_back(std::move(a));
}

void ZovudiPeer::set_default(Answer a) {
  std::lock_guard<std::mutex> lk(mu_);
  default_ = std::move(a);
}

void ZovudiPeer::on_frame(std::function<std::optional<Answer>(const Received&)> f) {
  std::lock_guard<std::mutex> lk(mu_);
  hook_ = std::move(f);
}

std::vector<Received> ZovudiPeer::received() const {
  std::lock_guard<std::mutex> lk(mu_);
  return received_;
}

size_t ZovudiPeer::count() const {
  std::lock_guard<std::mutex> lk(mu_);
  return received_.size();
}

// Here n is the total held since the last clear, not a number of new frames.
bool ZovudiPeer::wait_for(size_t n, int timeout_ms) const {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return received_.size() >= n; });
}

void ZovudiPeer::clear() {
  std::lock_guard<std::mutex> lk(mu_);
  received_.clear();
  script_.clear();
}

Answer ZovudiPeer::next_answer(const Received& r) {
  std::function<std::optional<Answer>(const Received&)> hook;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Copied so that the hook runs without mu_ and may itself call count or received.
    hook = hook_;
  }
  if (hook && r.valid) {
    if (auto a = hook(r)) {
      std::lock_guard<std::mutex> lk(mu_);
      // A hook's answer uses up a scripted one too, so the script stays in step with the frames:
      // if the hook answers the first frame, the second still gets the second entry.
      if (!script_.empty()) script_.pop_front();
      return *a;
    }
  }
  std::lock_guard<std::mutex> lk(mu_);
  if (script_.empty()) return default_;
  Answer a = std::move(script_.front());
  script_.pop_front();
  return a;
}

void ZovudiPeer::serve() {
  while (!stop_) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stop_) break;
      continue;
    }
    Received r;
    r.peer = hal::net::peer_addr(fd);
    r.raw = read_frame(fd, 5000);
    r.valid = zovudi_decode(r.raw.data(), r.raw.size(), r.frame);
    const Answer a = next_answer(r);
    {
      std::lock_guard<std::mutex> lk(mu_);
      // Recorded before the answer goes out, so a client that has its reply finds its frame
      // counted.
      received_.push_back(r);
    }
    cv_.notify_all();
    switch (a.kind) {
      case Answer::Kind::Code: {
        ZovudiFrame ans;
        ans.slot = answer_slot_;
        ans.cmd = a.code;
        ans.count = 1;
        send_all(fd, zovudi_encode(ans));
        break;
      }
      case Answer::Kind::Raw:
        send_all(fd, a.raw);
        break;
      case Answer::Kind::Silent: {
        // Hold the connection until the other side gives up or the peer stops.
        while (!stop_) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 50) > 0) {
            uint8_t b[256];
            if (::recv(fd, b, sizeof b, 0) <= 0) break;
          }
        }
        break;
      }
      case Answer::Kind::Close:
        break;
    }
    ::close(fd);
  }
}

// ---------------------------------------------------------------- client

Reply zovudi_request(uint32_t from, uint32_t to, const std::vector<uint8_t>& bytes, bool end_after_send, int timeout_ms,
                     uint16_t port) {
  Reply r;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return r;
  // The source address is the sender's card address: the server checks it.
  if (hal::net::bind(fd, from, 0) != 0 || hal::net::connect(fd, to, port) != 0) {
    ::close(fd);
    return r;
  }
  // Stays true without an answer, which tells a silent peer from a refused connection.
  r.connected = true;
  send_all(fd, bytes);
  // Shows the server the end of the stream, so a cut-off frame is judged at once instead of after
  // the time-out; the answer can still be read.
  if (end_after_send) ::shutdown(fd, SHUT_WR);
  r.raw = read_frame(fd, timeout_ms);
  r.answered = zovudi_decode(r.raw.data(), r.raw.size(), r.answer);
  ::close(fd);
  return r;
}

Reply zovudi_request(uint32_t from, uint32_t to, const ZovudiFrame& f, uint16_t port) {
  return zovudi_request(from, to, zovudi_encode(f), false, 5000, port);
}

std::vector<uint16_t> zovudi_send_pieces(uint32_t from, uint32_t to, uint8_t slot, uint16_t cmd,
                                         const std::vector<uint8_t>& payload, uint16_t port) {
  std::vector<uint16_t> codes;
  // 3000 bytes make 3 pieces of 1400, 1400 and 200. An empty payload makes none: nothing is sent
  // and the result is empty.
  const size_t pieces = (payload.size() + kMaxPayload - 1) / kMaxPayload;
  for (size_t i = 0; i < pieces; ++i) {
    ZovudiFrame f;
    f.slot = slot;
    f.cmd = cmd;
    f.index = uint32_t(i);
    f.count = uint32_t(pieces);
    const size_t off = i * kMaxPayload;
    f.payload.assign(payload.begin() + off, payload.begin() + std::min(payload.size(), off + kMaxPayload));
    const Reply r = zovudi_request(from, to, f, port);
    // 0 stands for no valid answer; like any code but 1, it ends the sending.
    codes.push_back(r.answered ? r.answer.cmd : 0);
    if (codes.back() != 1) break;
  }
  return codes;
}

}  // namespace zt_sim
