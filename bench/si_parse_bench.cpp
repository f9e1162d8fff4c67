// Section parsers: sections per second for PAT, PMT and SDT, with libdvbpsi's table decoders
// on the same sections as the peer (the ratio of the two is the figure to watch). The section
// filter's host cost per capture unit, the unit's card cost (register accesses with the 5 us
// pause, as virtual time) and the virtual time of a whole SI parse of the largest fixture.
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

extern "C" {
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>
// Exported by libdvbpsi 1.3 beside the table decoders, not declared in its headers.
void dvbpsi_pat_sections_decode(dvbpsi_pat_t* p_pat, dvbpsi_psi_section_t* p_section);
void dvbpsi_pmt_sections_decode(dvbpsi_pmt_t* p_pmt, dvbpsi_psi_section_t* p_section);
void dvbpsi_sdt_sections_decode(dvbpsi_sdt_t* p_sdt, dvbpsi_psi_section_t* p_section);
}

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "Driver/FPGA/reg.h"
#include "SIprocess/sip.h"
#include "TSProcess/tsp.h"
#include "TSProcess/tsp_scanner.h"
#include "fpga/rx_fpga.h"
#include "fpga/rx_scanner.h"
#include "hal/clock.h"
#include "hal/regwin.h"
#include "hal/sinks.h"
#include "ts_build.h"

