/*
 * Checks, unpacks and installs a firmware image that was pushed in or fetched by FTP.
 * upgrade_FtpUpgrade downloads first, then starts the progress thread and runs
 * upgrade_UpgradeSystem in its own thread, which turns the result of upgrade_CheckUpgrade into
 * progress 10 or 2. The two threads meet in the progress, error and delivered fields of
 * UpgradeProFlag, reached through atomic references, and in the atomic flags. The progress thread
 * may time an upgrade out until upgrade_CheckUpgrade clears g_isSendTimeOut, which happens after
 * the image passed its checks and before anything is unpacked.
 */
#include "Upgrade/upgrade.h"

#include <cjson/cJSON.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Comm/ZOVudi.h"
#include "Common/archive.h"
#include "Common/file_util.h"
#include "Common/tools.h"
#include "CommonModules/Log/log.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace fs = std::filesystem;

UpgradeProFlag_t UpgradeProFlag;
// 1 from the start of an FTP download until the upgrade or the progress thread ends; while it is
// set, the progress thread sends a report in each pass.
std::atomic<U8> g_isFtpUpgrading{0};
// 1 while the time-out may still end the upgrade. upgrade_CheckUpgrade sets it to 0 before
// unpacking, so an install under way is not timed out; upgrade_UpgradeSystem sets it back to 1.
std::atomic<U8> g_isSendTimeOut{1};
// Set to 1 by the time-out, read once by upgrade_CheckUpgrade just before unpacking, and cleared
// when a new image is pushed or a new FTP upgrade starts.
std::atomic<U8> g_isUpgardeTimeOut{0};

namespace {

#define UPGRADE_BACKBOARD_SLOT 16

// The record keeps plain fields so that its 40-byte layout can be copied as a payload; atomic_ref
// makes single accesses to the shared fields atomic. That holds as long as concurrent accesses to
// them also go through these references.
std::atomic_ref<U8> progress_ref() { return std::atomic_ref<U8>(UpgradeProFlag.u8CurUpgradeProFlag); }
std::atomic_ref<U32> error_ref() { return std::atomic_ref<U32>(UpgradeProFlag.u32ErrCode); }
std::atomic_ref<U8> delivered_ref() { return std::atomic_ref<U8>(UpgradeProFlag.u8Delivered); }

// A failure: its code first, so a report that sees progress 2 carries it.
void fail_with(U32 code) {
  error_ref().store(code);
  Upgrade_SetProgress(UPGRADE_PROGRESS_FAILED);
}

// Moves the progress up by one. The stage number goes into the log alone: an FTP upgrade enters
// upgrade_CheckUpgrade with 3, so its six calls give 4 to 9, the same as the stages they pass.
void advance(const char* who, int line, int stage) {
  const U8 p = static_cast<U8>(progress_ref().fetch_add(1) + 1);
  log_printf("INFO", "SYS", "[%s:%d] %dupgrade_CheckUpgrade_u8CurUpgradeProFlag = [%d] !\n\n", who, line, stage, p);
}

// remove_all does not follow a symbolic link, so for UPGRADE_LINK just the link goes and its
// target stays. A missing path is no error, and other errors are dropped in ec.
void remove_tree(const char* card_path) {
  std::error_code ec;
  fs::remove_all(hal::path(card_path), ec);
}

void remove_unpacked(void) {
  remove_tree(UPGRADE_LINK);
  remove_tree(UPGRADE_UNPACK_DIR);
}

// symlink_status looks at the entry itself, so a link whose target is gone still counts as
// existing.
bool exists(const char* card_path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(hal::path(card_path), ec));
}

// Adds the three execute bits and leaves the other permission bits as they are; a missing file is
// ignored here and shows up when the script is run.
void make_executable(const char* card_path) {
  std::error_code ec;
  fs::permissions(hal::path(card_path), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
}

// The unpacked image's files, as "ls -l" would show them, into the log.
void log_listing(void) {
  // With an error code a directory that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(hal::path(UPGRADE_UNPACK_DIR), ec)) {
    const auto st = e.symlink_status(ec);
    log_printf("INFO", "UPGRADE", "[%s:%d] %s %s\n", __FUNCTION__, __LINE__,
               fs::is_directory(st) ? "dir " : "file", e.path().filename().c_str());
  }
}

