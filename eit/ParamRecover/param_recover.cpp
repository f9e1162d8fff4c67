// Saving and restoring the output EIT records file.
#include "param_recover.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/ztsys.h"
#include "EIT/eit_output.h"
#include "Common/file_util.h"
#include "hal/paths.h"
#include "web_text_convert.h"

namespace {

// Members that carry all 32 bytes of the name fields in hex. The plain string members stop
// at the first zero byte, which loses names in two-byte character sets.
constexpr const char* kNameHex = "aru8ServiceNameHex";
constexpr const char* kProviderHex = "aru8ServiceProviderHex";

std::string ToHex(const U8* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(len * 2);
  for (size_t i = 0; i < len; i++) {
    // High half first, so 0xB0 becomes "b0"; FromHex reads the digits in the same order.
    s += digits[data[i] >> 4];
    s += digits[data[i] & 0xF];
  }
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 2 * len hex digits, else false and out untouched.
bool FromHex(const char* text, U8* out, size_t len) {
  // The exact length also keeps the index 2 * i + 1 below within the text.
  if (text == nullptr || strlen(text) != len * 2) return false;
  // All digits are checked before the first byte is written. SetName needs this: after a refusal
  // it falls back to the plain string, or leaves the field as it was.
  for (size_t i = 0; i < len * 2; i++) {
    if (HexDigit(text[i]) < 0) return false;
  }
  for (size_t i = 0; i < len; i++) {
    out[i] = static_cast<U8>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
  }
  return true;
}

// The raw name bytes up to the first zero byte.
std::string NameText(const U8* field) {
  // A name may fill the whole field without a zero byte, so the search is bounded by the field
  // length and not left to a string function.
  size_t n = 0;
  while (n < EIT_NAME_FIELD_LEN && field[n] != 0) n++;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// A double holds each 8, 16 and 32-bit value exactly, so no record number changes on its way
// through JSON.
bool AddNumber(cJSON* obj, const char* key, double value) { return cJSON_AddNumberToObject(obj, key, value) != nullptr; }

cJSON* ProgramObject(U32 index, const Output_EIT& r) {
  cJSON* o = cJSON_CreateObject();
  if (o == nullptr) return nullptr;
  // The chain stops at the first member that can't be added; the incomplete object is deleted at
  // the end. The keys must match those in FillRecord, or a value is saved but not restored.
  bool ok = AddNumber(o, "index", index) && AddNumber(o, "u8Enable", r.u8Enable) &&
            AddNumber(o, "u8ValidFlag", r.u8ValidFlag) && AddNumber(o, "u8SourceSlotID", r.u8SourceSlotID) &&
            AddNumber(o, "u8EitSlotID", r.u8EitSlotID) && AddNumber(o, "u8SlotID", r.u8SlotID) &&
            AddNumber(o, "u8SrcPort", r.u8SrcPort) && AddNumber(o, "u16SourceChannelID", r.u16SourceChannelID) &&
            AddNumber(o, "u16EitChannelID", r.u16EitChannelID) && AddNumber(o, "u16ChannelID", r.u16ChannelID) &&
            AddNumber(o, "u16SrcStreamId", r.u16SrcStreamId) && AddNumber(o, "u16TSIndex", r.u16TSIndex) &&
            AddNumber(o, "u16Index", r.u16Index) && AddNumber(o, "u16ProgramID", r.u16ProgramID) &&
            AddNumber(o, "u16NextIndex", r.u16NextIndex) && AddNumber(o, "u16OldServiceID", r.u16OldServiceID) &&
            AddNumber(o, "u16ServiceID", r.u16ServiceID) &&
            AddNumber(o, "u16TransportStreamID", r.u16TransportStreamID) &&
            AddNumber(o, "u16OriginalNetworkId", r.u16OriginalNetworkId) &&
            AddNumber(o, "u8ServiceNameLen", r.u8ServiceNameLen) &&
            AddNumber(o, "u8ServiceProviderLen", r.u8ServiceProviderLen) &&
            cJSON_AddStringToObject(o, "aru8ServiceName", NameText(r.aru8ServiceName).c_str()) != nullptr &&
            cJSON_AddStringToObject(o, "aru8ServiceProvider", NameText(r.aru8ServiceProvider).c_str()) != nullptr &&
            AddNumber(o, "u8EitVersionNumber", r.u8EitVersionNumber);
  if (ok) {
    // The converted name is for readers of the file; FillRecord does not use it. The returned
    // buffer is overwritten by this thread's next conversion, which is harmless here because cJSON
    // copies the string.
    const char* name = web_StringConvertToUTF8(r.aru8ServiceName, EIT_OutputEITNameLen(&r));
    ok = cJSON_AddStringToObject(o, "programName", name != nullptr ? name : "") != nullptr &&
         cJSON_AddStringToObject(o, kNameHex, ToHex(r.aru8ServiceName, EIT_NAME_FIELD_LEN).c_str()) != nullptr &&
         cJSON_AddStringToObject(o, kProviderHex, ToHex(r.aru8ServiceProvider, EIT_NAME_FIELD_LEN).c_str()) !=
             nullptr;
  }
  if (!ok) {
    // Frees the members already attached as well.
    cJSON_Delete(o);
    return nullptr;
  }
  return o;
}

// A JSON number cut to an unsigned field of the given mask; non-finite or huge values give 0.
U32 CutNumber(double d, U32 mask) {
  // Converting a double outside the range of S64 is undefined in C++, so such values are sorted
  // out before the cast.
  if (!isfinite(d) || d >= 9.0e18 || d <= -9.0e18) return 0;
  // The fraction is dropped first, then the low bits are kept: with mask 0xFF, 300.7 gives 44 and
  // -1 gives 255.
  return static_cast<U32>(static_cast<U64>(static_cast<S64>(d)) & mask);
}

void SetU8(const cJSON* o, const char* key, U8* field) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(o, key);
  // A missing member or one of another type leaves the field alone; in a freshly allocated record
  // that means 0.
  if (cJSON_IsNumber(item)) *field = static_cast<U8>(CutNumber(item->valuedouble, 0xFF));
}

void SetU16(const cJSON* o, const char* key, U16* field) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(o, key);
  if (cJSON_IsNumber(item)) *field = static_cast<U16>(CutNumber(item->valuedouble, 0xFFFF));
}

void SetName(const cJSON* o, const char* key, const char* hexKey, U8* field) {
  const cJSON* hex = cJSON_GetObjectItemCaseSensitive(o, hexKey);
  // The hex member wins because it carries the full field. A file without it, or with a damaged
  // one, is read through the plain string.
  if (cJSON_IsString(hex) && FromHex(hex->valuestring, field, EIT_NAME_FIELD_LEN)) return;
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(o, key);
  if (cJSON_IsString(item) && item->valuestring != nullptr) {
    // Clearing first leaves zeros after a shorter name. A string of the full field length or more
    // is cut and leaves no terminating zero in the field.
    memset(field, 0, EIT_NAME_FIELD_LEN);
    memcpy(field, item->valuestring, strnlen(item->valuestring, EIT_NAME_FIELD_LEN));
  }
}

void FillRecord(const cJSON* o, Output_EIT* r) {
  // The "index" member is not read back: a record's place in the array comes from its position in
  // programList.
  SetU8(o, "u8Enable", &r->u8Enable);
  SetU8(o, "u8ValidFlag", &r->u8ValidFlag);
  SetU8(o, "u8SourceSlotID", &r->u8SourceSlotID);
  SetU8(o, "u8EitSlotID", &r->u8EitSlotID);
  SetU8(o, "u8SlotID", &r->u8SlotID);
  SetU8(o, "u8SrcPort", &r->u8SrcPort);
  SetU16(o, "u16SourceChannelID", &r->u16SourceChannelID);
  SetU16(o, "u16EitChannelID", &r->u16EitChannelID);
  SetU16(o, "u16ChannelID", &r->u16ChannelID);
  SetU16(o, "u16SrcStreamId", &r->u16SrcStreamId);
  SetU16(o, "u16TSIndex", &r->u16TSIndex);
  SetU16(o, "u16Index", &r->u16Index);
  SetU16(o, "u16ProgramID", &r->u16ProgramID);
  SetU16(o, "u16NextIndex", &r->u16NextIndex);
  SetU16(o, "u16OldServiceID", &r->u16OldServiceID);
  SetU16(o, "u16ServiceID", &r->u16ServiceID);
  SetU16(o, "u16TransportStreamID", &r->u16TransportStreamID);
  SetU16(o, "u16OriginalNetworkId", &r->u16OriginalNetworkId);
  // The lengths are taken from the file as numbers and are not derived from the names restored
  // below.
  SetU8(o, "u8ServiceNameLen", &r->u8ServiceNameLen);
  SetU8(o, "u8ServiceProviderLen", &r->u8ServiceProviderLen);
  SetName(o, "aru8ServiceName", kNameHex, r->aru8ServiceName);
  SetName(o, "aru8ServiceProvider", kProviderHex, r->aru8ServiceProvider);
  SetU8(o, "u8EitVersionNumber", &r->u8EitVersionNumber);
}

}  // namespace

