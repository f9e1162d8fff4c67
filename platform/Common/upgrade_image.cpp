/*
 * Decides whether an upgrade image matches its signature under a public key read from a file. The
 * key is loaded first, then the header is compared with the start of the signed buffer, and
 * libsodium verifies last. No state is kept here between calls.
 */
#include "Common/upgrade_image.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>

bool UpgradeImage_ReadPublicKey(const std::string& path, U8 key[ZT_UPGRADE_PUBLIC_KEY_LEN]) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  // Holds 64 digits, a line feed, one excess byte and the terminator. A longer file still yields
  // at least 65 characters after the line feed is dropped, so the length test rejects it.
  char text[2 * ZT_UPGRADE_PUBLIC_KEY_LEN + 3] = {0};
  const size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  size_t digits = n;
  if (digits > 0 && text[digits - 1] == '\n') --digits;
  if (digits != 2 * ZT_UPGRADE_PUBLIC_KEY_LEN) return false;
  size_t out = 0;
  return sodium_hex2bin(key, ZT_UPGRADE_PUBLIC_KEY_LEN, text, digits, nullptr, &out, nullptr) == 0 &&
         out == ZT_UPGRADE_PUBLIC_KEY_LEN;
}

UpgradeSignatureResult UpgradeImage_CheckSignature(const U8* header, const U8* signed_buf, size_t len,
                                                   const std::string& key_path) {
  if (sodium_init() < 0) return ZT_UPGRADE_SIGNATURE_BAD;
  U8 key[ZT_UPGRADE_PUBLIC_KEY_LEN];
  if (!UpgradeImage_ReadPublicKey(key_path, key)) return ZT_UPGRADE_SIGNATURE_NO_KEY;
  // The signature is taken from header but the message from signed_buf; this comparison ties the
  // two together, so the header fields a caller reads are the ones that were signed.
  if (header == nullptr || signed_buf == nullptr || len < ZT_UPGRADE_SIGNED_HEADER_LEN ||
      memcmp(header, signed_buf, ZT_UPGRADE_SIGNED_HEADER_LEN) != 0)
    return ZT_UPGRADE_SIGNATURE_BAD;
  return crypto_sign_verify_detached(header + ZT_UPGRADE_SIGNATURE_OFFSET, signed_buf, len, key) == 0
             ? ZT_UPGRADE_SIGNATURE_OK
             : ZT_UPGRADE_SIGNATURE_BAD;
}
