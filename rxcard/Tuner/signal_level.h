// The RF level curve of the receiver's demodulators: 47 rows {AGC reading, dBm} in rising order
// of reading, and the lookup that turns a reading into dBm. The DVB-C/DTMB driver, the
// DVB-T/T2 manager and the DVB-S/S2 manager each keep their own messages around it.
#pragma once
#include "Common/zt_types.h"

struct Signal_Level {
  U16 SignalLevel;  // AGC reading
  S16 SignalDBM;    // dBm
};

constexpr unsigned kSignalLevelRows = 47;
extern const Signal_Level g_TunerSignalLevelCurve[kSignalLevelRows];

// Where a reading fell on the curve.
enum TunerLevelPlace {
  TUNER_LEVEL_BELOW,   // under the first row: -94 dBm, the caller reports a weak signal
  TUNER_LEVEL_INSIDE,  // first row to last row: interpolated
  TUNER_LEVEL_ABOVE,   // over the last row: the last row's dBm (-1)
};

// dBm of a reading: the first row at or above it, linear interpolation from the row before,
// truncated. place (may be null) says where it fell.
S16 Tuner_SignalLevelToDbm(U32 level, TunerLevelPlace* place);
