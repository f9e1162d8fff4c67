// Report of one output slot's programmes for the web and SNMP front ends: the slot's output
// list sorted by output channel, filled completely (every byte no field fills is zero) so that
// two reports compare byte for byte.
#pragma once
#include <cstddef>
#include <type_traits>

#include "Common/zt_types.h"
#include "EIT/eit_data.h"

constexpr U32 EIT_REPORT_DESCRIPTOR_LEN = 20;

// u8Status values.
enum : U8 {
  EIT_REPORT_STATUS_DISABLED = 0,  // EIT not produced
  EIT_REPORT_STATUS_VALID = 1,     // enabled and its present/following section was found
  EIT_REPORT_STATUS_INVALID = 2,   // enabled, nothing found at the last build
};

typedef struct {
  U8 u8Enable;
  U8 u8ValidFlag;
  U8 u8Status;
  U8 u8SourceSlotID;
  U8 u8SlotID;
  U8 u8SrcPort;
  U16 u16SourceChannelID;
  U16 u16ChannelID;
  U16 u16ProgramID;
  U16 u16OldServiceID;
  U16 u16ServiceID;
  U16 u16TransportStreamID;
  U16 u16OriginalNetworkId;
  U8 u8ServiceNameLen;
  U8 u8ServiceProviderLen;
  U8 aru8ServiceName[32];
  U8 aru8ServiceProvider[32];
} WebEITProgram;
static_assert(sizeof(WebEITProgram) == 86);

typedef struct {
  U16 u16ProgramNum;
  WebEITProgram stProgram[EIT_PROGRAM_NUM_PER_CHANNEL];
} WebEITChannel;
static_assert(sizeof(WebEITChannel) == 25802);

typedef struct {
  U8 u8Slot;
  U8 u8BoardDescriptor[EIT_REPORT_DESCRIPTOR_LEN];  // not necessarily zero-terminated
  U16 u16ChannelNum;
  WebEITChannel stChannel[MAX_OUTPUT_CHANNEL_NUM];
} WebEITInfo;
static_assert(std::is_trivially_copyable_v<WebEITInfo>);
static_assert(offsetof(WebEITInfo, u16ChannelNum) == 22);
// Several megabytes: always on the heap, never on a thread's stack.
static_assert(sizeof(WebEITInfo) == 6605336);

// The status the report shows for a record: the engine's own enable test decides, so no
// report shows as enabled a programme that gets no EIT.
inline U8 EIT_ReportStatus(const Output_EIT* rec) {
  if (!EIT_OutputEitEnabled(rec)) return EIT_REPORT_STATUS_DISABLED;
  return rec->u8ValidFlag == 1 ? EIT_REPORT_STATUS_VALID : EIT_REPORT_STATUS_INVALID;
}

// Fills *pstWebEITInfo for u8Slot: 0, or 0x802 for a slot above 16 or no report (logged).
// Takes eit_setting_mutex itself for reading the list; the caller must not hold it.
U32 EIT_SendEITInfoToWeb(U8 u8Slot, WebEITInfo* pstWebEITInfo);
