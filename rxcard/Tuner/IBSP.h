// Board support of the AVL6211 driver (DVB-S/S2 cards): I2C transfers by tuner port with the
// bus and address of the card tuner type, asked at every transfer:
//   TUNER_S2_CI   ports 0, 1 on bus 1 and 2, 3 on bus 0, at the board's own addresses
//                 (0x0D, 0x0C, 0x0D, 0x0C);
//   TUNER_S2_FTA  ports 0, 1 on bus 0, 2, 3 on bus 1, 4, 5 on I2CSW_0 and 6, 7 on I2CSW_1, at
//                 the chip object's address.
// The semaphore operations do nothing: callers serialise a chip's sequences themselves.
#pragma once
#include "Common/zt_types.h"

// Result codes of the AVL6211 driver: bit flags, ORed by multi-step operations.
typedef U16 AVL_DVBSx_ErrorCode;
#define AVL_DVBSx_EC_OK 0
#define AVL_DVBSx_EC_GeneralFail 1
#define AVL_DVBSx_EC_I2CFail 2
#define AVL_DVBSx_EC_TimeOut 4
#define AVL_DVBSx_EC_Running 8
#define AVL_DVBSx_EC_InSleepMode 16
#define AVL_DVBSx_EC_MemoryRunout 32
#define AVL_DVBSx_EC_BSP_ERROR1 64
#define AVL_DVBSx_EC_BSP_ERROR2 128

#define AVL_DVBSx_SA_0 0x0C
#define AVL_DVBSx_SA_1 0x0D

typedef U32 AVL_DVBSx_Semaphore;  // the operations below do nothing with it

typedef enum {
  AVL_DVBSx_DOS_Uninitialized = 0,
  AVL_DVBSx_DOS_Initialized = 1,
  AVL_DVBSx_DOS_InContinuous = 2,
  AVL_DVBSx_DOS_InTone = 3,
  AVL_DVBSx_DOS_InModulation = 4,
} AVL_DVBSx_Diseqc_OPStatus;

// The AVL6211 chip object, one per port.
typedef struct {
  U16 m_SlaveAddr;  // 7-bit bus address
  U16 m_uiBusId;
  U16 m_StdBuffIndex;
  U16 m_DemodFrequency_10kHz;
  U16 m_FecFrequency_10kHz;
  U16 m_MpegFrequency_10kHz;
  AVL_DVBSx_Semaphore m_semRx;
  AVL_DVBSx_Semaphore m_semI2CRepeater;
  AVL_DVBSx_Semaphore m_semI2CRepeater_r;
  AVL_DVBSx_Semaphore m_semDiseqc;
  AVL_DVBSx_Diseqc_OPStatus Diseqc_OP_Status;
} AVL_DVBSx_Chip;

AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_Initialize(void);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_Dispose(void);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_I2COpen(void);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_Delay(U32 uiMS);
// One read message of *puiSize bytes (1-255). A failed or impossible transfer (no chip at that
// port on this card, a port above 7, a missing chip object) prints its message and gives
// AVL_DVBSx_EC_I2CFail with the buffer zeroed.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_I2CRead(U32 uiPort, const AVL_DVBSx_Chip* pAVLChip, U8* pucBuff, U16* puiSize);
// One write message. A failed transfer prints its message and gives AVL_DVBSx_EC_I2CFail; a
// port above 7 does nothing and gives AVL_DVBSx_EC_OK.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_I2CWrite(U32 uiPort, const AVL_DVBSx_Chip* pAVLChip, const U8* pucBuff,
                                            U16* puiSize);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_InitSemaphore(AVL_DVBSx_Semaphore* pSemaphore);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_WaitSemaphore(AVL_DVBSx_Semaphore* pSemaphore);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBSP_ReleaseSemaphore(AVL_DVBSx_Semaphore* pSemaphore);
