/*
 * Keeps the latest log messages in a ring in memory and answers the web page's log requests. The
 * log core appends through the hook set by web_RegisterLogHooks; web_processGetLog empties the
 * ring into its JSON answer, so a message is handed out once. Access to the ring after start-up
 * goes through its mutex. Level and module switches are passed on to operations in the log control
 * record, where an operation that is not set counts as 0. Exports pack the log directory and put a
 * link to the archive below the web root.
 */
#include "web_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "Common/archive.h"
#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "Log/zt_log.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "web_api.h"
#include "web_request.h"

namespace {

// The ring: entries are kept in a circular array; s_head is the oldest valid one. Readers see
// them oldest first, as if the array were shifted down on every append to a full ring.
struct RealTimeLog_t {
  // Guards the three members below. The head moves only when a full ring is appended to, and goes
  // back to 0 together with the count, so a ring that is not full starts at slot 0.
  std::mutex mutex;
  U32 u32Count = 0;
  U32 u32Head = 0;
  RealTimeLogEntry_t arstEntry[WEB_REALTIME_LOG_NUM];
};
RealTimeLog_t s_stRing;

}  // namespace

// ---------------------------------------------------------------- ring

void web_RegisterLogHooks(void) {
  // Until these two are set, the log core has no way into the ring and the log page stays empty.
  LogCtrlOps_t& o = Log_GetLogCtrlParams()->stOps;
  o.pfCustomOutput = web_AddRealTimeLog;
  o.pfCustomClear = web_ClearRealTimeLog;
}

int web_AddRealTimeLog(const char* level, const char* module, const char* text) {
  (void)module;
  // Only the low 32 bits of the clock are kept and then read as signed: 0x80000000 becomes
  // -2147483648.
  const S64 now = static_cast<S64>(static_cast<S32>(static_cast<U32>(hal::clock().wall_time())));
  // The level number is worked out before the lock as well: nothing else runs under it.
  const LogNameFunc toNumber = Log_GetLogCtrlParams()->stOps.pfLevelNameToNumber.load();
  const U32 levelNumber = toNumber != nullptr ? static_cast<U32>(toNumber(level)) : 0;
  std::lock_guard<std::mutex> lk(s_stRing.mutex);
  RealTimeLogEntry_t* e;
  // On a full ring the new entry overwrites the oldest slot and the head steps on. With the head
  // at 199, slot 199 is reused and the head wraps to 0; the count stays at 200.
  if (s_stRing.u32Count >= WEB_REALTIME_LOG_NUM) {
    e = &s_stRing.arstEntry[s_stRing.u32Head];  // the oldest goes
    s_stRing.u32Head = (s_stRing.u32Head + 1) % WEB_REALTIME_LOG_NUM;
  } else {
    // The first free slot lies right behind the valid entries: head 0 and count 5 give slot 5.
    e = &s_stRing.arstEntry[(s_stRing.u32Head + s_stRing.u32Count) % WEB_REALTIME_LOG_NUM];
    ++s_stRing.u32Count;
  }
  e->s64Time = now;
  if (toNumber != nullptr) e->u32Level = levelNumber;  // without the operation it stays as it was
  const char* t = text != nullptr ? text : "";
  // Longer text is cut to 255 bytes, which leaves room for the zero. The cut goes by bytes, so it
  // can fall inside a multi-byte character.
  const size_t len = strnlen(t, WEB_REALTIME_LOG_TEXT_LEN - 1);
  memcpy(e->acText, t, len);
  e->acText[len] = '\0';
  return 0;
}

// Only the counters are reset; the old entries stay in the array, out of reach until they are
// overwritten.
int web_ClearRealTimeLog(void) {
  std::lock_guard<std::mutex> lk(s_stRing.mutex);
  s_stRing.u32Count = 0;
  s_stRing.u32Head = 0;
  return 0;
}

