// Fuzz target: eitcard's EIT requests with two output cards holding programmes. The first input
// byte picks GetEITStatus.w, GetEITSetting.w or SetEITMuxSetting.w, the rest is the body ("@T@"
// stands for the accepted token). Every outcome is a JSON reply with a numeric "code"; the
// enable flags stay 0 or 1 whatever the body holds, and the lists keep their records.
#include <cjson/cJSON.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/err.h"
#include "EIT/eit_data.h"
#include "Log/zt_log.h"
#include "StatusProcess/resource.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "web_api.h"
#include "web_start.h"

namespace {

constexpr const char* kToken = "f0zzt0k3n";
constexpr U32 kBackboard = 0xC0A8010A;
// Output cards sit in these two slots; the backboard's record is stored separately under slot 16.
constexpr U8 kSlots[] = {4, 9};
constexpr U32 kRecords = 6;

bool token_ok(const char* t) { return strcmp(t, kToken) == 0; }
void set_type(U32) {}
void remove_sandbox() { std::filesystem::remove_all(hal::root()); }
void check(bool ok) {
  if (!ok) abort();
}

// Stores one card's record as if the backboard had sent it. Slot 16 gets the backboard's own
// address, the others an offset from it: slot 4 gives kBackboard + 5.
void set_card(U8 slot, U8 function, U16 outputs) {
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = slot;
  r.u8BoardType = 33;
  r.u8BoardFunctionType = function;
  r.u8EitEnable = 1;
  r.u8Language = 1;
  r.u16OutputChannelNum = outputs;
  r.u32IPAddress = slot == 16 ? kBackboard : kBackboard + 1 + slot;
  // Fills the whole descriptor field and leaves no terminating zero, so a reader of it has to stop
  // at the field's size.
  memset(r.u8BoardDescriptor, 'D', sizeof r.u8BoardDescriptor);
  Resource_setSlotResource(16, reinterpret_cast<const U8*>(&r), sizeof r, kBackboard);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  static hal::VirtualClock clock(true);
  hal::set_clock(&clock);
  char dir[] = "/tmp/zt_fuzz_web_eit.XXXXXX";
  if (mkdtemp(dir) == nullptr || !hal::set_root(dir)) return 1;
  // Registered only once the root is set, because the handler deletes whatever hal::root() names
  // at exit.
  atexit(remove_sandbox);
  std::filesystem::create_directories(hal::path("/zentor_data"));
  if (ZTLog_Init() != 0) return 1;
  Resource_setBackBoardIpAddr(kBackboard);
  set_card(16, 1, 0);
  for (U8 slot : kSlots) {
    set_card(slot, 3, 3);
    // The list pointer and its count change together under the EIT lock, so no other holder of the
    // lock sees one without the other.
    EIT_Lock();
    OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
    info->pOutputEIT = static_cast<Output_EIT*>(calloc(kRecords, sizeof(Output_EIT)));
    info->u32OutputEITNumber = kRecords;
    for (U32 i = 0; i < kRecords; i++) {
      Output_EIT& r = info->pOutputEIT[i];
      // Bit 0 of the index is the enable flag and bit 1 the valid flag, so records 0 to 3 cover
      // the four combinations and 4 and 5 repeat the first two.
      r.u8Enable = i & 1;
      r.u8ValidFlag = (i >> 1) & 1;
      r.u8SlotID = slot;
      // Source slots are 0, 3, 6, 9 and 12, then 63 for the last record.
      r.u8SourceSlotID = static_cast<U8>(i == 5 ? 63 : i * 3);
      r.u16ChannelID = static_cast<U16>(i % 3);
      r.u16ServiceID = static_cast<U16>(i + 1);
      r.u8ServiceNameLen = static_cast<U8>(i * 10);  // beyond the 32-byte field for the last ones
      memset(r.aru8ServiceName, 0x11 + static_cast<int>(i), sizeof r.aru8ServiceName);
    }
    EIT_UnLock();
    // Nonblocking mode lets the drain loop after each input end once the counter is zero, instead
    // of hanging the run.
    EitEventFd[slot] = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK);
  }
  WebApi api;
  api.table = arstWEBComm;
  api.tokenValid = token_ok;
  api.setChassisType = set_type;
  web_SetApi(api);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kRequests[] = {"/GetEITStatus.w", "/GetEITSetting.w", "/SetEITMuxSetting.w"};
  if (size == 0) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The search goes on behind the inserted token, so replaced text is not scanned again and the
  // loop ends.
  for (size_t at = body.find("@T@"); at != std::string::npos; at = body.find("@T@", at + strlen(kToken)))
    body.replace(at, 3, kToken);
  // The modulo maps every byte to a request: 5 gives index 2, the mux setting. The body ends at
  // its first zero byte.
  WebRequest req{"POST", kRequests[data[0] % 3], body.c_str()};
  std::string out;
  // The three paths are fixed, so unlike a target with a free path this one accepts no "row not
  // found" result.
  check(web_ProcessData(&out, req) == ZT_SUCCESS);
  cJSON* tree = cJSON_Parse(out.c_str());
  check(tree != nullptr && cJSON_IsNumber(cJSON_GetObjectItem(tree, "code")));
  cJSON_Delete(tree);
  // The cards and their records live across inputs, so a request that changed a count or stored
  // another flag value is caught here, on the input that did it.
  EIT_Lock();
  for (U8 slot : kSlots) {
    const OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
    check(info->u32OutputEITNumber == kRecords);
    for (U32 i = 0; i < kRecords; i++) check(info->pOutputEIT[i].u8Enable <= 1);
  }
  EIT_UnLock();
  for (U8 slot : kSlots) {
    uint64_t v;
    // Semaphore mode takes one from the counter per read: a count of 3 needs three reads, and the
    // fourth fails and ends the loop. No wake-up is left for the next input.
    while (read(EitEventFd[slot].load(), &v, sizeof v) == sizeof v) {
    }
  }
  check(hal::console_capture().find(kToken) == std::string::npos);
  hal::clear_console_capture();
  return 0;
}
