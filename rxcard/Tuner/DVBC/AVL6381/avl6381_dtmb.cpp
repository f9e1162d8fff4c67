// DTMB receiver functions of the AVL6381 driver.
#include "Tuner/DVBC/AVL6381/avl6381_internal.h"

using namespace avl6381;

// Reference SNR in tenths of a dB, with the modulation as row and the code rate as column, one
// table per header mode. A 0 marks a combination without a reference, for which
// DTMB_GetSignalQuality_6381 reports quality 0.
const U32 AVL6381_Table_420[4][3] = {{15, 35, 56}, {73, 96, 130}, {0, 0, 155}, {121, 164, 187}};
const U32 AVL6381_Table_595[4][3] = {{15, 35, 71}, {73, 96, 130}, {0, 0, 159}, {122, 153, 198}};
const U32 AVL6381_Table_945[4][3] = {{14, 34, 55}, {72, 96, 130}, {0, 0, 155}, {120, 164, 190}};

namespace {

constexpr U32 kSymbolRate = 0x300;
constexpr U32 kSampleRate = 0x304;
constexpr U32 kTunerType = 0x320;  // 8-bit write; the 32-bit read carries the spectrum byte
constexpr U32 kInputFormat = 0x321;
constexpr U32 kSpectrumInvert = 0x322;
constexpr U32 kInputSelect = 0x323;
constexpr U32 kNomCarrier = 0x324;
constexpr U32 kIqCompEnable = 0x319;
constexpr U32 kEqualizerMode = 0x32B;
constexpr U32 kDmdClk = 0x338;
constexpr U32 kSdramClk = 0x33C;
constexpr U32 kFecClk = 0x384;
constexpr U32 kAdcI0Q1 = 0x4D7;
constexpr U32 kLockStatusWord = 0xA4;
constexpr U32 kFecLock = 0xA6;
constexpr U32 kModeStatus = 0xA8;
constexpr U32 kModulationStatus = 0xAC;
constexpr U32 kCarrierBin = 0xF4;
constexpr U32 kSnr = 0x11C;
constexpr U32 kDemodStatus = 0x124;
constexpr U32 kSignalStrength = 0x140;
constexpr U32 kEarlyReacq = 0x146;
constexpr U32 kCfoEstimate = 0x1600C0;
constexpr U32 kScatter = 0x2FDC00;

// Nominal carrier of the port's IF and ADC clock.
S32 NominalCarrier(U32 port) {
  // An IF above the ADC clock is folded down by one clock: 36 MHz sampled at 30 MHz appears at 6
  // MHz. An IF at or below the clock is used unchanged, so 5 MHz stays 5 MHz.
  const AVL6381_Chip& c = gsAVL6381Chip[port];
  const U32 f_if = c.m_InputSignal_Info.uiDTMBIFFreqHz;
  return c.m_ADCFrequency_Hz < f_if ? static_cast<S32>(f_if - c.m_ADCFrequency_Hz) : static_cast<S32>(f_if);
}

}  // namespace

// The clock frequencies come from the port's slot, so they must be known there before this runs.
AVL6381_ErrorCode DTMB_InitRx_6381(U32 port) {
  AVL6381_GUARD(port);
  const AVL6381_Chip& c = gsAVL6381Chip[port];
  // The defaults are loaded first; sent later, they would replace the values written below.
  AVL6381_ErrorCode r = SendRxOP_6381(OP_RX_LD_DEFAULT, port);
  r |= Wr32(port, kDmdClk, c.m_DemodFrequency_Hz);
  r |= Wr32(port, kFecClk, c.m_FECFrequency_Hz);
  r |= Wr32(port, kSdramClk, c.m_SDRAMFrequency_Hz);
  r |= Wr32(port, kSampleRate, c.m_ADCFrequency_Hz);
  r |= Wr8(port, kInputFormat, 1);
  r |= Wr8(port, kInputSelect, 1);
  r |= Wr8(port, kIqCompEnable, 0);
  r |= Wr8(port, kEqualizerMode, 1);
  // Clears the byte DTMB_GetLockStatus_6381 reads, so no earlier lock is reported.
  r |= Wr8(port, kFecLock, 0);
  r |= DTMB_SetSpectrumPola_6381(SPECTRUM_NORMAL, port);
  return r;
}

