/*
 * Exports the card's output record file to the backboard as a small archive, and imports it back
 * the same way. An export builds a header and loads the data into a shared buffer, then writes
 * both to a work file, packs it and uploads it. An import runs in the opposite direction: it
 * fetches the archive, takes out one member, checks it step by step against its header, and only
 * then replaces the record file. The two export steps are tied together by the shared buffer, so
 * they must run as a pair. An optional lock from another module guards the record file itself.
 */
#include "Parameter/param.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Common/archive.h"
#include "Common/file_util.h"
#include "Common/tools.h"
#include "CommonModules/Log/log.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/commands.h"
#include "hal/paths.h"

#define PARAM_BACKBOARD_SLOT 16

namespace {

std::atomic<void (*)(void)> s_lock{nullptr};
std::atomic<void (*)(void)> s_unlock{nullptr};

// Holds the output-record lock, when one is installed, for its scope.
class ConfigLock {
 public:
  // The unlock function is remembered here, so the destructor releases with the one seen at
  // construction even if another pair has been installed since.
  ConfigLock() : unlock_(s_unlock.load()) {
    void (*lock)(void) = s_lock.load();
    // Locks only when both functions are present; a lock taken without an unlock function could
    // never be released. Clearing unlock_ otherwise turns the destructor into a no-op.
    if (lock != nullptr && unlock_ != nullptr) lock();
    else unlock_ = nullptr;
  }
  ~ConfigLock() {
    if (unlock_ != nullptr) unlock_();
  }
  // A copy would call the unlock function a second time for a single lock.
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;

 private:
  void (*unlock_)(void);
};

// The data bytes of an export between building the header and writing param_new.conf.
std::mutex s_dataMu;
std::vector<U8> s_configData;

ParamTsipArea_t s_tsipParams;
ParamTsipArea_t s_tsipParamsWeb;

// Slot 5 gives "5conf.tar", and archive_card_path gives "/var/volatile/5conf.tar". The same name
// is used on the backboard's side.
std::string archive_name(void) { return std::to_string(Status_GetSlotID()) + "conf.tar"; }
std::string archive_card_path(void) { return std::string(PARAM_WORK_DIR) + archive_name(); }

// The address comes from the backboard's resource record, so that must have been filled before a
// transfer. Sixteen bytes hold the longest dotted form, 15 characters, and its terminator.
std::string backboard_address(void) {
  char text[16] = {0};
  Common_AddrU32toString(text, Resource_getBoardIPAddress(PARAM_BACKBOARD_SLOT));
  return text;
}

bool file_exists(const std::string& card_path) {
  struct stat st;
  return stat(hal::path(card_path).c_str(), &st) == 0;
}

// Bytes 78 56 34 12 give 0x12345678. The top byte is widened to U32 first, because a value of 0x80
// or more would otherwise be shifted into the sign bit of an int.
U32 get_le32(const U8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<U32>(p[3]) << 24); }

// A refused import: param_new.conf goes.
U32 refuse_import(void) {
  // A file that is already gone counts as removed. The constant result lets the checks below end
  // with a single return statement.
  if (unlink(hal::path(PARAM_CONF_FILE).c_str()) != 0 && errno != ENOENT)
    log_printf("ERROR", "SYS", "[%s:%d] Delete file param_new.conf failed!\n\n", __FUNCTION__, __LINE__);
  return 1;
}

}  // namespace

void PARAM_SetConfigLock(void (*pfLock)(void), void (*pfUnlock)(void)) {
  // The lock pointer is cleared first and set last, with the unlock function stored in between. At
  // the first installation a ConfigLock therefore gets both functions or takes neither.
  s_lock.store(nullptr);
  s_unlock.store(pfUnlock);
  s_lock.store(pfLock);
}

