/*
 * Builds the fixed-size byte records of a simulated card and of an output card's programme list,
 * and reads a resource record back into fields. Each record starts as zeros, so a byte with no
 * field here goes out as zero. Multi-byte numbers are little-endian whatever the host's byte
 * order. The list is a count followed by one output record per programme.
 */
#include "chassis_records.h"

#include <algorithm>
#include <cstring>

namespace zt_sim {

namespace {
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

std::vector<uint8_t> resource_record(const CardRecord& r) {
  std::vector<uint8_t> b(1024, 0);
  b[272] = r.slot;
  b[273] = r.board_type;
  // A made-up MAC address per slot: locally administered.
  const uint8_t mac[6] = {0x02, 0x5A, 0x54, 0x00, 0x01, r.slot};
  memcpy(&b[274], mac, 6);
  put32(&b[280], 0x010203);  // software version 1.2.3
  put32(&b[292], r.ip);
  // At exactly 20 bytes no terminating zero follows, which is why read_resource bounds its search
  // with strnlen.
  memcpy(&b[296], r.descriptor.data(), std::min<size_t>(r.descriptor.size(), 20));
  b[340] = 1;  // ports
  b[342] = r.function_type;
  put16(&b[344], r.input_channels);
  put16(&b[346], r.output_channels);
  b[608] = r.language;
  b[656] = r.eit_enable;
  return b;
}

ResourceView read_resource(const std::vector<uint8_t>& rec) {
  ResourceView v{};
  // Any other size gives the all-zero view, and the fixed offsets below are never read past the
  // end.
  if (rec.size() != 1024) return v;
  v.slot = rec[272];
  v.board_type = rec[273];
  v.function_type = rec[342];
  v.eit_enable = rec[656];
  v.ip = get32(&rec[292]);
  const char* d = reinterpret_cast<const char*>(&rec[296]);
  v.descriptor.assign(d, strnlen(d, 20));
  return v;
}

std::vector<uint8_t> output_eit_record(const Programme& p) {
  std::vector<uint8_t> b(kOutputEitSize, 0);
  b[0] = p.enable;
  b[2] = p.source_slot;
  b[4] = p.output_slot;
  put16(&b[6], p.source_channel);
  put16(&b[10], p.channel);
  put16(&b[12], p.source_stream);
  put16(&b[18], p.program_id);
  put16(&b[22], p.old_service_id);
  put16(&b[24], p.service_id);
  put16(&b[26], p.transport_stream_id);
  put16(&b[28], p.original_network_id);
  // Clamped before the length byte is stored, so it matches the bytes copied: a 40-byte name
  // stores 32 and fills offsets 32 to 63, ending just before the provider.
  const size_t name = std::min<size_t>(p.name.size(), 32);
  const size_t provider = std::min<size_t>(p.provider.size(), 32);
  b[30] = uint8_t(name);
  b[31] = uint8_t(provider);
  memcpy(&b[32], p.name.data(), name);
  memcpy(&b[64], p.provider.data(), provider);
  b[96] = p.version;
  return b;
}

std::vector<uint8_t> output_eit_list(const std::vector<Programme>& list) {
  std::vector<uint8_t> out(4, 0);
  put32(out.data(), uint32_t(list.size()));
  for (const Programme& p : list) {
    const auto rec = output_eit_record(p);
    out.insert(out.end(), rec.begin(), rec.end());
  }
  return out;
}

}  // namespace zt_sim
