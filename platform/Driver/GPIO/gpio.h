// Board GPIO lines through sysfs. Board index n (0-128) is Linux GPIO n + 906.
#pragma once
#include "Common/zt_types.h"

typedef enum {
  ZT_GPIO_SUCCESS = 0,
  ZT_GPIO_PIN_NUM_ERR = 1,
  ZT_GPIO_DIRECTION_FILE_OPEN_ERR = 2,
  ZT_GPIO_DIRECTION_FILE_WRITE_ERR = 3,
  ZT_GPIO_DIRECTION_PARAM_ERR = 4,
  ZT_GPIO_SET_DIRECTION_ERR = 5,
  ZT_GPIO_VALUE_FILE_OPEN_ERR = 6,
  ZT_GPIO_VALUE_FILE_WRITE_ERR = 7,
  ZT_GPIO_VALUE_FILE_READ_ERR = 8,
  ZT_GPIO_CONTROL_CREAT_ERR = 9,
} GPIOErrCode;

#define GPIO_DIRECTION_OUT 0
#define GPIO_DIRECTION_IN 1

// Board lines.
#define GPIO_HW_VERSION_BIT0 24
#define GPIO_HW_VERSION_BIT1 25
#define GPIO_HW_VERSION_BIT2 26
#define GPIO_LED_0 29
#define GPIO_LED_1 30

// n + 906 for n up to 128, else 0.
U32 GPIO_GetLinuxGPIONum(U32 n);
// Exports the line and checks that its sysfs directory exists.
GPIOErrCode GPIO_CreateGPIOController(U32 n);
// direction: GPIO_DIRECTION_OUT or GPIO_DIRECTION_IN.
GPIOErrCode GPIO_SetGPIODirection(U32 n, U32 direction);
// Makes the line an output driving 1 (value non-zero) or 0; exports it when needed.
GPIOErrCode GPIO_SetGpio(U32 n, U32 value);
// Makes the line an input and reads it; exports it when needed.
GPIOErrCode GPIO_GetGpio(U32 n, U32* value);

// Hardware version straps: lines 24, 25 and 26 give bits 0, 1 and 2 (a line reading exactly
// 1 sets its bit; a failed read counts as 0). 0 to 7.
U32 PIN_GetHWVerSion(void);
// Both front LED lines (29 and 30) to 1.
void PIN_LEDOut(void);
