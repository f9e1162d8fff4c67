// The section builders: sizes and limits, buffers too small, and records that go through the
// builder and back through the parsers unchanged.
#include <gtest/gtest.h>

#include <functional>

#include "../TSProcess/ts_build.h"
#include "sip_records.h"

namespace {

using rec::Bytes;

// The default size claimed for a buffer. Tables that grow beyond it, such as the large SDTs and
// BATs in the round trip, have to ask for 0xFFFF.
constexpr size_t kBuf = 10240;

// What one builder call left behind. The length is kept on failure too, so a case can check that a
// refusal set it to 0; sections are filled only on success.
struct Out {
  ztErrCode err;
  std::vector<Bytes> sections;
  U16 len;
};

template <typename T>
Out Build(ztErrCode (*fn)(const T*, U16, U8*, U16*), const T& t, U16 buf_len = kBuf) {
  // The memory is 0xFFFF bytes whatever buf_len claims, and is filled with a pattern so that bytes
  // the builder skips do not pass as zeros.
  std::vector<U8> buf(0xFFFF, 0xAA);
  // A start value other than 0 shows whether a refusing builder really sets the length.
  U16 len = 0xDEAD;
  const ztErrCode err = fn(&t, buf_len, buf.data(), &len);
  Out o{err, {}, len};
  if (err == ZT_SUCCESS) o.sections = rec::Split(buf.data(), len);
  return o;
}

// Every section whole: its CRC_32 (checked by an independent CRC) and its reserved bits.
void ExpectSound(const Out& o, U8 tid) {
  // This ASSERT leaves only the helper, not the test that called it, so callers that index
  // sections check the length or count themselves or rely on a successful build.
  ASSERT_EQ(o.err, ZT_SUCCESS);
  size_t total = 0;
  for (size_t i = 0; i < o.sections.size(); ++i) {
    const Bytes& s = o.sections[i];
    SCOPED_TRACE(i);
    EXPECT_LE(s.size(), 1024u);
    EXPECT_EQ(s[0], tid);
    EXPECT_EQ(tsb::Crc32(s.data(), s.size()), 0u);  // CRC over a whole section is zero
    // The top bits of byte 1 are the syntax indicator, a second bit and two reserved ones. The
    // second bit is 0 in the MPEG tables (0xB0) and 1 in the DVB tables from 0x40 up (0xF0).
    EXPECT_EQ(s[1] & 0xF0, tid >= 0x40 ? 0xF0 : 0xB0);
    // The mask takes the two reserved bits and the current/next bit and leaves out the five
    // version bits between them.
    EXPECT_EQ(s[5] & 0xC1, 0xC1);
    // Sections count from 0 and each one names the last: a table of two has numbers 0 and 1, with
    // 1 as the last number in both.
    EXPECT_EQ(s[6], i);
    EXPECT_EQ(s[7], o.sections.size() - 1);
    total += s.size();
  }
  // The sizes must add up to the reported length, so no stray bytes lie between or behind the
  // sections.
  EXPECT_EQ(total, o.len);
}

// The 12-bit length counts what follows it, so it is 3 less than the section's size: 9 for a PAT
// of 12 bytes.
U16 SectionLength(const Bytes& s) { return static_cast<U16>((s[1] & 0x0F) << 8 | s[2]); }

// Bytes of one SDT section's first service loop.
Bytes FirstServiceLoop(const Bytes& s) {
  // The first entry starts at byte 11. Its service id and flags take 3 bytes and the 12-bit loop
  // length 2 more, which puts the loop itself at byte 16. The section must hold at least one
  // entry.
  const size_t len = (s[11 + 3] & 0x0F) << 8 | s[11 + 4];
  return Bytes(s.begin() + 16, s.begin() + 16 + len);
}

// The name goes into the failure trace. An ASSERT inside a check ends that case alone, and the
// loop at the end carries on with the next.
struct Case {
  const char* name;
  std::function<void()> check;
};

TEST(SipBuild, EdgeCases) {
  const Case cases[] = {
      {"PAT without programmes is 12 bytes",
       [] {
         const Out o = Build(SIP_ConstructPAT, *rec::Pat(0));
         ExpectSound(o, 0x00);
         ASSERT_EQ(o.len, 12);
         EXPECT_EQ(SectionLength(o.sections[0]), 9);
       }},
      {"PAT of 200 programmes, 201 refused",
       [] {
         const Out o = Build(SIP_ConstructPAT, *rec::Pat(200));
         ExpectSound(o, 0x00);
         // 200 programmes of 4 bytes plus the 9 bytes counted for an empty table.
         EXPECT_EQ(SectionLength(o.sections[0]), 809);
         const Out bad = Build(SIP_ConstructPAT, *rec::Pat(201));
         EXPECT_EQ(bad.err, ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
         EXPECT_EQ(bad.len, 0);
       }},
      {"CAT of 3 systems is 30 bytes of three CA descriptors, 33 refused",
       [] {
         const Out o = Build(SIP_ConstructCAT, *rec::Cat(3));
         ExpectSound(o, 0x01);
         // 12 fixed bytes and 3 descriptors of 6.
         ASSERT_EQ(o.len, 30);
         const Bytes& s = o.sections[0];
         EXPECT_EQ(s[3], 0xFF);
         EXPECT_EQ(s[4], 0xFF);
         for (int i = 0; i < 3; ++i) {
           const U8* d = s.data() + 8 + 6 * i;
           // Tag, length, system id 0x0B00 + i, then the PID with its three reserved bits set. For
           // i = 2 the bytes are 09 04 0B 02 FF EE, which is PID 0x1FEE.
           EXPECT_EQ(Bytes(d, d + 6), (Bytes{0x09, 4, 0x0B, static_cast<U8>(i), static_cast<U8>(0xE0 | 0x1F),
                                            static_cast<U8>(0xF0 - i)}));
         }
         U16 len = 0;
         // The length function and the builder must refuse the same record, each by its own check.
         EXPECT_EQ(SIP_GETCATTableLen(rec::Cat(33).get(), &len), ZT_ERR_SIP_ERROR_BAD_PARAM);
         EXPECT_EQ(Build(SIP_ConstructCAT, *rec::Cat(33)).err, ZT_ERR_SIP_ERROR_BAD_PARAM);
       }},
      {"PMT of two ES without descriptors has section_length 23",
       [] {
         const Out o = Build(SIP_ConstructPMT, *rec::Pmt(0, {0, 0}));
         ExpectSound(o, 0x02);
         // 13 bytes for a PMT without streams and 5 for each of the two.
         EXPECT_EQ(SectionLength(o.sections[0]), 23);
       }},
      {"PMT limits: program info 351 and ES info 301 refused",
       [] {
         EXPECT_EQ(Build(SIP_ConstructPMT, *rec::Pmt(351, {})).err, ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
         EXPECT_EQ(Build(SIP_ConstructPMT, *rec::Pmt(0, {301})).err, ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
         U16 len = 0;
         auto many = rec::Pmt(0, {});
         // Only the count is raised, so the refusal depends on that field alone. A count over the
         // limit gives BAD_PARAM, an over-long descriptor loop OUT_OF_RANGE.
         many->u8EsNum = 201;
         EXPECT_EQ(SIP_GETPMTTableLen(many.get(), &len), ZT_ERR_SIP_ERROR_BAD_PARAM);
         EXPECT_EQ(Build(SIP_ConstructPMT, *many).err, ZT_ERR_SIP_ERROR_BAD_PARAM);
       }},
      {"PMT of exactly 1024 bytes is built, 1025 refused before any byte is written",
       [] {
         const Out o = Build(SIP_ConstructPMT, *rec::Pmt(350, {300, 300, 43}));  // 16+350+305+305+48
         ExpectSound(o, 0x02);
         EXPECT_EQ(o.len, 1024);
         EXPECT_EQ(SectionLength(o.sections[0]), 1021);
         std::vector<U8> buf(kBuf, 0xAA);
         U16 len = 7;
         EXPECT_EQ(SIP_ConstructPMT(rec::Pmt(350, {300, 300, 44}).get(), kBuf, buf.data(), &len),
                   ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
         EXPECT_EQ(len, 0);
         // The intact pattern shows that the size is worked out before the first byte is stored,
         // not discovered while writing.
         EXPECT_EQ(buf, std::vector<U8>(kBuf, 0xAA));
         // The records allow far more (200 ES of 300 bytes): refused before writing, even when the
         // caller claims a buffer that large (ASan sees any write past the real 10240 bytes).
         EXPECT_EQ(SIP_ConstructPMT(rec::Pmt(350, std::vector<size_t>(200, 300)).get(), 0xFFFF, buf.data(), &len),
                   ZT_ERR_SIP_ERROR_OUT_OF_RANGE);  // 61366 bytes claimed to fit
         EXPECT_EQ(buf, std::vector<U8>(kBuf, 0xAA));
       }},
      {"SDT service with only a 10-byte name has a 15-byte loop",
       [] {
         const Out o = Build(SIP_ConstructSDT, *rec::Sdt({{"", "0123456789", 0}}));
         ExpectSound(o, 0x42);
         // Service descriptor tag, a length of 13 (3 fixed bytes and the name), service type 1, an
         // empty provider name, then the name's length. With tag and length bytes that makes 15.
         Bytes want = {0x48, 13, 1, 0, 10};
         for (char c : std::string("0123456789")) want.push_back(static_cast<U8>(c));
         EXPECT_EQ(FirstServiceLoop(o.sections[0]), want);
       }},
      {"SDT of 1010 entry bytes splits in two sections",
       [] {
         // Five entries of 201 bytes (name "a", 190 other bytes), then one of 12: 1017 > 1009.
         std::vector<rec::Svc> svcs(5, rec::Svc{"", "a", 190});
         svcs.push_back({"", "ab", 0});
         U8 n = 0;
         U16 total = 0;
         auto t = rec::Sdt(svcs);
         // This call gives the section count and total size without building anything; both are
         // held against the real build below.
         ASSERT_EQ(SIP_GetSDTSectionInfo(t.get(), &n, &total), ZT_SUCCESS);
         EXPECT_EQ(n, 2);
         const Out o = Build(SIP_ConstructSDT, *t);
         ExpectSound(o, 0x42);
         ASSERT_EQ(o.sections.size(), 2u);
         // A section has 11 bytes before its entries and 4 of CRC. That leaves 1024 - 15 = 1009
         // for entries, and 5 * 201 = 1005 has no room for the 12 more.
         EXPECT_EQ(o.sections[0].size(), 15u + 5 * 201);
         EXPECT_EQ(o.sections[1].size(), 15u + 12);
         EXPECT_EQ(total, o.len);
         // 1009 entry bytes stay in one section, 1010 do not.
         auto fit = rec::Sdt(std::vector<rec::Svc>(5, rec::Svc{"", "a", 190}));
         fit->arstProgInfo[4].u16OtherInfoLen = 194;  // entry 205: 4*201 + 205 = 1009
         EXPECT_EQ(Build(SIP_ConstructSDT, *fit).sections.size(), 1u);
         fit->arstProgInfo[4].u16OtherInfoLen = 195;  // 1010
         EXPECT_EQ(Build(SIP_ConstructSDT, *fit).sections.size(), 2u);
       }},
      {"SDT of empty services is one section with an empty loop; no services is refused",
       [] {
         const Out o = Build(SIP_ConstructSDT, *rec::Sdt({{}, {}, {}}));
         ExpectSound(o, 0x42);
         // 11 + 4 - 3 = 12, so nothing was written for the three services. Services without names
         // or descriptors are left out; bare 5-byte entries would have given 27.
         EXPECT_EQ(SectionLength(o.sections[0]), 12);
         // An empty record is refused, although one whose services are all empty is accepted
         // above.
         EXPECT_EQ(Build(SIP_ConstructSDT, *rec::Sdt({})).err, ZT_ERR_SIP_ERROR_BAD_PARAM);
         auto over = rec::Sdt({});
         over->u16ServiceNum = 101;
         EXPECT_EQ(Build(SIP_ConstructSDT, *over).err, ZT_ERR_SIP_ERROR_BAD_PARAM);
       }},
      {"SDT name and descriptor limits",
       [] {
         // Provider and service name are each limited to 32 bytes and checked separately, so each
         // case makes only one of them too long.
         EXPECT_EQ(Build(SIP_ConstructSDT, *rec::Sdt({{std::string(33, 'p'), "n", 0}})).err,
                   ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
         EXPECT_EQ(Build(SIP_ConstructSDT, *rec::Sdt({{"p", std::string(33, 'n'), 0}})).err,
                   ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
         auto other = rec::Sdt({{"p", "n", 256}});
         ExpectSound(Build(SIP_ConstructSDT, *other), 0x42);
         // 256 bytes of other descriptors still build and 257 do not; the length field alone is
         // changed.
         other->arstProgInfo[0].u16OtherInfoLen = 257;
         EXPECT_EQ(Build(SIP_ConstructSDT, *other).err, ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
       }},
      {"SDT other differs from actual only in table_id and CRC",
       [] {
         auto t = rec::Sdt({{"prov", "name", 20}, {"", "x", 0}});
         const Out a = Build(SIP_ConstructSDT, *t);
         const Out o = Build(SIP_ConstructOtherSDT, *t);
         ExpectSound(o, 0x46);
         ASSERT_EQ(a.len, o.len);
         Bytes x = a.sections[0], y = o.sections[0];
         // The CRC covers the table_id, so both have to be taken out before the rest can be
         // compared byte for byte.
         x[0] = y[0] = 0;
         EXPECT_EQ(Bytes(x.begin(), x.end() - 4), Bytes(y.begin(), y.end() - 4));
       }},
      {"BAT bouquet descriptors in section 0 only",
       [] {
         // 16 + 600 + 8 * 106 = 1464 bytes cannot fit in 1024, so at least one further section is
         // certain.
         const Out o = Build(SIP_ConstructBAT, *rec::Bat(600, std::vector<size_t>(8, 100)));
         ExpectSound(o, 0x4A);
         ASSERT_GE(o.sections.size(), 2u);
         EXPECT_EQ((o.sections[0][8] & 0x0F) << 8 | o.sections[0][9], 600);
         for (size_t i = 1; i < o.sections.size(); ++i) {
           // The length field stays in later sections with its reserved bits set and a value of 0,
           // so the loop length of the transport streams moves up to byte 10.
           EXPECT_EQ(o.sections[i][8], 0xF0);
           EXPECT_EQ(o.sections[i][9], 0x00);
           EXPECT_EQ(o.sections[i][10] & 0xF0, 0xF0);  // the TS loop length right behind
         }
       }},
      {"BAT limits, and a table beyond the 16-bit length refused",
       [] {
         EXPECT_EQ(Build(SIP_ConstructBAT, *rec::Bat(1001, {})).err, ZT_ERR_SIP_ERROR_BAD_PARAM);
         EXPECT_EQ(Build(SIP_ConstructBAT, *rec::Bat(0, {301})).err, ZT_ERR_SIP_ERROR_BAD_PARAM);
         U8 n = 0;
         U16 total = 0;
         // The same record gets OUT_OF_RANGE here but BAD_PARAM from the builder, so callers
         // cannot expect one code from both.
         EXPECT_EQ(SIP_GetBATSectionInfo(rec::Bat(1001, {}).get(), &n, &total), ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
         auto many = rec::Bat(0, {});
         many->u16TransportStreamNum = 301;
         EXPECT_EQ(SIP_GetBATSectionInfo(many.get(), &n, &total), ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
         // 300 entries of 300 descriptor bytes: about 93 KB, past what the length output holds.
         auto huge = rec::Bat(1000, std::vector<size_t>(300, 300));
         EXPECT_EQ(SIP_GetBATSectionInfo(huge.get(), &n, &total), ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
         std::vector<U8> buf(0xFFFF, 0xAA);
         U16 len = 1;
         // The buffer claims the largest size a U16 can state, and the builder must still refuse,
         // set the length to 0 or not, and leave all of it untouched.
         EXPECT_EQ(SIP_ConstructBAT(huge.get(), 0xFFFF, buf.data(), &len), ZT_ERR_SIP_ERROR_BAD_PARAM);
         EXPECT_EQ(buf, std::vector<U8>(0xFFFF, 0xAA));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

// Null arguments, and a buffer one byte short that is left untouched.
TEST(SipBuild, RefusesNullsAndShortBuffersWithoutWriting) {
  auto pat = rec::Pat(5);
  auto pmt = rec::Pmt(20, {10, 0, 6});
  auto cat = rec::Cat(4);
  // Each entry takes 70 bytes, 2100 in all, so the table needs three sections. A buffer one byte
  // short then has room for the first ones, and staying untouched proves the total is checked up
  // front.
  auto sdt = rec::Sdt(std::vector<rec::Svc>(30, rec::Svc{"provider", "service name", 40}));
  auto bat = rec::Bat(300, std::vector<size_t>(40, 50));
  // Binds each record to its builder so that all of them can be called with the same three
  // arguments.
  struct Builder {
    const char* name;
    std::function<ztErrCode(U16, U8*, U16*)> build;
    // The code for a short buffer is not the same everywhere: the PAT builder gives OUT_OF_RANGE,
    // the others BAD_PARAM.
    ztErrCode short_err;
  };
  const Builder builders[] = {
      {"PAT", [&](U16 n, U8* b, U16* l) { return SIP_ConstructPAT(pat.get(), n, b, l); },
       ZT_ERR_SIP_ERROR_OUT_OF_RANGE},
      {"PMT", [&](U16 n, U8* b, U16* l) { return SIP_ConstructPMT(pmt.get(), n, b, l); }, ZT_ERR_SIP_ERROR_BAD_PARAM},
      {"CAT", [&](U16 n, U8* b, U16* l) { return SIP_ConstructCAT(cat.get(), n, b, l); }, ZT_ERR_SIP_ERROR_BAD_PARAM},
      {"SDT", [&](U16 n, U8* b, U16* l) { return SIP_ConstructSDT(sdt.get(), n, b, l); }, ZT_ERR_SIP_ERROR_BAD_PARAM},
      {"SDT other", [&](U16 n, U8* b, U16* l) { return SIP_ConstructOtherSDT(sdt.get(), n, b, l); },
       ZT_ERR_SIP_ERROR_BAD_PARAM},
      {"BAT", [&](U16 n, U8* b, U16* l) { return SIP_ConstructBAT(bat.get(), n, b, l); }, ZT_ERR_SIP_ERROR_BAD_PARAM},
  };
  for (const Builder& b : builders) {
    SCOPED_TRACE(b.name);
    std::vector<U8> buf(kBuf, 0xAA);
    U16 len = 0;
    // The first run, with ample room, finds the exact size that the short and the exact-fit runs
    // depend on.
    ASSERT_EQ(b.build(kBuf, buf.data(), &len), ZT_SUCCESS);
    const U16 need = len;
    // The pattern has to be put back, or the bytes of the first run would make the untouched check
    // below fail.
    std::fill(buf.begin(), buf.end(), 0xAA);
    len = 0x5555;
    EXPECT_EQ(b.build(static_cast<U16>(need - 1), buf.data(), &len), b.short_err);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf, std::vector<U8>(kBuf, 0xAA));
    // With exactly the needed size the build succeeds, so the refusal above came from the one
    // missing byte.
    EXPECT_EQ(b.build(need, buf.data(), &len), ZT_SUCCESS);
    EXPECT_EQ(len, need);
    EXPECT_EQ(b.build(kBuf, nullptr, &len), ZT_ERR_SIP_ERROR_BAD_PARAM);
    EXPECT_EQ(b.build(kBuf, buf.data(), nullptr), ZT_ERR_SIP_ERROR_BAD_PARAM);
  }
  U16 len = 0;
  std::vector<U8> buf(kBuf);
  // Null records need direct calls, because the table above has its records bound in.
  EXPECT_EQ(SIP_ConstructPAT(nullptr, kBuf, buf.data(), &len), ZT_ERR_SIP_ERROR_BAD_PARAM);
  EXPECT_EQ(SIP_ConstructPMT(nullptr, kBuf, buf.data(), &len), ZT_ERR_SIP_ERROR_BAD_PARAM);
  EXPECT_EQ(SIP_ConstructCAT(nullptr, kBuf, buf.data(), &len), ZT_ERR_SIP_ERROR_BAD_PARAM);
  EXPECT_EQ(SIP_ConstructSDT(nullptr, kBuf, buf.data(), &len), ZT_ERR_SIP_ERROR_BAD_PARAM);
  EXPECT_EQ(SIP_ConstructBAT(nullptr, kBuf, buf.data(), &len), ZT_ERR_SIP_ERROR_BAD_PARAM);
}

// ---- round trip: record -> builder -> parser -> the same record ----

void ExpectSamePmt(const PMTTable_t& a, const PMTTable_t& b) {
  // Only the bytes in use are compared, up to each stored length, so whatever lies behind them in
  // the fixed arrays is ignored.
  EXPECT_EQ(a.u16ServiceId, b.u16ServiceId);
  EXPECT_EQ(a.u16PCRPID, b.u16PCRPID);
  EXPECT_EQ(a.u8VersionNum, b.u8VersionNum);
  // Lengths must agree before memcmp, which takes its size from the first record and would
  // otherwise compare bytes the second does not use.
  ASSERT_EQ(a.u16ProgInfoLen, b.u16ProgInfoLen);
  EXPECT_EQ(0, std::memcmp(a.aru8ProgInfo, b.aru8ProgInfo, a.u16ProgInfoLen));
  ASSERT_EQ(a.u8EsNum, b.u8EsNum);
  for (int i = 0; i < a.u8EsNum; ++i) {
    const PMTESInfo_t &x = a.arstPMTESInfo[i], &y = b.arstPMTESInfo[i];
    EXPECT_EQ(x.u8Type, y.u8Type);
    EXPECT_EQ(x.u16Pid, y.u16Pid);
    ASSERT_EQ(x.u16ESInfoLen, y.u16ESInfoLen);
    EXPECT_EQ(0, std::memcmp(x.aru8ESInfo, y.aru8ESInfo, x.u16ESInfoLen));
  }
}

TEST(SipBuild, RoundTripsAtAndAroundTheLimits) {
  for (int n : {0, 1, 199, 200}) {
    SCOPED_TRACE(n);
    // The version has 5 bits, so the count is cut to fit: 200 gives version 8.
    auto in = rec::Pat(n, static_cast<U16>(n * 11), static_cast<U8>(n & 0x1F));
    const Out o = Build(SIP_ConstructPAT, *in);
    ExpectSound(o, 0x00);
    auto back = std::make_unique<PATTable_t>();
    ASSERT_EQ(SIP_ParsePAT(o.sections[0].data(), static_cast<U16>(o.sections[0].size()), back.get()), ZT_SUCCESS);
    // The whole struct is compared, unused programme entries included, so the parser must leave
    // those as the input record has them.
    EXPECT_EQ(0, std::memcmp(in.get(), back.get(), sizeof *in));
  }
  const std::vector<std::pair<size_t, std::vector<size_t>>> pmts = {
      {0, {}}, {2, {}}, {350, {}}, {0, {300}}, {350, {300, 300, 42}}, {0, std::vector<size_t>(200, 0)},
      {10, std::vector<size_t>(199, 0)}, {4, {2, 0, 300, 6}}};
  for (const auto& [pi, es] : pmts) {
    // Joins both sizes into one number: 350 programme bytes and 3 streams show as 3350.
    SCOPED_TRACE(pi + 1000 * es.size());
    auto in = rec::Pmt(pi, es, static_cast<U8>(es.size() & 0x1F));
    const Out o = Build(SIP_ConstructPMT, *in);
    ExpectSound(o, 0x02);
    auto back = std::make_unique<PMTTable_t>();
    ASSERT_EQ(SIP_ParsePMT(o.sections[0].data(), static_cast<U16>(o.sections[0].size()), back.get()), ZT_SUCCESS);
    ExpectSamePmt(*in, *back);
  }
  for (int n : {0, 1, 31, 32}) {
    SCOPED_TRACE(n);
    auto in = rec::Cat(n, static_cast<U8>(n & 0x1F));
    const Out o = Build(SIP_ConstructCAT, *in);
    ExpectSound(o, 0x01);
    auto back = std::make_unique<CATTable_t>();
    ASSERT_EQ(SIP_ParseCAT(o.sections[0].data(), static_cast<U16>(o.sections[0].size()), back.get()), ZT_SUCCESS);
    EXPECT_EQ(0, std::memcmp(in.get(), back.get(), sizeof *in));
  }
  // SDT: names up to 32 bytes, other descriptors up to what a parsed service keeps (255),
  // from one service to 100 spread over many sections.
  const std::vector<std::vector<rec::Svc>> sdts = {
      {{"", "n", 0}},
      {{std::string(32, 'P'), std::string(32, 'S'), 254}},
      {{"p", "", 2}, {"", "s", 0}, {"prov", "serv", 100}},
      std::vector<rec::Svc>(100, rec::Svc{std::string(32, 'p'), std::string(31, 's'), 254}),
      std::vector<rec::Svc>(100, rec::Svc{"", "x", 0}),
  };
  for (size_t k = 0; k < sdts.size(); ++k) {
    SCOPED_TRACE(k);
    // The versions run 28, 29, 30, 31 and then 0, which covers the top value and the wrap.
    auto in = rec::Sdt(sdts[k], static_cast<U8>((k + 28) & 0x1F));
    // The default size is too small here: 100 entries of 5 + 5 + 32 + 31 + 254 = 327 bytes take
    // 32700.
    const Out o = Build(SIP_ConstructSDT, *in, 0xFFFF);
    ExpectSound(o, 0x42);
    std::vector<SDTProgramInfo_t> services;
    auto back = std::make_unique<SDTTable_t>();
    // The parser takes one section at a time into the same record, so its services are copied out
    // before the next call replaces them. Ids and version must repeat in every section.
    for (const Bytes& s : o.sections) {
      ASSERT_EQ(SIP_ParseSDT(s.data(), static_cast<U16>(s.size()), back.get()), ZT_SUCCESS);
      EXPECT_EQ(back->u16TransportStreamID, in->u16TransportStreamID);
      EXPECT_EQ(back->u16OriginalNetworkId, in->u16OriginalNetworkId);
      EXPECT_EQ(back->u8VersionNum, in->u8VersionNum);
      services.insert(services.end(), back->arstProgInfo, back->arstProgInfo + back->u16ServiceNum);
    }
    ASSERT_EQ(services.size(), in->u16ServiceNum);
    for (size_t i = 0; i < services.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(0, std::memcmp(&services[i], &in->arstProgInfo[i], sizeof services[i]));
    }
  }
  // BAT: bouquet loop 0 and 1000, entries 0 to 300, descriptors up to 300.
  const std::vector<std::pair<size_t, std::vector<size_t>>> bats = {
      {0, {}}, {1000, {}}, {1000, {300}}, {2, std::vector<size_t>(300, 0)}, {40, std::vector<size_t>(150, 300)}};
  for (size_t k = 0; k < bats.size(); ++k) {
    SCOPED_TRACE(k);
    auto in = rec::Bat(bats[k].first, bats[k].second, static_cast<U8>(k));
    std::vector<U8> buf(0xFFFF);
    U16 len = 0;
    ASSERT_EQ(SIP_ConstructBAT(in.get(), 0xFFFF, buf.data(), &len), ZT_SUCCESS);
    // Wrapped as if it came from Build so that the same soundness checks apply.
    Out o{ZT_SUCCESS, rec::Split(buf.data(), len), len};
    ExpectSound(o, 0x4A);
    auto all = std::make_unique<BATTable_t>();
    // Starting from zero matters twice: the stream count below serves as the write index, and the
    // final comparison includes entries that no section fills.
    std::memset(all.get(), 0, sizeof *all);
    auto back = std::make_unique<BATTable_t>();
    for (size_t i = 0; i < o.sections.size(); ++i) {
      const Bytes& s = o.sections[i];
      ASSERT_EQ(SIP_ParseBAT(s.data(), static_cast<U16>(s.size()), back.get()), ZT_SUCCESS);
      // Bouquet id, version and descriptors are taken from section 0 alone; the sections after it
      // must report an empty descriptor loop.
      if (i == 0) {
        all->u16BouquetId = back->u16BouquetId;
        all->u8VersionNum = back->u8VersionNum;
        all->u16BouquetInfoLen = back->u16BouquetInfoLen;
        // The full array is copied, not just the used length, because the final comparison covers
        // every byte of the record.
        std::memcpy(all->aru8BouquetInfo, back->aru8BouquetInfo, sizeof all->aru8BouquetInfo);
      } else {
        EXPECT_EQ(back->u16BouquetInfoLen, 0);
      }
      for (U16 t = 0; t < back->u16TransportStreamNum; ++t)
        all->arstTSInfo[all->u16TransportStreamNum++] = back->arstTSInfo[t];
    }
    // Equality of the whole record shows that no entry was lost, repeated or moved where one
    // section ends and the next begins.
    EXPECT_EQ(0, std::memcmp(all.get(), in.get(), sizeof *in));
  }
}

}  // namespace
