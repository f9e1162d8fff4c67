// The card's configuration backup on the backboard (export and import of the output EIT
// records file) and the general file helpers of the parameter module.
#pragma once
#include <cstddef>

#include "Common/zt_types.h"

#define PARAM_CONF_FILE "/var/volatile/param_new.conf"
#define PARAM_CONF_MEMBER "param_new.conf"
#define PARAM_WORK_DIR "/var/volatile/"
#define PARAM_CONFIG_SOURCE "/zentor_data/oid.json"
#define PARAM_CONF_MAGIC_HEAD "ARAP"
#define PARAM_CONF_MAGIC_TAIL "DNET"
#define PARAM_CONF_CRC_INIT 0x04C11DB7u
// Largest param_new.conf an import takes out of an archive.
#define PARAM_CONF_MAX_SIZE (16u * 1024u * 1024u)
// Real-time limit of one ftpget or ftpput.
#define PARAM_FTP_TIMEOUT_MS 120000u

// Header of param_new.conf, little-endian.
typedef struct {
  U8 aru8Head[4];       // "ARAP"
  U8 u8BoardType;       // the card's own board type
  U8 aru8Res0[3];
  U32 u32DataLength;    // L, bytes that follow the header
  U32 u32FileLength;    // length of oid.json (equal to L)
  U8 aru8Res1[104];
  U32 u32Crc;           // CRC of the L data bytes, register starting at 0x04C11DB7
  U8 aru8Tail[4];       // "DNET"
} ParamConfHeader_t;
static_assert(sizeof(ParamConfHeader_t) == 128);
static_assert(offsetof(ParamConfHeader_t, u8BoardType) == 4);
static_assert(offsetof(ParamConfHeader_t, u32DataLength) == 8);
static_assert(offsetof(ParamConfHeader_t, u32FileLength) == 12);
static_assert(offsetof(ParamConfHeader_t, aru8Res1) == 16);
static_assert(offsetof(ParamConfHeader_t, u32Crc) == 120);
static_assert(offsetof(ParamConfHeader_t, aru8Tail) == 124);

// Reads min(file size, u32Len) bytes from the start of the file (a card path): 0; 4 without a
// path or buffer; 6 when the file is absent; 7 when it cannot be opened.
ztErrCode PARAM_ReadFile(const char* pcFileName, U8* pu8Buf, U32 u32Len);
// Replaces the file (a card path) with u32Len bytes, atomically (temporary file, fsync,
// rename): 0; 4 without a path or buffer; 1 when it cannot be written (the old file stays).
ztErrCode PARAM_WriteFile(const char* pcFileName, const U8* pu8Buf, U32 u32Len);

// Builds the header of the export and loads oid.json into the module's buffer.
ztErrCode PARAM_InitConfigPara(ParamConfHeader_t* pstHeader);
// Writes param_new.conf from the header and the buffer (then released) and packs the archive
// "<slot>conf.tar" in /var/volatile/: 0 or 1.
ztErrCode PARAM_CompressConfigFile(ParamConfHeader_t* pstHeader);
// Export (ZOVudi 0x205): builds the archive and uploads it to the backboard.
ztErrCode FTP_SendBackUpPara(void);
// Import (ZOVudi 0x204): fetches the archive, checks param_new.conf and writes oid.json: 0 or 1.
U32 ZOVudi_GetTheConfParam(void);

// The output-record lock, installed at start-up by the module that owns the records (the
// chassis library does not link it). Export and import hold it around their read of oid.json
// and its atomic replacement only, never across a transfer. Null functions: no lock.
void PARAM_SetConfigLock(void (*pfLock)(void), void (*pfUnlock)(void));

// Parameter areas of TS-over-IP outputs (card side and web side); eitcard leaves them zero.
#define PARAM_TSIP_AREA_LEN 1024
typedef struct {
  U8 aru8Data[PARAM_TSIP_AREA_LEN];
} ParamTsipArea_t;
ParamTsipArea_t* Parameter_GetTsipParamsHandle(void);
ParamTsipArea_t* Parameter_GetTsipParamsHandle_Web(void);
