#include "stepping_clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zt_test {

namespace {

// Longer than any thread of a test should stay busy in one go, or a hold stay on: past it the
// driver says so on stderr and stops waiting for that thread or hold, so a fault shows as a
// failing test rather than a hang.
constexpr uint64_t kStallUs = 20'000'000;
constexpr unsigned kSettlePollUs = 50;

uint64_t real_us() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

struct BusyThread {
  int tid;
  char state;
  std::string name;
};

// The scheduler state of the process's threads, from /proc/self/task/<tid>/stat; the stat files
// stay open between looks and are read again from the start.
class ThreadStates {
 public:
  ~ThreadStates() {
    for (const auto& [tid, fd] : fds_) ::close(fd);
  }

  // Threads other than self that are running or runnable, in a disk wait, or stopped by a
  // tracer between two steps of a system call: all of them will go on without anybody's help.
  std::vector<BusyThread> busy(int self, const std::set<int>& ignored) {
    std::set<int> alive;
    if (DIR* d = ::opendir("/proc/self/task")) {
      while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') alive.insert(std::atoi(e->d_name));
      ::closedir(d);
    }
    for (auto it = fds_.begin(); it != fds_.end();) {
      if (alive.count(it->first)) {
        ++it;
      } else {
        ::close(it->second);
        it = fds_.erase(it);
      }
    }
    std::vector<BusyThread> out;
    for (const int tid : alive) {
      if (tid == self || ignored.count(tid)) continue;
      auto it = fds_.find(tid);
      if (it == fds_.end()) {
        const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // ended meanwhile
        it = fds_.emplace(tid, fd).first;
      }
      char buf[512];
      const ssize_t n = ::pread(it->second, buf, sizeof buf - 1, 0);
      if (n <= 0) continue;
      buf[n] = '\0';
      // "tid (name) S ...": the name may hold any character, so the state follows the last ')'.
      const char* close = std::strrchr(buf, ')');
      const char* open = std::strchr(buf, '(');
      if (close == nullptr || open == nullptr || close[1] == '\0') continue;
      const char state = close[2];
      if (state == 'R' || state == 'D' || state == 't' || state == 'W')
        out.push_back({tid, state, std::string(open + 1, close)});
    }
    return out;
  }

 private:
  std::map<int, int> fds_;
};

// Whether a TCP socket of the process still has data on its way to its peer (sent, not yet
// acknowledged). On loopback the kernel may finish a send a moment later, outside any thread of
// the process (a softirq), so a peer could otherwise miss data that the card sent before the
// clock moved on.
bool tcp_data_under_way() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return false;
  bool under_way = false;
  const int own = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd == own) continue;
    char link[64];
    const ssize_t n = ::readlinkat(own, e->d_name, link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (std::strncmp(link, "socket:", 7) != 0) continue;
    int domain = 0, type = 0;
    socklen_t len = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || (domain != AF_INET && domain != AF_INET6))
      continue;
    len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) continue;
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) {
      under_way = true;
      break;
    }
  }
  ::closedir(d);
  return under_way;
}

}  // namespace

SteppingClock::SteppingClock(uint64_t step_us, unsigned period_us)
    : clock_(new hal::VirtualClock(false)), step_(step_us), period_(period_us) {
  hal::set_clock(clock_);
  driver_ = std::thread([this] { drive(); });
}

SteppingClock::~SteppingClock() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  driver_.join();
  clock_->set_auto_advance(true);
  // The clock stays installed and allocated: threads of the card that outlive the test keep
  // sleeping on it, without waiting.
}

void SteppingClock::set_period(unsigned period_us) { period_ = period_us; }

void SteppingClock::set_hold(std::function<bool()> hold) {
  std::unique_lock<std::mutex> lk(mu_);
  hold_ = std::move(hold);
  ++hold_generation_;
  // A step under way may still be calling the previous hold: let it finish.
  if (in_step_) {
    const uint64_t seq = steps_;
    cv_.wait(lk, [&] { return steps_ != seq || quit_; });
  }
}

