// NorDig reference tables of the AVL6882 DVB-T/T2 quality and strength indicators and the pure
// rules built on them (no hardware).
#include "Tuner/DVBT/AVL6882/avl6882.h"

namespace {

// NorDig tables.
constexpr S32 kDVBTNonHierCN[3][5] = {
    {510, 690, 790, 890, 970}, {1080, 1310, 1460, 1560, 1600}, {1650, 1870, 2020, 2160, 2250}};
// [modulation 16QAM=0 / 64QAM=1][hierarchy alpha 1,2,4][layer HP=0 / LP=1][code rate]
constexpr S32 kDVBTHierCN[2][3][2][5] = {
    {{{910, 1200, 1360, 1500, 1660}, {1250, 1430, 1530, 1630, 1690}},
     {{680, 910, 1040, 1190, 1270}, {1500, 1720, 1840, 1910, 2010}},
     {{580, 790, 910, 1030, 1210}, {1950, 2140, 2250, 2370, 2470}}},
    {{{1090, 1410, 1570, 1940, 2060}, {1670, 1910, 2090, 2250, 2370}},
     {{850, 1100, 1280, 1500, 1600}, {1850, 2120, 2360, 2470, 2590}},
     {{800, 930, 1160, 1300, 1290}, {2190, 2420, 2560, 2690, 2780}}}};
// DVB-T2 tables by modulation and code-rate enumeration (1/2, 3/5, 2/3, 3/4, 4/5, 5/6, 1/3, 2/5).
constexpr S32 kDVBT2RawCN[4][8] = {{100, 220, 310, 410, 470, 520, -120, -24},
                                   {620, 760, 890, 1000, 1080, 1130, 370, 490},
                                   {1050, 1230, 1360, 1510, 1610, 1670, 760, 920},
                                   {1440, 1670, 1810, 2000, 2130, 2200, 1110, 1290}};
// Reference RF levels, indexed like kDVBT2RawCN by modulation and code rate; DVBT2_ReferenceRF6882
// hands an entry out unchanged.
constexpr S32 kDVBT2RF[4][8] = {{-96, -95, -94, -93, -92, -92, -101, -100},
                                {-91, -89, -88, -87, -86, -86, -96, -95},
                                {-86, -85, -83, -82, -81, -80, -93, -92},
                                {-82, -80, -78, -76, -75, -74, -89, -88}};
// Indexed [FFT size][pilot pattern] and added to the raw C/N. A zero entry is not treated as
// invalid by DVBT2_ReferenceCN6882; it just adds nothing to the sum.
constexpr S32 kDVBT2PcbCN[6][8] = {{34, 32, 44, 42, 48, 0, 29, 0}, {35, 33, 43, 42, 47, 0, 29, 0},
                                   {39, 37, 47, 45, 51, 0, 34, 0}, {41, 39, 49, 48, 53, 0, 37, 37},
                                   {41, 38, 49, 47, 52, 49, 33, 35}, {0, 37, 48, 45, 0, 48, 33, 35}};
constexpr S32 kDVBTRF[3][5] = {{-93, -91, -90, -89, -88}, {-87, -85, -84, -83, -82}, {-82, -80, -78, -77, -76}};
// Rows must stay in ascending m_ber order, because DVBTx_BERQuality6882 stops at the first row
// above its value. m_ber is compared with 10^9 / ber, so a larger m_ber means fewer errors;
// m_ber_sqi is the quality plus 40.
constexpr struct {
  U32 m_ber;
  U32 m_ber_sqi;
} DVBT_BERSQI_Table[22] = {{100, 40},       {178, 45},       {316, 50},       {562, 55},       {1000, 60},
                           {1000, 60},      {1778, 65},      {3162, 70},      {5623, 75},      {10000, 80},
                           {17783, 85},     {31623, 90},     {56234, 95},     {100000, 100},   {177828, 105},
                           {316228, 110},   {562341, 115},   {1000000, 120},  {1778279, 125},  {3162278, 130},
                           {5623413, 135},  {10000000, 140}};

// DVB-T2 margin added to the reference C/N.
S32 DVBT2Margin(U32 mod, U32 cr) {
  if (mod == AVL_DVBT2_QPSK || mod == AVL_DVBT2_16QAM) return 5;
  // For 64QAM the two rates tested first get 5 and 5/6 gets 25. The remaining rates, 1/3 and 2/5
  // included, get 15.
  if (mod == AVL_DVBT2_64QAM) {
    if (cr == AVL_DVBT2_CR_1_2 || cr == AVL_DVBT2_CR_3_5) return 5;
    return cr == AVL_DVBT2_CR_5_6 ? 25 : 15;
  }
  // Reached for 256QAM, as DVBT2_ReferenceCN6882 has already rejected higher modulation values.
  // The default covers 3/5, 2/3, 1/3 and 2/5.
  switch (cr) {
    case AVL_DVBT2_CR_1_2: return 15;
    case AVL_DVBT2_CR_3_4: return 45;
    case AVL_DVBT2_CR_4_5: return 55;
    case AVL_DVBT2_CR_5_6: return 65;
    default: return 25;
  }
}

}  // namespace

