// Input section store: per input slot, the latest copy of every EIT section that some
// enabled output programme needs, one entry per section identity (source slot, stream,
// table_id, service_id, section_number). Changes are counted per destination output slot.
//
// Everything here runs on the receive thread of the store's slot with eit_setting_mutex and
// then the slot's eit_input_mutex held (the need test, the clearing and the counting read
// the output lists; the counting changes the change counters). Builds read a store with its
// eit_input_mutex held.
#pragma once
#include "EIT/eit_data.h"

// Creates the slot's store with EIT_INPUT_STORE_INIT_NUM zeroed entries (a store the slot
// still has is released first). 0; 8 when the entries cannot be allocated; 4 for a slot
// above 16.
U32 EIT_InitInputEITInfo(U32 slot);
// Releases every entry's copy and the entries; 0, or 4 for a slot above 16.
U32 EIT_FreeInputEITInfo(U32 slot);

// 1 when some enabled output record of any slot takes its EIT from the key's source slot
// (63 read as 16), stream and service_id; else 0. The table_id takes no part.
U32 EIT_CheckInputEitNeedOutput(const EITSectionKey* key);

// Finds the entry for a section: EIT_ERR_SECTION_EXIST with the position of the entry of
// this identity; 0 with the first free position (growing the store by
// EIT_INPUT_STORE_STEP_NUM entries when none is free); ZT_ERR_TSP_MEMORY_NOT_ENOUGH when the
// store cannot grow (allocation failure, or EIT_INPUT_STORE_MAX_NUM reached); 0x802 for a
// missing argument.
U32 EIT_GetInputEITIndex(InputEITInfo* store, const EITSectionKey* key, U16* index);

// Stores the completed section held in the reassembly context in entry index, and counts it
// against every destination that uses it when its CRC field changed.
void EIT_ConstructInputEIT(U16 index, const EITSectionKey* key, const EITSection* section, InputEITInfo* store);

// Drops the entries of the key's sub-table (source slot, stream, table_id, service_id)
// whose section_number is above the key's last_section_number.
void EIT_ClearUnusedInputEit(InputEITInfo* store, const EITSectionKey* key);

// Drops every entry whose section no enabled output record needs any more.
void EIT_ClearAllUnusedInputEit(InputEITInfo* store);

// Adds one to the change counter [source][destination] of every destination slot with an
// enabled record that uses the key's section.
void EIT_CheckDestSlotNeedUpdate(const EITSectionKey* key);

// The receive path's handling of one completed, needed section of a kept table: find its
// entry, clear the sub-table's surplus (known section) or the unneeded entries (new
// section), then store it. Returns the result of EIT_GetInputEITIndex, logged when it is
// neither 0 nor EIT_ERR_SECTION_EXIST.
U32 EIT_StoreInputSection(InputEITInfo* store, const EITSectionKey* key, const EITSection* section);
