// DVB-C/DTMB front-end manager.
#include "Tuner/DVBC/AVL6381/avl6381_manager.h"

#include <atomic>
#include <cstdio>

#include "Driver/GPIO/gpio.h"
#include "Tuner/ber_value.h"
#include "board/Log/log.h"

// Pairs one demodulator with one tuner on each port. AVL6381TunerInit boots the demodulator and
// then sets up the tuner through the bypass; AVL6381TunerLockSignal tunes, starts the
// demodulator's search and polls for lock; the getters read measurements and convert them for the
// caller. The tuner records and the last requested frequencies are the per-port state. Init stores
// the mode in the record and the lock uses it to choose cable or terrestrial tuning, so init has
// to come first. Tuner work holds the port's lock throughout, but the polling for lock does not.
#define MGR_LOG(fmt, ...) log_printf(LOG_LEVEL_ALL, LOG_MODULE_TUNER, "[%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)

// Ports 0 and 2 share 0x15, ports 1 and 3 share 0x14, so an address alone does not identify a
// chip; the port number has to travel with it.
const U16 DemodI2CAddr[AVL6381_PORT_NUM] = {0x15, 0x14, 0x15, 0x14};
mxl608::AVL_Tuner g_Tuner_608[AVL6381_PORT_NUM];

namespace {
// The two configurations built here differ only in the crystal. Being constexpr, the result is in
// place before any dynamic initialiser runs.
constexpr AVL6381_Para MakePara(AVL6381_Clock_Config xtal) {
  return AVL6381_Para{AVL_DEMOD_MODE_DVBC,
                      {0, xtal, ADC_IF_I, ADC_IF_I, 5000000, 5000000, 7560000, 6875000},
                      {AVL6381_MPEG_SERIAL, AVL6381_MPEG_RISING, AVL6381_MPEG_CONTINUOUS_DISABLE}};
}
// Requested frequency in Hz, 0 from init until the next lock request. Atomic because
// AVL6381TunerGetLockFrequency reads it without taking the port's lock.
std::atomic<U32> s_dwLockFrequency[AVL6381_PORT_NUM];

mxl608::AVL_Tuner InitialRecord() {
  // The empty braces clear all fields not set below, so the function pointers start null and the
  // lock status starts as unlocked.
  mxl608::AVL_Tuner t{};
  t.m_uiSlaveAddress = 0x60;
  t.m_uiI2C_BusClockSpeed_kHz = 200;
  t.m_uiFrequency_Hz = 474000000;
  t.uiIFHz = 5000000;
  t.uiBandwidthHz = 8000000;
  t.m_ucDTVMode = 1;
  return t;
}

bool BadPort(U32 port) { return port >= AVL6381_PORT_NUM; }

// A name from a table indexed by a value the chip reported; an unknown value as its number.
template <size_t N>
const char* Name(const char* const (&names)[N], U32 index, char (&buf)[12]) {
  // The result may point into buf, so buf must outlive its use. Twelve bytes hold the largest U32,
  // 4294967295, with its terminator.
  if (index < N) return names[index];
  snprintf(buf, sizeof buf, "%u", index);
  return buf;
}

// Reads and logs the DTMB signal information; false when the read failed.
bool ReadDtmbInfo(U32 port, AVL_DTMB_SignalInfo* info) {
  if (DTMB_GetSignalInfo_6381(info, port) != AVL6381_EC_OK) {
    log_printf(LOG_LEVEL_ALL, LOG_MODULE_TUNER, "[%s:%d] Failed to DTMB signal info!\n\r\n", __func__, __LINE__);
    return false;
  }
  static const char* const kCarrier[] = {"Multi", "Single"};
  static const char* const kModulation[] = {"4 QAM", "16 QAM", "32 QAM", "64 QAM"};
  static const char* const kRate[] = {"2/5", "3/5", "4/5"};
  static const char* const kInterleave[] = {"240", "720"};
  static const char* const kHeader[] = {"Unknown", "PN420", "PN595", "PN945"};
  // One buffer per field, because all five names are alive together in the single log call and a
  // shared buffer would be overwritten.
  char b1[12], b2[12], b3[12], b4[12], b5[12];
  // NR is a mapping mode on top of 4 QAM, not a modulation index of its own, so it is tested
  // before the table lookup.
  const char* modulation = (info->m_Modulation == RX_DTMB_4QAM && info->m_MappingMode == RX_NR_ON)
                               ? "4 QAM-NR"
                               : Name(kModulation, info->m_Modulation, b2);
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_TUNER, "[%s:%d] %s-Carrier, %s, FEC Rate %s, Interleave %s, Header Mode %s.\n\n\r\n",
             __func__, __LINE__, Name(kCarrier, info->m_CarrierMode, b1), modulation, Name(kRate, info->m_CodeRate, b3),
             Name(kInterleave, info->m_InterleaveMode, b4), Name(kHeader, info->m_HeaderMode, b5));
  return true;
}
}  // namespace

