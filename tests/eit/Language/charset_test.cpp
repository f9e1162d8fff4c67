// Character sets of DVB text: the decoders, encoders, detectors and the two conversion entry
// points, checked against published code points (no oracle needed: runs on the card build too).
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "UNICODE_Language.h"
#include "UNICODE_LanguageTable.h"
#include "web_text_convert.h"

namespace {

using Bytes = std::vector<U8>;

std::string convert(const Bytes& b) { return web_StringConvertToUTF8(b.data(), static_cast<U32>(b.size())); }
std::string convert(const std::string& s) {
  return web_StringConvertToUTF8(reinterpret_cast<const U8*>(s.data()), static_cast<U32>(s.size()));
}

// Zero-terminated, zero-padded copy for the decoders that take C text.
Bytes ctext(const Bytes& b) {
  Bytes t = b;
  t.resize(b.size() + 4, 0);
  return t;
}

std::u16string decode_8859(const Bytes& b) {
  Bytes t = ctext(b);
  std::vector<U16> out(t.size() + 1, 0xFFFF);
  Convert_8859_to_U(t.data(), out.data());
  return std::u16string(out.begin(), out.begin() + static_cast<long>(std::char_traits<char16_t>::length(
                                                         reinterpret_cast<const char16_t*>(out.data()))));
}

std::u16string ucs2(const std::vector<U16>& v) {
  std::u16string s;
  for (U16 u : v) {
    if (u == 0) break;
    s.push_back(static_cast<char16_t>(u));
  }
  return s;
}

std::u16string epg(const Bytes& b) {
  Bytes t = ctext(b);
  std::vector<U16> out(t.size() + 1, 0xFFFF);
  EXPECT_EQ(EPGMultiLanguage(t.data(), out.data()), b.size());
  return ucs2(out);
}

}  // namespace

// Every edge case the conversion rules name, through the web entry point.
TEST(StringConvertToUTF8, SelectorExamples) {
  struct Case {
    const char* what;
    Bytes in;
    std::string out;
  } cases[] = {
      {"8859-9 capital I with dot", {0x05, 0xDD}, "\xC4\xB0"},
      {"8859-13 right double quote", {0x09, 0xA1}, "\xE2\x80\x9D"},
      {"8859-5 soft hyphen", {0x01, 0xAD}, "\xC2\xAD"},
      {"8859-5 section sign", {0x01, 0xFD}, "\xC2\xA7"},
      {"8859-5 numero sign", {0x01, 0xF0}, "\xE2\x84\x96"},
      {"8859-6 semicolon, undefined byte ends", {0x02, 0xBB, 0xBA, 0xBB}, "\xD8\x9B"},
      {"0x10 0x00 0x02: 8859-2", {0x10, 0x00, 0x02, 0xB1}, "\xC4\x85"},
      {"UCS-2", {0x11, 0x4E, 0x2D}, "\xE4\xB8\xAD"},
      {"GB2312 without selector", {0xD6, 0xD0}, "\xE4\xB8\xAD"},
      {"no table: selector becomes a space", {0x12, 0x41, 0x42, 0x43}, " ABC"},
      {"GB2312 pair the table lacks", {0x13, 0xA1, 0x40}, "\xEA\x85\x80"},
      {"GB2312", {0x13, 0xD6, 0xD0, 0xCE, 0xC4}, "\xE4\xB8\xAD\xE6\x96\x87"},
      {"Big5", {0x14, 0xA4, 0xA4, 0xA4, 0xE5}, "\xE4\xB8\xAD\xE6\x96\x87"},
      {"UTF-8 as it stands", {0x15, 0xC3, 0xA9, 't', 0xC3, 0xA9}, "\xC3\xA9t\xC3\xA9"},
      {"selector 0x00: empty", {0x00, 'A', 'B'}, ""},
      {"8859 control bytes dropped", {0x05, 'A', 0x8A, 0x0D, 'B'}, "AB"},
      {"control characters become spaces", {0x15, 'a', '\t', 'b', 0x7F}, "a b "},
      {"Latin-1 by selector 0x08", {0x08, 0xE9}, "\xC3\xA9"},
      {"0x10 with part 12: Latin-1", {0x10, 0x00, 0x0C, 0xE9}, "\xC3\xA9"},
      {"0x10 cut after its selector", {0x10}, ""},
      {"0x10 cut after 0x00", {0x10, 0x00}, ""},
      {"odd UCS-2 byte ignored", {0x11, 0x00, 0x41, 0x00}, "A"},
      {"UCS-2 zero unit ends", {0x11, 0x00, 0x41, 0x00, 0x00, 0x00, 0x42}, "A"},
      {"plain ASCII", {'A', 'B', 'C'}, "ABC"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.in), c.out) << c.what;
}

