// A two-programme mux end to end: its PAT and PMTs read by libdvbpsi into the database as a scan
// would, one programme routed to an output card, the flag words and tables written as the apply
// does, and the mux forwarded by the FPGA model; tshark names the PIDs that came through.
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/psi.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "dest_card_peer.h"
#include "fpga/rx_fpga_lut.h"
#include "sandbox.h"
#include "tsp_fixture.h"
#include "zovudi_peer.h"

namespace {

using namespace tsp_build;

// Source slot of the test's traffic: it picks the sending address and is also written into the
// frames themselves.
constexpr U8 kOwn = 6;
const std::string kMux = std::string(ZT_SOURCE_DIR) + "/tests/data/ts/two-programmes.ts";

// The PAT pass fills number and pmt_pid, the PMT pass the rest. A pcr_pid of 0x1FFF, the null
// packet PID, means no PCR; an empty es list marks a PMT not decoded yet.
struct Programme {
  uint16_t number = 0, pmt_pid = 0, pcr_pid = 0x1FFF;
  std::vector<std::pair<uint16_t, uint8_t>> es;  // PID, stream type
};

std::vector<std::array<uint8_t, 188>> Packets(const std::string& file) {
  std::vector<std::array<uint8_t, 188>> out;
  std::ifstream in(file, std::ios::binary);
  // Packets are cut at fixed 188-byte steps with no search for the sync byte, so the file must
  // start on a packet boundary. A short tail fails the read and is dropped.
  std::array<uint8_t, 188> p;
  while (in.read(reinterpret_cast<char*>(p.data()), 188)) out.push_back(p);
  return out;
}

void Quiet(dvbpsi_t*, const dvbpsi_msg_level_t, const char*) {}

// The programmes of the PAT and each one's PMT, as libdvbpsi decodes them.
std::vector<Programme> ReadPsi(const std::string& file) {
  auto packets = Packets(file);
  std::vector<Programme> progs;
  dvbpsi_t* pat = dvbpsi_new(Quiet, DVBPSI_MSG_NONE);
  dvbpsi_pat_attach(
      pat,
      [](void* data, dvbpsi_pat_t* t) {
        // libdvbpsi takes a plain C callback, so the lambda captures nothing and reaches the
        // result through the data pointer.
        auto* out = static_cast<std::vector<Programme>*>(data);
        // Only the first PAT that yields programmes counts; a later one would append them again.
        // Number 0 is skipped because it points to the network PID, not to a PMT.
        if (out->empty())
          for (dvbpsi_pat_program_t* p = t->p_first_program; p != nullptr; p = p->p_next)
            if (p->i_number != 0) out->push_back({p->i_number, p->i_pid, 0x1FFF, {}});
        // The callback owns the decoded table and must free it, even when its content is ignored.
        dvbpsi_pat_delete(t);
      },
      &progs);
  // The PID is the low 5 bits of byte 1 followed by byte 2: bytes 0x41 0x00 give 0x0100. The mask
  // removes the error, unit start and priority flags.
  for (auto& p : packets)
    if ((((p[1] & 0x1F) << 8) | p[2]) == 0) dvbpsi_packet_push(pat, p.data());
  dvbpsi_pat_detach(pat);
  dvbpsi_delete(pat);
  // The vector no longer grows here, so the address of each element handed to its PMT decoder
  // stays valid.
  for (Programme& prog : progs) {
    dvbpsi_t* pmt = dvbpsi_new(Quiet, DVBPSI_MSG_NONE);
    dvbpsi_pmt_attach(
        pmt, prog.number,
        [](void* data, dvbpsi_pmt_t* t) {
          auto* out = static_cast<Programme*>(data);
          if (out->es.empty()) {
            out->pcr_pid = t->i_pcr_pid;
            for (dvbpsi_pmt_es_t* e = t->p_first_es; e != nullptr; e = e->p_next) out->es.emplace_back(e->i_pid, e->i_type);
          }
          dvbpsi_pmt_delete(t);
        },
        &prog);
    // Each programme goes through the buffered packets from the start, so a PMT sent ahead of the
    // PAT is still found.
    for (auto& p : packets)
      if ((((p[1] & 0x1F) << 8) | p[2]) == prog.pmt_pid) dvbpsi_packet_push(pmt, p.data());
    dvbpsi_pmt_detach(pmt);
    dvbpsi_delete(pmt);
  }
  return progs;
}

std::set<unsigned> TsharkPids(const std::string& file) {
  std::string out;
  EXPECT_TRUE(zt_test::run_program({"/usr/bin/tshark", "-r", file, "-T", "fields", "-e", "mp2t.pid"}, out)) << file;
  std::set<unsigned> pids;
  std::istringstream lines(out);
  // Base 0 lets stoul accept both 0x-prefixed and decimal PIDs; blank lines would make it throw
  // and are skipped.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) pids.insert(static_cast<unsigned>(std::stoul(line, nullptr, 0)));
  return pids;
}

ztErrCode SendData(U8 slot, U32 cmd, const U8* data, U32 len) {
  // Each piece has its own answer code, and a single one other than 1 fails the whole transfer.
  for (uint16_t c : zt_sim::zovudi_send_pieces(zt_sim::card_addr(kOwn), zt_sim::card_addr(slot), kOwn,
                                               static_cast<uint16_t>(cmd), std::vector<uint8_t>(data, data + len)))
    if (c != 1) return ZT_ERR_SOCKET_CONNECT_FAIL;
  return ZT_SUCCESS;
}

ztErrCode SendCmd(U8 slot, U32 cmd) {
  zt_sim::ZovudiFrame f;
  f.slot = kOwn;
  f.cmd = static_cast<uint16_t>(cmd);
  f.count = 1;
  const zt_sim::Reply r = zt_sim::zovudi_request(zt_sim::card_addr(kOwn), zt_sim::card_addr(slot), f);
  // An answer alone is not enough: its command word must be 1 as well.
  return r.answered && r.answer.cmd == 1 ? static_cast<ztErrCode>(ZT_SUCCESS)
                                         : static_cast<ztErrCode>(ZT_ERR_SOCKET_CONNECT_FAIL);
}

TEST_F(TspTest, TwoProgrammeMuxRoutedAndForwarded) {
  // A missing tshark skips the test, while a missing mux file fails it.
  if (!std::filesystem::exists("/usr/bin/tshark")) GTEST_SKIP() << "tshark is not installed";
  ASSERT_TRUE(std::filesystem::exists(kMux)) << kMux;
  zt_sim::claim_loopback_net();
  TSP_ChassisLink link{};
  link.sendData2Slot = SendData;
  link.sendCmd2Slot = SendCmd;
  link.getBoardIPAddress = [](U32 slot) { return zt_sim::card_addr(slot); };
  TSP_SetChassisLink(&link);
  zt_sim::DestCardPeer card(5);
  ASSERT_TRUE(card.start());

  // The scan: the TS of channel 0 with its programmes, PCR and ES PIDs.
  const std::vector<Programme> psi = ReadPsi(kMux);
  ASSERT_EQ(psi.size(), 2u);
  const U16 ts = AddTS(db(), 0);
  std::vector<U16> prog_index;
  // prog_index is filled in the order of psi, so prog_index[0] is the database record of psi[0].
  for (const Programme& p : psi) {
    const U16 i = AddProg(db(), ts, p.number, p.pmt_pid);
    for (const auto& [pid, type] : p.es) ASSERT_NE(AddES(db(), i, pid, type), INDEX_INVALID_VALUE);
    SetPCR(db(), i, p.pcr_pid);
    prog_index.push_back(i);
  }
  const Programme& one = psi[0];
  ASSERT_EQ(one.number, 0x0101);

  // Programme 1 to channel 0 of slot 5, then the flags and tables as the apply writes them.
  Dest d{};
  d.u8DestSlotNum = 1;
  d.arstDestSlotInfo[0].u8Slot = 5;
  // The channel word is a bit mask: 1 is bit 0, channel 0; the 2 used further down is bit 1,
  // channel 1.
  d.arstDestSlotInfo[0].aru32Channel[0] = 1;
  ASSERT_EQ(TSP_CheckProgDestParam(prog_index[0], &d, db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_ProcessProgDest(prog_index[0], &d, db()), ZT_SUCCESS);
  const auto pending = card.pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending.begin()->second.programmes.begin()->second.service_id, 0x0101);
  ASSERT_EQ(TSP_SetBypassAndMUXFlag(db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_SetInputLUT(db()), ZT_SUCCESS);
  EXPECT_EQ(zt_sim::rxfpga::input_luts().destination(0).ip, zt_sim::card_addr(5));

  const std::string muxed = zt_test::sandbox() + "/muxed";
  std::filesystem::create_directories(muxed);
  ASSERT_TRUE(zt_sim::rxfpga::input_luts().forward(0xFC, kMux, muxed));
  // The set folds a PCR carried on an ES PID into one entry. Comparing for equality also fails on
  // any extra PID, such as one belonging only to the second programme.
  std::set<unsigned> want = {one.pcr_pid};
  for (const auto& e : one.es) want.insert(e.first);
  EXPECT_EQ(TsharkPids(muxed + "/dest-0.ts"), want);

  // The same TS whole to channel 1 of slot 5, the programme's route taken away first.
  const Dest none{};
  // A destination with zero slots withdraws the programme's route.
  ASSERT_EQ(TSP_ProcessProgDest(prog_index[0], &none, db()), ZT_SUCCESS);
  d.arstDestSlotInfo[0].aru32Channel[0] = 2;
  // The bypass word uses the same bit as the channel word, here bit 1 for channel 1.
  d.arstDestSlotInfo[0].aru32BypassFlag[0] = 2;
  ASSERT_EQ(TSP_CheckTSDestParam(ts, &d, db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_ProcessTSDest(ts, &d, db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_SetBypassAndMUXFlag(db()), ZT_SUCCESS);
  ASSERT_EQ(TSP_SetInputLUT(db()), ZT_SUCCESS);
  const std::string whole = zt_test::sandbox() + "/whole";
  std::filesystem::create_directories(whole);
  ASSERT_TRUE(zt_sim::rxfpga::input_luts().forward(0xFC, kMux, whole));
  EXPECT_EQ(TsharkPids(whole + "/dest-0.ts"), TsharkPids(kMux));
  // Equal PID sets would not reveal lost or repeated packets; the equal file size does.
  EXPECT_EQ(std::filesystem::file_size(whole + "/dest-0.ts"), std::filesystem::file_size(kMux));
}

}  // namespace
