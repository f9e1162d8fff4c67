// Resource records of the 17 slots, the card's own record, the version files and the FPGA
// table and network helpers kept beside them.
#include "StatusProcess/resource.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "Common/byte_order.h"
#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "Driver/FPGA/fpga.h"
#include "Driver/GPIO/gpio.h"
#include "StatusProcess/status.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/link.h"
#include "hal/net.h"
#include "Common/file_util.h"
#include "hal/paths.h"
#include "hal/sinks.h"

// Nine characters are given and any bytes left up to BOARD_DESCRIPTOR_LEN are zero. It is a
// fixed-length field, so readers should not count on a terminator; Resource_Print adds its own.
const U8 u8BoardName[BOARD_DESCRIPTOR_LEN] = {'G', 'X', '-', 'E', 'I', 'T', '-', '7', '0'};
// Becomes 1 once a record from the backboard has been accepted and applied in
// Resource_setSlotResource; nothing here sets it back.
std::atomic<U32> g_isFirstInitBackboard{0};
// Mask and gateway are kept most significant byte first, so the mask 0xFFFFFF00 is stored as FF FF
// FF 00. The accessors below guard both arrays with s_resMutex; direct use of the globals bypasses
// that lock.
U8 g_U8MaskIP[4];
U8 g_U8GateIP[4];

namespace {

// The record table and its lock. The lock is a leaf: it is held only for copies in and out
// of the table, never while logging, writing registers or calling other modules.
std::mutex s_resMutex;
// Indexed by slot number, with the backboard at SLOT_BB. The table starts out zeroed, and an
// address of 0 means that none is known yet.
TResource_TS s_stResource[MAX_SLOT_NUM];

// Remote-access services as last applied from the backboard's record: -1 not yet, 0 open,
// 1 closed. The init scripts run only when this changes.
std::atomic<int> s_connectServiceState{-1};

constexpr const char* kUpgradeJson = "/zentor_app/app/upgrade.json";
constexpr const char* kUpgradeVersionJson = "/zentor_data/upgradeVersion.json";
constexpr size_t kVersionFileMax = 1024;

bool slot_ok(U32 slot) { return slot < MAX_SLOT_NUM; }

// Who may replace the record of a slot, given the backboard's address and the target slot's
// own address as the records hold them (0: none). Called with the record lock held.
bool record_sender_ok(U32 target, U32 sender, U32 peer, U32 backboard, U32 own) {
  // Peer address 0 is refused first, because it would otherwise equal the address of every record
  // that has none yet.
  if (!slot_ok(target) || peer == 0) return false;
  const bool from_backboard = peer == backboard;
  // The backboard's record is taken only from the backboard's address and under its own slot
  // number. Until Resource_setBackBoardIpAddr has stored that address, no peer can match it.
  if (target == SLOT_BB) return from_backboard && sender == SLOT_BB;
  // Any other slot's record may come from the backboard or from the address already stored for
  // that slot. A slot whose address is still 0 can therefore be filled by the backboard only.
  return from_backboard || peer == own;
}

// Reads one field of a slot's record under the lock; ZT_ERR_PARAMS for a slot above 16.
template <typename F>
U32 read_field(U32 slot, F f) {
  // The error code is returned in place of the field's value, so callers should pass a slot they
  // know to be in range.
  if (!slot_ok(slot)) return ZT_ERR_PARAMS;
  std::lock_guard<std::mutex> lk(s_resMutex);
  // The reader runs with s_resMutex held. That mutex is not recursive, so the reader must not call
  // any accessor that locks it again.
  return f(s_stResource[slot]);
}

// Copies upgrade.json to upgradeVersion.json when the latter is missing. The copy is
// written beside its destination and renamed, so a power cut never leaves half a file.
void ensure_upgrade_version_file() {
  const std::string dst = hal::path(kUpgradeVersionJson);
  std::error_code ec;
  // An existing file is never overwritten, so it keeps its own version even after upgrade.json has
  // changed.
  if (std::filesystem::exists(dst, ec)) return;
  std::ifstream in(hal::path(kUpgradeJson), std::ios::binary);
  if (!in) return;
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The outcome is not passed on; if the copy was not made, the reader that follows fails to open
  // the file and logs it.
  Common_WriteFileAtomic(dst, content.data(), content.size());
}

// Reads a version file whole (at most 1024 bytes) and parses it; nullptr on failure, logged.
cJSON* read_version_file(const char* card_path, const char* func, int line) {
  // func and line come from the public function, so that the log names the caller rather than this
  // helper. The caller owns the returned tree and must free it with cJSON_Delete.
  const std::string file = hal::path(card_path);
  int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) {
    log_printf("ERROR", "SYS", "[%s:%d] open file: %s failed\n", func, line, card_path);
    return nullptr;
  }
  // The extra byte leaves room for the terminator after a full read of 1024 bytes.
  char text[kVersionFileMax + 1];
  // A longer file is cut here, and then parses only if its JSON value ends within the first 1024
  // bytes.
  const ssize_t n = ::read(fd, text, kVersionFileMax);
  ::close(fd);
  if (n < 0) {
    log_printf("ERROR", "SYS", "[%s:%d] read error\n", func, line);
    return nullptr;
  }
  text[n] = '\0';
  cJSON* root = cJSON_Parse(text);
  if (!root) {
    if (strcmp(card_path, kUpgradeJson) == 0)
      log_printf("ERROR", "SYS", "[%s:%d] Error: The upgrade.json is empty\n", func, line);
    else
      log_printf("ERROR", "SYS", "[%s:%d] Error: The upgradeVersion.json is empty\n", func, line);
  }
  return root;
}

