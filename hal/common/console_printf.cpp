/*
 * Formats text into a fixed buffer for the console sink, cutting it after 255 characters.
 */
#include <cstdarg>
#include <cstdio>

#include "hal/sinks.h"

namespace hal {

void console_printf(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  console_write(buf);
}

}  // namespace hal
