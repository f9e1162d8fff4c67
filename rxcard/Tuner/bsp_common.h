// Pieces shared by the three chip drivers' board support: one message on a Linux I2C bus with
// its length checked, and the POSIX semaphore calls.
#pragma once
#include <semaphore.h>

#include <cerrno>
#include <cstring>

#include "Common/zt_types.h"
#include "Driver/I2C/i2c.h"

namespace tuner_bsp {

// Longest message the I2C services carry (their length is one byte).
constexpr U16 kMaxMessage = 255;

inline bool SizeOk(const U8* buffer, const U16* size) {
  return buffer != nullptr && size != nullptr && *size >= 1 && *size <= kMaxMessage;
}

// Zeroes what the caller asked for, so a refused read never hands over stale bytes.
inline void ZeroRead(U8* buffer, const U16* size) {
  if (buffer != nullptr && size != nullptr) memset(buffer, 0, *size);
}

// One read message on a hardware bus: true when it was acknowledged and read.
inline bool BusRead(U8 bus, U16 address, U8* buffer, const U16* size) {
  if (!SizeOk(buffer, size)) return false;
  return i2c_receive_msg(bus, static_cast<U8>(address), buffer, static_cast<I2C_MSG_LEN_T>(*size)) == 0;
}

inline bool BusWrite(U8 bus, U16 address, const U8* buffer, const U16* size) {
  if (!SizeOk(buffer, size)) return false;
  U8 copy[kMaxMessage];
  memcpy(copy, buffer, *size);
  return i2c_write_msg(bus, static_cast<U8>(address), copy, static_cast<I2C_MSG_LEN_T>(*size)) == 0;
}

inline bool SemInit(sem_t* s) { return s != nullptr && sem_init(s, 0, 1) == 0; }
inline bool SemWait(sem_t* s) {
  if (s == nullptr) return false;
  int rc;
  while ((rc = sem_wait(s)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}
inline bool SemPost(sem_t* s) { return s != nullptr && sem_post(s) == 0; }

}  // namespace tuner_bsp
