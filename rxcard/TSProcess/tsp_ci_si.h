// PSI of the two CAM output streams, rebuilt from the output records of the TS database and
// handed to the cyclic SI insertion: PAT, CAT (when the stream has EMM PIDs), SDT and one PMT
// per programme, all carrying the output TS's version number.
// Lock order: TS database (the caller's), then the SI lock, then the FPGA register lock.
#pragma once
#include "Common/err.h"
#include "Common/zt_types.h"
#include "SIprocess/sip.h"
#include "TSProcess/tsp_types.h"

#define MAX_CONSTRUCT_SI_BUFF 10240

// TSP_ConstructSITableOfCIOutput is declared in tsp_route.h.
ztErrCode TSP_ConstructSITable(U16 u16OutTSIndex, TSInfo* pstParamTS);
ztErrCode TSP_ConstructPAT(U16 u16OutTSIndex, TSInfo* pstParamTS);
ztErrCode TSP_ConstructCAT(U16 u16OutTSIndex, TSInfo* pstParamTS);
ztErrCode TSP_ConstructSDT(U16 u16OutTSIndex, TSInfo* pstParamTS);
ztErrCode TSP_ConstructPMTs(U16 u16OutTSIndex, TSInfo* pstParamTS);
ztErrCode TSP_ConstructPMTForProg(U16 u16OutProgIndex, U16 u16OutTsIndex, TSInfo* pstParamTS,
                                  U16* pu16SectionLength);

ztErrCode TSP_GetOutputPATTable(U16 u16OutTSIndex, TSInfo* pstParamTS, PATTable_t* pstPATTable);
ztErrCode TSP_GetOutputPMTTable(U16 u16OutProgIndex, const TSInfo* pstParamTS, PMTTable_t* pstPMTTable);
ztErrCode TSP_GetOutputCATTable(U16 u16OutTSIndex, TSInfo* pstParamTS, CATTable_t* pstCATTable);
ztErrCode TSP_GetOutputSDTTable(U16 u16OutTSIndex, const TSInfo* pstParamTS, SDTTable_t* pstSDTTable);
