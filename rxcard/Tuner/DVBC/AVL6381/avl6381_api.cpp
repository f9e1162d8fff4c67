// Public operations of the AVL6381 driver.
#include "Tuner/signal_level.h"
#include "Tuner/DVBC/AVL6381/avl6381_internal.h"
#include "board/Log/log.h"

using namespace avl6381;

namespace {

// Each port's table holds two entries per reference crystal, the DTMB one at the even index and
// the DVB-C one right after it. Crystal 2 in DVB-C gives 2 * 2 + 1 = 5. A crystal setting of 4 or
// more falls back to crystal 0, which keeps the index within 0 to 7.
const AVL6381_PLL_Conf* PllEntry(U32 port, bool dvbc) {
  const U32 crystal = gsAVL6381Chip[port].m_InputSignal_Info.ueRefConfig;
  return &gAVL6381PLLConfig[port][(crystal < 4 ? crystal : 0) * 2 + (dvbc ? 1 : 0)];
}

// Ready checks with up to waits pauses of wait_ms between them; true once ready.
bool PollReady(U32 port, unsigned waits, U32 wait_ms) {
  // The check comes before the pause and the last failure returns without one, so waits = 11 means
  // 12 checks and 11 pauses. At 10 ms each that is 110 ms of pauses at most.
  for (unsigned i = 0;; ++i) {
    if (CheckChipReady_6381(port) == AVL6381_EC_OK) return true;
    if (i == waits) return false;
    AVL6381_IBSP_Delay(wait_ms);
  }
}

// Mailbox idle within waits of 10 ms.
bool MailboxIdle(U32 port, unsigned waits) {
  // Counts like PollReady: 11 waits allow about 110 ms for the mailbox to empty, 101 waits about a
  // second.
  for (unsigned i = 0;; ++i) {
    if (GetRxOP_Status_6381(port) == AVL6381_EC_OK) return true;
    if (i == waits) return false;
    AVL6381_IBSP_Delay(10);
  }
}

// The mailbox polled up to 10 times 10 ms apart; the last read's result (0 once idle).
AVL6381_ErrorCode MailboxSettle(U32 port) {
  // Here a pause follows every busy read, the tenth included, so a mailbox that stays busy costs
  // 100 ms and its last error is handed back.
  AVL6381_ErrorCode r = AVL6381_EC_OK;
  for (unsigned i = 0; i < 10; ++i) {
    r = GetRxOP_Status_6381(port);
    if (r == AVL6381_EC_OK) break;
    AVL6381_IBSP_Delay(10);
  }
  return r;
}

// Readiness wait, receiver set-up, symbol rate and output of a boot or mode change.
AVL6381_ErrorCode BringUp(U32 port, bool dtmb_rate_any_mode) {
  // Results are ORed together through the driver: one failing step makes the total non-zero, but
  // the steps after it still run. A combined value therefore need not equal any single error code.
  AVL6381_ErrorCode r = AVL6381_IBSP_Delay(10);
  for (unsigned i = 0; i < 20; ++i) {
    const AVL6381_ErrorCode ready = CheckChipReady_6381(port);
    if (ready == AVL6381_EC_OK) break;
    // On the twentieth failed check the error is recorded without another pause, and the set-up
    // below is carried out all the same.
    if (i == 19) {
      r |= ready;
      break;
    }
    AVL6381_IBSP_Delay(10);
  }
  r |= IRx_Initialize_6381(port);
  // Boot passes true, so the DTMB rate is written and remembered even when the port starts in
  // DVB-C. A mode change passes false and writes it only when DTMB is the new mode.
  if (dtmb_rate_any_mode || Mode(port) == AVL_DEMOD_MODE_DTMB)
    r |= DTMB_SetSymbolRate_6381(gsAVL6381Chip[port].m_InputSignal_Info.uiDTMBSymbolRateHz, port);
  r |= OutputSetup(port);
  r |= Wr32(port, kDvbcClksPer2xSymbol, 10);
  return r;
}

// The port's clocks back after a firmware mode change or a wake.
AVL6381_ErrorCode Reclock(U32 port, const AVL6381_PLL_Conf* pll) {
  // The PLL is reprogrammed only while the top reset is held. The ready word is cleared before the
  // reset is released, so a ready value from the previous run cannot satisfy the readiness check
  // that follows.
  AVL6381_ErrorCode r = Wr32(port, kTopSrst, 1);
  r |= SetPLL_6381(pll, port);
  r |= Wr32(port, kCoreReadyWord, 0);
  r |= Wr32(port, kTopSrst, 0);
  return r;
}

}  // namespace

