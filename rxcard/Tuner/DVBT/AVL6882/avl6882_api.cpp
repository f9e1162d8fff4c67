// AVL6882 public operations: bring-up with firmware download, identification, mode change,
// sleep and wake-up, the generic queries, bypass, pins and the tuner transfers.
#include "Tuner/DVBT/AVL6882/avl6882.h"

namespace {

// Valid ports run from 0 to AVL6882_PORT_NUM - 1. The type is unsigned, so a negative number
// passed by a caller wraps to a large value and is rejected too. The check has to come before
// gstChipInternalArray is indexed.
bool BadPort(U32 port) { return port >= AVL6882_PORT_NUM; }

// Uses the I2C address held in the port's state, which AVL6882_Initialize fills in, so that must
// have happened before the first call for a port.
AVL_ErrorCode W32(U32 port, U32 addr, U32 v) {
  return II2C_Write32_6882(port, gstChipInternalArray[port].usI2CAddr, addr, v);
}

// Checks once at once, then up to `waits` more times with a delay before each. With 100 and 20
// that makes at most 101 checks and 2000 ms of delay. Whatever error the last check gave, the
// caller sees only AVL_EC_GENERAL_FAIL.
AVL_ErrorCode PollReady(U32 port, int waits, U32 wait_ms) {
  AVL_ErrorCode r = IBase_CheckChipReady6882(port);
  for (int i = 0; i < waits && r != AVL_EC_OK; ++i) {
    AVL6882_IBSP_Delay(wait_ms);
    r = IBase_CheckChipReady6882(port);
  }
  return r == AVL_EC_OK ? AVL_EC_OK : AVL_EC_GENERAL_FAIL;
}

// The nine TS setters with the port's remembered values.
AVL_ErrorCode ApplyTSSettings(U32 port) {
  // Mode change and wake-up replay the stored values here, so the host's stream settings carry
  // over a firmware restart. Results are ORed together, so a failing setter does not stop the
  // later ones.
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  AVL_ErrorCode r = SetTSSerialPin6882(c.eTSSerialPin, port);
  r |= SetTSSerialOrder6882(c.eTSSerialOrder, port);
  r |= SetTSSerialSyncPulse6882(c.eTSSerialSyncPulse, port);
  r |= SetTSErrorBit6882(c.eTSErrorBit, port);
  r |= SetTSErrorPola6882(c.eTSErrorPola, port);
  r |= SetTSValidPola6882(c.eTSValidPola, port);
  r |= SetTSPacketLen6882(c.eTSPacketLen, port);
  r |= SetTSParallelOrder6882(c.eTSParallelOrder, port);
  r |= SetTSParallelPhase6882(c.eTSParallelPhase, port);
  return r;
}

}  // namespace

