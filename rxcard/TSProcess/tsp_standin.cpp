// STAND-INs until their own work lands. The SI-table lock and reset are the cyclic SI
// insertion's (SIprocess/sip_insert.cpp).
#include "TSProcess/tsp_standin.h"

#include "Driver/FPGA/fpga.h"

// Weak, so that the receiver's status block replaces it when it arrives.
__attribute__((weak)) U8 Status_GetSlotID(void) { return static_cast<U8>(FPGA_GetSlotID()); }

void TSP_StandinReset(void) {}