// Applies the port's stored output settings, with the format and polarity written before the
// output is enabled. It runs at boot, on a mode change and on wake-up, so a setting that must
// outlive those has to sit in the per-port variables and not just in the chip.
AVL6381_ErrorCode avl6381::OutputSetup(U32 port) {
  AVL6381_ErrorCode r = SetMpegMode_6381(port);
  r |= SetMpegSerialPin_6381(geAVL6381SerialPin[port], port);
  r |= SetMpegSerialOrder_6381(geAVL6381SerialOrder[port], port);
  r |= SetMpegSerialSyncPulse_6381(geAVL6381SerialSync[port], port);
  r |= SetMpegErrorBit_6381(geAVL6381ErrorBit[port], port);
  r |= SetMpegErrorPola_6381(geAVL6381ErrorPola[port], port);
  r |= SetMpegValidPola_6381(geAVL6381ValidPola[port], port);
  r |= SetMpegPacketLen_6381(geAVL6381PacketLen[port], port);
  const AVL6381_Chip& c = gsAVL6381Chip[port];
  // Continuous output needs a clock rate that fits the pin layout. The serial rate is kept
  // separately for DTMB and DVB-C, while both modes share one parallel rate.
  if (c.m_MPEG_Info.enumConti == AVL6381_MPEG_CONTINUOUS_ENABLE) {
    const bool serial = c.m_MPEG_Info.enumSerialParallel == AVL6381_MPEG_SERIAL;
    if (Mode(port) == AVL_DEMOD_MODE_DTMB)
      r |= DTMB_EnableMpegContinuousMode_6381(
          serial ? guiDTMBSerialMPEGContinuousHz[port] : guiParallelMPEGContinuousHz[port], port);
    else if (Mode(port) == AVL_DEMOD_MODE_DVBC)
      r |= DVBC_EnableMpegContinuousMode_6381(
          serial ? guiDVBCSerialMPEGContinuousHz[port] : guiParallelMPEGContinuousHz[port], port);
  }
  // The disable flag only skips the enable call; nothing is switched off here. The AGC flag below
  // works the same way.
  if (!gucDisableMPEGOutput[port]) r |= EnableMpegOutput_6381(port);
  r |= TunerI2C_Initialize_6381(port);
  r |= SetAGCPola_6381(geAVL6381AGCPola[port], port);
  if (!gucDisableAGC[port]) r |= EnableAGC_6381(port);
  r |= InitErrorStat_6381(port);
  return r;
}

// The port's slot must be filled before the PLL and receiver steps, because those read the
// crystal, frequencies and symbol rates from it. pPara is read without a null check, so it has to
// point to a complete configuration. Its contents are copied, so the caller need not keep it
// afterwards.
AVL6381_ErrorCode AVL6381_Initialize(U16 usDemodI2CAddr, const AVL6381_Para* pPara, U32 port) {
  AVL6381_GUARD(port);
  gAVL6381freezeflag[port] = 0;
  U32 id = 0;
  // The address is passed in directly because the slot's own m_SlaveAddr is not set until further
  // down.
  AVL6381_ErrorCode r = AVL6381_GetChipID(port, usDemodI2CAddr, &id);
  log_printf(LOG_LEVEL_DEBUG, LOG_MODULE_TUNER, "[AVL6381_Initialize]  r:%d DemodI2CAddr:0x%x uiChipID:0x%x\n", r,
             usDemodI2CAddr, id);
  // This flag decides how AVL6381_SetMode later switches: with 1 the running firmware is told to
  // change mode, with 0 the base initialisation is run again.
  if (id == 14) gAVL6381freezeflag[port] = 1;

  AVL6381_Chip& c = gsAVL6381Chip[port];
  c.m_SlaveAddr = usDemodI2CAddr;
  c.ucStartupMode = pPara->sStartupMode;
  c.m_current_demod_mode = pPara->sStartupMode;
  const AVL6381_InputConfig& in = pPara->sInputConfig;
  c.m_InputSignal_Info.ueRefConfig = in.ueRefConfig;
  c.m_InputSignal_Info.ueDTMBInputPath = in.ueDTMBInputPath;
  c.m_InputSignal_Info.ueDVBCInputPath = in.ueDVBCInputPath;
  c.m_InputSignal_Info.uiDTMBIFFreqHz = in.uiDTMBIFFreqHz;
  c.m_InputSignal_Info.uiDVBCIFFreqHz = in.uiDVBCIFFreqHz;
  c.m_InputSignal_Info.uiDTMBSymbolRateHz = in.uiDTMBSymbolRateHz;
  c.m_InputSignal_Info.uiDVBCSymbolRateHz = in.uiDVBCSymbolRateHz;
  c.m_MPEG_Info = pPara->sMPEGConfig;

  r = InitSemaphore_6381(port);
  // At boot every mode other than DTMB takes the DVB-C clock entry.
  r |= IBase_Initialize_6381(PllEntry(port, pPara->sStartupMode != AVL_DEMOD_MODE_DTMB), port);
  return r | BringUp(port, true);
}

