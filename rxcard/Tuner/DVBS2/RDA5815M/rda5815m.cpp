/*
 * Programs the satellite tuner through the demodulator's I2C repeater. RDA5815Lock sends the
 * initial table and then the frequency and filter settings; each write goes through
 * RDA5815WriteReg, and the first failure ends the sequence. Success means that the commands were
 * accepted, as no lock state is read from the tuner.
 */
#include "Tuner/DVBS2/RDA5815M/rda5815m.h"

AVL_DVBSx_ErrorCode RDA5815WriteReg(U32 u32Port, U8 reg, U8 value, AVL_DVBSx_Chip* pAVLChip) {
  AVL_DVBSx_IBSP_Delay(5);
  // The wait for an idle repeater and the command are one exchange on the chip.
  std::lock_guard<std::recursive_mutex> lock(AVL_DVBSx_PortLock(u32Port));
  AVL_DVBSx_ErrorCode r = AVL_DVBSx_II2CRepeater_GetOPStatus(u32Port, pAVLChip);
  // The ask before the loop counts as the first, so 100 asks contain at most 99 waits.
  for (int ask = 1; ask < RDA5815_IDLE_ASKS && r != AVL_DVBSx_EC_OK; ++ask) {
    AVL_DVBSx_IBSP_Delay(1);
    r = AVL_DVBSx_II2CRepeater_GetOPStatus(u32Port, pAVLChip);
  }
  if (r != AVL_DVBSx_EC_OK) return r;  // write skipped
  const U8 data[2] = {reg, value};
  return AVL_DVBSx_II2CRepeater_SendData(u32Port, TUNER_ADDRESS, data, 2, pAVLChip);
}

// With the 5 ms delay in each write, the 141 rows take at least 705 ms.
AVL_DVBSx_ErrorCode RDA5815Initial(U32 u32Port, AVL_DVBSx_Chip* pAVLChip) {
  AVL_DVBSx_IBSP_Delay(1);
  for (const RDA5815_InitEntry& e : RDA5815_InitTable) {
    const AVL_DVBSx_ErrorCode r = RDA5815WriteReg(u32Port, e.reg, e.value, pAVLChip);
    if (r != AVL_DVBSx_EC_OK) return r;
  }
  AVL_DVBSx_IBSP_Delay(10);
  return AVL_DVBSx_EC_OK;
}

// 30000 kS/s gives 20250 + 4000 = 24250, hence 24 MHz after integer division.
U32 RDA5815Bandwidth(U32 fSym) {
  U32 bw = ((fSym * 135) / 200 + 4000) / 1000;
  if (bw <= 3) bw = 4;
  if (bw > 40) bw = 40;
  return bw;
}

U8 RDA5815Set(U32 u32Port, U32 fPLL, U32 fSym, AVL_DVBSx_Chip* pAVLChip) {
  // For 1000 MHz the word is 77672000, or 0x04A12E40, sent high byte first as 04, A1, 2E, 40.
  const U32 word = fPLL * RDA5815_PLL_STEP;
  const U8 bw = static_cast<U8>(RDA5815Bandwidth(fSym));
  const U8 writes[9][2] = {
      {0x04, 0xC1},
      {0x2B, 0x95},
      {0x07, static_cast<U8>(word >> 24)},
      {0x08, static_cast<U8>(word >> 16)},
      {0x09, static_cast<U8>(word >> 8)},
      {0x0A, static_cast<U8>(word)},
      {0x0B, static_cast<U8>(0x40 | (bw & 0x3F))},
      {0x04, 0xC3},
      {0x2B, 0x97},
  };
  // Registers 0x04 and 0x2B are written before and again after the frequency and filter bytes,
  // with different values, so the order of the rows matters.
  for (const auto& w : writes) {
    const AVL_DVBSx_ErrorCode r = RDA5815WriteReg(u32Port, w[0], w[1], pAVLChip);
    if (r != AVL_DVBSx_EC_OK) return static_cast<U8>(r);
  }
  AVL_DVBSx_IBSP_Delay(5);
  return 0;
}

U32 RDA5815Lock(U32 u32Port, U32 fPLL, U32 fSym, AVL_DVBSx_Chip* pAVLChip) {
  const AVL_DVBSx_ErrorCode r = RDA5815Initial(u32Port, pAVLChip);
  if (r != AVL_DVBSx_EC_OK) return r;
  return RDA5815Set(u32Port, fPLL, fSym, pAVLChip);
}
