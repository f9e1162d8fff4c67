// AVL6882 DVB-T/T2 receiver functions: input and bandwidth setup, channel scan, lock commands,
// PLP list, modulation information, and the NorDig signal quality and strength indicators.
#include "Tuner/DVBT/AVL6882/avl6882.h"

// Tunes the chip to DVB-T/T2 signals and reports on them, using registers located through the
// port's record in gstChipInternalArray, whose base addresses and clocks must be filled in first.
// The scan and lock functions halt the firmware, write its configuration block and then send the
// acquire command; the result functions poll for lock and read the status blocks. Quality and
// strength build on those queries: they choose the DVB-T or T2 formula by mode and standard and
// compare SNR or power with a reference for the received modulation. Error codes are largely ORed
// together, so a sequence runs on after a failed step.
const U32 BW_FFT_Table[5] = {1845070, 5714285, 6857143, 8000000, 9142857};

namespace {

bool BadPort(U32 port) { return port >= AVL6882_PORT_NUM; }

// Register offsets used here.
constexpr U32 kFundRate = 0x04, kSampleRate = 0x08, kRfAgcPol = 0x0F, kTunerType = 0x40, kInputFormat = 0x41,
              kSpectrumInvert = 0x42, kInputSelect = 0x43, kNomCarrier = 0x44, kL1ProcOnly = 0x54,
              kCommonPLPPresent = 0x55, kCommonPLPID = 0x56, kDataPLPID = 0x57, kLayerSelect = 0x6A,
              kAcquireMode = 0x6B, kMpegClk = 0x6C, kAdcUsePll = 0x76, kAdcSel = 0x77;
constexpr U32 kRxMode = 0xD0, kFecLock = 0xD2, kSnr = 0xD6, kPostVit = 0x114, kPostLdpc = 0x118, kPreLdpc = 0x11C,
              kPlpListRequest = 0x133, kSignalPresence = 0x150;

const AVL_ChipInternal& Chip(U32 port) { return gstChipInternalArray[port]; }
const AVL_BaseAddressSet& Base(U32 port) { return gstChipInternalArray[port].stBaseAddrSet; }

AVL_ErrorCode W8(U32 port, U32 addr, U8 v) { return II2C_Write8_6882(port, Chip(port).usI2CAddr, addr, v); }
AVL_ErrorCode W32(U32 port, U32 addr, U32 v) { return II2C_Write32_6882(port, Chip(port).usI2CAddr, addr, v); }
AVL_ErrorCode R8(U32 port, U32 addr, U8* v) { return II2C_Read8_6882(port, Chip(port).usI2CAddr, addr, v); }
AVL_ErrorCode R16(U32 port, U32 addr, U16* v) { return II2C_Read16_6882(port, Chip(port).usI2CAddr, addr, v); }
AVL_ErrorCode R32(U32 port, U32 addr, U32* v) { return II2C_Read32_6882(port, Chip(port).usI2CAddr, addr, v); }

AVL_ErrorCode Cfg8(U32 port, U32 off, U8 v) { return W8(port, Base(port).fw_DVBTx_config_reg_base + off, v); }
AVL_ErrorCode Cfg32(U32 port, U32 off, U32 v) { return W32(port, Base(port).fw_DVBTx_config_reg_base + off, v); }

// A byte register into a 32-bit enumeration field.
template <typename E>
AVL_ErrorCode ReadEnum(U32 port, U32 addr, E* field) {
  // The helper reads into a byte first because a one-byte read straight into the wider field would
  // leave its other bytes unset. II2C_Read8_6882 leaves v alone on failure, so a failed read
  // stores 0 in the field.
  U8 v = 0;
  AVL_ErrorCode r = R8(port, addr, &v);
  *field = static_cast<E>(v);
  return r;
}

// Up to 20 lock queries 20 ms apart.
AVL_ErrorCode WaitLock(U32 port, U8* locked) {
  // Waiting costs up to 400 ms plus bus time. On a timeout the result is that of the last query
  // and may be AVL_EC_OK, so callers have to test *locked and not the return value.
  AVL_ErrorCode r = AVL_EC_OK;
  for (int i = 0; i < 20; ++i) {
    *locked = 0;
    r = AVL6882_GetLockStatus(locked, port);
    if (*locked == 1) return r;
    AVL6882_IBSP_Delay(20);
  }
  return r;
}

AVL_ErrorCode CurrentMode(U32 port, U32* mode) {
  return R32(port, Base(port).fw_config_reg_base + rs_current_active_mode_iaddr_offset, mode);
}

}  // namespace

