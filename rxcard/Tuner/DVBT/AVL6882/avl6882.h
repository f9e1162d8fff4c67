// Driver of the Availink AVL6882 DVB-T/T2 demodulator, one chip per tuner port (0-3) of the
// DVB-T/T2 card: per-port chip state, register access in I2C transactions of at most 64 bytes,
// the firmware mailbox, PLLs, TS output and pins; the firmware patch loader; the error
// statistics with 64-bit helpers on 32-bit words; the DVB-T/T2 receiver functions; and the
// public operations.
//
// Register transfers of all ports are serialised by one process-wide semaphore, firmware
// commands of a port by that port's semaphore. Patch images are never written to: each I2C
// transaction is composed in a small buffer of its own, so ports may download from one image at
// once. A port outside 0-3 is refused with AVL_EC_GENERAL_FAIL before anything is sent.
#pragma once
#include <mutex>

#include "Common/zt_types.h"
#include "Tuner/user_defined_function_6882.h"

// ---------------------------------------------------------------- lower layer
enum Avl6882_PortIndex_t { AVL6882_PORT_0 = 0, AVL6882_PORT_1, AVL6882_PORT_2, AVL6882_PORT_3, AVL6882_PORT_NUM };

// The first four values equal the PATCH_STD_ numbers of the patch loader (DVB-C 0, DVB-S 1, DVB-T
// 2, ISDB-T 3); the later modes have no such counterpart. Keep the two lists in step when changing
// either.
enum AVL6882Mode : U32 {
  AVL_DVBC = 0, AVL_DVBSX = 1, AVL_DVBTX = 2, AVL_ISDBT = 3, AVL_DTMB = 4, AVL_ISDBS = 5, AVL_ABSS = 6,
  AVL_ATSC = 7, AVL_DVBC2 = 8
};
// The value is also the row number in gstPLLConfigArray0, with 4 added in DVB-S/S2 mode: Xtal_27M
// stands for row 3 or row 7. Reordering the crystals would select the wrong dividers.
enum AVL6882_Xtal : U32 { Xtal_30M = 0, Xtal_16M = 1, Xtal_24M = 2, Xtal_27M = 3 };
// The fixed U32 base makes these enumerations four bytes wide and lets them hold a number outside
// the named values, so a switch over one still needs to cope with unnamed values.
enum AVL_TSMode : U32 { AVL_TS_PARALLEL = 0, AVL_TS_SERIAL = 1 };
enum AVL_TSClockEdge : U32 { AVL_MPCM_FALLING = 0, AVL_MPCM_RISING = 1 };
// Enable is 0 and disable is 1 here, the reverse of AVL_TSErrorBit, so neither should be set from
// a plain boolean.
enum AVL_TSClockMode : U32 { AVL_TS_CONTINUOUS_ENABLE = 0, AVL_TS_CONTINUOUS_DISABLE = 1 };
enum AVL_TSSerialPin : U32 { AVL_MPSP_DATA0 = 0, AVL_MPSP_DATA7 = 1 };
enum AVL_TSSerialOrder : U32 { AVL_MPBO_LSB = 0, AVL_MPBO_MSB = 1 };
enum AVL_TSSerialSyncPulse : U32 { AVL_TS_SERIAL_SYNC_8_PULSE = 0, AVL_TS_SERIAL_SYNC_1_PULSE = 1 };
enum AVL_TSErrorBit : U32 { AVL_TS_ERROR_BIT_DISABLE = 0, AVL_TS_ERROR_BIT_ENABLE = 1 };
enum AVL_TSErrorPolarity : U32 { AVL_MPEP_Normal = 0, AVL_MPEP_Invert = 1 };
enum AVL_TSValidPolarity : U32 { AVL_MPVP_Normal = 0, AVL_MPVP_Invert = 1 };
// These are selectors and not lengths: 188-byte packets are 0, and 204-byte packets, which carry
// 16 parity bytes more, are 1.
enum AVL_TSPacketLen : U32 { AVL_TS_188 = 0, AVL_TS_204 = 1 };
// Inverted is 0 here, while the polarity enumerations above use 0 for normal. A zeroed
// configuration therefore selects the inverted bit order.
enum AVL_TSParallelOrder : U32 { AVL_TS_PARALLEL_ORDER_INVERT = 0, AVL_TS_PARALLEL_ORDER_NORMAL = 1 };
enum AVL_TSParallelPhase : U32 {
  AVL_TS_PARALLEL_PHASE_0 = 0, AVL_TS_PARALLEL_PHASE_1 = 1, AVL_TSG_PARALLEL_PHASE_2 = 2, AVL_TS_PARALLEL_PHASE_3 = 3
};
enum AVL_InputPath : U32 { AVL_IF_I = 0, AVL_IF_Q = 1 };
enum AVL_AGCPola : U32 { AVL_AGC_NORMAL = 0, AVL_AGC_INVERTED = 1 };
// The values are indexes and not package pin numbers: AVL_Pin15 is 2.
enum AVL_GPIOPinNumber : U32 { AVL_Pin37 = 0, AVL_Pin38 = 1, AVL_Pin15 = 2 };
// A pin has three states, so its value does not fit a boolean; AVL_HIGH_Z leaves the pin undriven.
enum AVL_GPIOPinValue : U32 { AVL_LOGIC_0 = 0, AVL_LOGIC_1 = 1, AVL_HIGH_Z = 2 };
// Uninitialized is 0, so chip state that has been zeroed reads as not yet set up.
enum AVL_DiseqcStatus : U32 {
  AVL_DOS_Uninitialized = 0, AVL_DOS_Initialized = 1, AVL_DOS_InContinuous = 2, AVL_DOS_InTone = 3,
  AVL_DOS_InModulation = 4
};
enum AVL_Diseqc_WaveFormMode : U32 { AVL_DWM_Normal = 0, AVL_DWM_Envelope = 1 };
enum AVL_ISDBT_BandWidth : U32 { AVL_ISDBT_BW_6M = 0, AVL_ISDBT_BW_8M = 1 };
enum AVL_DVBC_Standard : U32 { AVL_DVBC_J83A = 0, AVL_DVBC_J83B = 1, AVL_DVBC_UNKNOWN = 2 };

