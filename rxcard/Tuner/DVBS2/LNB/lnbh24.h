// LNBH24 LNB supply and control chip of the DVB-S/S2 cards: the 13 V / 18 V / off supply of a
// tuner port, its 22 kHz tone and the diagnostic flags, in the chip's single register.
//
// Each field change is a read-modify-write of the register, done under the chip's own lock so
// that two threads changing fields of one supply cannot lose a change. Messages go to the
// console.
#pragma once
#include "Common/zt_types.h"

#define RLNBH24_REGS 0x00
#define LNBH24_NBREGS 1
#define LNBH24_NBFIELDS 8

// Field identifiers: register << 16 | signedness << 8 | mask.
#define FLNBH24_OLF 0x00000001u
#define FLNBH24_OTF 0x00000002u
#define FLNBH24_EN 0x00000004u
#define FLNBH24_VSEL 0x00000008u
#define FLNBH24_LLC 0x00000010u
#define FLNBH24_TEN 0x00000020u
#define FLNBH24_ISEL 0x00000040u
#define FLNBH24_PCL 0x00000080u

#define CHIP_UNSIGNED 0
#define CHIP_SIGNED 1

// Initial register value: PCL, ISEL and VSEL set, the supply off.
#define LNBH24_INIT_VALUE 0xC8

typedef enum : U32 { LNB_TONE_OFF = 0, LNB_TONE_22KHZ = 1 } LNB_ToneState_t;
typedef enum : U32 { VERTICAL = 0, HORIZONTAL = 1, NOPOLARIZATION = 2 } LNB_Polarization_t;
typedef enum : U32 { LNB_STATUS_ON = 0, LNB_STATUS_OFF = 1 } LNB_Power_t;
typedef enum : U32 {
  LNB_STATUS_NORMAL = 0,
  LNB_STATUS_SHORT_CIRCUIT = 1,
  LNB_STATUS_OVER_TEMPERATURE = 2,
  LNB_STATUS_SHORTCIRCUIT_OVERTEMPERATURE = 3,
} LNB_Status_t;
typedef enum : U32 { LNB_NO_ERR = 0, LNB_ERR = 1 } LNB_Error_t;

#define LNB_I2C_BUS 0  // I2C_0: the supplies of ports 0 and 2 on every card but TUNER_S2_CI

// 8-bit chip addresses by tuner port; 0: the port has no supply controller of its own.
extern const U8 LNB_I2C_ADDR[8];
extern const U8 S2CI_LNB_I2C_ADDR[4];

U8 ChipGetFieldMask(U32 field);
U8 ChipGetFieldSign(U32 field);
U8 ChipGetFieldPosition(U8 mask);
U8 ChipGetFieldBits(U8 mask, U8 position);

// One byte read from the chip (the register address is not sent); *bus_result is the bus
// operation's result (non-zero on failure, and for a port without a controller).
U8 ChipGetOneRegister(S32* bus_result, U32 portIndex, U8 chip_address, U16 reg);
// One byte written to the chip; 0.
S32 ChipSetOneRegister(S32* bus_result, U32 portIndex, U8 chip_address, U16 reg, U8 data);
// Read-modify-write of one field; the write's bus result, or the read's when the read failed
// (nothing is then written); non-zero without a bus transaction for a port without a controller.
S32 ChipSetField(U32 portIndex, U32 field, S32 value);

// A port without a supply controller (an odd port, or a port the card does not have) makes no
// bus transaction and prints nothing: Init gives LNB_NO_ERR, SetPower 0, GetPower leaves *power
// as it is, GetStatus gives LNB_ERR. GetPower also leaves *power as it is when its read fails.
LNB_Error_t LNBH24_Init(U32 portIndex);
void LNBH24_SetLnb(U32 portIndex, LNB_ToneState_t tone);
void LNBH24_SetPolarization(U32 portIndex, LNB_Polarization_t polarization);
S32 LNBH24_SetPower(U32 portIndex, LNB_Power_t power);
LNB_Error_t LNBH24_GetPower(U32 portIndex, LNB_Power_t* power);
LNB_Error_t LNBH24_GetStatus(U32 portIndex, LNB_Status_t* status);