// Copies the configuration into the port's state first and only then talks to the chip. Error
// codes are ORed and the sequence runs to its end, so compare the result with AVL_EC_OK rather
// than with one specific code.
AVL_ErrorCode AVL6882_Initialize(AVL6882Mode eStartupMode, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  // Needs to precede all register access, because W32 and the direct reads take the address from
  // this field.
  c.usI2CAddr = AVL_CommonConfigChip0.usI2CAddr[port];
  c.e6882Xtal = AVL_CommonConfigChip0.e6882Xtal;
  c.eCurrent6882Mode = eStartupMode;
  c.stTSConfig.eMode = AVL_CommonConfigChip0.eTSMode;
  c.stTSConfig.eClockEdge = AVL_CommonConfigChip0.eClockEdge;
  c.stTSConfig.eClockMode = AVL_CommonConfigChip0.eClockMode;
  c.stDVBTxPara.eDVBTxInputPath = AVL_DVBTxConfigChip0.eDVBTxInputPath;
  c.stDVBTxPara.uiDVBTxIFFreqHz = AVL_DVBTxConfigChip0.uiDVBTxIFFreqHz;
  c.stDVBTxPara.eDVBTxAGCPola = AVL_DVBTxConfigChip0.eDVBTxAGCPola;
  c.stDVBSxPara.eDVBSxAGCPola = AVL_DVBSxConfigChip0.eDVBSxAGCPola;
  c.stDVBSxPara.e22KWaveForm = AVL_DVBSxConfigChip0.e22KWaveForm;
  c.stISDBTPara = AVL_ISDBTConfigChip0;
  c.stDVBCPara = AVL_DVBCConfigChip0;
  c.stDTMBPara = AVL_DTMBConfigChip0;
  // State left from an earlier run on this port is cleared, so a repeated initialization starts as
  // an awake chip.
  for (U32& v : c.variable_array) v = 0;
  c.ucSleepFlag = 0;

  AVL_ErrorCode r = GetFamilyID6882(port, &c.uiFamilyID);
  // Fills stBaseAddrSet, from which the later operations compute their register addresses.
  IBase_LoadRegisterBaseAddr6882(port);
  r |= InitSemaphore6882(port);
  r |= IBase_Initialize6882(port);
  r |= PollReady(port, 100, 20);
  r |= SetInternalFunc6882(c.eCurrent6882Mode, port);
  c.ucDisableTCAGC = 0;
  c.ucDisableSAGC = 0;
  r |= IRx_Initialize6882(port);
  r |= SetTSMode6882(port);
  // Fixed defaults are sent here, unlike in AVL6882_SetMode and AVL6882_Wakeup, which replay the
  // remembered values. Initializing again therefore puts the stream format back to these settings.
  r |= SetTSSerialPin6882(AVL_MPSP_DATA0, port);
  r |= SetTSSerialOrder6882(AVL_MPBO_MSB, port);
  r |= SetTSSerialSyncPulse6882(AVL_TS_SERIAL_SYNC_1_PULSE, port);
  r |= SetTSErrorBit6882(AVL_TS_ERROR_BIT_DISABLE, port);
  r |= SetTSErrorPola6882(AVL_MPEP_Normal, port);
  r |= SetTSValidPola6882(AVL_MPVP_Normal, port);
  r |= SetTSPacketLen6882(AVL_TS_188, port);
  r |= SetTSParallelOrder6882(AVL_TS_PARALLEL_ORDER_NORMAL, port);
  r |= SetTSParallelPhase6882(AVL_TS_PARALLEL_PHASE_0, port);
  r |= EnableTSOutput6882(port);
  r |= TunerI2C_Initialize6882(port);
  r |= InitErrorStat6882(port);
  if (eStartupMode == AVL_ISDBT) r |= W32(port, c.stBaseAddrSet.hw_emerald_io_base + 0x0C, 1);
  r |= II2C_Write8_6882(port, c.usI2CAddr, 0x000A83, 1);
  r |= Initilize_GPIOStatus6882(port);
  return r;
}

AVL_ErrorCode AVL6882_GetChipID(U32 port, U32* puiChipID) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  GetFamilyID6882(port, &c.uiFamilyID);
  IBase_LoadRegisterBaseAddr6882(port);
  // Taken from the configuration rather than the port's state, so this transfer does not rely on
  // the address cached by AVL6882_Initialize.
  U16 slave = AVL_CommonConfigChip0.usI2CAddr[port];
  U8 b[4];
  ChunkAddr6882(c.stBaseAddrSet.hw_member_ID_base, b);
  // Only three address bytes are sent, although the buffer holds four. The same buffer then
  // receives the four-byte reply.
  U16 n = 3;
  AVL_ErrorCode r = AVL6882_IBSP_I2C_Write(port, slave, b, &n);
  n = 4;
  r |= AVL6882_IBSP_I2C_Read(port, slave, b, &n);
  *puiChipID = DeChunk32_6882(b);
  return r;
}

