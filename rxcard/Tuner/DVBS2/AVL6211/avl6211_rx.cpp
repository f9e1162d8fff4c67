// AVL6211 receiver functions: clocks, channel lock, status values, MPEG output settings.
#include "Tuner/DVBS2/AVL6211/avl6211.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// Gate for operations that need the demodulator firmware mode. False covers two cases that *r
// tells apart: the mode could not be read (the read's own error) or another mode is active
// (GeneralFail). On true, *r is AVL_DVBSx_EC_OK, so callers can go on OR-ing results into it.
bool InDemodMode(U32 port, AVL_DVBSx_Chip* chip, AVL_DVBSx_ErrorCode* r) {
  // Starts as a mode other than Demod, so the variable cannot pass the test below by its initial
  // value.
  AVL_DVBSx_FunctionalMode mode = AVL_DVBSx_FunctMode_BlindScan;
  *r = AVL_DVBSx_IBase_GetFunctionalMode(port, &mode, chip);
  if (*r != AVL_DVBSx_EC_OK) return false;
  if (mode != AVL_DVBSx_FunctMode_Demod) {
    *r = AVL_DVBSx_EC_GeneralFail;
    return false;
  }
  return true;
}

// errors × 10^9 / total, 0 when either is 0 or the ratio does not fit.
U32 RatioE9(U32 errors, U32 total) {
  if (errors == 0 || total == 0) return 0;
  // The product needs 64 bits: 5 errors already give 5,000,000,000, more than a U32 holds. As an
  // example, 25 errors in 1,000,000 give 25 × 10^9 / 10^6 = 25000, which is a ratio of 2.5 ×
  // 10^-5.
  AVL_uint64 product;
  Multiply32(&product, errors, 1000000000u);
  // The divisor is the first argument; total is widened to 64 bits with a high word of 0.
  return Divide64(AVL_uint64{0, total}, product);
}

// Reads an error counter and its total under one lock, so no other holder of the port lock can
// reset them between the two reads. *out is left as it was when either read fails.
AVL_DVBSx_ErrorCode ReadRatio(U32 port, AVL_DVBSx_Chip* chip, U32 err_addr, U32 total_addr, U32* out) {
  Guard lock(AVL_DVBSx_PortLock(port));
  U32 errors = 0, total = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(port, chip, err_addr, &errors);
  r |= AVL_DVBSx_II2C_Read32(port, chip, total_addr, &total);
  if (r == AVL_DVBSx_EC_OK) *out = RatioE9(errors, total);
  return r;
}

// Replaces only the bits chosen by mask in the MPEG configuration word, which several settings
// share. The lock spans read and write, since a change made by another thread in between would be
// lost. With v = 0xB, mask = 0xC and bits = 0x4 the result is 0x3 | 0x4 = 0x7.
AVL_DVBSx_ErrorCode SetConfigBits(U32 port, AVL_DVBSx_Chip* chip, U16 mask, U16 bits) {
  Guard lock(AVL_DVBSx_PortLock(port));
  U16 v = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read16(port, chip, rp_mpeg_config_addr, &v);
  v = static_cast<U16>((v & ~mask) | (bits & mask));
  r |= AVL_DVBSx_II2C_Write16(port, chip, rp_mpeg_config_addr, v);
  return r;
}

}  // namespace

// Loads the receiver's clock values from the chip record, whose frequency fields must be filled in
// beforehand. They go out in units of 10 kHz despite the MHz in the register names, so 13500 would
// mean 135 MHz. The MPEG clock is read back later as the reference for the manual output clock.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_Initialize(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, 0x2642, 0);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, 0x263E, 0);
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_int_dmd_clk_MHz_addr, pAVLChip->m_DemodFrequency_10kHz);
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_int_fec_clk_MHz_addr, pAVLChip->m_FecFrequency_10kHz);
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_int_mpeg_clk_MHz_addr, pAVLChip->m_MpegFrequency_10kHz);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_format_addr, 1);
  return r;
}

