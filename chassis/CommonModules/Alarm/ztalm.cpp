/*
 * Holds the table of alarm events, decides from it whether an event is reported, and carries
 * settings and reports between boards as JSON. On the board in ZTALM_MAIN_BOARD_SLOT,
 * ZTALM_SetConfig stores a table in memory, writes the file and sends the file's text to the
 * plugged slots; other boards keep the table in memory only. ZTALM_Trigger on another board sends
 * an enabled event to the main board, and ZTALM_RecvReport feeds each received entry back into
 * ZTALM_Trigger. The table is worked on in copies, so its mutex is held just for a memcpy, not
 * during file access or sending.
 */
#include "CommonModules/Alarm/ztalm.h"

#include <cjson/cJSON.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "Comm/ZOVudi.h"
#include "CommonModules/Log/log.h"
#include "CommonModules/System/ztsys.h"
#include "Driver/FPGA/fpga.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/paths.h"

namespace {

struct EventName {
  U32 id;
  const char* name;
};

// The known events; defaults() takes the ids of the table rows from here in this order. The number
// of entries must equal ZTALM_EVENT_NUM: one too many does not compile, and one too few leaves an
// entry with id 0 and a null name. Ids have gaps (0x109 and 0x10B are absent) and mix hex with
// decimal, so they are searched for and not used as an index.
const EventName kEvents[ZTALM_EVENT_NUM] = {
    {0x100, "Module Temperature High"},
    {0x101, "Power supply error"},
    {0x102, "Module loading failure"},
    {0x103, "Output overflow"},
    {0x104, "No bitrate"},
    {0x105, "Input overflow"},
    {0x106, "Link down"},
    {0x107, "Low fan speed"},
    {0x108, "Device Temperature High"},
    {0x10A, "Communication failure between Chassis&Module"},
    {0x10C, "Module overheated"},
    {0x10D, "Output buffer overflow"},
    {0x10E, "Input buffer overflow"},
    {0x10F, "No Lock"},
    {0x110, "Bit error rate too high"},
    {0x111, "BISS decrytion failure"},
    {0x112, "CAM communication error"},
    {0x113, "CAM Reset by operator"},
    {0x114, "CAM Remove"},
    {0x115, "Descrambling failure"},
    {0x116, "HDMI Input Content Protected by HDCP"},
    {0x117, "HDMI Input Lock Loss"},
    {0x118, "HDMI Input Not Present"},
    {0x119, "No lock on SDI input"},
    {0x11A, "Wrong SDI output format"},
    {0x11B, "No video input detected"},
    {0x11C, "No transport stream output"},
    {0x11D, "No effective bitrate"},
    {0x11E, "Half duplex link"},
    {0x11F, "Reduced dataport link speed"},
    {0x120, "Video bitrate too high"},
    {0x121, "No Audio received"},
    {0x122, "No Audio encoded"},
    {0x123, "Input stream is scrambled"},
    {0x124, "Ts packet sync byte error"},
    {0x125, "No Signal"},
    {0x126, "Invalid PCR"},
    {0x127, "Frame length error"},
    {0x128, "Multiple Input Sources"},
    {0x129, "Excessive input stream jitter"},
    {0x12A, "Unsupported IP segmentation format"},
    {0x12B, "Unicast address is invalid"},
    {0x12C, "Transmission connection failed"},
    {0x12D, "Decryption error"},
    {0x12E, "Transmission packet loss"},
    {0x12F, "Unauthorized"},
    {0x130, "Net interface traffic exceeds 80%"},
    {0x131, "CPU usage exceeds 95%"},
    {0x132, "CPU usage exceeds 99%"},
    {0x133, "Memory usage exceeds 95%"},
    {0x134, "Memory usage exceeds 99%"},
    {0x135, "Disk usage exceeds 99%"},
    {0x136, "Disk usage nearly full"},
    {0x137, "ROOT usage exceeds 99%"},
    {0x138, "GPU usage exceeds 95%"},
    {0x139, "GPU usage exceeds 99%"},
    {0x13A, "CPU Temperature exceeds 80\xE2\x84\x83"},
    {0x13B, "Video decoding failed"},
    {0x13C, "Audio decoding failed"},
    {0x13D, "Video not encoded"},
    {0x13E, "Audio not encoded"},
    {8000, "Channel abnormal closure!"},
    {8001, "CPU usage exceeds 85%!"},
    {8002, "Disk usage exceeds 90%"},
    {8003, "Memory usage exceeds 80%"},
    {8004, "Network cable not inserted!"},
    {8005, "Network receive usage exceeds 90%!"},
    {8006, "Network transmit usage exceeds 90%!"},
    {0xF000, "Clear Alarm History"},
};

// The array wrapped in a struct, so that a whole table can be returned and copied by value.
struct Table {
  ZTALM_Config_t rows[ZTALM_EVENT_NUM];
};

// Every event starts enabled with method -1, which has all bits set, so both the log bit and the
// web alarm bit are on.
Table defaults() {
  Table t;
  for (int i = 0; i < ZTALM_EVENT_NUM; ++i) t.rows[i] = {1, kEvents[i].id, -1};
  return t;
}

// Not recursive: ZTALM_GetConfig and ZTALM_SetConfig lock it themselves, so it must not be held
// when calling them.
std::mutex s_configMutex;  // each copy of the table
// Separate from the table's mutex so that a slow disk does not hold up event checks. The two are
// not held together.
std::mutex s_fileMutex;    // each whole read or write of the file
Table s_stAlarmConfig = defaults();

bool main_board_role() { return FPGA_GetSlotID() == ZTALM_MAIN_BOARD_SLOT; }

// Converts without leaving the range of U32, as a cast of a double outside it is undefined. NaN
// and negative numbers give 0, 5000000000 gives 0xFFFFFFFF, and 3.9 gives 3.
U32 to_u32(const cJSON* n) {
  const double v = n->valuedouble;
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967296.0) return 0xFFFFFFFFu;
  return static_cast<U32>(v);
}