namespace {

using tsb::Bytes;

const std::string kTwo = ZT_SOURCE_DIR "/tests/data/ts/two-programmes.ts";
const std::string kSdt = ZT_TESTDATA_DIR "/broadcast-fr.sdt.ts";

// The first section of a table id on a PID that starts at its packet's pointer (whole sections
// gathered across packets, without continuity checks: the fixtures are clean).
Bytes FirstSection(const std::string& file, uint16_t pid, uint8_t tid) {
  Bytes acc;
  size_t need = 0;
  for (const auto& p : tsb::ReadTs(file)) {
    if (((p[1] & 0x1F) << 8 | p[2]) != pid) continue;
    size_t pos = (p[3] & 0x20) ? 5u + p[4] : 4u;
    if (pos >= 188) continue;
    if (need == 0) {
      if ((p[1] & 0x40) == 0) continue;
      pos += 1 + p[pos];
      if (pos + 3 > 188 || p[pos] != tid) continue;
      need = (((p[pos + 1] & 0x0F) << 8) | p[pos + 2]) + 3u;
    }
    acc.insert(acc.end(), p.begin() + pos, p.begin() + std::min<size_t>(188, pos + need - acc.size()));
    if (acc.size() == need) return acc;
  }
  return {};
}

dvbpsi_psi_section_t* DvbpsiSection(const Bytes& s) {
  dvbpsi_psi_section_t* p = dvbpsi_NewPSISection(4096);
  std::memcpy(p->p_data, s.data(), s.size());
  p->i_table_id = s[0];
  p->b_syntax_indicator = true;
  p->i_length = static_cast<uint16_t>(s.size() - 3);
  p->i_extension = static_cast<uint16_t>(s[3] << 8 | s[4]);
  p->i_version = (s[5] >> 1) & 0x1F;
  p->b_current_next = true;
  p->i_number = s[6];
  p->i_last_number = s[7];
  p->p_payload_start = p->p_data + 8;
  p->p_payload_end = p->p_data + s.size() - 4;
  return p;
}

void Quiet() { hal::set_console_capture(true); }

void BM_Sip_PAT(benchmark::State& st) {
  Quiet();
  const Bytes s = FirstSection(kTwo, 0, 0x00);
  PATTable_t t;
  for (auto _ : st) benchmark::DoNotOptimize(SIP_ParsePAT(s.data(), static_cast<U16>(s.size()), &t));
  st.SetItemsProcessed(st.iterations());
}
void BM_Dvbpsi_PAT(benchmark::State& st) {
  const Bytes s = FirstSection(kTwo, 0, 0x00);
  dvbpsi_psi_section_t* sec = DvbpsiSection(s);
  for (auto _ : st) {
    dvbpsi_pat_t pat;
    dvbpsi_pat_init(&pat, sec->i_extension, sec->i_version, true);
    dvbpsi_pat_sections_decode(&pat, sec);
    benchmark::DoNotOptimize(pat.p_first_program);
    dvbpsi_pat_empty(&pat);
  }
  dvbpsi_DeletePSISections(sec);
  st.SetItemsProcessed(st.iterations());
}
void BM_Sip_PMT(benchmark::State& st) {
  Quiet();
  const Bytes s = FirstSection(kTwo, 0x1000, 0x02);
  auto t = std::make_unique<PMTTable_t>();
  for (auto _ : st) benchmark::DoNotOptimize(SIP_ParsePMT(s.data(), static_cast<U16>(s.size()), t.get()));
  st.SetItemsProcessed(st.iterations());
}
void BM_Dvbpsi_PMT(benchmark::State& st) {
  const Bytes s = FirstSection(kTwo, 0x1000, 0x02);
  dvbpsi_psi_section_t* sec = DvbpsiSection(s);
  for (auto _ : st) {
    dvbpsi_pmt_t pmt;
    dvbpsi_pmt_init(&pmt, sec->i_extension, sec->i_version, true, 0);
    dvbpsi_pmt_sections_decode(&pmt, sec);
    benchmark::DoNotOptimize(pmt.p_first_es);
    dvbpsi_pmt_empty(&pmt);
  }
  dvbpsi_DeletePSISections(sec);
  st.SetItemsProcessed(st.iterations());
}
void BM_Sip_SDT(benchmark::State& st) {
  Quiet();
  const Bytes s = FirstSection(kSdt, 0x11, 0x42);
  auto t = std::make_unique<SDTTable_t>();
  for (auto _ : st) benchmark::DoNotOptimize(SIP_ParseSDT(s.data(), static_cast<U16>(s.size()), t.get()));
  st.SetItemsProcessed(st.iterations());
  st.counters["section_bytes"] = static_cast<double>(s.size());
}
void BM_Dvbpsi_SDT(benchmark::State& st) {
  const Bytes s = FirstSection(kSdt, 0x11, 0x42);
  dvbpsi_psi_section_t* sec = DvbpsiSection(s);
  for (auto _ : st) {
    dvbpsi_sdt_t sdt;
    dvbpsi_sdt_init(&sdt, sec->i_table_id, sec->i_extension, sec->i_version, true,
                    static_cast<uint16_t>(s[8] << 8 | s[9]));
    dvbpsi_sdt_sections_decode(&sdt, sec);
    benchmark::DoNotOptimize(sdt.p_first_service);
    dvbpsi_sdt_empty(&sdt);
  }
  dvbpsi_DeletePSISections(sec);
  st.SetItemsProcessed(st.iterations());
}

// One capture unit read through the register window and the scanner model: the host cost per
// unit, and the card's cost as virtual time (each register access pauses 5 us on the card).
void BM_FilterUnitRead(benchmark::State& st) {
  Quiet();
  hal::VirtualClock clock;
  hal::set_clock(&clock);
  zt_sim::rxfpga::rx_fpga().power_on();
  hal::sim_fpga().set_trace(false);
  FPGA_REG_Map();
  auto packets = tsb::ReadTs(kTwo);
  zt_sim::rxfpga::ts_scanners().set_source(0xFC, packets, 40'000'000);
  FPGA_REG_Write(CHANNEL_CONFIG_0, 0xFC);
  FPGA_REG_Write(PID_CONFIG_0, 0x100);
  FPGA_REG_Write(CONFIG_CHANGED_FLAG_0, 1);
  U8 unit[PACKET_LENGTH_ZENTOR];
  uint64_t virtual_us = 0, units = 0;
  for (auto _ : st) {
    while (!TSP_IsExistNewPacket(0)) hal::sleep_us(100);
    const uint64_t t0 = hal::now_us();
    TSP_GetTSPacket(0, unit, sizeof unit);
    virtual_us += hal::now_us() - t0;
    ++units;
  }
  st.SetItemsProcessed(st.iterations());
  st.counters["card_us_per_unit"] = static_cast<double>(virtual_us) / static_cast<double>(units);
  st.counters["card_units_per_s"] = 1e6 * static_cast<double>(units) / static_cast<double>(virtual_us);
  hal::set_clock(nullptr);
}

// A whole SI parse of the two-programme fixture: the virtual time it takes (presence scan,
// PAT, NIT, SDT and two PMTs at the fixture's own 300 kbit/s).
void BM_ParseSIVirtualTime(benchmark::State& st) {
  Quiet();
  hal::VirtualClock clock;
  hal::set_clock(&clock);
  zt_sim::rxfpga::rx_fpga().power_on();
  hal::sim_fpga().set_trace(false);
  FPGA_REG_Map();
  TSP_InitTempTSInfo();
  TSInfo* model = TSP_GetTempTSInfo(0);
  zt_sim::rxfpga::ts_scanners().set_source(0xFC, tsb::ReadTs(kTwo), 300'000);
  double virtual_s = 0;
  for (auto _ : st) {
    TSP_ClearAllInputTSInfo(model);
    IndexInfoList l;
    TSP_GetUnusedInputTSIndexList(&l, model, 1);
    TSP_InitInputTS(l.aru16IndexList[0], 0, model);
    const uint64_t t0 = hal::now_us();
    if (TSP_ParseSI(0, 0, 0, l.aru16IndexList[0], model) != ZT_SUCCESS) st.SkipWithError("parse failed");
    virtual_s += static_cast<double>(hal::now_us() - t0) / 1e6;
  }
  st.counters["virtual_s_per_parse"] = virtual_s / static_cast<double>(st.iterations());
  for (U8 i = 0; i < 4; ++i) TSP_FreeTSInfo(TSP_GetTempTSInfo(i));
  hal::set_clock(nullptr);
}

}  // namespace

BENCHMARK(BM_Sip_PAT);
BENCHMARK(BM_Dvbpsi_PAT);
BENCHMARK(BM_Sip_PMT);
BENCHMARK(BM_Dvbpsi_PMT);
BENCHMARK(BM_Sip_SDT);
BENCHMARK(BM_Dvbpsi_SDT);
BENCHMARK(BM_FilterUnitRead);
BENCHMARK(BM_ParseSIVirtualTime)->Iterations(3)->Unit(benchmark::kMillisecond);
