// The backboard's FTP service as the card's ftpget and ftpput commands see it: a directory of
// stored files. While installed it acts for the two programs on the Commands seam (the
// commands are still journaled); nothing goes over a network.
//   ftpget HOST LOCAL REMOTE   copies the stored REMOTE to the card path LOCAL
//   ftpput HOST REMOTE LOCAL   stores the card file LOCAL as REMOTE
// HOST must be the backboard's dotted address; REMOTE a plain name. A failed transfer
// answers status 1 and writes nothing.
#pragma once
#include <cstdint>
#include <vector>
#include <mutex>
#include <string>

namespace zt_sim {

class FtpStore {
 public:
  // dir: host directory of the store (created). host: the address the card must name.
  FtpStore(const std::string& dir, const std::string& host = "192.168.1.10");
  ~FtpStore();  // removes the handlers
  void install();
  // The next n transfers of program ("ftpget" or "ftpput") fail.
  void fail_next(const std::string& program, unsigned n);
  std::string dir() const { return dir_; }
  std::string path_of(const std::string& remote) const { return dir_ + "/" + remote; }
  unsigned gets() const;
  unsigned puts() const;

 private:
  int get(const std::vector<std::string>& argv);
  int put(const std::vector<std::string>& argv);
  bool take_failure(unsigned& counter);
  std::string dir_, host_;
  mutable std::mutex mu_;
  unsigned get_failures_ = 0, put_failures_ = 0, gets_ = 0, puts_ = 0;
};

}  // namespace zt_sim