// A JSON number of an unsigned 32-bit value.
cJSON* add_u32(cJSON* obj, const char* name, U32 v) {
  // A double holds each 32-bit integer exactly, so the value is not rounded.
  return cJSON_AddNumberToObject(obj, name, static_cast<double>(v));
}

std::string config_path() { return hal::path(ZTALM_CONFIG_FILE); }

// Reads the file under the file mutex: a new text, or null.
char* read_config_file() {
  std::lock_guard<std::mutex> lk(s_fileMutex);
  return ZTALM_FileToString(config_path().c_str());
}

}  // namespace

// Copies all ZTALM_EVENT_NUM rows, so pstConfig must have room for that many.
S32 ZTALM_GetConfig(ZTALM_Config_t* pstConfig) {
  if (pstConfig == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] input nullptr\n", __FUNCTION__, __LINE__);
    return -1;
  }
  std::lock_guard<std::mutex> lk(s_configMutex);
  memcpy(pstConfig, s_stAlarmConfig.rows, sizeof s_stAlarmConfig.rows);
  return 0;
}

// Replaces the whole table; pstConfig must hold ZTALM_EVENT_NUM rows. To change a few rows, start
// from ZTALM_GetConfig and merge them in. The result is 0 once the table is stored in memory,
// whatever the write and the sending return.
S32 ZTALM_SetConfig(const ZTALM_Config_t* pstConfig) {
  if (pstConfig == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] input nullptr\n", __FUNCTION__, __LINE__);
    return -1;
  }
  {
    // The lock ends with this block because ZTALM_ConfigWrite takes the same mutex again through
    // ZTALM_GetConfig and would otherwise wait for itself.
    std::lock_guard<std::mutex> lk(s_configMutex);
    memcpy(s_stAlarmConfig.rows, pstConfig, sizeof s_stAlarmConfig.rows);
  }
  if (main_board_role()) {
    // The write comes before the send, because ZTALM_SendConfig sends what it reads from the file
    // and not the table in memory.
    ZTALM_ConfigWrite();
    ZTALM_SendConfig();
  }
  return 0;
}

