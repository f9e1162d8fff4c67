// DVB-T/T2 front-end manager.
#include "Tuner/DVBT/AVL6882/avl6882_manager.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "Tuner/ber_value.h"
#include "Tuner/signal_level.h"
#include "hal/sinks.h"

// Drives, for each port, a demodulator and its MxL608 tuner through bring-up, channel scan, lock
// and signal readings. AVL6882TunerInit brings a port up; a scan then tunes, waits for lock and
// records the T layers or T2 PLPs it finds in the port's row of the stream table, and
// DVB_Tx_locksignal_example later locks those entries in turn. The tuner record and the table row
// are shared state under the port's mutex, and the tuner is reached only between a bypass on and a
// bypass off. The tail of the code stands apart: it switches LNB voltage and tidies blind-scan
// results, without using the port state.
mxl608::AVL_Tuner g_Tuner_608_6882[AVL6882_PORT_NUM];
s_DVBTx_Channel_TS global_channel_ts_table[AVL6882_PORT_NUM][kDvbTxChannelTsMax];
// Number of filled entries in each port's row; entries at or past this index are leftovers and
// must not be read.
U16 g_nChannel_ts_total[AVL6882_PORT_NUM];

namespace {
const AVL6882Mode eStartupMode[AVL6882_PORT_NUM] = {AVL_DVBTX, AVL_DVBTX, AVL_DVBTX, AVL_DVBTX};
// Last frequency asked of the tuner, in Hz. It is atomic because the getter reads it without
// taking the port mutex.
std::atomic<U32> s_dwLockFrequency[AVL6882_PORT_NUM];
std::recursive_mutex g_portMutex[AVL6882_PORT_NUM];  // the stream table and the tuner record

// The port is unsigned, so a negative number converted on the way in becomes huge and is refused
// by this one comparison.
bool BadPort(U32 port) { return port >= AVL6882_PORT_NUM; }

mxl608::AVL_Tuner InitialRecord() {
  mxl608::AVL_Tuner t{};
  t.m_uiSlaveAddress = 0x60;
  t.m_uiI2C_BusClockSpeed_kHz = 200;
  t.m_uiFrequency_Hz = 474000000;
  t.uiIFHz = 5000000;
  t.uiBandwidthHz = 8000000;
  return t;
}
struct Preset {
  // Runs during static initialisation, after the tuner array defined above it in the same source,
  // so the records hold usable defaults before AVL6882TunerInit is called.
  Preset() {
    for (auto& t : g_Tuner_608_6882) t = InitialRecord();
  }
} preset;

void AddEntry(U32 port, const s_DVBTx_Channel_TS& e) {
  // When the row is full the new entry is dropped silently and the last slot stays unused. The
  // caller must hold the port mutex, since the count is read, used as an index and raised in
  // separate steps.
  if (g_nChannel_ts_total[port] >= kDvbTxChannelTsMax - 1) return;  // the count stays below 256
  global_channel_ts_table[port][g_nChannel_ts_total[port]++] = e;
}

bool ModeIsDvbTx(U32 port, const char* who) {
  AVL6882Mode mode = AVL_DVBC;
  if (GetMode6882(&mode, port) != AVL_EC_OK || mode != AVL_DVBTX) {
    hal::console_printf("[port:%d][%s] demod mode is not DVB-Tx,Err.\n", static_cast<int>(port), who);
    return false;
  }
  return true;
}

// Asks the demodulator for the PLPs of the signal it is locked to now, so it has to run after a
// lock and before the next scan replaces that signal. The profile is not read back from the chip;
// it is the caller's word for which profile was locked, and it is stored with each entry for the
// later T2 lock. A failed query adds nothing.
void AddPlps(U32 port, const Avl6882_SearchParams_t* p, AVL_DVBT2_PROFILE profile) {
  U8 ids[kDvbT2PlpMax] = {};
  U8 n = 0;
  if (AVL6882_DVBT2GetPLPList(ids, &n, port) != AVL_EC_OK) return;
  // The count comes from the chip, so it is also capped at the size of the local array.
  for (unsigned i = 0; i < n && i < kDvbT2PlpMax; ++i) {
    AddEntry(port, {static_cast<S32>(p->dwFrequencyKHz), static_cast<S32>(p->ucBandWidthMode), AVL_DVBTx_Standard_T2, 0,
                    ids[i], profile});
    hal::console_printf("[port:%d][DVB-T2_Scan_Info] DATA PLP ID is %d, profile = %d\n", static_cast<int>(port), ids[i],
                        static_cast<int>(profile));
  }
}
}  // namespace