// Changes only the caller's channel record and touches no hardware, so it has an effect only if
// called before AVL_DVBSx_IRx_LockChannel reads the flags. Modes other than ADAPTIVE clear the
// bit.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetChannelLockMode(AVL_DVBSx_Channel* psChannel,
                                                     AVL_DVBSx_LockMode enumChannelLockMode) {
  if (enumChannelLockMode == AVL_DVBSx_LOCK_MODE_ADAPTIVE)
    psChannel->m_Flags |= CI_FLAG_LOCK_MODE_BIT_MASK;
  else
    psChannel->m_Flags &= ~U32{CI_FLAG_LOCK_MODE_BIT_MASK};
  return AVL_DVBSx_EC_OK;
}

// Like the lock mode, this is just a flag in the channel record; a nonzero uiEnable of whatever
// size sets it.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetAdaptivePowerSaveMode(AVL_DVBSx_Channel* psChannel, U16 uiEnable) {
  if (uiEnable != 0)
    psChannel->m_Flags |= CI_FLAG_ADAPTIVE_POWER_SAVE_BIT_MASK;
  else
    psChannel->m_Flags &= ~U32{CI_FLAG_ADAPTIVE_POWER_SAVE_BIT_MASK};
  return AVL_DVBSx_EC_OK;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetFreqSweepRange(U32 uiPort, U16 uiFreqSweepRange_10kHz, AVL_DVBSx_Chip* pAVLChip) {
  // The limit is 500 × 10 kHz = 5 MHz. A larger request such as 700 is cut to 500 without an
  // error.
  const U16 range = uiFreqSweepRange_10kHz > 500 ? 500 : uiFreqSweepRange_10kHz;
  return AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_int_carrier_freq_half_range_MHz_addr, range);
}

