// The slave side of a software I2C bus: watches the SCL and SDA lines of the logic GPIO pin
// model (EMIO 8/9 for bus 0, 10/11 for bus 1), decodes start, repeated start, stop, bits and
// acknowledges from the levels alone, answers through the hub's chips by pulling SDA low, and
// records every level change with its real time for a VCD trace.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "i2c/hub.h"

namespace zt_sim {

class I2cBitSlave {
 public:
  I2cBitSlave(I2cHub& hub, int soft_bus);
  ~I2cBitSlave();
  I2cBitSlave(const I2cBitSlave&) = delete;
  I2cBitSlave& operator=(const I2cBitSlave&) = delete;

  // Decoded events: "S", "Sr", "P", bytes as two hex digits, "A" or "N" after each byte.
  std::vector<std::string> events() const;
  std::string events_text() const;

  struct Edge {
    uint64_t ns;  // monotonic time of the change
    int scl, sda;  // levels after it
  };
  std::vector<Edge> edges() const;
  // The recorded levels as a VCD file (1 ns steps, signals "SCL" and "SDA").
  std::string vcd() const;
  void clear();

 private:
  enum class State { Idle, RecvAddr, RecvData, SlaveAck, Send, MasterAck, Ignore };
  void on_level(uint32_t pin, uint32_t level);
  void drive_sda(bool low);

  I2cHub& hub_;
  int bus_;
  uint32_t scl_pin_, sda_pin_;
  int driver_id_;
  int watch_id_;
  int scl_ = 1, sda_ = 1;
  State state_ = State::Idle;
  bool in_transaction_ = false;
  bool read_mode_ = false;
  bool acked_ = false;
  int nbits_ = 0;
  uint8_t shift_ = 0;
  int master_bit_ = 1;
  mutable std::mutex mu_;  // events and edges, read by tests on other threads
  std::vector<std::string> events_;
  std::vector<Edge> edges_;
};

}  // namespace zt_sim
