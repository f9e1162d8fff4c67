/*
 * Drives the DiSEqC block of the chip: messages, tone bursts, the continuous tone, replies and the
 * two LNB outputs. Initialize must succeed before anything can be sent. From then on
 * Diseqc_OP_Status in the chip object records the last kind of transmission and decides which
 * calls are accepted. Messages and bursts share one path, which pauses a running continuous tone,
 * fills the FIFO, waits for completion and turns the tone back on. Public calls take the port
 * lock, and those that go beyond the safety check then take the chip's DiSEqC semaphore. The
 * internal helpers rely on the caller holding them.
 */
#include "Tuner/DVBS2/AVL6211/avl6211_diseqc.h"

#include <mutex>

namespace {

constexpr U32 kMaxFifo = 8;
constexpr U32 kDonePolls = 500;
// kTxDone is a bit of the transmit status register. The constants below it are bits of the
// transmit control register.
constexpr U32 kTxDone = 1u << 6;
constexpr U32 kRxActive = 1u << 8;
constexpr U32 kLnbOut = 1u << 9;
constexpr U32 kToneOn = 1u << 10;
// Bits 10 and 11 together. Switching the tone off clears both, while switching it on sets only bit
// 10.
constexpr U32 kToneBits = 3u << 10;

using Lock = std::lock_guard<std::recursive_mutex>;

// Holds the chip object's DiSEqC semaphore for the life of an operation.
class DiseqcSem {
 public:
  // Constructed after the port lock and so released before it. Keep that order in new functions,
  // since taking the two the other way round could deadlock.
  explicit DiseqcSem(AVL_DVBSx_Chip* chip) : chip_(chip) { AVL_DVBSx_IBSP_WaitSemaphore(&chip_->m_semDiseqc); }
  ~DiseqcSem() { AVL_DVBSx_IBSP_ReleaseSemaphore(&chip_->m_semDiseqc); }

