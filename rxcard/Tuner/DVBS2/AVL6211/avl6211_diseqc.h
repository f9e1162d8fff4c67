// DiSEqC controller of the AVL6211: messages, tone bursts and the continuous 22 kHz tone on
// the LNB line, replies, and the two LNB outputs. Each operation holds the port's lock.
#pragma once
#include "Tuner/DVBS2/AVL6211/avl6211.h"

// Registers sit four bytes apart from 0x700000 up, with no name defined for 0x700024. The two FIFO
// maps lie apart from them at 0x700040 and 0x700080.
#define diseqc_tx_cntrl_addr 0x700000
#define diseqc_tone_frac_n_addr 0x700004
#define diseqc_tone_frac_d_addr 0x700008
#define diseqc_tx_st_addr 0x70000C
#define diseqc_rx_parity_addr 0x700010
#define diseqc_rx_msg_tim_addr 0x700014
#define diseqc_rx_st_addr 0x700018
#define diseqc_rx_cntrl_addr 0x70001C
#define diseqc_srst_addr 0x700020
#define diseqc_samp_frac_n_addr 0x700028
#define diseqc_samp_frac_d_addr 0x70002C
#define diseqc_rx_fifo_map_addr 0x700040
#define diseqc_tx_fifo_map_addr 0x700080

// In the same unit as m_ToneFrequency_kHz, so it fits that field without conversion.
#define Diseqc_Tone_Frequency 22  // kHz
#define Diseqc_delay 20           // ms

// Codes, not durations: the gap in ms is 15 + 5 × code, so code 2 stands for 25 ms.
typedef enum : U32 {
  AVL_DVBSx_DTXG_15ms = 0,
  AVL_DVBSx_DTXG_20ms = 1,
  AVL_DVBSx_DTXG_25ms = 2,
  AVL_DVBSx_DTXG_30ms = 3,
} AVL_DVBSx_Diseqc_TxGap;

typedef enum : U32 { AVL_DVBSx_DWM_Normal = 0, AVL_DVBSx_DWM_Envelope = 1 } AVL_DVBSx_Diseqc_WaveFormMode;

// Codes here too, with a wider step: the timeout in ms is 150 + 20 × code, so code 3 stands for
// 210 ms.
typedef enum : U32 {
  AVL_DVBSx_DRT_150ms = 0,
  AVL_DVBSx_DRT_170ms = 1,
  AVL_DVBSx_DRT_190ms = 2,
  AVL_DVBSx_DRT_210ms = 3,
} AVL_DVBSx_Diseqc_RxTime;

// Settings handed to AVL_DVBSx_IDiseqc_Initialize through a const pointer. Only the tone frequency
// is a plain number; gap and timeout must hold the enum codes above, not milliseconds. Sending and
// receiving each have their own waveform choice, so the two may differ.
typedef struct {
  U16 m_ToneFrequency_kHz;
  AVL_DVBSx_Diseqc_TxGap m_TXGap;
  AVL_DVBSx_Diseqc_WaveFormMode m_TxWaveForm;
  AVL_DVBSx_Diseqc_RxTime m_RxTimeout;
  AVL_DVBSx_Diseqc_WaveFormMode m_RxWaveForm;
} AVL_DVBSx_Diseqc_Para;

// Result record of AVL_DVBSx_IDiseqc_GetTxStatus, separate from the receive record so that each
// direction can be polled by itself.
typedef struct {
  U8 m_TxDone;
  U8 m_TxFifoCount;
} AVL_DVBSx_Diseqc_TxStatus;

typedef struct {
  U8 m_RxFifoCount;
  U8 m_RxFifoParChk;
  U8 m_RxDone;
} AVL_DVBSx_Diseqc_RxStatus;

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_Initialize(U32 uiPort, const AVL_DVBSx_Diseqc_Para* pDiseqcPara,
                                                 AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_IsSafeToSwitchMode(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
// At most 8 bytes (8 bursts); more give AVL_DVBSx_EC_MemoryRunout with nothing sent.
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_SendModulationData(U32 uiPort, const U8* pucBuff, U8 ucSize,
                                                         AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_SendTone(U32 uiPort, U8 ucTone, U8 ucCount, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_StartContinuous(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_StopContinuous(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_GetContinuous(U32 uiPort, U8* pucData, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_GetTxStatus(U32 uiPort, AVL_DVBSx_Diseqc_TxStatus* pTxStatus,
                                                  AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_GetRxStatus(U32 uiPort, AVL_DVBSx_Diseqc_RxStatus* pRxStatus,
                                                  AVL_DVBSx_Chip* pAVLChip);
// pucBuff has room for 15 bytes.
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_ReadModulationData(U32 uiPort, U8* pucBuff, U8* pucSize,
                                                         AVL_DVBSx_Chip* pAVLChip);
// Each of the two LNB outputs has its own setter and getter: this pair for one, the LNB1 pair
// below for the other. The getters report through a pointer because the return value carries the
// error code.
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_SetLNBOut(U32 uiPort, U8 uiOut, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_GetLNBOut(U32 uiPort, U8* puiOut, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_SetLNB1Out(U32 uiPort, U8 uiOut, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_GetLNB1Out(U32 uiPort, U8* puiOut, AVL_DVBSx_Chip* pAVLChip);