// ---------------------------------------------------------------- setup
AVL_ErrorCode DVBTx_SetIFInputPath6882(AVL_InputPath eInputPath, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  return Cfg8(port, kAdcSel, static_cast<U8>(eInputPath));
}

AVL_ErrorCode DVBTx_SetIFFrequency6882(U32 uiIFFrequencyHz, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // An IF at or above the ADC rate is folded down by that rate, once only: with a 30 MHz ADC clock
  // 36 MHz is written as 6 MHz, while 5 MHz stays as it is. The rate comes from the clock fields
  // stored at PLL set-up.
  if (uiIFFrequencyHz >= Chip(port).uiADCFrequencyHz) uiIFFrequencyHz -= Chip(port).uiADCFrequencyHz;
  return Cfg32(port, kNomCarrier, uiIFFrequencyHz);
}

AVL_ErrorCode DVBTx_SetBandWidth6882(AVL_DVBTxBandWidth eBandWidth, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // The enumeration value is the table index, so AVL_DVBTx_BW_8M must stay within the five entries
  // of BW_FFT_Table; a new bandwidth needs a table entry in the matching position.
  if (eBandWidth > AVL_DVBTx_BW_8M) return AVL_EC_NOT_SUPPORTED;
  return Cfg32(port, kFundRate, BW_FFT_Table[eBandWidth]);
}

// Writes the port's clocks and DVB-T input settings from its record. SetPLL0_6882 has to run
// earlier, since it stores the ADC and TS frequencies used here; IRx_Initialize6882 calls this
// through fpRxInitializeFunc after the default-load command.
AVL_ErrorCode DVBTx_Initialize6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const AVL_ChipInternal& c = Chip(port);
  AVL_ErrorCode r = Cfg32(port, kSampleRate, c.uiADCFrequencyHz);
  r |= Cfg32(port, kMpegClk, c.uiTSFrequencyHz);
  r |= Cfg8(port, kInputFormat, 1);
  r |= Cfg8(port, kInputSelect, 1);
  r |= Cfg8(port, kTunerType, AVL_DVBTX_REAL_IF);
  r |= Cfg8(port, kRfAgcPol, static_cast<U8>(c.stDVBTxPara.eDVBTxAGCPola));
  r |= DVBTx_SetIFFrequency6882(c.stDVBTxPara.uiDVBTxIFFreqHz, port);
  r |= DVBTx_SetIFInputPath6882(static_cast<AVL_InputPath>(c.stDVBTxPara.eDVBTxInputPath ^ 1u), port);
  // This choice must agree with SetPLL0_6882: for the 30 and 27 MHz crystals the stored ADC
  // frequency is the crystal's own and the PLL bit is 0, for 16 and 24 MHz it is half the ADC PLL
  // output and the bit is 1.
  if (c.e6882Xtal <= Xtal_27M)
    r |= Cfg8(port, kAdcUsePll, (c.e6882Xtal == Xtal_30M || c.e6882Xtal == Xtal_27M) ? 0 : 1);
  r |= c.ucDisableTCAGC ? DisableTCAGC6882(port) : EnableTCAGC6882(port);
  return r;
}

// Keeps the pointer and size of a caller's firmware image without copying it, so the buffer has to
// outlive its use by a later download.
void DVBTx_SetFwData6882(const U8* pInitialData, U32 uiSize, U32 port) {
  if (BadPort(port)) return;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  c.ucCustomizeFwData = 1;
  c.DVBTxFwData = pInitialData;
  c.uiDVBTxFwSize = uiSize;
}

