#include "web_eit.h"
#include "web_log.h"
#include "web_login.h"
#include "web_maint.h"
#include "web_start.h"

// The card's requests, matched in this order against the request line; the first row whose
// name occurs in it wins ("GetModules" also serves "GetModules.w"). A row without a handler
// yet is answered as an unknown request (404 without a body), so no later row can take its
// requests meanwhile.
const WEBInterface arstWEBComm[] = {
    {"Login.w", web_processLogin},
    {"Beat.w", web_processBeat},
    {"ReadReg.w", web_processReadReg},
    {"WriteReg.w", web_processWriteReg},
    {"GetSubboardDetail.w", web_processGetSubboardDetail},
    {"GetEITStatus.w", web_processGetEitStatus},
    {"GetEITSetting.w", web_processGetEitSetting},
    {"SetEITMuxSetting.w", web_processSetEitMuxSetting},
    {"Debug.w", web_processDebug},
    {"Default.w", web_processDefault},
    {"Reboot.w", web_processReboot},
    {"ExportLogs.w", web_processExportLogs},
    {"ClearLogs.w", web_processClearLogs},
    {"SaveLog.w", web_saveLog},
    {"GetLog.w", web_processGetLog},
    {"SetModulesAndlevel.w", web_processSetModulesAndLevel},
    {"GetModules", web_processGetModules},
    {"ExportMibs.w", web_saveExportMibs},
    {"", nullptr},
};
