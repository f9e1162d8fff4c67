// The EIT pages of the web front end: GetEITStatus.w and GetEITSetting.w through the
// dispatcher, for a full chassis (16 output cards of 32 channels x 10 programmes) and for one
// card at the report's limit (256 channels x 300 programmes).
//
// Counters: reply_KiB, the reply's size; peak_rss_MiB, the process's peak resident size so far
// (run one case per process, --benchmark_filter, to read a case's own peak); rss_growth_MiB, the
// peak's growth over the size before the case's set-up.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>
#include <string.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "Common/user/user.h"
#include "EIT/eit_data.h"
#include "StatusProcess/resource.h"
#include "bench_sandbox.h"
#include "web_login.h"
#include "web_start.h"

namespace {

constexpr U32 kBackboard = 0xC0A8010A;

// Linux gives ru_maxrss in KiB, hence the division. It is a high-water mark and never falls, so a
// smaller case run after a larger one in the same process shows no growth.
double rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Registers one slot's resource record. Slot 16 takes the backboard address itself and the others
// follow it: slot 4 gets kBackboard + 5.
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
  snprintf(reinterpret_cast<char*>(r.u8BoardDescriptor), sizeof r.u8BoardDescriptor, "QAM-%u", slot);
  Resource_setSlotResource(16, reinterpret_cast<const U8*>(&r), sizeof r, kBackboard);
}

// Replaces a slot's whole EIT list with channels x per_channel made-up records. With 0 and 0 the
// list becomes empty, and the division by per_channel below is never reached.
void set_list(U8 slot, U16 channels, U16 per_channel) {
  std::vector<Output_EIT> recs(static_cast<size_t>(channels) * per_channel);
  for (size_t i = 0; i < recs.size(); i++) {
    Output_EIT& r = recs[i];
    memset(&r, 0, sizeof r);
    // The flags follow different periods so that the pages see mixed states: records 0, 3 and 6
    // are disabled, odd ones are valid, and source slots run from 0 to 16.
    r.u8Enable = i % 3 != 0;
    r.u8ValidFlag = i % 2;
    r.u8SourceSlotID = static_cast<U8>(i % 17);
    r.u8SlotID = slot;
    // Records are grouped by channel: with 10 per channel, record 25 belongs to channel 2.
    r.u16ChannelID = static_cast<U16>(i / per_channel);
    // The cast wraps at 16 bits. In the case of 76,800 records the IDs therefore repeat: record
    // 65,536 gets 1, like record 0.
    r.u16ServiceID = static_cast<U16>(i + 1);
    r.u16OldServiceID = static_cast<U16>(i + 0x100);
    const std::string name = "Programme " + std::to_string(i);
    // No terminator is copied; the record was zeroed and the length is kept beside the name. The
    // longest name, for record 76,799, has 15 bytes.
    memcpy(r.aru8ServiceName, name.data(), name.size());
    r.u8ServiceNameLen = static_cast<U8>(name.size());
  }
  // The old array is freed and the new pointer and count are set under one lock, so code that
  // takes the lock never sees a freed list or a count that does not match. The array comes from
  // calloc because the next replacement releases it with free.
  EIT_Lock();
  OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
  free(info->pOutputEIT);
  info->pOutputEIT = static_cast<Output_EIT*>(calloc(recs.size(), sizeof(Output_EIT)));
  memcpy(info->pOutputEIT, recs.data(), recs.size() * sizeof(Output_EIT));
  info->u32OutputEITNumber = static_cast<U32>(recs.size());
  EIT_UnLock();
}

// Set-up shared by all cases of the process: the sandbox, the dispatcher's table and one logged-in
// user, whose token the timed requests carry.
struct Chassis {
  zt_bench::Sandbox sandbox{"web-eit"};
  std::string token;

  Chassis() {
    Resource_setBackBoardIpAddr(kBackboard);
    set_card(16, 1, 0);
    WebApi api;
    api.table = arstWEBComm;
    api.tokenValid = web_TokenValid;
    web_SetApi(api);
    std::filesystem::create_directories(hal::path("/zentor_data"));
    FILE* f = fopen(hal::path(LOGIN_CONFIG_FILE_PATH).c_str(), "w");
    if (f != nullptr) fclose(f);
    user_AddUser("bench", "bench-pass");
    web_LoginReset();
    std::string out;
    WebRequest login{"POST", "/Login.w", "{\"username\":\"bench\",\"password\":\"bench-pass\"}"};
    web_ProcessData(&out, login);
    cJSON* tree = cJSON_Parse(out.c_str());
    // The string is copied into token before cJSON_Delete frees the tree that owns it.
    token = cJSON_GetObjectItem(cJSON_GetObjectItem(tree, "data"), "token")->valuestring;
    cJSON_Delete(tree);
  }
  // Empties slots 0 to 15 so that a case does not inherit the cards and lists of the one before.
  // Slot 16 keeps its record.
  void clear() {
    for (U8 s = 0; s < 16; s++) {
      set_card(s, 0, 0);
      set_list(s, 0, 0);
    }
  }
};

Chassis& chassis() {
  static Chassis c;
  return c;
}

void run(benchmark::State& st, const char* request, bool full_chassis) {
  // Read before chassis() so that the growth includes the set-up, which only the first case in a
  // process pays for in full.
  const double before = rss_mib();
  Chassis& c = chassis();
  c.clear();
  if (full_chassis) {
    for (U8 s = 0; s < 16; s++) {
      set_card(s, 3, 32);
      set_list(s, 32, 10);
    }
  } else {
    set_card(4, 3, 256);
    set_list(4, 256, 300);
  }
  const std::string body = "{\"token\":\"" + c.token + "\"}";
  WebRequest req{"POST", std::string("/") + request, body.c_str()};
  std::string out;
  for (auto _ : st) {
    out.clear();
    web_ProcessData(&out, req);
    benchmark::DoNotOptimize(out.data());
  }
  // Only the last reply is checked. The tab is part of the match because cJSON's formatted output
  // puts one after the colon.
  if (out.find("\"code\":\t0") == std::string::npos) st.SkipWithError("request failed");
  st.counters["reply_KiB"] = out.size() / 1024.0;
  st.counters["peak_rss_MiB"] = rss_mib();
  st.counters["rss_growth_MiB"] = rss_mib() - before;
}

void BM_GetEITStatus_16x32x10(benchmark::State& st) { run(st, "GetEITStatus.w", true); }
void BM_GetEITSetting_16x32x10(benchmark::State& st) { run(st, "GetEITSetting.w", true); }
void BM_GetEITStatus_1x256x300(benchmark::State& st) { run(st, "GetEITStatus.w", false); }
void BM_GetEITSetting_1x256x300(benchmark::State& st) { run(st, "GetEITSetting.w", false); }

BENCHMARK(BM_GetEITStatus_16x32x10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetEITSetting_16x32x10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetEITStatus_1x256x300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetEITSetting_1x256x300)->Unit(benchmark::kMillisecond);

}  // namespace
