// Fuzz target of the DVB text conversions: both web entry points with the raw input, and the
// library's decoders, detectors and encoders on a zero-terminated copy of it.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "UNICODE_Language.h"
#include "web_text_convert.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

// A result of web_StringConvertToUTF8: at most 256 bytes, no control characters.
void check_text(const char* s) {
  const size_t n = strlen(s);
  check(n <= 256);
  for (size_t i = 0; i < n; ++i) check(static_cast<unsigned char>(s[i]) >= 0x20 && s[i] != 0x7F);
}

void encode(const std::vector<U16>& ucs2) {
  size_t units = 0;
  while (ucs2[units] != 0) ++units;
  std::vector<U8> out(3 * units + 1);
  check(UCS2_to_UTF8(ucs2.data(), out.data()) == 1);
  check(utf16_to_utf8(ucs2.data(), out.data()) == static_cast<S32>(strlen(reinterpret_cast<char*>(out.data())) + 1));
  check(Unicode2Utf8(out.data(), static_cast<S32>(out.size()), ucs2.data(), static_cast<S32>(units)) >= 0);
  std::vector<U8> two(2 * units + 1);
  check(Convert_U_to_GB(ucs2.data(), static_cast<S32>(units), two.data()) == 0);
  check(Convert_U_to_BIG5(ucs2.data(), static_cast<S32>(units), two.data()) == 0);
  if (units > 0) check(Convert_U_to_8859_5(ucs2.data(), static_cast<S32>(units), out.data()) == 0);
  IsUnicodeCyrillic(ucs2.data());
  IsUnicodeSimplifiedChinese(ucs2.data());
  IsUnicodeTaiwanChinese(ucs2.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The entry points on exactly the bytes given, with no terminating zero.
  std::vector<U8> exact(data, data + size);
  const U32 len = static_cast<U32>(size);
  check_text(web_StringConvertToUTF8(exact.empty() ? nullptr : exact.data(), len));
  const U8* dvb = web_UTF8ToServiceName(exact.empty() ? nullptr : exact.data(), len);
  check(dvb[257] == 0);
  // What one produces, the other reads back.
  check_text(web_StringConvertToUTF8(std::vector<U8>(dvb, dvb + 258).data(), 257));

  // The library on a zero-terminated copy (the linear searches of the encoders keep it short),
  // padded for the three-byte 0x10 header.
  const size_t n = size < 300 ? size : 300;
  std::vector<U8> text(data, data + n);
  text.resize(n + 4, 0);
  std::vector<U16> ucs2(n + 2, 0xFFFF);
  Convert_8859_to_U(text.data(), ucs2.data());
  encode(ucs2);
  EPGMultiLanguage(text.data(), ucs2.data());
  encode(ucs2);
  UTF82Unicode(text.data(), ucs2.data());
  encode(ucs2);
  ConvertGBToUTF16(text.data(), ucs2.data());
  encode(ucs2);
  ConvertBIG5ToUTF16(text.data(), ucs2.data());
  encode(ucs2);
  Convert_CNCode_to_U(text.data(), ucs2.data());
  encode(ucs2);
  IsGBSimplifiedChinese(text.data());
  S32 units = -1;
  Convert_UTF8_to_U_TaiWan(text.data(), static_cast<S32>(n / 2), ucs2.data(), &units);
  check(units >= 0 && static_cast<size_t>(units) <= n / 2);
  return 0;
}
