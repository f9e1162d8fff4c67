// Descrambling selection: which input programmes each CAM descrambles, the CAM output TSs
// built from that choice, the messages that tell output cards where the clear PIDs come from,
// and the apply step. Every operation runs with TSP_MutexLock held by the caller.
#pragma once
#include "Common/err.h"
#include "TSProcess/tsp_types.h"

#define MAX_DESCRAMBLE_PROG_NUM 100u
#define TSP_MAX_CAM_NUM 2u
#define TSP_MAX_DEST_SLOT 16u
#define MAX_INPUT_CHANNEL_NUM_FOR_CAM 8u  // channels 0-7 can feed a CAM
#define TSP_CA_DESCRIPTOR_TAG 0x09u
#define TSP_CA_DESCRIPTOR_SIZE 6u

#define ZOVUDI_SEND_CLEAR_INPUT_TS 0x0109
#define ZOVUDI_REPLACE_PID_SRC_INFO 0x010C
#define ZOVUDI_PROG_SET_DESCRAMBLE 0x010D
#define ZOVUDI_PROG_UNSET_DESCRAMBLE 0x010E
#define ZOVUDI_SEND_TSP_MUX_PROCESS 0x010F

typedef struct {
  U16 u16ServiceID;
  U16 u16Channel;
  U8 u8CAMIndex;
  U8 u8Res[3];
} DescrambleProgInfo;
static_assert(sizeof(DescrambleProgInfo) == 8, "DescrambleProgInfo");

ztErrCode TSP_ProcessDescramble(const DescrambleProgInfo* arstDescrambleProgInfoList, U16 u16DescrambleProgNum,
                                TSInfo* pstParamTS);
ztErrCode TSP_CheckCAMConflict(const DescrambleProgInfo* arstDescrambleProgInfoList, U16 u16DescrambleProgNum,
                               const TSInfo* pstParamTS);
ztErrCode TSP_GetDescrambledProgList(U16 u16InTSIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
ztErrCode TSP_SendDescrambledProg2OutputBoard(BOOL bSetFlag, const IndexInfoList* pstProgList, TSInfo* pstParamTS);
ztErrCode TSP_SendSetDescrambledProg2DestSlot(const IndexInfoList* pstProgList, U8 u8DestSlot, TSInfo* pstParamTS);
ztErrCode TSP_SendUnsetDescrambledProg2DestSlot(const IndexInfoList* pstProgList, U8 u8DestSlot, TSInfo* pstParamTS);
ztErrCode TSP_SendReplaceInfoOfPID2DestSlot(U16 u16InProgIndex, U8 u8DestSlot, const TSInfo* pstParamTS);
ztErrCode TSP_ChangeCADescriptorsOfOutProg(U16 u16OutProgIndex, TSInfo* pstParamTS);
ztErrCode TSP_DelAllCaDescriptors(U8* aru8Descriptors, U16* pu16Len);
ztErrCode TSP_AddCaDescriptor2ProgInfo(U16 u16CaSystemID, U16 u16CAPID, U8* aru8Descriptors, U16* pu16Len);
ztErrCode TSP_InputApply(void);
