// Steps every body-reading request of the log, maintenance and debug pages shares, and the
// conversions of JSON numbers into the card's integer types.
#pragma once
#include <cjson/cJSON.h>

#include <cmath>
#include <string>

#include "Common/zt_types.h"

// Response buffer present (else 775), body parsed as JSON (else 774) and token accepted (else
// 774). On 0, *tree holds the parsed body, which the caller deletes.
ztErrCode web_OpenRequest(std::string* out, cJSON** tree, const char* function, int line);

// A number as an unsigned 32-bit integer: the fraction dropped, negative values (and NaN) 0,
// values above 4294967295 cut to 4294967295.
inline U32 web_NumberToU32(double d) {
  if (!(d > 0)) return 0;
  if (d >= 4294967295.0) return 4294967295u;
  return static_cast<U32>(d);
}

// The low 8 bits of a number's integer part (two's complement for negative values); 0 for a
// value that is not finite.
inline int web_NumberLowByte(double d) {
  if (!std::isfinite(d)) return 0;
  double m = std::fmod(std::trunc(d), 256.0);
  if (m < 0) m += 256.0;
  return static_cast<int>(m);
}
