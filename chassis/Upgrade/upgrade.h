// Firmware upgrade of the card: an image pushed in pieces or fetched by FTP, checked (header,
// CRC, signature), unpacked with member checks and installed by its own script; progress
// reported to the backboard while an FTP upgrade runs.
#pragma once
#include <atomic>
#include <cstddef>

#include "Common/upgrade_image.h"
#include "Common/zt_types.h"

#define BHV_MACHINE_TYPE 26
#define UPGRADE_IMAGE_FILE "/var/volatile/upgradefile"
#define UPGRADE_IMAGE_NAME "upgradefile"
#define UPGRADE_UNPACK_DIR "/var/volatile/upgrade"
#define UPGRADE_LINK "/var/upgrade"
#define ZT_UPGRADE_FILE "/var/upgrade.tar"
#define UPGRADE_UBIFS_FLAG "/zentor_data/ubifs.flag"
#define UPGRADE_COPY_SCRIPT "/zentor_app/app/copy2jffs2.sh"
#define UPGRADE_VERSION_FILE "/zentor_data/upgradeVersion.json"
#define UPGRADE_DROP_CACHES "/proc/sys/vm/drop_caches"
#define UPGRADE_FTP_TRIES 7
#define UPGRADE_FTP_TIMEOUT_MS 600000u   // real-time limit of one ftpget
#define UPGRADE_TIMEOUT_S 240            // the progress thread ends an upgrade after this

// Progress values.
#define UPGRADE_PROGRESS_FAILED 2
#define UPGRADE_PROGRESS_DOWNLOAD 3
#define UPGRADE_PROGRESS_DONE 10

#define ZT_ERR_UPGRADE_FTP_FAILED 0xB00
#define ZT_ERR_UPGRADE_TIME_OUT 0xB02
#define ZT_ERR_UPGRADE_INCOMPLETE 18

typedef struct {
  U8 u8SlotId;
  U8 aru8Res0[7];
  U32 u32ErrCode;
  U16 u16Cmd;  // 0x0F07
  U8 u8CurUpgradeProFlag;
  U8 u8Byte15;   // 10
  U8 u8Delivered;  // 1; 0 when a report was not delivered
  U8 u8Byte17;   // 1
  U8 aru8Res1[2];
  U32 u32SoftVersion;
  U32 u32LogicVersion;
  U32 u32Res2;
  U32 u32Res3;
  U8 u8BoardType;
  U8 aru8Res4[3];
} UpgradeProFlag_t;
static_assert(sizeof(UpgradeProFlag_t) == 40);
static_assert(offsetof(UpgradeProFlag_t, u32ErrCode) == 8);
static_assert(offsetof(UpgradeProFlag_t, u16Cmd) == 12);
static_assert(offsetof(UpgradeProFlag_t, u8CurUpgradeProFlag) == 14);
static_assert(offsetof(UpgradeProFlag_t, u8Delivered) == 16);
static_assert(offsetof(UpgradeProFlag_t, u32SoftVersion) == 20);
static_assert(offsetof(UpgradeProFlag_t, u32LogicVersion) == 24);
static_assert(offsetof(UpgradeProFlag_t, u8BoardType) == 36);

// The record. Its progress, error and delivered bytes are shared with the progress thread:
// read and write them only through the accessors below.
extern UpgradeProFlag_t UpgradeProFlag;
U8 Upgrade_GetProgress(void);
void Upgrade_SetProgress(U8 u8Progress);
U32 Upgrade_GetErrCode(void);

extern std::atomic<U8> g_isFtpUpgrading;
extern std::atomic<U8> g_isSendTimeOut;
extern std::atomic<U8> g_isUpgardeTimeOut;

void FTP_UpgradeProfileInit(void);
ztErrCode upgrade_RecieveFile(const U8* pu8Data, U32 u32Length);
ztErrCode upgrade_UpgradeSystem(const char* pcPath);
ztErrCode upgrade_CheckUpgrade(const char* pcPath);
void upgrade_SaveVersionFile(const ImageHeader_t* pstHeader);
ztErrCode upgrade_FTPUpgradeMode(void);
ztErrCode upgrade_CheckFile(const char* pcPath);
ztErrCode SubUpgrade_TimeoutStart(void);
void* Send_SubUpgradeProccessStatus(void* arg);
void upgradeCheckSubTimeout(U64 u64Seconds);
// Stop hook: ends the progress thread and waits for it.
void SubUpgrade_TimeoutStop(void);

// Link actions: the 40-byte record as the 0xF07 payload (a copy the sender may mark as not
// delivered), and the steps of 0xF03 after the answer.
U8* upgrade_ProgressRecord(void);
void upgrade_FtpUpgrade(void);
