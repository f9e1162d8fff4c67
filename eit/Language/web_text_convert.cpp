// DVB text <-> UTF-8 for the web and SNMP front ends.
#include "web_text_convert.h"

#include <string.h>

#include <algorithm>

#include "Common/byte_order.h"
#include "UNICODE_Language.h"

namespace {

constexpr U32 NAME_SIZE = 257;       // result text: 256 bytes and a terminating zero
constexpr U32 TEXT_MAX = 256;        // bytes of a source text that a decoder sees
constexpr U32 UCS2_MAX = 256;        // 0x11: bytes after the selector give at most 256 units
constexpr U32 PLAIN_MAX = 32;        // unconverted text without a known table
constexpr U32 UTF8_WORK = 3 * TEXT_MAX + 1;

// One result buffer per thread, with a guard byte that stays zero so a full 257-byte DVB text
// is still terminated.
thread_local U8 s_aru8ServiceName[NAME_SIZE + 1];

}  // namespace

const char* web_StringConvertToUTF8(const U8* pu8Src, U32 u32SrcLen) {
  U8* const pu8Out = s_aru8ServiceName;
  memset(pu8Out, 0, sizeof(s_aru8ServiceName));
  if (pu8Src == nullptr || u32SrcLen == 0) return reinterpret_cast<const char*>(pu8Out);

  // A zeroed copy of the text: zero-terminated, and with room for the 0x10 0x00 nn header.
  U8 aru8Text[TEXT_MAX + 4] = {};
  U16 aru16Ucs2[UCS2_MAX + 1] = {};
  U8 aru8Utf8[UTF8_WORK] = {};
  const U8* pu8Res = aru8Utf8;
  U32 u32ResLen = 0;
  bool bConverted = true;

  const U8 b = pu8Src[0];
  const U32 u32After = u32SrcLen - 1;
  if (b <= 0x0B || b == 0x10) {
    memcpy(aru8Text, pu8Src, std::min(u32SrcLen, TEXT_MAX));
    Convert_8859_to_U(aru8Text, aru16Ucs2);
    utf16_to_utf8(aru16Ucs2, aru8Utf8);
  } else if (b == 0x11) {
    const U32 u32Units = std::min(u32After, 2 * UCS2_MAX) / 2;
    for (U32 i = 0; i < u32Units; ++i) {
      aru16Ucs2[i] = get_be16(pu8Src + 1 + 2 * i);
    }
    UCS2_to_UTF8(aru16Ucs2, aru8Utf8);
  } else if (b == 0x13 || b == 0x14) {
    memcpy(aru8Text, pu8Src + 1, std::min(u32After, TEXT_MAX));
    if (b == 0x13) ConvertGBToUTF16(aru8Text, aru16Ucs2);
    else ConvertBIG5ToUTF16(aru8Text, aru16Ucs2);
    utf16_to_utf8(aru16Ucs2, aru8Utf8);
  } else if (b == 0x15) {
    pu8Res = pu8Src + 1;
    u32ResLen = std::min(u32After, TEXT_MAX);
    bConverted = false;
  } else {
    memcpy(aru8Text, pu8Src, std::min(u32SrcLen, TEXT_MAX));
    if (IsGBSimplifiedChinese(aru8Text)) {
      ConvertGBToUTF16(aru8Text, aru16Ucs2);
      utf16_to_utf8(aru16Ucs2, aru8Utf8);
    } else {
      pu8Res = pu8Src;
      u32ResLen = std::min(u32SrcLen, PLAIN_MAX);
      bConverted = false;
    }
  }
  if (bConverted) u32ResLen = static_cast<U32>(strlen(reinterpret_cast<const char*>(aru8Utf8)));

  const U32 u32Copy = std::min(u32ResLen, NAME_SIZE - 1);
  for (U32 i = 0; i < u32Copy && pu8Res[i] != 0; ++i) {
    const U8 c = pu8Res[i];
    pu8Out[i] = (c < 0x20 || c == 0x7F) ? 0x20 : c;
  }
  return reinterpret_cast<const char*>(pu8Out);
}

const U8* web_UTF8ToServiceName(const U8* pu8Src, U32 u32SrcLen) {
  U8* const pu8Out = s_aru8ServiceName;
  memset(pu8Out, 0, sizeof(s_aru8ServiceName));
  if (pu8Src == nullptr || u32SrcLen == 0) return pu8Out;

  if (std::all_of(pu8Src, pu8Src + u32SrcLen, [](U8 c) { return c >= 0x20 && c <= 0x7F; })) {
    memcpy(pu8Out, pu8Src, std::min(u32SrcLen, NAME_SIZE - 2));
    return pu8Out;
  }

  U8 aru8Text[TEXT_MAX + 1] = {};
  memcpy(aru8Text, pu8Src, std::min(u32SrcLen, TEXT_MAX));
  U16 aru16Ucs2[UCS2_MAX + 1] = {};
  U8 u8Selector = 0x15;
  if (UTF82Unicode(aru8Text, aru16Ucs2) != 0) {
    if (IsUnicodeCyrillic(aru16Ucs2)) u8Selector = 0x01;
    else if (IsUnicodeSimplifiedChinese(aru16Ucs2)) u8Selector = 0x13;
  }
  pu8Out[0] = u8Selector;
  if (u8Selector == 0x13) {
    Convert_U_to_GB(aru16Ucs2, (NAME_SIZE - 1) / 2, pu8Out + 1);
  } else if (u8Selector == 0x01) {
    Convert_U_to_8859_5(aru16Ucs2, NAME_SIZE - 1, pu8Out + 1);
  } else {
    memcpy(pu8Out + 1, pu8Src, std::min(u32SrcLen, NAME_SIZE - 3));
  }
  return pu8Out;
}
