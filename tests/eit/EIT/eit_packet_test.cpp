// Byte-level pieces of the sent EIT: packet counts, section rewrite, unit layout, filler
// units and the pacing arithmetic.
#include "EIT/eit_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "Common/tools.h"

namespace {

// Checks the pure building blocks on buffers made in the test, with no socket or thread involved.
// make_section supplies sections with a correct CRC, the code under test cuts or rewrites them,
// and reassemble puts the units together again for comparison with the source. A unit is 196
// bytes: 8 of header, then one transport stream packet of 188.
constexpr U32 kUnit = 196;

// A syntactically valid EIT section of total length len (section_length len - 3) whose
// event-loop bytes count up, with a correct CRC.
std::vector<U8> make_section(U32 len, U8 tid = 0x4E) {
  std::vector<U8> s(len);
  // Since 13 is odd, the pattern repeats only after 256 bytes, so a lost or shifted byte shows up
  // in a comparison.
  for (U32 i = 0; i < len; ++i) s[i] = static_cast<U8>(i * 13 + 5);
  // section_length counts what follows its own field. For len 300 it is 297, 0x129, stored as 0xF1
  // 0x29 with the upper four bits set.
  const U32 sl = len - 3;
  s[0] = tid;
  s[1] = static_cast<U8>(0xF0 | (sl >> 8));
  s[2] = static_cast<U8>(sl);
  s[3] = 0x0A;
  s[4] = 0x02;
  // Reserved bits set, version 7, current_next_indicator 1.
  s[5] = 0xC1 | (7 << 1);
  // The CRC covers all but its own four bytes and is stored high byte first, so a CRC over the
  // whole section comes to 0.
  const U32 crc = Common_CRCCalculateBitwise(s.data(), len - 4, 0);
  s[len - 4] = static_cast<U8>(crc >> 24);
  s[len - 3] = static_cast<U8>(crc >> 16);
  s[len - 2] = static_cast<U8>(crc >> 8);
  s[len - 1] = static_cast<U8>(crc);
  return s;
}

// Reassembles the section from its units the way a decoder does.
std::vector<U8> reassemble(const std::vector<std::vector<U8>>& units, U32 len) {
  std::vector<U8> out;
  for (size_t i = 0; i < units.size(); ++i) {
    const U8* payload = units[i].data() + 12;
    // A packet has 184 bytes after its 4-byte header; the first gives one up to the pointer_field.
    // Stopping at len keeps the stuffing out.
    U32 room = 184;
    if (i == 0) {
      EXPECT_EQ(payload[0], 0);  // pointer_field
      ++payload;
      room = 183;
    }
    for (U32 k = 0; k < room && out.size() < len; ++k) out.push_back(payload[k]);
  }
  return out;
}

}  // namespace

TEST(EitPacket, PacketsPerSection) {
  // The first packet takes 183 bytes and each later one 184, hence the steps after 183, 367 and
  // 551. For 4096 bytes, 22 packets hold 4047 and a 23rd is needed.
  const struct {
    U32 len, packets;
  } cases[] = {{18, 1}, {183, 1}, {184, 2}, {367, 2}, {368, 3}, {551, 3}, {552, 4}, {4096, 23}};
  for (const auto& c : cases) EXPECT_EQ(EIT_GetSectionPacketNumber(c.len), c.packets) << c.len;
}

TEST(EitPacket, SectionIsCutIntoUnitsThatReassemble) {
  for (U32 len : {183u, 184u, 1000u, 4096u}) {
    const std::vector<U8> s = make_section(len);
    const U32 n = EIT_GetSectionPacketNumber(len);
    std::vector<std::vector<U8>> units(n, std::vector<U8>(kUnit));
    for (U32 i = 0; i < n; ++i) EIT_BuildSectionUnit(units[i].data(), s.data(), len, i, 5, 0x123);
    for (U32 i = 0; i < n; ++i) {
      const U8* u = units[i].data();
      // Six bits of slot, then the top two of the ten-bit stream id: 0x123 puts its 1 here and
      // 0x23 in the next byte.
      EXPECT_EQ(u[0], (5 << 2) | 1);
      EXPECT_EQ(u[1], 0x23);
      EXPECT_EQ(u[2], 0xC0);
      EXPECT_EQ(u[3], 0xFF);
      EXPECT_EQ(u[4], 0xFF);
      EXPECT_EQ(u[5], 0xFF);
      EXPECT_EQ(u[6], 0x00);
      EXPECT_EQ(u[7], 0x00);
      EXPECT_EQ(u[8], 0x47);
      // Bit 0x40 marks the packet in which a section starts. The low five bits are the upper part
      // of PID 0x0012.
      EXPECT_EQ(u[9], i == 0 ? 0x60 : 0x20);
      EXPECT_EQ(u[10], 0x12);
      EXPECT_EQ(u[11], 0x10);
    }
    EXPECT_EQ(reassemble(units, len), s) << len;
  }
}

