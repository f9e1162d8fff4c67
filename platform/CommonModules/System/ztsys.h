// Chassis type, the backboard's slot map and the translation between hardware slots (as
// the FPGA reports them) and the slots users see on the chassis front (UI slots).
#pragma once
#include "Common/zt_types.h"

#define ZTSYS_SLOT_NUM 17      // slots 0..15 and the backboard, 16
#define ZTSYS_NO_SLOT 0xFFu    // no counterpart on this chassis

// Chassis type as named by the web client's "chassistype"; 0 is the default chassis.
void ZTSYS_SetBhvType(U32 u32Type);
U32 ZTSYS_GetBhvType(void);

// Marks the slot map as the backboard's (never cleared) / reads the mark (0 or 1).
void ZTSYS_SetSlotMapFromeBaseboard(void);
U8 ZTSYS_IsSlotMapFromeBaseboard(void);

// Copy 17 bytes (hardware slot of each UI slot 0..16) in / out. 0, or 0xFFFFFFFF for a
// null pointer (state untouched).
U32 ZTSYS_SetSlotMap(const U8* pu8Map);
U32 ZTSYS_GetSlotMap(U8* pu8Map);

// Translations under the caller's chassis type; once the backboard's map is stored the
// type no longer matters. ZTSYS_NO_SLOT when the chassis has no counterpart.
U8 ZTSYS_HWSlot2UISlot(U32 u32Type, U8 u8HWSlot);
U8 ZTSYS_UISlot2HWSlot(U32 u32Type, U8 u8UISlot);

// Sets the system clock to the local calendar time of the given seconds since 1970 with
// "date -s". Always 0.
ztErrCode ZTSYS_SetSystemTime(U32 u32Seconds);
