// Driver of the Availink AVL6211 DVB-S/S2 demodulator, one chip per tuner port (0-7) of a
// DVB-S/S2 card: register access over I2C (24-bit big-endian addresses, reads in pieces of 64
// bytes, writes in pieces of 60 data bytes), chip start-up (PLL, firmware download, boot check),
// the firmware command word, the I2C repeater to the tuner, the tuner filter, the 64-bit helpers
// and the receiver functions.
//
// The board support's semaphores do nothing, so the driver holds one recursive lock per port
// across each register access (address write and reads, every piece of a write, the odd-byte
// merge), each firmware command and each repeater exchange: the poll thread and the web
// requests that reach a port never interleave their bus sequences on its chip.
#pragma once
#include <mutex>

#include "Common/zt_types.h"
#include "Tuner/IBSP.h"

// ---------------------------------------------------------------- versions and constants
#define AVL_DVBSx_API_VER_MAJOR 0x01
// Together with the major and build numbers this has the shape of an AVL_VerInfo: two bytes and a
// 16-bit build.
#define AVL_DVBSx_API_VER_MINOR 0x00
#define AVL_DVBSx_API_VER_BUILD 0x06

#define MAX_II2C_READ_SIZE 64
// Counts the address bytes too: 64 less 3 leaves 61, and 60 is the largest even number of data
// bytes that fits.
#define MAX_II2C_Write_SIZE 64
// Twenty bytes. The command area at 0x404 ends at 0x418, where the response area starts, and that
// one ends at 0x42C, where the error word lies. Neither length can grow without running into its
// neighbour.
#define I2CM_CMD_LENGTH 0x14
#define I2CM_RSP_LENGTH 0x14

// Firmware commands (low byte of the command word).
#define OP_RX_NOOP 0x00
// These codes and the repeater codes overlap: 0x02 is INIT_GO here and a write there. Both are
// plain numbers, so the compiler does not notice a code sent to the wrong command word.
#define OP_RX_INIT_GO 0x02
#define OP_RX_RESET_BERPER 0x03
#define OP_RX_HALT 0x04
#define OP_RX_SLEEP 0x05
#define OP_RX_WAKE 0x06
#define OP_RX_BLIND_SCAN 0x08
#define OP_RX_STDOUT_MODE 0x09
// Repeater commands.
#define OP_I2CM_NOOP 0x00
#define OP_I2CM_INIT 0x01
#define OP_I2CM_WRITE 0x02
#define OP_I2CM_READ 0x03

// Chip addresses of the base layer.
#define rx_cmd_addr 0x400
// The repeater has its own command area beside the receiver's command word at 0x400, so the two
// kinds of command do not share storage.
#define i2cm_cmd_addr 0x404
#define i2cm_rsp_addr 0x418
#define error_msg_addr 0x42C
#define core_ready_word_addr 0x434
#define rc_patch_ver_addr 0x4B8
#define rc_i2cm_speed_kHz_addr 0x5EA
#define rc_iq_mode_addr 0x640
#define rc_functional_mode_addr 0x648
#define rc_blind_scan_tuner_spectrum_inversion_addr 0x65C
#define rp_sleep_wake_status_addr 0x2632
#define rom_ver_addr 0x100000
#define core_reset_b_reg 0x600000
#define reset_register_addr 0x6C4000
// The seven PLL registers from here to pll_softvalue_en_map_addr lie 0x40 apart.
#define pll_od_map_addr 0x6C4080
#define pll_clkr_map_addr 0x6C40C0
#define pll_clkf_map_addr 0x6C4100
#define pll_od2_map_addr 0x6C4140
#define pll_od3_map_addr 0x6C4180
#define pll_bwadj_map_addr 0x6C41C0
#define pll_softvalue_en_map_addr 0x6C4200
#define gpio_data_in_to_reg 0x6C0004
#define gpio_data_reg_out 0x6C0008
#define gpio_reg_enb 0x6C000C