bool own_record(TResource_TS* out) {
  const U8 slot = Status_GetSlotID();
  if (Resource_GetHandle(slot, out) != 0) {
    log_printf("ERROR", "UPGRADE", "[%s:%d] Slot-%d is invalid\n", __FUNCTION__, __LINE__, slot);
    return false;
  }
  return true;
}

// Reads byte by byte, so neither alignment nor the byte order of the CPU matters: 78 56 34 12
// gives 0x12345678. The top byte is widened to U32 before the shift because a value from 0x80 up
// would not fit a signed int.
U32 le32(const U8* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<U32>(p[3]) << 24); }

// Guards s_thread, so starting and stopping cannot overlap. The progress thread does not take it,
// which is why it can be joined with the lock held.
std::mutex s_threadMu;
std::thread s_thread;
// Asks the progress thread to end; it is looked at once per pass, so a stop can take the
// one-second sleep plus a running send.
std::atomic<bool> s_stop{false};

}  // namespace

U8 Upgrade_GetProgress(void) { return progress_ref().load(); }
void Upgrade_SetProgress(U8 u8Progress) { progress_ref().store(u8Progress); }
U32 Upgrade_GetErrCode(void) { return error_ref().load(); }

// Fills the fixed fields from the card's own resource record and resets the shared ones to no
// error, progress 0 and delivered. If the own slot has no record, UpgradeProFlag stays untouched.
void FTP_UpgradeProfileInit(void) {
  TResource_TS own;
  const U8 slot = Status_GetSlotID();
  if (Resource_GetHandle(slot, &own) != 0) {
    log_printf("ERROR", "UPGRADE", "[%s:%d] Slot-%d is invalid\n", __FUNCTION__, __LINE__, slot);
    return;
  }
  UpgradeProFlag_t r;
  memset(&r, 0, sizeof r);
  r.u8SlotId = own.u8SlotID;
  r.u16Cmd = 0x0F07;
  r.u8Byte15 = 10;
  r.u8Delivered = 1;
  r.u8Byte17 = 1;
  r.u32SoftVersion = own.u32SoftVersion;
  r.u32LogicVersion = own.u32LogicVersion;
  r.u8BoardType = own.u8BoardType;
  // Start-up: no other thread looks at the record yet, but the shared bytes go through their
  // accessors all the same.
  UpgradeProFlag.u8SlotId = r.u8SlotId;
  UpgradeProFlag.u16Cmd = r.u16Cmd;
  UpgradeProFlag.u8Byte15 = r.u8Byte15;
  UpgradeProFlag.u8Byte17 = r.u8Byte17;
  UpgradeProFlag.u32SoftVersion = r.u32SoftVersion;
  UpgradeProFlag.u32LogicVersion = r.u32LogicVersion;
  UpgradeProFlag.u8BoardType = r.u8BoardType;
  error_ref().store(0);
  progress_ref().store(0);
  delivered_ref().store(1);
}

// The returned pointer refers to the calling thread's own copy: it stays valid while that thread
// lives, and the next call in the same thread overwrites it.
U8* upgrade_ProgressRecord(void) {
  // Each thread gets its own copy; a "not delivered" mark the sender left in it reaches the
  // record at the next call.
  thread_local UpgradeProFlag_t copy;
  thread_local bool filled = false;
  // Must run before the copy is refilled, otherwise the mark would be overwritten and lost. The
  // filled test keeps the zeroed copy of a first call from being taken for such a mark.
  if (filled && copy.u8Delivered == 0) delivered_ref().store(0);
  // Copies the 8 bytes before u32ErrCode. The shared fields are then loaded one at a time, and the
  // second memcpy takes the remaining 23 bytes from offset 17, so neither memcpy touches an
  // atomically written field.
  memcpy(&copy, &UpgradeProFlag, offsetof(UpgradeProFlag_t, u32ErrCode));
  copy.u32ErrCode = error_ref().load();
  copy.u16Cmd = UpgradeProFlag.u16Cmd;
  copy.u8CurUpgradeProFlag = progress_ref().load();
  copy.u8Byte15 = UpgradeProFlag.u8Byte15;
  copy.u8Delivered = delivered_ref().load();
  memcpy(&copy.u8Byte17, &UpgradeProFlag.u8Byte17, sizeof(UpgradeProFlag_t) - offsetof(UpgradeProFlag_t, u8Byte17));
  filled = true;
  return reinterpret_cast<U8*>(&copy);
}

