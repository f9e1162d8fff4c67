/*
 * Gives checked, serialised access to the FPGA registers. REG_Map has to succeed once before
 * anything else works, because it sets the flag that every access tests. The public read and write
 * functions, under both sets of names, go through reg_read and reg_write, which hold one mutex
 * over the check, the access and any pause. A refusal is reported by the public function after the
 * mutex has been released.
 */
#include "Driver/FPGA/reg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "Driver/FPGA/fpga_msg.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/regwin.h"
#include "hal/sinks.h"

std::atomic<U32> g_reg_mapped{0};

namespace {

std::mutex g_reg_mutex;

#ifdef ZT_RXCARD_FPGA
constexpr bool kPauseAfterAccess = true;
#else
constexpr bool kPauseAfterAccess = false;
#endif
constexpr U32 kPauseUs = 5;

// Called with g_reg_mutex held. The number is checked against the fixed limit and also against the
// size the window itself reports, so the smaller of the two applies.
bool reg_usable(U32 n) {
  hal::RegWindow& w = hal::fpga_window();
  return g_reg_mapped.load() == 1 && w.mapped() && n <= REG_NUM_MAX && n < w.size_regs();
}

// Same effect as "touch": create the marker or renew its times. Only the file's existence
// matters to its readers, so a failure is not reported.
void touch_marker(U32 n, U32 value) {
  char szPath[64];
  // Both numbers are printed in decimal: value 5 written to register 0x22 touches
  // /zentor_data/34_5.
  snprintf(szPath, sizeof szPath, "/zentor_data/%u_%u", n, value);
  const int fd = ::open(hal::path(szPath).c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // Opening an existing file does not renew its times; a null argument sets both to the current
  // time.
  futimens(fd, nullptr);
  ::close(fd);
}

// Both return false (nothing done) when the access was refused.
bool reg_read(U32 n, U32* value, bool pause) {
  std::lock_guard<std::mutex> lk(g_reg_mutex);
  if (value == nullptr || !reg_usable(n)) return false;
  *value = hal::fpga_window().read(n);
  // Pausing before the mutex is released also holds back other threads, so the gap applies between
  // any two accesses and not just within one caller.
  if (kPauseAfterAccess && pause) hal::sleep_us(kPauseUs);
  return true;
}

bool reg_write(U32 n, U32 value, bool pause) {
  std::lock_guard<std::mutex> lk(g_reg_mutex);
  if (!reg_usable(n)) return false;
  // The marker is touched before the register changes, and only once the access has passed the
  // check, so a refused write leaves no marker.
  if (n == REG_MARKER_REG) touch_marker(n, value);
  hal::fpga_window().write(n, value);
  if (kPauseAfterAccess && pause) hal::sleep_us(kPauseUs);
  return true;
}

}  // namespace

void REG_Lock_Init(void) {}  // the mutex is ready from the start
// This is the same non-recursive mutex the accessors take. A thread holding it must not call
// REG_Map or any read or write function here, or it would block on itself, and it must release the
// mutex itself.
void REG_Lock(void) { g_reg_mutex.lock(); }
void REG_UnLock(void) { g_reg_mutex.unlock(); }

void REG_Map(void) {
  REG_Lock_Init();
  std::lock_guard<std::mutex> lk(g_reg_mutex);
  if (!hal::fpga_window().map()) {
    FPGA_MSG("DEBUG", "SYS", "\n", "[%s:%d] Can't map the memory to user space.", __FUNCTION__, __LINE__);
    return;
  }
  // Set only after the mapping worked; after a first failure it stays 0 and accesses go on being
  // refused.
  g_reg_mapped.store(1);
}

void REG_Read(U32 n, U32* value) {
  // A null value pointer ends in this message as well, as does a register number out of range.
  if (!reg_read(n, value, true)) FPGA_MSG("DEBUG", "SYS", "\n", "[%s:%d] must reg map success!", __FUNCTION__, __LINE__);
}

void REG_Write(U32 n, U32 value) {
  if (!reg_write(n, value, true)) FPGA_MSG("DEBUG", "SYS", "\n", "[%s:%d] must reg map success!", __FUNCTION__, __LINE__);
}

void REG_Read_Without_Delay(U32 n, U32* value) {
  if (!reg_read(n, value, false)) FPGA_MSG("DEBUG", "SYS", "\n", "[%s:%d] must reg map success!", __FUNCTION__, __LINE__);
}

void REG_Write_Without_Delay(U32 n, U32 value) {
  if (!reg_write(n, value, false)) FPGA_MSG("DEBUG", "SYS", "\n", "[%s:%d] must reg map success!", __FUNCTION__, __LINE__);
}

void FPGA_REG_Map(void) { REG_Map(); }

void FPGA_REG_Read(U32 n, U32* value) {
  if (!reg_read(n, value, true)) FPGA_MSG("DEBUG", "SYS", "\n", "[%s:%d] must reg map success!", __FUNCTION__, __LINE__);
}

void FPGA_REG_Write(U32 n, U32 value) {
  if (!reg_write(n, value, true)) FPGA_MSG("DEBUG", "SYS", "\n", "[%s:%d] must reg map success!", __FUNCTION__, __LINE__);
}

void FPGA_REG_Read_Without_Delay(U32 n, U32* value) {
  if (!reg_read(n, value, false)) FPGA_MSG("DEBUG", "SYS", "\n", "[%s:%d] must reg map success!", __FUNCTION__, __LINE__);
}

void FPGA_REG_Write_Without_Delay(U32 n, U32 value) {
  if (!reg_write(n, value, false)) FPGA_MSG("DEBUG", "SYS", "\n", "[%s:%d] must reg map success!", __FUNCTION__, __LINE__);
}