// Chip addresses of the receiver functions.
#define rc_rfagc_pol_addr 0x43C
// This list interleaves with the base layer's: rc_decode_mode_addr at 0x63E is followed by
// rc_iq_mode_addr at 0x640. Look through both lists before adding an address.
#define rc_format_addr 0x44C
#define rc_mpeg_mode_addr 0x45C
#define rc_outpin_sel_addr 0x460
#define rc_mpeg_seri_seq_addr 0x468
#define rc_specinv_addr 0x470
#define rc_fec_coderate_addr 0x480
#define rc_int_sym_rate_MHz_addr 0x490
#define rc_dvbs_ber_addr 0x4D4
#define rc_aagc_ref_addr 0x4E6
// This and the next register are two bytes apart, so each must be accessed as 16 bits; a 32-bit
// write here would also overwrite rc_mpeg_serial_addr.
#define rc_mpeg_posedge_addr 0x4F8
#define rc_mpeg_serial_addr 0x4FA
#define rc_aagc_acq_gain_addr 0x534
// The three clock registers are 16 bits wide as well, at 0x59E, 0x5A0 and 0x5A2.
#define rc_int_dmd_clk_MHz_addr 0x59E
#define rc_int_fec_clk_MHz_addr 0x5A0
#define rc_int_mpeg_clk_MHz_addr 0x5A2
#define rc_int_carrier_freq_half_range_MHz_addr 0x5A8
#define rc_fec_bypass_coderate_addr 0x5D0
#define rc_decode_mode_addr 0x63E
#define rc_dishpoint_mode_addr 0x644
#define rc_lock_mode_addr 0x646
#define rc_mpeg_continuous_mode_control_addr 0x64C
#define rs_code_rate_addr 0x698
#define rs_modulation_addr 0x69C
#define rs_pilot_addr 0x6A0
#define rs_int_SNR_dB_addr 0x6D0
#define rs_int_carrier_freq_100kHz_addr 0x7D2
#define rs_fec_lock_addr 0x7F4
#define rs_ScatterData_rdy_addr 0x818
#define rp_uint_BER_addr 0x860
#define scatter_data_addr 0x1AD8
// An address like the rest, although it has no _addr suffix. rc_s2_coderate follows at 0x2630 and
// the sleep/wake status at 0x2632, so 16-bit access is needed here too.
#define rc_s2_modulation 0x262E
#define rc_s2_coderate 0x2630
#define rp_amp_imb_addr 0x264E
#define rp_phase_imb_addr 0x2650
#define rp_mpeg_config_addr 0x2652
#define rx_Rolloff_addr 0x400030
#define rx_aagc_gain 0x40004C
// Total and uncorrected words are separate registers, read in two accesses. Hold the port lock
// over both if no other thread may reset or use the chip in between.
#define rs_total_words_addr 0x400430
#define rs_total_uncorrected_words_addr 0x400434
#define rc_mpeg_bus_cntrl_addr 0x400800
#define rc_pkt_err_count_addr 0x400810
#define rc_pkt_count_addr 0x400814
// Each packet rate takes a pair of words four bytes apart; the parallel continuous rate has its
// own pair at 0x400898.
#define rc_pkt_seri_rate_frac_n_addr 0x400818
#define rc_pkt_seri_rate_frac_d_addr 0x40081C
#define rc_cntns_pkt_para_rate_frac_n_addr 0x400898
#define rc_cntns_pkt_para_rate_frac_d_addr 0x40089C
#define rc_eq_out_iq_swap_addr 0x402028
#define rc_mpeg_bus_tri_enb 0x6C0028
#define rc_rfagc_tri_enb 0x6C002C
#define rs_cust_chip_id_addr 0x6C0030
#define rc_mpeg_bus_pe 0x6C0038

// ---------------------------------------------------------------- types
typedef struct {
  // Reordering the fields would change the meaning of any positional initialiser of this
  // structure.
  U16 m_uiClkf;
  U16 m_uiClkr;
  U16 m_uiPllod;
  U16 m_uiPllod2;
  U16 m_uiPllod3;
  // In kHz, unlike the three clocks below; 16 bits reach 65.535 MHz.
  U16 m_RefFrequency_kHz;
  // In units of 10 kHz, so that 16 bits reach 655.35 MHz: 112 MHz is 11200.
  U16 m_DmodFrequency_10kHz;
  U16 m_FecFrequency_10kHz;
  U16 m_MpegFrequency_10kHz;
} AVL_DVBSx_PllConf;