// Replaces the whole image file with the given bytes. A null pointer is accepted with length 0 and
// writes an empty file; with any other length it returns 6, as a failed write does.
ztErrCode upgrade_RecieveFile(const U8* pu8Data, U32 u32Length) {
  // A pushed image starts a new upgrade: an earlier time-out does not end it.
  g_isUpgardeTimeOut.store(0);
  hal::console_printf("u32Datalen %d\r\n", static_cast<int>(u32Length));
  if ((pu8Data == nullptr && u32Length != 0) ||
      Common_WriteFileAtomic(hal::path(UPGRADE_IMAGE_FILE), pu8Data ? pu8Data : reinterpret_cast<const U8*>(""),
                             u32Length) != 0) {
    hal::console_printf("Upgrade file [%s] re-open fail!\n", UPGRADE_IMAGE_FILE);
    return 6;
  }
  return 0;
}

// Runs one upgrade from start to end and publishes its outcome. The image is deleted on success
// and on failure, so a retry needs a new push or download.
ztErrCode upgrade_UpgradeSystem(const char* pcPath) {
  g_isUpgrading = 1;
  if (pcPath == nullptr) {
    log_printf("ERROR", "UPGRADE", "[%s:%d] Null pointer!\n\n", __FUNCTION__, __LINE__);
    g_isUpgrading = 0;
    g_isFtpUpgrading.store(0);
    Upgrade_SetProgress(UPGRADE_PROGRESS_FAILED);
    return 4;
  }
  log_printf("INFO", "UPGRADE", "[%s:%d] Upgrade file name :[%s]!\n\n", __FUNCTION__, __LINE__, pcPath);
  const ztErrCode ret = upgrade_CheckUpgrade(pcPath);
  if (ret != 0) {
    fail_with(ret);
    log_printf("ERROR", "UPGRADE", "[%s:%d]  ret: %d!\n\n", __FUNCTION__, __LINE__, static_cast<int>(ret));
  } else {
    // Progress 10 is what makes the progress thread leave its loop and send the last report.
    Upgrade_SetProgress(UPGRADE_PROGRESS_DONE);
    log_printf("INFO", "UPGRADE", "[%s:%d] Upgrade_success! ret: %d!\n\n", __FUNCTION__, __LINE__,
               static_cast<int>(ret));
  }
  unlink(hal::path(pcPath).c_str());
  g_isUpgrading = 0;
  g_isFtpUpgrading.store(0);
  g_isSendTimeOut.store(1);
  return ret;
}

