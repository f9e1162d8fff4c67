// PSI/SI section parsers and the table records they fill (and the section builders read).
// A parser takes one complete section from its table_id byte on, whose CRC has been checked,
// and the length of the buffer holding it; it clears the record and fills it. Nothing is read
// past the section, a descriptor or a loop: an entry or descriptor whose declared length
// crosses the end of what holds it is dropped and logged.
#pragma once
#include <type_traits>

#include "Common/err.h"
#include "Common/zt_types.h"

#define MAX_PROGRAMS_NUMBER_IN_PAT 200
#define MAX_CASYS_NUM_IN_PMT 20
#define MAX_PROGRAM_INFO_LEN 350
#define MAX_ES_NUM_IN_PMT 200
#define MAX_ES_INFO_LEN 300
#define MAX_CASYS_NUM_IN_CAT 32
#define MAX_PROGRAMS_NUM_IN_SDT 100
#define MAX_SDT_NAME_LEN 32
#define MAX_SDT_OTHER_INFO_LEN 256
#define MAX_BOUQUET_INFO_LENGHT 1000
#define MAX_TS_NUMBER_INT_BAT 300
#define MAX_TS_DESCRIPTORS_LENGHT 300
#define CA_DESCRIPTOR_TAG 0x09
#define SERVICE_DESCRIPTOR_TAG 0x48
#define SDT_TID_ACTUAL 0x42
#define NIT_TID_ACTUAL 0x40
#define BAT_TID 0x4A

typedef struct {
  U16 u16ServiceId;
  U16 u16PMTPid;
} ProgramInfoInPat_t;

typedef struct {
  U16 u16TransportStreamID;
  U16 u16ProgramCount;
  U8 u8VersionNum;
  ProgramInfoInPat_t arstProgramInfo[MAX_PROGRAMS_NUMBER_IN_PAT];
} PATTable_t;

typedef struct {
  U16 u16CaSysID;
  U16 u16EcmPid;
} PmtCAInfo_t;

typedef struct {
  U8 u8Type;
  U16 u16Pid;
  U8 u8CaSysNum;
  PmtCAInfo_t arstCaInfo[MAX_CASYS_NUM_IN_PMT];
  U16 u16ESInfoLen;
  U8 aru8ESInfo[MAX_ES_INFO_LEN];
} PMTESInfo_t;

typedef struct {
  U16 u16ServiceId;
  U16 u16PCRPID;
  U8 u8VersionNum;
  U8 u8CaSysNum;
  PmtCAInfo_t arstCaInfo[MAX_CASYS_NUM_IN_PMT];
  U16 u16ProgInfoLen;
  U8 aru8ProgInfo[MAX_PROGRAM_INFO_LEN];
  U8 u8LastSectionNum;
  U8 u8EsNum;
  PMTESInfo_t arstPMTESInfo[MAX_ES_NUM_IN_PMT];
} PMTTable_t;

typedef struct {
  U16 u16CaSysID;
  U16 u16EmmPid;
} CatCAInfo_t;

typedef struct {
  U8 u8VersionNum;
  U16 u16CaSysNum;
  CatCAInfo_t arstCaInfo[MAX_CASYS_NUM_IN_CAT];
} CATTable_t;

typedef struct {
  U16 u16ServiceID;
  U8 u8ServiceType;
  U8 u8FreeCAMode;
  U8 u8RunningStatus;
  U8 u8EITScheduleFlag;
  U8 u8EITPresentFollowingFlag;
  U8 u8ProviderNameLen;
  U8 u8ServiceNameLen;
  U8 aru8ProviderName[MAX_SDT_NAME_LEN];
  U8 aru8ServiceName[MAX_SDT_NAME_LEN];
  U16 u16OtherInfoLen;
  U8 aru8OtherInfo[MAX_SDT_OTHER_INFO_LEN];
} SDTProgramInfo_t;

typedef struct {
  U16 u16OriginalNetworkId;
  U16 u16TransportStreamID;
  U8 u8VersionNum;
  U8 u8LastSectionNum;
  U16 u16ServiceNum;
  U16 u16SectionLen;
  SDTProgramInfo_t arstProgInfo[MAX_PROGRAMS_NUM_IN_SDT];
} SDTTable_t;

typedef struct {
  U16 u16TSID;
  U16 u16OriginalNetId;
  U16 u16DescriptorsLen;
  U8 aru8Descriptors[MAX_TS_DESCRIPTORS_LENGHT];
} TSInfoStruct_t;

typedef struct {
  U8 u8VersionNum;
  U8 u8LastSectionNum;
  U16 u16SectionLen;
  U16 u16BouquetId;
  U16 u16BouquetInfoLen;
  U8 aru8BouquetInfo[MAX_BOUQUET_INFO_LENGHT];
  U16 u16TransportStreamNum;
  TSInfoStruct_t arstTSInfo[MAX_TS_NUMBER_INT_BAT];
} BATTable_t;

typedef struct {
  U8 u8VersionNum;
  U8 u8LastSectionNum;
  U16 u16SectionLen;
  U16 u16NetworkID;
  U16 u16NetworkInfoLen;
  U8 aru8NetworkInfo[100];
  U16 u16TPNumber;
  TSInfoStruct_t arstTPData[50];
} NITTable_t;

// Records hold only fixed-width fields (the same layout on the card and the host).
static_assert(std::is_trivially_copyable<PMTTable_t>::value && std::is_trivially_copyable<BATTable_t>::value,
              "records are plain values");
static_assert(sizeof(PATTable_t) == 806 && sizeof(PMTESInfo_t) == 388 && sizeof(PMTTable_t) == 78040 &&
                  sizeof(CATTable_t) == 132 && sizeof(SDTProgramInfo_t) == 332 && sizeof(SDTTable_t) == 33210 &&
                  sizeof(TSInfoStruct_t) == 306 && sizeof(BATTable_t) == 92810 && sizeof(NITTable_t) == 15410,
              "record sizes");

ztErrCode SIP_ParsePAT(const U8* pu8SectionBuf, U16 u16SectionBuffLen, PATTable_t* pstPatTable);
ztErrCode SIP_ParsePMT(const U8* pu8SectionBuf, U16 u16SectionBuffLen, PMTTable_t* pstPmtTable);
ztErrCode SIP_ParseCAT(const U8* pu8SectionBuf, U16 u16SectionBuffLen, CATTable_t* pstCatTable);
ztErrCode SIP_ParseSDT(const U8* pu8SectionBuf, U16 u16SectionBuffLen, SDTTable_t* pstSdtTable);
ztErrCode SIP_ParseBAT(const U8* pu8SectionBuf, U16 u16SectionBuffLen, BATTable_t* pstBATTable);
// Placeholder: NIT sections are kept raw. Returns 0 and touches nothing.
ztErrCode SIP_ParseNIT(const U8* pu8SectionBuf, U16 u16SectionBuffLen, NITTable_t* pstNITTable);
// Counts the CA descriptors of a descriptor loop; the first MAX_CASYS_NUM_IN_PMT store their
// CA system id and CA PID. A descriptor crossing the loop's end ends the walk; a CA
// descriptor with a body under 4 bytes is skipped.
U8 SIP_FindCADescriptor(const U8* pu8DesBuf, U16 u16DesLen, U16* pu16CASystemID, U16* pu16CAPID);
