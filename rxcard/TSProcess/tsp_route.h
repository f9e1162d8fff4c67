// Routing of the receiver's input TSs and programmes to output cards: destination arrays and
// slots, the routing messages over the chassis link, and the FPGA's destination and input
// lookup tables. Every operation expects the caller to hold TSP_MutexLock.
#pragma once
#include <stddef.h>

#include "Common/err.h"
#include "TSProcess/tsp_types.h"

#ifndef MAX_SLOT_NUM
#define MAX_SLOT_NUM 17  // written into a destination entry that routing frees
#endif
#define MAX_INPUT_LUT_NUM 4u
#define MAX_INPUT_LUT_ENTRY_NUM 2048u
#define TUNER_TS_INDEX_BASE 0xFCu
#define CI_CAM_STREAM_BASE 250u
#define INPUT_LUT_DEFAULT_UDP_PORT 1234u

// Routing commands to output cards.
#define ZOVUDI_SEND_ADD_TS 0x0103
#define ZOVUDI_SEND_ADD_PROG 0x0104
#define ZOVUDI_SEND_ADD_PID 0x0105
#define ZOVUDI_SEND_DEL_TS 0x0106
#define ZOVUDI_SEND_DEL_PROG 0x0107
#define ZOVUDI_SEND_DONE_FLAG 0x0108  // as the chassis link defines it
#define ZOVUDI_SEND_ADD_NIT_TABLE 0x0111
#define TSP_MAX_RECORDS_PER_MESSAGE 255u  // the count byte never wraps

// FPGA registers of the destination table and the input lookup tables.
#define TSIP_CPU_WREN 0x120
#define TSIP_CPU_ADDR 0x121
#define TSIP_DAT_H 0x122
#define TSIP_DAT_L 0x123
#define TSIP_CPU_RBK_H 0x124
#define TSIP_CPU_RBK_L 0x125
#define LUT_SWAP 0x340
#define LUT_WRITE_EN 0x341
#define LUT_ADDR 0x342
#define LUT_DATA 0x343
#define LUT_READ_BACK 0x344
#define LUT_PINGPONG_FLAG 0x345

// Records of the delete messages (8 bytes, little-endian).
typedef struct {
  U8 u8SourceSlotID;
  U8 u8Res;
  U16 u16Res;
  U16 u16SourceChannelID;
  U16 u16ChannelID;
} Delete_TSStream;
typedef struct {
  U8 u8SourceSlotID;
  U8 u8Res;
  U16 u16SourceChannelID;
  U16 u16ChannelID;
  U16 u16ProgramID;
} Delete_TSProgram;
static_assert(sizeof(Delete_TSStream) == 8, "Delete_TSStream");
static_assert(offsetof(Delete_TSStream, u16SourceChannelID) == 4, "Delete_TSStream.u16SourceChannelID");
static_assert(offsetof(Delete_TSStream, u16ChannelID) == 6, "Delete_TSStream.u16ChannelID");
static_assert(sizeof(Delete_TSProgram) == 8, "Delete_TSProgram");
static_assert(offsetof(Delete_TSProgram, u16SourceChannelID) == 2, "Delete_TSProgram.u16SourceChannelID");
static_assert(offsetof(Delete_TSProgram, u16ChannelID) == 4, "Delete_TSProgram.u16ChannelID");
static_assert(offsetof(Delete_TSProgram, u16ProgramID) == 6, "Delete_TSProgram.u16ProgramID");

// One candidate entry of an input lookup table.
typedef struct {
  U16 u16SrcStream;
  U16 u16SrcPID;
} INPUTLutEntry;

// ---- chassis link ----
// What routing uses of the chassis link and the resource records. The receiver's start-up
// installs the card's own; tests install theirs. Without an entry a send fails with
// ZT_ERR_SOCKET_CONNECT_FAIL and a record reads as empty.
typedef struct {
  ztErrCode (*sendData2Slot)(U8 u8Slot, U32 u32Cmd, const U8* pu8Data, U32 u32DataLen);
  ztErrCode (*sendCmd2Slot)(U8 u8Slot, U32 u32Cmd);
  U32 (*getBoardIPAddress)(U32 u32Slot);
  ztErrCode (*getMACAddress)(U8 u8Slot, U8* pu8Mac);
  ztErrCode (*getBoardDescriptor)(U8 u8Slot, U8* pu8Descriptor);  // 20 bytes
  U32 (*getOutputChannelStatus)(U32 u32Slot, U32 u32Channel);
} TSP_ChassisLink;
void TSP_SetChassisLink(const TSP_ChassisLink* pstLink);  // nullptr: none
// The card's interface on the chassis network (192.168.1.18/24 until the backboard gives
// another). Destination entries are written only for addresses inside its subnet.
void TSP_SetOwnInterface(U32 u32OwnIP, U32 u32Mask);

