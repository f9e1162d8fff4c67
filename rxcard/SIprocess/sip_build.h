// PSI/SI section builders: one table record into complete sections with their CRC_32, one
// after another from the start of the caller's buffer. Each builder sizes the table first and
// refuses a buffer that is too small before it writes a byte; the length output is set to 0
// before the size checks and holds the bytes written on success. No state is kept.
#pragma once
#include "SIprocess/sip.h"

#define PAT_TID 0x00
#define CAT_TID 0x01
#define PMT_TID 0x02
#define SDT_TID_OTHER 0x46

// Largest PSI section: section_length is at most 1021, so 1024 bytes with its header.
#define SIP_MAX_PSI_SECTION_SIZE 1024

ztErrCode SIP_ConstructPAT(const PATTable_t* pstPatTable, U16 u16BufLen, U8* pu8SectionBuf, U16* pu16SectionLen);
// One section; a section above SIP_MAX_PSI_SECTION_SIZE is refused with
// ZT_ERR_SIP_ERROR_OUT_OF_RANGE before anything is written.
ztErrCode SIP_ConstructPMT(const PMTTable_t* pstPmtTable, U16 u16BufLen, U8* pu8SectionBuf, U16* pu16SectionLen);
ztErrCode SIP_ConstructCAT(const CATTable_t* pstCatTable, U16 u16BufLen, U8* pu8SectionBuf, U16* pu16SectionLen);
ztErrCode SIP_ConstructSDT(const SDTTable_t* pstSdtTable, U16 u16BufLen, U8* pu8SectionBuf, U16* pu16SectionLen);
ztErrCode SIP_ConstructOtherSDT(const SDTTable_t* pstSdtTable, U16 u16BufLen, U8* pu8SectionBuf,
                                U16* pu16SectionLen);
ztErrCode SIP_ConstructBAT(const BATTable_t* pstBATTable, U16 u16BufLen, U8* pu8SectionBuf, U16* pu16SectionLen);

// Sizing functions. Lengths that would not fit 16 bits saturate at 0xFFFF (PMT) or fail
// with ZT_ERR_SIP_ERROR_OUT_OF_RANGE (SDT, BAT).
ztErrCode SIP_GETPMTTableLen(const PMTTable_t* pstPmtTable, U16* pu16TableLen);
ztErrCode SIP_GETCATTableLen(const CATTable_t* pstCatTable, U16* pu16TableLen);
ztErrCode SIP_GetSDTSectionInfo(const SDTTable_t* pstSdtTable, U8* pu8SectionNum, U16* pu16BuffLen);
ztErrCode SIP_GetBATSectionInfo(const BATTable_t* pstBATTable, U8* pu8SectionNum, U16* pu16BuffLen);