// Halts the running firmware, picks an image, loads it with the MCU in and out of reset, waits for
// readiness and then rebuilds the receiver, stream, pin and tuner bus setup. Asking for the mode
// that already runs changes nothing on the chip.
AVL_ErrorCode AVL6882_SetMode(AVL6882Mode e6882Mode, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  AVL6882Mode running = AVL_DVBC;
  // The chip itself is asked, not the cached field, and the cache is brought in line even when no
  // change follows.
  AVL_ErrorCode r = GetMode6882(&running, port);
  if (r != AVL_EC_OK) return r;
  c.eCurrent6882Mode = running;
  if (running == e6882Mode) return AVL_EC_OK;
  // Kept because eCurrent6882Mode is overwritten before the PLL decision needs the previous mode.
  const AVL6882Mode old = running;
  r |= IBase_SendRxOPWait6882(AVL_FW_CMD_HALT, port);
  const U8* image = nullptr;
  U32 size = 0;
  // Without custom firmware one built-in image serves every mode. With it, the 6882 family has
  // separate images for DVB-C, DVB-Sx and ISDB-T, and the default case uses the DVB-Tx image.
  // Other families use the DVB-Tx image slot whatever the mode.
  if (!c.ucCustomizeFwData) {
    image = AVL6882_BuiltInImage(&size);
  } else if (c.uiFamilyID == AVL_FAMILY_ID_6882) {
    switch (e6882Mode) {
      case AVL_DVBC: image = c.DVBCFwData; size = c.uiDVBCFwSize; break;
      case AVL_DVBSX: image = c.DVBSxFwData; size = c.uiDVBSxFwSize; break;
      case AVL_ISDBT: image = c.ISDBTFwData; size = c.uiISDBTFwSize; break;
      default: image = c.DVBTxFwData; size = c.uiDVBTxFwSize; break;
    }
  } else {
    image = c.DVBTxFwData;
    size = c.uiDVBTxFwSize;
  }
  if (r == AVL_EC_OK) {
    // Tested before the reset, so a rejected image leaves the MCU out of reset. Four bytes are the
    // minimum because image[3] is read below. The high half of the first byte must be 1: 0x1A
    // passes, 0x2A does not.
    if (image == nullptr || size < 4 || (image[0] >> 4) != 1) return AVL_EC_GENERAL_FAIL;
    r |= W32(port, c.stBaseAddrSet.hw_mcu_system_reset_base, 1);
    c.eCurrent6882Mode = e6882Mode;
    // True only when the switch goes into or out of DVB-Sx. DVB-Sx to DVB-C reprograms the PLL;
    // DVB-C to ISDB-T compares false with false and leaves it alone.
    if ((old == AVL_DVBSX) != (e6882Mode == AVL_DVBSX)) r |= SetPLL6882(port);
    if (r == AVL_EC_OK) {
      // Cleared while the MCU is still held in reset, so a ready word left by the previous
      // firmware cannot be mistaken for the new one starting.
      r |= W32(port, c.stBaseAddrSet.fw_status_reg_base + rs_core_ready_word_iaddr_offset, 0);
      r |= W32(port, c.stBaseAddrSet.hw_mcu_system_reset_base, 0);
      if (image[3] != 1) return r | AVL_EC_GENERAL_FAIL;
      r |= AVL_ParseFwPatch_v0(port, 0);
    }
  }
  // At most 41 checks with 200 ms of delay between them in total.
  r |= PollReady(port, 40, 5);
  c.eCurrent6882Mode = e6882Mode;
  r |= SetInternalFunc6882(e6882Mode, port);
  r |= IRx_Initialize6882(port);
  r |= SetTSMode6882(port);
  r |= ApplyTSSettings(port);
  r |= SetGPIOStatus6882(port);
  // A host that switched the stream output off keeps it off across the mode change.
  if (!c.ucDisableTSOutput) r |= EnableTSOutput6882(port);
  r |= TunerI2C_Initialize6882(port);
  r |= InitErrorStat6882(port);
  return r;
}

AVL_ErrorCode AVL6882_Sleep(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ErrorCode r = IBase_SendRxOPWait6882(AVL_FW_CMD_HALT, port);
  r |= IBase_SetSleepClock6882(port);
  r |= IBase_SendRxOPWait6882(AVL_FW_CMD_SLEEP, port);
  // Set only if halt, clock change and sleep command all succeeded. Failures in the two calls
  // below still reach the caller but do not take the flag back.
  if (r == AVL_EC_OK) gstChipInternalArray[port].ucSleepFlag = 1;
  r |= TunerI2C_Initialize6882(port);
  r |= SetGPIOStatus6882(port);
  return r;
}

