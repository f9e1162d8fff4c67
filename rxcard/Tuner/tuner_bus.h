// Opening of the buses of the tuner front end, run once by the receiver application's start-up
// after Tuner_checkType and before the tuner manager starts: the Linux I2C buses 0 and 1 and,
// on a DVB-S2 free-to-air card, the logic GPIO device and both software buses.
#pragma once
#include "Common/zt_types.h"

// 0 when every bus opened; -1 when one failed (logged). Later calls do nothing and give the
// first call's result.
S32 Tuner_OpenBuses(void);
