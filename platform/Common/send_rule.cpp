/*
 * Compares masked addresses to decide whether a card may send to a destination.
 */
#include "Common/send_rule.h"

BOOL Common_IsSendAddressAllowed(U32 u32Dest, U32 u32Own, U32 u32Mask) {
  if (u32Dest == 0 || u32Own == 0 || u32Dest == u32Own) return FALSE;
  if ((u32Dest & u32Mask) != (u32Own & u32Mask)) return FALSE;
  // With mask 0xFFFFFF00, host part 0xFF is refused.
  if ((u32Dest & ~u32Mask) == ~u32Mask) return FALSE;  // the subnet's broadcast address
  return TRUE;
}