TEST(StringConvertToUTF8, MissingTextGivesEmpty) {
  EXPECT_STREQ(web_StringConvertToUTF8(nullptr, 10), "");
  const U8 a[] = {'A'};
  EXPECT_STREQ(web_StringConvertToUTF8(a, 0), "");
}

TEST(StringConvertToUTF8, LengthLimits) {
  // No selector and no byte above 0xA0: the first 32 bytes.
  EXPECT_EQ(convert(std::string(40, 'A')), std::string(32, 'A'));
  // The given length bounds the text even without a terminating zero.
  const U8 name[] = {'A', 'B', 'C', 'D'};
  EXPECT_STREQ(web_StringConvertToUTF8(name, 2), "AB");
  // At most 256 bytes of result, from every path, also where the converted text is longer.
  Bytes utf8(1, 0x15);
  utf8.insert(utf8.end(), 300, 'x');
  EXPECT_EQ(convert(utf8), std::string(256, 'x'));
  Bytes wide(1, 0x11);
  for (int i = 0; i < 400; ++i) wide.insert(wide.end(), {0x4E, 0x2D});  // 3 UTF-8 bytes a unit
  const std::string r = convert(wide);
  EXPECT_EQ(r.size(), 256u);
  EXPECT_EQ(r.substr(0, 6), "\xE4\xB8\xAD\xE4\xB8\xAD");
  Bytes gb(1, 0x13);
  for (int i = 0; i < 200; ++i) gb.insert(gb.end(), {0xD6, 0xD0});
  EXPECT_EQ(convert(gb).size(), 256u);
  Bytes cyr(1, 0x01);
  cyr.insert(cyr.end(), 300, 0xD0);
  EXPECT_EQ(convert(cyr).size(), 256u);
}

TEST(UTF8ToServiceName, Examples) {
  const auto dvb = [](const std::string& s) {
    const U8* r = web_UTF8ToServiceName(reinterpret_cast<const U8*>(s.data()), static_cast<U32>(s.size()));
    return Bytes(r, r + 257);
  };
  const auto head = [](const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); };

  Bytes r = dvb("ABC");
  EXPECT_EQ(head(r, 4), (Bytes{'A', 'B', 'C', 0}));
  r = dvb("\xD0\x9F\xD1\x80\xD0\xB8");  // Cyrillic "При"
  EXPECT_EQ(head(r, 5), (Bytes{0x01, 0xBF, 0xE0, 0xD8, 0}));
  r = dvb("\xE4\xB8\xAD\xE6\x96\x87 1");  // Chinese and ASCII
  EXPECT_EQ(head(r, 8), (Bytes{0x13, 0xD6, 0xD0, 0xCE, 0xC4, ' ', '1', 0}));
  r = dvb("\xD9\x85\xD8\xB1");  // Arabic: in no table, kept as UTF-8
  EXPECT_EQ(head(r, 6), (Bytes{0x15, 0xD9, 0x85, 0xD8, 0xB1, 0}));
  r = dvb("A\xFF");  // invalid lead byte: UTF-8 as it stands
  EXPECT_EQ(head(r, 4), (Bytes{0x15, 'A', 0xFF, 0}));
  EXPECT_EQ(web_UTF8ToServiceName(nullptr, 3)[0], 0);

  // Long names fill the buffer but leave it terminated.
  std::string ascii(300, 'a');
  const U8* p = web_UTF8ToServiceName(reinterpret_cast<const U8*>(ascii.data()), 300);
  EXPECT_EQ(strlen(reinterpret_cast<const char*>(p)), 255u);
  std::string cyr;
  for (int i = 0; i < 300; ++i) cyr += "\xD0\x96";
  p = web_UTF8ToServiceName(reinterpret_cast<const U8*>(cyr.data()), static_cast<U32>(cyr.size()));
  EXPECT_EQ(p[0], 0x01);
  EXPECT_EQ(p[128], 0xB6);   // 256 bytes of input give 128 characters
  EXPECT_EQ(p[129], 0x00);
  EXPECT_EQ(p[257], 0x00);
}

