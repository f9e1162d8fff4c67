// Character sets of DVB text (EN 300 468 Annex A): ISO/IEC 8859 parts, the default table
// (ISO/IEC 6937), GB2312, Big5, UCS-2 and UTF-8, with detectors and encoders for the reverse
// direction. Stateless and reentrant; shared by eitcard and rxcard.
//
// UCS-2 text is an array of U16 units ending with a zero unit. Decoders take zero-terminated
// byte text and write at most one unit per input byte plus the terminating zero, so an output
// of strlen(text) + 1 units is always enough. A text that begins with 0x10 is read as the
// three-byte header 0x10 0x00 nn even where its second byte is the terminator, so such a text
// must have four readable bytes (a zeroed buffer of the text's length + 3 gives them).
#pragma once
#include "Common/zt_types.h"

// One byte -> one Unicode value: bytes up to 0xA0 map to themselves, the others through the
// part's table (U+0000 where the part leaves the byte undefined; U+0020 in part 3).
U16 iso8859_1_conv_to_uc16(U8 u8Char);
U16 iso8859_2_conv_to_uc16(U8 u8Char);
U16 iso8859_3_conv_to_uc16(U8 u8Char);
U16 iso8859_4_conv_to_uc16(U8 u8Char);
U16 iso8859_5_conv_to_uc16(U8 u8Char);
U16 iso8859_6_conv_to_uc16(U8 u8Char);
U16 iso8859_7_conv_to_uc16(U8 u8Char);
U16 iso8859_8_conv_to_uc16(U8 u8Char);
U16 iso8859_9_conv_to_uc16(U8 u8Char);
U16 iso8859_10_conv_to_uc16(U8 u8Char);
U16 iso8859_11_conv_to_uc16(U8 u8Char);
U16 iso8859_13_conv_to_uc16(U8 u8Char);
U16 iso8859_14_conv_to_uc16(U8 u8Char);
U16 iso8859_15_conv_to_uc16(U8 u8Char);
// Bytes below 0x80 map to themselves, the others through the code page (U+0000 if undefined).
U16 Windows_1251_conv_to_uc16(U8 u8Char);
U16 Windows_1252_conv_to_uc16(U8 u8Char);

// DVB text with an optional selector byte -> UCS-2.
void Convert_8859_to_U(const U8* pu8Src, U16* pu16Dst);
// The 0x10 0x00 nn form, given from the byte after the selector (0x00, nn, data...).
void FirstByte10to_U(const U8* pu8Src, U16* pu16Dst);
// Default table (ISO/IEC 6937 as EN 300 468 Figure A.1) -> UCS-2; returns the input length.
U32 EPGMultiLanguage(const U8* pu8Src, U16* pu16Dst);
// UTF-8 -> UCS-2; 1, or 0 when an invalid lead byte ended the text.
S32 UTF82Unicode(const U8* pu8Src, U16* pu16Dst);
// The same for at most s32Count characters, each unit stored big-endian in memory;
// *ps32OutCount receives the number of units.
S32 Convert_UTF8_to_U_TaiWan(const U8* pu8Src, S32 s32Count, U16* pu16Dst, S32* ps32OutCount);
// Two-byte code (first byte high) -> Unicode; a code the table lacks comes back unchanged.
U16 Convert_GB_to_U(U16 u16Code);
U16 Convert_BIG5_to_U(U16 u16Code);
// GB2312 or Big5 bytes -> UCS-2; 1, or 0 without text or output.
S32 ConvertGBToUTF16(const U8* pu8Src, U16* pu16Dst);
S32 ConvertBIG5ToUTF16(const U8* pu8Src, U16* pu16Dst);
// DVB text with selector 0x13 (GB2312), 0x14 (Big5) or none (GB2312) -> UCS-2; other selectors
// through Convert_8859_to_U. 1, or 0 without text or output.
S32 Convert_CNCode_to_U(const U8* pu8Src, U16* pu16Dst);

// UCS-2 -> zero-terminated UTF-8, 1 to 3 bytes a unit (3 * units + 1 bytes are enough).
S32 UCS2_to_UTF8(const U16* pu16Src, U8* pu8Dst);                        // 1, or 0 without output
S32 utf16_to_utf8(const U16* pu16Src, U8* pu8Dst);                       // bytes with the zero
void set_utf16(U16 u16Unit, U8* pu8Dst, S32* ps32Pos);                    // appends one unit
// s32Count units -> UTF-8 without terminator; the byte count, or -1 (missing arguments or
// output smaller than needed).
S32 Unicode2Utf8(U8* pu8Dst, S32 s32DstSize, const U16* pu16Src, S32 s32Count);
// UCS-2 -> GB2312 or Big5 bytes for at most s32Count units (up to the first zero unit). The
// output is not terminated; give it two bytes per unit. 0, or -1 without input or output.
S32 Convert_U_to_GB(const U16* pu16Src, S32 s32Count, U8* pu8Dst);
S32 Convert_U_to_BIG5(const U16* pu16Src, S32 s32Count, U8* pu8Dst);
// Exactly s32Count units -> ISO/IEC 8859-5 bytes, 0 for a character the part lacks.
// 0, or -1 for missing arguments or s32Count <= 0.
S32 Convert_U_to_8859_5(const U16* pu16Src, S32 s32Count, U8* pu8Dst);
S32 ConvertUnit_U_to_8859_5(U16 u16Unit, U8* pu8Dst);

// TRUE when the text has no selector (first byte from 0x20) or selector 0x13 or 0x14, and a
// byte above 0xA0; FALSE otherwise, for an empty text and for a text longer than 1024 bytes.
BOOL IsGBSimplifiedChinese(const U8* pu8Src);
// Tests of a zero-terminated UCS-2 text: a unit in U+0400..U+04FF; a unit of the GB2312 or the
// Big5 table.
BOOL IsUnicodeCyrillic(const U16* pu16Src);
BOOL IsUnicodeSimplifiedChinese(const U16* pu16Src);
BOOL IsUnicodeTaiwanChinese(const U16* pu16Src);