// Error statistics
enum AVL_BER_Type : U32 {
  // The Viterbi figures belong to the convolutional code of DVB-T and the LDPC figures to DVB-T2,
  // so the type asked for has to fit the standard being received.
  AVL_PRE_VITERBI_BER = 0, AVL_POST_VITERBI_BER = 1, AVL_PRE_LDPC_BER = 2, AVL_POST_LDPC_BER = 3, AVL_FINAL_BER = 4
};
enum AVL_ErrorStat_Mode : U32 { AVL_ERROR_STAT_MANUAL = 0, AVL_ERROR_STAT_AUTO = 1 };
enum AVL_AutoErrorStat_Type : U32 { AVL_ERROR_STAT_BYTE = 0, AVL_ERROR_STAT_TIME = 1 };
enum AVL_TestPattern : U32 { AVL_TEST_LFSR_15 = 0, AVL_TEST_LFSR_23 = 1 };
enum AVL_LFSR_FbBit : U32 { AVL_LFSR_FB_NOT_INVERTED = 0, AVL_LFSR_FB_INVERTED = 1 };

// The high word comes first, so on a little-endian host the struct does not have the layout of a
// native 64-bit integer and must not be cast or copied to one. The value is uiHighWord * 2^32 +
// uiLowWord: {1, 0} is 4294967296.
struct AVLuint64 {
  U32 uiHighWord;
  U32 uiLowWord;
};
// Updated under AVL6882_StatMutex, because several threads may query one port and a 64-bit count
// changes in two separate words.
struct AVL_ErrorStats {
  U16 usLFSRSynced;
  U16 usLostLock;
  // Bit counts need 64 bits: at 40 Mbit/s a 32-bit counter would wrap after about 107 seconds.
  AVLuint64 stSwCntNumBits;
  AVLuint64 stSwCntBitErrors;
  AVLuint64 stNumBits;
  AVLuint64 stBitErrors;
  AVLuint64 stSwCntNumPkts;
  AVLuint64 stSwCntPktErrors;
  AVLuint64 stNumPkts;
  AVLuint64 stPktErrors;
  U32 uiBER;
  U32 uiPER;
};
// The two thresholds have different units, milliseconds and bytes, one for each value of
// AVL_AutoErrorStat_Type.
struct AVL_ErrorStatConfig {
  AVL_ErrorStat_Mode eErrorStatMode;
  AVL_AutoErrorStat_Type eAutoErrorStatType;
  U32 uiTimeThresholdMs;
  U32 uiNumberThresholdByte;
};
// The two patterns are pseudo-random sequences that repeat after 2^15 - 1 = 32767 and 2^23 - 1 =
// 8388607 bits. Counting errors against one needs a transmitter that sends the same sequence.
struct AVL_BERConfig {
  AVL_TestPattern eBERTestPattern;
  AVL_LFSR_FbBit eBERFBInversion;
  U32 uiLFSRSynced;
  U32 uiLFSRStartPos;
};

struct AVL_TSConfig {
  AVL_TSMode eMode;
  AVL_TSClockEdge eClockEdge;
  AVL_TSClockMode eClockMode;
  AVL_TSSerialPin eSerialPin;
  AVL_TSSerialOrder eSerialOrder;
  AVL_TSSerialSyncPulse eSerialSyncPulse;
  AVL_TSErrorBit eErrorBit;
  AVL_TSErrorPolarity eErrorPolarity;
  AVL_TSValidPolarity eValidPolarity;
  AVL_TSPacketLen ePacketLen;
  AVL_TSParallelOrder eParallelOrder;
  // The continuous serial clock is set per standard, in Hz, so changing it for one standard leaves
  // the others as they are.
  U32 guiDVBTxSerialTSContinuousHz;
  U32 guiDVBSxSerialTSContinuousHz;
  U32 guiISDBTSerialTSContinuousHz;
  U32 guiDTMBSerialTSContinuousHz;
  U32 guiDVBCSerialTSContinuousHz;
};

struct AVL_CommonConfig {
  // One address for each port, so a single common configuration describes the four chips.
  U16 usI2CAddr[AVL6882_PORT_NUM];
  AVL6882_Xtal e6882Xtal;
  AVL_TSMode eTSMode;
  AVL_TSClockEdge eClockEdge;
  AVL_TSClockMode eClockMode;
};
struct AVL_DVBTxConfig {
  AVL_InputPath eDVBTxInputPath;
  U32 uiDVBTxIFFreqHz;
  AVL_AGCPola eDVBTxAGCPola;
};
struct AVL_DVBSxConfig {
  AVL_AGCPola eDVBSxAGCPola;
  AVL_Diseqc_WaveFormMode e22KWaveForm;
};
struct AVL_ISDBTConfig {
  AVL_InputPath eISDBTInputPath;
  AVL_ISDBT_BandWidth eISDBTBandwidth;
  U32 uiISDBTIFFreqHz;
  AVL_AGCPola eISDBTAGCPola;
};
struct AVL_DVBCConfig {
  AVL_InputPath eDVBCInputPath;
  U32 uiDVBCIFFreqHz;
  U32 uiDVBCSymbolRateSps;
  AVL_AGCPola eDVBCAGCPola;
  AVL_DVBC_Standard eDVBCStandard;
};
struct AVL_DTMBConfig {
  AVL_InputPath eDTMBInputPath;
  U32 uiDTMBIFFreqHz;
  U32 uiDTMBSymbolRateHz;
  AVL_AGCPola eDTMBAGCPola;
};
// These configurations are constant and shared by the ports. The values that may change at run
// time are in the per-port Para members of AVL_ChipInternal.
extern const AVL_CommonConfig AVL_CommonConfigChip0;
extern const AVL_DVBTxConfig AVL_DVBTxConfigChip0;
extern const AVL_DVBSxConfig AVL_DVBSxConfigChip0;
extern const AVL_ISDBTConfig AVL_ISDBTConfigChip0;
extern const AVL_DVBCConfig AVL_DVBCConfigChip0;
extern const AVL_DTMBConfig AVL_DTMBConfigChip0;

struct AVL_DVBTxPara {
  AVL_InputPath eDVBTxInputPath;
  U32 uiDVBTxIFFreqHz;
  AVL_AGCPola eDVBTxAGCPola;
};
struct AVL_DVBSxPara {
  // The semaphore lives among plain settings, so clearing or overwriting the whole struct would
  // destroy it along with them.
  AVL_semaphore semDiseqc;
  AVL_DiseqcStatus eDiseqcStatus;
  AVL_AGCPola eDVBSxAGCPola;
  AVL_Diseqc_WaveFormMode e22KWaveForm;
};

