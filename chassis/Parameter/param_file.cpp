// The parameter module's file helpers, built apart from the chassis library so that the
// receiver card, which does not link that library, uses the same ones.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "Common/file_util.h"
#include "CommonModules/Log/log.h"
#include "Parameter/param.h"
#include "hal/paths.h"

// Gets the size with stat before opening, which is how an absent file (6) is told apart from one
// that exists but cannot be opened (7). The path is mapped through hal::path, while log lines show
// the card path as given.
ztErrCode PARAM_ReadFile(const char* pcFileName, U8* pu8Buf, U32 u32Len) {
  if (pcFileName == nullptr || pu8Buf == nullptr) {
    log_printf("ERROR", "PARAM", "[%s:%d]:Input Error,pcFileName[%p],pu8Buf[%p]\r\n", __FUNCTION__, __LINE__,
               static_cast<const void*>(pcFileName), static_cast<void*>(pu8Buf));
    return 4;
  }
  const std::string path = hal::path(pcFileName);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    log_printf("ERROR", "PARAM", "[%s:%d]:pcFileName[%s] dont exists\r\n", __FUNCTION__, __LINE__, pcFileName);
    return 6;
  }
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    log_printf("ERROR", "PARAM", "[%s:%d]:open pcFileName[%s] fail\r\n", __FUNCTION__, __LINE__, pcFileName);
    return 7;
  }
  const long lSize = static_cast<long>(st.st_size);
  // The comparison is made in 64 bits, so a very large file is not mistaken for a small one. A
  // 300-byte file with u32Len 1000 asks for 300 bytes; a 5000-byte file asks for 1000.
  const size_t need = static_cast<U64>(st.st_size) < u32Len ? static_cast<size_t>(st.st_size) : u32Len;
  const size_t got = fread(pu8Buf, 1, need, f);
  fclose(f);
  log_printf("INFO", "PARAM", "[%s:%d]:fread %s:lSize[%ld],u32Len[%u],sNeedReadLen[%d],ret[%d]\r\n", __FUNCTION__,
             __LINE__, pcFileName, lSize, u32Len, static_cast<int>(need), static_cast<int>(got));
  return 0;
}

// A zero length is accepted, but the buffer pointer must still be non-null; the import passes the
// address of a dummy byte for that case.
ztErrCode PARAM_WriteFile(const char* pcFileName, const U8* pu8Buf, U32 u32Len) {
  if (pcFileName == nullptr || pu8Buf == nullptr) {
    log_printf("ERROR", "PARAM", "[%s:%d]:Input Error,pcFileName[%p],pu8Buf[%p]\r\n", __FUNCTION__, __LINE__,
               static_cast<const void*>(pcFileName), static_cast<const void*>(pu8Buf));
    return 4;
  }
  // Any failure of the atomic write comes back as the single code 1.
  if (Common_WriteFileAtomic(hal::path(pcFileName), pu8Buf, u32Len) != 0) {
    log_printf("ERROR", "PARAM", "[%s:%d]:open pcFileName[%s] fail\r\n", __FUNCTION__, __LINE__, pcFileName);
    return 1;
  }
  log_printf("INFO", "PARAM", "[%s:%d]:fwrite %s:u32Len[%u],ret[%d]\r\n", __FUNCTION__, __LINE__, pcFileName, u32Len,
             static_cast<int>(u32Len));
  return 0;
}