// Reads the live slot tables, so the caller holds the EIT lock, as DATA_Save does. On failure root
// may contain a partial tree, which remains the caller's to delete.
U32 DATA_Save_OutputEITParams(cJSON* root) {
  if (root == nullptr) return ZT_ERR_PARAMS;
  cJSON* outputEit = cJSON_CreateObject();
  cJSON* boardList = cJSON_CreateArray();
  if (outputEit == nullptr || boardList == nullptr) {
    // One of the two may be null here; cJSON_Delete accepts that.
    cJSON_Delete(outputEit);
    cJSON_Delete(boardList);
    return ZT_ERR_MALLOC_FALIURE;
  }
  // Both containers are attached before they are filled. From here on, deleting root frees
  // everything, so the error returns in the loop need to release only what is not yet attached.
  cJSON_AddItemToObject(outputEit, "BoardList", boardList);
  cJSON_AddItemToObject(root, "OutputEIT", outputEit);

  const U32 u32Type = ZTSYS_GetBhvType();
  // The U8 counter can end the loop only while EIT_SLOT_NUM is at most 255.
  for (U8 u8Slot = 0; u8Slot < EIT_SLOT_NUM; u8Slot++) {
    const OutputEITInfo* pInfo = EIT_GetOutputEitInfo(u8Slot);
    // Slots without records are left out of the file, and a later recovery does not touch a slot
    // that the file does not list.
    if (pInfo == nullptr || pInfo->pOutputEIT == nullptr || pInfo->u32OutputEITNumber == 0) continue;
    cJSON* board = cJSON_CreateObject();
    if (board == nullptr) return ZT_ERR_MALLOC_FALIURE;
    cJSON_AddItemToArray(boardList, board);
    cJSON* programList = cJSON_CreateArray();
    // "board" is the slot number after ZTSYS_HWSlot2UISlot, "RealSlot" the index used here.
    // Recovery goes by RealSlot alone.
    if (programList == nullptr || !AddNumber(board, "board", ZTSYS_HWSlot2UISlot(u32Type, u8Slot)) ||
        !AddNumber(board, "RealSlot", u8Slot) || !AddNumber(board, "u32OutputEITNumber", pInfo->u32OutputEITNumber)) {
      // The list is not yet part of the tree, so it has to be freed here; it may also be null.
      cJSON_Delete(programList);
      return ZT_ERR_MALLOC_FALIURE;
    }
    cJSON_AddItemToObject(board, "programList", programList);
    for (U32 i = 0; i < pInfo->u32OutputEITNumber; i++) {
      cJSON* program = ProgramObject(i, pInfo->pOutputEIT[i]);
      // No cleanup is needed: list and board already hang from root, and ProgramObject has freed
      // its own partial object.
      if (program == nullptr) return ZT_ERR_MALLOC_FALIURE;
      cJSON_AddItemToArray(programList, program);
    }
  }
  return 0;
}

