// Register space of a demodulator model: 24-bit byte addresses, sparse (pages made on first
// write, unwritten bytes read 0), words and half-words big-endian. Hooks per address range let
// a model refresh bytes before the bus reads them and act on what the bus wrote.
// Not locked: models use it under the hub's lock.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace zt_sim {

class RegisterSpace {
 public:
  static constexpr uint32_t kMask = 0xFFFFFF;
  // Before the bus reads the byte at addr (once per byte).
  using ReadHook = std::function<void(uint32_t addr)>;
  // After the bus wrote [addr, addr + len) inside the hook's range (once per write message).
  using WriteHook = std::function<void(uint32_t addr, uint32_t len)>;

  uint8_t get8(uint32_t addr) const;
  void set8(uint32_t addr, uint8_t value);
  uint16_t get16(uint32_t addr) const;
  void set16(uint32_t addr, uint16_t value);
  uint32_t get32(uint32_t addr) const;
  void set32(uint32_t addr, uint32_t value);
  std::vector<uint8_t> get_bytes(uint32_t addr, size_t n) const;
  void set_bytes(uint32_t addr, const uint8_t* data, size_t n);

  // Ranges are inclusive: [first, last].
  void on_read(uint32_t first, uint32_t last, ReadHook hook);
  void on_write(uint32_t first, uint32_t last, WriteHook hook);

  // The bus side: reads run the read hooks first, writes store then run the write hooks.
  uint8_t bus_read(uint32_t addr);
  void bus_write(uint32_t addr, const uint8_t* data, size_t n);

  void clear();  // every byte back to 0; hooks stay
  size_t pages() const { return pages_.size(); }

 private:
  static constexpr uint32_t kPage = 256;
  using Page = std::array<uint8_t, kPage>;
  struct Hook {
    uint32_t first, last;
    ReadHook read;
    WriteHook write;
  };
  std::map<uint32_t, Page> pages_;
  std::vector<Hook> hooks_;
};

}  // namespace zt_sim
