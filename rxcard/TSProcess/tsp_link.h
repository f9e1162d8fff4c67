// The chassis link and records as routing reaches them (installed with TSP_SetChassisLink).
#pragma once
#include "Common/err.h"
#include "Common/zt_types.h"

namespace tsp_link {

ztErrCode SendData(U8 u8Slot, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen);
ztErrCode SendCmd(U8 u8Slot, U32 u32Cmd);
U32 BoardIP(U8 u8Slot);
ztErrCode BoardMAC(U8 u8Slot, U8* pu8Mac);          // 6 bytes, zeros without a record
ztErrCode BoardDescriptor(U8 u8Slot, U8* pu8Desc);  // 20 bytes, zeros without a record
U32 OutputChannelStatus(U8 u8Slot, U32 u32Channel);
// Whether the FPGA may stream to this address from the card's interface.
bool DestinationAllowed(U32 u32IP);

}  // namespace tsp_link
