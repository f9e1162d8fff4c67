// The CI output lookup table: the entries that put the PIDs of the input streams, under their
// output PIDs, into the two CAM output streams (250 + CAM), worked out from the CAM output model
// and written to the FPGA's hidden mapping bank, which a swap makes live; the bypass region that
// passes every input stream whole; and a print of both as the FPGA holds them.
// TSP_SetCIOutputLUT and TSP_BypassAllTS2CIOutput are declared in tsp_route.h.
#pragma once
#include "TSProcess/tsp.h"

#define MAX_OUTPUT_LUT_ENTRY_NUM 2048
#define MAX_OUTPUT_BYPASS_LUT_ENTRY_NUM 256

#define OUTPUT_LUT_SWAP 0x400
#define OUTPUT_LUT_WRITE_EN 0x401
#define OUTPUT_LUT_ADDR 0x402
#define OUTPUT_LUT_DATA_H 0x403
#define OUTPUT_LUT_DATA_L 0x404
#define OUTPUT_LUT_READ_BACK_H 0x405
#define OUTPUT_LUT_READ_BACK_L 0x406
#define OUTPUT_LUT_PINGPONG_FLAG 0x407

typedef struct {
  U8 u8Num;  // further entries with the same source; filled after sorting
  U8 u8SrcSlot;
  U16 u16SrcStream;
  U16 u16SrcPID;
  U16 u16DestStream;
  U16 u16DestPID;
  U16 u16Res;
} OUTPUTLUTEntry;

ztErrCode TSP_GetCIOutputLUTEntry(TSInfo* pstParamTS, OUTPUTLUTEntry* arstLUTEntry, U16* pu16EntryNum);
BOOL TSP_IsCIOutputLUTEntryAlreadyExist(OUTPUTLUTEntry* pstEntry, OUTPUTLUTEntry* arstLUTEntry, U16 u16EntryNum);
// Stable ascending order by (source slot, source stream, source PID).
void TSP_SortCIOutputLUTEntry(OUTPUTLUTEntry* arstLUTEntry, U16 u16EntryNum);
void TSP_SumTheSameCIOutputLUTEntry(OUTPUTLUTEntry* arstLUTEntry, U16 u16EntryNum);
void TSP_DebugPrintCIOutputLUTInfo(void);
