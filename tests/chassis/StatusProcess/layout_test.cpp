// Record images byte for byte: the resource record and the 0x206 system report. Pure logic,
// also run on the card's ABI.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Common/err.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"

namespace {

// Checks that the resource record and the system report have the expected byte layout. The put
// helpers write little-endian values into a byte image at fixed offsets, and image() builds a full
// 1024-byte record with them. One test copies that image over the struct and reads the fields,
// another sends it through the record table and compares what comes back. The report test goes the
// other way, from struct fields to bytes.
void put32(std::vector<U8>& b, size_t off, U32 v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<U8>(v >> (8 * i));
}
// Low byte first: 0x0102 is stored as 02 01.
void put16(std::vector<U8>& b, size_t off, U16 v) {
  b[off] = static_cast<U8>(v);
  b[off + 1] = static_cast<U8>(v >> 8);
}

// A record image filled at the documented offsets, every other byte a position pattern so
// that a shifted field or a dropped reserved byte shows.
std::vector<U8> image(U8 slot) {
  std::vector<U8> b(1024);
  // Neighbouring bytes differ by 7, so a field read one byte off gives another value. The known
  // fields are written over this pattern afterwards.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<U8>(i * 7 + 3);
  put32(b, 0, 0x01020304);
  put32(b, 4, 0x00000006);
  // The copied length includes the terminating zero, as for the other texts below. Without it the
  // string comparisons would run on into the pattern.
  memcpy(&b[8], "admin", 6);
  b[272] = slot;
  b[273] = BHV_QAM_16;
  const U8 mac[6] = {0x02, 0x4E, 0x71, 0x00, 0x01, 0x05};
  memcpy(&b[274], mac, 6);
  put32(b, 280, 0x00010203);
  put32(b, 284, 0x12340001);
  put32(b, 288, 5);
  put32(b, 292, 0xC0A80110);  // 192.168.1.16
  memcpy(&b[296], "GX-QAM-16", 10);
  put32(b, 336, 0xC0A80199);
  b[340] = 4;
  b[342] = BHV_OUTPUT;
  put16(b, 344, 0x0102);
  put16(b, 346, 0x0304);
  b[348] = 1;
  // 348 + 255 = 603 is the last status byte, directly before the upgrade time at 604. A status
  // array of the wrong length would move everything behind it.
  b[348 + 255] = 2;
  put32(b, 604, 200);
  b[608] = 1;
  b[626] = 1;
  b[627] = 0;
  put32(b, 632, 0x00020304);
  put32(b, 648, 0xC0A80A01);
  put32(b, 652, 0xC0A80A02);
  b[656] = 1;
  memcpy(&b[723], "v2.3.4-tag", 11);
  memcpy(&b[743], "build-tag", 10);
  return b;
}

}  // namespace

TEST(ResourceLayout, ImageFieldsAtTheirOffsets) {
  const std::vector<U8> b = image(5);
  TResource_TS r;
  memcpy(&r, b.data(), sizeof r);
  EXPECT_EQ(r.u32Version, 0x01020304u);
  EXPECT_EQ(r.u8UserNum, 6u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.User[0].userName), "admin");
  EXPECT_EQ(r.u8SlotID, 5);
  EXPECT_EQ(r.u8BoardType, BHV_QAM_16);
  EXPECT_EQ(r.u8MACAddress[5], 0x05);
  EXPECT_EQ(r.u32SoftVersion, 0x00010203u);
  EXPECT_EQ(r.u32LogicVersion, 0x12340001u);
  EXPECT_EQ(r.u32HardVersion, 5u);
  EXPECT_EQ(r.u32IPAddress, 0xC0A80110u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.u8BoardDescriptor), "GX-QAM-16");
  EXPECT_EQ(r.u32OldIPAddress, 0xC0A80199u);
  EXPECT_EQ(r.u8PortNum, 4);
  EXPECT_EQ(r.u8BoardFunctionType, BHV_OUTPUT);
  EXPECT_EQ(r.u16InputChannelNum, 0x0102);
  EXPECT_EQ(r.u16OutputChannelNum, 0x0304);
  EXPECT_EQ(r.u8OutputChannelStatus[0], 1);
  EXPECT_EQ(r.u8OutputChannelStatus[255], 2);
  EXPECT_EQ(r.u32UpgradeTime, 200u);
  EXPECT_EQ(r.u8Language, 1);
  EXPECT_EQ(r.u8OutputVlanEnable, 1);
  EXPECT_EQ(r.u8CloseConnectService, 0);
  EXPECT_EQ(r.u32SoftBuildVersion, 0x00020304u);
  EXPECT_EQ(r.u32SnmpVlanIP1, 0xC0A80A01u);
  EXPECT_EQ(r.u32SnmpVlanIP2, 0xC0A80A02u);
  EXPECT_EQ(r.u8EitEnable, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.aru8SoftVersionTag), "v2.3.4-tag");
  EXPECT_STREQ(reinterpret_cast<const char*>(r.aru8SoftBuildVersionTag), "build-tag");
}

TEST(ResourceLayout, StoredRecordRoundTripsByteForByte) {
  Resource_setBackBoardIpAddr(0xC0A8010A);
  // The first, a middle and the last card slot.
  for (U8 slot : {U8{0}, U8{5}, U8{15}}) {
    const std::vector<U8> b = image(slot);
    ASSERT_NE(Resource_setSlotResource(16, b.data(), 1024, 0xC0A8010A), ZT_ERR_PARAMS);
    TResource_TS r;
    ASSERT_EQ(Resource_GetHandle(slot, &r), 0u);
    // Compares the whole record, so reserved bytes must survive storing as well.
    EXPECT_EQ(memcmp(&r, b.data(), sizeof r), 0) << "slot " << int(slot);
    // The copy reads back through the field getters as well.
    EXPECT_EQ(Resource_getBoardIPAddress(slot), 0xC0A80110u);
    EXPECT_EQ(Resource_getOutputChannelNum(slot), 0x0304u);
    EXPECT_EQ(Resource_getOutputChannelStatus(slot, 255), 2u);
  }
}

TEST(StatusLayout, SystemReportImage) {
  ST_ZT_SYSTEMINFO s;
  // Bytes that no field assignment reaches stay 0xAA and would differ from the expected image.
  memset(&s, 0xAA, sizeof s);
  s.u32FreeMemPercent = 25;
  s.u32UpTime = 0x01020304;
  s.dCpuUsage = 40.0;
  s.u8Res = 0;
  memset(s.aru8Zero, 0, sizeof s.aru8Zero);
  U8 b[24];
  memcpy(b, &s, sizeof b);
  // 40.0 is 1.25 x 2^5: exponent 1023 + 5 = 0x404 and fraction 0.25 give 0x4044000000000000, so
  // the double ends in 44 40.
  const U8 want[24] = {25, 0, 0, 0, 0x04, 0x03, 0x02, 0x01,
                       // 40.0 as an IEEE 754 double, little-endian
                       0, 0, 0, 0, 0, 0, 0x44, 0x40, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(b, want, sizeof b), 0);
}
