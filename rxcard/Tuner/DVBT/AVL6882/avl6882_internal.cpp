// AVL6882 lower layer: register access, firmware mailbox, chip-ready test, PLLs, TS output,
// AGC and general-purpose pins.
#include <cstring>
#include <mutex>

#include "Tuner/DVBT/AVL6882/avl6882.h"
#include "hal/sinks.h"

// Forms the layer between the driver's functions and the board's I2C routines, with the state of a
// port kept in its element of this array. Register reads and writes are cut to the bus limits
// under one semaphore shared by the ports, and firmware commands go through a mailbox word guarded
// by a per-port semaphore. Bring-up depends on order: semaphores, family ID and base addresses
// come before register access, and the clocks before the functions that compute with them. Many
// TS, AGC and pin functions also note the setting in the record.
AVL_ChipInternal gstChipInternalArray[AVL6882_PORT_NUM];

const AVL_CommonConfig AVL_CommonConfigChip0 = {
    {0x15, 0x14, 0x15, 0x14}, Xtal_30M, AVL_TS_SERIAL, AVL_MPCM_RISING, AVL_TS_CONTINUOUS_DISABLE};
const AVL_DVBTxConfig AVL_DVBTxConfigChip0 = {AVL_IF_I, 5000000, AVL_AGC_NORMAL};
const AVL_DVBSxConfig AVL_DVBSxConfigChip0 = {AVL_AGC_INVERTED, AVL_DWM_Normal};
const AVL_ISDBTConfig AVL_ISDBTConfigChip0 = {AVL_IF_I, AVL_ISDBT_BW_6M, 5000000, AVL_AGC_NORMAL};
const AVL_DVBCConfig AVL_DVBCConfigChip0 = {AVL_IF_I, 5000000, 6875000, AVL_AGC_NORMAL, AVL_DVBC_J83A};
const AVL_DTMBConfig AVL_DTMBConfigChip0 = {AVL_IF_I, 5000000, 7560000, AVL_AGC_NORMAL};

// Row 0: 30 MHz crystal. Core 3/100/8 = 250 MHz, MPEG 1/36/8 = 270 MHz, ADC 3/100/8 = 250 MHz,
// DDC and SDRAM from the ADC PLL (DivQ 12 and 14). Row 4 (DVB-S/S2) is the same.
const AVL_PLL_Conf0 gstPLLConfigArray0[8] = {
    {30000000, 3, 100, 8, 1, 36, 8, 3, 100, 8, 250000000, 270000000, 250000000, 2, 12, 2, 14, 166666667, 142857143},
    {}, {}, {},
    {30000000, 3, 100, 8, 1, 36, 8, 3, 100, 8, 250000000, 270000000, 250000000, 2, 12, 2, 14, 166666667, 142857143},
    {}, {}, {},
};

