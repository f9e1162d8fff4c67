// Resource records: one 1024-byte board description per slot (16 = the backboard).
// The record is also the payload of ZOVudi 0x101, so its layout is a wire format.
//
// The table is shared by every thread while the chassis link replaces records. All access
// goes through the operations below, which copy in and out under one leaf lock (nothing
// else is taken while it is held), so no reader ever sees half a record.
#pragma once
#include <stddef.h>

#include <atomic>

#include "Common/zt_types.h"

#define SLOT_BB 16
#define MAX_SLOT_NUM 17

// Board types.
#define BHV_BACKBOARD 1
#define BHV_RECEIVER_C_S2 17
#define BHV_RECEIVER_S2FTA 18
#define BHV_QAM_16 33
#define BHV_DTMB 34
#define BHV_ENCODER_SD_CVBS_6 49
#define BHV_ENCODER_HD_HDMI_4 50
#define BHV_EIT 0x41

// Board function types.
#define BHV_FUNCTIONAL 1
#define BHV_INPUT 2
#define BHV_OUTPUT 3
#define BHV_INPUTOUTPUT 4
#define BHV_UNDEFINED 255  // function type of a slot whose card went away

#define RESOURCE_LEN 1024
#define BOARD_DESCRIPTOR_LEN 20
#define SOFT_VERSION_TAG_LEN 20

// Fall-back software and build version when the version files cannot be read.
#define RESOURCE_DEFAULT_VERSION 0x140714u

typedef struct {
  U8 userName[20];
  U8 password[20];
  U32 u32Level;
} TUserInfo;

// Little-endian, IPv4 addresses as a<<24 | b<<16 | c<<8 | d. Reserved bytes are zero in the
// card's own record and kept as received in the others.
typedef struct {
  U32 u32Version;
  U32 u8UserNum;  // 32 bits despite the name
  TUserInfo User[6];
  U8 u8SlotID;
  U8 u8BoardType;
  U8 u8MACAddress[6];
  U32 u32SoftVersion;
  U32 u32LogicVersion;
  U32 u32HardVersion;
  U32 u32IPAddress;
  U8 u8BoardDescriptor[BOARD_DESCRIPTOR_LEN];
  U8 u8ChangeStatus;
  U8 u8OldBoardType;
  U8 u8OldMACAddress[6];
  U32 u32OldSoftVersion;
  U32 u32OldLogicVersion;
  U32 u32OldHardVersion;
  U32 u32OldIPAddress;
  U8 u8PortNum;
  U8 u8Res341;
  U8 u8BoardFunctionType;
  U8 u8Res0;
  U16 u16InputChannelNum;
  U16 u16OutputChannelNum;
  U8 u8OutputChannelStatus[256];
  U32 u32UpgradeTime;
  U8 u8Language;  // backboard record: 0 Chinese, 1 English error texts
  U8 u8Byte609;   // 2 in the card's own record; read by the FTP upgrade
  U8 u8Byte610;   // 1 in the card's own record
  U8 u8Res611[15];
  U8 u8OutputVlanEnable;     // backboard record: 1 = VLAN tagging of the outputs
  U8 u8CloseConnectService;  // backboard record: non-zero = remote-access services off
  U8 u8Res628[3];
  U8 u8Byte631;  // 1 in the card's own record
  U32 u32SoftBuildVersion;
  U8 u8Res636[12];
  U32 u32SnmpVlanIP1;
  U32 u32SnmpVlanIP2;
  U8 u8EitEnable;
  U8 u8Byte657;  // 1 in the card's own record
  U8 u8Res658[65];
  U8 aru8SoftVersionTag[SOFT_VERSION_TAG_LEN];
  U8 aru8SoftBuildVersionTag[SOFT_VERSION_TAG_LEN];
  U8 u8Res763[261];
} TResource_TS;

