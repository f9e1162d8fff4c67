/*
 * Plays the receiving end of the routing protocol: frames are refused or joined into messages, and
 * the records of each message are decoded and applied to a route map. The told map follows the
 * records as they come, 0x108 copies it to the pending map, and 0x10F copies pending to effective.
 * The frame callback and the accessors share mu_, and the accessors return copies.
 */
#include "dest_card_peer.h"

#include <algorithm>

namespace zt_sim {

namespace {

// Little-endian fields at the offsets of the routing records.
uint8_t u8(const uint8_t* p, size_t o) { return p[o]; }
uint16_t u16(const uint8_t* p, size_t o) { return static_cast<uint16_t>(p[o] | p[o + 1] << 8); }

constexpr size_t kTsRecord = 448, kProgRecord = 920, kPidRecord = 372, kTableRecord = 1184, kDelRecord = 8;

// Gives the fixed record length of a command, or 0 for one without records to decode. With 0,
// take() reports no records and apply() skips its loop.
size_t RecordSize(uint16_t cmd) {
  switch (cmd) {
    case 0x103: return kTsRecord;
    case 0x104: case 0x10D: case 0x10E: return kProgRecord;
    case 0x105: case 0x10C: return kPidRecord;
    case 0x111: return kTableRecord;
    case 0x106: case 0x107: return kDelRecord;
    default: return 0;
  }
}

RoutedTs DecodeTs(const uint8_t* r) {
  RoutedTs t;
  t.network_id = u16(r, 8);
  t.ts_id = u16(r, 10);
  t.onid = u16(r, 12);
  t.valid = u8(r, 14);
  t.slot = u8(r, 15);
  t.channel = u16(r, 16);
  t.bypass = u8(r, 32);
  t.src_slot = u8(r, 33);
  t.src_channel = u16(r, 34);
  t.nit_index = u16(r, 36);
  t.src_stream = u16(r, 52);
  t.src_port = u8(r, 54);
  return t;
}

RoutedProgramme DecodeProgramme(const uint8_t* r) {
  RoutedProgramme p;
  p.src_slot = u8(r, 9);
  p.src_channel = u16(r, 10);
  p.channel = u16(r, 12);
  p.slot = u8(r, 14);
  p.program_id = u16(r, 20);
  p.service_id = u16(r, 28);
  p.pcr_pid = u16(r, 30);
  p.pmt_pid = u16(r, 32);
  // The length byte is capped at 32, which keeps the name within bytes 48 to 79 of the record
  // whatever was sent.
  const size_t len = std::min<size_t>(u8(r, 46), 32);
  p.name.assign(reinterpret_cast<const char*>(r + 48), len);
  p.service_type = u8(r, 112);
  p.cam = u8(r, 310);
  p.ci_flag = u8(r, 311);
  return p;
}

RoutedPid DecodePid(const uint8_t* r) {
  RoutedPid p;
  p.src_slot = u8(r, 9);
  p.src_channel = u16(r, 10);
  p.slot = u8(r, 12);
  p.channel = u16(r, 14);
  p.program_id = u16(r, 28);
  p.pid_id = u16(r, 30);
  p.pid_type = u8(r, 40);
  p.stream_type = u8(r, 41);
  p.old_pid = u16(r, 42);
  p.pid = u16(r, 44);
  p.cas_id = u16(r, 46);
  p.src_stream = u16(r, 50);
  p.src_ci_pid = u16(r, 242);
  p.src_ci_stream = u16(r, 244);
  return p;
}

RoutedNit DecodeNit(const uint8_t* r) {
  RoutedNit n;
  n.slot = u8(r, 9);
  n.channel = u16(r, 10);
  n.table_type = u8(r, 18);
  n.table_id = u16(r, 22);
  // Capped at 1024, so the section ends at byte 1053 at the latest, inside the 1184-byte record.
  const size_t len = std::min<size_t>(u16(r, 28), 1024);
  n.section.assign(r + 30, r + 30 + len);
  return n;
}

}  // namespace

DestCardPeer::DestCardPeer(uint8_t slot, uint16_t port)
    : slot_(slot), peer_(std::make_unique<ZovudiPeer>(card_addr(slot), port, slot)) {
  // A refusal is erased as it is used, so it hits one frame, and that frame never reaches take().
  // The inner block releases mu_ before take() is called, because take() locks it again and a
  // std::mutex is not recursive.
  peer_->on_frame([this](const Received& r) -> std::optional<Answer> {
    {
      std::lock_guard<std::mutex> lk(mu_);
      const auto it = refuse_.find(r.frame.cmd);
      if (it != refuse_.end()) {
        const uint16_t code = it->second;
        refuse_.erase(it);
        return Answer::with(code);
      }
    }
    take(r);
    return std::nullopt;
  });
}

DestCardPeer::~DestCardPeer() { stop(); }

bool DestCardPeer::start() { return peer_->start(); }
void DestCardPeer::stop() { peer_->stop(); }

void DestCardPeer::refuse_next(uint16_t cmd, uint16_t code) {
  std::lock_guard<std::mutex> lk(mu_);
  // One code is held per command: a second call before the frame arrives replaces the first and
  // does not queue.
  refuse_[cmd] = code;
}

void DestCardPeer::take(const Received& r) {
  const ZovudiFrame& f = r.frame;
  RoutingMessage m;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (f.count > 1) {
      // Pieces of one transfer, joined in order; a piece out of order starts afresh.
      auto& part = partial_[{f.slot, f.cmd}];
      // part.second is the next index expected. Index 0 or an unexpected index drops what was
      // gathered, after which only index 0 passes the next check. With a count of 3, pieces 0, 1,
      // 2 complete the transfer, while 0, 2 leaves nothing gathered until another 0 comes.
      if (f.index == 0 || f.index != part.second) part = {{}, 0};
      if (f.index != part.second) return;
      part.first.insert(part.first.end(), f.payload.begin(), f.payload.end());
      ++part.second;
      if (part.second < f.count) return;
      m.payload = std::move(part.first);
      m.pieces = part.second;
      partial_.erase({f.slot, f.cmd});
    } else {
      m.payload = f.payload;
      m.pieces = 1;
    }
  }
  m.cmd = f.cmd;
  m.sender = f.slot;
  if (!m.payload.empty()) {
    m.count = m.payload[0];
    const size_t size = RecordSize(m.cmd);
    // The count byte is left out of the division, and a trailing part of a record is not counted:
    // 745 payload bytes of command 0x105 give 744 / 372 = 2 records.
    m.records = size == 0 ? 0 : (m.payload.size() - 1) / size;
  }
  // Recording and applying share one lock, so a caller that finds the message in messages() also
  // finds its effect in the maps.
  std::lock_guard<std::mutex> lk(mu_);
  messages_.push_back(m);
  apply(m);
}

