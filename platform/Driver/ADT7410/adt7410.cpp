/*
 * Reads a temperature sensor through single-byte register transfers on the shared I2C layer. The
 * bus must be opened first; ADT7410_Detect then checks the identity and writes the setpoints
 * itself, after which temperatures can be read.
 */
#include "Driver/ADT7410/adt7410.h"

#include "CommonModules/Log/log.h"
#include "Driver/I2C/i2c.h"

TempErrCode ADT7410_OpenBus(void) {
  i2c_OpenBus(ADT7410_I2C_BUS);
  return ZT_TEMP_SUCCESS;
}

TempErrCode ADT7410_CloseBus(void) {
  i2c_CloseBus(ADT7410_I2C_BUS);
  return ZT_TEMP_SUCCESS;
}

int ADT7410_write(U8 reg, U8 value) {
  // The selected address belongs to the bus descriptor, which other devices may share, so it is
  // set again before each transfer.
  i2c_set_addr(ADT7410_I2C_BUS, ADT7410_I2C_ADDR, 0);
  return i2c_write(ADT7410_I2C_BUS, reg, value);
}

int ADT7410_read(U8 reg, U8* value) {
  i2c_set_addr(ADT7410_I2C_BUS, ADT7410_I2C_ADDR, 0);
  return i2c_read(ADT7410_I2C_BUS, reg, value);
}

S32 ADT7410_Detect(void) {
  U8 id = 0;
  if (ADT7410_read(ADT7410_REG_ID, &id) != 0) return 0;
  // The mask ignores the low three bits, so 0xC8 to 0xCF all match.
  if ((id & 0xF8) == 0xC8) {
    log_printf("INFO", "TEMP", "[%s:%d] I2C device exist!\n", __FUNCTION__, __LINE__);
    ADT7410_Init();
    return 1;
  }
  log_printf("ERROR", "TEMP", "[%s:%d] I2C device  no exist!\n", __FUNCTION__, __LINE__);
  return 0;
}

TempErrCode ADT7410_Init(void) {
  ADT7410_write(ADT7410_REG_THIGH_MSB, 0x28);
  ADT7410_write(ADT7410_REG_THIGH_LSB, 0x00);
  ADT7410_write(ADT7410_REG_TLOW_MSB, 0x85);
  ADT7410_write(ADT7410_REG_TLOW_LSB, 0x00);
  return ZT_TEMP_SUCCESS;
}

TempErrCode ADT7410_GetTemperature(S32* temperature) {
  U8 msb = 0, lsb = 0;
  if (ADT7410_read(ADT7410_REG_TEMP_MSB, &msb) != 0) msb = 0;
  if (ADT7410_read(ADT7410_REG_TEMP_LSB, &lsb) != 0) lsb = 0;
  S32 raw = (static_cast<S32>(msb) << 5) | (lsb >> 3);  // 13 bits, sixteenths of a degree
  // Bit 12 is the sign. MSB 0xE7 with LSB 0 gives 7392, then -800, which is -50 degrees.
  if (raw & 0x1000) raw -= 8192;
  if (temperature) *temperature = raw / 16;  // C division truncates toward zero
  return ZT_TEMP_SUCCESS;
}
