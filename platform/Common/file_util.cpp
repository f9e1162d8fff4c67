/*
 * Writes a whole file under a temporary name and gives it the real one once its data is synced and
 * closed.
 */
#include "file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// write() may take only part of the data, so the rest is sent again; an interrupted call is
// repeated.
bool write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

int Common_WriteFileAtomic(const std::string& path, const void* data, size_t len) {
  const std::string tmp = path + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno ? errno : EIO;
  int err = 0;
  // fchmod() sets the mode regardless of the umask or a leftover temporary file.
  if (fchmod(fd, 0644) != 0 || !write_all(fd, static_cast<const char*>(data), len) || fsync(fd) != 0)
    err = errno ? errno : EIO;
  if (close(fd) != 0 && err == 0) err = errno ? errno : EIO;
  if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) err = errno ? errno : EIO;
  if (err != 0) {
    unlink(tmp.c_str());
    return err;
  }
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new file is already in place, so a failure here is not reported.
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return 0;
}