U32 DATA_Save(void) {
  U32 u32Ret = 0;
  int err = 0;
  // Held until the file is written, so the records can't change halfway under code that takes the
  // same lock, and two saves can't overlap.
  EIT_Lock();
  cJSON* root = cJSON_CreateObject();
  char* text = nullptr;
  if (root == nullptr) {
    u32Ret = ZT_ERR_MALLOC_FALIURE;
  } else {
    u32Ret = DATA_Save_OutputEITParams(root);
    if (u32Ret == 0) {
      text = cJSON_Print(root);
      if (text == nullptr) u32Ret = ZT_ERR_MALLOC_FALIURE;
    }
  }
  // The file is written only if the whole tree was built and printed, so a failure before this
  // point leaves the stored file alone. err stays 0 unless the write itself fails, which is how
  // the log below tells the two cases apart.
  if (u32Ret == 0 && (err = Common_WriteFileAtomic(hal::path(FILE_NAME_OUTPUTEIT_CONFIG), text, strlen(text))) != 0) {
    u32Ret = ZT_ERR_FAILURE;
  }
  if (u32Ret == 0) {
    log_printf("INFO", "PARAM", "[%s:%d] DATA_Save Success\n", __FUNCTION__, __LINE__);
  } else {
    log_printf("ERROR", "PARAM", "[%s:%d] DATA_Save failed[0x%x]: %s\n", __FUNCTION__, __LINE__, u32Ret,
               err != 0 ? strerror(err) : "no memory");
  }
  EIT_UnLock();
  // Printed text belongs to cJSON's allocator and goes back through cJSON_free. Both calls accept
  // null, so the failure paths need no branches.
  cJSON_free(text);
  cJSON_Delete(root);
  return u32Ret;
}