// ---------------------------------------------------------------- scan and lock
AVL_ErrorCode AVL6882_DVBTxChannelScan(AVL_DVBTxBandWidth eBandWidth, AVL_DVBTx_LockMode eLockMode, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  if (eBandWidth > AVL_DVBTx_BW_8M) return AVL_EC_NOT_SUPPORTED;
  DVBTx_SetBandWidth6882(eBandWidth, port);
  if (Chip(port).ucSleepFlag) return AVL_EC_SLEEP;
  // The firmware is halted before the lock mode and L1 flag are written, and the acquire command
  // comes last, so the new acquisition starts with the complete settings.
  AVL_ErrorCode r = IBase_SendRxOPWait6882(AVL_FW_CMD_HALT, port);
  r |= Cfg8(port, kAcquireMode, static_cast<U8>(eLockMode));
  // Set to 1 for scanning; both lock functions write it back to 0, and without that a lock after a
  // scan would keep the scan's setting.
  r |= Cfg8(port, kL1ProcOnly, 1);
  r |= IBase_SendRxOPWait6882(AVL_FW_CMD_ACQUIRE, port);
  return r;
}

AVL_ErrorCode AVL6882_DVBTxGetScanInfo(AVL_DVBTxScanInfo* pstDVBTxScanInfo, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  U8 locked = 0;
  AVL_ErrorCode r = WaitLock(port, &locked);
  if (locked != 1) return r;
  U8 standard = 0;
  r = R8(port, Base(port).fw_DVBTx_status_reg_base + kRxMode, &standard);
  pstDVBTxScanInfo->eTxStandard = static_cast<AVL_DVBTx_Standard>(standard);
  U8 info = standard, fef = 0;
  if (standard == AVL_DVBTx_Standard_T) {
    r |= R8(port, Base(port).fw_DVBT_TPS_reg_base + 2, &info);
  } else if (standard == AVL_DVBTx_Standard_T2) {
    r |= R8(port, Base(port).fw_DVBT2_P1_reg_base + 3, &fef);
    r |= R8(port, Base(port).fw_DVBT2_P1_reg_base + 6, &info);
  }
  pstDVBTxScanInfo->ucTxInfo = info;
  pstDVBTxScanInfo->ucFEFInfo = fef;
  return r;
}

AVL_ErrorCode AVL6882_DVBTAutoLock(AVL_DVBTxBandWidth eBandWidth, U8 ucDVBTLayer, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  if (eBandWidth > AVL_DVBTx_BW_8M) return AVL_EC_NOT_SUPPORTED;
  if (Chip(port).ucSleepFlag) return AVL_EC_SLEEP;
  IBase_SendRxOPWait6882(AVL_FW_CMD_HALT, port);
  Cfg8(port, kL1ProcOnly, 0);
  AVL_ErrorCode r = DVBTx_SetBandWidth6882(eBandWidth, port);
  r |= Cfg8(port, kAcquireMode, AVL_DVBTx_LockMode_T_ONLY);
  r |= Cfg8(port, kSpectrumInvert, AVL_SPECTRUM_AUTO);
  r |= Cfg8(port, kLayerSelect, ucDVBTLayer);
  r |= Cfg8(port, kDataPLPID, 0);
  r |= Cfg8(port, kCommonPLPID, 0);
  r |= Cfg8(port, kCommonPLPPresent, 0);
  r |= IBase_SendRxOPWait6882(AVL_FW_CMD_ACQUIRE, port);
  return r;
}