U32 Web_RealTimeLogRead(U32 u32TimeLow, U32 u32TimeHigh, RealTimeLogEntry_t* pstDst) {
  (void)u32TimeLow;
  (void)u32TimeHigh;
  if (pstDst == nullptr) return 0;
  std::lock_guard<std::mutex> lk(s_stRing.mutex);
  const U32 head = s_stRing.u32Head;
  // Two copies straighten the ring: first from the head to the end of the array, then the wrapped
  // part before the head. With the head at 3, slots 3-199 land at 0-196 and slots 0-2 at 197-199.
  // The destination must hold all 200 entries even when few are valid.
  memcpy(pstDst, &s_stRing.arstEntry[head], sizeof(RealTimeLogEntry_t) * (WEB_REALTIME_LOG_NUM - head));
  memcpy(pstDst + (WEB_REALTIME_LOG_NUM - head), &s_stRing.arstEntry[0], sizeof(RealTimeLogEntry_t) * head);
  // Copying and emptying happen under one lock, so no message can arrive in between and be lost.
  const U32 n = s_stRing.u32Count;
  s_stRing.u32Count = 0;
  s_stRing.u32Head = 0;
  return n;
}

// ---------------------------------------------------------------- wrappers

int Web_IsLogLevelEnable(const char* level) {
  const LogNameFunc f = Log_GetLogCtrlParams()->stOps.pfIsLevelEnabled.load();
  // Whatever non-zero value the operation returns is reduced to 1, since it goes straight into the
  // JSON answers.
  return f != nullptr ? (f(level) != 0 ? 1 : 0) : 0;
}

int Web_IsLogModuleEnable(const char* module) {
  const LogNameFunc f = Log_GetLogCtrlParams()->stOps.pfIsModuleEnabled.load();
  return f != nullptr ? (f(module) != 0 ? 1 : 0) : 0;
}

int Web_SetLogLevel(const char* level, int value) {
  const LogSetFunc f = Log_GetLogCtrlParams()->stOps.pfSetLevelEnable.load();
  // Only the low byte of the value is passed on: 256 arrives as 0.
  return f != nullptr ? f(level, value & 0xFF) : 0;
}

int Web_SetLogModule(const char* module, int value) {
  const LogSetFunc f = Log_GetLogCtrlParams()->stOps.pfSetModuleEnable.load();
  return f != nullptr ? f(module, value & 0xFF) : 0;
}

int Web_StoreLogParams(void) {
  const LogVoidFunc f = Log_GetLogCtrlParams()->stOps.pfSaveParams.load();
  return f != nullptr ? f() : 0;
}

int Web_ClearLog(void) {
  // The operation's own result is dropped; callers get 0 whether or not it is set.
  if (const LogVoidFunc f = Log_GetLogCtrlParams()->stOps.pfClearAllLogs.load()) f();
  return 0;
}

// ---------------------------------------------------------------- common request steps

ztErrCode web_OpenRequest(std::string* out, cJSON** tree, const char* function, int line) {
  *tree = nullptr;
  // The function name and line are the caller's, so that log lines point to the request and not to
  // this helper. On success the caller owns the tree and must delete it; on failure *tree is null
  // and nothing is left to free.
  if (out == nullptr) {
    log_printf("DEBUG", "WEB", "[%s:%d] Parameter Err!\n", function, line);
    return ZT_ERR_WEB_BAD_PARAM;
  }
  const char* body = g_ps8RevData != nullptr ? g_ps8RevData : "";
  cJSON* t = cJSON_Parse(body);
  if (t == nullptr) {
    const char* at = cJSON_GetErrorPtr();
    log_printf("DEBUG", "WEB", "[%s:%d] Error before: [%s]\n", function, line, at != nullptr ? at : "");
    return ZT_ERR_WEB_POST_PARAM;
  }
  const ztErrCode r = _web_checkToken(t);
  if (r != ZT_SUCCESS) {
    cJSON_Delete(t);
    return r;
  }
  *tree = t;
  return ZT_SUCCESS;
}

// ---------------------------------------------------------------- exports

std::string web_OwnDescriptorText(void) {
  U8 d[BOARD_DESCRIPTOR_LEN] = {0};
  // A card whose descriptor can't be read gives an empty text, which the export then uses in its
  // file names.
  if (Resource_getBoardDescriptor(Status_GetSlotID(), d) != ZT_SUCCESS) return "";
  return std::string(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), sizeof d));
}

