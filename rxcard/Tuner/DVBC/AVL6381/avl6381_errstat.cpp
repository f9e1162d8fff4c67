// Error statistics of the AVL6381 driver: the chip's 32-bit counters moved into 64-bit
// accumulators once they pass half their range, and the rates computed from the sums.
#include "Tuner/DVBC/AVL6381/avl6381_internal.h"

using namespace avl6381;

// One record per port. ResetPER_6381 clears the packet sums and ResetBER_6381 the bit sums, but
// both clear m_LostLock, so resetting one measurement also drops the lost-lock value shown for the
// other.
AVL6381_ErrorStats gsAVL6381ErrorStat[AVL6381_PORT_NUM];

namespace {

// Packet and bit-error control bits share this word, so it is changed by read-modify-write under
// the port lock.
constexpr U32 kCntrl = 0x149104;  // control word F
constexpr U32 kBerErrCnt = 0x149108;
constexpr U32 kByteNum = 0x14910C;
constexpr U32 kPacketErrCnt = 0x149110;
constexpr U32 kPacketNum = 0x149114;
constexpr U32 kTickClearReq = 0x149128;
constexpr U32 kTimeTick1ByteTick0 = 0x14912C;
constexpr U32 kTimeTickLow = 0x149130;
constexpr U32 kTimeTickHigh = 0x149134;
constexpr U32 kByteTickLow = 0x149138;
constexpr U32 kByteTickHigh = 0x14913C;
constexpr U32 kAutoMode = 0x149160;
// Compared with the scaled count. For bytes counted as bits the latch therefore starts above
// 0x10000000 bytes, a sixteenth of the register's own range.
constexpr U32 kHalfRange = 0x80000000;

U64 To64(AVL6381_uint64 v) { return U64{v.m_HighWord} << 32 | v.m_LowWord; }
AVL6381_uint64 From64(U64 v) { return {static_cast<U32>(v >> 32), static_cast<U32>(v)}; }

bool KnownMode(U32 port) { return Mode(port) == AVL_DEMOD_MODE_DTMB || Mode(port) == AVL_DEMOD_MODE_DVBC; }

// A mode other than DTMB takes the 16-bit DVB-C path here, which is why callers test KnownMode
// first.
AVL6381_ErrorCode ClearLostLock(U32 port) {
  return Mode(port) == AVL_DEMOD_MODE_DTMB ? Wr8(port, kDtmbLostLock, 0) : Wr16(port, kDvbcLostLock, 0);
}

AVL6381_ErrorCode ReadLostLock(U32 port) {
  AVL6381_ErrorCode r;
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) {
    U8 v = 0;
    r = Rd8(port, kDtmbLostLock, &v);
    gsAVL6381ErrorStat[port].m_LostLock = v;
  } else {
    U16 v = 0;
    r = Rd16(port, kDvbcLostLock, &v);
    gsAVL6381ErrorStat[port].m_LostLock = v;
  }
  return r;
}

// One counter pair read, latched into the accumulators when the count passed half its range.
// scale: 8 for bytes counted as bits, 1 for packets. latch_bit: the control bit that holds the
// pair while it is moved out.
AVL6381_ErrorCode ReadCounters(U32 port, U32 err_reg, U32 num_reg, U64 scale, U32 latch_bit,
                               AVL6381_uint64* sw_num, AVL6381_uint64* sw_err, U64* num, U64* err) {
  // A first look without the latch. While the count is at or below half range, these values are
  // simply added to the sums for the result and the accumulators stay as they are.
  U32 e = 0, n = 0;
  AVL6381_ErrorCode r = Rd32(port, err_reg, &e);
  r |= Rd32(port, num_reg, &n);
  U64 count = U64{n} * scale;  // 64 bits: bytes × 8 must not wrap and hide the latch
  U64 errors = e;
  // The counters kept running after the first look, so the pair is read again with the latch bit
  // set, and that second reading goes into the accumulators. The bit is then cleared again.
  if (count > kHalfRange) {
    U32 f = 0;
    r |= Rd32(port, kCntrl, &f);
    f |= latch_bit;
    r |= Wr32(port, kCntrl, f);
    r |= Rd32(port, err_reg, &e);
    r |= Rd32(port, num_reg, &n);
    count = U64{n} * scale;
    f &= ~latch_bit;
    r |= Wr32(port, kCntrl, f);
    *sw_num = From64(To64(*sw_num) + count);
    *sw_err = From64(To64(*sw_err) + e);
    // This amount is already in the accumulators; leaving it here would count it twice in the
    // totals below.
    count = 0;
    errors = 0;
  }
  *num = To64(*sw_num) + count;
  *err = To64(*sw_err) + errors;
  return r;
}

