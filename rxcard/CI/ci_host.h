// Upper half of the Common Interface host: the session resources the host offers a module
// (resource manager, application information, CA support, date-time, MMI), the message
// adapter that keeps the slot status, the MMI command API, CA_PMT generation with the CAM
// routing, and the host control (set-up, slot state machine, the two loops, CI clock, web
// status).
#pragma once
#include <atomic>

#include "CI/ci_session.h"
#include "Common/err.h"
#include "TSProcess/tsp_route.h"
#include "TSProcess/tsp_types.h"

// ---- APDU tags ----
#define TAG_T_PROFILE_ENQ 0x9F8010
// Three-byte application object tags of the DVB Common Interface (EN 50221), held as one number
// with the first byte on top: 0x9F8011 stands for the bytes 9F 80 11.
#define TAG_T_PROFILE 0x9F8011
#define TAG_T_PROFILE_CHANGE 0x9F8012
#define TAG_T_APPINFO_ENQ 0x9F8020
#define TAG_T_APPINFO 0x9F8021
#define TAG_T_ENTERMENU 0x9F8022
#define TAG_T_REQUESTRESET 0x9F8023
#define TAG_T_CA_INFO_ENQ 0x9F8030
#define TAG_T_CA_INFO 0x9F8031
#define TAG_T_CA_PMT 0x9F8032
#define TAG_T_CA_PMT_REPLY 0x9F8033
#define TAG_T_DATETIMEENQ 0x9F8440
#define TAG_T_DATETIME 0x9F8441
#define TAG_T_CLOSEMMI 0x9F8800
#define TAG_T_DISPLAYCONTROL 0x9F8801
#define TAG_T_DISPLAYREPLY 0x9F8802
#define TAG_T_TEXTLAST 0x9F8803
#define TAG_T_ENQ 0x9F8807
#define TAG_T_ANSWER 0x9F8808
#define TAG_T_MENULAST 0x9F8809
#define TAG_T_MENUMORE 0x9F880A
#define TAG_T_MENUANSWER 0x9f880B
#define TAG_T_LISTLAST 0x9F880C
#define TAG_T_LISTMORE 0x9F880D

// ---- internal CI messages ----
#define CI_MSG_NONE 0
#define CI_MMI_MENU 2
#define CI_MMI_LIST 3
#define CI_MMI_TEXT 4
#define CI_MMI_REQUEST_INPUT 5
#define CI_MMI_CLOSE_MMI_IMM 9
#define CI_MMI_CA_PMT_REPLY 10
// 2 and 3 are also the values of CI_MMI_MENU and CI_MMI_LIST, so a bare number does not tell which
// set it belongs to.
#define CI_SLOT_MODULE_NAME_OK 2
#define CI_SLOT_MODULE_CA_OK 3

// ---- CI result codes ----
#define ZTCI_SUCCESS 0
#define ZTCI_FAILURE (-1)
// From here on the codes are offsets from YRB_CI_ERROR_BASE, so a caller that looks for
// ZTCI_FAILURE alone misses them; compare with ZTCI_SUCCESS instead.
#define ZTCI_ERROR_CRC (YRB_CI_ERROR_BASE + 2)
#define ZTCI_ERROR_BUSY (YRB_CI_ERROR_BASE + 3)
#define ZTCI_ERROR_NO_INITED (YRB_CI_ERROR_BASE + 4)
#define ZTCI_ERROR_NO_INSERT (YRB_CI_ERROR_BASE + 5)
#define ZTCI_ERROR_TIMEOUT (YRB_CI_ERROR_BASE + 6)
#define ZTCI_ERROR_MSG (YRB_CI_ERROR_BASE + 7)
#define ZTCI_ERROR_OVERFLOW (YRB_CI_ERROR_BASE + 8)
#define ZTCI_ERROR_EXIT_MMI (YRB_CI_ERROR_BASE + 9)

// ---- session resources ----
extern const RESOURCE_INFO ResMgr, AppInfo, AppInfoV2, AppInfoV3, CaSupport, DateTime, MMI;

