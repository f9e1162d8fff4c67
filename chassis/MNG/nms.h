// Network-management server: TCP port 30, one client at a time, fixed-layout requests (a
// 20-byte head and a payload, little-endian) looked up in a command table.
// The same source builds eitcard's server and rxcard's (ZT_RXCARD_NMS: its socket set-up
// retries without end, and its log lines end in "\r\n").
#pragma once
#include <stddef.h>

#include "Common/zt_types.h"

#define NMS_PORT 30
#define NMS_RX_BUF_SIZE 10240
#define NMS_HEAD_LEN 20
#define NMS_DATA_MAX_LEN (NMS_RX_BUF_SIZE - NMS_HEAD_LEN)  // 10220
#define MAX_PARAMETER_PER_PACKET_BUF_LEN 1022
#define NMS_PARAM_BLOCK_LEN 1032
#define NMS_PARAM_MSG_LEN (NMS_HEAD_LEN + NMS_PARAM_BLOCK_LEN)  // 1052
// Blocks of one parameter transfer this server takes in; a transfer announcing more is
// refused before anything is allocated for it.
#define NMS_PARAM_BLOCK_MAX 64
#define NMS_PER_PACKET 4096
#define MAX_TRY_READ_TIMES 100
#define NMS_DISCONNECT 8

#define NMS_KVD_TEST 0x963800FEu
#define NMS_KVD_QUIT 0xA1500002u
#define NMS_KVD_COMMON_RSP 0x9638FFFEu
#define NMS_KVD_SET_TS_INFO 0x9638000Au
#define NMS_KVD_CLEAR_ALL_TS 0x96380065u
#define NMS_KVD_GET_SINGLE_TS_INFO 0x96380012u
#define NMS_KVD_CLEAR_SINGLE_TS_INFO 0x96380014u
#define NMS_KVD_SAVE_TS 0x96380049u
#define NMS_SET_SB_PARAM 0x963800F5u
#define NMS_KVD_SET_SYSTEM_INFO 0x96380005u

#define ERROR_NMG_START 0x1C0000u
#define ERROR_NMG_ACCEPT ERROR_NMG_START
#define ERROR_NMG_RECV 0x1C0001u
#define ERROR_NMG_SEND 0x1C0002u
#define ERROR_NMG_MALLOC 0x1C0003u
#define ERROR_NMG_PARAM 0x1C0004u

typedef struct {
  U32 dwDataType;
  U32 dwDataLength;
  U32 dwInallFrameNum;
  U32 dwFrameNo;
  U8 ucDataRet;
  U8 ucDataExt1;
  U8 ucDataExt2;
  U8 ucDataExt3;
} COMM_HEAD_t;
static_assert(sizeof(COMM_HEAD_t) == NMS_HEAD_LEN);
static_assert(offsetof(COMM_HEAD_t, dwDataLength) == 4);
static_assert(offsetof(COMM_HEAD_t, dwFrameNo) == 12);
static_assert(offsetof(COMM_HEAD_t, ucDataRet) == 16);

#pragma pack(push, 1)
typedef struct {
  U32 dwParameterTotelLen;
  U16 wParameterSendTotelCnt;
  U16 wParameterSendIndex;
  U16 wParameterSendLen;
  U8 arucParameterBuf[MAX_PARAMETER_PER_PACKET_BUF_LEN];
} Srv2ClientParameterRsp_t;
#pragma pack(pop)
static_assert(sizeof(Srv2ClientParameterRsp_t) == NMS_PARAM_BLOCK_LEN);
static_assert(offsetof(Srv2ClientParameterRsp_t, wParameterSendLen) == 8);
static_assert(offsetof(Srv2ClientParameterRsp_t, arucParameterBuf) == 10);

typedef enum { READY = 0, COMPLETE = 1, CLOSE = 2 } eConnState;

typedef struct {
  eConnState eState;
  S32 nSocket;
  S32 nClose;
  U32 u32ReadLen;
  U32 u32WriteLen;
  S8* ps8ReadPos;
  S8* ps8WritePos;
} NMSConn, NMS_SOCKET;

typedef struct {
  U8* pu8Data;
  U32 u32Len;
} NMS_Payload_t;

typedef U32 (*HandleExecute)(NMSConn* pstConn);
typedef U32 (*HandleResponse)(NMSConn* pstConn);

// Starts the server thread: 0, or 0x502 when it cannot be started.
ztErrCode NMGServer_Start(void);
// Stop hook: ends the server thread (it closes its sockets) and waits for it, at most
// ZT_STOP_WAIT_MS of real time; true when it ended. The clock must run meanwhile.
bool NMGServer_Stop(void);
void* NMS_SocketServerTask(void* arg);

U32 HandleAcceptConnection(S32 listenSocket, NMSConn* pstConn, U32 u32Kind);
U32 NMS_HandleReceive(NMSConn* pstConn);
void NMS_ResetConnection(NMSConn* pstConn);
S32 NonblockingReceive(S32 socketFd, void* pBuf, U32 u32MaxLen);
U32 NMG_ReceiveData(S32 socketFd, U8* pu8Buf, U32 u32Len);
U32 NMS_SendData(S32 socketFd, const U8* pu8Data, S32 s32Len);
U32 SendDataPerPacket(S32 socketFd, const U8* pu8Data, S32 s32Len);
U32 NMS_ExecuteCommands(NMSConn* pstConn);
U32 NMS_RXD(NMSConn* pstConn);
// Both read at most u32Len bytes of pcBuf.
U32 NMS_ParsePayload(const U8* pcBuf, U32 u32Len);
U32 NMS_ParsePayloadParameters(const U8* pcBuf, U32 u32Len);
U32 NMS_TXD(NMSConn* pstConn, const COMM_HEAD_t* pstHead, const U8* pu8Data, U32 u32Len);
U32 NMS_CommRsp(NMSConn* pstConn, U32 u32Result);
U32 NMS_Response(NMSConn* pstConn);
U32 NMS_Test(NMSConn* pstConn);
U32 NMS_Quit(NMSConn* pstConn);
void NMS_RecordErrorCode(U32 u32Err);
U32 NMS_ReadErrorCode(void);
void NMS_SaveCOMMHead(const COMM_HEAD_t* pstHead);
COMM_HEAD_t* NMS_GetCOMMHead(void);
NMS_Payload_t* NMS_GetPayload(void);
void NMS_DestroyPayload(void);
// The stream buffer (NMS_RX_BUF_SIZE + 1 bytes), for the request being read.
S8* NMS_GetStreamBuffer(void);
