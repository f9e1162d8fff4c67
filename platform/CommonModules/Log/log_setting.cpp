// The log settings file /zentor_data/logSetting.json: the enable switches of the level,
// output-mode and module tables, one number member per named entry.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Common/file_util.h"
#include "hal/paths.h"
#include "log.h"

namespace {

// Ties the name of a JSON object to the live array it mirrors. The struct only points at the
// entries, so a store through it changes the running log settings at once.
struct Table {
  const char* member;
  LogTableEntry_t* entries;
  size_t size;
};

void TablesOf(LogCtrlParams_t* p, Table (&tables)[3]) {
  tables[0] = {"LogLevel", p->arstLevel, LOG_LEVEL_NUM};
  tables[1] = {"LogOutputMode", p->arstOutputMode, LOG_OUTPUT_MODE_NUM};
  tables[2] = {"LogModule", p->arstModule, LOG_MODULE_NUM};
}

}  // namespace

// Builds a new tree from the current switches. The caller owns the result and must free it with
// cJSON_Delete; null means the root or one of the three table objects could not be created.
cJSON* Log_ParamsToJson(void) {
  Table tables[3];
  TablesOf(Log_GetLogCtrlParams(), tables);
  cJSON* root = cJSON_CreateObject();
  if (root == nullptr) return nullptr;
  for (const Table& t : tables) {
    cJSON* obj = cJSON_AddObjectToObject(root, t.member);
    if (obj == nullptr) {
      cJSON_Delete(root);
      return nullptr;
    }
    for (size_t i = 0; i < t.size; ++i) {
      const char* name = t.entries[i].pName.load(std::memory_order_relaxed);
      // A slot without a name has no key to be stored under, so it is left out here and passed
      // over again on restore.
      if (name == nullptr) continue;
      cJSON_AddNumberToObject(obj, name, t.entries[i].u8Enable.load(std::memory_order_relaxed));
    }
  }
  return root;
}

int Log_SaveParams(void) {
  cJSON* root = Log_ParamsToJson();
  if (root == nullptr) return -1;
  char* text = cJSON_Print(root);
  // The printed text is a separate allocation, so the tree can go before the null check, and both
  // exits below are free of it.
  cJSON_Delete(root);
  if (text == nullptr) return -1;
  const bool ok = Common_WriteFileAtomic(hal::path(LOG_SETTING_FILE), text, strlen(text)) == 0;
  cJSON_free(text);
  return ok ? 0 : -1;
}

// Overlays the file's values on the live tables. A missing table is logged and the next one is
// still tried, and an entry the file does not mention keeps its present value, so a partial file
// is acceptable.
void Log_RecoveryLogSettingParams(const cJSON* root) {
  Table tables[3];
  TablesOf(Log_GetLogCtrlParams(), tables);
  for (const Table& t : tables) {
    const cJSON* obj = cJSON_GetObjectItemCaseSensitive(root, t.member);
    if (obj == nullptr) {
      log_printf("ERROR", "PARAM", "[%s:%d] Can't find %s\n", __FUNCTION__, __LINE__, t.member);
      continue;
    }
    for (size_t i = 0; i < t.size; ++i) {
      const char* name = t.entries[i].pName.load(std::memory_order_relaxed);
      if (name == nullptr) continue;
      const cJSON* value = cJSON_GetObjectItemCaseSensitive(obj, name);
      // cJSON_IsNumber is false for a null pointer too, so this one test covers both an absent
      // member and one of another type.
      if (!cJSON_IsNumber(value)) continue;
      t.entries[i].u8Enable.store(static_cast<U8>(value->valueint), std::memory_order_relaxed);
    }
  }
}

int Log_RestoreParam(void) {
  // The reset hook, if one is set, has to run before the file is applied; afterwards it could undo
  // the values just loaded. The function returns 0 only when a file was parsed and applied,
  // otherwise 1.
  if (const LogVoidFunc reset = Log_GetLogCtrlParams()->stOps.pfResetParams.load()) reset();
  const std::string path = hal::path(LOG_SETTING_FILE);
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw; it yields false and is handled
  // like a missing file.
  if (!std::filesystem::exists(path, ec)) {
    log_printf("ERROR", "SYS", "[%s:%d] file: %s is not exist\n", __FUNCTION__, __LINE__, LOG_SETTING_FILE);
    // Writes the current switches out so that a later start finds a file. The result stays 1
    // whether or not this save works.
    Log_SaveParams();
    return 1;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    log_printf("ERROR", "SYS", "[%s:%d] open file: %s failed\n", __FUNCTION__, __LINE__, LOG_SETTING_FILE);
    return 1;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  cJSON* root = cJSON_Parse(text.c_str());
  if (root == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] root parse failed\n\n", __FUNCTION__, __LINE__);
    return 1;
  }
  Log_RecoveryLogSettingParams(root);
  cJSON_Delete(root);
  return 0;
}
