// Base types shared by both cards.
#pragma once
#include <stdint.h>

typedef uint8_t U8;
typedef uint16_t U16;
typedef uint32_t U32;
typedef int8_t S8;
typedef int16_t S16;
typedef int32_t S32;
typedef uint64_t U64;
typedef int64_t S64;
typedef int BOOL;  // function results only; records never hold a BOOL

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef U32 ztErrCode;  // 0 for success; codes and texts in err.h

#define ZT_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