// Returns 0 once both install scripts have succeeded. Until the signature is accepted the image
// file is left as it came; after that it is replaced by its bare payload and later deleted. The
// caller stores the returned code as the error and sets the final progress.
ztErrCode upgrade_CheckUpgrade(const char* pcPath) {
  if (pcPath == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
    return 4;
  }
  remove_tree(UPGRADE_LINK);
  unlink(hal::path(ZT_UPGRADE_FILE).c_str());

  const std::string image = hal::path(pcPath);
  // Mode r+ needs an existing, writable file and does not create one; the file is rewritten
  // further down.
  FILE* f = fopen(image.c_str(), "r+");
  if (f == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] Upgrade file [%s] open  error: %s(errno: %d)\n\n", __FUNCTION__, __LINE__,
               pcPath, strerror(errno), errno);
    return 7;
  }
  TResource_TS own;
  if (!own_record(&own)) {
    fclose(f);
    return 7;
  }
  advance(__FUNCTION__, __LINE__, 4);

  U8 header[ZT_UPGRADE_HEADER_LEN];
  if (fread(header, 1, sizeof header, f) != sizeof header) {
    log_printf("ERROR", "UPGRADE", "[%s:%d] Upgrade file [%s] header can't be read error: %s(errno: %d)\n",
               __FUNCTION__, __LINE__, pcPath, strerror(errno), errno);
    fclose(f);
    return 9;
  }
  // Kept for upgrade_SaveVersionFile, which runs long after the file is closed. The checks here
  // read the raw bytes through le32 instead.
  ImageHeader_t h;
  memcpy(&h, header, sizeof h);
  // The fields are compared as full 32-bit values, so a board type above 255 in the header cannot
  // match the card's 8-bit type. Any mismatch gives 9.
  if (le32(header + offsetof(ImageHeader_t, SyncFlag)) != ZT_UPGRADE_SYNC_FLAG ||
      le32(header + offsetof(ImageHeader_t, BoardType)) != own.u8BoardType ||
      le32(header + offsetof(ImageHeader_t, MachineType)) != BHV_MACHINE_TYPE) {
    log_printf("ERROR", "SYS", "[%s:%d] Upgrade file [%s] header info error!\n\n", __FUNCTION__, __LINE__, pcPath);
    fclose(f);
    return 9;
  }
  log_printf("INFO", "SYS", "[%s:%d] Upgrade file [%s] header info correct!\n\n", __FUNCTION__, __LINE__, pcPath);

  // The payload length comes from the file: it must be there before anything is allocated.
  const U32 dataLen = le32(header + offsetof(ImageHeader_t, DataLength));
  struct stat st;
  // The sum is made in 64 bits because a length near 0xFFFFFFFF plus the header would wrap in 32
  // bits and pass as small. A file longer than header plus payload is accepted; the extra bytes
  // are not read.
  if (fstat(fileno(f), &st) != 0 || static_cast<U64>(st.st_size) < ZT_UPGRADE_HEADER_LEN + static_cast<U64>(dataLen)) {
    log_printf("ERROR", "SYS", "[%s:%d] Upgrade file [%s] valid data can't be read!\n\n", __FUNCTION__, __LINE__,
               pcPath);
    fclose(f);
    return 7;
  }
  // The signed message: header bytes 0-147, then the payload.
  std::vector<U8> signedBuf;
  try {
    // One buffer holds the message without a gap, as the signature check takes a single pointer
    // and length; payload points into it and is invalid once the buffer is released.
    signedBuf.resize(ZT_UPGRADE_SIGNED_HEADER_LEN + static_cast<size_t>(dataLen));
  } catch (const std::bad_alloc&) {
    log_printf("ERROR", "SYS", "[%s:%d] Upgrade file [%s] malloc error!\n\n", __FUNCTION__, __LINE__, pcPath);
    fclose(f);
    return 8;
  }
  memcpy(signedBuf.data(), header, ZT_UPGRADE_SIGNED_HEADER_LEN);
  U8* payload = signedBuf.data() + ZT_UPGRADE_SIGNED_HEADER_LEN;
  log_printf("INFO", "SYS", "[%s:%d] Upgrade file [%s] len: %d !\n", __FUNCTION__, __LINE__, pcPath,
             static_cast<int>(dataLen));
  advance(__FUNCTION__, __LINE__, 5);

  if (fread(payload, 1, dataLen, f) != dataLen) {
    log_printf("ERROR", "SYS", "[%s:%d] Upgrade file [%s] valid data can't be read!\n\n", __FUNCTION__, __LINE__,
               pcPath);
    fclose(f);
    return 7;
  }
  fclose(f);
  const U32 stored = le32(header + offsetof(ImageHeader_t, DataCRC32));
  // The CRC covers the payload alone, not the header. A damaged payload ends here with 5, before
  // the signature is looked at.
  const U32 crc = Common_CRCCalculate(payload, dataLen, 0);
  log_printf("INFO", "SYS", "[%s:%d] Upgrade file [%s] valid data have been read succefully!\n", __FUNCTION__,
             __LINE__, pcPath);
  log_printf("INFO", "SYS", "[%s:%d] Upgrade file CRC value: 0x%x!\n\n", __FUNCTION__, __LINE__, stored);
  log_printf("INFO", "SYS", "[%s:%d] Upgrade file CRC ret: 0x%x!\n\n", __FUNCTION__, __LINE__, crc);
  advance(__FUNCTION__, __LINE__, 6);

  if (crc != stored) {
    log_printf("ERROR", "SYS", "[%s:%d] Upgrade file [%s] CRC failure!\n\n", __FUNCTION__, __LINE__, pcPath);
    return 5;
  }
  log_printf("INFO", "SYS", "[%s:%d] Upgrade file [%s] CRC successfully!\n\n", __FUNCTION__, __LINE__, pcPath);
  // The image's script runs as root: only an image signed with the card's key goes on.
  switch (UpgradeImage_CheckSignature(header, signedBuf.data(), signedBuf.size(),
                                      hal::path(ZT_UPGRADE_PUBLIC_KEY_FILE))) {
    case ZT_UPGRADE_SIGNATURE_OK:
      break;
    case ZT_UPGRADE_SIGNATURE_NO_KEY:
      log_printf("ERROR", "UPGRADE", "[%s:%d] Upgrade file [%s] refused: no valid key in %s\n", __FUNCTION__,
                 __LINE__, pcPath, ZT_UPGRADE_PUBLIC_KEY_FILE);
      return 9;
    default:
      log_printf("ERROR", "UPGRADE", "[%s:%d] Upgrade file [%s] signature failure!\n\n", __FUNCTION__, __LINE__,
                 pcPath);
      return 9;
  }
  // Overwrites the image with its payload, dropping the header, so that Archive_Unpack finds the
  // archive at the start of the file.
  if (Common_WriteFileAtomic(image, payload, dataLen) != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] Upgrade file [%s] valid data can't be write!\n\n", __FUNCTION__, __LINE__,
               pcPath);
    return 7;
  }
  // clear alone would keep the capacity; shrink_to_fit asks for the memory back before unpacking
  // and the scripts need it.
  signedBuf.clear();
  signedBuf.shrink_to_fit();
  log_printf("INFO", "SYS", "[%s:%d] Upgrade file [%s] valid data can been write successfully!\n\n", __FUNCTION__,
             __LINE__, pcPath);

  // Closes the time-out window. The progress thread may already have passed its test of this flag,
  // so the 3 s wait, longer than its 1 s sleep, lets that pass finish before g_isUpgardeTimeOut is
  // read.
  g_isSendTimeOut.store(0);
  hal::sleep_ms(3000);
  if (g_isUpgardeTimeOut.load()) {
    log_printf("ERROR", "UPGRADE", "[%s:%d] Get upgrade file time out,upgrade faile\n\n", __FUNCTION__, __LINE__);
    return ZT_ERR_UPGRADE_TIME_OUT;
  }

  // Leftovers of an earlier upgrade go first, so that old files cannot be mistaken for members of
  // this archive, zz.zz among them.
  remove_unpacked();
  std::error_code ec;
  fs::create_directories(hal::path(UPGRADE_UNPACK_DIR), ec);
  fs::create_directory_symlink(hal::path(UPGRADE_UNPACK_DIR), hal::path(UPGRADE_LINK), ec);
  // This command line is just logged; Archive_Unpack does the extraction.
  log_printf("INFO", "SYS", "[%s:%d] tar commdand:[%s]!\n\n", __FUNCTION__, __LINE__,
             (std::string("tar xvf ") + pcPath + " -C " UPGRADE_LINK "/").c_str());
  std::string why;
  const ArchiveResult ar = Archive_Unpack(image, hal::path(UPGRADE_UNPACK_DIR), &why);
  // The archive is no longer needed whether unpacking worked or not, and deleting it now frees its
  // space before the scripts run.
  unlink(image.c_str());
  if (ar != ZT_ARCHIVE_OK) {
    log_printf("ERROR", "UPGRADE", "[%s:%d] Upgrade file [%s] archive refused: %s\n", __FUNCTION__, __LINE__, pcPath,
               why.c_str());
    remove_unpacked();
    return ZT_ERR_UPGRADE_INCOMPLETE;
  }
  advance(__FUNCTION__, __LINE__, 7);
  // An archive without the member zz.zz counts as incomplete even if it unpacked without an error.
  if (!exists(UPGRADE_UNPACK_DIR "/zz.zz")) {
    remove_unpacked();
    log_printf("ERROR", "SYS", "[%s:%d] the upgrade file is incomplete!\n", __FUNCTION__, __LINE__);
    return ZT_ERR_UPGRADE_INCOMPLETE;
  }
  advance(__FUNCTION__, __LINE__, 8);
  log_listing();
  make_executable(UPGRADE_UNPACK_DIR "/run.sh");
  int rc = hal::run_command({UPGRADE_LINK "/run.sh"});
  if (rc != 0) {
    log_printf("ERROR", "UPGRADE", "[%s:%d] %s failed: %d\n", __FUNCTION__, __LINE__, UPGRADE_LINK "/run.sh", rc);
    remove_unpacked();
    return 1;
  }
  hal::sleep_ms(3000);
  // Runs after run.sh returned 0, so an image whose script fails leaves the previous version file
  // in place.
  upgrade_SaveVersionFile(&h);
  // The flag is cleared before the copy script and set again after it if the image carries
  // ubifs.flag. A failed copy therefore leaves no flag, and an older image's flag does not
  // survive.
  if (exists(UPGRADE_UBIFS_FLAG)) unlink(hal::path(UPGRADE_UBIFS_FLAG).c_str());
  make_executable(UPGRADE_COPY_SCRIPT);
  rc = hal::run_command({UPGRADE_COPY_SCRIPT});
  if (rc != 0) {
    log_printf("ERROR", "UPGRADE", "[%s:%d] %s failed: %d\n", __FUNCTION__, __LINE__, UPGRADE_COPY_SCRIPT, rc);
    remove_unpacked();
    return 1;
  }
  if (FILE* dc = fopen(hal::path(UPGRADE_DROP_CACHES).c_str(), "w")) {
    // Writing 3 makes Linux drop the clean page cache and the unused dentries and inodes. If the
    // file cannot be opened, the upgrade goes on.
    fputs("3\n", dc);
    fclose(dc);
  }
  if (exists(UPGRADE_UNPACK_DIR "/ubifs.flag")) {
    // Append mode creates the file if it is missing and leaves existing content alone.
    if (FILE* t = fopen(hal::path(UPGRADE_UBIFS_FLAG).c_str(), "a")) fclose(t);
  }
  advance(__FUNCTION__, __LINE__, 9);
  remove_unpacked();
  // The progress stays at 9 during this wait; the caller sets 10 after the return.
  hal::sleep_ms(5000);
  return 0;
}

