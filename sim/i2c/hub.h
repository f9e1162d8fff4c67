// Simulated I2C buses: chip models by (bus, address) behind the Linux buses 0-3 (as the I2C
// seam's backend) and the software buses (through the bit-level slave). The hub frames each
// transaction (start, address, bytes, acknowledges, stop), injects NACKs, forwards through
// repeaters and logs every bus event with the calling thread.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hal/i2c.h"

namespace zt_sim {

// One chip on a bus, seen byte by byte. Models are passive: they change state only in these
// calls, on the caller's thread, with the hub's lock held.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // Addressed by a start or repeated start; false leaves the address unacknowledged.
  virtual bool start(bool read) { return true; }
  // A byte written by the master; false leaves it unacknowledged.
  virtual bool write(uint8_t byte) = 0;
  // The next byte the master reads.
  virtual uint8_t read() = 0;
  virtual void stop() {}
  // A repeater answers for the chip behind it: that chip while the gate is open, else nullptr.
  virtual I2cDevice* forward(uint8_t address) { return nullptr; }
};

struct I2cEvent {
  int bus;
  std::thread::id thread;
  std::string text;  // "S", "Sr", "P", "A", "N" or a byte as two hex digits
};

class I2cHub final : public hal::I2cBackend {
 public:
  // Hub bus number of software bus n (Linux bus n is bus n).
  static constexpr int soft_bus(int n) { return 16 + n; }

  I2cHub();   // becomes the I2C seam's backend
  ~I2cHub() override;

  void attach(int bus, uint8_t address, I2cDevice* dev);
  void detach(int bus, uint8_t address);
  // Leave the address (at_byte 0) or the at_byte-th byte written after it unacknowledged,
  // on every transaction to (bus, address) until cleared.
  void inject_nack(int bus, uint8_t address, int at_byte = 0);
  void clear_nacks();

  // Bus operations, byte by byte. start takes the address byte (address << 1 | read).
  bool start(int bus, uint8_t address_byte);
  bool write(int bus, uint8_t byte);
  uint8_t read(int bus);
  void master_ack(int bus, bool ack);  // the master's answer to the byte just read
  void stop(int bus);

  std::vector<I2cEvent> log() const;
  // The events of one bus (of one thread, when given) as "S 96 A 0B A P ...".
  std::string log_text(int bus) const;
  std::string log_text(int bus, std::thread::id thread) const;
  void clear_log();

  bool transfer(int bus, hal::I2cMessage* msgs, size_t count) override;

 private:
  struct BusState {
    bool in_transaction = false;
    I2cDevice* dev = nullptr;  // addressed device, nullptr after a NACK
    uint8_t address = 0;
    int written = 0;
  };
  I2cDevice* find(int bus, uint8_t address) const;
  void note(int bus, const std::string& text);
  bool start_locked(int bus, uint8_t address_byte);
  bool write_locked(int bus, uint8_t byte);
  uint8_t read_locked(int bus);
  void ack_locked(int bus, bool ack);
  void stop_locked(int bus);

  mutable std::mutex mu_;
  std::map<std::pair<int, uint8_t>, I2cDevice*> devices_;
  std::map<std::pair<int, uint8_t>, int> nacks_;
  std::map<int, BusState> buses_;
  std::vector<I2cEvent> log_;
};

}  // namespace zt_sim
