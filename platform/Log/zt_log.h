// Entry layer through which main and the web module reach the log control record.
#pragma once
#include "Common/zt_types.h"

#define ZTLOG_MODULE_NUMBER 17
#define ZTLOG_LEVEL_NUMBER 4
#define ZTLOG_OUTPUT_MODE_NUMBER 4

// Fills the operation slots and opens the log; the directory of the syslog file
// /zentor_data/log/receiver.log is created when missing. Returns the open operation's result.
int ZTLog_Init(void);
int ZTLog_DeInit(void);
// Factory default of the log settings: tables reset to the defaults and saved.
int ZTLog_ParamInit(void);

U32 ZTLog_GetModuleNumber(void);
U32 ZTLog_GetLevelNumber(void);
U32 ZTLog_GetOutputModeNumber(void);
// Name of default module index (0 to 16), "Unknown" for any greater index.
const char* ZTLog_GetModuleName(U32 index);
