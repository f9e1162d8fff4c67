// The web API's pending-apply flag: set while routing changes wait for an apply, cleared by
// the apply and by clearing the TS configuration. Read and written without a lock.
#pragma once
#include "Common/zt_types.h"

U8 Web_GetApplyFlag(void);
void Web_SetApplyFlag(U8 u8Flag);
