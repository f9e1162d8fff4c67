/*
 * Keeps a sixteen-register file behind an address pointer. A write start makes the next byte the
 * pointer, and later bytes move through the registers from there.
 */
#include "chips/adt7410_model.h"

namespace zt_sim {

Adt7410Model::Adt7410Model() {
  regs_[0x03] = 0x00;  // configuration
  regs_[0x04] = 0x20;  // T_HIGH 64 degrees
  regs_[0x06] = 0x05;  // T_LOW 10 degrees
  regs_[0x07] = 0x00;
  regs_[0x08] = 0x49;  // T_CRIT 147 degrees
  regs_[0x09] = 0x80;
  regs_[0x0A] = 0x05;  // T_HYST
  regs_[0x0B] = 0xCB;  // manufacturer and revision ID
}

bool Adt7410Model::start(bool read) {
  // A read start leaves pointer_ alone, so it reads from the register a preceding write selected.
  pointer_next_ = !read;
  return true;
}

bool Adt7410Model::write(uint8_t byte) {
  if (pointer_next_) {
    pointer_ = byte & 0x0F;
    pointer_next_ = false;
    return true;
  }
  if (pointer_ != 0x0B && pointer_ > 0x03) {  // temperature, status and ID are read-only
    regs_[pointer_] = byte;
    writes_.push_back(pointer_);
  } else if (pointer_ == 0x03) {
    regs_[pointer_] = byte;
    writes_.push_back(pointer_);
  }
  // Moves on even when the byte was dropped as read-only.
  pointer_ = (pointer_ + 1) & 0x0F;
  return true;
}

uint8_t Adt7410Model::read() {
  const uint8_t v = regs_[pointer_];
  pointer_ = (pointer_ + 1) & 0x0F;
  return v;
}

// 25 degrees is 400 sixteenths (0x190) and gives 0x0C, 0x80; -1 gives 0xFF, 0xF8.
void Adt7410Model::set_temperature_sixteenths(int sixteenths) {
  const unsigned raw = static_cast<unsigned>(sixteenths) & 0x1FFFu;
  regs_[0x00] = static_cast<uint8_t>(raw >> 5);
  regs_[0x01] = static_cast<uint8_t>((raw & 0x1Fu) << 3);
}

void Adt7410Model::set_register(uint8_t reg, uint8_t value) { regs_[reg & 0x0F] = value; }

}  // namespace zt_sim
