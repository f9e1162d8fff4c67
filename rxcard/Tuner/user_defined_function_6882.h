// Board support of the AVL6882 driver (DVB-T/T2 card): raw I2C transfers by tuner port, the
// millisecond delay and the driver's semaphores. Ports 0 and 1 sit on I2C bus 1, ports 2 and 3
// on bus 0; the caller gives the chip's address.
#pragma once
#include <semaphore.h>

#include "Common/zt_types.h"

// Result codes of the AVL6882 driver: bit flags, ORed by multi-step operations.
typedef U16 AVL_ErrorCode;
#define AVL_EC_OK 0
#define AVL_EC_WARNING 1
#define AVL_EC_GENERAL_FAIL 2
#define AVL_EC_I2C_FAIL 4
#define AVL_EC_I2C_REPEATER_FAIL 8
#define AVL_EC_RUNNING 16
#define AVL_EC_TIMEOUT 32
#define AVL_EC_SLEEP 64
#define AVL_EC_NOT_SUPPORTED 128
#define AVL_EC_BSP_ERROR1 256
#define AVL_EC_BSP_ERROR2 512

typedef sem_t AVL_semaphore;

AVL_ErrorCode AVL6882_IBSP_Initialize(void);
AVL_ErrorCode AVL6882_IBSP_Reset(void);
AVL_ErrorCode AVL6882_IBSP_Dispose(void);
AVL_ErrorCode AVL6882_IBSP_Delay(U32 uiDelay_ms);
// One read message of *puiSize bytes (1-255). A port outside 0-3 gives AVL_EC_GENERAL_FAIL, a
// refused or impossible transfer AVL_EC_I2C_FAIL; on either the buffer is zeroed, so no caller
// works on bytes that were never read.
AVL_ErrorCode AVL6882_IBSP_I2C_Read(U32 uiPort, U16 usAddr, U8* pucBuff, U16* puiSize);
// One write message of *puiSize bytes (1-255); the same results.
AVL_ErrorCode AVL6882_IBSP_I2C_Write(U32 uiPort, U16 usAddr, const U8* pucBuff, U16* puiSize);
// A process-private counting semaphore with the value 1, its wait and its post: 1 when the
// system call fails, else 0.
AVL_ErrorCode AVL6882_IBSP_InitSemaphore(AVL_semaphore* pSemaphore);
AVL_ErrorCode AVL6882_IBSP_WaitSemaphore(AVL_semaphore* pSemaphore);
AVL_ErrorCode AVL6882_IBSP_ReleaseSemaphore(AVL_semaphore* pSemaphore);
