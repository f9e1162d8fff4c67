// System figures seam: the kernel's memory and uptime figures (sysinfo(2)).
// Card: the system call. Host: the system call too (it only reads), unless a test has
// installed fixed figures or a failure.
#pragma once
#include <sys/sysinfo.h>

namespace hal {

// 0 and the figures, or -1 when they cannot be read.
int system_info(struct sysinfo& info);

// ---- host simulation (absent in the card build) ----
void sim_set_system_info(const struct sysinfo& info);  // fixed figures from now on
void sim_fail_system_info();                           // every read fails from now on
void sim_clear_system_info();                          // back to the real figures

}  // namespace hal