// Replaces the record arrays of the slots, so the caller must hold the EIT lock, as DATA_Recovery
// does.
ztErrCode DATA_Recovery_OutputEITParams(const cJSON* root) {
  const cJSON* outputEit = cJSON_GetObjectItemCaseSensitive(root, "OutputEIT");
  if (outputEit == nullptr) {
    log_printf("ERROR", "PARAM", "[%s:%d] Can't find OutputEITParams\n", __FUNCTION__, __LINE__);
    return ZT_ERR_FAILURE;
  }
  const cJSON* boardList = cJSON_GetObjectItemCaseSensitive(outputEit, "BoardList");
  if (!cJSON_IsArray(boardList)) {
    log_printf("DEBUG", "WEB", "[%s:%d] get BoardList error !\n", __FUNCTION__, __LINE__);
    return ZT_ERR_PARAMS;
  }
  const int boards = cJSON_GetArraySize(boardList) % 256;
  // Slot and count live outside the loop: a board without the numeric member goes on with the
  // previous board's value, the first board with 0.
  double slot = 0;
  double count = 0;
  int seen = 0;
  const cJSON* board = nullptr;
  cJSON_ArrayForEach(board, boardList) {
    if (seen++ >= boards) break;
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(board, "RealSlot");
    if (cJSON_IsNumber(item)) slot = item->valuedouble;
    item = cJSON_GetObjectItemCaseSensitive(board, "u32OutputEITNumber");
    if (cJSON_IsNumber(item)) count = item->valuedouble;
    // Written as a negated range so that a NaN is refused too. A fraction is cut afterwards: 2.7
    // means slot 2.
    if (!(slot >= 0 && slot < EIT_SLOT_NUM)) continue;
    const U8 u8Slot = static_cast<U8>(slot);
    OutputEITInfo* pInfo = EIT_GetOutputEitInfo(u8Slot);
    if (pInfo == nullptr) continue;

    // The file may come from a configuration import: refuse counts no slot can hold.
    const bool inRange = count >= 0 && count <= EIT_MAX_OUTPUT_EIT_PER_SLOT;
    // For a count out of range the cut number serves only the log message, since the function
    // returns just below.
    const U32 u32Number = inRange ? static_cast<U32>(count) : CutNumber(count, 0xFFFFFFFFU);
    Output_EIT* pNew = nullptr;
    // Zeroed memory gives a defined value to every member the file leaves out. A count of 0
    // allocates nothing and later empties the slot.
    if (inRange && u32Number > 0) pNew = static_cast<Output_EIT*>(calloc(u32Number, sizeof(Output_EIT)));
    if (!inRange || (u32Number > 0 && pNew == nullptr)) {
      log_printf("ERROR", "TSP", "[%s:%d] Slot[%d] calloc for pOutputEIT fail,u32Number[%u],Output_EIT[%u].\n",
                 __FUNCTION__, __LINE__, u8Slot, u32Number, static_cast<U32>(sizeof(Output_EIT)));
      // This slot still has its old records, because nothing was freed yet. Slots handled in
      // earlier rounds keep their restored ones.
      return EIT_ERR_OUTPUT_ALLOC;
    }
    // The old array goes only after the new one exists. Any pointer into it is invalid from here
    // on, so no reader may keep one beyond the lock.
    free(pInfo->pOutputEIT);
    pInfo->pOutputEIT = pNew;
    // Pointer and count have to change together under the lock, because readers such as
    // DATA_Save_OutputEITParams walk the array by this count.
    pInfo->u32OutputEITNumber = u32Number;

    const cJSON* programList = cJSON_GetObjectItemCaseSensitive(board, "programList");
    // Without a list the slot keeps its announced number of zeroed records.
    if (!cJSON_IsArray(programList)) continue;
    U32 i = 0;
    const cJSON* program = nullptr;
    cJSON_ArrayForEach(program, programList) {
      // The announced count limits the writing: with a count of 2 and three programs the third is
      // ignored, while with one program the second record stays zero.
      if (i >= u32Number) break;
      FillRecord(program, &pNew[i++]);
    }
  }
  log_printf("INFO", "PARAM", "[%s:%d] Read OutputEITParams Success\n", __FUNCTION__, __LINE__);
  return 0;
}

