// Calculations of the DVB-S/S2 front-end manager that need no chip: the SNR correction, the
// code-rate status byte and demodulator state of a signal, the lock-wait poll count by symbol
// rate and the absolute difference used for the tuner's intermediate frequency.
#pragma once
#include "Tuner/DVBS2/AVL6211/avl6211.h"

// Demodulator states the code-rate read leaves.
#define AVL6211_DEMOD_STATE_DVBS2 2
#define AVL6211_DEMOD_STATE_DVBS 3

// Corrected SNR reading, both in 0.01 dB.
U32 _VerifySNRValue(U32 snr);

// The status byte and demodulator state of a signal. Leaves *status alone for a code rate or
// modulation outside the table (a DVB-S2 code rate still sets the state to DVB-S2); an
// unknown DVB-S code rate leaves both alone.
void Avl6211_MapCodeRate(const AVL_DVBSx_SignalInfo* info, U8* status, S32* demod_state);

// Lock-status polls, 10 ms apart, allowed after a lock request at this symbol rate (kS/s).
U32 Avl6211_LockPolls(U32 symbol_rate_ksps);

U32 YRBTUN_TUNEFREQ_ABS(U32 a, U32 b);
