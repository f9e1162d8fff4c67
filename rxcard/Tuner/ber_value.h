// A rate in units of 10^-9 as one significant digit and a power of ten, the form the
// front-end managers report error rates in.
#pragma once
#include "Common/zt_types.h"

// Divide by 10 while above 9, counting the divisions n: exponent 9 - n, mantissa the digit left
// (1 when it is 0). 123456 gives 1 and 4; 0 gives 1 and 9.
void GetBerValueExpo(U32 value, U32* mantissa, U32* exponent);
