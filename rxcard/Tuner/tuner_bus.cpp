/*
 * Opens the front end's buses one time per process and keeps the result for later callers. The
 * card tuner type is looked at only in that first run, so it must be settled beforehand.
 */
#include "Tuner/tuner_bus.h"

#include <mutex>

#include "Driver/GPIO/logic_gpio.h"
#include "Driver/I2C/i2c.h"
#include "Driver/I2C/i2c_sw.h"
#include "Tuner/tuner_type.h"
#include "board/Log/log.h"

namespace {

std::once_flag s_openOnce;
S32 s_openResult = 0;

S32 OpenAll() {
  // A failure is remembered, but the remaining buses are still tried.
  S32 result = 0;
  for (U8 bus = 0; bus < 2; ++bus) {
    if (i2c_OpenBus(bus) != 0) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TUNER, "[%s:%d]i2c_OpenBus(%u) error\r\n", __FUNCTION__, __LINE__, bus);
      result = -1;
    }
  }
  if (Tuner_GetTunerType() == TUNER_S2_FTA) {
    if (logic_OpenDevice() != 0) {
      log_printf(LOG_LEVEL_ERROR, LOG_MODULE_TUNER, "[%s:%d]logic_OpenDevice error\r\n", __FUNCTION__, __LINE__);
      result = -1;
    }
    I2CSW_Init(I2CSW_0);
    I2CSW_Init(I2CSW_1);
  }
  return result;
}

}  // namespace

S32 Tuner_OpenBuses(void) {
  std::call_once(s_openOnce, [] { s_openResult = OpenAll(); });
  return s_openResult;
}
