#include "Driver/I2C/i2c_sw.h"

#include <time.h>

#include <mutex>

#include "Driver/GPIO/logic_gpio.h"

namespace {

struct Pins {
  U32 scl, sda;
};
constexpr Pins kPins[2] = {{8, 9}, {10, 11}};

constexpr S32 kOk = 0, kBadArg = -1, kNack = -2;

// One lock for all transactions of both buses, held from start to stop.
std::mutex s_I2CSWMutex;

bool valid_bus(I2CSW_IDX_T bus) { return bus == I2CSW_0 || bus == I2CSW_1; }

U64 monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<U64>(ts.tv_sec) * 1000000000ull + static_cast<U64>(ts.tv_nsec);
}

// Sets a pin to a mode; GPIO_IN also reads it into *level.
void set_pin(U32 pin, GPIODirectionType mode, U32* level = nullptr) {
  switch (mode) {
    case GPIO_OUT:
      break;
    case GPIO_IN: {
      logic_SetGPIO(pin, 1, EMIO);  // open drain: writing 1 releases the line
      U32 v = 1;
      logic_GetGPIO(pin, &v, EMIO);
      if (level) *level = v;
      break;
    }
    case GPIO_HIGH:
      logic_SetGPIO(pin, 1, EMIO);
      break;
    case GPIO_LOW:
      logic_SetGPIO(pin, 0, EMIO);
      break;
  }
}

class Bus {
 public:
  explicit Bus(I2CSW_IDX_T bus) : p_(kPins[bus]) {}

  void start() {
    set_pin(p_.scl, GPIO_HIGH);
    set_pin(p_.sda, GPIO_HIGH);
    I2CSW_DelayUs(2);
    set_pin(p_.sda, GPIO_LOW);
    I2CSW_DelayUs(2);
    set_pin(p_.scl, GPIO_LOW);
    I2CSW_DelayUs(3);
  }

  void stop() {
    set_pin(p_.sda, GPIO_LOW);
    I2CSW_DelayUs(2);
    set_pin(p_.scl, GPIO_HIGH);
    I2CSW_DelayUs(2);
    set_pin(p_.sda, GPIO_HIGH);
  }

  void write_bit(U32 bit) {
    set_pin(p_.scl, GPIO_LOW);
    set_pin(p_.sda, bit ? GPIO_HIGH : GPIO_LOW);
    I2CSW_DelayUs(3);
    set_pin(p_.scl, GPIO_HIGH);
    I2CSW_DelayUs(5);
    set_pin(p_.scl, GPIO_LOW);
    I2CSW_DelayUs(3);
  }

  U32 read_bit() {
    set_pin(p_.scl, GPIO_LOW);
    I2CSW_DelayUs(2);
    set_pin(p_.scl, GPIO_HIGH);
    I2CSW_DelayUs(5);
    U32 level = 1;
    set_pin(p_.sda, GPIO_IN, &level);
    I2CSW_DelayUs(3);
    set_pin(p_.scl, GPIO_LOW);
    return level;
  }

  // Eight bits, most significant first, then the slave's acknowledge; true when acknowledged.
  bool write_byte(U8 byte) {
    for (int i = 7; i >= 0; --i) write_bit((byte >> i) & 1u);
    set_pin(p_.sda, GPIO_IN);
    return read_bit() == 0;
  }

  // Eight bits in, then ACK (more to come) or NACK (last byte).
  U8 read_byte(bool ack) {
    set_pin(p_.sda, GPIO_IN);
    U32 byte = 0;
    for (int i = 0; i < 8; ++i) byte = (byte << 1) | (read_bit() & 1u);
    write_bit(ack ? 0 : 1);
    return static_cast<U8>(byte);
  }

  // The address byte and the bytes of buf; false at the first byte not acknowledged.
  bool write_all(U8 first, const U8* buf, U32 size) {
    if (!write_byte(first)) return false;
    for (U32 i = 0; i < size; ++i)
      if (!write_byte(buf[i])) return false;
    return true;
  }

  void read_all(U8* buf, U32 size) {
    for (U32 i = 0; i < size; ++i) buf[i] = read_byte(i + 1 < size);
  }

 private:
  Pins p_;
};

U8 addr_w(U8 addr) { return static_cast<U8>(addr << 1); }
U8 addr_r(U8 addr) { return static_cast<U8>((addr << 1) | 1u); }

