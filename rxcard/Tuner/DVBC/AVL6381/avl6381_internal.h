// Pieces shared by the driver's sources: the port check and lock, register access with the
// port's own device address, and the chip registers used by more than one source.
#pragma once
#include "Tuner/DVBC/AVL6381/avl6381.h"

// Takes the port's lock for the rest of the scope; a port outside 0-3 is refused.
#define AVL6381_GUARD(port)                                   \
  AVL6381_PortGuard avl6381_guard_{port};                     \
  if (!avl6381_guard_.ok()) return AVL6381_EC_GENERAL_FAIL

namespace avl6381 {

inline U16 Addr(U32 port) { return gsAVL6381Chip[port].m_SlaveAddr; }
inline U8 Mode(U32 port) { return gsAVL6381Chip[port].m_current_demod_mode; }
inline AVL6381_ErrorCode Rd8(U32 port, U32 reg, U8* v) { return I2C_Read8_6381(port, Addr(port), reg, v); }
inline AVL6381_ErrorCode Rd16(U32 port, U32 reg, U16* v) { return I2C_Read16_6381(port, Addr(port), reg, v); }
inline AVL6381_ErrorCode Rd32(U32 port, U32 reg, U32* v) { return I2C_Read32_6381(port, Addr(port), reg, v); }
inline AVL6381_ErrorCode Wr8(U32 port, U32 reg, U8 v) { return I2C_Write8_6381(port, Addr(port), reg, v); }
inline AVL6381_ErrorCode Wr16(U32 port, U32 reg, U16 v) { return I2C_Write16_6381(port, Addr(port), reg, v); }
inline AVL6381_ErrorCode Wr32(U32 port, U32 reg, U32 v) { return I2C_Write32_6381(port, Addr(port), reg, v); }

// Chip registers
constexpr U32 kCoreReadyWord = 0xA0;         // rs_AVL6381_core_ready_word_iaddr
constexpr U32 kReadyMagic = 0x5AA57FF7;
constexpr U32 kActiveMode = 0x200;           // rs_AVL6381_current_active_mode_iaddr
constexpr U32 kFwCommand = 0x204;            // rc_AVL6381_fw_command_iaddr
constexpr U32 kSdramTestReturn = 0x208;
constexpr U32 kSdramTestResult = 0x20C;
constexpr U32 kSdramConfig = 0x210;
constexpr U32 kSdramTiming0 = 0x214;
constexpr U32 kSdramTiming1 = 0x218;
constexpr U32 kGetConfigFromTps = 0x21F;
constexpr U32 kDemodMode = 0x226;            // rc_AVL6381_demod_mode_caddr
constexpr U32 kCpuDdcSrst = 0x110084;        // hw_AVL6381_cpu_ddc_srst
constexpr U32 kTopSrst = 0x110840;           // hw_AVL6381_c306_top_srst
constexpr U32 kChipId = 0x108004;
constexpr U32 kMpegBusTriEnb = 0x108030;
constexpr U32 kRfagcTriEnb = 0x108034;
constexpr U32 kTunerI2cSrst = 0x118000;
constexpr U32 kTunerI2cCntrl = 0x118004;
constexpr U32 kTunerI2cClkDiv = 0x118018;
constexpr U32 kTunerRptCntrl = 0x11801C;     // hw_AVL6381_tuner_hw_i2c_bit_rpt_cntrl
constexpr U32 kDvbcClksPer2xSymbol = 0x6F4;
constexpr U32 kRomVer = 0x40000;

// DTMB registers used outside its source
constexpr U32 kDtmbLostLock = 0xA5;
constexpr U32 kDtmbPatchVer = 0xF0;
constexpr U32 kDtmbDemodLockStatus = 0x10C;
constexpr U32 kDtmbFixedHeader = 0xAD;
// DVB-C registers used outside its source
constexpr U32 kDvbcSymbolRate = 0x558;
constexpr U32 kDvbcQamMode = 0x584;
constexpr U32 kDvbcLostLock = 0x1A2;
constexpr U32 kDvbcPatchVer = 0x1B0;

// Output set-up shared by initialisation, mode change and wake.
AVL6381_ErrorCode OutputSetup(U32 port);

}  // namespace avl6381
