// Tuner type of the card as the tuner manager knows it.
// STAND-IN until the tuner manager determines the type: it answers TUENR_TYPE_UNKNOW unless a
// test has set another value.
#pragma once
#include "Common/zt_types.h"

enum TUNER_TYPE_enum : U32 {
  TUNER_C = 0,
  TUNER_S2_CI = 1,
  TUNER_DTMB = 2,
  TUNER_S2_FTA = 3,
  TUNER_T_OR_T2 = 4,
  TUENR_TYPE_UNKNOW = 6,
};

TUNER_TYPE_enum Tuner_GetTunerType(void);
// Test hook of the stand-in.
void Tuner_SetTunerTypeForTest(TUNER_TYPE_enum type);