// Has to follow DTMB_InitRx_6381, which writes a nominal carrier of its own and would overwrite
// the 0 set for baseband input.
AVL6381_ErrorCode DTMB_InitADC_6381(U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = AVL6381_EC_OK;
  switch (gsAVL6381Chip[port].m_InputSignal_Info.ueDTMBInputPath) {
    case ADC_IF_I:
      r |= Wr8(port, kTunerType, 0);
      r |= Wr8(port, kAdcI0Q1, 0);
      break;
    case ADC_IF_Q:
      r |= Wr8(port, kTunerType, 0);
      r |= Wr8(port, kAdcI0Q1, 1);
      break;
    case ADC_BB_IQ:
      r |= Wr8(port, kTunerType, 1);
      // Baseband input has no intermediate frequency to remove, so the carrier is 0.
      r |= Wr32(port, kNomCarrier, 0);
      break;
  }
  // Sent last, once the input selection is in the registers.
  return r | SendRxOP_6381(OP_RX_INIT_ADC, port);
}

AVL6381_ErrorCode DTMB_AutoLockChannel_6381(U32 port) {
  AVL6381_GUARD(port);
  // The parameters are taken from the received TPS and the header mode is left open, which cancels
  // what a manual lock has set.
  AVL6381_ErrorCode r = Wr8(port, kGetConfigFromTps, 1);
  r |= Wr8(port, kDtmbFixedHeader, 0);
  r |= Wr32(port, kDtmbDemodLockStatus, 0);
  return r | SendRxOP_6381(OP_RX_ACQUIRE, port);
}

AVL6381_ErrorCode DTMB_Halt_6381(U32 port) {
  AVL6381_GUARD(port);
  U32 w = 0;
  AVL6381_ErrorCode r = Rd32(port, kLockStatusWord, &w);
  // Only bit 8 is cleared and the other bits are written back as read. Words travel with the
  // highest byte at the lowest address, so bit 8 of the word at 0xA4 is the lowest bit of byte
  // 0xA6, the lock byte.
  return r | Wr32(port, kLockStatusWord, w & ~(1U << 8));
}

// A failed read leaves the status at 0, which looks like a halt, so callers must test the result
// before the level, as AVL6381_AutoLock does.
AVL6381_ErrorCode DTMB_GetRunningLevel_6381(AVL6381_RunningLevel* pRunningLevel, U32 port) {
  AVL6381_GUARD(port);
  U8 b = 0;
  const AVL6381_ErrorCode r = Rd8(port, kDemodStatus, &b);
  *pRunningLevel = b != 0 ? AVL6381_RL_NORMAL : AVL6381_RL_HALT;
  return r;
}

AVL6381_ErrorCode DTMB_GetLockStatus_6381(U32* puiLockStatus, U32 port) {
  AVL6381_GUARD(port);
  U8 b = 0;
  const AVL6381_ErrorCode r = Rd8(port, kFecLock, &b);
  *puiLockStatus = b;
  return r;
}

// Up to three early reacquisitions still count as signal: 3 gives 0 and 4 gives 1.
AVL6381_ErrorCode DTMB_NoSignalDetection_6381(U32* puiNoSignal, U32 port) {
  AVL6381_GUARD(port);
  U16 n = 0;
  const AVL6381_ErrorCode r = Rd16(port, kEarlyReacq, &n);
  *puiNoSignal = n > 3 ? 1 : 0;
  return r;
}

AVL6381_ErrorCode DTMB_GetSNR_6381(U32* puiSNR_db, U32 port) {
  AVL6381_GUARD(port);
  U16 s = 0;
  const AVL6381_ErrorCode r = Rd16(port, kSnr, &s);
  *puiSNR_db = s;
  return r;
}

AVL6381_ErrorCode DTMB_GetSignalLevel_6381(U32* puiSignalLevel, U32 port) {
  AVL6381_GUARD(port);
  U32 w = 0;
  const AVL6381_ErrorCode r = Rd32(port, kSignalStrength, &w);
  // The strength is a signed 26-bit number. Adding half the range turns it into an offset value
  // and the shift keeps the upper 16 bits: the lowest input 0x2000000 gives 0, 0 gives 32768 and
  // -1 gives 32767. After a failed read the output stays as it was.
  if (r == AVL6381_EC_OK) *puiSignalLevel = ((w + 0x2000000) & 0x3FFFFFF) >> 10;
  return r;
}

