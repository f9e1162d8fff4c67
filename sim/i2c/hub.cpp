/*
 * Carries I2C traffic to chip models and logs each bus event with its thread. transfer() runs a
 * whole message list under one lock, while the bytewise calls lock for one step each; both end in
 * the same _locked functions, which need mu_ held. A start chooses the device for its bus, the
 * following bytes go to that device, and a stop clears the bus state. Buses are independent in
 * state but share the lock and the log.
 */
#include "i2c/hub.h"

#include <cstdio>

namespace zt_sim {

namespace {
std::string hex(uint8_t b) {
  char s[3];
  snprintf(s, sizeof s, "%02X", b);
  return s;
}
}  // namespace

I2cHub::I2cHub() { hal::set_i2c_backend(this); }
I2cHub::~I2cHub() { hal::set_i2c_backend(nullptr); }

// The hub keeps a bare pointer and does not own the model, which must live until it is detached. A
// second attach to the same address replaces the first.
void I2cHub::attach(int bus, uint8_t address, I2cDevice* dev) {
  std::lock_guard<std::mutex> lk(mu_);
  devices_[{bus, address}] = dev;
}

// Call this between transactions: an open one holds its own pointer to the device until the next
// start or stop.
void I2cHub::detach(int bus, uint8_t address) {
  std::lock_guard<std::mutex> lk(mu_);
  devices_.erase({bus, address});
}

void I2cHub::inject_nack(int bus, uint8_t address, int at_byte) {
  std::lock_guard<std::mutex> lk(mu_);
  nacks_[{bus, address}] = at_byte;
}

void I2cHub::clear_nacks() {
  std::lock_guard<std::mutex> lk(mu_);
  nacks_.clear();
}

// A chip attached directly wins over one behind a repeater. Otherwise the devices of this bus are
// asked in address order and the first answer counts.
I2cDevice* I2cHub::find(int bus, uint8_t address) const {
  auto it = devices_.find({bus, address});
  if (it != devices_.end()) return it->second;
  for (auto& [key, dev] : devices_)
    if (key.first == bus)
      if (I2cDevice* behind = dev->forward(address)) return behind;
  return nullptr;
}

void I2cHub::note(int bus, const std::string& text) { log_.push_back({bus, std::this_thread::get_id(), text}); }

bool I2cHub::start_locked(int bus, uint8_t address_byte) {
  BusState& b = buses_[bus];
  // Only a stop clears in_transaction, so a new start after an unacknowledged address is still
  // logged as "Sr".
  note(bus, b.in_transaction ? "Sr" : "S");
  note(bus, hex(address_byte));
  b.in_transaction = true;
  b.address = address_byte >> 1;
  b.written = 0;
  b.dev = find(bus, b.address);
  auto nack = nacks_.find({bus, b.address});
  // The device is dropped before its start() is called, so the model never notices the refused
  // address.
  if (nack != nacks_.end() && nack->second == 0) b.dev = nullptr;
  if (b.dev && !b.dev->start(address_byte & 1u)) b.dev = nullptr;
  note(bus, b.dev ? "A" : "N");
  return b.dev != nullptr;
}

bool I2cHub::write_locked(int bus, uint8_t byte) {
  BusState& b = buses_[bus];
  note(bus, hex(byte));
  // Counts data bytes from 1 and begins again at each start. With at_byte 2 the first byte reaches
  // the model and the second is withheld from it; the device stays selected.
  ++b.written;
  bool ack = b.dev != nullptr;
  auto nack = nacks_.find({bus, b.address});
  if (ack && nack != nacks_.end() && nack->second == b.written) ack = false;
  if (ack) ack = b.dev->write(byte);
  note(bus, ack ? "A" : "N");
  return ack;
}

uint8_t I2cHub::read_locked(int bus) {
  BusState& b = buses_[bus];
  // With no device nothing pulls the line low, which reads as all ones.
  const uint8_t v = b.dev ? b.dev->read() : 0xFF;
  note(bus, hex(v));
  return v;
}

// The master's answer is only logged; the model is not told.
void I2cHub::ack_locked(int bus, bool ack) { note(bus, ack ? "A" : "N"); }

void I2cHub::stop_locked(int bus) {
  BusState& b = buses_[bus];
  // Only the device addressed last gets stop(); one left through a repeated start does not.
  if (b.dev) b.dev->stop();
  b = BusState{};
  note(bus, "P");
}

bool I2cHub::start(int bus, uint8_t address_byte) {
  std::lock_guard<std::mutex> lk(mu_);
  return start_locked(bus, address_byte);
}

bool I2cHub::write(int bus, uint8_t byte) {
  std::lock_guard<std::mutex> lk(mu_);
  return write_locked(bus, byte);
}

uint8_t I2cHub::read(int bus) {
  std::lock_guard<std::mutex> lk(mu_);
  return read_locked(bus);
}

void I2cHub::master_ack(int bus, bool ack) {
  std::lock_guard<std::mutex> lk(mu_);
  ack_locked(bus, ack);
}

void I2cHub::stop(int bus) {
  std::lock_guard<std::mutex> lk(mu_);
  stop_locked(bus);
}

bool I2cHub::transfer(int bus, hal::I2cMessage* msgs, size_t count) {
  std::lock_guard<std::mutex> lk(mu_);
  bool ok = true;
  for (size_t m = 0; m < count && ok; ++m) {
    const hal::I2cMessage& msg = msgs[m];
    // No stop is sent between messages, so each one after the first opens with a repeated start.
    ok = start_locked(bus, static_cast<uint8_t>(msg.address << 1 | (msg.read ? 1 : 0)));
    for (uint16_t i = 0; i < msg.len && ok; ++i) {
      if (msg.read) {
        msg.buf[i] = read_locked(bus);
        // The last byte read is answered with a NACK, as I2C masters do to end a read: two bytes
        // log "A", then "N".
        ack_locked(bus, i + 1 < msg.len);
      } else {
        ok = write_locked(bus, msg.buf[i]);
      }
    }
  }
  // Runs after a failure too, so the bus is idle for the next transfer.
  stop_locked(bus);
  return ok;
}

std::vector<I2cEvent> I2cHub::log() const {
  std::lock_guard<std::mutex> lk(mu_);
  return log_;
}

std::string I2cHub::log_text(int bus) const {
  std::lock_guard<std::mutex> lk(mu_);
  std::string s;
  for (const auto& e : log_)
    if (e.bus == bus) s += (s.empty() ? "" : " ") + e.text;
  return s;
}

std::string I2cHub::log_text(int bus, std::thread::id thread) const {
  std::lock_guard<std::mutex> lk(mu_);
  std::string s;
  for (const auto& e : log_)
    if (e.bus == bus && e.thread == thread) s += (s.empty() ? "" : " ") + e.text;
  return s;
}

void I2cHub::clear_log() {
  std::lock_guard<std::mutex> lk(mu_);
  log_.clear();
}

}  // namespace zt_sim
