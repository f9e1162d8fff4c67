// ZOVudi client: the senders the chassis state uses.
#pragma once
#include "Common/zt_types.h"

#define ZT_SERVER_DEFAULT_PORT 8000

#define ZOVUDI_SEND_RESOUR 0x0101
#define ZOVUDI_SEND_SYSINFO 0x0206
#define ZOVUDI_SEND_ALARMSTATUS 0x0207
#define ZOVUDI_SEND_TEMPERATURE 0x0F0A

// Sends a payload of any length, in pieces, to port 8000 of a card address (host order).
ztErrCode ZOVudi_SendData(U32 u32IpAddr, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen);
// The same to the address in the slot's resource record.
ztErrCode ZOVudi_SendData2Slot(U8 u8Slot, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen);
