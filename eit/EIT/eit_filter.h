// Section filter: reassembly of EIT sections from the TS packets of the stream units of one
// input stream, and the receive path's handling of the units of one datagram.
#pragma once
#include "EIT/eit_data.h"

// Feeds one 196-byte unit into one reassembly context.
//
// Sections are reassembled as ISO/IEC 13818-1 has it: in a packet that starts a section,
// the bytes before the pointer target finish the section in progress, the new section
// starts at the target, and further sections may follow back to back in the same packet
// until 0xFF stuffing. A call returns as soon as one section is complete (u8Complete 1,
// key filled, the section in aru8Section); when the same unit holds more, u16ResumePos is
// non-zero and the caller, once it has used the section, calls again with the same unit.
//
// Results: 0 when the packet was accepted; ZT_ERR_TSP_TS_ERROR (0x806) when it was
// refused (the context is zeroed and the stream waits for the next packet that starts a
// section); ZT_ERR_TSP_INPUT_PARAM (0x802) for a missing argument.
U32 EIT_Filter(const U8* unit, EITSection* context, EITSectionKey* key);

// Zeroes a context's state (the section buffer is left as it is): the context is free.
void EIT_ResetSection(EITSection* context);

// The work of a receive thread on its datagrams, apart from the socket.
typedef struct {
  U8 u8Slot;              // the thread's slot, 0-16
  U32 u32ContextNum;      // reassembly contexts (the slot's input channel count)
  EITSection* pContexts;  // u32ContextNum contexts, zeroed at start
} EitRecvWork;

// Feeds every whole unit of one datagram (a shorter tail is ignored) through the filter of
// its stream's context, and stores each completed section of a kept table (0x4E, 0x50 to
// 0x5F) that an enabled output record needs into the slot's input store. Units of other
// slots are skipped (the backboard's thread, slot 16, takes header slot 63). Takes
// eit_setting_mutex and the slot's eit_input_mutex around each store change.
void EIT_RecvProcessDatagram(EitRecvWork* work, const U8* data, U32 length);