AVL_ErrorCode AVL6882_DVBT2AutoLock(AVL_DVBTxBandWidth eBandWidth, AVL_DVBT2_PROFILE eDVTB2Profile, U8 ucDVBT2PLPID,
                                    U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  if (eBandWidth > AVL_DVBTx_BW_8M) return AVL_EC_NOT_SUPPORTED;
  if (Chip(port).ucSleepFlag) return AVL_EC_SLEEP;
  IBase_SendRxOPWait6882(AVL_FW_CMD_HALT, port);
  AVL_ErrorCode r = Cfg8(port, kL1ProcOnly, 0);
  AVL_DVBTx_LockMode mode = eDVTB2Profile == AVL_DVBT2_PROFILE_BASE   ? AVL_DVBTx_LockMode_T2BASE
                            : eDVTB2Profile == AVL_DVBT2_PROFILE_LITE ? AVL_DVBTx_LockMode_T2LITE
                                                                      : AVL_DVBTx_LockMode_ALL;
  r |= DVBTx_SetBandWidth6882(eBandWidth, port);
  r |= Cfg8(port, kAcquireMode, static_cast<U8>(mode));
  r |= Cfg8(port, kSpectrumInvert, AVL_SPECTRUM_AUTO);
  r |= Cfg8(port, kDataPLPID, ucDVBT2PLPID);
  r |= Cfg8(port, kCommonPLPID, 0);
  r |= Cfg8(port, kCommonPLPPresent, 2);
  r |= IBase_SendRxOPWait6882(AVL_FW_CMD_ACQUIRE, port);
  return r;
}

AVL_ErrorCode AVL6882_DVBT2GetPLPList(U8* pucPLPIndexArray, U8* pucPLPNumber, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  U8 locked = 0;
  AVL_ErrorCode r = WaitLock(port, &locked);
  if (locked != 1) {
    *pucPLPNumber = 0;
    return r;
  }
  // Starts at 1 so that a failed read counts as not ready. The list is taken as valid once the
  // firmware's register reads 0, with 10 tries 20 ms apart, 200 ms in total.
  U8 request = 1;
  for (int i = 0; i < 10; ++i) {
    AVL6882_IBSP_Delay(20);
    r |= R8(port, Base(port).fw_DVBTx_status_reg_base + kPlpListRequest, &request);
    if (request == 0) break;
  }
  if (request != 0) return r | AVL_EC_GENERAL_FAIL;
  U8 count = 0;
  r |= R8(port, Base(port).fw_DVBT2_L1_post_config_reg_base + 2, &count);
  U8 data = 0;
  U32 addr = Base(port).hw_plp_list_base;
  // The list is packed in three-byte records of ID, type and group. Type 0 marks a common PLP and
  // is left out: records (0,1,0), (1,0,0), (2,2,0) give the IDs 0 and 2 and a count of 2. The
  // count is a byte, so the caller's array needs room for up to 255 IDs.
  for (U32 i = 0; i < count; ++i) {
    U8 id = 0, type = 0, group = 0;
    r |= R8(port, addr++, &id);
    r |= R8(port, addr++, &type);
    r |= R8(port, addr++, &group);
    if (type != 0) pucPLPIndexArray[data++] = id;
  }
  *pucPLPNumber = data;
  return r;
}

