// DVB-C/DTMB front-end manager: for each port of a C/DTMB card, the AVL6381 demodulator and the
// MxL608 tuner behind its I2C bypass. Initialisation, lock, lock check and the measured values
// of the status record. Every tuner access runs between bypass on and bypass off under the
// port's AVL6381 lock, so no other thread's demodulator traffic falls between them.
#pragma once
#include "Common/zt_types.h"
#include "Tuner/DVBC/AVL6381/avl6381.h"
#include "Tuner/DVBC/AVL6381/mxl608.h"

struct Avl6381_SearchParams_t {
  U32 dwFrequencyKHz;
  U32 dwSymbolRate;  // kS/s
  U8 ucBandWidthMode;
  U8 ucMode;
  U8 ucPLPMode;
  U8 ucPLPNum;
};

extern const U16 DemodI2CAddr[AVL6381_PORT_NUM];
extern mxl608::AVL_Tuner g_Tuner_608[AVL6381_PORT_NUM];
extern AVL6381_Para global_demod_config;
extern const AVL6381_Para global_demod_config_HW0_16M;

S32 AVL6381TunerInit(U32 port, U8 mode);  // mode 1 DVB-C, 0 DTMB
S32 AVL6381TunerLockSignal(U32 port, const Avl6381_SearchParams_t* pParams);
BOOL AVL6381TunerGetLockStatus(U32 port);
S32 AVL6381TunerGetFECCodeRate(U32 port, U8* pCodeRate);
S32 AVL6381TunerGetSignalQuality(U32 port, S32* pSQI);
S32 AVL6381TunerGetSignalStrength(U32 port, S32* pLevel);
U32 AVL6381TunerGetLockFrequency(U32 port);
S32 AVL6381TunerGetTunFeqOffset(U32 port);
S32 AVL6381TunerGetBER(U32 port, U32* pMantissa, U32* pExponent);
S32 AVL6381TunerGetPER(U32 port, float* pPER);
void AVL6381_GetDVBCSignalInfo(U32 port);
void AVL6381TunerGetChipId(U32 port);

// Test hook: records, lock frequencies and the start-up configuration back to program start.
void Avl6381Manager_ResetForTest(void);
