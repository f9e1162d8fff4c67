// MxL608 adapter for the front-end managers, and the tuner's register access through the
// demodulator in front of it.
#include <atomic>

#include "Tuner/DVBC/AVL6381/avl6381.h"
#include "Tuner/DVBC/AVL6381/mxl608.h"
#include "Tuner/DVBT/AVL6882/avl6882.h"
#include "Tuner/tuner_type.h"
#include "board/Log/log.h"
#include "hal/sinks.h"

namespace {
// Connects the front-end managers to the tuner's register API and carries that API's register
// traffic through whichever demodulator the card type selects. MxL608_Initialize takes the device
// address from the record and configures the chip, MxL608_Lock sets mode and channel, and
// MxL608_GetStatus reports whether the tuner settled. The address is one value shared by all
// ports, so the last initialisation decides it for later calls.
std::atomic<U8> devId_608{0x60};
}

U8 MxL608_DevId(void) { return devId_608.load(); }

// ---------------------------------------------------------------- register access
MXL608_STATUS MxLWare608_OEM_WriteRegister(U32 port, U8 devId, U8 regAddr, U8 regData) {
  const U8 buf[2] = {regAddr, regData};
  // The type is looked up on every transfer, so both drivers can use the same tuner code; address
  // and data go out as one two-byte write.
  const bool ok = Tuner_GetTunerType() == TUNER_T_OR_T2 ? AVL6882_TunerWrite(port, devId, buf, 2) == AVL_EC_OK
                                                         : AVL6381_TunerWrite(port, devId, buf, 2) == AVL6381_EC_OK;
  return ok ? MXL608_SUCCESS : MXL608_FAILED;
}

MXL608_STATUS MxLWare608_OEM_ReadRegister(U32 port, U8 devId, U8 regAddr, U8* regDataPtr) {
  if (regDataPtr == nullptr) return MXL608_INVALID_PARAMETER;
  // A read sends two bytes, 0xFB and the register address, and then fetches one byte.
  const U8 cmd[2] = {0xFB, regAddr};
  U8 v = 0;
  const bool ok = Tuner_GetTunerType() == TUNER_T_OR_T2
                      ? AVL6882_TunerRead(port, devId, cmd, 2, &v, 1) == AVL_EC_OK
                      : AVL6381_TunerRead(port, devId, cmd, 2, &v, 1) == AVL6381_EC_OK;
  // The caller's byte is written only after a successful transfer, so it keeps its old value on
  // failure.
  if (!ok) return MXL608_FAILED;
  *regDataPtr = v;
  return MXL608_SUCCESS;
}

void MxLWare608_OEM_Sleep(U16 delayTimeInMs) { AVL6381_IBSP_Delay(delayTimeInMs); }

// ---------------------------------------------------------------- adapter
U32 MxL608_Initialize(U32 port, mxl608::AVL_Tuner* pTuner) {
  if (pTuner == nullptr) return 2;
  devId_608.store(static_cast<U8>(pTuner->m_uiSlaveAddress));
  const U8 dev = devId_608.load();
  // The reset comes first, since settings written before it would be lost.
  if (MxLWare608_API_CfgDevSoftReset(port, dev) != MXL608_SUCCESS) {
    hal::console_printf("Error! MxLWare608_API_CfgDevSoftReset\n");
    return 2;
  }
  // The 1 is the single-supply choice and has to agree with singleSupply_3_3V in the crystal
  // settings below.
  if (MxLWare608_API_CfgDevOverwriteDefaults(port, dev, 1) != MXL608_SUCCESS) {
    hal::console_printf("Error! MxLWare608_API_CfgDevOverwriteDefaults\n");
    return 2;
  }
  MXL608_XTAL_SET_CFG_T xtal{};
  // MxL608_Lock passes the same crystal choice twice more; change all three together.
  xtal.xtalFreqSel = MXL608_XTAL_16MHz;
  xtal.xtalCap = 28;
  xtal.clkOutEnable = 0;
  xtal.clkOutDiv = 0;
  xtal.clkOutExt = 0;
  xtal.singleSupply_3_3V = 1;
  xtal.XtalSharingMode = 0;
  if (MxLWare608_API_CfgDevXtal(port, dev, xtal) != MXL608_SUCCESS) return 2;

  MXL608_IF_OUT_CFG_T ifc{};
  // Must stay equal to the 5000 kHz and gain level 11 that MxL608_Lock sends with the tuner mode.
  ifc.ifOutFreq = MXL608_IF_5MHz;
  ifc.manualFreqSet = 0;
  ifc.ifInversion = 1;
  ifc.gainLevel = 11;
  ifc.manualIFOutFreqInKHz = 5000;
  if (MxLWare608_API_CfgTunerIFOutParam(port, dev, ifc) != MXL608_SUCCESS) return 2;

  MXL608_AGC_CFG_T agc{};
  agc.agcType = MXL608_AGC_EXTERNAL;
  agc.setPoint = 0x42;
  agc.agcPolarityInverstion = 0;
  if (MxLWare608_API_CfgTunerAGC(port, dev, agc) != MXL608_SUCCESS) {
    hal::console_printf("Error! MxLWare608_API_CfgTunerAGC\n");
    return 2;
  }
  MXL608_VER_INFO_T ver{};
  // The version is not used, but a failed read still makes the initialisation fail.
  if (MxLWare608_API_ReqDevVersionInfo(port, dev, &ver) != MXL608_SUCCESS) return 2;
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TUNER, "[YRBTUN_Init]: MxL608_Initialize  success !!\r\n");
  return 0;
}

