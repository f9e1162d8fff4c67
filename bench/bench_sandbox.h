// Benchmarks keep the card's files (log settings, device log) in a sandbox of their own
// under $TMPDIR (or under the directory they name), with logging initialised, removed at exit.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Log/zt_log.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace zt_bench {

struct Sandbox {
  std::string root;
  explicit Sandbox(const char* name, const std::filesystem::path& base = std::filesystem::temp_directory_path())
      : root((base / (std::string("zt-bench-") + name + "-XXXXXX")).string()) {
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (mkdtemp(root.data()) == nullptr || !hal::set_root(root)) abort();
    hal::set_console_capture(true);
    ZTLog_Init();
  }
  ~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

}  // namespace zt_bench