BOOL ResMgr_Connect(CI_HANDLE hCI, WORD hSession);
void ResMgr_Data(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen);
void ResMgr_Close(CI_HANDLE hCI, WORD hSession);
BOOL AppInfo_Connect(CI_HANDLE hCI, WORD hSession);
void AppInfo_Data(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen);
void AppInfo_Close(CI_HANDLE hCI, WORD hSession);
BOOL AppInfo_Connect2(CI_HANDLE hCI, WORD hSession);
void AppInfo_Data2(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen);
void AppInfo_Close2(CI_HANDLE hCI, WORD hSession);
BOOL AppInfo_Connect3(CI_HANDLE hCI, WORD hSession);
void AppInfo_Data3(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen);
void AppInfo_Close3(CI_HANDLE hCI, WORD hSession);
BOOL CaSupport_Connect(CI_HANDLE hCI, WORD hSession);
void CaSupport_Data(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen);
void CaSupport_Close(CI_HANDLE hCI, WORD hSession);
void CaSupport_SendPMT(CI_HANDLE hCI, const BYTE* pData, WORD wLen);
BOOL DateTime_Connect(CI_HANDLE hCI, WORD hSession);
void DateTime_Data(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen);
void DateTime_Close(CI_HANDLE hCI, WORD hSession);
// Takes neither a handle nor a length, unlike CaSupport_SendPMT, so the caller cannot choose a
// slot here and must supply a buffer of the size the sender expects.
void DateTime_SendDateTime(const BYTE* pDateTime);
BOOL MMI_Connect(CI_HANDLE hCI, WORD hSession);
void MMI_Data(CI_HANDLE hCI, WORD hSession, const BYTE* pData, DWORD dwLen);
void MMI_Close(CI_HANDLE hCI, WORD hSession);

// Copy of a slot's announced CA system ids (read under the lock that guards the handle).
WORD CI_GetCASystemIDs(BYTE bSlot, WORD* pwIds, WORD wMax);

// Fills CI_SetHooks with the adapter, the slot reset, CA support's sender and the resources
// in the order CI_Init registers them.
void ZTCI_InstallHooks(void);

// ---- MMI resource senders ----
void CI_MMI_EnterMenu(BYTE bSlotIndex);
void CI_MMI_Close(BYTE bSlotIndex);
void CI_MMI_AnswerMenu(BYTE bSlotIndex, BYTE choice);
// nLength is a BYTE, so one answer carries at most 255 bytes.
void CI_MMI_AnswerInput(BYTE bSlotIndex, const BYTE* pBuffer, BYTE nLength);

// ---- message adapter and MMI command API ----
#define YRB_CI_MMI_MAX_LINES_NUM 20
#define YRB_CI_MMI_MAX_STRING_SIZE 1024
// Insertion and removal both put a slot back to this level, so a new module does not inherit the
// menu depth left by the one before it.
#define YRB_CI_MMI_ROOT_LEVEL 1
#define MAX_PIN_NUM_LEN 256

#define ZTCI_MMI_CTRL_ENTER_MENU 0x00
#define ZTCI_MMI_CTRL_ESCAPE 0x01
#define ZTCI_MMI_CTRL_0_CANCELED_PREV_MENU 0x02
// The digit codes form a run from 0x02 to 0x0b, so digit d has the code d + 2: 1 is 0x03, 5 is
// 0x07 and 9 is 0x0b. Only the ends of the run have names.
#define ZTCI_MMI_CTRL_1 0x03
#define ZTCI_MMI_CTRL_9 0x0b
#define ZTCI_MMI_SEND_PIN_CODE 0x20
#define ZTCI_MMI_CTRL_ARROW_LEFT 0x22
#define ZTCI_MMI_CTRL_ARROW_RIGHT 0x23
#define ZTCI_MMI_CTRL_ARROW_UP 0x24
#define ZTCI_MMI_CTRL_ARROW_DOWN 0x25
#define ZTCI_MMI_CTRL_CANCEL_ACTION 0x26
#define ZTCI_MMI_CTRL_DEFAULT_ACTION 0x27
#define ZTCI_MMI_CLOSE 0x30