// Switches the port between receiver modes. The chip itself is asked what it runs, so a repeated
// request for the same mode returns at once and leaves the receiver undisturbed.
AVL6381_ErrorCode AVL6381_SetMode(U8 ucMode, U32 port) {
  AVL6381_GUARD(port);
  U8 running = AVL_DEMOD_MODE_UNKNOWN;
  AVL6381_ErrorCode r = GetMode_6381(&running, port);
  // The shortcut counts only when the read succeeded; after a failed read the full switch is made.
  if (r == AVL6381_EC_OK && running == ucMode) return AVL6381_EC_OK;
  AVL6381_Chip& c = gsAVL6381Chip[port];
  // The slot takes the new mode before the chip has changed, and keeps it even if a later step
  // fails.
  c.ucStartupMode = ucMode;
  c.m_current_demod_mode = ucMode;
  const AVL6381_PLL_Conf* pll = PllEntry(port, ucMode == AVL_DEMOD_MODE_DVBC);
  if (gAVL6381freezeflag[port] == 1) {
    r |= Halt_6381(port);
    // A mailbox still busy after 12 checks ends the switch with AVL6381_EC_RUNNING. The check is
    // skipped once an error has been collected, and the sequence then goes on.
    if (r == AVL6381_EC_OK && !MailboxIdle(port, 11)) return r | AVL6381_EC_RUNNING;
    r |= Wr32(port, kCpuDdcSrst, 0);
    AVL6381_IBSP_Delay(1);
    r |= Wr32(port, kCpuDdcSrst, 1);
    // Cleared before the opcode is sent, so that the PollReady below waits for the new mode and
    // does not accept the old one's ready value.
    r |= Wr32(port, kCoreReadyWord, 0);
    r |= SendRxOP_6381(OP_RX_CHANGE_MODE, port);
    // The mode change itself gets a far longer limit than the halt: 101 pauses of 10 ms, about one
    // second.
    if (r == AVL6381_EC_OK && !MailboxIdle(port, 101)) return r | AVL6381_EC_RUNNING;
    if (!PollReady(port, 11, 10)) return AVL6381_EC_GENERAL_FAIL;
    // The result starts anew from the reclock, since the chip has just reported ready in the new
    // mode.
    r = Reclock(port, pll);
  } else {
    r |= IBase_Initialize_6381(pll, port);
  }
  return r | BringUp(port, false);
}

// Acquisition may start only from a halted receiver, so this halts, waits for the halt to show and
// then starts the search in the port's mode.
AVL6381_ErrorCode AVL6381_AutoLock(U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = Halt_6381(port);
  if (r != AVL6381_EC_OK) return r;
  // Starting from the normal level makes sure the chip is read at least once. Ten reads with 10 ms
  // after each give the receiver about 100 ms to stop.
  AVL6381_RunningLevel level = AVL6381_RL_NORMAL;
  for (unsigned i = 0; i < 10 && level != AVL6381_RL_HALT; ++i) {
    r = GetRunningLevel_6381(&level, port);
    if (r != AVL6381_EC_OK) return r;
    AVL6381_IBSP_Delay(10);
  }
  if (level != AVL6381_RL_HALT) return AVL6381_EC_RUNNING;
  return AutoLockChannel_6381(port);
}

