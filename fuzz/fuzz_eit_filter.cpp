// Fuzz target: one datagram of stream units through the receive path of slot 4 (section
// filter, need test, input section store with its clearing and counting).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "EIT/eit_input.h"
#include "EIT/eit_filter.h"
#include "hal/sinks.h"

namespace {

constexpr U8 kSlot = 4;

void set_list(U32 slot, std::initializer_list<U16> services) {
  OutputEITInfo* list = EIT_GetOutputEitInfo(slot);
  list->pOutputEIT = static_cast<Output_EIT*>(std::calloc(services.size(), sizeof(Output_EIT)));
  list->u32OutputEITNumber = static_cast<U32>(services.size());
  U32 i = 0;
  for (U16 svc : services) {
    Output_EIT& r = list->pOutputEIT[i++];
    r.u8Enable = 1;
    r.u8SourceSlotID = kSlot;
    r.u16SrcStreamId = 0x0FC;
    r.u16OldServiceID = svc;
  }
}

bool init() {
  hal::set_console_capture(true);  // the log's console output stays in memory
  Eit_InitControlContext();
  set_list(3, {0x401, 0x402, 0x416, 0x0000, 0x0101});
  set_list(9, {0x401, 0x0202});
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = init();
  (void)ready;
  hal::clear_console_capture();
  std::unique_ptr<EITSection[]> contexts(new EITSection[2]());
  EitRecvWork work{kSlot, 2, contexts.get()};
  EIT_InitInputEITInfo(kSlot);  // single-threaded: the store needs no lock here
  EIT_RecvProcessDatagram(&work, data, static_cast<U32>(size));
  EIT_FreeInputEITInfo(kSlot);
  return 0;
}