// Restarts the firmware already on the chip, with no image download, and then restores the port's
// settings. The result of the halt is not used; the wake command decides whether to go on.
AVL_ErrorCode AVL6882_Wakeup(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  const AVL_BaseAddressSet& b = c.stBaseAddrSet;
  IBase_SendRxOPWait6882(AVL_FW_CMD_HALT, port);
  AVL_ErrorCode r = IBase_SendRxOPWait6882(AVL_FW_CMD_WAKE, port);
  if (r != AVL_EC_OK) return r;
  // Both resets are held while the PLL is set and the ready word cleared. They are released in the
  // order system reset, then MCU reset, so the core starts with a settled setup.
  r |= W32(port, b.hw_mcu_reset_base, 1);
  r |= W32(port, b.hw_mcu_system_reset_base, 1);
  r |= SetPLL6882(port);
  r |= W32(port, b.fw_status_reg_base + rs_core_ready_word_iaddr_offset, 0);
  r |= W32(port, b.hw_mcu_system_reset_base, 0);
  r |= W32(port, b.hw_mcu_reset_base, 0);
  // At most 12 checks and 55 ms of delay. On failure ucSleepFlag keeps its value, so the port
  // still counts as asleep.
  if (PollReady(port, 11, 5) != AVL_EC_OK) return r | AVL_EC_GENERAL_FAIL;
  r |= IRx_Initialize6882(port);
  r |= SetTSMode6882(port);
  r |= ApplyTSSettings(port);
  if (!c.ucDisableTSOutput) r |= EnableTSOutput6882(port);
  r |= TunerI2C_Initialize6882(port);
  r |= InitErrorStat6882(port);
  r |= SetGPIOStatus6882(port);
  // The mode is read back from the chip, and the ISDB-T write below depends on that answer.
  r |= GetMode6882(&c.eCurrent6882Mode, port);
  if (c.eCurrent6882Mode == AVL_ISDBT) r |= W32(port, b.hw_emerald_io_base + 0x0C, 1);
  if (r == AVL_EC_OK) c.ucSleepFlag = 0;
  return r;
}

AVL_ErrorCode AVL6882_GetLockStatus(U8* puc6882Locked, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  *puc6882Locked = 0;
  // The reader depends on the installed standard. With none installed the call succeeds and
  // reports unlocked.
  auto fp = gstChipInternalArray[port].stStdSpecFunc.fpGetLockStatus;
  return fp != nullptr ? fp(puc6882Locked, port) : AVL_EC_OK;
}

AVL_ErrorCode AVL6882_GetSNR(U32* puiSNRx100, U32 port) {
  *puiSNRx100 = 0;
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // A null reader gives AVL_EC_OK with 0, so a zero result does not prove that a measurement took
  // place.
  auto fp = gstChipInternalArray[port].stStdSpecFunc.fpGetSNR;
  return fp != nullptr ? fp(puiSNRx100, port) : AVL_EC_OK;
}

AVL_ErrorCode AVL6882_GetSQI(U16* pusSQI, U32 port) {
  *pusSQI = 0;
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  auto fp = gstChipInternalArray[port].stStdSpecFunc.fpGetSQI;
  return fp != nullptr ? fp(pusSQI, port) : AVL_EC_OK;
}

AVL_ErrorCode AVL6882_GetSSI(U16* pusSSI, U32 port) {
  *pusSSI = 0;
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  // Read straight from the firmware status area, so no per-standard function is needed.
  return II2C_Read16_6882(port, c.usI2CAddr, c.stBaseAddrSet.fw_status_reg_base + rs_rf_agc_saddr_offset, pusSSI);
}

