// Output EIT records: the per-slot lists that output cards send (ZOVudi 0x116), the carry-over
// of their flags, the factory reset and the small operations of the web and SNMP front ends.
#pragma once
#include "Common/zt_types.h"
#include "EIT/eit_data.h"

constexpr U32 EIT_OUTPUT_EIT_SIZE = sizeof(Output_EIT);
// Most records a slot's list may hold: every output channel full.
constexpr U32 EIT_MAX_OUTPUT_EIT_PER_SLOT = MAX_OUTPUT_CHANNEL_NUM * EIT_PROGRAM_NUM_PER_CHANNEL;
constexpr U32 EIT_NAME_FIELD_LEN = 32;

// Positions of one output channel's records in a slot's list.
typedef struct {
  U16 index[EIT_PROGRAM_NUM_PER_CHANNEL];
  U16 u16IndexListNum;
} EIT_IndexList_t;

// Bytes of the name fields in use; a length byte above the 32-byte field counts as 32.
inline U32 EIT_OutputEITNameLen(const Output_EIT* record) {
  return record->u8ServiceNameLen < EIT_NAME_FIELD_LEN ? record->u8ServiceNameLen : EIT_NAME_FIELD_LEN;
}
inline U32 EIT_OutputEITProviderLen(const Output_EIT* record) {
  return record->u8ServiceProviderLen < EIT_NAME_FIELD_LEN ? record->u8ServiceProviderLen : EIT_NAME_FIELD_LEN;
}

// Takes the list an output card sent: a little-endian U32 count, then count records.
// Refuses anything else with 0xC0006 and leaves the slot's list unchanged. Takes the
// output-record lock itself and saves all lists after releasing it; a failed save is the result.
U32 EIT_ConstructOutputEIT(U8 u8Slot, const U8* pu8Buffer, U16 u16Length);
// The length test of such a list: 0 and the count, or 0xC0006 (logged).
U32 EIT_CheckOutputEITList(const U8* pu8Buffer, U16 u16Length, U32* pu32Number);

// Caller holds the output-record lock.
U32 EIT_SetOutputEITInfoValid(Output_EIT* pOutputEIT);
U32 EIT_SetOutputEITInfoInvalid(Output_EIT* pOutputEIT);
// Replaces every slot's list by the given number of zeroed records. Caller holds the lock.
U32 EIT_InitAllSlotOutputEITInfo(const U32* pu32OutputEITNumber);

// Empties every list and saves. Takes the lock itself.
U32 EIT_OutputEitFactory(void);
// The EIT part of the factory default; always 0.
U32 EIT_Default(void);

// Caller holds the lock.
U32 EIT_GetOutputEITIndexList(U8 u8Slot, U16 u16ChannelID, EIT_IndexList_t* pstIndexList);
U32 EIT_ModifyEitEnableParams(U8 u8Slot, U16 u16ChannelId, U16 u16ServiceId, U8 u8Enable);

// Counts for the web status.
U16 EIT_GetInputTSNumber(void);
U16 EIT_GetOutputTSNumber(void);  // takes the lock itself
