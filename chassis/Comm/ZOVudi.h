// ZOVudi: the request/answer protocol of the chassis network (TCP port 8000). One frame per
// TCP connection: the sender connects, sends one frame, reads one answer frame and closes.
// Payloads above 1400 bytes travel as numbered pieces, one connection per piece.
//
// Frame on the wire, little-endian:
//   0 u8SlotID  1 u8Res  2 u16CMD  4 u32CurTansNum  8 u32SumTansNum  12 u32Length
//   16 payload (u32Length bytes), zero padding to a multiple of 4, then the CRC-32 over the
//   16 header bytes and the payload (initial register IP_CRC_32).
#pragma once
#include <stddef.h>

#include <atomic>

#include "Common/zt_types.h"
#include "Driver/Socket/socket.h"

#define ZOVUDI_DATA_MAX_LEN 1400
#define ZOVUDI_HEADER_LEN 16
#define IP_ST_MIN_LEN 20
#define ZOVUDI_CRC_LEN 4
#define ZOVUDI_FRAME_MAX_LEN (IP_ST_MIN_LEN + ZOVUDI_DATA_MAX_LEN)  // 1420
#define IP_CRC_32 0x04C11DB7u
#define ZOVUDI_RECV_MAX_LEN 4096

// Answer codes (u16CMD of an answer; any other value is a ztErrCode).
#define ZOVUDI_SUCCESS_CMD 1
#define ZOVUDI_DATA_ERROR 2

// Command codes.
#define ZOVUDI_NONE_CMD 0x0000
#define ZOVUDI_SEND_RESOUR 0x0101
#define ZOVUDI_SEND_DATA 0x0102
#define ZOVUDI_SEND_DONE_FLAG 0x0108
#define ZOVUDI_SEND_CLEAR_OUTPUT_TS 0x010A
#define ZOVUDI_SEND_EITINFO 0x0116
#define ZOVUDI_SEND_EITEVENT 0x0117
#define ZOVUDI_SEND_INPUTTSNUM 0x0119
#define ZOVUDI_SEND_SUBPLUGFLAG 0x0201
#define ZOVUDI_SEND_IP 0x0202
#define ZOVUDI_SEND_BACKUPPARA 0x0204
#define ZOVUDI_SEND_EXPORTPARA 0x0205
#define ZOVUDI_SEND_SYSINFO 0x0206
#define ZOVUDI_SEND_ALARMSTATUS 0x0207
#define ZOVUDI_CMD_0208 0x0208
#define ZOVUDI_SEND_ALARMREPORT 0x0209
#define ZOVUDI_SEND_ALARMCONFIG 0x020A
#define ZOVUDI_SEND_UPGRADE 0x0F01
#define ZOVUDI_REQ_REBOOT 0x0F02
#define ZOVUDI_SEND_FTPUPGRADE 0x0F03
#define ZOVUDI_CMD_0F05 0x0F05
#define ZOVUDI_SEND_NETTEST 0x0F06
#define ZOVUDI_SEND_UPGRADEPROGRESS 0x0F07
#define ZOVUDI_SEND_SYSTIME 0x0F09
#define ZOVUDI_SEND_TEMPERATURE 0x0F0A

// Result codes of the chassis link.
#define ZT_ERR_COMM_IP_TEMP_FULL 0x507     // reassembly table full, or no such transfer
#define ZT_ERR_COMM_IP_TEMP_COMBINE 0x508  // piece out of order or over the entry's size
#define ZT_ERR_SOCKET_SEND_FAIL 0x605
#define ZT_ERR_TSP_CONSTRUCT_OUTPUT_TS 0x813  // output card's list refused

// Waits of the link. Neither side waits for ever for its peer.
#define ZOVUDI_SEND_TIMEOUT_MS 2000
#define ZOVUDI_RECV_TIMEOUT_MS 3000

// One frame in memory. Cleared before it is filled, so payload bytes past u32Length are 0.
typedef struct {
  U8 u8SlotID;        // sender slot (0-15, 16 = backboard), written by the sender itself
  U8 u8Res;           // 0
  U16 u16CMD;         // command; in an answer 1, 2 or a ztErrCode
  U32 u32CurTansNum;  // index of this piece, from 0
  U32 u32SumTansNum;  // pieces of the transfer (0 or 1 for a single frame)
  U32 u32Length;      // payload bytes, 0..1400
  U8 pu8Data[ZOVUDI_DATA_MAX_LEN];
  U32 u32StructCRC;
} ST_ZT_ZOVUDI;

