// Fuzz target: destination sets as the web hands them to routing, built from arbitrary bytes.
// Each input is split into a set for an input TS and one for a programme of it, and a byte that
// decides which sends fail. The checks and the process functions run on a small database: no
// crash or read outside an array, and afterwards every destination entry of the records and of
// the table owners holds a legal slot or a free value, and a free entry owns no channel.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "TSProcess/tsp.h"
#include "TSProcess/tsp_route.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace {

U32 g_fail_mask = 0;
U32 g_sends = 0;

ztErrCode Send(U8, U32, const U8*, U32) { return (g_fail_mask >> (g_sends++ % 32)) & 1u ? ZT_ERR_SOCKET_CONNECT_FAIL : ZT_SUCCESS; }
ztErrCode Cmd(U8, U32) { return (g_fail_mask >> (g_sends++ % 32)) & 1u ? ZT_ERR_SOCKET_CONNECT_FAIL : ZT_SUCCESS; }
U32 Status(U32, U32 ch) { return ch % 3; }

void remove_sandbox() { std::filesystem::remove_all(hal::root()); }

template <class Rec>
void CheckEntries(const Rec& r, const U32 (*bypass)[MAX_DEST_CHANNEL_WORDS]) {
  for (U32 d = 0; d < MAX_DEST; ++d) {
    if (TSP_IsLegalSlot(r.aru8DestSlot[d])) continue;
    if (r.aru8DestSlot[d] != 17 && r.aru8DestSlot[d] != 0xFF) abort();
    for (U32 w = 0; w < MAX_DEST_CHANNEL_WORDS; ++w)
      if (r.aru32DestChannel[d][w] != 0 || (bypass != nullptr && bypass[d][w] != 0)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  char dir[] = "/tmp/zt_fuzz_tsp_dest.XXXXXX";
  if (mkdtemp(dir) == nullptr || !hal::set_root(dir)) return 1;
  atexit(remove_sandbox);
  TSP_ChassisLink link{};
  link.sendData2Slot = Send;
  link.sendCmd2Slot = Cmd;
  link.getOutputChannelStatus = Status;
  TSP_SetChassisLink(&link);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 * sizeof(Dest) + 4) return 0;
  Dest ts_dest, prog_dest;
  memcpy(&ts_dest, data, sizeof ts_dest);
  memcpy(&prog_dest, data + sizeof ts_dest, sizeof prog_dest);
  memcpy(&g_fail_mask, data + 2 * sizeof(Dest), 4);
  g_sends = 0;

  TSInfo* p = TSP_GetTSParamHandle();
  TSInfoInitNum none{};
  if (TSP_InitTSInfo(p, &none) != ZT_SUCCESS) abort();
  TSP_ResetDestSlotRecord();
  IndexInfoList l;
  TSP_GetUnusedInputTSIndexList(&l, p, 1);
  const U16 ts = l.aru16IndexList[0];
  TSP_InitInputTS(ts, 0, p);
  TSP_GetUnusedInputProgIndexList(&l, p, 1);
  const U16 prog = l.aru16IndexList[0];
  TSP_InitInputProgram(ts, prog, p);
  TSP_AddProgToInputTS(ts, prog, p);

  if (TSP_CheckTSDestParam(ts, &ts_dest, p) == ZT_SUCCESS) TSP_ProcessTSDest(ts, &ts_dest, p);
  if (TSP_CheckProgDestParam(prog, &prog_dest, p) == ZT_SUCCESS) TSP_ProcessProgDest(prog, &prog_dest, p);
  TSP_ProcessProgDest(prog, &ts_dest, p);  // unchecked, as a caller might
  CheckEntries(p->pInputTS[ts], p->pInputTS[ts].aru32BypassFlag);
  CheckEntries(p->pInputProgram[prog], nullptr);
  for (U32 i = 0; i < MAX_INPUT_LUT_NUM; ++i) {
    const U8 s = TSP_GetDestSlotRecord()[i];
    if (!TSP_IsLegalSlot(s) && s != 17 && s != 0xFF) abort();
  }
  Dest back;
  TSP_GetTSDestInfo(ts, p, &back);
  TSP_GetProgDestInfo(prog, p, &back);
  TSP_DelInputTS(ts, p);
  TSP_FreeTSInfo(p);
  hal::clear_console_capture();
  hal::clear_syslog_capture();
  return 0;
}
