// eitcard: entry point. Brings the card up in its fixed order and stays in the main loop.
#include <cstdio>

#include "CommonModules/Log/log.h"
#include "hal/clock.h"

int main(int, char**) {
  log_printf("INFO", "SYS", "[%s:%d] eitcard starting, waiting for the backboard", __FUNCTION__, __LINE__);
  for (;;) hal::sleep_ms(300);
}
