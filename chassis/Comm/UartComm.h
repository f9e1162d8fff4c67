// UART link to the backboard (/dev/ttyPS1, 115200 8N1). Before the card has an IP address it
// asks the backboard over this line for the time, the slot map and its addresses; later it
// reports error codes here when the backboard cannot be reached over ZOVudi. Every exchange is
// one request frame and one answer frame; nothing listens on the line between exchanges.
//
// Frame on the wire, little-endian, no padding:
//   0 u32Header (0x47474747)  4 u8SlotID  5 u8CMD  6 u16Length  8 payload (u16Length bytes)
//   8 + u16Length: CRC-32 over bytes 4 .. 7 + u16Length, initial register UARTCOMM_CRC_32.
#pragma once
#include <stddef.h>

#include "Common/zt_types.h"

#define UARTCOMM_ST_HEADER 0x47474747u
#define UARTCOMM_DATA_MAX_LEN 560
#define UARTCOMM_ST_MIN_LEN 12
#define UARTCOMM_CRC_32 0x04C11DB7u
#define UARTCOMM_IP_DATA_LEN 4
#define UARTCOMM_SLOTMAP_LEN 17
#define UARTCOMM_RECV_DELAY_NUM 2      // reads per answer
#define UARTCOMM_RECV_DELAY 100000     // microseconds after a read without an answer
#define UARTCOMM_REQ_MAX_RETRY 70      // a request loop gives up once its counter is above this
#define UARTCOMM_IP_MAX_FAIL 71        // failed address requests before the defaults apply
#define UARTCOMM_IP_RETRY_DELAY 10000  // microseconds after a failed address request

// Commands.
#define UARTCOMM_NONE_CMD 0
#define UARTCOMM_SUCCESS_CMD 1       // card -> backboard: the addresses were taken
#define UARTCOMM_REQ_IP_CMD 2
#define UARTCOMM_REP_IP_CMD 3        // 4 x U32: backboard, own, mask, gateway
#define UARTCOMM_REQ_BREAK_CMD 4
#define UARTCOMM_REP_BREAK_CMD 5
#define UARTCOMM_REQ_TIME_CMD 6
#define UARTCOMM_REP_TIME_CMD 7      // U32 seconds since 1970
#define UARTCOMM_REQ_ERRCODE_CMD 8   // U32 error code
#define UARTCOMM_REP_ERRCODE_CMD 9
#define UARTCOMM_REQ_SLOTMAP_CMD 10
#define UARTCOMM_REP_SLOTMAP_CMD 11  // 17 bytes: the hardware slot of each user-interface slot

// Addresses used when the backboard does not answer: it is 192.168.1.10, the card
// 192.168.1.(11 + slot).
#define UARTCOMM_DEFAULT_BB_IP 0xC0A8010Au
#define UARTCOMM_DEFAULT_CARD_IP_BASE 0xC0A8010Bu

// One frame in memory.
typedef struct {
  U32 u32Header;
  U8 u8SlotID;
  U8 u8CMD;
  U16 u16Length;
  U8 pu8Data[UARTCOMM_DATA_MAX_LEN];
  U32 u32StructCRC;
} ST_ZT_UARTCOMM;

static_assert(sizeof(ST_ZT_UARTCOMM) == 572);
static_assert(offsetof(ST_ZT_UARTCOMM, u8SlotID) == 4);
static_assert(offsetof(ST_ZT_UARTCOMM, u8CMD) == 5);
static_assert(offsetof(ST_ZT_UARTCOMM, u16Length) == 6);
static_assert(offsetof(ST_ZT_UARTCOMM, pu8Data) == 8);
static_assert(offsetof(ST_ZT_UARTCOMM, u32StructCRC) == 568);

// ---- frame codec (pure) ----

// TRUE when the word is the frame header.
BOOL UartComm_HeaderCheck(U32 u32Word);
// Wire bytes of one frame into pu8Out (at least length + 12 bytes); a length above 560 gives
// 0 bytes. A length without data sends that many zero bytes. The number of bytes.
U32 UartComm_BuildFrame(U8 u8Slot, U8 u8Cmd, const U8* pu8Data, U16 u16Length, U8* pu8Out);
// Checks and unpacks one received frame: 0; 4 for a missing argument; 0x503 for too few
// bytes, a length that is not the byte count or above 560, or a wrong CRC; 0x504 for a wrong
// header; 0x505 for another slot. The frame is cleared before it is filled.
ztErrCode UartComm_ParseData(const U8* pu8Bytes, U32 u32Count, U8 u8SlotID, ST_ZT_UARTCOMM* pstFrame);

// ---- the line ----

// Opens and configures the line (uart1_Init); its result.
U32 UartComm_init(void);
// Builds and writes one frame.
void UartComm_sendData(U8 u8Slot, U8 u8Cmd, const U8* pu8Data, U16 u16Length);
void UartComm_RequestIP(U8 u8Slot);
void UartComm_RequestBreak(U8 u8Slot);
// Reads and checks one answer: up to two reads 100 ms apart. 0, the last parse result, or
// 0x503 when the last read found nothing.
ztErrCode UartComm_RecvData(U8 u8SlotID, ST_ZT_UARTCOMM* pstFrame);

// ---- start-up exchanges and the error report (each exchange holds the line to its end) ----

// System time from the backboard; 0, or the last failure after 72 requests.
ztErrCode UartComm_GetTime(void);
// The backboard's slot map into the slot mapping; 0, or the last failure after 72 requests.
ztErrCode UartComm_GetSlotMap(void);
// Backboard address, own address, mask and gateway; after 71 failed requests the default
// addresses apply. The IP-request flag: 1 when the addresses came over the line, else 0.
U32 UartComm_GetIpAddr(U8 u8Slot);
// Reports a failure code; 0 when the backboard acknowledged it, else the last failure.
ztErrCode UartComm_SendErrorCodeToBB(U32 u32Code);

// Serial service thread: requests the address until answered, then the break exchange.
// eitcard does not start it.
void* UartComm_Service(void* arg);
ztErrCode UartComm_Start(void);
// Stop hook: ends a running service thread and waits for it, at most ZT_STOP_WAIT_MS of real
// time. true when none runs any more; false (logged as an ERROR) when it did not end.
bool UartComm_ServiceStop(void);
