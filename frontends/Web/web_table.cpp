#include "web_login.h"
#include "web_start.h"

// The card's requests, matched in this order against the request line; the first row whose
// name occurs in it wins ("GetModules" also serves "GetModules.w"). A row without a handler
// yet is answered as an unknown request (404 without a body), so no later row can take its
// requests meanwhile.
const WEBInterface arstWEBComm[] = {
    {"Login.w", web_processLogin},
    {"Beat.w", nullptr},
    {"ReadReg.w", nullptr},
    {"WriteReg.w", nullptr},
    {"GetSubboardDetail.w", nullptr},
    {"GetEITStatus.w", nullptr},
    {"GetEITSetting.w", nullptr},
    {"SetEITMuxSetting.w", nullptr},
    {"Debug.w", nullptr},
    {"Default.w", nullptr},
    {"Reboot.w", nullptr},
    {"ExportLogs.w", nullptr},
    {"ClearLogs.w", nullptr},
    {"SaveLog.w", nullptr},
    {"GetLog.w", nullptr},
    {"SetModulesAndlevel.w", nullptr},
    {"GetModules", nullptr},
    {"ExportMibs.w", nullptr},
    {"", nullptr},
};