namespace {

constexpr U32 kMaxWriteData = 61;  // 3 address bytes + 61 data bytes per write transaction
constexpr U32 kMaxRead = 64;

AVL_semaphore gsemI2C;
bool gI2C_sem_inited = false;
bool gReceiver_sem_inited_chip[AVL6882_PORT_NUM];
bool gDisqec_sem_inited_chip[AVL6882_PORT_NUM];
std::mutex gSemCreate;

bool BadPort(U32 port) { return port >= AVL6882_PORT_NUM; }

AVL_ErrorCode WriteBase(U32 port, U32 addr, U32 value) {
  return II2C_Write32_6882(port, gstChipInternalArray[port].usI2CAddr, addr, value);
}
AVL_ErrorCode WriteByte(U32 port, U32 addr, U8 value) {
  return II2C_Write8_6882(port, gstChipInternalArray[port].usI2CAddr, addr, value);
}

// One write transaction: 3 address bytes then len (0-61) data bytes, composed here.
AVL_ErrorCode SendPiece(U32 port, U16 slave, U32 addr, const U8* data, U32 len) {
  // Address and data are joined in one buffer because they have to go out in a single transaction;
  // 3 + 61 makes 64 bytes at most, so len must not exceed 61.
  U8 piece[3 + kMaxWriteData];
  ChunkAddr6882(addr, piece);
  if (len != 0) memcpy(piece + 3, data, len);
  U16 n = static_cast<U16>(3 + len);
  return AVL6882_IBSP_I2C_Write(port, slave, piece, &n);
}

AVL_ErrorCode PollReady(U32 port, int waits, U32 wait_ms) {
  // The first check is made without waiting, so waits = 10 means up to 11 checks and 10 pauses. A
  // remaining error, a bus fault included, comes back as AVL_EC_GENERAL_FAIL.
  AVL_ErrorCode r = IBase_CheckChipReady6882(port);
  for (int i = 0; i < waits && r != AVL_EC_OK; ++i) {
    AVL6882_IBSP_Delay(wait_ms);
    r = IBase_CheckChipReady6882(port);
  }
  return r == AVL_EC_OK ? AVL_EC_OK : AVL_EC_GENERAL_FAIL;
}

// Range code of a PLL's comparison frequency.
U32 PllRange(U32 ref_hz, U8 div_r) {
  // div_r must not be 0, which RowUsable makes sure of before a row is written. 30 MHz / 3 = 10
  // MHz gives code 1, and 30 MHz / 1 gives code 3.
  U32 f = ref_hz / div_r;
  return f <= 15999999 ? 1 : f <= 24999999 ? 2 : 3;
}

// Steps 2 and 3 of the PLL programming with one row.
AVL_ErrorCode WritePllRow(U32 port, const AVL_PLL_Conf0& row) {
  struct Pll {
    U32 divr, divf, divq, range, divq2, divq3, enable2, enable3;
    U8 r, f, q;
  };
  const Pll plls[3] = {
      {0x100048, 0x10004C, 0x100050, 0x100054, 0x1000BC, 0x1000C0, 0x1000B4, 0x1000B8, row.m_PLL_CoreClock_DivR,
       row.m_PLL_CoreClock_DivF, row.m_PLL_CoreClock_DivQ},
      {0x100064, 0x100068, 0x10006C, 0x100070, 0x1000CC, 0x1000D0, 0x1000C4, 0x1000C8, row.m_PLL_MPEGClock_DivR,
       row.m_PLL_MPEGClock_DivF, row.m_PLL_MPEGClock_DivQ},
      {0x100080, 0x100084, 0x100088, 0x10008C, 0x1000DC, 0x1000E0, 0x1000D4, 0x1000D8, row.m_PLL_ADCClock_DivR,
       row.m_PLL_ADCClock_DivF, row.m_PLL_ADCClock_DivQ},
  };
  AVL_ErrorCode r = AVL_EC_OK;
  for (U32 i = 0; i < 3; ++i) {
    const Pll& p = plls[i];
    // The registers hold dividers minus one, so 3, 100 and 8 are written as 2, 99 and 7. The 30
    // MHz row's figures fit reference x 2 x F / (R x Q): 30 x 2 x 100 / (3 x 8) = 250 MHz, and 30
    // x 2 x 36 / (1 x 8) = 270 MHz.
    r |= WriteBase(port, p.divr, p.r - 1u);
    r |= WriteBase(port, p.divf, p.f - 1u);
    r |= WriteBase(port, p.divq, p.q - 1u);
    r |= WriteBase(port, p.range, PllRange(row.m_RefFrequency_Hz, p.r));
    r |= WriteBase(port, p.divq2, row.m_PLL_DDCClock_DivQ - 1u);
    r |= WriteBase(port, p.divq3, row.m_PLL_SDRAMClock_DivQ - 1u);
    // The DDC and SDRAM dividers go to all three PLLs, but the output is enabled on the selected
    // one alone. Selector 2 is the ADC PLL, the last entry of plls, where 2000 MHz / 12 = 166.67
    // MHz.
    r |= WriteBase(port, p.enable2, row.m_PLL_DDCClock_sel == i ? 1 : 0);
    r |= WriteBase(port, p.enable3, row.m_PLL_SDRAMClock_sel == i ? 1 : 0);
  }
  r |= WriteBase(port, 0x100000, 0);
  WriteBase(port, 0x100000, 1);
  AVL6882_IBSP_Delay(1);
  return r;
}

// Records the frequencies that later code computes with, such as the IF folding, the TS rates and
// the tuner bus divider. With adc_from_row_half the 30 MHz row gives 125 MHz for the ADC, without
// it the crystal's 30 MHz.
void StoreClocks(U32 port, const AVL_PLL_Conf0& row, bool adc_from_row_half) {
  AVL_ChipInternal& c = gstChipInternalArray[port];
  c.uiCoreFrequencyHz = row.m_CoreFrequency_Hz;
  c.uiFECFrequencyHz = row.m_CoreFrequency_Hz;
  c.uiTSFrequencyHz = row.m_MPEGFrequency_Hz;
  c.uiADCFrequencyHz = adc_from_row_half ? row.m_ADCFrequency_Hz / 2 : row.m_RefFrequency_Hz;
  c.uiRefFrequencyHz = row.m_RefFrequency_Hz;
  c.uiDDCFrequencyHz = row.m_DDCFrequency_Hz;
  c.uiSDRAMFrequencyHz = row.m_SDRAMFrequency_Hz;
}

// A row the table leaves empty (crystals this board does not carry) is refused: its dividers
// would program a PLL with a divider of 0.
bool RowUsable(const AVL_PLL_Conf0& row) {
  return row.m_RefFrequency_Hz != 0 && row.m_PLL_CoreClock_DivR != 0 && row.m_PLL_MPEGClock_DivR != 0 &&
         row.m_PLL_ADCClock_DivR != 0;
}

}  // namespace

