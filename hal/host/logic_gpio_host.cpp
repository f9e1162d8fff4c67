// Host logic GPIO: open-drain lines in memory with level watchers.
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "hal/logic_gpio.h"

namespace hal {

namespace {
constexpr int kCardDriver = 0;
constexpr int kHostFd = 900;  // a descriptor number no real file has in tests

using Key = std::pair<uint32_t, uint32_t>;

// Recursive because watchers run with it held and may call back into these functions on the same
// thread.
std::recursive_mutex g_mu;
// A line is low while its set has a member. If drivers 0 and 3 both pull, releasing 0 leaves the
// level at 0; only when 3 lets go does it read 1.
std::map<Key, std::set<int>> g_pulls;  // drivers pulling each line low
std::vector<std::pair<int, LogicWatcher>> g_watchers;
int g_next_watch = 1;
bool g_open = false;
bool g_openable = true;
uint64_t g_accesses = 0;

uint32_t level_of(const Key& k) {
  auto it = g_pulls.find(k);
  return (it == g_pulls.end() || it->second.empty()) ? 1u : 0u;
}

void drive(int driver, const Key& k, bool low) {
  const uint32_t before = level_of(k);
  if (low)
    g_pulls[k].insert(driver);
  else
    g_pulls[k].erase(driver);
  const uint32_t after = level_of(k);
  // Watchers hear of level changes only: a second driver pulling a line that is already low is
  // stored but not reported.
  if (after == before) return;
  const auto watchers = g_watchers;  // a watcher may add or remove watchers
  // A watcher removed during this round is still called once more, from the copy.
  for (auto& [id, w] : watchers) w(k.first, k.second, after);
}
}  // namespace

int logic_open() {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  if (!g_openable) return -1;
  g_open = true;
  return kHostFd;
}

int logic_close(int fd) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  if (fd != kHostFd || !g_open) return -1;
  g_open = false;
  return 0;
}

int logic_set(int fd, uint32_t pintype, uint32_t pin, uint32_t value) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  if (fd != kHostFd || !g_open) return -1;
  ++g_accesses;
  // Writing a nonzero value only releases the card's own pull; the line stays low while another
  // driver holds it.
  drive(kCardDriver, {pintype, pin}, value == 0);
  return 0;
}

int logic_get(int fd, uint32_t pintype, uint32_t pin, uint32_t& value) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  if (fd != kHostFd || !g_open) return -1;
  ++g_accesses;
  value = level_of({pintype, pin});
  return 0;
}

void sim_logic_drive(int driver, uint32_t pintype, uint32_t pin, bool low) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  // Driver 0 belongs to the card. A simulated driver passing 0 is filed as -1, so the card's
  // release cannot lift its pull.
  drive(driver == kCardDriver ? -1 : driver, {pintype, pin}, low);
}

uint32_t sim_logic_level(uint32_t pintype, uint32_t pin) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  return level_of({pintype, pin});
}

int sim_logic_watch(LogicWatcher w) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  const int id = g_next_watch++;
  // The watcher is not told the present level, only later changes.
  g_watchers.emplace_back(id, std::move(w));
  return id;
}

void sim_logic_unwatch(int id) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  for (auto it = g_watchers.begin(); it != g_watchers.end(); ++it)
    if (it->first == id) {
      g_watchers.erase(it);
      return;
    }
}

void sim_logic_set_openable(bool ok) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  // Affects later opens only; a descriptor already open keeps working.
  g_openable = ok;
}

uint64_t sim_logic_accesses() {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  return g_accesses;
}

bool sim_logic_is_open() {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  return g_open;
}

void sim_logic_reset() {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  g_pulls.clear();
  // Dropped without a call, even for lines that were low. g_next_watch keeps counting, so an old
  // id cannot remove a newer watcher.
  g_watchers.clear();
  g_open = false;
  g_openable = true;
  g_accesses = 0;
}

}  // namespace hal
