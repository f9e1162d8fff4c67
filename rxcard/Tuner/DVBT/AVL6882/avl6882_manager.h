// DVB-T/T2 front-end manager: for each port of a DVB-T/T2 card, the AVL6882 demodulator and the
// MxL608 tuner behind its I2C bypass. Initialisation, a lock made of a channel scan (filling the
// port's stream table) followed by a lock of each found stream, the lock check and the measured
// values. A port's scan and the locks of its streams run under the port's manager lock.
#pragma once
#include "Common/zt_types.h"
#include "Tuner/DVBC/AVL6381/mxl608.h"
#include "Tuner/DVBS2/AVL6211/avl6211.h"
#include "Tuner/DVBT/AVL6882/avl6882.h"

struct Avl6882_SearchParams_t {
  U32 dwFrequencyKHz;
  U32 dwSymbolRate;
  U16 ucBandWidthMode;  // bandwidth in kHz
  U8 ucMode;
  U8 ucPLPMode;
  U8 ucPLPNum;
};

struct s_DVBTx_Channel_TS {
  S32 channel_freq_khz;
  S32 channel_bandwith_khz;
  AVL_DVBTx_Standard channel_type;
  U8 dvbt_hierarchy_layer;  // 1 high priority, 0 low priority
  U8 data_plp_id;
  AVL_DVBT2_PROFILE channel_profile;
};

constexpr unsigned kDvbTxChannelTsMax = 256;
constexpr unsigned kDvbT2PlpMax = 255;
extern mxl608::AVL_Tuner g_Tuner_608_6882[AVL6882_PORT_NUM];
extern s_DVBTx_Channel_TS global_channel_ts_table[AVL6882_PORT_NUM][kDvbTxChannelTsMax];
extern U16 g_nChannel_ts_total[AVL6882_PORT_NUM];

S32 AVL6882TunerInit(U32 port, U8 dodMode);
AVL_ErrorCode AVL_SetWorkMode(U32 port, AVL6882Mode mode);
AVL_ErrorCode AVL_ScanChannel_Tx(U32 port, const Avl6882_SearchParams_t* pParams);
void DVB_Tx_locksignal_example(U32 port, const Avl6882_SearchParams_t* pParams);
AVL_ErrorCode AVL_LockChannel_T(U32 port, U32 freqKHz, U32 bandwidthKHz, U8 layer);
AVL_ErrorCode AVL_LockChannel_T2(U32 port, U32 freqKHz, U32 bandwidthKHz, AVL_DVBT2_PROFILE profile, U8 plpId);
S32 DVB_Tx_tuner_Lock(U32 port, const Avl6882_SearchParams_t* pParams);
AVL_DVBTxBandWidth Convert2_6882Band(U32 bandwidthKHz);
void AVL_Check_LockStatus(U32 port, BOOL* pLocked);
S32 AVL6882TunerGetSignalQuality(U32 port, S32* pSQI);
S32 AVL6882TunerGetSignalStrength(U32 port, S32* pLevel);
S32 AVL6882TunerGetBER(U32 port, U32* pMantissa, U32* pExponent);
S32 AVL6882TunerGetPER(U32 port, float* pPER);
void AVL_PrintVersion(U32 port);
U32 AVL6882TunerGetLockFrequency(U32 port);  // Hz of the last tuning
// Console printers of ports 0-3 (another port gives 2); each returns the chip call's result.
AVL_ErrorCode get_SSI_info(U32 port);
AVL_ErrorCode get_SQI_info(U32 port);
AVL_ErrorCode get_SNR_info(U32 port);
AVL_ErrorCode get_PER_info(U32 port);

// Operations without a caller in the receiver (the cards carry no A8293 and run no blind scan
// through this manager).
// An A8293 LNB supply's control byte: level 2 18 V (0x3E), 1 13 V (0x34), else off (0x00); one
// read and two writes through the board support's port 8, which it refuses. The OR of the three.
AVL_ErrorCode A8293_Control(U8 level);
// Blind-scan transponder list: 256 carriers (3072 bytes) and their count.
constexpr unsigned kBlindScanChannelMax = 256;
extern AVL_DVBSx_Channel g_BlindScan_channels[kBlindScanChannelMax];
extern U16 g_u16Total_tp;
void AVL_Blindscan_init(void);
// Appends to valid each new carrier lying at least min(symbol rates) / 2000 kHz from every carrier
// already in it, its symbol rate snapped to the 10 kHz or 1 kHz grid when close and then cut to
// whole kHz. The list holds at most kBlindScanChannelMax carriers: further ones are left out.
void Channels_Filter_and_Adjust(AVL_DVBSx_Channel* valid, U16* validCount, const AVL_DVBSx_Channel* found,
                                U16 foundCount);

void Avl6882Manager_ResetForTest(void);
