// The FPGA's logic GPIO device (/dev/zynq_gpio0): extra pins read and written one at a time.
#pragma once
#include "Common/zt_types.h"

typedef enum { MIO = 0, EMIO = 1 } GPIOPinType_e;

extern int g_LogicDevice;  // -1 until logic_OpenDevice

// 0, or -1 when the device cannot be opened.
int logic_OpenDevice(void);
int logic_CloseDevice(void);
// The device's result, or -1 without touching it while it is not open.
int logic_SetGPIO(U32 number, U32 value, GPIOPinType_e pintype);
int logic_GetGPIO(U32 number, U32* value, GPIOPinType_e pintype);
