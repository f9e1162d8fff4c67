// Fuzz target: the backboard's answers on the UART link, as UartComm_ParseData checks and
// unpacks them. One input is [selector][bytes]: the selector's low five bits are the slot the
// card expects; with its bit 7 set the bytes get a correct header, slot, length and CRC, so
// the unpacking is reached past the frame checks. A frame that parses is built again with
// UartComm_BuildFrame and must give the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Comm/UartComm.h"
#include "Common/tools.h"
#include "hal/sinks.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void put_le32(U8* p, U32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<U8>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);  // the log's console output stays in memory
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const U8 sel = data[0];
  const U8 slot = sel & 0x1F;
  std::vector<U8> bytes(data + 1, data + size);
  if ((sel & 0x80) && bytes.size() >= UARTCOMM_ST_MIN_LEN) {
    const U32 length = static_cast<U32>(
        std::min<size_t>(bytes.size() - UARTCOMM_ST_MIN_LEN, UARTCOMM_DATA_MAX_LEN));
    bytes.resize(length + UARTCOMM_ST_MIN_LEN);
    put_le32(bytes.data(), UARTCOMM_ST_HEADER);
    bytes[4] = slot;
    bytes[6] = static_cast<U8>(length);
    bytes[7] = static_cast<U8>(length >> 8);
    put_le32(bytes.data() + 8 + length, Common_CRCCalculate(bytes.data() + 4, length + 4, UARTCOMM_CRC_32));
  }
  ST_ZT_UARTCOMM frame;
  memset(&frame, 0xA5, sizeof frame);
  const ztErrCode rc = UartComm_ParseData(bytes.data(), static_cast<U32>(bytes.size()), slot, &frame);
  if (rc == 0) {
    check(frame.u32Header == UARTCOMM_ST_HEADER && frame.u8SlotID == slot);
    check(frame.u16Length + UARTCOMM_ST_MIN_LEN == bytes.size());
    U8 again[UARTCOMM_DATA_MAX_LEN + UARTCOMM_ST_MIN_LEN];
    const U32 n = UartComm_BuildFrame(frame.u8SlotID, frame.u8CMD, frame.pu8Data, frame.u16Length, again);
    check(n == bytes.size() && memcmp(again, bytes.data(), n) == 0);
  }
  hal::clear_console_capture();
  return 0;
}
