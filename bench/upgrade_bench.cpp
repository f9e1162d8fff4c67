// Check and install of an upgrade image with a 64 MiB payload (CRC, signature, write-back,
// unpack with member checks): the real time it takes, to set against the 240 s after which
// the progress thread ends an FTP upgrade. Waits of the install run on virtual time.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Common/tools.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "Upgrade/upgrade.h"
#include "bench_sandbox.h"
#include "hal/clock.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kPayloadFile = 64u << 20;

// Stores v low byte first, so 0x41 at offset 12 becomes the bytes 41 00 00 00. The vector must
// already reach off + 4; nothing here grows it.
void put32(std::vector<U8>& b, size_t off, U32 v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<U8>(v >> (8 * i));
}

// A plain ustar archive of regular files.
void tar_add(std::vector<U8>& tar, const std::string& name, const std::vector<U8>& data) {
  U8 h[512] = {0};
  memcpy(h, name.data(), name.size());
  snprintf(reinterpret_cast<char*>(h + 100), 8, "%07o", 0755);
  snprintf(reinterpret_cast<char*>(h + 108), 8, "%07o", 0);
  snprintf(reinterpret_cast<char*>(h + 116), 8, "%07o", 0);
  // Eleven octal digits and a NUL fill the field: 64 MiB is written as 00400000000.
  snprintf(reinterpret_cast<char*>(h + 124), 12, "%011lo", static_cast<unsigned long>(data.size()));
  snprintf(reinterpret_cast<char*>(h + 136), 12, "%011o", 0);
  h[156] = '0';
  memcpy(h + 257, "ustar", 6);
  memcpy(h + 263, "00", 2);
  // The tar checksum counts its own eight bytes as spaces, so this comes after every other field
  // is written and before the sum.
  memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (U8 b : h) sum += b;
  // Six digits and a NUL overwrite seven of the eight spaces; the last space stays, as the format
  // expects.
  snprintf(reinterpret_cast<char*>(h + 148), 8, "%06o", sum);
  tar.insert(tar.end(), h, h + 512);
  tar.insert(tar.end(), data.begin(), data.end());
  // Pads to the next 512-byte block: a 2-byte member ends at 514 and is resized to 1,024. This
  // works because the archive is block-aligned before each call.
  tar.resize((tar.size() + 511) / 512 * 512, 0);
}

void BM_CheckAndUnpack64MiB(benchmark::State& state) {
  zt_bench::Sandbox sandbox("upgrade");
  hal::VirtualClock clock;
  hal::set_clock(&clock);
  for (const char* d : {"/var/volatile", "/zentor_data", "/zentor_app/app"}) fs::create_directories(hal::path(d));
  Status_SetSlotID(2);
  Resource_Init(2);
  FTP_UpgradeProfileInit();
  if (sodium_init() < 0) abort();
  // The image is signed with a key pair made for this run, so its public half is put into the
  // sandbox before the first install.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  char hex[2 * sizeof pk + 1];
  sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
  std::ofstream(hal::path(ZT_UPGRADE_PUBLIC_KEY_FILE)) << hex << "\n";

  // Payload: zz.zz, run.sh and 64 MiB of incompressible data.
  std::vector<U8> payload;
  {
    std::vector<U8> big(kPayloadFile);
    std::mt19937 rng(1);
    for (auto& b : big) b = static_cast<U8>(rng());
    tar_add(payload, "zz.zz", {'o', 'k'});
    tar_add(payload, "run.sh", {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
    tar_add(payload, "rootfs.bin", big);
    // Two zero blocks of 512 bytes mark the end of a tar archive.
    payload.resize(payload.size() + 1024, 0);
  }
  std::vector<U8> image(256, 0);
  put32(image, 0, ZT_UPGRADE_SYNC_FLAG);
  put32(image, 12, 0x41);
  put32(image, 24, static_cast<U32>(payload.size()));
  put32(image, 32, Common_CRCCalculate(payload.data(), static_cast<U32>(payload.size()), 0));
  memcpy(&image[60], "V1.0.0.bench", 12);
  put32(image, 88, BHV_MACHINE_TYPE);
  // The signature covers the first 148 header bytes and the payload, so every header field has to
  // be set before this copy. The 64 signature bytes then go in at 148 to 211, outside the signed
  // part.
  std::vector<U8> msg(image.begin(), image.begin() + 148);
  msg.insert(msg.end(), payload.begin(), payload.end());
  crypto_sign_detached(&image[148], nullptr, msg.data(), msg.size(), sk);
  image.insert(image.end(), payload.begin(), payload.end());
  msg.clear();

  const std::string path = hal::path(UPGRADE_IMAGE_FILE);
  for (auto _ : state) {
    state.PauseTiming();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // timing resumes.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(image.data()), image.size());
    state.ResumeTiming();
    if (upgrade_UpgradeSystem(UPGRADE_IMAGE_FILE) != 0) state.SkipWithError("install failed");
  }
  state.counters["image_MiB"] = static_cast<double>(image.size()) / (1 << 20);
  state.counters["watch_s"] = UPGRADE_TIMEOUT_S;
  // The clock is a local object and must be uninstalled before it goes out of scope.
  hal::set_clock(nullptr);
}
BENCHMARK(BM_CheckAndUnpack64MiB)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