// Writes the whole channel setup, sends the start command and waits for that command's status. The
// result speaks for the register writes and the command; the FEC lock itself is read with
// AVL_DVBSx_IRx_GetLockStatus.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_LockChannel(U32 uiPort, const AVL_DVBSx_Channel* psChannel,
                                              AVL_DVBSx_Chip* pAVLChip) {
  // Held through the polling at the end too, so other users of this port wait until the command
  // finishes or the tries run out. The mutex is recursive, so functions called from here may take
  // it again on this thread.
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_EC_OK;
  if (!InDemodMode(uiPort, pAVLChip, &r)) return r;
  const U32 flags = psChannel->m_Flags;
  const U32 rate = psChannel->m_uiSymbolRate_Hz;

  if (flags & CI_FLAG_LOCK_MODE_BIT_MASK) {
    r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_lock_mode_addr, 1);
    // Converts Hz to units of 10 kHz, so the sweep range follows the symbol rate: 2,000,000 gives
    // 200, or 2 MHz. From 5,000,000 up it stays at 500. The comparison comes before the narrowing
    // cast, so a very high rate cannot wrap in 16 bits.
    const U16 range = rate > 4999999 ? 500 : static_cast<U16>(rate / 10000);
    r |= AVL_DVBSx_IRx_SetFreqSweepRange(uiPort, range, pAVLChip);
  } else {
    // The sweep range is not written in this branch, so one set earlier through
    // AVL_DVBSx_IRx_SetFreqSweepRange still counts. The adaptive branch overwrites it.
    r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_lock_mode_addr, 0);
  }
  // Written as masked, without a shift, unlike the fields extracted below.
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_specinv_addr, flags & CI_FLAG_IQ_BIT_MASK);

  U16 standard = static_cast<U16>((flags & CI_FLAG_DVBS2_BIT_MASK) >> CI_FLAG_DVBS2_BIT);
  const U16 automatic_iq = static_cast<U16>((flags & CI_FLAG_IQ_AUTO_BIT_MASK) >> CI_FLAG_IQ_AUTO_BIT);
  const U16 manual = static_cast<U16>((flags & CI_FLAG_MANUAL_LOCK_MODE_BIT_MASK) >> CI_FLAG_MANUAL_LOCK_MODE_BIT);
  if (manual == CI_FLAG_AUTO_LOCK_MODE) {
    // In automatic mode the requested standard is kept only if it is defined and the IQ setting is
    // fixed as well. DVB-S2 with automatic IQ therefore also sends 0x14 as the decode mode.
    if (standard == CI_FLAG_DVBS2_UNDEF || automatic_iq == CI_FLAG_IQ_AUTO_BIT_AUTO) standard = 0x14;
  } else {
    // Manual lock does not search, so code rate and modulation must come from the flags and fit
    // the standard. A value out of range returns before the start command is sent, though the lock
    // mode and inversion registers written above keep their new values.
    const U32 code_rate = (flags & CI_FLAG_CODERATE_BIT_MASK) >> CI_FLAG_CODERATE_BIT;
    const U32 modulation = (flags & CI_FLAG_MODULATION_BIT_MASK) >> CI_FLAG_MODULATION_BIT;
    if (standard == CI_FLAG_DVBS) {
      if (code_rate > RX_DVBS_7_8) return static_cast<AVL_DVBSx_ErrorCode>(r | AVL_DVBSx_EC_GeneralFail);
      r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_fec_coderate_addr, code_rate);
    } else if (standard == CI_FLAG_DVBS2) {
      // The code rate needs a lower bound here because the DVB-S2 rates do not begin the shared
      // enumeration; a DVB-S rate below RX_DVBS2_1_4 is refused.
      if (code_rate < RX_DVBS2_1_4 || code_rate > RX_DVBS2_9_10 || modulation > AVL_DVBSx_MM_32APSK)
        return static_cast<AVL_DVBSx_ErrorCode>(r | AVL_DVBSx_EC_GeneralFail);
      r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_s2_coderate, static_cast<U16>(code_rate));
      r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_s2_modulation, static_cast<U16>(modulation));
    } else {
      // An undefined standard is acceptable only in automatic mode; here it would leave no way to
      // choose the code rate registers.
      return static_cast<AVL_DVBSx_ErrorCode>(r | AVL_DVBSx_EC_GeneralFail);
    }
  }
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_fec_bypass_coderate_addr, manual);
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_decode_mode_addr, standard);
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_iq_mode_addr, automatic_iq);
  // The rate goes out in Hz, straight from m_uiSymbolRate_Hz, whatever the register name suggests.
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_int_sym_rate_MHz_addr, rate);
  // Must follow the register writes, because it starts the receiver on the settings they hold.
  r |= AVL_DVBSx_IBase_SendRxOP(uiPort, OP_RX_INIT_GO, pAVLChip);
  // Errors gathered so far have to leave here, since the polling loop assigns r afresh.
  if (r != AVL_DVBSx_EC_OK) return r;
  // Asks at most 201 times with 200 pauses between. The last status is returned as it is, so a
  // command that never completes ends in its own status code, not in an endless wait.
  for (int ask = 1;; ++ask) {
    r = AVL_DVBSx_IBase_GetRxOPStatus(uiPort, pAVLChip);
    if (r == AVL_DVBSx_EC_OK || ask == 201) return r;
    AVL_DVBSx_IBSP_Delay(1);
  }
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetLockStatus(U32 uiPort, U16* puiLockStatus, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Read16(uiPort, pAVLChip, rs_fec_lock_addr, puiLockStatus);
}

// Sends the counter reset and returns without polling for its completion, unlike
// AVL_DVBSx_IRx_LockChannel.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_ResetErrorStat(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_EC_OK;
  if (!InDemodMode(uiPort, pAVLChip, &r)) return r;
  return AVL_DVBSx_IBase_SendRxOP(uiPort, OP_RX_RESET_BERPER, pAVLChip);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetRFOffset(U32 uiPort, S16* piRFOffset_100kHz, AVL_DVBSx_Chip* pAVLChip) {
  U16 v = 0;
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read16(uiPort, pAVLChip, rs_int_carrier_freq_100kHz_addr, &v);
  // The register holds a signed number in 16 bits: 0xFFF6 becomes -10, an offset of -1 MHz.
  if (r == AVL_DVBSx_EC_OK) *piRFOffset_100kHz = static_cast<S16>(v);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetSignalLevel(U32 uiPort, U16* puiRFSignalLevel, AVL_DVBSx_Chip* pAVLChip) {
  U32 v = 0;
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rx_aagc_gain, &v);
  // Adding 0x800000 within 24 bits turns a signed gain into an unsigned scale that rises steadily,
  // and the shift keeps its top 16 bits. Thus 0x800000 gives 0, 0 gives 0x8000 and 0x7FFFFF gives
  // 0xFFFF.
  if (r == AVL_DVBSx_EC_OK) *puiRFSignalLevel = static_cast<U16>(((v + 0x800000u) & 0xFFFFFFu) >> 8);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetSNR(U32 uiPort, U32* puiSNR_db, AVL_DVBSx_Chip* pAVLChip) {
  U32 v = 0;
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rs_int_SNR_dB_addr, &v);
  // A reading above 10000 is reported as 0 while the result stays OK, so a 0 need not be a
  // measured value.
  if (r == AVL_DVBSx_EC_OK) *puiSNR_db = v > 10000 ? 0 : v;
  return r;
}