AVL6381_Para global_demod_config = MakePara(AVL6381_Xtal_30M);
const AVL6381_Para global_demod_config_HW0_16M = MakePara(AVL6381_Xtal_16M);

void Avl6381Manager_ResetForTest(void) {
  for (U32 p = 0; p < AVL6381_PORT_NUM; ++p) {
    AVL6381_PortGuard g(p);
    g_Tuner_608[p] = InitialRecord();
    s_dwLockFrequency[p].store(0);
  }
  global_demod_config = MakePara(AVL6381_Xtal_30M);
}

namespace {
// Records preset at program start.
struct Preset {
  Preset() {
    // g_Tuner_608 is defined earlier in this source, so its own initialisation is finished before
    // this constructor fills it.
    for (auto& t : g_Tuner_608) t = InitialRecord();
  }
} preset;
}  // namespace

S32 AVL6381TunerInit(U32 port, U8 mode) {
  if (BadPort(port)) return AVL6381_EC_GENERAL_FAIL;
  // Cleared before the boot, so that a failed init does not leave the previous channel's frequency
  // behind.
  s_dwLockFrequency[port].store(0);
  global_demod_config.sStartupMode = mode;
  const AVL6381_Para para = PIN_GetHWVerSion() != 0 ? global_demod_config : global_demod_config_HW0_16M;
  AVL6381_ErrorCode r = AVL6381_Initialize(DemodI2CAddr[port], &para, port);
  if (r != AVL6381_EC_OK) {
    MGR_LOG("[AVL6381TunerInit] Failed to 1!\n\r\n");
    return r;
  }
  MGR_LOG("[AVL6381TunerInit] Booted OK mode %s!\n\r\n", mode == AVL_DEMOD_MODE_DVBC ? "DVBC" : "DTMB");
  AVL6381_VerInfo ver{};
  GetVersion_6381(&ver, port);
  MGR_LOG("Firmware :%d--%d--%d\n\r\n", ver.m_Patch.m_Major, ver.m_Patch.m_Minor, ver.m_Patch.m_Build);

  // Held until return, so the bypass is closed again before another thread can take the port.
  AVL6381_PortGuard guard(port);
  AVL6381_I2CBypassOn(port);
  // MxL608_Lock later reads this field: 1 selects cable settings, anything else terrestrial.
  g_Tuner_608[port].m_ucDTVMode = mode;
  const U32 ret = MxL608_Initialize(port, &g_Tuner_608[port]);
  MGR_LOG("[AVL6381TunerInit] MxL608_Initialize return ret:%d !!\r\n\r\n", static_cast<int>(ret));
  AVL6381_I2CBypassOff(port);
  return 0;
}

