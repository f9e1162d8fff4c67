// Web API core shared by both programs: the request table, the dispatcher, the reply envelope
// and the token check. A program installs its own table, token check and chassis-type rule
// (web_SetApi); everything here runs on the HTTP server's thread, one request at a time.
#pragma once
#include <cjson/cJSON.h>

#include <string>

#include "Common/zt_types.h"

// One row of a request table; a table ends with a row whose pcStr is empty (or null).
typedef struct {
  const char* pcStr;
  ztErrCode (*pfProcess)(std::string* out);
} WEBInterface;

// What the server hands the dispatcher of one request.
struct WebRequest {
  std::string method;      // "POST"
  std::string path;        // decoded path of the request line, without the query
  const char* body;        // request body text: ends at the body's first zero byte
  uint32_t peer_addr = 0;  // client address (card address, host order)
};

// The program's rules for the shared core.
struct WebApi {
  const WEBInterface* table = nullptr;
  // true when the text is the token of a logged-in web user.
  bool (*tokenValid)(const char* token) = nullptr;
  // Applies a request's "chassistype" number (already taken modulo 256).
  void (*setChassisType)(U32 type) = nullptr;
};

void web_SetApi(const WebApi& api);
const WebApi& web_GetApi(void);

// Body text of the request being handled (null outside a dispatch); handlers only read it.
extern const char* g_ps8RevData;
// The request being handled (null outside a dispatch).
const WebRequest* web_CurrentRequest(void);

// Dispatches one POST: the first table row whose name occurs in "<method> <path>" handles it.
// 0 when a reply was written into out (error envelopes included); 770 when no row matched;
// 775 when an error envelope was due but out is missing.
ztErrCode web_ProcessData(std::string* out, const WebRequest& req);
void freeRevData(void);

ztErrCode _web_checkToken(cJSON* tree);
void _web_addToWriteBuff(cJSON* tree, std::string* out);
ztErrCode web_processErr(std::string* out, ztErrCode code, const char* name);
ztErrCode web_processSuccess(std::string* out);
const char* web_GetErrCodeString(ztErrCode code);
