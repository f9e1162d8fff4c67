/*
 * Derives a card's address from the backboard's by way of its web slot, and sets the front LED's
 * colour through two GPIO lines driven to opposite levels.
 */
#include "board/Driver/net_rx.h"

#include "Driver/GPIO/gpio.h"
#include "board/Log/log.h"
#include "services/Web/web_rx.h"

U32 IPconfig_GetFreeIP(U32 backboardIP, U8 slot, U8 chassisType) {
  const U8 w = Web_GetWebSlot(chassisType, slot);
  U32 ip = 0;
  if (w == WEB_SLOT_INVALID) {
    // Moving the address by 256 would name another subnet's host: no address at all.
    log_printf(LOG_LEVEL_ERROR, LOG_MODULE_SYS, "[%s:%d] slot 0x%x has no web slot: no IP\r\n", __FUNCTION__,
               __LINE__, slot);
  } else if (w == 16) {
    ip = backboardIP;
  } else if ((backboardIP & 0xFFu) < 127) {
    // Web slot 2 beside a backboard at .10 gives .13; beside one at .200 the branch below gives
    // .197. Web slots up to 15 thus keep the last byte within 0 to 255.
    ip = backboardIP + w + 1;
  } else {
    ip = backboardIP - (w + 1);
  }
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_SYS, "[%s:%d] u8BHVType %d slot 0x%x assign IP:0x%x\n\r\n", __FUNCTION__,
             __LINE__, chassisType, slot, ip);
  return ip;
}

void PIN_LEDOrangeLight(void) {
  GPIO_SetGpio(PIN_LED_GPIO_A, 1);
  GPIO_SetGpio(PIN_LED_GPIO_B, 0);
}

void PIN_LEDGreenLight(void) {
  GPIO_SetGpio(PIN_LED_GPIO_A, 0);
  GPIO_SetGpio(PIN_LED_GPIO_B, 1);
}