// A board in another slot keeps the defaults until a table is set. The main board also keeps them
// when the file is absent or unreadable, and the result is 0 in that case too.
S32 ZTALM_Init(void) {
  if (main_board_role()) ZTALM_ConfigRead();
  return 0;
}

// Each failure returns before ZTALM_SetConfig, so the table in memory stays as it was. Success on
// the main board writes the file again and sends it to the slots, as ZTALM_SetConfig does both.
S32 ZTALM_ConfigRead(void) {
  // Starting from the defaults gives an event the file does not mention its default row.
  Table work = defaults();
  if (access(config_path().c_str(), F_OK) != 0) {
    log_printf("INFO", "SYS", "[%s:%d] File does not exist\n", __FUNCTION__, __LINE__);
    return -1;
  }
  char* text = read_config_file();
  if (text == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] ZTALM_FileToString err\n", __FUNCTION__, __LINE__);
    return -1;
  }
  cJSON* root = cJSON_Parse(text);
  // The text came from calloc in ZTALM_FileToMemory, so free matches it. cJSON_Parse keeps its own
  // copies, so the text can go now.
  free(text);
  if (root == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] cJSON_Parse rtn nullptr\n", __FUNCTION__, __LINE__);
    return -1;
  }
  const cJSON* data = cJSON_GetObjectItemCaseSensitive(root, "data");
  if (!cJSON_IsArray(data)) {
    log_printf("ERROR", "SYS", "[%s:%d] cJSON_GetObjectItem err\n", __FUNCTION__, __LINE__);
    cJSON_Delete(root);
    return -1;
  }
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, data) {
    const cJSON* en = cJSON_GetObjectItemCaseSensitive(e, "enable");
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(e, "id");
    const cJSON* me = cJSON_GetObjectItemCaseSensitive(e, "method");
    // An entry lacking one of the three members, or with one of the wrong type, is skipped and the
    // event keeps its default row.
    if (!cJSON_IsBool(en) || !cJSON_IsNumber(id) || !cJSON_IsNumber(me)) continue;
    // Method -1 is written as 4294967295; to_u32 gives 0xFFFFFFFF and the cast makes it -1 again.
    // A literal -1 in the file would become 0.
    const ZTALM_Config_t row{cJSON_IsTrue(en) ? 1u : 0u, to_u32(id), static_cast<S32>(to_u32(me))};
    // The result is not needed: an id with no row changes nothing. If an id appears twice, the
    // last entry wins.
    ZTALM_MergeConfigRow(&row, work.rows);
  }
  cJSON_Delete(root);
  ZTALM_SetConfig(work.rows);
  return 0;
}

namespace {
// A new document {"name": name, "data": []} and its array; nullptr (logged for fn) when it
// cannot be made.
cJSON* new_data_document(const char* name, const char* fn, cJSON** data) {
  // The caller owns the returned root and must delete it. *data belongs to that root and is gone
  // with it.
  cJSON* root = cJSON_CreateObject();
  if (root == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] cJSON_CreateObject err\n", fn, __LINE__);
    return nullptr;
  }
  cJSON_AddStringToObject(root, "name", name);
  *data = cJSON_AddArrayToObject(root, "data");
  if (*data == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] cJSON_AddItemToObject err\n", fn, __LINE__);
    cJSON_Delete(root);
    return nullptr;
  }
  return root;
}

// The parsed text and its "data" array; nullptr (logged for fn) when the text is no JSON or has
// no such array.
cJSON* parse_data_array(const char* text, const char* fn, const cJSON** data) {
  // The caller deletes the returned root; *data points into it and must not be used after that. On
  // failure the root is already deleted here.
  cJSON* root = cJSON_Parse(text);
  if (root == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] cJSON_Parse err\n", fn, __LINE__);
    return nullptr;
  }
  *data = cJSON_GetObjectItemCaseSensitive(root, "data");
  if (!cJSON_IsArray(*data)) {
    log_printf("ERROR", "SYS", "[%s:%d] cJSON_GetObjectItem err\n", fn, __LINE__);
    cJSON_Delete(root);
    return nullptr;
  }
  return root;
}
}  // namespace

