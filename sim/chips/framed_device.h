// A demodulator as the I2C bus sees it (AVL6882, AVL6381, AVL6211 alike): a write message is
// three address bytes, most significant first, then data stored from that address onwards; a
// write of the three address bytes alone sets the read pointer, and reads go on from it.
// Written data reaches the register space when the message ends (stop or repeated start), so
// the space's write hooks see whole writes. Shorter writes change nothing.
// Held in reset, the chip acknowledges nothing; after a reset it has lost its registers and
// pointer (on_reset).
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "chips/port_reset.h"
#include "chips/register_space.h"
#include "i2c/hub.h"

namespace zt_sim {

class FramedDevice : public I2cDevice {
 public:
  explicit FramedDevice(const PortReset* reset = nullptr) : reset_(reset) {}

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void stop() override;

  RegisterSpace& space() { return space_; }
  uint32_t read_pointer() const { return pointer_; }

 protected:
  // Drops the chip's state after a reset; models that keep more extend it.
  virtual void on_reset();
  // Each access first looks at the port's reset.
  bool check_reset();

 private:
  void commit();

  RegisterSpace space_;
  ResetWatch reset_;
  uint32_t pointer_ = 0;
  std::vector<uint8_t> message_;  // bytes of the write under way
  bool writing_ = false;
};

// A framed chip whose state moves with the clock: every bus access holds the model's lock, and
// an acknowledged start first brings the state up to the clock's time.
class ClockedFramedDevice : public FramedDevice {
 public:
  using FramedDevice::FramedDevice;

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void stop() override;

 protected:
  // Works out the state at now (microseconds of the Clock seam); called with mu_ held.
  virtual void update(uint64_t now) = 0;

  std::mutex mu_;  // the model's state and its register space
};

}  // namespace zt_sim