// Gives the packet error ratio times 10^9, counted over the software totals plus the live hardware
// counters. Without lock it reports 10^9, meaning every packet is bad, and leaves the totals
// alone.
AVL_ErrorCode AVL6882_GetPER(U32* puiPERxe9, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // The totals are updated in several steps, so concurrent callers on one port must be kept apart.
  // The lock is held during the I2C transfers as well.
  std::lock_guard<std::recursive_mutex> guard(AVL6882_StatMutex(port));
  AVL_ChipInternal& c = gstChipInternalArray[port];
  AVL_ErrorStats& s = c.stAVLErrorStat;
  U8 locked = 0;
  AVL_ErrorCode r = AVL6882_GetLockStatus(&locked, port);
  if (locked != 1) {
    s.usLostLock = 1;
    *puiPERxe9 = AVL_CONSTANT_10_TO_THE_9TH;
    return r;
  }
  s.usLostLock = 0;
  const U32 esm = c.stBaseAddrSet.hw_esm_base;
  U32 errors = 0, packets = 0;
  r |= II2C_Read32_6882(port, c.usI2CAddr, esm + packet_error_offset, &errors);
  r |= II2C_Read32_6882(port, c.usI2CAddr, esm + packet_num_offset, &packets);
  // Past half of the 32-bit range the hardware counts are moved into the 64-bit totals, well
  // before they could wrap. The counters are read again after bit 0 of the control register is
  // set, so packets that arrived since the first read are included.
  if (packets > 0x80000000u) {
    U32 v = 0;
    r |= II2C_Read32_6882(port, c.usI2CAddr, esm + esm_cntrl_offset, &v);
    r |= W32(port, esm + esm_cntrl_offset, v | 1u);
    r |= II2C_Read32_6882(port, c.usI2CAddr, esm + packet_error_offset, &errors);
    r |= II2C_Read32_6882(port, c.usI2CAddr, esm + packet_num_offset, &packets);
    r |= W32(port, esm + esm_cntrl_offset, v & ~1u);
    Add32To64_6882(&s.stSwCntNumPkts, packets);
    Add32To64_6882(&s.stSwCntPktErrors, errors);
    // Already added to the totals; without zeroing, the sums below would count them twice.
    packets = 0;
    errors = 0;
  }
  s.stNumPkts = s.stSwCntNumPkts;
  Add32To64_6882(&s.stNumPkts, packets);
  s.stPktErrors = s.stSwCntPktErrors;
  Add32To64_6882(&s.stPktErrors, errors);
  AVLuint64 scaled;
  // The product needs 64 bits: 5 errors times 10^9 already exceeds a U32. With 1,000,000 packets
  // the division then gives 5000. Divide64_6882 takes the divisor first.
  Multiply32_6882(&scaled, s.stPktErrors.uiLowWord, AVL_CONSTANT_10_TO_THE_9TH);
  s.uiPER = Divide64_6882(s.stNumPkts, scaled);
  *puiPERxe9 = s.uiPER;
  return r;
}

AVL_ErrorCode AVL6882_I2CBypassOn(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const U32 reg = gstChipInternalArray[port].stBaseAddrSet.hw_tuner_i2c_base + tuner_i2c_bit_rpt_cntrl_offset;
  W32(port, reg, 7);
  W32(port, reg, 7);
  // Only this last of three identical writes determines the result. Switching off writes 6 instead
  // of 7, so the two states differ in bit 0.
  return W32(port, reg, 7);
}

AVL_ErrorCode AVL6882_I2CBypassOff(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const U32 reg = gstChipInternalArray[port].stBaseAddrSet.hw_tuner_i2c_base + tuner_i2c_bit_rpt_cntrl_offset;
  W32(port, reg, 6);
  W32(port, reg, 6);
  return W32(port, reg, 6);
}

AVL_ErrorCode AVL6882_GetVersion(AVL6882Version* pst6882Version, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  U32 chip = 0, patch = 0;
  AVL_ErrorCode r1 = II2C_Read32_6882(port, c.usI2CAddr, 0x040000, &chip);
  // The chip field is filled as soon as its own read succeeds, while the patch and API fields need
  // both reads.
  if (r1 == AVL_EC_OK) pst6882Version->uiChip = chip;
  AVL_ErrorCode r2 =
      II2C_Read32_6882(port, c.usI2CAddr, c.stBaseAddrSet.fw_status_reg_base + rs_patch_ver_iaddr_offset, &patch);
  if (r1 != AVL_EC_OK || r2 != AVL_EC_OK) return r1 | r2;
  // A patch word of 0x01020003 splits into major 1, minor 2, build 3; the casts drop the higher
  // bits.
  pst6882Version->stPatch.ucMajor = static_cast<U8>(patch >> 24);
  pst6882Version->stPatch.ucMinor = static_cast<U8>(patch >> 16);
  pst6882Version->stPatch.usBuild = static_cast<U16>(patch);
  pst6882Version->stAPI.ucMajor = AVL_API_VER_MAJOR;
  pst6882Version->stAPI.ucMinor = AVL_API_VER_MINOR;
  pst6882Version->stAPI.usBuild = AVL_API_VER_BUILD;
  return AVL_EC_OK;
}

