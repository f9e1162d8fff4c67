// Stream units per second through the receive path (section filter, need test, input
// section store and change counting) on one core, without the socket: the datagrams of an
// input card are handed to EIT_RecvProcessDatagram as the receive thread does.
//
// Streams:
//  - testdata: the EIT of ../shared/testdata/broadcast-fr-schedule.eit.ts (5 services with
//    present/following and schedule, 30 more of other transport streams), sections packed
//    back to back as the capture has them; 5 services enabled;
//  - 100 services: present/following and 64 schedule sections each (about 6,600 stored
//    sections), 100 records in each of 3 output slots.
// Modes:
//  - steady: the same stream again and again; every section is known and unchanged;
//  - changing: every pass carries a new version of every section, so every section is
//    stored anew and counted against its destinations.
// Goal: at least 640,000 units/s steady state, the rate of a saturated gigabit link.
#include <benchmark/benchmark.h>

#include "bench_sandbox.h"
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "EIT/eit_input.h"
#include "EIT/eit_recv.h"
#include "Log/zt_log.h"
#include "eit_test_util.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "input_card.h"

using namespace eit_test;

namespace {

constexpr U8 kSlot = 4;
constexpr U16 kStream = 0x0FC;


struct Stream {
  std::vector<U8> pass[2];  // the units of a pass, and of the pass with every section changed
  size_t units = 0;
};

// Sections of a unit stream, in order, as the filter completes them.
std::vector<Bytes> sections_of(const std::vector<Unit>& units) {
  auto ctx = std::make_unique<EITSection>();
  std::vector<Bytes> out;
  for (const Unit& u : units) {
    for (;;) {
      EITSectionKey key{};
      EIT_Filter(u.data(), ctx.get(), &key);
      if (!ctx->u8Complete) break;
      ctx->u8Complete = 0;
      out.emplace_back(ctx->aru8Section, ctx->aru8Section + ctx->u16ReceivedLength);
      if (ctx->u16ResumePos == 0) {
        EIT_ResetSection(ctx.get());
        break;
      }
    }
  }
  return out;
}

// The same section with its version number one higher and a new CRC_32.
Bytes bumped(const Bytes& s) {
  Bytes b(s.begin(), s.end() - 4);
  b[5] = static_cast<U8>((b[5] & 0xC1) | ((((b[5] >> 1) + 1) & 0x1F) << 1));
  const U32 crc = Common_CRCCalculate(b.data(), static_cast<U32>(b.size()), 0);
  for (int sh = 24; sh >= 0; sh -= 8) b.push_back(static_cast<U8>(crc >> sh));
  return b;
}

Stream make_stream(const std::vector<Bytes>& sections) {
  UnitSpec us;
  us.slot = kSlot;
  us.stream = kStream;
  std::vector<Bytes> changed;
  for (const Bytes& s : sections) changed.push_back(bumped(s));
  Stream st;
  for (int k = 0; k < 2; ++k) {
    for (const Unit& u : packetize(k == 0 ? sections : changed, us)) st.pass[k].insert(st.pass[k].end(), u.begin(), u.end());
  }
  st.units = st.pass[0].size() / PACKET_LENGTH_ZENTOR;
  return st;
}

const Stream& testdata_stream() {
  static const Stream st = [] {
    zt_sim::InputCard::Config c;
    c.slot = kSlot;
    c.stream = kStream;
    zt_sim::InputCard card(c);
    const std::string file = std::string(ZT_TESTDATA_DIR) + "/broadcast-fr-schedule.eit.ts";
    if (!card.load_ts(file)) abort();
    std::vector<Unit> units;
    for (size_t i = 0; i < card.packets().size(); ++i) units.push_back(card.unit(i));
    return make_stream(sections_of(units));
  }();
  return st;
}

const Stream& large_stream() {
  static const Stream st = [] {
    std::vector<Bytes> sections;
    for (U16 svc = 0; svc < 100; ++svc) {
      for (U8 n = 0; n < 2; ++n) {
        SectionSpec sp;
        sp.service_id = static_cast<U16>(0x1000 + svc);
        sp.section_number = n;
        sp.body_len = 250;
        sections.push_back(make_section(sp));
      }
      for (U8 n = 0; n < 64; ++n) {
        SectionSpec sp;
        sp.table_id = static_cast<U8>(0x50 + n / 32);
        sp.last_table_id = 0x51;
        sp.service_id = static_cast<U16>(0x1000 + svc);
        sp.section_number = static_cast<U8>((n % 32) * 8);
        sp.last_section_number = 0xF8;
        sp.segment_last = sp.section_number;
        sp.body_len = 200 + (n * 37) % 1200;
        sections.push_back(make_section(sp));
      }
    }
    return make_stream(sections);
  }();
  return st;
}

void set_records(bool large) {
  std::lock_guard<std::mutex> lk(eit_setting_mutex);
  for (U32 s = 0; s < EIT_SLOT_NUM; ++s) set_output_list(s, {});
  if (!large) {
    std::vector<Output_EIT> recs;
    U16 ch = 0;
    for (U16 svc : {0x401, 0x402, 0x407, 0x415, 0x416}) recs.push_back(record(1, kSlot, kStream, svc, ch++));
    set_output_list(3, recs);
    return;
  }
  for (U32 out : {3u, 9u, 11u}) {
    std::vector<Output_EIT> recs;
    for (U16 svc = 0; svc < 100; ++svc) recs.push_back(record(1, kSlot, kStream, static_cast<U16>(0x1000 + svc), svc));
    set_output_list(out, recs);
  }
}

void BM_ReceivePath(benchmark::State& st, bool large, bool changing) {
  static zt_bench::Sandbox sandbox("eit");
  const Stream& stream = large ? large_stream() : testdata_stream();
  Eit_InitControlContext();
  set_records(large);
  {
    std::lock_guard<std::mutex> lk(eit_input_mutex[kSlot]);
    EIT_InitInputEITInfo(kSlot);
  }
  std::unique_ptr<EITSection[]> contexts(new EITSection[4]());
  EitRecvWork work{kSlot, 4, contexts.get()};
  constexpr size_t kDatagram = 7 * PACKET_LENGTH_ZENTOR;
  auto play = [&](const std::vector<U8>& units) {
    for (size_t off = 0; off < units.size(); off += kDatagram)
      EIT_RecvProcessDatagram(&work, units.data() + off,
                              static_cast<U32>(std::min(kDatagram, units.size() - off)));
  };
  play(stream.pass[0]);  // the store is filled before the clock runs
  size_t pass = 0;
  for (auto _ : st) {
    play(stream.pass[changing ? (++pass & 1) : 0]);
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * stream.units));
  std::lock_guard<std::mutex> lk(eit_input_mutex[kSlot]);
  U32 used = 0;
  const InputEITInfo* store = EIT_GetInputEitInfo(kSlot);
  for (U32 i = 0; i < store->u32InputEITNumber; ++i) used += store->pInputEIT[i].u8Used == 1;
  st.counters["stored_sections"] = used;
  st.counters["units_per_pass"] = static_cast<double>(stream.units);
  EIT_FreeInputEITInfo(kSlot);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReceivePath, testdata_steady, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReceivePath, testdata_changing, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReceivePath, services100_steady, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReceivePath, services100_changing, true, true)->Unit(benchmark::kMillisecond);