// The fields are assigned even when a read fails, so the return code must be checked before they
// are used.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetSignalInfo(U32 uiPort, AVL_DVBSx_SignalInfo* pSignalInfo,
                                                AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  U32 pilot = 0, code_rate = 0, modulation = 0, rolloff = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rs_pilot_addr, &pilot);
  r |= AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rs_code_rate_addr, &code_rate);
  r |= AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rs_modulation_addr, &modulation);
  r |= AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rx_Rolloff_addr, &rolloff);
  pSignalInfo->m_pilot = static_cast<AVL_DVBSx_Pilot>(pilot);
  pSignalInfo->m_coderate = static_cast<AVL_DVBSx_FecRate>(code_rate);
  pSignalInfo->m_modulation = static_cast<AVL_DVBSx_ModulationMode>(modulation);
  // The roll-off code sits in bits 22 and 23 of a wider register: 0x00800000 gives 2.
  pSignalInfo->m_rolloff = static_cast<AVL_DVBSx_RollOff>((rolloff >> 22) & 3u);
  return r;
}

// Packet errors per packet in units of 10^-9, so 1,000,000 means one bad packet in a thousand. A
// result of 0 may also mean that no packets have been counted yet.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetPER(U32 uiPort, U32* puiPER, AVL_DVBSx_Chip* pAVLChip) {
  return ReadRatio(uiPort, pAVLChip, rc_pkt_err_count_addr, rc_pkt_count_addr, puiPER);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetRSError(U32 uiPort, U32* puiRSErr, AVL_DVBSx_Chip* pAVLChip) {
  return ReadRatio(uiPort, pAVLChip, rs_total_uncorrected_words_addr, rs_total_words_addr, puiRSErr);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetBER(U32 uiPort, U32* puiBER, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rp_uint_BER_addr, puiBER);
}

// Puts an all-ones marker in the result register. AVL_DVBSx_IRx_GetDVBSBER takes that marker as no
// measurement yet.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_ResetDVBSBER(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_dvbs_ber_addr, 0xFFFFFFFFu);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetDVBSBER(U32 uiPort, U32* puiBER, AVL_DVBSx_Chip* pAVLChip) {
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rc_dvbs_ber_addr, puiBER);
  // *puiBER is looked at only after a successful read. While the marker still stands the call
  // fails, and the caller's variable holds 0xFFFFFFFF, which is not an error rate.
  if (r == AVL_DVBSx_EC_OK && *puiBER == 0xFFFFFFFFu) r |= AVL_DVBSx_EC_GeneralFail;
  return r;
}

// The raw count, from the same register that AVL_DVBSx_IRx_GetPER uses as its numerator.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetErrPacket(U32 uiPort, U32* puiErrPacket, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rc_pkt_err_count_addr, puiErrPacket);
}