// Resets software state only and sends nothing to the chips. Old table rows are left in place,
// unreachable because the count is zero.
void Avl6882Manager_ResetForTest(void) {
  for (U32 p = 0; p < AVL6882_PORT_NUM; ++p) {
    std::lock_guard<std::recursive_mutex> g(g_portMutex[p]);
    g_Tuner_608_6882[p] = InitialRecord();
    g_nChannel_ts_total[p] = 0;
    s_dwLockFrequency[p].store(0);
  }
}

U32 AVL6882TunerGetLockFrequency(U32 port) { return BadPort(port) ? 0 : s_dwLockFrequency[port].load(); }

S32 AVL6882TunerInit(U32 port, U8 dodMode) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  s_dwLockFrequency[port].store(0);
  U32 chip = 0;
  if (AVL6882_GetChipID(port, &chip) == AVL_EC_OK) {
    // Maps the raw chip number to a model number for the log, for example 11 prints as AVL6882; an
    // unknown number prints as it is. Failing to read the chip or family ID does not stop the
    // bring-up.
    const U32 shown = chip == 11 ? 6882 : chip == 15 ? 6862 : chip == 13 ? 6812 : chip == 14 ? 6762 : chip;
    hal::console_printf("[GetChipId] chip id:AVL%d\n", static_cast<int>(shown));
  } else {
    hal::console_printf("[GetChipId] get chip id Fail.");
  }
  U32 family = 0;
  if (GetFamilyID6882(port, &family) == AVL_EC_OK)
    hal::console_printf("[GetFamilyId] Family ID:0x%x\n", family);
  else
    hal::console_printf("[GetFamilyId] get Family ID Fail.");
  // The demodulator boot decides the outcome: on failure the tuner is not touched and the error is
  // returned. The tuner's own result further down is only logged, so a good return speaks for the
  // demodulator alone.
  const AVL_ErrorCode r = AVL6882_Initialize(eStartupMode[port], port);
  if (r != AVL_EC_OK) {
    hal::console_printf("[AVL_Init] AVL_Initialize Failed!");
    return r;
  }
  hal::console_printf("[AVL_Init] AVL_Initialize Booted!");
  AVL_PrintVersion(port);
  {
    std::lock_guard<std::recursive_mutex> g(g_portMutex[port]);
    AVL6882_I2CBypassOn(port);
    // The mode must be in the record before MxL608_Initialize, which receives the record by
    // pointer.
    g_Tuner_608_6882[port].m_ucDTVMode = dodMode;
    const U32 ret = MxL608_Initialize(port, &g_Tuner_608_6882[port]);
    hal::console_printf("[AVL6882TunerInit] MxL608_Initialize return ret:%d !!\r\n", static_cast<int>(ret));
    AVL6882_I2CBypassOff(port);
  }
  hal::console_printf("[AVL_Init] ok");
  return r;
}

AVL_ErrorCode AVL_SetWorkMode(U32 port, AVL6882Mode mode) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const AVL_ErrorCode r = AVL6882_SetMode(mode, port);
  if (r != AVL_EC_OK) hal::console_printf("Failed to set work mode!");
  return r;
}

AVL_DVBTxBandWidth Convert2_6882Band(U32 khz) {
  switch (khz) {
    case 1700: return AVL_DVBTx_BW_1M7;
    case 5000: return AVL_DVBTx_BW_5M;
    case 6000: return AVL_DVBTx_BW_6M;
    case 7000: return AVL_DVBTx_BW_7M;
    case 8000: return AVL_DVBTx_BW_8M;
    // An unlisted width is logged and treated as 8 MHz, so callers get a usable enum value and no
    // error.
    default:
      hal::console_printf("[Convert2_6882Band] BandWidth_Khz is Err");
      return AVL_DVBTx_BW_8M;
  }
}