// A missing key and a value that is not a number both give 0, so a version file lacking one part
// still yields a version.
U32 json_number(const cJSON* root, const char* key) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
  return cJSON_IsNumber(item) ? static_cast<U32>(item->valueint) : 0;
}

// "BigVerNum"<<16 | "MidVerNum"<<8 | "MinVerNum", printed to the console.
U32 read_version_number(const char* card_path, U32* out, const char* func, int line) {
  if (!out) {
    log_printf("ERROR", "SYS", "[%s:%d] Error: param = NULL\n", func, line);
    return 0;
  }
  cJSON* root = read_version_file(card_path, func, line);
  // *out is left untouched when the file cannot be read or parsed; Resource_Init substitutes a
  // default in that case.
  if (!root) return 0;
  // Parts 2, 5 and 17 give 0x20000 | 0x500 | 0x11 = 0x20511. Nothing masks them, so the middle and
  // minor numbers need to stay within 0 to 255 to keep to their own byte.
  const U32 big = json_number(root, "BigVerNum");
  const U32 mid = json_number(root, "MidVerNum");
  const U32 min = json_number(root, "MinVerNum");
  cJSON_Delete(root);
  *out = big << 16 | mid << 8 | min;
  hal::console_printf("\r\nBigVerNum = %d\n", static_cast<int>(big));
  hal::console_printf("MidVerNum = %d\n", static_cast<int>(mid));
  hal::console_printf("MinVerNum = %d\n", static_cast<int>(min));
  hal::console_printf("SoftVersion = 0x%x\n\r\n", *out);
  return 1;
}

// "Tag" cut to 19 characters into a zeroed 20-byte buffer; 1 only when it is a string.
U32 read_version_tag(const char* card_path, char* tag, const char* func, int line) {
  if (!tag) {
    log_printf("ERROR", "SYS", "[%s:%d] Error: param = NULL\n", func, line);
    return 0;
  }
  // Cleared before the file is opened, so every later failure leaves an empty string.
  // Resource_Init relies on this: it copies the tag without looking at the result.
  memset(tag, 0, SOFT_VERSION_TAG_LEN);
  cJSON* root = read_version_file(card_path, func, line);
  if (!root) return 0;
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "Tag");
  U32 ok = 0;
  if (cJSON_IsString(item) && item->valuestring) {
    // Copying at most 19 characters leaves the last zero byte in place as terminator. The copy has
    // to be made before cJSON_Delete, which frees the string.
    strncpy(tag, item->valuestring, SOFT_VERSION_TAG_LEN - 1);
    ok = 1;
  }
  cJSON_Delete(root);
  return ok;
}

// Writes a 0-1-0 pulse. The leading 0 ensures a change to 1 even if the register had been left at
// 1.
void strobe(U32 reg) {
  FPGA_REG_Write(reg, 0);
  FPGA_REG_Write(reg, 1);
  FPGA_REG_Write(reg, 0);
}

// One entry of the VLAN address table.
void vlan_table_write(U32 entry, U32 value) {
  // Entry number and value are loaded before the strobe. The sequence uses shared registers and
  // takes no lock itself, so two callers must not interleave.
  FPGA_REG_Write(0x163, entry);
  FPGA_REG_Write(0x164, value);
  strobe(0x161);
}

// TS-over-IP destination table.
constexpr U32 TSIP_CPU_WREN = 0x120;
constexpr U32 TSIP_CPU_ADDR = 0x121;
constexpr U32 TSIP_DAT_H = 0x122;
constexpr U32 TSIP_DAT_L = 0x123;

// Same pattern as vlan_table_write, with a 64-bit value split over two registers: address and both
// halves first, strobe last.
void tsip_table_write(U32 address, U32 high, U32 low) {
  FPGA_REG_Write(TSIP_CPU_ADDR, address);
  FPGA_REG_Write(TSIP_DAT_H, high);
  FPGA_REG_Write(TSIP_DAT_L, low);
  strobe(TSIP_CPU_WREN);
}


}  // namespace

// ---- record access ----

