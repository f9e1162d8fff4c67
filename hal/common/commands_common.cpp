/*
 * Joins a command's arguments with single spaces, adding no quotes.
 */
#include "hal/commands.h"

namespace hal {

std::string argv_to_string(const Argv& argv) {
  std::string s;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) s += ' ';
    s += argv[i];
  }
  return s;
}

}  // namespace hal
