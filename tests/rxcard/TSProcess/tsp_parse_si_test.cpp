// Section capture, the section parsers and the SI parse of whole streams, each checked
// against libdvbpsi: the raw sections its demultiplexer gathers and the tables it decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "TSProcess/tsp_scanner.h"
#include "dvbpsi_oracle.h"
#include "fpga/rx_scanner.h"
#include "hal/sinks.h"
#include "tsp_fixture.h"

namespace {

namespace rx = zt_sim::rxfpga;
using tsb::Bytes;
using tsb::Packet;

const std::string kTwo = ZT_SOURCE_DIR "/tests/data/ts/two-programmes.ts";
const std::string kOne = ZT_SOURCE_DIR "/tests/data/ts/one-programme.ts";
const std::string kTables = ZT_SOURCE_DIR "/tests/data/ts/tables-only.ts";  // dvb_gen_si's tables

std::string Testdata(const std::string& name) { return std::string(ZT_TESTDATA_DIR) + "/" + name; }

// The parts are joined in the order given, which is the order in which their packets are played.
std::vector<Packet> Concat(std::initializer_list<std::vector<Packet>> parts) {
  std::vector<Packet> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Joins the text of at most the last four messages. The size test keeps the subtraction from
// wrapping when fewer were captured.
std::string LastLogs() {
  const auto all = hal::syslog_capture();
  std::string out;
  for (size_t i = all.size() > 4 ? all.size() - 4 : 0; i < all.size(); ++i) out += all[i].text;
  return out;
}

// Index of the packet where a section starts (at its pointer or packed behind another).
size_t StartOf(const std::vector<Packet>& packets, uint16_t pid, const Bytes& section) {
  // Returns the first match, or SIZE_MAX when the section start is not found. The section must
  // have at least eight bytes, because that many are compared.
  for (size_t k = 0; k < packets.size(); ++k) {
    const Packet& p = packets[k];
    if (oracle::PidOf(p) != pid || (p[1] & 0x40) == 0) continue;
    // The payload begins after the 4-byte header or, with an adaptation field, after its length
    // byte and contents as well. A field of 7 bytes puts it at 12.
    size_t pos = (p[3] & 0x20) ? 5u + p[4] : 4u;
    if (pos >= 188) continue;
    // Skips the pointer byte and the tail of an earlier section that it counts. With the payload
    // at 4 and a pointer of 0, the first section starts at 5.
    pos += 1 + p[pos];
    // Eight header bytes must fit in the packet, so a section whose header runs into the next
    // packet is not found. A table ID of 0xFF is stuffing and ends the walk.
    while (pos + 8 <= 188 && p[pos] != 0xFF) {
      if (std::equal(section.begin(), section.begin() + 8, p.begin() + pos)) return k;
      // The 12-bit length counts the bytes after the first three, so adding 3 reaches the section
      // packed behind this one.
      pos += 3 + ((p[pos + 1] & 0x0F) << 8 | p[pos + 2]);
    }
  }
  return SIZE_MAX;
}

std::vector<Packet> Pid(uint16_t pid, const std::vector<Bytes>& sections) { return tsb::Packetize(pid, sections); }

std::vector<Packet> Payload(uint16_t pid) {  // one packet of an elementary stream
  // Starts from a null packet and overwrites both PID bytes, which also leaves the unit-start flag
  // clear.
  Packet p = tsb::NullPacket();
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  return {p};
}

// A stream with CA: PAT, CAT with two EMMs, a PMT with programme- and ES-level ECMs and a
// 200-byte ES loop, SDT, EIT and TDT PIDs.
std::vector<Packet> ScrambledStream() {
  // The 6-byte CA descriptor and nine descriptors of 22 bytes make 204 bytes. That is over the 188
  // a record stores, so the parse has to cut this loop.
  Bytes es_loop = tsb::CaDescriptor(0x0B00, 0x0701);
  for (int i = 0; i < 9; ++i) {
    const Bytes d = tsb::Descriptor(0x80, Bytes(20, static_cast<uint8_t>(i)));
    es_loop.insert(es_loop.end(), d.begin(), d.end());
  }
  Bytes cat_loop = tsb::CaDescriptor(0x0B00, 0x0600);
  const Bytes emm2 = tsb::CaDescriptor(0x0500, 0x0601);
  cat_loop.insert(cat_loop.end(), emm2.begin(), emm2.end());
  // Programme 0 in the PAT names the network PID and is not a service, so this stream has one
  // programme. Its PMT gives 0x1FFF as PCR PID, the case of a programme without PCR.
  return Concat({Pid(0, {tsb::Pat(0x77, {{0, 0x10}, {1, 0x100}})}), Pid(1, {tsb::Cat(cat_loop)}),
                 Pid(0x100, {tsb::Pmt(1, 0x1FFF, tsb::CaDescriptor(0x0500, 0x0700),
                                      {{0x1B, 0x101, {}}, {0x04, 0x102, es_loop}})}),
                 Pid(0x11, {tsb::Sdt(0x77, 0x88, {{1, tsb::ServiceDescriptor(1, "Op", "Coded")}})}),
                 Payload(0x101), Payload(0x102), Payload(0x600), Payload(0x601), Payload(0x700), Payload(0x701),
                 Payload(0x12), Payload(0x14)});
}

class SiParse : public TspTest {
 public:
  // The temporary models must be initialised before one is fetched. The tests then work on one
  // free input TS record of model 0, and ts_ holds its index.
  void SetUp() override {
    TspTest::SetUp();
    ASSERT_EQ(TSP_InitTempTSInfo(), ZT_SUCCESS);
    model_ = TSP_GetTempTSInfo(0);
    IndexInfoList l;
    ASSERT_EQ(TSP_GetUnusedInputTSIndexList(&l, model_, 1), ZT_SUCCESS);
    ts_ = l.aru16IndexList[0];
    TSP_InitInputTS(ts_, 0, model_);
  }
  void Feed(std::vector<Packet> packets, uint32_t rate = 2'000'000) {
    // The copy is taken before the packets are moved into the scanner. The oracle later decodes
    // this copy, so the model and the reference see the same stream.
    packets_ = packets;
    rx::ts_scanners().set_source(0xFC, std::move(packets), rate);
  }
  ztErrCode Parse() { return TSP_ParseSI(0, 0, 0, ts_, model_); }
  const Input_TSStream& Ts() const { return model_->pInputTS[ts_]; }
  // Follows at most n links and stops early at 0xFFFF. A looped chain therefore ends, and a chain
  // shorter than its count shows up as a short result.
  std::vector<U16> Chain(U16 head, U16 n, bool pids = true) const {
    std::vector<U16> v;
    for (U16 i = 0, idx = head; i < n && idx != 0xFFFF; ++i) {
      v.push_back(idx);
      idx = pids ? model_->pInputPID[idx].u16NextIndex : model_->pInputProgram[idx].u16NextIndex;
    }
    return v;
  }
  std::vector<U16> OtherPids() const {
    std::vector<U16> v;
    for (U16 i : Chain(Ts().u16OtherPIDIndex, Ts().u16OtherPIDNum)) v.push_back(model_->pInputPID[i].u16PID);
    return v;
  }
  // Searches the TS's programme chain and returns nullptr when the service is not in it. The
  // result points into the model's table, so clearing the model changes what it shows.
  const Input_TSProgram* Program(U16 sid) const {
    for (U16 i : Chain(Ts().u16ProgramIndex, Ts().u16ProgramNum, false))
      if (model_->pInputProgram[i].u16ServiceID == sid) return &model_->pInputProgram[i];
    return nullptr;
  }
  static std::string Text(const U8* b, U8 n) { return std::string(reinterpret_cast<const char*>(b), n); }

  // The model against libdvbpsi's view of the stream.
  void ExpectModelMatchesOracle() {
    // Decodes the packets last fed and compares chain by chain. Order counts too: programme k of
    // the model must be programme k of the PAT. A failed ASSERT leaves only this helper, and the
    // calling test goes on.
    const oracle::Decoded d = oracle::Decode(packets_);
    EXPECT_EQ(Ts().u16TransportStreamID, d.pat.tsid);
    ASSERT_EQ(Ts().u16ProgramNum, d.pat.programs.size());
    // Collects the PIDs that have a role, starting with PAT, CAT, NIT and SDT. Whatever is present
    // and not in this set is expected among the other PIDs.
    std::set<U16> named = {0, 1, 0x10, 0x11};
    size_t k = 0;
    for (U16 idx : Chain(Ts().u16ProgramIndex, Ts().u16ProgramNum, false)) {
      const Input_TSProgram& pr = model_->pInputProgram[idx];
      SCOPED_TRACE(pr.u16ServiceID);
      EXPECT_EQ(pr.u16ServiceID, d.pat.programs[k].first);
      EXPECT_EQ(pr.u16PMTPID, d.pat.programs[k].second);
      EXPECT_EQ(pr.u16NewPMTPID, pr.u16PMTPID);
      // The PMT PID is recorded before the absent-PMT exit below, so it counts as named either
      // way.
      named.insert(pr.u16PMTPID);
      ++k;
      const auto pm = d.pmts.find(pr.u16ServiceID);
      if (pm == d.pmts.end()) {  // its PMT PID does not occur
        EXPECT_EQ(pr.u16PCRIndex, 0xFFFF);
        EXPECT_EQ(pr.u16ESNumber, 0);
        continue;
      }
      const oracle::Pmt& m = pm->second;
      EXPECT_EQ(pr.u16PCRPID, m.pcr);
      EXPECT_EQ(pr.u16NewPCRPID, m.pcr);
      // A null PCR PID gets no PID record, so the index stays at 0xFFFF while the PID itself is
      // still stored.
      if (m.pcr == 0x1FFF) {
        EXPECT_EQ(pr.u16PCRIndex, 0xFFFF);
      } else {
        ASSERT_NE(pr.u16PCRIndex, 0xFFFF);
        EXPECT_EQ(model_->pInputPID[pr.u16PCRIndex].u16PID, m.pcr);
        EXPECT_EQ(model_->pInputPID[pr.u16PCRIndex].u8PIDType, PID_TYPE_PCRPID);
        named.insert(m.pcr);
      }
      EXPECT_EQ(pr.u8VersionNumber, m.version);
      EXPECT_EQ(Bytes(pr.aru8ProgramInfo, pr.aru8ProgramInfo + pr.u16ProgramInfoLength), m.loop);
      std::vector<oracle::Ca> ps;
      // The vectors are compared whole, so the order of the ECMs and any repeated entry have to
      // match as well.
      for (U16 e : Chain(pr.u16PSECMPIDIndex, pr.u16PSECMPIDNumber)) {
        EXPECT_EQ(model_->pInputPID[e].u8PIDType, PID_TYPE_PS_ECMPID);
        ps.push_back({model_->pInputPID[e].u16CASID, model_->pInputPID[e].u16PID});
        named.insert(model_->pInputPID[e].u16PID);
      }
      EXPECT_EQ(ps, m.ca);
      const auto es = Chain(pr.u16PIDIndex, pr.u16ESNumber);
      ASSERT_EQ(es.size(), m.es.size());
      for (size_t i = 0; i < es.size(); ++i) {
        const Input_TSPID& r = model_->pInputPID[es[i]];
        EXPECT_EQ(r.u8PIDType, PID_TYPE_ESPID);
        EXPECT_EQ(r.u8StreamType, m.es[i].type);
        EXPECT_EQ(r.u16PID, m.es[i].pid);
        EXPECT_EQ(r.u16NewPID, m.es[i].pid);
        named.insert(r.u16PID);
        const Bytes loop(r.aru8ESInfo, r.aru8ESInfo + r.u16ESInfoLength);
        if (m.es[i].loop.size() <= MAX_DESCRIPTOR_LENGTH) {
          EXPECT_EQ(loop, m.es[i].loop);
        } else {  // cut after the last whole descriptor that fits
          // Only the prefix is checked here; the exact cut length is tested with the scrambled
          // stream.
          EXPECT_TRUE(std::equal(loop.begin(), loop.end(), m.es[i].loop.begin()));
        }
        std::vector<oracle::Ca> ca;
        for (U16 e : Chain(r.u16ESECMPIDIndex, r.u16ESECMPIDNumber)) {
          EXPECT_EQ(model_->pInputPID[e].u8PIDType, PID_TYPE_ES_ECMPID);
          // An ES ECM record points back to the stream it belongs to.
          EXPECT_EQ(model_->pInputPID[e].u16PIDIndex, es[i]);
          ca.push_back({model_->pInputPID[e].u16CASID, model_->pInputPID[e].u16PID});
          named.insert(model_->pInputPID[e].u16PID);
        }
        EXPECT_EQ(ca, m.es[i].ca);
      }
      if (d.has_sdt) {
        // The SDT is searched for each programme of the model, so a service that the PAT does not
        // list is passed over.
        for (const oracle::Service& s : d.sdt.services) {
          if (s.sid != pr.u16ServiceID) continue;
          EXPECT_EQ(Text(pr.aru8ServiceName, pr.u8ServiceNameLen), s.name);
          EXPECT_EQ(Text(pr.aru8ServiceProvider, pr.u8ServiceProviderLen), s.provider);
          EXPECT_EQ(pr.u8ServiceType, s.type);
          EXPECT_EQ(pr.u8RunningStatus, s.running);
          EXPECT_EQ(pr.u8EITScheduleFlag, s.schedule);
        }
      }
    }
    if (d.has_sdt) {
      EXPECT_EQ(Ts().u16OriginalNetworkID, d.sdt.onid);
    }
    std::vector<oracle::Ca> emm;
    for (U16 e : Chain(Ts().u16EMMPIDIndex, Ts().u16EMMPIDNumber)) {
      EXPECT_EQ(model_->pInputPID[e].u8PIDType, PID_TYPE_EMMPID);
      emm.push_back({model_->pInputPID[e].u16CASID, model_->pInputPID[e].u16PID});
      named.insert(model_->pInputPID[e].u16PID);
    }
    EXPECT_EQ(emm, d.cat);
    // Other PIDs: present less named (and less the null PID).
    std::set<U16> present;
    // The set removes repeats and sorts, so the expected list is in ascending order. This has to
    // come last, after the chains above have filled the set of named PIDs.
    for (const Packet& p : packets_) present.insert(oracle::PidOf(p));
    std::vector<U16> other;
    for (U16 pid : present)
      if (named.count(pid) == 0 && pid != 0x1FFF) other.push_back(pid);
    EXPECT_EQ(OtherPids(), other);
  }

  TSInfo* model_ = nullptr;
  U16 ts_ = 0;
  std::vector<Packet> packets_;
  U8 buf_[ONE_SECTION_LENGTH] = {};
};

// ---- sections captured by the filter against libdvbpsi's ----

TEST_F(SiParse, FilterCapturesTheSectionsLibdvbpsiGathers) {
  struct Source {
    std::string file;
    uint16_t pid;
    // Limits how many sections are captured from one source; the large EIT schedule gets six.
    size_t max_sections;
  } sources[] = {{kTwo, 0x00, 9}, {kTwo, 0x10, 9}, {kTwo, 0x11, 9}, {kTwo, 0x1001, 9},
                 {kTables, 0x00, 9}, {kTables, 0x01, 9}, {kTables, 0x10, 9}, {kTables, 0x11, 9},
                 {kTables, 0x64, 9},
                 {Testdata("broadcast-fr.sdt.ts"), 0x11, 9}, {Testdata("broadcast-fr-schedule.eit.ts"), 0x12, 6}};
  for (const Source& s : sources) {
    SCOPED_TRACE(s.file + " PID " + std::to_string(s.pid));
    const auto packets = tsb::ReadTs(s.file);
    ASSERT_FALSE(packets.empty());
    const auto sections = oracle::RawSections(packets, s.pid);
    ASSERT_FALSE(sections.empty());
    Feed(packets, 20'000'000);
    static PIDINFO list;
    ASSERT_EQ(TSP_GetAllPIDInChannel(0, 0, &list), ZT_SUCCESS);
    // The filter is given table ID, section number and extension but no version, so another
    // section with the same three may be captured. The result therefore has to be one of the
    // gathered sections, not necessarily the one asked for.
    const std::set<Bytes> all(sections.begin(), sections.end());
    size_t taken = 0;
    for (size_t i = 0; i < sections.size() && taken < s.max_sections; ++i) {
      const Bytes& want = sections[i];
      if (want.size() > ONE_SECTION_LENGTH) continue;  // the filter takes none longer (EIT may be)
      ++taken;
      // Tune in a little before the packet where it starts: a PID carrying many tables
      // rejects the others, and 500 rejects end a capture.
      const size_t at = StartOf(packets, s.pid, want);
      ASSERT_NE(at, SIZE_MAX);
      // Rotates the stream without losing packets. For a section starting in packet 20 it begins
      // at packet 12, and packets 0 to 11 follow at the end. With a start at 8 or earlier nothing
      // moves.
      std::vector<Packet> from(packets.begin() + (at > 8 ? at - 8 : 0), packets.end());
      from.insert(from.end(), packets.begin(), packets.begin() + (at > 8 ? at - 8 : 0));
      rx::ts_scanners().set_source(0xFC, from, 1'000'000);  // slower than the unit reads: no unit lost
      // Bytes 3 and 4 hold the table ID extension: the transport stream ID, service ID or the
      // like, depending on the table.
      const uint16_t ext = static_cast<uint16_t>(want[3] << 8 | want[4]);
      hal::clear_syslog_capture();
      ASSERT_EQ(TSP_FilterPSI(0, 0, s.pid, want[0], want[6], ext, buf_, sizeof buf_), ZT_SUCCESS)
          << "section " << i << ", last messages: " << LastLogs();
      // The section's own length field decides how much of the buffer is compared, since the call
      // returns only a code.
      const Bytes got(buf_, buf_ + ((buf_[1] & 0x0F) << 8 | buf_[2]) + 3);
      EXPECT_EQ(all.count(got), 1u) << "section " << i;
    }
  }
}

TEST_F(SiParse, FilterFindsAnSdtThatAlwaysFollowsAShortSectionInItsPacket) {
  // Both sections share one packet and the pointer byte leads to the BAT. The SDT can be reached
  // only by stepping over the BAT, and waiting for a later packet would not help.
  const Bytes bat = tsb::Section(0x4A, 9, 0, 0, 0, Bytes{0xF0, 0x00, 0xF0, 0x00});
  const Bytes sdt = tsb::Sdt(1, 2, {{5, tsb::ServiceDescriptor(1, "P", "Packed")}});
  uint8_t cc = 0;
  const auto packets = tsb::Packetize(0x11, {{bat, sdt}}, cc);
  const auto sections = oracle::RawSections(packets, 0x11);
  // Confirms that the reference finds both sections, which makes index 1 below the SDT.
  ASSERT_EQ(sections.size(), 2u);
  Feed(packets);
  static PIDINFO list;
  ASSERT_EQ(TSP_GetAllPIDInChannel(0, 0, &list), ZT_SUCCESS);
  ASSERT_EQ(TSP_GetSDTSection(0, 0, 0x42, 0, buf_, sizeof buf_), ZT_SUCCESS);
  EXPECT_EQ(Bytes(buf_, buf_ + sdt.size()), sections[1]);
}

// ---- parsers against libdvbpsi's decoders ----

TEST_F(SiParse, ParsersAgreeWithLibdvbpsiOnEveryFixtureSection) {
  for (const std::string& file : {kTwo, kOne, kTables, Testdata("broadcast-fr.sdt.ts")}) {
    SCOPED_TRACE(file);
    const auto packets = tsb::ReadTs(file);
    const oracle::Decoded d = oracle::Decode(packets);
    auto pat = std::make_unique<PATTable_t>();
    // Each PAT section is compared with the whole decoded programme list, so this holds only for
    // fixtures whose PAT fits in one section.
    for (const Bytes& s : oracle::RawSections(packets, 0)) {
      ASSERT_EQ(SIP_ParsePAT(s.data(), static_cast<U16>(s.size()), pat.get()), ZT_SUCCESS);
      std::vector<std::pair<uint16_t, uint16_t>> got;
      for (U16 i = 0; i < pat->u16ProgramCount; ++i)
        got.emplace_back(pat->arstProgramInfo[i].u16ServiceId, pat->arstProgramInfo[i].u16PMTPid);
      EXPECT_EQ(got, d.pat.programs);
      EXPECT_EQ(pat->u16TransportStreamID, d.pat.tsid);
      EXPECT_EQ(pat->u8VersionNum, d.pat.version);
    }
    auto pmt = std::make_unique<PMTTable_t>();
    for (auto [program, pid] : d.pat.programs) {
      // A PMT PID that does not occur gives no sections and is skipped, so the lookup by programme
      // below is reached only when there is a PMT to compare.
      for (const Bytes& s : oracle::RawSections(packets, pid)) {
        ASSERT_EQ(SIP_ParsePMT(s.data(), static_cast<U16>(s.size()), pmt.get()), ZT_SUCCESS);
        const oracle::Pmt& m = d.pmts.at(program);
        EXPECT_EQ(pmt->u16ServiceId, m.program);
        EXPECT_EQ(pmt->u16PCRPID, m.pcr);
        ASSERT_EQ(pmt->u8EsNum, m.es.size());
        for (size_t i = 0; i < m.es.size(); ++i) {
          EXPECT_EQ(pmt->arstPMTESInfo[i].u8Type, m.es[i].type);
          EXPECT_EQ(pmt->arstPMTESInfo[i].u16Pid, m.es[i].pid);
          EXPECT_EQ(Bytes(pmt->arstPMTESInfo[i].aru8ESInfo,
                          pmt->arstPMTESInfo[i].aru8ESInfo + pmt->arstPMTESInfo[i].u16ESInfoLen),
                    m.es[i].loop);
        }
      }
    }
    auto sdt = std::make_unique<SDTTable_t>();
    // The services are gathered over the SDT sections and compared once at the end, because the
    // decoder returns them as one list.
    std::vector<oracle::Service> services;
    for (const Bytes& s : oracle::RawSections(packets, 0x11)) {
      // PID 0x11 also carries BATs and the SDTs of other streams; table ID 0x42 is the SDT of the
      // actual stream.
      if (s[0] != 0x42) continue;
      ASSERT_EQ(SIP_ParseSDT(s.data(), static_cast<U16>(s.size()), sdt.get()), ZT_SUCCESS);
      EXPECT_EQ(sdt->u16OriginalNetworkId, d.sdt.onid);
      EXPECT_EQ(sdt->u16TransportStreamID, d.sdt.tsid);
      for (U16 i = 0; i < sdt->u16ServiceNum; ++i) {
        const SDTProgramInfo_t& e = sdt->arstProgInfo[i];
        oracle::Service x{e.u16ServiceID, e.u8EITScheduleFlag != 0, e.u8EITPresentFollowingFlag != 0,
                          e.u8FreeCAMode != 0, e.u8RunningStatus};
        x.type = e.u8ServiceType;
        x.provider = Text(e.aru8ProviderName, e.u8ProviderNameLen);
        x.name = Text(e.aru8ServiceName, e.u8ServiceNameLen);
        x.other.assign(e.aru8OtherInfo, e.aru8OtherInfo + e.u16OtherInfoLen);
        services.push_back(x);
      }
    }
    ASSERT_TRUE(d.has_sdt);
    ASSERT_EQ(services.size(), d.sdt.services.size());
    for (size_t i = 0; i < services.size(); ++i) {
      const oracle::Service& a = services[i];
      const oracle::Service& b = d.sdt.services[i];
      // The parser keeps a place for a service without a service descriptor but leaves its ID at
      // 0. The remaining fields are not compared for such an entry.
      EXPECT_EQ(a.sid, b.has_service_descriptor ? b.sid : 0);
      if (!b.has_service_descriptor) continue;
      EXPECT_EQ(a.schedule, b.schedule);
      EXPECT_EQ(a.present, b.present);
      EXPECT_EQ(a.free_ca, b.free_ca);
      EXPECT_EQ(a.running, b.running);
      EXPECT_EQ(a.type, b.type);
      // The parser stores at most 32 bytes of a provider or service name, so the reference is cut
      // to the same length.
      EXPECT_EQ(a.provider, b.provider.substr(0, 32));
      EXPECT_EQ(a.name, b.name.substr(0, 32));
      EXPECT_EQ(a.other, b.other);
    }
  }
}

TEST_F(SiParse, CatAndCaDescriptorsAgreeWithLibdvbpsi) {
  const auto packets = ScrambledStream();
  const oracle::Decoded d = oracle::Decode(packets);
  ASSERT_TRUE(d.has_cat);
  // The stream has a single CAT section; at() throws if the reference finds none, so nothing is
  // read from an empty list.
  const Bytes cat_section = oracle::RawSections(packets, 1).at(0);
  CATTable_t cat;
  ASSERT_EQ(SIP_ParseCAT(cat_section.data(), static_cast<U16>(cat_section.size()), &cat), ZT_SUCCESS);
  std::vector<oracle::Ca> got;
  for (U16 i = 0; i < cat.u16CaSysNum; ++i) got.push_back({cat.arstCaInfo[i].u16CaSysID, cat.arstCaInfo[i].u16EmmPid});
  EXPECT_EQ(got, d.cat);
  const Bytes pmt_section = oracle::RawSections(packets, 0x100).at(0);
  auto pmt = std::make_unique<PMTTable_t>();
  ASSERT_EQ(SIP_ParsePMT(pmt_section.data(), static_cast<U16>(pmt_section.size()), pmt.get()), ZT_SUCCESS);
  const oracle::Pmt& m = d.pmts.at(1);
  got.clear();
  for (U8 i = 0; i < pmt->u8CaSysNum; ++i) got.push_back({pmt->arstCaInfo[i].u16CaSysID, pmt->arstCaInfo[i].u16EcmPid});
  EXPECT_EQ(got, m.ca);
  got.clear();
  // Entry 1 is the second stream, PID 0x102, the one with an ECM in its descriptor loop. The loop
  // is too long to be stored whole, yet its CA descriptor must still be found.
  for (U8 i = 0; i < pmt->arstPMTESInfo[1].u8CaSysNum; ++i)
    got.push_back({pmt->arstPMTESInfo[1].arstCaInfo[i].u16CaSysID, pmt->arstPMTESInfo[1].arstCaInfo[i].u16EcmPid});
  EXPECT_EQ(got, m.es[1].ca);
}

TEST_F(SiParse, BatAgreesWithLibdvbpsi) {
  const auto packets = tsb::ReadTs(kTables);
  const auto bats = oracle::DecodeBats(packets);
  ASSERT_FALSE(bats.empty());
  auto bat = std::make_unique<BATTable_t>();
  size_t compared = 0;
  for (const Bytes& s : oracle::RawSections(packets, 0x11)) {
    if (s[0] != 0x4A) continue;
    ASSERT_EQ(SIP_ParseBAT(s.data(), static_cast<U16>(s.size()), bat.get()), ZT_SUCCESS);
    // The reference tables are keyed by bouquet ID, so at() throws if the parser has read the
    // wrong ID.
    const oracle::Bat& b = bats.at(bat->u16BouquetId);
    EXPECT_EQ(bat->u8VersionNum, b.version);
    EXPECT_EQ(Bytes(bat->aru8BouquetInfo, bat->aru8BouquetInfo + bat->u16BouquetInfoLen), b.loop);
    std::vector<oracle::BatTs> ts;
    for (U16 i = 0; i < bat->u16TransportStreamNum; ++i) {
      const TSInfoStruct_t& e = bat->arstTSInfo[i];
      ts.push_back({e.u16TSID, e.u16OriginalNetId, Bytes(e.aru8Descriptors, e.aru8Descriptors + e.u16DescriptorsLen)});
    }
    EXPECT_EQ(ts, b.ts);
    ++compared;
  }
  // Makes sure the loop compared a section; with no BAT found it would pass without checking
  // anything.
  EXPECT_EQ(compared, 1u);
}

// ---- the SI parse of whole streams ----

TEST_F(SiParse, FixturesFillTheModelAsLibdvbpsiSeesThem) {
  // The tables-only file has to stay last, because the checks after the loop read the model it
  // leaves behind.
  for (const std::string& file : {kTwo, kOne, kTables}) {
    SCOPED_TRACE(file);
    // Clearing the model also resets the record behind ts_, so it is initialised again before each
    // parse. Without this, chains from the previous stream would mix with the new ones.
    TSP_ClearAllInputTSInfo(model_);
    TSP_InitInputTS(ts_, 0, model_);
    Feed(tsb::ReadTs(file), 300'000);
    ASSERT_EQ(Parse(), ZT_SUCCESS);
    ExpectModelMatchesOracle();
  }
  // The last was the tables-only fixture: three EMMs, three programmes without their PMT.
  EXPECT_EQ(Ts().u16EMMPIDNumber, 3);
  EXPECT_EQ(Ts().u16ProgramNum, 4);
  EXPECT_TRUE(Logged("u16ServiceID[20300],u16PMTPID[400] Not Exist"));
  EXPECT_FALSE(OtherPids().empty());
  // The NIT of the two-programme fixture, raw, as libdvbpsi gathers it.
  const auto nits = oracle::RawSections(tsb::ReadTs(kTwo), 0x10);
  TSP_ClearAllInputTSInfo(model_);
  TSP_InitInputTS(ts_, 0, model_);
  // The model holds the tables-only stream at this point, so the two-programme stream is parsed
  // again before its NIT is examined.
  Feed(tsb::ReadTs(kTwo), 300'000);
  ASSERT_EQ(Parse(), ZT_SUCCESS);
  ASSERT_NE(Ts().u16NITIndex, 0xFFFF);
  const TSTable& nit = model_->pInputTable[Ts().u16NITIndex];
  EXPECT_EQ(nit.u8TableType, TABLE_TYPE_NIT);
  // This NIT has one section, so its table record has no successor.
  EXPECT_EQ(nit.u16NextIndex, 0xFFFF);
  ASSERT_EQ(nits.size(), 1u);
  // The table record keeps the section as raw bytes, header and CRC included, and is compared over
  // the section's own length.
  EXPECT_EQ(Bytes(nit.aru8TableInfo, nit.aru8TableInfo + nits[0].size()), nits[0]);
  const Input_TSProgram* one = Program(0x0101);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(Text(one->aru8ServiceName, one->u8ServiceNameLen), "Zentor One");
}

TEST_F(SiParse, ScrambledStreamListsEcmsEmmsAndOtherPidsOnce) {
  Feed(ScrambledStream());
  ASSERT_EQ(Parse(), ZT_SUCCESS);
  ExpectModelMatchesOracle();
  EXPECT_EQ(OtherPids(), (std::vector<U16>{0x12, 0x14}));  // EIT and TDT; no EMM, ECM or PSI PID
  const Input_TSProgram* pr = Program(1);
  ASSERT_NE(pr, nullptr);
  EXPECT_EQ(pr->u16PCRPID, 0x1FFF);
  EXPECT_EQ(pr->u16PCRIndex, 0xFFFF);
  const Input_TSPID& es = model_->pInputPID[Chain(pr->u16PIDIndex, 2)[1]];
  // Six bytes and eight descriptors of 22 make 182. The ninth would bring the loop to 204, past
  // the limit of 188, so it is dropped whole.
  EXPECT_EQ(es.u16ESInfoLength, 6 + 8 * 22);  // cut after the last whole descriptor within 188
  EXPECT_TRUE(Logged("cut to 182"));

  hal::set_console_capture(true);
  hal::clear_console_capture();
  // The print function takes an index, which is the distance of the record from the start of the
  // programme table.
  PrintInProg(static_cast<U16>(pr - model_->pInputProgram), model_);
  PrintInEMM(Ts().u16EMMPIDIndex, model_);
  const std::string out = hal::console_capture();
  hal::set_console_capture(false);
  // The printout is decimal: PMT PID 0x100 appears as 256 and the null PCR PID 0x1FFF as 8191.
  EXPECT_NE(out.find("ServiceID[1] PMTPID[256] PCRPID[8191]"), std::string::npos) << out;
  EXPECT_NE(out.find("ServiceName:Coded"), std::string::npos);
  EXPECT_NE(out.find("PS ECM"), std::string::npos);
  EXPECT_NE(out.find("ES ECM"), std::string::npos);
  // The first EMM in the CAT, CA system 0x0B00 on PID 0x600, in decimal.
  EXPECT_NE(out.find("CASID[2816] PID[1536]"), std::string::npos);
}

TEST_F(SiParse, EdgeStreams) {
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::function<void(SiParse&)> check;
  };
  std::vector<Packet> many_no_pat;
  // One packet for each PID from 1 to 260, without PID 0. There is no PAT to start from, so the
  // parse has only the list of PIDs present.
  for (uint16_t pid = 1; pid <= 260; ++pid) {
    const auto p = Payload(pid);
    many_no_pat.insert(many_no_pat.end(), p.begin(), p.end());
  }
  const Case cases[] = {
      {"null packets only", {tsb::NullPacket()},
       [](SiParse& t) {
         EXPECT_EQ(t.Ts().u16ProgramNum, 0);
         EXPECT_EQ(t.Ts().u16OtherPIDNum, 0);
       }},
      {"no PID 0: up to 200 other PIDs, PSI PIDs among them", many_no_pat,
       [](SiParse& t) {
         const auto other = t.OtherPids();
         // Without a PAT the list stops at 200 entries. PIDs 1, 0x10 and 0x11 are listed like the
         // rest, as no table has given them a role.
         ASSERT_EQ(other.size(), 200u);
         EXPECT_EQ(other.front(), 1);
         EXPECT_EQ(other.back(), 200);
         EXPECT_TRUE(std::is_sorted(other.begin(), other.end()));
       }},
      {"absent PMT PID and an SDT service the PAT does not list",
       Concat({Pid(0, {tsb::Pat(5, {{1, 0x100}, {2, 0x200}})}), Pid(0x100, {tsb::Pmt(1, 0x101, {}, {{2, 0x101, {}}})}),
               Pid(0x11, {tsb::Sdt(5, 6, {{1, tsb::ServiceDescriptor(1, "P", "One")},
                                          {9, tsb::ServiceDescriptor(1, "P", "Stray")}})}),
               Payload(0x101)}),
       [](SiParse& t) {
         // The programme stays in the model with what the PAT says about it, while the parts that
         // would come from its PMT and SDT entry keep their empty values.
         const Input_TSProgram* two = t.Program(2);
         ASSERT_NE(two, nullptr);
         EXPECT_EQ(two->u16PMTPID, 0x200);
         EXPECT_EQ(two->u16PCRIndex, 0xFFFF);
         EXPECT_EQ(two->u16ESNumber, 0);
         EXPECT_EQ(two->u8ServiceNameLen, 0);
         EXPECT_TRUE(t.Logged("u16ServiceID[2],u16PMTPID[512] Not Exist"));
         EXPECT_EQ(Text(t.Program(1)->aru8ServiceName, t.Program(1)->u8ServiceNameLen), "One");
         // Service 9 appears only in the SDT, and an SDT entry does not create a programme.
         EXPECT_EQ(t.Ts().u16ProgramNum, 2);
         EXPECT_EQ(t.Ts().u16OriginalNetworkID, 6);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSP_ClearAllInputTSInfo(model_);
    TSP_InitInputTS(ts_, 0, model_);
    // Clearing the captured log makes sure a message found by a check comes from its own case.
    hal::clear_syslog_capture();
    Feed(c.packets);
    ASSERT_EQ(Parse(), ZT_SUCCESS);
    c.check(*this);
  }
}

TEST_F(SiParse, OtherPidsKeepRoomForTheEmmsInOneMergeRequest) {
  std::vector<Packet> packets = Concat({Pid(0, {tsb::Pat(5, {{1, 0x100}})}), Pid(0x100, {tsb::Pmt(1, 0x1FFF, {}, {})})});
  Bytes cat_loop;
  for (uint16_t i = 0; i < 5; ++i) {
    const Bytes d = tsb::CaDescriptor(0x0100, static_cast<uint16_t>(0x1000 + i));
    cat_loop.insert(cat_loop.end(), d.begin(), d.end());
  }
  const auto cat = Pid(1, {tsb::Cat(cat_loop)});
  packets.insert(packets.end(), cat.begin(), cat.end());
  // The 350 payload PIDs run from 0x200 to 0x35D, more than fit beside the EMMs in one list of
  // 300.
  for (uint16_t pid = 0x200; pid < 0x200 + 350; ++pid) {
    const auto p = Payload(pid);
    packets.insert(packets.end(), p.begin(), p.end());
  }
  Feed(packets, 20'000'000);
  ASSERT_EQ(Parse(), ZT_SUCCESS);
  const auto other = OtherPids();
  ASSERT_EQ(other.size(), 295u);  // 300 less the 5 EMMs
  EXPECT_EQ(other.front(), 0x200);
  // The lowest PIDs are kept: 295 of them, from 0x200 to 0x326.
  EXPECT_EQ(other.back(), 0x200 + 294);
  EXPECT_TRUE(Logged("Other PIDs cut to 295"));
  IndexInfoList l;
  // The shortened chain is within what the getter can list, so it can still be read back.
  EXPECT_EQ(TSP_GetInTSOtherPIDIndexList(ts_, model_, &l), ZT_SUCCESS);
}

TEST_F(SiParse, RefusedArgumentsAndFailedCaptures) {
  EXPECT_EQ(TSP_ParseSI(4, 0, 0, ts_, model_), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_ParseSI(0, 0, 4, ts_, model_), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_ParseSI(0, 0, 0, 1, model_), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_ParseSI(0, 0, 0, ts_, nullptr), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_SetInputNITInfo(0, model_, nullptr, 0), ZT_ERR_PARAMS);
  // The count itself is the first index past the table. The buffer is valid here, so only the
  // index can cause the refusal.
  EXPECT_EQ(TSP_SetInputNITInfo(0, model_, buf_, static_cast<U16>(model_->u32InputTableNumber)), ZT_ERR_PARAMS);
  // Counts past the records' arrays are refused before anything is read.
  auto pmt = std::make_unique<PMTTable_t>();
  pmt->u8EsNum = 1;
  // One more than the array holds. The programme index used below is a valid one, so the refusal
  // comes from this count.
  pmt->arstPMTESInfo[0].u8CaSysNum = MAX_CASYS_NUM_IN_PMT + 1;
  IndexInfoList progs;
  ASSERT_EQ(TSP_GetUnusedInputProgIndexList(&progs, model_, 1), ZT_SUCCESS);
  EXPECT_EQ(TSP_SetInputPMTInfo(progs.aru16IndexList[0], pmt.get(), model_), ZT_ERR_TSP_INPUT_PARAM);
  CATTable_t cat{};
  cat.u16CaSysNum = MAX_CASYS_NUM_IN_CAT + 1;
  EXPECT_EQ(TSP_SetInputCATInfo(ts_, &cat, model_), ZT_ERR_TSP_INPUT_PARAM);
  auto sdt = std::make_unique<SDTTable_t>();
  sdt->u16ServiceNum = MAX_PROGRAMS_NUM_IN_SDT + 1;
  EXPECT_EQ(TSP_SetInputSDTInfo(ts_, sdt.get(), model_), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_SetInputOtherPIDInfo(1, 0x100, model_), ZT_ERR_TSP_INPUT_PARAM);
  // A PAT whose CRC is wrong fails the whole parse with the filter's code.
  Bytes bad = tsb::Pat(1, {{1, 0x100}});
  // Flips one bit of the last CRC byte and leaves the rest of the PAT correct, so only the CRC
  // check can reject it.
  bad.back() ^= 1;
  Feed(Pid(0, {bad}));
  // The PAT is needed for everything after it, so its error ends the parse and is returned
  // unchanged instead of a general failure code.
  EXPECT_EQ(Parse(), ZT_ERR_TSP_CRC_ERROR);
  EXPECT_TRUE(Logged("TSP_GetPAT Error,enErrCode[00000809]"));
}

}  // namespace