// ⌊low word of errors × 10^9 / count⌋ by the driver's division rule.
U32 Rate(AVL6381_uint64 count, AVL6381_uint64 errors) {
  AVL6381_uint64 scaled;
  // The product of two 32-bit values fits in 64 bits. For example, 8 errors in 8,000,000 bits give
  // 8,000,000,000 / 8,000,000 = 1000, a rate of 1e-6.
  ZTMultiply32(&scaled, errors.m_LowWord, 1000000000U);
  // The divisor goes first. A count of zero yields a rate of 0 instead of a division fault.
  return ZTDivide64(count, scaled);
}

}  // namespace

// Needs m_FECFrequency_Hz, so the PLL must have been programmed first. Auto mode is written before
// the final reset because ResetErrorStat_6381 pulses the tick clear only when it reads that mode
// back as 1.
AVL6381_ErrorCode InitErrorStat_6381(U32 port) {
  AVL6381_GUARD(port);
  const AVL6381_Chip& c = gsAVL6381Chip[port];
  AVL6381_ErrorCode r = Wr32(port, kAutoMode, 1);
  r |= Wr32(port, kTimeTick1ByteTick0, 1);
  AVL6381_uint64 window;
  // Gives the FEC frequency cut down to whole kHz: 81,600,000 Hz becomes 81,600 × 1000.
  ZTMultiply32(&window, c.m_FECFrequency_Hz / 1000, 1000);
  r |= Wr32(port, kTimeTickLow, window.m_LowWord);
  r |= Wr32(port, kTimeTickHigh, window.m_HighWord);
  r |= Wr32(port, kByteTickLow, c.m_ErrorStat_Info.m_Number_Threshold_Byte);
  r |= Wr32(port, kByteTickHigh, 0);
  return r | ResetErrorStat_6381(port);
}

AVL6381_ErrorCode ResetErrorStat_6381(U32 port) {
  AVL6381_GUARD(port);
  U32 mode = 0;
  AVL6381_ErrorCode r = Rd32(port, kAutoMode, &mode);
  if (r == AVL6381_EC_OK && mode == 1) {
    // The clear request is a 0-1-0 pulse, so it starts from a known low level and is left
    // inactive.
    r |= Wr32(port, kTickClearReq, 0);
    r |= Wr32(port, kTickClearReq, 1);
    r |= Wr32(port, kTickClearReq, 0);
  }
  return r | ResetPER_6381(port);
}

// Clears the software sums, then the lost-lock register, and last pulses bit 0 with bit 3 already
// set. Bit 0 ends clear; it is the same bit ReadCounters uses as the packet latch.
AVL6381_ErrorCode ResetPER_6381(U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorStats& s = gsAVL6381ErrorStat[port];
  s.m_LostLock = 0;
  s.m_SwCntNumPkts = s.m_SwCntPktErrors = s.m_NumPkts = s.m_PktErrors = {0, 0};
  U32 f = 0;
  AVL6381_ErrorCode r = Rd32(port, kCntrl, &f);
  f |= 1;
  r |= Wr32(port, kCntrl, f);
  if (!KnownMode(port)) return AVL6381_EC_GENERAL_FAIL;
  r |= ClearLostLock(port);
  r |= Rd32(port, kCntrl, &f);
  f |= 1U << 3;
  r |= Wr32(port, kCntrl, f);
  f |= 1;
  r |= Wr32(port, kCntrl, f);
  f &= ~1U;
  r |= Wr32(port, kCntrl, f);
  return r;
}