S32 DVB_Tx_tuner_Lock(U32 port, const Avl6882_SearchParams_t* p) {
  if (BadPort(port) || p == nullptr) return AVL_EC_GENERAL_FAIL;
  // The mutex is recursive because the scan and the replay loop already hold it when they reach
  // this point on the same thread.
  std::lock_guard<std::recursive_mutex> g(g_portMutex[port]);
  AVL6882_I2CBypassOn(port);
  mxl608::AVL_Tuner& t = g_Tuner_608_6882[port];
  // kHz to Hz, for example 474000 becomes 474000000. The product is 32 bits wide, so it holds up
  // to 4294967 kHz.
  s_dwLockFrequency[port].store(p->dwFrequencyKHz * 1000);
  t.m_uiFrequency_Hz = p->dwFrequencyKHz * 1000;
  // Cleared before the attempt, so a LOCKED left from the previous channel cannot be taken for
  // this one.
  t.enumLockStatus = mxl608::AVL6381_TUNER_UNLOCK;
  t.uiBandwidthHz = p->ucBandWidthMode / 1000;
  MxL608_Lock(port, &t);
  AVL6882_IBSP_Delay(15);
  MxL608_GetStatus(port, &t);
  if (t.enumLockStatus == mxl608::AVL6381_TUNER_LOCKED)
    hal::console_printf("Mxl608 Tuner locked :%d  khz\n", static_cast<int>(p->dwFrequencyKHz));
  else
    hal::console_printf("Mxl608 tuner Lock fail:%d  khz.\n", static_cast<int>(p->dwFrequencyKHz));
  AVL6882_I2CBypassOff(port);
  // Zero means the arguments were accepted and the attempt was made; whether the tuner locked is
  // seen only in the record and the log.
  return 0;
}

// Polls the demodulator until it locks, the signal is found absent, a query fails or the tries run
// out. The flag is set to FALSE before the port check, so each early exit leaves a defined answer
// and a TRUE from an earlier call does not survive.
void AVL_Check_LockStatus(U32 port, BOOL* pLocked) {
  if (pLocked == nullptr) return;
  *pLocked = FALSE;
  if (BadPort(port)) return;
  AVL6882Mode mode = AVL_DVBC;
  GetMode6882(&mode, port);
  bool unlocked_end = true;
  // Up to 200 tries with a delay of 15 before each, so a channel that never locks costs 3000 delay
  // units. Callers that hold the port mutex keep it for that whole time.
  for (int i = 0; i < 200; ++i) {
    AVL6882_IBSP_Delay(15);
    // Signal detection applies to DVB-Tx only; it lets an empty frequency end the wait early. In
    // other modes the loop relies on the lock status alone.
    if (mode == AVL_DVBTX) {
      U8 present = 1;  // 1 when a signal is heard
      if (AVL6882_DVBTxSignalDetection(&present, port) != AVL_EC_OK) {
        hal::console_printf("[AVL_Check_LockStatus] AVL_GetLockStatus Failed!");
        return;
      }
      if (present == 0) {
        hal::console_printf("[AVL_Check_LockStatus] ----DVBTx NoSignal Channel! ---- ");
        break;
      }
    }
    U8 locked = 0;
    if (AVL6882_GetLockStatus(&locked, port) != AVL_EC_OK) {
      hal::console_printf("[AVL_Check_LockStatus] AVL_GetLockStatus Failed!");
      return;
    }
    if (locked == 1) {
      *pLocked = TRUE;
      unlocked_end = false;
      break;
    }
  }
  if (unlocked_end) hal::console_printf("[AVL_Check_LockStatus] channel unlocked!");
}