AVL6381_ErrorCode AVL6381_DTMBManualLock(const AVL_DTMB_ManualLockInfo* pInfo, U32 port) {
  AVL6381_GUARD(port);
  // 32QAM, and 4QAM with NR mapping, are accepted only with code rate 4/5. Other rates are refused
  // here, before a single register has been written, so the current reception goes on untouched.
  const bool needs_4_5 =
      pInfo->m_Modulation == RX_DTMB_32QAM || (pInfo->m_Modulation == RX_DTMB_4QAM && pInfo->m_MappingMode == RX_NR_ON);
  if (needs_4_5 && pInfo->m_CodeRate != RX_FEC_4_5) return AVL6381_EC_GENERAL_FAIL;
  // These two writes are the reverse of DTMB_AutoLockChannel_6381: the parameters come from the
  // caller and not from the received TPS, and the header is fixed. The next automatic lock sets
  // both back.
  AVL6381_ErrorCode r = Wr8(port, kGetConfigFromTps, 0);
  r |= Wr8(port, kDtmbFixedHeader, 1);
  r |= Wr8(port, 0x4E5, 1);  // rc_AVL6381_DTMB_pn_chk_en_caddr
  r |= Wr8(port, 0x4E4, static_cast<U8>(pInfo->m_HeaderMode));
  // The enum values go to the chip as they are, so their numbering must match the register coding.
  // DTMB_GetSignalInfo_6381 reads the same bytes back as parts of the words at 0xA8 and 0xAC.
  r |= Wr8(port, 0xA8, static_cast<U8>(pInfo->m_InterleaveMode));
  r |= Wr8(port, 0xA9, static_cast<U8>(pInfo->m_CarrierMode));
  r |= Wr8(port, 0xAA, static_cast<U8>(pInfo->m_CodeRate));
  r |= Wr8(port, 0xAE, static_cast<U8>(pInfo->m_MappingMode));
  r |= Wr8(port, 0xAF, static_cast<U8>(pInfo->m_Modulation));
  r |= DTMB_SetSpectrumPola_6381(pInfo->m_Spectrum, port);
  // Cleared before acquisition starts, so that a lock from the previous channel is not taken for
  // the new one.
  r |= Wr32(port, kDtmbDemodLockStatus, 0);
  return r | SendRxOP_6381(OP_RX_ACQUIRE, port);
}

// The rate goes to the chip only. The slot keeps its configured rate, and DVBC_InitRx_6381 writes
// that one again at the next receiver set-up.
AVL6381_ErrorCode AVL6381_DVBCManualLock(U32 uiSymbolRateHz, AVL_DVBC_QAMMode eQAMMode, U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = Wr32(port, kDvbcSymbolRate, uiSymbolRateHz);
  r |= Wr32(port, kDvbcQamMode, static_cast<U32>(eQAMMode));
  return r | SendRxOP_6381(OP_RX_ACQUIRE, port);
}

// The guard is taken again in the mode-specific function, as in most calls here, so it must allow
// the same caller to enter a port repeatedly. A mode other than DTMB or DVB-C reports 0 with
// success.
AVL6381_ErrorCode AVL6381_GetLockStatus(U32* puiLockStatus, U32 port) {
  AVL6381_GUARD(port);
  *puiLockStatus = 0;
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) return DTMB_GetLockStatus_6381(puiLockStatus, port);
  if (Mode(port) == AVL_DEMOD_MODE_DVBC) return DVBC_GetLockStatus_6381(puiLockStatus, port);
  return AVL6381_EC_OK;
}

AVL6381_ErrorCode AVL6381_NoSignalDetection(U32* puiNoSignal, U32 port) {
  AVL6381_GUARD(port);
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) return DTMB_NoSignalDetection_6381(puiNoSignal, port);
  if (Mode(port) == AVL_DEMOD_MODE_DVBC) return DVBC_NoSignalDetection_6381(puiNoSignal, port);
  return AVL6381_EC_OK;
}

AVL6381_ErrorCode AVL6381_GetSNR(U32* puiSNR_db, U32 port) {
  AVL6381_GUARD(port);
  *puiSNR_db = 0;
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) return DTMB_GetSNR_6381(puiSNR_db, port);
  if (Mode(port) == AVL_DEMOD_MODE_DVBC) return DVBC_GetSNR_6381(puiSNR_db, port);
  return AVL6381_EC_OK;
}

