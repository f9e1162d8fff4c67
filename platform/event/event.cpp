/*
 * Creates, waits on and signals eventfd counters, so that one thread can wake another through a
 * plain descriptor.
 */
#include "event/event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "CommonModules/Log/log.h"

S32 Event_CreateFd(void) { return eventfd(0, EFD_SEMAPHORE | EFD_CLOEXEC); }

S32 Event_Read(S32 fd) {
  uint64_t u64Value = 0;
  // An eventfd transfers exactly 8 bytes; any other result, an interrupted wait included, is
  // reported as -1.
  if (read(fd, &u64Value, sizeof u64Value) != static_cast<ssize_t>(sizeof u64Value)) return -1;
  return 0;
}

S32 Event_Write(S32 fd) {
  const uint64_t u64Value = 1;
  if (write(fd, &u64Value, sizeof u64Value) != static_cast<ssize_t>(sizeof u64Value)) {
    log_printf("ERROR", "SYS", "[%s:%d] Error: call write failed!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  return 0;
}