static_assert(sizeof(TUserInfo) == 44);
static_assert(sizeof(TResource_TS) == RESOURCE_LEN);
static_assert(offsetof(TResource_TS, u8UserNum) == 4);
static_assert(offsetof(TResource_TS, User) == 8);
static_assert(offsetof(TResource_TS, u8SlotID) == 272);
static_assert(offsetof(TResource_TS, u8BoardType) == 273);
static_assert(offsetof(TResource_TS, u8MACAddress) == 274);
static_assert(offsetof(TResource_TS, u32SoftVersion) == 280);
static_assert(offsetof(TResource_TS, u32LogicVersion) == 284);
static_assert(offsetof(TResource_TS, u32HardVersion) == 288);
static_assert(offsetof(TResource_TS, u32IPAddress) == 292);
static_assert(offsetof(TResource_TS, u8BoardDescriptor) == 296);
static_assert(offsetof(TResource_TS, u8ChangeStatus) == 316);
static_assert(offsetof(TResource_TS, u8OldBoardType) == 317);
static_assert(offsetof(TResource_TS, u8OldMACAddress) == 318);
static_assert(offsetof(TResource_TS, u32OldSoftVersion) == 324);
static_assert(offsetof(TResource_TS, u32OldLogicVersion) == 328);
static_assert(offsetof(TResource_TS, u32OldHardVersion) == 332);
static_assert(offsetof(TResource_TS, u32OldIPAddress) == 336);
static_assert(offsetof(TResource_TS, u8PortNum) == 340);
static_assert(offsetof(TResource_TS, u8BoardFunctionType) == 342);
static_assert(offsetof(TResource_TS, u8Res0) == 343);
static_assert(offsetof(TResource_TS, u16InputChannelNum) == 344);
static_assert(offsetof(TResource_TS, u16OutputChannelNum) == 346);
static_assert(offsetof(TResource_TS, u8OutputChannelStatus) == 348);
static_assert(offsetof(TResource_TS, u32UpgradeTime) == 604);
static_assert(offsetof(TResource_TS, u8Language) == 608);
static_assert(offsetof(TResource_TS, u8Byte609) == 609);
static_assert(offsetof(TResource_TS, u8Byte610) == 610);
static_assert(offsetof(TResource_TS, u8OutputVlanEnable) == 626);
static_assert(offsetof(TResource_TS, u8CloseConnectService) == 627);
static_assert(offsetof(TResource_TS, u8Byte631) == 631);
static_assert(offsetof(TResource_TS, u32SoftBuildVersion) == 632);
static_assert(offsetof(TResource_TS, u32SnmpVlanIP1) == 648);
static_assert(offsetof(TResource_TS, u32SnmpVlanIP2) == 652);
static_assert(offsetof(TResource_TS, u8EitEnable) == 656);
static_assert(offsetof(TResource_TS, u8Byte657) == 657);
static_assert(offsetof(TResource_TS, aru8SoftVersionTag) == 723);
static_assert(offsetof(TResource_TS, aru8SoftBuildVersionTag) == 743);
static_assert(offsetof(TResource_TS, u8Res763) == 763);

// Model name of this card, zero-padded: "GX-EIT-70".
extern const U8 u8BoardName[BOARD_DESCRIPTOR_LEN];

// 1 once the backboard's own record has arrived from the backboard (never back to 0).
extern std::atomic<U32> g_isFirstInitBackboard;

// Netmask and gateway as four bytes, first octet first. The UART link stores them at start-up,
// before any thread that reads them is started. Once other threads run, they are read and
// written only through Resource_get/setMaskIpAddr and Resource_get/setGateIpAddr, which copy
// the four bytes under the record lock: an address change never races the send threads.
extern U8 g_U8MaskIP[4];
extern U8 g_U8GateIP[4];

// ---- record access: a slot above 16 gives ZT_ERR_PARAMS (4) in place of the value ----

