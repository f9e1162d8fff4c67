// Programmes and PIDs of a CAM's output TS: the service id and PIDs a programme takes in the CAM
// stream (kept when free, shared when the same source stream is already carried, else the
// lowest free value), the output records made from input records, and their deletion.
// Every operation runs with TSP_MutexLock held by the caller.
#pragma once
#include "Common/err.h"
#include "TSProcess/tsp_types.h"

#define MIN_CONFLICT_PID_ALLOCATION 51u
#define MAX_CONFLICT_PID_ALLOCATION 8190u
#define MAX_SERVICEID 0xFFFFu
#define TSP_NULL_PID 0x1FFFu

ztErrCode TSP_ConstructOutputTSByAddProg(U16 u16InProgIndex, U16 u16OutTSIndex, TSInfo* pstParamTS);
ztErrCode TSP_ConstructOutputTSByAddPID(U8 u8PIDType, U16 u16InPIDIndex, U16 u16OutTSIndex, TSInfo* pstParamTS);

// ---- decisions ----
ztErrCode TSP_CheckServiceIDConflict(U16 u16InProgIndex, U16 u16OutTSIndex, TSInfo* pstParamTS);
// arstOutputTSPIDUseInfo: TSP_PID_MAP_SIZE entries.
ztErrCode TSP_CheckPIDConflict(U8 u8PIDType, U16 u16Index, TSInfo* pstParamTS, PIDUseInfo* arstOutputTSPIDUseInfo);
ztErrCode TSP_CheckPMTPIDConflict(U16 u16InProgIndex, TSInfo* pstParamTS, PIDUseInfo* arstOutputTSPIDUseInfo);
ztErrCode TSP_CheckPCRPIDConflict(U16 u16InProgIndex, TSInfo* pstParamTS, PIDUseInfo* arstOutputTSPIDUseInfo);
ztErrCode TSP_CheckESPIDConflict(U16 u16InPIDIndex, TSInfo* pstParamTS, PIDUseInfo* arstOutputTSPIDUseInfo);
ztErrCode TSP_CheckESECMPIDConflict(U16 u16InPIDIndex, TSInfo* pstParamTS, PIDUseInfo* arstOutputTSPIDUseInfo);
ztErrCode TSP_CheckPSECMPIDConflict(U16 u16InPIDIndex, TSInfo* pstParamTS, PIDUseInfo* arstOutputTSPIDUseInfo);
ztErrCode TSP_CheckEMMPIDConflict(U16 u16InPIDIndex, TSInfo* pstParamTS, PIDUseInfo* arstOutputTSPIDUseInfo);
ztErrCode TSP_CheckOtherPIDConflict(U16 u16InPIDIndex, TSInfo* pstParamTS, PIDUseInfo* arstOutputTSPIDUseInfo);
ztErrCode TSP_CheckPIDConflictOfProg(U16 u16InProgIndex, U16 u16OutTSIndex, TSInfo* pstParamTS);

// ---- records ----
ztErrCode TSP_AddProg2OutputTS(U16 u16InProgIndex, U16 u16OutTSIndex, TSInfo* pstParamTS);
ztErrCode TSP_AddPID2OutputProg(U8 u8PIDType, U16 u16InPIDIndex, U16 u16OutProgIndex, TSInfo* pstParamTS);
ztErrCode TSP_AddPID2OutputPID(U16 u16InPIDIndex, U16 u16OutPIDIndex, TSInfo* pstParamTS);
ztErrCode TSP_AddPID2OutputTS(U8 u8PIDType, U16 u16InPIDIndex, U16 u16OutTSIndex, TSInfo* pstParamTS);
ztErrCode TSP_DelOutputProg(U16 u16OutProgIndex, TSInfo* pstParamTS);
ztErrCode TSP_DelOutputPID(U16 u16OutPIDIndex, TSInfo* pstParamTS);
ztErrCode TSP_GetPrevOutputProgIndex(U16 u16OutProgIndex, const TSInfo* pstParamTS, U16* pu16PrevProgIndex);
ztErrCode TSP_GetPrevOutputPIDIndex(U16 u16OutPIDIndex, const TSInfo* pstParamTS, U16* pu16PrevPIDIndex);

// Console dump of one output TS (a debugging aid).
void PrintOutputTS(U16 u16OutTSIndex, const TSInfo* pstParamTS);
