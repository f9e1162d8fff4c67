// The character-set tables and decoders against glibc's own converters (iconv(3), in process),
// and against real broadcast text of testdata/. Host only: the card build has no gconv modules.
#include <gtest/gtest.h>
#include <iconv.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "UNICODE_Language.h"
#include "UNICODE_LanguageTable.h"
#include "sandbox.h"
#include "web_text_convert.h"

namespace {

using Bytes = std::string;

// Converters to UCS-2BE by source charset, opened once and closed at exit.
struct Converters {
  std::map<std::string, iconv_t> open;
  ~Converters() {
    for (auto& [name, cd] : open) iconv_close(cd);
  }
};

// Decodes bytes with one of glibc's converters; nothing when iconv refuses them.
std::optional<std::u16string> iconv_decode(const char* charset, const Bytes& in) {
  static Converters converters;
  auto& open = converters.open;
  auto it = open.find(charset);
  if (it == open.end()) {
    iconv_t cd = iconv_open("UCS-2BE", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      ADD_FAILURE() << "iconv has no converter " << charset;
      return std::nullopt;
    }
    it = open.emplace(charset, cd).first;
  }
  iconv(it->second, nullptr, nullptr, nullptr, nullptr);
  std::string src = in;
  std::string dst(in.size() * 4 + 8, '\0');
  char* ip = src.data();
  char* op = dst.data();
  size_t il = src.size(), ol = dst.size();
  if (iconv(it->second, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return std::nullopt;
  if (iconv(it->second, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return std::nullopt;
  std::u16string out;
  for (const char* p = dst.data(); p + 1 < op; p += 2) {
    out.push_back(static_cast<char16_t>(static_cast<U8>(p[0]) << 8 | static_cast<U8>(p[1])));
  }
  return out;
}

std::optional<Bytes> iconv_convert(const char* to, const char* from, const Bytes& in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string src = in;
  std::string dst(in.size() * 4 + 8, '\0');
  char* ip = src.data();
  char* op = dst.data();
  size_t il = src.size(), ol = dst.size();
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return Bytes(dst.data(), op);
}

std::u16string ucs2(const U16* p) {
  std::u16string s;
  while (*p != 0) s.push_back(static_cast<char16_t>(*p++));
  return s;
}

std::string utf8_of(const std::u16string& s) {
  std::vector<U16> in(s.begin(), s.end());
  in.push_back(0);
  std::vector<U8> out(3 * in.size() + 1);
  utf16_to_utf8(in.data(), out.data());
  return reinterpret_cast<const char*>(out.data());
}

std::u16string epg(const Bytes& b) {
  std::vector<U16> out(b.size() + 1);
  EPGMultiLanguage(reinterpret_cast<const U8*>(b.c_str()), out.data());
  return ucs2(out.data());
}

}  // namespace

// Each ISO 8859 part agrees with glibc for every byte 0xA1..0xFF. Where glibc has no character,
// the table gives U+0000 (U+0020 in part 3), which is how the decoders mark an undefined byte.
TEST(Iso8859VsIconv, EveryByteOfEveryPart) {
  struct Part {
    int n;
    const char* charset;
    U16 (*conv)(U8);
  } parts[] = {
      {1, "ISO-8859-1", iso8859_1_conv_to_uc16},    {2, "ISO-8859-2", iso8859_2_conv_to_uc16},
      {3, "ISO-8859-3", iso8859_3_conv_to_uc16},    {4, "ISO-8859-4", iso8859_4_conv_to_uc16},
      {5, "ISO-8859-5", iso8859_5_conv_to_uc16},    {6, "ISO-8859-6", iso8859_6_conv_to_uc16},
      {7, "ISO-8859-7", iso8859_7_conv_to_uc16},    {8, "ISO-8859-8", iso8859_8_conv_to_uc16},
      {9, "ISO-8859-9", iso8859_9_conv_to_uc16},    {10, "ISO-8859-10", iso8859_10_conv_to_uc16},
      {11, "ISO-8859-11", iso8859_11_conv_to_uc16}, {13, "ISO-8859-13", iso8859_13_conv_to_uc16},
      {14, "ISO-8859-14", iso8859_14_conv_to_uc16}, {15, "ISO-8859-15", iso8859_15_conv_to_uc16},
  };
  int undefined = 0;
  for (const auto& p : parts) {
    for (int c = 0xA1; c <= 0xFF; ++c) {
      const auto ref = iconv_decode(p.charset, Bytes(1, static_cast<char>(c)));
      const U16 got = p.conv(static_cast<U8>(c));
      if (ref) {
        ASSERT_EQ(ref->size(), 1u);
        EXPECT_EQ(got, (*ref)[0]) << p.charset << " byte " << std::hex << c;
      } else {
        ++undefined;
        EXPECT_EQ(got, p.n == 3 ? 0x0020 : 0x0000) << p.charset << " byte " << std::hex << c;
      }
    }
  }
  // Undefined bytes: part 3: 7, part 6: 45, part 7: 3, part 8: 36, part 11: 8.
  EXPECT_EQ(undefined, 99);
}

// The same through the DVB selectors of the text decoder, byte by byte.
TEST(Iso8859VsIconv, SelectorsOfConvert8859) {
  const std::map<int, const char*> selectors = {
      {0x01, "ISO-8859-5"},  {0x02, "ISO-8859-6"},  {0x03, "ISO-8859-7"},  {0x04, "ISO-8859-8"},
      {0x05, "ISO-8859-9"},  {0x06, "ISO-8859-10"}, {0x07, "ISO-8859-11"}, {0x09, "ISO-8859-13"},
      {0x0A, "ISO-8859-14"}, {0x0B, "ISO-8859-15"}, {0x08, "ISO-8859-1"}};
  for (const auto& [sel, charset] : selectors) {
    for (int c = 0xA1; c <= 0xFF; ++c) {
      const U8 text[] = {static_cast<U8>(sel), static_cast<U8>(c), 0, 0};
      U16 out[4];
      Convert_8859_to_U(text, out);
      const auto ref = iconv_decode(charset, Bytes(1, static_cast<char>(c)));
      EXPECT_EQ(ucs2(out), ref ? *ref : u"") << charset << " byte " << std::hex << c;
    }
  }
}

TEST(CodePagesVsIconv, Windows1251And1252) {
  for (int c = 0; c <= 0xFF; ++c) {
    const Bytes b(1, static_cast<char>(c));
    const auto r1 = iconv_decode("CP1251", b), r2 = iconv_decode("CP1252", b);
    EXPECT_EQ(Windows_1251_conv_to_uc16(static_cast<U8>(c)), r1 ? (*r1)[0] : 0) << std::hex << c;
    EXPECT_EQ(Windows_1252_conv_to_uc16(static_cast<U8>(c)), r2 ? (*r2)[0] : 0) << std::hex << c;
  }
}

// Every two-byte code glibc knows decodes to glibc's character; every code of the tables that
// glibc lacks is one of the rows the tables add on purpose.
TEST(TwoByteVsIconv, Gb2312AndBig5) {
  int gb_compared = 0, big5_compared = 0, big5_added = 0;
  for (int hi = 0xA1; hi <= 0xFE; ++hi) {
    for (int lo = 0x40; lo <= 0xFE; ++lo) {
      const U16 code = static_cast<U16>(hi << 8 | lo);
      const Bytes b{static_cast<char>(hi), static_cast<char>(lo)};
      if (lo >= 0xA1) {
        const auto ref = iconv_decode("GB2312", b);
        if (ref) {
          ++gb_compared;
          EXPECT_EQ(Convert_GB_to_U(code), (*ref)[0]) << std::hex << code;
        } else {
          EXPECT_EQ(Convert_GB_to_U(code), code) << std::hex << code;
        }
      }
      if (lo <= 0x7E || lo >= 0xA1) {
        const auto ref = iconv_decode("BIG5", b);
        const U16 got = Convert_BIG5_to_U(code);
        if (ref && ref->size() == 1) {
          ++big5_compared;
          EXPECT_EQ(got, (*ref)[0]) << std::hex << code;
        } else if (got != code) {
          ++big5_added;
          EXPECT_TRUE((code >= 0xA3C0 && code <= 0xA3E0) || code >= 0xFA40) << std::hex << code;
        }
      }
    }
  }
  EXPECT_EQ(gb_compared, static_cast<int>(LANG_GB_PAIRS) - 3);
  EXPECT_EQ(big5_compared + big5_added, static_cast<int>(LANG_BIG5_PAIRS));
  EXPECT_EQ(big5_added, 33 + 785);
  // The three GBK codes at the head of the GB2312 table, checked with glibc's GBK.
  for (U16 code : {0x85EE, 0x8C49, 0x9DF7}) {
    const auto ref = iconv_decode("GBK", Bytes{static_cast<char>(code >> 8), static_cast<char>(code)});
    ASSERT_TRUE(ref);
    EXPECT_EQ(Convert_GB_to_U(code), (*ref)[0]);
  }
}

// The encoders give the bytes glibc's encoders give.
TEST(TwoByteVsIconv, EncodersAgree) {
  const std::u16string text = u"\u4E2D\u592E\u7535\u89C6\u53F0 CCTV-1 \u65B0\u95FB";
  std::vector<U16> in(text.begin(), text.end());
  in.push_back(0);
  std::vector<U8> gb(2 * in.size(), 0);
  ASSERT_EQ(Convert_U_to_GB(in.data(), static_cast<S32>(in.size()), gb.data()), 0);
  const std::string utf8 = utf8_of(text);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(gb.data())), iconv_convert("GB2312", "UTF-8", utf8).value());
  const std::u16string tw = u"\u4E2D\u83EF\u96FB\u8996 TTV \u65B0\u805E";
  std::vector<U16> in5(tw.begin(), tw.end());
  in5.push_back(0);
  std::vector<U8> b5(2 * in5.size(), 0);
  ASSERT_EQ(Convert_U_to_BIG5(in5.data(), static_cast<S32>(in5.size()), b5.data()), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(b5.data())), iconv_convert("BIG5", "UTF-8", utf8_of(tw)).value());
}

// The default table against glibc's ISO 6937 for every byte and every mark + ASCII pair, with the
// differences the decoder has on purpose: bytes below 0xA8 keep their value, bytes ISO 6937
// leaves undefined pass on, a mark before a space or a character without a precomposed form
// gives the base alone, and letters Unicode precomposes beyond ISO 6937 are composed.
TEST(DefaultTableVsIconv, EveryByteAndPair) {
  for (int c = 0x01; c <= 0xFF; ++c) {
    if (c >= 0xC0 && c <= 0xCF) continue;
    const auto ref = iconv_decode("ISO_6937", Bytes(1, static_cast<char>(c)));
    const std::u16string got = epg(Bytes(1, static_cast<char>(c)));
    if (c < 0xA8 || !ref) {
      EXPECT_EQ(got, std::u16string(1, static_cast<char16_t>(c))) << std::hex << c;
    } else {
      EXPECT_EQ(got, *ref) << std::hex << c;
    }
  }
  int composed = 0, beyond6937 = 0;
  for (int mark = 0xC0; mark <= 0xCF; ++mark) {
    for (int base = 0x20; base <= 0x7E; ++base) {
      const Bytes b{static_cast<char>(mark), static_cast<char>(base)};
      const auto ref = iconv_decode("ISO_6937", b);
      const std::u16string got = epg(b);
      ASSERT_EQ(got.size(), 1u);
      if (ref && base != ' ') {
        ++composed;
        EXPECT_EQ(got, *ref) << std::hex << mark << " " << base;
      } else if (got[0] != base) {
        ++beyond6937;
        EXPECT_TRUE(isalpha(base) && got[0] >= 0x100) << std::hex << mark << " " << base;
      }
    }
  }
  EXPECT_GE(composed, 150);
  EXPECT_EQ(epg("\xC1Y"), u"\u1EF2");
  EXPECT_EQ(epg("\xC4" "E"), u"\u1EBC");
  EXPECT_EQ(epg("\xC1N"), u"\u01F8");
  EXPECT_GT(beyond6937, 0);
}

namespace {

// Text fields of the EIT sections in a TS file (PID 0x12): event names and texts of short event
// descriptors, item descriptions, items and texts of extended event descriptors.
struct Field {
  std::string kind;
  Bytes text;
};

std::vector<Field> eit_text_fields(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const Bytes ts((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(ts.size() % 188, 0u);
  const auto u8 = [](const Bytes& b, size_t i) { return static_cast<U8>(b[i]); };

  // Sections: payloads of PID 0x12 joined, cut at the pointer fields.
  std::vector<Bytes> sections;
  Bytes pending;
  bool started = false;
  for (size_t p = 0; p + 188 <= ts.size(); p += 188) {
    const Bytes pkt = ts.substr(p, 188);
    if (u8(pkt, 0) != 0x47 || (((u8(pkt, 1) & 0x1F) << 8) | u8(pkt, 2)) != 0x12) continue;
    const int afc = (u8(pkt, 3) >> 4) & 3;
    if (!(afc & 1)) continue;
    size_t off = 4;
    if (afc & 2) off += 1 + u8(pkt, 4);
    if (off >= 188) continue;
    if (u8(pkt, 1) & 0x40) {
      const size_t ptr = u8(pkt, off);
      if (started && off + 1 + ptr <= 188) pending += pkt.substr(off + 1, ptr);
      if (started) sections.push_back(pending);
      if (off + 1 + ptr > 188) {
        started = false;
        continue;
      }
      pending = pkt.substr(off + 1 + ptr);
      started = true;
    } else if (started) {
      pending += pkt.substr(off);
    }
  }
  if (started) sections.push_back(pending);

  std::vector<Field> fields;
  for (Bytes s : sections) {
    while (s.size() >= 3 && u8(s, 0) != 0xFF) {
      const size_t len = 3 + (((u8(s, 1) & 0x0F) << 8) | u8(s, 2));
      if (len > s.size()) break;
      const Bytes sec = s.substr(0, len);
      s = s.substr(len);
      if (u8(sec, 0) < 0x4E || u8(sec, 0) > 0x6F || len < 18) continue;
      const size_t end = len - 4;
      for (size_t e = 14; e + 12 <= end;) {
        const size_t dend = std::min(end, e + 12 + (((u8(sec, e + 10) & 0x0F) << 8) | u8(sec, e + 11)));
        for (size_t d = e + 12; d + 2 <= dend;) {
          const U8 tag = u8(sec, d);
          const size_t dl = u8(sec, d + 1);
          if (d + 2 + dl > dend) break;
          const Bytes body = sec.substr(d + 2, dl);
          size_t k = 0;
          const auto take = [&](const char* kind) {
            if (k >= body.size()) return false;
            const size_t n = u8(body, k);
            if (k + 1 + n > body.size()) return false;
            fields.push_back({kind, body.substr(k + 1, n)});
            k += 1 + n;
            return true;
          };
          if (tag == 0x4D && body.size() >= 3) {
            k = 3;
            if (take("name")) take("text");
          } else if (tag == 0x4E && body.size() >= 5) {
            const size_t items_end = std::min(body.size(), 5 + static_cast<size_t>(u8(body, 4)));
            k = 5;
            while (k < items_end && take("item description") && take("item")) {
            }
            k = items_end;
            take("extended text");
          }
          d += 2 + dl;
        }
        e = dend;
      }
    }
  }
  return fields;
}

// glibc's reading of one field in the default table, unit by unit, with the decoder's
// differences listed above.
std::u16string reference_6937(const Bytes& b) {
  std::u16string out;
  for (size_t i = 0; i < b.size();) {
    const U8 c = static_cast<U8>(b[i]);
    if (c >= 0xC0 && c <= 0xCF) {
      if (i + 1 >= b.size()) break;
      const U8 base = static_cast<U8>(b[i + 1]);
      const auto ref = base == ' ' ? std::nullopt : iconv_decode("ISO_6937", b.substr(i, 2));
      if (ref) out += *ref;
      else out += epg(b.substr(i, 2));  // composed beyond ISO 6937 or base alone; checked above
      i += 2;
      continue;
    }
    const auto ref = c < 0xA8 ? std::nullopt : iconv_decode("ISO_6937", b.substr(i, 1));
    out += ref ? *ref : std::u16string(1, static_cast<char16_t>(c));
    ++i;
  }
  return out;
}

}  // namespace

// Real broadcast text without a selector, decoded with the default table, agrees with glibc's
// ISO 6937 converter field by field.
TEST(BroadcastText, DefaultTableAgreesWithIconv) {
  const std::string dir = zt_test::testdata_dir();
  ASSERT_FALSE(dir.empty());
  const auto fields = eit_text_fields(dir + "/broadcast-fr-iso6937.eit.ts");
  ASSERT_GT(fields.size(), 1000u);
  std::map<std::string, int> seen;
  bool mystere = false;
  for (const auto& f : fields) {
    ++seen[f.kind];
    ASSERT_TRUE(f.text.empty() || static_cast<U8>(f.text[0]) >= 0x20) << "selector in " << f.text;
    const std::u16string got = epg(f.text);
    EXPECT_EQ(got, reference_6937(f.text)) << f.kind << ": " << f.text;
    const std::string utf8 = utf8_of(got);
    EXPECT_TRUE(iconv_convert("UTF-16BE", "UTF-8", utf8).has_value()) << utf8;  // valid UTF-8
    if (f.text == "LE MYSTERE DES \xAB" "DESENCHANTEES\xBB") {
      mystere = true;
      EXPECT_EQ(utf8, "LE MYSTERE DES \xC2\xAB" "DESENCHANTEES\xC2\xBB");
    }
  }
  EXPECT_TRUE(mystere);
  EXPECT_GT(seen["name"], 200);
  EXPECT_GT(seen["item description"], 50);
}

// The capture's accented letters are in fact Latin-1 bytes sent without a selector (0xE9 for
// "é", which the default table reads as "Ø"). Coded as ISO 6937 by glibc, every one of those
// texts comes back through the default table as the French text it is.
TEST(BroadcastText, FrenchTextCodedInIso6937) {
  const std::string dir = zt_test::testdata_dir();
  ASSERT_FALSE(dir.empty());
  int converted = 0;
  bool presentateur = false;
  for (const auto& f : eit_text_fields(dir + "/broadcast-fr-iso6937.eit.ts")) {
    const auto utf8 = iconv_convert("UTF-8", "ISO-8859-1", f.text);
    ASSERT_TRUE(utf8);
    const auto coded = iconv_convert("ISO_6937", "UTF-8", *utf8);
    if (!coded || coded->find('\0') != std::string::npos) continue;  // a character ISO 6937 lacks
    ++converted;
    const std::string got = utf8_of(epg(*coded));
    EXPECT_EQ(got, *utf8) << f.text;
    if (f.text == "Pr\xE9sentateur") {
      presentateur = true;
      EXPECT_EQ(*coded, "Pr\xC2" "esentateur");
      EXPECT_EQ(got, "Pr\xC3\xA9sentateur");
      EXPECT_EQ(utf8_of(epg(f.text)), "Pr\xC3\x98sentateur");  // the bytes as broadcast
    }
  }
  EXPECT_TRUE(presentateur);
  EXPECT_GT(converted, 1000);
}

// Names with selector 0x05 (ISO/IEC 8859-9) from the second capture, through the web entry point,
// agree with glibc's ISO-8859-9 converter.
TEST(BroadcastText, SelectedTableThroughStringConvert) {
  const std::string dir = zt_test::testdata_dir();
  ASSERT_FALSE(dir.empty());
  int compared = 0;
  bool meteo = false;
  for (const auto& f : eit_text_fields(dir + "/broadcast-fr-schedule.eit.ts")) {
    if (f.kind != "name" || f.text.empty() || f.text[0] != 0x05) continue;
    Bytes body;
    for (char c : f.text.substr(1)) {
      const U8 u = static_cast<U8>(c);
      if (u >= 0x20 && (u < 0x80 || u > 0x9F)) body += c;
    }
    const auto ref = iconv_convert("UTF-8", "ISO-8859-9", body);
    ASSERT_TRUE(ref);
    const std::string got = web_StringConvertToUTF8(reinterpret_cast<const U8*>(f.text.data()),
                                                    static_cast<U32>(f.text.size()));
    EXPECT_EQ(got, ref->substr(0, 256)) << f.text;
    meteo |= got == "M\xC3\xA9t\xC3\xA9o";
    ++compared;
  }
  EXPECT_TRUE(meteo);
  EXPECT_GT(compared, 100);
}

// The web server and the SNMP agent convert names at the same time; each keeps its own result.
TEST(StringConvertToUTF8, TwoThreadsKeepTheirOwnResults) {
  const auto worker = [](const Bytes& in, const std::string& want, int* bad) {
    for (int i = 0; i < 20000; ++i) {
      const char* r = web_StringConvertToUTF8(reinterpret_cast<const U8*>(in.data()), static_cast<U32>(in.size()));
      if (want != r) ++*bad;
    }
  };
  int bad1 = 0, bad2 = 0;
  std::thread t1(worker, Bytes("\x05M\xE9t\xE9o"), std::string("M\xC3\xA9t\xC3\xA9o"), &bad1);
  std::thread t2(worker, Bytes("\x13\xD6\xD0\xD1\xEB"), std::string("\xE4\xB8\xAD\xE5\xA4\xAE"), &bad2);
  t1.join();
  t2.join();
  EXPECT_EQ(bad1, 0);
  EXPECT_EQ(bad2, 0);
}
