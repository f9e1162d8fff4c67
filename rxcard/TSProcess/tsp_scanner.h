// The FPGA's four TS scanners: per-scanner working storage, the PID presence scan, reading
// captured packets, the software section filter and one section getter per table.
// Each scanner is driven by one thread at a time (the scan thread that owns it); nothing here
// takes a lock beyond the register window's own.
#pragma once
#include "Common/err.h"
#include "SIprocess/sip.h"
#include "TSProcess/tsp_types.h"

#define MAX_TS_SCANNER_NUM 4u
#define MAX_PID_NUMBER 0x1FFFu
#define PACKET_LENGTH_ZENTOR 196u
#define PACKET_HEADER_LEN 8u
#define TSP_FILTER_POLLS 3000u
#define TSP_FILTER_MAX_ERRORS 500u
#define TSP_FILTER_IDLE_US 1500u
#define TSP_PID_SCAN_WAIT_MS 1000u
#define TSP_PMT_EXTENSION_MIN_PID 20u  // the program number is compared above this PID

// Scanner registers of scanner 0; scanner i adds i.
#define CHANNEL_CONFIG_0 0x200
#define PID_CONFIG_0 0x204
#define TID_CONFIG_0 0x208
#define PID_EXIST_FLAG_CLEAR_EN_0 0x20C
#define PID_EXIST_FLAG_ADDR_0 0x210
#define PID_EXIST_FLAG_READ_BACK_0 0x214
#define CONFIG_CHANGED_FLAG_0 0x218
#define READ_PACKET_DONE_FLAG_0 0x21C
#define PACKET_ADDR_0 0x220
#define PACKET_NUM_0 0x224
#define PACKET_READ_BACK_0 0x228
#define PID_EXIST_FLAG_WORDS 256u

// PIDs present on a channel, ascending.
typedef struct {
  U16 aru16PIDList[MAX_PID_NUMBER];
  U16 u16PIDNum;
} PIDINFO;

U8* TSP_GetSectionBuffer(U8 u8TSScannerIndex);
PATTable_t* TSP_GetPATBuffer(U8 u8TSScannerIndex);
PMTTable_t* TSP_GetPMTBuffer(U8 u8TSScannerIndex);
CATTable_t* TSP_GetCATBuffer(U8 u8TSScannerIndex);
SDTTable_t* TSP_GetSDTBuffer(U8 u8TSScannerIndex);
NITTable_t* TSP_GetNITBuffer(U8 u8TSScannerIndex);
BATTable_t* TSP_GetBATBuffer(U8 u8TSScannerIndex);

ztErrCode TSP_DistributeTSScanner(U16 u16Channel, U8* pu8TSScannerIndex);
ztErrCode TSP_GetAllPIDInChannel(U16 u16Channel, U8 u8TSScannerIndex, PIDINFO* pstPIDInfo);
BOOL TSP_IsPIDExist(U16 u16PID, const PIDINFO* pstPIDInfo);
BOOL TSP_IsExistNewPacket(U8 u8TSScannerIndex);
ztErrCode TSP_GetTSPacket(U8 u8TSScannerIndex, U8* aru8TSPacket, U32 u32Len);
// Captures the section with this PID, table id and section number (and, above PID 20, this
// table id extension) into the 1024-byte buffer and checks its CRC. Sections packed behind
// one another in a packet are all looked at.
ztErrCode TSP_FilterPSI(U8 u8TSScannerIndex, U8 u8Standard, U16 u16PID, U8 u8TID, U8 u8SectionNum, U16 u16ServiceID,
                        U8* pu8SectionBuffer, U32 u32BufLen);
ztErrCode TSP_GetPSILastSectionNum(U8 u8TSScannerIndex, U8 u8Standard, U16 u16PID, U8 u8TID, U8* pu8LastSectionNum);

ztErrCode TSP_GetPATSection(U8 u8TSScannerIndex, U8 u8Standard, U8 u8SectionNum, U8* pu8SectionBuffer, U32 u32Len);
ztErrCode TSP_GetPMTSection(U8 u8TSScannerIndex, U8 u8Standard, U16 u16PMTPID, U16 u16ServiceID, U8 u8SectionNum,
                            U8* pu8SectionBuffer, U32 u32Len);
ztErrCode TSP_GetCATSection(U8 u8TSScannerIndex, U8 u8Standard, U8 u8SectionNum, U8* pu8SectionBuffer, U32 u32Len);
ztErrCode TSP_GetSDTSection(U8 u8TSScannerIndex, U8 u8Standard, U8 u8TID, U8 u8SectionNum, U8* pu8SectionBuffer,
                            U32 u32Len);
ztErrCode TSP_GetNITSection(U8 u8TSScannerIndex, U8 u8Standard, U8 u8TID, U8 u8SectionNum, U8* pu8SectionBuffer,
                            U32 u32Len);
ztErrCode TSP_GetBATSection(U8 u8TSScannerIndex, U8 u8Standard, U8 u8SectionNum, U8* pu8SectionBuffer, U32 u32Len);

// ---- SI parse of one input stream into a model ----
ztErrCode TSP_ParseSI(U16 u16Channel, U8 u8Standard, U8 u8TSScannerIndex, U16 u16InTSIndex, TSInfo* pstParamTS);
ztErrCode TSP_SetInputPATInfo(U16 u16InTSIndex, const PATTable_t* pstPATTable, TSInfo* pstParamTS);
ztErrCode TSP_SetInputPMTInfo(U16 u16ProgramIndex, const PMTTable_t* pstPMTTable, TSInfo* pstParamTS);
ztErrCode TSP_SetInputCATInfo(U16 u16InTSIndex, const CATTable_t* pstCATTable, TSInfo* pstParamTS);
ztErrCode TSP_SetInputSDTInfo(U16 u16InTSIndex, const SDTTable_t* pstSDTTable, TSInfo* pstParamTS);
ztErrCode TSP_SetInputNITInfo(U16 u16InTSIndex, TSInfo* pstParamTS, const U8* pu8Section, U16 u16TableIndex);
ztErrCode TSP_SetInputOtherPIDInfo(U16 u16InTSIndex, U16 u16PID, TSInfo* pstParamTS);
void PrintInProg(U16 u16InProgIndex, const TSInfo* pstParamTS);
void PrintInES(U16 u16InPIDIndex, const TSInfo* pstParamTS);
void PrintInESECM(U16 u16InPIDIndex, const TSInfo* pstParamTS);
void PrintInPSECM(U16 u16InPIDIndex, const TSInfo* pstParamTS);
void PrintInEMM(U16 u16InPIDIndex, const TSInfo* pstParamTS);
void PrintInputTS(U16 u16InTSIndex);
