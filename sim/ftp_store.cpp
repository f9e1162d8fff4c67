/*
 * Serves two card commands by copying files between a host directory and the card's mapped file
 * tree. install() routes the commands to get() and put(), which count the attempt, use up a
 * requested failure if there is one, check the arguments and then copy. The counters share one
 * mutex, which is not held during the copy. The handlers capture this, so the destructor takes
 * them out again.
 */
#include "ftp_store.h"

#include <filesystem>
#include <system_error>

#include "hal/commands.h"
#include "hal/paths.h"

namespace zt_sim {

namespace fs = std::filesystem;

namespace {
// path_of() simply joins directory and name, so a name that could lead out of the store is refused
// here: ".." and "a/b" fail, "a..b" passes.
bool plain_name(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}
}  // namespace

FtpStore::FtpStore(const std::string& dir, const std::string& host) : dir_(dir), host_(host) {
  fs::create_directories(dir_);
}

FtpStore::~FtpStore() {
  hal::set_command_handler("ftpget", nullptr);
  hal::set_command_handler("ftpput", nullptr);
}

void FtpStore::install() {
  hal::set_command_handler("ftpget", [this](const hal::Argv& a) { return get(a); });
  hal::set_command_handler("ftpput", [this](const hal::Argv& a) { return put(a); });
}

// Replaces the count instead of adding to it, so n = 0 cancels what is pending.
void FtpStore::fail_next(const std::string& program, unsigned n) {
  std::lock_guard<std::mutex> lk(mu_);
  (program == "ftpget" ? get_failures_ : put_failures_) = n;
}

unsigned FtpStore::gets() const {
  std::lock_guard<std::mutex> lk(mu_);
  return gets_;
}

unsigned FtpStore::puts() const {
  std::lock_guard<std::mutex> lk(mu_);
  return puts_;
}

bool FtpStore::take_failure(unsigned& counter) {
  std::lock_guard<std::mutex> lk(mu_);
  if (counter == 0) return false;
  --counter;
  return true;
}

int FtpStore::get(const hal::Argv& a) {
  {
    // The block ends the lock before take_failure(), which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> lk(mu_);
    ++gets_;
  }
  if (take_failure(get_failures_)) return 1;
  if (a.size() != 4 || a[1] != host_ || a[2].empty() || a[2][0] != '/' || !plain_name(a[3])) return 1;
  std::error_code ec;
  if (!fs::is_regular_file(path_of(a[3]), ec)) return 1;
  fs::copy_file(path_of(a[3]), hal::path(a[2]), fs::copy_options::overwrite_existing, ec);
  return ec ? 1 : 0;
}

int FtpStore::put(const hal::Argv& a) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    ++puts_;
  }
  if (take_failure(put_failures_)) return 1;
  // The stored name comes before the card path here, the reverse of get().
  if (a.size() != 4 || a[1] != host_ || !plain_name(a[2]) || a[3].empty() || a[3][0] != '/') return 1;
  std::error_code ec;
  if (!fs::is_regular_file(hal::path(a[3]), ec)) return 1;
  fs::copy_file(hal::path(a[3]), path_of(a[2]), fs::copy_options::overwrite_existing, ec);
  return ec ? 1 : 0;
}

}  // namespace zt_sim