// The result is a dBm figure in an unsigned variable. It is sign-extended first, so -60 arrives as
// 0xFFFFFFC4 and the caller must cast it back to a signed type.
AVL6381_ErrorCode AVL6381_GetSSI(U32* puiSignalStrength, U32 port) {
  AVL6381_GUARD(port);
  *puiSignalStrength = 0;
  // Tested up front because the choice below treats everything that is not DTMB as DVB-C.
  if (Mode(port) != AVL_DEMOD_MODE_DTMB && Mode(port) != AVL_DEMOD_MODE_DVBC) return AVL6381_EC_OK;
  U32 level = 0;
  const AVL6381_ErrorCode r = Mode(port) == AVL_DEMOD_MODE_DTMB ? DTMB_GetSignalLevel_6381(&level, port)
                                                                 : DVBC_GetSignalLevel_6381(&level, port);
  if (r != AVL6381_EC_OK) {
    log_printf(LOG_LEVEL_ALL, LOG_MODULE_TUNER, "[%s:%d] \r\n Get SignalLevel --- Failed! Err = %d \r\n\r\n",
               __func__, __LINE__, r);
    return r;
  }
  TunerLevelPlace place;
  const S16 dbm = Tuner_SignalLevelToDbm(level, &place);
  if (place == TUNER_LEVEL_BELOW)
    log_printf(LOG_LEVEL_ALL, LOG_MODULE_TUNER, "[%s:%d] RFSignalLevel is too weak !\n\r\n", __func__, __LINE__);
  *puiSignalStrength = static_cast<U32>(static_cast<S32>(dbm));
  return r;
}

// Quality is measured only under lock. An unlocked receiver or a failed lock read yields 0
// together with the result of that read.
AVL6381_ErrorCode AVL6381_GetSQI(U32* puiSignalQuality, U32 port) {
  AVL6381_GUARD(port);
  *puiSignalQuality = 0;
  U32 lock = 0;
  const AVL6381_ErrorCode r = AVL6381_GetLockStatus(&lock, port);
  if (lock != 1) return r;
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) return DTMB_GetSignalQuality_6381(puiSignalQuality, 4, port);
  // No further mode test is needed: a lock of 1 is reported only in DTMB or DVB-C.
  return DVBC_GetSignalQuality_6381(puiSignalQuality, 4, port);
}

// The same value is written three times and only the last write decides the result, so a failure
// of the first two does not count.
AVL6381_ErrorCode AVL6381_I2CBypassOn(U32 port) {
  AVL6381_GUARD(port);
  Wr32(port, kTunerRptCntrl, 7);
  Wr32(port, kTunerRptCntrl, 7);
  return Wr32(port, kTunerRptCntrl, 7);
}

AVL6381_ErrorCode AVL6381_I2CBypassOff(U32 port) {
  AVL6381_GUARD(port);
  Wr32(port, kTunerRptCntrl, 6);
  Wr32(port, kTunerRptCntrl, 6);
  return Wr32(port, kTunerRptCntrl, 6);
}

// Talks to the bus directly with the address it is given, so it works before the port's slot is
// filled. One buffer serves both the three address bytes and the four answer bytes.
AVL6381_ErrorCode AVL6381_GetChipID(U32 port, U16 usDemodI2CAddr, U32* puiChipID) {
  AVL6381_GUARD(port);
  U8 b[4];
  ChunkAddr_6381(kChipId, b);
  U16 n = 3;
  AVL6381_ErrorCode r = AVL6381_IBSP_I2C_Write(port, usDemodI2CAddr, b, &n);
  // The length is passed by pointer and has to be set again for the read.
  n = 4;
  r |= AVL6381_IBSP_I2C_Read(port, usDemodI2CAddr, b, &n);
  *puiChipID = DeChunk32_6381(b);
  return r;
}

AVL6381_ErrorCode AVL6381_Sleep(U32 port) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = SetSleepClock_6381(port);
  r |= TunerI2C_Initialize_6381(port);
  SendRxOP_6381(OP_RX_SLEEP, port);
  r = MailboxSettle(port);  // the result is the mailbox's from here on
  return r | Wr32(port, kCpuDdcSrst, 1);
}

// Undoes AVL6381_Sleep: wake the firmware, restore the clocks, then set up receiver and outputs
// again. If the mailbox does not settle, it returns before the clocks are touched.
AVL6381_ErrorCode AVL6381_Wakeup(U32 port) {
  AVL6381_GUARD(port);
  SendRxOP_6381(OP_RX_WAKE_UP, port);
  AVL6381_ErrorCode r = MailboxSettle(port);
  if (r != AVL6381_EC_OK) return r;
  U8 running = AVL_DEMOD_MODE_UNKNOWN;
  r |= GetMode_6381(&running, port);
  const AVL6381_PLL_Conf* pll;
  if (running == AVL_DEMOD_MODE_DTMB || running == AVL_DEMOD_MODE_DVBC) {
    pll = PllEntry(port, running == AVL_DEMOD_MODE_DVBC);
  } else {
    // With no usable mode the error is recorded, yet the port still gets clocks from its first PLL
    // entry and the sequence continues.
    r |= AVL6381_EC_GENERAL_FAIL;
    pll = &gAVL6381PLLConfig[port][0];
  }
  r |= Reclock(port, pll);
  if (!PollReady(port, 11, 5)) return AVL6381_EC_GENERAL_FAIL;
  r |= IRx_Initialize_6381(port);
  // Uses the rate last given to DTMB_SetSymbolRate_6381 and not the configured one, so a rate
  // changed at run time survives sleep.
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) r |= DTMB_SetSymbolRate_6381(guiDTMBSymbolRateSps[port], port);
  return r | OutputSetup(port);
}

