#include "Tuner/ber_value.h"

void GetBerValueExpo(U32 value, U32* mantissa, U32* exponent) {
  U32 n = 0;
  while (value > 9) {
    value /= 10;
    ++n;
  }
  if (mantissa != nullptr) *mantissa = value == 0 ? 1 : value;
  if (exponent != nullptr) *exponent = 9 - n;  // at most 9 divisions of a 32-bit value
}
