// Alarm reports: the one entry for raising or clearing an alarm.
#pragma once
#include "Common/zt_types.h"

#define ZTALM_PORT_NONE 0xFFFFFFFFu
#define ZTALM_CHANNEL_NONE 0xFFFFFFFFu

// Raises (active 1) or clears (active 0) alarm id for location/slot/port/channel, with an
// optional extension text (type 1, length without its zero byte). Always 0.
S32 ZTALM_Trigger(U32 u32Id, U32 u32Active, U32 u32Location, U32 u32Slot, U32 u32Port, U32 u32Channel,
                  U32 u32ExtDataLen, U32 u32ExtDataType, const U8* pu8ExtData);
