// Fuzz target: the configuration archive the backboard hands back (ZOVudi 0x204). The input is
// what ftpget fetches. Afterwards oid.json is the old file or the archive's configuration,
// and the only other files are the archive and param_new.conf.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Parameter/param.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace {
namespace fs = std::filesystem;
const std::string kOld = "{\"OutputEIT\":[]}";
const uint8_t* g_data = nullptr;
size_t g_size = 0;
void remove_sandbox() { fs::remove_all(hal::root()); }
void check(bool ok) {
  if (!ok) abort();
}
std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  char dir[] = "/tmp/zt_fuzz_conf_import.XXXXXX";
  if (mkdtemp(dir) == nullptr || !hal::set_root(dir)) return 1;
  atexit(remove_sandbox);
  fs::create_directories(hal::path("/var/volatile"));
  fs::create_directories(hal::path("/zentor_data"));
  Status_SetSlotID(2);
  Resource_Init(2);
  hal::set_command_handler("ftpget", [](const hal::Argv& a) {
    std::ofstream(hal::path(a[2]), std::ios::binary).write(reinterpret_cast<const char*>(g_data),
                                                           static_cast<std::streamsize>(g_size));
    return 0;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hal::clear_console_capture();  // the log stays in memory: keep it from growing
  g_data = data;
  g_size = size;
  const std::string oid = hal::path(PARAM_CONFIG_SOURCE);
  std::ofstream(oid, std::ios::binary) << kOld;
  fs::remove(hal::path(PARAM_CONF_FILE));
  const U32 rc = ZOVudi_GetTheConfParam();
  const std::string now = slurp(oid);
  if (rc != 0 || now != kOld) {
    // Changed only by a whole, checked param_new.conf, which stays beside the archive.
    const std::string conf = slurp(hal::path(PARAM_CONF_FILE));
    check(rc == 0 || now == kOld);
    if (now != kOld) check(conf.size() >= 128 && conf.compare(128, std::string::npos, now) == 0);
  }
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(hal::root())) files += !e.is_directory();
  check(files <= 3);
  hal::clear_command_journal();
  return 0;
}