TEST(EitPacket, SecondPacketOfA184ByteSectionCarriesOneByteThenStuffing) {
  const std::vector<U8> s = make_section(184);
  U8 u[kUnit];
  EIT_BuildSectionUnit(u, s.data(), 184, 1, 2, 7);
  // The first packet took bytes 0 to 182. Later packets have no pointer_field, so the last byte
  // comes right after the packet header.
  EXPECT_EQ(u[12], s[183]);
  for (U32 i = 13; i < kUnit; ++i) ASSERT_EQ(u[i], 0xFF) << i;
}

TEST(EitPacket, BackboardSlotIsWrittenAs63) {
  U8 u[kUnit];
  EIT_BuildInvalidUnit(u, 16, 0, 0, 0);
  // 63 << 2, with the two stream bits at 0.
  EXPECT_EQ(u[0], 0xFC);
}

TEST(EitPacket, RewriteSetsTheRecordFieldsAndANewCrc) {
  std::vector<U8> s = make_section(300, 0x50);
  const std::vector<U8> before = s;
  ASSERT_EQ(EIT_RewriteSection(s.data(), 300, 0x1234, 33, 0xABCD, 0x20FA), 0u);
  EXPECT_EQ(s[3], 0x12);
  EXPECT_EQ(s[4], 0x34);
  EXPECT_EQ(s[5], 0xC1 | (1 << 1));  // 33 keeps its low five bits; reserved bits and cni kept
  EXPECT_EQ(s[8], 0xAB);
  EXPECT_EQ(s[9], 0xCD);
  EXPECT_EQ(s[10], 0x20);
  EXPECT_EQ(s[11], 0xFA);
  // Running the CRC over a section with its own CRC at the end gives 0 only if the two agree.
  EXPECT_EQ(Common_CRCCalculateBitwise(s.data(), 300, 0), 0u);
  for (U32 i : {0u, 1u, 2u, 6u, 7u, 12u, 13u}) EXPECT_EQ(s[i], before[i]) << i;
  EXPECT_TRUE(std::equal(s.begin() + 14, s.end() - 4, before.begin() + 14));  // event loop untouched

  std::vector<U8> cni0 = make_section(100);
  cni0[5] = 0x3E;  // reserved bits 0, version 31, not yet applicable
  ASSERT_EQ(EIT_RewriteSection(cni0.data(), 100, 1, 2, 3, 4), 0u);
  // Neither the reserved bits nor current_next_indicator may be switched on by the rewrite; only
  // the version changes, from 31 to 2.
  EXPECT_EQ(cni0[5], 2 << 1);
}

TEST(EitPacket, RewriteRefusesLengthsThatDoNotMatchOrCannotHoldTheHeader) {
  std::vector<U8> s = make_section(300);
  EXPECT_EQ(EIT_RewriteSection(s.data(), 299, 1, 1, 1, 1), 0xC04u);
  std::vector<U8> tiny(4096, 0);
  tiny[0] = 0x4E;
  // 5 + 3 is the length passed, so the two agree and only the minimum size can refuse it.
  tiny[2] = 5;  // section_length 5: too short for an EIT header and a CRC
  EXPECT_EQ(EIT_RewriteSection(tiny.data(), 8, 1, 1, 1, 1), 0xC04u);
  tiny[1] = 0x0F;
  // Here too the lengths agree. The vector has only 4096 bytes, so the refusal has to come before
  // the last byte is touched.
  tiny[2] = 0xFE;  // 4094 + 3 bytes: beyond the section buffer
  EXPECT_EQ(EIT_RewriteSection(tiny.data(), 4097, 1, 1, 1, 1), 0xC04u);
}

