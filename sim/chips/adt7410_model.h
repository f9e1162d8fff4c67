// ADT7410 temperature sensor as seen on its I2C bus (written from the chip's register map):
// an address pointer set by the first byte written, registers read and written at the pointer
// with auto-increment, the temperature as a 13-bit two's-complement count of sixteenths of a
// degree (MSB = bits 12..5, LSB = bits 4..0 in its top five bits), ID 0xCB.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "i2c/hub.h"

namespace zt_sim {

class Adt7410Model final : public I2cDevice {
 public:
  static constexpr uint8_t kAddress = 0x4B;
  Adt7410Model();

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;

  void set_temperature_sixteenths(int sixteenths);
  void set_register(uint8_t reg, uint8_t value);
  uint8_t reg(uint8_t r) const { return regs_[r & 0x0F]; }
  // Registers written, in order.
  const std::vector<uint8_t>& writes() const { return writes_; }

 private:
  std::array<uint8_t, 16> regs_{};
  uint8_t pointer_ = 0;
  bool pointer_next_ = false;  // the next byte written sets the pointer
  std::vector<uint8_t> writes_;
};

}  // namespace zt_sim