// ---------------------------------------------------------------- byte helpers
void ChunkAddr6882(U32 uiaddr, U8* pBuff) {
  pBuff[0] = static_cast<U8>(uiaddr >> 16);
  pBuff[1] = static_cast<U8>(uiaddr >> 8);
  pBuff[2] = static_cast<U8>(uiaddr);
}
void Chunk16_6882(U16 uidata, U8* pBuff) {
  pBuff[0] = static_cast<U8>(uidata >> 8);
  pBuff[1] = static_cast<U8>(uidata);
}
U16 DeChunk16_6882(const U8* pBuff) { return static_cast<U16>((pBuff[0] << 8) | pBuff[1]); }
void Chunk32_6882(U32 uidata, U8* pBuff) {
  pBuff[0] = static_cast<U8>(uidata >> 24);
  pBuff[1] = static_cast<U8>(uidata >> 16);
  pBuff[2] = static_cast<U8>(uidata >> 8);
  pBuff[3] = static_cast<U8>(uidata);
}
U32 DeChunk32_6882(const U8* pBuff) {
  return (U32{pBuff[0]} << 24) | (U32{pBuff[1]} << 16) | (U32{pBuff[2]} << 8) | U32{pBuff[3]};
}

// ---------------------------------------------------------------- register access
AVL_ErrorCode II2C_WriteBlock6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, const U8* pucData, U32 uiLen) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // The semaphore is held over the whole block, so pieces from another port or thread cannot come
  // between. It has to exist already, see InitSemaphore6882.
  AVL_ErrorCode r = AVL6882_IBSP_WaitSemaphore(&gsemI2C);
  if (r != AVL_EC_OK) return r;
  U32 addr = uiAddr & 0xFFFFFF;
  // 130 bytes go out as 61, 61 and 8, at addr, addr + 61 and addr + 122, each piece with its own
  // address. The last piece is sent even when uiLen is 0, which makes an address-only write. A
  // failed piece does not stop the following ones; its code is ORed into the result.
  while (uiLen > kMaxWriteData) {
    r |= SendPiece(port, uiSlaveAddr, addr, pucData, kMaxWriteData);
    addr += kMaxWriteData;
    pucData += kMaxWriteData;
    uiLen -= kMaxWriteData;
  }
  r |= SendPiece(port, uiSlaveAddr, addr, pucData, uiLen);
  r |= AVL6882_IBSP_ReleaseSemaphore(&gsemI2C);
  return r;
}

AVL_ErrorCode II2C_Write6882(U32 port, U16 uiSlaveAddr, const U8* pucBuff, U32 uiSize) {
  if (BadPort(port) || uiSize < 3 || pucBuff == nullptr) return AVL_EC_GENERAL_FAIL;
  U32 addr = (U32{pucBuff[0]} << 16) | (U32{pucBuff[1]} << 8) | pucBuff[2];
  return II2C_WriteBlock6882(port, uiSlaveAddr, addr, pucBuff + 3, uiSize - 3);
}

AVL_ErrorCode II2C_Read6882(U32 port, U16 uiSlaveAddr, U32 uiOffset, U8* pucBuff, U32 uiSize) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ErrorCode r = AVL6882_IBSP_WaitSemaphore(&gsemI2C);
  if (r != AVL_EC_OK) return r;
  U8 addr[3];
  ChunkAddr6882(uiOffset, addr);
  U16 n = 3;
  // The address write and the reads that follow stay under one semaphore, since another access in
  // between would move the chip's read address.
  r = AVL6882_IBSP_I2C_Write(port, uiSlaveAddr, addr, &n);
  if (r == AVL_EC_OK) {
    // Longer reads go in pieces of 64 without sending the address again, 130 bytes as 64, 64 and
    // 2; this counts on the chip advancing its address across transactions.
    while (uiSize > kMaxRead) {
      n = kMaxRead;
      r |= AVL6882_IBSP_I2C_Read(port, uiSlaveAddr, pucBuff, &n);
      pucBuff += kMaxRead;
      uiSize -= kMaxRead;
    }
    if (uiSize != 0) {
      n = static_cast<U16>(uiSize);
      r |= AVL6882_IBSP_I2C_Read(port, uiSlaveAddr, pucBuff, &n);
    }
  }
  r |= AVL6882_IBSP_ReleaseSemaphore(&gsemI2C);
  return r;
}

AVL_ErrorCode II2C_Read8_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U8* puiData) {
  U8 b[1];
  AVL_ErrorCode r = II2C_Read6882(port, uiSlaveAddr, uiAddr, b, 1);
  // On failure the output keeps its old value, here and in the 16- and 32-bit versions, so callers
  // preset what they want to see after an error.
  if (r == AVL_EC_OK) *puiData = b[0];
  return r;
}
AVL_ErrorCode II2C_Read16_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U16* puiData) {
  U8 b[2];
  AVL_ErrorCode r = II2C_Read6882(port, uiSlaveAddr, uiAddr, b, 2);
  if (r == AVL_EC_OK) *puiData = DeChunk16_6882(b);
  return r;
}
AVL_ErrorCode II2C_Read32_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U32* puiData) {
  U8 b[4];
  AVL_ErrorCode r = II2C_Read6882(port, uiSlaveAddr, uiAddr, b, 4);
  if (r == AVL_EC_OK) *puiData = DeChunk32_6882(b);
  return r;
}
AVL_ErrorCode II2C_Write8_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U8 ucData) {
  U8 b[4];
  ChunkAddr6882(uiAddr, b);
  b[3] = ucData;
  return II2C_Write6882(port, uiSlaveAddr, b, 4);
}
AVL_ErrorCode II2C_Write16_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U16 uiData) {
  U8 b[5];
  ChunkAddr6882(uiAddr, b);
  Chunk16_6882(uiData, b + 3);
  return II2C_Write6882(port, uiSlaveAddr, b, 5);
}
AVL_ErrorCode II2C_Write32_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U32 uiData) {
  U8 b[7];
  ChunkAddr6882(uiAddr, b);
  Chunk32_6882(uiData, b + 3);
  return II2C_Write6882(port, uiSlaveAddr, b, 7);
}

