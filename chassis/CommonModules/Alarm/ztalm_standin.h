// STAND-IN for the alarm reports until they land: triggers are logged and recorded.
#pragma once
#include <cstddef>
#include <vector>

#include "Common/zt_types.h"

struct ZTALMStandinCall {
  U32 id, active, location, slot, port, channel, ext_len, ext_type;
};

// The record keeps the newest ZTALM_STANDIN_MAX_CALLS raises and clears: a host card that
// runs for days drops the oldest.
constexpr size_t ZTALM_STANDIN_MAX_CALLS = 4096;

std::vector<ZTALMStandinCall> ZTALM_StandinCalls(void);  // oldest first
void ZTALM_StandinClear(void);
