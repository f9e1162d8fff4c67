#include <cstdlib>
#include <mutex>

#include "hal/paths.h"

#ifndef ZT_DEFAULT_SANDBOX
#define ZT_DEFAULT_SANDBOX "/tmp/zentor-sandbox"
#endif

namespace hal {

namespace {
std::string& root_ref() {
  static std::string r = [] {
    const char* env = std::getenv("CARD_ROOT");
    std::string s = (env && *env) ? env : ZT_DEFAULT_SANDBOX;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  }();
  return r;
}
}  // namespace

const std::string& root() { return root_ref(); }

void set_root(const std::string& r) {
  std::string s = r;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  root_ref() = s;
}

std::string path(const std::string& card_path) {
  if (card_path.empty() || card_path[0] != '/') return card_path;
  const std::string& r = root_ref();
  // Already inside the sandbox (a path handed back by an earlier call): keep it.
  if (card_path.compare(0, r.size(), r) == 0 && (card_path.size() == r.size() || card_path[r.size()] == '/'))
    return card_path;
  return r + card_path;
}

}  // namespace hal
