/*
 * Answers the maintenance requests of the web page and carries out the card operations behind
 * them. A handler that needs a checked request goes through web_OpenRequest, directly or by
 * open_only, then calls the function layer and builds a JSON answer. The parsed body belongs to
 * the handler, which frees it on each path once the request has been opened. Nothing is remembered
 * in memory between requests: the lasting effects are registers, flag files, the remote shell
 * service and the exported archive. web_processDebug reaches several of these operations through
 * one numeric code.
 */
#include "web_maint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "Common/archive.h"
#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/ztsys.h"
#include "Driver/FPGA/fpga.h"
#include "Driver/FPGA/reg.h"
#include "EIT/eit_output.h"
#include "Language/web_text_convert.h"
#include "Log/zt_log.h"
#include "MNG/bmn.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "web_api.h"
#include "web_log.h"
#include "web_mib.h"
#include "web_request.h"

namespace {

// The chassis type the slot numbering of the page follows.
U32 chassis_type(void) { return ZTSYS_GetBhvType() & 0xFFu; }

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool exists(const std::string& card_path) {
  struct stat st;
  return stat(hal::path(card_path).c_str(), &st) == 0;
}

// A reply {"code": 0, "description": null} with data when given (the tree takes it).
void reply(std::string* out, cJSON* data) {
  cJSON* tree = cJSON_CreateObject();
  cJSON_AddNumberToObject(tree, "code", 0);
  cJSON_AddNullToObject(tree, "description");
  if (data != nullptr) cJSON_AddItemToObject(tree, "data", data);
  _web_addToWriteBuff(tree, out);
}

// Common steps for a request that reads nothing of its body.
ztErrCode open_only(std::string* out, const char* function, int line) {
  // Starts as null so that the delete below is harmless when opening fails before a body was
  // parsed.
  cJSON* req = nullptr;
  const ztErrCode r = web_OpenRequest(out, &req, function, line);
  cJSON_Delete(req);
  return r;
}

// Creates a directory when it is not one yet (mode 0777 before the umask).
bool make_dir(const std::string& card_path) {
  const std::string dir = hal::path(card_path);
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Something else may create the directory between the stat and the mkdir; EEXIST is then a
  // success, provided that what is there now is a directory. Only the last path level is created,
  // so the parent must exist.
  return mkdir(dir.c_str(), 0777) == 0 || (errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

}  // namespace

// ---------------------------------------------------------------- function layer

void web_REG_Read_fortest(U32 n, U32* value) { REG_Read(n, value); }
void web_REG_Write_fortest(U32 n, U32 value) { REG_Write(n, value); }

// out must have room for the whole descriptor. A null pointer is ignored, and the result of the
// lookup is not passed on.
void web_GetSelfBoardDescriptor(U8* out) {
  if (out == nullptr) return;
  Resource_getBoardDescriptor(Status_GetSlotID(), out);
}

ztErrCode Web_GetResourceHandle(TResource_TS* out) { return Resource_getSelfHandle(out); }

U32 web_Default(void) {
  EIT_Default();
  ZTLog_ParamInit();
  return 0;
}

// Folds every error of BMN_Reboot into 1, so the caller learns that the order failed but not why.
U32 web_Reboot(void) { return BMN_Reboot() != ZT_SUCCESS ? 1 : 0; }

// Takes the slot number shown on the page and translates it to the hardware slot before reading
// the resource record. The answer 0 stands for a disabled board as well as for a bad slot or an
// unreadable record; only the log tells them apart.
U8 Web_GetBoardEITEnableFlag(U8 u8UISlot) {
  const U8 slot = ZTSYS_UISlot2HWSlot(chassis_type(), u8UISlot);
  // 255 marks a page slot without a hardware slot and must not reach the resource lookup.
  if (slot == 255) {
    log_printf("ERROR", "WEB", "[%s:%d] input params slot[%d] error.\n", __FUNCTION__, __LINE__, u8UISlot);
    return 0;
  }
  TResource_TS rec;
  if (Resource_GetHandle(slot, &rec) != ZT_SUCCESS) {
    log_printf("ERROR", "WEB", "[%s:%d] get slot[%d] resource error.\n", __FUNCTION__, __LINE__, slot);
    return 0;
  }
  log_printf("DEBUG", "WEB", "[%s:%d] get slot[%d] u8EitEnable[%d].\n", __FUNCTION__, __LINE__, slot, rec.u8EitEnable);
  return rec.u8EitEnable;
}

void Web_PrintResourceInfoBySlot(U8 u8UISlot) {
  const U8 slot = ZTSYS_UISlot2HWSlot(chassis_type(), u8UISlot);
  if (slot == 255) {
    log_printf("ERROR", "WEB", "[%s:%d] input params slot[%d] error.\n", __FUNCTION__, __LINE__, u8UISlot);
    return;
  }
  Resource_Print(slot);
}

void Web_ConnectService(U32 u32Value) {
  if (u32Value == 1) {
    hal::run_command({WEB_DROPBEAR_INIT, "start"});
    // The pause holds up the caller for 1 s, and with it the answer to the debug request.
    hal::sleep_us(WEB_SERVICE_PAUSE_US);
    log_printf("INFO", "SOCKET", "[%s:%d] Web open telnet Server!\n", __FUNCTION__, __LINE__);
  } else {
    hal::run_command({WEB_DROPBEAR_INIT, "stop"});
    hal::sleep_us(WEB_SERVICE_PAUSE_US);
    log_printf("INFO", "SOCKET", "[%s:%d] Web close telnet Server!\n", __FUNCTION__, __LINE__);
  }
}

// Takes a listing from ps and looks through it line by line. The result is set to 0 first, so an
// empty listing reads as not running.
void Web_GetConnectService(U8* pu8Running) {
  if (pu8Running == nullptr) return;
  *pu8Running = 0;
  std::string listing;
  hal::run_command_capture({"ps"}, listing);
  // A process line that names dropbear, leaving out the line of a search for it.
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    // The last line may lack a newline. Its end is then the end of the text, and pos moves one
    // past that, which ends the loop.
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(pos, end - pos);
    if (line.find("dropbear") != std::string::npos && line.find("grep") == std::string::npos) {
      *pu8Running = 1;
      return;
    }
    pos = end + 1;
  }
}

// Runs no erase itself: when the erase script is present, it leaves a flag file on the card's data
// area and flushes it to storage. Without the script no flag is written.
void Web_EraseData(void) {
  if (!exists(WEB_ERASE_SCRIPT)) {
    log_printf("ERROR", "WEB", "[%s:%d] file [%s] is not exist\n", __FUNCTION__, __LINE__, WEB_ERASE_SCRIPT);
    return;
  }
  log_printf("INFO", "WEB", "[%s:%d] Erase the partition of data by web\n", __FUNCTION__, __LINE__);
  // The descriptor is closed at once because only the file's existence is wanted. O_NOFOLLOW makes
  // the open fail when the last path part is a symbolic link, so no file elsewhere is created
  // through it.
  const int fd = open(hal::path(WEB_ERASE_FLAG).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) close(fd);
  hal::run_command({"sync"});
  hal::sleep_us(WEB_SERVICE_PAUSE_US);
}

// The flag is the mere existence of the file; its content is not read.
void Web_GetFPGAMonitorFlag(U8* pu8Flag) {
  if (pu8Flag != nullptr) *pu8Flag = exists(WEB_FPGA_DEBUG_FLAG) ? 1 : 0;
}

// Any non-zero value creates the flag file and 0 removes it. Setting a flag that is already set
// succeeds, since the open does without O_EXCL.
void Web_SetFPGAMonitorFlag(U32 u32Value) {
  const std::string file = hal::path(WEB_FPGA_DEBUG_FLAG);
  if (u32Value != 0) {
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0777);
    if (fd >= 0) {
      close(fd);
      log_printf("INFO", "FPGA", "[%s:%d] creat file [%s] success!\n\n", __FUNCTION__, __LINE__, WEB_FPGA_DEBUG_FLAG);
    } else {
      log_printf("ERROR", "FPGA", "[%s:%d] creat file [%s] failed!\n\n", __FUNCTION__, __LINE__, WEB_FPGA_DEBUG_FLAG);
    }
    return;
  }
  struct stat st;
  // lstat looks at the name itself, so a dangling link is found and removed as well. A file that
  // is already absent is no error, which makes clearing the flag twice harmless.
  if (lstat(file.c_str(), &st) == 0 && unlink(file.c_str()) != 0)
    log_printf("ERROR", "FPGA", "[%s:%d] Delete file [%s] failed!\n\n", __FUNCTION__, __LINE__, WEB_FPGA_DEBUG_FLAG);
}

