// Which addresses a card may stream to from its interface on the chassis network.
#pragma once
#include "Common/zt_types.h"

// Whether u32Dest may be sent to from the interface u32Own/u32Mask: inside the subnet of the
// card's own address, and not the unspecified address, the own address or the subnet's
// broadcast address. An own address of 0 (not set yet) allows nothing.
BOOL Common_IsSendAddressAllowed(U32 u32Dest, U32 u32Own, U32 u32Mask);
