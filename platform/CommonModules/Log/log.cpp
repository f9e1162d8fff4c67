// Minimal log core: until the full pipeline is initialised every message is printed with
// the "not initialized" notice.
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "hal/sinks.h"

extern "C" int log_printf(const char* level, const char* module, const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  hal::console_write(std::string(buf) + "\n log module is not initialized\n");
  return 0;
}