// Works on a snapshot, so the table can change while the JSON is built and written. Returns -1 on
// failure.
S32 ZTALM_ConfigWrite(void) {
  Table snap;
  if (ZTALM_GetConfig(snap.rows) != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] ZTALM_GetConfig err\n", __FUNCTION__, __LINE__);
    return -1;
  }
  cJSON* data = nullptr;
  cJSON* root = new_data_document("alarm_config", __FUNCTION__, &data);
  if (root == nullptr) return -1;
  for (const ZTALM_Config_t& r : snap.rows) {
    cJSON* o = cJSON_CreateObject();
    if (o == nullptr) {
      cJSON_Delete(root);
      return -1;
    }
    // Added to the array before it is filled, so that deleting root frees it as well.
    cJSON_AddItemToArray(data, o);
    cJSON_AddBoolToObject(o, "enable", r.enable != 0);
    add_u32(o, "id", r.id);
    add_u32(o, "method", static_cast<U32>(r.method));
  }
  char* text = cJSON_Print(root);
  // cJSON_Print returns a separate text, so the tree can go before the text is written.
  cJSON_Delete(root);
  if (text == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] cJSON_Print err\n", __FUNCTION__, __LINE__);
    return -1;
  }
  U32 written;
  {
    std::lock_guard<std::mutex> lk(s_fileMutex);
    written = ZTALM_StringToFile(text, config_path().c_str());
  }
  cJSON_free(text);
  if (written != 1) {
    log_printf("ERROR", "SYS", "[%s:%d] ZTALM_StringToFile err\n", __FUNCTION__, __LINE__);
    return -1;
  }
  return 0;
}

// Sends the text of the file, and creates the file from the table in memory if it cannot be read.
// Returns -1 only when there is still no text after that; a slot that fails is logged and the rest
// are still served.
S32 ZTALM_SendConfig(void) {
  char* text = read_config_file();
  if (text == nullptr) {
    log_printf("WARNING", "SYS", "[%s:%d] ZTALM_FileToString err\n", __FUNCTION__, __LINE__);
    ZTALM_ConfigWrite();
    text = read_config_file();
    if (text == nullptr) {
      log_printf("ERROR", "SYS", "[%s:%d] ZTALM_FileToString err\n", __FUNCTION__, __LINE__);
      return -1;
    }
  }
  const U16 plugged = Status_GetSubBoardPlugStatus();
  // The length leaves out the zero byte, so a receiver cannot count on one being sent.
  const U32 len = static_cast<U32>(strlen(text));
  for (U8 slot = 0; slot < 16; ++slot) {
    // Bit n stands for slot n: 0x0005 sends to slots 0 and 2.
    if (!(plugged & (1u << slot))) continue;
    if (ZOVudi_SendData2Slot(slot, ZOVUDI_SEND_ALARMCONFIG, reinterpret_cast<const U8*>(text), len) != 0)
      log_printf("ERROR", "SYS", "[%s:%d] Send to Slot %d err\n", __FUNCTION__, __LINE__, slot);
  }
  free(text);
  return 0;
}