AVL_ErrorCode II2C_ReadDirect6882(U32 port, U16 uiSlaveAddr, U8* pucBuff, U16 uiSize) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ErrorCode r = AVL6882_IBSP_WaitSemaphore(&gsemI2C);
  if (r != AVL_EC_OK) return r;
  while (uiSize > 0) {
    U16 n = uiSize > kMaxRead ? kMaxRead : uiSize;
    U16 got = n;
    r |= AVL6882_IBSP_I2C_Read(port, uiSlaveAddr, pucBuff, &got);
    pucBuff += n;
    uiSize = static_cast<U16>(uiSize - n);
  }
  r |= AVL6882_IBSP_ReleaseSemaphore(&gsemI2C);
  return r;
}
AVL_ErrorCode II2C_WriteDirect6882(U32 port, U16 uiSlaveAddr, const U8* pucBuff, U16 uiSize) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ErrorCode r = AVL6882_IBSP_WaitSemaphore(&gsemI2C);
  if (r != AVL_EC_OK) return r;
  while (uiSize > 0) {
    U16 n = uiSize > 60 ? 60 : uiSize;
    U16 sent = n;
    r |= AVL6882_IBSP_I2C_Write(port, uiSlaveAddr, pucBuff, &sent);
    pucBuff += n;
    uiSize = static_cast<U16>(uiSize - n);
  }
  r |= AVL6882_IBSP_ReleaseSemaphore(&gsemI2C);
  return r;
}

// ---------------------------------------------------------------- mailbox
AVL_ErrorCode IBase_GetRxOPStatus6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  U16 cmd = 0;
  AVL_ErrorCode r = II2C_Read16_6882(port, c.usI2CAddr, c.stBaseAddrSet.fw_config_reg_base + rc_fw_command_saddr_offset,
                                     &cmd);
  if (r != AVL_EC_OK) return r;
  return cmd != 0 ? AVL_EC_RUNNING : AVL_EC_OK;
}

// Sends one command to the firmware and waits until it is done: the command word must read 0
// before the write and is expected to return to 0 afterwards. The per-port semaphore keeps two
// callers from overwriting each other's command.
AVL_ErrorCode IBase_SendRxOPWait6882(U8 ucOpCmd, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  AVL_ErrorCode r = AVL6882_IBSP_WaitSemaphore(&c.semRx);
  if (r != AVL_EC_OK) return r;
  int waits = 0;
  while (IBase_GetRxOPStatus6882(port) != AVL_EC_OK) {
    // Up to 52 checks with 51 pauses of 10 ms, about 510 ms, before the mailbox is given up as
    // busy; the command is then not written. A failed status read counts as busy too.
    if (waits++ >= 51) {
      r |= AVL_EC_RUNNING;
      break;
    }
    AVL6882_IBSP_Delay(10);
  }
  if (r == AVL_EC_OK) {
    U8 word[5];
    ChunkAddr6882(c.stBaseAddrSet.fw_config_reg_base + rc_fw_command_saddr_offset, word);
    word[3] = 0;
    word[4] = ucOpCmd;
    r |= II2C_Write6882(port, c.usI2CAddr, word, 5);
  }
  // Here the pause comes before the first check, giving the firmware time to react. After 51
  // checks, again about 510 ms, AVL_EC_RUNNING is added. This wait also runs when the command was
  // not sent, so a stuck firmware costs roughly a second in total.
  int reads = 0;
  for (;;) {
    AVL6882_IBSP_Delay(10);
    if (IBase_GetRxOPStatus6882(port) == AVL_EC_OK) break;
    if (++reads >= 51) {
      r |= AVL_EC_RUNNING;
      break;
    }
  }
  r |= AVL6882_IBSP_ReleaseSemaphore(&c.semRx);
  return r;
}

// ---------------------------------------------------------------- bring-up and mode
AVL_ErrorCode InitSemaphore6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // The bus semaphore is shared by the ports and the flags stay set once raised, so a repeated
  // call creates nothing anew; the mutex keeps two first calls from both creating gsemI2C.
  std::lock_guard<std::mutex> lock(gSemCreate);
  AVL_ChipInternal& c = gstChipInternalArray[port];
  AVL_ErrorCode r = AVL_EC_OK;
  if (!gReceiver_sem_inited_chip[port]) {
    gReceiver_sem_inited_chip[port] = true;
    r |= AVL6882_IBSP_InitSemaphore(&c.semRx);
  }
  if (!gDisqec_sem_inited_chip[port]) {
    gDisqec_sem_inited_chip[port] = true;
    r |= AVL6882_IBSP_InitSemaphore(&c.stDVBSxPara.semDiseqc);
  }
  if (!gI2C_sem_inited) {
    gI2C_sem_inited = true;
    r |= AVL6882_IBSP_InitSemaphore(&gsemI2C);
  }
  c.stDVBSxPara.eDiseqcStatus = AVL_DOS_Uninitialized;
  return r;
}

