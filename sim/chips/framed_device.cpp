/*
 * Gathers the bytes of an I2C write and applies them as one message. start and stop both go
 * through commit, so a repeated start completes the address write before the read that follows
 * uses pointer_. The clocked variant runs the same steps under mu_.
 */
#include "chips/framed_device.h"

#include "hal/clock.h"

namespace zt_sim {

bool FramedDevice::check_reset() {
  if (reset_.reset_since_last_look()) on_reset();
  return !reset_.held();
}

void FramedDevice::on_reset() {
  space_.clear();
  pointer_ = 0;
  message_.clear();
  writing_ = false;
}

void FramedDevice::commit() {
  if (writing_ && message_.size() >= 3) {
    // Bytes 12 34 56 give address 0x123456. With more bytes the rest is stored as data and
    // pointer_ keeps its old value.
    const uint32_t addr = uint32_t{message_[0]} << 16 | uint32_t{message_[1]} << 8 | message_[2];
    if (message_.size() == 3) pointer_ = addr;
    else space_.bus_write(addr, message_.data() + 3, message_.size() - 3);
  }
  message_.clear();
  writing_ = false;
}

bool FramedDevice::start(bool read) {
  // Committing before the reset check means a write interrupted by a reset is wiped by on_reset
  // instead of landing in the cleared registers.
  commit();
  if (!check_reset()) return false;
  writing_ = !read;
  return true;
}

bool FramedDevice::write(uint8_t byte) {
  if (!writing_) return false;
  message_.push_back(byte);
  return true;
}

uint8_t FramedDevice::read() {
  const uint8_t v = space_.bus_read(pointer_);
  pointer_ = (pointer_ + 1) & RegisterSpace::kMask;
  return v;
}

void FramedDevice::stop() { commit(); }

bool ClockedFramedDevice::start(bool read) {
  std::lock_guard<std::mutex> lock(mu_);
  const bool ack = FramedDevice::start(read);
  if (ack) update(hal::now_us());
  return ack;
}

bool ClockedFramedDevice::write(uint8_t byte) {
  std::lock_guard<std::mutex> lock(mu_);
  return FramedDevice::write(byte);
}

uint8_t ClockedFramedDevice::read() {
  std::lock_guard<std::mutex> lock(mu_);
  return FramedDevice::read();
}

void ClockedFramedDevice::stop() {
  std::lock_guard<std::mutex> lock(mu_);
  FramedDevice::stop();
}

}  // namespace zt_sim
