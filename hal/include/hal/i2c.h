// I2C seam: the Linux I2C buses 0-3 through i2c-dev (open, slave selection, SMBus byte data,
// one-message I2C_RDWR). Results are those of the system calls: a descriptor or -1 for open,
// 0 or -1 for selection and SMBus, the number of messages done or -1 for a transfer.
// Card: /dev/i2c-<bus>. Host: descriptors of a simulated bus, whose devices a backend
// (the simulated chips' hub) serves.
#pragma once
#include <cstddef>
#include <cstdint>

namespace hal {

int i2c_open(int bus);
int i2c_close(int fd);
int i2c_select(int fd, uint16_t address);  // I2C_SLAVE
int i2c_smbus_write_byte_data(int fd, uint8_t command, uint8_t value);
int i2c_smbus_read_byte_data(int fd, uint8_t command, uint8_t& value);
// One I2C_RDWR transfer of a single read or write message.
int i2c_transfer(int fd, uint16_t address, bool read, uint8_t* buf, uint16_t len);

// ---- host simulation (absent in the card build) ----
struct I2cMessage {
  uint16_t address;
  bool read;
  uint8_t* buf;
  uint16_t len;
};
// Serves the transfers of the simulated buses: the messages of one combined transfer (each
// after the first begins with a repeated start); false when the devices did not acknowledge.
class I2cBackend {
 public:
  virtual ~I2cBackend() = default;
  virtual bool transfer(int bus, I2cMessage* msgs, size_t count) = 0;
};
void set_i2c_backend(I2cBackend* backend);  // nullptr: no device answers
void sim_i2c_set_openable(int bus, bool ok);
int sim_i2c_open_count();  // descriptors currently open
void sim_i2c_reset();

}  // namespace hal
