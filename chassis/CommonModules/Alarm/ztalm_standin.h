// STAND-IN for the alarm reports until they land: triggers are logged and recorded.
#pragma once
#include <vector>

#include "Common/zt_types.h"

struct ZTALMStandinCall {
  U32 id, active, location, slot, port, channel, ext_len, ext_type;
};

std::vector<ZTALMStandinCall> ZTALM_StandinCalls(void);
void ZTALM_StandinClear(void);
