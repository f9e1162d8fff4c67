// Starting, clearing and resetting the TS configuration: the module's start, the clear-all of
// the web, the withdrawal of one destination card and the removal of a destination slot from a
// record and everything below it.
#pragma once
#include "Common/err.h"
#include "TSProcess/tsp_types.h"

// Runs before any other user of the database; takes no lock.
ztErrCode TSP_Init(void);
// The caller holds TSP_MutexLock.
ztErrCode TSP_ClearTSConfiguration(TSInfo* pstParamTS);
// Takes TSP_MutexLock itself (the ZOVudi server's thread).
ztErrCode TSP_ProcessClearDestSlot(U8 u8DestSlot);
// The caller holds TSP_MutexLock.
ztErrCode TSP_ClearDestSlotOfTS(U8 u8DestSlot, U16 u16InTSIndex, TSInfo* pstParamTS);
ztErrCode TSP_ClearDestSlotOfProg(U8 u8DestSlot, U16 u16InProgIndex, TSInfo* pstParamTS);
ztErrCode TSP_ClearDestSlotOfPID(U8 u8DestSlot, U16 u16InPIDIndex, TSInfo* pstParamTS);