struct AVL_BaseAddressSet {
  // Block base addresses, kept per port. A register's chip address is one of these plus an offset
  // constant from below, so they have to be loaded before the first register access that uses
  // them.
  U32 hw_mcu_reset_base, hw_mcu_system_reset_base, hw_esm_base, hw_tuner_i2c_base, hw_gpio_control_base,
      hw_gpio_debug_base, hw_gpio_modu_002_base, hw_emerald_io_base, hw_TS_tri_state_cntrl_base,
      hw_AGC_tri_state_cntrl_base, hw_diseqc_base, hw_plp_list_base, hw_blind_scan_info_base, hw_member_ID_base,
      hw_dma_sys_status_base, hw_dma_sys_cmd_base, hw_dvb_gen1_fec__base, fw_config_reg_base, fw_status_reg_base,
      fw_DVBTx_config_reg_base, fw_DVBTx_status_reg_base, fw_DVBT2_data_PLP_config_reg_base,
      fw_DVBT2_common_PLP_config_reg_base, fw_DVBT2_P1_reg_base, fw_DVBT2_L1_pre_reg_base,
      fw_DVBT2_L1_post_config_reg_base, fw_DVBT_TPS_reg_base, fw_DVBSx_config_reg_base, fw_DVBSx_status_reg_base,
      fw_ISDBT_config_reg_base, fw_ISDBT_status_reg_base, fw_DVBC_config_reg_base, fw_DVBC_status_reg_base,
      fw_DTMB_config_reg_base, fw_DTMB_status_reg_base;
};

// Table of the operations that differ by receiving standard, one per port. The DVBTx_ functions
// declared below have exactly these signatures. The pointers must be set for the current mode
// before a call goes through them, as calling a null pointer would crash.
struct AVL_StandardSpecificFunctions {
  AVL_ErrorCode (*fpRxInitializeFunc)(U32 port);
  AVL_ErrorCode (*fpGetLockStatus)(U8* pucLocked, U32 port);
  AVL_ErrorCode (*fpGetSNR)(U32* puiSNR_db, U32 port);
  AVL_ErrorCode (*fpGetSQI)(U16* puiQuality, U32 port);
  AVL_ErrorCode (*fpGetPrePostBER)(U32* puiBERxe9, AVL_BER_Type eBERType, U32 port);
};

// Size of the patch variables: an index taken from an image must be 0 to 31 before it is used on
// variable_array.
#define PATCH_VAR_ARRAY_SIZE 32

// The values the quality and strength queries remember from their last locked look at a port.
struct AVL_DVBTxRemembered {
  // Kept as plain numbers. Zero is a real value in each of the five enumerated fields: a cleared
  // struct reads as DVB-T, QPSK, code rate 1/2.
  U32 eTxStandard;          // standard last seen while locked
  U32 eDVBTModulation;      // DVB-T constellation and HP code rate
  U32 eDVBTCodeRate;
  U32 eDVBT2Modulation;     // DVB-T2 data PLP modulation and code rate
  U32 eDVBT2CodeRate;
  U16 usDVBTQualityFallback;
};

struct AVL_ChipInternal {
  U16 usI2CAddr;
  U32 uiFamilyID;
  AVL6882_Xtal e6882Xtal;
  AVL6882Mode eCurrent6882Mode;
  // One semaphore per port, so a command waiting on one chip does not hold up the other three.
  AVL_semaphore semRx;
  U32 uiCoreFrequencyHz, uiFECFrequencyHz, uiTSFrequencyHz, uiADCFrequencyHz, uiRefFrequencyHz,
      uiDDCFrequencyHz, uiSDRAMFrequencyHz;
  AVL_TSConfig stTSConfig;
  AVL_ErrorStatConfig stErrorStatConfig;
  AVL_DVBTxPara stDVBTxPara;
  AVL_DVBSxPara stDVBSxPara;
  AVL_ISDBTConfig stISDBTPara;
  AVL_DTMBConfig stDTMBPara;
  AVL_DVBCConfig stDVBCPara;
  AVL_StandardSpecificFunctions stStdSpecFunc;
  U8 ucCustomizeFwData;
  AVL_BaseAddressSet stBaseAddrSet;
  AVL_ErrorStats stAVLErrorStat;
  // Caller-supplied patch images, each with its length in bytes.
  const U8* DVBTxFwData;
  // Each image pointer belongs with the length of the same standard in the line of sizes below,
  // and both must change together: the loader's bounds checks are worth no more than the length.
  const U8* DVBSxFwData;
  const U8* ISDBTFwData;
  const U8* DVBCFwData;
  const U8* DTMBFwData;
  U32 uiDVBTxFwSize, uiDVBSxFwSize, uiISDBTFwSize, uiDVBCFwSize, uiDTMBFwSize;
  // The variables belong to the port, so ports that load patches at the same time do not overwrite
  // each other's intermediate results.
  U32 variable_array[PATCH_VAR_ARRAY_SIZE];
  // From here to eTSParallelOrder the members repeat settings that stTSConfig also holds, so a
  // change to one of them has to consider both places. The parallel phase has no counterpart in
  // AVL_TSConfig.
  AVL_TSSerialPin eTSSerialPin;
  AVL_TSSerialOrder eTSSerialOrder;
  AVL_TSSerialSyncPulse eTSSerialSyncPulse;
  AVL_TSErrorBit eTSErrorBit;
  AVL_TSErrorPolarity eTSErrorPola;
  AVL_TSValidPolarity eTSValidPola;
  AVL_TSPacketLen eTSPacketLen;
  AVL_TSParallelOrder eTSParallelOrder;
  AVL_TSParallelPhase eTSParallelPhase;
  // These flags count in the negative: zero means not disabled.
  U8 ucDisableTCAGC, ucDisableSAGC, ucDisableTSOutput;
  U8 ucPin37Voltage, ucPin38Voltage, ucPin15Voltage;
  U8 ucSleepFlag;
  AVL_DVBTxRemembered stRemembered;
};
// Indexed directly by port, which must therefore be checked against AVL6882_PORT_NUM first; port 4
// would lie past the end.
extern AVL_ChipInternal gstChipInternalArray[AVL6882_PORT_NUM];

#define AVL_FAMILY_ID_6882 0x68624955u
#define AVL_CORE_READY_WORD 0x5AA57FF7u
// Scale of the error rates: a rate of 1.0 becomes 1000000000 and still fits in a U32. The scaled
// error count does not: 5 errors already give 5000000000, which is why the 64-bit helpers are
// needed.
#define AVL_CONSTANT_10_TO_THE_9TH 1000000000u