ztErrCode PARAM_InitConfigPara(ParamConfHeader_t* pstHeader) {
  if (pstHeader == nullptr) return 4;
  memset(pstHeader, 0, sizeof *pstHeader);
  memcpy(pstHeader->aru8Head, PARAM_CONF_MAGIC_HEAD, 4);
  pstHeader->u8BoardType = static_cast<U8>(Resource_getBoardType(Status_GetSlotID()));
  log_printf("INFO", "SYS", "[%s:%d] Export config file's BoardType is 0x%x\n\n", __FUNCTION__, __LINE__,
             pstHeader->u8BoardType);

  // Taken before the output-record lock and held to the end; code that needs both must keep this
  // order or risk a deadlock.
  std::lock_guard<std::mutex> data(s_dataMu);
  s_configData.clear();
  s_configData.shrink_to_fit();
  // Covers both the size query and the read, so an import cannot replace the file between them and
  // leave the header with the wrong length.
  ConfigLock lock;
  struct stat st;
  // Directories and other non-regular files are refused. The size limit also guarantees that the
  // length fits in a U32.
  if (stat(hal::path(PARAM_CONFIG_SOURCE).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<U64>(st.st_size) > PARAM_CONF_MAX_SIZE) {
    log_printf("ERROR", "SYS", "[%s:%d] Get FILE_NAME_OUTPUTEIT_CONFIG len error:%x!\n\n", __FUNCTION__, __LINE__, 1);
    return 1;
  }
  const U32 len = static_cast<U32>(st.st_size);
  pstHeader->u32FileLength = len;
  pstHeader->u32DataLength = len;
  try {
    s_configData.assign(len, 0);
  } catch (const std::bad_alloc&) {
    log_printf("ERROR", "SYS", "[%s:%d] malloc memory error\n\n", __FUNCTION__, __LINE__);
    return 8;
  }
  if (len > 0) {
    const ztErrCode rc = PARAM_ReadFile(PARAM_CONFIG_SOURCE, s_configData.data(), len);
    if (rc != 0) return rc;
  }
  // The CRC covers the data bytes only, not the header; the import repeats it with the same
  // starting value.
  pstHeader->u32Crc = Common_CRCCalculate(s_configData.data(), len, PARAM_CONF_CRC_INIT);
  memcpy(pstHeader->aru8Tail, PARAM_CONF_MAGIC_TAIL, 4);
  return 0;
}

// Consumes the buffer that PARAM_InitConfigPara filled, so each call needs its own
// PARAM_InitConfigPara before it.
ztErrCode PARAM_CompressConfigFile(ParamConfHeader_t* pstHeader) {
  if (pstHeader == nullptr) return 1;
  std::vector<U8> file(sizeof *pstHeader);
  memcpy(file.data(), pstHeader, sizeof *pstHeader);
  {
    std::lock_guard<std::mutex> data(s_dataMu);
    // The smaller length wins, so a header that announces more than the buffer holds cannot make
    // the copy run past its end.
    const size_t n = pstHeader->u32DataLength < s_configData.size() ? pstHeader->u32DataLength : s_configData.size();
    file.insert(file.end(), s_configData.begin(), s_configData.begin() + static_cast<long>(n));
    s_configData.clear();
    s_configData.shrink_to_fit();
  }
  const std::string conf = hal::path(PARAM_CONF_FILE);
  if (Common_WriteFileAtomic(conf, file.data(), file.size()) != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] [PARAM_CompressBackUpPara] open file error\n", __FUNCTION__, __LINE__);
    return 1;
  }
  const std::string archive = hal::path(archive_card_path());
  // An archive from an earlier export must go first, or the existence check after packing could be
  // satisfied by the old file.
  unlink(archive.c_str());
  if (Archive_PackFile(conf, PARAM_CONF_MEMBER, archive) != ZT_ARCHIVE_OK || !file_exists(archive_card_path())) {
    log_printf("ERROR", "SYS", "[%s:%d] [PARAM_CompressBackUpPara] tar error\n", __FUNCTION__, __LINE__);
    return 1;
  }
  unlink(conf.c_str());
  return 0;
}

ztErrCode FTP_SendBackUpPara(void) {
  ParamConfHeader_t header;
  ztErrCode rc = PARAM_InitConfigPara(&header);
  if (rc != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] PARAM_InitConfigPara error: 0x%x\n\n", __FUNCTION__, __LINE__, rc);
    return rc;
  }
  rc = PARAM_CompressConfigFile(&header);
  if (rc != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] PARAM_CompressConfigFile error: 0x%x\n\n", __FUNCTION__, __LINE__, rc);
    return rc;
  }
  // The backboard does not hear how the transfer went: the outcome is not examined.
  hal::run_command_limited({"ftpput", backboard_address(), archive_name(), archive_card_path()}, PARAM_FTP_TIMEOUT_MS);
  return 0;
}

