// Paths seam: every absolute path of the card (/zentor_data, /zentor_app, /var/volatile,
// /tmp, /sys, /proc, /dev) goes through hal::path(). On the card it is the path itself;
// on the host it is placed under a sandbox root so nothing outside the sandbox is touched.
#pragma once
#include <string>

namespace hal {

// Maps an absolute card path to the path to open. Relative paths are returned unchanged.
std::string path(const std::string& card_path);

// The sandbox root (host) or "" (card). On the host it starts as $CARD_ROOT, or the
// build tree's default sandbox when the variable is unset.
const std::string& root();
void set_root(const std::string& root);  // host only: tests give each case its own root

}  // namespace hal