void upgrade_SaveVersionFile(const ImageHeader_t* pstHeader) {
  if (pstHeader == nullptr) return;
  // The header field may fill all its bytes without a terminator, so the copy is one byte longer
  // and ends in zero.
  char text[sizeof pstHeader->ucSoftwareVersion + 1] = {0};
  memcpy(text, pstHeader->ucSoftwareVersion, sizeof pstHeader->ucSoftwareVersion);
  int big = 0, mid = 0, min = 0;
  char tag[20] = {0};
  // Fields that do not match keep their starting values.
  (void)sscanf(text, "V%d.%d.%d.%19s", &big, &mid, &min, tag);
  cJSON* root = cJSON_CreateObject();
  if (root == nullptr) return;
  cJSON_AddNumberToObject(root, "MachineType", pstHeader->MachineType);
  cJSON_AddNumberToObject(root, "BoardType", pstHeader->BoardType);
  cJSON_AddNumberToObject(root, "BigVerNum", big);
  cJSON_AddNumberToObject(root, "MidVerNum", mid);
  cJSON_AddNumberToObject(root, "MinVerNum", min);
  cJSON_AddStringToObject(root, "Tag", tag);
  char* out = cJSON_Print(root);
  cJSON_Delete(root);
  if (out == nullptr) return;
  if (Common_WriteFileAtomic(hal::path(UPGRADE_VERSION_FILE), out, strlen(out)) != 0)
    log_printf("ERROR", "UPGRADE", "[%s:%d] %s not written\n", __FUNCTION__, __LINE__, UPGRADE_VERSION_FILE);
  // cJSON_Print hands over a string allocated by the library, independent of the deleted tree, so
  // it has to be released separately.
  cJSON_free(out);
  hal::run_command({"sync"});
}

