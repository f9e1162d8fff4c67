// Web login ("Login.w") and the token store behind the token check.
// A login names a user of the web user list; a good one gets a token of 128 random bits in
// hex. Tokens expire after WEB_TOKEN_IDLE_US without use; the store keeps at most
// WEB_TOKEN_MAX of them (the least recently used goes first). After a failed login the
// client's address waits a delay that doubles with each further failure (WEB_LOGIN_DELAY_*);
// logins from it meanwhile are refused at once, without a check and without blocking the
// server. Time comes from the clock seam.
#pragma once
#include <string>

#include "Common/zt_types.h"

#define WEB_TOKEN_MAX 16
#define WEB_TOKEN_IDLE_US (30ull * 60 * 1000000)
#define WEB_LOGIN_DELAY_FIRST_US 1000000ull
#define WEB_LOGIN_DELAY_MAX_US 64000000ull
#define WEB_LOGIN_ADDR_MAX 64

// Handler of "Login.w": body {"username", "password"}; data {"token"}; any failure 0x308.
ztErrCode web_processLogin(std::string* out);
// true when token is a live token (its idle time restarts).
bool web_TokenValid(const char* token);
// Forgets every token and every failure record.
void web_LoginReset(void);