// Rebuilds the port's stream table for one frequency. A T signal gives one entry, or two when
// hierarchical. A T2 signal gives one entry per PLP: a base profile with two PLPs plus a lite
// profile with one makes three.
AVL_ErrorCode AVL_ScanChannel_Tx(U32 port, const Avl6882_SearchParams_t* p) {
  if (BadPort(port) || p == nullptr) return AVL_EC_GENERAL_FAIL;
  std::lock_guard<std::recursive_mutex> g(g_portMutex[port]);
  // Emptied before anything can fail, so a failed scan leaves no entries from the previous
  // frequency.
  g_nChannel_ts_total[port] = 0;
  if (!ModeIsDvbTx(port, "AVL_LockChannel_T")) return AVL_EC_GENERAL_FAIL;
  DVB_Tx_tuner_Lock(port, p);
  const AVL_DVBTxBandWidth bw = Convert2_6882Band(p->ucBandWidthMode);
  // The scan's result is kept but not tested here; the lock wait decides whether to go on. With no
  // lock the return code may still be OK, so a caller learns that nothing was found from the entry
  // count.
  AVL_ErrorCode r = AVL6882_DVBTxChannelScan(bw, AVL_DVBTx_LockMode_ALL, port);
  BOOL locked = FALSE;
  AVL_Check_LockStatus(port, &locked);
  if (!locked) {
    hal::console_printf("[port:%d][DVBTx_Channel_ScanLock_Example] DVBTx channel scan is fail,Err.\n", static_cast<int>(port));
    return r;
  }
  AVL_DVBTxScanInfo info{};
  // Results are merged with OR, so an error from an earlier step is not overwritten by a later
  // success. The merged value is fit for comparing with AVL_EC_OK, not for telling which step
  // failed.
  r |= AVL6882_DVBTxGetScanInfo(&info, port);
  if (info.eTxStandard != AVL_DVBTx_Standard_T2) {
    const S32 f = static_cast<S32>(p->dwFrequencyKHz), b = static_cast<S32>(p->ucBandWidthMode);
    AddEntry(port, {f, b, AVL_DVBTx_Standard_T, AVL_DVBT_LAYER_HP, 0, AVL_DVBT2_PROFILE_BASE});
    // Any hierarchy (the chip reports its alpha) carries a low-priority layer too.
    if (info.ucTxInfo != 0) AddEntry(port, {f, b, AVL_DVBTx_Standard_T, AVL_DVBT_LAYER_LP, 0, AVL_DVBT2_PROFILE_BASE});
    return r;
  }
  // For T2 the same ucTxInfo field carries the profile that was locked; any value other than LITE
  // is taken as BASE.
  const AVL_DVBT2_PROFILE first = info.ucTxInfo == AVL_DVBT2_PROFILE_LITE ? AVL_DVBT2_PROFILE_LITE : AVL_DVBT2_PROFILE_BASE;
  AddPlps(port, p, first);
  // A FEF is the gap in which the other T2 profile may be sent, so without one the search ends
  // here.
  if (info.ucFEFInfo != 1) {
    hal::console_printf("[port:%d]No FEF \n", static_cast<int>(port));
    return r;
  }
  const bool base = first == AVL_DVBT2_PROFILE_BASE;
  // Second pass, limited to the profile not yet seen: T2LITE after a base lock, T2BASE after a
  // lite lock. The first profile's PLPs are already stored, because this scan moves the
  // demodulator off that signal.
  r |= AVL6882_DVBTxChannelScan(bw, base ? AVL_DVBTx_LockMode_T2LITE : AVL_DVBTx_LockMode_T2BASE, port);
  AVL_Check_LockStatus(port, &locked);
  if (locked) AddPlps(port, p, base ? AVL_DVBT2_PROFILE_LITE : AVL_DVBT2_PROFILE_BASE);
  return r;
}

AVL_ErrorCode AVL_LockChannel_T(U32 port, U32 freqKHz, U32 bandwidthKHz, U8 layer) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  if (!ModeIsDvbTx(port, "AVL_LockChannel_T")) return AVL_EC_GENERAL_FAIL;
  // Only the frequency and bandwidth are filled in, as DVB_Tx_tuner_Lock reads nothing else.
  const Avl6882_SearchParams_t p{freqKHz, 0, static_cast<U16>(bandwidthKHz), 0, 0, 0};
  DVB_Tx_tuner_Lock(port, &p);
  hal::console_printf("[port:%d][AVL_LockChannel_T] Freq:%d MHz, BandWidth:%d MHz, Layer:%d\n", static_cast<int>(port),
                      static_cast<int>(freqKHz / 1000), static_cast<int>(bandwidthKHz / 1000), layer);
  // Returns the result of starting the auto lock; waiting for the lock itself is left to
  // AVL_Check_LockStatus.
  const AVL_ErrorCode r = AVL6882_DVBTAutoLock(Convert2_6882Band(bandwidthKHz), layer, port);
  if (r != AVL_EC_OK) hal::console_printf("[port:%d][AVL_LockChannel_T] Failed to lock the channel!\n", static_cast<int>(port));
  return r;
}