// Valid indexes are 0 to 9. AVL_DVBSx_IBase_Initialize takes a pointer to one entry, not an index.
#define pll_array_size 10
extern const AVL_DVBSx_PllConf pll_conf[pll_array_size];

typedef struct {
  U8 m_Major;
  U8 m_Minor;
  U16 m_Build;
} AVL_VerInfo;

// Three independent versions; the API one describes the driver itself rather than the chip.
typedef struct {
  AVL_VerInfo m_Chip;
  AVL_VerInfo m_API;
  AVL_VerInfo m_Patch;
} AVL_DVBSx_VerInfo;

typedef enum { AVL_DVBSx_FunctMode_Demod = 0, AVL_DVBSx_FunctMode_BlindScan = 1 } AVL_DVBSx_FunctionalMode;
// Zero means asleep, so a zeroed status variable reads as Sleep until GetChipStatus has filled it.
typedef enum { AVL_DVBSx_Sleep_Mode = 0, AVL_DVBSx_Wake_Mode = 1 } AVL_DVBSx_Sleep_Wake_Status;
typedef enum { AVL_DVBSx_Spectrum_Normal = 0, AVL_DVBSx_Spectrum_Invert = 1 } AVL_DVBSx_SpectrumPolarity;

// The value is m_HighWord * 2^32 + m_LowWord: 5,000,000,000 is stored as 1 and 705032704. The high
// word comes first in memory, so on a little-endian host this must not be cast to a native 64-bit
// integer.
typedef struct {
  U32 m_HighWord;
  U32 m_LowWord;
} AVL_uint64;

// Declared ahead because the callback types below name the structure before its definition.
struct AVL_Tuner;
typedef AVL_DVBSx_ErrorCode (*AVL_TunerInitFunc)(struct AVL_Tuner*, U32 uiPort);
// Receives no port, so an implementation has to find it through the tuner object.
typedef AVL_DVBSx_ErrorCode (*AVL_TunerStatusFunc)(struct AVL_Tuner*);
// Works without a tuner object and returns a plain U32, not an AVL_DVBSx_ErrorCode. Its units also
// differ from the fields below: 1550 MHz is passed as 1550 here but is 15500 in
// m_uiFrequency_100kHz.
typedef U32 (*AVL_TunerLockFunc)(U32 uiPort, U32 uiFrequency_MHz, U32 uiSymbolRate_kSps, AVL_DVBSx_Chip*);

// The tuner object of a DVB-S/S2 port.
typedef struct AVL_Tuner {
  // The repeater functions take an 8-bit slave address, so a larger value would be cut when passed
  // on.
  U16 m_uiSlaveAddress;
  // The same unit as the clock argument of AVL_DVBSx_II2CRepeater_Initialize.
  U16 m_uiI2CBusClock_kHz;
  U16 m_uiFrequency_100kHz;
  // AVL_DVBSx_ITuner_CalculateLPF returns only an error code, so its result can reach the caller
  // only through the tuner object. The unit is 100 kHz: a 30 MHz filter is 300.
  U16 m_uiLPF_100kHz;
  // In Hz, while CalculateLPF takes units of 10 kHz: 27,500,000 here corresponds to 2750 there.
  U32 m_uiSymbolRate_Hz;
  // Untyped, so the tuner's own functions and the code that fills it must agree on what it points
  // to.
  void* m_pParameters;
  // The status callbacks get nothing but the tuner, so they need this pointer set to reach the
  // demodulator.
  AVL_DVBSx_Chip* m_pAVLChip;
  // None of the members has a default, so a tuner object that was not zeroed or filled holds
  // indeterminate callbacks. Set them before anything calls through them.
  AVL_TunerInitFunc m_pInitializeFunc;
  AVL_TunerStatusFunc m_pGetLockStatusFunc;
  AVL_TunerStatusFunc m_pDumpDataFunc;
  AVL_TunerLockFunc m_pLockFunc;
} AVL_Tuner;

