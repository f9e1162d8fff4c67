// The tuner bypass of the AVL6882 and AVL6381: each demodulator can pass its bus through to the
// tuner behind it, which answers at 0x60. One junction per bus sits at 0x60 in the hub and
// hands each transaction to the tuners whose demodulator has its bypass open:
//  - none open: no acknowledge;
//  - one open: that tuner;
//  - two or more open: a bus conflict, counted and described; every open tuner sees the
//    traffic, the address and bytes are acknowledged when any acknowledges and reads are the
//    wired AND of their answers, as on the wire.
// A gate closes when its demodulator's port is reset (held, or reset since it was opened).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "chips/port_reset.h"
#include "i2c/hub.h"

namespace zt_sim {

class BypassGate {
 public:
  BypassGate(I2cDevice* tuner, const PortReset* reset, std::string name)
      : tuner_(tuner), reset_(reset), name_(std::move(name)) {}
  // Set by the demodulator model (its bypass register) or by a test.
  void set_open(bool open);
  bool open() const;
  I2cDevice* tuner() const { return tuner_; }
  void set_tuner(I2cDevice* tuner) { tuner_ = tuner; }  // before traffic: a model in place of a probe
  const std::string& name() const { return name_; }

 private:
  I2cDevice* tuner_;
  const PortReset* reset_;
  std::string name_;
  std::atomic<bool> open_{false};
  std::atomic<uint32_t> opened_generation_{0};
};

class BypassJunction final : public I2cDevice {
 public:
  static constexpr uint8_t kTunerAddress = 0x60;

  void add(BypassGate* gate) { gates_.push_back(gate); }

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void stop() override;

  unsigned conflicts() const { return conflicts_.load(); }
  // "name+name" of the open gates of each conflict, in order (read it once traffic has ended).
  std::vector<std::string> conflict_log() const { return conflict_log_; }

 private:
  std::vector<BypassGate*> gates_;
  std::vector<I2cDevice*> targets_;  // tuners of the transaction under way
  std::atomic<unsigned> conflicts_{0};
  std::vector<std::string> conflict_log_;
};

}  // namespace zt_sim
