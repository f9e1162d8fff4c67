/*
 * Computes one CRC two ways, with tables built at compile time and bit by bit, and converts words,
 * addresses and text between buffers that the caller owns. The functions share nothing but
 * constants, so they keep no state between calls and need no call order. The diagnostic at the end
 * captures one screen of top, finds its lines by text search and passes the pieces to log_printf.
 */
#include "tools.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Common/byte_order.h"
#include "CommonModules/Log/log.h"
#include "hal/commands.h"
#include "hal/net.h"

namespace {

constexpr U32 kPoly = 0x04C11DB7u;

// Slicing-by-8 tables for the MSB-first CRC: kTab[k][b] is the register contribution of
// byte b followed by k zero bytes.
struct CrcTables {
  U32 t[8][256];
  constexpr CrcTables() : t{} {
    for (U32 b = 0; b < 256; ++b) {
      U32 r = b << 24;
      // Eight shifts move b out of the register. For b = 1 the set bit reaches bit 31 after seven
      // shifts, so the eighth XORs the polynomial in and the entry is 0x04C11DB7.
      for (int i = 0; i < 8; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kPoly : (r << 1);
      t[0][b] = r;
    }
    // Appends one zero byte to the entry of table k - 1, so k must ascend and table 0 must be
    // complete first.
    for (int k = 1; k < 8; ++k)
      for (U32 b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 24];
  }
};
constexpr CrcTables kTab{};

}  // namespace

U32 Common_CRCCalculateBitwise(const U8* data, U32 length, U32 init) {
  if (data == nullptr) return 0;
  U32 crc = init ? init : 0xFFFFFFFFu;
  for (U32 n = 0; n < length; ++n) {
    const U8 byte = data[n];
    for (int bit = 7; bit >= 0; --bit) {
      const U32 in = (byte >> bit) & 1u;
      const U32 top = crc >> 31;
      crc <<= 1;
      // Comparing the data bit with the bit shifted out feeds the data in at the top, so no zero
      // bits have to follow the message.
      if (in != top) crc ^= kPoly;
    }
  }
  return crc;
}

U32 Common_CRCCalculate(const U8* data, U32 length, U32 init) {
  if (data == nullptr) {
    log_printf("INFO", "INIT", "[%s:%d] Param is NULL!\n", __FUNCTION__, __LINE__);
    return 0;
  }
  U32 crc = init ? init : 0xFFFFFFFFu;
  const U8* p = data;
  U32 n = length;
  while (n >= 8) {
    // The register overlaps the first four bytes. Byte 0 still has seven bytes behind it and uses
    // table 7, while p[7] uses table 0. With 13 bytes, one block runs here and five bytes go
    // through the single-byte loop.
    const U32 hi = crc ^ get_be32(p);
    crc = kTab.t[7][hi >> 24] ^ kTab.t[6][(hi >> 16) & 0xFF] ^ kTab.t[5][(hi >> 8) & 0xFF] ^
          kTab.t[4][hi & 0xFF] ^ kTab.t[3][p[4]] ^ kTab.t[2][p[5]] ^ kTab.t[1][p[6]] ^ kTab.t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) crc = (crc << 8) ^ kTab.t[0][(crc >> 24) ^ *p++];
  return crc;
}

void Common_ChangeBit8To32(U32* words, const U8* bytes, U32 length) {
  const U8 len8 = static_cast<U8>(length);
  if (words == nullptr || bytes == nullptr || len8 >= 197) return;
  // A remainder of one to three bytes is dropped: 10 bytes give two words.
  for (U32 i = 0; i + 4 <= len8; i += 4)
    words[i / 4] = get_be32(bytes + i);
}

void Common_AddrU32toString(char* text, U32 address) {
  if (text == nullptr) return;
  snprintf(text, 16, "%s", hal::net::addr_to_string(address).c_str());
}

void Common_ConvertUTF16ToASC(const U8* source, U32 length, U8* target) {
  if (source == nullptr || target == nullptr) return;
  const U16 len16 = static_cast<U16>(length);
  for (U32 i = 0; i + 1 < len16; i += 2) {
    // The target index follows the unit, not the number of bytes written: 00 41 20 AC 00 42 sets
    // target[0] and target[2] and skips target[1].
    if (source[i] == 0) target[i / 2] = source[i + 1];
  }
}

S32 Common_GetSystemAnalysis(void) {
  std::string out;
  // One batch iteration: the card's busybox top prints its screen once and exits.
  if (hal::run_command_capture({"top", "-b", "-n", "1"}, out, 1024) < 0) {
    log_printf("ERROR", "SYS", "[%s:%d] Can not popen top cmd!", __FUNCTION__, __LINE__);
    return -1;
  }
  const size_t mem = out.find("Mem");
  const size_t cpu = out.find("CPU");
  if (mem == std::string::npos || cpu == std::string::npos) return 0;
  log_printf("WARNING", "SYS", "SYS%s", out.substr(mem, 70).c_str());
  log_printf("WARNING", "SYS", "SYS%s\n", out.substr(cpu, 75).c_str());
  const size_t prog = out.find("9R");
  if (prog != std::string::npos) {
    // The process line: "PID PPID USER STAT VSZ %VSZ %CPU COMMAND" in busybox's layout.
    const size_t ls = out.rfind('\n', prog);
    const std::string line = out.substr(ls == std::string::npos ? 0 : ls + 1,
                                        out.find('\n', prog) - (ls == std::string::npos ? 0 : ls + 1));
    char f[8][32] = {};
    // Seven fields are enough because f[6] is the last one logged; the width 31 leaves room for
    // the terminator.
    if (sscanf(line.c_str(), "%31s %31s %31s %31s %31s %31s %31s %31s", f[0], f[1], f[2], f[3], f[4], f[5], f[6],
               f[7]) >= 7)
      log_printf("WARNING", "SYS", "%%CPU:%s,%%VSZ:%s\n", f[6], f[4]);
  }
  return 0;
}