// ---------------------------------------------------------------- queries
AVL_ErrorCode AVL6882_DVBTxGetModulationInfo(AVL_DVBTxModulationInfo* pstModulationInfo, U32 port) {
  // Callers pass a zeroed structure, as the functions further down do: the LP code rate and the
  // fields of the other standard are not cleared here, and ucDVBT2CommonPLPExist can only be
  // turned on.
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const AVL_BaseAddressSet& b = Base(port);
  U8 standard = 0;
  AVL_ErrorCode r = R8(port, b.fw_DVBTx_status_reg_base + kRxMode, &standard);
  if (standard <= AVL_DVBTx_Standard_T2) pstModulationInfo->ucDVBxStandard = static_cast<AVL_DVBTx_Standard>(standard);
  if (standard == AVL_DVBTx_Standard_T) {
    AVL_DVBT_SignalInfo& t = pstModulationInfo->eDVBTSingalInfo;
    const U32 tps = b.fw_DVBT_TPS_reg_base;
    r |= ReadEnum(port, tps + 6, &t.eDVBTFFTSize);
    r |= ReadEnum(port, tps + 5, &t.eDVBTGuardInterval);
    r |= ReadEnum(port, tps + 1, &t.eDVBTModulationMode);
    r |= ReadEnum(port, tps + 2, &t.eDVBTHierarchy);
    r |= ReadEnum(port, tps + 3, &t.eDVBTHPCodeRate);
    if (t.eDVBTHierarchy != AVL_DVBT_HIER_NONE) r |= ReadEnum(port, tps + 4, &t.eDVBTLPCodeRate);
  } else if (standard == AVL_DVBTx_Standard_T2) {
    AVL_DVBT2_SignalInfo& t = pstModulationInfo->eDVBT2SingalInfo;
    const U32 p1 = b.fw_DVBT2_P1_reg_base, pre = b.fw_DVBT2_L1_pre_reg_base,
              data = b.fw_DVBT2_data_PLP_config_reg_base, common = b.fw_DVBT2_common_PLP_config_reg_base;
    r |= ReadEnum(port, p1 + 7, &t.eDVBT2FFTSize);
    r |= ReadEnum(port, p1 + 5, &t.eDVBT2MISOorSISO);
    r |= ReadEnum(port, p1 + 6, &t.eDVBT2Profile);
    r |= ReadEnum(port, pre + 0x14, &t.eDVBT2PilotPatten);
    r |= ReadEnum(port, data + 1, &t.eDVBT2DataPLPType);
    r |= R8(port, data + 0, &t.ucDVBT2DataPLPID);
    r |= ReadEnum(port, data + 7, &t.eDVBT2DataPLPCodeRate);
    r |= ReadEnum(port, data + 8, &t.eDVBT2DataPLPModulationMode);
    r |= ReadEnum(port, data + 9, &t.eDVBT2DataPLPRotation);
    r |= ReadEnum(port, data + 0x0B, &t.eDVBT2DataPLPFecType);
    U8 count = 0;
    r |= R8(port, b.fw_DVBT2_L1_post_config_reg_base + 2, &count);
    t.ucNumberDPLP = 0;
    // Counts the data PLPs from the same three-byte records as AVL6882_DVBT2GetPLPList, reading
    // the type byte alone, at offsets 1, 4 and 7 for three PLPs. A type of 0 raises the common-PLP
    // flag instead.
    for (U32 i = 0; i < count; ++i) {
      U8 type = 0;
      r |= R8(port, b.hw_plp_list_base + 3 * i + 1, &type);
      if (type != 0) ++t.ucNumberDPLP;
      else t.ucDVBT2CommonPLPExist = 1;
    }
    if (t.ucDVBT2CommonPLPExist == 1) {
      r |= R8(port, common + 0, &t.ucDVBT2CommonPLPID);
      r |= ReadEnum(port, common + 7, &t.eDVBT2CommonPLPCodeRate);
      r |= ReadEnum(port, common + 8, &t.eDVBT2CommonPLPModulationMode);
      r |= ReadEnum(port, common + 9, &t.eDVBT2CommonPLPRotation);
      r |= ReadEnum(port, common + 0x0B, &t.eDVBT2CommonPLPFecType);
    }
    r |= R8(port, p1 + 3, &t.ucDVBT2FEFExist);
    r |= R16(port, pre + 0x16, &t.eDVBT2SignalID.usCellID);
    r |= R16(port, pre + 0x18, &t.eDVBT2SignalID.usNetworkID);
    r |= R16(port, pre + 0x1A, &t.eDVBT2SignalID.usSystemID);
    r |= ReadEnum(port, pre + 5, &t.eDVBT2GuardInterval);
    r |= ReadEnum(port, pre + 6, &t.eDVBT2PAPR);
    r |= ReadEnum(port, pre + 7, &t.eDVBT2L1ModulationMode);
    r |= R8(port, pre + 1, &t.ucDVBT2BWExtended);
    r |= R8(port, pre + 0x1D, &t.ucNumberFrames);
    r |= R16(port, pre + 0x1E, &t.usNumberDataSymbols);
  }
  return r;
}

AVL_ErrorCode AVL6882_DVBTxSignalDetection(U8* pucNoSig, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  U32 state = 0;
  AVL_ErrorCode r = R32(port, Base(port).fw_DVBTx_status_reg_base + kSignalPresence, &state);
  if (state == 1 || state == 2) *pucNoSig = 1;
  else if (state == 0) *pucNoSig = 0;
  return r;
}

