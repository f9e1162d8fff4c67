// Byte layout of the TS database records (ts.config and the routing messages): sizes, and
// fields written through the types land little-endian at their offsets. Built for the card's
// 32-bit ARM too, where it runs under qemu.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TSProcess/tsp_types.h"

namespace {

// Copies the whole object representation, padding included, so the checks see the record as it
// lies in memory. The memcpy is valid only for trivially copyable records.
template <class Rec>
std::vector<U8> Bytes(const Rec& r) {
  std::vector<U8> b(sizeof r);
  memcpy(b.data(), &r, sizeof r);
  return b;
}

// Reads the lowest byte first whatever the host's own byte order: bytes 06 07 at offset 6 with
// width 2 give 0x0706. The width may be at most 4, the size of the result, and off + width must
// stay within the vector, as nothing checks it.
U32 Le(const std::vector<U8>& b, size_t off, size_t width) {
  U32 v = 0;
  for (size_t i = 0; i < width; ++i) v |= static_cast<U32>(b[off + i]) << (8 * i);
  return v;
}

// The expected sizes are literals, so adding, removing or widening a member fails here even if
// every user of the type still compiles.
TEST(TspLayout, RecordSizes) {
  struct Case {
    const char* name;
    size_t size, expected;
  } cases[] = {{"Input_TSStream", sizeof(Input_TSStream), 708},   {"Input_TSProgram", sizeof(Input_TSProgram), 1044},
               {"Input_TSPID", sizeof(Input_TSPID), 492},         {"TSTable", sizeof(TSTable), 1184},
               {"TSDescriptor", sizeof(TSDescriptor), 1168},     {"Output_TSStream", sizeof(Output_TSStream), 448},
               {"Output_TSProgram", sizeof(Output_TSProgram), 920}, {"Output_TSPID", sizeof(Output_TSPID), 372},
               {"TSIndex", sizeof(TSIndex), 256}};
  for (const Case& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
}

// One expected field: byte offset, width in bytes and value. The value must fit the width, or both
// checks in ExpectFields fail.
struct Field {
  const char* name;
  size_t off, width;
  U32 value;
};

// Checks in two directions: each listed field must read back at its offset, and the record may
// hold no other non-zero byte. The caller must therefore start from a zeroed record and list every
// field it sets.
template <class Rec>
void ExpectFields(const Rec& r, const std::vector<Field>& fields) {
  const std::vector<U8> b = Bytes(r);
  size_t nonzero = 0;
  for (U8 x : b) nonzero += x != 0;
  size_t expected_nonzero = 0;
  for (const Field& f : fields) {
    EXPECT_EQ(Le(b, f.off, f.width), f.value) << f.name;
    // Counts only the value's non-zero bytes: 0x0706 adds two, while 100 in a four-byte field adds
    // one.
    for (size_t i = 0; i < f.width; ++i) expected_nonzero += ((f.value >> (8 * i)) & 0xFF) != 0;
  }
  EXPECT_EQ(nonzero, expected_nonzero) << "bytes outside the fields written";
}

// Multi-byte values mostly use a different number in each byte, so a swapped or shifted field
// cannot read back correctly by chance.
TEST(TspLayout, FieldsLandAtTheirOffsets) {
  Input_TSStream ts{};
  ts.u8SlotID = 0x05;
  ts.u16ChannelID = 0x0706;
  ts.u16NITIndex = 0x1D1C;
  // Element [3][7] is word 3 * 8 + 7 = 31, which pins the row length at eight: 44 + 4 * 31 = 168,
  // and the bypass flags follow at 172.
  ts.aru32DestChannel[3][7] = 0xA3A2A1A0;
  ts.aru32BypassFlag[0][0] = 0xB3B2B1B0;
  ts.u16BackupTSIndex = 0x2D2C;
  // The last reserved word ends at 704 + 4 = 708, the full record size.
  ts.aru32Res[99] = 0xC3C2C1C0;
  ExpectFields(ts, {{"slot", 5, 1, 0x05}, {"channel", 6, 2, 0x0706}, {"nit", 28, 2, 0x1D1C},
                    {"dest", 44 + 4 * 31, 4, 0xA3A2A1A0}, {"bypass", 172, 4, 0xB3B2B1B0},
                    {"backup", 300, 2, 0x2D2C}, {"res", 704, 4, 0xC3C2C1C0}});

  Input_TSProgram pr{};
  pr.u16PIDIndex = 0x1D1C;
  pr.u8CAMIndex = 0x1F;
  pr.aru8SDTInfo[0] = 0x24;
  pr.u16SDTInfoLength = 0xE3E2;
  pr.u32CarrierFrequency = 0xF3F2F1F0;
  pr.aru8DestSlot[0] = 0x10;
  pr.u16NewPMTPID = 0x8584;
  pr.u16NewServiceID = 0x8988;
  ExpectFields(pr, {{"es head", 28, 2, 0x1D1C}, {"cam", 31, 1, 0x1F}, {"sdt info", 292, 1, 0x24},
                    {"sdt len", 482, 2, 0xE3E2}, {"carrier", 492, 4, 0xF3F2F1F0}, {"dest", 512, 1, 0x10},
                    {"new pmt", 644, 2, 0x8584}, {"new sid", 648, 2, 0x8988}});

  Input_TSPID pid{};
  pid.u8PIDType = 0x18;
  pid.u16PID = 0x1D1C;
  // Index 187 at offset 351 puts the array's start at 164, and the length follows directly at 352.
  pid.aru8ESInfo[187] = 0x5F;
  pid.u16ESInfoLength = 0x6160;
  pid.u16NewPID = 0x6B6A;
  pid.aru32Res2[31] = 0x7B7A7978;
  ExpectFields(pid, {{"type", 24, 1, 0x18}, {"pid", 28, 2, 0x1D1C}, {"es info end", 351, 1, 0x5F},
                     {"es len", 352, 2, 0x6160}, {"new pid", 362, 2, 0x6B6A}, {"res", 488, 4, 0x7B7A7978}});

  TSTable t{};
  t.u8ValidFlag = 1;
  t.u8TableType = 2;
  t.u16TableInfoLen = 0x1D1C;
  // The last info byte is at 1053, so two padding bytes precede the four-byte aligned reserve at
  // 1056.
  t.aru8TableInfo[1023] = 0x3F;
  t.aru32Res[0] = 0x23222120;
  ExpectFields(t, {{"valid", 8, 1, 1}, {"type", 18, 1, 2}, {"len", 28, 2, 0x1D1C}, {"info end", 1053, 1, 0x3F},
                   {"res", 1056, 4, 0x23222120}});

  TSDescriptor d{};
  d.u16ProgramIndex = 0x0D0C;
  d.aru8DescriptorInfo[1023] = 0x25;
  d.aru32Res[31] = 0x93929190;
  ExpectFields(d, {{"prog", 12, 2, 0x0D0C}, {"info end", 1037, 1, 0x25}, {"res", 1164, 4, 0x93929190}});

  Output_TSStream ots{};
  ots.u8ValidFlag = 1;
  ots.u16ChannelID = 0x1110;
  ots.u8BypassFlag = 1;
  ots.u16SrcStreamID = 0x3534;
  ots.u8SrcPort = 0x36;
  ExpectFields(ots, {{"valid", 14, 1, 1}, {"channel", 16, 2, 0x1110}, {"bypass", 32, 1, 1},
                     {"stream", 52, 2, 0x3534}, {"port", 54, 1, 0x36}});

  Output_TSProgram op{};
  op.u16NextProgramIndex = 0x1716;
  op.u16OldPMTPID = 0x2120;
  op.u16PIDIndex = 0x2D2C;
  op.u16ProgramInfoLength = 0x7776;
  op.u8CIFlag = 1;
  op.aru8SDTInfo[0] = 0x38;
  op.u16WebChannel = 0x0908;
  op.u32Res[98] = 0x93929190;
  ExpectFields(op, {{"next", 22, 2, 0x1716}, {"old pmt", 32, 2, 0x2120}, {"es head", 44, 2, 0x2D2C},
                    {"info len", 118, 2, 0x7776}, {"ci", 311, 1, 1}, {"sdt", 312, 1, 0x38},
                    {"web channel", 520, 2, 0x0908}, {"res", 916, 4, 0x93929190}});

  Output_TSPID opid{};
  opid.u32TSIndex = 0x13121110;
  // This link is four bytes wide, unlike the two-byte link of the output programme above.
  opid.u32NextPIDIndex = 0x23222120;
  opid.u8PIDType = 3;
  opid.u16OldPID = 0x2B2A;
  opid.u16PID = 0x2D2C;
  opid.u16SrcStreamID = 0x3332;
  opid.u16SrcCIStreamID = 0xF5F4;
  ExpectFields(opid, {{"ts", 16, 4, 0x13121110}, {"next", 32, 4, 0x23222120}, {"type", 40, 1, 3},
                      {"old pid", 42, 2, 0x2B2A}, {"pid", 44, 2, 0x2D2C}, {"stream", 50, 2, 0x3332},
                      {"ci stream", 244, 2, 0xF5F4}});

  TSIndex h{};
  h.u32TSNumber = 8;
  h.u32OutputTSNumber = 2;
  h.u32ProgramNumber = 100;
  h.u32OutputDescriptorNumber = 0x04030201;
  ExpectFields(h, {{"ts", 4, 4, 8}, {"out ts", 8, 4, 2}, {"prog", 12, 4, 100}, {"out desc", 40, 4, 0x04030201}});
}

}  // namespace