// Copies the slot's record (slot taken modulo 256) into *out: 0, or 4 for slot > 16 or no out.
ztErrCode Resource_GetHandle(U8 u8Slot, TResource_TS* out);
// Copies the own slot's record.
ztErrCode Resource_getSelfHandle(TResource_TS* out);
U32 Resource_getBoardType(U32 u32Slot);
ztErrCode Resource_getMACAddress(U8 u8Slot, U8* pu8Mac);
U32 Resource_getBoardIPAddress(U32 u32Slot);
ztErrCode Resource_getBoardDescriptor(U8 u8Slot, U8* pu8Descriptor);
U32 Resource_getBoardPortNum(U32 u32Slot);
U32 Resource_getInputChannelNum(U32 u32Slot);
U32 Resource_getOutputChannelNum(U32 u32Slot);
U32 Resource_getOutputChannelStatus(U32 u32Slot, U32 u32Channel);
U32 Resource_getSelfIpAddr(void);
void Resource_SetSelfMac(const U8* pu8Mac);
// The own record's address; it is the interface address, so the network seam learns it too.
void Resource_setSelfIpAddr(U32 u32IpAddr);
void Resource_setBackBoardIpAddr(U32 u32IpAddr);
// The netmask and the gateway (g_U8MaskIP, g_U8GateIP) as one word, first octet in bits 31-24.
U32 Resource_getMaskIpAddr(void);
void Resource_setMaskIpAddr(U32 u32Mask);
U32 Resource_getGateIpAddr(void);
void Resource_setGateIpAddr(U32 u32Gateway);
U32 Resource_SetErrorCodeLanguage(void);

// ---- start-up and protocol ----

U32 Resource_Init(U8 u8Slot);
// Stores a received record (ZOVudi 0x101). u32SenderSlot is the frame's sender slot,
// u32PeerAddr the TCP peer's address (host order, as in the records), u32DataLen the
// payload length. Accepted are: the backboard's own record (slot 16) only with sender slot
// 16 from the backboard's known address; the record of slot n (0-15) from the backboard's
// address or from slot n's own known address. Anything else is logged and refused with
// ZT_ERR_PARAMS (the rule of Resource_MayReplaceRecord). An accepted record returns the result
// of Resource_SetErrorCodeLanguage.
ztErrCode Resource_setSlotResource(U32 u32SenderSlot, const U8* pu8Data, U32 u32DataLen, U32 u32PeerAddr);
// Whether a record of u32TargetSlot from sender slot u32SenderSlot at u32PeerAddr may replace
// the one held (the rule above; the ZOVudi server checks it before answering).
bool Resource_MayReplaceRecord(U32 u32TargetSlot, U32 u32SenderSlot, U32 u32PeerAddr);
void Resource_Refresh(void);
void Resource_Print(U8 u8Slot);

// ---- version files: 1 on success, 0 on failure ----

U32 Resource_GetSoftVersion(U32* pu32Version);
U32 Resource_GetSoftVersionTag(char* pcTag);  // 20 bytes
U32 Resource_GetSoftBuildVersion(U32* pu32Version);
U32 Resource_GetSoftBuildVersionTag(char* pcTag);  // 20 bytes
U32 Resource_GetSubboardName(char* pcName, U32 u32Size);
U32 Resource_GetSubboardInfo(U32* pu32BoardType, char* pcName, U32 u32Size);

// ---- FPGA table helpers ----

void Resource_SetOutputVlanTagId(const TResource_TS* pstRes);
void Resource_SetSnmpIpVlanTag(const TResource_TS* pstRes);
void Resource_SetConnectService(const TResource_TS* pstRes);
void TSIP_SetOutputVlanIpAddr(U32 u32Value, U32 u32Channel);
void TSIP_SetOutputVlanTag(U32 u32Tag, U32 u32Channel);
void TSIP_SetOutputIpAddr(U32 u32High, U32 u32Low, U32 u32Channel);
void TSIP_SetOutputMac(U32 u32High, U32 u32Mid, U32 u32Low, U32 u32Channel);
void TSIP_DisableOutputIp(U32 u32Ignored, U32 u32Channel);

// ---- network helpers ----

// Hardware and IPv4 address (network byte order) of an interface: 1, or 0 when either
// query fails.
U32 net_GetIfi(const char* pcIfName, U8* pu8Mac, U32 u32MacLen, U8* pu8Addr, U32 u32AddrLen);
// MAC address of a peer (IPv4 as 4 bytes, first octet first) by ARP on eth0: 1, or 0.
U32 net_GetPeerMac(const U8* pu8PeerIp, U8* pu8Mac, U32 u32Channel);