TEST(EitPacket, FillerUnitByteForByte) {
  // Independent CRCs of the filler sections (crcmod "crc-32-mpeg").
  const struct {
    U8 kind, version;
    U8 tid;
    U32 crc;
  } cases[] = {{0, 3, 0x4F, 0xECDCBF0C}, {1, 0, 0x60, 0x54FA7F65}, {0, 31, 0x4F, 0x4A51905E}};
  for (const auto& c : cases) {
    U8 u[kUnit];
    EIT_BuildInvalidUnit(u, 9, 300, c.kind, c.version);
    // Prefilled with stuffing. The head covers 31 bytes: 8 of unit header, 4 of packet header, the
    // pointer_field and a section of 18 that holds no events. The other 165 must stay 0xFF.
    std::vector<U8> want(kUnit, 0xFF);
    const U8 head[] = {(9 << 2) | 1,
                       0x2C,
                       0xC0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0x47,
                       0x60,
                       0x12,
                       0xFF,
                       0x00,
                       c.tid,
                       0x80,
                       0x0F,
                       0,
                       0,
                       static_cast<U8>((c.version << 1) & 0x3E),
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       c.tid,
                       static_cast<U8>(c.crc >> 24),
                       static_cast<U8>(c.crc >> 16),
                       static_cast<U8>(c.crc >> 8),
                       static_cast<U8>(c.crc)};
    std::copy(std::begin(head), std::end(head), want.begin());
    EXPECT_EQ(std::vector<U8>(u, u + kUnit), want) << int(c.kind) << "/" << int(c.version);
  }
}

TEST(EitPacket, DatagramsAndSchedulePause) {
  // Seven units go into a datagram and a started one counts in full: 15 units need 3, none need 0.
  const struct {
    U32 packets, datagrams;
  } cases[] = {{0, 0}, {1, 1}, {7, 1}, {8, 2}, {15, 3}, {21, 3}, {22, 4}};
  for (const auto& c : cases) EXPECT_EQ(EIT_GetDatagramNumber(c.packets), c.datagrams) << c.packets;
  // Six seconds shared among the datagrams, rounded down: 6000000 / 7 is 857142. A count of 0
  // gives 0 instead of a division by zero.
  EXPECT_EQ(EIT_GetSchedulePauseUs(7), 857142u);
  EXPECT_EQ(EIT_GetSchedulePauseUs(1), 6000000u);
  EXPECT_EQ(EIT_GetSchedulePauseUs(0), 0u);
}

TEST(EitPacket, TickElapsedAcrossTheCounterRestart) {
  EXPECT_EQ(EIT_TickElapsed(111, 100), 11u);
  EXPECT_EQ(EIT_TickElapsed(100, 100), 0u);
  EXPECT_EQ(EIT_TickElapsed(0, 0xFFFFFFEF), 1u);  // the tick after 0xFFFFFFEF is 0
  // One tick to 0xFFFFFFEF, one to 0 and nine more to 9. Plain 32-bit subtraction would give 27.
  EXPECT_EQ(EIT_TickElapsed(9, 0xFFFFFFEE), 11u);
  EXPECT_EQ(EIT_TickElapsed(3, 0xFFFFFFFF), 3u);  // not a counter value
}

TEST(EitPacket, SendAddressMustLieInTheOwnSubnet) {
  const U32 own = 0xC0A8010E;  // 192.168.1.14
  const struct {
    // Refused besides foreign networks are the card's own address and the subnet's broadcast
    // address, 192.168.1.255.
    U32 dest;
    BOOL ok;
  } cases[] = {{0xC0A8010F, TRUE},  {0xC0A80101, TRUE},  {0x00000000, FALSE}, {0xC0A8010E, FALSE},
               {0xC0A801FF, FALSE}, {0xC0A8020F, FALSE}, {0x08080808, FALSE}, {0x7F000001, FALSE}};
  for (const auto& c : cases)
    EXPECT_EQ(EIT_IsSendAddressAllowed(c.dest, own, EIT_DEFAULT_SUBNET_MASK), c.ok) << std::hex << c.dest;
  EXPECT_FALSE(EIT_IsSendAddressAllowed(0x00000005, 0, EIT_DEFAULT_SUBNET_MASK));  // own address not set yet
}
