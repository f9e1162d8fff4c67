// Software (bit-banged) I2C master on the FPGA's EMIO logic pins: bus 0 SCL 8 / SDA 9, bus 1
// SCL 10 / SDA 11. Needs logic_OpenDevice and I2CSW_Init. Addresses are 7-bit.
// Results: 0; -1 for a null buffer, a zero size or an unknown bus; -2 when a byte is not
// acknowledged (the transaction then ends with a stop).
#pragma once
#include "Common/zt_types.h"

typedef enum { I2CSW_0 = 0, I2CSW_1 = 1 } I2CSW_IDX_T;

typedef enum { GPIO_OUT = 0, GPIO_IN = 1, GPIO_HIGH = 2, GPIO_LOW = 3 } GPIODirectionType;

// Busy wait of us real microseconds on the monotonic clock; returns us.
U32 I2CSW_DelayUs(U32 us);

S32 I2CSW_Init(I2CSW_IDX_T bus);
S32 I2CSW_WriteReg(I2CSW_IDX_T bus, U8 addr, U8 reg, U8 data);
S32 I2CSW_ReadReg(I2CSW_IDX_T bus, U8 addr, U8 reg, U8* out);
S32 I2CSW_WriteSeq(I2CSW_IDX_T bus, U8 addr, const U8* buf, U8 size);
S32 I2CSW_WriteBuf(I2CSW_IDX_T bus, U8 addr, U8 reg, const U8* buf, U8 size);
S32 I2CSW_ReadSeq(I2CSW_IDX_T bus, U8 addr, U8* buf, U8 size);
S32 I2CSW_ReadBuf(I2CSW_IDX_T bus, U8 addr, U8 reg, U8* buf, U8 size);
// Non-standard reads: the register byte is sent after the address in read mode.
S32 I2CSW_ReadRegNonStd(I2CSW_IDX_T bus, U8 addr, U8 reg, U8* out);
S32 I2CSW_ReadBufNonStd(I2CSW_IDX_T bus, U8 addr, U8 reg, U8* buf, U8 size);
