// The de-duplicating device log and the clear operations of the log outputs.
// A device-log line is "<first time> <latest time> <count>  <message>\n" with a 38-character
// prefix. A message that repeats while its line is still in the last 4096 bytes keeps one
// line, which moves to the end of the file with its latest time and count updated.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>

#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "log.h"

namespace {

constexpr size_t kTimeLen = 15;      // "Mon dd hh:mm:ss"
constexpr size_t kCountOffset = 31;  // the count field follows the two times and a blank
constexpr size_t kCountLen = 7;      // " %04d  " or " 9999+ "
constexpr int kCountMax = 9999;
constexpr char kCountOverflow[] = " 9999+ ";

// The device-log mutex: innermost lock of the card, held from open to rotation.
std::mutex s_DeviceLogMutex;

// ctime without the weekday, cut to 15 characters.
void FormatTime(char* out, time_t t) {
  char buf[32];
  if (ctime_r(&t, buf) != nullptr && strlen(buf) >= 4 + kTimeLen) {
    memcpy(out, buf + 4, kTimeLen);
  } else {
    memset(out, '?', kTimeLen);
  }
}

void FormatCount(char* out, int count) {
  char buf[16];
  if (count > kCountMax) {
    memcpy(out, kCountOverflow, kCountLen);
    return;
  }
  snprintf(buf, sizeof buf, " %04d  ", count);
  memcpy(out, buf, kCountLen);
}

int ParseCount(const char* field) {
  if (memcmp(field, kCountOverflow, kCountLen) == 0) return kCountMax;
  int n = 0;
  for (size_t i = 1; i < 5 && field[i] >= '0' && field[i] <= '9'; ++i) n = n * 10 + (field[i] - '0');
  return n;
}

bool ReadAll(int fd, char* buf, size_t len, off_t off) {
  while (len > 0) {
    const ssize_t n = pread(fd, buf, len, off);
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<size_t>(n);
    off += n;
  }
  return true;
}

bool WriteAll(int fd, const char* buf, size_t len, off_t off) {
  while (len > 0) {
    const ssize_t n = pwrite(fd, buf, len, off);
    if (n <= 0) return false;
    buf += n;
    len -= static_cast<size_t>(n);
    off += n;
  }
  return true;
}

// Looks for the first line of the window whose message equals line. Only whole lines count:
// a window that starts inside a line is searched from the next line start, so a line's tail
// is never taken for a line of its own. Returns the line's offset in the window or -1.
long FindLine(const char* win, size_t winLen, bool startsAtLine, const char* line, size_t lineLen) {
  size_t pos = 0;
  if (!startsAtLine) {
    const void* nl = memchr(win, '\n', winLen);
    if (nl == nullptr) return -1;
    pos = static_cast<size_t>(static_cast<const char*>(nl) - win) + 1;
  }
  while (pos < winLen) {
    const void* nl = memchr(win + pos, '\n', winLen - pos);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - win) : winLen;
    if (end - pos == LOG_DEVICE_LOG_PREFIX + lineLen &&
        memcmp(win + pos + LOG_DEVICE_LOG_PREFIX, line, lineLen) == 0)
      return static_cast<long>(pos);
    pos = end + 1;
  }
  return -1;
}

void RotateIfFull(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || st.st_size <= LOG_DEVICE_LOG_MAX_SIZE) return;
  const std::string old = hal::path(LOG_DEVICE_LOG_OLD);
  std::error_code ec;
  std::filesystem::remove(old, ec);
  std::filesystem::rename(path, old, ec);
}

bool RemoveIfExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::remove(path, ec);
}

// Removes the non-directory entries of dir whose names begin with prefix (rm -f 'dir/prefix'*).
void RemoveByPrefix(const std::string& dir, const std::string& prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code ec2;
    if (it->is_directory(ec2)) continue;
    std::filesystem::remove(it->path(), ec2);
  }
}

}  // namespace

int Log_DeviceLogWrite(const char* line) {
  if (line == nullptr) return -1;
  std::lock_guard<std::mutex> lock(s_DeviceLogMutex);
  const size_t lineLen = strlen(line);
  const std::string path = hal::path(LOG_DEVICE_LOG);

  std::string entry(LOG_DEVICE_LOG_PREFIX, ' ');
  FormatTime(&entry[0], hal::clock().wall_time());
  memcpy(&entry[kTimeLen + 1], &entry[0], kTimeLen);
  int count = 0;

  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    struct stat st;
    const off_t size = fstat(fd, &st) == 0 ? st.st_size : 0;
    off_t writeAt = size;
    std::string tail;  // the window's part after a matched line, written back before the entry
    if (size >= LOG_DEVICE_LOG_MIN_SEARCH) {
      const off_t winStart = size <= LOG_DEVICE_LOG_WINDOW - 1 ? 0 : size - LOG_DEVICE_LOG_WINDOW;
      const size_t winLen = static_cast<size_t>(size - winStart);
      char win[LOG_DEVICE_LOG_WINDOW];
      char before = '\n';
      if (ReadAll(fd, win, winLen, winStart) && (winStart == 0 || ReadAll(fd, &before, 1, winStart - 1))) {
        const long at = FindLine(win, winLen, before == '\n', line, lineLen);
        if (at >= 0) {
          const char* old = win + at;
          memcpy(&entry[0], old, kTimeLen);
          count = ParseCount(old + kCountOffset) + 1;
          const size_t after = static_cast<size_t>(at) + LOG_DEVICE_LOG_PREFIX + lineLen + 1;
          if (after < winLen) tail.assign(win + after, winLen - after);
          writeAt = winStart + at;
        }
      }
    }
    FormatCount(&entry[kCountOffset], count);
    entry.append(line, lineLen);
    entry += '\n';
    tail += entry;
    WriteAll(fd, tail.data(), tail.size(), writeAt);
    fsync(fd);
    close(fd);
  }
  RotateIfFull(path);
  return 0;
}

int Log_DeviceLogClear(void) {
  std::lock_guard<std::mutex> lock(s_DeviceLogMutex);
  RemoveIfExists(hal::path(LOG_DEVICE_LOG_OLD));
  RemoveIfExists(hal::path(LOG_DEVICE_LOG));
  return 0;
}

int Log_UniqLogClear(void) { return Log_DeviceLogClear(); }

// Empties the syslog file and core dumps. The daemon is stopped and started again around the
// removal; removing files is plain file work, done here.
int Log_SyslogClear(void) {
  const std::string syslogFile = hal::path(LOG_SYSLOG_FILE);
  if (hal::run_command({"syslogd", "-s", "0"}) == 0) {
    RemoveByPrefix(hal::path(LOG_DIR), "receiver.log");
    hal::run_command({"syslogd", "-O", syslogFile, "-s", std::to_string(LOG_SYSLOG_ROTATE_SIZE)});
  }
  RemoveByPrefix(hal::path(LOG_DIR), "core");
  hal::run_command({"sync"});
  return 0;
}

int Log_ClearAllLogs(void) {
  LogCtrlOps_t& o = Log_GetLogCtrlParams()->stOps;
  if (const LogVoidFunc f = o.pfConsoleClear.load()) f();
  if (const LogVoidFunc f = o.pfSyslogClear.load()) f();
  if (const LogVoidFunc f = o.pfUniqLogClear.load()) f();
  if (const LogVoidFunc f = o.pfCustomClear.load()) f();
  return 0;
}