// Firmware commands
#define AVL_FW_CMD_IDLE 0
// The numbers are shared with the chip's firmware, gaps included, so they cannot be renumbered
// here alone. Zero is taken by the idle value and cannot serve as a command.
#define AVL_FW_CMD_LD_DEFAULT 1
#define AVL_FW_CMD_ACQUIRE 2
#define AVL_FW_CMD_HALT 3
#define AVL_FW_CMD_DEBUG 4
#define AVL_FW_CMD_SLEEP 7
#define AVL_FW_CMD_WAKE 8
#define AVL_FW_CMD_BLIND_SCAN 9
#define AVL_FW_CMD_SDRAM_TEST 16
#define AVL_FW_CMD_INIT_SDRAM 17
#define AVL_FW_CMD_INIT_ADC 18
#define AVL_FW_CMD_CHANGE_MODE 19
#define AVL_FW_CMD_DMA 21
#define AVL_FW_CMD_CALC_CRC 22
#define AVL_FW_CMD_PING 23
#define AVL_FW_CMD_DECOMPRESS 24

// Offsets inside the register blocks
#define rc_fw_command_saddr_offset 0x00
// Offsets repeat between blocks: 0x04 is used for the patch version, the tuner I2C control and the
// error statistics control. Added to the wrong base, an offset still gives a plausible address of
// some other register.
#define rs_current_active_mode_iaddr_offset 0x24
#define rc_fw_command_args_addr_iaddr_offset 0x58
#define rs_core_ready_word_iaddr_offset 0xA0
#define rs_patch_ver_iaddr_offset 0x04
#define rs_rf_agc_saddr_offset 0x44
#define tuner_i2c_srst_offset 0x00
#define tuner_i2c_cntrl_offset 0x04
#define tuner_i2c_bit_rpt_clk_div_offset 0x18
#define tuner_i2c_bit_rpt_cntrl_offset 0x1C
#define agc1_sel_offset 0x00
#define agc2_sel_offset 0x10
#define esm_cntrl_offset 0x04
#define bit_error_offset 0x08
#define byte_num_offset 0x0C
#define packet_error_offset 0x10
#define packet_num_offset 0x14
#define tick_clear_offset 0x88
#define tick_type_offset 0x8C
// A 64-bit threshold is split over two registers with the low half at the lower address, the
// opposite order to AVLuint64, so the struct cannot be written out as one block.
#define time_tick_low_offset 0x90
#define time_tick_high_offset 0x94
#define byte_tick_low_offset 0x98
#define byte_tick_high_offset 0x9C
#define esm_mode_offset 0xC0

// One clock plan: dividers together with the frequencies they produce. A divider and its frequency
// field must be changed together, or later calculations would use a clock the chip does not run
// at.
struct AVL_PLL_Conf0 {
  U32 m_RefFrequency_Hz;
  U8 m_PLL_CoreClock_DivR, m_PLL_CoreClock_DivF, m_PLL_CoreClock_DivQ;
  U8 m_PLL_MPEGClock_DivR, m_PLL_MPEGClock_DivF, m_PLL_MPEGClock_DivQ;
  U8 m_PLL_ADCClock_DivR, m_PLL_ADCClock_DivF, m_PLL_ADCClock_DivQ;
  U32 m_CoreFrequency_Hz, m_MPEGFrequency_Hz, m_ADCFrequency_Hz;
  U8 m_PLL_DDCClock_sel, m_PLL_DDCClock_DivQ, m_PLL_SDRAMClock_sel, m_PLL_SDRAMClock_DivQ;
  U32 m_DDCFrequency_Hz, m_SDRAMFrequency_Hz;
};
// Rows 0-3 by crystal, 4-7 the same crystals in DVB-S/S2 mode. The board's 30 MHz crystal uses
// rows 0 and 4; the other rows are zero and are refused by the PLL programming.
extern const AVL_PLL_Conf0 gstPLLConfigArray0[8];

// Serialises the updates of a port's error statistics and remembered signal values between
// the threads that query the port (recursive: the quality queries read the BER).
std::recursive_mutex& AVL6882_StatMutex(U32 port);

// Register access
AVL_ErrorCode II2C_Read6882(U32 port, U16 uiSlaveAddr, U32 uiOffset, U8* pucBuff, U32 uiSize);
// The fixed-width reads deliver the value through the pointer and the bus result as the return
// value, so check the result before using the value.
AVL_ErrorCode II2C_Read8_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U8* puiData);
AVL_ErrorCode II2C_Read16_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U16* puiData);
AVL_ErrorCode II2C_Read32_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U32* puiData);
// pucBuff: 3 address bytes then the data; uiSize counts both. The buffer is only read.
AVL_ErrorCode II2C_Write6882(U32 port, U16 uiSlaveAddr, const U8* pucBuff, U32 uiSize);
// uiLen data bytes to chip address uiAddr, each transaction composed in a buffer of its own.
AVL_ErrorCode II2C_WriteBlock6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, const U8* pucData, U32 uiLen);
// The three address bytes count toward the 64-byte limit of a transaction. A 32-bit write takes 3
// + 4 = 7 bytes, and a block write can carry at most 61 data bytes at a time, so 130 bytes need at
// least three transactions.
AVL_ErrorCode II2C_Write8_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U8 ucData);
AVL_ErrorCode II2C_Write16_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U16 uiData);
AVL_ErrorCode II2C_Write32_6882(U32 port, U16 uiSlaveAddr, U32 uiAddr, U32 uiData);
// The direct forms take no chip address, unlike the functions above, and their 16-bit size limits
// a call to 65535 bytes.
AVL_ErrorCode II2C_ReadDirect6882(U32 port, U16 uiSlaveAddr, U8* pucBuff, U16 uiSize);
AVL_ErrorCode II2C_WriteDirect6882(U32 port, U16 uiSlaveAddr, const U8* pucBuff, U16 uiSize);
// An address goes out as three bytes, so chip addresses end at 0xFFFFFF and pBuff needs room for
// three bytes. The 16-bit and 32-bit forms need two and four.
void ChunkAddr6882(U32 uiaddr, U8* pBuff);
void Chunk16_6882(U16 uidata, U8* pBuff);
U16 DeChunk16_6882(const U8* pBuff);
void Chunk32_6882(U32 uidata, U8* pBuff);
// Undoes Chunk32_6882: both must use the same byte order, or a register written and read back
// would give a different number.
U32 DeChunk32_6882(const U8* pBuff);

