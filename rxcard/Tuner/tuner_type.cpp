/*
 * Keeps two words: the running card tuner type and the C/DTMB selection that survives a restart in
 * a file. At start-up Tuner_checkType restores the selection, reads the board coding and derives
 * the running type from both. Later, Tuner_SetTunerSelectType changes the selection, switches a
 * running C/DTMB card and writes the file. Code elsewhere reads the running type through
 * Tuner_GetTunerType, so it is unknown until Tuner_checkType has run.
 */
#include "Tuner/tuner_type.h"

#include <atomic>

#include "Driver/GPIO/gpio.h"
#include "Parameter/param.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "board/Log/log.h"
#include "hal/clock.h"

namespace {

std::atomic<U32> u32TunerType{TUENR_TYPE_UNKNOW};
std::atomic<U32> u32TunerSelectType{TUNER_C};

// Names of the type log line, by card tuner type.
const char* const strTunerType[TUNER_TYPE_CNT] = {"DVBC", "DVBS2", "DTMB", "DVBS2FTA", "DVBTXUNKNOW"};
// TUENR_TYPE_UNKNOW is 6, beyond the five names of the table, so the log line needs this separate
// text.
const char* const kUnknownTypeName = "UNKNOW";

constexpr U8 kRestoreTries = 2;
constexpr U32 kRestoreRetryMs = 100;

bool IsCDtmb(U32 type) { return type == TUNER_C || type == TUNER_DTMB; }

}  // namespace

TUNER_TYPE_enum Tuner_GetTunerType(void) { return static_cast<TUNER_TYPE_enum>(u32TunerType.load()); }

TUNER_TYPE_enum Tuner_GetSelectTunerType(void) {
  return static_cast<TUNER_TYPE_enum>(u32TunerSelectType.load());
}

void Tuner_SetTunerTypeForTest(TUNER_TYPE_enum type) { u32TunerType.store(type); }

void Tuner_ResetForTest(void) {
  u32TunerType.store(TUENR_TYPE_UNKNOW);
  u32TunerSelectType.store(TUNER_C);
}

S32 Tuner_StoreParam(void) {
  const U32 value = u32TunerSelectType.load();
  // Split by shifts, so the file's byte order does not depend on the processor: TUNER_DTMB is
  // stored as 02 00 00 00.
  U8 bytes[4] = {static_cast<U8>(value), static_cast<U8>(value >> 8), static_cast<U8>(value >> 16),
                 static_cast<U8>(value >> 24)};
  const ztErrCode enErrCode = PARAM_WriteFile(FILE_NAME_TUNER_TYPE_CONFIG, bytes, sizeof bytes);
  if (enErrCode != 0)
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TUNER, "[%s:%d]PARAM_WriteFile error,enErrCode[%08X]\r\n", __FUNCTION__,
               __LINE__, enErrCode);
  return 0;
}

S32 Tuner_RestoreParam(void) {
  // Bytes a short file does not reach stay 0xFF, which no selection has.
  U8 bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  bool read = false;
  for (U8 u8TryTimes = 0; u8TryTimes < kRestoreTries; ++u8TryTimes) {
    const ztErrCode enErrCode = PARAM_ReadFile(FILE_NAME_TUNER_TYPE_CONFIG, bytes, sizeof bytes);
    if (enErrCode == 0) {
      read = true;
      break;
    }
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TUNER, "[%s:%d]PARAM_ReadFile error,u8TryTimes[%u],enErrCode[%08X]\r\n",
               __FUNCTION__, __LINE__, u8TryTimes, enErrCode);
    // The pause follows the last failed try as well, so two failures delay start-up by about 200
    // ms.
    hal::sleep_ms(kRestoreRetryMs);
  }
  const U32 value = U32{bytes[0]} | U32{bytes[1]} << 8 | U32{bytes[2]} << 16 | U32{bytes[3]} << 24;
  // A file holding just the byte 02 gives 0xFFFFFF02 and is refused, not taken for TUNER_DTMB.
  if (!read || !IsCDtmb(value)) {
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TUNER, "[%s:%d]Get tuner configuration error, set to default\r\n",
               __FUNCTION__, __LINE__);
    return 0;
  }
  u32TunerSelectType.store(value);
  return 0;
}

TUNER_TYPE_enum Tuner_checkType(void) {
  Tuner_RestoreParam();
  const U32 board = FPGA_GetTunerType();
  switch (board) {
    case TUNER_BOARD_C_OR_DTMB:
      // The board coding cannot tell C from DTMB, so the selection decides, and DTMB also needs a
      // non-zero hardware version.
      if (u32TunerSelectType.load() == TUNER_DTMB && PIN_GetHWVerSion() != 0) {
        u32TunerType.store(TUNER_DTMB);
      } else {
        u32TunerType.store(TUNER_C);
        u32TunerSelectType.store(TUNER_C);  // in memory only: the file keeps what was chosen
      }
      break;
    case TUNER_BOARD_S2:
      u32TunerType.store(TUNER_S2_CI);
      break;
    case TUNER_BOARD_S2_FTA:
      u32TunerType.store(TUNER_S2_FTA);
      break;
    case TUNER_BOARD_T_OR_T2:
      u32TunerType.store(TUNER_T_OR_T2);
      break;
    default:
      break;  // an unknown board keeps the type as it was
  }
  // Must follow the switch: the port count depends on the running type just stored.
  FPGA_CheckPortNumber();
  const U32 type = u32TunerType.load();
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TUNER, "[%s:%d] Tuner_checkType  HW value:%d, type %s[0x%x] u8TunerNum[%u]!\r\n\r\n",
             __FUNCTION__, __LINE__, static_cast<int>(board), type < TUNER_TYPE_CNT ? strTunerType[type] : kUnknownTypeName,
             type, static_cast<unsigned>(FPGA_GetPortNumber()));
  return static_cast<TUNER_TYPE_enum>(type);
}

void Tuner_SetTunerSelectType(U32 type) {
  if (!IsCDtmb(type)) return;
  u32TunerSelectType.store(type);
  // Only a C/DTMB board changes standard at once; any other card keeps its front end.
  U32 running = u32TunerType.load();
  // A failed exchange reloads running, so the loop ends once the type is switched or is found to
  // be neither C nor DTMB.
  while (IsCDtmb(running) && !u32TunerType.compare_exchange_weak(running, type)) {
  }
  // Reached on other cards too, so their selection is also saved.
  Tuner_StoreParam();
}