// ---------------------------------------------------------------- pure rules
U32 DVBTx_BERQuality6882(U32 ber) {
  // This also catches zero, which would otherwise be the divisor below.
  if (ber <= 100) return 100;
  if (ber > 1000000) return 15;
  // Inverts the rate so the ascending table can be searched. With ber = 1000, t is 1000000, the
  // last row not above it holds 120, and the result is 80. The largest ber that gets here,
  // 1000000, gives t = 1000 and a result of 20.
  U32 t = AVL_CONSTANT_10_TO_THE_9TH / ber;
  U32 i = 0;
  while (i < 22 && DVBT_BERSQI_Table[i].m_ber <= t) ++i;
  if (i == 0) i = 1;
  return DVBT_BERSQI_Table[i - 1].m_ber_sqi - 40;
}

// Piecewise linear map from the level relative to the reference to 0-100. The steep middle part
// does most of the work: -15 gives 0, 0 gives 10, 19 gives 86, 20 gives 90 and 35 gives 100. Each
// sum is non-negative within its range, so the casts to U32 cannot wrap.
U32 DVBTx_SSIOfRelative6882(S32 p) {
  if (p < -15) return 0;
  if (p < 0) return static_cast<U32>(2 * (p + 15) / 3);
  if (p < 20) return static_cast<U32>(4 * p + 10);
  if (p < 35) return static_cast<U32>(2 * (p - 20) / 3 + 90);
  return 100;
}

// Sums the raw C/N, the pilot pattern entry, the margin and two fixed terms. For 256QAM at rate
// 2/3 with the last FFT size and last pilot pattern this is 1810 + 10 + 35 + 200 + 25 = 2080. On
// false, *ref is left untouched.
bool DVBT2_ReferenceCN6882(U32 mod, U32 cr, U32 fft, U32 pp, S32* ref) {
  if (mod > AVL_DVBT2_256QAM || cr > AVL_DVBT2_CR_2_5 || fft > AVL_DVBT2_FFT_32K || pp > AVL_DVBT2_PP_PP8)
    return false;
  *ref = kDVBT2RawCN[mod][cr] + 10 + kDVBT2PcbCN[fft][pp] + 200 + DVBT2Margin(mod, cr);
  return true;
}


// Without hierarchy the layer is ignored; with it, only 16QAM and 64QAM have table rows. For 16QAM
// with alpha 2 and the first code rate, the high priority layer gives 680 and the low priority
// layer 1500. On false, *piRefCN is unchanged.
bool DVBT_ReferenceCN6882(U32 eModulation, U32 eCodeRate, U32 eHierarchy, U32 eLayer, S32* piRefCN) {
  if (eCodeRate > AVL_DVBT_CR_7_8) return false;
  if (eHierarchy == AVL_DVBT_HIER_NONE) {
    if (eModulation > AVL_DVBT_64QAM) return false;
    *piRefCN = kDVBTNonHierCN[eModulation][eCodeRate];
    return true;
  }
  // The upper bounds keep the indices below inside the table. The hierarchy value is reduced by
  // one there because the no-hierarchy case has no row.
  if (eHierarchy > AVL_DVBT_HIER_ALPHA_4 || (eModulation != AVL_DVBT_16QAM && eModulation != AVL_DVBT_64QAM) ||
      eLayer > AVL_DVBT_LAYER_HP)
    return false;
  *piRefCN = kDVBTHierCN[eModulation == AVL_DVBT_64QAM ? 1 : 0][eHierarchy - 1]
                        [eLayer == AVL_DVBT_LAYER_HP ? 0 : 1][eCodeRate];
  return true;
}

bool DVBT_ReferenceRF6882(U32 eModulation, U32 eCodeRate, S32* piRefDbm) {
  if (eModulation > AVL_DVBT_64QAM || eCodeRate > AVL_DVBT_CR_7_8) return false;
  *piRefDbm = kDVBTRF[eModulation][eCodeRate];
  return true;
}

bool DVBT2_ReferenceRF6882(U32 eModulation, U32 eCodeRate, S32* piRefDbm) {
  if (eModulation > AVL_DVBT2_256QAM || eCodeRate > AVL_DVBT2_CR_2_5) return false;
  *piRefDbm = kDVBT2RF[eModulation][eCodeRate];
  return true;
}
