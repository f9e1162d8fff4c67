// Messages of the FPGA layer: eitcard logs them, rxcard prints them on standard output
// with " \r\n" in place of eitcard's line end.
#pragma once
#include "CommonModules/Log/log.h"
#include "hal/sinks.h"

#ifdef ZT_RXCARD_FPGA
#define FPGA_MSG(level, module, eitEnd, format, ...) hal::console_printf(format " \r\n", ##__VA_ARGS__)
#else
#define FPGA_MSG(level, module, eitEnd, format, ...) log_printf(level, module, format eitEnd, ##__VA_ARGS__)
#endif
