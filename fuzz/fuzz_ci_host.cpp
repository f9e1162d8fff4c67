// Module APDUs into every host resource and the MMI, internal messages into the adapter, and
// CA_PMT generation over arbitrary output records (never an APDU over 1023 bytes). First byte:
// the entry point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CI/ci_host.h"
#include "TSProcess/tsp.h"
#include "hal/clock.h"
#include "hal/sinks.h"

namespace {

void CheckPmt(CI_HANDLE, const BYTE* p, WORD n) {
  if (n > MAX_LEN_CA_PMT - 1 || n < 4 || p[0] != 0x9F || p[1] != 0x80 || p[2] != 0x32) std::abort();
}
void Message(BYTE bSlot, BYTE* p, DWORD n) { ZTCI_MessageCallback(bSlot, p, static_cast<int>(n)); }
void Reset(BYTE, int) {}

const RESOURCE_INFO* const kResources[] = {&ResMgr, &AppInfo, &AppInfoV2, &CaSupport, &DateTime, &MMI};

void Setup() {
  static hal::VirtualClock clock;
  static bool done = false;
  if (done) return;
  done = true;
  hal::set_clock(&clock);
  hal::set_console_capture(true);
  TSInfoInitNum n{};
  TSP_InitTSInfo(TSP_GetTSParamHandle(), &n);
}

void Hooks() {
  CI_HOOKS h{};
  h.MessageCallback = Message;
  h.ResetCAM = Reset;
  h.SendPMT = CheckPmt;
  for (size_t i = 0; i < 6; ++i) h.Resources[i] = kResources[i];
  CI_SetHooks(&h);
  CI_Init();
  CiSlot[0].IOBuffer_Host2CI.wBufferSize = 1024;
}

// Output records from the input: a programme with its info loop and up to 12 streams.
void FuzzCaPmt(const uint8_t* d, size_t n) {
  TSInfo* db = TSP_GetTSParamHandle();
  if (n < 4) return;
  // The module's CA systems: up to 32 ids from the first bytes.
  const size_t nids = d[0] % 33;
  BYTE ca[3 + 3 + 64] = {0x9F, 0x80, 0x31, 0x81, static_cast<BYTE>(2 * nids)};
  for (size_t i = 0; i < 2 * nids; ++i) ca[5 + i] = i % 2 == 0 ? 0x0B : static_cast<BYTE>(i < n ? d[i] : i);
  CaSupport_Data(&CiSlot[0], 1, ca, static_cast<DWORD>(5 + 2 * nids));
  Output_TSProgram& p = db->pOutputProgram[0];
  std::memset(&p, 0, sizeof(p));
  p.u8ValidFlag = 1;
  p.u16ServiceID = static_cast<U16>(d[1] << 8 | d[2]);
  size_t at = 3;
  auto take = [&](U8* dst, U16* len) {
    if (at >= n) return;
    size_t l = d[at++];
    if (l > MAX_DESCRIPTOR_LENGTH) l = MAX_DESCRIPTOR_LENGTH;
    if (l > n - at) l = n - at;
    std::memcpy(dst, d + at, l);
    at += l;
    *len = static_cast<U16>(l + (l > 0 && d[at - 1] > 200 ? 40 : 0));  // sometimes a stored length past the loop
  };
  take(p.aru8ProgramInfo, &p.u16ProgramInfoLength);
  const U16 es = static_cast<U16>(at < n ? d[at++] % 13 : 0);
  p.u16ESNumber = es;
  p.u16PIDIndex = es > 0 ? 0 : 0xFFFF;
  p.u16NextProgramIndex = 0xFFFF;
  for (U16 e = 0; e < es; ++e) {
    Output_TSPID& pid = db->pOutputPID[e];
    std::memset(&pid, 0, sizeof(pid));
    pid.u8ValidFlag = 1;
    pid.u8StreamType = at < n ? d[at++] : 2;
    pid.u16PID = static_cast<U16>(e * 0x111);
    take(pid.aru8ESInfo, &pid.u16ESInfoLength);
    pid.u32NextPIDIndex = e + 1 < es ? e + 1u : 0xFFFFu;
  }
  ZTCI_GenerateCAPMT(0, 0, db, static_cast<U8>(d[0] & 0x11));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (size < 1) return 0;
  Hooks();
  const uint8_t which = data[0] % 8;
  const uint8_t* d = data + 1;
  const size_t n = size - 1;
  hal::clear_console_capture();
  ZTCI_MMI_SetMenuLevel(0, static_cast<U8>(1 + (data[0] >> 7)));
  if (which < 6) {
    const RESOURCE_INFO* r = kResources[which];
    CiSlot[0].CiSessions[1] = {TRUE, 1, 1, r};
    r->Connect(&CiSlot[0], 1);
    r->Data(&CiSlot[0], 1, d, static_cast<DWORD>(n));
    r->Close(&CiSlot[0], 1);
  } else if (which == 6) {
    ZTCI_GUIParseMessage(0, d, static_cast<int>(n));
    // The same bytes as a PMT section for the descriptor walkers, in a buffer as long as any
    // section_length can promise.
    static BYTE sec[3 + 0xFFF];
    std::memset(sec, 0, sizeof(sec));
    std::memcpy(sec, d, n < sizeof(sec) ? n : sizeof(sec));
    BYTE t = 0;
    WORD pid = 0;
    for (BYTE k = 0; k < 4; ++k) {
      CI_PMT_GetDescriptor(sec, -1, k);
      CI_PMT_GetESEntry(sec, k, &t, &pid);
      CI_PMT_GetESDescriptor(sec, k, CA_DESCRIPTOR_TAG, 0);
    }
  } else {
    FuzzCaPmt(d, n);
  }
  CI_ClearHandle(&CiSlot[0]);
  return 0;
}
