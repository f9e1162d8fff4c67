// STAND-INs of the operations the TS parameter database calls and that arrive with later
// work. The cyclic SI insertion table and its lock are in SIprocess/sip_insert.h.
// Routing and the input lookup tables are in tsp_route.h.
#pragma once
#include "Common/err.h"
#include "TSProcess/tsp_route.h"
#include "TSProcess/tsp_types.h"

#include "SIprocess/sip_insert.h"  // the SI table's reset and lock
// The card's own slot as the status block keeps it (read from the FPGA's slot register).
U8 Status_GetSlotID(void);

// Resets the state of the stand-ins for a test (none keeps any now).
void TSP_StandinReset(void);
