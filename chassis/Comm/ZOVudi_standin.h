// STAND-IN for the ZOVudi client until it lands: the calls are recorded, nothing is sent.
#pragma once
#include <vector>

#include "Common/zt_types.h"

struct ZOVudiStandinCall {
  bool to_slot;  // ZOVudi_SendData2Slot (slot) or ZOVudi_SendData (address)
  U32 target;    // slot or address
  U32 cmd;
  std::vector<U8> data;
};

std::vector<ZOVudiStandinCall> ZOVudi_StandinCalls(void);
void ZOVudi_StandinClear(void);
void ZOVudi_StandinSetResult(ztErrCode code);  // what every later call returns (0 at start)
