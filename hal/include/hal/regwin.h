// Register window seam: the FPGA's 1 MiB window (register n at byte offset 16*n, 65,536
// 32-bit registers) and the Ethernet controller's MDIO register block.
// Card: mmap of /dev/mem. Host: simulated registers with per-register hooks so device
// models can react to strobes, an access trace, and an "unmapped" state.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace hal {

class RegWindow {
 public:
  virtual ~RegWindow() = default;
  virtual bool map() = 0;                 // true when the window is usable
  virtual void unmap() = 0;
  virtual bool mapped() const = 0;
  virtual uint32_t size_regs() const = 0; // registers in the window
  // Callers check mapped() and the register number; these assume both are valid.
  virtual uint32_t read(uint32_t reg) = 0;
  virtual void write(uint32_t reg, uint32_t value) = 0;
};

RegWindow& fpga_window();  // 65,536 registers, physical 0x83C00000 on the card
RegWindow& mdio_window();  // Ethernet controller registers (byte offset / 4), 0xE000B000 on the card

// ---- host simulation (absent in the card build) ----
struct RegAccess {
  bool write;
  uint32_t reg;
  uint32_t value;
  uint64_t time_us;  // clock time of the access
};

class SimRegWindow : public RegWindow {
 public:
  using ReadHook = std::function<uint32_t(uint32_t reg, uint32_t stored)>;
  using WriteHook = std::function<void(uint32_t reg, uint32_t value)>;

  explicit SimRegWindow(uint32_t regs);
  bool map() override;
  void unmap() override;
  bool mapped() const override { return mapped_; }
  uint32_t size_regs() const override { return static_cast<uint32_t>(regs_.size()); }
  uint32_t read(uint32_t reg) override;
  void write(uint32_t reg, uint32_t value) override;

  // Test and device-model controls.
  void set_mappable(bool ok) { mappable_ = ok; }      // false: map() fails
  void poke(uint32_t reg, uint32_t value);             // set without trace or hooks
  uint32_t peek(uint32_t reg) const;                   // read without trace or hooks
  void on_read(uint32_t reg, ReadHook h);
  void on_write(uint32_t reg, WriteHook h);
  void clear_hooks();
  void reset();                                        // zero registers, hooks and trace
  std::vector<RegAccess> trace() const;
  void clear_trace();
  void set_trace(bool on);

 private:
  std::vector<uint32_t> regs_;
  std::vector<RegAccess> trace_;
  std::vector<std::pair<uint32_t, ReadHook>> read_hooks_;
  std::vector<std::pair<uint32_t, WriteHook>> write_hooks_;
  bool mapped_ = false;
  bool mappable_ = true;
  bool tracing_ = true;
  mutable std::recursive_mutex mu_;  // device models and tests may touch the window from other threads
};

SimRegWindow& sim_fpga();  // host only: the simulated FPGA window behind fpga_window()
SimRegWindow& sim_mdio();  // host only

}  // namespace hal