// Builds the archive in steps: copy the slot's MIB text into the work directory, give it the
// board's name, pack the directory, and link the archive below the web root. The log lines spell
// out shell commands, but the work is done by library calls and no shell sees the descriptor.
ztErrCode Web_ExportMIBs(char* pcPath) {
  // File numbers start at 1 while page slots start at 0: page slot 2 gives n = 3 and so the text
  // GX-EIT-70_MIB3.txt.
  const U8 n = static_cast<U8>(ZTSYS_HWSlot2UISlot(chassis_type(), static_cast<U8>(FPGA_GetSlotID())) + 1);
  if (pcPath == nullptr) {
    log_printf("ERROR", "WEB", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
    return ZT_ERR_PARAMS;
  }
  // The descriptor may come from a record received over the chassis link: it names files and
  // must not reach into another directory.
  const std::string descriptor = web_OwnDescriptorText();
  if (descriptor.find('/') != std::string::npos) {
    log_printf("ERROR", "WEB", "[%s:%d] board descriptor names another directory, no export\n", __FUNCTION__, __LINE__);
    return ZT_ERR_PARAMS;
  }
  const std::string rel = "download/" + descriptor + "_MIB.tar.gz";
  const std::string link = std::string("/zentor_app/web/") + rel;
  // The path is filled in before the work starts, so the caller may use it only when the function
  // returns ZT_SUCCESS.
  snprintf(pcPath, 512, "%s", rel.c_str());
  if (!web_MakeDownloadDir()) {
    log_printf("ERROR", "WEB", "[%s:%d] Create dir %s fail!\n", __FUNCTION__, __LINE__, WEB_DOWNLOAD_DIR);
    return ZT_ERR_WEB_DIRCREATFAIL;
  }
  if (!make_dir(WEB_MIB_WORK_DIR)) {
    log_printf("ERROR", "WEB", "[%s:%d] Create dir %s fail!\n", __FUNCTION__, __LINE__, WEB_MIB_WORK_DIR);
    return ZT_ERR_WEB_DIRCREATFAIL;
  }

  const std::string text = WEB_MIB_FILE_PREFIX + std::to_string(n) + WEB_MIB_FILE_SUFFIX;
  const std::string copy = std::string(WEB_MIB_WORK_DIR) + text;
  // For a descriptor "ABC" and n = 3 the text is packed as ABC_MIB3.txt.
  const std::string named = std::string(WEB_MIB_WORK_DIR) + descriptor + "_MIB" + std::to_string(n) + ".txt";
  log_printf("INFO", "WEB", "[%s:%d] Command : %s\n", __FUNCTION__, __LINE__,
             ("cp -f " WEB_MIB_DIR + text + " " WEB_MIB_WORK_DIR).c_str());
  // With an error_code the copy reports failure through its return value and throws no exception
  // into the request handler.
  std::error_code ec;
  const bool copied = std::filesystem::copy_file(hal::path(std::string(WEB_MIB_DIR) + text), hal::path(copy),
                                                 std::filesystem::copy_options::overwrite_existing, ec);
  log_printf("INFO", "WEB", "[%s:%d] Command : %s\n", __FUNCTION__, __LINE__,
             ("mv " + text + " '" + descriptor + "_MIB" + std::to_string(n) + ".txt'").c_str());
  // Both names lie in the same directory, so this is a plain rename that replaces a file left by
  // an earlier export.
  if (copied) rename(hal::path(copy).c_str(), hal::path(named).c_str());

  const std::string archive = "/tmp/" WEB_MIB_ARCHIVE_NAME "_MIB.tar.gz";
  log_printf("INFO", "WEB", "[%s:%d] Command : %s\n", __FUNCTION__, __LINE__,
             "tar -czvf " WEB_MIB_ARCHIVE_NAME "_MIB.tar.gz MIB");
  const ArchiveResult packed = Archive_PackTree(hal::path(WEB_MIB_WORK_DIR), "MIB", hal::path(archive));
  log_printf("INFO", "WEB", "[%s:%d] Command : %s\n", __FUNCTION__, __LINE__,
             ("ln -sf '" + archive + "' '" + link + "'").c_str());
  web_LinkDownload(archive, link);
  if (packed != ZT_ARCHIVE_OK || !exists(archive)) {
    log_printf("ERROR", "WEB", "[%s:%d] tar %s fail!\n", __FUNCTION__, __LINE__, archive.c_str());
    return ZT_ERR_WEB_TARFAIL;
  }
  return ZT_SUCCESS;
}

// ---------------------------------------------------------------- requests

ztErrCode web_processBeat(std::string* out) {
  // The heartbeat does not go through web_OpenRequest, so the response buffer has to be checked
  // here.
  if (out == nullptr) {
    log_printf("DEBUG", "WEB", "[%s:%d] Parameter Err!\n", __FUNCTION__, __LINE__);
    return ZT_ERR_WEB_BAD_PARAM;
  }
  reply(out, cJSON_CreateObject());
  return ZT_SUCCESS;
}

// The address must be a JSON number. web_NumberToU32 then brings it into range: 16.9 reads
// register 16, and a negative number reads register 0.
ztErrCode web_processReadReg(std::string* out) {
  cJSON* req = nullptr;
  const ztErrCode r = web_OpenRequest(out, &req, __FUNCTION__, __LINE__);
  if (r != ZT_SUCCESS) return r;
  const cJSON* address = cJSON_GetObjectItemCaseSensitive(req, "address");
  if (!cJSON_IsNumber(address)) {
    cJSON_Delete(req);
    return ZT_ERR_WEB_POST_PARAM;
  }
  log_printf("DEBUG", "WEB", "[%s:%d] Address = %f\n", __FUNCTION__, __LINE__, address->valuedouble);
  U32 value = 0;
  web_REG_Read_fortest(web_NumberToU32(address->valuedouble), &value);
  // address points into the parsed body, so the body may go only after its last use.
  cJSON_Delete(req);
  cJSON* data = cJSON_CreateObject();
  cJSON_AddNumberToObject(data, "value", value);
  reply(out, data);
  return ZT_SUCCESS;
}

// Both fields are checked before the register is touched, so a request with a missing or
// non-numeric value writes nothing.
ztErrCode web_processWriteReg(std::string* out) {
  cJSON* req = nullptr;
  const ztErrCode r = web_OpenRequest(out, &req, __FUNCTION__, __LINE__);
  if (r != ZT_SUCCESS) return r;
  const cJSON* address = cJSON_GetObjectItemCaseSensitive(req, "address");
  if (!cJSON_IsNumber(address)) {
    cJSON_Delete(req);
    return ZT_ERR_WEB_POST_PARAM;
  }
  log_printf("DEBUG", "WEB", "[%s:%d] Address = %f\n", __FUNCTION__, __LINE__, address->valuedouble);
  const cJSON* value = cJSON_GetObjectItemCaseSensitive(req, "value");
  if (!cJSON_IsNumber(value)) {
    cJSON_Delete(req);
    return ZT_ERR_WEB_POST_PARAM;
  }
  const U32 u32Value = web_NumberToU32(value->valuedouble);
  log_printf("DEBUG", "WEB", "[%s:%d] valuedouble = %f,u32Value = %u\n", __FUNCTION__, __LINE__, value->valuedouble,
             u32Value);
  web_REG_Write_fortest(web_NumberToU32(address->valuedouble), u32Value);
  cJSON_Delete(req);
  return web_processSuccess(out);
}

ztErrCode web_processGetSubboardDetail(std::string* out) {
  const ztErrCode r = open_only(out, __FUNCTION__, __LINE__);
  if (r != ZT_SUCCESS) return r;
  // One byte longer than the descriptor and filled with zeros, so the text stays terminated even
  // when the descriptor uses its full length.
  U8 descriptor[BOARD_DESCRIPTOR_LEN + 1] = {0};
  web_GetSelfBoardDescriptor(descriptor);
  const U32 len = static_cast<U32>(strnlen(reinterpret_cast<const char*>(descriptor), BOARD_DESCRIPTOR_LEN));
  cJSON* data = cJSON_CreateObject();
  cJSON_AddNumberToObject(data, "boardnumber", 0);
  cJSON_AddStringToObject(data, "boardname", web_StringConvertToUTF8(descriptor, len));
  reply(out, data);
  return ZT_SUCCESS;
}

ztErrCode web_processDefault(std::string* out) {
  ztErrCode r = open_only(out, __FUNCTION__, __LINE__);
  if (r != ZT_SUCCESS) return r;
  log_printf("INFO", "WEB", "[%s:%d] WEB: System Operation > click Factory Settings button!(web_Default)\n",
             __FUNCTION__, __LINE__);
  r = web_Default();
  if (r != ZT_SUCCESS) {
    log_printf("DEBUG", "WEB", "[%s:%d] web_Default return 0x%x!\n", __FUNCTION__, __LINE__, r);
    return r;
  }
  cJSON* data = cJSON_CreateObject();
  cJSON_AddNumberToObject(data, "defaultDelay", 2);
  reply(out, data);
  return ZT_SUCCESS;
}

// The page gets the waiting time only when the reboot order was taken; otherwise it gets an error,
// since the card keeps running.
ztErrCode web_processReboot(std::string* out) {
  ztErrCode r = open_only(out, __FUNCTION__, __LINE__);
  if (r != ZT_SUCCESS) return r;
  log_printf("INFO", "WEB", "[%s:%d] WEB: System Operation > click Reboot button!(web_Reboot)\n", __FUNCTION__,
             __LINE__);
  r = web_Reboot();
  if (r != 0) {
    log_printf("DEBUG", "WEB", "[%s:%d] Web_Reboot return 0x%x!\n", __FUNCTION__, __LINE__, r);
    return ZT_ERR_FAILURE;
  }
  cJSON* data = cJSON_CreateObject();
  cJSON_AddNumberToObject(data, "delay", 60);
  reply(out, data);
  return ZT_SUCCESS;
}

ztErrCode web_saveExportMibs(std::string* out) {
  ztErrCode r = open_only(out, __FUNCTION__, __LINE__);
  if (r != ZT_SUCCESS) return r;
  log_printf("INFO", "WEB", "[%s:%d] WEB: System Settings > System > click Mibs Export button!(Mibs_Download)\n",
             __FUNCTION__, __LINE__);
  // Must hold at least the 512 bytes that Web_ExportMIBs may write.
  char path[WEB_EXPORT_PATH_LEN] = {0};
  r = Web_ExportMIBs(path);
  if (r != ZT_SUCCESS) {
    log_printf("DEBUG", "WEB", "[%s:%d] Web_ExportMibs return 0x%x!\n", __FUNCTION__, __LINE__, r);
    return r;
  }
  cJSON* data = cJSON_CreateObject();
  cJSON_AddStringToObject(data, "uri", path);
  reply(out, data);
  return ZT_SUCCESS;
}

// Maps a numeric type to one operation and answers with an array of 16 numbers whatever the
// operation was. Only the first entry can carry a result; the others stay 0. An unknown type does
// nothing and still answers with zeros and success.
ztErrCode web_processDebug(std::string* out) {
  cJSON* req = nullptr;
  const ztErrCode r = web_OpenRequest(out, &req, __FUNCTION__, __LINE__);
  if (r != ZT_SUCCESS) return r;
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(req, "type");
  if (!cJSON_IsNumber(type)) {
    cJSON_Delete(req);
    return ZT_ERR_WEB_POST_PARAM;
  }
  log_printf("DEBUG", "WEB", "[%s:%d] type = %d.\n", __FUNCTION__, __LINE__, type->valueint);
  // Starts as zeros, so a missing list acts like a first parameter of 0: type 14 then stops the
  // remote shell and type 21 removes the monitor flag.
  double params[MAX_PARAMS_LENGTH] = {0};
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(req, "params");
  if (cJSON_IsArray(list)) {
    int i = 0;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) {
      if (i >= MAX_PARAMS_LENGTH) break;
      // An entry that is not a number becomes 0 but keeps its place, so later entries do not
      // shift. Entries after the sixteenth are dropped.
      params[i++] = cJSON_IsNumber(item) ? item->valuedouble : 0;
    }
  }
  // Only the low 8 bits choose the operation, so type 268 (256 + 12) acts as 12. The value is
  // copied out because the body is freed next.
  const U8 code = static_cast<U8>(static_cast<unsigned>(type->valueint) & 0xFFu);
  cJSON_Delete(req);

  const U32 p0 = web_NumberToU32(params[0]);
  U32 result[MAX_PARAMS_LENGTH] = {0};
  switch (code) {
    case 12:
      // The slot is cut to 8 bits as well: a parameter of 258 asks for page slot 2.
      result[0] = Web_GetBoardEITEnableFlag(static_cast<U8>(p0));
      Web_PrintResourceInfoBySlot(static_cast<U8>(p0));
      break;
    case 14:
      // Masking comes before the comparison with 1, so 257 starts the service just as 1 does.
      Web_ConnectService(p0 & 0xFFu);
      break;
    case 15: {
      U8 running = 0;
      Web_GetConnectService(&running);
      result[0] = running;
      break;
    }
    case 16:
      Web_EraseData();
      break;
    case 20: {
      U8 flag = 0;
      Web_GetFPGAMonitorFlag(&flag);
      result[0] = flag;
      break;
    }
    case 21:
      Web_SetFPGAMonitorFlag(p0 & 0xFFu);
      break;
    default:
      break;
  }
  cJSON* data = cJSON_CreateArray();
  for (U32 v : result) cJSON_AddItemToArray(data, cJSON_CreateNumber(v));
  reply(out, data);
  return ZT_SUCCESS;
}
