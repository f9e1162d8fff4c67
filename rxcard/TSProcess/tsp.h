// The receiver's TS parameter database: its handle and lock, allocation and clearing, record
// initialisers, PID classes, the input record lists, the CAM output model and ts.config.
// Every operation expects the caller to hold TSP_MutexLock, except TSP_DelInputTSByChannel,
// which takes it itself. Records are named by index: a record's address is valid only until
// the next call that can grow its array.
#pragma once
#include "Common/err.h"
#include "TSProcess/tsp_types.h"

#define FILE_NAME_TS_CONFIG "/zentor_data/ts.config"
#define TS_CONFIG_HEADER_LEN 256u
#define TS_CONFIG_CRC_LEN 4u

// ---- database, lock, records ----
void TSP_MutexLock(void);
// Needed on each way out after TSP_MutexLock, early error returns included.
void TSP_MutexUnlock(void);
// Gives direct access to the shared database, so use the pointer only while the lock is held.
TSInfo* TSP_GetTSParamHandle(void);
U32 TSP_GetStructVersion(void);
// Can fail, so test the result before using any record array of the structure.
ztErrCode TSP_InitTSInfo(TSInfo* pstParamTS, const TSInfoInitNum* pstTSInfoInitNum);
// Releases the ten arrays and zeroes the handle (factory reset and tests).
void TSP_FreeTSInfo(TSInfo* pstParamTS);
void TSP_ClearTSInfo(TSInfo* pstParamTS);
void TSP_ClearAllInputTSInfo(TSInfo* pstParamTS);
// Like the other void initialisers, it cannot report a bad index, so the caller has to pass one
// that is known to be valid.
void TSP_InitInputTS(U16 u16InTSIndex, U16 u16Channel, TSInfo* pstParamTS);
void TSP_InitInputProgram(U16 u16InTSIndex, U16 u16InProgIndex, TSInfo* pstParamTS);
// The type and the two indexes are all integers that convert silently, so swapped arguments still
// compile. The source index comes before the index of the PID record.
void TSP_InitInputPID(U8 u8PIDType, U16 u16SrcIndex, U16 u16InPIDIndex, TSInfo* pstParamTS);
void TSP_InitInputTable(U16 u16InTSIndex, U16 u16TableIndex, TSInfo* pstParamTS);
// Works on record addresses rather than indexes. Reserve the output record first and take both
// addresses afterwards, because growing an array makes earlier addresses invalid.
void TSP_InitOutputPID(Output_TSPID* pstOutPID, const Input_TSPID* pstInPID);
void TSP_InitOutputProg(Output_TSProgram* pstOutProg, const Input_TSProgram* pstInProg);
void TSP_InitOutputTable(TSTable* pstOutTable, const TSTable* pstInputTable);
// The database is const here, as in the other lookups, so its array pointers cannot be replaced
// through this parameter.
U8 TSP_GetPIDType(U16 u16PIDIndex, const TSInfo* pstParamTS);
BOOL TSP_CheckAC3Desc(const U8* pDesc, U16 Length);
BOOL TSP_CheckDRADesc(const U8* pDesc, U16 Length);
void TSP_SetStreamIDBeforeGetPIDBitrate(U16 u16Channel);
// Has no channel parameter, so the channel must be chosen with TSP_SetStreamIDBeforeGetPIDBitrate
// beforehand. Keep both calls under one hold of the lock, or another thread could choose a
// different channel in between.
U32 TSP_GetPIDBitRate(U16 u16PID);
// Stream id of an input channel: 0xFC + c, or 0xF8 + c on a DVB-S2 free-to-air card.
U16 TSP_InputChannel2StreamID(U16 u16Channel);
// A stored length bounded by the array it describes.
static inline U32 TSP_BoundLength(U32 u32Length, U32 u32Capacity) {
  // Returns the smaller value, so a cut is silent: with a capacity of 256, a length of 100 stays
  // 100 and 300 becomes 256.
  return u32Length < u32Capacity ? u32Length : u32Capacity;
}

