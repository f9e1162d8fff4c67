// rxcard: entry point of the receiver card.
#include "CommonModules/Log/log.h"

int main(int, char**) {
  log_printf("INFO", "SYS", "[%s:%d] rxcard starting", __FUNCTION__, __LINE__);
  return 0;
}
