// STAND-IN for the alarm reports until they land: logs each raise or clear and records it;
// nothing is sent to the backboard.
#include "CommonModules/Alarm/ztalm_standin.h"

#include <deque>
#include <mutex>

#include "CommonModules/Alarm/ztalm.h"
#include "CommonModules/Log/log.h"

namespace {
std::mutex g_mu;
std::deque<ZTALMStandinCall> g_calls;  // at most ZTALM_STANDIN_MAX_CALLS, oldest first
}  // namespace

S32 ZTALM_Trigger(U32 u32Id, U32 u32Active, U32 u32Location, U32 u32Slot, U32 u32Port, U32 u32Channel,
                  U32 u32ExtDataLen, U32 u32ExtDataType, const U8*) {
  {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_calls.size() == ZTALM_STANDIN_MAX_CALLS) g_calls.pop_front();
    g_calls.push_back(
        {u32Id, u32Active, u32Location, u32Slot, u32Port, u32Channel, u32ExtDataLen, u32ExtDataType});
  }
  log_printf("INFO", "SYS", "[%s:%d] alarm 0x%x %s, location %u, slot %u\n", __FUNCTION__, __LINE__, u32Id,
             u32Active ? "raised" : "cleared", u32Location, u32Slot);
  return 0;
}

std::vector<ZTALMStandinCall> ZTALM_StandinCalls(void) {
  std::lock_guard<std::mutex> lk(g_mu);
  return {g_calls.begin(), g_calls.end()};
}

void ZTALM_StandinClear(void) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_calls.clear();
}
