// The receiver board's address rule and front LED.
#pragma once
#include "Common/zt_types.h"

#define PIN_LED_GPIO_A 29
#define PIN_LED_GPIO_B 30

// The address of the card in slot: the backboard's address moved by the web slot + 1 (up
// below .127, down from .127), the backboard's own for web slot 16; 0 (none) for a slot
// the chassis type does not have.
U32 IPconfig_GetFreeIP(U32 backboardIP, U8 slot, U8 chassisType);

void PIN_LEDOrangeLight(void);  // GPIO 29 high, 30 low
void PIN_LEDGreenLight(void);   // GPIO 29 low, 30 high
