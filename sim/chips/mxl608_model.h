// The MxL608 silicon tuner as the bus behind its demodulator's bypass sees it: two pages of
// 8-bit registers chosen by register 0x00, a write message being [register][value]..., a read
// being the write {0xFB, register} followed by a one-byte read.
//
// The simulator's reading of what the chip leaves open:
//  - Register 0xFF written 0 is the soft reset: every register of both pages back to 0, page 0,
//    not tuned. The write log survives it.
//  - Register 0x12 (page 0) written 1 starts a tune: bandwidth (0x0F) and frequency word
//    (0x10 low, 0x11 high; Hz = word x 15625) are latched, the frequency is published to the RF
//    scene as the port's tuned frequency and register 0x2B reads 0x03 (RF and reference locked).
//    Written 0 (abort) clears 0x2B.
//  - Once tuned, received power (0x1D, 0x1E) is the level of the scene's carrier within 4 MHz of
//    the tuned frequency, else -100 dBm, in the chip's code (bit 9 for negative levels); before
//    the first tune the two registers read as set.
//  - A read pointer is set only by {0xFB, register}; a read with none set answers 0xFF.
//  - Fault injection: with fail_reads on, the register byte of every {0xFB, register} is left
//    unacknowledged (reads fail, writes still land).
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "i2c/hub.h"
#include "rf/scene.h"

namespace zt_sim {

class Mxl608Model final : public I2cDevice {
 public:
  struct Write {
    uint8_t page, reg, value;
    bool operator==(const Write& o) const { return page == o.page && reg == o.reg && value == o.value; }
  };
  static constexpr uint32_t kHzPerWordStep = 15625;

  Mxl608Model(unsigned port, rf::Scene& scene);

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;
  void stop() override;

  // For tests, from any thread.
  uint8_t reg(uint8_t page, uint8_t r);
  void set_reg(uint8_t page, uint8_t r, uint8_t value);
  std::vector<Write> writes();
  void clear_writes();
  uint32_t tuned_hz();  // 0 until tuned
  uint8_t bandwidth();  // register 0x0F latched at the last tune
  unsigned tunes();
  unsigned resets();
  void fail_reads(bool on);
  // The chip's received-power code for a level in hundredths of a dB.
  static uint16_t PowerCode(int level_centi_db);

 private:
  void Store(uint8_t r, uint8_t value);
  void RefreshPower();

  const unsigned port_;
  rf::Scene& scene_;
  std::mutex mu_;
  std::array<std::array<uint8_t, 256>, 2> regs_{};
  uint8_t page_ = 0;
  std::vector<Write> log_;
  bool reading_ = false;
  int index_ = 0;
  uint8_t first_ = 0;
  uint8_t pointer_ = 0;
  bool pointer_set_ = false;
  bool fail_reads_ = false;
  uint32_t tuned_hz_ = 0;
  uint8_t bandwidth_ = 0;
  unsigned tunes_ = 0;
  unsigned resets_ = 0;
};

}  // namespace zt_sim
