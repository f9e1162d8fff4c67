// Link layer of the Common Interface: configuration of a module's command interface, buffer
// size negotiation, the per-slot transmit queue of link frames and the service pass that
// moves frames between host and module. Also the per-slot CI handle that the upper layers
// share.
#pragma once
#include <atomic>
#include <mutex>

#include "CI/pcmcia.h"

#define CI_PHYS_REG_DATA 0
#define CI_PHYS_REG_COMMANDSTATUS 1
#define CI_PHYS_REG_SIZELOW 2
#define CI_PHYS_REG_SIZEHIGH 3

#define CISTATUS_DATAAVAILABLE 0x80
#define CISTATUS_FREE 0x40
#define CISTATUS_RESERVEDBITS 0x3C
#define CISTATUS_WRITEERROR 0x02
#define CISTATUS_READERROR 0x01

#define CICOMMAND_HOSTCONTROL 0x01
#define CICOMMAND_SIZEWRITE 0x02
#define CICOMMAND_SIZEREAD 0x04
#define CICOMMAND_RESET 0x08
#define CICOMMAND_FRIE 0x40
#define CICOMMAND_DAIE 0x80

#define CI_T_SENDQSIZE 120
#define CI_T_SENDQBUFSIZE 0x300
#define MAX_CI_TPDU 4096
#define MAX_CI_SESSIONS 15
#define MAX_CI_MODULENAME 32
#define MAX_CASYS_IDS 32

#define YRB_CI_PMT_END_FLAG 0x47
#define CIL2_DEFAULT_DELAY_TIME_MS 20
#define CIL2_DEFAULT_CAPMT_INTERVAL_MS 300
#define MAX_FR_RETRY 10
// Rounds of one service pass at most: a module that keeps its data-available bit set
// without handing over a frame cannot hold the monitoring loop.
#define CI_MAX_ROUNDS_PER_PASS 64

typedef WORD CISESSIONHANDLE;

typedef struct {
  WORD wBufferSize;
  WORD wReserved;
  WORD CI_T_SENDQ_CAPMT_ENDFRAME[CI_T_SENDQSIZE];
  BYTE CI_T_SENDQ[CI_T_SENDQSIZE][CI_T_SENDQBUFSIZE];
  WORD CI_T_SENDQ_Size[CI_T_SENDQSIZE];
} CI_RXTXTPDUBUFFER;

typedef CI_RXTXTPDUBUFFER* CI_TPDUBUFHANDLE;

struct CI_HANDLESTRUCT;
typedef CI_HANDLESTRUCT* CI_HANDLE;

typedef struct {
  DWORD dwResourceID;
  BOOL (*Connect)(CI_HANDLE hCI, WORD hSession);
  void (*Data)(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen);
  void (*Close)(CI_HANDLE hCI, WORD hSession);
} RESOURCE_INFO;

typedef struct {
  BOOL fSlotInUse;
  BYTE bTransportConnID;
  WORD wSessionID;
  const RESOURCE_INFO* pResource;
} CI_SESSION;

struct CI_HANDLESTRUCT {
  PCMCIA_HANDLE hSlotHandle;
  BYTE bSlotNum;
  CI_RXTXTPDUBUFFER IOBuffer_Host2CI;  // under g_ci_mutex
  BYTE CI_T_RX[MAX_CI_TPDU];
  BYTE TPDU[MAX_CI_TPDU];
  DWORD TPDULen;
  DWORD dwRXTPDULen;
  BYTE bRXTPDUBuf[MAX_CI_TPDU];
  BOOL fRXTPDUDrop;  // a session packet outgrew bRXTPDUBuf: its remaining parts are dropped
  BOOL fRXPending;
  BOOL fGotPollAck;
  BYTE bUnknown_TPDU;
  BYTE ModulReset;
  CI_SESSION CiSessions[MAX_CI_SESSIONS];
  // Session numbers that other threads read without a lock.
  std::atomic<WORD> wAppInfoSession;
  char pszModuleName[MAX_CI_MODULENAME];
  BYTE bModuleNameLength;
  std::atomic<DWORD> dwCASupportSession;
  WORD wCASystemIDs[MAX_CASYS_IDS];
  WORD wNumCASystems;
  DWORD dwDateTimeSession;
  std::atomic<CISESSIONHANDLE> dwMMISession;
  CISESSIONHANDLE dwResMgrSession;
};

extern CI_HANDLESTRUCT CiSlot[MAX_CI_NUM];
extern std::mutex g_ci_mutex;
extern int g_nCAMReset[MAX_CI_NUM];

// Zeroes a CI handle (queue included, under g_ci_mutex).
void CI_ClearHandle(CI_HANDLE hCI);

BOOL CI_CheckConfig(PCMCIA_HANDLE hPCMCIA, PCMCIA_INFO* pInfo, BYTE bSlotNum);
BOOL CI_CheckSlot(PCMCIA_HANDLE hPCMCIA, BYTE bSlotNum);
// Queues a transport packet as link frames, all of them or none. A CA_PMT (fCAPMT) has its
// last frame marked, so that the service pass leaves the module time to act on it.
void SendTransportPacketEx(CI_TPDUBUFHANDLE pBuf, BYTE ConnId, const BYTE* pData, int nLen, BOOL fCAPMT);
void SendTransportPacket(CI_TPDUBUFHANDLE pBuf, BYTE ConnId, const BYTE* pData, int nLen);
void CI_WriteData(CI_TPDUBUFHANDLE hBuf, WORD wBufferSize, const BYTE* pData, WORD wPMTEndFlag);
BOOL CI_ReallyWriteData(CI_HANDLE hCI, WORD wBufferSize, const BYTE* pData);
void Read_CI_T(CI_HANDLE hCI);
BOOL Parse_CI_T_Packet(CI_HANDLE hCI, const BYTE* pData, WORD wLen);
BOOL CI_IsProcessCAPMTPacket(const BYTE* pucData, int nDataLen);
void WriteBufferSize(PCMCIA_HANDLE hCI, WORD wBufferSize);
BOOL WaitForCIBit(PCMCIA_HANDLE hCI, BYTE BitMask);
int YRB_SkipWriteBuffSize(PCMCIA_HANDLE hCI);
int YRB_JudgeNEOTIONCam(PCMCIA_HANDLE hCI);
int ZTCI_InitSemphore(void);
int ZTCI_GetSemphore(U32 u32TickCnt);
int ZTCI_ReleaseSemphore(void);