// Mailbox, bring-up, mode
AVL_ErrorCode IBase_SendRxOPWait6882(U8 ucOpCmd, U32 port);
// There is no output parameter: the returned code is itself the answer about the last command.
AVL_ErrorCode IBase_GetRxOPStatus6882(U32 port);
// Has to come before the operations on the port that wait on its semaphores.
AVL_ErrorCode InitSemaphore6882(U32 port);
void IBase_LoadRegisterBaseAddr6882(U32 port);
AVL_ErrorCode GetFamilyID6882(U32 port, U32* puiFamilyID);
AVL_ErrorCode IBase_Initialize6882(U32 port);
AVL_ErrorCode IBase_CheckChipReady6882(U32 port);
AVL_ErrorCode IRx_Initialize6882(U32 port);
// Ties the port's function table to a mode; after a mode change the old pointers would decode the
// new signal with another standard's functions.
AVL_ErrorCode SetInternalFunc6882(AVL6882Mode e6882Mode, U32 port);
AVL_ErrorCode GetMode6882(AVL6882Mode* peCurrentMode, U32 port);
// A crystal whose row in gstPLLConfigArray0 is zero is refused, so on this board Xtal_30M is the
// usable choice.
AVL_ErrorCode SetPLL6882(U32 port);
AVL_ErrorCode SetPLL0_6882(U32 port);
AVL_ErrorCode IBase_SetSleepClock6882(U32 port);
AVL_ErrorCode SetSleepPLL0_6882(U32 port);
AVL_ErrorCode TunerI2C_Initialize6882(U32 port);

// TS output and pins
AVL_ErrorCode SetTSMode6882(U32 port);
// The setters take the port last, while the register functions take it first. A swap is caught
// here, since a U32 does not convert to an enumeration.
AVL_ErrorCode SetTSSerialPin6882(AVL_TSSerialPin eTSSerialPin, U32 port);
AVL_ErrorCode SetTSSerialOrder6882(AVL_TSSerialOrder eTSSerialOrder, U32 port);
AVL_ErrorCode SetTSSerialSyncPulse6882(AVL_TSSerialSyncPulse eTSSerialSyncPulse, U32 port);
AVL_ErrorCode SetTSErrorBit6882(AVL_TSErrorBit eTSErrorBit, U32 port);
AVL_ErrorCode SetTSErrorPola6882(AVL_TSErrorPolarity eTSErrorPola, U32 port);
AVL_ErrorCode SetTSValidPola6882(AVL_TSValidPolarity eTSValidPola, U32 port);
AVL_ErrorCode SetTSPacketLen6882(AVL_TSPacketLen eTSPacketLen, U32 port);
AVL_ErrorCode SetTSParallelOrder6882(AVL_TSParallelOrder eTSParallelOrder, U32 port);
AVL_ErrorCode SetTSParallelPhase6882(AVL_TSParallelPhase eTSParallelPhase, U32 port);
AVL_ErrorCode EnableTSOutput6882(U32 port);
AVL_ErrorCode DisableTSOutput6882(U32 port);
AVL_ErrorCode EnableTCAGC6882(U32 port);
AVL_ErrorCode DisableTCAGC6882(U32 port);
AVL_ErrorCode EnableSAGC6882(U32 port);
AVL_ErrorCode DisableSAGC6882(U32 port);
AVL_ErrorCode SetGPIOStatus6882(U32 port);
AVL_ErrorCode Initilize_GPIOStatus6882(U32 port);
AVL_ErrorCode TestSDRAM6882(U32* puiTestResult, U32* puiTestPattern, U32 port);
void GetValidModeList0_6882(U8* pucValidModeList, U32 uiMemberID);

// ---------------------------------------------------------------- patch loader
#define PATCH_OP_BINARY_LOAD 0
// Binary and unary operators are numbered separately and overlap: 1 is a logical AND in one list
// and a logical negation in the other. A number from an image has a meaning only together with the
// kind of operator.
#define PATCH_OP_BINARY_AND 1
#define PATCH_OP_BINARY_OR 2
#define PATCH_OP_BINARY_BITWISE_AND 3
#define PATCH_OP_BINARY_BITWISE_OR 4
#define PATCH_OP_BINARY_EQUALS 5
#define PATCH_OP_BINARY_STORE 6
#define PATCH_OP_BINARY_NOT_EQUALS 7
#define PATCH_OP_UNARY_NOP 0
#define PATCH_OP_UNARY_LOGICAL_NEGATE 1
#define PATCH_OP_UNARY_BITWISE_NEGATE 2
#define PATCH_OP_UNARY_BITWISE_AND 3
#define PATCH_OP_UNARY_BITWISE_OR 4
#define PATCH_OP_ADDR_MODE_VAR_IDX 0
#define PATCH_OP_ADDR_MODE_IMMIDIATE 1
#define PATCH_CMD_VALIDATE_CRC 0
// Numbers as they stand in an image, distinct from the firmware commands: ping is 1 here but
// AVL_FW_CMD_PING is 23, and DMA is 3 but AVL_FW_CMD_DMA is 21. Passing one on as the other would
// start a different operation.
#define PATCH_CMD_PING 1
#define PATCH_CMD_LD_TO_DEVICE 2
#define PATCH_CMD_DMA 3
#define PATCH_CMD_DECOMPRESS 4
#define PATCH_CMD_ASSERT_CPU_RESET 5
#define PATCH_CMD_RELEASE_CPU_RESET 6
#define PATCH_CMD_LD_TO_DEVICE_IMM 7
#define PATCH_CMD_RD_FROM_DEVICE 8
#define PATCH_CMD_DMA_HW 9
#define PATCH_CMD_SET_COND_IMM 10
#define PATCH_CMD_EXIT 11
#define PATCH_CMP_TYPE_ZLIB 0
// Uncompressed data is type 3 and not 0, so a zero field does not mean that no decompression is
// needed.
#define PATCH_CMP_TYPE_ZLIB_NULL 1
#define PATCH_CMP_TYPE_GLIB 2
#define PATCH_CMP_TYPE_NONE 3
#define PATCH_STD_DVBC 0
#define PATCH_STD_DVBSx 1
#define PATCH_STD_DVBTx 2
#define PATCH_STD_ISDBT 3
#define PATCH_COND_EXIT_AFTER_LD 8
// Status reads of the DMA engine one loader run may make: the 22nd attempt ends the run.
#define PATCH_DMA_MAX_TRIES 20

// The built-in DVB-T/T2 image and its length (nullptr, 0 when the build carries none).
const U8* AVL6882_BuiltInImage(U32* puiSize);
// Big-endian reads at byte index *idx, advancing it when update_idx is set. No bounds: the
// loader checks every index against the image before it reads.
U32 AVL_patch_read32(const U8* pPatchBuf, U32* idx, U8 update_idx);
// Reads two bytes where the 32-bit form reads four and the 8-bit form one. Bytes 12 34 at index 10
// give 0x1234 and, with update_idx set, leave the index at 12.
U16 AVL_patch_read16(const U8* pPatchBuf, U32* idx, U8 update_idx);
U8 AVL_patch_read8(const U8* pPatchBuf, U32* idx, U8 update_idx);
// Takes no image argument: what it loads depends on the state of the port, so an image has to be
// in place before the call.
AVL_ErrorCode AVL_ParseFwPatch_v0(U32 port, U8 download_only);