// ---------------------------------------------------------------- per-port lock
// The lock of a port's chip; a caller that needs several operations as one piece holds it
// across them. Ports above 7 share a lock of their own (the board support moves nothing there).
std::recursive_mutex& AVL_DVBSx_PortLock(U32 uiPort);

// ---------------------------------------------------------------- byte order and 64-bit helpers
void ChunkAddr(U32 uiaddr, U8* pBuff);
// The buffer comes without a length, here and in the three functions below; the caller must
// provide two bytes for the 16-bit forms and four for the 32-bit ones.
void Chunk16(U16 uidata, U8* pBuff);
U16 DeChunk16(const U8* pBuff);
void Chunk32(U32 uidata, U8* pBuff);
U32 DeChunk32(const U8* pBuff);
// The product of two 32-bit numbers fits 64 bits without overflow. 100000 * 100000 gives high word
// 2 and low word 1410065408.
void Multiply32(AVL_uint64* pDst, U32 m1, U32 m2);
// Adds in place, so *pSum must hold a value beforehand. A carry out of the low word goes into the
// high one: {0, 0xFFFFFFFF} plus 1 is {1, 0}.
void Add32To64(AVL_uint64* pSum, U32 uiAddend);
// The shifted value spans both words: 0x12345678 added to zero gives high word 0x1234 and low word
// 0x56780000.
void AddScaled32To64(AVL_uint64* pDst, U32 a);  // adds a << 16
// Quotient of dividend / divisor; 0 for a divisor of 0 or a quotient beyond 32 bits.
U32 Divide64(AVL_uint64 divisor, AVL_uint64 dividend);

// ---------------------------------------------------------------- register access
AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Initialize(void);
// uiOffset is the chip address and uiSize counts bytes; pucBuff must have room for all of them.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Read(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U32 uiOffset, U8* pucBuff, U16 uiSize);
// Takes no chip address, so it depends on one sent by an earlier transfer. Hold the port lock
// across both steps, or another thread may move the address in between.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_ReadDirect(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U8* pucBuff, U16 uiSize);
// pucBuff: 3 address bytes, then uiSize - 3 data bytes.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Write(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, const U8* pucBuff, U16 uiSize);
// For registers that lie two bytes apart; the 32-bit read would take in the neighbour as well.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Read16(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U32 uiAddr, U16* puiData);
AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Read32(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U32 uiAddr, U32* puiData);
AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Write16(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U32 uiAddr, U16 uiData);
// The lock covers one access at a time. A caller that reads a register, changes some bits and
// writes it back must hold the port lock around the whole sequence.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2C_Write32(U32 uiPort, AVL_DVBSx_Chip* pAVLChip, U32 uiAddr, U32 uiData);

// ---------------------------------------------------------------- chip and firmware
AVL_DVBSx_ErrorCode Init_AVL_DVBSx_ChipObject(AVL_DVBSx_Chip* pAVLChip, U16 uiSlaveAddress);
// PLL set-up, 100 ms, firmware download. The image is checked against its size.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_Initialize(U32 uiPort, const AVL_DVBSx_PllConf* pPLLConf, const U8* pInitialData,
                                               U32 uiInitialDataSize, AVL_DVBSx_Chip* pAVLChip);
// The first step of AVL_DVBSx_IBase_Initialize as a separate call; the wait and the firmware
// download are not part of it.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SetPLL(U32 uiPort, const AVL_DVBSx_PllConf* pPLLConf, AVL_DVBSx_Chip* pAVLChip);
// An image whose length word or blocks reach past uiSize gives AVL_DVBSx_EC_GeneralFail before
// any block is written; the core then stays held.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_DownloadFirmware(U32 uiPort, const U8* pFirmwareData, U32 uiSize,
                                                     AVL_DVBSx_Chip* pAVLChip);
