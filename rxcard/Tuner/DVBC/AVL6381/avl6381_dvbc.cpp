// DVB-C receiver functions of the AVL6381 driver.
#include "Tuner/DVBC/AVL6381/avl6381_internal.h"

using namespace avl6381;

// Reference SNR per constellation in hundredths of a dB, the unit of the SNR register, so 2300 is
// 23 dB.
const AVL6381_DVBC_SQI_CN_Table_Element AVL6381_DVBC_CN_Table[5] = {
    {RX_DVBC_16QAM, 1700}, {RX_DVBC_32QAM, 1980}, {RX_DVBC_64QAM, 2300}, {RX_DVBC_128QAM, 2600}, {RX_DVBC_256QAM, 2920}};

namespace {

constexpr U32 kSampleRate = 0x55C;
constexpr U32 kDmdClk = 0x560;
constexpr U32 kTunerType = 0x57C;
constexpr U32 kInputFormat = 0x57D;
constexpr U32 kInputSelect = 0x57F;
constexpr U32 kIfFreq = 0x580;
constexpr U32 kFecClk = 0x5A8;
constexpr U32 kOffsetRequest = 0x5D8;
constexpr U32 kAdcI0Q1 = 0x747;
constexpr U32 kLockStatusWord = 0x1A0;
constexpr U32 kModeStatus = 0x1A4;
constexpr U32 kLockIndicator = 0x1A8;
constexpr U32 kSnr = 0x1AE;
constexpr U32 kCarrierOffset = 0x1B4;
constexpr U32 kNoSignal = 0x1B8;
constexpr U32 kBerBeforeRs = 0x1EC;
constexpr U32 kIfAagcGain = 0x16004C;
constexpr U32 kScatter = 0x2EDD70;

}  // namespace

AVL6381_ErrorCode DVBC_InitRx_6381(U32 port) {
  AVL6381_GUARD(port);
  const AVL6381_Chip& c = gsAVL6381Chip[port];
  // Defaults go first here too, so that the slot's clocks, IF and symbol rate replace them.
  AVL6381_ErrorCode r = SendRxOP_6381(OP_RX_LD_DEFAULT, port);
  r |= Wr32(port, kDmdClk, c.m_DemodFrequency_Hz);
  r |= Wr32(port, kFecClk, c.m_FECFrequency_Hz);
  r |= Wr32(port, kSampleRate, c.m_ADCFrequency_Hz);
  r |= Wr32(port, kIfFreq, c.m_InputSignal_Info.uiDVBCIFFreqHz);
  // This is the configured rate; one set through DVBC_SetSymbolRate_6381 or a manual lock is not
  // kept in the slot and is lost here.
  r |= Wr32(port, kDvbcSymbolRate, c.m_InputSignal_Info.uiDVBCSymbolRateHz);
  return r;
}

AVL6381_ErrorCode DVBC_InitADC_6381(U32 port) {
  AVL6381_GUARD(port);
  const AVL6381_RxInput path = gsAVL6381Chip[port].m_InputSignal_Info.ueDVBCInputPath;
  AVL6381_ErrorCode r = Wr8(port, kInputFormat, 1);
  r |= Wr8(port, kInputSelect, 1);
  r |= Wr8(port, kTunerType, path == ADC_BB_IQ ? 1 : 0);
  r |= Wr8(port, kAdcI0Q1, path == ADC_IF_I ? 0 : 1);
  return r;
}

AVL6381_ErrorCode DVBC_AutoLockChannel_6381(U32 port) {
  AVL6381_GUARD(port);
  // Uses an acquisition opcode of its own, different from the one a manual lock sends after fixing
  // rate and constellation.
  return SendRxOP_6381(OP_RX_ACQUIRE_DVBC_QM, port);
}

AVL6381_ErrorCode DVBC_SetSymbolRate_6381(U32 uiSymbolRateHz, U32 port) {
  AVL6381_GUARD(port);
  return Wr32(port, kDvbcSymbolRate, uiSymbolRateHz);
}

AVL6381_ErrorCode DVBC_Halt_6381(U32 port) {
  AVL6381_GUARD(port);
  U32 w = 0;
  AVL6381_ErrorCode r = Rd32(port, kLockStatusWord, &w);
  return r | Wr32(port, kLockStatusWord, w & ~(1U << 8));
}

// Any non-zero bit in the status word counts as running, while the lock test below looks at its
// lowest byte alone.
AVL6381_ErrorCode DVBC_GetRunningLevel_6381(AVL6381_RunningLevel* pRunningLevel, U32 port) {
  AVL6381_GUARD(port);
  U32 w = 0;
  const AVL6381_ErrorCode r = Rd32(port, kModeStatus, &w);
  *pRunningLevel = w != 0 ? AVL6381_RL_NORMAL : AVL6381_RL_HALT;
  return r;
}

AVL6381_ErrorCode DVBC_GetLockStatus_6381(U32* puiLockStatus, U32 port) {
  AVL6381_GUARD(port);
  *puiLockStatus = 0;
  U32 w = 0;
  const AVL6381_ErrorCode r = Rd32(port, kModeStatus, &w);
  // Only the exact value 0x15 in the low byte means lock: 0x0115 passes, 0x14 does not. A failed
  // read reports no lock.
  if (r == AVL6381_EC_OK && (w & 0xFF) == 0x15) *puiLockStatus = 1;
  return r;
}

AVL6381_ErrorCode DVBC_NoSignalDetection_6381(U32* puiNoSignal, U32 port) {
  AVL6381_GUARD(port);
  *puiNoSignal = 0;
  // The register value is passed on as read, not reduced to 0 or 1 by a threshold as in DTMB.
  return Rd32(port, kNoSignal, puiNoSignal);
}