// Merges the received rows into the current table, where ZTALM_ConfigRead merges into the
// defaults, so events not named keep their present settings. The new table goes through
// ZTALM_SetConfig. pcText must end in a zero byte.
S32 ZTALM_RecvConfig(const char* pcText) {
  if (pcText == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] input nullptr\n", __FUNCTION__, __LINE__);
    return -1;
  }
  Table work;
  if (ZTALM_GetConfig(work.rows) != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] ZTALM_GetConfig err\n", __FUNCTION__, __LINE__);
    return -1;
  }
  const cJSON* data = nullptr;
  cJSON* root = parse_data_array(pcText, __FUNCTION__, &data);
  if (root == nullptr) return -1;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, data) {
    // Missing members count as 0 here and do not skip the entry: {"id": 262} turns event 0x106 off
    // and sets its method to 0. Without an id the row has id 0, which is not in kEvents.
    ZTALM_Config_t row{0, 0, 0};
    const cJSON* en = cJSON_GetObjectItemCaseSensitive(e, "enable");
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(e, "id");
    const cJSON* me = cJSON_GetObjectItemCaseSensitive(e, "method");
    if (cJSON_IsBool(en)) row.enable = cJSON_IsTrue(en) ? 1 : 0;
    if (cJSON_IsNumber(id)) row.id = to_u32(id);
    if (cJSON_IsNumber(me)) row.method = static_cast<S32>(to_u32(me));
    ZTALM_MergeConfigRow(&row, work.rows);
  }
  cJSON_Delete(root);
  if (ZTALM_SetConfig(work.rows) != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] ZTALM_SetConfig err\n", __FUNCTION__, __LINE__);
    return -1;
  }
  return 0;
}

namespace {
// The id's row of a snapshot, or null; answers false (logged) when no snapshot is had.
bool lookup(U32 u32Id, const char* who, ZTALM_Config_t* out) {
  // Each question copies the whole table, so the row found is consistent even while another thread
  // sets a new table.
  Table snap;
  if (ZTALM_GetConfig(snap.rows) != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] ZTALM_GetConfig err\n", who, __LINE__);
    return false;
  }
  for (const ZTALM_Config_t& r : snap.rows) {
    if (r.id == u32Id) {
      *out = r;
      return true;
    }
  }
  return false;
}
}  // namespace

// Only the value 1 counts as enabled, and an id without a row counts as disabled.
bool ZTALM_IsEventEnable(U32 u32Id) {
  ZTALM_Config_t r;
  return lookup(u32Id, __FUNCTION__, &r) && r.enable == 1;
}

// Bit 0 of method is the log and bit 1 the web alarm: method 1 gives the log only, 2 the web alarm
// only, 3 and the default -1 both. The enable member is not looked at, so a caller that needs it
// must ask ZTALM_IsEventEnable as well.
bool ZTALM_IsEventEnableLog(U32 u32Id) {
  ZTALM_Config_t r;
  return lookup(u32Id, __FUNCTION__, &r) && (r.method & 1) != 0;
}

bool ZTALM_IsEventEnableWebAlarm(U32 u32Id) {
  ZTALM_Config_t r;
  return lookup(u32Id, __FUNCTION__, &r) && (r.method & 2) != 0;
}

// Returns 0 when the row was replaced, 1 when no row has its id and 4 for a null pointer. It never
// adds a row. It takes no lock, so pstTable should be the caller's own copy, of ZTALM_EVENT_NUM
// rows.
U32 ZTALM_MergeConfigRow(const ZTALM_Config_t* pstRow, ZTALM_Config_t* pstTable) {
  if (pstRow == nullptr || pstTable == nullptr) return 4;
  for (int i = 0; i < ZTALM_EVENT_NUM; ++i) {
    if (pstTable[i].id == pstRow->id) {
      pstTable[i] = *pstRow;
      return 0;
    }
  }
  return 1;
}

// The text is a constant and must not be freed; an unknown id gives "Undefined", not null.
const char* ZTALM_GetEventName(U32 u32Id) {
  for (const EventName& e : kEvents)
    if (e.id == u32Id) return e.name;
  return "Undefined";
}

const char* ZTALM_GetLocationName(U32 u32Location) {
  static const char* const kNames[] = {"Connection",    "Output TSIP", "Input TSIP", "Output Modulator",
                                       "RF Receiver",   "CAM",         "ASI",        "Encoder",
                                       "Decoder",       "SRT",         "RIST",       "ZIXI",
                                       "HLS",           "Seamless RTP", "SYSTEM",    "IPTV"};
  // The 16 names belong to locations 2 to 17, so 2 is "Connection", 8 is "ASI" and 17 is "IPTV".
  // Any other value, including the 0xFFFFFFFF that ZTALM_RecvReport uses for a missing location,
  // gives "Chassis".
  if (u32Location >= 2 && u32Location <= 17) return kNames[u32Location - 2];
  return "Chassis";
}

