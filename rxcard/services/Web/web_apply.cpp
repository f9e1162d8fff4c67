/*
 * Holds one atomic byte, initially 0, behind a getter and a setter.
 */
#include "services/Web/web_apply.h"

#include <atomic>

namespace {
std::atomic<U8> s_u8ApplyFlag{0};
}  // namespace

U8 Web_GetApplyFlag(void) { return s_u8ApplyFlag.load(); }
void Web_SetApplyFlag(U8 u8Flag) { s_u8ApplyFlag.store(u8Flag); }
