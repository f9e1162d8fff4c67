#include "Tuner/tuner_type.h"

#include <atomic>

namespace {
std::atomic<U32> s_tunerType{TUENR_TYPE_UNKNOW};
}

TUNER_TYPE_enum Tuner_GetTunerType(void) { return static_cast<TUNER_TYPE_enum>(s_tunerType.load()); }

void Tuner_SetTunerTypeForTest(TUNER_TYPE_enum type) { s_tunerType.store(type); }