// *puiSize goes in as the room in pucBuff, counted in entries of two bytes, and comes out as the
// number of entries requested from the chip. The buffer must hold 2 × *puiSize bytes.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetScatterData(U32 uiPort, U8* pucBuff, U16* puiSize, AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  U16 ready = 0, count = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read16(uiPort, pAVLChip, rs_ScatterData_rdy_addr, &ready);
  r |= AVL_DVBSx_II2C_Read16(uiPort, pAVLChip, scatter_data_addr, &count);
  // Failed reads and data not yet ready both come back as Running, with *puiSize and the buffer
  // untouched.
  if (r != AVL_DVBSx_EC_OK || ready == 0) return AVL_DVBSx_EC_Running;
  // Takes the smaller of room and supply: with room for 100 and 128 available, 100 entries or 200
  // bytes are read and the other 28 are dropped.
  const U16 n = *puiSize < count ? *puiSize : count;
  *puiSize = n;
  // The entries begin right after the 16-bit count at scatter_data_addr.
  r = AVL_DVBSx_II2C_Read(uiPort, pAVLChip, scatter_data_addr + 2, pucBuff, static_cast<U16>(2 * n));
  // Clearing the flag comes after the copy, as it gives the block up; later calls return Running
  // until the flag is set again.
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rs_ScatterData_rdy_addr, 0);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetIQ_Imbalance(U32 uiPort, S16* piAmplitude, S16* piPhase,
                                                  AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  U16 a = 0, p = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read16(uiPort, pAVLChip, rp_amp_imb_addr, &a);
  r |= AVL_DVBSx_II2C_Read16(uiPort, pAVLChip, rp_phase_imb_addr, &p);
  *piAmplitude = static_cast<S16>(a);
  *piPhase = static_cast<S16>(p);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetIQ_Swap(U32 uiPort, U16* puiIQSwap, AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  U32 inv = 0, swap = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rc_specinv_addr, &inv);
  r |= AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rc_eq_out_iq_swap_addr, &swap);
  // Two inversions cancel out: 1 and 1 give 0, while 1 and 0 give 1.
  if (r == AVL_DVBSx_EC_OK) *puiIQSwap = static_cast<U16>(inv ^ swap);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetDeviceID(U32 uiPort, U32* puiDeviceID, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rs_cust_chip_id_addr, puiDeviceID);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetRFAGCPola(U32 uiPort, AVL_DVBSx_RfagcPola enumAGCPola, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_rfagc_pol_addr, static_cast<U32>(enumAGCPola));
}

// Sets the AGC reference before enabling the output, so the pin does not begin to drive from an
// older reference. AVL_DVBSx_IRx_ReleaseRFAGC turns off the output only and leaves the reference
// in place.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_DriveRFAGC(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_aagc_ref_addr, 48);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_rfagc_tri_enb, 1);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_ReleaseRFAGC(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_rfagc_tri_enb, 0);
}

// The serial or parallel choice made here is not read back elsewhere in these functions. Callers
// must pass the same mode to AVL_DVBSx_IRx_SetMpegBitOrder and
// AVL_DVBSx_IRx_EnableMpegManualClockFrequency.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegMode(U32 uiPort, const AVL_DVBSx_MpegInfo* pMpegMode,
                                              AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  AVL_DVBSx_ErrorCode r =
      AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_mpeg_mode_addr, static_cast<U32>(pMpegMode->m_MpegFormat));
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_mpeg_serial_addr, static_cast<U16>(pMpegMode->m_MpegMode));
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_mpeg_posedge_addr,
                              static_cast<U16>(pMpegMode->m_MpegClockPolarity));
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegSerialPin(U32 uiPort, AVL_DVBSx_MpegSerialPin enumSerialPin,
                                                   AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_outpin_sel_addr, static_cast<U32>(enumSerialPin));
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegValidPolarity(U32 uiPort, AVL_DVBSx_MpegValidPolarity enumValidPolarity,
                                                       AVL_DVBSx_Chip* pAVLChip) {
  // Bit 0 of the shared word; bit 1 belongs to the bit order, bits 2 and 3 to the error
  // polarities.
  return SetConfigBits(uiPort, pAVLChip, 0x1, static_cast<U16>(enumValidPolarity & 1));
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegErrorPolarity(U32 uiPort, AVL_DVBSx_MpegErrorPolarity enumErrorLockPolarity,
                                                       AVL_DVBSx_MpegErrorPolarity enumErrorUnlockPolarity,
                                                       AVL_DVBSx_Chip* pAVLChip) {
  // Polarity while locked goes to bit 2 and while unlocked to bit 3: 1 and 0 give 0x4, 0 and 1
  // give 0x8. Both are replaced in one write.
  const U16 bits = static_cast<U16>(((enumErrorLockPolarity & 1) << 2) | ((enumErrorUnlockPolarity & 1) << 3));
  return SetConfigBits(uiPort, pAVLChip, 0xC, bits);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegBitOrder(U32 uiPort, AVL_DVBSx_MpegMode mode, AVL_DVBSx_MpegBitOrder order,
                                                  AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  U16 v = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read16(uiPort, pAVLChip, rp_mpeg_config_addr, &v);
  // Bit 1 is cleared in both modes, so an order set for parallel output does not linger after a
  // change to serial. Serial order has its own register; parallel order goes back into this bit.
  v = static_cast<U16>(v & ~0x2u);
  if (mode == AVL_DVBSx_MPM_Serial)
    AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_mpeg_seri_seq_addr, static_cast<U32>(order));
  else
    v = static_cast<U16>(v | ((order & 1) << 1));
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rp_mpeg_config_addr, v);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_DriveMpegOutput(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_mpeg_bus_tri_enb, 1);
}
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_ReleaseMpegOutput(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_mpeg_bus_tri_enb, 0);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_EnableMpegPersistentClockMode(U32 uiPort, U16 uiMpegDataClkFreq_10kHz,
                                                                AVL_DVBSx_Chip* pAVLChip) {
  // The top bit switches the mode on and the lower 15 hold the frequency, so 9000 (90 MHz, 0x2328)
  // is sent as 0xA328. The mask keeps the frequency from spilling into the switch bit.
  return AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_mpeg_continuous_mode_control_addr,
                                static_cast<U16>(0x8000 | (uiMpegDataClkFreq_10kHz & 0x7FFF)));
}
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_DisableMpegPersistentClockMode(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  return AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_mpeg_continuous_mode_control_addr, 0);
}