TEST(UTF8ToServiceName, RoundTripsThroughStringConvert) {
  for (const std::string name : {"\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9 \xD0\xBA\xD0\xB0\xD0\xBD\xD0\xB0\xD0\xBB",
                                 "\xE4\xB8\xAD\xE5\xA4\xAE\xE7\x94\xB5\xE8\xA7\x86\xE5\x8F\xB0", "CCTV-1",
                                 "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7"}) {
    const U8* dvb = web_UTF8ToServiceName(reinterpret_cast<const U8*>(name.data()), static_cast<U32>(name.size()));
    const Bytes copy(dvb, dvb + strlen(reinterpret_cast<const char*>(dvb)));
    EXPECT_EQ(convert(copy), name);
  }
}

TEST(Convert8859, SelectorTable) {
  struct Case {
    Bytes in;
    std::u16string out;
  } cases[] = {
      {{0x01, 0xB0}, u"\u0410"},            // 8859-5
      {{0x03, 0xC1}, u"\u0391"},            // 8859-7
      {{0x04, 0xE0}, u"\u05D0"},            // 8859-8
      {{0x06, 0xA1}, u"\u0104"},            // 8859-10
      {{0x07, 0xA1}, u"\u0E01"},            // 8859-11
      {{0x0A, 0xA1}, u"\u1E02"},            // 8859-14
      {{0x0B, 0xA4}, u"\u20AC"},            // 8859-15
      {{0x0C, 0xE9}, u"\u00E9"},            // no table: Latin-1
      {{0x16, 0xB1}, u"\u0105"},            // 8859-2
      {{0x20, 0xB1, 'a'}, u"\u0105a"},      // leading space dropped, 8859-2
      {{0x15, 0xC3, 0xA9}, u"\u00E9"},      // UTF-8
      {{0x10, 0x00, 0x05, 0xB0}, u"\u0410"},
      {{0x10, 0x00, 0x10, 0xE9}, u"\u00E9"},  // nn above 15: Latin-1
      {{0x05, 0x9F, 0x1F, 'x'}, u"x"},
      {{'A', 0xC2, 'e'}, u"A\u00E9"},       // default table
  };
  for (const auto& c : cases) EXPECT_EQ(decode_8859(c.in), c.out) << int(c.in[0]);
}

TEST(Iso8859, TableShapes) {
  // Bytes up to 0xA0 map to themselves in every part.
  for (int c = 0; c <= 0xA0; ++c) {
    EXPECT_EQ(iso8859_1_conv_to_uc16(static_cast<U8>(c)), c);
    EXPECT_EQ(iso8859_11_conv_to_uc16(static_cast<U8>(c)), c);
  }
  EXPECT_EQ(iso8859_3_conv_to_uc16(0xA5), 0x0020);  // undefined in part 3: a space
  EXPECT_EQ(iso8859_6_conv_to_uc16(0xF2), 0x0652);  // last entry of the short part 6
  EXPECT_EQ(iso8859_6_conv_to_uc16(0xF3), 0x0000);  // beyond it
  EXPECT_EQ(iso8859_11_conv_to_uc16(0xFB), 0x0E5B);
  EXPECT_EQ(iso8859_11_conv_to_uc16(0xFF), 0x0000);
  EXPECT_EQ(iso8859_15_conv_to_uc16(0xBC), 0x0152);
  EXPECT_EQ(Windows_1252_conv_to_uc16(0x80), 0x20AC);
  EXPECT_EQ(Windows_1251_conv_to_uc16(0xC0), 0x0410);
  EXPECT_EQ(Windows_1251_conv_to_uc16(0x41), 0x0041);
  EXPECT_EQ(LANG_8859_COUNT[6], 82u);
  EXPECT_EQ(LANG_8859_COUNT[11], 92u);
}

TEST(DefaultTable, Iso6937) {
  EXPECT_EQ(epg({'P', 'r', 0xC2, 'e', 's'}), u"Pr\u00E9s");  // acute + e
  EXPECT_EQ(epg({0xC1, 'A', 0xC8, 'u', 0xCB, 'c', 0xCF, 'S'}), u"\u00C0\u00FC\u00E7\u0160");
  EXPECT_EQ(epg({0xC1, 'Y'}), u"\u1EF2");           // precomposed in Unicode, not in ISO 6937
  EXPECT_EQ(epg({0xC2, '1', 0xC0, 'A', 0xC2, ' '}), u"1A ");  // no such letter: base alone
  EXPECT_EQ(epg({'A', 0xC2}), u"A");                 // a mark at the end gives nothing
  EXPECT_EQ(epg({0xE9, 0xFB, 0xA9, 0xD4}), u"\u00D8\u00DF\u2018\u2122");
  EXPECT_EQ(epg({0xA4, 0xA6, 0x8A, 0x86}), u"\u00A4\u00A6\u008A\u0086");  // below 0xA8: as is
  std::vector<U16> out(4, 0xFFFF);
  EXPECT_EQ(EPGMultiLanguage(reinterpret_cast<const U8*>(""), out.data()), 0u);
  EXPECT_EQ(out[0], 0);
}

