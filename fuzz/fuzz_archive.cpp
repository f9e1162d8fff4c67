// Fuzz target: the archive helper's member checks. The input is a tar archive (plain or
// compressed) unpacked into a fresh directory: whatever it holds, nothing appears outside that
// directory, and a refused archive writes nothing at all. The single-member reader takes the
// same input.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "Common/archive.h"

namespace {
namespace fs = std::filesystem;
std::string g_root;
void remove_root() { fs::remove_all(g_root); }
void check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/zt_fuzz_archive.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  g_root = dir;
  atexit(remove_root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = g_root + "/in.tar";
  const std::string out = g_root + "/out";
  std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  fs::create_directories(out);
  const ArchiveResult r = Archive_Unpack(archive, out);
  size_t inside = 0;
  for (auto& e : fs::directory_iterator(g_root)) {
    const std::string name = e.path().filename();
    check(name == "in.tar" || name == "out");
  }
  for (auto& e : fs::recursive_directory_iterator(out)) {
    (void)e;
    ++inside;
  }
  if (r == ZT_ARCHIVE_MEMBER_REFUSED || r == ZT_ARCHIVE_CANNOT_OPEN) check(inside == 0);
  std::string member;
  bool found = false;
  const ArchiveResult m = Archive_ReadMember(archive, "param_new.conf", 4096, &member, &found);
  check(m != ZT_ARCHIVE_OK || member.size() <= 4096);
  check(found || member.empty());
  fs::remove_all(out);
  return 0;
}