AVL_ErrorCode AVL6882_SetGPIO(AVL_GPIOPinNumber ePinNumber, AVL_GPIOPinValue ePinValue, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  const AVL_BaseAddressSet& b = c.stBaseAddrSet;
  AVL_ErrorCode r = AVL_EC_OK;
  if (ePinNumber == AVL_Pin38 && ePinValue <= AVL_HIGH_Z) {
    r = W32(port, b.hw_gpio_debug_base + 0x08, ePinValue);
    // Remembered for pins 37 and 38, whatever the write returned. Pin 15 has no such copy, and a
    // pin and value pair that matches no branch returns AVL_EC_OK without a write.
    c.ucPin38Voltage = static_cast<U8>(ePinValue);
  } else if (ePinNumber == AVL_Pin37 && ePinValue <= AVL_HIGH_Z) {
    r = W32(port, b.hw_gpio_debug_base + 0x0C, ePinValue);
    c.ucPin37Voltage = static_cast<U8>(ePinValue);
  } else if (ePinNumber == AVL_Pin15 && ePinValue == AVL_LOGIC_0) {
    r = W32(port, b.hw_gpio_modu_002_base, 2);
  } else if (ePinNumber == AVL_Pin15 && ePinValue == AVL_LOGIC_1) {
    r = W32(port, b.hw_gpio_modu_002_base, 3);
  }
  return r;
}

AVL_ErrorCode AVL6882_GetGPIOValue(AVL_GPIOPinNumber ePinNumber, AVL_GPIOPinValue* pePinValue, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  const AVL_BaseAddressSet& b = c.stBaseAddrSet;
  U32 v = 0;
  AVL_ErrorCode r = AVL_EC_OK;
  switch (ePinNumber) {
    case AVL_Pin37:
    case AVL_Pin38: {
      const bool p37 = ePinNumber == AVL_Pin37;
      // The pin is released to high impedance so that the outside level can be read, which ends
      // any level driven through AVL6882_SetGPIO. The stored voltage is not changed. The input
      // register lies 0x40 above the drive register, as in 0x0C and 0x4C.
      W32(port, b.hw_gpio_debug_base + (p37 ? 0x0C : 0x08), AVL_HIGH_Z);
      r = II2C_Read32_6882(port, c.usI2CAddr, b.hw_gpio_debug_base + (p37 ? 0x4C : 0x48), &v);
      if (r == AVL_EC_OK) *pePinValue = static_cast<AVL_GPIOPinValue>(v);
      break;
    }
    case AVL_Pin15:
      r = II2C_Read32_6882(port, c.usI2CAddr, b.hw_gpio_modu_002_base, &v);
      // Other register values leave the caller's variable untouched, so it should be preset.
      if (v == 7) *pePinValue = AVL_LOGIC_1;
      else if (v == 2) *pePinValue = AVL_LOGIC_0;
      break;
    default: break;
  }
  return r;
}

AVL_ErrorCode AVL6882_TunerRead(U32 port, U8 ucSlaveAddr, const U8* pucRegAddr, U8 ucAddrSize, U8* pucBuff,
                                U16 usSize) {
  AVL_ErrorCode r = AVL_EC_OK;
  // An address size of zero skips the write and reads from wherever the device currently stands.
  if (ucAddrSize != 0) {
    U16 n = ucAddrSize;
    r = AVL6882_IBSP_I2C_Write(port, ucSlaveAddr, pucRegAddr, &n);
    if (r != AVL_EC_OK) return r;
  }
  // A read of 150 bytes becomes 64, 64 and 22. The register address is not sent again between
  // pieces, so the device must continue where it stopped. Exactly 64 bytes go through the final
  // read alone.
  while (usSize > 64) {
    U16 n = 64;
    r |= AVL6882_IBSP_I2C_Read(port, ucSlaveAddr, pucBuff, &n);
    pucBuff += 64;
    usSize = static_cast<U16>(usSize - 64);
  }
  if (usSize != 0) {
    U16 n = usSize;
    r |= AVL6882_IBSP_I2C_Read(port, ucSlaveAddr, pucBuff, &n);
  }
  return r;
}

AVL_ErrorCode AVL6882_TunerWrite(U32 port, U8 ucSlaveAddr, const U8* pucBuff, U16 usSize) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ErrorCode r = AVL_EC_OK;
  // A write of 130 bytes becomes 60, 60 and 10. Pieces after the first carry only the following
  // buffer bytes, with no register address put in front.
  while (usSize > 60) {
    U16 n = 60;
    r |= AVL6882_IBSP_I2C_Write(port, ucSlaveAddr, pucBuff, &n);
    pucBuff += 60;
    usSize = static_cast<U16>(usSize - 60);
  }
  U16 n = usSize;
  // Runs unconditionally, unlike the last read in AVL6882_TunerRead, so a size of zero still
  // issues a write of length zero.
  r |= AVL6882_IBSP_I2C_Write(port, ucSlaveAddr, pucBuff, &n);
  return r;
}