// Returns the file's bytes in a new buffer followed by at least one zero byte, which is what lets
// ZTALM_FileToString use it as text. The caller frees it with free. An empty file gives an empty
// text, not null.
U8* ZTALM_FileToMemory(const char* pcPath) {
  if (pcPath == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] input err\n", __FUNCTION__, __LINE__);
    return nullptr;
  }
  FILE* f = fopen(pcPath, "rb");
  if (f == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] file open %s err\n", __FUNCTION__, __LINE__, pcPath);
    return nullptr;
  }
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  rewind(f);
  // The limit keeps the rounding below from overflowing U32: 0xFFFFFFF0 + 4 still fits.
  if (size < 0 || static_cast<unsigned long>(size) > 0xFFFFFFF0ul) {
    fclose(f);
    return nullptr;
  }
  // One byte for the zero, then rounded up to a multiple of 4: size 5 gives 8, size 8 gives 12 and
  // size 0 gives 4.
  const U32 alloc = (static_cast<U32>(size) + 1 + 3) & ~3u;
  U8* buf = static_cast<U8*>(calloc(alloc, 1));
  if (buf == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] malloc size %u err\n", __FUNCTION__, __LINE__, alloc);
    fclose(f);
    return nullptr;
  }
  // At most size bytes: the buffer keeps its zero byte even if the file grew meanwhile.
  const size_t got = fread(buf, 1, static_cast<size_t>(size), f);
  (void)got;
  fclose(f);
  return buf;
}

char* ZTALM_FileToString(const char* pcPath) { return reinterpret_cast<char*>(ZTALM_FileToMemory(pcPath)); }

// Returns 1 on success and 0 on failure, unlike the functions here that return 0 for success. Zero
// length is refused, so it cannot write an empty file. The temporary name depends only on pcPath,
// so two writes to one path must not overlap; ZTALM_ConfigWrite holds s_fileMutex for that.
U32 ZTALM_MemoryToFile(const U8* pu8Buf, U32 u32Len, const char* pcPath) {
  if (pu8Buf == nullptr || u32Len == 0 || pcPath == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] input err\n", __FUNCTION__, __LINE__);
    return 0;
  }
  // A temporary file beside it, synced and renamed: a power cut leaves the old file or the new.
  const std::string tmp = std::string(pcPath) + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w+");
  if (f == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] fopen err\n", __FUNCTION__, __LINE__);
    return 0;
  }
  // Written as one item of u32Len bytes, so the result is 1 only if all of it was taken.
  const size_t items = fwrite(pu8Buf, u32Len, 1, f);
  // fflush hands the buffered data to the system and fsync puts it on disk; both must come before
  // the rename, or the new name could point to incomplete data after a power cut.
  const bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  fclose(f);
  if (items != 1 || !ok || rename(tmp.c_str(), pcPath) != 0) {
    unlink(tmp.c_str());
    return 0;
  }
  return 1;
}

// A null text is passed on with length 0 and is refused there, as is an empty one.
U32 ZTALM_StringToFile(const char* pcText, const char* pcPath) {
  return ZTALM_MemoryToFile(reinterpret_cast<const U8*>(pcText), pcText ? static_cast<U32>(strlen(pcText)) : 0,
                            pcPath);
}

// ---------------------------------------------------------------- reports

