// Fuzz target: the AC-3 / E-AC-3 / DRA descriptor walks over any loop and any length, directly
// on an exactly sized buffer and through the PID classifier with a stored length taken from
// the input (bounded by the record's 188 bytes); and the CA descriptor removal and append on a
// record-sized loop with any stored length.
#include <cstdint>
#include <cstring>
#include <vector>

#include "TSProcess/tsp.h"
#include "TSProcess/tsp_descramble.h"
#include "hal/sinks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  TSInfoInitNum n{};
  n.u32PIDNumber = 1;
  return TSP_InitTSInfo(TSP_GetTSParamHandle(), &n) == ZT_SUCCESS ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const U16 len = static_cast<U16>(size > 0xFFFF ? 0xFFFF : size);
  std::vector<U8> loop(data, data + len);
  loop.shrink_to_fit();
  TSP_CheckAC3Desc(loop.empty() ? nullptr : loop.data(), len);
  TSP_CheckDRADesc(loop.empty() ? nullptr : loop.data(), len);

  Input_TSPID& pid = TSP_GetTSParamHandle()->pInputPID[0];
  memset(&pid, 0, sizeof pid);
  pid.u8ValidFlag = TSP_FLAG_VALID;
  pid.u8StreamType = 0x06;
  if (size >= 2) pid.u16ESInfoLength = static_cast<U16>(data[0] | data[1] << 8);
  memcpy(pid.aru8ESInfo, data + (size >= 2 ? 2 : size), size > 2 ? (size - 2 < 188 ? size - 2 : 188) : 0);
  const U8 cls = TSP_GetPIDType(0, TSP_GetTSParamHandle());
  if (cls != AUDIO_PID && cls != PRIVATE_DATA_PID) __builtin_trap();

  // CA descriptors: a loop of exactly 188 bytes with a stored length from the input.
  std::vector<U8> ca(MAX_DESCRIPTOR_LENGTH);
  ca.shrink_to_fit();
  memcpy(ca.data(), data + (size >= 2 ? 2 : size), size > 2 ? (size - 2 < 188 ? size - 2 : 188) : 0);
  U16 ca_len = size >= 2 ? static_cast<U16>(data[0] | data[1] << 8) : 0;
  if (TSP_DelAllCaDescriptors(ca.data(), &ca_len) != ZT_SUCCESS || ca_len > MAX_DESCRIPTOR_LENGTH) __builtin_trap();
  // No whole CA descriptor is left on the walk.
  for (U32 i = 0; i + 2 <= ca_len && i + 2u + ca[i + 1] <= ca_len; i += 2u + ca[i + 1])
    if (ca[i] == 0x09) __builtin_trap();
  const U16 before = ca_len;
  const ztErrCode added = TSP_AddCaDescriptor2ProgInfo(0x0B00, 0x1FFF, ca.data(), &ca_len);
  if ((before <= MAX_DESCRIPTOR_LENGTH - 6) != (added == ZT_SUCCESS)) __builtin_trap();
  if (added == ZT_SUCCESS && (ca_len != before + 6 || ca[before] != 0x09)) __builtin_trap();
  hal::clear_console_capture();
  return 0;
}