static_assert(sizeof(ST_ZT_ZOVUDI) == 1420);
static_assert(offsetof(ST_ZT_ZOVUDI, u16CMD) == 2);
static_assert(offsetof(ST_ZT_ZOVUDI, u32CurTansNum) == 4);
static_assert(offsetof(ST_ZT_ZOVUDI, u32SumTansNum) == 8);
static_assert(offsetof(ST_ZT_ZOVUDI, u32Length) == 12);
static_assert(offsetof(ST_ZT_ZOVUDI, pu8Data) == 16);
static_assert(offsetof(ST_ZT_ZOVUDI, u32StructCRC) == 1416);

// ---- frame building and checking ----

// Own slot (status block), command, piece index and count into the header.
void ZOVudi_setStruct(ST_ZT_ZOVUDI* pstFrame, U32 u32Cmd, U32 u32CurIndex, U32 u32SumNum);
// Bytes of a frame on the wire: 20 + payload + padding.
U32 ZOVudi_WireLength(U32 u32Length);
// CRC of a frame: header and the u32Length payload bytes as they go on the wire.
U32 ZOVudi_FrameCRC(const ST_ZT_ZOVUDI* pstFrame);
// Serialises a filled frame (its u32StructCRC as stored) into pu8Out (at least 1420 bytes);
// *pu32Len = the wire length, 0 when the frame cannot be serialised.
void ZOVudi_LoadData(const ST_ZT_ZOVUDI* pstFrame, U8* pu8Out, U32* pu32Len);
// Slot and command, no payload (0x101: the five bytes "text"), CRC stored.
void ZOVudi_SetCommST(ST_ZT_ZOVUDI* pstFrame, U8 u8Slot, U32 u32Cmd);
// Checks one received frame and unpacks it: 0, 4 (null), 0x506 (length), 5 (CRC). A failed
// check leaves the frame cleared (command 0).
ztErrCode ZOVudi_ParseData(const U8* pu8Bytes, U32 u32Count, ST_ZT_ZOVUDI* pstFrame);

// ---- sending on a connected socket ----

ztErrCode ZOVudi_SendTo(int socketFd, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen, U32 u32CurIndex,
                        U32 u32SumNum);
ztErrCode ZOVudi_ResponseSuccess(int socketFd);
ztErrCode ZOVudi_ResponseError(int socketFd);
ztErrCode ZOVudi_ResponseErrorCode(int socketFd, U32 u32Code);
ztErrCode ZOVudi_SendResource(int socketFd);
// Reads one frame from a connected socket: up to the length its header gives (at most
// ZOVUDI_RECV_MAX_LEN bytes), until the peer closes, or until the receive time-out. The
// bytes read, or -1 when nothing came.
S32 ZOVudi_RecvFrame(int socketFd, U8* pu8Buf, U32 u32BufLen);

// ---- sending to an address or a slot (one connection per attempt) ----

ztErrCode ZOVudi_SendCmd(U32 u32IpAddr, U32 u32Cmd);
ztErrCode ZOVudi_SendData(U32 u32IpAddr, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen);
ztErrCode ZOVudi_SendCmd2Slot(U8 u8Slot, U32 u32Cmd);
ztErrCode ZOVudi_SendData2Slot(U8 u8Slot, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen);
// 1 after a failed frame send or an undelivered payload, 0 after a delivered one.
U8 ZOVudi_SendFailToLed(void);

// ---- senders ----

// The own resource record to the backboard: up to 21 sends, then the failure code over the
// UART link. Always 0.
ztErrCode ZOVudi_SendResToBackBoard(void);
// The 40-byte upgrade progress record to the backboard when its progress byte differs from
// *pu8LastSent (then updated). Always 0.
ztErrCode ZOVudi_SendUpProFlagToBackBoard(U8* pu8LastSent);
// Asks every output card with EIT enabled for its output EIT list; the last result.
ztErrCode ZOVudi_SendEITInfoCmd(void);
ztErrCode ZOVudi_SendClearCmd2Slot(U8 u8Slot);
// One connection to 192.168.3.10; a bare 0x101 frame sent up to 4 times until answered 1.
ztErrCode ZOVudi_Request_SendResource(void);

// ---- server ----

// Reassembly table of multi-piece transfers.
#define ZOVUDI_TMPDATA_NUM 15
#define ZOVUDI_TMPDATA_LEN 5120
typedef struct {
  U8 u8OccupyFlag;
  U8 u8SlotID;
  U16 u16CMD;
  U32 u32curPacket;  // index of the last piece stored
  U32 u32Length;     // bytes collected
  U8 pu8Data[ZOVUDI_TMPDATA_LEN];
} ST_ZT_TMPDATA;

