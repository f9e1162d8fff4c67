/*
 * Drives the board's GPIO lines through sysfs, turning board indexes into kernel line numbers.
 * GPIO_SetGpio and GPIO_GetGpio first pass through prepare_line, which checks the index, exports
 * the line if it is absent and sets its direction; only then is the value file written or read.
 * The version straps and the LEDs are built on these two calls. No line state is kept between
 * calls, so the preparation is repeated each time. Failures are logged and returned as GPIOErrCode
 * values.
 */
#include "Driver/GPIO/gpio.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CommonModules/Log/log.h"
#include "hal/gpio.h"

namespace {
constexpr U32 kLinuxGpioBase = 906;  // the Zynq controller's first line
constexpr U32 kMaxIndex = 128;
// The whole zero-padded buffer is written, not just the word, so the success check expects all 128
// bytes to be accepted.
constexpr size_t kDirectionBufLen = 128;
// Likewise for values: one digit plus four zero bytes are written, and a read asks for at most
// this many.
constexpr size_t kValueBufLen = 5;

// The path built here is used only in log messages; the hal calls find the file by line number.
void line_file(char* out, size_t size, U32 linux_num, const char* name) {
  snprintf(out, size, "/sys/class/gpio/gpio%u/%s", linux_num, name);
}
}  // namespace

// Valid results run from 906 to 1034, which leaves 0 free to mean a bad index. Index 24, for
// example, gives 930.
U32 GPIO_GetLinuxGPIONum(U32 n) { return n <= kMaxIndex ? n + kLinuxGpioBase : 0; }

GPIOErrCode GPIO_CreateGPIOController(U32 n) {
  const U32 num = GPIO_GetLinuxGPIONum(n);
  if (num == 0) {
    log_printf("ERROR", "GPIO", "[%s:%d] GPIO index %d is error!\n", __FUNCTION__, __LINE__, n);
    return ZT_GPIO_PIN_NUM_ERR;
  }
  // The number is written to the export file directly; no shell runs.
  char command[96];
  // This text is only logged, as a readable equivalent of the export that follows.
  snprintf(command, sizeof command, "echo %u > %s", num, "/sys/class/gpio/export");
  log_printf("INFO", "GPIO", "[%s:%d] Command: [%s]\n", __FUNCTION__, __LINE__, command);
  hal::gpio_export(num);
  // Success is judged by whether the line is present afterwards, not by the export's own result,
  // so a line that was already exported also passes.
  if (!hal::gpio_present(num)) {
    log_printf("ERROR", "GPIO", "[%s:%d] GPIO%d create controller fail!\n", __FUNCTION__, __LINE__, n);
    return ZT_GPIO_CONTROL_CREAT_ERR;
  }
  return ZT_GPIO_SUCCESS;
}

