// Driver of the RDA5815M satellite tuner behind each AVL6211 of a DVB-S/S2 card. Every
// register write is a command to the demodulator's I2C repeater.
//
// A write waits for an idle repeater at most RDA5815_IDLE_ASKS times, 1 ms apart, and is
// skipped when the repeater stays busy or its chip does not answer: a failed bus holds the
// caller for a bounded time only. The results of the writes are ORed into the results of
// RDA5815Initial, RDA5815Set and RDA5815Lock, and a lock stops at the first failed write, so
// the caller sees a tuner that was not programmed.
#pragma once
#include "Common/zt_types.h"
#include "Tuner/DVBS2/AVL6211/avl6211.h"

#define TUNER_ADDRESS 0x18
#define Xtal_27M 27
#define RDA5815_PLL_STEP 77672u  // 2^21 / 27, PLL word steps per MHz
#define RDA5815_INIT_WRITES 141
#define RDA5815_IDLE_ASKS 100

typedef struct {
  U8 reg;
  U8 value;
  bool given;  // false: a placeholder for a board value
} RDA5815_InitEntry;

extern const RDA5815_InitEntry RDA5815_InitTable[RDA5815_INIT_WRITES];

AVL_DVBSx_ErrorCode RDA5815WriteReg(U32 u32Port, U8 reg, U8 value, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode RDA5815Initial(U32 u32Port, AVL_DVBSx_Chip* pAVLChip);
U8 RDA5815Set(U32 u32Port, U32 fPLL, U32 fSym, AVL_DVBSx_Chip* pAVLChip);
U32 RDA5815Lock(U32 u32Port, U32 fPLL, U32 fSym, AVL_DVBSx_Chip* pAVLChip);

// The filter bandwidth in MHz for a symbol rate in kS/s (4 to 40).
U32 RDA5815Bandwidth(U32 fSym);