extern ST_ZT_TMPDATA g_ZOVudi_Tmpdata[ZOVUDI_TMPDATA_NUM];

// Starts the server thread (detached); 0 or 0x502.
ztErrCode IPServer_Start(void);
// Stop hook: ends the server thread and waits until it has closed its socket, at most
// u32WaitMs of real time; 0, or ZT_ERR_ZOVUDI_TIME_OUT (logged) when the thread is still running.
#define IPSERVER_STOP_WAIT_MS 5000
ztErrCode IPServer_Stop(U32 u32WaitMs = IPSERVER_STOP_WAIT_MS);
// The thread body.
void* ZOVudi_Server_Service(void* arg);
// Handles one request that passed the frame checks and answers it on the socket. peerAddr is
// the TCP peer's card address (host order).
void ZOVudi_Response(int socketFd, ST_ZT_ZOVUDI* pstFrame, U32 u32PeerAddr);
// Handles the bytes of one connection: checks them and answers (the server's step for one
// request).
void ZOVudi_HandleRequest(int socketFd, const U8* pu8Bytes, U32 u32Count, U32 u32PeerAddr);
ztErrCode ZOVudi_CombinePack(const ST_ZT_ZOVUDI* pstFrame);
S32 ZOVudi_FindTmpData(const ST_ZT_ZOVUDI* pstFrame);
ztErrCode ZOVudi_SetInputTSNum(const ST_ZT_ZOVUDI* pstFrame);
ztErrCode ZOVudi_ChangeIP(U8 u8Slot, const U8* pu8Data);
void debgPrint(void);

// Upgrade in pieces: 1 while an image is received in pieces or installed.
extern std::atomic<U8> g_isUpgrading;

// ---- work of other modules that the link starts ----
// The module that provides an entry installs it at start-up. While an entry is empty the card
// cannot carry the command out and answers it with ZOVUDI_DATA_ERROR.
typedef struct {
  // Output EIT list of an output card (0x116): 0, or non-zero when refused.
  ztErrCode (*constructOutputEIT)(U8 u8Slot, const U8* pu8Data, U16 u16Length);
  // Wake-up of an output slot's EIT build thread (0x117): Event_Write on its EitEventFd.
  S32 (*wakeEitBuild)(U8 u8Slot);
  // Number of input TS of an input card (0x119) into u32InputTSNum.
  void (*setInputTSNum)(U8 u8Slot, U32 u32Num);
  // Failure code reported to the backboard over the UART link.
  ztErrCode (*sendErrorCodeToBB)(U32 u32Code);
  // Configuration import (0x204) and export (0x205).
  U32 (*importConfig)(void);
  ztErrCode (*exportConfig)(void);
  // Upgrade in pieces (0xF01): the joined image written to the upgrade file, then installed.
  ztErrCode (*upgradeReceiveFile)(const U8* pu8Data, U32 u32Length);
  ztErrCode (*upgradeInstall)(const char* pcPath);
  // Upgrade by FTP (0xF03): fetch, progress thread and install, after the answer.
  void (*ftpUpgrade)(void);
  // Reboot of the card (0xF02, after the 5 s pause).
  ztErrCode (*reboot)(void);
  // Network-quality test (0xF06) with the command text.
  ztErrCode (*networkTest)(const char* pcText);
  // Interface address, mask and gateway (0x202).
  ztErrCode (*setIP)(U32 u32Addr);
  ztErrCode (*setMask)(U32 u32Mask);
  ztErrCode (*setGateway)(U32 u32Gateway);
  // The 40-byte upgrade progress record (0xF07 payload), or nullptr.
  U8* (*upgradeProgressRecord)(void);
} ZOVudi_Actions;

// Installs a copy of *pstActions (an empty table for nullptr). Safe while other threads read
// the table.
void ZOVudi_SetActions(const ZOVudi_Actions* pstActions);
// The table installed last. The pointer stays valid and its table unchanged for the life of
// the process; a later ZOVudi_SetActions installs a new one.
const ZOVudi_Actions* ZOVudi_GetActions(void);

// Upgrade progress record: byte 14 is the progress, byte 16 is cleared when a report was
// not delivered.
#define UPGRADE_PROFLAG_LEN 40
#define UPGRADE_PROFLAG_PROGRESS 14
#define UPGRADE_PROFLAG_DELIVERED 16
