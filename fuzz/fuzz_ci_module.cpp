// Bytes from a module through the host's link reassembly, transport and session layers, with
// a resource table that records what reaches it. First byte: the entry point; then for the
// link path a sequence of frames, each a length byte and that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CI/ci_session.h"
#include "hal/clock.h"
#include "hal/sinks.h"

namespace {

size_t g_bytes_seen = 0;

BOOL Accept(CI_HANDLE, WORD) { return TRUE; }
BOOL Refuse(CI_HANDLE, WORD) { return FALSE; }
void Data(CI_HANDLE, WORD, const BYTE* p, DWORD n) {
  // Touch every byte the layers claim to hand over.
  for (DWORD i = 0; i < n; ++i) g_bytes_seen += p[i];
}
void Close(CI_HANDLE, WORD) {}
void Message(BYTE, BYTE*, DWORD) {}
void Reset(BYTE, int) {}

const RESOURCE_INFO kResMgr = {RESOURCEID_RESOURCEMANAGER, Accept, Data, Close};
const RESOURCE_INFO kAppInfo = {RESOURCEID_APPINFO, Accept, Data, Close};
const RESOURCE_INFO kMmi = {RESOURCEID_MMI, Refuse, Data, Close};

void Setup() {
  static hal::VirtualClock clock;
  static bool done = false;
  if (done) return;
  done = true;
  hal::set_clock(&clock);
  CI_HOOKS hooks{};
  hooks.MessageCallback = Message;
  hooks.ResetCAM = Reset;
  hooks.Resources[0] = &kResMgr;
  hooks.Resources[1] = &kAppInfo;
  hooks.Resources[2] = &kMmi;
  CI_SetHooks(&hooks);
  CI_Init();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  hal::set_console_capture(true);
  hal::clear_console_capture();
  if (size == 0) return 0;
  CI_ModuleInserted(nullptr, 0);
  CI_HANDLE hCI = &CiSlot[0];
  hCI->IOBuffer_Host2CI.wBufferSize = 768;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  // Exact-size copies, so that a read past the bytes given shows.
  std::vector<BYTE> bytes(data, data + size);
  if (mode == 0) {
    size_t at = 0;
    while (at < size) {
      const size_t n = std::min<size_t>(data[at], size - at - 1);
      std::vector<BYTE> frame(data + at + 1, data + at + 1 + n);
      hCI->fRXPending = Parse_CI_T_Packet(hCI, frame.data(), static_cast<WORD>(frame.size()));
      at += 1 + n;
      hCI->ModulReset = 0;
    }
  } else if (mode == 1) {
    Parse_TPDU(hCI, bytes.data(), static_cast<DWORD>(bytes.size()));
  } else {
    Parse_SPDU(hCI, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  return 0;
}