void IBase_LoadRegisterBaseAddr6882(U32 port) {
  if (BadPort(port)) return;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  // Acts for the 6882 family alone, so uiFamilyID must be set beforehand; otherwise the addresses
  // stay as they were.
  if (c.uiFamilyID != AVL_FAMILY_ID_6882) return;
  hal::console_printf("\n\nIBase_LoadRegisterBaseAddr6882 ok !!\n\n");
  AVL_BaseAddressSet& b = c.stBaseAddrSet;
  b.hw_mcu_reset_base = 0x110840;
  b.hw_mcu_system_reset_base = 0x110010;
  b.hw_esm_base = 0x132050;
  b.hw_tuner_i2c_base = 0x118000;
  b.hw_gpio_control_base = 0x124000;
  b.hw_gpio_debug_base = 0x120000;
  b.hw_gpio_modu_002_base = 0x124010;
  b.hw_emerald_io_base = 0x10C000;
  b.hw_TS_tri_state_cntrl_base = 0x130420;
  b.hw_AGC_tri_state_cntrl_base = 0x120000;
  b.hw_diseqc_base = 0x16C000;
  b.hw_plp_list_base = 0x2912B4;
  b.hw_blind_scan_info_base = 0x200C00;
  b.hw_member_ID_base = 0x108000;
  b.hw_dma_sys_status_base = 0x110048;
  b.hw_dma_sys_cmd_base = 0x110050;
  b.hw_dvb_gen1_fec__base = 0x140000;
  b.fw_config_reg_base = 0x000200;
  b.fw_status_reg_base = 0x0000A4;
  // Standards share firmware addresses: DVB-T/T2 and ISDB-T both use 0xA00 and 0x800, so what is
  // found there depends on the active mode. The P1 block also starts at 0x800, while the TPS block
  // lies further up the same area at 0x8F0.
  b.fw_DVBTx_config_reg_base = 0x000A00;
  b.fw_DVBTx_status_reg_base = 0x000800;
  b.fw_DVBT2_data_PLP_config_reg_base = 0x000868;
  b.fw_DVBT2_common_PLP_config_reg_base = 0x000884;
  b.fw_DVBT2_P1_reg_base = 0x000800;
  b.fw_DVBT2_L1_pre_reg_base = 0x000808;
  b.fw_DVBT2_L1_post_config_reg_base = 0x000830;
  b.fw_DVBT_TPS_reg_base = 0x0008F0;
  b.fw_DVBSx_config_reg_base = 0x000E00;
  b.fw_DVBSx_status_reg_base = 0x000C00;
  b.fw_ISDBT_config_reg_base = 0x000A00;
  b.fw_ISDBT_status_reg_base = 0x000800;
  b.fw_DVBC_config_reg_base = 0x000600;
  b.fw_DVBC_status_reg_base = 0x000400;
}

AVL_ErrorCode GetFamilyID6882(U32 port, U32* puiFamilyID) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // Takes the slave address from the constant configuration and calls the bus routines directly,
  // so it works before the port's record and the semaphores are set up.
  U16 slave = AVL_CommonConfigChip0.usI2CAddr[port];
  U8 b[4];
  ChunkAddr6882(0x040000, b);
  U16 n = 3;
  AVL_ErrorCode r = AVL6882_IBSP_I2C_Write(port, slave, b, &n);
  n = 4;
  r |= AVL6882_IBSP_I2C_Read(port, slave, b, &n);
  *puiFamilyID = DeChunk32_6882(b);
  return r;
}

AVL_ErrorCode IBase_CheckChipReady6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  U32 reset = 0, ready = 0;
  AVL_ErrorCode r1 = II2C_Read32_6882(port, c.usI2CAddr, c.stBaseAddrSet.hw_mcu_reset_base, &reset);
  AVL_ErrorCode r2 = II2C_Read32_6882(port, c.usI2CAddr, 0x0000A0, &ready);
  // Ready means that the MCU is out of reset and the firmware has stored its ready word; a reset
  // value of 1 or another word is a failure even though both reads succeeded. If a read failed,
  // its bus error is returned instead.
  if (r1 == AVL_EC_OK && r2 == AVL_EC_OK && (reset == 1 || ready != AVL_CORE_READY_WORD)) return AVL_EC_GENERAL_FAIL;
  return r1 | r2;
}