U32 DATA_Recovery(void) {
  const std::string path = hal::path(FILE_NAME_OUTPUTEIT_CONFIG);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log_printf("ERROR", "SYS", "[%s:%d] open file: %s failed\n", __FUNCTION__, __LINE__, FILE_NAME_OUTPUTEIT_CONFIG);
    return 1;
  }
  struct stat st;
  // The size is bounded before it decides the allocation below.
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<U64>(st.st_size) > DATA_OUTPUTEIT_FILE_MAX) {
    log_printf("ERROR", "SYS", "[%s:%d] file: %s size[%lld] out of range\n", __FUNCTION__, __LINE__,
               FILE_NAME_OUTPUTEIT_CONFIG, static_cast<long long>(st.st_size));
    close(fd);
    return 1;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // One extra byte for the terminating zero; it also makes the request nonzero for an empty file.
  char* buf = static_cast<char*>(malloc(size + 1));
  if (buf == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] malloc error\n", __FUNCTION__, __LINE__);
    close(fd);
    return 1;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buf + got, size - got);
    // An interrupted read is repeated; other errors and an early end of file leave the loop with
    // what has arrived.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  buf[got] = '\0';
  // Only the bytes really read are parsed. The tree has its own copies of the strings, so the
  // buffer can be freed at once.
  cJSON* root = cJSON_ParseWithLength(buf, got);
  free(buf);
  if (root == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] root parse failed\n\n", __FUNCTION__, __LINE__);
    return 1;
  }
  // Taken only now, so that file access and parsing do not hold up other users of the records.
  EIT_Lock();
  (void)DATA_Recovery_OutputEITParams(root);
  EIT_UnLock();
  cJSON_Delete(root);
  log_printf("INFO", "PARAM", "[%s:%d] DATA_Recovery Success\n", __FUNCTION__, __LINE__);
  // 0 tells that the file was read and parsed; what DATA_Recovery_OutputEITParams rejected shows
  // only in its own log lines.
  return 0;
}