S32 ZTALM_Trigger(U32 u32Id, U32 u32Active, U32 u32Location, U32 u32Slot, U32 u32Port, U32 u32Channel,
                  U32 u32ExtDataLen, U32 u32ExtDataType, const U8* pu8ExtData) {
  // An event that is disabled or has no row ends here with 0, the same result as a report that was
  // sent, so the caller cannot tell them apart.
  if (!ZTALM_IsEventEnable(u32Id)) {
    log_printf("ERROR", "SYS", "[%s:%d] ZTALM_IsEventEnable err\n", __FUNCTION__, __LINE__);
    return 0;
  }
  ZTALM_Report_t r;
  memset(&r, 0, sizeof r);
  r.id = u32Id;
  r.active = u32Active;
  r.time = static_cast<S64>(hal::clock().wall_time());
  r.location = u32Location;
  r.slot = u32Slot;
  r.port = u32Port;
  r.channel = u32Channel;
  // Length and type are kept as given even when the text below is not copied.
  r.u32ExtDataLen = u32ExtDataLen;
  r.u32ExtDataType = u32ExtDataType;
  // The upper limit of 255 leaves index 255 for the zero byte. With length 5, "abcdefg" becomes
  // "abcde"; with length 200, the copy ends at the text's own end and the rest is zero.
  if (u32ExtDataType == ZTALM_EXT_TYPE_TEXT && u32ExtDataLen >= 1 && u32ExtDataLen <= 255 && pu8ExtData != nullptr) {
    // The text and its zero byte; the copy stops at a shorter text's own end.
    strncpy(reinterpret_cast<char*>(r.aru8ExtData), reinterpret_cast<const char*>(pu8ExtData), u32ExtDataLen);
    r.aru8ExtData[u32ExtDataLen] = 0;
    log_printf("DEBUG", "SYS", "[%s:%d] u32ExtDataLen:%d, u32ExtDataType:%d , aru8ExtData:%s\n", __FUNCTION__,
               __LINE__, u32ExtDataLen, u32ExtDataType, r.aru8ExtData);
  }
  // The main board does not send to itself. A failed send is logged in ZTALM_SendReport and does
  // not change the result.
  if (!main_board_role()) ZTALM_SendReport(ZTALM_MAIN_BOARD_SLOT, &r);
  return 0;
}

// Sends one report as a document whose "data" array has a single entry. The report's time is not
// put in, so the receiver stamps the entry with its own clock in ZTALM_Trigger.
S32 ZTALM_SendReport(U32 u32Slot, const ZTALM_Report_t* pstReport) {
  if (pstReport == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] input nullptr\n", __FUNCTION__, __LINE__);
    return -1;
  }
  cJSON* data = nullptr;
  cJSON* root = new_data_document("alarm_report", __FUNCTION__, &data);
  if (root == nullptr) return -1;
  cJSON* o = cJSON_CreateObject();
  if (o == nullptr) {
    cJSON_Delete(root);
    return -1;
  }
  cJSON_AddItemToArray(data, o);
  add_u32(o, "id", pstReport->id);
  cJSON_AddBoolToObject(o, "active", pstReport->active != 0);
  add_u32(o, "location", pstReport->location);
  add_u32(o, "slot", pstReport->slot);
  add_u32(o, "port", pstReport->port);
  add_u32(o, "channel", pstReport->channel);
  if (pstReport->u32ExtDataType == ZTALM_EXT_TYPE_TEXT && pstReport->u32ExtDataLen != 0) {
    // One byte longer than the report's array, so the text ends in a zero byte even if the array
    // is full.
    char ext[ZTALM_EXT_DATA_LEN + 1] = {0};
    memcpy(ext, pstReport->aru8ExtData, ZTALM_EXT_DATA_LEN);
    add_u32(o, "ExtLen", pstReport->u32ExtDataLen);
    add_u32(o, "ExtType", pstReport->u32ExtDataType);
    cJSON_AddStringToObject(o, "ExtData", ext);
  }
  char* text = cJSON_Print(root);
  cJSON_Delete(root);
  if (text == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] cJSON_Print err\n", __FUNCTION__, __LINE__);
    return -1;
  }
  const ztErrCode rc = ZOVudi_SendData2Slot(static_cast<U8>(u32Slot), ZOVUDI_SEND_ALARMREPORT,
                                            reinterpret_cast<const U8*>(text), static_cast<U32>(strlen(text)));
  cJSON_free(text);
  if (rc != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] Send to Slot_%d err\n", __FUNCTION__, __LINE__, u32Slot);
    return -1;
  }
  return 0;
}

