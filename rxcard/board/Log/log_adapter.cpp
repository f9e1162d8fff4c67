// The shared code of both cards logs with level and module names. On the receiver card those
// calls go to the bit-flag logger: ERROR stays ERROR, WARNING becomes ALARM, INFO and DEBUG
// become DEBUG; the module is the bit of the same name, SYS when there is none.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "CommonModules/Log/log.h"
#include "board/Log/log.h"

namespace {

constexpr unsigned kFirstModuleBit = 6;  // entries below name levels and outputs

U32 LevelBit(const char* level) {
  if (level != nullptr && strcmp(level, "ERROR") == 0) return LOG_LEVEL_ERROR;
  if (level != nullptr && strcmp(level, "WARNING") == 0) return LOG_LEVEL_ALARM;
  return LOG_LEVEL_DEBUG;
}

U32 ModuleBit(const char* module) {
  if (module != nullptr && module[0] != '\0') {
    for (unsigned bit = kFirstModuleBit; bit < LOG_NAME_NUM; ++bit)
      if (strcmp(log_NameArrayName[bit], module) == 0) return U32{1} << bit;
  }
  return LOG_MODULE_SYS;
}

}  // namespace

extern "C" int log_printf(const char* level, const char* module, const char* format, ...) {
  char msg[LOG_MSG_LEN];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof msg, format, ap);
  va_end(ap);
  log_printf(LevelBit(level), ModuleBit(module), "%s", msg);
  return 0;
}