// Sets up the test pattern, then searches for pattern sync by measuring short runs and judging
// their error ratio. Failing to sync is not reported in the return code, which carries bus and
// mode errors; callers have to look at m_LFSR_Sync.
AVL6381_ErrorCode ResetBER_6381(U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorStats& s = gsAVL6381ErrorStat[port];
  const AVL6381_ErrorStat_Info& cfg = gsAVL6381Chip[port].m_ErrorStat_Info;
  s.m_LFSR_Sync = 0;
  s.m_LostLock = 0;
  s.m_SwCntNumBits = s.m_SwCntBitErrors = s.m_NumBits = s.m_BitErrors = {0, 0};
  U32 f = 0;
  AVL6381_ErrorCode r = Rd32(port, kCntrl, &f);
  f |= 1U << 1;
  r |= Wr32(port, kCntrl, f);
  if (!KnownMode(port)) return AVL6381_EC_GENERAL_FAIL;
  r |= ClearLostLock(port);

  r |= Rd32(port, kCntrl, &f);
  // Pattern goes to bit 5 and inversion to bit 4, each masked to one bit. Pattern 1 without
  // inversion gives 0x20.
  f &= ~(3U << 4);
  f |= (static_cast<U32>(cfg.m_BER_Test_Pattern) & 1) << 5 | (static_cast<U32>(cfg.m_BER_FB_Inversion) & 1) << 4;
  r |= Wr32(port, kCntrl, f);
  f &= ~(7U << 6);
  f |= 1U << 6;
  r |= Wr32(port, kCntrl, f);

  bool found = false;
  unsigned failures = 0;
  // Each try has a settling run of 1000 bytes, a restart, and a measuring run of 10000 bytes whose
  // counts are then held and judged.
  for (;;) {
    f |= 3U << 1;
    r |= Wr32(port, kCntrl, f);
    f &= ~(1U << 1);
    r |= Wr32(port, kCntrl, f);
    U32 bytes = 0;
    // Running out of reads here does not end the try; the measuring run below decides.
    for (unsigned i = 0; i < 200; ++i) {
      r |= Rd32(port, kByteNum, &bytes);
      if (bytes >= 1000) break;
    }
    f |= 3U << 1;
    r |= Wr32(port, kCntrl, f);
    f &= ~(3U << 1);
    r |= Wr32(port, kCntrl, f);
    unsigned reads = 0;
    bytes = 0;
    while (reads < 200) {
      r |= Rd32(port, kByteNum, &bytes);
      ++reads;
      if (bytes > 9999) break;
    }
    // The read count alone is not enough, since the 200th read may be the one that reaches the
    // limit.
    const bool exhausted = reads == 200 && bytes <= 9999;
    f &= ~(1U << 2);
    f |= 1U << 1;
    r |= Wr32(port, kCntrl, f);
    U32 errors = 0;
    r |= Rd32(port, kByteNum, &bytes);
    r |= Rd32(port, kBerErrCnt, &errors);
    if (exhausted) break;
    // Rejects a run with more than one error in ten bits. With 10000 bytes, 8000 errors pass
    // (80000 < 80000 is false) and 8001 fail. The 64-bit products keep large counts from wrapping.
    // The eleventh rejected run ends the search.
    if (U64{bytes} * 8 < U64{errors} * 10) {
      if (++failures == 11) break;
      continue;
    }
    found = true;
    break;
  }
  if (found) {
    // Both control bits are released so that counting goes on for GetBER_6381. Without sync, bit 1
    // stays set.
    f &= ~(3U << 1);
    r |= Wr32(port, kCntrl, f);
  }
  s.m_LFSR_Sync = found ? 1 : 0;
  return r;
}

// Totals are the accumulators plus the present counter values, so repeated calls give the rate
// since the last ResetBER_6381. eBERType has no effect. The rate is stored before the mode check,
// so it is delivered even along with the failure code.
AVL6381_ErrorCode GetBER_6381(U32* puiBER_x10e9, AVL6381_BER_Type eBERType, U32 port) {
  AVL6381_GUARD(port);
  (void)eBERType;
  AVL6381_ErrorStats& s = gsAVL6381ErrorStat[port];
  U64 bits = 0, errors = 0;
  AVL6381_ErrorCode r =
      ReadCounters(port, kBerErrCnt, kByteNum, 8, 1U << 1, &s.m_SwCntNumBits, &s.m_SwCntBitErrors, &bits, &errors);
  s.m_NumBits = From64(bits);
  s.m_BitErrors = From64(errors);
  s.m_BER = Rate(s.m_NumBits, s.m_BitErrors);
  *puiBER_x10e9 = s.m_BER;
  if (!KnownMode(port)) return r | AVL6381_EC_GENERAL_FAIL;
  return r | ReadLostLock(port);
}

// Packet counterpart of GetBER_6381, with scale 1 and latch bit 0. The caller's variable is
// written only in a known mode, after the lost-lock read.
AVL6381_ErrorCode AVL6381_GetPER(U32* puiPER_x10e9, U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorStats& s = gsAVL6381ErrorStat[port];
  U64 packets = 0, errors = 0;
  AVL6381_ErrorCode r = ReadCounters(port, kPacketErrCnt, kPacketNum, 1, 1U << 0, &s.m_SwCntNumPkts,
                                     &s.m_SwCntPktErrors, &packets, &errors);
  s.m_NumPkts = From64(packets);
  s.m_PktErrors = From64(errors);
  s.m_PER = Rate(s.m_NumPkts, s.m_PktErrors);
  if (!KnownMode(port)) return AVL6381_EC_GENERAL_FAIL;
  r |= ReadLostLock(port);
  *puiPER_x10e9 = s.m_PER;
  return r;
}
