// STAND-IN until the EIT data model lands: the wake-up descriptors and input TS counts that
// the chassis link writes. Removed when the real definitions arrive.
#pragma once
#include <atomic>

#include "Common/zt_types.h"

extern std::atomic<int> EitEventFd[17];
extern std::atomic<U32> u32InputTSNum[17];