S32 AVL6381TunerLockSignal(U32 port, const Avl6381_SearchParams_t* pParams) {
  if (BadPort(port) || pParams == nullptr) return AVL6381_EC_GENERAL_FAIL;
  const U32 khz = pParams->dwFrequencyKHz;
  bool dvbc = false;
  {
    AVL6381_PortGuard guard(port);
    AVL6381_I2CBypassOn(port);
    mxl608::AVL_Tuner& t = g_Tuner_608[port];
    // kHz to Hz in 32 bits: 474000 becomes 474000000. Requests above 4294967 kHz would not fit.
    s_dwLockFrequency[port].store(khz * 1000);
    t.m_uiFrequency_Hz = khz * 1000;
    // MxL608_Lock does not touch the status, so it is reset here and set again by MxL608_GetStatus
    // below.
    t.enumLockStatus = mxl608::AVL6381_TUNER_UNLOCK;
    // In MHz, the unit MxL608_Lock compares with; cable mode ignores it.
    t.uiBandwidthHz = 8;
    MxL608_Lock(port, &t);
    // Adds to the 15 ms that MxL608_Lock already waits after a successful tune, about 30 ms in
    // total before the status is read.
    AVL6381_IBSP_Delay(15);
    const U32 status = MxL608_GetStatus(port, &t);
    MGR_LOG("[AVL6381TunerLockSignal]: MxL608_Initialize Status:%d ePortIndex:%d\r\n\r\n", static_cast<int>(status),
            static_cast<int>(port));
    if (t.enumLockStatus == mxl608::AVL6381_TUNER_LOCKED)
      MGR_LOG("Mxl608 Tuner locked :%d  khz\n\r\n", static_cast<int>(khz));
    else
      MGR_LOG("Mxl608 tuner Lock fail:%d  khz.\n\r\n", static_cast<int>(khz));
    AVL6381_I2CBypassOff(port);
    // Copied while the lock is held, since the guard ends with this block.
    dvbc = gsAVL6381Chip[port].ucStartupMode == AVL_DEMOD_MODE_DVBC;
  }
  // A DTMB port keeps the symbol rate of its start-up configuration.
  if (dvbc) DVBC_SetSymbolRate_6381(pParams->dwSymbolRate * 1000, port);
  AVL6381_AutoLock(port);
  // 2 is the answer when no lock is seen: 300 polls with 10 ms after each, about 3 seconds plus
  // the read times.
  S32 result = 2;
  for (int i = 0; i < 300; ++i) {
    U32 lock = 0;
    const AVL6381_ErrorCode r = AVL6381_GetLockStatus(&lock, port);
    if (lock == 1) {
      result = r;
      break;
    }
    AVL6381_IBSP_Delay(10);
  }
  MGR_LOG("\n\r\n");
  return result;
}

BOOL AVL6381TunerGetLockStatus(U32 port) {
  bool locked = false;
  for (int i = 0; i < 3; ++i) {
    U32 lock = 0;
    const AVL6381_ErrorCode r = AVL6381_GetLockStatus(&lock, port);
    locked = r == AVL6381_EC_OK && lock == 1;
    if (locked) break;
    // Also runs after the last failed try, so an unlocked port costs about 60 ms.
    AVL6381_IBSP_Delay(20);
  }
  return locked ? TRUE : FALSE;
}

S32 AVL6381TunerGetFECCodeRate(U32 port, U8* pCodeRate) {
  if (pCodeRate == nullptr) return -1;
  AVL_DTMB_SignalInfo info{};
  // On failure the caller's byte is left unwritten. On success it gets the raw index, for example
  // 1 for rate 3/5.
  if (!ReadDtmbInfo(port, &info)) return -1;
  *pCodeRate = static_cast<U8>(info.m_CodeRate);
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_TUNER, "[%s:%d] ==>[%s] pCodeRate:%d.\r\n\r\n", __func__, __LINE__, __func__,
             *pCodeRate);
  return 0;
}

S32 AVL6381TunerGetSignalQuality(U32 port, S32* pSQI) {
  U32 sqi = 0;
  // The null test comes first, so a call without a destination does not reach the chip.
  if (pSQI == nullptr || AVL6381_GetSQI(&sqi, port) != AVL6381_EC_OK) {
    MGR_LOG("SQI ERR.\n\r\n");
    return -1;
  }
  *pSQI = static_cast<S32>(sqi);
  MGR_LOG("SQI is %d\n\r\n", *pSQI);
  return 0;
}

