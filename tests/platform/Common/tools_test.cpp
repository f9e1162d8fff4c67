/*
 * Checks the shared helpers: the CRC against fixed vectors, its own residue and a bitwise
 * reference, then the byte-to-word packing, address formatting and UTF-16 narrowing. Output
 * buffers are filled with marker values first, so that a write too many shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Common/tools.h"

namespace {
const U8* bytes(const char* s) { return reinterpret_cast<const U8*>(s); }
}  // namespace

TEST(Crc32, KnownVectors) {
  struct Case {
    const char* data;
    U32 init;
    U32 crc;
  } cases[] = {
      {"123456789", 0, 0x0376E6E7u},
      {"123456789", 0xFFFFFFFFu, 0x0376E6E7u},
      {"123456789", 0x04C11DB7u, 0x09312918u},
      {"abc", 0, 0x9B73448Cu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Common_CRCCalculate(bytes(c.data), strlen(c.data), c.init), c.crc) << c.data << " " << c.init;
    EXPECT_EQ(Common_CRCCalculateBitwise(bytes(c.data), strlen(c.data), c.init), c.crc);
  }
}

TEST(Crc32, EmptyAndNull) {
  // With no bytes the start value comes back unchanged, which shows that an init of 0 stands for
  // 0xFFFFFFFF.
  EXPECT_EQ(Common_CRCCalculate(bytes("x"), 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Common_CRCCalculate(bytes("x"), 0, 0x04C11DB7u), 0x04C11DB7u);
  EXPECT_EQ(Common_CRCCalculate(nullptr, 10, 0), 0u);
}

TEST(Crc32, DataFollowedByItsCrcGivesZero) {
  std::vector<U8> buf = {0x4E, 0xF0, 0x11, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x12, 0x34};
  const U32 crc = Common_CRCCalculate(buf.data(), buf.size(), 0);
  // The CRC goes on high byte first, the order in which running over data plus CRC cancels to
  // zero.
  for (int s = 24; s >= 0; s -= 8) buf.push_back(static_cast<U8>(crc >> s));
  EXPECT_EQ(Common_CRCCalculate(buf.data(), buf.size(), 0), 0u);
}

TEST(Crc32, TableFormEqualsBitSerialReference) {
  std::mt19937 rng(12345);
  std::vector<U8> buf(4096);
  for (auto& b : buf) b = static_cast<U8>(rng());
  for (int round = 0; round < 300; ++round) {
    const U32 len = rng() % 4097;
    const U32 off = rng() % 8;
    // Keeps offset plus length inside the buffer: offset 5 with length 4094 is cut to 4091. The
    // offsets also give the table form unaligned starts.
    const U32 n = std::min<U32>(len, 4096 - off);
    for (U32 init : {0u, 0x04C11DB7u, static_cast<U32>(rng())})
      ASSERT_EQ(Common_CRCCalculate(buf.data() + off, n, init), Common_CRCCalculateBitwise(buf.data() + off, n, init))
          << "len " << n << " init " << init;
  }
}

TEST(Tools, ChangeBit8To32) {
  U8 in[200];
  for (int i = 0; i < 200; ++i) in[i] = static_cast<U8>(i);
  U32 out[60];
  memset(out, 0xAA, sizeof out);
  Common_ChangeBit8To32(out, in, 196);
  EXPECT_EQ(out[0], 0x00010203u);
  EXPECT_EQ(out[48], 0xC0C1C2C3u);
  EXPECT_EQ(out[49], 0xAAAAAAAAu);  // 49 words, no more

  memset(out, 0xAA, sizeof out);
  // One byte above 196 and nothing is written, not even the first word.
  Common_ChangeBit8To32(out, in, 197);
  EXPECT_EQ(out[0], 0xAAAAAAAAu);

  // Only whole words are converted: 7 bytes give one word and the last three are dropped.
  Common_ChangeBit8To32(out, in, 7);
  EXPECT_EQ(out[0], 0x00010203u);
  EXPECT_EQ(out[1], 0xAAAAAAAAu);

  // 264 modulo 256 is 8, so two words are written and the marker in out[1] is replaced.
  Common_ChangeBit8To32(out, in, 256 + 8);  // length taken as 8 bits: 8 bytes
  EXPECT_EQ(out[1], 0x04050607u);
}

TEST(Tools, AddrToString) {
  // Sixteen bytes hold the longest address, 15 characters, and its terminator.
  char text[16];
  Common_AddrU32toString(text, 0xC0A8010Au);
  EXPECT_STREQ(text, "192.168.1.10");
  Common_AddrU32toString(text, 0xFFFFFFFFu);
  EXPECT_STREQ(text, "255.255.255.255");
  Common_AddrU32toString(nullptr, 1);
}

TEST(Tools, Utf16ToAsc) {
  // Units are high byte first; 0x0410 has a nonzero high byte, so it is skipped but still uses up
  // its place in dst.
  const U8 src[] = {0x00, 'A', 0x04, 0x10, 0x00, 'C'};
  U8 dst[4] = {'x', 'y', 'z', 'w'};
  Common_ConvertUTF16ToASC(src, sizeof src, dst);
  EXPECT_EQ(dst[0], 'A');
  EXPECT_EQ(dst[1], 'y');  // non-Latin unit leaves its byte
  EXPECT_EQ(dst[2], 'C');
  EXPECT_EQ(dst[3], 'w');  // no terminator written
}
