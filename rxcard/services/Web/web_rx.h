// Slot and channel numbering of the receiver's web pages.
#pragma once
#include "Common/zt_types.h"

#define WEB_SLOT_INVALID 255u

// Hardware slot -> slot shown on the web, by chassis type (0: unchanged; 1: the chassis's
// own numbering, 255 with an ERROR line for a slot it does not have; other types: 0).
U8 Web_GetWebSlot(U8 u8BHVType, U8 u8RealSlot);

// Card-internal input channel -> web port and channel within the port, from the own
// record's input channel and port counts. 1, or 0 with both outputs unchanged.
U32 _web_GetInPortAndChannelByRealChannel(U32 u32RealChannel, U32* pu32WebPort, U32* pu32WebChannel);

// The own record's counts used by the channel map. Until the receiver's chassis records
// keep them, the board's start-up (and tests) give them here.
void Web_SetOwnChannelCounts(U32 u32InputChannelNum, U32 u32PortNum);
