// Fuzz target: every section parser on any bytes, with the buffer length the input's own (the
// copy is exactly that long, so a read past it is caught), and the CA descriptor walk.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "SIprocess/sip.h"
#include "hal/sinks.h"

namespace {
struct Tables {
  PATTable_t pat;
  PMTTable_t pmt;
  CATTable_t cat;
  SDTTable_t sdt;
  BATTable_t bat;
  NITTable_t nit;
};
Tables* g_tables = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  g_tables = new Tables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  hal::clear_console_capture();  // the parsers' console lines would pile up across runs
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(copy.get(), data, size);
  const U8* s = copy.get();
  const U16 n = static_cast<U16>(size);
  Tables& t = *g_tables;
  if (size == 0) return 0;
  SIP_ParsePAT(s, n, &t.pat);
  SIP_ParsePMT(s, n, &t.pmt);
  SIP_ParseCAT(s, n, &t.cat);
  SIP_ParseSDT(s, n, &t.sdt);
  SIP_ParseBAT(s, n, &t.bat);
  SIP_ParseNIT(s, n, &t.nit);
  U16 ids[MAX_CASYS_NUM_IN_PMT], pids[MAX_CASYS_NUM_IN_PMT];
  SIP_FindCADescriptor(s, n, ids, pids);
  // Counts never exceed the records.
  if (t.pat.u16ProgramCount > MAX_PROGRAMS_NUMBER_IN_PAT || t.pmt.u8EsNum > MAX_ES_NUM_IN_PMT ||
      t.pmt.u16ProgInfoLen > MAX_PROGRAM_INFO_LEN || t.cat.u16CaSysNum > MAX_CASYS_NUM_IN_CAT ||
      t.sdt.u16ServiceNum > MAX_PROGRAMS_NUM_IN_SDT || t.bat.u16TransportStreamNum > MAX_TS_NUMBER_INT_BAT)
    __builtin_trap();
  for (U16 i = 0; i < t.sdt.u16ServiceNum; ++i)
    if (t.sdt.arstProgInfo[i].u16OtherInfoLen >= MAX_SDT_OTHER_INFO_LEN ||
        t.sdt.arstProgInfo[i].u8ServiceNameLen > MAX_SDT_NAME_LEN)
      __builtin_trap();
  return 0;
}