AVL_ErrorCode IRx_Initialize6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  IBase_SendRxOPWait6882(AVL_FW_CMD_HALT, port);
  // Defaults are loaded before SDRAM and ADC are initialised, and the standard's own function runs
  // last, so that its register values are not replaced by the defaults. SetInternalFunc6882 must
  // have set the pointer, otherwise that step is left out.
  AVL_ErrorCode r = IBase_SendRxOPWait6882(AVL_FW_CMD_LD_DEFAULT, port);
  r |= IBase_SendRxOPWait6882(AVL_FW_CMD_INIT_SDRAM, port);
  r |= IBase_SendRxOPWait6882(AVL_FW_CMD_INIT_ADC, port);
  if (gstChipInternalArray[port].stStdSpecFunc.fpRxInitializeFunc != nullptr)
    r |= gstChipInternalArray[port].stStdSpecFunc.fpRxInitializeFunc(port);
  return r;
}

AVL_ErrorCode SetInternalFunc6882(AVL6882Mode e6882Mode, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  if (e6882Mode == AVL_DVBTX) {
    // Fills the table through which shared code such as GetBER6882 and IRx_Initialize6882 reaches
    // the DVB-T/T2 functions. Other modes leave the existing pointers alone and still return
    // AVL_EC_OK.
    AVL_StandardSpecificFunctions& f = gstChipInternalArray[port].stStdSpecFunc;
    f.fpRxInitializeFunc = DVBTx_Initialize6882;
    f.fpGetLockStatus = DVBTx_GetLockStatus6882;
    f.fpGetSNR = DVBTx_GetSNR6882;
    f.fpGetSQI = DVBTx_GetSignalQuality6882;
    f.fpGetPrePostBER = DVBTx_GetPrePostBER6882;
  }
  return AVL_EC_OK;
}

AVL_ErrorCode GetMode6882(AVL6882Mode* peCurrentMode, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  U32 mode = 0;
  AVL_ErrorCode r = II2C_Read32_6882(port, c.usI2CAddr,
                                     c.stBaseAddrSet.fw_config_reg_base + rs_current_active_mode_iaddr_offset, &mode);
  *peCurrentMode = static_cast<AVL6882Mode>(r == AVL_EC_OK ? mode : 0);
  return r;
}

AVL_ErrorCode SetPLL6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  if (gstChipInternalArray[port].uiFamilyID == AVL_FAMILY_ID_6882) SetPLL0_6882(port);
  return AVL_EC_OK;
}

AVL_ErrorCode SetPLL0_6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  if (c.e6882Xtal > Xtal_27M) return AVL_EC_GENERAL_FAIL;
  bool sat = c.eCurrent6882Mode == AVL_DVBSX;
  // The table holds four crystal rows for the terrestrial and cable modes followed by four for
  // DVB-S/S2, so satellite mode adds 4: the 30 MHz crystal uses row 0 or row 4.
  const AVL_PLL_Conf0& row = gstPLLConfigArray0[c.e6882Xtal + (sat ? 4 : 0)];
  if (!RowUsable(row)) return AVL_EC_GENERAL_FAIL;
  AVL_ErrorCode r = WritePllRow(port, row);
  r |= WriteBase(port, 0x100100, 96);
  r |= WriteBase(port, 0x100104, 0);
  r |= WriteBase(port, 0x100010, 1);
  r |= WriteBase(port, 0x100008, 1);
  r |= WriteBase(port, 0x100008, 0);
  bool half = sat || c.e6882Xtal == Xtal_16M || c.e6882Xtal == Xtal_24M;
  StoreClocks(port, row, half);
  return r;
}

AVL_ErrorCode SetSleepPLL0_6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  if (c.e6882Xtal > Xtal_27M) return AVL_EC_GENERAL_FAIL;
  // Sleep uses the crystal's first row even in satellite mode, as the index has no + 4.
  const AVL_PLL_Conf0& row = gstPLLConfigArray0[c.e6882Xtal];
  if (!RowUsable(row)) return AVL_EC_GENERAL_FAIL;
  AVL_ErrorCode r = WritePllRow(port, row);
  StoreClocks(port, row, false);
  // Replaces the crystal frequency StoreClocks has just stored by the full ADC PLL output, 250 MHz
  // for the 30 MHz row.
  c.uiADCFrequencyHz = row.m_ADCFrequency_Hz;
  return r;
}

AVL_ErrorCode IBase_SetSleepClock6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  const AVL_BaseAddressSet& b = c.stBaseAddrSet;
  // MCU and system are held in reset while the clocks change. The ready word is cleared before the
  // release, since an old value could make PollReady report success before the firmware has
  // restarted; then the system reset is lifted ahead of the MCU's.
  WriteBase(port, b.hw_mcu_reset_base, 1);
  WriteBase(port, b.hw_mcu_system_reset_base, 1);
  if (c.uiFamilyID == AVL_FAMILY_ID_6882) SetSleepPLL0_6882(port);
  WriteBase(port, b.fw_status_reg_base + rs_core_ready_word_iaddr_offset, 0);
  AVL_ErrorCode r = WriteBase(port, b.hw_mcu_system_reset_base, 0);
  r |= WriteBase(port, b.hw_mcu_reset_base, 0);
  r |= PollReady(port, 10, 20);
  return r;
}