AVL_ErrorCode DVBTx_GetLockStatus6882(U8* pucLocked, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // Passes the register byte on unchanged, and a failed read does not touch the output; callers
  // therefore start from 0 and accept the value 1 alone as locked.
  return R8(port, Base(port).fw_DVBTx_status_reg_base + kFecLock, pucLocked);
}

AVL_ErrorCode DVBTx_GetSNR6882(U32* puiSNR_db, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  U16 snr = 0;
  AVL_ErrorCode r = R16(port, Base(port).fw_DVBTx_status_reg_base + kSnr, &snr);
  *puiSNR_db = r == AVL_EC_OK ? snr : 0;
  return r;
}

AVL_ErrorCode DVBTx_GetPrePostBER6882(U32* puiBERxe9, AVL_BER_Type eBERType, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const U32 st = Base(port).fw_DVBTx_status_reg_base;
  U32 v = 0;
  AVL_ErrorCode r = AVL_EC_OK;
  switch (eBERType) {
    case AVL_PRE_VITERBI_BER: *puiBERxe9 = 0; break;
    // The result is scaled to units of 10^-9. The post-Viterbi and pre-LDPC registers are
    // multiplied by 100, so a reading of 20 becomes 2000, or 2 x 10^-6; the post-LDPC register is
    // used as it is.
    case AVL_POST_VITERBI_BER: r = R32(port, st + kPostVit, &v); *puiBERxe9 = v * 100; break;
    case AVL_PRE_LDPC_BER: r = R32(port, st + kPreLdpc, &v); *puiBERxe9 = v * 100; break;
    case AVL_POST_LDPC_BER: r = R32(port, st + kPostLdpc, &v); *puiBERxe9 = v; break;
    default: break;
  }
  return r;
}

AVL_ErrorCode IRx_GetSQI_DVBT(U32* puiSQI, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // The mutex has to be recursive because IRx_GetSQI already holds it when it calls this function,
  // and GetBER6882 takes it once more.
  std::lock_guard<std::recursive_mutex> guard(AVL6882_StatMutex(port));
  AVL_ChipInternal& c = gstChipInternalArray[port];
  U32 ber = 0;
  AVL_ErrorCode r = GetBER6882(&ber, AVL_POST_VITERBI_BER, port);
  S32 ber_q = static_cast<S32>(DVBTx_BERQuality6882(ber));
  AVL_DVBTxModulationInfo info = {};
  r |= AVL6882_DVBTxGetModulationInfo(&info, port);
  const AVL_DVBT_SignalInfo& t = info.eDVBTSingalInfo;
  U32 mod = t.eDVBTModulationMode, hier = t.eDVBTHierarchy, cr = t.eDVBTHPCodeRate;
  U8 layer = 0;
  if (hier != AVL_DVBT_HIER_NONE) r |= R8(port, c.stBaseAddrSet.fw_DVBTx_config_reg_base + kLayerSelect, &layer);
  S32 ref = 0;
  if (!DVBT_ReferenceCN6882(mod, cr, hier, layer, &ref)) return r | AVL_EC_NOT_SUPPORTED;
  U32 snr = 0;
  r |= DVBTx_GetSNR6882(&snr, port);
  // Integer form of SNR x 13/12 + 100: a reading of 2000 gives 2000 + 166 + 100 = 2266.
  S32 received = static_cast<S32>(snr) + static_cast<S32>(snr) / 12 + 100;
  S32 rel = received - ref;
  S32 q;
  // In hundredths of a dB, the limits are NorDig's -7 dB and +3 dB. Below the first the result is
  // 0, from the second on the BER quality alone counts, and between them it is scaled linearly:
  // rel = -34 with ber_q = 100 gives (-33 + 100) * 100 / 100 = 67. At -700 the ramp yields 0, so
  // the branches join without a step.
  if (rel < -700) q = 0;
  else if (rel < 300) q = ((rel - 300) / 10 + 100) * ber_q / 100;
  else q = ber_q;
  // A BER of exactly 10^9 is what GetBER6882 delivers without lock. The quality then comes not
  // from the measurement but from a per-port counter that steps through 0, 10, 20 and so on up to
  // 100 and starts again at 0.
  if (rel > -700 && ber == AVL_CONSTANT_10_TO_THE_9TH) {
    U16& fb = c.stRemembered.usDVBTQualityFallback;
    q = fb;
    fb = static_cast<U16>(fb + 10);
    if (fb > 100) fb = 0;
  }
  *puiSQI = static_cast<U32>(q);
  return r;
}