// One MMI object in a fixed layout of 8 + 2 + 2 + 40 + 1024 = 1076 bytes. It owns its text and
// holds no pointers, so a plain struct copy is complete and stays valid when the original changes.
// item_offset is U16 because a position in a text of 1024 bytes does not fit in a U8.
typedef struct {
  U8 slot_id;
  U8 choice_nb;
  U8 message_type;
  U8 mmi_text_valid;
  U8 operate_ret;
  U8 mmi_level;
  U8 u8Blind_Answer;
  U8 u8Answer_Text_Length;
  U8 reserved[2];
  U16 text_len;
  U16 item_offset[YRB_CI_MMI_MAX_LINES_NUM];
  U8 text[YRB_CI_MMI_MAX_STRING_SIZE];
} YRBCI_MMI_Info_t;

int ZTCI_MessageCallback(int nSlotIndex, BYTE* pData, int nDataLen);
// The host control also calls this directly, with the three bytes CI_MSG_CI_INFO, CI_SLOT_EMPTY
// and slot, when a card has gone and the slot has no session handle.
int ZTCI_GUIParseMessage(U8 u8Slot, const BYTE* pucData, int nDataLen);
int CIMSG_ParseInfo(const BYTE* pucData);
int CIMSG_ParseMenu(int nSlotIndex, const BYTE* pucData, int nDataLen);
int CIMSG_ParseREQUEST_INPUT(U8 u8Slot, const BYTE* pucData, int nDataLen);
int ZTCI_GUIMessageBox(const BYTE* pucInfo);
int ZTCI_MMI_CommandProcess(BYTE u8Slot, BYTE u8MMICmd, BYTE* pucData, int nDataLen, int nTimoutMS);
int ZTCI_MMI_UpdateInfo(U8 ucSlotIndex, int nTimeoutMS);
// Copy of the current MMI object (the API hands out a pointer; readers on other threads copy).
YRBCI_MMI_Info_t* ZTCI_MMI_GetMenuInfo(void);
YRBCI_MMI_Info_t ZTCI_MMI_GetMenuInfoCopy(void);
U8 ZTCI_MMI_GetMenuLevel(U8 u8Slot);
void ZTCI_MMI_SetMenuLevel(U8 u8Slot, U8 u8Level);
// Clears the adapter's MMI state (start-up and tests).
void ZTCI_MMI_Reset(void);

// ---- CA_PMT generation and routing ----
#define MAX_LEN_CA_PMT 1024
#define CA_DESCRIPTOR_TAG 9
#define CA_PMT_LIST_MANAGEMENT_MORE 0
#define CA_PMT_LIST_MANAGEMENT_FIRST 1
#define CA_PMT_LIST_MANAGEMENT_LAST 2
#define CA_PMT_LIST_MANAGEMENT_ONLY 3
#define CA_PMT_LIST_MANAGEMENT_ADD 4
#define CA_PMT_LIST_MANAGEMENT_UPDATE 5
// Values 0 to 5 above are the list management codes of EN 50221; 17 lies outside that set.
#define CA_PMT_LIST_MANAGEMENT_ZENTOR_DESCRAMBLE 17
#define CA_PMT_CMD_ID_OK_DESCRAMBLING 1
#define CA_PMT_CMD_ID_OK_MMI 2
#define CA_PMT_CMD_ID_QUERY 3
#define CA_PMT_CMD_ID_NOT_SELECTED 4

typedef CI_SLOT_MODE_e ZTCI_SLOTMODE_t;

int ZTCI_GenerateCAPMT(U8 u8Slot, U16 u16OutProgIndex, TSInfo* pstParamTS, U8 eMode);
BOOL ZTCI_IsCASysIdInList(U8 u8Slot, WORD wCASysId);
BOOL ZTCI_IsStreamTypeInList(U8 u8StreamType);
ztErrCode ZTCI_SetTSBypass2CAMFlag(U8 u8Slot);
ztErrCode ZTCI_ClearTSBypass2CAMFlag(U8 u8Slot);
// Takes the session handle, whereas ZTCI_IsCASysIdInList takes a slot number.
BOOL IsCASysIdInList(CI_HANDLE hCI, WORD wCASysId);
const BYTE* CI_ProInfo_GetDescriptor(const BYTE* pBuf, int nLoopLen, const short nTag, const BYTE index);
const BYTE* CI_ESInfo_GetESDescriptor(const BYTE* pDesBuf, U16 u16DesLength, const short nDescriptorTag,
                                      const BYTE bCount);
