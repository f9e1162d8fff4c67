// LNBH24 LNB supply model: one register byte, written and read without a register address.
// Writes set bits 2-7 (EN, VSEL, LLC, TEN, ISEL, PCL); bits 0-1 read back the overload (OLF)
// and over-temperature (OTF) flags a test injects. Each change of the supply state (enable,
// 13/18 V, tone) is logged with the virtual time of the write. The register starts at 0.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "i2c/hub.h"

namespace zt_sim {

class Lnbh24Model final : public I2cDevice {
 public:
  struct Change {
    uint64_t time_us;
    bool enabled;
    bool volts18;
    bool tone;
  };

  bool start(bool read) override;
  bool write(uint8_t byte) override;
  uint8_t read() override;

  uint8_t reg() const;
  void set_reg(uint8_t value);  // as if written (not logged)
  void set_flags(bool overload, bool over_temperature);
  std::vector<Change> changes() const;
  unsigned writes() const;

 private:
  mutable std::mutex mu_;
  uint8_t reg_ = 0;
  uint8_t flags_ = 0;
  unsigned writes_ = 0;
  std::vector<Change> changes_;
};

}  // namespace zt_sim