ztErrCode Resource_GetHandle(U8 u8Slot, TResource_TS* out) {
  // Hands out a copy of the whole record, never a pointer into the table, so the caller has a
  // consistent snapshot that later updates do not touch.
  if (!slot_ok(u8Slot) || !out) return ZT_ERR_PARAMS;
  std::lock_guard<std::mutex> lk(s_resMutex);
  *out = s_stResource[u8Slot];
  return ZT_SUCCESS;
}

ztErrCode Resource_getSelfHandle(TResource_TS* out) { return Resource_GetHandle(Status_GetSlotID(), out); }

U32 Resource_getBoardType(U32 u32Slot) {
  return read_field(u32Slot, [](const TResource_TS& r) { return U32{r.u8BoardType}; });
}

// pu8Mac must have room for 6 bytes.
ztErrCode Resource_getMACAddress(U8 u8Slot, U8* pu8Mac) {
  if (!slot_ok(u8Slot) || !pu8Mac) return ZT_ERR_PARAMS;
  std::lock_guard<std::mutex> lk(s_resMutex);
  memcpy(pu8Mac, s_stResource[u8Slot].u8MACAddress, 6);
  return ZT_SUCCESS;
}

U32 Resource_getBoardIPAddress(U32 u32Slot) {
  return read_field(u32Slot, [](const TResource_TS& r) { return r.u32IPAddress; });
}

// Copies exactly BOARD_DESCRIPTOR_LEN bytes and adds no terminator.
ztErrCode Resource_getBoardDescriptor(U8 u8Slot, U8* pu8Descriptor) {
  if (!slot_ok(u8Slot) || !pu8Descriptor) return ZT_ERR_PARAMS;
  std::lock_guard<std::mutex> lk(s_resMutex);
  memcpy(pu8Descriptor, s_stResource[u8Slot].u8BoardDescriptor, BOARD_DESCRIPTOR_LEN);
  return ZT_SUCCESS;
}

U32 Resource_getBoardPortNum(U32 u32Slot) {
  return read_field(u32Slot, [](const TResource_TS& r) { return U32{r.u8PortNum}; });
}

U32 Resource_getInputChannelNum(U32 u32Slot) {
  return read_field(u32Slot, [](const TResource_TS& r) { return U32{r.u16InputChannelNum}; });
}

U32 Resource_getOutputChannelNum(U32 u32Slot) {
  return read_field(u32Slot, [](const TResource_TS& r) { return U32{r.u16OutputChannelNum}; });
}

U32 Resource_getOutputChannelStatus(U32 u32Slot, U32 u32Channel) {
  // The channel indexes an array inside the record, so it is checked here; read_field checks only
  // the slot.
  if (u32Channel > 255) return ZT_ERR_PARAMS;
  return read_field(u32Slot,
                    [u32Channel](const TResource_TS& r) { return U32{r.u8OutputChannelStatus[u32Channel]}; });
}

U32 Resource_getSelfIpAddr(void) { return Resource_getBoardIPAddress(Status_GetSlotID()); }

void Resource_SetSelfMac(const U8* pu8Mac) {
  const U8 slot = Status_GetSlotID();
  if (!slot_ok(slot) || !pu8Mac) {
    log_printf("ERROR", "SYS", "[%s:%d] u8Slot[%u] or MAC refused\n", __FUNCTION__, __LINE__, slot);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(s_resMutex);
    memcpy(s_stResource[slot].u8MACAddress, pu8Mac, 6);
  }
  // Logged after the lock is released, as the leaf rule requires, and from the caller's bytes
  // rather than from the table.
  log_printf("INFO", "SYS", "[%s:%d] u8Slot[%u],MacAddr[%02X%02X%02X%02X%02X%02X]\n", __FUNCTION__, __LINE__,
             slot, pu8Mac[0], pu8Mac[1], pu8Mac[2], pu8Mac[3], pu8Mac[4], pu8Mac[5]);
}

// Updates two places: the card's own record, then the network layer through set_own_addr. The
// second call comes after the lock is released.
void Resource_setSelfIpAddr(U32 u32IpAddr) {
  const U8 slot = Status_GetSlotID();
  if (!slot_ok(slot)) {
    log_printf("ERROR", "SYS", "[%s:%d] u8Slot[%u] refused\n", __FUNCTION__, __LINE__, slot);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(s_resMutex);
    s_stResource[slot].u32IPAddress = u32IpAddr;
  }
  hal::net::set_own_addr(u32IpAddr);
  log_printf("INFO", "SYS", "[%s:%d] u8Slot[%u],u32Ipaddr[%s]\n", __FUNCTION__, __LINE__, slot,
             hal::net::addr_to_string(u32IpAddr).c_str());
}

// This address decides which peer counts as the backboard in record_sender_ok, and it is where the
// configuration export and import connect. It has to be set before either can work.
void Resource_setBackBoardIpAddr(U32 u32IpAddr) {
  std::lock_guard<std::mutex> lk(s_resMutex);
  s_stResource[SLOT_BB].u32IPAddress = u32IpAddr;
}