// Takes one joined message into the told state (the caller holds mu_). Only the records the
// count byte announces and the payload holds are read.
void DestCardPeer::apply(const RoutingMessage& m) {
  const size_t size = RecordSize(m.cmd);
  const size_t n = std::min<size_t>(m.count, m.records);
  const uint8_t* base = m.payload.empty() ? nullptr : m.payload.data() + 1;
  for (size_t i = 0; size != 0 && i < n; ++i) {
    const uint8_t* r = base + i * size;
    switch (m.cmd) {
      case 0x103: {
        const RoutedTs t = DecodeTs(r);
        // Creates the route if the key is new. A repeated record replaces the TS fields but keeps
        // the programmes, PIDs and NIT sections already told.
        Route& route = told_[{t.src_slot, t.src_channel, t.channel}];
        route.has_ts = true;
        route.ts = t;
        break;
      }
      case 0x104: {
        const RoutedProgramme p = DecodeProgramme(r);
        // A programme may come before its TS record; the route then exists with has_ts false.
        told_[{p.src_slot, p.src_channel, p.channel}].programmes[p.program_id] = p;
        break;
      }
      case 0x105: {
        const RoutedPid p = DecodePid(r);
        auto& pids = told_[{p.src_slot, p.src_channel, p.channel}].pids;
        // Entries are the same when program_id, old_pid and pid_type agree. A record that changes
        // only pid or cas_id thus replaces the earlier entry instead of adding a second.
        const auto same = std::find_if(pids.begin(), pids.end(), [&](const RoutedPid& q) {
          return q.program_id == p.program_id && q.old_pid == p.old_pid && q.pid_type == p.pid_type;
        });
        if (same != pids.end()) *same = p;
        else pids.push_back(p);
        break;
      }
      case 0x111: {
        // Sections add up: a repeated one is stored again, and one that arrives before its TS
        // record joins no route.
        const RoutedNit t = DecodeNit(r);
        // A NIT section names no input channel: it belongs to the TS routed to its channel.
        for (auto& [key, route] : told_)
          if (std::get<0>(key) == m.sender && std::get<2>(key) == t.channel && route.has_ts) route.nits.push_back(t);
        break;
      }
      case 0x106: {
        // Takes away the whole route, and an unknown key changes nothing. The channels sit at
        // offsets 4 and 6 here, but at 2 and 4 in a 0x107 record, which has the programme at 6.
        told_.erase({u8(r, 0), u16(r, 4), u16(r, 6)});
        break;
      }
      case 0x107: {
        const auto it = told_.find({u8(r, 0), u16(r, 2), u16(r, 4)});
        if (it == told_.end()) break;
        const uint16_t prog = u16(r, 6);
        it->second.programmes.erase(prog);
        auto& pids = it->second.pids;
        pids.erase(std::remove_if(pids.begin(), pids.end(), [prog](const RoutedPid& p) { return p.program_id == prog; }),
                   pids.end());
        // A route without a TS goes once its last programme and PID are gone; one with a TS stays
        // even when both are empty.
        if (!it->second.has_ts && it->second.programmes.empty() && pids.empty()) told_.erase(it);
        break;
      }
      default:
        break;
    }
  }
  // Both are whole copies. Records told after 0x108 stay out of the pending map until the next
  // 0x108, and a 0x10F takes whatever the latest 0x108 left there.
  if (m.cmd == 0x108) pending_ = told_;
  if (m.cmd == 0x10F) effective_ = pending_;
}

std::vector<RoutingMessage> DestCardPeer::messages() const {
  std::lock_guard<std::mutex> lk(mu_);
  return messages_;
}

std::vector<uint16_t> DestCardPeer::commands() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<uint16_t> out;
  for (const auto& m : messages_) out.push_back(m.cmd);
  return out;
}

void DestCardPeer::clear_messages() {
  std::lock_guard<std::mutex> lk(mu_);
  messages_.clear();
}

RouteMap DestCardPeer::told() const {
  std::lock_guard<std::mutex> lk(mu_);
  return told_;
}
RouteMap DestCardPeer::pending() const {
  std::lock_guard<std::mutex> lk(mu_);
  return pending_;
}
RouteMap DestCardPeer::effective() const {
  std::lock_guard<std::mutex> lk(mu_);
  return effective_;
}

}  // namespace zt_sim
