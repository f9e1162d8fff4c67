// Alarm table (which ids are raised, how they are shown) and alarm reports. The role is taken
// from the FPGA's slot register at each call: slot 16 is the main board, any other a card.
#pragma once
#include <cstddef>

#include "Common/zt_types.h"

#define ZTALM_PORT_NONE 0xFFFFFFFFu
#define ZTALM_CHANNEL_NONE 0xFFFFFFFFu
#define ZTALM_MAIN_BOARD_SLOT 16
#define ZTALM_CONFIG_FILE "/zentor_data/cfg_alarm.json"
#define ZTALM_EVENT_NUM 69
#define ZTALM_EXT_DATA_LEN 256
#define ZTALM_EXT_TYPE_TEXT 1

typedef struct {
  U32 enable;  // 1 = raised
  U32 id;
  S32 method;  // bit 0 logged, bit 1 web alarm
} ZTALM_Config_t;
static_assert(sizeof(ZTALM_Config_t) == 12);

typedef struct {
  U32 id;
  U32 active;
  S64 time;
  U32 location;
  U32 slot;
  U32 port;
  U32 channel;
  U32 u32ExtDataLen;
  U32 u32ExtDataType;
  U8 aru8ExtData[ZTALM_EXT_DATA_LEN];
} ZTALM_Report_t;
static_assert(offsetof(ZTALM_Report_t, time) == 8);
static_assert(offsetof(ZTALM_Report_t, location) == 16);
static_assert(offsetof(ZTALM_Report_t, aru8ExtData) == 40);
static_assert(sizeof(ZTALM_Report_t) == 296);

// ---- table and configuration ----
S32 ZTALM_GetConfig(ZTALM_Config_t* pstConfig);        // ZTALM_EVENT_NUM rows
S32 ZTALM_SetConfig(const ZTALM_Config_t* pstConfig);  // ZTALM_EVENT_NUM rows
S32 ZTALM_Init(void);
S32 ZTALM_ConfigRead(void);
S32 ZTALM_ConfigWrite(void);
S32 ZTALM_SendConfig(void);
S32 ZTALM_RecvConfig(const char* pcText);
bool ZTALM_IsEventEnable(U32 u32Id);
bool ZTALM_IsEventEnableLog(U32 u32Id);
bool ZTALM_IsEventEnableWebAlarm(U32 u32Id);
U32 ZTALM_MergeConfigRow(const ZTALM_Config_t* pstRow, ZTALM_Config_t* pstTable);
const char* ZTALM_GetEventName(U32 u32Id);
const char* ZTALM_GetLocationName(U32 u32Location);
// A new buffer (free()) with the whole file and at least one zero byte after it, or null.
U8* ZTALM_FileToMemory(const char* pcPath);
char* ZTALM_FileToString(const char* pcPath);
// 1 when the buffer was written whole, 0 otherwise.
U32 ZTALM_MemoryToFile(const U8* pu8Buf, U32 u32Len, const char* pcPath);
U32 ZTALM_StringToFile(const char* pcText, const char* pcPath);

// ---- reports ----
// Raises (active 1) or clears (active 0) alarm id for location/slot/port/channel, with an
// optional extension text (type 1, length without its zero byte). Always 0.
S32 ZTALM_Trigger(U32 u32Id, U32 u32Active, U32 u32Location, U32 u32Slot, U32 u32Port, U32 u32Channel,
                  U32 u32ExtDataLen, U32 u32ExtDataType, const U8* pu8ExtData);
S32 ZTALM_SendReport(U32 u32Slot, const ZTALM_Report_t* pstReport);
S32 ZTALM_RecvReport(const char* pcText);
S32 ZTALM_RealTimeGet(void);
S32 ZTALM_HistoryGet(void);
void ZTALM_RealTimeClear(void);
void ZTALM_HistoryClear(void);
U32 ZTALM_TimeToIsoText(S64 s64Seconds, char* pcText);  // 32 bytes
U32 ZTALM_TimeToText(S64 s64Seconds, char* pcText);     // 32 bytes
U8 ZTALM_GetUISlot(U8 u8HWSlot);
