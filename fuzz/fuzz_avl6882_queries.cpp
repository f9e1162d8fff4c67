// Fuzz target: the AVL6882 DVB-T/T2 queries over a chip model whose status registers come from
// the input: mode word, receiver status, TPS, P1, L1, PLP blocks, PLP list, AGC word and error
// counters. Every query must end without reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hal::set_clock(&g_clock);
  hal::set_console_capture(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  zt_sim::I2cHub hub;
  zt_sim::rf::Scene scene;
  zt_sim::CardFixture card(hub, zt_sim::BoardType::TT2, 4, 1);
  zt_sim::Avl6882Model chip(1, &card.reset(1), card.bypass(1), scene);
  card.place("AVL6882", 1, &chip);
  FPGA_REG_Map();
  Tuner_ResetForTest();
  Tuner_checkType();
  if (Tuner_OpenBuses() != 0) abort();
  AVL6882_ResetForTest();

  U32 id = 0;
  AVL6882_GetChipID(1, &id);
  AVL_ChipInternal& s = gstChipInternalArray[1];
  s.usI2CAddr = 0x14;
  s.eCurrent6882Mode = AVL_DVBTX;
  s.uiADCFrequencyHz = 30000000;
  s.uiTSFrequencyHz = 270000000;
  InitSemaphore6882(1);
  SetInternalFunc6882(AVL_DVBTX, 1);

  chip.set_status_frozen(true);
  // Regions filled in turn from the input.
  const struct {
    uint32_t addr, len;
  } regions[] = {{0x000224, 4}, {0x000800, 0x160}, {0x000A00, 0x80}, {0x0000E8, 2}, {0x2912B4, 765},
                 {0x132050, 0x20}};
  size_t o = 0;
  for (const auto& r : regions) {
    const size_t n = size - o < r.len ? size - o : r.len;
    if (n) chip.poke(r.addr, data + o, n);
    o += n;
  }

  U8 u8 = 0;
  U16 u16 = 0;
  U32 u32 = 0;
  U8 ids[255];
  AVL6882_GetLockStatus(&u8, 1);
  AVL6882_GetSNR(&u32, 1);
  AVL6882_GetSQI(&u16, 1);
  AVL6882_GetSSI(&u16, 1);
  AVL6882_GetPER(&u32, 1);
  for (U32 t = 0; t <= AVL_FINAL_BER + 1; ++t) GetBER6882(&u32, static_cast<AVL_BER_Type>(t), 1);
  AVL6882_DVBTxSignalDetection(&u8, 1);
  AVL6882_DVBTxGetNorDigSSI(&u8, size ? static_cast<int8_t>(data[0]) : -60, 1);
  AVL_DVBTxModulationInfo mi = {};
  AVL6882_DVBTxGetModulationInfo(&mi, 1);
  AVL_DVBTxScanInfo si = {};
  AVL6882_DVBTxGetScanInfo(&si, 1);
  AVL6882_DVBT2GetPLPList(ids, &u8, 1);
  AVL6882_ResetForTest();
  hal::clear_console_capture();
  return 0;
}