void SteppingClock::run() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    pred_ = nullptr;
    limit_ = 0;
    running_ = true;
  }
  cv_.notify_all();
}

void SteppingClock::pause() {
  std::unique_lock<std::mutex> lk(mu_);
  running_ = false;
  cv_.wait(lk, [&] { return idle_ || quit_; });
}

bool SteppingClock::run_until(const std::function<bool()>& pred, uint64_t max_us) {
  std::unique_lock<std::mutex> lk(mu_);
  pred_ = pred;
  hit_ = false;
  stepped_ = false;
  limit_ = clock_->now_us() + max_us;
  running_ = true;
  cv_.notify_all();
  cv_.wait(lk, [&] { return (!running_ && idle_) || quit_; });
  pred_ = nullptr;
  return hit_;
}

bool SteppingClock::settled(const std::function<bool()>& hold, uint64_t hold_generation) {
  static thread_local ThreadStates states;
  static thread_local const int self = static_cast<int>(::syscall(SYS_gettid));
  if (hold_generation != seen_hold_generation_) {
    seen_hold_generation_ = hold_generation;
    hold_ignored_ = false;
  }
  const bool held = hold && hold();
  if (!held) hold_ignored_ = false;
  const bool holding = held && !hold_ignored_;
  const std::vector<BusyThread> busy = holding ? std::vector<BusyThread>{} : states.busy(self, ignored_threads_);
  const bool sending = !holding && busy.empty() && !tcp_ignored_ && tcp_data_under_way();
  if (!holding && busy.empty() && !sending) {
    unsettled_since_ = 0;
    return true;
  }
  const uint64_t now = real_us();
  if (unsettled_since_ == 0) {
    unsettled_since_ = now;
  } else if (now - unsettled_since_ > kStallUs) {
    if (holding) {
      std::fprintf(stderr, "stepping clock: the test's hold stayed on for %llu s of real time; stepping on without it\n",
                   static_cast<unsigned long long>(kStallUs / 1'000'000));
      hold_ignored_ = true;
    }
    if (sending) {
      std::fprintf(stderr, "stepping clock: TCP data stayed unacknowledged for %llu s of real time; no longer waited for\n",
                   static_cast<unsigned long long>(kStallUs / 1'000'000));
      tcp_ignored_ = true;
    }
    for (const auto& b : busy) {
      std::fprintf(stderr, "stepping clock: thread %d (%s) stayed in state %c for %llu s of real time; no longer waited for\n",
                   b.tid, b.name.c_str(), b.state, static_cast<unsigned long long>(kStallUs / 1'000'000));
      ignored_threads_.insert(b.tid);
    }
    unsettled_since_ = 0;
  }
  return false;
}

void SteppingClock::drive() {
  std::unique_lock<std::mutex> lk(mu_);
  for (;;) {
    idle_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return running_ || quit_; });
    idle_ = false;
    if (quit_) return;
    const auto pred = pred_;
    const auto hold = hold_;
    const uint64_t generation = hold_generation_;
    const uint64_t limit = limit_;
    const bool look = stepped_;
    in_step_ = true;
    lk.unlock();
    // Time moves, and the test's condition is looked at, only once every thread the last step
    // woke has done its work.
    const bool ready = settled(hold, generation);
    bool hit = false, over = false, moved = false;
    if (ready && look) {
      hit = pred && pred();
      over = limit != 0 && clock_->now_us() >= limit;
    }
    if (ready && !hit && !over) {
      clock_->advance(step_);
      moved = true;
    }
    const unsigned period = period_.load();
    std::this_thread::sleep_for(std::chrono::microseconds(moved ? period : std::min(period, kSettlePollUs)));
    lk.lock();
    in_step_ = false;
    ++steps_;
    if (moved) stepped_ = true;
    cv_.notify_all();
    if (!running_) continue;
    if (hit || over) {
      hit_ = hit;
      running_ = false;
      cv_.notify_all();
    }
  }
}

}  // namespace zt_test
