// Paths seam: every absolute path of the card (/zentor_data, /zentor_app, /var/volatile,
// /tmp, /sys, /proc, /dev) goes through hal::path(). On the card it is the path itself;
// on the host it is placed under a sandbox root so nothing outside the sandbox is touched.
#pragma once
#include <string>

namespace hal {

// Maps an absolute card path to the path to open. Relative paths are returned unchanged.
//
// On the host, a path whose ".." steps climb above the card's root ("/zentor_data/../../x"),
// or a path inside the sandbox that climbs out of it (root + "/../x"), is refused: the answer
// is then a path inside the sandbox whose last name is longer than any file system allows,
// so that opening, creating, removing or renaming it fails (ENAMETOOLONG), and so does any
// path a caller makes by appending to it ("<path>.tmp", "<path>/name"). Callers therefore see
// the refusal as the failure of their file operation; nothing outside the sandbox is reached.
// The check is lexical: a symbolic link inside the sandbox is followed as the system follows
// it. On the card the root is the file system's own, which ".." cannot climb above.
std::string path(const std::string& card_path);

// The sandbox root (host) or "" (card). On the host it starts as $CARD_ROOT, or the
// build tree's default sandbox when the variable is unset; a $CARD_ROOT that is empty,
// relative, or "/" once its "." and ".." steps are taken is refused at start: the program
// ends (status 2) with a message on standard error before it touches any file.
const std::string& root();
// Host only (tests give each case its own root): false, and the root unchanged, for a root
// that $CARD_ROOT could not be either. The card has no root to set and answers false.
bool set_root(const std::string& root);

}  // namespace hal
