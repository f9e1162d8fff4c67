// A recording stand-in for a chip whose model is not written yet: acknowledges its address and
// every byte (unless its port is held in reset), answers reads from a queue of bytes (0 when
// empty) and records each transaction as "W 01 02 03" (bytes written) or "R 02 00" (bytes
// read). A reset empties its queue and is recorded as "reset".
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "chips/port_reset.h"
#include "i2c/hub.h"

namespace zt_sim {

class ProbeChip final : public I2cDevice {
 public:
  explicit ProbeChip(std::string name, const PortReset* reset = nullptr) : name_(std::move(name)), reset_(reset) {}

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void stop() override;

  const std::string& name() const { return name_; }
  void respond(const std::vector<uint8_t>& bytes);
  std::vector<std::string> transactions() const;
  void clear();

 private:
  void close_locked();

  std::string name_;
  ResetWatch reset_;
  mutable std::mutex mu_;  // tests read the record from their own thread
  std::deque<uint8_t> answers_;
  std::vector<std::string> record_;
  std::string current_;
};

}  // namespace zt_sim