U32 Resource_getMaskIpAddr(void) {
  std::lock_guard<std::mutex> lk(s_resMutex);
  return get_be32(g_U8MaskIP);
}

void Resource_setMaskIpAddr(U32 u32Mask) {
  std::lock_guard<std::mutex> lk(s_resMutex);
  put_be32(g_U8MaskIP, u32Mask);
}

U32 Resource_getGateIpAddr(void) {
  std::lock_guard<std::mutex> lk(s_resMutex);
  return get_be32(g_U8GateIP);
}

void Resource_setGateIpAddr(U32 u32Gateway) {
  std::lock_guard<std::mutex> lk(s_resMutex);
  put_be32(g_U8GateIP, u32Gateway);
}

U32 Resource_SetErrorCodeLanguage(void) {
  U8 language;
  {
    std::lock_guard<std::mutex> lk(s_resMutex);
    // Copied out under the lock so that err_SetLanguage is called without it.
    language = s_stResource[SLOT_BB].u8Language;
  }
  return err_SetLanguage(language);
}

// ---- start-up and protocol ----

U32 Resource_Init(U8 u8Slot) {
  if (!slot_ok(u8Slot)) {
    log_printf("ERROR", "SYS", "[%s:%d] u8Slot[%u] out of range\n", __FUNCTION__, __LINE__, u8Slot);
    return ZT_ERR_PARAMS;
  }
  // Registers, pins and version files are all read before the lock is taken, since none of that
  // may happen while it is held.
  const U32 logic = FPGA_GetLogicVersion();
  const U32 hardware = PIN_GetHWVerSion();
  U32 soft = 0, build = 0;
  // Reading the software version first also creates upgradeVersion.json when it is missing, so the
  // tag read further down finds it.
  if (!Resource_GetSoftVersion(&soft)) soft = RESOURCE_DEFAULT_VERSION;
  if (!Resource_GetSoftBuildVersion(&build)) build = RESOURCE_DEFAULT_VERSION;
  char tag[SOFT_VERSION_TAG_LEN], build_tag[SOFT_VERSION_TAG_LEN];
  Resource_GetSoftVersionTag(tag);
  Resource_GetSoftBuildVersionTag(build_tag);
  {
    std::lock_guard<std::mutex> lk(s_resMutex);
    // Only the fields assigned here change. MAC and IP address keep whatever was stored before, so
    // their setters may run either before or after this function.
    TResource_TS& r = s_stResource[u8Slot];
    r.u8SlotID = u8Slot;
    r.u8BoardType = BHV_EIT;
    r.u8BoardFunctionType = BHV_FUNCTIONAL;
    r.u32SoftVersion = soft;
    r.u32SoftBuildVersion = build;
    memcpy(r.aru8SoftVersionTag, tag, SOFT_VERSION_TAG_LEN);
    memcpy(r.aru8SoftBuildVersionTag, build_tag, SOFT_VERSION_TAG_LEN);
    r.u32LogicVersion = logic;
    r.u32HardVersion = hardware;
    memcpy(r.u8BoardDescriptor, u8BoardName, BOARD_DESCRIPTOR_LEN);
    r.u32UpgradeTime = 200;
    r.u8Byte609 = 2;
    r.u8Byte610 = 1;
    r.u8Byte631 = 1;
    r.u8Byte657 = 1;
  }
  log_printf("INFO", "SYS", "Resource_Init:u8slot[%u],LogicVer[%X],HWVer[%X],SWVer[%X]\r\n", u8Slot, logic,
             hardware, soft);
  return ZT_SUCCESS;
}

// The answer holds only for the moment of the call, as addresses can change afterwards.
// Resource_setSlotResource therefore decides again for itself.
bool Resource_MayReplaceRecord(U32 u32TargetSlot, U32 u32SenderSlot, U32 u32PeerAddr) {
  if (!slot_ok(u32TargetSlot)) return false;
  std::lock_guard<std::mutex> lk(s_resMutex);
  return record_sender_ok(u32TargetSlot, u32SenderSlot, u32PeerAddr, s_stResource[SLOT_BB].u32IPAddress,
                          s_stResource[u32TargetSlot].u32IPAddress);
}

