/*
 * Finds the handler for a web request in the table given through web_SetApi, runs it and turns its
 * failure into a JSON error answer. The body and the request are published in file-level pointers
 * for the length of the handler call, so handlers take only the output string. That shared state
 * allows one request at a time, and web_SetApi has to come first. The token check and the JSON
 * writing that handlers end with also live here.
 */
#include "web_api.h"

#include <cstdlib>
#include <cstring>

#include "Common/err.h"
#include "CommonModules/Log/log.h"

const char* g_ps8RevData = nullptr;

namespace {
WebApi s_api;
const WebRequest* s_current = nullptr;
}  // namespace

void web_SetApi(const WebApi& api) { s_api = api; }
const WebApi& web_GetApi(void) { return s_api; }
const WebRequest* web_CurrentRequest(void) { return s_current; }

void freeRevData(void) {
  g_ps8RevData = nullptr;
  s_current = nullptr;
}

ztErrCode web_ProcessData(std::string* out, const WebRequest& req) {
  freeRevData();
  if (s_api.table == nullptr) return ZT_ERR_WEB_NOTEXIST;
  // Only the request line names the request: header lines (a Referer, a cookie) are the
  // client's to fill and never choose the handler.
  const std::string line = req.method + " " + req.path;
  const WEBInterface* row = nullptr;
  // The first row whose text occurs anywhere in the line wins, so order matters: a row "Logs.w"
  // placed ahead of "ExportLogs.w" would take "POST /ExportLogs.w". A null or empty text ends the
  // table.
  for (const WEBInterface* r = s_api.table; r->pcStr != nullptr && r->pcStr[0] != '\0'; ++r) {
    if (line.find(r->pcStr) != std::string::npos) {
      row = r;
      break;
    }
  }
  // A row whose handler is not there answers as an unknown request.
  if (row == nullptr || row->pfProcess == nullptr) return ZT_ERR_WEB_NOTEXIST;
  // No copy is made: the pointer is good only while the request lives, hence the reset after the
  // handler.
  g_ps8RevData = req.body != nullptr ? req.body : "";
  s_current = &req;
  const ztErrCode r = row->pfProcess(out);
  freeRevData();
  if (r == ZT_SUCCESS) return r;
  // The handler's error goes into the answer's "code"; the call itself then returns ZT_SUCCESS
  // unless out is null.
  return web_processErr(out, r, row->pcStr);
}

ztErrCode _web_checkToken(cJSON* tree) {
  if (tree == nullptr) {
    log_printf("DEBUG", "WEB", "[%s:%d] No Data.\n", __FUNCTION__, __LINE__);
    return ZT_ERR_WEB_POST_PARAM;
  }
  const cJSON* token = cJSON_GetObjectItemCaseSensitive(tree, "token");
  if (!cJSON_IsString(token) || token->valuestring == nullptr || s_api.tokenValid == nullptr ||
      !s_api.tokenValid(token->valuestring)) {
    log_printf("DEBUG", "WEB", "[%s:%d] Can not find Token.\n", __FUNCTION__, __LINE__);
    return ZT_ERR_WEB_POST_PARAM;
  }
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(tree, "chassistype");
  if (cJSON_IsNumber(type)) {
    // The integer value modulo 256, as an 8-bit chassis type.
    const double d = type->valuedouble;
    // Converting a double outside the range of long long is undefined, so it gives 0, as does NaN.
    // The unsigned step below turns 258 into 2 and -1 into 255.
    const long long v = (d >= -9.2e18 && d <= 9.2e18) ? static_cast<long long>(d) : 0;
    const U32 t = static_cast<U32>(static_cast<unsigned long long>(v) & 0xFFu);
    log_printf("DEBUG", "WEB", "[%s:%d] chassistype = %d.\n", __FUNCTION__, __LINE__, static_cast<int>(v));
    if (s_api.setChassisType != nullptr) s_api.setChassisType(t);
  }
  return ZT_SUCCESS;
}

void _web_addToWriteBuff(cJSON* tree, std::string* out) {
  if (tree == nullptr || out == nullptr) return;
  char* text = cJSON_Print(tree);
  // If printing fails, out keeps its old text; the tree is freed either way and must not be used
  // afterwards.
  if (text != nullptr) {
    out->assign(text);
    cJSON_free(text);
  }
  cJSON_Delete(tree);
}

const char* web_GetErrCodeString(ztErrCode code) { return err_GetErrCodeString(code); }

ztErrCode web_processErr(std::string* out, ztErrCode code, const char* name) {
  (void)name;
  if (out == nullptr) return ZT_ERR_WEB_BAD_PARAM;
  cJSON* tree = cJSON_CreateObject();
  cJSON_AddNumberToObject(tree, "code", static_cast<double>(code));
  const char* text = web_GetErrCodeString(code);
  if (text != nullptr) cJSON_AddStringToObject(tree, "description", text);
  else cJSON_AddNullToObject(tree, "description");
  _web_addToWriteBuff(tree, out);
  return ZT_SUCCESS;
}

ztErrCode web_processSuccess(std::string* out) {
  if (out == nullptr) return ZT_ERR_WEB_BAD_PARAM;
  cJSON* tree = cJSON_CreateObject();
  cJSON_AddNumberToObject(tree, "code", 0);
  cJSON_AddNullToObject(tree, "description");
  _web_addToWriteBuff(tree, out);
  return ZT_SUCCESS;
}