// Tests just that the file opens for reading and writing and that the card has its own resource
// record; header, CRC and signature are left to upgrade_CheckUpgrade. It also removes the old link
// and tar file.
ztErrCode upgrade_CheckFile(const char* pcPath) {
  if (pcPath == nullptr) {
    Upgrade_SetProgress(UPGRADE_PROGRESS_FAILED);
    return 4;
  }
  remove_tree(UPGRADE_LINK);
  unlink(hal::path(ZT_UPGRADE_FILE).c_str());
  FILE* f = fopen(hal::path(pcPath).c_str(), "r+");
  if (f == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] Upgrade file [%s] open  error: %s(errno: %d)\n\n", __FUNCTION__, __LINE__,
               pcPath, strerror(errno), errno);
    return 7;
  }
  fclose(f);
  TResource_TS own;
  return own_record(&own) ? 0 : 7;
}

// Downloads the image from the backboard. The return value is 0 even when all tries fail: callers
// have to look at the progress, which is then 2 with the error code set.
ztErrCode upgrade_FTPUpgradeMode(void) {
  Upgrade_SetProgress(UPGRADE_PROGRESS_DOWNLOAD);
  log_printf("INFO", "SYS", "[%s:%d] 3upgrade_CheckUpgrade_u8CurUpgradeProFlag = [%d] !\n\n", __FUNCTION__, __LINE__,
             UPGRADE_PROGRESS_DOWNLOAD);
  g_isFtpUpgrading.store(1);
  char address[16] = {0};
  Common_AddrU32toString(address, Resource_getBoardIPAddress(UPGRADE_BACKBOARD_SLOT));
  const hal::Argv get{"ftpget", address, UPGRADE_IMAGE_FILE, UPGRADE_IMAGE_NAME};
  bool fetched = false;
  // Seven tries of at most 600 s each bound the ftpget runs to 4200 s; the next try starts without
  // a pause.
  for (int i = 0; i < UPGRADE_FTP_TRIES && !fetched; ++i) {
    // An image left by an earlier upgrade must not pass for the fetched one.
    unlink(hal::path(UPGRADE_IMAGE_FILE).c_str());
    const int rc = hal::run_command_limited(get, UPGRADE_FTP_TIMEOUT_MS);
    if (rc == 0 && upgrade_CheckFile(UPGRADE_IMAGE_FILE) == 0) {
      log_printf("INFO", "SYS", "[%s:%d] Ftpget upgrade file finish\n", __FUNCTION__, __LINE__);
      fetched = true;
    } else {
      log_printf("ERROR", "SYS", "[%s:%d] Upgrade file error,redownload!!\n", __FUNCTION__, __LINE__);
    }
  }
  if (!fetched) {
    unlink(hal::path(UPGRADE_IMAGE_FILE).c_str());
    fail_with(ZT_ERR_UPGRADE_FTP_FAILED);
  }
  return 0;
}