// The steps listed for Initialize end with the download, so its success does not yet show that the
// firmware has started. That check is a call of its own.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetStatus(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetVersion(U32 uiPort, AVL_DVBSx_VerInfo* pVerInfo, AVL_DVBSx_Chip* pAVLChip);
// ucOpCmd is one of the OP_RX_ codes, not an OP_I2CM_ code; both would compile.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SendRxOP(U32 uiPort, U8 ucOpCmd, AVL_DVBSx_Chip* pAVLChip);
// Has no output argument: the state of the last command is the return code itself, so a result
// other than OK need not be a bus fault.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetRxOPStatus(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_Halt(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_Sleep(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_Wake(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
// The state comes back through pStatus and the return code tells only whether the read worked. Use
// *pStatus only after success.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetChipStatus(U32 uiPort, AVL_DVBSx_Sleep_Wake_Status* pStatus,
                                                  AVL_DVBSx_Chip* pAVLChip);
// The chip comes before the mode here, while GetFunctionalMode takes it last.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SetFunctionalMode(U32 uiPort, AVL_DVBSx_Chip* pAVLChip,
                                                      AVL_DVBSx_FunctionalMode enumFunctionalMode);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetFunctionalMode(U32 uiPort, AVL_DVBSx_FunctionalMode* pFunctionalMode,
                                                      AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SetSpectrumPolarity(U32 uiPort, AVL_DVBSx_SpectrumPolarity enumSpectrumPolarity,
                                                        AVL_DVBSx_Chip* pAVLChip);
// Direction and value are set by separate calls. Hold the port lock over both when a pin must
// change as one step.
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SetGPIODir(U32 uiPort, U8 ucDir, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_SetGPIOVal(U32 uiPort, U8 ucVal, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IBase_GetGPIOVal(U32 uiPort, U8* pucVal, AVL_DVBSx_Chip* pAVLChip);

// ---------------------------------------------------------------- repeater to the tuner
AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_Initialize(U32 uiPort, U16 I2CBusClock_kHz, AVL_DVBSx_Chip* pAVLChip);
// Like GetRxOPStatus, it answers through the return code; AVL_DVBSx_EC_Running stands for a busy
// repeater.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_GetOPStatus(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
// A repeater that stays busy gives AVL_DVBSx_EC_Running; one whose chip does not answer gives the
// bus error.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_SendOP(U32 uiPort, const U8* pBuff, U8 ucSize, AVL_DVBSx_Chip* pAVLChip);
// ucSlaveAddr is the address of the device behind the repeater, not that of the demodulator, which
// is reached through pAVLChip. The command area holds 20 bytes, and that bounds what one repeater
// command can carry.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_SendData(U32 uiPort, U8 ucSlaveAddr, const U8* ucBuff, U16 uiSize,
                                                    AVL_DVBSx_Chip* pAVLChip);
// Names no register in the tuner; the variant below takes one.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_ReadData(U32 uiPort, U8 ucSlaveAddr, U8* pucBuff, U16 uiSize,
                                                    AVL_DVBSx_Chip* pAVLChip);
// ucRegAddr stands between the buffer and the size. Both are integers, so swapping them compiles
// but reads the wrong range.
AVL_DVBSx_ErrorCode AVL_DVBSx_II2CRepeater_ReadData_Multi(U32 uiPort, U8 ucSlaveAddr, U8* pucBuff, U8 ucRegAddr,
                                                          U16 uiSize, AVL_DVBSx_Chip* pAVLChip);

// ---------------------------------------------------------------- tuner filter
AVL_DVBSx_ErrorCode AVL_DVBSx_ITuner_CalculateLPF(U16 uiSymbolRate_10kHz, AVL_Tuner* pTuner);

// ---------------------------------------------------------------- receiver functions
#define CI_FLAG_IQ_BIT 0x00000000
// In each group the _BIT macro is a shift count, the _MASK macro is already in place and the value
// macros are unshifted. To set a field, clear its mask and OR in value << bit; to read it, mask
// first and then shift down.
#define CI_FLAG_IQ_BIT_MASK 0x00000001
#define CI_FLAG_IQ_NO_SWAPPED 0x00000000
#define CI_FLAG_IQ_SWAPPED 0x00000001
#define CI_FLAG_MANUAL_LOCK_MODE_BIT 0x00000001
// Bit 1 chooses manual or automatic locking. It is a different field from the lock mode in bit 6.
#define CI_FLAG_MANUAL_LOCK_MODE_BIT_MASK 0x00000002
#define CI_FLAG_AUTO_LOCK_MODE 0x00000000
#define CI_FLAG_MANUAL_LOCK_MODE 0x00000001
#define CI_FLAG_DVBS2_BIT 0x00000002
// Three bits wide, bits 2 to 4: DVBS2 becomes 1 << 2 = 0x04 and UNDEF becomes 4 << 2 = 0x10.
#define CI_FLAG_DVBS2_BIT_MASK 0x0000001C
#define CI_FLAG_DVBS 0x00000000
#define CI_FLAG_DVBS2 0x00000001
#define CI_FLAG_DVBS2_UNDEF 0x00000004
#define CI_FLAG_IQ_AUTO_BIT 0x00000005
#define CI_FLAG_IQ_AUTO_BIT_MASK 0x00000020
#define CI_FLAG_IQ_AUTO_BIT_OFF 0x00000000
#define CI_FLAG_IQ_AUTO_BIT_AUTO 0x00000001
#define CI_FLAG_LOCK_MODE_BIT 0x00000006
// AVL_DVBSx_LOCK_MODE_ADAPTIVE in this field is 1 << 6 = 0x40.
#define CI_FLAG_LOCK_MODE_BIT_MASK 0x00000040
#define CI_FLAG_ADAPTIVE_POWER_SAVE_BIT 0x00000007
#define CI_FLAG_ADAPTIVE_POWER_SAVE_BIT_MASK 0x00000080
#define CI_FLAG_CODERATE_BIT 0x00000008
// Five bits, so the highest AVL_DVBSx_FecRate value, 16, fits as 0x1000.
#define CI_FLAG_CODERATE_BIT_MASK 0x00001F00
#define CI_FLAG_MODULATION_BIT 0x0000000d
// Two bits, enough for the four modulation modes: 32APSK is 3 << 13 = 0x6000. DVB-S2 with 8PSK and
// rate 3/4 gives 0x04 | 0x2000 | 0x0C00 = 0x2C04.
#define CI_FLAG_MODULATION_BIT_MASK 0x00006000

typedef enum { AVL_DVBSx_LOCK_MODE_FIXED = 0, AVL_DVBSx_LOCK_MODE_ADAPTIVE = 1 } AVL_DVBSx_LockMode;

// One numbering covers both standards: 0 to 5 are DVB-S rates and 6 to 16 DVB-S2 rates. The same
// ratio can therefore have two values, such as 1/2 with 0 and 9, so the ratio alone does not
// identify an entry.
typedef enum {
  RX_DVBS_1_2 = 0, RX_DVBS_2_3 = 1, RX_DVBS_3_4 = 2, RX_DVBS_5_6 = 3, RX_DVBS_6_7 = 4, RX_DVBS_7_8 = 5,
  RX_DVBS2_1_4 = 6, RX_DVBS2_1_3 = 7, RX_DVBS2_2_5 = 8, RX_DVBS2_1_2 = 9, RX_DVBS2_3_5 = 10, RX_DVBS2_2_3 = 11,
  RX_DVBS2_3_4 = 12, RX_DVBS2_4_5 = 13, RX_DVBS2_5_6 = 14, RX_DVBS2_8_9 = 15, RX_DVBS2_9_10 = 16
} AVL_DVBSx_FecRate;
typedef enum { RX_Pilot_off = 0, RX_Pilot_on = 1 } AVL_DVBSx_Pilot;
typedef enum { AVL_DVBSx_MM_QPSK = 0, AVL_DVBSx_MM_8PSK = 1, AVL_DVBSx_MM_16APSK = 2, AVL_DVBSx_MM_32APSK = 3 } AVL_DVBSx_ModulationMode;
// Roll-off factors of 0.20, 0.25 and 0.35; the enum values are codes, not percentages.
typedef enum { AVL_DVBSx_RO_20 = 0, AVL_DVBSx_RO_25 = 1, AVL_DVBSx_RO_35 = 2 } AVL_DVBSx_RollOff;
typedef enum { AVL_DVBSx_MPF_TS = 0, AVL_DVBSx_MPF_TSP = 1 } AVL_DVBSx_MpegFormat;
typedef enum { AVL_DVBSx_MPM_Parallel = 0, AVL_DVBSx_MPM_Serial = 1 } AVL_DVBSx_MpegMode;
typedef enum { AVL_DVBSx_MPCP_Falling = 0, AVL_DVBSx_MPCP_Rising = 1 } AVL_DVBSx_MpegClockPolarity;
typedef enum { AVL_DVBSx_RA_Normal = 0, AVL_DVBSx_RA_Invert = 1 } AVL_DVBSx_RfagcPola;
// Names the data pin that carries the stream, so it concerns the serial mode only.
typedef enum { AVL_DVBSx_MPSP_DATA0 = 0, AVL_DVBSx_MPSP_DATA7 = 1 } AVL_DVBSx_MpegSerialPin;
typedef enum { AVL_DVBSx_MPVP_Normal = 0, AVL_DVBSx_MPVP_Invert = 1 } AVL_DVBSx_MpegValidPolarity;
// SetMpegErrorPolarity takes two values of this type, one for the locked and one for the unlocked
// state; swapping them compiles.
typedef enum { AVL_DVBSx_MPEP_Normal = 0, AVL_DVBSx_MPEP_Invert = 1 } AVL_DVBSx_MpegErrorPolarity;
typedef enum { AVL_DVBSx_MPBO_Normal = 0, AVL_DVBSx_MPBO_Invert = 1 } AVL_DVBSx_MpegBitOrder;
typedef enum { AVL_DVBSx_MPPD_Disable = 0, AVL_DVBSx_MPPD_Enable = 1 } AVL_DVBSx_MpegPulldown;

typedef struct {
  U32 m_uiFrequency_kHz;
  U32 m_uiSymbolRate_Hz;
  // Built from the CI_FLAG_ groups. Start from 0, which means DVB-S, automatic lock, no IQ swap
  // and the fixed lock mode, since a leftover bit would select another option.
  U32 m_Flags;
} AVL_DVBSx_Channel;

// What the receiver found, as opposed to AVL_DVBSx_Channel, which holds what was asked for.
typedef struct {
  AVL_DVBSx_Pilot m_pilot;
  AVL_DVBSx_FecRate m_coderate;
  AVL_DVBSx_ModulationMode m_modulation;
  AVL_DVBSx_RollOff m_rolloff;
} AVL_DVBSx_SignalInfo;

typedef struct {
  AVL_DVBSx_MpegFormat m_MpegFormat;
  AVL_DVBSx_MpegMode m_MpegMode;
  AVL_DVBSx_MpegClockPolarity m_MpegClockPolarity;
} AVL_DVBSx_MpegInfo;

AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_Initialize(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
// Takes neither port nor chip: it changes only the channel description, which takes effect when
// that is passed to LockChannel. The next function works the same way.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetChannelLockMode(AVL_DVBSx_Channel* psChannel, AVL_DVBSx_LockMode enumChannelLockMode);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetAdaptivePowerSaveMode(AVL_DVBSx_Channel* psChannel, U16 uiEnable);
// In units of 10 kHz, so a range of 5 MHz is 500.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetFreqSweepRange(U32 uiPort, U16 uiFreqSweepRange_10kHz, AVL_DVBSx_Chip* pAVLChip);
// The channel is const and is not changed. Success means that the request was issued, not that a
// signal was found; ask GetLockStatus for that.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_LockChannel(U32 uiPort, const AVL_DVBSx_Channel* psChannel, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetLockStatus(U32 uiPort, U16* puiLockStatus, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_ResetErrorStat(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
// Signed, in units of 100 kHz: -12 is an offset of -1.2 MHz.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetRFOffset(U32 uiPort, S16* piRFOffset_100kHz, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetSignalLevel(U32 uiPort, U16* puiRFSignalLevel, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetSNR(U32 uiPort, U32* puiSNR_db, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetSignalInfo(U32 uiPort, AVL_DVBSx_SignalInfo* pSignalInfo, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetPER(U32 uiPort, U32* puiPER, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetBER(U32 uiPort, U32* puiBER, AVL_DVBSx_Chip* pAVLChip);
// The DVB-S bit error measurement has its own reset, separate from ResetErrorStat.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_ResetDVBSBER(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetDVBSBER(U32 uiPort, U32* puiBER, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetRSError(U32 uiPort, U32* puiRSErr, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetErrPacket(U32 uiPort, U32* puiErrPacket, AVL_DVBSx_Chip* pAVLChip);
// pucBuff holds 2 × *puiSize bytes; *puiSize becomes the number of pairs read.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetScatterData(U32 uiPort, U8* pucBuff, U16* puiSize, AVL_DVBSx_Chip* pAVLChip);
// Both results are signed and returned through separate pointers, so the caller must supply two
// variables.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetIQ_Imbalance(U32 uiPort, S16* piAmplitude, S16* piPhase, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetIQ_Swap(U32 uiPort, U16* puiIQSwap, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_GetDeviceID(U32 uiPort, U32* puiDeviceID, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetRFAGCPola(U32 uiPort, AVL_DVBSx_RfagcPola enumAGCPola, AVL_DVBSx_Chip* pAVLChip);
// Paired with ReleaseRFAGC, as DriveMpegOutput is with ReleaseMpegOutput further down.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_DriveRFAGC(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_ReleaseRFAGC(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegMode(U32 uiPort, const AVL_DVBSx_MpegInfo* pMpegMode, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegSerialPin(U32 uiPort, AVL_DVBSx_MpegSerialPin enumSerialPin,
                                                   AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegValidPolarity(U32 uiPort, AVL_DVBSx_MpegValidPolarity enumValidPolarity,
                                                       AVL_DVBSx_Chip* pAVLChip);
// One polarity for the locked state and one for the unlocked state, in that order.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegErrorPolarity(U32 uiPort, AVL_DVBSx_MpegErrorPolarity enumErrorLockPolarity,
                                                       AVL_DVBSx_MpegErrorPolarity enumErrorUnlockPolarity,
                                                       AVL_DVBSx_Chip* pAVLChip);
// The bit order is set for a given mode, so pass the mode that was chosen with SetMpegMode.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegBitOrder(U32 uiPort, AVL_DVBSx_MpegMode mode, AVL_DVBSx_MpegBitOrder order,
                                                  AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_DriveMpegOutput(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_ReleaseMpegOutput(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
// The clock is in units of 10 kHz: 27 MHz is 2700, and 16 bits end at 655.35 MHz.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_EnableMpegPersistentClockMode(U32 uiPort, U16 uiMpegDataClkFreq_10kHz,
                                                                AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_DisableMpegPersistentClockMode(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
// Uses the same clock unit as the persistent mode but also needs the output mode. The two features
// have separate disable calls, so each must be ended with its own.
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_EnableMpegManualClockFrequency(U32 uiPort, U16 uiMpegDataClkFreq_10kHz,
                                                                 AVL_DVBSx_MpegMode enumMpegMode,
                                                                 AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_DisableMpegManualClockFrequency(U32 uiPort, AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetMpegPulldown(U32 uiPort, AVL_DVBSx_MpegPulldown enumPulldown,
                                                  AVL_DVBSx_Chip* pAVLChip);
AVL_DVBSx_ErrorCode AVL_DVBSx_IRx_SetDishPointingMode(U32 uiPort, U8 ucMode, AVL_DVBSx_Chip* pAVLChip);