AVL6381_ErrorCode DTMB_GetSignalInfo_6381(AVL_DTMB_SignalInfo* pSignalInfo, U32 port) {
  AVL6381_GUARD(port);
  // A failed read leaves its word at 0, never an unset value.
  U32 mode = 0, modulation = 0;
  // Each byte of the word holds one field, with header mode lowest, then code rate, carrier mode
  // and interleave mode. For example 0x01000201 means header 1, code rate 2, carrier 0 and
  // interleave 1.
  AVL6381_ErrorCode r = Rd32(port, kModeStatus, &mode);
  r |= Rd32(port, kModulationStatus, &modulation);
  pSignalInfo->m_HeaderMode = static_cast<AVL_DTMB_HeaderMode>(mode & 3);
  pSignalInfo->m_CodeRate = static_cast<AVL_DTMB_CodeRate>((mode >> 8) & 3);
  pSignalInfo->m_CarrierMode = static_cast<AVL_DTMB_CarrierMode>((mode >> 16) & 1);
  pSignalInfo->m_InterleaveMode = static_cast<AVL_DTMB_InterleaveMode>((mode >> 24) & 1);
  pSignalInfo->m_Modulation = static_cast<AVL_DTMB_ModulationMode>(modulation & 3);
  pSignalInfo->m_MappingMode = static_cast<AVL_DTMB_MappingMode>((modulation >> 8) & 1);
  return r;
}

AVL6381_ErrorCode DTMB_GetCarrierFreqOffset_6381(S32* piFreqOffsetHz, U32 port) {
  AVL6381_GUARD(port);
  // Failed reads leave their words at 0.
  U32 sample_rate = 0, estimate = 0, bin = 0;
  AVL6381_ErrorCode r = Rd32(port, kSampleRate, &sample_rate);
  r |= Rd32(port, kCfoEstimate, &estimate);
  // Shifting up by two drops the top two bits, and shifting back copies bit 29 into them, so
  // 0x3FFFFFFF becomes -1.
  const S32 e = static_cast<S32>(estimate << 2) >> 2;  // low 30 bits, signed
  // The rate is taken in units of 10 kHz so that it fits 16 bits; this holds up to about 327 MHz.
  const S16 s = static_cast<S16>(sample_rate / 10000);
  const S64 p1 = S64{e} * s;
  const S32 t = static_cast<S32>(p1 >> 9);
  // Both steps together give e * sample rate / 2^30, because 10000 is 625 * 16. With 30 MHz and e
  // = 2^20, s is 3000, t is 6144000 and t2 is 29296 Hz. Splitting the shift keeps the intermediate
  // values in range.
  const S64 p2 = S64{t} * 625;
  const S32 t2 = static_cast<S32>(p2 >> 17);
  r |= Rd32(port, kCarrierBin, &bin);
  *piFreqOffsetHz = t2 - static_cast<S32>(bin);
  return r;
}

// With an IF in use, inversion shows in the sign of the carrier, so the register is compared with
// the nominal value. With an IF of 0 both signs would look alike, and the spectrum byte is read
// instead.
AVL6381_ErrorCode DTMB_GetSpectrumInversion_6381(AVL6381_SpectrumInversion* pSpectrumInversion, U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r;
  if (gsAVL6381Chip[port].m_InputSignal_Info.uiDTMBIFFreqHz != 0) {
    U32 carrier = 0;
    r = Rd32(port, kNomCarrier, &carrier);
    *pSpectrumInversion = static_cast<S32>(carrier) == NominalCarrier(port) ? SPECTRUM_NORMAL : SPECTRUM_INVERTED;
  } else {
    U32 w = 0;
    r = Rd32(port, kTunerType, &w);
    *pSpectrumInversion = (w >> 8) & 1 ? SPECTRUM_INVERTED : SPECTRUM_NORMAL;
  }
  return r;
}

// Inversion is made by negating the nominal carrier while the spectrum byte stays 0. At 6 MHz the
// register receives -6000000 in two's complement. An unknown setting writes nothing and still
// returns success.
AVL6381_ErrorCode DTMB_SetSpectrumPola_6381(AVL6381_SpectrumInversion enumSpectrumPola, U32 port) {
  AVL6381_GUARD(port);
  const S32 c = NominalCarrier(port);
  U8 spectrum;
  S32 carrier;
  switch (enumSpectrumPola) {
    case SPECTRUM_NORMAL: spectrum = 0; carrier = c; break;
    case SPECTRUM_INVERTED: spectrum = 0; carrier = -c; break;
    case SPECTRUM_AUTO: spectrum = 2; carrier = c; break;
    default: return AVL6381_EC_OK;
  }
  AVL6381_ErrorCode r = Wr8(port, kSpectrumInvert, spectrum);
  return r | Wr32(port, kNomCarrier, static_cast<U32>(carrier));
}

