// Host I2C: descriptors of simulated buses 0-3; transfers go to the installed backend.
#include <map>
#include <mutex>

#include "hal/i2c.h"

namespace hal {

namespace {
constexpr int kFirstFd = 700;  // descriptor numbers no real file has in tests

// What an open descriptor stands for: its bus and the address last selected, 0 until i2c_select().
struct Handle {
  int bus;
  uint16_t address = 0;
};

std::mutex g_mu;
std::map<int, Handle> g_handles;
// Counts up and is not rewound by sim_i2c_reset(), so a stale descriptor does not come to mean a
// newer handle.
int g_next_fd = kFirstFd;
bool g_closed_bus[4] = {};
I2cBackend* g_backend = nullptr;

// Copies the handle and the backend pointer under the lock. The transfer then runs unlocked, so a
// backend may call these functions, but it must stay alive until its transfers end.
bool lookup(int fd, Handle& h, I2cBackend*& backend) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_handles.find(fd);
  if (it == g_handles.end()) return false;
  h = it->second;
  backend = g_backend;
  return true;
}

// With no backend installed every transfer fails, though opening and selecting still work.
bool run(int bus, I2cMessage* msgs, size_t count, I2cBackend* backend) {
  return backend != nullptr && backend->transfer(bus, msgs, count);
}
}  // namespace

int i2c_open(int bus) {
  std::lock_guard<std::mutex> lk(g_mu);
  // The range test must come first, as it guards the array index.
  if (bus < 0 || bus > 3 || g_closed_bus[bus]) return -1;
  const int fd = g_next_fd++;
  g_handles[fd] = Handle{bus};
  return fd;
}

int i2c_close(int fd) {
  std::lock_guard<std::mutex> lk(g_mu);
  return g_handles.erase(fd) ? 0 : -1;
}

int i2c_select(int fd, uint16_t address) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_handles.find(fd);
  // Only 7-bit addresses are taken; a refused one leaves the earlier selection in place.
  if (it == g_handles.end() || address > 0x7F) return -1;
  it->second.address = address;
  return 0;
}

int i2c_smbus_write_byte_data(int fd, uint8_t command, uint8_t value) {
  Handle h;
  I2cBackend* backend;
  if (!lookup(fd, h, backend)) return -1;
  // Command and value travel as one two-byte write message.
  uint8_t data[2] = {command, value};
  I2cMessage msg{h.address, false, data, 2};
  return run(h.bus, &msg, 1, backend) ? 0 : -1;
}

int i2c_smbus_read_byte_data(int fd, uint8_t command, uint8_t& value) {
  Handle h;
  I2cBackend* backend;
  if (!lookup(fd, h, backend)) return -1;
  uint8_t cmd = command, data = 0;
  // The command write and the one-byte read go to the backend in a single call, so it sees them as
  // one transaction.
  I2cMessage msgs[2] = {{h.address, false, &cmd, 1}, {h.address, true, &data, 1}};
  if (!run(h.bus, msgs, 2, backend)) return -1;
  // Set only after success; on failure the caller's value is untouched.
  value = data;
  return 0;
}

// Uses the address given here and leaves the selected one alone. Success returns 1, the number of
// messages, not 0 as in the byte functions. A null buffer is accepted only with length 0.
int i2c_transfer(int fd, uint16_t address, bool read, uint8_t* buf, uint16_t len) {
  Handle h;
  I2cBackend* backend;
  if (!lookup(fd, h, backend) || address > 0x7F || (len > 0 && buf == nullptr)) return -1;
  I2cMessage msg{address, read, buf, len};
  return run(h.bus, &msg, 1, backend) ? 1 : -1;
}

void set_i2c_backend(I2cBackend* backend) {
  std::lock_guard<std::mutex> lk(g_mu);
  g_backend = backend;
}

void sim_i2c_set_openable(int bus, bool ok) {
  std::lock_guard<std::mutex> lk(g_mu);
  // Affects later opens only; descriptors already open on the bus keep working.
  if (bus >= 0 && bus <= 3) g_closed_bus[bus] = !ok;
}

int sim_i2c_open_count() {
  std::lock_guard<std::mutex> lk(g_mu);
  return static_cast<int>(g_handles.size());
}

// Open descriptors become invalid, all four buses can be opened again, and the backend is detached
// but not deleted.
void sim_i2c_reset() {
  std::lock_guard<std::mutex> lk(g_mu);
  g_handles.clear();
  for (bool& b : g_closed_bus) b = false;
  g_backend = nullptr;
}

}  // namespace hal
