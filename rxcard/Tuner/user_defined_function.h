// Board support of the AVL6381 driver (DVB-C/DTMB card): raw I2C transfers by tuner port, the
// millisecond delay and the driver's semaphores. Ports 0 and 1 sit on I2C bus 1, every other
// port on bus 0; the caller gives the chip's address.
#pragma once
#include <semaphore.h>

#include "Common/zt_types.h"

// Result codes of the AVL6381 driver: bit flags, ORed by multi-step operations.
typedef U16 AVL6381_ErrorCode;
#define AVL6381_EC_OK 0
#define AVL6381_EC_WARNING 1
#define AVL6381_EC_GENERAL_FAIL 2
#define AVL6381_EC_I2C_FAIL 4
#define AVL6381_EC_I2C_REPEATER_FAIL 8
#define AVL6381_EC_RUNNING 16
#define AVL6381_EC_TIMEOUT 32
#define AVL6381_EC_SLEEP 64
#define AVL6381_EC_NOT_SUPPORTED 128
#define AVL6381_EC_BSP_ERROR1 256
#define AVL6381_EC_BSP_ERROR2 512

typedef sem_t AVL6381_semaphore;

AVL6381_ErrorCode AVL6381_IBSP_Initialize(void);
AVL6381_ErrorCode AVL6381_IBSP_Reset(void);
AVL6381_ErrorCode AVL6381_IBSP_Dispose(void);
AVL6381_ErrorCode AVL6381_IBSP_Delay(U32 uiDelay_ms);
// One read message of *puiSize bytes (1-255). A refused or impossible transfer gives
// AVL6381_EC_I2C_FAIL with the buffer zeroed.
AVL6381_ErrorCode AVL6381_IBSP_I2C_Read(U32 uiPort, U16 usAddr, U8* pucBuff, U16* puiSize);
AVL6381_ErrorCode AVL6381_IBSP_I2C_Write(U32 uiPort, U16 usAddr, const U8* pucBuff, U16* puiSize);
AVL6381_ErrorCode AVL6381_IBSP_InitSemaphore(AVL6381_semaphore* pSemaphore);
AVL6381_ErrorCode AVL6381_IBSP_WaitSemaphore(AVL6381_semaphore* pSemaphore);
AVL6381_ErrorCode AVL6381_IBSP_ReleaseSemaphore(AVL6381_semaphore* pSemaphore);
