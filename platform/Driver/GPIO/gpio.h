// Board GPIO lines.
#pragma once
#include "Common/zt_types.h"

// Hardware version straps: board GPIO lines 24, 25 and 26 give bits 0, 1 and 2 (a line
// reading exactly 1 sets its bit; a line that cannot be read counts as 0). 0 to 7.
U32 PIN_GetHWVerSion(void);
