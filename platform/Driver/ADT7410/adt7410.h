// ADT7410 temperature sensor on Linux I2C bus 1, address 0x4B.
#pragma once
#include "Common/zt_types.h"

typedef enum { ZT_TEMP_SUCCESS = 0, ZT_TEMP_PARAMS_ERR = 1, ZT_TEMP_SYNC_ERR = 2 } TempErrCode;

#define ADT7410_I2C_BUS 1
#define ADT7410_I2C_ADDR 0x4B

#define ADT7410_REG_TEMP_MSB 0x00
#define ADT7410_REG_TEMP_LSB 0x01
#define ADT7410_REG_THIGH_MSB 0x04
#define ADT7410_REG_THIGH_LSB 0x05
#define ADT7410_REG_TLOW_MSB 0x06
#define ADT7410_REG_TLOW_LSB 0x07
#define ADT7410_REG_ID 0x0B

TempErrCode ADT7410_OpenBus(void);
TempErrCode ADT7410_CloseBus(void);
// Select the sensor, then one byte-data transfer: 0 or -1.
int ADT7410_write(U8 reg, U8 value);
int ADT7410_read(U8 reg, U8* value);
// 1 (and the setpoints written) when the ID register shows an ADT7410, else 0.
S32 ADT7410_Detect(void);
// T_HIGH = 0x2800 (80 degrees C), T_LOW = 0x8500.
TempErrCode ADT7410_Init(void);
// Whole degrees Celsius, truncated toward zero.
TempErrCode ADT7410_GetTemperature(S32* temperature);
