/*
 * Restarts the card, checks and builds MAC addresses, and installs and runs iperf3 as a network
 * test. A test request arrives as text that is split into words, and each option is checked
 * against a fixed set before a process starts. The accepted words then become the argument list of
 * three runs, one after another, each with its own time limit. The program must have been unpacked
 * from its package first, or the test logs an error and runs nothing.
 */
#include "MNG/bmn.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Comm/ZOVudi.h"
#include "Common/archive.h"
#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "hal/commands.h"
#include "hal/net.h"
#include "hal/paths.h"

#define BMN_BACKBOARD_SLOT 16

ztErrCode ZOVudi_RebootSubboard(void) {
  log_printf("INFO", "SYS", "[%s:%d] Call system reboot\n", __FUNCTION__, __LINE__);
  hal::run_command({"reboot"});
  return 0;
}

ztErrCode BMN_Reboot(void) {
  log_printf("INFO", "SYS", "********Reboot******\r\n");
  hal::run_command({"sync"});
  // The backboard is told while the card can still send. When that fails the function returns here
  // and the card stays up.
  const ztErrCode rc = ZOVudi_SendCmd2Slot(BMN_BACKBOARD_SLOT, ZOVUDI_REQ_REBOOT);
  if (rc != 0) {
    log_printf("ERROR", "TSP", "[%s:%d]ZOVudi_SendCmd2Slot error,enErrCode[%u]\r\n", __FUNCTION__, __LINE__, rc);
    return rc;
  }
  ZOVudi_RebootSubboard();
  return 0;
}

U32 BMN_IsVaildMacAddress(const U8* pu8Mac) {
  if (pu8Mac == nullptr) return 0;
  bool zero = true, ones = true;
  // Both flags start true and a byte can only clear them: 00 00 00 00 00 01 clears both and gives
  // 1, six times FF leaves ones set and gives 0.
  for (int i = 0; i < 6; ++i) {
    zero = zero && pu8Mac[i] == 0x00;
    ones = ones && pu8Mac[i] == 0xFF;
  }
  return zero || ones ? 0 : 1;
}

U32 BMN_InitDefaultMacAddress(U8 u8Slot, U8* pu8Mac) {
  if (pu8Mac == nullptr) return 1;
  // 0x02 marks a locally administered unicast address. The slot as last byte keeps cards in
  // different slots apart: slot 5 ends in FF:05.
  const U8 mac[6] = {0x02, 0x4E, 0x71, 0xFF, 0xFF, u8Slot};
  memcpy(pu8Mac, mac, sizeof mac);
  return 0;
}

namespace {

bool all_digits(const std::string& s) {
  // Nine digits give at most 999999999, which fits in 32 bits, so number_in converts without
  // overflow.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool number_in(const std::string& s, unsigned lo, unsigned hi, unsigned* out = nullptr) {
  if (!all_digits(s)) return false;
  const unsigned long v = strtoul(s.c_str(), nullptr, 10);
  if (v < lo || v > hi) return false;
  // Written only on success, so the caller's default survives a refused value.
  if (out) *out = static_cast<unsigned>(v);
  return true;
}

// 100, 1.5, 10M, 64K: digits, an optional fraction and an optional unit letter.
bool quantity(const std::string& s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac = 0;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac;
    if (frac == 0) return false;
  }
  if (i < s.size() && strchr("KMGTkmgt", s[i]) != nullptr) ++i;
  // The whole word must be used up: 1.5M passes with i at 4, while 10MB stops at the B and .5 has
  // no leading digit.
  return digits > 0 && digits <= 12 && i == s.size();
}

