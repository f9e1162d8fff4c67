// File helpers shared by the card's stored settings.
#pragma once
#include <cstddef>
#include <string>

// Replaces the file at path (a host path, already mapped) with len bytes of data so that a
// power cut leaves the old file or the new one, never a part: a temporary file beside it
// (path + ".tmp"), synced, renamed over it, then the directory synced. Returns 0, or the
// errno of the failing step (the old file is then left as it was).
int Common_WriteFileAtomic(const std::string& path, const void* data, size_t len);