// Sets the output clock as a fraction of the MPEG clock. AVL_DVBSx_IRx_Initialize must have
// written that clock, since it is read back here as the denominator. Both sides are in units of 10
// kHz, so no conversion is needed.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_EnableMpegManualClockFrequency(U32 uiPort, U16 uiMpegDataClkFreq_10kHz,
                                                                 AVL_DVBSx_MpegMode enumMpegMode,
                                                                 AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  U32 control = 0;
  U16 reference = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rc_mpeg_bus_cntrl_addr, &control);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_mpeg_bus_cntrl_addr, control | 0x800u);
  r |= AVL_DVBSx_II2C_Read16(uiPort, pAVLChip, rc_int_mpeg_clk_MHz_addr, &reference);
  // With 9000 requested and a reference of 18000 the fraction is 18000 / 18000.
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_cntns_pkt_para_rate_frac_n_addr, 2u * uiMpegDataClkFreq_10kHz);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_cntns_pkt_para_rate_frac_d_addr, reference);
  if (enumMpegMode == AVL_DVBSx_MPM_Serial) {
    // The integer division comes first, so the frequency is rounded down to a multiple of 8 before
    // doubling: 9001 gives 1125 × 16 = 18000, not 18002.
    r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_pkt_seri_rate_frac_n_addr, (uiMpegDataClkFreq_10kHz / 8u) * 16u);
    r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_pkt_seri_rate_frac_d_addr, reference);
  }
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_DisableMpegManualClockFrequency(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  U32 control = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, rc_mpeg_bus_cntrl_addr, &control);
  // Clears just the manual clock bit; the fractions written earlier remain in their registers.
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_mpeg_bus_cntrl_addr, control & ~0x800u);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegPulldown(U32 uiPort, AVL_DVBSx_MpegPulldown enumPulldown,
                                                  AVL_DVBSx_Chip* pAVLChip) {
  // Sets or clears all twelve low bits together, so single lines cannot be chosen through this
  // call.
  return AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, rc_mpeg_bus_pe,
                                enumPulldown == AVL_DVBSx_MPPD_Enable ? 0xFFFu : 0u);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetDishPointingMode(U32 uiPort, U8 ucMode, AVL_DVBSx_Chip* pAVLChip) {
  Guard lock(AVL_DVBSx_PortLock(uiPort));
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_EC_OK;
  if (!InDemodMode(uiPort, pAVLChip, &r)) return r;
  // Only the value 1 turns the mode on; 2 or another nonzero value turns it off.
  const bool on = ucMode == 1;
  // Gain and mode change as a pair. Switching off writes the fixed value 10, not whatever gain was
  // in use before.
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_aagc_acq_gain_addr, on ? 12 : 10);
  r |= AVL_DVBSx_II2C_Write16(uiPort, pAVLChip, rc_dishpoint_mode_addr, on ? 1 : 0);
  return r;
}