// The register address goes out as a write of its own, and a failure there ends the call before
// pucBuff is touched. A count of 0 skips that step and reads straight away.
AVL6381_ErrorCode AVL6381_TunerRead(U32 port, U8 ucTunerAddr, const U8* pucRegAddr, U8 ucRegAddrCount, U8* pucBuff,
                                    U16 usSize) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = AVL6381_EC_OK;
  if (ucRegAddrCount != 0) {
    U16 n = ucRegAddrCount;
    r = AVL6381_IBSP_I2C_Write(port, ucTunerAddr, pucRegAddr, &n);
    if (r != AVL6381_EC_OK) return r;
  }
  for (U16 done = 0; done < usSize;) {
    // Reads are cut into pieces of at most 64 bytes: 150 bytes become 64, 64 and 22. An error in
    // one piece is kept in the result while the rest is still read.
    U16 piece = static_cast<U16>(usSize - done > 64 ? 64 : usSize - done);
    r |= AVL6381_IBSP_I2C_Read(port, ucTunerAddr, pucBuff + done, &piece);
    done = static_cast<U16>(done + piece);
  }
  return r;
}

AVL6381_ErrorCode AVL6381_TunerWrite(U32 port, U8 ucTunerAddr, const U8* pucBuff, U16 usSize) {
  AVL6381_GUARD(port);
  AVL6381_ErrorCode r = AVL6381_EC_OK;
  U16 done = 0;
  // The body runs at least once, so a size of 0 still puts one empty write on the bus. 130 bytes
  // go out as 60, 60 and 10.
  do {
    U16 piece = static_cast<U16>(usSize - done > 60 ? 60 : usSize - done);
    r |= AVL6381_IBSP_I2C_Write(port, ucTunerAddr, pucBuff + done, &piece);
    done = static_cast<U16>(done + piece);
  } while (done < usSize);
  return r;
}

// Resets the driver's memory only; no register is written, so a chip that is already running keeps
// its state.
void AVL6381_ResetForTest(void) {
  for (U32 p = 0; p < AVL6381_PORT_NUM; ++p) {
    AVL6381_PortGuard g(p);
    gsAVL6381Chip[p] = AVL6381_Chip{};
    gAVL6381freezeflag[p] = 0;
    gucAVL6381CustomizeFwData[p] = 0;
    gsAVL6381ErrorStat[p] = AVL6381_ErrorStats{};
    guiDTMBSymbolRateSps[p] = 0;
    geAVL6381SerialPin[p] = AVL6381_MPEG_SERIAL_D0;
    geAVL6381SerialOrder[p] = AVL6381_MPEG_SERIAL_ORDER_MSB;
    geAVL6381ParallelOrder[p] = AVL6381_MPEG_PARALLEL_ORDER_NORMAL;
    geAVL6381SerialSync[p] = AVL6381_MPEG_SERIAL_SYNC_1_PULSE;
    geAVL6381ErrorBit[p] = AVL6381_MPEG_ERROR_BIT_DISABLE;
    geAVL6381ErrorPola[p] = AVL6381_MPEG_ERROR_HIGH;
    geAVL6381ValidPola[p] = AVL6381_MPEG_VALID_HIGH;
    geAVL6381PacketLen[p] = AVL6381_MPEG_188;
    geAVL6381AGCPola[p] = AGC_NORMAL;
    guiDTMBSerialMPEGContinuousHz[p] = 42500000;
    guiDVBCSerialMPEGContinuousHz[p] = 85000000;
    // Even ports get 8.5 MHz and odd ports 85 MHz.
    guiParallelMPEGContinuousHz[p] = (p % 2 == 0) ? 8500000 : 85000000;
    gucDisableMPEGOutput[p] = 0;
    gucDisableAGC[p] = 0;
  }
}
