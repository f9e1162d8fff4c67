/*
 * Carries byte and message transfers over four I2C buses. Each bus has its own descriptor and
 * semaphore, so transfers on one bus take turns while different buses can work in parallel.
 * Transfers reach the device through with_bus, which fails unless i2c_OpenBus has succeeded for
 * that bus. Opening and closing are also serialised by a mutex of their own.
 */
#include "Driver/I2C/i2c.h"

#include <semaphore.h>

#include <atomic>
#include <mutex>

#include "hal/i2c.h"
#include "hal/sinks.h"

// A descriptor of -1 means the bus is closed.
std::atomic<int> g_I2C0Fd{-1}, g_I2C1Fd{-1}, g_I2C2Fd{-1}, g_I2C3Fd{-1};
sem_t g_stI2C0Sem, g_stI2C1Sem, g_stI2C2Sem, g_stI2C3Sem;

namespace {

constexpr U8 kBuses = 4;

// Refers to the global descriptor and semaphore instead of copying them. has_sem is kept apart
// from the descriptor because the semaphore remains after the bus is closed.
struct BusState {
  std::atomic<int>& fd;
  sem_t& sem;
  std::atomic<bool> has_sem{false};
};
BusState s_bus[kBuses] = {{g_I2C0Fd, g_stI2C0Sem}, {g_I2C1Fd, g_stI2C1Sem}, {g_I2C2Fd, g_stI2C2Sem},
                          {g_I2C3Fd, g_stI2C3Sem}};

// Serialises opening and closing; transfers only take their bus's semaphore.
std::mutex s_openMutex;

// Runs op(fd) with the bus semaphore held. A bus never opened has no semaphore: fail at once.
template <typename Op>
int with_bus(U8 bus, Op op) {
  // The acquire load pairs with the release store in i2c_OpenBus: a thread that sees true also
  // sees an initialised semaphore.
  if (bus >= kBuses || !s_bus[bus].has_sem.load(std::memory_order_acquire)) return -1;
  BusState& b = s_bus[bus];
  // sem_wait can return early when a signal arrives; without the retry the transfer would run
  // without holding the bus.
  while (sem_wait(&b.sem) != 0) {
  }
  // Read only once the semaphore is held, because the bus may have been closed while this thread
  // waited.
  const int fd = b.fd.load();
  const int rc = fd < 0 ? -1 : op(fd);
  sem_post(&b.sem);
  return rc;
}

}  // namespace

int i2c_OpenBus(U8 bus) {
  if (bus >= kBuses) {
    hal::console_printf("i2c_dev_open:open error.");
    return -1;
  }
  std::lock_guard<std::mutex> lk(s_openMutex);
  BusState& b = s_bus[bus];
  if (b.fd.load() >= 0) return 0;  // already open: keep its descriptor and semaphore
  const int fd = hal::i2c_open(bus);
  if (fd < 0) {
    hal::console_printf("i2c_dev_open:open error.");
    return -1;
  }
  // Created on the first open only. A reopened bus keeps its semaphore, since initialising it
  // again could disturb threads already waiting on it.
  if (!b.has_sem.load()) {
    sem_init(&b.sem, 0, 1);
    b.has_sem.store(true, std::memory_order_release);
  }
  b.fd.store(fd);
  return 0;
}

int i2c_CloseBus(U8 bus) {
  if (bus >= kBuses) return 0;
  // The order is the mutex first, then the semaphore. with_bus takes the semaphore alone, so the
  // two cannot deadlock.
  std::lock_guard<std::mutex> lk(s_openMutex);
  BusState& b = s_bus[bus];
  if (!b.has_sem.load()) return 0;
  // Wait for a transfer in progress so its descriptor is not closed under it.
  while (sem_wait(&b.sem) != 0) {
  }
  // Marks the bus closed before closing the descriptor, so threads still waiting find -1 and fail.
  // A repeated close finds -1 here and skips the close.
  const int fd = b.fd.exchange(-1);
  if (fd >= 0) i2c_dev_close(fd);
  sem_post(&b.sem);
  return 0;
}

int i2c_set_addr(U8 bus, U8 address, int force) {
  (void)force;  // I2C_SLAVE_FORCE is never used
  // The address stays selected on the descriptor, which is why i2c_write and i2c_read take none;
  // the message functions pass their own.
  const int ret = with_bus(bus, [&](int fd) { return hal::i2c_select(fd, address); });
  if (ret < 0) {
    hal::console_printf("Could not set address to 0x%02x,ret = %d.\n", address, ret);
    return -1;
  }
  return 0;
}

int i2c_write(U8 bus, U8 offset, U8 value) {
  const int ret = with_bus(bus, [&](int fd) { return hal::i2c_smbus_write_byte_data(fd, offset, value); });
  if (ret < 0) {
    hal::console_printf("i2c%d_write:write offset %d error,ret = %x.\n", bus, offset, static_cast<unsigned>(ret));
    return -1;
  }
  return 0;
}

int i2c_read(U8 bus, U8 offset, U8* value) {
  // Starting at -1 sends a null pointer down the same error path as a failed transfer.
  int ret = -1;
  if (value != nullptr)
    ret = with_bus(bus, [&](int fd) {
      uint8_t v = 0;
      const int rc = hal::i2c_smbus_read_byte_data(fd, offset, v);
      // The caller's byte changes only after a successful read.
      if (rc == 0) *value = v;
      return rc;
    });
  if (ret < 0) {
    hal::console_printf("i2c%d_read:read offset %d error,ret = %x \r\n", bus, offset, static_cast<unsigned>(ret));
    return -1;
  }
  return 0;
}

int i2c_receive_msg(U8 bus, U8 address, U8* buffer, I2C_MSG_LEN_T length) {
  int ret = -1;
  // A receive needs at least one byte and a buffer to put it in.
  if (buffer != nullptr && length != 0)
    ret = with_bus(bus, [&](int fd) { return hal::i2c_transfer(fd, address, true, buffer, length); });
  if (ret < 0) {
    hal::console_printf("i2c%d_read_msg: error,ret = %x.\n", bus, static_cast<unsigned>(ret));
    return -1;
  }
  return 0;
}

int i2c_write_msg(U8 bus, U8 address, U8* buffer, I2C_MSG_LEN_T length) {
  int ret = -1;
  // Unlike a receive, an empty message is allowed, even with a null buffer.
  if (buffer != nullptr || length == 0)
    ret = with_bus(bus, [&](int fd) { return hal::i2c_transfer(fd, address, false, buffer, length); });
  if (ret < 0) {
    hal::console_printf("i2c%d_write_msg: error,ret = %x.\n", bus, static_cast<unsigned>(ret));
    return -1;
  }
  return 0;
}

#ifndef ZT_RXCARD_I2C
int i2c_write_msg_no_ack(U8 bus, U8 address, U8* buffer, I2C_MSG_LEN_T length) {
  // The transfer's result is dropped and 0 is returned in every case, so a caller learns nothing
  // here about whether the device answered.
  if (buffer != nullptr || length == 0)
    with_bus(bus, [&](int fd) { return hal::i2c_transfer(fd, address, false, buffer, length); });
  return 0;
}
#endif

int i2c_dev_close(int fd) { return hal::i2c_close(fd); }
