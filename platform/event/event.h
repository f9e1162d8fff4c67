// Wake-up descriptors: eventfds in semaphore mode. Every write is delivered to one read,
// so several wake-ups before the reader runs each give it one pass.
#pragma once
#include "Common/zt_types.h"

// A new descriptor with count 0; -1 on failure.
S32 Event_CreateFd(void);
// Blocks until the count is non-zero and takes one; 0, or -1 when the read failed.
S32 Event_Read(S32 fd);
// Adds one to the count; 0, or -1 (logged) when the write failed.
S32 Event_Write(S32 fd);