AVL_ErrorCode IRx_GetSQI_DVBT2(U32* puiSQI, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  std::lock_guard<std::recursive_mutex> guard(AVL6882_StatMutex(port));
  U32 ber = 0;
  AVL_ErrorCode r = GetBER6882(&ber, AVL_POST_LDPC_BER, port);
  AVL_DVBTxModulationInfo info = {};
  r |= AVL6882_DVBTxGetModulationInfo(&info, port);
  const AVL_DVBT2_SignalInfo& t = info.eDVBT2SingalInfo;
  S32 ref = 0;
  if (!DVBT2_ReferenceCN6882(t.eDVBT2DataPLPModulationMode, t.eDVBT2DataPLPCodeRate, t.eDVBT2FFTSize,
                             t.eDVBT2PilotPatten, &ref))
    return r | AVL_EC_NOT_SUPPORTED;
  U32 snr = 0;
  r |= DVBTx_GetSNR6882(&snr, port);
  S32 rel = static_cast<S32>(snr) + static_cast<S32>(snr) / 12 - ref;
  S32 q;
  // Outside -3 dB to +3 dB the result is 0 or 100 whatever the BER. Inside, a BER up to 10^-7
  // gives the full ramp and one up to 10^-4 a flatter one: at rel = 0 these yield 300 / 6 = 50 and
  // 300 / 15 = 20, while a worse BER yields 0.
  if (rel < -300) q = 0;
  else if (rel > 300) q = 100;
  else if (ber <= 100) q = (rel + 300) / 6;
  else if (ber <= 100000) q = (rel + 300) / 15;
  else q = 0;
  *puiSQI = static_cast<U32>(q);
  return r;
}

AVL_ErrorCode IRx_GetSQI(U32* puiSQI, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  std::lock_guard<std::recursive_mutex> guard(AVL6882_StatMutex(port));
  U8 locked = 0;
  AVL_ErrorCode r = DVBTx_GetLockStatus6882(&locked, port);
  if (locked != 1) {
    *puiSQI = 0;
    return r;
  }
  U32 mode = 0;
  r |= CurrentMode(port, &mode);
  if (mode == AVL_DVBC || mode == AVL_DVBSX || mode == AVL_ISDBT || mode == AVL_DTMB) return r | AVL_EC_NOT_SUPPORTED;
  if (mode != AVL_DVBTX) return r | AVL_EC_GENERAL_FAIL;
  U8 standard = 0;
  r |= R8(port, Base(port).fw_DVBTx_status_reg_base + kRxMode, &standard);
  if (standard == AVL_DVBTx_Standard_T) return r | IRx_GetSQI_DVBT(puiSQI, port);
  if (standard == AVL_DVBTx_Standard_T2) return r | IRx_GetSQI_DVBT2(puiSQI, port);
  return r | AVL_EC_GENERAL_FAIL;
}

AVL_ErrorCode DVBTx_GetSignalQuality6882(U16* puiQuality, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // q is preloaded with the caller's value because IRx_GetSQI leaves it alone when it refuses the
  // mode or standard; the old quality then stays in place.
  U32 q = *puiQuality;
  AVL_ErrorCode r = IRx_GetSQI(&q, port);
  *puiQuality = static_cast<U16>(q);
  return r;
}

