// The web and SNMP front ends' conversions between DVB text (names of output EIT records,
// board descriptors) and UTF-8.
//
// Each returns a result buffer of the calling thread, overwritten by that thread's next call:
// the web server and the SNMP agent convert names at the same time without sharing a buffer.
#pragma once
#include "Common/zt_types.h"

// DVB text of u32SrcLen bytes -> zero-terminated UTF-8 of at most 256 bytes, control
// characters replaced by spaces. No text or a length of 0 gives "".
const char* web_StringConvertToUTF8(const U8* pu8Src, U32 u32SrcLen);

// UTF-8 name of u32SrcLen bytes -> DVB text: plain ASCII without selector; Cyrillic as 0x01 and
// ISO/IEC 8859-5; Simplified Chinese as 0x13 and GB2312; anything else as 0x15 and the UTF-8
// bytes. The buffer holds 257 bytes and is followed by a zero byte.
const U8* web_UTF8ToServiceName(const U8* pu8Src, U32 u32SrcLen);