// S, writes of the address byte and the prefix bytes, then (when read_size > 0) an optional
// Sr with the read address and the reads; P in every case.
S32 transaction(I2CSW_IDX_T bus, U8 first, const U8* pre, U32 pre_size, const U8* data, U32 data_size,
                bool restart_read, U8 read_addr, U8* in, U32 in_size) {
  std::lock_guard<std::mutex> lk(s_I2CSWMutex);
  Bus b(bus);
  b.start();
  S32 rc = kOk;
  if (!b.write_all(first, pre, pre_size)) {
    rc = kNack;
  } else {
    for (U32 i = 0; i < data_size && rc == kOk; ++i)
      if (!b.write_byte(data[i])) rc = kNack;
  }
  if (rc == kOk && in_size > 0) {
    if (restart_read) {
      b.start();
      if (!b.write_byte(read_addr)) rc = kNack;
    }
    if (rc == kOk) b.read_all(in, in_size);
  }
  b.stop();
  return rc;
}

}  // namespace

U32 I2CSW_DelayUs(U32 us) {
  const U64 end = monotonic_ns() + static_cast<U64>(us) * 1000u;
  while (monotonic_ns() < end) {
  }
  return us;
}

S32 I2CSW_Init(I2CSW_IDX_T bus) {
  if (!valid_bus(bus)) return kBadArg;
  // The lock itself is set up once for the process; initialising one bus must not reset it
  // under a transaction running on the other.
  std::lock_guard<std::mutex> lk(s_I2CSWMutex);
  set_pin(kPins[bus].scl, GPIO_HIGH);
  set_pin(kPins[bus].sda, GPIO_HIGH);
  return kOk;
}

S32 I2CSW_WriteReg(I2CSW_IDX_T bus, U8 addr, U8 reg, U8 data) {
  if (!valid_bus(bus)) return kBadArg;
  const U8 bytes[2] = {reg, data};
  return transaction(bus, addr_w(addr), bytes, 2, nullptr, 0, false, 0, nullptr, 0);
}

S32 I2CSW_ReadReg(I2CSW_IDX_T bus, U8 addr, U8 reg, U8* out) {
  if (!valid_bus(bus) || out == nullptr) return kBadArg;
  return transaction(bus, addr_w(addr), &reg, 1, nullptr, 0, true, addr_r(addr), out, 1);
}

S32 I2CSW_WriteSeq(I2CSW_IDX_T bus, U8 addr, const U8* buf, U8 size) {
  if (!valid_bus(bus) || buf == nullptr || size == 0) return kBadArg;
  return transaction(bus, addr_w(addr), nullptr, 0, buf, size, false, 0, nullptr, 0);
}

S32 I2CSW_WriteBuf(I2CSW_IDX_T bus, U8 addr, U8 reg, const U8* buf, U8 size) {
  if (!valid_bus(bus) || buf == nullptr || size == 0) return kBadArg;
  return transaction(bus, addr_w(addr), &reg, 1, buf, size, false, 0, nullptr, 0);
}

S32 I2CSW_ReadSeq(I2CSW_IDX_T bus, U8 addr, U8* buf, U8 size) {
  if (!valid_bus(bus) || buf == nullptr || size == 0) return kBadArg;
  return transaction(bus, addr_r(addr), nullptr, 0, nullptr, 0, false, 0, buf, size);
}

S32 I2CSW_ReadBuf(I2CSW_IDX_T bus, U8 addr, U8 reg, U8* buf, U8 size) {
  if (!valid_bus(bus) || buf == nullptr || size == 0) return kBadArg;
  return transaction(bus, addr_w(addr), &reg, 1, nullptr, 0, true, addr_r(addr), buf, size);
}

S32 I2CSW_ReadRegNonStd(I2CSW_IDX_T bus, U8 addr, U8 reg, U8* out) {
  if (!valid_bus(bus) || out == nullptr) return kBadArg;
  return transaction(bus, addr_r(addr), &reg, 1, nullptr, 0, false, 0, out, 1);
}

S32 I2CSW_ReadBufNonStd(I2CSW_IDX_T bus, U8 addr, U8 reg, U8* buf, U8 size) {
  if (!valid_bus(bus) || buf == nullptr || size == 0) return kBadArg;
  return transaction(bus, addr_r(addr), &reg, 1, nullptr, 0, false, 0, buf, size);
}