AVL6381_ErrorCode DVBC_GetSNR_6381(U32* puiSNR_db, U32 port) {
  AVL6381_GUARD(port);
  U16 s = 0;
  const AVL6381_ErrorCode r = Rd16(port, kSnr, &s);
  *puiSNR_db = s;
  // Every call takes at least 50 ms, and so does a quality reading under lock, which calls this.
  AVL6381_IBSP_Delay(50);
  return r;
}

AVL6381_ErrorCode DVBC_GetSignalLevel_6381(U32* puiSignalLevel, U32 port) {
  AVL6381_GUARD(port);
  U32 w = 0;
  const AVL6381_ErrorCode r = Rd32(port, kIfAagcGain, &w);
  // Same conversion as the DTMB level: a signed 26-bit gain becomes a 16-bit offset value, with 0
  // mapped to 32768.
  if (r == AVL6381_EC_OK) *puiSignalLevel = ((w + 0x2000000) & 0x3FFFFFF) >> 10;
  return r;
}

AVL6381_ErrorCode DVBC_GetSignalInfo_6381(AVL_DVBC_SignalInfo* pSignalInfo, U32 port) {
  AVL6381_GUARD(port);
  U32 w = 0;
  const AVL6381_ErrorCode r = Rd32(port, kDvbcQamMode, &w);
  pSignalInfo->m_Modulation = static_cast<AVL_DVBC_QAMMode>(w & 7);
  return r;
}

// Rates the SNR against the constellation's reference and ignores the normalisation factor, which
// is there to match the DTMB signature.
AVL6381_ErrorCode DVBC_GetSignalQuality_6381(U32* puiQuality, S32 iNormalization_Factor, U32 port) {
  AVL6381_GUARD(port);
  (void)iNormalization_Factor;
  U32 lock = 0;
  AVL6381_ErrorCode r = DVBC_GetLockStatus_6381(&lock, port);
  if (lock != 1) {
    *puiQuality = 0;
    return r;
  }
  AVL_DVBC_SignalInfo info{};
  r |= DVBC_GetSignalInfo_6381(&info, port);
  U32 ref = 0;
  for (const auto& e : AVL6381_DVBC_CN_Table) {
    if (e.modulation == info.m_Modulation) {
      ref = e.CN_Test_Result_x100_db;
      break;
    }
  }
  // Quality rises linearly from 1 dB below the reference to 2 dB above it. For 64QAM the reference
  // is 2300: an SNR of 2200 gives 0, 2300 gives 100 / 3 = 33 and 2500 gives 100. The smallest
  // reference is 1700, so subtracting 100 cannot wrap.
  U32 snr = 0;
  r |= DVBC_GetSNR_6381(&snr, port);
  if (ref == 0)  // a constellation the table does not know: no quality to tell
    *puiQuality = 0;
  else if (snr > ref + 200)
    *puiQuality = 100;
  else if (snr < ref - 100)
    *puiQuality = 0;
  else
    *puiQuality = (snr - ref + 100) / 3;
  return r;
}

// Works as a handshake: a non-zero request means the chip has not answered the last one, and the
// caller gets AVL6381_EC_RUNNING and should try again.
AVL6381_ErrorCode DVBC_GetCarrierFreqOffset_6381(S32* piFreqOffsetHz, U32 port) {
  AVL6381_GUARD(port);
  U32 request = 0;
  AVL6381_ErrorCode r = Rd32(port, kOffsetRequest, &request);
  if (r != AVL6381_EC_OK) return r;
  if (request != 0) return AVL6381_EC_RUNNING;
  U32 offset = 0;
  // The offset read here belongs to an earlier request; the 1 written afterwards asks for a new
  // one, which the next call collects.
  r |= Rd32(port, kCarrierOffset, &offset);
  if (r == AVL6381_EC_OK) *piFreqOffsetHz = static_cast<S32>(offset);
  r |= Wr32(port, kOffsetRequest, 1);
  AVL6381_IBSP_Delay(50);
  return r;
}

AVL6381_ErrorCode DVBC_GetSpectrumInversion_6381(AVL6381_SpectrumInversion* pSpectrumInversion, U32 port) {
  AVL6381_GUARD(port);
  U32 w = 0;
  const AVL6381_ErrorCode r = Rd32(port, kLockIndicator, &w);
  *pSpectrumInversion = (w & 0xFF) != 0 ? SPECTRUM_INVERTED : SPECTRUM_NORMAL;
  return r;
}

AVL6381_ErrorCode DVBC_GetBER_BeforeRS_6381(U32* puiBER_BeforeRS_x10e9, U32 port) {
  AVL6381_GUARD(port);
  return Rd32(port, kBerBeforeRs, puiBER_BeforeRS_x10e9);
}

AVL6381_ErrorCode DVBC_GetScatterData_6381(U32* puiIQ_Data, U16* puiSize, U32 port) {
  AVL6381_GUARD(port);
  // The limit is 512 words here, twice that of DTMB, which makes a read of up to 2048 bytes. The
  // count and buffer rules are the same.
  const U16 n = *puiSize > 512 ? 512 : *puiSize;
  auto* bytes = reinterpret_cast<U8*>(puiIQ_Data);
  const AVL6381_ErrorCode r = I2C_Read_6381(port, Addr(port), kScatter, bytes, static_cast<U16>(4 * n));
  if (r != AVL6381_EC_OK) {
    *puiSize = 0;
    return r;
  }
  for (U16 i = 0; i < n; ++i) puiIQ_Data[i] = DeChunk32_6381(bytes + 4 * i);
  *puiSize = n;
  return r;
}