AVL_ErrorCode AVL_LockChannel_T2(U32 port, U32 freqKHz, U32 bandwidthKHz, AVL_DVBT2_PROFILE profile, U8 plpId) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  if (!ModeIsDvbTx(port, "AVL_LockChannel_T2")) return AVL_EC_GENERAL_FAIL;
  const Avl6882_SearchParams_t p{freqKHz, 0, static_cast<U16>(bandwidthKHz), 0, 0, 0};
  DVB_Tx_tuner_Lock(port, &p);
  hal::console_printf("[port:%d][AVL_LockChannel_T2] Freq:%d MHz, BandWidth:%d MHz, PLP:%d\n", static_cast<int>(port),
                      static_cast<int>(freqKHz / 1000), static_cast<int>(bandwidthKHz / 1000), plpId);
  // Profile and PLP ID together select the stream, so both must come from the same table entry.
  const AVL_ErrorCode r = AVL6882_DVBT2AutoLock(Convert2_6882Band(bandwidthKHz), profile, plpId, port);
  if (r != AVL_EC_OK) hal::console_printf("[port:%d][AVL_LockChannel_T2] Failed to lock the channel!\n", static_cast<int>(port));
  return r;
}

void DVB_Tx_locksignal_example(U32 port, const Avl6882_SearchParams_t* p) {
  if (BadPort(port) || p == nullptr) return;
  // Held across the whole loop so that a scan on another thread cannot rewrite the row while it is
  // being walked. Other users of this port's mutex wait for every lock attempt to end.
  std::lock_guard<std::recursive_mutex> g(g_portMutex[port]);
  for (unsigned i = 0; i < g_nChannel_ts_total[port]; ++i) {
    const s_DVBTx_Channel_TS& e = global_channel_ts_table[port][i];
    // The entry supplies the layer or the profile and PLP, while frequency and bandwidth come from
    // p, so p should describe the channel that was scanned. Each lock replaces the one before,
    // which leaves the port on the last entry.
    if (e.channel_type == AVL_DVBTx_Standard_T)
      AVL_LockChannel_T(port, p->dwFrequencyKHz, p->ucBandWidthMode, e.dvbt_hierarchy_layer);
    else
      AVL_LockChannel_T2(port, p->dwFrequencyKHz, p->ucBandWidthMode, e.channel_profile, e.data_plp_id);
    BOOL locked = FALSE;
    AVL_Check_LockStatus(port, &locked);
  }
}

// Writes only the low 16 bits of *pSQI and keeps the high half: 0x00120000 with a quality of 80
// becomes 0x00120050. The caller must therefore set the variable beforehand, to zero if it wants
// the plain number.
S32 AVL6882TunerGetSignalQuality(U32 port, S32* pSQI) {
  U16 sqi = 0;
  if (BadPort(port) || pSQI == nullptr || AVL6882_GetSQI(&sqi, port) != AVL_EC_OK) {
    hal::console_printf("SQI ERR.");
    return -1;
  }
  *pSQI = static_cast<S32>((static_cast<U32>(*pSQI) & 0xFFFF0000u) | sqi);
  return 0;
}

S32 AVL6882TunerGetSignalStrength(U32 port, S32* pLevel) {
  U16 agc = 0;
  // The order matters: the port and pointer are checked before the chip is asked, and on any
  // failure *pLevel is left as it was.
  if (BadPort(port) || pLevel == nullptr || AVL6882_GetSSI(&agc, port) != AVL_EC_OK) {
    hal::console_printf("SSI ERR.");
    return -1;
  }
  TunerLevelPlace place = TUNER_LEVEL_INSIDE;
  // Converts the AGC reading to dBm. A level below the conversion range is only logged; the value
  // is still stored and the call succeeds.
  const S16 dbm = Tuner_SignalLevelToDbm(agc, &place);
  if (place == TUNER_LEVEL_BELOW) hal::console_printf("RFSignalLevel is too weak !");
  hal::console_printf("RF Level is %d\n", dbm);
  *pLevel = dbm;
  return 0;
}

