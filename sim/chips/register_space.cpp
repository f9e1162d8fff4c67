/*
 * Keeps register bytes in 256-byte pages keyed by address / 256 and builds the wider accessors on
 * get8() and set8(), which mask each address and find its page. Plain accessors touch only the
 * bytes, while bus_read() and bus_write() also run the hooks, in the order they were registered. A
 * hook can therefore use the plain accessors without setting off other hooks.
 */
#include "chips/register_space.h"

#include <algorithm>

namespace zt_sim {

uint8_t RegisterSpace::get8(uint32_t addr) const {
  addr &= kMask;
  const auto it = pages_.find(addr / kPage);
  return it == pages_.end() ? 0 : it->second[addr % kPage];
}

void RegisterSpace::set8(uint32_t addr, uint8_t value) {
  addr &= kMask;
  auto it = pages_.find(addr / kPage);
  // Page{} zeroes the new page, so its other 255 bytes still read 0.
  if (it == pages_.end()) it = pages_.emplace(addr / kPage, Page{}).first;
  it->second[addr % kPage] = value;
}

uint16_t RegisterSpace::get16(uint32_t addr) const {
  return static_cast<uint16_t>(get8(addr) << 8 | get8(addr + 1));
}

void RegisterSpace::set16(uint32_t addr, uint16_t value) {
  set8(addr, static_cast<uint8_t>(value >> 8));
  set8(addr + 1, static_cast<uint8_t>(value));
}

uint32_t RegisterSpace::get32(uint32_t addr) const {
  // Widened before the shift, as a uint16_t is promoted to int and a high half of 0x8000 or more
  // would reach the sign bit.
  return uint32_t{get16(addr)} << 16 | get16(addr + 2);
}

void RegisterSpace::set32(uint32_t addr, uint32_t value) {
  set16(addr, static_cast<uint16_t>(value >> 16));
  set16(addr + 2, static_cast<uint16_t>(value));
}

std::vector<uint8_t> RegisterSpace::get_bytes(uint32_t addr, size_t n) const {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = get8(static_cast<uint32_t>(addr + i));
  return out;
}

void RegisterSpace::set_bytes(uint32_t addr, const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) set8(static_cast<uint32_t>(addr + i), data[i]);
}

void RegisterSpace::on_read(uint32_t first, uint32_t last, ReadHook hook) {
  hooks_.push_back({first & kMask, last & kMask, std::move(hook), nullptr});
}

void RegisterSpace::on_write(uint32_t first, uint32_t last, WriteHook hook) {
  hooks_.push_back({first & kMask, last & kMask, nullptr, std::move(hook)});
}

uint8_t RegisterSpace::bus_read(uint32_t addr) {
  addr &= kMask;
  // Hooks run before the fetch, so a byte they store for this address is the one returned.
  for (const Hook& h : hooks_)
    if (h.read && addr >= h.first && addr <= h.last) h.read(addr);
  return get8(addr);
}

void RegisterSpace::bus_write(uint32_t addr, const uint8_t* data, size_t n) {
  if (n == 0) return;
  addr &= kMask;
  set_bytes(addr, data, n);
  const uint64_t end = uint64_t{addr} + n - 1;  // past kMask the bytes wrapped; hooks see the straight part
  for (const Hook& h : hooks_) {
    if (!h.write || end < h.first || addr > h.last) continue;
    // Clips the write to the hook's range: bytes 0x10 to 0x17 against a hook on 0x14 to 0x1F call
    // it with 0x14 and length 4.
    const uint32_t from = std::max(addr, h.first);
    const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(end, h.last));
    h.write(from, to - from + 1);
  }
}

void RegisterSpace::clear() { pages_.clear(); }

}  // namespace zt_sim