const BYTE* CI_PMT_GetDescriptor(const BYTE* pBuf, const short nTag, const BYTE index);
const BYTE* CI_PMT_GetESDescriptor(const BYTE* pSection, const BYTE bESEntry, const short nDescriptorTag,
                                   const BYTE bCount);
BOOL CI_PMT_GetESEntry(const BYTE* pSection, const BYTE bESEntry, BYTE* pStreamType, WORD* pwPID);

// ---- host control ----
#define CIMAX_EMPTY 0
// The numbers are not in order of progress. A slot that comes up goes through 0, 1, 4 and 5
// (EMPTY, INSERTED, CISREAD, CISTART), so test for equality and not with less or greater. The host
// control sets no other state, and CIMax_CheckSlot only logs an error for one.
#define CIMAX_INSERTED 1
#define CIMAX_PCMCIA_RDY 2
#define CIMAX_BADCIS 3
#define CIMAX_CISREAD 4
#define CIMAX_CISTART 5
#define CIMAX_TS_DISABLED 6
#define CIMAX_HOT_INSERTED 7
#define CIMAX_NOSPEC 8

#define CAM_EVENT_NONE 0
#define CAM_EVENT_INSERTED 1
#define CAM_EVENT_REMOVED 2

// Includes the terminating zero, so a name keeps at most 19 characters.
#define ZTCI_SLOT_NAME_SIZE 20
#define MAX_CASYSTEM_ID_NUM 32
#define MAX_PID_NUM_FOR_CI_MONITOR 8

// Host-side record of both slots, guarded by the status lock; other code works through the copy
// and the setters declared below. The names are separate fields per slot and not an array, so each
// access has to pick the field by slot.
typedef struct {
  U8 m_u8SlotInserted[2];
  // Written only through ZTCI_StatusSetInited. ZTCI_IsModuleInited does not read it but answers
  // from the slot state, so the two can differ for a while.
  U8 m_ucSlotInited[2];
  BYTE m_ucSlot0Name[ZTCI_SLOT_NAME_SIZE];
  BYTE m_ucSlot0Manufacturer[ZTCI_SLOT_NAME_SIZE];
  BYTE m_ucSlot1Name[ZTCI_SLOT_NAME_SIZE];
  BYTE m_ucSlot1Manufacturer[ZTCI_SLOT_NAME_SIZE];
  // Number of leading entries in m_u16SystemIDList that count; the setter caps it at
  // MAX_CASYSTEM_ID_NUM and zeroes the entries behind it.
  U16 m_u16SystemIDNum[2];
  U16 m_u16SystemIDList[2][MAX_CASYSTEM_ID_NUM];
} ZTCI_Status_t;

typedef struct {
  U16 u16Channel;
  U16 u16ServiceID;
  U16 u16PID;
  U16 u16NewPID;
  U8 u8PIDType;
  U8 u8DescrambleStatus;
  U8 aru8ServiceName[32];
} PID_INFO_4_CI_t;

typedef struct {
  U8 u8CAMInsertFlag;
  U8 u8CAMInitFlag;
  // Narrowed from a U16 count, which fits because the setter stores at most 32.
  U8 u8CASystemNum;
  U8 u8PIDNum;
  U8 aru8CAMName[ZTCI_SLOT_NAME_SIZE];
  U8 aru8Manufacturer[ZTCI_SLOT_NAME_SIZE];
  U16 aru16CASystemIDList[MAX_CASYSTEM_ID_NUM];
  PID_INFO_4_CI_t arstPIDInfoList[MAX_PID_NUM_FOR_CI_MONITOR];
} YRBCI_Status_4_web_t;

// CISlotState does not hold the full CIMAX_ state: insertion writes 1 and removal writes 0, so a
// slot that has reached CIMAX_CISTART still reads 1 here.
typedef struct {
  int CISlotState;
  BOOL CAMCommStatusError;
} ZTAlarm_CI_Status_t;

typedef struct {
  BYTE ucIsNeedSend;
  BYTE ucModuleIndex;
  BYTE ucReserved[2];
} CI_AutoSendPMT_t;