 private:
  AVL_DVBSx_Chip* chip_;
};

AVL_DVBSx_ErrorCode SafeToSwitch(U32 port, AVL_DVBSx_Chip* chip) {
  // An idle block or a continuous tone can be interrupted at once. After a burst or message the
  // hardware's done bit decides, because the recorded state doesn't change when the transmission
  // ends.
  switch (chip->Diseqc_OP_Status) {
    case AVL_DVBSx_DOS_Initialized:
    case AVL_DVBSx_DOS_InContinuous:
      return AVL_DVBSx_EC_OK;
    case AVL_DVBSx_DOS_InTone:
    case AVL_DVBSx_DOS_InModulation: {
      U32 st = 0;
      const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(port, chip, diseqc_tx_st_addr, &st);
      if (r == AVL_DVBSx_EC_OK && (st & kTxDone) != 0) return AVL_DVBSx_EC_OK;
      // Running is OR-ed in, so a failed status read gives both the bus error and Running.
      return r | AVL_DVBSx_EC_Running;
    }
    default:
      return AVL_DVBSx_EC_GeneralFail;
  }
}

// Mode bits 0-1 of the transmit control, then the continuous tone's enable.
AVL_DVBSx_ErrorCode ToneOn(U32 port, AVL_DVBSx_Chip* chip) {
  U32 ctl = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(port, chip, diseqc_tx_cntrl_addr, &ctl);
  // Clears bit 2, which Transmit had set, and selects mode 3. Messages use mode 0 and bursts use 1
  // or 2.
  ctl = (ctl & ~0x07u) | 0x03u;
  r |= AVL_DVBSx_II2C_Write32(port, chip, diseqc_tx_cntrl_addr, ctl);
  ctl |= kToneOn;
  const AVL_DVBSx_ErrorCode w = AVL_DVBSx_II2C_Write32(port, chip, diseqc_tx_cntrl_addr, ctl);
  r |= w;
  // The state follows the write that enables the tone, even when an earlier step reported an
  // error.
  if (w == AVL_DVBSx_EC_OK) chip->Diseqc_OP_Status = AVL_DVBSx_DOS_InContinuous;
  return r;
}

// The common path of a message (is_message) and of tone bursts: mode, FIFO values, state.
AVL_DVBSx_ErrorCode Transmit(U32 port, AVL_DVBSx_Chip* chip, const U8* bytes, U8 count, U32 mode,
                             bool is_message, U8 burst, AVL_DVBSx_Diseqc_OPStatus state) {
  // The FIFO takes at most 8 values. Longer requests are refused before any register is touched.
  if (count > kMaxFifo) return AVL_DVBSx_EC_MemoryRunout;
  AVL_DVBSx_ErrorCode r = SafeToSwitch(port, chip);
  if (r != AVL_DVBSx_EC_OK) return r;

  bool tone_was_on = false;
  U32 ctl = 0;
  if (chip->Diseqc_OP_Status == AVL_DVBSx_DOS_InContinuous) {
    r |= AVL_DVBSx_II2C_Read32(port, chip, diseqc_tx_cntrl_addr, &ctl);
    // The state alone isn't enough: StopContinuous leaves it at InContinuous with the tone off.
    // The register bit tells whether there is a tone to pause and later restore.
    if ((ctl & kToneOn) != 0) {
      tone_was_on = true;
      ctl &= ~kToneBits;
      r |= AVL_DVBSx_II2C_Write32(port, chip, diseqc_tx_cntrl_addr, ctl);
      // Leaves a silent gap between the end of the tone and the first bit sent.
      r |= AVL_DVBSx_IBSP_Delay(Diseqc_delay);
    }
  }
  if (is_message) {
    U32 rx = 0;
    r |= AVL_DVBSx_II2C_Read32(port, chip, diseqc_rx_cntrl_addr, &rx);
    // Sets and then clears bit 0 of the receive control before a message goes out. Bursts skip
    // this step.
    r |= AVL_DVBSx_II2C_Write32(port, chip, diseqc_rx_cntrl_addr, rx | 0x01u);
    r |= AVL_DVBSx_II2C_Write32(port, chip, diseqc_rx_cntrl_addr, rx & ~0x01u);
  }
  r |= AVL_DVBSx_II2C_Read32(port, chip, diseqc_tx_cntrl_addr, &ctl);
  ctl = (ctl & ~0x07u) | mode;
  r |= AVL_DVBSx_II2C_Write32(port, chip, diseqc_tx_cntrl_addr, ctl);
  // Every value goes to the same FIFO address as a 32-bit word with the value in its lowest byte.
  // A burst repeats the same value count times.
  for (U8 i = 0; i < count; ++i) {
    const U8 word[7] = {static_cast<U8>(diseqc_tx_fifo_map_addr >> 16), static_cast<U8>(diseqc_tx_fifo_map_addr >> 8),
                        static_cast<U8>(diseqc_tx_fifo_map_addr), 0, 0, 0, is_message ? bytes[i] : burst};
    r |= AVL_DVBSx_II2C_Write(port, chip, word, sizeof word);
  }
  // Bit 2 is set only after the FIFO is filled, and the wait for completion follows.
  ctl |= 0x04u;
  r |= AVL_DVBSx_II2C_Write32(port, chip, diseqc_tx_cntrl_addr, ctl);
  // Set before the wait, so that after a timeout SafeToSwitch still checks the done bit and
  // answers Running until the hardware has finished.
  if (r == AVL_DVBSx_EC_OK) chip->Diseqc_OP_Status = state;

  U32 polls = 0;
  for (;;) {
    // Reset on each pass, so a failed read counts as not done. After 500 reads the function gives
    // up, and a paused tone then stays off.
    U32 st = 0;
    r |= AVL_DVBSx_II2C_Read32(port, chip, diseqc_tx_st_addr, &st);
    if ((st & kTxDone) != 0) break;
    if (++polls >= kDonePolls) return r | AVL_DVBSx_EC_TimeOut;
    AVL_DVBSx_IBSP_Delay(1);
  }
  r |= AVL_DVBSx_IBSP_Delay(Diseqc_delay);
  // ToneOn moves the state to InContinuous. GetTxStatus and GetRxStatus are then refused, although
  // a message was just sent.
  if (tone_was_on) r |= ToneOn(port, chip);
  return r;
}

}  // namespace

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_Initialize(U32 uiPort, const AVL_DVBSx_Diseqc_Para* pDiseqcPara,
                                                 AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr || pDiseqcPara == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  // Comes from AVL_DVBSx_IBase_SetPLL, which must have run first, as this value is the denominator
  // of both fractions below.
  const U32 demod = pAVLChip->m_DemodFrequency_10kHz;
  // The block is held in soft reset while it is set up, and released by the last write.
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_srst_addr, 1);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_samp_frac_n_addr, 200);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_samp_frac_d_addr, demod);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_tone_frac_n_addr, 2u * pDiseqcPara->m_ToneFrequency_kHz);
  // demod is in units of 10 kHz, so the factor 10 brings it to kHz like the tone. A 22 kHz tone
  // with demod 11200 gives 44 / 112000.
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_tone_frac_d_addr, demod * 10u);
  U32 ctl = 0;
  r |= AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, diseqc_tx_cntrl_addr, &ctl);
  // Keeps the receive-active bit and the LNB level, so initializing again doesn't switch the LNB
  // output. The tone bits are cleared.
  ctl &= (kRxActive | kLnbOut);
  // The gap goes to bits 6-7 and must be at most 3, or it would spill into the receive-active bit.
  // The waveform is bit 4. Bit 5 is set in this write and cleared by the next.
  ctl |= 0x20u | (static_cast<U32>(pDiseqcPara->m_TXGap) << 6) | (static_cast<U32>(pDiseqcPara->m_TxWaveForm) << 4) |
         0x08u;
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_tx_cntrl_addr, ctl);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_tx_cntrl_addr, ctl & ~0x20u);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_rx_cntrl_addr,
                              (static_cast<U32>(pDiseqcPara->m_RxWaveForm) << 2) | 0x02u | 0x08u);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_rx_msg_tim_addr, pDiseqcPara->m_RxTimeout);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_srst_addr, 0);
  // After any error the earlier state remains, so a first failed attempt leaves the block unusable
  // for sending.
  if (r == AVL_DVBSx_EC_OK) pAVLChip->Diseqc_OP_Status = AVL_DVBSx_DOS_Initialized;
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_IsSafeToSwitchMode(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  return SafeToSwitch(uiPort, pAVLChip);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_SendModulationData(U32 uiPort, const U8* pucBuff, U8 ucSize,
                                                         AVL_DVBSx_Chip* pAVLChip) {
  // A null buffer is accepted only together with size 0.
  if (pAVLChip == nullptr || (pucBuff == nullptr && ucSize != 0)) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  return Transmit(uiPort, pAVLChip, pucBuff, ucSize, 0, true, 0, AVL_DVBSx_DOS_InModulation);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_SendTone(U32 uiPort, U8 ucTone, U8 ucCount, AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  // Tone 0 selects mode 1 and any other value mode 2. ucCount is the number of FIFO entries, each
  // with the value 1, so no byte buffer is needed.
  return Transmit(uiPort, pAVLChip, nullptr, ucCount, ucTone == 0 ? 1 : 2, false, 1, AVL_DVBSx_DOS_InTone);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_StartContinuous(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  // Returns Running while a burst or message is still going out. Starting again when the tone is
  // already on is allowed.
  const AVL_DVBSx_ErrorCode r = SafeToSwitch(uiPort, pAVLChip);
  if (r != AVL_DVBSx_EC_OK) return r;
  return ToneOn(uiPort, pAVLChip);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_StopContinuous(U32 uiPort, AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  // With no continuous tone recorded there is nothing to stop, so the call succeeds without
  // touching the chip.
  if (pAVLChip->Diseqc_OP_Status != AVL_DVBSx_DOS_InContinuous) return AVL_DVBSx_EC_OK;
  U32 ctl = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, diseqc_tx_cntrl_addr, &ctl);
  if (r != AVL_DVBSx_EC_OK) return r;
  // The state stays InContinuous. GetContinuous can therefore still read the register and report
  // 0.
  return AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_tx_cntrl_addr, ctl & ~kToneBits);
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_GetContinuous(U32 uiPort, U8* pucData, AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr || pucData == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  // Returns OK without writing *pucData in other states, so the caller should preset it.
  if (pAVLChip->Diseqc_OP_Status != AVL_DVBSx_DOS_InContinuous) return AVL_DVBSx_EC_OK;
  U32 ctl = 0;
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, diseqc_tx_cntrl_addr, &ctl);
  if (r == AVL_DVBSx_EC_OK) *pucData = (ctl & kToneOn) != 0 ? 1 : 0;
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_GetTxStatus(U32 uiPort, AVL_DVBSx_Diseqc_TxStatus* pTxStatus,
                                                  AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr || pTxStatus == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  if (pAVLChip->Diseqc_OP_Status != AVL_DVBSx_DOS_InModulation && pAVLChip->Diseqc_OP_Status != AVL_DVBSx_DOS_InTone)
    return AVL_DVBSx_EC_GeneralFail;
  U32 st = 0;
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, diseqc_tx_st_addr, &st);
  if (r == AVL_DVBSx_EC_OK) {
    pTxStatus->m_TxDone = static_cast<U8>((st >> 6) & 0x01);
    // The FIFO count is in bits 2-5 and the done flag in bit 6: a status of 0x4C means done with a
    // count of 3.
    pTxStatus->m_TxFifoCount = static_cast<U8>((st >> 2) & 0x0F);
  }
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_GetRxStatus(U32 uiPort, AVL_DVBSx_Diseqc_RxStatus* pRxStatus,
                                                  AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr || pRxStatus == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  // Replies can only follow a message, so a burst or a continuous tone as the last state is
  // refused.
  if (pAVLChip->Diseqc_OP_Status != AVL_DVBSx_DOS_InModulation) return AVL_DVBSx_EC_GeneralFail;
  U32 st = 0, parity = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, diseqc_rx_st_addr, &st);
  r |= AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, diseqc_rx_parity_addr, &parity);
  if (r == AVL_DVBSx_EC_OK) {
    pRxStatus->m_RxDone = static_cast<U8>((st >> 2) & 0x01);
    // Here done is bit 2 and the count is in bits 3-6, unlike the transmit status: 0x1C means done
    // with 3 bytes.
    pRxStatus->m_RxFifoCount = static_cast<U8>((st >> 3) & 0x0F);
    pRxStatus->m_RxFifoParChk = static_cast<U8>(parity & 0xFF);
  }
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_ReadModulationData(U32 uiPort, U8* pucBuff, U8* pucSize,
                                                         AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr || pucBuff == nullptr || pucSize == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  U32 st = 0, ctl = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, diseqc_rx_st_addr, &st);
  r |= AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, diseqc_tx_cntrl_addr, &ctl);
  if (r != AVL_DVBSx_EC_OK) return r;
  // An active receiver overrides the recorded state, which lets a reply be read even after
  // Transmit restored the continuous tone.
  if ((ctl & kRxActive) != 0) pAVLChip->Diseqc_OP_Status = AVL_DVBSx_DOS_InModulation;
  const bool active = (ctl & kRxActive) != 0;
  const bool done = (st & 0x04u) != 0;
  // Exactly one of the two flags must be set: still receiving, or finished. Both or neither is an
  // error, and nothing is written to the outputs.
  if (pAVLChip->Diseqc_OP_Status != AVL_DVBSx_DOS_InModulation || active == done) return AVL_DVBSx_EC_GeneralFail;
  // The count can be as high as 15 and no buffer size is passed in, so pucBuff must have room for
  // 15 bytes.
  const U8 count = static_cast<U8>((st >> 3) & 0x0F);
  for (U8 i = 0; i < count; ++i) {
    U8 word[4] = {};
    // Each read of this one address delivers the next reply byte, in the lowest byte of a 32-bit
    // word.
    r |= AVL_DVBSx_II2C_Read(uiPort, pAVLChip, diseqc_rx_fifo_map_addr, word, sizeof word);
    pucBuff[i] = word[3];
  }
  *pucSize = count;
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_SetLNBOut(U32 uiPort, U8 uiOut, AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  U32 ctl = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, diseqc_tx_cntrl_addr, &ctl);
  // Without the current value the write would wipe the tone and mode bits that share this
  // register.
  if (r != AVL_DVBSx_EC_OK) return r;
  // Only bit 0 of uiOut counts, so 2 switches the output to 0. SetLNB1Out differs and takes any
  // non-zero value as 1.
  ctl = (ctl & ~kLnbOut) | ((static_cast<U32>(uiOut) & 0x01u) << 9);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, diseqc_tx_cntrl_addr, ctl);
  r |= AVL_DVBSx_IBSP_Delay(Diseqc_delay);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_GetLNBOut(U32 uiPort, U8* puiOut, AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr || puiOut == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  U32 ctl = 0;
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, diseqc_tx_cntrl_addr, &ctl);
  if (r == AVL_DVBSx_EC_OK) *puiOut = static_cast<U8>((ctl >> 9) & 0x01);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_SetLNB1Out(U32 uiPort, U8 uiOut, AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  U32 v = 0;
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, gpio_reg_enb, &v);
  if (r != AVL_DVBSx_EC_OK) return r;
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, gpio_reg_enb, v & ~0x02u);
  const AVL_DVBSx_ErrorCode rd = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, gpio_data_reg_out, &v);
  r |= rd;
  // v still holds the enable register's value if this read failed, and must not be written to the
  // data register.
  if (rd != AVL_DVBSx_EC_OK) return r;
  v = uiOut != 0 ? (v | 0x02u) : (v & ~0x02u);
  r |= AVL_DVBSx_II2C_Write32(uiPort, pAVLChip, gpio_data_reg_out, v);
  r |= AVL_DVBSx_IBSP_Delay(Diseqc_delay);
  return r;
}

AVL_DVBSx_ErrorCode AVL_DVBSx_IDiseqc_GetLNB1Out(U32 uiPort, U8* puiOut, AVL_DVBSx_Chip* pAVLChip) {
  if (pAVLChip == nullptr || puiOut == nullptr) return AVL_DVBSx_EC_GeneralFail;
  Lock lock(AVL_DVBSx_PortLock(uiPort));
  DiseqcSem sem(pAVLChip);
  U32 v = 0;
  // Reads the output register rather than the input register that GetGPIOVal uses, so this is the
  // level that was set, not one measured on the pin.
  const AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2C_Read32(uiPort, pAVLChip, gpio_data_reg_out, &v);
  if (r == AVL_DVBSx_EC_OK) *puiOut = static_cast<U8>((v >> 1) & 0x01);
  return r;
}
