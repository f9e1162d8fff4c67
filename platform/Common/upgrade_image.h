// Upgrade images of both cards: the 256-byte header and the image check shared by them
// (payload CRC, then an Ed25519 signature made by the image signer).
#pragma once
#include <cstddef>
#include <string>

#include "Common/zt_types.h"

#define ZT_UPGRADE_SYNC_FLAG 0x99999999u
#define ZT_UPGRADE_HEADER_LEN 256u
// The signature covers the header's first 148 bytes and the payload; it sits in the header's
// reserved bytes 148-211.
#define ZT_UPGRADE_SIGNED_HEADER_LEN 148u
#define ZT_UPGRADE_SIGNATURE_OFFSET 148u
#define ZT_UPGRADE_SIGNATURE_LEN 64u
#define ZT_UPGRADE_PUBLIC_KEY_LEN 32u
// The public key the card accepts images from: 64 hex digits (a line feed may follow).
#define ZT_UPGRADE_PUBLIC_KEY_FILE "/zentor_app/app/upgrade.pub"

typedef struct {
  U32 SyncFlag;
  U32 HeaderVersion;
  U32 HeaderLength;
  U32 BoardType;
  U32 DataMaxSize;
  U32 DataTimestamp;
  U32 DataLength;
  U32 PlatformType;
  U32 DataCRC32;
  U8 ucFirmwareVersion[20];
  U32 FirmwareLength;
  U8 ucSoftwareVersion[20];
  U32 SoftwareLength;
  U32 ucHardwareVersion;
  U32 MachineType;
  U32 u32SWFunction;
  U32 u32OrgSize;
  U8 u8MainBoardValid1;
  U8 u8MainBoardValid2;
  U8 aru8Reserved[2];
  U8 aru8MainBoardVersion1[20];
  U8 aru8MainBoardVersion2[20];
  U32 u32OrgFirmSize;
  U32 aru32Reserved[26];  // bytes 148-211 carry the signature
  U32 HeaderCRC32;
} ImageHeader_t;
static_assert(sizeof(ImageHeader_t) == ZT_UPGRADE_HEADER_LEN);
static_assert(offsetof(ImageHeader_t, BoardType) == 12);
static_assert(offsetof(ImageHeader_t, DataLength) == 24);
static_assert(offsetof(ImageHeader_t, DataCRC32) == 32);
static_assert(offsetof(ImageHeader_t, ucFirmwareVersion) == 36);
static_assert(offsetof(ImageHeader_t, FirmwareLength) == 56);
static_assert(offsetof(ImageHeader_t, ucSoftwareVersion) == 60);
static_assert(offsetof(ImageHeader_t, MachineType) == 88);
static_assert(offsetof(ImageHeader_t, u8MainBoardValid1) == 100);
static_assert(offsetof(ImageHeader_t, aru8MainBoardVersion1) == 104);
static_assert(offsetof(ImageHeader_t, aru8MainBoardVersion2) == 124);
static_assert(offsetof(ImageHeader_t, u32OrgFirmSize) == 144);
static_assert(offsetof(ImageHeader_t, aru32Reserved) == ZT_UPGRADE_SIGNATURE_OFFSET);
static_assert(offsetof(ImageHeader_t, HeaderCRC32) == 252);

enum UpgradeSignatureResult : U32 {
  ZT_UPGRADE_SIGNATURE_OK = 0,
  ZT_UPGRADE_SIGNATURE_NO_KEY = 1,   // no key file, or not 64 hex digits
  ZT_UPGRADE_SIGNATURE_BAD = 2,      // the signature does not match
};

// Reads a public key file (a host path): 64 hex digits, optionally followed by a line feed.
bool UpgradeImage_ReadPublicKey(const std::string& path, U8 key[ZT_UPGRADE_PUBLIC_KEY_LEN]);

// Checks the signature in header bytes 148-211 over header bytes 0-147 followed by the
// payload. signed_buf holds exactly that message: the 148 header bytes and then the payload
// (len = 148 + payload length); header is the full 256-byte header.
UpgradeSignatureResult UpgradeImage_CheckSignature(const U8* header, const U8* signed_buf, size_t len,
                                                   const std::string& key_path);
