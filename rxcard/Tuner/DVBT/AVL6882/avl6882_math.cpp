// 64-bit unsigned arithmetic of the AVL6882 driver on 32-bit words (pure: no hardware).
#include "Tuner/DVBT/AVL6882/avl6882.h"

// ---------------------------------------------------------------- 64-bit helpers
void AddScaled32To64_6882(AVLuint64* pDst, U32 a) {
  // pDst += a * 2^16
  U32 low = pDst->uiLowWord;
  pDst->uiLowWord += a << 16;
  pDst->uiHighWord += (a >> 16) + (pDst->uiLowWord < low ? 1 : 0);
}

void Multiply32_6882(AVLuint64* pDst, U32 m1, U32 m2) {
  U32 a1 = m1 >> 16, a0 = m1 & 0xFFFF;
  U32 b1 = m2 >> 16, b0 = m2 & 0xFFFF;
  pDst->uiLowWord = a0 * b0;
  pDst->uiHighWord = 0;
  AddScaled32To64_6882(pDst, a0 * b1);
  AddScaled32To64_6882(pDst, a1 * b0);
  pDst->uiHighWord += a1 * b1;
}

void Add32To64_6882(AVLuint64* pSum, U32 uiAddend) {
  U32 low = pSum->uiLowWord + uiAddend;
  if (low < uiAddend) pSum->uiHighWord += 1;
  pSum->uiLowWord = low;
}

U32 Divide64_6882(AVLuint64 divisor, AVLuint64 dividend) {
  if (divisor.uiHighWord == 0 && divisor.uiLowWord == 0) return 0;
  // A divisor above 32 bits: scale both down together first, so the division below never runs
  // on a zero low word.
  while (divisor.uiHighWord != 0) {
    divisor.uiLowWord = (divisor.uiLowWord >> 1) | (divisor.uiHighWord << 31);
    divisor.uiHighWord >>= 1;
    dividend.uiLowWord = (dividend.uiLowWord >> 1) | (dividend.uiHighWord << 31);
    dividend.uiHighWord >>= 1;
  }
  const U32 d = divisor.uiLowWord;
  if (dividend.uiHighWord / d != 0) return 0;  // the quotient needs more than 32 bits
  if (dividend.uiHighWord == 0) return dividend.uiLowWord / d;
  // Restoring division: 32 steps, remainder starts as the high word (< d).
  U32 rem = dividend.uiHighWord;
  U32 low = dividend.uiLowWord;
  U32 q = 0;
  for (int i = 0; i < 32; ++i) {
    U32 top = rem >> 31;
    rem = (rem << 1) | (low >> 31);
    low <<= 1;
    q <<= 1;
    if (top != 0 || rem >= d) {
      rem -= d;
      q |= 1;
    }
  }
  return q;
}

U32 GreaterThanOrEqual64_6882(AVLuint64 a, AVLuint64 b) {
  if (a.uiHighWord != b.uiHighWord) return a.uiHighWord > b.uiHighWord ? 1 : 0;
  return a.uiLowWord >= b.uiLowWord ? 1 : 0;
}