// The limit is exclusive: 240 s passes, 241 s ends the upgrade. A failed upgrade has progress 2,
// below the download value, so it is not failed a second time.
void upgradeCheckSubTimeout(U64 u64Seconds) {
  if (u64Seconds > UPGRADE_TIMEOUT_S && g_isSendTimeOut.load() == 1 &&
      Upgrade_GetProgress() >= UPGRADE_PROGRESS_DOWNLOAD) {
    fail_with(ZT_ERR_UPGRADE_TIME_OUT);
    g_isUpgardeTimeOut.store(1);
    log_printf("ERROR", "UPGRADE", "[%s:%d]  SubUpgrade time out,upgrade stop\n\n", __FUNCTION__, __LINE__);
  }
}

void* Send_SubUpgradeProccessStatus(void*) {
  const U64 start = hal::now_us();
  log_printf("INFO", "UPGRADE", "[%s:%d] Send Subboard upgrade status timely To BackBoard\n\n", __FUNCTION__,
             __LINE__);
  // Handed to each send by address, so it keeps its value between passes; it goes back to 0 when
  // no FTP upgrade is running.
  U8 lastSent = 0;
  while (!s_stop.load()) {
    const U8 p = Upgrade_GetProgress();
    log_printf("INFO", "UPGRADE", "[%s:%d] Send_SubUpgradeProccessStatus_u8CurUpgradeProFlag = [%d]!\n\n",
               __FUNCTION__, __LINE__, p);
    // Leaves before the time-out test, so a finished upgrade cannot be timed out. A time-out set
    // below is seen here in the next pass.
    if (p == UPGRADE_PROGRESS_FAILED || p == UPGRADE_PROGRESS_DONE) break;
    upgradeCheckSubTimeout((hal::now_us() - start) / 1000000u);
    if (g_isFtpUpgrading.load())
      ZOVudi_SendUpProFlagToBackBoard(&lastSent);
    else
      lastSent = 0;
    hal::sleep_ms(1000);
  }
  // Sent after the loop because the pass that sees 2, 10 or the stop request leaves before its own
  // send.
  ZOVudi_SendUpProFlagToBackBoard(&lastSent);
  g_isFtpUpgrading.store(0);
  log_printf("INFO", "UPGRADE", "[%s:%d] the end of Send_SubUpgradeProccessStatus function\n", __FUNCTION__,
             __LINE__);
  return nullptr;
}