S32 AVL6882TunerGetBER(U32 port, U32* pMantissa, U32* pExponent) {
  U32 ber = 0;
  if (BadPort(port) || pMantissa == nullptr || pExponent == nullptr ||
      GetBER6882(&ber, AVL_FINAL_BER, port) != AVL_EC_OK) {
    hal::console_printf("BER ERR.");
    return -1;
  }
  GetBerValueExpo(ber, pMantissa, pExponent);
  return 0;
}

// The chip counts in units of 1e-9, so a reading of 1000000 is stored as 0.001.
S32 AVL6882TunerGetPER(U32 port, float* pPER) {
  U32 per = 0;
  if (BadPort(port) || pPER == nullptr || AVL6882_GetPER(&per, port) != AVL_EC_OK) {
    hal::console_printf("PER ERR.");
    return -1;
  }
  *pPER = static_cast<float>(per * 1e-9);
  return 0;
}

void AVL_PrintVersion(U32 port) {
  AVL6882Version v{};
  if (BadPort(port) || AVL6882_GetVersion(&v, port) != AVL_EC_OK) return;
  hal::console_printf("SDK Version,Major-Minor-Bulid:%d-%d-%d\n", v.stAPI.ucMajor, v.stAPI.ucMinor, v.stAPI.usBuild);
  hal::console_printf("Patch Version,Major-Minor-Bulid:%d-%d-%d\n", v.stPatch.ucMajor, v.stPatch.ucMinor, v.stPatch.usBuild);
}

// ---------------------------------------------------------------- console printers
AVL_ErrorCode get_SSI_info(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL6882Mode mode = AVL_DVBC;
  GetMode6882(&mode, port);
  AVL_ErrorCode r;
  int ssi = 0;
  if (mode == AVL_DVBTX) {
    S32 power = 0;
    {
      // The tuner measures the RF power, which the demodulator then needs for its NorDig figure.
      // The bypass is switched off again before the demodulator is asked.
      std::lock_guard<std::recursive_mutex> g(g_portMutex[port]);
      AVL6882_I2CBypassOn(port);
      MxL608_GetRFStrength(port, &g_Tuner_608_6882[port], &power);
      AVL6882_I2CBypassOff(port);
    }
    U8 nordig = 0;
    r = AVL6882_DVBTxGetNorDigSSI(&nordig, power, port);
    ssi = nordig;
  } else {
    U16 raw = 0;
    r = AVL6882_GetSSI(&raw, port);
    // Scales the 16-bit reading to a percentage, rounding down: 32768 gives 50 and 65535 gives
    // 100. The largest product, 6553500, fits in 32 bits.
    ssi = static_cast<int>(raw * 100u / 65535u);
  }
  hal::console_printf("[Demod:%d]SSI is %d\n", static_cast<int>(port), ssi);
  return r;
}

AVL_ErrorCode get_SQI_info(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  U16 sqi = 0;
  const AVL_ErrorCode r = AVL6882_GetSQI(&sqi, port);
  hal::console_printf("[Demod:%d]SQI is %d\n", static_cast<int>(port), sqi);
  return r;
}

AVL_ErrorCode get_SNR_info(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  U32 snr = 0;
  const AVL_ErrorCode r = AVL6882_GetSNR(&snr, port);
  // The reading is in hundredths, so 2550 prints as 25.5.
  hal::console_printf("[Demod:%d]SNR is %f\n", static_cast<int>(port), snr / 100.0);
  return r;
}

AVL_ErrorCode get_PER_info(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  U32 per = 0;
  const AVL_ErrorCode r = AVL6882_GetPER(&per, port);
  hal::console_printf("[Demod:%d]PER is %f\n", static_cast<int>(port), per * 1e-9);
  return r;
}

// ---- operations without a caller ----

