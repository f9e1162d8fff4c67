/*
 * Passes open, close and factory reset on to function pointers loaded from the shared log control
 * record, and answers count and name queries itself. ZTLog_Init prepares that record first, then
 * opens.
 */
#include "zt_log.h"

#include "CommonModules/Log/log.h"

// The build stops when these limits and the log module's own differ.
static_assert(ZTLOG_MODULE_NUMBER == LOG_DEFAULT_MODULE_NUM);
static_assert(ZTLOG_LEVEL_NUMBER == LOG_LEVEL_NUM && ZTLOG_OUTPUT_MODE_NUMBER == LOG_OUTPUT_MODE_NUM);

int ZTLog_Init(void) {
  LogCtrlParams_t* p = Log_LogCrtlInit();
  if (const LogOpenFunc open = p->stOps.pfOpen.load()) return open(LOG_SYSLOG_FILE);
  // An empty open slot is a failure; an empty close slot counts as success.
  return -1;
}

int ZTLog_DeInit(void) {
  if (const LogVoidFunc close = Log_GetLogCtrlParams()->stOps.pfClose.load()) return close();
  return 0;
}

int ZTLog_ParamInit(void) {
  LogCtrlOps_t& o = Log_GetLogCtrlParams()->stOps;
  // Only the save's result reaches the caller.
  if (const LogVoidFunc reset = o.pfResetParams.load()) reset();
  if (const LogVoidFunc save = o.pfSaveParams.load()) return save();
  return 0;
}

U32 ZTLog_GetModuleNumber(void) { return ZTLOG_MODULE_NUMBER; }
U32 ZTLog_GetLevelNumber(void) { return ZTLOG_LEVEL_NUMBER; }
U32 ZTLog_GetOutputModeNumber(void) { return ZTLOG_OUTPUT_MODE_NUMBER; }

const char* ZTLog_GetModuleName(U32 index) {
  const char* name = index < ZTLOG_MODULE_NUMBER ? Log_GetDefaultModuleName(index) : nullptr;
  return name ? name : "Unknown";
}