AVL6381_ErrorCode DTMB_GetSignalQuality_6381(U32* puiQuality, S32 iNormalization_Factor, U32 port) {
  AVL6381_GUARD(port);
  // A factor outside 4 to 6 is replaced by 4. A larger factor raises the quality figure for the
  // same SNR.
  const S32 f = (iNormalization_Factor < 4 || iNormalization_Factor > 6) ? 4 : iNormalization_Factor;
  U32 snr = 0;
  AVL6381_ErrorCode r = DTMB_GetSNR_6381(&snr, port);
  if (r != AVL6381_EC_OK) {
    *puiQuality = 0;
    return r;
  }
  AVL_DTMB_SignalInfo info{};
  r = DTMB_GetSignalInfo_6381(&info, port);
  if (r != AVL6381_EC_OK) {
    *puiQuality = 0;
    return r;
  }
  U32 t = 0;
  if (info.m_MappingMode == RX_NR_ON) {
    // With NR mapping one reference of 2.5 dB holds for all header modes and code rates.
    t = 25;
  } else {
    const U32(*table)[3] = info.m_HeaderMode == RX_PN420   ? AVL6381_Table_420
                           : info.m_HeaderMode == RX_PN595 ? AVL6381_Table_595
                           : info.m_HeaderMode == RX_PN945 ? AVL6381_Table_945
                                                           : nullptr;
    // The two-bit code rate field can read 3, one past the last column, so the indices are checked
    // before the lookup. An unknown header mode leaves no table and t stays 0.
    if (table != nullptr && info.m_Modulation <= RX_DTMB_64QAM && info.m_CodeRate <= RX_FEC_4_5)
      t = table[info.m_Modulation][info.m_CodeRate];
  }
  // This also protects the division below, since t = 0 would make the divisor 0.
  if (t == 0 || snr == 0) {
    *puiQuality = 0;
    return r;
  }
  // The SNR is in hundredths of a dB and t in tenths, hence the 10 * t. For t = 130 and f = 4, w
  // is 100: an SNR of 1300 gives 400 / 10 = 40, and 1900 gives 100. The smallest reference, 14,
  // gives w = 28 and a divisor of 2.
  const S32 w = 2 * t > 99 ? 100 : static_cast<S32>(2 * t);
  S32 q = (static_cast<S32>(snr) - 10 * static_cast<S32>(t) + f * w) / (w / 10);
  if (q < 0) q = 0;
  if (q > 100) q = 100;
  *puiQuality = static_cast<U32>(q);
  return r;
}

// On entry *puiSize is the number of words wanted and on return the number delivered, at most 256,
// or 0 after a failed read. The buffer must hold that many 32-bit words.
AVL6381_ErrorCode DTMB_GetScatterData_6381(U32* puiIQ_Data, U16* puiSize, U32 port) {
  AVL6381_GUARD(port);
  U16 n = *puiSize > 256 ? 256 : *puiSize;
  auto* bytes = reinterpret_cast<U8*>(puiIQ_Data);
  const AVL6381_ErrorCode r = I2C_Read_6381(port, Addr(port), kScatter, bytes, static_cast<U16>(4 * n));
  if (r != AVL6381_EC_OK) {
    *puiSize = 0;
    return r;
  }
  // The raw bytes are converted in place: each word is built from its own four bytes before it
  // replaces them.
  for (U16 i = 0; i < n; ++i) puiIQ_Data[i] = DeChunk32_6381(bytes + 4 * i);
  *puiSize = n;
  return r;
}

AVL6381_ErrorCode DTMB_SetSymbolRate_6381(U32 uiSymbolRateHz, U32 port) {
  AVL6381_GUARD(port);
  // Remembered for AVL6381_Wakeup, even if the register write fails.
  guiDTMBSymbolRateSps[port] = uiSymbolRateHz;
  return Wr32(port, kSymbolRate, uiSymbolRateHz);
}