ztErrCode SubUpgrade_TimeoutStart(void) {
  std::lock_guard<std::mutex> lk(s_threadMu);
  // The thread of an earlier upgrade has ended (its upgrade reached 2 or 10): collect it.
  if (s_thread.joinable()) {
    // Assigning to a std::thread that is still joinable would terminate the program, so the old
    // thread is joined first; the stop flag ends it if it is still looping. The flag is cleared
    // after the join, or the new thread would quit at once.
    s_stop.store(true);
    s_thread.join();
  }
  s_stop.store(false);
  try {
    s_thread = std::thread([] { Send_SubUpgradeProccessStatus(nullptr); });
  } catch (const std::system_error& e) {
    log_printf("ERROR", "UPGRADE", "[%s:%d] SubUpgrade timeout process thread create error :%s(errno: %d)\n",
               __FUNCTION__, __LINE__, e.what(), e.code().value());
    return 0x502;
  }
  log_printf("INFO", "UPGRADE", "[%s:%d] SubUpgrade timeout process create successfully!\n", __FUNCTION__, __LINE__);
  return 0;
}

void SubUpgrade_TimeoutStop(void) {
  std::lock_guard<std::mutex> lk(s_threadMu);
  s_stop.store(true);
  if (s_thread.joinable()) s_thread.join();
}

// The progress thread starts after the download, so its 240 s do not include the time spent in
// ftpget.
void upgrade_FtpUpgrade(void) {
  // A new upgrade: a time-out that ended an earlier one does not end this one.
  g_isUpgardeTimeOut.store(0);
  g_isSendTimeOut.store(1);
  upgrade_FTPUpgradeMode();
  SubUpgrade_TimeoutStart();
  TResource_TS own;
  // After a failed download the early return also needs a readable own record with u8Byte609 above
  // 1. The progress thread then sees progress 2, sends the last report and clears
  // g_isFtpUpgrading.
  if (Upgrade_GetProgress() == UPGRADE_PROGRESS_FAILED && Resource_getSelfHandle(&own) == 0 && own.u8Byte609 > 1)
    return;
  upgrade_UpgradeSystem(UPGRADE_IMAGE_FILE);
}
