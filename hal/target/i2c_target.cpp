// Card I2C through i2c-dev.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "hal/i2c.h"
#include "hal/paths.h"

namespace hal {

namespace {
// Shared by both byte-data calls; data carries the byte in for a write and out for a read.
int smbus(int fd, char rw, uint8_t command, int size, i2c_smbus_data* data) {
  i2c_smbus_ioctl_data args{};
  args.read_write = rw;
  args.command = command;
  args.size = size;
  args.data = data;
  return ::ioctl(fd, I2C_SMBUS, &args);
}
}  // namespace

int i2c_open(int bus) { return ::open(path("/dev/i2c-" + std::to_string(bus)).c_str(), O_RDWR | O_CLOEXEC); }

int i2c_close(int fd) { return ::close(fd); }

// The selected address stays with the descriptor and applies to later SMBus calls, so select
// before using them. i2c_transfer names its address in the message instead.
int i2c_select(int fd, uint16_t address) { return ::ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(address)); }

int i2c_smbus_write_byte_data(int fd, uint8_t command, uint8_t value) {
  i2c_smbus_data data{};
  data.byte = value;
  return smbus(fd, I2C_SMBUS_WRITE, command, I2C_SMBUS_BYTE_DATA, &data) < 0 ? -1 : 0;
}

int i2c_smbus_read_byte_data(int fd, uint8_t command, uint8_t& value) {
  i2c_smbus_data data{};
  // On failure value keeps what the caller had in it.
  if (smbus(fd, I2C_SMBUS_READ, command, I2C_SMBUS_BYTE_DATA, &data) < 0) return -1;
  value = data.byte;
  return 0;
}

// Success is 1, the count of messages done, not 0 and not the number of bytes; buf must hold len
// bytes until the call returns.
int i2c_transfer(int fd, uint16_t address, bool read, uint8_t* buf, uint16_t len) {
  i2c_msg msg{};
  msg.addr = address;
  msg.flags = read ? I2C_M_RD : 0;
  msg.len = len;
  msg.buf = buf;
  i2c_rdwr_ioctl_data rdwr{&msg, 1};
  return ::ioctl(fd, I2C_RDWR, &rdwr);
}

}  // namespace hal
