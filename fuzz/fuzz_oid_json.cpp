// Fuzz target: the output EIT records file (/zentor_data/oid.json) as the card restores it at
// start-up, DATA_Recovery on the input as the file's content. Afterwards every slot's list is
// whole (a count a slot may hold, with records exactly when the count is not 0), and lists of
// a modest size saved into a tree and restored from it come back byte for byte.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "EIT/eit_output.h"
#include "ParamRecover/param_recover.h"
#include "hal/paths.h"
#include "hal/sinks.h"

namespace {

constexpr U32 kRoundTripMax = 1000;  // records: larger lists make the saved tree slow to build

std::string g_file;

void check(bool ok) {
  if (!ok) abort();
}

void clear_lists() {
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    OutputEITInfo* list = EIT_GetOutputEitInfo(slot);
    free(list->pOutputEIT);
    list->pOutputEIT = nullptr;
    list->u32OutputEITNumber = 0;
  }
}

std::vector<U8> image_of_lists(U32* records) {
  std::vector<U8> image;
  *records = 0;
  for (U32 slot = 0; slot < EIT_SLOT_NUM; ++slot) {
    const OutputEITInfo* list = EIT_GetOutputEitInfo(slot);
    check(list->u32OutputEITNumber <= EIT_MAX_OUTPUT_EIT_PER_SLOT);
    check((list->u32OutputEITNumber != 0) == (list->pOutputEIT != nullptr));
    *records += list->u32OutputEITNumber;
    const U8* bytes = reinterpret_cast<const U8*>(&list->u32OutputEITNumber);
    image.insert(image.end(), bytes, bytes + sizeof list->u32OutputEITNumber);
    if (list->pOutputEIT != nullptr) {
      const U8* recs = reinterpret_cast<const U8*>(list->pOutputEIT);
      image.insert(image.end(), recs, recs + list->u32OutputEITNumber * sizeof(Output_EIT));
    }
  }
  return image;
}

void remove_sandbox() { std::filesystem::remove_all(hal::root()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_console_capture(true);  // the log's console output stays in memory
  char dir[] = "/tmp/zt_fuzz_oid_json.XXXXXX";
  if (mkdtemp(dir) == nullptr || !hal::set_root(dir)) return 1;
  atexit(remove_sandbox);
  g_file = hal::path(FILE_NAME_OUTPUTEIT_CONFIG);
  std::filesystem::create_directories(std::filesystem::path(g_file).parent_path());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  clear_lists();
  FILE* f = fopen(g_file.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  DATA_Recovery();

  U32 records = 0;
  const std::vector<U8> restored = image_of_lists(&records);
  if (records <= kRoundTripMax) {
    cJSON* root = cJSON_CreateObject();
    check(root != nullptr);
    EIT_Lock();
    check(DATA_Save_OutputEITParams(root) == 0);
    clear_lists();
    check(DATA_Recovery_OutputEITParams(root) == 0);
    EIT_UnLock();
    cJSON_Delete(root);
    U32 again = 0;
    check(image_of_lists(&again) == restored);
  }
  hal::clear_console_capture();
  return 0;
}
