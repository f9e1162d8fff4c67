// DVB-S/S2 front-end manager calculations: the SNR correction at each band edge, every row of
// the code-rate table, the lock-wait polls by symbol rate and the tuner's intermediate frequency.
#include <gtest/gtest.h>

#include "Tuner/DVBS2/Manager/avl6211_manager_calc.h"

namespace {

TEST(Avl6211ManagerCalc, SnrCorrectionAtEachBandEdge) {
  // Pairs of input and corrected value, mostly the last of one band and the first of the next. The
  // offset jumps at an edge, so the result can fall as the input rises: 469 stays 469 but 470
  // becomes 400, and 2499 gives 3014 but 2500 gives 3000. From 2631 on the result is held at 5200.
  const std::pair<U32, U32> cases[] = {
      {0, 0},       {469, 469},   {470, 400},   {569, 499},   {570, 520},   {609, 559},   {610, 570},
      {639, 599},   {640, 620},   {769, 749},   {770, 770},   {1000, 1000}, {1249, 1249}, {1250, 1270},
      {1399, 1419}, {1400, 1430}, {1499, 1529}, {1500, 1540}, {1600, 1650}, {1700, 1760}, {1800, 1870},
      {1879, 1949}, {1880, 1960}, {1950, 2070}, {2000, 2140}, {2100, 2270}, {2150, 2355}, {2220, 2465},
      {2280, 2570}, {2320, 2660}, {2380, 2775}, {2420, 2875}, {2460, 2975}, {2499, 3014}, {2500, 3000},
      {2530, 3100}, {2531, 3110}, {2540, 3200}, {2541, 3205}, {2560, 3300}, {2561, 3323}, {2590, 4000},
      {2591, 4025}, {2610, 4500}, {2611, 4525}, {2630, 5000}, {2631, 5200}, {2700, 5200}, {60000, 5200},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(_VerifySNRValue(in), out) << in;
  // As reported in 0.1 dB.
  EXPECT_EQ(_VerifySNRValue(2700) / 10, 520u);
  // 1000 lies in the band from 770 to 1249, which is passed through unchanged.
  EXPECT_EQ(_VerifySNRValue(1000) / 10, 100u);
}

TEST(Avl6211ManagerCalc, CodeRateTable) {
  struct Case {
    AVL_DVBSx_FecRate rate;
    AVL_DVBSx_ModulationMode mod;
    U8 status;
    S32 state;
  };
  // DVB-S rows report state 3. The 7/8 row is given 8PSK on purpose: the modulation plays no part
  // for a DVB-S rate.
  std::vector<Case> cases = {
      {RX_DVBS_1_2, AVL_DVBSx_MM_QPSK, 0, 3}, {RX_DVBS_2_3, AVL_DVBSx_MM_QPSK, 1, 3},
      {RX_DVBS_3_4, AVL_DVBSx_MM_QPSK, 2, 3}, {RX_DVBS_5_6, AVL_DVBSx_MM_QPSK, 4, 3},
      {RX_DVBS_6_7, AVL_DVBSx_MM_QPSK, 5, 3}, {RX_DVBS_7_8, AVL_DVBSx_MM_8PSK, 6, 3},
  };
  // The QPSK rows of DVB-S2 follow the rate's enum value, so their bytes are consecutive.
  for (U32 r = RX_DVBS2_1_4; r <= RX_DVBS2_9_10; ++r)
    cases.push_back({static_cast<AVL_DVBSx_FecRate>(r), AVL_DVBSx_MM_QPSK, static_cast<U8>(r - 5), 2});
  // Indexed from rate 1/4 (0) to 9/10 (10). A zero is a rate without an entry for that modulation,
  // for which 0 is written.
  const U8 psk8[11] = {0, 0, 0, 0, 12, 13, 14, 0, 15, 16, 17};
  const U8 apsk16[11] = {0, 0, 0, 0, 0, 18, 19, 20, 21, 22, 23};
  const U8 apsk32[11] = {0, 0, 0, 0, 0, 0, 24, 25, 26, 27, 28};
  for (U32 i = 0; i < 11; ++i) {
    const auto r = static_cast<AVL_DVBSx_FecRate>(RX_DVBS2_1_4 + i);
    cases.push_back({r, AVL_DVBSx_MM_8PSK, psk8[i], 2});
    cases.push_back({r, AVL_DVBSx_MM_16APSK, apsk16[i], 2});
    cases.push_back({r, AVL_DVBSx_MM_32APSK, apsk32[i], 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rate " << c.rate << " modulation " << c.mod);
    const AVL_DVBSx_SignalInfo info{RX_Pilot_off, c.rate, c.mod, AVL_DVBSx_RO_35};
    // Neither 99 nor state 0 is an expected result, so a value left unwritten fails the checks.
    U8 status = 99;
    S32 state = 0;
    Avl6211_MapCodeRate(&info, &status, &state);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(state, c.state);
  }
  // Outside the table: the byte stays; a DVB-S2 rate with an unknown modulation still says DVB-S2.
  U8 status = 99;
  S32 state = 3;
  // The rate alone decides the state, which goes from 3 to 2, while the unknown modulation leaves
  // the byte at 99.
  AVL_DVBSx_SignalInfo odd{RX_Pilot_off, RX_DVBS2_2_3, static_cast<AVL_DVBSx_ModulationMode>(4), AVL_DVBSx_RO_35};
  Avl6211_MapCodeRate(&odd, &status, &state);
  EXPECT_EQ(status, 99);
  EXPECT_EQ(state, 2);
  // A rate beyond the table changes neither output.
  odd.m_coderate = static_cast<AVL_DVBSx_FecRate>(17);
  state = 3;
  Avl6211_MapCodeRate(&odd, &status, &state);
  EXPECT_EQ(status, 99);
  EXPECT_EQ(state, 3);
}

TEST(Avl6211ManagerCalc, LockPollsAndIntermediateFrequency) {
  // Slower signals get more polls. The limits 5000 and 10000 belong to the faster side: 4999 still
  // gets 1000 polls, 5000 gets 120.
  for (const auto& [rate, polls] : {std::pair{1000u, 1000u}, {4999u, 1000u}, {5000u, 120u}, {9999u, 120u},
                                    {10000u, 50u}, {45000u, 50u}})
    EXPECT_EQ(Avl6211_LockPolls(rate), polls) << rate;
  // The result is the distance between the two frequencies, whichever is larger: 5150 - 3840 =
  // 1310 and 11000 - 9750 = 1250. A plain unsigned subtraction would wrap in the second case.
  EXPECT_EQ(YRBTUN_TUNEFREQ_ABS(5150, 3840), 1310u);
  EXPECT_EQ(YRBTUN_TUNEFREQ_ABS(9750, 11000), 1250u);
}

}  // namespace
