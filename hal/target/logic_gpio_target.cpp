// Card logic GPIO: the FPGA's pin device and its two ioctls.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>

#include "hal/logic_gpio.h"
#include "hal/paths.h"

namespace hal {

namespace {
// The device's request record: pin type (0 MIO, 1 EMIO), pin number and the address of the
// 32-bit value. 12 bytes on the card's 32-bit ARM.
struct logic_gpio_info {
  uint32_t pintype;
  uint32_t pinnumber;
  uint32_t* value;
};
static_assert(sizeof(void*) != 4 || sizeof(logic_gpio_info) == 12, "the device expects a 12-byte record");

constexpr unsigned long LOGIC_API_GET_GPIO = 0x800CAD01;  // _IOR(0xAD, 1, 12 bytes)
constexpr unsigned long LOGIC_API_SET_GPIO = 0x400CAD02;  // _IOW(0xAD, 2, 12 bytes)
}  // namespace

int logic_open() { return ::open(path("/dev/zynq_gpio0").c_str(), O_RDWR | O_CLOEXEC); }

int logic_close(int fd) { return ::close(fd); }

int logic_set(int fd, uint32_t pintype, uint32_t pin, uint32_t value) {
  uint32_t v = value;
  logic_gpio_info info{pintype, pin, &v};
  return ::ioctl(fd, LOGIC_API_SET_GPIO, &info);
}

int logic_get(int fd, uint32_t pintype, uint32_t pin, uint32_t& value) {
  uint32_t v = 0;
  logic_gpio_info info{pintype, pin, &v};
  const int rc = ::ioctl(fd, LOGIC_API_GET_GPIO, &info);
  value = v;
  return rc;
}

}  // namespace hal
