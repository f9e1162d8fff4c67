// eitcard's EIT requests: the status and settings pages of the output programmes and the
// switching of EIT per output programme, with the slot and EIT operations they use. The page
// speaks in UI slot numbers, the EIT engine in hardware slot numbers.
#pragma once
#include <string>

#include "Common/zt_types.h"
#include "EIT/eit_report.h"

// Chassis type (low 8 bits) and the slot mapping under a given type; 255: no counterpart.
U8 Web_GetBHVType(void);
U8 Web_GetWebSlot(U32 u32Type, U32 u32HWSlot);
U8 Web_GetRealSlot(U32 u32Type, U32 u32UISlot);

// The programme report of a slot (taken modulo 256): 0 or the report's error code.
U32 Web_SendEITInfoToWeb(U32 u32Slot, WebEITInfo* pstWebEITInfo);
// Sets the enable flag of a slot's programme; the caller holds the output-record lock.
U32 Web_ModifyEitEnableParams(U32 u32Slot, U32 u32Channel, U32 u32ServiceId, U32 u32Enable);
// Wakes the slot's build when the two reports differ: 0 (also when they are equal), 4 for a
// slot above 16 or a missing report, or the failure value of the wake-up (-1 as U32).
U32 Web_ConstructOutputEITPacket(U32 u32Slot, const WebEITInfo* pstNewWebEITInfo,
                                 const WebEITInfo* pstOldWebEITInfo);

ztErrCode web_processGetEitStatus(std::string* out);
ztErrCode web_processGetEitSetting(std::string* out);
ztErrCode web_processSetEitMuxSetting(std::string* out);
