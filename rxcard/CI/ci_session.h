// Transport and session layers of the Common Interface (host side), the registry of the
// resources the host offers and the module life events. The host opens one transport
// connection per module and grants or refuses the sessions the module asks for.
#pragma once
#include "CI/ci_link.h"

#define CI_T_SB 0x80
#define CI_T_RCV 0x81
#define CI_T_CREATE 0x82
#define CI_T_CREATE_REPLY 0x83
#define CI_T_DELETE_TC 0x84
#define CI_T_DELETE_REPLY 0x85
#define CI_T_REQUEST_TC 0x86
#define CI_T_NEW_TC 0x87
#define CI_T_TC_ERROR 0x88
#define CI_T_DATALAST 0xA0
#define CI_T_DATAMORE 0xA1

#define CI_SESSION_DATA 0x90
#define CI_SESSION_OPEN_REQUEST 0x91
#define CI_SESSION_OPEN_RESPONSE 0x92
#define CI_SESSION_CREATE 0x93
#define CI_SESSION_CREATE_RESPONSE 0x94
#define CI_SESSION_CLOSE_REQUEST 0x95
#define CI_SESSION_CLOSE_RESPONSE 0x96

#define CI_SESSION_STATUS_OK 0x00
#define CI_SESSION_STATUS_REFUSED 0xF0

#define MAX_CI_RESOURCES 20
#define RESOURCEID_RESOURCEMANAGER 0x00010041
#define RESOURCEID_APPINFO 0x00020041
#define RESOURCEID_CASUPPORT 0x00030041
#define RESOURCEID_DATETIME 0x00240041
#define RESOURCEID_MMI 0x00400041
#define RESOURCEID_APPINFOV2 0x00020042
#define RESOURCEID_APPINFOV3 0x00020043

#define CI_MSG_CI_INFO 1
#define CI_SLOT_EMPTY 0
#define CI_SLOT_MODULE_INSERTED 1

#define CI_PES_ERROR 0
#define CI_INIT_ERROR 1
#define CI_COMMUNICATION_ERROR 2

#define CI_MAX_HOST_RESOURCES 6

// What the layers above provide: the message adapter, the slot reset of the host control,
// CA support's CA_PMT sender and the descriptors CI_Init registers, in order. Empty entries
// are skipped.
typedef struct {
  void (*MessageCallback)(BYTE bSlot, BYTE* pData, DWORD dwLen);
  void (*ResetCAM)(BYTE bSlot, int nReason);
  void (*SendPMT)(CI_HANDLE hCI, const BYTE* pData, WORD wLen);
  const RESOURCE_INFO* Resources[CI_MAX_HOST_RESOURCES];
} CI_HOOKS;

// Installs the hooks (copied); nullptr removes them all.
void CI_SetHooks(const CI_HOOKS* pHooks);
void STATUS_ResetCAM_Hook(BYTE bSlot, int nReason);

extern const RESOURCE_INFO* g_CiResources[MAX_CI_RESOURCES];

BOOL CI_Init(void);
BOOL CI_RegisterResource(const RESOURCE_INFO* pRes);
BOOL CI_UnregisterResource(const RESOURCE_INFO* pRes);
void CI_ModuleInserted(PCMCIA_HANDLE hModule, BYTE bSlotNum);
void CI_ModuleRemoved(PCMCIA_HANDLE hModule, BYTE bSlotNum);
void SendCIMessage(CI_HANDLE hCI, BYTE* pData, DWORD dwDataLength);

void Send_T_CREATE(CI_HANDLE hCI, BYTE bConnId);
void Send_T_RCV(CI_HANDLE hCI, BYTE bConnId);
void Send_T_DataLast(CI_HANDLE hCI, BYTE bConnId, const BYTE* pData, WORD wLen);
void Send_T_DataLong(CI_HANDLE hCI, BYTE bConnId, const BYTE* pData, WORD wLen);
void Send_SPDU_OpenResponse(CI_HANDLE hCI, BYTE bConnID, BYTE bStatus, DWORD dwResource,
                            CISESSIONHANDLE wSessionNumber);
void Send_SPDU_CloseResponse(CI_HANDLE hCI, BYTE bConnID, BYTE bStatus, CISESSIONHANDLE wSessionNumber);
void Send_SPDU_CloseRequest(CI_HANDLE hCI, BYTE bConnID, CISESSIONHANDLE wSessionNumber);
void Send_SPDU_CreateSession(CI_HANDLE hCI, BYTE bConnID, DWORD dwResource, CISESSIONHANDLE wSessionNumber);
void Send_SPDU_Data(CI_HANDLE hCI, BYTE bConnID, CISESSIONHANDLE wSessionNumber, const BYTE* pData,
                    WORD wLen);

void Parse_TPDU(CI_HANDLE hCI, const BYTE* pData, DWORD dwLen);
void Parse_SPDU(CI_HANDLE hCI, const BYTE* pData, DWORD dwLen);
// Size of the length field at pData (1, 2 or 3) and its value; an invalid first byte (0x80,
// 0x83 and above) is logged and gives 0 with length 0. Reads up to three bytes: callers that
// hold fewer use the bounded form, which also gives 0 when the field runs past dwAvail.
WORD CI_DecodeLengthField(const BYTE* pData, WORD* pwLength);
WORD CI_DecodeLengthFieldBounded(const BYTE* pData, DWORD dwAvail, WORD* pwLength);

int CI_SendCAPMT2CAM(BYTE ucSlotIndex, const BYTE* pucCAPMT, WORD wCAPMTLen);
