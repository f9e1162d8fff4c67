// eitcard's web log page: the real-time log ring (the log core's custom output), the web-side
// wrappers of the log control record, the log export and the six log requests.
#pragma once
#include <cstddef>
#include <string>

#include "Common/zt_types.h"

#define WEB_REALTIME_LOG_NUM 200
#define WEB_REALTIME_LOG_TEXT_LEN 256  // at most 255 characters and a zero
#define WEB_EXPORT_PATH_LEN 512        // the caller's text for an export's path
#define WEB_DOWNLOAD_DIR "/zentor_app/web/download/"
#define WEB_LOG_EXPORT_SOURCE "/zentor_data/log/receiver.log"

typedef struct {
  S64 s64Time;  // seconds since the epoch (the 32-bit clock value, sign-extended)
  U32 u32Level; // 0 DEBUG, 1 INFO, 2 WARNING, 3 ERROR
  char acText[WEB_REALTIME_LOG_TEXT_LEN];
} RealTimeLogEntry_t;
static_assert(sizeof(RealTimeLogEntry_t) == 272, "one ring entry");
static_assert(offsetof(RealTimeLogEntry_t, acText) == 12, "text after time and level");
static_assert(sizeof(RealTimeLogEntry_t) * WEB_REALTIME_LOG_NUM == 54400, "the whole ring");

// ---- ring ----
// Puts the ring into the log control record's custom output and custom clear slots.
void web_RegisterLogHooks(void);
// Appends one message (the module name is not kept); a full ring drops its oldest entry. 0.
int web_AddRealTimeLog(const char* level, const char* module, const char* text);
// Empties the ring. 0.
int web_ClearRealTimeLog(void);
// Copies all WEB_REALTIME_LOG_NUM entry slots into pstDst, oldest valid entry first, and
// empties the ring: the number of valid entries, 0 without a destination. The time words are
// not used.
U32 Web_RealTimeLogRead(U32 u32TimeLow, U32 u32TimeHigh, RealTimeLogEntry_t* pstDst);

// ---- wrappers of the log control record (0 when the slot is empty) ----
int Web_IsLogLevelEnable(const char* level);
int Web_IsLogModuleEnable(const char* module);
int Web_SetLogLevel(const char* level, int value);
int Web_SetLogModule(const char* module, int value);
int Web_StoreLogParams(void);
int Web_ClearLog(void);

// ---- exports (shared by the log and the MIB export) ----
// The card's own 20-byte board descriptor as a text: the bytes up to the first zero, never
// more than 20.
std::string web_OwnDescriptorText(void);
// Creates the web download directory when it is not there: true when it is a directory.
bool web_MakeDownloadDir(void);
// Replaces the link at link_path (card path) by a symbolic link to the mapped target_path.
bool web_LinkDownload(const std::string& target_path, const std::string& link_path);

// Packs the log directory into "/tmp/<descriptor>_log.tar.bz2" (gzip-compressed) and links it
// as "download/<descriptor>_log.tar.bz2" below the web root; that relative path goes into
// pcPath (WEB_EXPORT_PATH_LEN bytes). 0, 4, 6, 779 or 780.
ztErrCode Web_ExportLogs(char* pcPath);

// ---- requests ----
ztErrCode web_processGetLog(std::string* out);
ztErrCode web_processClearLogs(std::string* out);
ztErrCode web_saveLog(std::string* out);
ztErrCode web_processExportLogs(std::string* out);
ztErrCode web_processGetModules(std::string* out);
ztErrCode web_processSetModulesAndLevel(std::string* out);