S32 AVL6381TunerGetSignalStrength(U32 port, S32* pLevel) {
  U32 ssi = 0;
  if (pLevel == nullptr || AVL6381_GetSSI(&ssi, port) != AVL6381_EC_OK) {
    MGR_LOG("SSI ERR.\n\r\n");
    return -1;
  }
  *pLevel = static_cast<S32>(ssi);
  MGR_LOG("RF Level is %d\n\r\n", *pLevel);
  return 0;
}

S32 AVL6381TunerGetTunFeqOffset(U32 port) {
  S32 offset = 0;
  // A failed read looks the same as a true offset of 0, which lets AVL6381TunerGetLockFrequency
  // fall back to the requested frequency.
  if (GetCarrierFreqOffset_6381(&offset, port) != AVL6381_EC_OK) return 0;
  return offset;
}

U32 AVL6381TunerGetLockFrequency(U32 port) {
  if (BadPort(port)) return 0;
  // Signed 64-bit, because the offset can be negative: 474000000 - 2500 gives 473997500 Hz,
  // reported as 473997 kHz after truncation.
  const S64 hz = static_cast<S64>(s_dwLockFrequency[port].load()) + AVL6381TunerGetTunFeqOffset(port);
  const U32 khz = static_cast<U32>(hz / 1000);
  log_printf(LOG_LEVEL_ALL, LOG_MODULE_TUNER, "[%s:%d] ==>[%s] u32Freq:%d.\r\n\r\n", __func__, __LINE__, __func__,
             static_cast<int>(khz));
  return khz;
}

S32 AVL6381TunerGetBER(U32 port, U32* pMantissa, U32* pExponent) {
  U32 ber = 0;
  // Both pointers are needed, since GetBerValueExpo splits the one raw value into two results.
  if (pMantissa == nullptr || pExponent == nullptr || GetBER_6381(&ber, FINAL_BER, port) != AVL6381_EC_OK) {
    MGR_LOG("BER ERR.\n\r\n");
    return -1;
  }
  GetBerValueExpo(ber, pMantissa, pExponent);
  return 0;
}

S32 AVL6381TunerGetPER(U32 port, float* pPER) {
  U32 per = 0;
  if (pPER == nullptr || AVL6381_GetPER(&per, port) != AVL6381_EC_OK) {
    MGR_LOG("PER ERR.\n\r\n");
    return -1;
  }
  *pPER = static_cast<float>(per * 1e-9);
  return 0;
}

void AVL6381_GetDVBCSignalInfo(U32 port) {
  AVL_DVBC_SignalInfo info{};
  if (DVBC_GetSignalInfo_6381(&info, port) != AVL6381_EC_OK) {
    MGR_LOG("Failed to get DVBC signal info!\n\r\n");
    return;
  }
  static const char* const kQam[] = {"16 QAM", "32 QAM", "64 QAM", "128 QAM", "256 QAM"};
  char b[12];
  // Index 0 is 16 QAM, so a raw 2 prints as 64 QAM; a value past 4 prints as its number.
  MGR_LOG("%s.\n\n\r\n", Name(kQam, info.m_Modulation, b));
}

void AVL6381TunerGetChipId(U32 port) {
  U32 id = 0;
  // The port is tested before the table is indexed. The substitute 0 is not sent anywhere, as the
  // next condition stops on a bad port.
  const U16 addr = BadPort(port) ? 0 : DemodI2CAddr[port];
  if (BadPort(port) || AVL6381_GetChipID(port, addr, &id) != AVL6381_EC_OK) {
    MGR_LOG("Failed to get demod chip ID!\n\r\n");
    return;
  }
  MGR_LOG("111 Get chip id:0x%x\n\r\n", id);
  if (id == 6)
    MGR_LOG("Availink AVL6381 Demod!\n\r\n");
  else
    MGR_LOG("Not Availink AVL6381 Demod!\n\r\n");
}
