// Web user list: at most 10 users, each a name and a salted password hash, kept in
// /zentor_data/auth.user as "name:field" lines. Every operation reloads the list first and
// every change writes the whole list back (temporary file, synced, renamed). The list is
// provisioned outside the card (tools/zt-webuser); there is no built-in user.
// Not thread-safe: two operations must not run at the same time.
#pragma once
#include "Common/zt_types.h"

#define LOGIN_CONFIG_FILE_PATH "/zentor_data/auth.user"
#define USER_MAX_NUM 10
#define USER_NAME_MIN_LEN 2
#define USER_NAME_MAX_LEN 20
#define USER_PASSWD_MIN_LEN 2
#define USER_PASSWD_MAX_LEN 20
// Room for a "$6$rounds=N$salt$hash" field and its zero byte.
#define USER_PASSWD_FIELD_LEN 160
// Longest line read back from the file, without its line feed.
#define USER_LINE_MAX_LEN 199
// Rounds of the SHA-512 scheme for newly stored passwords.
#define USER_HASH_ROUNDS 50000

typedef struct {
  char u8UserName[USER_NAME_MAX_LEN + 1];
  char u8UserPasswd[USER_PASSWD_FIELD_LEN];
  U8 isEnable;
} ST_USER_INFO;

extern ST_USER_INFO g_stUserArr[USER_MAX_NUM];
extern U32 g_u32UserNum;

ztErrCode user_LoadUser(void);
ztErrCode user_SaveUser(void);
S32 user_FindUser(const char* name);
ztErrCode user_CheckUser(const char* name, const char* passwd);
ztErrCode user_AddUser(const char* name, const char* passwd);
ztErrCode user_ModifyUser(const char* name, const char* passwd);
ztErrCode user_DelUser(const char* name);
ztErrCode user_ShowUser(ST_USER_INFO* out, U32 max, U32* num);

// True when a stored field is in hash form (a setting libcrypt recognises).
BOOL user_IsHashedField(const char* field);