// A dotted IPv4 address or a host name (letters, digits, '-' and '.', not starting with '-').
bool host(const std::string& s) {
  uint32_t addr;
  if (hal::net::parse_addr(s, addr)) return true;
  // A leading '-' could make iperf3 read the value as another option.
  if (s.empty() || s.size() > 253 || s[0] == '-' || s[0] == '.') return false;
  bool letter = false;
  for (char c : s) {
    if (isalpha(static_cast<unsigned char>(c))) letter = true;
    else if (!isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  }
  return letter;  // all digits and dots would be a malformed address
}

// The program after unpacking: usr/bin/iperf3, else bin/iperf3 below the root.
std::string iperf3_program() {
  for (const char* p : {BMN_IPERF3_PROGRAM, BMN_IPERF3_PROGRAM_ALT}) {
    struct stat st;
    const std::string mapped = hal::path(p);
    if (stat(mapped.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return mapped;
  }
  return "";
}

}  // namespace

bool BMN_ParseNetTestText(const char* pcText, std::vector<std::string>& words, U32* seconds, std::string* why) {
  auto refuse = [why](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  words.clear();
  if (pcText == nullptr) return refuse("no text");
  // The longest line built is the text with " -u -R" added, in a buffer of 1000 bytes.
  if (strlen(pcText) + strlen(" -u -R") + 1 > BMN_NETTEST_CMD_LEN) return refuse("text too long");
  // The text has at most 993 characters here, as 993 + 6 + 1 is 1000.
  const std::string text(pcText);
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  if (words.empty() || words[0] != "iperf3") return refuse("not an iperf3 call");

  unsigned run_seconds = BMN_NETTEST_DEFAULT_SECONDS;
  bool have_server = false;
  for (size_t i = 1; i < words.size(); ++i) {
    // Flags stand alone; the other options take the next word as their value. ok stays false for a
    // name that no branch knows, so unlisted options end in the refusal below.
    const std::string& w = words[i];
    if (w == "-u" || w == "-R" || w == "-4") continue;
    if (i + 1 >= words.size()) return refuse("option without value or not allowed: " + w);
    const std::string& v = words[i + 1];
    bool ok = false;
    if (w == "-c") {
      // have_server is read before it is set, so a second -c is refused.
      ok = host(v) && !have_server;
      have_server = true;
    } else if (w == "-p") {
      ok = number_in(v, 1, 65535);
    } else if (w == "-t") {
      ok = number_in(v, 1, BMN_NETTEST_MAX_SECONDS, &run_seconds);
    } else if (w == "-P") {
      ok = number_in(v, 1, BMN_NETTEST_MAX_STREAMS);
    } else if (w == "-b" || w == "-l" || w == "-w" || w == "-i") {
      ok = quantity(v);
    } else if (w == "-M" || w == "-O") {
      ok = number_in(v, 0, 65535);
    } else if (w == "-f") {
      ok = v.size() == 1 && strchr("kmgtKMGT", v[0]) != nullptr;
    }
    if (!ok) return refuse("option not allowed: " + w + " " + v);
    ++i;
  }
  if (!have_server) return refuse("no server address (-c)");
  if (seconds) *seconds = run_seconds;
  return true;
}

ztErrCode NetWorkQualityTest(const char* pcText) {
  if (pcText == nullptr) {
    log_printf("ERROR", "COMM", "[%s:%d] [NetWorkQualityTest] error input\n", __FUNCTION__, __LINE__);
    return ZT_ERR_PARAMS;
  }
  std::vector<std::string> words;
  U32 seconds = 0;
  std::string why;
  if (!BMN_ParseNetTestText(pcText, words, &seconds, &why)) {
    log_printf("ERROR", "COMM", "[%s:%d] network test refused (%s): nothing runs\n", __FUNCTION__, __LINE__,
               why.c_str());
    return 0;
  }
  const std::string program = iperf3_program();
  if (program.empty()) {
    log_printf("ERROR", "COMM", "[%s:%d] iperf3 program not found: nothing runs\n", __FUNCTION__, __LINE__);
    return 0;
  }
  struct Run {
    std::vector<const char*> options;
    // Used as the log format, so each text needs %s, %d and %s in this order.
    const char* line;
  };
  const Run runs[] = {
      {{"-R"}, "[%s:%d] TCP Uplink test command:%s\n"},
      {{"-u"}, "[%s:%d] UDP Downlink test command:%s\n"},
      {{"-u", "-R"}, "[%s:%d] UDP Uplink test command:%s\n"},
  };
  // With the default of 10 seconds this is 10 * 1000 + 10000 = 20000 ms; the longest run allowed,
  // 60 seconds, gets 70000 ms.
  const unsigned limit_ms = seconds * 1000u + BMN_NETTEST_KILL_MARGIN_MS;
  for (const Run& r : runs) {
    hal::Argv argv{program};
    // words[0], the bare name, is left out because the mapped program path takes its place.
    argv.insert(argv.end(), words.begin() + 1, words.end());
    for (const char* o : r.options) argv.push_back(o);
    log_printf("INFO", "COMM", r.line, __FUNCTION__, __LINE__, hal::argv_to_string(argv).c_str());
    bool timed_out = false;
    hal::run_command_limited(argv, limit_ms, &timed_out);
    // A killed run does not end the test; the next one still starts.
    if (timed_out)
      log_printf("ERROR", "COMM", "[%s:%d] iperf3 run killed after %u ms\n", __FUNCTION__, __LINE__, limit_ms);
  }
  return 0;
}

U32 Iperf3SoftwareInit(void) {
  const std::string package = hal::path(BMN_IPERF3_PACKAGE);
  struct stat st;
  if (stat(package.c_str(), &st) != 0) {
    log_printf("ERROR", "SYS", "[%s:%d] iperf3 software no exist\n", __FUNCTION__, __LINE__);
    return 1;
  }
  std::string why;
  if (Archive_Unpack(package, hal::path("/"), &why) != ZT_ARCHIVE_OK) {
    log_printf("ERROR", "SYS", "[%s:%d] iperf3 package not unpacked: %s\n", __FUNCTION__, __LINE__, why.c_str());
    return 1;
  }
  return 0;
}