// These values are indexes into the divider table behind TSMUX_CI_SetMaxBitrate, so their order
// must match that table. Index 1, for example, selects divider 20.
enum {
  CI_TS_BITRATE_48Mbps_18 = 0,
  CI_TS_BITRATE_56Mbps_16 = 1,
  CI_TS_BITRATE_64Mbps_13 = 2,
  CI_TS_BITRATE_72Mbps_12 = 3,
  CI_TS_BITRATE_80Mbps_10 = 4,
  CI_TS_BITRATE_100Mbps_9 = 5,
  CI_TS_BITRATE_108Mbps_8 = 6,
};

// Change emSlotState only together with the atomic state in the host control, because the state
// queries and the loops read the atomic one.
extern CIMAX_PCMCIA_HANDLESTRUCT_t g_CIMaxSlot[MAX_CI_NUM];

int ZTCI_Setup(void);
void* ZTCI_TaskMonitoring(void* pvParams);
void* ZTCI_TaskProcess(void* pvParams);
// One pass of each loop, and the loops' stop (tests and the receiver's stop).
void ZTCI_MonitoringPass(void);
void ZTCI_ProcessPass(void);
void ZTCI_RequestStop(void);
// Needed before the task functions are run again by hand after ZTCI_RequestStop; ZTCI_Start clears
// the flag itself.
void ZTCI_ClearStop(void);
// ZTCI_Setup, then both loops on threads of their own; ZTCI_Stop ends and joins them.
int ZTCI_Start(void);
void ZTCI_Stop(void);

// Can block for many seconds while it waits for a card to become readable, so call it from the
// monitoring loop only.
void CIMax_CheckSlot(PCMCIA_HANDLE hCI, BYTE ucSlotNum);
// nCAMStatus carries one card-detect bit per slot, bit 0 for slot 0 and bit 1 for slot 1.
int ZTCI_GetEvent(U8 u8Slot, int nCAMStatus);
void ZTCI_InsertCAM(U8 u8Slot);
void ZTCI_RemoveCAM(U8 u8Slot);
int CIMAX_PCMCIAModuleInserted(PCMCIA_HANDLE hCI);
void CIMAX_PCMCIAModuleRemoved(PCMCIA_HANDLE hCI);
void STATUS_ResetCAM(U8 u8SlotIndex, U8 u8ErrorCode);
int ZTCI_IsModuleInserted(BYTE ucSlotIndex);
int ZTCI_IsModuleInited(BYTE ucSlotIndex);
// Returns a CIMAX_ state, or -1 for a slot number out of range.
int ZTCI_GetSlotState(BYTE ucSlotIndex);
int ZTCI_SetAutoSendPMTFlag(BYTE ucSlotIndex);
void ZTCI_PMTCheck(void);
int ZTCI_AutoUpdateModule(BYTE ucSlotIndex);
void ZTCI_GetCAM_Comm_status(ZTAlarm_CI_Status_t* CommStatus, int SlotIndex);
// Expects one of the CI_TS_BITRATE_ indexes and not a rate in bits per second; an unknown value
// selects the same divider as index 3.
int TSMUX_CI_SetMaxBitrate(U32 u32Bitrate);
int TSMUX_CI_GetMaxBitrate(void);
ztErrCode ZTCI_GetCIStatus(U8 u8Slot, YRBCI_Status_4_web_t* pstCIStatus, TSInfo* pstParamTS);
void ZTCI_SetExceptionFlag(U8 u8Slot);
void ZTCI_ClearExceptionFlag(U8 u8Slot);
int ZTCI_GetExceptionFlag(U8 u8Slot);
// Reset counters of a slot: PES, init, communication.
void ZTCI_GetResetCounts(U8 u8Slot, U16* pu16Pes, U16* pu16Init, U16* pu16Comm);

// Host status: copies and writers (under the status lock).
ZTCI_Status_t ZTCI_GetStatusCopy(void);
void ZTCI_StatusSetName(U8 u8Slot, const char* pszName);
void ZTCI_StatusSetManufacturer(U8 u8Slot, const char* pszName);
void ZTCI_StatusSetInserted(U8 u8Slot, U8 u8Value);
void ZTCI_StatusSetInited(U8 u8Slot, U8 u8Value);
// Replaces the whole list; ids beyond MAX_CASYSTEM_ID_NUM are dropped.
void ZTCI_StatusSetCAIds(U8 u8Slot, const WORD* pwIds, WORD wNum);
