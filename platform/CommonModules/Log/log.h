// Logging entry of eitcard: level name, module name, printf format.
#pragma once
#include "Common/zt_types.h"

#ifdef __cplusplus
extern "C" {
#endif

int log_printf(const char* level, const char* module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
