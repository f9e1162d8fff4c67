// AVL6882 driver, pure pieces: 64-bit helpers on 32-bit words against native 64-bit arithmetic,
// and the NorDig quality and strength rules.
#include <gtest/gtest.h>

#include <random>

#include "Tuner/DVBT/AVL6882/avl6882.h"

namespace {

// Checks the driver's arithmetic and scoring functions without a chip or bus. Native and Split
// convert between the driver's two-word integers and uint64_t, so random operands can go through
// the helpers and be compared with native results. Expected models the division's scaling and its
// zero results, which plain 64-bit division does not have. The remaining tests pin the BER and
// level scores and the reference tables at their steps and borders.
uint64_t Native(const AVLuint64& v) { return uint64_t{v.uiHighWord} << 32 | v.uiLowWord; }
// The aggregate is filled high word first, matching the field order of AVLuint64; the second cast
// keeps the low 32 bits.
AVLuint64 Split(uint64_t v) { return {static_cast<U32>(v >> 32), static_cast<U32>(v)}; }

// What the division promises: the quotient of both values scaled down together until the
// divisor fits 32 bits, or 0 when that quotient does not fit 32 bits or the divisor is 0.
U32 Expected(uint64_t divisor, uint64_t dividend) {
  if (divisor == 0) return 0;
  // Both values lose the same number of low bits, so the quotient stays close but can differ from
  // the exact one. For 3 * 2^32 divided by 2^32, one shift leaves 3 * 2^31 and 2^31, and the
  // result is 3.
  while (divisor >> 32) {
    divisor >>= 1;
    dividend >>= 1;
  }
  const uint64_t q = dividend / divisor;
  return q >> 32 ? 0 : static_cast<U32>(q);
}

TEST(Avl6882Math, HelpersMatchNativeArithmetic) {
  // The fixed seed makes the sequence of operands the same on each run, so a failure can be
  // repeated.
  std::mt19937_64 rng(6882);
  auto draw = [&]() -> uint64_t {
    // Mix full-width values with short ones so every branch of the division is taken.
    const uint64_t v = rng();
    switch (rng() % 4) {
      case 0: return v;
      case 1: return v & 0xFFFFFFFF;
      case 2: return v >> (rng() % 64);
      default: return v & 0xFFFF;
    }
  };
  for (int i = 0; i < 200000; ++i) {
    const U32 a = static_cast<U32>(rng()), b = static_cast<U32>(draw());
    AVLuint64 p;
    Multiply32_6882(&p, a, b);
    ASSERT_EQ(Native(p), uint64_t{a} * b) << a << " * " << b;

    const uint64_t base = draw();
    // Native unsigned addition wraps at 2^64, so for a large base this also requires the helper to
    // wrap and drop the carry out of the high word.
    AVLuint64 s = Split(base);
    Add32To64_6882(&s, a);
    ASSERT_EQ(Native(s), base + a);
    s = Split(base);
    AddScaled32To64_6882(&s, a);
    // The scaled variant adds the 32-bit value shifted left by 16, so its upper half lands in the
    // high word; widening before the shift keeps those bits in the expected value.
    ASSERT_EQ(Native(s), base + (uint64_t{a} << 16));

    const uint64_t x = draw(), y = draw();
    ASSERT_EQ(GreaterThanOrEqual64_6882(Split(x), Split(y)), x >= y ? 1u : 0u);
    // The divisor is the first argument and the dividend the second, the reverse of the written
    // form y / x.
    ASSERT_EQ(Divide64_6882(Split(x), Split(y)), Expected(x, y)) << y << " / " << x;
  }
}

TEST(Avl6882Math, EdgeCases) {
  EXPECT_EQ(Divide64_6882(Split(0), Split(12345)), 0u);
  AVLuint64 dividend;
  Multiply32_6882(&dividend, 5, AVL_CONSTANT_10_TO_THE_9TH);
  // The dividend 5 * 10^9 already needs more than 32 bits, while the divisor still fits, so no
  // scaling takes place and the quotient is exactly 5.
  EXPECT_EQ(Divide64_6882(Split(AVL_CONSTANT_10_TO_THE_9TH), dividend), 5u);
  AVLuint64 p;
  Multiply32_6882(&p, 0xFFFFFFFF, 0xFFFFFFFF);
  // (2^32 - 1)^2 = 2^64 - 2^33 + 1, the largest product possible: high word 0xFFFFFFFE, low word
  // 1. A carry lost between the partial products would show here.
  EXPECT_EQ(p.uiHighWord, 0xFFFFFFFEu);
  EXPECT_EQ(p.uiLowWord, 1u);
  // A divisor with a zero low word and a non-zero high word is scaled, never divided by zero.
  EXPECT_EQ(Divide64_6882(Split(uint64_t{1} << 32), Split(uint64_t{3} << 32)), 3u);
  // 10^12 / 2^32 is about 232.8 and is cut down to 232, not rounded.
  EXPECT_EQ(Divide64_6882(Split(uint64_t{1} << 32), Split(uint64_t{1000} * AVL_CONSTANT_10_TO_THE_9TH)), 232u);
  // A quotient of 2^32 or more gives 0.
  EXPECT_EQ(Divide64_6882(Split(1), Split(uint64_t{1} << 32)), 0u);
  // (2^33 - 1) / 2 cuts down to 2^32 - 1, the largest quotient that still fits; one more would
  // give 0.
  EXPECT_EQ(Divide64_6882(Split(2), Split((uint64_t{1} << 33) - 1)), 0xFFFFFFFFu);
  AVLuint64 carry = Split(0xFFFFFFFF);
  Add32To64_6882(&carry, 1);
  EXPECT_EQ(Native(carry), uint64_t{1} << 32);
}

// The BER is in units of 10^-9 and the score falls in steps. The pairs sit on both sides of a
// step, such as 100 and 101 or 1000 and 1001, so a comparison that is off by one changes the
// score. Above 1000000 it stays at 15, even for a BER of 1.
TEST(Avl6882NorDig, BerQuality) {
  struct Case {
    U32 ber, want;
  } cases[] = {{0, 100},      {100, 100},   {101, 95},    {178, 90},      {1000, 80},  {1001, 75},
               {10000, 60},   {100000, 40}, {100001, 35}, {1000000, 20},  {1000001, 15}, {2000000, 15},
               {AVL_CONSTANT_10_TO_THE_9TH, 15}};
  for (const Case& c : cases) EXPECT_EQ(DVBTx_BERQuality6882(c.ber), c.want) << c.ber;
}

TEST(Avl6882NorDig, SsiOfRelativeLevel) {
  // Walks one dB at a time across all borders. The order of multiplication and integer division
  // matters: at -1, 2 * 14 / 3 gives 9, whereas dividing first would give 8.
  for (S32 p = -16; p <= 35; ++p) {
    U32 want;
    if (p < -15) want = 0;
    else if (p < 0) want = static_cast<U32>(2 * (p + 15) / 3);
    else if (p < 20) want = static_cast<U32>(4 * p + 10);
    else if (p < 35) want = static_cast<U32>(2 * (p - 20) / 3 + 90);
    else want = 100;
    EXPECT_EQ(DVBTx_SSIOfRelative6882(p), want) << p;
  }
  // Literal values guard against the formula above and the driver sharing a mistake, and 80 covers
  // a level far past the end of the loop.
  struct Case {
    S32 p;
    U32 want;
  } fixed[] = {{-16, 0}, {-15, 0}, {-1, 9}, {0, 10}, {19, 86}, {20, 90}, {34, 99}, {35, 100}, {80, 100}};
  for (const Case& c : fixed) EXPECT_EQ(DVBTx_SSIOfRelative6882(c.p), c.want) << c.p;
}

// Reference C/N values are in hundredths of a dB. The DVB-T2 rows are written as sums so that a
// wrong table entry can be told from a wrong addend: the first term follows modulation and code
// rate, the third FFT size and pilot pattern, while 10 and 200 are the same in each row.
TEST(Avl6882NorDig, ReferenceTables) {
  S32 v = 0;
  struct T2 {
    U32 mod, cr, fft, pp;
    S32 want;
  } t2[] = {
      {AVL_DVBT2_QPSK, AVL_DVBT2_CR_1_2, AVL_DVBT2_FFT_1K, AVL_DVBT2_PP_PP2, 100 + 10 + 32 + 200 + 5},
      {AVL_DVBT2_QPSK, AVL_DVBT2_CR_1_3, AVL_DVBT2_FFT_32K, AVL_DVBT2_PP_PP8, -120 + 10 + 35 + 200 + 5},
      {AVL_DVBT2_64QAM, AVL_DVBT2_CR_3_5, AVL_DVBT2_FFT_8K, AVL_DVBT2_PP_PP7, 1230 + 10 + 37 + 200 + 5},
      {AVL_DVBT2_64QAM, AVL_DVBT2_CR_5_6, AVL_DVBT2_FFT_8K, AVL_DVBT2_PP_PP7, 1670 + 10 + 37 + 200 + 25},
      {AVL_DVBT2_64QAM, AVL_DVBT2_CR_2_5, AVL_DVBT2_FFT_8K, AVL_DVBT2_PP_PP7, 920 + 10 + 37 + 200 + 15},
      {AVL_DVBT2_256QAM, AVL_DVBT2_CR_3_4, AVL_DVBT2_FFT_16K, AVL_DVBT2_PP_PP6, 2000 + 10 + 49 + 200 + 45},
      {AVL_DVBT2_256QAM, AVL_DVBT2_CR_2_5, AVL_DVBT2_FFT_4K, AVL_DVBT2_PP_PP1, 1290 + 10 + 39 + 200 + 25},
  };
  for (const T2& c : t2) {
    // ASSERT rather than EXPECT, because v is reused and would otherwise be compared while still
    // holding the previous row's value.
    ASSERT_TRUE(DVBT2_ReferenceCN6882(c.mod, c.cr, c.fft, c.pp, &v));
    EXPECT_EQ(v, c.want) << c.mod << "/" << c.cr;
  }
  // Unsupported input must be refused by the return value: here a pilot pattern, an FFT size and a
  // modulation that have no table entry.
  EXPECT_FALSE(DVBT2_ReferenceCN6882(AVL_DVBT2_QPSK, AVL_DVBT2_CR_1_2, AVL_DVBT2_FFT_1K, AVL_DVBT2_PP_DVBT, &v));
  EXPECT_FALSE(DVBT2_ReferenceCN6882(AVL_DVBT2_QPSK, AVL_DVBT2_CR_1_2, 6, AVL_DVBT2_PP_PP1, &v));
  EXPECT_FALSE(DVBT2_ReferenceCN6882(4, AVL_DVBT2_CR_1_2, AVL_DVBT2_FFT_1K, AVL_DVBT2_PP_PP1, &v));

  struct T {
    U32 mod, cr, hier, layer;
    S32 want;
  } t[] = {{AVL_DVBT_QPSK, AVL_DVBT_CR_1_2, AVL_DVBT_HIER_NONE, 0, 510},
           {AVL_DVBT_64QAM, AVL_DVBT_CR_7_8, AVL_DVBT_HIER_NONE, 1, 2250},
           {AVL_DVBT_64QAM, AVL_DVBT_CR_1_2, AVL_DVBT_HIER_ALPHA_1, AVL_DVBT_LAYER_HP, 1090},
           {AVL_DVBT_64QAM, AVL_DVBT_CR_7_8, AVL_DVBT_HIER_ALPHA_4, AVL_DVBT_LAYER_LP, 2780},
           {AVL_DVBT_16QAM, AVL_DVBT_CR_5_6, AVL_DVBT_HIER_ALPHA_2, AVL_DVBT_LAYER_HP, 1190},
           {AVL_DVBT_16QAM, AVL_DVBT_CR_2_3, AVL_DVBT_HIER_ALPHA_4, AVL_DVBT_LAYER_LP, 2140}};
  for (const T& c : t) {
    ASSERT_TRUE(DVBT_ReferenceCN6882(c.mod, c.cr, c.hier, c.layer, &v));
    EXPECT_EQ(v, c.want);
  }
  // Hierarchical transmission needs a constellation that can be split into two layers, so QPSK
  // with a hierarchy has no reference; nor has code rate 5.
  EXPECT_FALSE(DVBT_ReferenceCN6882(AVL_DVBT_QPSK, AVL_DVBT_CR_1_2, AVL_DVBT_HIER_ALPHA_1, 1, &v));
  EXPECT_FALSE(DVBT_ReferenceCN6882(AVL_DVBT_16QAM, 5, AVL_DVBT_HIER_NONE, 1, &v));

  // These references are receive levels in whole dBm, unlike the C/N values above. The strength
  // score is taken from the distance between the measured level and this number.
  ASSERT_TRUE(DVBT_ReferenceRF6882(AVL_DVBT_64QAM, AVL_DVBT_CR_7_8, &v));
  EXPECT_EQ(v, -76);
  ASSERT_TRUE(DVBT2_ReferenceRF6882(AVL_DVBT2_QPSK, AVL_DVBT2_CR_1_3, &v));
  EXPECT_EQ(v, -101);
  ASSERT_TRUE(DVBT2_ReferenceRF6882(AVL_DVBT2_256QAM, AVL_DVBT2_CR_5_6, &v));
  EXPECT_EQ(v, -74);
}

}  // namespace