AVL_ErrorCode TunerI2C_Initialize6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  U32 base = c.stBaseAddrSet.hw_tuner_i2c_base;
  AVL_ErrorCode r = WriteBase(port, base + tuner_i2c_srst_offset, 1);
  r |= WriteBase(port, base + tuner_i2c_bit_rpt_cntrl_offset, 6);
  U32 cntrl = 0;
  r |= II2C_Read32_6882(port, c.usI2CAddr, base + tuner_i2c_cntrl_offset, &cntrl);
  r |= WriteBase(port, base + tuner_i2c_cntrl_offset, cntrl & ~1u);
  // The divider follows the core clock: at 250 MHz, 42 x 250000 / 240000 = 43.75 is cut to 43. The
  // core frequency must therefore have been stored by the PLL set-up.
  U32 div = static_cast<U32>(42ull * (c.uiCoreFrequencyHz / 1000) / 240000);
  r |= WriteBase(port, base + tuner_i2c_bit_rpt_clk_div_offset, div);
  r |= WriteBase(port, base + tuner_i2c_srst_offset, 0);
  return r;
}

// ---------------------------------------------------------------- TS output
AVL_ErrorCode SetTSMode6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  U32 cfg = c.stBaseAddrSet.fw_config_reg_base;
  AVL_ErrorCode r = WriteByte(port, cfg + 0x3C, static_cast<U8>(c.stTSConfig.eMode));
  r |= WriteByte(port, cfg + 0x3B, static_cast<U8>(c.stTSConfig.eClockEdge));
  if (c.stTSConfig.eClockMode == AVL_TS_CONTINUOUS_DISABLE) return r | WriteByte(port, cfg + 0x3A, 0);
  r |= WriteByte(port, cfg + 0x3A, 1);
  r |= WriteBase(port, cfg + 0x7C, c.uiTSFrequencyHz);
  // A parallel output carries a byte per clock, hence the division by 8: 270 MHz gives 33.75 MHz.
  // Serial DVB-T, DVB-C, ISDB-T and DTMB use half the TS clock, 135 MHz, and DVB-S/S2 the full
  // rate.
  if (c.stTSConfig.eMode == AVL_TS_SERIAL) {
    switch (c.eCurrent6882Mode) {
      case AVL_DVBSX: r |= WriteBase(port, cfg + 0x78, c.uiTSFrequencyHz); break;
      case AVL_DVBC:
      case AVL_DVBTX:
      case AVL_ISDBT:
      case AVL_DTMB: r |= WriteBase(port, cfg + 0x78, c.uiTSFrequencyHz / 2); break;
      default: break;
    }
  } else {
    r |= WriteBase(port, cfg + 0x78, c.uiTSFrequencyHz / 8);
  }
  return r;
}

// Generates a setter that stores the value in the record and writes its low byte to a firmware
// configuration register. The record is updated first, so it holds the new value even if the write
// fails.
#define AVL6882_TS_SETTER(Name, Type, Field, Offset)                                                 \
  AVL_ErrorCode Name(Type value, U32 port) {                                                        \
    if (BadPort(port)) return AVL_EC_GENERAL_FAIL;                                                  \
    gstChipInternalArray[port].Field = value;                                                       \
    return WriteByte(port, gstChipInternalArray[port].stBaseAddrSet.fw_config_reg_base + (Offset), \
                     static_cast<U8>(value));                                                       \
  }
// Serial and parallel order share offset 0x3E, so of these two setters the one called last decides
// the register, while the record keeps both values.
AVL6882_TS_SETTER(SetTSSerialPin6882, AVL_TSSerialPin, eTSSerialPin, 0x3F)
AVL6882_TS_SETTER(SetTSSerialOrder6882, AVL_TSSerialOrder, eTSSerialOrder, 0x3E)
AVL6882_TS_SETTER(SetTSSerialSyncPulse6882, AVL_TSSerialSyncPulse, eTSSerialSyncPulse, 0x97)
AVL6882_TS_SETTER(SetTSErrorPola6882, AVL_TSErrorPolarity, eTSErrorPola, 0x41)
AVL6882_TS_SETTER(SetTSValidPola6882, AVL_TSValidPolarity, eTSValidPola, 0x40)
AVL6882_TS_SETTER(SetTSPacketLen6882, AVL_TSPacketLen, eTSPacketLen, 0x39)
AVL6882_TS_SETTER(SetTSParallelOrder6882, AVL_TSParallelOrder, eTSParallelOrder, 0x3E)
AVL6882_TS_SETTER(SetTSParallelPhase6882, AVL_TSParallelPhase, eTSParallelPhase, 0x96)
#undef AVL6882_TS_SETTER

AVL_ErrorCode SetTSErrorBit6882(AVL_TSErrorBit eTSErrorBit, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  // Kept in the record alone; nothing is sent to the chip from here.
  gstChipInternalArray[port].eTSErrorBit = eTSErrorBit;
  return AVL_EC_OK;
}

AVL_ErrorCode EnableTSOutput6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  gstChipInternalArray[port].ucDisableTSOutput = 0;
  return WriteBase(port, gstChipInternalArray[port].stBaseAddrSet.hw_TS_tri_state_cntrl_base, 0);
}
AVL_ErrorCode DisableTSOutput6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  gstChipInternalArray[port].ucDisableTSOutput = 1;
  return WriteBase(port, gstChipInternalArray[port].stBaseAddrSet.hw_TS_tri_state_cntrl_base, 0xFFF);
}