AVL_ErrorCode IRx_GetSSI_DVBT(U32* puiSSI, S32 RF_Power, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  std::lock_guard<std::recursive_mutex> guard(AVL6882_StatMutex(port));
  AVL_DVBTxRemembered& m = gstChipInternalArray[port].stRemembered;
  U8 locked = 0;
  AVL_ErrorCode r = AVL6882_GetLockStatus(&locked, port);
  // Modulation and code rate are refreshed while locked and kept in the record, so strength can
  // still be worked out against the last known signal after lock is lost.
  if (locked == 1) {
    AVL_DVBTxModulationInfo info = {};
    r |= AVL6882_DVBTxGetModulationInfo(&info, port);
    m.eDVBTModulation = info.eDVBTSingalInfo.eDVBTModulationMode;
    m.eDVBTCodeRate = info.eDVBTSingalInfo.eDVBTHPCodeRate;
  }
  S32 ref = 0;
  // RF_Power has to be in the same unit as the reference, as the two are subtracted directly.
  if (!DVBT_ReferenceRF6882(m.eDVBTModulation, m.eDVBTCodeRate, &ref)) return r | AVL_EC_NOT_SUPPORTED;
  *puiSSI = DVBTx_SSIOfRelative6882(RF_Power - ref);
  return r;
}

AVL_ErrorCode IRx_GetSSI_DVBT2(U32* puiSSI, S32 RF_Power, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  std::lock_guard<std::recursive_mutex> guard(AVL6882_StatMutex(port));
  AVL_DVBTxRemembered& m = gstChipInternalArray[port].stRemembered;
  U8 locked = 0;
  AVL_ErrorCode r = AVL6882_GetLockStatus(&locked, port);
  if (locked == 1) {
    AVL_DVBTxModulationInfo info = {};
    r |= AVL6882_DVBTxGetModulationInfo(&info, port);
    m.eDVBT2Modulation = info.eDVBT2SingalInfo.eDVBT2DataPLPModulationMode;
    m.eDVBT2CodeRate = info.eDVBT2SingalInfo.eDVBT2DataPLPCodeRate;
  }
  S32 ref = 0;
  if (!DVBT2_ReferenceRF6882(m.eDVBT2Modulation, m.eDVBT2CodeRate, &ref)) return r | AVL_EC_NOT_SUPPORTED;
  *puiSSI = DVBTx_SSIOfRelative6882(RF_Power - ref);
  return r;
}

AVL_ErrorCode IRx_GetSSI(U32* puiSSI, S32 RF_Power, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  std::lock_guard<std::recursive_mutex> guard(AVL6882_StatMutex(port));
  U32 mode = 0;
  AVL_ErrorCode r = CurrentMode(port, &mode);
  if (mode == AVL_DVBC || mode == AVL_DVBSX || mode == AVL_ISDBT) return r | AVL_EC_NOT_SUPPORTED;
  if (mode != AVL_DVBTX) return r | AVL_EC_GENERAL_FAIL;
  AVL_DVBTxRemembered& m = gstChipInternalArray[port].stRemembered;
  U8 locked = 0;
  r |= AVL6882_GetLockStatus(&locked, port);
  // The standard is remembered in the same way as the modulation, and picks the formula when there
  // is no lock at the moment of the call.
  if (locked == 1) {
    U8 standard = 0;
    r |= R8(port, Base(port).fw_DVBTx_status_reg_base + kRxMode, &standard);
    m.eTxStandard = standard;
  }
  if (m.eTxStandard == AVL_DVBTx_Standard_T) return r | IRx_GetSSI_DVBT(puiSSI, RF_Power, port);
  if (m.eTxStandard == AVL_DVBTx_Standard_T2) return r | IRx_GetSSI_DVBT2(puiSSI, RF_Power, port);
  return r | AVL_EC_GENERAL_FAIL;
}

AVL_ErrorCode AVL6882_DVBTxGetNorDigSSI(U8* pucSSI, S32 iRFPowerdBm, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  U32 ssi = *pucSSI;
  AVL_ErrorCode r = IRx_GetSSI(&ssi, iRFPowerdBm, port);
  *pucSSI = static_cast<U8>(ssi);
  return r;
}