ztErrCode Resource_setSlotResource(U32 u32SenderSlot, const U8* pu8Data, U32 u32DataLen, U32 u32PeerAddr) {
  // Only a payload of exactly RESOURCE_LEN bytes is taken, because it is copied over a whole
  // record structure.
  if (!pu8Data || u32DataLen != RESOURCE_LEN) {
    log_printf("ERROR", "SYS", "[%s:%d] resource from slot %u refused: %u bytes\n", __FUNCTION__, __LINE__,
               u32SenderSlot, u32DataLen);
    return ZT_ERR_PARAMS;
  }
  TResource_TS rec;
  memcpy(&rec, pu8Data, RESOURCE_LEN);
  // The slot to replace is named inside the record, not by the sender's slot number; the two may
  // differ when the backboard passes on another card's record.
  const U32 target = rec.u8SlotID;
  bool accepted = false;
  if (slot_ok(target)) {
    std::lock_guard<std::mutex> lk(s_resMutex);
    // Check and copy share one hold of the lock, so the addresses compared cannot change before
    // the record is stored.
    accepted = record_sender_ok(target, u32SenderSlot, u32PeerAddr, s_stResource[SLOT_BB].u32IPAddress,
                                s_stResource[target].u32IPAddress);
    // The whole record is replaced, including its IP address, so the next record for this slot is
    // judged against the address that arrived here.
    if (accepted) s_stResource[target] = rec;
  }
  if (!accepted) {
    log_printf("WARNING", "SYS", "[%s:%d] resource of slot %u from slot %u at %s refused\n", __FUNCTION__,
               __LINE__, target, u32SenderSlot, hal::net::addr_to_string(u32PeerAddr).c_str());
    return ZT_ERR_PARAMS;
  }

  if (target == SLOT_BB) {
    // The backboard's own record: VLAN tagging, remote-access services, VLAN address table,
    // and the start-up flag that main waits for.
    Resource_SetOutputVlanTagId(&rec);
    const int closed = rec.u8CloseConnectService != 0 ? 1 : 0;
    // exchange returns the previous state, so only a change runs the scripts. From -1 the first
    // record applies its setting either way; a second record with the same setting does nothing,
    // and a flip from 0 to 1 stops the services. The table lock is not held here, as the call runs
    // commands and sleeps.
    if (s_connectServiceState.exchange(closed) != closed) Resource_SetConnectService(&rec);
    Resource_SetSnmpIpVlanTag(&rec);
    // Set last, so that whoever waits for the flag finds the VLAN registers and services already
    // handled.
    g_isFirstInitBackboard.store(1);
  }
  // Runs for every accepted record, not just the backboard's, and its result becomes this
  // function's result.
  return Resource_SetErrorCodeLanguage();
}

// Clears the records of slots whose card is no longer plugged in. The loop stops before SLOT_BB,
// so the backboard's address and language survive.
void Resource_Refresh(void) {
  for (U32 slot = 0; slot < SLOT_BB; ++slot) {
    // Asked before the lock is taken, because it calls into another module.
    if (Status_CheckSubBoardPlugExist(slot)) continue;
    log_printf("INFO", "SYS", "[%s:%d] =========================\n", __FUNCTION__, __LINE__);
    log_printf("INFO", "SYS", "[%s:%d] Refresh slot%d resource!\n", __FUNCTION__, __LINE__,
               static_cast<int>(slot));
    log_printf("INFO", "SYS", "[%s:%d] =========================\n", __FUNCTION__, __LINE__);
    std::lock_guard<std::mutex> lk(s_resMutex);
    // This also zeroes the slot's address, so a newly inserted card's record is accepted only from
    // the backboard until an address is stored again.
    memset(&s_stResource[slot], 0, sizeof(TResource_TS));
  }
}

void Resource_Print(U8 u8Slot) {
  TResource_TS r;
  // Works on a snapshot, so the many log calls below run without the table lock.
  if (Resource_GetHandle(u8Slot, &r) != ZT_SUCCESS) return;
  // One byte longer than the field, so the text is terminated even when the descriptor fills all
  // its bytes.
  char descriptor[BOARD_DESCRIPTOR_LEN + 1] = {0};
  memcpy(descriptor, r.u8BoardDescriptor, BOARD_DESCRIPTOR_LEN);
  const U32 ip = r.u32IPAddress;
  const char* f = __FUNCTION__;
  log_printf("INFO", "SYS", "[%s:%d] ##resource##\r\n\n", f, __LINE__);
  log_printf("INFO", "SYS", "[%s:%d] u8SlotID 0x%x\r\n\n", f, __LINE__, r.u8SlotID);
  log_printf("INFO", "SYS", "[%s:%d] BoardType 0x%x\n", f, __LINE__, r.u8BoardType);
  log_printf("INFO", "SYS", "[%s:%d] MAC %02x:%02x:%02x:%02x:%02x:%02x\r\n\n", f, __LINE__, r.u8MACAddress[0],
             r.u8MACAddress[1], r.u8MACAddress[2], r.u8MACAddress[3], r.u8MACAddress[4], r.u8MACAddress[5]);
  log_printf("INFO", "SYS", "[%s:%d] IP %s\r\n\n", f, __LINE__, hal::net::addr_to_string(ip).c_str());
  log_printf("INFO", "SYS", "[%s:%d] u8BoardDescriptor  %s\r\n\n", f, __LINE__, descriptor);
  log_printf("INFO", "SYS", "[%s:%d] u8PortNum %d\r\n\n", f, __LINE__, r.u8PortNum);
  log_printf("INFO", "SYS", "[%s:%d] u8BoardFunctionType 0x%x\r\n\n", f, __LINE__, r.u8BoardFunctionType);
  log_printf("INFO", "SYS", "[%s:%d] u16InputChannelNum %d\r\n\n", f, __LINE__, r.u16InputChannelNum);
  log_printf("INFO", "SYS", "[%s:%d] u16OutputChannelNum %d\r\n\n", f, __LINE__, r.u16OutputChannelNum);
  log_printf("INFO", "SYS", "[%s:%d] u8EitEnable %d\r\n\n", f, __LINE__, r.u8EitEnable);
}

