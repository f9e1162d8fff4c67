// The section parsers on built sections: limits, cuts, and sections whose lengths lie.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "SIprocess/sip.h"
#include "../TSProcess/ts_build.h"

namespace {

using tsb::Bytes;

// The wrappers pass the whole buffer size as the length, so the section and its buffer end
// together. Cases that need a shorter length or a null pointer call the SIP_Parse functions
// directly.
ztErrCode Pat(const Bytes& s, PATTable_t& t) { return SIP_ParsePAT(s.data(), static_cast<U16>(s.size()), &t); }
ztErrCode Pmt(const Bytes& s, PMTTable_t& t) { return SIP_ParsePMT(s.data(), static_cast<U16>(s.size()), &t); }
ztErrCode Cat(const Bytes& s, CATTable_t& t) { return SIP_ParseCAT(s.data(), static_cast<U16>(s.size()), &t); }
ztErrCode Sdt(const Bytes& s, SDTTable_t& t) { return SIP_ParseSDT(s.data(), static_cast<U16>(s.size()), &t); }

// Starts with the network entry, programme 0 on PID 0x10, and adds n services after it, so
// Programs(200) holds 201 entries. Service i has PMT PID 0x100 + i, which lets a check work out
// the expected value from the index.
std::vector<std::pair<uint16_t, uint16_t>> Programs(int n) {
  std::vector<std::pair<uint16_t, uint16_t>> v = {{0, 0x10}};
  for (int i = 1; i <= n; ++i) v.emplace_back(static_cast<uint16_t>(i), static_cast<uint16_t>(0x100 + i));
  return v;
}
// Each CA descriptor takes 6 bytes, so n of them give a loop of 6 * n bytes. System id and PID
// both rise with i, so a swapped or shifted entry shows up in the checks.
Bytes CaLoop(int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) {
    const Bytes d = tsb::CaDescriptor(static_cast<uint16_t>(0x0100 + i), static_cast<uint16_t>(0x1800 + i));
    b.insert(b.end(), d.begin(), d.end());
  }
  return b;
}
// The size must be at least 2, as whole - 2 would wrap around below that.
Bytes Other(size_t whole) {  // one private descriptor of this size, header included
  return tsb::Descriptor(0x80, Bytes(whole - 2, 0x5A));
}

// One set of records serves all cases and is not cleared between them. A case must therefore parse
// into a record before it reads a field, or it sees what an earlier case left there.
struct Tables {
  PATTable_t pat;
  PMTTable_t pmt;
  CATTable_t cat;
  SDTTable_t sdt;
  BATTable_t bat;
};

// The name goes into the failure trace; check gets the shared records and makes its own
// expectations.
struct Case {
  const char* name;
  std::function<void(Tables&)> check;
};