namespace {

constexpr U32 kA8293Port = 8;       // no such port: the board support refuses it
constexpr U16 kA8293Address = 0x08;
constexpr U8 kA8293Control18V = 0x3E;
constexpr U8 kA8293Control13V = 0x34;
constexpr U8 kA8293ControlOff = 0x00;

// A symbol rate snapped to the nearest multiple of step when within tolerance of it.
U32 SnapTo(U32 rate, U32 step, U32 tolerance) {
  // Adding half a step before the division rounds to the nearest multiple. With step 10000 and
  // tolerance 3500, 22001500 becomes 22000000, while 27504000 is 4000 away and is returned
  // unchanged.
  const U32 nearest = (rate + step / 2) / step * step;
  const U32 distance = nearest > rate ? nearest - rate : rate - nearest;
  return distance <= tolerance ? nearest : rate;
}

// Faster rates get a coarser step and a wider tolerance. Exactly 5000000 falls between the
// branches and passes through, being a round value already.
U32 AdjustSymbolRate(U32 rate) {
  if (rate > 10000000u) {
    rate = SnapTo(rate, 10000, 3500);
  } else if (rate > 5000000u) {
    rate = SnapTo(rate, 10000, 2000);
  } else if (rate <= 4999999u) {
    rate = SnapTo(rate, 1000, 499);
  }
  // Cuts what was not snapped down to a whole thousand: 27503700 lies 3700 from 27500000, beyond
  // the tolerance, and ends as 27503000.
  return rate / 1000 * 1000;
}

}  // namespace

AVL_DVBSx_Channel g_BlindScan_channels[kBlindScanChannelMax];
U16 g_u16Total_tp = 0;

// Level 2 selects 18 V, 1 selects 13 V and anything else switches the output off. The message
// names the requested level, not the outcome, which is only in the return code.
AVL_ErrorCode A8293_Control(U8 level) {
  const U8 control = level == 2 ? kA8293Control18V : level == 1 ? kA8293Control13V : kA8293ControlOff;
  U8 byte = 0;
  U16 size = 1;
  AVL_ErrorCode r = AVL6882_IBSP_I2C_Read(kA8293Port, kA8293Address, &byte, &size);
  for (int i = 0; i < 2; ++i) {
    // Value and size are set again on each pass because both are handed over by address. This also
    // discards the byte from the read above, of which only the result code is kept.
    byte = control;
    size = 1;
    r |= AVL6882_IBSP_I2C_Write(kA8293Port, kA8293Address, &byte, &size);
  }
  hal::console_printf("%s\n", level == 2 ? "18V" : level == 1 ? "13V" : "LNB Power off.");
  return r;
}

void AVL_Blindscan_init(void) {
  g_u16Total_tp = 0;
  memset(g_BlindScan_channels, 0, sizeof g_BlindScan_channels);
}

// Appends to valid the found channels that are not near one already there. The count is both input
// and output, so repeated calls build one list and it must be zeroed first. The valid array needs
// room for kBlindScanChannelMax entries; further finds are dropped once it is full.
void Channels_Filter_and_Adjust(AVL_DVBSx_Channel* valid, U16* validCount, const AVL_DVBSx_Channel* found,
                                U16 foundCount) {
  if (valid == nullptr || validCount == nullptr || found == nullptr) return;
  for (U16 i = 0; i < foundCount && *validCount < kBlindScanChannelMax; ++i) {
    const AVL_DVBSx_Channel& n = found[i];
    bool near = false;
    for (U16 j = 0; j < *validCount && !near; ++j) {
      const AVL_DVBSx_Channel& v = valid[j];
      const U32 distance = n.m_uiFrequency_kHz > v.m_uiFrequency_kHz ? n.m_uiFrequency_kHz - v.m_uiFrequency_kHz
                                                                       : v.m_uiFrequency_kHz - n.m_uiFrequency_kHz;
      const U32 rate = n.m_uiSymbolRate_Hz < v.m_uiSymbolRate_Hz ? n.m_uiSymbolRate_Hz : v.m_uiSymbolRate_Hz;
      // Near means closer than half the smaller symbol rate. Hz divided by 2000 gives that half in
      // kHz: for 22000000 and 27500000 the limit is 11000 kHz, so a channel 10000 kHz away counts
      // as a duplicate and the one stored first stays.
      near = distance < rate / 2000;
    }
    if (near) continue;
    AVL_DVBSx_Channel added = n;
    // Only the stored copy is rounded; the nearness test above uses the found channel's raw rate
    // against rates already adjusted.
    added.m_uiSymbolRate_Hz = AdjustSymbolRate(n.m_uiSymbolRate_Hz);
    valid[(*validCount)++] = added;
  }
}
