// Card tuner type of the tuner manager's module: which front end the card carries, the
// C/DTMB selection kept in /zentor_data/tuner_type.config, and the operations that determine,
// read and change them. Both words are atomic: the start-up and the web thread write them,
// every other thread only reads.
#pragma once
#include "Common/zt_types.h"

enum TUNER_TYPE_enum : U32 {
  TUNER_C = 0,
  TUNER_S2_CI = 1,
  TUNER_DTMB = 2,
  TUNER_S2_FTA = 3,
  TUNER_T_OR_T2 = 4,
  TUNER_TYPE_CNT = 5,
  TUENR_TYPE_UNKNOW = 6,
};

#define FILE_NAME_TUNER_TYPE_CONFIG "/zentor_data/tuner_type.config"

// Restores the selection, reads the board type, sets the card tuner type and the port count,
// logs them; the card tuner type.
TUNER_TYPE_enum Tuner_checkType(void);
TUNER_TYPE_enum Tuner_GetTunerType(void);
TUNER_TYPE_enum Tuner_GetSelectTunerType(void);
// Takes TUNER_C or TUNER_DTMB only: stores the selection in its file and, on a C/DTMB board
// (running type TUNER_C or TUNER_DTMB), switches the running type at once. Another card keeps
// its type; a DTMB selection on an older board takes effect at the next start only where the
// hardware version allows it.
void Tuner_SetTunerSelectType(U32 type);
// Writes the selection (4 bytes, little-endian) to its file; a failure is logged. 0.
S32 Tuner_StoreParam(void);
// Reads the selection from its file (two tries, 100 ms apart); a missing, unreadable, short
// or out-of-range file keeps the selection as it is. 0.
S32 Tuner_RestoreParam(void);

// Test hooks: the card tuner type set as Tuner_checkType would, without the board; both words
// back to their start values.
void Tuner_SetTunerTypeForTest(TUNER_TYPE_enum type);
void Tuner_ResetForTest(void);
