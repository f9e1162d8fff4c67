// Fuzz target: /zentor_data/ts.config as the receiver restores it at start-up. The input is the
// file with its CRC appended by the harness (so that damaged records, not only damaged CRCs,
// get through). After the restore every getter runs on every valid record, each valid input TS
// is deleted, and the database is stored: no crash, hang or read outside an array.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/tools.h"
#include "TSProcess/tsp.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace {

// Inputs whose header asks for far more than they hold only repeat the short-file path with a
// large buffer; they are skipped to keep each run fast.
constexpr U64 kSlack = 64 * 1024;

// Set once in LLVMFuzzerInitialize and rewritten on each run, so every input goes through the same
// path inside the sandbox.
std::string g_file;

// Deletes the whole tree under the hal root, so it is registered only once set_root has accepted
// the temporary directory.
void remove_sandbox() { std::filesystem::remove_all(hal::root()); }

// Adds up the file length the header asks for: a fixed 260 bytes plus, for each of ten 32-bit
// counts starting at offset 4, count times record size. A count that the input is too short to
// hold adds nothing. The sum is 64-bit because a count of 0xFFFFFFFF times 1184 would wrap in 32
// bits and let a huge request look small.
U64 HeaderTotal(const uint8_t* d, size_t size) {
  static const U32 kSize[10] = {708, 448, 1044, 920, 492, 372, 1184, 1184, 1168, 1168};  // header order
  U64 t = 260;
  for (U32 i = 0; i < 10; ++i) {
    U32 c = 0;
    if (size >= 8 + 4 * i) memcpy(&c, d + 4 + 4 * i, 4);
    t += static_cast<U64>(c) * kSize[i];
  }
  return t;
}