// Runs the cases in order. A failed ASSERT inside a case returns from that lambda alone, so the
// cases after it still run.
TEST(SipParse, EdgeCases) {
  auto t = std::make_unique<Tables>();
  const Case cases[] = {
      {"PAT with only the network entry",
       [](Tables& t) {
         // Programs(0) still writes the programme 0 entry, so a count of 0 shows that this entry
         // is not taken for a service.
         EXPECT_EQ(Pat(tsb::Pat(9, Programs(0)), t.pat), ZT_SUCCESS);
         EXPECT_EQ(t.pat.u16ProgramCount, 0);
         EXPECT_EQ(t.pat.u16TransportStreamID, 9);
       }},
      {"PAT of 200 programmes fits, 201 fail",
       [](Tables& t) {
         // The network entry comes on top of the 200 services and must not use up one of the 200
         // places.
         EXPECT_EQ(Pat(tsb::Pat(1, Programs(200), 5), t.pat), ZT_SUCCESS);
         EXPECT_EQ(t.pat.u16ProgramCount, 200);
         EXPECT_EQ(t.pat.u8VersionNum, 5);
         EXPECT_EQ(t.pat.arstProgramInfo[199].u16ServiceId, 200);
         EXPECT_EQ(t.pat.arstProgramInfo[199].u16PMTPid, 0x100 + 200);
         EXPECT_EQ(Pat(tsb::Pat(1, Programs(201)), t.pat), ZT_ERR_SIP_ERROR_BAD_PARAM);
         // The record already held 200 before the failing call, so this shows that the count does
         // not go past the array, not that the call wrote it.
         EXPECT_EQ(t.pat.u16ProgramCount, 200);
       }},
      {"PMT PCR PID 0x1FFF is kept",
       [](Tables& t) {
         // 0x1FFF in the PCR field means that the programme has no PCR. The parser has to hand it
         // on as it is and not refuse it as a bad PID.
         EXPECT_EQ(Pmt(tsb::Pmt(3, 0x1FFF, {}, {{2, 0x100, {}}}), t.pmt), ZT_SUCCESS);
         EXPECT_EQ(t.pmt.u16PCRPID, 0x1FFF);
         EXPECT_EQ(t.pmt.u16ServiceId, 3);
         EXPECT_EQ(t.pmt.u8EsNum, 1);
       }},
      {"PMT ES with 20 CA descriptors fits, 21 fail",
       [](Tables& t) {
         // The programme loop and the ES loop are counted apart: 2 systems in one, 20 in the
         // other. The 20 descriptors of 6 bytes give the 120 checked below.
         EXPECT_EQ(Pmt(tsb::Pmt(3, 0x100, CaLoop(2), {{2, 0x100, CaLoop(20)}}), t.pmt), ZT_SUCCESS);
         EXPECT_EQ(t.pmt.u8CaSysNum, 2);
         EXPECT_EQ(t.pmt.arstCaInfo[1].u16CaSysID, 0x0101);
         EXPECT_EQ(t.pmt.arstPMTESInfo[0].u8CaSysNum, 20);
         EXPECT_EQ(t.pmt.arstPMTESInfo[0].arstCaInfo[19].u16EcmPid, 0x1800 + 19);
         EXPECT_EQ(t.pmt.arstPMTESInfo[0].u16ESInfoLen, 120);
         // 21 descriptors are 126 bytes, far below the loop sizes refused in the next case, so it
         // is the number of CA entries that fails here. The line below shows the same limit for
         // the programme loop.
         EXPECT_EQ(Pmt(tsb::Pmt(3, 0x100, {}, {{2, 0x100, CaLoop(21)}}), t.pmt), ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
         EXPECT_EQ(Pmt(tsb::Pmt(3, 0x100, CaLoop(21), {}), t.pmt), ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
       }},
      {"PMT loops over their record limits",
       [](Tables& t) {
         EXPECT_EQ(Pmt(tsb::Pmt(3, 0x100, Other(351), {}), t.pmt), ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
         EXPECT_EQ(Pmt(tsb::Pmt(3, 0x100, Other(350), {}), t.pmt), ZT_SUCCESS);
         EXPECT_EQ(Pmt(tsb::Pmt(3, 0x100, {}, {{2, 0x100, Other(301)}}), t.pmt), ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
       }},
      {"PMT ES entry crossing the section end is dropped",
       [](Tables& t) {
         Bytes s = tsb::Pmt(3, 0x100, {}, {{2, 0x100, {}}, {4, 0x101, Other(6)}});
         // Offset 21 is the low byte of the second length: 8 header bytes, 4 for PCR PID and
         // programme_info_length, 5 for the first ES entry, then 4 into the second. The CRC is not
         // rebuilt after the change, so the expected success also means that the parser does not
         // verify it.
         s[12 + 5 + 4] = 7;  // second ES_info_length: 7 > the 6 bytes before the CRC
         EXPECT_EQ(Pmt(s, t.pmt), ZT_SUCCESS);
         EXPECT_EQ(t.pmt.u8EsNum, 1);
       }},
      {"CA descriptors: private ones between are passed over, short ones skipped",
       [](Tables& t) {
         // The loop is a CA descriptor, a private one, a CA descriptor with 3 body bytes where
         // system id and PID need 4, and a last good one. The parser must step over both middle
         // ones by their length to reach 0x0500.
         Bytes loop = tsb::CaDescriptor(0x0B00, 0x1FF0);
         const Bytes priv = Other(7), short_ca = tsb::Descriptor(0x09, {0x01, 0x02, 0x03}),
                     second = tsb::CaDescriptor(0x0500, 0x0020);
         for (const Bytes* b : {&priv, &short_ca, &second}) loop.insert(loop.end(), b->begin(), b->end());
         EXPECT_EQ(Cat(tsb::Cat(loop), t.cat), ZT_SUCCESS);
         ASSERT_EQ(t.cat.u16CaSysNum, 2);
         EXPECT_EQ(t.cat.arstCaInfo[0].u16CaSysID, 0x0B00);
         EXPECT_EQ(t.cat.arstCaInfo[0].u16EmmPid, 0x1FF0);
         EXPECT_EQ(t.cat.arstCaInfo[1].u16CaSysID, 0x0500);
         EXPECT_EQ(t.cat.arstCaInfo[1].u16EmmPid, 0x0020);
         EXPECT_EQ(Cat(tsb::Cat(CaLoop(33)), t.cat), ZT_ERR_SIP_ERROR_BAD_PARAM);
         // The record held 2 systems before this call, so the 32 come from the failing parse
         // itself: it fills the array and then reports the error. A caller must not take the
         // contents as untouched after a failure.
         EXPECT_EQ(t.cat.u16CaSysNum, 32);
         U16 ids[20], pids[20];
         EXPECT_EQ(SIP_FindCADescriptor(loop.data(), static_cast<U16>(loop.size()), ids, pids), 2);
         // With one byte less the last descriptor no longer fits in the loop and is dropped, which
         // leaves the first.
         EXPECT_EQ(SIP_FindCADescriptor(loop.data(), static_cast<U16>(loop.size() - 1), ids, pids), 1);
         const Bytes many = CaLoop(25);
         // The return value counts the descriptors found and can exceed the 20 entries of the
         // arrays, so a caller has to bound its own reads by the array size.
         EXPECT_EQ(SIP_FindCADescriptor(many.data(), static_cast<U16>(many.size()), ids, pids), 25);
         EXPECT_EQ(SIP_FindCADescriptor(nullptr, 4, ids, pids), 0);
       }},
      {"SDT provider name of 40 bytes is cut to 32, the service name still read",
       [](Tables& t) {
         const std::string prov(40, 'p');
         // The service name starts after all 40 provider bytes. Stepping on by the cut length of
         // 32 would read the name's length out of the remaining p characters.
         EXPECT_EQ(Sdt(tsb::Sdt(1, 2, {{7, tsb::ServiceDescriptor(0x19, prov, "Name")}}), t.sdt), ZT_SUCCESS);
         const SDTProgramInfo_t& e = t.sdt.arstProgInfo[0];
         EXPECT_EQ(e.u8ProviderNameLen, 32);
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.aru8ProviderName), 32), prov.substr(0, 32));
         EXPECT_EQ(e.u8ServiceNameLen, 4);
         // Read up to a zero byte, so this also expects a terminator after the 4 characters. The
         // provider name above is compared with an explicit length.
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.aru8ServiceName)), "Name");
         EXPECT_EQ(e.u8ServiceType, 0x19);
         EXPECT_EQ(e.u16ServiceID, 7);
         EXPECT_EQ(e.u8EITScheduleFlag, 1);
         EXPECT_EQ(e.u8EITPresentFollowingFlag, 0);
         EXPECT_EQ(e.u8RunningStatus, 4);
         EXPECT_EQ(t.sdt.u16OriginalNetworkId, 2);
         EXPECT_EQ(t.sdt.u8VersionNum, 1);
       }},
      {"SDT other descriptors: 255 bytes fit, 256 fail",
       [](Tables& t) {
         Bytes loop = Other(200);
         const Bytes more = Other(55);
         loop.insert(loop.end(), more.begin(), more.end());
         EXPECT_EQ(Sdt(tsb::Sdt(1, 2, {{7, loop}}), t.sdt), ZT_SUCCESS);
         EXPECT_EQ(t.sdt.arstProgInfo[0].u16OtherInfoLen, 255);
         // Index 200 is the tag of the second descriptor, so the descriptors are stored back to
         // back with their headers.
         EXPECT_EQ(t.sdt.arstProgInfo[0].aru8OtherInfo[200], 0x80);
         loop = Other(200);
         const Bytes one_more = Other(56);
         loop.insert(loop.end(), one_more.begin(), one_more.end());
         EXPECT_EQ(Sdt(tsb::Sdt(1, 2, {{7, loop}}), t.sdt), ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
       }},
      {"SDT service without service descriptor is counted with id 0",
       [](Tables& t) {
         // The id is taken over together with a service descriptor. Service 7 has none, yet it
         // keeps its place with id 0, so service 8 lands at index 1.
         EXPECT_EQ(Sdt(tsb::Sdt(1, 2, {{7, Other(5)}, {8, tsb::ServiceDescriptor(1, "", "B")}}), t.sdt), ZT_SUCCESS);
         EXPECT_EQ(t.sdt.u16ServiceNum, 2);
         EXPECT_EQ(t.sdt.arstProgInfo[0].u16ServiceID, 0);
         EXPECT_EQ(t.sdt.arstProgInfo[0].u16OtherInfoLen, 5);
         EXPECT_EQ(t.sdt.arstProgInfo[1].u16ServiceID, 8);
       }},
      {"SDT of more than 100 services keeps 100",
       [](Tables& t) {
         std::vector<tsb::Service> v;
         for (uint16_t i = 1; i <= 120; ++i) v.push_back({i, {}});
         // Unlike the PAT, too many services are no error here: the first 100 are kept and the
         // call succeeds.
         EXPECT_EQ(Sdt(tsb::Sdt(1, 2, v), t.sdt), ZT_SUCCESS);
         EXPECT_EQ(t.sdt.u16ServiceNum, 100);
       }},
      {"SDT service descriptor whose names run past it is dropped",
       [](Tables& t) {
         Bytes d = tsb::ServiceDescriptor(1, "Prov", "Name");
         // Byte 3 follows tag, length and service type. The descriptor has 11 body bytes, so a
         // provider name of 40 cannot fit.
         d[3] = 40;  // provider length past the descriptor
         EXPECT_EQ(Sdt(tsb::Sdt(1, 2, {{7, d}}), t.sdt), ZT_SUCCESS);
         EXPECT_EQ(t.sdt.u16ServiceNum, 1);
         EXPECT_EQ(t.sdt.arstProgInfo[0].u16ServiceID, 0);
         EXPECT_EQ(t.sdt.arstProgInfo[0].u8ProviderNameLen, 0);
       }},
      {"sections that do not fit their buffer, the 1024-byte limit or their own header",
       [](Tables& t) {
         const Bytes pat = tsb::Pat(1, Programs(2));
         EXPECT_EQ(SIP_ParsePAT(pat.data(), static_cast<U16>(pat.size() - 1), &t.pat), ZT_ERR_SIP_ERROR_BAD_PARAM);
         // Two bytes do not even hold the 3-byte start of a section, so section_length cannot be
         // read.
         EXPECT_EQ(SIP_ParsePAT(pat.data(), 2, &t.pat), ZT_ERR_SIP_ERROR_BAD_PARAM);
         const Bytes tiny = tsb::Section(0x02, 1, 0, 0, 0, {0xE1});  // no room for PCR and loop length
         EXPECT_EQ(Pmt(tiny, t.pmt), ZT_ERR_SIP_ERROR_BAD_PARAM);
         // 1030 body bytes and 12 of header and CRC make 1042, above the 1024 limit.
         Bytes big = tsb::Section(0x42, 1, 0, 0, 0, Bytes(1030, 0xFF));
         big[8] = big[9] = 0;
         EXPECT_EQ(Sdt(big, t.sdt), ZT_SUCCESS);  // the SDT has no 1024-byte limit
         // Gives the same bytes the table_id of a PAT, so that a wrong table_id is not the reason
         // for the refusal.
         big[0] = 0x00;
         EXPECT_EQ(Pat(big, t.pat), ZT_ERR_SIP_ERROR_BAD_PARAM);
         EXPECT_EQ(SIP_ParsePAT(nullptr, 10, &t.pat), ZT_ERR_SIP_ERROR_BAD_PARAM);
         EXPECT_EQ(SIP_ParseSDT(pat.data(), 10, nullptr), ZT_ERR_SIP_ERROR_BAD_PARAM);
       }},
      {"BAT loops",
       [](Tables& t) {
         Bytes body;
         tsb::Put12(body, 4);
         const Bytes bq = Other(4);
         body.insert(body.end(), bq.begin(), bq.end());
         // Two transport stream entries of 6 bytes each, plus the 3 descriptor bytes that the
         // second one announces and that are appended after the loop.
         tsb::Put12(body, 2 * 6 + 3);
         for (uint16_t ts : {0x10, 0x11}) {
           tsb::Put16(body, ts);
           tsb::Put16(body, 0x20);
           tsb::Put12(body, ts == 0x11 ? 3 : 0);
         }
         body.insert(body.end(), {0x80, 0x01, 0x00});
         const Bytes s = tsb::Section(0x4A, 0x3001, 2, 0, 0, body);
         EXPECT_EQ(SIP_ParseBAT(s.data(), static_cast<U16>(s.size()), &t.bat), ZT_SUCCESS);
         EXPECT_EQ(t.bat.u16BouquetId, 0x3001);
         EXPECT_EQ(t.bat.u16BouquetInfoLen, 4);
         EXPECT_EQ(t.bat.u16TransportStreamNum, 2);
         EXPECT_EQ(t.bat.arstTSInfo[1].u16TSID, 0x11);
         EXPECT_EQ(t.bat.arstTSInfo[1].u16DescriptorsLen, 3);
         EXPECT_EQ(t.bat.u8VersionNum, 2);
         Bytes over = s;
         // The low 4 bits of byte 8 and byte 9 form the length: 0x3E9 = 1001. That also runs past
         // the end of this short section, but the expected code is the one for the record limit.
         over[8] = 0xF3, over[9] = 0xE9;  // bouquet loop 1001
         EXPECT_EQ(SIP_ParseBAT(over.data(), static_cast<U16>(over.size()), &t.bat), ZT_ERR_SIP_ERROR_OUT_OF_RANGE);
       }},
      {"the NIT placeholder touches nothing",
       [](Tables&) {
         auto nit = std::make_unique<NITTable_t>();
         // The pattern makes a write visible: a parser that cleared or filled the network id would
         // change 0x7777.
         std::memset(nit.get(), 0x77, sizeof *nit);
         const Bytes s = tsb::Section(0x40, 1, 0, 0, 0, {0xF0, 0x00, 0xF0, 0x00});
         EXPECT_EQ(SIP_ParseNIT(s.data(), 1024, nit.get()), ZT_SUCCESS);
         EXPECT_EQ(nit->u16NetworkID, 0x7777);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(*t);
  }
}

}  // namespace
