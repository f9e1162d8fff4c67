// Built sections read by libdvbpsi's decoders: the tables it decodes carry the record's fields.
#include <gtest/gtest.h>

#include <bitstream/mpeg/psi.h>
#include <bitstream/dvb/si.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../TSProcess/dvbpsi_oracle.h"
#include "sandbox.h"
#include "sip_records.h"

namespace {

using rec::Bytes;

// A failed build is reported with EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value. Only the len bytes the builder reported are split.
std::vector<Bytes> BuildAll(ztErrCode err, const std::vector<U8>& buf, U16 len) {
  EXPECT_EQ(err, ZT_SUCCESS);
  return rec::Split(buf.data(), len);
}

// T is deduced from the record and must match the builder's own record type, so one helper serves
// every table, and pairing a record with the wrong builder does not compile.
template <typename T>
std::vector<Bytes> Sections(ztErrCode (*fn)(const T*, U16, U8*, U16*), const T& t) {
  // 0xFFFF is the largest size the U16 parameter can carry, so no builder here is held back by a
  // smaller buffer than it could be given.
  std::vector<U8> buf(0xFFFF);
  U16 len = 0;
  const ztErrCode err = fn(&t, static_cast<U16>(buf.size()), buf.data(), &len);
  return BuildAll(err, buf, len);
}

std::string Str(const U8* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST(SipBuildDvbpsi, DecodersAgreeWithTheRecords) {
  // Two programmes, one with CA descriptors in its loops; CAT, multi-section SDT.
  auto pat = rec::Pat(2, 0x0777, 5);
  // The first number is the service id set on a PMT record below, the second the PID on which that
  // PMT is sent. Both must stay in step with the add calls.
  pat->arstProgramInfo[0] = {0x0101, 0x0100};
  pat->arstProgramInfo[1] = {0x0202, 0x0200};
  // The section comes to 16 + 350 + 305 + 5 + 43 = 719 bytes: 16 fixed, the programme loop, and 5
  // bytes plus descriptors for each stream.
  auto pmt1 = rec::Pmt(350, {300, 0, 38}, 6);
  pmt1->u16ServiceId = 0x0101;
  // The 6-byte descriptor and the 344 bytes after it add up to the 350 bytes the record already
  // declares, so the copy below needs no change of length.
  Bytes loop = tsb::CaDescriptor(0x0B00, 0x1770);  // a CA descriptor, then 344 private bytes
  const Bytes rest = rec::Fill(344, 3);
  loop.insert(loop.end(), rest.begin(), rest.end());
  std::memcpy(pmt1->aru8ProgInfo, loop.data(), loop.size());
  auto pmt2 = rec::Pmt(0, std::vector<size_t>(20, 4), 7);
  pmt2->u16ServiceId = 0x0202;
  auto cat = rec::Cat(32, 8);
  // An entry takes 5 header bytes, a service descriptor of 5 + 8 + 9 and 60 more, 87 in all. Forty
  // make 3480 bytes, far more than the 1009 entry bytes one section can hold.
  auto sdt = rec::Sdt(std::vector<rec::Svc>(40, rec::Svc{"provider", "a service", 60}), 9);

  std::vector<tsb::Packet> ts;
  // Packets are appended in call order, so the PAT comes ahead of the PMTs it points to.
  auto add = [&](U16 pid, const std::vector<Bytes>& s) {
    const auto p = tsb::Packetize(pid, s);
    ts.insert(ts.end(), p.begin(), p.end());
  };
  add(0x0000, Sections(SIP_ConstructPAT, *pat));
  add(0x0100, Sections(SIP_ConstructPMT, *pmt1));
  add(0x0200, Sections(SIP_ConstructPMT, *pmt2));
  add(0x0001, Sections(SIP_ConstructCAT, *cat));
  const auto sdt_sections = Sections(SIP_ConstructSDT, *sdt);
  // Without this check the test could pass on a single section and say nothing about joining
  // several.
  ASSERT_GT(sdt_sections.size(), 1u);
  add(0x0011, sdt_sections);

  const oracle::Decoded d = oracle::Decode(ts);
  EXPECT_EQ(d.pat.tsid, 0x0777);
  EXPECT_EQ(d.pat.version, 5);
  EXPECT_EQ(d.pat.programs, (std::vector<std::pair<uint16_t, uint16_t>>{{0x0101, 0x0100}, {0x0202, 0x0200}}));

  ASSERT_EQ(d.pmts.size(), 2u);
  for (const PMTTable_t* t : {pmt1.get(), pmt2.get()}) {
    SCOPED_TRACE(t->u16ServiceId);
    // The PMT is found by service id, not by position, so the order in which the decoder delivers
    // them does not matter. A missing id makes at() throw, which gtest reports as a failure.
    const oracle::Pmt& m = d.pmts.at(t->u16ServiceId);
    EXPECT_EQ(m.pcr, t->u16PCRPID);
    EXPECT_EQ(m.version, t->u8VersionNum);
    EXPECT_EQ(m.loop, Bytes(t->aru8ProgInfo, t->aru8ProgInfo + t->u16ProgInfoLen));
    // The count must match before the loop, which indexes both the decoded streams and the record
    // with the same i.
    ASSERT_EQ(m.es.size(), t->u8EsNum);
    for (size_t i = 0; i < m.es.size(); ++i) {
      const PMTESInfo_t& e = t->arstPMTESInfo[i];
      EXPECT_EQ(m.es[i].type, e.u8Type);
      EXPECT_EQ(m.es[i].pid, e.u16Pid);
      EXPECT_EQ(m.es[i].loop, Bytes(e.aru8ESInfo, e.aru8ESInfo + e.u16ESInfoLen));
    }
  }
  // The whole list is compared, so this also shows that none of the 344 private bytes was taken
  // for another CA descriptor.
  EXPECT_EQ(d.pmts.at(0x0101).ca, (std::vector<oracle::Ca>{{0x0B00, 0x1770}}));

  ASSERT_TRUE(d.has_cat);
  ASSERT_EQ(d.cat.size(), 32u);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(d.cat[i], (oracle::Ca{cat->arstCaInfo[i].u16CaSysID, cat->arstCaInfo[i].u16EmmPid}));

  ASSERT_TRUE(d.has_sdt);
  EXPECT_EQ(d.sdt.tsid, sdt->u16TransportStreamID);
  EXPECT_EQ(d.sdt.onid, sdt->u16OriginalNetworkId);
  EXPECT_EQ(d.sdt.version, sdt->u8VersionNum);
  // This is the total over all SDT sections. The loop below then relies on services keeping the
  // record's order across section boundaries.
  ASSERT_EQ(d.sdt.services.size(), sdt->u16ServiceNum);
  for (size_t i = 0; i < d.sdt.services.size(); ++i) {
    const oracle::Service& s = d.sdt.services[i];
    const SDTProgramInfo_t& p = sdt->arstProgInfo[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(s.sid, p.u16ServiceID);
    // The record keeps flags as numbers, so they are reduced to true or false before comparing,
    // while the running status is compared as a value.
    EXPECT_EQ(s.schedule, p.u8EITScheduleFlag != 0);
    EXPECT_EQ(s.present, p.u8EITPresentFollowingFlag != 0);
    EXPECT_EQ(s.free_ca, p.u8FreeCAMode != 0);
    EXPECT_EQ(s.running, p.u8RunningStatus);
    EXPECT_TRUE(s.has_service_descriptor);
    EXPECT_EQ(s.type, p.u8ServiceType);
    EXPECT_EQ(s.provider, Str(p.aru8ProviderName, p.u8ProviderNameLen));
    EXPECT_EQ(s.name, Str(p.aru8ServiceName, p.u8ServiceNameLen));
    EXPECT_EQ(s.other, Bytes(p.aru8OtherInfo, p.aru8OtherInfo + p.u16OtherInfoLen));
  }
}

TEST(SipBuildDvbpsi, MultiSectionBatAgrees) {
  // With 16 fixed and 900 bouquet bytes, section 0 has 108 of its 1024 bytes left, too few for one
  // entry of 6 + 120 = 126. Later sections hold at most 8 entries (1008 bytes), so 60 entries need
  // at least 9 sections.
  auto bat = rec::Bat(900, std::vector<size_t>(60, 120), 12);
  const auto sections = Sections(SIP_ConstructBAT, *bat);
  ASSERT_GT(sections.size(), 2u);
  const auto bats = oracle::DecodeBats(tsb::Packetize(0x0011, sections));
  // All sections must come together as one table under the bouquet id.
  ASSERT_EQ(bats.count(bat->u16BouquetId), 1u);
  const oracle::Bat& b = bats.at(bat->u16BouquetId);
  EXPECT_EQ(b.version, 12);
  EXPECT_EQ(b.loop, Bytes(bat->aru8BouquetInfo, bat->aru8BouquetInfo + bat->u16BouquetInfoLen));
  ASSERT_EQ(b.ts.size(), bat->u16TransportStreamNum);
  for (size_t i = 0; i < b.ts.size(); ++i) {
    const TSInfoStruct_t& t = bat->arstTSInfo[i];
    EXPECT_EQ(b.ts[i], (oracle::BatTs{t.u16TSID, t.u16OriginalNetId,
                                      Bytes(t.aru8Descriptors, t.aru8Descriptors + t.u16DescriptorsLen)}));
  }
}

}  // namespace

// ---- every built section valid for biTStream's validators and for tshark ----

struct Built {
  // Several tables may share a PID: the PATs all use 0x0000, the SDTs and BATs 0x0011.
  U16 pid;
  std::vector<Bytes> sections;
};

// The shapes run from empty tables to full ones, and both tests below build them afresh. The
// larger PMT takes 16 + 350 + 305 + 305 + 47 = 1023 bytes, one under the limit.
std::vector<Built> Tables() {
  std::vector<Built> out;
  for (int n : {0, 1, 200}) out.push_back({0x0000, Sections(SIP_ConstructPAT, *rec::Pat(n))});
  for (int n : {0, 3, 32}) out.push_back({0x0001, Sections(SIP_ConstructCAT, *rec::Cat(n))});
  out.push_back({0x0100, Sections(SIP_ConstructPMT, *rec::Pmt(0, {0, 0}))});
  out.push_back({0x0101, Sections(SIP_ConstructPMT, *rec::Pmt(350, {300, 300, 42}))});
  out.push_back({0x0102, Sections(SIP_ConstructPMT, *rec::Pmt(10, std::vector<size_t>(150, 0)))});
  out.push_back({0x0011, Sections(SIP_ConstructSDT, *rec::Sdt({{}, {"", "n", 0}}))});
  // Each entry takes 218 bytes, so four fit in a section and 100 services need 25 sections.
  out.push_back(
      {0x0011, Sections(SIP_ConstructSDT, *rec::Sdt(std::vector<rec::Svc>(100, rec::Svc{"prov", "name", 200})))});
  out.push_back({0x0011, Sections(SIP_ConstructOtherSDT, *rec::Sdt({{"p", "s", 12}}))});
  out.push_back({0x0011, Sections(SIP_ConstructBAT, *rec::Bat(1000, std::vector<size_t>(40, 300)))});
  return out;
}

TEST(SipBuildDvbpsi, BitstreamValidatesEverySection) {
  for (const Built& b : Tables())
    for (const Bytes& s : b.sections) {
      SCOPED_TRACE(testing::Message() << "table_id " << int(s[0]) << " section " << int(s[6]));
      EXPECT_TRUE(psi_validate(s.data()));
      EXPECT_TRUE(psi_check_crc(s.data()));
      // The table_id picks the validator for the table's own layout, on top of the generic checks
      // above. A table type added to Tables() needs a case here, or the default fails.
      switch (s[0]) {
        case 0x00: EXPECT_TRUE(pat_validate(s.data())); break;
        case 0x01: EXPECT_TRUE(cat_validate(s.data())); break;
        case 0x02: EXPECT_TRUE(pmt_validate(s.data())); break;
        case 0x42:
        case 0x46: EXPECT_TRUE(sdt_validate(s.data())); break;
        case 0x4A: EXPECT_TRUE(bat_validate(s.data())); break;
        default: ADD_FAILURE();
      }
    }
}

TEST(SipBuildDvbpsi, TsharkFindsEveryCrcGood) {
  if (!std::filesystem::exists("/usr/bin/tshark")) GTEST_SKIP() << "tshark not installed";
  size_t sections = 0;
  const std::string file = zt_test::sandbox() + "/built.ts";
  {
    // The enclosing block closes the stream, and so flushes it, before tshark opens the file.
    std::ofstream out(file, std::ios::binary);
    // The continuity counter belongs to the PID, not to the table, so tables on the same PID share
    // one entry. A PID seen for the first time starts at 0.
    std::map<U16, uint8_t> cc;
    for (const Built& b : Tables()) {
      std::vector<std::vector<Bytes>> groups;
      for (const Bytes& s : b.sections) groups.push_back({s});
      sections += b.sections.size();
      for (const tsb::Packet& p : tsb::Packetize(b.pid, groups, cc[b.pid]))
        out.write(reinterpret_cast<const char*>(p.data()), p.size());
    }
  }
  std::string text;
  // CRC checking is switched on by the preference. With occurrence=a a packet line lists every CRC
  // status it has, separated by commas, and tabs separate the three fields.
  ASSERT_TRUE(zt_test::run_program({"/usr/bin/tshark", "-r", file, "-o", "mpeg_sect.verify_crc:TRUE", "-T", "fields",
                                    "-E", "occurrence=a", "-e", "mpeg_sect.crc.status", "-e", "_ws.malformed",
                                    "-e", "_ws.expert.severity"},
                                   text));
  std::istringstream in(text);
  std::string line;
  size_t good = 0;
  while (std::getline(in, line)) {
    // Only the first two columns are checked; the severity appears in the failure message through
    // the whole line.
    std::istringstream l(line);
    std::string status, malformed;
    std::getline(l, status, '\t');
    std::getline(l, malformed, '\t');
    EXPECT_TRUE(malformed.empty()) << line;
    std::istringstream st(status);
    // A status of "1,1" counts two sections; an empty one, from a packet where no section ends,
    // counts none.
    for (std::string v; std::getline(st, v, ',');) {
      EXPECT_EQ(v, "1") << line;  // 1: good
      ++good;
    }
  }
  // The count catches sections tshark never reported, which would otherwise leave no bad status
  // behind.
  EXPECT_EQ(good, sections);
}
