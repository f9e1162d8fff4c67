// Fuzz target: the AVL6882 patch loader on arbitrary images, against the chip model. Every run
// must end (the run's DMA budget and the checks on the image's counts bound it), without
// reading outside the image, and leave the image as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "Tuner/DVBT/AVL6882/avl6882.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "chips/avl6882_model.h"
#include "chips/card_fixture.h"
#include "hal/clock.h"
#include "hal/sinks.h"
#include "rf/scene.h"

namespace {

hal::VirtualClock g_clock;

// One card for the whole run; each input starts from a fresh driver state and a chip held in
// reset and released (the model drops its state).
struct Card {
  zt_sim::I2cHub hub;
  zt_sim::rf::Scene scene;
  std::unique_ptr<zt_sim::CardFixture> card;
  std::unique_ptr<zt_sim::Avl6882Model> chip;
};
Card* g_card = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_clock(&g_clock);
  hal::set_console_capture(true);
  g_card = new Card;
  g_card->card = std::make_unique<zt_sim::CardFixture>(g_card->hub, zt_sim::BoardType::TT2, 4, 1);
  g_card->chip =
      std::make_unique<zt_sim::Avl6882Model>(0, &g_card->card->reset(0), g_card->card->bypass(0), g_card->scene);
  g_card->card->place("AVL6882", 0, g_card->chip.get());
  FPGA_REG_Map();
  Tuner_ResetForTest();
  Tuner_checkType();
  if (Tuner_OpenBuses() != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 17) return 0;
  g_card->card->reset(0).set(true);
  g_card->card->reset(0).set(false);
  g_card->hub.clear_log();
  hal::clear_console_capture();
  AVL6882_ResetForTest();

  // An exact-size copy, so reads past the end are caught.
  std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);
  if (size) memcpy(image.get(), data, size);
  U32 id = 0;
  AVL6882_GetChipID(0, &id);
  AVL_ChipInternal& s = gstChipInternalArray[0];
  s.usI2CAddr = 0x15;
  s.eCurrent6882Mode = AVL_DVBTX;
  InitSemaphore6882(0);
  DVBTx_SetFwData6882(image.get(), static_cast<U32>(size), 0);
  AVL_ParseFwPatch_v0(0, 0);
  if (size && memcmp(image.get(), data, size) != 0) abort();
  AVL6882_ResetForTest();
  return 0;
}