U32 MxL608_Lock(U32 port, mxl608::AVL_Tuner* pTuner) {
  if (pTuner == nullptr) return 2;
  const U8 dev = devId_608.load();
  const bool cable = pTuner->m_ucDTVMode == 1;
  MXL608_TUNER_MODE_CFG_T mode{};
  mode.signalMode = cable ? MXL608_DIG_DVB_C : MXL608_DIG_DVB_T_DTMB;
  mode.xtalFreqSel = MXL608_XTAL_16MHz;
  mode.ifOutFreqinKHz = 5000;
  mode.ifOutGainLevel = 11;
  // The mode goes in before the channel, and both carry the same signal mode.
  if (MxLWare608_API_CfgTunerMode(port, dev, mode) != MXL608_SUCCESS) return 2;

  MXL608_CHAN_TUNE_CFG_T chan{};
  chan.startTune = 1;
  chan.freqInHz = pTuner->m_uiFrequency_Hz;
  chan.xtalFreqSel = MXL608_XTAL_16MHz;
  if (cable) {
    chan.bandWidth = MXL608_CABLE_BW_8MHz;
    chan.signalMode = MXL608_DIG_DVB_C;
  } else {
    // Only 6 and 7 are singled out; 8 and any other value select 8 MHz.
    chan.bandWidth = pTuner->uiBandwidthHz == 6   ? MXL608_TERR_BW_6MHz
                     : pTuner->uiBandwidthHz == 7 ? MXL608_TERR_BW_7MHz
                                                  : MXL608_TERR_BW_8MHz;
    chan.signalMode = MXL608_DIG_DVB_T_DTMB;
  }
  if (MxLWare608_API_CfgTunerChanTune(port, dev, chan) != MXL608_SUCCESS) return 2;
  // Time to settle before the caller asks for status. The 0 below means the commands were
  // accepted, not that the tuner locked.
  MxLWare608_OEM_Sleep(15);
  return 0;
}

U32 MxL608_GetStatus(U32 port, mxl608::AVL_Tuner* pTuner) {
  if (pTuner == nullptr) return 2;
  U32 rf = 0, ref = 0;
  const MXL608_STATUS s = MxLWare608_API_ReqTunerLockStatus(port, devId_608.load(), &rf, &ref);
  // Both the RF and the reference lock are required, and a failed read counts as unlocked.
  const bool locked = s == MXL608_SUCCESS && rf == MXL608_LOCKED && ref == MXL608_LOCKED;
  pTuner->enumLockStatus = locked ? mxl608::AVL6381_TUNER_LOCKED : mxl608::AVL6381_TUNER_UNLOCK;
  return locked ? 0 : 2;
}

U32 MxL608_GetRFStrength(U32 port, mxl608::AVL_Tuner* pTuner, S32* piRFLevel_dBm) {
  if (pTuner == nullptr || piRFLevel_dBm == nullptr) return 2;
  S16 p = 0;
  if (MxLWare608_API_ReqTunerRxPower(port, devId_608.load(), &p) != MXL608_SUCCESS) return 2;
  *piRFLevel_dBm = p / 100;
  return 0;
}