TEST(Utf8, Decoding) {
  struct Case {
    const char* in;
    S32 ret;
    std::u16string out;
  } cases[] = {
      {"A\xC3\xA9\xE4\xB8\xAD", 1, u"A\u00E9\u4E2D"},
      {"\xF0\x9F\x98\x80!", 1, u"\uF600!"},          // 4-byte form: last 3 continuations, 16 bits
      {"\xF8\x88\x80\x80\x80!", 1, u"\u0000"},       // 5-byte form (zero value ends the text)
      {"\xFC\x84\x80\x81\x82\x83", 1, u"\u1083"},    // 6-byte form
      {"\xC3\x29", 1, u"\u00E9"},                    // continuation bits not checked
      {"ab\x80z", 0, u"ab"},                         // invalid lead byte
      {"ab\xFEz", 0, u"ab"},
      {"ab\xE4\xB8", 1, u"ab"},                      // cut short by the end
  };
  for (const auto& c : cases) {
    std::vector<U16> out(32, 0xFFFF);
    EXPECT_EQ(UTF82Unicode(reinterpret_cast<const U8*>(c.in), out.data()), c.ret) << c.in;
    EXPECT_EQ(ucs2(out), c.out) << c.in;
  }

  std::vector<U16> out(8, 0xFFFF);
  S32 n = -1;
  EXPECT_EQ(Convert_UTF8_to_U_TaiWan(reinterpret_cast<const U8*>("\xE4\xB8\xAD" "AB"), 2, out.data(), &n), 1);
  EXPECT_EQ(n, 2);
  const U8* b = reinterpret_cast<const U8*>(out.data());
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x4E, 0x2D, 0x00, 0x41}));
  EXPECT_EQ(out[2], 0xFFFF);  // nothing written beyond the units
}

TEST(Utf8, Encoding) {
  const U16 in[] = {0x41, 0xE9, 0x4E2D, 0xFFFF, 0};
  const std::string want = "A\xC3\xA9\xE4\xB8\xAD\xEF\xBF\xBF";
  U8 out[32];
  EXPECT_EQ(UCS2_to_UTF8(in, out), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), want);
  memset(out, 0xAA, sizeof out);
  EXPECT_EQ(utf16_to_utf8(in, out), static_cast<S32>(want.size() + 1));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), want);
  EXPECT_EQ(UCS2_to_UTF8(in, nullptr), 0);

  memset(out, 0xAA, sizeof out);
  EXPECT_EQ(Unicode2Utf8(out, 9, in, 4), 9);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 9), want);
  EXPECT_EQ(out[9], 0xAA);  // not terminated
  EXPECT_EQ(Unicode2Utf8(out, 8, in, 4), -1);
  EXPECT_EQ(Unicode2Utf8(nullptr, 8, in, 4), -1);
}

TEST(Encoders, Iso8859_5AndTwoByte) {
  const U16 cyr[] = {0x041F, 0x0020, 0x00A7, 0x2116, 0x4E2D, 0};
  U8 out[8] = {};
  EXPECT_EQ(Convert_U_to_8859_5(cyr, 5, out), 0);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0xBF, 0x20, 0xFD, 0xF0, 0x00}));
  EXPECT_EQ(Convert_U_to_8859_5(cyr, 0, out), -1);
  EXPECT_EQ(ConvertUnit_U_to_8859_5(0x0451, out), 0);
  EXPECT_EQ(out[0], 0xF1);

  const U16 mixed[] = {0x4E2D, 0x000A, 'A', 0x0627, 0x6587, 0};  // control and Arabic vanish
  U8 gb[16] = {};
  EXPECT_EQ(Convert_U_to_GB(mixed, 10, gb), 0);
  EXPECT_EQ(Bytes(gb, gb + 6), (Bytes{0xD6, 0xD0, 'A', 0xCE, 0xC4, 0x00}));
  U8 b5[16] = {};
  EXPECT_EQ(Convert_U_to_BIG5(mixed, 3, b5), 0);  // count bounds the units
  EXPECT_EQ(Bytes(b5, b5 + 4), (Bytes{0xA4, 0xA4, 'A', 0x00}));
  EXPECT_EQ(Convert_U_to_GB(nullptr, 3, gb), -1);
}