// ---- destination slots ----
BOOL TSP_IsLegalSlot(U8 u8Slot);
ztErrCode TSP_GetBoardName(U8 u8Slot, U8* pu8BoardName, U32 u32BoardNameLen);
ztErrCode TSP_GetDestIndex(U8 u8Slot, const U8* aru8DestSlot, U8* pu8DestIndex);
ztErrCode TSP_GetUnusedDestIndex(const U8* aru8DestSlot, U8* pu8UnusedDestIndex);
ztErrCode TSP_GetDestSlotInfoIndex(U8 u8DestSlot, const Dest* pstDest, U8* pu8DestSlotInfoIndex);
ztErrCode TSP_AddDestChannel(U8 u8Slot, U8 u8Channel, BOOL bBypassFlag, U8* aru8DestSlot,
                             U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS],
                             U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS]);
ztErrCode TSP_AddDestSlot(const DestInfo* pstDestInfo, U8* aru8DestSlot, U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS],
                          U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS]);
ztErrCode TSP_DelDestChannel(U8 u8Slot, U16 u16Channel, U8* aru8DestSlot,
                             U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS],
                             U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS]);
ztErrCode TSP_DelDestSlot(U8 u8Slot, U8* aru8DestSlot, U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS],
                          U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS]);
ztErrCode TSP_GetDestInfo(const U8* aru8DestSlot, const U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS],
                          const U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS], Dest* pstDest);
ztErrCode TSP_GetProgDestInfo(U16 u16InProgIndex, const TSInfo* pstParamTS, Dest* pstDest);
ztErrCode TSP_GetTSDestInfo(U16 u16InTSIndex, const TSInfo* pstParamTS, Dest* pstDest);
BOOL TSP_IfInputProgOutputs2DestChannel(U16 u16InProgIndex, U8 u8DestSlot, U16 u16DestChannel,
                                        const TSInfo* pstParamTS);
BOOL TSP_IfInputTSOutputs2DestChannel(U16 u16InTSIndex, U8 u8DestSlot, U16 u16DestChannel, const TSInfo* pstParamTS);
BOOL TSP_IfInputProgOutputs2DestSlot(U16 u16InProgIndex, const TSInfo* pstParamTS, U8 u8DestSlot);
BOOL TSP_IfInputTSOutputs2DestSlot(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot);
BOOL TSP_IfInputTSBypasses2DestSlot(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot);
BOOL TSP_IfInputTSMuxes2DestSlot(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot);
BOOL TSP_IsThereAnyPIDThatOutputs2DestSlot(U8 u8DestSlot, const TSInfo* pstParamTS);

// ---- routing and messages ----
ztErrCode TSP_CheckTSDestParam(U16 u16InTSIndex, const Dest* pstNewDest, const TSInfo* pstParamTS);
ztErrCode TSP_CheckProgDestParam(U16 u16InProgIndex, const Dest* pstNewDest, const TSInfo* pstParamTS);
ztErrCode TSP_ProcessTSDest(U16 u16InTSIndex, const Dest* pstNewDest, TSInfo* pstParamTS);
ztErrCode TSP_ProcessProgDest(U16 u16InProgIndex, const Dest* pstNewDest, TSInfo* pstParamTS);
ztErrCode TSP_ProcessDest(const Dest* pstOldDest, const Dest* pstNewDest, U8* aru8DestSlot,
                          U32 (*aru32DestChannel)[MAX_DEST_CHANNEL_WORDS], U32 (*aru32BypassFlag)[MAX_DEST_CHANNEL_WORDS],
                          Dest* pstDelDest, Dest* pstAddDest, const TSInfo* pstParamTS);
ztErrCode TSP_DelOutputBoardTS(U16 u16InTSIndex, const TSInfo* pstParamTS, const Dest* pstDelDest);
ztErrCode TSP_DelOutputBoardProg(U16 u16InProgIndex, const TSInfo* pstParamTS, const Dest* pstDelDest);
ztErrCode TSP_SendDelTSInfoToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, const DestInfo* pstDestInfo);
ztErrCode TSP_SendDelProgInfoToOutputBoard(U16 u16InProgIndex, const TSInfo* pstParamTS, const DestInfo* pstDestInfo);
ztErrCode TSP_AddTSToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, const Dest* pstAddDest);
ztErrCode TSP_AddProgToOutputBoard(U16 u16InProgIndex, const TSInfo* pstParamTS, const Dest* pstAddDest);
ztErrCode TSP_SendTSToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot, const U16* aru16DestChannel,
                                  const U8* aru8BypassFlag, U16 u16DestChannelNum);
