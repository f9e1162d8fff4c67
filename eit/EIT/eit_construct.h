// Output EIT rebuild: turns the output list of one output slot and the input section stores
// into the slot's ready-to-send stream units, per output channel one array of
// present/following packets and one of schedule packets; also the filler units with which
// the send thread pads its datagrams.
#pragma once
#include "EIT/eit_data.h"

// Positions in one input store of the sections that one output record takes.
typedef struct {
  U16 aru16Index[EIT_SECTION_NUM_PER_OUTPUT];
  U16 u16IndexListNum;
} EIT_InputIndexList_t;

// One build of an output slot; the caller (the slot's build thread) holds the slot's
// eit_construct_mutex. Takes eit_setting_mutex for the whole build and sets the build-busy
// flag meanwhile. A record that cannot be built is logged and skipped; the others are built.
// 0, 0xC0000 for a slot above 16, the code of a failed preparation, or else the code of the
// first record that could not be built.
U32 EIT_ConstructOutputEITPacket(U32 u32Slot);

// Keeps the previous build's totals, releases the old arrays and allocates new ones sized
// from the current counts. 0; 4 for a bad slot or a slot without output channels; 8 when
// memory runs out. On failure of the entry arrays the slot is left without channels.
U32 EIT_InitSendEITPacketInfo(U32 u32Slot);

// Adds the present/following and schedule packet counts of one output channel to *pu32PF
// and *pu32Schedule: the packets of the sections that each of the channel's enabled records
// lists (EIT_GetInputEITIndexFromOutput), so that a service flooded with sub-tables costs no
// more than the EIT_SECTION_NUM_PER_OUTPUT sections a build stores for it. The caller holds
// eit_setting_mutex.
void EIT_GetChannelEitPacketNumber(U32 u32Slot, U32 u32Channel, U32* pu32PF, U32* pu32Schedule);

// Lists the stored sections of the record's source service (present/following first, then
// schedule, each in store order, at most EIT_SECTION_NUM_PER_OUTPUT) and sets the record's
// u8ValidFlag to whether a present/following section is listed. The caller holds
// eit_setting_mutex and the source slot's eit_input_mutex. 0; 0xC03 for a missing argument;
// 1 when the source slot has no store.
U32 EIT_GetInputEITIndexFromOutput(Output_EIT* pOutputEIT, EIT_InputIndexList_t* pstList);

// Rewrites one stored section for one record and appends its packets to the record's
// channel. 0; 0xC03 for a missing argument or a channel beyond the slot's channels; 0xC04
// for an entry without a usable section or more packets than counted.
U32 EIT_ConstructEITPacket(const Input_EIT* pInputEIT, const Output_EIT* pOutputEIT,
                           EITPacketInfo* pstEITPacket);

// 1 when the slot needs another build: an enabled record still lacks its present/following
// section, or the totals of the last two builds differ. The caller holds eit_setting_mutex.
U32 EIT_IsNeedRepeatConstructOutputEitPacket(U32 u32Slot);

// Fills one 196-byte filler unit for a channel: u8Kind 0 in a present/following datagram,
// 1 in a schedule datagram. Takes eit_setting_mutex for the version look-up.
void EIT_ConstructInvalidEITPacket(U32 u32Slot, U32 u32Channel, U8* pu8Unit, U8 u8Kind);
