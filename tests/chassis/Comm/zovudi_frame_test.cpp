// ZOVudi frame codec against frames built by an independent script with python3-crcmod.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Comm/ZOVudi.h"
#include "Common/err.h"
#include "Common/tools.h"
#include "StatusProcess/status.h"
#include "zovudi_crcmod_vectors.h"

namespace {

// Values repeat only after 256 bytes, and a shorter pattern is a prefix of a longer one, so
// pattern(1400) equals the first piece of pattern(1401).
std::vector<U8> pattern(U32 n) {
  std::vector<U8> v(n);
  for (U32 i = 0; i < n; ++i) v[i] = static_cast<U8>((i * 7 + 3) & 0xFF);
  return v;
}

// ZOVudi_LoadData gets no buffer size, so the buffer is made as large as the longest frame and
// then cut to the length reported.
std::vector<U8> serialise(const ST_ZT_ZOVUDI& f) {
  std::vector<U8> out(ZOVUDI_FRAME_MAX_LEN);
  U32 len = 0;
  ZOVudi_LoadData(&f, out.data(), &len);
  out.resize(len);
  return out;
}

// The slot is not a parameter: set it with Status_SetSlotID before calling. The CRC comes last
// because it covers the header and payload filled in above it. Data must fit pu8Data, as nothing
// here checks it.
ST_ZT_ZOVUDI build(U16 cmd, U32 index, U32 count, const std::vector<U8>& data) {
  ST_ZT_ZOVUDI f;
  memset(&f, 0, sizeof f);
  ZOVudi_setStruct(&f, cmd, index, count);
  if (!data.empty()) memcpy(f.pu8Data, data.data(), data.size());
  f.u32Length = static_cast<U32>(data.size());
  f.u32StructCRC = ZOVudi_FrameCRC(&f);
  return f;
}

}  // namespace

TEST(ZOVudiFrame, CrcIsTheMpeg2CrcWithTheFrameRegister) {
  // An array of characters, not a string literal, so sizeof is 9 with no terminating zero in the
  // CRC.
  const U8 text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(Common_CRCCalculate(text, sizeof text, IP_CRC_32), crcmod_check_123456789());
}

// Frames of 0, 1, 2, 3 and 1400 payload bytes and the two pieces of 1401 bytes, serialised by
// the card, equal the script's byte for byte (layout, padding, CRC), and parse back.
TEST(ZOVudiFrame, SerialisedFramesMatchTheIndependentOnes) {
  Status_SetSlotID(5);
  const std::vector<U8> big = pattern(1401);
  for (const CrcmodFrame& c : crcmod_frames()) {
    SCOPED_TRACE(c.name);
    std::vector<U8> data;
    // The second piece holds byte 1400 of the big pattern, (1400 * 7 + 3) & 0xFF = 75, whereas
    // pattern(1) would give 3.
    if (std::string(c.name) == "split1") data.assign(big.begin() + 1400, big.end());
    else data = pattern(c.payload_len);
    const ST_ZT_ZOVUDI f = build(c.cmd, c.index, c.count, data);
    const std::vector<U8> wire = serialise(f);
    EXPECT_EQ(wire, c.wire);
    EXPECT_EQ(wire.size(), ZOVudi_WireLength(c.payload_len));
    EXPECT_EQ(wire.size() % 4, 0u);

    ST_ZT_ZOVUDI back;
    ASSERT_EQ(ZOVudi_ParseData(c.wire.data(), static_cast<U32>(c.wire.size()), &back), 0u);
    EXPECT_EQ(back.u8SlotID, c.slot);
    EXPECT_EQ(back.u16CMD, c.cmd);
    EXPECT_EQ(back.u32CurTansNum, c.index);
    EXPECT_EQ(back.u32SumTansNum, c.count);
    ASSERT_EQ(back.u32Length, c.payload_len);
    EXPECT_EQ(std::vector<U8>(back.pu8Data, back.pu8Data + back.u32Length), data);
  }
}

TEST(ZOVudiFrame, PaddingIsZeroAndNotCovered) {
  const CrcmodFrame one = crcmod_frames()[1];  // 1 payload byte, 3 padding bytes
  // 16 header bytes, 1 payload byte at index 16, padding at 17 to 19 and the CRC at 20 to 23.
  ASSERT_EQ(one.wire.size(), 24u);
  EXPECT_EQ(one.wire[17], 0);
  EXPECT_EQ(one.wire[18], 0);
  EXPECT_EQ(one.wire[19], 0);
  // The CRC covers header and payload only, so padding bytes that are not zero still parse.
  std::vector<U8> w = one.wire;
  w[18] = 0xAA;
  ST_ZT_ZOVUDI f;
  EXPECT_EQ(ZOVudi_ParseData(w.data(), static_cast<U32>(w.size()), &f), 0u);
}

