// Character-set conversions of DVB text. Tables: UNICODE_LanguageTable.cpp (generated).
#include "UNICODE_Language.h"

#include <string.h>

#include "Common/byte_order.h"
#include "UNICODE_LanguageTable.h"

namespace {

// ---- single-byte tables ----

U16 iso8859_to_uc16(U32 u32Part, U8 u8Char) {
  // The tables start at 0xA1, so returning the lower bytes here also keeps the subtraction below
  // from wrapping.
  if (u8Char <= 0xA0) return u8Char;
  const U32 u32Index = u8Char - 0xA1u;
  // The part is checked before it indexes the count and offset arrays. A byte beyond the end of a
  // short table gives 0, which decode_8859 takes as the end of the text.
  if (u32Part >= 16 || u32Index >= LANG_8859_COUNT[u32Part]) return 0;
  return g_aru16LanguageTable[LANG_8859_OFFSET[u32Part] + u32Index];
}

// ISO 8859 part of the selectors 0x01..0x0B (0: bytes taken as Latin-1 values).
constexpr U8 SELECTOR_PART[0x0C] = {0, 5, 6, 7, 8, 9, 10, 11, 0, 13, 14, 15};

// Decodes bytes with one ISO 8859 part (0: Latin-1 values), dropping the control bytes
// 0x01..0x1F and 0x80..0x9F. A byte the part leaves undefined (U+0000) ends the text.
void decode_8859(const U8* pu8Src, U32 u32Part, U16* pu16Dst) {
  U32 o = 0;
  for (const U8* p = pu8Src; *p != 0; ++p) {
    const U8 c = *p;
    if (c < 0x20 || (c >= 0x80 && c <= 0x9F)) continue;
    const U16 u = u32Part == 0 ? c : iso8859_to_uc16(u32Part, c);
    if (u == 0) break;
    // Each input byte gives at most one unit, so the output index never overtakes the input.
    pu16Dst[o++] = u;
  }
  pu16Dst[o] = 0;
}

// ---- default table (ISO/IEC 6937) ----

U16 iso6937_single(U8 u8Char) {
  // The table starts at 0xA8: byte 0xE1 reads entry 0x39. Bytes 0xC0..0xCF are marks and get here
  // only as the base of another mark; they then come back as their own value.
  if (u8Char < 0xA8 || (u8Char >= 0xC0 && u8Char <= 0xCF)) return u8Char;
  return g_aru16Iso6937High[u8Char - 0xA8];
}

// Precomposed letter of mark + base, or the base alone where Unicode has no such letter.
U16 iso6937_compose(U8 u8Mark, U8 u8Base) {
  // The mark is the high byte of the key: mark 0xC2 with base 0x65 looks up 0xC265. The table
  // alternates key and result and must stay sorted by key for the bisection.
  const U16 u16Key = static_cast<U16>(u8Mark << 8 | u8Base);
  U32 lo = 0, hi = LANG_6937_COMPOSE_PAIRS;
  while (lo < hi) {
    const U32 mid = (lo + hi) / 2;
    const U16 k = g_aru16Iso6937Compose[2 * mid];
    if (k == u16Key) return g_aru16Iso6937Compose[2 * mid + 1];
    if (k < u16Key) lo = mid + 1;
    else hi = mid;
  }
  return iso6937_single(u8Base);
}

// ---- two-byte tables ----

struct PairTable {
  const U16* pairs;  // pairs of {key, value} or {value, key}, sorted by code
  U32 count;
  U32 key;  // index of the code inside a pair
  U32 val;  // index of the Unicode value inside a pair
  const U16* by_unicode;  // pair indexes ordered by Unicode value, equal values in table order
  U16 code(U32 i) const { return pairs[2 * i + key]; }
  U16 uni(U32 i) const { return pairs[2 * i + val]; }
};

// The two tables store their pairs in opposite order: here the Unicode value comes first and the
// code second, in BIG5_TABLE the code comes first. The key and val indexes hide this from the
// lookups.
constexpr PairTable GB_TABLE{g_aru16LanguageTable + LANG_GB_OFFSET, LANG_GB_PAIRS, 1, 0, g_aru16GbByUnicode};
constexpr PairTable BIG5_TABLE{g_aru16LanguageTable + LANG_BIG5_OFFSET, LANG_BIG5_PAIRS, 0, 1,
                               g_aru16Big5ByUnicode};

// Bisection over the table sorted by code; a code the table lacks comes back unchanged.
U16 lookup_code(const PairTable& t, U16 u16Code) {
  // The table needs at least one pair, because the first and the last entry are read before any
  // search.
  const U32 n = t.count;
  if (u16Code < t.code(0) || u16Code > t.code(n - 1)) return u16Code;
  if (u16Code == t.code(n - 1)) return t.uni(n - 1);
  U32 lo = 0, hi = n;
  // The loop below never probes entry 0, since mid is at least 1 while hi - lo >= 2; without this
  // test the lowest code would come back unchanged.
  if (t.code(0) == u16Code) return t.uni(0);
  // Throughout the loop code(lo) < u16Code, and code(hi) > u16Code unless hi is still n. Once lo
  // and hi are neighbours no entry lies between them, so the code is missing.
  while (hi - lo >= 2) {
    const U32 mid = (lo + hi) / 2;
    const U16 k = t.code(mid);
    if (k == u16Code) return t.uni(mid);
    if (u16Code < k) hi = mid;
    else lo = mid;
  }
  return u16Code;
}

// The first pair (in table order) of a Unicode value, as a linear search would find it; -1 when
// the table lacks the value.
S32 find_unicode(const PairTable& t, U16 u16Unit) {
  // Finds the first position whose Unicode value is not below the unit. Equal values stand in
  // table order, so this is also the earliest pair when several codes share one character.
  U32 lo = 0, hi = t.count;
  while (lo < hi) {
    const U32 mid = (lo + hi) / 2;
    if (t.uni(t.by_unicode[mid]) < u16Unit) lo = mid + 1;
    else hi = mid;
  }
  // lo equals count when the unit is above every value in the table, so the bound is tested before
  // the entry is read.
  if (lo < t.count && t.uni(t.by_unicode[lo]) == u16Unit) return t.by_unicode[lo];
  return -1;
}

S32 two_byte_to_utf16(const PairTable& t, const U8* pu8Src, U16* pu16Dst) {
  if (pu16Dst == nullptr) return 0;
  if (pu8Src == nullptr) {
    pu16Dst[0] = 0;
    return 0;
  }
  U32 o = 0;
  for (U32 i = 0; pu8Src[i] != 0;) {
    // A byte from 0xA1 takes the next byte with it, whatever its value, unless that is the
    // terminator. A lone high byte at the end is copied as its own value, which keeps i from
    // stepping over the zero.
    if (pu8Src[i] >= 0xA1 && pu8Src[i + 1] != 0) {
      // The first byte is the high half of the code: 0xB0 0xA1 looks up 0xB0A1. A pair the table
      // lacks still yields one unit, the code itself.
      pu16Dst[o++] = lookup_code(t, get_be16(pu8Src + i));
      i += 2;
    } else {
      pu16Dst[o++] = pu8Src[i++];
    }
  }
  pu16Dst[o] = 0;
  return 1;
}

S32 utf16_to_two_byte(const PairTable& t, const U16* pu16Src, S32 s32Count, U8* pu8Dst) {
  if (pu16Src == nullptr || pu8Dst == nullptr) return -1;
  U32 o = 0;
  // Stops at the count or at a zero unit, whichever comes first. No terminator is written, so a
  // caller that needs one clears the buffer beforehand, as web_UTF8ToServiceName does.
  for (S32 i = 0; i < s32Count && pu16Src[i] != 0; ++i) {
    const U16 u = pu16Src[i];
    if (u >= 0x20 && u <= 0x7F) {
      pu8Dst[o++] = static_cast<U8>(u);
      continue;
    }
    const S32 idx = find_unicode(t, u);
    // A character without a code is left out, so the output can be shorter than the input
    // suggests.
    if (idx < 0) continue;
    const U16 code = t.code(static_cast<U32>(idx));
    put_be16(pu8Dst + o, code);
    o += 2;
  }
  return 0;
}

// ---- UTF-8 ----

// Decodes up to s32Max characters (s32Max < 0: no limit) and hands each unit to put.
// 1 at the end of the text or of a sequence cut short, 0 at an invalid lead byte.
template <typename Put>
S32 decode_utf8(const U8* pu8Src, S32 s32Max, Put put) {
  S32 s32Chars = 0;
  U32 i = 0;
  // A limit of 0 decodes nothing, while a negative one means no limit; callers with a count of
  // their own must keep the two apart.
  while (pu8Src[i] != 0 && (s32Max < 0 || s32Chars < s32Max)) {
    const U8 c = pu8Src[i];
    U32 u32Cont;
    U32 u32Value;
    if (c < 0x80) {
      u32Cont = 0;
      u32Value = c;
    } else if ((c & 0xE0) == 0xC0) {
      u32Cont = 1;
      u32Value = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      u32Cont = 2;
      u32Value = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      u32Cont = 3;
      // The lead bits of the forms with four or more bytes would land at bit 18 or higher, outside
      // a 16-bit unit, so they are not collected. F0 9F 98 80 makes 0x1F600 and is handed on as
      // 0xF600.
      u32Value = 0;
    } else if ((c & 0xFC) == 0xF8) {
      u32Cont = 4;
      u32Value = 0;
    } else if ((c & 0xFE) == 0xFC) {
      u32Cont = 5;
      u32Value = 0;
    } else {
      // Reached by 0x80..0xBF, 0xFE and 0xFF in lead position. Units already handed to put stay in
      // the output.
      return 0;
    }
    for (U32 k = 1; k <= u32Cont; ++k) {
      // The bytes are tested in order and the first zero ends the check, so nothing after the
      // terminator is read.
      if (pu8Src[i + k] == 0) return 1;  // cut short by the end of the text
    }
    // Each continuation byte adds six bits: E4 B8 AD gives 0x4, then 0x138, then 0x4E2D.
    for (U32 k = 1; k <= u32Cont; ++k) u32Value = (u32Value << 6) | (pu8Src[i + k] & 0x3Fu);
    // 16 bits: the longer forms keep what their last three continuation bytes carry.
    put(static_cast<U16>(u32Value));
    i += 1 + u32Cont;
    ++s32Chars;
  }
  return 1;
}

// Must agree with put_utf8, because Unicode2Utf8 relies on it to measure the output before
// writing.
U32 utf8_length(U16 u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

U32 put_utf8(U16 u, U8* pu8Dst) {
  if (u < 0x80) {
    pu8Dst[0] = static_cast<U8>(u);
    return 1;
  }
  if (u < 0x800) {
    // Upper five bits first, then the lower six: U+0416 becomes D0 96.
    pu8Dst[0] = static_cast<U8>(0xC0 | (u >> 6));
    pu8Dst[1] = static_cast<U8>(0x80 | (u & 0x3F));
    return 2;
  }
  pu8Dst[0] = static_cast<U8>(0xE0 | (u >> 12));
  pu8Dst[1] = static_cast<U8>(0x80 | ((u >> 6) & 0x3F));
  pu8Dst[2] = static_cast<U8>(0x80 | (u & 0x3F));
  return 3;
}

}  // namespace

// ---- single-byte decoders ----

U16 iso8859_1_conv_to_uc16(U8 c) { return iso8859_to_uc16(1, c); }
U16 iso8859_2_conv_to_uc16(U8 c) { return iso8859_to_uc16(2, c); }
U16 iso8859_3_conv_to_uc16(U8 c) { return iso8859_to_uc16(3, c); }
U16 iso8859_4_conv_to_uc16(U8 c) { return iso8859_to_uc16(4, c); }
U16 iso8859_5_conv_to_uc16(U8 c) { return iso8859_to_uc16(5, c); }
U16 iso8859_6_conv_to_uc16(U8 c) { return iso8859_to_uc16(6, c); }
U16 iso8859_7_conv_to_uc16(U8 c) { return iso8859_to_uc16(7, c); }
U16 iso8859_8_conv_to_uc16(U8 c) { return iso8859_to_uc16(8, c); }
U16 iso8859_9_conv_to_uc16(U8 c) { return iso8859_to_uc16(9, c); }
U16 iso8859_10_conv_to_uc16(U8 c) { return iso8859_to_uc16(10, c); }
U16 iso8859_11_conv_to_uc16(U8 c) { return iso8859_to_uc16(11, c); }
U16 iso8859_13_conv_to_uc16(U8 c) { return iso8859_to_uc16(13, c); }
U16 iso8859_14_conv_to_uc16(U8 c) { return iso8859_to_uc16(14, c); }
U16 iso8859_15_conv_to_uc16(U8 c) { return iso8859_to_uc16(15, c); }

U16 Windows_1251_conv_to_uc16(U8 c) {
  // Entry 0 of the code page belongs to byte 0x80.
  return c < 0x80 ? c : g_aru16LanguageTable[LANG_CP1251_OFFSET + c - 0x80];
}

U16 Windows_1252_conv_to_uc16(U8 c) {
  return c < 0x80 ? c : g_aru16LanguageTable[LANG_CP1252_OFFSET + c - 0x80];
}

// ---- text decoders ----

void Convert_8859_to_U(const U8* pu8Src, U16* pu16Dst) {
  if (pu16Dst == nullptr) return;
  if (pu8Src == nullptr) {
    pu16Dst[0] = 0;
    return;
  }
  const U8 b = pu8Src[0];
  if (b >= 0x01 && b <= 0x1F) {
    if (b <= 0x0B) {
      decode_8859(pu8Src + 1, SELECTOR_PART[b], pu16Dst);
    } else if (b == 0x10) {
      FirstByte10to_U(pu8Src + 1, pu16Dst);
    } else if (b == 0x15) {
      UTF82Unicode(pu8Src + 1, pu16Dst);
    } else if (b == 0x16) {
      decode_8859(pu8Src + 1, 2, pu16Dst);
    } else {
      // The remaining selectors, among them 0x11, 0x13 and 0x14, are read byte by byte as Latin-1
      // values. Callers that want UCS-2, GB2312 or Big5 must therefore branch off before calling
      // this function.
      decode_8859(pu8Src + 1, 0, pu16Dst);
    }
  } else if (b == 0x20) {
    // A first byte of 0x20 is consumed like a selector and does not appear in the output.
    decode_8859(pu8Src + 1, 2, pu16Dst);
  } else {
    // The first byte is already text here, so the pointer is not advanced. An empty text also
    // comes this way and gives an empty result.
    EPGMultiLanguage(pu8Src, pu16Dst);
  }
}

void FirstByte10to_U(const U8* pu8Src, U16* pu16Dst) {
  if (pu16Dst == nullptr) return;
  if (pu8Src == nullptr) {
    pu16Dst[0] = 0;
    return;
  }
  const U8 nn = pu8Src[1];
  // Numbers without a part, such as 0, 12 or 16, fall back to Latin-1 values.
  const U32 u32Part = (nn >= 1 && nn <= 15 && nn != 12) ? nn : 0;
  decode_8859(pu8Src + 2, u32Part, pu16Dst);
}

U32 EPGMultiLanguage(const U8* pu8Src, U16* pu16Dst) {
  if (pu16Dst == nullptr) return 0;
  if (pu8Src == nullptr) {
    pu16Dst[0] = 0;
    return 0;
  }
  const U32 u32Len = static_cast<U32>(strlen(reinterpret_cast<const char*>(pu8Src)));
  U32 o = 0;
  for (U32 i = 0; i < u32Len;) {
    const U8 c = pu8Src[i];
    if (c >= 0xC0 && c <= 0xCF) {
      if (i + 1 >= u32Len) break;  // a mark at the very end gives nothing
      // Mark and base are two input bytes but one output unit. The mark comes first in the input,
      // so it can't be written until the base is known.
      pu16Dst[o++] = iso6937_compose(c, pu8Src[i + 1]);
      i += 2;
    } else {
      pu16Dst[o++] = iso6937_single(c);
      ++i;
    }
  }
  pu16Dst[o] = 0;
  return u32Len;
}

S32 UTF82Unicode(const U8* pu8Src, U16* pu16Dst) {
  if (pu16Dst == nullptr) return 0;
  U32 o = 0;
  S32 s32Ret = 0;
  if (pu8Src != nullptr) s32Ret = decode_utf8(pu8Src, -1, [&](U16 u) { pu16Dst[o++] = u; });
  // The terminator is written on failure too, so the output then holds the characters before the
  // invalid byte.
  pu16Dst[o] = 0;
  return s32Ret;
}

S32 Convert_UTF8_to_U_TaiWan(const U8* pu8Src, S32 s32Count, U16* pu16Dst, S32* ps32OutCount) {
  if (pu8Src == nullptr || pu16Dst == nullptr || ps32OutCount == nullptr) return 0;
  S32 o = 0;
  // A negative count becomes 0, since decode_utf8 would take it as no limit.
  const S32 s32Ret = decode_utf8(pu8Src, s32Count < 0 ? 0 : s32Count, [&](U16 u) {
    // Stores the high byte first on any CPU. No zero unit follows, so the reader depends on the
    // returned count.
    put_be16(reinterpret_cast<U8*>(&pu16Dst[o++]), u);
  });
  *ps32OutCount = o;
  return s32Ret;
}

U16 Convert_GB_to_U(U16 u16Code) { return lookup_code(GB_TABLE, u16Code); }
U16 Convert_BIG5_to_U(U16 u16Code) { return lookup_code(BIG5_TABLE, u16Code); }

S32 ConvertGBToUTF16(const U8* pu8Src, U16* pu16Dst) { return two_byte_to_utf16(GB_TABLE, pu8Src, pu16Dst); }
S32 ConvertBIG5ToUTF16(const U8* pu8Src, U16* pu16Dst) { return two_byte_to_utf16(BIG5_TABLE, pu8Src, pu16Dst); }

S32 Convert_CNCode_to_U(const U8* pu8Src, U16* pu16Dst) {
  if (pu8Src == nullptr || pu16Dst == nullptr) {
    if (pu16Dst != nullptr) pu16Dst[0] = 0;
    return 0;
  }
  const U8 b = pu8Src[0];
  if (b == 0x13) return ConvertGBToUTF16(pu8Src + 1, pu16Dst);
  if (b == 0x14) return ConvertBIG5ToUTF16(pu8Src + 1, pu16Dst);
  if (b >= 0x20) return ConvertGBToUTF16(pu8Src, pu16Dst);
  // Takes the selectors below 0x20 other than 0x13 and 0x14, and the empty text.
  Convert_8859_to_U(pu8Src, pu16Dst);
  return 1;
}

// ---- encoders ----

S32 UCS2_to_UTF8(const U16* pu16Src, U8* pu8Dst) {
  if (pu8Dst == nullptr) return 0;
  U32 o = 0;
  if (pu16Src != nullptr) {
    for (const U16* p = pu16Src; *p != 0; ++p) o += put_utf8(*p, pu8Dst + o);
  }
  pu8Dst[o] = 0;
  return pu16Src != nullptr ? 1 : 0;
}

void set_utf16(U16 u16Unit, U8* pu8Dst, S32* ps32Pos) {
  // Writes no terminator and knows no buffer size: the caller provides up to three free bytes at
  // the position, and utf16_to_utf8 adds the zero after its last call.
  if (pu8Dst == nullptr || ps32Pos == nullptr) return;
  *ps32Pos += static_cast<S32>(put_utf8(u16Unit, pu8Dst + *ps32Pos));
}

S32 utf16_to_utf8(const U16* pu16Src, U8* pu8Dst) {
  if (pu8Dst == nullptr) return 0;
  S32 s32Pos = 0;
  if (pu16Src != nullptr) {
    for (const U16* p = pu16Src; *p != 0; ++p) set_utf16(*p, pu8Dst, &s32Pos);
  }
  pu8Dst[s32Pos] = 0;
  return s32Pos + 1;
}

S32 Unicode2Utf8(U8* pu8Dst, S32 s32DstSize, const U16* pu16Src, S32 s32Count) {
  if (pu8Dst == nullptr || pu16Src == nullptr || s32Count < 0 || s32DstSize < 0) return -1;
  // The whole size is measured first, so a buffer that is too small is refused before any byte is
  // written. Zero units count as characters here and take one byte each.
  U32 u32Need = 0;
  for (S32 i = 0; i < s32Count; ++i) u32Need += utf8_length(pu16Src[i]);
  if (u32Need > static_cast<U32>(s32DstSize)) return -1;
  U32 o = 0;
  for (S32 i = 0; i < s32Count; ++i) o += put_utf8(pu16Src[i], pu8Dst + o);
  return static_cast<S32>(o);
}

S32 Convert_U_to_GB(const U16* pu16Src, S32 s32Count, U8* pu8Dst) {
  return utf16_to_two_byte(GB_TABLE, pu16Src, s32Count, pu8Dst);
}

S32 Convert_U_to_BIG5(const U16* pu16Src, S32 s32Count, U8* pu8Dst) {
  return utf16_to_two_byte(BIG5_TABLE, pu16Src, s32Count, pu8Dst);
}

S32 ConvertUnit_U_to_8859_5(U16 u16Unit, U8* pu8Dst) {
  if (pu8Dst == nullptr) return -1;
  *pu8Dst = 0;
  if (u16Unit <= 0xA0) {
    *pu8Dst = static_cast<U8>(u16Unit);
    return 0;
  }
  const U16* t = g_aru16LanguageTable + LANG_8859_OFFSET[5];
  // Reverse of iso8859_to_uc16 by linear search: entry i stands for byte 0xA1 + i, so a match at
  // index 0x15 gives 0xB6. Without a match the 0 stored above remains.
  for (U32 i = 0; i < LANG_8859_COUNT[5]; ++i) {
    if (t[i] == u16Unit) {
      *pu8Dst = static_cast<U8>(0xA1 + i);
      break;
    }
  }
  return 0;
}

S32 Convert_U_to_8859_5(const U16* pu16Src, S32 s32Count, U8* pu8Dst) {
  if (pu16Src == nullptr || pu8Dst == nullptr || s32Count <= 0) return -1;
  // Does not stop at a zero unit, so the source must have s32Count readable units; those after the
  // text's end simply become zero bytes.
  for (S32 i = 0; i < s32Count; ++i) ConvertUnit_U_to_8859_5(pu16Src[i], &pu8Dst[i]);
  return 0;
}

// ---- detectors ----

BOOL IsGBSimplifiedChinese(const U8* pu8Src) {
  if (pu8Src == nullptr) return FALSE;
  // Looking at one byte more than the limit tells a text of 1024 bytes from a longer one without
  // scanning further.
  const size_t len = strnlen(reinterpret_cast<const char*>(pu8Src), 1025);
  if (len == 0 || len > 1024) return FALSE;
  const U8 b = pu8Src[0];
  if (b < 0x20 && b != 0x13 && b != 0x14) return FALSE;
  for (size_t i = 0; i < len; ++i) {
    // The same threshold at which two_byte_to_utf16 starts a pair.
    if (pu8Src[i] > 0xA0) return TRUE;
  }
  return FALSE;
}

BOOL IsUnicodeCyrillic(const U16* pu16Src) {
  if (pu16Src == nullptr) return FALSE;
  for (const U16* p = pu16Src; *p != 0; ++p) {
    if (*p >= 0x0400 && *p <= 0x04FF) return TRUE;
  }
  return FALSE;
}

BOOL IsUnicodeSimplifiedChinese(const U16* pu16Src) {
  if (pu16Src == nullptr) return FALSE;
  for (const U16* p = pu16Src; *p != 0; ++p) {
    // One unit found in the table is enough, whatever its script. web_UTF8ToServiceName therefore
    // depends on asking IsUnicodeCyrillic first: a text that passes both tests is stored as
    // Cyrillic.
    if (find_unicode(GB_TABLE, *p) >= 0) return TRUE;
  }
  return FALSE;
}

BOOL IsUnicodeTaiwanChinese(const U16* pu16Src) {
  if (pu16Src == nullptr) return FALSE;
  for (const U16* p = pu16Src; *p != 0; ++p) {
    if (find_unicode(BIG5_TABLE, *p) >= 0) return TRUE;
  }
  return FALSE;
}
