/*
 * Converts an AGC reading to dBm through a fixed table and reports where on it the reading fell.
 * Readings off either end get a constant, the rest are interpolated.
 */
#include "Tuner/signal_level.h"

// Readings must rise strictly from row to row: the search relies on the order, and two equal
// neighbours would make the interpolation divide by zero.
const Signal_Level g_TunerSignalLevelCurve[kSignalLevelRows] = {
    {4525, -92},  {5217, -90},  {6147, -88},  {7194, -86},  {8377, -84},  {9824, -82},  {10893, -80},
    {12273, -78}, {13567, -76}, {14759, -74}, {15898, -72}, {17010, -70}, {18068, -68}, {18973, -66},
    {19863, -64}, {21583, -62}, {22930, -60}, {24185, -58}, {25256, -56}, {26087, -54}, {26966, -52},
    {27932, -50}, {28936, -48}, {29922, -46}, {31028, -44}, {32234, -42}, {33282, -40}, {34503, -38},
    {35715, -36}, {37717, -34}, {39126, -32}, {40157, -30}, {41059, -28}, {41720, -26}, {42756, -24},
    {43020, -22}, {43696, -20}, {44293, -18}, {45051, -16}, {46077, -14}, {47504, -12}, {48922, -10},
    {50182, -8},  {51380, -6},  {52613, -4},  {53438, -2},  {53799, -1},
};

S16 Tuner_SignalLevelToDbm(U32 level, TunerLevelPlace* place) {
  const Signal_Level* c = g_TunerSignalLevelCurve;
  TunerLevelPlace where = TUNER_LEVEL_INSIDE;
  S16 dbm;
  if (level < c[0].SignalLevel) {
    where = TUNER_LEVEL_BELOW;
    dbm = -94;
  } else if (level > c[kSignalLevelRows - 1].SignalLevel) {
    // Past the strongest row the curve has nothing more to say: its last value.
    where = TUNER_LEVEL_ABOVE;
    dbm = c[kSignalLevelRows - 1].SignalDBM;
  } else if (level == c[0].SignalLevel) {
    dbm = c[0].SignalDBM;
  } else {
    unsigned i = 1;
    while (c[i].SignalLevel < level) ++i;
    const S32 dl = S32{c[i].SignalLevel} - c[i - 1].SignalLevel;
    const S32 dd = S32{c[i].SignalDBM} - c[i - 1].SignalDBM;
    // For 5000, between 4525 (-92) and 5217 (-90), 475 * 2 / 692 truncates to 1, giving -91.
    dbm = static_cast<S16>(c[i - 1].SignalDBM + (S32(level) - c[i - 1].SignalLevel) * dd / dl);
  }
  if (place != nullptr) *place = where;
  return dbm;
}