bool web_MakeDownloadDir(void) {
  const std::string dir = hal::path(WEB_DOWNLOAD_DIR);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (mkdir(dir.c_str(), 0777) == 0) return true;
  // Another process may have created the directory between the first stat and mkdir. EEXIST is
  // also given for a plain file of that name, hence the second look.
  return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool web_LinkDownload(const std::string& target_path, const std::string& link_path) {
  const std::string link = hal::path(link_path);
  // symlink can't replace an existing name, but rename can, and in one step. Building the link
  // under a temporary name means a download sees either the old link or the new one, never a gap.
  const std::string tmp = link + ".lnk";
  // A temporary link left by an interrupted run would make symlink fail.
  unlink(tmp.c_str());
  if (symlink(hal::path(target_path).c_str(), tmp.c_str()) != 0) return false;
  if (rename(tmp.c_str(), link.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

ztErrCode Web_ExportLogs(char* pcPath) {
  if (pcPath == nullptr) {
    log_printf("ERROR", "WEB", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
    return ZT_ERR_PARAMS;
  }
  struct stat st;
  // The receiver log stands for the whole directory: without it, nothing is created or packed.
  if (stat(hal::path(WEB_LOG_EXPORT_SOURCE).c_str(), &st) != 0) {
    log_printf("ERROR", "WEB", "[%s:%d] Can't find %s file!\n", __FUNCTION__, __LINE__, WEB_LOG_EXPORT_SOURCE);
    return ZT_ERR_FILE_NOT_EXISTING;
  }
  if (!web_MakeDownloadDir()) {
    log_printf("ERROR", "WEB", "[%s:%d] Create dir %s fail!\n", __FUNCTION__, __LINE__, WEB_DOWNLOAD_DIR);
    return ZT_ERR_WEB_DIRCREATFAIL;
  }
  // The descriptor may come from a record received over the chassis link: it names files and
  // must not reach into another directory.
  const std::string descriptor = web_OwnDescriptorText();
  if (descriptor.find('/') != std::string::npos) {
    log_printf("ERROR", "WEB", "[%s:%d] board descriptor names another directory, no export\n", __FUNCTION__, __LINE__);
    return ZT_ERR_PARAMS;
  }
  // For a descriptor "ABC" the page gets "download/ABC_log.tar.bz2", the link is that name below
  // "/zentor_app/web/", and the archive is "/tmp/ABC_log.tar.bz2".
  const std::string rel = "download/" + descriptor + "_log.tar.bz2";
  const std::string link = std::string("/zentor_app/web/") + rel;
  const std::string archive = "/tmp/" + descriptor + "_log.tar.bz2";
  // Filled in before packing, so a failing call may leave a path here too; it counts only when the
  // result is ZT_SUCCESS.
  snprintf(pcPath, WEB_EXPORT_PATH_LEN, "%s", rel.c_str());

  // The command is only logged, with card paths. The packing is done by Archive_PackTree on the
  // paths mapped by hal::path.
  log_printf("INFO", "WEB", "[%s:%d] Command : %s\n", __FUNCTION__, __LINE__,
             ("tar -czvf '" + archive + "' -C '/zentor_data/' 'log'").c_str());
  const ArchiveResult packed = Archive_PackTree(hal::path(LOG_DIR), "log", hal::path(archive));
  log_printf("INFO", "WEB", "[%s:%d] Command : %s\n", __FUNCTION__, __LINE__,
             ("ln -sf '" + archive + "' '" + link + "'").c_str());
  web_LinkDownload(archive, link);
  // Both have to hold: the packer reports success and the archive can be found.
  if (packed != ZT_ARCHIVE_OK || stat(hal::path(archive).c_str(), &st) != 0) {
    log_printf("ERROR", "WEB", "[%s:%d] tar %s fail!\n", __FUNCTION__, __LINE__, archive.c_str());
    return ZT_ERR_WEB_TARFAIL;
  }
  return ZT_SUCCESS;
}

// ---------------------------------------------------------------- requests

ztErrCode web_processGetLog(std::string* out) {
  cJSON* req = nullptr;
  ztErrCode r = web_OpenRequest(out, &req, __FUNCTION__, __LINE__);
  if (r != ZT_SUCCESS) return r;
  const cJSON* pre = cJSON_GetObjectItemCaseSensitive(req, "prelasttime");
  // "prelasttime" must be a number or the request is refused, but it only reaches the debug line;
  // it does not select entries.
  if (!cJSON_IsNumber(pre)) {
    cJSON_Delete(req);
    return ZT_ERR_WEB_POST_PARAM;
  }
  log_printf("DEBUG", "WEB", "[%s:%d] prelasttime %lf.\n", __FUNCTION__, __LINE__, pre->valuedouble);
  cJSON_Delete(req);

  // The read fills all 200 slots, 54400 bytes, so the buffer is full-sized and kept on the heap.
  std::vector<RealTimeLogEntry_t> entries(WEB_REALTIME_LOG_NUM);
  // This empties the ring: a second page polling at the same time gets only what arrived since.
  // The lock is free again before the JSON is built.
  const U32 n = Web_RealTimeLogRead(0, 0, entries.data());

  cJSON* tree = cJSON_CreateObject();
  cJSON_AddNumberToObject(tree, "code", 0);
  cJSON_AddStringToObject(tree, "description", "SUCCESS");
  cJSON* data = cJSON_AddObjectToObject(tree, "data");
  cJSON* setting = cJSON_AddObjectToObject(data, "log_setting");
  cJSON_AddNumberToObject(setting, "error", Web_IsLogLevelEnable("ERROR"));
  cJSON_AddNumberToObject(setting, "warning", Web_IsLogLevelEnable("WARNING"));
  cJSON_AddNumberToObject(setting, "info", Web_IsLogLevelEnable("INFO"));
  cJSON_AddNumberToObject(setting, "debug", Web_IsLogLevelEnable("DEBUG"));
  cJSON* content = cJSON_AddArrayToObject(data, "log_content");
  for (U32 i = 0; i < n && i < WEB_REALTIME_LOG_NUM; ++i) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddNumberToObject(item, "time", static_cast<double>(entries[i].s64Time));
    cJSON_AddNumberToObject(item, "level", entries[i].u32Level);
    entries[i].acText[WEB_REALTIME_LOG_TEXT_LEN - 1] = '\0';
    cJSON_AddStringToObject(item, "log", entries[i].acText);
    cJSON_AddItemToArray(content, item);
  }
  _web_addToWriteBuff(tree, out);
  return ZT_SUCCESS;
}

ztErrCode web_processClearLogs(std::string* out) {
  cJSON* req = nullptr;
  ztErrCode r = web_OpenRequest(out, &req, __FUNCTION__, __LINE__);
  if (r != ZT_SUCCESS) return r;
  cJSON_Delete(req);
  // Logged ahead of the clearing, so the click is on record before the logs are touched.
  log_printf("INFO", "WEB", "[%s:%d] WEB: System Operation > click Log Clear button!(Web_ClearLog)\n", __FUNCTION__,
             __LINE__);
  r = static_cast<ztErrCode>(Web_ClearLog());
  if (r != ZT_SUCCESS) {
    log_printf("DEBUG", "WEB", "[%s:%d] Web_ClearLog return 0x%x!\n", __FUNCTION__, __LINE__, r);
    return r;
  }
  return web_processSuccess(out);
}

namespace {

// "SaveLog.w" and "ExportLogs.w": the same export, told apart by the log line and the member.
ztErrCode export_logs(std::string* out, const char* line, const char* member) {
  cJSON* req = nullptr;
  ztErrCode r = web_OpenRequest(out, &req, __FUNCTION__, __LINE__);
  if (r != ZT_SUCCESS) return r;
  cJSON_Delete(req);
  // The text passed in is used as the format, so it must contain exactly one %s and one %d, in
  // that order.
  log_printf("INFO", "WEB", line, __FUNCTION__, __LINE__);
  char path[WEB_EXPORT_PATH_LEN] = {0};
  r = Web_ExportLogs(path);
  if (r != ZT_SUCCESS) {
    log_printf("DEBUG", "WEB", "[%s:%d] web_ExportLogs return 0x%x!\n", __FUNCTION__, __LINE__, r);
    return r;
  }
  cJSON* tree = cJSON_CreateObject();
  cJSON_AddNumberToObject(tree, "code", 0);
  cJSON_AddNullToObject(tree, "description");
  cJSON* data = cJSON_AddObjectToObject(tree, "data");
  cJSON_AddStringToObject(data, member, path);
  _web_addToWriteBuff(tree, out);
  return ZT_SUCCESS;
}

}  // namespace

ztErrCode web_saveLog(std::string* out) {
  return export_logs(out, "[%s:%d] WEB: System Settings > System > click Log Export button!(Log_Download)\n", "url");
}

ztErrCode web_processExportLogs(std::string* out) {
  return export_logs(out, "[%s:%d] WEB: System Operation > click Log Export button!(Web_ExportLogs)\n", "uri");
}

ztErrCode web_processGetModules(std::string* out) {
  if (out == nullptr) {
    log_printf("DEBUG", "WEB", "[%s:%d] Parameter Err!\n", __FUNCTION__, __LINE__);
    return ZT_ERR_WEB_BAD_PARAM;
  }
  cJSON* tree = cJSON_CreateObject();
  cJSON_AddNumberToObject(tree, "code", 0);
  cJSON_AddStringToObject(tree, "description", "SUCCESS");
  cJSON* data = cJSON_AddObjectToObject(tree, "data");
  cJSON* list = cJSON_AddArrayToObject(data, "modulelist");
  const U32 n = ZTLog_GetModuleNumber();
  for (U32 i = 0; i < n; ++i) {
    const char* name = ZTLog_GetModuleName(i);
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "name", name);
    // The id is the module's index in the log core's list; web_processSetModulesAndLevel wants an
    // id present but goes by the name.
    cJSON_AddNumberToObject(item, "id", i);
    cJSON_AddNumberToObject(item, "value", Web_IsLogModuleEnable(name));
    cJSON_AddItemToArray(list, item);
  }
  _web_addToWriteBuff(tree, out);
  return ZT_SUCCESS;
}

ztErrCode web_processSetModulesAndLevel(std::string* out) {
  cJSON* req = nullptr;
  ztErrCode r = web_OpenRequest(out, &req, __FUNCTION__, __LINE__);
  if (r != ZT_SUCCESS) return r;
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(req, "modulelist");
  // The module list is optional: without it only the levels are set. The four levels below are
  // required.
  if (cJSON_IsArray(list)) {
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) {
      const cJSON* name = cJSON_GetObjectItemCaseSensitive(item, "name");
      const cJSON* value = cJSON_GetObjectItemCaseSensitive(item, "value");
      // An incomplete entry is skipped without failing the request.
      if (cJSON_GetObjectItemCaseSensitive(item, "id") == nullptr || !cJSON_IsString(name) ||
          name->valuestring == nullptr || value == nullptr)
        continue;
      Web_SetLogModule(name->valuestring, web_NumberLowByte(value->valuedouble));
    }
  }
  struct Level {
    const char* member;
    const char* level;
    const char* failure;
  };
  static const Level kLevels[] = {{"error", "ERROR", "[%s:%d] error get fail.\n"},
                                  {"warning", "WARNING", "[%s:%d] warning get fail.\n"},
                                  {"info", "INFO", "[%s:%d] info get fail.\n"},
                                  {"debug", "DEBUG", "[%s:%d] debug get fail.\n"}};
  for (const Level& l : kLevels) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(req, l.member);
    // Levels are applied one after another. If "info" is missing, "error" and "warning" are
    // already set, but the request fails and nothing is stored.
    if (!cJSON_IsNumber(v)) {
      log_printf("DEBUG", "WEB", l.failure, __FUNCTION__, __LINE__);
      cJSON_Delete(req);
      return ZT_ERR_WEB_POST_PARAM;
    }
    Web_SetLogLevel(l.level, web_NumberLowByte(v->valuedouble));
  }
  cJSON_Delete(req);
  // Stored once, after all modules and levels are set; the result does not affect the answer.
  Web_StoreLogParams();
  return web_processSuccess(out);
}