// ---------------------------------------------------------------- error statistics
AVL_ErrorCode InitErrorStat6882(U32 port);
// The configuration is passed by value, so the caller's copy stays as it was; ResetBER6882 takes a
// pointer that is not const and may write through it.
AVL_ErrorCode ErrorStatMode6882(AVL_ErrorStatConfig stErrorStatConfig, U32 port);
AVL_ErrorCode ResetErrorStat6882(U32 port);
AVL_ErrorCode ResetPER6882(U32 port);
AVL_ErrorCode ResetBER6882(AVL_BERConfig* pstErrorStatConfig, U32 port);
// The rate is delivered times 10^9: a bit error rate of 2e-4 reads as 200000.
AVL_ErrorCode GetBER6882(U32* puiBERxe9, AVL_BER_Type eBERType, U32 port);
// Full 64-bit product of two 32-bit factors: 5 * 1000000000 gives {1, 705032704}.
void Multiply32_6882(AVLuint64* pDst, U32 m1, U32 m2);
void AddScaled32To64_6882(AVLuint64* pDst, U32 a);
// A sum that overflows the low word has to carry into the high one: {0, 0xFFFFFFFF} plus 1 is {1,
// 0}.
void Add32To64_6882(AVLuint64* pSum, U32 uiAddend);
// The divisor comes first. Both arguments have the same type, so the compiler does not notice a
// swap. Dividing {1, 0} by {0, 4} gives 1073741824.
U32 Divide64_6882(AVLuint64 divisor, AVLuint64 dividend);
U32 GreaterThanOrEqual64_6882(AVLuint64 a, AVLuint64 b);

// ---------------------------------------------------------------- DVB-T/T2
enum AVL_DVBTxBandWidth : U32 {
  AVL_DVBTx_BW_1M7 = 0, AVL_DVBTx_BW_5M = 1, AVL_DVBTx_BW_6M = 2, AVL_DVBTx_BW_7M = 3, AVL_DVBTx_BW_8M = 4
};
enum AVL_DVBTx_LockMode : U32 {
  AVL_DVBTx_LockMode_T2BASE_T = 0, AVL_DVBTx_LockMode_T2LITE_T = 1, AVL_DVBTx_LockMode_T2BASE = 2,
  AVL_DVBTx_LockMode_T2LITE = 3, AVL_DVBTx_LockMode_T_ONLY = 4, AVL_DVBTx_LockMode_ALL = 5
};
enum AVL_DVBTx_Standard : U32 { AVL_DVBTx_Standard_T = 0, AVL_DVBTx_Standard_T2 = 1 };
enum AVL_DVBTx_TunerType : U32 { AVL_DVBTX_REAL_IF = 0, AVL_DVBTX_COMPLEX_BASEBAND = 1, AVL_DVBTX_REAL_IF_FROM_Q = 2 };
enum AVL_SpectrumInversion : U32 { AVL_SPECTRUM_NORMAL = 0, AVL_SPECTRUM_INVERTED = 1, AVL_SPECTRUM_AUTO = 2 };
enum AVL_LockStatus : U32 { AVL_STATUS_UNLOCK = 0, AVL_STATUS_LOCK = 1 };
// The low-priority layer is 0. Without hierarchy a DVB-T signal has a single stream, which uses
// the high-priority code rate.
enum AVL_DVBT_Layer : U32 { AVL_DVBT_LAYER_LP = 0, AVL_DVBT_LAYER_HP = 1 };
enum AVL_DVBT_FFTSize : U32 { AVL_DVBT_FFT_2K = 0, AVL_DVBT_FFT_8K = 1, AVL_DVBT_FFT_UNKNOWN = 2 };
enum AVL_DVBT_GuardInterval : U32 {
  AVL_DVBT_GUARD_1_32 = 0, AVL_DVBT_GUARD_1_16 = 1, AVL_DVBT_GUARD_1_8 = 2, AVL_DVBT_GUARD_1_4 = 3
};
enum AVL_DVBT_ModulationMode : U32 { AVL_DVBT_QPSK = 0, AVL_DVBT_16QAM = 1, AVL_DVBT_64QAM = 2, AVL_DVBT_MOD_UNKNOWN = 3 };
enum AVL_DVBT_Hierarchy : U32 {
  // The values number the cases and are not alpha itself: alpha 4 is 3.
  AVL_DVBT_HIER_NONE = 0, AVL_DVBT_HIER_ALPHA_1 = 1, AVL_DVBT_HIER_ALPHA_2 = 2, AVL_DVBT_HIER_ALPHA_4 = 3
};
enum AVL_DVBT_CodeRate : U32 {
  AVL_DVBT_CR_1_2 = 0, AVL_DVBT_CR_2_3 = 1, AVL_DVBT_CR_3_4 = 2, AVL_DVBT_CR_5_6 = 3, AVL_DVBT_CR_7_8 = 4
};
enum AVL_DVBT2_FFTSize : U32 {
  AVL_DVBT2_FFT_1K = 0, AVL_DVBT2_FFT_2K = 1, AVL_DVBT2_FFT_4K = 2, AVL_DVBT2_FFT_8K = 3, AVL_DVBT2_FFT_16K = 4,
  AVL_DVBT2_FFT_32K = 5
};
enum AVL_DVBT2_MISO_SISO : U32 { AVL_DVBT2_SISO = 0, AVL_DVBT2_MISO = 1 };
enum AVL_DVBT2_PROFILE : U32 { AVL_DVBT2_PROFILE_BASE = 0, AVL_DVBT2_PROFILE_LITE = 1, AVL_DVBT2_PROFILE_UNKNOWN = 2 };
enum AVL_DVBT2_PILOT_PATTERN : U32 {
  AVL_DVBT2_PP_PP1 = 0, AVL_DVBT2_PP_PP2, AVL_DVBT2_PP_PP3, AVL_DVBT2_PP_PP4, AVL_DVBT2_PP_PP5, AVL_DVBT2_PP_PP6,
  AVL_DVBT2_PP_PP7, AVL_DVBT2_PP_PP8, AVL_DVBT2_PP_DVBT, AVL_DVBT2_PP_DVBT_REVERSE, AVL_DVBT2_PP_UNKNOWN
};
// The types start at 1, so a zero-filled struct holds neither of them.
enum AVL_DVBT2_DATA_PLP_TYPE : U32 { AVL_DVBT2_DATA_PLP_TYPE1 = 1, AVL_DVBT2_DATA_PLP_TYPE2 = 2 };
enum AVL_DVBT2_CodeRate : U32 {
  // The order is not by rate: 1/3 and 2/5, the low rates added for T2-Lite, come last as 6 and 7.
  // Comparing two values does not tell which code is stronger.
  AVL_DVBT2_CR_1_2 = 0, AVL_DVBT2_CR_3_5, AVL_DVBT2_CR_2_3, AVL_DVBT2_CR_3_4, AVL_DVBT2_CR_4_5, AVL_DVBT2_CR_5_6,
  AVL_DVBT2_CR_1_3, AVL_DVBT2_CR_2_5
};
enum AVL_DVBT2_PLP_ModulationMode : U32 { AVL_DVBT2_QPSK = 0, AVL_DVBT2_16QAM, AVL_DVBT2_64QAM, AVL_DVBT2_256QAM };
// L1 signalling starts with BPSK, so QPSK is 1 here but 0 in the PLP modulation above; a number
// must not be moved from one to the other.
enum AVL_DVBT2_L1_Modulation : U32 { AVL_DVBT2_L1_BPSK = 0, AVL_DVBT2_L1_QPSK, AVL_DVBT2_L1_16QAM, AVL_DVBT2_L1_64QAM };
enum AVL_DVBT2_PLP_Constellation_Rotation : U32 { AVL_DVBT2_PLP_NOT_ROTATION = 0, AVL_DVBT2_PLP_ROTATION = 1 };
// Names the LDPC frame length: 16200 or 64800 bits.
enum AVL_DVBT2_PLP_FEC_Type : U32 { AVL_DVBT2_FEC_LDPC16K = 0, AVL_DVBT2_FEC_LDPC64K = 1 };
enum AVL_DVBT2_PAPR : U32 { AVL_DVBT2_PAPR_NONE = 0, AVL_DVBT2_PAPR_ACE, AVL_DVBT2_PAPR_TR, AVL_DVBT2_PAPR_BOTH };
enum AVL_DVBT2_GUARD_INTERVAL : U32 {
  // Not sorted by length either: 1/128, the shortest guard interval, is 4 and stands after 1/4.
  AVL_DVBT2_GI_1_32 = 0, AVL_DVBT2_GI_1_16, AVL_DVBT2_GI_1_8, AVL_DVBT2_GI_1_4, AVL_DVBT2_GI_1_128,
  AVL_DVBT2_GI_19_128, AVL_DVBT2_GI_19_256
};