ztErrCode TSP_SendProgToOutputBoard(U16 u16InProgIndex, const TSInfo* pstParamTS, U8 u8DestSlot,
                                    const U16* aru16DestChannel, U16 u16DestChannelNum);
ztErrCode TSP_SendInputTSProgToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot,
                                           U16 u16DestChannel);
ztErrCode TSP_SendInputProgPIDToOutputBoard(U16 u16InProgIndex, const TSInfo* pstParamTS, U8 u8DestSlot,
                                            U16 u16DestChannel);
ztErrCode TSP_SendInputTSPIDToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot,
                                          U16 u16DestChannel);
ztErrCode TSP_SendInputNITTableToOutputBoard(U16 u16InTSIndex, const TSInfo* pstParamTS, U8 u8DestSlot,
                                             U16 u16DestChannel);
U32 TSP_GetDestSlotChangeFlag(void);
void TSP_ClearDestSlotChangeFlag(void);
// Marks a slot as told of a change that the next apply (0x10F) confirms.
void TSP_SetDestSlotChangeFlag(U8 u8Slot);

// ---- destination-slot record and input lookup tables ----
U8* TSP_GetDestSlotRecord(void);  // the four table owners (s_aru8DestSlotRecord)
void TSP_ResetDestSlotRecord(void);  // all four free (start-up state)
U16 TSP_CICamIndex2StreamID(U16 u16CamIndex);
ztErrCode TSP_SetInputLUTIPInfo(U8 u8LUTIndex, U32 u32IP, U16 u16UDPPort, const U8* aru8MAC);
ztErrCode TSP_UpdateInputLUTInfo(U8 u8DestSlot, U32 u32IP, const U8* aru8MAC);
BOOL TSP_IsInputLUTEntryAlreadyExist(const INPUTLutEntry* pstEntry, const INPUTLutEntry* arstLUTEntry, U16 u16EntryNum);
ztErrCode TSP_GetInputLUTEntry(U8 u8DestSlot, const TSInfo* pstParamTS, INPUTLutEntry* arstLUTEntry, U16* pu16EntryNum);
void TSP_SortInputLUTEntry(INPUTLutEntry* arstLUTEntry, U16 u16EntryNum);
ztErrCode TSP_SetInputLUT(TSInfo* pstParamTS);
ztErrCode TSP_GetBypassAndMuxFlagOfInputTS(U8 u8DestSlot, U16 u16InTSIndex, const TSInfo* pstParamTS,
                                           BOOL* pbBypassFlag, BOOL* pbMUXFlag);
BOOL TSP_IsCINeed2Mux2DestSlot(U8 u8CamIndex, U8 u8DestSlot, const TSInfo* pstParamTS);
ztErrCode TSP_SetBypassAndMUXFlag(TSInfo* pstParamTS);
void TSP_ClearAllBypassAndMUXFlag(U8 u8LUTIndex);
ztErrCode TSP_RestoreDestSlotRecord(const U8* pu8DestSlot);
ztErrCode TSP_RestoreTSMUXInfo(void);
void TSP_DebugPrintLUTInfo(U8 u8LUTIndex);
// Whether a programme is set to be descrambled (its CAM index is 0 or 1).
BOOL TSP_IsProgSet2BeDescrambled(U16 u16InProgIndex, const TSInfo* pstParamTS);

// ---- Common Interface host and CI output side ----
typedef enum { ONLY_SLOT_0 = 0, ONLY_SLOT_1 = 1, ALL_SLOTS = 2 } CI_SLOT_MODE_e;
ztErrCode ZTCI_SetTSBypass2CAM(U8 u8Slot, U32 u32StreamID);
ztErrCode ZTCI_UpdateSetting(CI_SLOT_MODE_e emSlotMode);
void TSP_BypassAllTS2CIOutput(void);
ztErrCode TSP_SetCIOutputLUT(TSInfo* pstParamTS);
ztErrCode TSP_ConstructSITableOfCIOutput(TSInfo* pstParamTS);
ztErrCode TSP_ClearScanFlagIfTSExist(void);
