// Multi-byte fields in byte buffers, independent of the host's byte order and alignment:
// little-endian for the chassis frames (ZOVudi, UART), big-endian for TS/PSI data and for
// IPv4 addresses kept as four octets. Each getter sits beside its setter.
#pragma once
#include "Common/zt_types.h"

inline U16 get_le16(const U8* p) { return static_cast<U16>(p[0] | (p[1] << 8)); }
inline void put_le16(U8* p, U16 v) {
  p[0] = static_cast<U8>(v);
  p[1] = static_cast<U8>(v >> 8);
}

inline U32 get_le32(const U8* p) {
  return static_cast<U32>(p[0]) | (static_cast<U32>(p[1]) << 8) | (static_cast<U32>(p[2]) << 16) |
         (static_cast<U32>(p[3]) << 24);
}
inline void put_le32(U8* p, U32 v) {
  p[0] = static_cast<U8>(v);
  p[1] = static_cast<U8>(v >> 8);
  p[2] = static_cast<U8>(v >> 16);
  p[3] = static_cast<U8>(v >> 24);
}

inline U16 get_be16(const U8* p) { return static_cast<U16>((p[0] << 8) | p[1]); }
inline void put_be16(U8* p, U16 v) {
  p[0] = static_cast<U8>(v >> 8);
  p[1] = static_cast<U8>(v);
}

inline U32 get_be32(const U8* p) {
  return (static_cast<U32>(p[0]) << 24) | (static_cast<U32>(p[1]) << 16) | (static_cast<U32>(p[2]) << 8) |
         static_cast<U32>(p[3]);
}
inline void put_be32(U8* p, U32 v) {
  p[0] = static_cast<U8>(v >> 24);
  p[1] = static_cast<U8>(v >> 16);
  p[2] = static_cast<U8>(v >> 8);
  p[3] = static_cast<U8>(v);
}
