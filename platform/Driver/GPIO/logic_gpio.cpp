/*
 * Reads and writes single pins through one device descriptor shared by the whole process. The
 * device must be opened first; until then, and again after closing, pin calls return -1.
 */
#include "Driver/GPIO/logic_gpio.h"

#include "CommonModules/Log/log.h"
#include "hal/logic_gpio.h"

int g_LogicDevice = -1;

int logic_OpenDevice(void) {
  g_LogicDevice = hal::logic_open();
  if (g_LogicDevice < 0) {
    log_printf("ERROR", "SYS", "[%s]%d:Can't open device!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  log_printf("INFO", "SYS", "[%s]%d:Open logic device successfully!\n", __FUNCTION__, __LINE__);
  return 0;
}

int logic_CloseDevice(void) {
  if (g_LogicDevice >= 0) {
    hal::logic_close(g_LogicDevice);
    // Resetting the descriptor makes a second close do nothing.
    g_LogicDevice = -1;
  }
  return 0;
}

int logic_SetGPIO(U32 number, U32 value, GPIOPinType_e pintype) {
  if (g_LogicDevice < 0) return -1;
  return hal::logic_set(g_LogicDevice, static_cast<U32>(pintype), number, value);
}

int logic_GetGPIO(U32 number, U32* value, GPIOPinType_e pintype) {
  if (g_LogicDevice < 0 || value == nullptr) return -1;
  uint32_t v = 0;
  const int rc = hal::logic_get(g_LogicDevice, static_cast<U32>(pintype), number, v);
  *value = v;
  return rc;
}