struct AVL_DVBTxScanInfo {
  AVL_DVBTx_Standard eTxStandard;
  U8 ucTxInfo;
  U8 ucFEFInfo;
};
struct AVL_DVBT_SignalInfo {
  AVL_DVBT_FFTSize eDVBTFFTSize;
  AVL_DVBT_GuardInterval eDVBTGuardInterval;
  AVL_DVBT_ModulationMode eDVBTModulationMode;
  AVL_DVBT_Hierarchy eDVBTHierarchy;
  // Without hierarchy the high-priority rate is the one that applies; the low-priority rate
  // describes the second stream of a hierarchical signal.
  AVL_DVBT_CodeRate eDVBTHPCodeRate;
  AVL_DVBT_CodeRate eDVBTLPCodeRate;
};
struct AVL_DVBT2_SignalID {
  U16 usCellID;
  U16 usNetworkID;
  U16 usSystemID;
};
struct AVL_DVBT2_SignalInfo {
  AVL_DVBT2_FFTSize eDVBT2FFTSize;
  AVL_DVBT2_MISO_SISO eDVBT2MISOorSISO;
  AVL_DVBT2_PROFILE eDVBT2Profile;
  AVL_DVBT2_PILOT_PATTERN eDVBT2PilotPatten;
  U8 ucDVBT2DataPLPID;
  AVL_DVBT2_DATA_PLP_TYPE eDVBT2DataPLPType;
  AVL_DVBT2_CodeRate eDVBT2DataPLPCodeRate;
  AVL_DVBT2_PLP_ModulationMode eDVBT2DataPLPModulationMode;
  AVL_DVBT2_PLP_Constellation_Rotation eDVBT2DataPLPRotation;
  AVL_DVBT2_PLP_FEC_Type eDVBT2DataPLPFecType;
  // The common PLP fields that follow describe a real PLP when this flag is set, so test it before
  // using them.
  U8 ucDVBT2CommonPLPExist;
  U8 ucDVBT2CommonPLPID;
  AVL_DVBT2_CodeRate eDVBT2CommonPLPCodeRate;
  AVL_DVBT2_PLP_ModulationMode eDVBT2CommonPLPModulationMode;
  AVL_DVBT2_PLP_Constellation_Rotation eDVBT2CommonPLPRotation;
  AVL_DVBT2_PLP_FEC_Type eDVBT2CommonPLPFecType;
  U8 ucDVBT2FEFExist;
  AVL_DVBT2_SignalID eDVBT2SignalID;
  AVL_DVBT2_L1_Modulation eDVBT2L1ModulationMode;
  AVL_DVBT2_PAPR eDVBT2PAPR;
  AVL_DVBT2_GUARD_INTERVAL eDVBT2GuardInterval;
  U8 ucDVBT2BWExtended;
  U8 ucNumberDPLP;
  U8 ucNumberFrames;
  U16 usNumberDataSymbols;
};
struct AVL_DVBTxModulationInfo {
  // Tells which of the two structs below applies. They are separate members and not a union, so
  // reading the wrong one gives values that do not describe the signal.
  AVL_DVBTx_Standard ucDVBxStandard;
  AVL_DVBT_SignalInfo eDVBTSingalInfo;
  AVL_DVBT2_SignalInfo eDVBT2SingalInfo;
};

// Five entries, as many as there are values in AVL_DVBTxBandWidth; a new bandwidth would need an
// entry here too.
extern const U32 BW_FFT_Table[5];

AVL_ErrorCode AVL6882_DVBTxChannelScan(AVL_DVBTxBandWidth eBandWidth, AVL_DVBTx_LockMode eLockMode, U32 port);
AVL_ErrorCode AVL6882_DVBTxGetScanInfo(AVL_DVBTxScanInfo* pstDVBTxScanInfo, U32 port);
AVL_ErrorCode AVL6882_DVBTAutoLock(AVL_DVBTxBandWidth eBandWidth, U8 ucDVBTLayer, U32 port);
AVL_ErrorCode AVL6882_DVBT2AutoLock(AVL_DVBTxBandWidth eBandWidth, AVL_DVBT2_PROFILE eDVTB2Profile, U8 ucDVBT2PLPID,
                                    U32 port);