// ---- version files ----

U32 Resource_GetSoftVersion(U32* pu32Version) {
  // Makes sure the file exists before it is read. On a card without one, the version reported is
  // thus the one copied from upgrade.json.
  ensure_upgrade_version_file();
  return read_version_number(kUpgradeVersionJson, pu32Version, __FUNCTION__, __LINE__);
}

U32 Resource_GetSoftVersionTag(char* pcTag) {
  ensure_upgrade_version_file();
  const U32 ok = read_version_tag(kUpgradeVersionJson, pcTag, __FUNCTION__, __LINE__);
  if (ok) hal::console_printf("SoftVersionTag:%s\n", pcTag);
  return ok;
}

// Reads upgrade.json directly and never creates a file, unlike Resource_GetSoftVersion, so the two
// results can differ once upgrade.json has been replaced.
U32 Resource_GetSoftBuildVersion(U32* pu32Version) {
  return read_version_number(kUpgradeJson, pu32Version, __FUNCTION__, __LINE__);
}

U32 Resource_GetSoftBuildVersionTag(char* pcTag) {
  const U32 ok = read_version_tag(kUpgradeJson, pcTag, __FUNCTION__, __LINE__);
  if (ok) hal::console_printf("SoftBuildVersionTag = %s\n", pcTag);
  return ok;
}

U32 Resource_GetSubboardName(char* pcName, U32 u32Size) {
  if (!pcName || u32Size == 0) {
    log_printf("ERROR", "SYS", "[%s:%d] Error: param = NULL\n", __FUNCTION__, __LINE__);
    return 0;
  }
  cJSON* root = read_version_file(kUpgradeJson, __FUNCTION__, __LINE__);
  if (!root) return 0;
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "BoardName");
  U32 ok = 0;
  if (cJSON_IsString(name) && name->valuestring) {
    // Cuts the name to fit and always terminates it: a size of 8 keeps 7 characters.
    snprintf(pcName, u32Size, "%s", name->valuestring);
    log_printf("INFO", "SYS", "[%s:%d] BoardName = %s\n\n", __FUNCTION__, __LINE__, pcName);
    ok = 1;
  }
  cJSON_Delete(root);
  return ok;
}

U32 Resource_GetSubboardInfo(U32* pu32BoardType, char* pcName, U32 u32Size) {
  if (!pu32BoardType || !pcName || u32Size == 0) {
    log_printf("ERROR", "SYS", "[%s:%d] Error: param = NULL\n", __FUNCTION__, __LINE__);
    return 0;
  }
  cJSON* root = read_version_file(kUpgradeJson, __FUNCTION__, __LINE__);
  if (!root) return 0;
  const cJSON* type = cJSON_GetObjectItemCaseSensitive(root, "BoardType");
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "BoardName");
  U32 ok = 0;
  // Both fields must have the right type before either output is written, so a 0 result leaves the
  // caller's variables unchanged.
  if (cJSON_IsNumber(type) && cJSON_IsString(name) && name->valuestring) {
    *pu32BoardType = static_cast<U32>(type->valueint);
    snprintf(pcName, u32Size, "%s", name->valuestring);
    log_printf("INFO", "SYS", "[%s:%d] BoardType = %d\n\n", __FUNCTION__, __LINE__,
               static_cast<int>(*pu32BoardType));
    log_printf("INFO", "SYS", "[%s:%d] BoardName = %s\n\n", __FUNCTION__, __LINE__, pcName);
    ok = 1;
  }
  cJSON_Delete(root);
  return ok;
}

// ---- FPGA table helpers ----

void Resource_SetOutputVlanTagId(const TResource_TS* pstRes) {
  if (!pstRes) return;
  // Only the exact value 1 enables tagging; any other value writes 0. The three registers after it
  // are written in both cases.
  FPGA_REG_Write(0x160, pstRes->u8OutputVlanEnable == 1 ? 0x3F : 0);
  FPGA_REG_Write(0x167, 0x81000001);
  FPGA_REG_Write(0x168, 0x81000001);
  FPGA_REG_Write(0x169, 0x81000002);
}

