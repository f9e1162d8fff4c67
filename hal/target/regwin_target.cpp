// Card register windows: /dev/mem mapped with O_SYNC.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "hal/regwin.h"

namespace hal {

namespace {
class DevMemWindow final : public RegWindow {
 public:
  DevMemWindow(uint64_t phys, uint32_t bytes, uint32_t stride, uint32_t regs)
      : phys_(phys), bytes_(bytes), stride_(stride), regs_(regs) {}
  bool map() override {
    // Mapping again keeps the existing window, so repeated calls do not leak mappings.
    if (base_) return true;
    int fd = ::open("/dev/mem", O_RDWR | O_SYNC);
    if (fd < 0) return false;
    // The mapping outlives the descriptor, which can therefore be closed whether or not mmap
    // succeeded.
    void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(phys_));
    ::close(fd);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<volatile uint8_t*>(p);
    return true;
  }
  void unmap() override {
    if (base_) ::munmap(const_cast<uint8_t*>(base_), bytes_);
    // Clearing the pointer makes mapped() false, makes a second unmap do nothing and lets map()
    // start again.
    base_ = nullptr;
  }
  bool mapped() const override { return base_ != nullptr; }
  uint32_t size_regs() const override { return regs_; }
  // Register 3 with stride 16 is the 32-bit word at byte 48. Volatile keeps the compiler from
  // dropping or merging device accesses.
  uint32_t read(uint32_t reg) override {
    return *reinterpret_cast<volatile uint32_t*>(base_ + static_cast<size_t>(reg) * stride_);
  }
  void write(uint32_t reg, uint32_t value) override {
    *reinterpret_cast<volatile uint32_t*>(base_ + static_cast<size_t>(reg) * stride_) = value;
  }

 private:
  uint64_t phys_;
  uint32_t bytes_, stride_, regs_;
  volatile uint8_t* base_ = nullptr;
};
}  // namespace

RegWindow& fpga_window() {
  // 65,536 registers of stride 16 fill the 0x100000 bytes exactly. The object is built on first
  // use, but stays unmapped until map().
  static DevMemWindow w(0x83C00000u, 0x100000u, 16, 65536);
  return w;
}

RegWindow& mdio_window() {
  static DevMemWindow w(0xE000B000u, 0x1000u, 4, 1024);
  return w;
}

}  // namespace hal
