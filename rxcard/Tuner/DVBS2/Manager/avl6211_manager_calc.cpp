/*
 * Computes front-end values purely from the arguments, with no state shared between calls, so the
 * functions need no lock or call order. The SNR correction walks a table of bands and then a chain
 * of straight lines. The signal mapping turns a raw code rate and modulation into a status byte
 * through small tables, and the poll count comes from symbol-rate steps.
 */
#include "Tuner/DVBS2/Manager/avl6211_manager_calc.h"

#include <cstring>

namespace {

// Rows {last reading of the band, offset added} of the additive bands, in rising order.
struct Band {
  U32 last;
  S32 offset;
};
// The first row whose last reading is not below x wins, so the rows must stay in rising order. A
// reading of 1250 takes the row {1399, 20} and becomes 1270.
constexpr Band kBands[] = {
    {469, 0},    {569, -70},  {609, -50},  {639, -40},  {769, -20},  {1249, 0},   {1399, 20},  {1499, 30},
    {1599, 40},  {1699, 50},  {1799, 60},  {1879, 70},  {1949, 80},  {1999, 120}, {2099, 140}, {2149, 170},
    {2219, 205}, {2279, 245}, {2319, 290}, {2379, 340}, {2419, 395}, {2459, 455}, {2499, 515},
};

}  // namespace

U32 _VerifySNRValue(U32 x) {
  for (const Band& b : kBands) {
    if (x <= b.last) return static_cast<U32>(static_cast<S32>(x) + b.offset);
  }
  // The table has handled readings up to 2499, so the unsigned subtraction cannot wrap: 2515 gives
  // 1500 / 30 + 3000 = 3050. Above 2630 the result stays at 5200.
  if (x <= 2530) return (100 * x - 250000) / 30 + 3000;
  if (x <= 2540) return (100 * x - 253000) / 10 + 3100;
  if (x <= 2560) return (100 * x - 254000) / 20 + 3200;
  if (x <= 2590) return (700 * x - 1792000) / 30 + 3300;
  if (x <= 2610) return (500 * x - 1295000) / 20 + 4000;
  if (x <= 2630) return (500 * x - 1305000) / 20 + 4500;
  return 5200;
}

void Avl6211_MapCodeRate(const AVL_DVBSx_SignalInfo* info, U8* status, S32* demod_state) {
  if (info == nullptr || status == nullptr || demod_state == nullptr) return;
  // The fields hold what the chip reported, which may lie outside the enumerations.
  U32 rate = 0;
  U32 modulation = 0;
  // The copies below take the raw numbers out of the enum fields, which needs equal sizes.
  static_assert(sizeof info->m_coderate == sizeof rate && sizeof info->m_modulation == sizeof modulation);
  memcpy(&rate, &info->m_coderate, sizeof rate);
  memcpy(&modulation, &info->m_modulation, sizeof modulation);
  if (rate <= RX_DVBS_7_8) {
    // The status bytes skip 3: code rate 3 maps to 4.
    static const U8 kDvbs[] = {0, 1, 2, 4, 5, 6};
    *status = kDvbs[rate];
    *demod_state = AVL6211_DEMOD_STATE_DVBS;
    return;
  }
  if (rate > RX_DVBS2_9_10) return;
  *demod_state = AVL6211_DEMOD_STATE_DVBS2;
  // Status bytes by DVB-S2 code rate (RX_DVBS2_1_4 .. RX_DVBS2_9_10); 0 where the modulation
  // has no such rate.
  static const U8 k8psk[11] = {0, 0, 0, 0, 12, 13, 14, 0, 15, 16, 17};
  static const U8 k16apsk[11] = {0, 0, 0, 0, 0, 18, 19, 20, 21, 22, 23};
  static const U8 k32apsk[11] = {0, 0, 0, 0, 0, 0, 24, 25, 26, 27, 28};
  const U32 i = rate - RX_DVBS2_1_4;
  switch (modulation) {
    case AVL_DVBSx_MM_QPSK:
      *status = static_cast<U8>(rate - 5);
      break;
    case AVL_DVBSx_MM_8PSK:
      *status = k8psk[i];
      break;
    case AVL_DVBSx_MM_16APSK:
      *status = k16apsk[i];
      break;
    case AVL_DVBSx_MM_32APSK:
      *status = k32apsk[i];
      break;
    default:
      break;
  }
}

// 4999 kS/s gives 1000 polls, 5000 gives 120 and 10000 gives 50.
U32 Avl6211_LockPolls(U32 symbol_rate_ksps) {
  U32 limit_ms = 500;
  if (symbol_rate_ksps < 5000) {
    limit_ms = 10000;
  } else if (symbol_rate_ksps < 10000) {
    limit_ms = 1200;
  }
  return limit_ms / 10;
}

// Comparing first keeps the unsigned subtraction from wrapping.
U32 YRBTUN_TUNEFREQ_ABS(U32 a, U32 b) { return a > b ? a - b : b - a; }
