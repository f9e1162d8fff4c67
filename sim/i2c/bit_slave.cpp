/*
 * Plays an I2C slave from pin levels alone: each watched level change enters on_level(), which
 * moves a state machine, passes whole bytes to the hub and answers on SDA. Bits are sampled when
 * SCL rises, and SDA is changed when SCL falls, so that the line is steady while the clock is
 * high. After construction the decoder's fields are touched only in on_level() and rely on the pin
 * model's lock. The mutex covers just the event and edge lists, which other threads copy out to
 * print as text or as a VCD trace.
 */
#include "i2c/bit_slave.h"

#include <time.h>

#include <cstdio>

#include "hal/logic_gpio.h"

namespace zt_sim {

namespace {
constexpr uint32_t kEmio = 1;

uint64_t mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::string hex(uint8_t b) {
  char s[3];
  snprintf(s, sizeof s, "%02X", b);
  return s;
}
}  // namespace

I2cBitSlave::I2cBitSlave(I2cHub& hub, int soft_bus)
    : hub_(hub),
      bus_(I2cHub::soft_bus(soft_bus)),
      scl_pin_(soft_bus == 0 ? 8 : 10),
      sda_pin_(soft_bus == 0 ? 9 : 11),
      driver_id_(100 + soft_bus) {
  // The levels are read before the watch exists, so the first change is judged against the real
  // state of the other line.
  scl_ = static_cast<int>(hal::sim_logic_level(kEmio, scl_pin_));
  sda_ = static_cast<int>(hal::sim_logic_level(kEmio, sda_pin_));
  watch_id_ = hal::sim_logic_watch([this](uint32_t type, uint32_t pin, uint32_t level) {
    if (type == kEmio && (pin == scl_pin_ || pin == sda_pin_)) on_level(pin, level);
  });
}

I2cBitSlave::~I2cBitSlave() {
  // The watch goes first so that releasing SDA is no longer decoded; without the release the line
  // would stay pulled low by this driver.
  hal::sim_logic_unwatch(watch_id_);
  hal::sim_logic_drive(driver_id_, kEmio, sda_pin_, false);
}

// The change may come back through the watch. SCL is low whenever on_level() drives, so the nested
// call records an edge and returns.
void I2cBitSlave::drive_sda(bool low) { hal::sim_logic_drive(driver_id_, kEmio, sda_pin_, low); }

// Runs on the master's thread with the pin model's lock held.
void I2cBitSlave::on_level(uint32_t pin, uint32_t level) {
  const int lv = static_cast<int>(level);
  if (pin == scl_pin_) scl_ = lv;
  else sda_ = lv;
  std::unique_lock<std::mutex> lk(mu_);
  edges_.push_back({mono_ns(), scl_, sda_});
  auto event = [&](const std::string& e) { events_.push_back(e); };

  if (pin == sda_pin_) {
    if (scl_ == 0) return;  // data changes while the clock is low
    // A start is accepted in every state and drops a half-received byte. If no stop came since the
    // last start, it is a repeated one.
    if (lv == 0) {          // SDA falls with SCL high: start
      event(in_transaction_ ? "Sr" : "S");
      in_transaction_ = true;
      state_ = State::RecvAddr;
      nbits_ = 0;
      shift_ = 0;
    } else {                // SDA rises with SCL high: stop
      event("P");
      // A stop without a start before it is logged, but the hub hears nothing of it.
      if (in_transaction_) {
        lk.unlock();
        hub_.stop(bus_);
        lk.lock();
      }
      in_transaction_ = false;
      state_ = State::Idle;
    }
    return;
  }

  if (lv == 1) {  // SCL rises: the receiver samples
    if (state_ == State::RecvAddr || state_ == State::RecvData) {
      // The most significant bit comes first: 1,0,0,1,0,1,1,0 builds up 0x96.
      shift_ = static_cast<uint8_t>(shift_ << 1 | (sda_ & 1));
      ++nbits_;
    } else if (state_ == State::MasterAck) {
      master_bit_ = sda_;
    }
    return;
  }

  // SCL falls: the transmitter sets up the next bit.
  lk.unlock();  // the hub and the pin model may call back; events below are added again under the lock
  auto add = [&](const std::string& e) {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(e);
  };
  switch (state_) {
    case State::RecvAddr:
    case State::RecvData:
      // The eighth bit is sampled on a rise and the byte is handled on the fall after it. The fall
      // that follows a start arrives here with nbits_ at 0 and is passed over.
      if (nbits_ < 8) break;
      add(hex(shift_));
      if (state_ == State::RecvAddr) {
        // Bit 0 of the address byte gives the direction: 0x96 writes to address 0x4B, 0x97 reads
        // from it.
        read_mode_ = shift_ & 1u;
        acked_ = hub_.start(bus_, shift_);
      } else {
        acked_ = hub_.write(bus_, shift_);
      }
      add(acked_ ? "A" : "N");
      state_ = State::SlaveAck;
      // SDA stays low through the ninth clock; the next fall, in SlaveAck, lets it go.
      if (acked_) drive_sda(true);
      break;
    case State::SlaveAck:
      drive_sda(false);
      if (!acked_) {
        state_ = State::Ignore;
      } else if (read_mode_) {
        // The byte is fetched now because its top bit must be on the line before the next rise. A
        // 1 is sent by leaving SDA released, a 0 by pulling it low.
        shift_ = hub_.read(bus_);
        add(hex(shift_));
        nbits_ = 0;
        state_ = State::Send;
        drive_sda(!(shift_ & 0x80));
      } else {
        state_ = State::RecvData;
        nbits_ = 0;
        shift_ = 0;
      }
      break;
    case State::Send:
      // nbits_ counts the bits already clocked out. For 0xA0 the first fall makes it 1, and
      // shifting right by 6 yields bit 6, a 0, so SDA is pulled low. After eight bits the line is
      // released for the master's answer.
      ++nbits_;
      if (nbits_ == 8) {
        drive_sda(false);
        state_ = State::MasterAck;
      } else {
        drive_sda(!((shift_ >> (7 - nbits_)) & 1u));
      }
      break;
    case State::MasterAck: {
      // A low SDA asks for another byte. After a high one the slave keeps off the line until the
      // next start, so the master can form a stop.
      const bool ack = master_bit_ == 0;
      add(ack ? "A" : "N");
      hub_.master_ack(bus_, ack);
      if (ack) {
        shift_ = hub_.read(bus_);
        add(hex(shift_));
        nbits_ = 0;
        state_ = State::Send;
        drive_sda(!(shift_ & 0x80));
      } else {
        state_ = State::Ignore;
      }
      break;
    }
    case State::Idle:
    case State::Ignore:
      break;
  }
}

std::vector<std::string> I2cBitSlave::events() const {
  std::lock_guard<std::mutex> lk(mu_);
  return events_;
}

std::string I2cBitSlave::events_text() const {
  std::string s;
  for (const auto& e : events()) s += (s.empty() ? "" : " ") + e;
  return s;
}

std::vector<I2cBitSlave::Edge> I2cBitSlave::edges() const {
  std::lock_guard<std::mutex> lk(mu_);
  return edges_;
}

std::string I2cBitSlave::vcd() const {
  const auto e = edges();
  std::string out =
      "$timescale 1ns $end\n$scope module i2c $end\n$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n"
      "$upscope $end\n$enddefinitions $end\n#0\n1!\n1\"\n";
  if (e.empty()) return out;
  const uint64_t base = e.front().ns;
  constexpr uint64_t kLead = 20000;  // idle bus before the first change
  int scl = 1, sda = 1;
  uint64_t last = 0;
  for (const auto& x : e) {
    // The first change lands at 20000 ns. If a second one has the same clock reading, it is moved
    // to 20001.
    uint64_t t = x.ns - base + kLead;
    if (t <= last) t = last + 1;  // time stamps must increase
    last = t;
    out += "#" + std::to_string(t) + "\n";
    // VCD lists changes only, so a level equal to the previous one is left out; both lines begin
    // at 1.
    if (x.scl != scl) out += std::to_string(x.scl) + "!\n";
    if (x.sda != sda) out += std::to_string(x.sda) + "\"\n";
    scl = x.scl;
    sda = x.sda;
  }
  out += "#" + std::to_string(last + kLead) + "\n";
  return out;
}

void I2cBitSlave::clear() {
  std::lock_guard<std::mutex> lk(mu_);
  events_.clear();
  edges_.clear();
}

}  // namespace zt_sim