void Resource_SetSnmpIpVlanTag(const TResource_TS* pstRes) {
  if (!pstRes) return;
  // The entries go in pairs, an address at the even number and its tag at the odd one.
  // TSIP_SetOutputVlanIpAddr and TSIP_SetOutputVlanTag use the same layout from 0x100 up.
  vlan_table_write(0, pstRes->u32SnmpVlanIP1);
  vlan_table_write(1, 0x81000001);
  vlan_table_write(2, pstRes->u32SnmpVlanIP2);
  vlan_table_write(3, 0x81000001);
}

void Resource_SetConnectService(const TResource_TS* pstRes) {
  if (!pstRes) return;
  if (pstRes->u8CloseConnectService) {
    hal::run_command({"/etc/init.d/inetd.busybox", "stop"});
    hal::run_command({"/etc/init.d/dropbear", "stop"});
    // Blocks the caller for a second after the scripts have run, so this must not be called with a
    // lock held that others need.
    hal::sleep_ms(1000);
    log_printf("INFO", "SOCKET", "[%s:%d] BB set to close telnet/SSH/FTP Server!\n", __FUNCTION__, __LINE__);
  } else {
    hal::run_command({"/etc/init.d/inetd.busybox", "start"});
    hal::run_command({"/etc/init.d/dropbear", "start"});
    hal::sleep_ms(1000);
    log_printf("INFO", "SOCKET", "[%s:%d] BB set to open telnet/SSH/FTP Server!\n", __FUNCTION__, __LINE__);
  }
}

void TSIP_SetOutputVlanIpAddr(U32 u32Value, U32 u32Channel) {
  // Channel 3 uses entry 0x106 for its address and 0x107 for its tag. The OR equals an addition
  // only while twice the channel stays below 0x100, that is for channels 0 to 127.
  vlan_table_write(0x100 | (u32Channel * 2), u32Value);
}

void TSIP_SetOutputVlanTag(U32 u32Tag, U32 u32Channel) { vlan_table_write(0x101 | (u32Channel * 2), u32Tag); }

void TSIP_SetOutputIpAddr(U32 u32High, U32 u32Low, U32 u32Channel) {
  // Channel 5 is written at 0x205, and its MAC at 0x305 by TSIP_SetOutputMac. Channels above 255
  // would run into other address bits.
  tsip_table_write(0x200 | u32Channel, u32High, u32Low);
}

void TSIP_SetOutputMac(U32 u32High, U32 u32Mid, U32 u32Low, U32 u32Channel) {
  // Packs three 16-bit parts into two registers: 0x0011, 0x2233 and 0x4455 become 0x0011 and
  // 0x22334455. The mask keeps stray upper bits of the low part out of the middle one.
  tsip_table_write(0x300 | u32Channel, u32High, u32Mid << 16 | (u32Low & 0xFFFF));
}

void TSIP_DisableOutputIp(U32, U32 u32Channel) {
  // Zeroes both the address entry and the MAC entry of the channel; the unnamed first argument is
  // ignored.
  tsip_table_write(0x200 | u32Channel, 0, 0);
  tsip_table_write(0x300 | u32Channel, 0, 0);
}

// ---- network helpers ----

U32 net_GetIfi(const char* pcIfName, U8* pu8Mac, U32 u32MacLen, U8* pu8Addr, U32 u32AddrLen) {
  // A null output pointer is allowed when its length is 0, so a caller can ask for just the MAC or
  // just the address.
  if (!pcIfName || (u32MacLen && !pu8Mac) || (u32AddrLen && !pu8Addr)) return 0;
  U8 mac[6];
  U32 addr_be = 0;
  if (!hal::link::interface_info(pcIfName, mac, addr_be)) return 0;
  // Copies no more than the 6 bytes there are; in a larger buffer the rest is left as it was. The
  // address below is limited to 4 bytes in the same way.
  if (u32MacLen) memcpy(pu8Mac, mac, u32MacLen < 6 ? u32MacLen : 6);
  if (u32AddrLen) memcpy(pu8Addr, &addr_be, u32AddrLen < 4 ? u32AddrLen : 4);
  return 1;
}

