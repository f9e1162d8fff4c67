#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "hal/paths.h"

#ifndef ZT_DEFAULT_SANDBOX
#define ZT_DEFAULT_SANDBOX "/tmp/zentor-sandbox"
#endif

namespace hal {

namespace {

// The root as given, without trailing slashes; empty when it is no sandbox: not absolute,
// or the file system's root once its "." and ".." steps are taken.
std::string sandbox_root(const std::string& r) {
  if (r.empty() || r[0] != '/') return {};
  std::string normal = std::filesystem::path(r).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  if (normal == "/") return {};
  std::string s = r;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string& root_ref() {
  static std::string r = [] {
    const char* env = std::getenv("CARD_ROOT");
    const std::string given = env ? env : ZT_DEFAULT_SANDBOX;
    std::string s = sandbox_root(given);
    if (s.empty()) {
      // Nothing may run with its card paths outside a sandbox of its own.
      std::fprintf(stderr, "CARD_ROOT \"%s\" refused: the sandbox root must be an absolute directory other than /\n",
                   given.c_str());
      std::_Exit(2);
    }
    return s;
  }();
  return r;
}

// Whether the ".." steps of a path climb above the directory it starts from.
bool climbs_out(std::string_view p) {
  long depth = 0;
  while (!p.empty()) {
    const size_t slash = p.find('/');
    const std::string_view step = p.substr(0, slash);
    if (step == "..") {
      if (--depth < 0) return true;
    } else if (!step.empty() && step != ".") {
      ++depth;
    }
    p = slash == std::string_view::npos ? std::string_view{} : p.substr(slash + 1);
  }
  return false;
}

// Inside the root, and longer than any file name may be: every look-up of it, and of any
// path that goes on from it, fails (ENAMETOOLONG).
std::string refused_path(const std::string& root) {
  static const std::string name = "refused-path-outside-the-sandbox-" + std::string(NAME_MAX, '_');
  return root + "/" + name;
}

}  // namespace

const std::string& root() { return root_ref(); }

bool set_root(const std::string& r) {
  std::string s = sandbox_root(r);
  if (s.empty()) return false;
  root_ref() = s;
  return true;
}

std::string path(const std::string& card_path) {
  if (card_path.empty() || card_path[0] != '/') return card_path;
  const std::string& r = root_ref();
  // Already inside the sandbox (a path handed back by an earlier call): keep it.
  const bool mapped =
      card_path.compare(0, r.size(), r) == 0 && (card_path.size() == r.size() || card_path[r.size()] == '/');
  const std::string_view below = std::string_view(card_path).substr(mapped ? r.size() : 0);
  if (climbs_out(below)) return refused_path(r);
  return mapped ? card_path : r + card_path;
}

}  // namespace hal