GPIOErrCode GPIO_SetGPIODirection(U32 n, U32 direction) {
  const U32 num = GPIO_GetLinuxGPIONum(n);
  if (num == 0) {
    log_printf("ERROR", "GPIO", "[%s:%d] GPIO index %d is error!\n", __FUNCTION__, __LINE__, n);
    return ZT_GPIO_PIN_NUM_ERR;
  }
  // Rejected before any file is touched, so a bad direction leaves the line as it was.
  if (direction != GPIO_DIRECTION_OUT && direction != GPIO_DIRECTION_IN) {
    log_printf("ERROR", "GPIO", "[%s:%d] GPIODirection set %d is error!\n", __FUNCTION__, __LINE__, direction);
    return ZT_GPIO_DIRECTION_PARAM_ERR;
  }
  char file[64];
  line_file(file, sizeof file, num, "direction");
  char buf[kDirectionBufLen];
  memset(buf, 0, sizeof buf);
  strcpy(buf, direction == GPIO_DIRECTION_OUT ? "out" : "in");
  const ssize_t n_written = hal::gpio_write_direction(num, buf, sizeof buf);
  // An open failure has its own return value and its own error code, which keeps it apart from a
  // short or failed write below.
  if (n_written == hal::kGpioOpenFailed) {
    log_printf("ERROR", "GPIO", "[%s:%d] Can't open gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__, num, file);
    return ZT_GPIO_DIRECTION_FILE_OPEN_ERR;
  }
  if (n_written != static_cast<ssize_t>(sizeof buf)) {
    log_printf("ERROR", "GPIO", "[%s:%d] Can't write gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__, num, file);
    return ZT_GPIO_DIRECTION_FILE_WRITE_ERR;
  }
  return ZT_GPIO_SUCCESS;
}

namespace {
// Index check, export when the line's directory is missing, then the direction.
GPIOErrCode prepare_line(U32 n, U32 direction) {
  const U32 num = GPIO_GetLinuxGPIONum(n);
  if (num == 0) {
    log_printf("ERROR", "GPIO", "[%s:%d] GPIO index %d is error!\n", __FUNCTION__, __LINE__, n);
    return ZT_GPIO_PIN_NUM_ERR;
  }
  // Exporting comes before the direction because the direction file exists only for an exported
  // line.
  if (!hal::gpio_present(num)) {
    log_printf("INFO", "GPIO", "[%s:%d] GPIO%d need to creat controller!\n", __FUNCTION__, __LINE__, n);
    const GPIOErrCode rc = GPIO_CreateGPIOController(n);
    if (rc != ZT_GPIO_SUCCESS) return rc;
  }
  // Every direction failure becomes this one code, while export errors pass through unchanged. The
  // precise cause is in the log lines written by GPIO_SetGPIODirection.
  if (GPIO_SetGPIODirection(n, direction) != ZT_GPIO_SUCCESS) {
    log_printf("INFO", "GPIO", "[%s:%d] GPIO set direction error!\n", __FUNCTION__, __LINE__);
    return ZT_GPIO_SET_DIRECTION_ERR;
  }
  return ZT_GPIO_SUCCESS;
}
}  // namespace

GPIOErrCode GPIO_SetGpio(U32 n, U32 value) {
  const GPIOErrCode rc = prepare_line(n, GPIO_DIRECTION_OUT);
  if (rc != ZT_GPIO_SUCCESS) return rc;
  const U32 num = GPIO_GetLinuxGPIONum(n);
  char file[64];
  line_file(file, sizeof file, num, "value");
  char buf[kValueBufLen];
  memset(buf, 0, sizeof buf);
  // Any non-zero value drives the line to 1, so 2 and 255 act the same as 1.
  buf[0] = value ? '1' : '0';
  const ssize_t n_written = hal::gpio_write_value(num, buf, sizeof buf);
  if (n_written == hal::kGpioOpenFailed) {
    log_printf("ERROR", "GPIO", "[%s:%d] Can't open gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__, num, file);
    return ZT_GPIO_VALUE_FILE_OPEN_ERR;
  }
  if (n_written != static_cast<ssize_t>(sizeof buf)) {
    log_printf("ERROR", "GPIO", "[%s:%d] Can't write gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__, num, file);
    return ZT_GPIO_VALUE_FILE_WRITE_ERR;
  }
  return ZT_GPIO_SUCCESS;
}

GPIOErrCode GPIO_GetGpio(U32 n, U32* value) {
  const GPIOErrCode rc = prepare_line(n, GPIO_DIRECTION_IN);
  if (rc != ZT_GPIO_SUCCESS) return rc;
  const U32 num = GPIO_GetLinuxGPIONum(n);
  char file[64];
  line_file(file, sizeof file, num, "value");
  // One byte longer than the read, so the text stays terminated for atoi even if all five bytes
  // are filled.
  char buf[kValueBufLen + 1];
  memset(buf, 0, sizeof buf);
  const ssize_t n_read = hal::gpio_read_value(num, buf, kValueBufLen);
  if (n_read == hal::kGpioOpenFailed) {
    log_printf("ERROR", "GPIO", "[%s:%d] Can't open gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__, num, file);
    return ZT_GPIO_VALUE_FILE_OPEN_ERR;
  }
  if (n_read != 2) {  // a digit and a newline
    log_printf("ERROR", "GPIO", "[%s:%d] Can't read gpio [%d] controller [%s]!\n", __FUNCTION__, __LINE__, num, file);
    return ZT_GPIO_VALUE_FILE_READ_ERR;
  }
  // A null pointer is accepted: the line is still made an input and read, and just the result is
  // dropped.
  if (value) *value = static_cast<U32>(atoi(buf));
  return ZT_GPIO_SUCCESS;
}

U32 PIN_GetHWVerSion(void) {
  static const U32 kLines[3] = {GPIO_HW_VERSION_BIT0, GPIO_HW_VERSION_BIT1, GPIO_HW_VERSION_BIT2};
  U32 version = 0;
  for (U32 bit = 0; bit < 3; ++bit) {
    U32 value = 0;
    if (GPIO_GetGpio(kLines[bit], &value) == ZT_GPIO_SUCCESS && value == 1) version |= 1u << bit;
  }
  return version;
}

void PIN_LEDOut(void) {
  // The results are not examined, so the second LED is attempted even when the first fails.
  GPIO_SetGpio(GPIO_LED_0, 1);
  GPIO_SetGpio(GPIO_LED_1, 1);
}