// pucPLPIndexArray holds at least 255 bytes.
AVL_ErrorCode AVL6882_DVBT2GetPLPList(U8* pucPLPIndexArray, U8* pucPLPNumber, U32 port);
AVL_ErrorCode AVL6882_DVBTxGetModulationInfo(AVL_DVBTxModulationInfo* pstModulationInfo, U32 port);
AVL_ErrorCode AVL6882_DVBTxSignalDetection(U8* pucNoSig, U32 port);
// The RF power is an input, in dBm and normally negative, hence the signed type. The caller has to
// obtain it, for instance from the tuner.
AVL_ErrorCode AVL6882_DVBTxGetNorDigSSI(U8* pucSSI, S32 iRFPowerdBm, U32 port);
AVL_ErrorCode DVBTx_Initialize6882(U32 port);
AVL_ErrorCode DVBTx_GetLockStatus6882(U8* pucLocked, U32 port);
AVL_ErrorCode DVBTx_GetSNR6882(U32* puiSNR_db, U32 port);
// Quality is a U16 here and a U32 in the IRx_ functions, so the address of one cannot be handed to
// the other.
AVL_ErrorCode DVBTx_GetSignalQuality6882(U16* puiQuality, U32 port);
AVL_ErrorCode DVBTx_GetPrePostBER6882(U32* puiBERxe9, AVL_BER_Type eBERType, U32 port);
AVL_ErrorCode IRx_GetSQI(U32* puiSQI, U32 port);
AVL_ErrorCode IRx_GetSQI_DVBT(U32* puiSQI, U32 port);
AVL_ErrorCode IRx_GetSQI_DVBT2(U32* puiSQI, U32 port);
// The power and the port are both integers and convert silently, so swapped arguments compile: a
// level of -60 would arrive as a huge port number.
AVL_ErrorCode IRx_GetSSI(U32* puiSSI, S32 RF_Power, U32 port);
AVL_ErrorCode IRx_GetSSI_DVBT(U32* puiSSI, S32 RF_Power, U32 port);
AVL_ErrorCode IRx_GetSSI_DVBT2(U32* puiSSI, S32 RF_Power, U32 port);
AVL_ErrorCode DVBTx_SetIFInputPath6882(AVL_InputPath eInputPath, U32 port);
// Frequency first, port second: both are U32, so the compiler does not catch a swap.
AVL_ErrorCode DVBTx_SetIFFrequency6882(U32 uiIFFrequencyHz, U32 port);
AVL_ErrorCode DVBTx_SetBandWidth6882(AVL_DVBTxBandWidth eBandWidth, U32 port);
// A caller-supplied DVB-T/T2 patch image of uiSize bytes; it must outlive its use.
void DVBTx_SetFwData6882(const U8* pInitialData, U32 uiSize, U32 port);

// Pure pieces of the quality and strength rules, shared with the tests.
// BER quality (0-100) of a BER in units of 10^-9.
U32 DVBTx_BERQuality6882(U32 uiBERxe9);
// SSI (0-100) of a level P dB above the reference.
U32 DVBTx_SSIOfRelative6882(S32 iRelativeDb);
// Reference C/N of a DVB-T2 PLP, hundredths of a dB; false when the tables hold no row.
bool DVBT2_ReferenceCN6882(U32 eModulation, U32 eCodeRate, U32 eFFTSize, U32 ePilotPattern, S32* piRefCN);
// Reference C/N of a DVB-T signal (layer only counts with hierarchy); false when no row.
bool DVBT_ReferenceCN6882(U32 eModulation, U32 eCodeRate, U32 eHierarchy, U32 eLayer, S32* piRefCN);
// NorDig reference levels, dBm; false when no row.
bool DVBT_ReferenceRF6882(U32 eModulation, U32 eCodeRate, S32* piRefDbm);
bool DVBT2_ReferenceRF6882(U32 eModulation, U32 eCodeRate, S32* piRefDbm);

// ---------------------------------------------------------------- public operations
#define AVL_API_VER_MAJOR 2
// Together the three numbers form version 2.18.19. The build number has 16 bits in AVL_Version,
// while major and minor have to stay below 256.
#define AVL_API_VER_MINOR 18
#define AVL_API_VER_BUILD 19

struct AVL_Version {
  U8 ucMajor;
  U8 ucMinor;
  U16 usBuild;
};
struct AVL6882Version {
  U32 uiChip;
  AVL_Version stAPI;
  AVL_Version stPatch;
};

AVL_ErrorCode AVL6882_Initialize(AVL6882Mode eStartupMode, U32 port);
AVL_ErrorCode AVL6882_GetChipID(U32 port, U32* puiChipID);
AVL_ErrorCode AVL6882_SetMode(AVL6882Mode e6882Mode, U32 port);
AVL_ErrorCode AVL6882_Sleep(U32 port);
AVL_ErrorCode AVL6882_Wakeup(U32 port);
AVL_ErrorCode AVL6882_GetLockStatus(U8* puc6882Locked, U32 port);
AVL_ErrorCode AVL6882_GetSNR(U32* puiSNRx100, U32 port);
AVL_ErrorCode AVL6882_GetSQI(U16* pusSQI, U32 port);
// Takes no power argument, unlike AVL6882_DVBTxGetNorDigSSI, and delivers a U16 instead of a U8.
AVL_ErrorCode AVL6882_GetSSI(U16* pusSSI, U32 port);
// Uses the scale of the bit error rate: one bad packet in a thousand reads as 1000000.
AVL_ErrorCode AVL6882_GetPER(U32* puiPERxe9, U32 port);
AVL_ErrorCode AVL6882_I2CBypassOn(U32 port);
AVL_ErrorCode AVL6882_I2CBypassOff(U32 port);
AVL_ErrorCode AVL6882_GetVersion(AVL6882Version* pst6882Version, U32 port);
AVL_ErrorCode AVL6882_SetGPIO(AVL_GPIOPinNumber ePinNumber, AVL_GPIOPinValue ePinValue, U32 port);
AVL_ErrorCode AVL6882_GetGPIOValue(AVL_GPIOPinNumber ePinNumber, AVL_GPIOPinValue* pePinValue, U32 port);
// The register address is passed apart from the data, with its own length, because tuners differ
// in the number of address bytes.
AVL_ErrorCode AVL6882_TunerRead(U32 port, U8 ucSlaveAddr, const U8* pucRegAddr, U8 ucAddrSize, U8* pucBuff,
                                U16 usSize);
// Has no separate register address: the caller puts it at the front of pucBuff and counts it in
// usSize.
AVL_ErrorCode AVL6882_TunerWrite(U32 port, U8 ucSlaveAddr, const U8* pucBuff, U16 usSize);

// Back to program start for tests: the chip state zeroed (semaphores stay created).
void AVL6882_ResetForTest();