// ---------------------------------------------------------------- AGC pins and GPIO
AVL_ErrorCode EnableTCAGC6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  gstChipInternalArray[port].ucDisableTCAGC = 0;
  return WriteBase(port, gstChipInternalArray[port].stBaseAddrSet.hw_gpio_debug_base + agc1_sel_offset, 6);
}
AVL_ErrorCode DisableTCAGC6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  gstChipInternalArray[port].ucDisableTCAGC = 1;
  return WriteBase(port, gstChipInternalArray[port].stBaseAddrSet.hw_gpio_debug_base + agc1_sel_offset, 2);
}
AVL_ErrorCode EnableSAGC6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  gstChipInternalArray[port].ucDisableSAGC = 0;
  return WriteBase(port, gstChipInternalArray[port].stBaseAddrSet.hw_gpio_debug_base + agc2_sel_offset, 6);
}
AVL_ErrorCode DisableSAGC6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  gstChipInternalArray[port].ucDisableSAGC = 1;
  return WriteBase(port, gstChipInternalArray[port].stBaseAddrSet.hw_gpio_debug_base + agc2_sel_offset, 2);
}

AVL_ErrorCode Initilize_GPIOStatus6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  AVL_ChipInternal& c = gstChipInternalArray[port];
  WriteBase(port, c.stBaseAddrSet.hw_gpio_debug_base + 0x0C, 0);
  c.ucPin37Voltage = 0;
  WriteBase(port, c.stBaseAddrSet.hw_gpio_debug_base + 0x08, 0);
  c.ucPin38Voltage = 0;
  return WriteBase(port, c.stBaseAddrSet.hw_gpio_modu_002_base, 2);
}

AVL_ErrorCode SetGPIOStatus6882(U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  AVL_ErrorCode r = AVL_EC_OK;
  // Values above AVL_HIGH_Z leave the pin as it is. The offsets run against the pin numbers: pin
  // 37 is at 0x0C and pin 38 at 0x08.
  if (c.ucPin37Voltage <= AVL_HIGH_Z) r = WriteBase(port, c.stBaseAddrSet.hw_gpio_debug_base + 0x0C, c.ucPin37Voltage);
  if (c.ucPin38Voltage <= AVL_HIGH_Z) r = WriteBase(port, c.stBaseAddrSet.hw_gpio_debug_base + 0x08, c.ucPin38Voltage);
  return r;
}

AVL_ErrorCode TestSDRAM6882(U32* puiTestResult, U32* puiTestPattern, U32 port) {
  if (BadPort(port)) return AVL_EC_GENERAL_FAIL;
  const AVL_ChipInternal& c = gstChipInternalArray[port];
  // The receiver is halted before the memory test. The outputs are read just when the test command
  // completes, and stay untouched otherwise.
  IBase_SendRxOPWait6882(AVL_FW_CMD_HALT, port);
  AVL_ErrorCode r = IBase_SendRxOPWait6882(AVL_FW_CMD_SDRAM_TEST, port);
  if (r == AVL_EC_OK) {
    r |= II2C_Read32_6882(port, c.usI2CAddr, c.stBaseAddrSet.fw_status_reg_base + 0x3C, puiTestPattern);
    r |= II2C_Read32_6882(port, c.usI2CAddr, c.stBaseAddrSet.fw_status_reg_base + 0x40, puiTestResult);
  }
  return r;
}

void GetValidModeList0_6882(U8* pucValidModeList, U32 uiMemberID) {
  static const struct {
    U32 member;
    U8 modes[4];
  } kLists[] = {{11, {1, 1, 1, 1}}, {15, {1, 1, 1, 0}}, {14, {1, 0, 1, 0}}, {13, {0, 1, 0, 1}}};
  // A member ID that is not in the table leaves the caller's four bytes unchanged, so they need a
  // default.
  for (const auto& l : kLists)
    if (l.member == uiMemberID) memcpy(pucValidModeList, l.modes, 4);
}

std::recursive_mutex& AVL6882_StatMutex(U32 port) {
  // Recursive because the signal quality functions hold the lock while calling GetBER6882, which
  // takes it again. The modulo keeps an out-of-range port inside the array, and the local static
  // is created at first use.
  static std::recursive_mutex locks[AVL6882_PORT_NUM];
  return locks[port % AVL6882_PORT_NUM];
}

void AVL6882_ResetForTest() {
  for (U32 p = 0; p < AVL6882_PORT_NUM; ++p) {
    AVL_ChipInternal& c = gstChipInternalArray[p];
    // The semaphores are carried over the memset because the gReceiver_sem_inited_chip and
    // gDisqec_sem_inited_chip flags stay set, so InitSemaphore6882 would not create them again.
    AVL_semaphore rx = c.semRx, dq = c.stDVBSxPara.semDiseqc;
    memset(&c, 0, sizeof c);
    c.semRx = rx;
    c.stDVBSxPara.semDiseqc = dq;
  }
}
