/*
 * Wraps the system's sysinfo call, reducing its result to 0 or -1.
 */
#include "hal/sysinfo.h"

namespace hal {

int system_info(struct sysinfo& info) { return ::sysinfo(&info) == 0 ? 0 : -1; }

}  // namespace hal
