// Cyclic SI insertion: the regenerated PSI of the CAM output streams kept as ready-made
// 196-byte units (8 header bytes and the TS packet), packed into the 49 words the FPGA takes,
// and written into the FPGA's PSI insertion buffer once per 100 ms tick by the send thread.
// One static table guarded by the SI lock; nothing is allocated at run time.
// Lock order: TS database, then the SI lock, then the FPGA register lock.
#pragma once
#include <cstddef>

#include "Common/err.h"
#include "Common/zt_types.h"

#define SI_BUFFER_COUNT 3000
#define MAX_TSPACKET_ONE_SI 30
#define MAX_OUT_TS_SI_HEAD 256
#define MAX_OVER_ONE_SECTION_NUM 200
#define PACKET_HEADER_LEN 8u  // the same definition as the scanner's
#define PACKET_LENGTH 188
#define PACKET_LENGTH_ZENTOR 196u
#define PACKET_DATA_LENGTH 184
#define SSD_FLAG_TRUE 1
#define SI_INVALID_INDEX 0xFFFF

typedef struct {
  U8 u8ValidFlag;
  U8 aru8Res[3];
  U16 u16Index;
  U16 u16NextIndex;
} SIList_t;

typedef struct {
  SIList_t stList;
  U32 aru32TSPacket[49];
} TSPacketInfo_t;

typedef struct {
  SIList_t stList;
  U16 u16OutTSIndex;
  U16 u16TSPacketIndex;
  U16 u16PID;
  U16 u16SISendSection;
  U16 u16SITempPid;
  U8 u8TotalSectionNum;
  U8 u8OverOneSectionTotalNum;
  U8 u8PacketNum;
  U8 u8SendFlag;
  U8 u8TSContinueCount;
  U8 aru8Res;
} SIPacketInfo_t;

typedef struct {
  U8 u8SendInterval;
  U16 u16TSPacketNum;
  U16 u16SIInfoNum;
  TSPacketInfo_t arstTSPacketInfo[SI_BUFFER_COUNT];
  SIPacketInfo_t arstSIPacketInfo[SI_BUFFER_COUNT];
  U16 aru16OutTSSIInfo[MAX_OUT_TS_SI_HEAD];
} SIPacket_t;

static_assert(sizeof(SIList_t) == 8 && sizeof(TSPacketInfo_t) == 204 && sizeof(SIPacketInfo_t) == 24,
              "slot layouts");

void SIP_Init(void);
void SIP_SendSIServer(void);
U32 SIPacket_Start(void);
void* SIPacket_Service(void* arg);
// Test hooks: asks the send thread to leave after its current wait, and waits until it has.
void SIPacket_Stop(void);

void SSD_MutexLock(void);
void SSD_MutexUnlock(void);
SIPacket_t* SSD_GetSIPacketParamHandle(void);
U8 SSD_GetSendInterval(void);
void SSD_SetSendInterval(U8 u8SendInterval);

ztErrCode SSD_InitBroadcastSI(void);
U32 SSD_AddBroadcastSI(U8* pu8Section, U16 u16BuffLength, U16 u16OutTSIndex, U16 u16PID);
void SSD_SendBroadcastSI(void);

void SSD_InitTSPacketInfo(U16 u16TSPacketIndex);
void SSD_InitSIPacketInfo(U16 u16OutTSIndex, U16 u16SIPacketIndex, U16 u16Pid);
U32 SSD_GetUnuseTSPacketIndexList(U16 u16UnusePacketNum, U16* aru16UnuseList);
U32 SSD_GetUnuseSIPacketIndexList(U16 u16UnusePacketNum, U16* aru16UnuseList);
U16 SSD_GetLastSIPacketIndex(U16 u16OutTSIndex);
U16 SSD_GetLastTSPacketIndex(U16 u16SIPacketIndex);