// Passes each entry to ZTALM_Trigger, so this board's own table decides again whether the event
// counts. The result is 0 once the document is parsed, whatever becomes of its entries.
S32 ZTALM_RecvReport(const char* pcText) {
  if (pcText == nullptr) {
    log_printf("ERROR", "SYS", "[%s:%d] input nullptr\n", __FUNCTION__, __LINE__);
    return -1;
  }
  const cJSON* data = nullptr;
  cJSON* root = parse_data_array(pcText, __FUNCTION__, &data);
  if (root == nullptr) return -1;
  const cJSON* e = nullptr;
  cJSON_ArrayForEach(e, data) {
    // Gives a member as U32, or the stated substitute when it is missing or no number. Location,
    // slot, port and channel use 0xFFFFFFFF, so that a missing value differs from a real 0.
    auto num = [e](const char* name, U32 absent) {
      const cJSON* n = cJSON_GetObjectItemCaseSensitive(e, name);
      return cJSON_IsNumber(n) ? to_u32(n) : absent;
    };
    const cJSON* act = cJSON_GetObjectItemCaseSensitive(e, "active");
    // Three outcomes: 1, 0, or 0xFFFFFFFF when the member is missing or not a boolean.
    const U32 active = cJSON_IsBool(act) ? (cJSON_IsTrue(act) ? 1u : 0u) : 0xFFFFFFFFu;
    const U32 extLen = num("ExtLen", 0);
    const U32 extType = num("ExtType", 0);
    // Filled with zeros and given at most ZTALM_EXT_DATA_LEN - 1 characters, so a longer text is
    // cut and still ends in a zero byte.
    U8 ext[ZTALM_EXT_DATA_LEN] = {0};
    const cJSON* text = cJSON_GetObjectItemCaseSensitive(e, "ExtData");
    if (extType == ZTALM_EXT_TYPE_TEXT && extLen != 0 && cJSON_IsString(text) && text->valuestring != nullptr)
      strncpy(reinterpret_cast<char*>(ext), text->valuestring, ZTALM_EXT_DATA_LEN - 1);
    ZTALM_Trigger(num("id", 0), active, num("location", 0xFFFFFFFFu), num("slot", 0xFFFFFFFFu),
                  num("port", 0xFFFFFFFFu), num("channel", 0xFFFFFFFFu), extLen, extType, ext);
  }
  cJSON_Delete(root);
  return 0;
}

S32 ZTALM_RealTimeGet(void) { return 0; }
S32 ZTALM_HistoryGet(void) { return 0; }
void ZTALM_RealTimeClear(void) {}
void ZTALM_HistoryClear(void) {}

namespace {
// text must have room for 32 bytes. The time is formatted as UTC. A time that cannot be converted
// gives an empty text and still returns 0; only a null pointer returns 4.
U32 format_time(S64 s, char* text, const char* format) {
  if (text == nullptr) return 4;
  const time_t t = static_cast<time_t>(s);
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr || strftime(text, 32, format, &tm) == 0) text[0] = 0;
  return 0;
}
}  // namespace

// Second 0 gives "19700101T00:00:00+0000", which is 22 characters; the fixed +0000 is right
// because the time is UTC.
U32 ZTALM_TimeToIsoText(S64 s64Seconds, char* pcText) { return format_time(s64Seconds, pcText, "%Y%m%dT%H:%M:%S+0000"); }
U32 ZTALM_TimeToText(S64 s64Seconds, char* pcText) { return format_time(s64Seconds, pcText, "%Y/%m/%d %H:%M:%S"); }

U8 ZTALM_GetUISlot(U8 u8HWSlot) {
  // Adds 1 to the converted slot, so a converted 0 is returned as 1.
  return static_cast<U8>(ZTSYS_HWSlot2UISlot(ZTSYS_GetBhvType(), u8HWSlot) + 1);
}