TEST(Detectors, Results) {
  EXPECT_TRUE(IsGBSimplifiedChinese(reinterpret_cast<const U8*>("ab\xD6\xD0")));
  EXPECT_TRUE(IsGBSimplifiedChinese(reinterpret_cast<const U8*>("\x13\xD6\xD0")));
  EXPECT_TRUE(IsGBSimplifiedChinese(reinterpret_cast<const U8*>("\x14\xA4\xA4")));
  EXPECT_FALSE(IsGBSimplifiedChinese(reinterpret_cast<const U8*>("\x05\xD6\xD0")));
  EXPECT_FALSE(IsGBSimplifiedChinese(reinterpret_cast<const U8*>("ab\xA0")));
  EXPECT_FALSE(IsGBSimplifiedChinese(reinterpret_cast<const U8*>("")));
  std::string longer(1025, 'a');
  longer[5] = '\xD6';
  EXPECT_FALSE(IsGBSimplifiedChinese(reinterpret_cast<const U8*>(longer.c_str())));
  longer.resize(1024);
  EXPECT_TRUE(IsGBSimplifiedChinese(reinterpret_cast<const U8*>(longer.c_str())));

  const U16 cyr[] = {'a', 0x04FF, 0};
  const U16 greek[] = {0x03A9, 0};
  const U16 han[] = {'a', 0x4E2D, 0};
  const U16 arabic[] = {0x0627, 0};
  EXPECT_TRUE(IsUnicodeCyrillic(cyr));
  EXPECT_FALSE(IsUnicodeCyrillic(greek));
  EXPECT_TRUE(IsUnicodeSimplifiedChinese(han));
  EXPECT_TRUE(IsUnicodeSimplifiedChinese(greek));  // GB2312 has a Greek row
  EXPECT_FALSE(IsUnicodeSimplifiedChinese(arabic));
  EXPECT_TRUE(IsUnicodeTaiwanChinese(han));
  EXPECT_FALSE(IsUnicodeTaiwanChinese(arabic));
}

TEST(TwoByte, SpotPairs) {
  struct Case {
    U16 code;
    U16 uni;
  } gb[] = {{0x85EE, 0x5481}, {0x8C49, 0x5B56}, {0x9DF7, 0x6FDB}, {0xA1A1, 0x3000},
            {0xB0A1, 0x554A}, {0xD6D0, 0x4E2D}, {0xCEC4, 0x6587}, {0xF7FE, 0x9F44}},
    big5[] = {{0xA140, 0x3000}, {0xA141, 0xFF0C}, {0xA142, 0x3001}, {0xA143, 0x3002},
              {0xA440, 0x4E00}, {0xA4A4, 0x4E2D}, {0xA3C0, 0x2400}, {0xA3DF, 0x241F},
              {0xA3E0, 0x2421}, {0xFA40, 0xE000}, {0xFEFE, 0xE310}, {0xF9D5, 0x9F98}};
  for (const auto& c : gb) EXPECT_EQ(Convert_GB_to_U(c.code), c.uni) << std::hex << c.code;
  for (const auto& c : big5) EXPECT_EQ(Convert_BIG5_to_U(c.code), c.uni) << std::hex << c.code;
  // Codes outside or missing from a table come back as they are.
  for (U16 code : {0x0041, 0x8000, 0xA140, 0xA1A0, 0xF7FF, 0xFFFF}) EXPECT_EQ(Convert_GB_to_U(code), code);
  for (U16 code : {0x0041, 0xA13F, 0xA3E2, 0xA17F}) EXPECT_EQ(Convert_BIG5_to_U(code), code);
}