// ---- the scanner's temporary models ----
ztErrCode TSP_InitTempTSInfo(void);
// The U8 parameter narrows larger values before any check; 256 arrives as 0 and asks for the first
// model.
TSInfo* TSP_GetTempTSInfo(U8 u8Index);  // null for an index of 4 or more

// ---- ts.config ----
ztErrCode TSP_StoreTSConfiguration(void);
ztErrCode TSP_RestoreTSConfiguration(void);

// ---- input record lists ----
ztErrCode TSP_GetUnusedInputTSIndexList(IndexInfoList* pstIndexList, TSInfo* pstParamTS, U32 u32NeedNum);
// Takes a non-const database, unlike the list lookups below. Treat it as a call that can grow the
// array: keep the returned indexes, but fetch record addresses again.
ztErrCode TSP_GetUnusedInputProgIndexList(IndexInfoList* pstIndexList, TSInfo* pstParamTS, U32 u32NeedNum);
ztErrCode TSP_GetUnusedInputPIDIndexList(IndexInfoList* pstIndexList, TSInfo* pstParamTS, U32 u32NeedNum);
ztErrCode TSP_GetUnusedInputTableIndexList(IndexInfoList* pstIndexList, TSInfo* pstParamTS, U32 u32NeedNum);
// Fills the caller's list, whose valid part is the first u16IndexListNum elements of
// aru16IndexList. The list is a copy and does not follow later additions or deletions.
ztErrCode TSP_GetInTSProgIndexList(U16 u16InTSIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
ztErrCode TSP_GetInTSEMMPIDIndexList(U16 u16InTSIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
ztErrCode TSP_GetInTSOtherPIDIndexList(U16 u16InTSIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
ztErrCode TSP_GetInProgESPIDIndexList(U16 u16InProgIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
ztErrCode TSP_GetInProgPSECMPIDIndexList(U16 u16InProgIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
// ECM PIDs can belong to a single ES PID or to the whole programme, so collecting them all takes
// this call for each ES PID and TSP_GetInProgPSECMPIDIndexList once.
ztErrCode TSP_GetInPIDESECMPIDIndexList(U16 u16InPIDIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
ztErrCode TSP_GetInTSNITTableIndexList(U16 u16InTSIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
// The return value is only the status; the index comes back through the last parameter, so test
// the status first.
ztErrCode TSP_GetInTSLastProgIndex(U16 u16InTSIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
ztErrCode TSP_GetInTSLastEMMPIDIndex(U16 u16InTSIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
ztErrCode TSP_GetInTSLastOtherPIDIndex(U16 u16InTSIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
ztErrCode TSP_GetInProgLastESPIDIndex(U16 u16InProgIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
ztErrCode TSP_GetInProgLastPSECMPIDIndex(U16 u16InProgIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
ztErrCode TSP_GetInPIDLastESECMPIDIndex(U16 u16InPIDIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
// Translates a channel number into a record index. Both are U16, so the compiler does not notice
// when one is passed for the other.
ztErrCode TSP_GetInputTSIndex(U16 u16Channel, const TSInfo* pstParamTS, U16* pu16InTSIndex);
ztErrCode TSP_GetInputProgIndex(U16 u16InTSIndex, U16 u16SeviceID, const TSInfo* pstParamTS, U16* pu16InProgIndex);
ztErrCode TSP_GetPrevPIDIndex(U16 u16InPIDIndex, const TSInfo* pstParamTS, U16* pu16PrevPIDIndex);
ztErrCode TSP_GetPrevProgIndex(U16 u16InProgIndex, const TSInfo* pstParamTS, U16* pu16PrevProgIndex);
ztErrCode TSP_GetVideoPIDIndex(U16 u16InProgIndex, const TSInfo* pstParamTS, U16* pu16VideoPIDIndex);
// The TS index comes first and the programme index second; swapped arguments compile without a
// warning.
ztErrCode TSP_AddProgToInputTS(U16 u16InTSIndex, U16 u16ProgIndex, TSInfo* pstParamTS);
ztErrCode TSP_AddEMMPIDToInputTS(U16 u16InTSIndex, U16 u16EMMPIDIndex, TSInfo* pstParamTS);
ztErrCode TSP_AddOhterPIDToInputTS(U16 u16InTSIndex, U16 u16OtherPIDIndex, TSInfo* pstParamTS);
ztErrCode TSP_DelInputPID(U16 u16InPIDIndex, TSInfo* pstParamTS);
ztErrCode TSP_DelInputProg(U16 u16InProgIndex, TSInfo* pstParamTS);
ztErrCode TSP_DelInputTS(U16 u16InTSIndex, TSInfo* pstParamTS);
// Takes a channel number, not a record index as TSP_DelInputTS does, and has no database
// parameter.
ztErrCode TSP_DelInputTSByChannel(U16 u16Channel);

// ---- CAM output model ----
void TSP_InitOutputTS(U16 u16OutTSIndex, U16 u16Channel, TSInfo* pstParamTS);
ztErrCode TSP_ConstructNullOutputTS(U16 u16Channel, TSInfo* pstParamTS, U16* pu16OutTSIndex);
// The CAM lookup table code passes the CAM index, 0 or 1, as the channel and treats a failure as a
// CAM without output.
ztErrCode TSP_GetOutputTSIndex(U16 u16Channel, const TSInfo* pstParamTS, U16* pu16OutTSIndex);
ztErrCode TSP_GetOutputProgIndexBySrcProgIndex(U16 u16SrcProgIndex, U16 u16OutTSIndex, const TSInfo* pstParamTS,
                                               U16* pu16OutProgIndex);
// As with the input records, fetch record addresses only after the last reservation.
ztErrCode TSP_GetUnusedOutputTSIndexList(IndexInfoList* pstIndexList, TSInfo* pstParamTS, U32 u32NeedNum);
ztErrCode TSP_GetUnusedOutputProgIndexList(IndexInfoList* pstIndexList, TSInfo* pstParamTS, U32 u32NeedNum);
ztErrCode TSP_GetUnusedOutputPIDIndexList(IndexInfoList* pstIndexList, TSInfo* pstParamTS, U32 u32NeedNum);
ztErrCode TSP_GetOutTSProgIndexList(U16 u16OutTSIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
ztErrCode TSP_GetOutTSEMMPIDIndexList(U16 u16OutTSIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
ztErrCode TSP_GetOutTSOtherPIDIndexList(U16 u16OutTSIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
ztErrCode TSP_GetOutProgESPIDIndexList(U16 u16OutProgIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
ztErrCode TSP_GetOutProgPSECMPIDIndexList(U16 u16OutProgIndex, const TSInfo* pstParamTS,
                                          IndexInfoList* pstIndexList);
ztErrCode TSP_GetOutPIDESECMPIDIndexList(U16 u16OutPIDIndex, const TSInfo* pstParamTS, IndexInfoList* pstIndexList);
ztErrCode TSP_GetOutTSLastProgIndex(U16 u16OutTSIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
ztErrCode TSP_GetOutTSLastEMMPIDIndex(U16 u16OutTSIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
ztErrCode TSP_GetOutTSLastOtherPIDIndex(U16 u16OutTSIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
ztErrCode TSP_GetOutProgLastESPIDIndex(U16 u16OutProgIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
ztErrCode TSP_GetOutProgLastPSECMPIDIndex(U16 u16OutProgIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
ztErrCode TSP_GetOutPIDLastESECMPIDIndex(U16 u16OutPIDIndex, const TSInfo* pstParamTS, U16* pu16LastIndex);
// The flag array is passed without its length, so the caller must provide the full size that the
// function fills.
ztErrCode TSP_GetServiceIDUseflagOfOutputTS(U16 u16OutTSIndex, const TSInfo* pstParamTS,
                                            U32* aru32ServiceIDUseFlag);
ztErrCode TSP_GetPIDUseFlagOfOutputTS(U16 u16OutTSIndex, const TSInfo* pstParamTS, PIDUseInfo* arstPIDUseInfo);
void TSP_ClearAllOutputTSInfo(TSInfo* pstParamTS);
