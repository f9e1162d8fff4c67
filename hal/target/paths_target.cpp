#include "hal/paths.h"

namespace hal {

namespace {
std::string g_root;  // stays empty on the card
}

const std::string& root() { return g_root; }
bool set_root(const std::string&) { return false; }
std::string path(const std::string& card_path) { return card_path; }

}  // namespace hal