U32 ZOVudi_GetTheConfParam(void) {
  // What an earlier export or import left here must not pass for the fetched archive.
  unlink(hal::path(archive_card_path()).c_str());
  unlink(hal::path(PARAM_CONF_FILE).c_str());
  // ftpget takes the local name before the remote one, the reverse of ftpput. Success is judged by
  // whether the archive now exists, not by the command's result.
  hal::run_command_limited({"ftpget", backboard_address(), archive_card_path(), archive_name()}, PARAM_FTP_TIMEOUT_MS);
  if (!file_exists(archive_card_path())) {
    log_printf("ERROR", "SYS", "[%s:%d] [ZOVudi_GetTheConfParam] ftpget error\n", __FUNCTION__, __LINE__);
    return 1;
  }

  // Only param_new.conf at the archive's top is taken out; nothing else is written.
  std::string conf;
  bool found = false;
  std::string why;
  const ArchiveResult ar =
      Archive_ReadMember(hal::path(archive_card_path()), PARAM_CONF_MEMBER, PARAM_CONF_MAX_SIZE, &conf, &found, &why);
  // An archive without the member is not an error: there is nothing to import and oid.json stays
  // as it is.
  if (ar == ZT_ARCHIVE_OK && !found) return 0;
  if (ar != ZT_ARCHIVE_OK) {
    log_printf("ERROR", "SYS", "[%s:%d] [ZOVudi_GetTheConfParam] archive refused: %s\n", __FUNCTION__, __LINE__,
               why.c_str());
    return 1;
  }
  if (Common_WriteFileAtomic(hal::path(PARAM_CONF_FILE), conf.data(), conf.size()) != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] [ZOVudi_GetTheConfParam] open error\n", __FUNCTION__, __LINE__);
    return 1;
  }

  const U8 own = static_cast<U8>(Resource_getBoardType(Status_GetSlotID()));
  const U8* bytes = reinterpret_cast<const U8*>(conf.data());
  // Checked before the full length, as soon as byte 4 exists: a 50-byte file with another board
  // type is reported as a type mismatch, while a 3-byte file falls through to the length check.
  if (conf.size() >= 5 && bytes[4] != own) {
    log_printf("ERROR", "SYS", "[%s:%d] BoardType not same! [0x%x] vs [0x%x]\n\n", __FUNCTION__, __LINE__, bytes[4],
               own);
    return refuse_import();
  }
  if (conf.size() < sizeof(ParamConfHeader_t)) {
    log_printf("ERROR", "SYS", "[%s:%d] config file len %d too less!\n\n", __FUNCTION__, __LINE__,
               static_cast<int>(conf.size()));
    return refuse_import();
  }
  ParamConfHeader_t header;
  memcpy(&header, bytes, sizeof header);
  // Assembled byte by byte from their offsets, 8, 12 and 120, so the host's byte order does not
  // matter.
  const U32 dataLen = get_le32(bytes + offsetof(ParamConfHeader_t, u32DataLength));
  const U32 fileLen = get_le32(bytes + offsetof(ParamConfHeader_t, u32FileLength));
  const U32 storedCrc = get_le32(bytes + offsetof(ParamConfHeader_t, u32Crc));
  // The sum is made in 64 bits so that a huge stored length cannot wrap round to a small one. A
  // data length of 1000 requires a file of exactly 1128 bytes.
  if (static_cast<U64>(dataLen) + sizeof header != conf.size()) {
    log_printf("ERROR", "SYS", "[%s:%d] file length error! current's length[%d] vs need's length[%d] \n\n",
               __FUNCTION__, __LINE__, static_cast<int>(conf.size()), static_cast<int>(dataLen + sizeof header));
    return refuse_import();
  }
  const U8* data = bytes + sizeof header;
  const U32 crc = Common_CRCCalculate(data, dataLen, PARAM_CONF_CRC_INIT);
  if (crc != storedCrc) {
    log_printf("ERROR", "SYS", "[%s:%d] Config file param.conf CRC fail [0x%x] vs [0x%x]!\n\n", __FUNCTION__,
               __LINE__, crc, storedCrc);
    return refuse_import();
  }
  // Writes the shorter of the two stored lengths: 900 and 1000 give 900 bytes, which stays inside
  // the data just checked.
  const U32 writeLen = fileLen < dataLen ? fileLen : dataLen;
  static const U8 kEmpty = 0;
  // Taken only now, after transfer, unpacking and checks, so other users of the records wait for
  // the file replacement alone.
  ConfigLock lock;
  return PARAM_WriteFile(PARAM_CONFIG_SOURCE, writeLen > 0 ? data : &kEmpty, writeLen) == 0 ? 0 : 1;
}

// Both handles point to static storage, valid for the whole run; no lock comes with them.
ParamTsipArea_t* Parameter_GetTsipParamsHandle(void) { return &s_tsipParams; }
ParamTsipArea_t* Parameter_GetTsipParamsHandle_Web(void) { return &s_tsipParamsWeb; }