TEST(ZOVudiFrame, ChecksRefuseBadFrames) {
  const std::vector<U8> full = crcmod_frames()[4].wire;  // 1400 bytes
  struct Case {
    const char* name;
    std::vector<U8> bytes;
    ztErrCode expected;
  };
  std::vector<Case> cases;
  cases.push_back({"12 bytes", std::vector<U8>(full.begin(), full.begin() + 12), ZT_ERR_COMM_IP_RECV_MISS});
  cases.push_back({"empty", {}, ZT_ERR_COMM_IP_RECV_MISS});
  {
    // u32Length says 100 but 119 bytes arrive.
    std::vector<U8> b(119, 0);
    // Byte 12 is the low byte of u32Length. A payload of 100 needs 16 + 100 + 4 = 120 bytes, so
    // 119 is just one short.
    b[12] = 100;
    cases.push_back({"length 100, 119 bytes", b, ZT_ERR_COMM_IP_RECV_MISS});
  }
  {
    std::vector<U8> b = full;
    // 1400 is 0x0578, so changing the low byte to 0x79 gives 1401, one over the limit.
    b[12] = 0x79;  // 1401
    cases.push_back({"length 1401", b, ZT_ERR_COMM_IP_RECV_MISS});
  }
  {
    std::vector<U8> b = full;
    b.pop_back();
    cases.push_back({"one byte short", b, ZT_ERR_COMM_IP_RECV_MISS});
  }
  {
    std::vector<U8> b = full;
    // The length stays right, so the frame passes the length checks and fails at the CRC.
    b[700] ^= 1;
    cases.push_back({"payload byte changed", b, ZT_ERR_CRC});
  }
  {
    std::vector<U8> b = full;
    b[2] ^= 0x80;
    cases.push_back({"command changed", b, ZT_ERR_CRC});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ST_ZT_ZOVUDI f;
    memset(&f, 0x55, sizeof f);
    const U8 none = 0;
    // data() of an empty vector may be null, which would test the null check instead of the length
    // check.
    const U8* bytes = c.bytes.empty() ? &none : c.bytes.data();
    EXPECT_EQ(ZOVudi_ParseData(bytes, static_cast<U32>(c.bytes.size()), &f), c.expected);
    EXPECT_EQ(f.u16CMD, 0);  // a failed check leaves the frame cleared
    EXPECT_EQ(f.u32Length, 0u);
  }
  ST_ZT_ZOVUDI f;
  EXPECT_EQ(ZOVudi_ParseData(nullptr, 20, &f), ZT_ERR_PARAMS);
}

TEST(ZOVudiFrame, OverlongFrameIsNotSerialised) {
  ST_ZT_ZOVUDI f;
  memset(&f, 0, sizeof f);
  f.u32Length = 1401;
  // The spare 16 bytes keep a wrongly written frame inside the buffer, and the starting value 99
  // shows that the call itself sets the length to 0.
  std::vector<U8> out(ZOVUDI_FRAME_MAX_LEN + 16);
  U32 len = 99;
  ZOVudi_LoadData(&f, out.data(), &len);
  EXPECT_EQ(len, 0u);
}

TEST(ZOVudiFrame, SetCommSTGivesACheckedFrame) {
  ST_ZT_ZOVUDI f;
  memset(&f, 0, sizeof f);
  ZOVudi_SetCommST(&f, 16, ZOVUDI_SEND_RESOUR);
  // Five bytes because the terminating zero of "text" is part of the payload.
  EXPECT_EQ(f.u32Length, 5u);
  EXPECT_EQ(0, memcmp(f.pu8Data, "text", 5));
  const std::vector<U8> wire = serialise(f);
  ST_ZT_ZOVUDI back;
  // The frame parses without the test computing a CRC, and its slot is the 16 passed in, not the
  // one from Status_SetSlotID.
  ASSERT_EQ(ZOVudi_ParseData(wire.data(), static_cast<U32>(wire.size()), &back), 0u);
  EXPECT_EQ(back.u8SlotID, 16);
  EXPECT_EQ(back.u16CMD, ZOVUDI_SEND_RESOUR);
}
