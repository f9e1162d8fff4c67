// Register operations of the receiver board's FPGA: board and tuner-port facts, tuner reset,
// the CI bus, CAM routing, PID detection, bit rates and the SI insertion buffer.
// Operations that touch several registers are not atomic: callers serialise them, with the
// register lock innermost.
#pragma once
#include "Common/zt_types.h"
#include "Driver/FPGA/fpga.h"

// Registers (those shared with eitcard come from Driver/FPGA/fpga.h).
#define VER_DATE 0x001
#define TEST_REG1 0x002
#define TEST_REG2 0x003
#define TUNER_RESET_REG 0x011
#define TUNER_TYPE_REG 0x012
#define TUNER_NUMBER_REG 0x013
#define TSIP_IP_ADDR 0x10B
#define STR_MMNT_POINT 0x240
#define STR_MMNT_RSID 0x241
#define STR_MMNT_CLR_CC 0x243
#define STR_MMNT_ADDR0 0x244
#define STR_MMNT_PID_RATE 0x245
#define STR_MMNT_PID_CC 0x246
#define STR_MMNT_ADDR1 0x247
#define STR_MMNT_TOTLR 0x248
#define STR_MMNT_EFFER 0x249
#define CI_INT 0x300
#define CI_CDD 0x301
#define CI_POW 0x302
#define CI_RST 0x303
#define CI_SEL 0x304
#define CI_CMD 0x305
#define CI_RDEN 0x306
#define CI_WREN 0x307
#define CI_ADDR 0x308
#define CI_DATA 0x309
#define CI_RDBK 0x30A
#define CI_CLK_PAR 0x30B
#define CI0_BYPASS 0x30C
#define CI1_BYPASS 0x30D
#define CI0_SID_SEL 0x30E
#define CI1_SID_SEL 0x30F
#define CI0_PES_CLR 0x310
#define CI1_PES_CLR 0x311
#define CI_PID_DETECT0_A 0x312
#define CI_PID_DETECT0_B 0x31A
#define CI0_PES_STS 0x322
#define CI1_PES_STS 0x323
#define PSI_CPU_OVER 0x411
#define PSI_CPU_WREN 0x412
#define PSI_CPU_ADDR 0x413
#define PSI_CPU_DATA 0x414
#define PSI_CPU_RDBK 0x415

// Board coding of TUNER_TYPE_REG.
#define TUNER_BOARD_C_OR_DTMB 0
#define TUNER_BOARD_S2 1
#define TUNER_BOARD_S2_FTA 2
#define TUNER_BOARD_T_OR_T2 3

#define CI_POW_ON 1
#define CI_POW_OFF 0
#define IO_READ 4
#define IO_WRITE 5
#define MEM_READ 6
#define MEM_WRITE 7

#define TUNER_TS_INDEX 0xFC      // stream id of tuner port 0; port n is + n
#define TUNER_TS_INDEX_FTA 0xF8  // the same on the DVB-S2 free-to-air board
#define TS_PACKET_BITS 1504u     // one 188-byte packet per period, in bits per second
#define PACKET_LENGTH_ZENTOR_32BIT 49

#define FPGA_TUNER_RESET_HIGH_MS 200u
#define FPGA_TUNER_RESET_LOW_MS 500u
#define FPGA_CI_RESET_HIGH_US 50u
#define FPGA_CI_RESET_LOW_US 20u

extern U8 u8PortNum;

// Board and tuner ports.
void FPGA_Init(void);
U32 FPGA_GetTunerType(void);
void FPGA_CheckPortNumber(void);
U8 FPGA_GetPortNumber(void);
void FPGA_SetTunerReset(U32 port);
void FPGA_setTsipAddr(U32 address);
void FPGA_GetMacAddr(U8* mac);

// CI bus.
void FPGA_readCiInterrupt(U32* status);
void FPGA_checkCiRegister(U32* status);
void FPGA_setCiPower(U32 slot, U32 on);
void FPGA_CiReset(U32 slot);
U32 FPGA_setCiSelect(U32 slot);  // 0, or the refused slot
void FPGA_clearCiSelect(void);
U32 FPGA_CiReadCmd(U32 command);  // 0, or the refused command
void FPGA_CiReadEnable(void);
void FPGA_CiReadDisable(void);
U32 FPGA_CiWriteEnable(U32 command);  // 0, or the refused command
void FPGA_CiWriteDisable(void);
void FPGA_CiWriteAddr(U32 address);
void FPGA_CiWrite(U32 address, U32 data);
void FPGA_CiRead(U32* data);
void FPGA_setCiClk(U32 value);
void FPGA_getCiClk(U32* value);

// CAM routing: "On" sends the slot's stream through the CAM.
void FPGA_setCAM0bypassOn(void);
void FPGA_setCAM0bypassOff(void);
void FPGA_setCAM1bypassOn(void);
void FPGA_setCAM1bypassOff(void);
void FPGA_setCI0Sid(U32 id);
void FPGA_setCI1Sid(U32 id);

// PID detectors of the two CI paths and their PES status.
#define FPGA_PID_DETECT_DECLARE(i)              \
  void FPGA_getCiPidDetect##i##_A(U32* value);  \
  void FPGA_setCiPidDetect##i##_A(const U32* value); \
  void FPGA_getCiPidDetect##i##_B(U32* value);  \
  void FPGA_setCiPidDetect##i##_B(const U32* value);
FPGA_PID_DETECT_DECLARE(0)
FPGA_PID_DETECT_DECLARE(1)
FPGA_PID_DETECT_DECLARE(2)
FPGA_PID_DETECT_DECLARE(3)
FPGA_PID_DETECT_DECLARE(4)
FPGA_PID_DETECT_DECLARE(5)
FPGA_PID_DETECT_DECLARE(6)
FPGA_PID_DETECT_DECLARE(7)
#undef FPGA_PID_DETECT_DECLARE
void FPGA_getCiPesStatus_A(U32* value);
void FPGA_getCiPesStatus_B(U32* value);

// Bit rates in bits per second.
void FPGA_getTunerTotalBitRate(U32 port, U32* rate);
void FPGA_getTunerEffectBitRate(U32 port, U32* rate);
void FPGA_getFTATunerTotalBitRate(U32 port, U32* rate);
void FPGA_getFTATunerEffectBitRate(U32 port, U32* rate);
U32 FPGA_GetPIDBitRate(U32 pid);

// Hands count words to the SI inserter as one unit; nothing for a null buffer. 0.
U32 FPGA_SendSIPacket2Logic(const U32* words, U32 count);