// Every pair of both tables is found by the bisection, and every Unicode value survives the
// encoders and the text decoders.
TEST(TwoByte, WholeTablesRoundTrip) {
  const U16* gb = g_aru16LanguageTable + LANG_GB_OFFSET;
  const U16* b5 = g_aru16LanguageTable + LANG_BIG5_OFFSET;
  for (U32 i = 0; i < LANG_GB_PAIRS; ++i) {
    ASSERT_EQ(Convert_GB_to_U(gb[2 * i + 1]), gb[2 * i]) << i;
    if (i > 0) {
      ASSERT_LT(gb[2 * i - 1], gb[2 * i + 1]);
    }
  }
  for (U32 i = 0; i < LANG_BIG5_PAIRS; ++i) {
    ASSERT_EQ(Convert_BIG5_to_U(b5[2 * i]), b5[2 * i + 1]) << i;
    if (i > 0) {
      ASSERT_LT(b5[2 * i - 2], b5[2 * i]);
    }
  }

  // GB2312 proper (codes from 0xA1A1; the three codes below it do not form pairs in text).
  std::vector<U16> units;
  for (U32 i = 3; i < LANG_GB_PAIRS; ++i) units.push_back(gb[2 * i]);
  units.push_back(0);
  std::vector<U8> bytes(2 * units.size() + 1, 0);
  ASSERT_EQ(Convert_U_to_GB(units.data(), static_cast<S32>(units.size()), bytes.data()), 0);
  for (U32 i = 3; i < LANG_GB_PAIRS; ++i) {
    ASSERT_EQ(bytes[2 * (i - 3)] << 8 | bytes[2 * (i - 3) + 1], gb[2 * i + 1]) << i;
  }
  std::vector<U16> back(units.size() + 1, 0xFFFF);
  ASSERT_EQ(ConvertGBToUTF16(bytes.data(), back.data()), 1);
  back.pop_back();
  EXPECT_EQ(back, units);

  units.clear();
  for (U32 i = 0; i < LANG_BIG5_PAIRS; ++i) units.push_back(b5[2 * i + 1]);
  units.push_back(0);
  bytes.assign(2 * units.size() + 1, 0);
  ASSERT_EQ(Convert_U_to_BIG5(units.data(), static_cast<S32>(units.size()), bytes.data()), 0);
  back.assign(units.size() + 1, 0xFFFF);
  ASSERT_EQ(ConvertBIG5ToUTF16(bytes.data(), back.data()), 1);
  back.pop_back();
  EXPECT_EQ(back, units);
  // A character of several codes encodes to the first of them, as a search in table order finds.
  std::vector<U16> dup;
  for (U32 i = 0; i < LANG_BIG5_PAIRS; ++i) {
    const U16 code = static_cast<U16>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    if (code != b5[2 * i]) {
      dup.push_back(b5[2 * i]);
      EXPECT_LT(code, b5[2 * i]);
    }
  }
  // (0xA2CC and 0xA2CE are the first codes of U+5341 and U+5345; box drawings repeat in row 0xF9.)
  EXPECT_EQ(dup, (std::vector<U16>{0xA451, 0xA4CA, 0xF9E9, 0xF9EA, 0xF9EB, 0xF9F9, 0xF9FA, 0xF9FB,
                                   0xF9FC, 0xF9FD}));
}

TEST(TwoByte, TextDecoders) {
  U16 out[8];
  EXPECT_EQ(ConvertGBToUTF16(reinterpret_cast<const U8*>("a\xD6\xD0\xD6"), out), 1);
  EXPECT_EQ(ucs2({out, out + 8}), u"a\u4E2D\u00D6");  // a last lone byte passes on
  EXPECT_EQ(ConvertBIG5ToUTF16(reinterpret_cast<const U8*>("\xA4\x40\x85"), out), 1);
  EXPECT_EQ(ucs2({out, out + 8}), u"\u4E00\u0085");
  EXPECT_EQ(ConvertGBToUTF16(nullptr, out), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(Convert_CNCode_to_U(reinterpret_cast<const U8*>("\x14\xA4\xA4"), out), 1);
  EXPECT_EQ(ucs2({out, out + 8}), u"\u4E2D");
  EXPECT_EQ(Convert_CNCode_to_U(reinterpret_cast<const U8*>("\x13\xD6\xD0"), out), 1);
  EXPECT_EQ(ucs2({out, out + 8}), u"\u4E2D");
  EXPECT_EQ(Convert_CNCode_to_U(reinterpret_cast<const U8*>("\xD6\xD0"), out), 1);
  EXPECT_EQ(ucs2({out, out + 8}), u"\u4E2D");
  EXPECT_EQ(Convert_CNCode_to_U(reinterpret_cast<const U8*>("\x01\xB0"), out), 1);
  EXPECT_EQ(ucs2({out, out + 8}), u"\u0410");
}
