// UART frame codec against frames built independently (python3-crcmod, MPEG-2 polynomial, no
// reflection, no final XOR, initial register 0x04C11DB7), and the checks of a received frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Comm/UartComm.h"
#include "Common/err.h"
#include "Common/tools.h"

namespace {

using Bytes = std::vector<U8>;

// Requests and answers as crcmod builds them.
const Bytes kReqTimeSlot3 = {0x47, 0x47, 0x47, 0x47, 0x03, 0x06, 0x00, 0x00, 0xf1, 0x3e, 0xa9, 0x2d};
// Byte 6 and 7 hold the length, low byte first: 04 00 is 4. The payload 80 05 43 69 reads as
// 0x69430580, which is 1766000000, and the last four bytes are the CRC.
const Bytes kRepTimeSlot3 = {0x47, 0x47, 0x47, 0x47, 0x03, 0x07, 0x04, 0x00,
                             0x80, 0x05, 0x43, 0x69, 0x99, 0xd9, 0xba, 0x87};  // 1766000000
const Bytes kRepIpSlot3 = {0x47, 0x47, 0x47, 0x47, 0x03, 0x03, 0x10, 0x00, 0x0a, 0x01, 0xa8, 0xc0, 0x0e, 0x01,
                           0xa8, 0xc0, 0x00, 0xff, 0xff, 0xff, 0x01, 0x01, 0xa8, 0xc0, 0x03, 0x08, 0xf8, 0x59};
const Bytes kReqErrSlot5 = {0x47, 0x47, 0x47, 0x47, 0x05, 0x08, 0x04, 0x00,
                            0x03, 0x06, 0x00, 0x00, 0x49, 0x0f, 0xda, 0xb8};  // code 0x603

// The 12 bytes are 8 of header and 4 of CRC, and 8 more are spare. The 0xEE filler makes a byte
// the builder left unwritten show up in a comparison. A returned count of 0 gives an empty vector.
Bytes Build(U8 slot, U8 cmd, const U8* data, U16 len) {
  Bytes out(len + 12u + 8u, 0xEE);
  const U32 n = UartComm_BuildFrame(slot, cmd, data, len, out.data());
  out.resize(n);
  return out;
}

// A frame with its CRC recomputed after an edit of its header or payload.
Bytes Recrc(Bytes f) {
  // Taken from the vector's size, not from the frame's length field, so a frame whose length field
  // lies still gets a matching CRC. The input must hold at least 12 bytes or the subtraction
  // wraps.
  const U32 len = f.size() - 12;
  // The CRC starts at the slot byte and covers slot, command, length and payload; the four 0x47
  // bytes stay outside it.
  const U32 crc = Common_CRCCalculate(f.data() + 4, len + 4, UARTCOMM_CRC_32);
  for (int i = 0; i < 4; ++i) f[8 + len + i] = static_cast<U8>(crc >> (8 * i));
  return f;
}

TEST(UartCommFrame, BuildsTheBytesAnIndependentCrcGives) {
  EXPECT_EQ(Build(3, UARTCOMM_REQ_TIME_CMD, nullptr, 0), kReqTimeSlot3);
  const U8 code[4] = {0x03, 0x06, 0x00, 0x00};
  EXPECT_EQ(Build(5, UARTCOMM_REQ_ERRCODE_CMD, code, 4), kReqErrSlot5);
  // A length without data sends that many zero bytes; more than 560 bytes is not built.
  const Bytes zeros = Build(3, UARTCOMM_REQ_ERRCODE_CMD, nullptr, 4);
  ASSERT_EQ(zeros.size(), 16u);
  EXPECT_EQ(Bytes(zeros.begin() + 8, zeros.begin() + 12), Bytes(4, 0));
  std::vector<U8> big(561, 1);
  EXPECT_EQ(Build(3, 1, big.data(), 561).size(), 0u);
  EXPECT_EQ(Build(3, 1, big.data(), 560).size(), 572u);
}

TEST(UartCommFrame, ParsesAnswersAndTheirPayload) {
  ST_ZT_UARTCOMM f;
  ASSERT_EQ(UartComm_ParseData(kRepTimeSlot3.data(), kRepTimeSlot3.size(), 3, &f), 0u);
  EXPECT_EQ(f.u32Header, UARTCOMM_ST_HEADER);
  EXPECT_EQ(f.u8SlotID, 3);
  EXPECT_EQ(f.u8CMD, UARTCOMM_REP_TIME_CMD);
  ASSERT_EQ(f.u16Length, 4);
  U32 t;
  // Copied rather than cast, so alignment does not matter; the expected value holds on a
  // little-endian host.
  memcpy(&t, f.pu8Data, 4);
  EXPECT_EQ(t, 1766000000u);

  ASSERT_EQ(UartComm_ParseData(kRepIpSlot3.data(), kRepIpSlot3.size(), 3, &f), 0u);
  ASSERT_EQ(f.u16Length, 16);
  U32 words[4];
  memcpy(words, f.pu8Data, 16);
  EXPECT_EQ(words[0], 0xC0A8010Au);
  EXPECT_EQ(words[1], 0xC0A8010Eu);
  EXPECT_EQ(words[2], 0xFFFFFF00u);
  EXPECT_EQ(words[3], 0xC0A80101u);
}

TEST(UartCommFrame, RefusesWhatIsNotAWholeFrameOfTheOwnSlot) {
  Bytes wrongHeader = kRepTimeSlot3;
  // The CRC does not cover the header bytes, so it still matches and needs no Recrc.
  wrongHeader[0] = 0x46;
  // With the CRC recomputed, the slot is the one thing wrong, so the expected slot error cannot be
  // hidden by a CRC failure.
  Bytes otherSlot = Recrc([] {
    Bytes b = kRepTimeSlot3;
    b[4] = 4;
    return b;
  }());
  Bytes badCrc = kRepTimeSlot3;
  badCrc[9] ^= 0x01;
  Bytes longer = kRepTimeSlot3;
  longer.push_back(0);
  // Length 0x0110 with the frame cut after 16 payload bytes: only the low byte would agree.
  Bytes highByte = Recrc([] {
    Bytes b = kRepIpSlot3;
    b[7] = 0x01;
    return b;
  }());
  // 561 payload bytes with a correct CRC.
  Bytes tooLong(561 + 12, 0);
  tooLong[0] = tooLong[1] = tooLong[2] = tooLong[3] = 0x47;
  tooLong[4] = 3;
  // 0x0231 is 561, one more than the largest payload, and it agrees with the bytes present, so
  // neither byte count nor CRC gives a reason to refuse.
  tooLong[6] = 0x31;
  tooLong[7] = 0x02;
  tooLong = Recrc(tooLong);

  struct Case {
    const char* what;
    Bytes bytes;
    ztErrCode want;
  };
  const Case cases[] = {
      {"11 bytes", Bytes(kReqTimeSlot3.begin(), kReqTimeSlot3.begin() + 11), ZT_ERR_COMM_UART_RECV_MISS},
      {"header", wrongHeader, ZT_ERR_COMM_UART_RECV_HEADER},
      {"slot 4 at slot 3", otherSlot, ZT_ERR_COMM_UART_RECV_SLOT},
      {"CRC", badCrc, ZT_ERR_COMM_UART_RECV_MISS},
      {"byte count", longer, ZT_ERR_COMM_UART_RECV_MISS},
      {"length high byte", highByte, ZT_ERR_COMM_UART_RECV_MISS},
      {"561 payload bytes", tooLong, ZT_ERR_COMM_UART_RECV_MISS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ST_ZT_UARTCOMM f;
    // Filled with 0xAB so that the zero checks below prove the parser cleared the frame itself.
    memset(&f, 0xAB, sizeof f);
    EXPECT_EQ(UartComm_ParseData(c.bytes.data(), c.bytes.size(), 3, &f), c.want);
    // For an input below the minimum length only the error code is asserted, not the state of the
    // frame.
    if (c.bytes.size() >= UARTCOMM_ST_MIN_LEN) {
      EXPECT_EQ(f.u8CMD, 0);  // cleared, not half filled
      EXPECT_EQ(f.u16Length, 0);
    }
  }
  ST_ZT_UARTCOMM f;
  EXPECT_EQ(UartComm_ParseData(nullptr, 12, 3, &f), static_cast<ztErrCode>(ZT_ERR_PARAMS));
  EXPECT_EQ(UartComm_ParseData(kRepTimeSlot3.data(), kRepTimeSlot3.size(), 3, nullptr),
            static_cast<ztErrCode>(ZT_ERR_PARAMS));
}

TEST(UartCommFrame, RoundTripsEveryPayloadLength) {
  std::vector<U8> data(560);
  // The step 7 is odd, so 256 consecutive bytes all differ and a shifted or dropped byte fails the
  // memcmp.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<U8>(i * 7 + 1);
  // 0 and 560 are the ends of the range; 255, 256 and 300 make sure the high byte of the length
  // field is written and read.
  for (U16 len : {0, 1, 4, 16, 17, 128, 255, 256, 300, 560}) {
    SCOPED_TRACE(len);
    const Bytes wire = Build(9, UARTCOMM_REP_SLOTMAP_CMD, data.data(), len);
    ASSERT_EQ(wire.size(), len + 12u);
    ST_ZT_UARTCOMM f;
    ASSERT_EQ(UartComm_ParseData(wire.data(), wire.size(), 9, &f), 0u);
    EXPECT_EQ(f.u16Length, len);
    EXPECT_EQ(0, memcmp(f.pu8Data, data.data(), len));
  }
}

}  // namespace
