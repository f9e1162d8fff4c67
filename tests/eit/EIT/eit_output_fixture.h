// Small builders for output EIT record tests.
#pragma once
#include <string.h>

#include <string>
#include <vector>

#include "EIT/eit_output.h"
#include "StatusProcess/resource.h"

namespace zt_test {

// A record whose fields all differ from one another and from those of other seeds.
inline Output_EIT MakeRecord(U16 seed) {
  Output_EIT r;
  memset(&r, 0, sizeof r);
  r.u8Enable = 1;
  r.u8ValidFlag = static_cast<U8>(seed & 1);
  r.u8SourceSlotID = static_cast<U8>(seed % 17);
  r.u8EitSlotID = 7;
  r.u8SlotID = 3;
  r.u8SrcPort = static_cast<U8>(seed % 4);
  r.u16SourceChannelID = static_cast<U16>(seed + 1);
  r.u16EitChannelID = static_cast<U16>(seed + 2);
  r.u16ChannelID = static_cast<U16>(seed % 256);
  r.u16SrcStreamId = static_cast<U16>(0x3FF - seed % 0x400);
  r.u16TSIndex = static_cast<U16>(seed + 3);
  r.u16Index = static_cast<U16>(seed + 4);
  r.u16ProgramID = static_cast<U16>(seed + 5);
  r.u16NextIndex = 0xFFFF;
  r.u16OldServiceID = static_cast<U16>(0x1000 + seed);
  r.u16ServiceID = static_cast<U16>(0x2000 + seed);
  r.u16TransportStreamID = static_cast<U16>(0x3000 + seed);
  r.u16OriginalNetworkId = static_cast<U16>(0x4000 + seed);
  const std::string name = "Svc " + std::to_string(seed);
  const std::string provider = "Prov";
  memcpy(r.aru8ServiceName, name.data(), name.size());
  r.u8ServiceNameLen = static_cast<U8>(name.size());
  memcpy(r.aru8ServiceProvider, provider.data(), provider.size());
  r.u8ServiceProviderLen = static_cast<U8>(provider.size());
  r.u8EitVersionNumber = static_cast<U8>(seed % 32);
  return r;
}

// The payload of ZOVudi 0x116: little-endian count, then the records as they are.
inline std::vector<U8> ListPayload(const std::vector<Output_EIT>& records) {
  const U32 n = static_cast<U32>(records.size());
  std::vector<U8> buf = {static_cast<U8>(n), static_cast<U8>(n >> 8), static_cast<U8>(n >> 16),
                         static_cast<U8>(n >> 24)};
  const U8* p = reinterpret_cast<const U8*>(records.data());
  buf.insert(buf.end(), p, p + records.size() * sizeof(Output_EIT));
  return buf;
}

// A slot's list as it stands (caller makes sure no other thread changes it).
inline std::vector<Output_EIT> ListOf(U8 slot) {
  const OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
  if (info->pOutputEIT == nullptr) return {};
  return std::vector<Output_EIT>(info->pOutputEIT, info->pOutputEIT + info->u32OutputEITNumber);
}

// Replaces a slot's list directly, without saving.
inline void SetList(U8 slot, const std::vector<Output_EIT>& records) {
  OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
  free(info->pOutputEIT);
  info->pOutputEIT = nullptr;
  info->u32OutputEITNumber = 0;
  if (records.empty()) return;
  info->pOutputEIT = static_cast<Output_EIT*>(calloc(records.size(), sizeof(Output_EIT)));
  memcpy(info->pOutputEIT, records.data(), records.size() * sizeof(Output_EIT));
  info->u32OutputEITNumber = static_cast<U32>(records.size());
}

inline bool SameBytes(const Output_EIT& a, const Output_EIT& b) { return memcmp(&a, &b, sizeof a) == 0; }

// What the file keeps of a record: everything but the reserved tail.
inline Output_EIT Stored(Output_EIT r) {
  memset(reinterpret_cast<U8*>(&r) + 97, 0, sizeof r - 97);
  return r;
}

// Stores a resource record for slot as the backboard would send it.
inline void SetResource(U8 slot, U8 functionType, U8 eitEnable, U16 outputChannels) {
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = slot;
  r.u8BoardType = 33;
  r.u8BoardFunctionType = functionType;
  r.u8EitEnable = eitEnable;
  r.u16OutputChannelNum = outputChannels;
  Resource_setBackBoardIpAddr(0xC0A8010A);
  Resource_setSlotResource(SLOT_BB, reinterpret_cast<const U8*>(&r), sizeof r, 0xC0A8010A);
}

}  // namespace zt_test
