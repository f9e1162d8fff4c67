// AVL6882 error statistics: the chip's counters moved into 64-bit software counters before they
// overflow, the final BER, the LFSR test-pattern synchronisation, and 64-bit arithmetic on
// 32-bit words.
#include <cstring>

#include "Tuner/DVBT/AVL6882/avl6882.h"

namespace {

bool BadPort(U32 port) { return port >= AVL6882_PORT_NUM; }

AVL_ErrorCode EsmRead(U32 port, U32 offset, U32* value) {
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  return II2C_Read32_6882(port, c.usI2CAddr, c.stBaseAddrSet.hw_esm_base + offset, value);
}
AVL_ErrorCode EsmWrite(U32 port, U32 offset, U32 value) {
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  return II2C_Write32_6882(port, c.usI2CAddr, c.stBaseAddrSet.hw_esm_base + offset, value);
}

// Unsigned addition wraps, so a low word smaller than the addend means a carry: 0xFFFFFFFF + 2
// leaves 1, which is below 2. The low word is stored last, after the carry test is done.
void Add64(AVLuint64* sum, const AVLuint64& b) {
  U32 low = sum->uiLowWord + b.uiLowWord;
  sum->uiHighWord += b.uiHighWord + (low < b.uiLowWord ? 1 : 0);
  sum->uiLowWord = low;
}

// Bits of a byte count: 8 x bytes as a 64-bit value (the count reaches 2^29 bytes and more).
AVLuint64 BitsOf(U32 bytes) {
  AVLuint64 bits;
  Multiply32_6882(&bits, bytes, 8);
  return bits;
}

}  // namespace

// ---------------------------------------------------------------- module set-up and resets
AVL_ErrorCode ErrorStatMode6882(AVL_ErrorStatConfig stErrorStatConfig, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ErrorCode r = EsmWrite(port, esm_mode_offset, stErrorStatConfig.eErrorStatMode);
  r |= EsmWrite(port, tick_type_offset, stErrorStatConfig.eAutoErrorStatType);
  AVLuint64 ticks;
  // The time limit is counted in TS clock ticks: 270 MHz gives 270000 per ms, and 3000 ms give
  // 810000000. The product is kept in 64 bits because at that clock it passes 32 bits from 15908
  // ms on.
  Multiply32_6882(&ticks, gstChipInternalArray[port].uiTSFrequencyHz / 1000, stErrorStatConfig.uiTimeThresholdMs);
  r |= EsmWrite(port, time_tick_low_offset, ticks.uiLowWord);
  r |= EsmWrite(port, time_tick_high_offset, ticks.uiHighWord);
  r |= EsmWrite(port, byte_tick_low_offset, stErrorStatConfig.uiTimeThresholdMs);
  r |= EsmWrite(port, byte_tick_high_offset, 0);
  if (stErrorStatConfig.eErrorStatMode == AVL_ERROR_STAT_AUTO) {
    r |= EsmWrite(port, tick_clear_offset, 0);
    r |= EsmWrite(port, tick_clear_offset, 1);
    r |= EsmWrite(port, tick_clear_offset, 0);
  }
  return r;
}

AVL_ErrorCode ResetPER6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ErrorStats& s = gstChipInternalArray[port].stAVLErrorStat;
  s.usLostLock = 0;
  s.stSwCntPktErrors = {};
  s.stSwCntNumPkts = {};
  s.stPktErrors = {};
  s.stNumPkts = {};
  // Bit 0 is raised and dropped again after the software totals are cleared. The register ends
  // with bit 0 at 0 and bit 3 at 1, and the other bits keep the value read back.
  U32 v = 0;
  AVL_ErrorCode r = EsmRead(port, esm_cntrl_offset, &v);
  v |= 1u;
  r |= EsmWrite(port, esm_cntrl_offset, v);
  r |= EsmRead(port, esm_cntrl_offset, &v);
  v |= 1u << 3;
  r |= EsmWrite(port, esm_cntrl_offset, v);
  v |= 1u;
  r |= EsmWrite(port, esm_cntrl_offset, v);
  v &= ~1u;
  r |= EsmWrite(port, esm_cntrl_offset, v);
  return r;
}

AVL_ErrorCode ResetErrorStat6882(U32 port) { return ResetPER6882(port); }

AVL_ErrorCode InitErrorStat6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // The default is automatic mode with a 3000 ms time window. The TS clock must already be stored,
  // as ErrorStatMode6882 turns the window into ticks with it.
  AVL_ErrorStatConfig cfg = {AVL_ERROR_STAT_AUTO, AVL_ERROR_STAT_TIME, 3000, 0};
  AVL_ErrorCode r = ErrorStatMode6882(cfg, port);
  r |= ResetPER6882(port);
  return r;
}

