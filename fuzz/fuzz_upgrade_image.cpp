// Fuzz target: an upgrade image as the card checks it (header, length, CRC, signature). The
// input is the image file. No input is signed with the key the card holds, so every image is
// refused: with a code of the check, the image deleted, nothing unpacked and nothing run.
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "Upgrade/upgrade.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace {
namespace fs = std::filesystem;
hal::VirtualClock g_clock;
void remove_sandbox() { fs::remove_all(hal::root()); }
void check(bool ok) {
  if (!ok) abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);
  hal::set_clock(&g_clock);
  char dir[] = "/tmp/zt_fuzz_upgrade.XXXXXX";
  if (mkdtemp(dir) == nullptr || !hal::set_root(dir)) return 1;
  atexit(remove_sandbox);
  for (const char* d : {"/var/volatile", "/zentor_data", "/zentor_app/app"}) fs::create_directories(hal::path(d));
  Status_SetSlotID(2);
  Resource_Init(2);
  FTP_UpgradeProfileInit();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  char hex[2 * sizeof pk + 1];
  if (sodium_init() < 0) return 1;
  crypto_sign_keypair(pk, sk);
  sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
  std::ofstream(hal::path(ZT_UPGRADE_PUBLIC_KEY_FILE)) << hex << "\n";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hal::clear_console_capture();  // the log stays in memory: keep it from growing
  std::ofstream(hal::path(UPGRADE_IMAGE_FILE), std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const ztErrCode rc = upgrade_UpgradeSystem(UPGRADE_IMAGE_FILE);
  check(rc == 5 || rc == 7 || rc == 8 || rc == 9);
  check(Upgrade_GetProgress() == UPGRADE_PROGRESS_FAILED);
  check(!fs::exists(hal::path(UPGRADE_IMAGE_FILE)));
  check(!fs::exists(hal::path(UPGRADE_UNPACK_DIR)));
  check(hal::command_journal().empty());
  Upgrade_SetProgress(0);
  return 0;
}
