// STAND-IN for the ZOVudi client until it lands: records each call and returns a set
// result; nothing is sent.
#include "Comm/ZOVudi_standin.h"

#include <mutex>

#include "Comm/ZOVudi.h"

namespace {
std::mutex g_mu;
std::vector<ZOVudiStandinCall> g_calls;
ztErrCode g_result = 0;

// Both send functions end here, so address and slot calls share one list in call order; to_slot
// tells which kind of number target holds.
ztErrCode record(bool to_slot, U32 target, U32 cmd, const U8* data, U32 len) {
  std::lock_guard<std::mutex> lk(g_mu);
  ZOVudiStandinCall c{to_slot, target, cmd, {}};
  // A null pointer or a zero length leaves data empty, and the call is still recorded.
  if (data && len) c.data.assign(data, data + len);
  g_calls.push_back(std::move(c));
  return g_result;
}
}  // namespace

ztErrCode ZOVudi_SendData(U32 u32IpAddr, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen) {
  return record(false, u32IpAddr, u32Cmd, pu8Data, u32DataLen);
}

ztErrCode ZOVudi_SendData2Slot(U8 u8Slot, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen) {
  return record(true, u8Slot, u32Cmd, pu8Data, u32DataLen);
}

// Returns a copy made under the lock, so later sends do not change what the caller holds.
std::vector<ZOVudiStandinCall> ZOVudi_StandinCalls(void) {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_calls;
}

// Drops the recorded calls only; a result set earlier stays in force.
void ZOVudi_StandinClear(void) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_calls.clear();
}

void ZOVudi_StandinSetResult(ztErrCode code) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_result = code;
}