// Finds the MAC address to use for reaching a peer by sending one ARP request on eth0 and waiting
// for the answer. It returns 1 with pu8Mac filled, or 0 with it untouched. The channel number
// serves only the log lines.
U32 net_GetPeerMac(const U8* pu8PeerIp, U8* pu8Mac, U32 u32Channel) {
  const int ch = static_cast<int>(u32Channel);
  if (!pu8PeerIp || !pu8Mac) {
    log_printf("ERROR", "SYS", "[%s:%d] The ###%d### channel NULL Pointer\n", __FUNCTION__, __LINE__, ch);
    return 0;
  }
  // 0x0806 is the EtherType of ARP. From here on, each way out has to close the channel.
  const int h = hal::link::open_channel("eth0", 0x0806);
  if (h < 0) {
    log_printf("ERROR", "SYS", "Socket error: %s\n", strerror(errno));
    return 0;
  }
  // Bounds each receive in the loop below, so a peer that never answers cannot block the caller
  // for good.
  if (hal::link::set_receive_timeout(h, 3000) != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] ######## Channel:%d set time out fail\n", __FUNCTION__, __LINE__, ch);
    hal::link::close_channel(h);
    return 0;
  }
  U8 own_mac[6], own_ip[4];
  if (!net_GetIfi("eth0", own_mac, 6, own_ip, 4)) {
    log_printf("ERROR", "SYS", "[%s:%d] The ###%d### channel get host's information failed\n", __FUNCTION__,
               __LINE__, ch);
    hal::link::close_channel(h);
    return 0;
  }

  // The peer itself when it is on the own subnet, else the gateway.
  U8 self[4];
  // The subnet test uses the stored address, mask and gateway, while the request itself carries
  // the address read from the interface. The stored values must be set for the right target to be
  // chosen.
  put_be32(self, Resource_getSelfIpAddr());
  U8 mask[4], gate[4];
  put_be32(mask, Resource_getMaskIpAddr());
  put_be32(gate, Resource_getGateIpAddr());
  // Compares the masked addresses byte by byte. With mask FF FF FF 00 the last byte is ignored, so
  // peers that differ only there are on the same subnet; a difference in any of the first three
  // selects the gateway.
  bool same_net = true;
  for (int i = 0; i < 4; ++i)
    if ((pu8PeerIp[i] & mask[i]) != (self[i] & mask[i])) same_net = false;
  U8 target[4];
  // For a peer outside the subnet the MAC returned is the gateway's, since frames for that peer
  // must go through it.
  memcpy(target, same_net ? pu8PeerIp : gate, 4);

  // 14 bytes of Ethernet header and 28 of ARP, then 18 zero bytes that pad the frame to Ethernet's
  // 60-byte minimum without the checksum.
  U8 req[60] = {0};
  // Broadcast destination, as the target's MAC is what is being asked for.
  memset(req, 0xFF, 6);
  memcpy(req + 6, own_mac, 6);
  req[12] = 0x08, req[13] = 0x06;  // ARP
  req[14] = 0x00, req[15] = 0x01;  // Ethernet
  req[16] = 0x08, req[17] = 0x00;  // IPv4
  // Lengths of the hardware and protocol addresses: 6 bytes for a MAC, 4 for IPv4.
  req[18] = 6, req[19] = 4;
  req[20] = 0x00, req[21] = 0x01;  // request
  memcpy(req + 22, own_mac, 6);
  memcpy(req + 28, own_ip, 4);
  // The target's hardware address at bytes 32 to 37 stays zero, because it is not yet known.
  memcpy(req + 38, target, 4);
  // A frame sent only in part is treated as a failure as well.
  if (hal::link::send_frame(h, req, sizeof req) != static_cast<ssize_t>(sizeof req)) {
    log_printf("ERROR", "SYS", "[%s:%d] The ###%d### channel sendto error!\n", __FUNCTION__, __LINE__, ch);
    hal::link::close_channel(h);
    return 0;
  }

  // The request is sent once; the loop looks at up to five receive results. Unrelated ARP traffic
  // and timeouts use up attempts too.
  for (int attempt = 0; attempt < 5; ++attempt) {
    U8 rsp[60];
    const ssize_t n = hal::link::recv_frame(h, rsp, sizeof rsp);
    // An ARP reply (operation 2) from the target; shorter frames are not looked into.
    if (n >= 42 && rsp[20] == 0x00 && rsp[21] == 0x02 && memcmp(rsp + 28, target, 4) == 0) {
      // In a reply the sender fields describe the target: its MAC is at bytes 22 to 27 and its IP
      // at 28 to 31. The 42 bytes required above are the 14 of the Ethernet header plus the 28 of
      // ARP, so these reads stay within what was received.
      memcpy(pu8Mac, rsp + 22, 6);
      char text[INET_ADDRSTRLEN] = {0};
      inet_ntop(AF_INET, rsp + 28, text, sizeof text);
      log_printf("INFO", "SYS", "[%s:%d] The ###%d### channel response from %s, %d bytes received\n",
                 __FUNCTION__, __LINE__, ch, text, static_cast<int>(n));
      log_printf("INFO", "SYS", "[%s:%d] The ###%d### channel peer IP is: %s\n", __FUNCTION__, __LINE__, ch,
                 text);
      log_printf("INFO", "SYS", "[%s:%d] The ###%d### channel peer MAC is: %02x:%02x:%02x:%02x:%02x:%02x\n",
                 __FUNCTION__, __LINE__, ch, pu8Mac[0], pu8Mac[1], pu8Mac[2], pu8Mac[3], pu8Mac[4],
                 pu8Mac[5]);
      hal::link::close_channel(h);
      return 1;
    }
    hal::sleep_ms(1);
  }
  hal::link::close_channel(h);
  return 0;
}
