// Services around the input streams: the clear-TS flags (drop a channel's TS and rescan it),
// the stream monitor report of one channel (bit rate and continuity errors per PID joined with
// the database), and the CI PID report (PES status of descrambled programmes in a CAM stream).
// The reports read the database and the FPGA's single monitor block: the caller holds
// TSP_MutexLock around them. The flags take no lock.
#pragma once
#include "CI/ci_host.h"  // PID_INFO_4_CI_t and MAX_PID_NUM_FOR_CI_MONITOR, the CI host's status entry
#include "Common/err.h"
#include "TSProcess/tsp_types.h"

#define MAX_INPUT_CHANNEL_NUM 8u
#define MAX_PID_NUM_IN_ONE_TS 500u
#define TSP_MONITOR_SETTLE_MS 1000u
#define TSP_CI_PES_WAIT_MS 200u
#define TSP_MONITOR_LAST_PID 8190u  // 0x1FFF, the null PID, is not read

typedef struct {
  U32 u32Bitrate;
  U16 u16SamePIDNum;
  U16 u16PID;
  U16 u16ServiceID;
  U8 u8PIDType;
  U8 u8CcNum;
  U8 aru8ServiceName[MAX_SDT_NAME_LENGTH];
  U8 u8ServiceNameLen;
} PIDBitrateInfo;

typedef struct {
  U32 u32TotalBitrate;
  U16 u16PIDNum;
  U8 u8ValidFlag;
  U8 u8Res;
  PIDBitrateInfo arstPIDBitrateInfo[MAX_PID_NUM_IN_ONE_TS];
} TSBitrateInfo;

// ---- clear-TS flags ----
void TSP_SetClearTSFlag(U8 u8Channel, BOOL bFlag);
BOOL TSP_IsClearTS(U8 u8Channel);

// ---- stream monitor ----
void TSP_ClearPIDCC(void);
void TSP_GetChannelBitrateInfo(U16 u16Channel, TSBitrateInfo* pstTSBitrateInfo);
ztErrCode TSP_GetTSBitrateInfo(U16 u16Channel, TSBitrateInfo* pstTSBitrateInfo);
ztErrCode TSP_GetPIDBitrateInfoIndex(U16 u16PID, const TSBitrateInfo* pstTSBitrateInfo, U16* pu16Index);
ztErrCode TSP_GetProgPIDBitrateInfo(const Input_TSProgram* pstInProg, U16 u16PID, TSBitrateInfo* pstTSBitrateInfo,
                                    PIDBitrateInfo* pstPIDBitrateInfo);
ztErrCode TSP_GetTSPIDBitrateInfo(U16 u16PID, TSBitrateInfo* pstTSBitrateInfo, PIDBitrateInfo* pstPIDBitrateInfo);
void TSP_SortPIDList(U16* pu16PIDList, U16 u16PIDNum, U16* pu16IndexList);

// ---- CI PID report ----
ztErrCode TSP_GetCIPIDInfo(U8 u8CAMIndex, PID_INFO_4_CI_t* arstPIDInfo, U8* pu8PIDNum, const TSInfo* pstParamTS);
