// Table records for the builder tests, sized at and around their limits, and the sections a
// builder writes cut apart by their own section_length.
#pragma once
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SIprocess/sip_build.h"

namespace rec {

using Bytes = std::vector<U8>;

// Descriptors are added until n bytes are reached. Example: Fill(300) writes a body of 200 (202
// bytes with its header), then one of 96 for the remaining 98.
inline Bytes Fill(size_t n, U8 seed) {  // well-formed private descriptors (tag 0x80+) of n bytes in all
  Bytes b;
  while (b.size() < n) {
    const size_t left = n - b.size();
    // A body must fit the one-byte length, so from 257 bytes left on it is set to 200. At least 55
    // bytes then remain, so a 1-byte tail arises for n = 1 alone. For left < 2 the value is not
    // used.
    const size_t body = left - 2 >= 255 ? 200 : (left < 2 ? 0 : left - 2);
    if (left < 2) {  // never leave a 1-byte tail: the caller picks even splits
      b.push_back(0);
      continue;
    }
    // The mask keeps the tag within 0x80 to 0xBF, clear of the CA and service descriptor tags.
    b.push_back(static_cast<U8>(0x80 + (seed & 0x3F)));
    b.push_back(static_cast<U8>(body));
    for (size_t i = 0; i < body; ++i) b.push_back(static_cast<U8>(seed + i));
  }
  return b;
}

// Copies at most cap bytes of b (nothing for an empty b).
inline void Put(U8* dst, const Bytes& b, size_t cap) {
  // An empty vector may return a null data pointer, which memcpy does not allow even for zero
  // bytes.
  if (!b.empty()) std::memcpy(dst, b.data(), std::min(b.size(), cap));
}

// The count is stored as asked, even above the array size, while the loop stops at the array's
// end. That gives a builder a record whose count is over the limit. Ids run 1, 4, 7 and PIDs
// 0x1FFF, 0x1FFE, 0x1FFD, so each entry can be told apart.
inline std::unique_ptr<PATTable_t> Pat(int programs, U16 tsid = 0x1234, U8 version = 7) {
  auto t = std::make_unique<PATTable_t>();
  std::memset(t.get(), 0, sizeof *t);
  t->u16TransportStreamID = tsid;
  t->u8VersionNum = version;
  t->u16ProgramCount = static_cast<U16>(programs);
  for (int i = 0; i < programs && i < MAX_PROGRAMS_NUMBER_IN_PAT; ++i)
    t->arstProgramInfo[i] = {static_cast<U16>(1 + i * 3), static_cast<U16>(0x1FFF - i)};
  return t;
}

// A PMT with the given programme-info and per-ES descriptor lengths.
inline std::unique_ptr<PMTTable_t> Pmt(size_t prog_info, const std::vector<size_t>& es_info, U8 version = 31) {
  auto t = std::make_unique<PMTTable_t>();
  std::memset(t.get(), 0, sizeof *t);
  t->u16ServiceId = 0xBEEF;
  t->u16PCRPID = 0x1FFE;
  t->u8VersionNum = version;
  // The length field takes the requested size while Put below stops at the array's end, so a
  // length over the limit can be set without writing outside the record.
  t->u16ProgInfoLen = static_cast<U16>(prog_info);
  const Bytes pi = Fill(prog_info, 1);
  Put(t->aru8ProgInfo, pi, sizeof t->aru8ProgInfo);
  t->u8EsNum = static_cast<U8>(es_info.size());
  for (size_t i = 0; i < es_info.size() && i < MAX_ES_NUM_IN_PMT; ++i) {
    PMTESInfo_t& e = t->arstPMTESInfo[i];
    e.u8Type = static_cast<U8>(0x02 + i);
    e.u16Pid = static_cast<U16>(0x100 + i);
    e.u16ESInfoLen = static_cast<U16>(es_info[i]);
    // The seed sets the tag: the first ES gets 0x85, the programme loop 0x81. Descriptors put into
    // the wrong loop therefore show in a comparison.
    const Bytes d = Fill(es_info[i], static_cast<U8>(i + 5));
    Put(e.aru8ESInfo, d, sizeof e.aru8ESInfo);
  }
  return t;
}

// As for the PAT, systems may exceed the array: the count keeps the full number and the entries
// stop at the limit.
inline std::unique_ptr<CATTable_t> Cat(int systems, U8 version = 3) {
  auto t = std::make_unique<CATTable_t>();
  std::memset(t.get(), 0, sizeof *t);
  t->u8VersionNum = version;
  t->u16CaSysNum = static_cast<U16>(systems);
  for (int i = 0; i < systems && i < MAX_CASYS_NUM_IN_CAT; ++i)
    t->arstCaInfo[i] = {static_cast<U16>(0x0B00 + i), static_cast<U16>(0x1FF0 - i)};
  return t;
}

// other is the total size in bytes of the further descriptors, headers included; 0 gives none.
struct Svc {
  std::string provider, name;
  size_t other = 0;
};
inline std::unique_ptr<SDTTable_t> Sdt(const std::vector<Svc>& services, U8 version = 9) {
  auto t = std::make_unique<SDTTable_t>();
  std::memset(t.get(), 0, sizeof *t);
  t->u16TransportStreamID = 0x0401;
  t->u16OriginalNetworkId = 0x2002;
  t->u8VersionNum = version;
  t->u16ServiceNum = static_cast<U16>(services.size());
  for (size_t i = 0; i < services.size() && i < MAX_PROGRAMS_NUM_IN_SDT; ++i) {
    SDTProgramInfo_t& p = t->arstProgInfo[i];
    p.u16ServiceID = static_cast<U16>(100 + i);
    // Type, status and flags follow from the index, so neighbours differ. Example: i = 5 gives
    // type 3, free CA 1, running status 0, schedule 0 and present/following 1.
    p.u8ServiceType = static_cast<U8>(1 + i % 3);
    p.u8FreeCAMode = static_cast<U8>(i & 1);
    p.u8RunningStatus = static_cast<U8>(i % 5);
    p.u8EITScheduleFlag = static_cast<U8>((i >> 1) & 1);
    p.u8EITPresentFollowingFlag = static_cast<U8>((i >> 2) & 1);
    // The lengths keep the full string size up to 255, even where Put cuts the characters to the
    // array.
    p.u8ProviderNameLen = static_cast<U8>(services[i].provider.size());
    p.u8ServiceNameLen = static_cast<U8>(services[i].name.size());
    Put(p.aru8ProviderName, Bytes(services[i].provider.begin(), services[i].provider.end()), sizeof p.aru8ProviderName);
    Put(p.aru8ServiceName, Bytes(services[i].name.begin(), services[i].name.end()), sizeof p.aru8ServiceName);
    p.u16OtherInfoLen = static_cast<U16>(services[i].other);
    const Bytes d = Fill(services[i].other, static_cast<U8>(i));
    Put(p.aru8OtherInfo, d, sizeof p.aru8OtherInfo);
  }
  return t;
}

inline std::unique_ptr<BATTable_t> Bat(size_t bouquet, const std::vector<size_t>& ts_desc, U8 version = 4) {
  auto t = std::make_unique<BATTable_t>();
  std::memset(t.get(), 0, sizeof *t);
  t->u16BouquetId = 0x5001;
  t->u8VersionNum = version;
  t->u16BouquetInfoLen = static_cast<U16>(bouquet);
  const Bytes b = Fill(bouquet, 0x11);
  Put(t->aru8BouquetInfo, b, sizeof t->aru8BouquetInfo);
  // The number of streams and each descriptor length are stored uncut, like the bouquet length,
  // while the copies stay within their arrays.
  t->u16TransportStreamNum = static_cast<U16>(ts_desc.size());
  for (size_t i = 0; i < ts_desc.size() && i < MAX_TS_NUMBER_INT_BAT; ++i) {
    TSInfoStruct_t& ts = t->arstTSInfo[i];
    ts.u16TSID = static_cast<U16>(0x0100 + i);
    ts.u16OriginalNetId = static_cast<U16>(0x2000 + i);
    ts.u16DescriptorsLen = static_cast<U16>(ts_desc[i]);
    const Bytes d = Fill(ts_desc[i], static_cast<U8>(i));
    Put(ts.aru8Descriptors, d, sizeof ts.aru8Descriptors);
  }
  return t;
}

// The sections of a builder's output, each cut by its own section_length.
inline std::vector<Bytes> Split(const U8* buf, size_t len) {
  std::vector<Bytes> out;
  for (size_t pos = 0; pos + 3 <= len;) {
    const size_t size = (static_cast<size_t>(buf[pos + 1] & 0x0F) << 8 | buf[pos + 2]) + 3;
    // A last section that claims more than the buffer holds comes out short instead of being read
    // past the end. One or two left-over bytes are not returned, as they hold no complete length.
    out.emplace_back(buf + pos, buf + std::min(len, pos + size));
    pos += size;
  }
  return out;
}

}  // namespace rec