// Results are dropped; the calls matter only for the memory they touch. Each loop tests the valid
// flag first, so the getters start from valid records, while the links inside those records are
// still whatever the file held.
void ExerciseGetters(TSInfo* p) {
  IndexInfoList l;
  U16 out = 0;
  for (U32 i = 0; i < p->u32InputTSNumber; ++i) {
    if (p->pInputTS[i].u8ValidFlag != TSP_FLAG_VALID) continue;
    const U16 ts = static_cast<U16>(i);
    TSP_GetInTSProgIndexList(ts, p, &l);
    TSP_GetInTSEMMPIDIndexList(ts, p, &l);
    TSP_GetInTSOtherPIDIndexList(ts, p, &l);
    TSP_GetInTSNITTableIndexList(ts, p, &l);
    TSP_GetInTSLastProgIndex(ts, p, &out);
    TSP_GetInTSLastEMMPIDIndex(ts, p, &out);
    TSP_GetInTSLastOtherPIDIndex(ts, p, &out);
    TSP_GetInputTSIndex(p->pInputTS[i].u16ChannelID, p, &out);
    TSP_GetInputProgIndex(ts, 1, p, &out);
  }
  for (U32 i = 0; i < p->u32InputProgramNumber; ++i) {
    if (p->pInputProgram[i].u8ValidFlag != TSP_FLAG_VALID) continue;
    const U16 pr = static_cast<U16>(i);
    TSP_GetInProgESPIDIndexList(pr, p, &l);
    TSP_GetInProgPSECMPIDIndexList(pr, p, &l);
    TSP_GetInProgLastESPIDIndex(pr, p, &out);
    TSP_GetInProgLastPSECMPIDIndex(pr, p, &out);
    TSP_GetPrevProgIndex(pr, p, &out);
    TSP_GetVideoPIDIndex(pr, p, &out);
    // A zeroed local record is the destination, so the database's own output programmes are not
    // used as scratch space.
    Output_TSProgram op{};
    TSP_InitOutputProg(&op, &p->pInputProgram[i]);
  }
  for (U32 i = 0; i < p->u32InputPIDNumber; ++i) {
    if (p->pInputPID[i].u8ValidFlag != TSP_FLAG_VALID) continue;
    const U16 pid = static_cast<U16>(i);
    TSP_GetInPIDESECMPIDIndexList(pid, p, &l);
    TSP_GetInPIDLastESECMPIDIndex(pid, p, &out);
    TSP_GetPrevPIDIndex(pid, p, &out);
    TSP_GetPIDType(pid, p);
    Output_TSPID op{};
    TSP_InitOutputPID(&op, &p->pInputPID[i]);
  }
  // Static, so the two maps are allocated once and reused; they are cleared before each output TS
  // so that no marks carry over from the one before or from an earlier run.
  static std::vector<U32> sids(TSP_SERVICE_ID_MAP_WORDS);
  static std::vector<PIDUseInfo> pids(TSP_PID_MAP_SIZE);
  for (U32 i = 0; i < p->u32OutputTSNumber; ++i) {
    if (p->pOutputTS[i].u8ValidFlag != TSP_FLAG_VALID) continue;
    const U16 ts = static_cast<U16>(i);
    TSP_GetOutTSProgIndexList(ts, p, &l);
    TSP_GetOutTSEMMPIDIndexList(ts, p, &l);
    TSP_GetOutTSOtherPIDIndexList(ts, p, &l);
    TSP_GetOutTSLastProgIndex(ts, p, &out);
    TSP_GetOutTSLastEMMPIDIndex(ts, p, &out);
    TSP_GetOutTSLastOtherPIDIndex(ts, p, &out);
    TSP_GetOutputTSIndex(p->pOutputTS[i].u16ChannelID, p, &out);
    std::fill(sids.begin(), sids.end(), 0);
    TSP_GetServiceIDUseflagOfOutputTS(ts, p, sids.data());
    std::fill(pids.begin(), pids.end(), PIDUseInfo{});
    TSP_GetPIDUseFlagOfOutputTS(ts, p, pids.data());
    // Source programmes are passed without a valid check, and the cap of 64 keeps the output TS by
    // input programme product from slowing a run.
    for (U32 j = 0; j < p->u32InputProgramNumber && j < 64; ++j)
      TSP_GetOutputProgIndexBySrcProgIndex(static_cast<U16>(j), ts, p, &out);
  }
  for (U32 i = 0; i < p->u32OutputProgramNumber; ++i) {
    if (p->pOutputProgram[i].u8ValidFlag != TSP_FLAG_VALID) continue;
    TSP_GetOutProgESPIDIndexList(static_cast<U16>(i), p, &l);
    TSP_GetOutProgPSECMPIDIndexList(static_cast<U16>(i), p, &l);
    TSP_GetOutProgLastESPIDIndex(static_cast<U16>(i), p, &out);
    TSP_GetOutProgLastPSECMPIDIndex(static_cast<U16>(i), p, &out);
  }
  for (U32 i = 0; i < p->u32OutputPIDNumber; ++i) {
    if (p->pOutputPID[i].u8ValidFlag != TSP_FLAG_VALID) continue;
    TSP_GetOutPIDESECMPIDIndexList(static_cast<U16>(i), p, &l);
    TSP_GetOutPIDLastESECMPIDIndex(static_cast<U16>(i), p, &out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  char dir[] = "/tmp/zt_fuzz_ts_config.XXXXXX";
  // mkdtemp fills in the X characters in place, so dir has to be a writable array. The root must
  // be set before hal::path builds g_file below.
  if (mkdtemp(dir) == nullptr || !hal::set_root(dir)) return 1;
  atexit(remove_sandbox);
  g_file = hal::path(FILE_NAME_TS_CONFIG);
  std::filesystem::create_directories(std::filesystem::path(g_file).parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The 4 is the CRC appended below. With a 44-byte input the limit is 44 + 4 + 65536 = 65584: a
  // first count of 90 with the rest zero gives 63980 and runs, while 100 gives 71060 and is
  // skipped.
  if (HeaderTotal(data, size) > size + 4 + kSlack) return 0;
  std::vector<U8> file(data, data + size);
  const U32 crc = Common_CRCCalculate(file.data(), static_cast<U32>(file.size()), 0);
  // Most significant byte first: 0x12345678 is appended as 12 34 56 78. The CRC was taken before
  // this loop, so it covers the input alone.
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<U8>(crc >> (24 - 8 * i)));
  // Mode "wb" truncates, so no tail of a longer earlier input survives.
  FILE* f = fopen(g_file.c_str(), "wb");
  if (f == nullptr) abort();
  if (fwrite(file.data(), 1, file.size(), f) != file.size()) abort();
  // Closing flushes the buffered bytes, which must be on disk before the restore reads the file.
  fclose(f);

  TSInfo* p = TSP_GetTSParamHandle();
  TSP_RestoreTSConfiguration();
  ExerciseGetters(p);
  for (U32 i = 0; i < p->u32InputTSNumber; ++i)
    if (p->pInputTS[i].u8ValidFlag == TSP_FLAG_VALID) TSP_DelInputTS(static_cast<U16>(i), p);
  TSP_StoreTSConfiguration();
  // Comes after the last use of the records, so that one input's database does not pile up behind
  // the next.
  TSP_FreeTSInfo(p);
  hal::clear_console_capture();
  hal::clear_syslog_capture();
  return 0;
}