AVL_ErrorCode ResetBER6882(AVL_BERConfig* pstErrorStatConfig, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ErrorStats& s = gstChipInternalArray[port].stAVLErrorStat;
  s.usLFSRSynced = 0;
  s.usLostLock = 0;
  s.stSwCntNumBits = {};
  s.stSwCntBitErrors = {};
  s.stNumBits = {};
  s.stBitErrors = {};
  U32 v = 0;
  AVL_ErrorCode r = EsmRead(port, esm_cntrl_offset, &v);
  v |= 1u << 1;
  r |= EsmWrite(port, esm_cntrl_offset, v);
  pstErrorStatConfig->eBERFBInversion = AVL_LFSR_FB_INVERTED;
  r |= EsmRead(port, esm_cntrl_offset, &v);
  v &= ~(3u << 4);
  v |= (pstErrorStatConfig->eBERTestPattern & 1u) << 5;
  v |= (pstErrorStatConfig->eBERFBInversion & 1u) << 4;
  r |= EsmWrite(port, esm_cntrl_offset, v);
  v &= ~(7u << 6);
  v |= (pstErrorStatConfig->uiLFSRStartPos & 7u) << 6;
  r |= EsmWrite(port, esm_cntrl_offset, v);

  bool synced = false;
  int failures = 0;
  // A round first lets the checker run with bit 2 set, waiting up to 200 reads for 1000 bytes,
  // then clears bit 2 and counts errors over at least 10000 bytes. Bit 1 is raised between the
  // phases to restart the counters and again at the end to hold them for reading. A counter that
  // does not reach 10000 within 200 reads ends the search unsynchronised.
  for (;;) {
    v |= 3u << 1;
    r |= EsmWrite(port, esm_cntrl_offset, v);
    v &= ~(1u << 1);
    r |= EsmWrite(port, esm_cntrl_offset, v);
    U32 bytes = 0;
    for (int i = 0; i < 200; ++i) {
      r |= EsmRead(port, byte_num_offset, &bytes);
      if (bytes >= 1000) break;
    }
    v |= 3u << 1;
    r |= EsmWrite(port, esm_cntrl_offset, v);
    v &= ~(3u << 1);
    r |= EsmWrite(port, esm_cntrl_offset, v);
    int reads = 0;
    bytes = 0;
    while (reads < 200) {
      r |= EsmRead(port, byte_num_offset, &bytes);
      ++reads;
      if (bytes > 9999) break;
    }
    const bool exhausted = bytes <= 9999;
    v = (v & ~(3u << 1)) | (1u << 1);
    r |= EsmWrite(port, esm_cntrl_offset, v);
    U32 errors = 0;
    r |= EsmRead(port, byte_num_offset, &bytes);
    r |= EsmRead(port, bit_error_offset, &errors);
    if (exhausted) break;
    AVLuint64 bits = BitsOf(bytes), errs10;
    Multiply32_6882(&errs10, errors, 10);
    // Sync counts as found when at most one bit in ten is wrong: 10000 bytes are 80000 bits, so
    // 8000 errors pass and 8001 do not. The eleventh failed round gives up.
    if (!GreaterThanOrEqual64_6882(bits, errs10)) {
      if (++failures > 10) break;
      continue;
    }
    synced = true;
    break;
  }
  if (synced) {
    // Dropping bits 1 and 2 lets the counters run from here on for GetBER6882; an unsuccessful
    // search leaves bit 1 set.
    v &= ~(3u << 1);
    r |= EsmWrite(port, esm_cntrl_offset, v);
  }
  pstErrorStatConfig->uiLFSRSynced = synced ? 1 : 0;
  s.usLFSRSynced = synced ? 1 : 0;
  return r;
}

// ---------------------------------------------------------------- BER
AVL_ErrorCode GetBER6882(U32* puiBERxe9, AVL_BER_Type eBERType, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  std::lock_guard<std::recursive_mutex> guard(AVL6882_StatMutex(port));
  AVL_ChipInternal& c = gstChipInternalArray[port];
  AVL_ErrorStats& s = c.stAVLErrorStat;
  U8 locked = 0;
  AVL6882_GetLockStatus(&locked, port);
  if (locked != 1) {
    s.usLostLock = 1;
    *puiBERxe9 = AVL_CONSTANT_10_TO_THE_9TH;
    return static_cast<AVL_ErrorCode>(AVL_CONSTANT_10_TO_THE_9TH & 0xFFFF);
  }
  s.usLostLock = 0;
  // Viterbi and LDPC rates come from the standard's own registers; the remaining types use the
  // error counters below.
  if (eBERType <= AVL_POST_LDPC_BER) {
    if (c.stStdSpecFunc.fpGetPrePostBER == nullptr) return AVL_EC_NOT_SUPPORTED;
    return c.stStdSpecFunc.fpGetPrePostBER(puiBERxe9, eBERType, port);
  }
  U32 errors = 0, bytes = 0;
  AVL_ErrorCode r = EsmRead(port, bit_error_offset, &errors);
  r |= EsmRead(port, byte_num_offset, &bytes);
  AVLuint64 bits = BitsOf(bytes);
  // Beyond 2^31 bits, that is 268435456 bytes, the chip's counts are moved into the software
  // totals before they can wrap. Bit 1 holds the counters during the second read so that bits and
  // errors belong together. Both local values are then zeroed because the totals already contain
  // them.
  if (bits.uiHighWord != 0 || bits.uiLowWord > 0x80000000u) {
    U32 v = 0;
    r |= EsmRead(port, esm_cntrl_offset, &v);
    r |= EsmWrite(port, esm_cntrl_offset, v | (1u << 1));
    r |= EsmRead(port, bit_error_offset, &errors);
    r |= EsmRead(port, byte_num_offset, &bytes);
    bits = BitsOf(bytes);
    r |= EsmWrite(port, esm_cntrl_offset, v & ~(1u << 1));
    Add64(&s.stSwCntNumBits, bits);
    Add32To64_6882(&s.stSwCntBitErrors, errors);
    bits = {};
    errors = 0;
  }
  s.stNumBits = s.stSwCntNumBits;
  Add64(&s.stNumBits, bits);
  s.stBitErrors = s.stSwCntBitErrors;
  Add32To64_6882(&s.stBitErrors, errors);
  AVLuint64 scaled;
  // Scaling by 10^9 before the division keeps the ratio in integers: 8 errors in 80000 bits give
  // 8000000000 / 80000 = 100000, which is 10^-4.
  Multiply32_6882(&scaled, s.stBitErrors.uiLowWord, AVL_CONSTANT_10_TO_THE_9TH);
  s.uiBER = Divide64_6882(s.stNumBits, scaled);
  *puiBERxe9 = s.uiBER;
  return r;
}
