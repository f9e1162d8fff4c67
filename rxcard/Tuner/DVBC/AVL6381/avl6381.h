// Driver of the Availink AVL6381 DVB-C/DTMB demodulator, one chip per tuner port (0-3) of a
// C/DTMB card. Lower layer (register access, boot, firmware mailbox, clocks, pins, 64-bit
// helpers, mode dispatch), the DTMB and DVB-C receiver functions, the TS output settings, the
// error statistics and the public operations.
//
// Each operation takes a per-port recursive lock, so the poll, scanner and web threads that
// reach a port never interleave their bus sequences on it. A caller that needs several
// operations as one piece (the tuner's work between bypass on and bypass off) holds the same
// lock across them with AVL6381_PortGuard. A port outside 0-3 is refused with
// AVL6381_EC_GENERAL_FAIL.
#pragma once
#include <mutex>

#include "Common/zt_types.h"
#include "Tuner/user_defined_function.h"

// ---------------------------------------------------------------- types of the lower layer
enum Avl6381_PortIndex_t { AVL6381_PORT_0 = 0, AVL6381_PORT_1, AVL6381_PORT_2, AVL6381_PORT_3, AVL6381_PORT_NUM };

// These are plain macros and AVL6381_SetMode takes a U8, so the compiler does not catch a value
// outside the three.
#define AVL_DEMOD_MODE_DTMB 0
#define AVL_DEMOD_MODE_DVBC 1
#define AVL_DEMOD_MODE_UNKNOWN 2

// In decimal these read 1.14.27. The build number fits the 16-bit m_Build of AVL_VerInfo, while
// major and minor have 8 bits there.
#define AVL6381_API_VER_MAJOR 0x01
#define AVL6381_API_VER_MINOR 0x0E
#define AVL6381_API_VER_BUILD 0x1B

// The numbers do not follow the frequency: 30 MHz is 0 and 16 MHz is 1. Compare for equality, not
// for faster or slower.
enum AVL6381_Clock_Config : U32 { AVL6381_Xtal_30M = 0, AVL6381_Xtal_16M = 1, AVL6381_Xtal_24M = 2, AVL6381_Xtal_27M = 3 };
enum AVL6381_RxInput : U32 { ADC_IF_I = 0, ADC_IF_Q = 1, ADC_BB_IQ = 2 };
enum AVL6381_SpectrumInversion : U32 { SPECTRUM_NORMAL = 0, SPECTRUM_INVERTED = 1, SPECTRUM_AUTO = 2 };
// Level 1 has no name here. Because the enum has a fixed U32 base, a raw register value such as 1
// can still be held in it, so a switch needs a default.
enum AVL6381_RunningLevel : U32 { AVL6381_RL_HALT = 0, AVL6381_RL_NORMAL = 2 };
// The values are indexes, not package pin numbers: PIN41 is 3 and PIN44 is 4. Passing a literal 41
// through a cast would select none of these pins.
enum AVL6381_PIN_NUMBER : U32 { PIN37 = 0, PIN38 = 1, PIN39 = 2, PIN41 = 3, PIN44 = 4 };
// Output is 0, so a zeroed direction drives the pin rather than leaving it as an input.
enum AVL6381_PIN_DIRECTION : U32 { PIN_OUTPUT = 0, PIN_INPUT = 1 };
enum AVL6381_PIN_VALUE : U32 { LOGIC_0 = 0, LOGIC_1 = 1 };

// TS output
enum AVL6381_MPEG_Mode : U32 { AVL6381_MPEG_PARALLEL = 0, AVL6381_MPEG_SERIAL = 1 };
enum AVL6381_MPEG_ClockMode : U32 { AVL6381_MPEG_FALLING = 0, AVL6381_MPEG_RISING = 1 };
// Enable is 0 and disable is 1, so testing this value as a boolean gives the opposite of its
// meaning.
enum AVL6381_MPEG_Continuous : U32 { AVL6381_MPEG_CONTINUOUS_ENABLE = 0, AVL6381_MPEG_CONTINUOUS_DISABLE = 1 };
enum AVL6381_MPEG_SerialDataPin : U32 { AVL6381_MPEG_SERIAL_D0 = 0, AVL6381_MPEG_SERIAL_D1 = 1 };
enum AVL6381_MPEG_SERIAL_ORDER : U32 { AVL6381_MPEG_SERIAL_ORDER_MSB = 0, AVL6381_MPEG_SERIAL_ORDER_LSB = 1 };
enum AVL6381_MPEG_PARALLEL_ORDER : U32 { AVL6381_MPEG_PARALLEL_ORDER_NORMAL = 0, AVL6381_MPEG_PARALLEL_ORDER_INVERT = 1 };
enum AVL6381_MPEG_SERIAL_SYNC : U32 { AVL6381_MPEG_SERIAL_SYNC_8_PULSE = 0, AVL6381_MPEG_SERIAL_SYNC_1_PULSE = 1 };
enum AVL6381_MPEG_PARALLEL_PHASE : U32 {
  AVL6381_MPEG_PARALLEL_PHASE_0 = 0, AVL6381_MPEG_PARALLEL_PHASE_1, AVL6381_MPEG_PARALLEL_PHASE_2, AVL6381_MPEG_PARALLEL_PHASE_3
};
enum AVL6381_MPEG_ErrorBit : U32 { AVL6381_MPEG_ERROR_BIT_DISABLE = 0, AVL6381_MPEG_ERROR_BIT_ENABLE = 1 };
enum AVL6381_MPEG_ErrorBitPola : U32 { AVL6381_MPEG_ERROR_HIGH = 0, AVL6381_MPEG_ERROR_LOW = 1 };
// Zero means active high here, as in AVL6381_MPEG_ErrorBitPola.
enum AVL6381_MPEG_ValidPola : U32 { AVL6381_MPEG_VALID_HIGH = 0, AVL6381_MPEG_VALID_LOW = 1 };
// The enumerators are selectors, not lengths: 204 bytes is selected by 1. A 204-byte packet is the
// 188-byte TS packet plus 16 bytes of Reed-Solomon parity.
enum AVL6381_MPEG_Packet_Len : U32 { AVL6381_MPEG_188 = 0, AVL6381_MPEG_204 = 1 };
enum AVL6381_AGCPola : U32 { AGC_NORMAL = 0, AGC_INVERTED = 1 };

// A zeroed structure is a valid setting and not an "unset" mark: it means parallel output, falling
// clock edge and continuous mode enabled.
struct AVL6381_MPEGConfig {
  AVL6381_MPEG_Mode enumSerialParallel;
  AVL6381_MPEG_ClockMode enumRisingFalling;
  AVL6381_MPEG_Continuous enumConti;
};

// Input path, IF and symbol rate exist once per standard, so one structure describes both DTMB and
// DVB-C reception. Frequencies and rates are whole Hz: an IF of 36 MHz is 36000000, not 36 or
// 36000.
struct AVL6381_InputConfig {
  U16 usDemodI2CAddr;
  AVL6381_Clock_Config ueRefConfig;
  AVL6381_RxInput ueDTMBInputPath;
  AVL6381_RxInput ueDVBCInputPath;
  U32 uiDTMBIFFreqHz;
  U32 uiDVBCIFFreqHz;
  U32 uiDTMBSymbolRateHz;
  U32 uiDVBCSymbolRateHz;
};

// Error statistics
enum AVL6381_ErrorStat_Mode : U32 { ERROR_STAT_MANUAL = 0, ERROR_STAT_AUTO = 1 };
// AVL6381_ErrorStat_Info has one threshold for each choice, m_Number_Threshold_Byte and
// m_Time_Threshold_Ms; set the one that goes with the chosen type.
enum AVL6381_AutoErrorStat_Type : U32 { ERROR_STAT_BYTE = 0, ERROR_STAT_TIME = 1 };
enum AVL6381_BER_Test_Pattern : U32 { AVL6381_TEST_LFSR_15 = 0, AVL6381_TEST_LFSR_23 = 1 };
enum AVL6381_BER_FB_Inversion : U32 { AVL6381_LFSR_FB_NOT_INVERTED = 0, AVL6381_LFSR_FB_INVERTED = 1 };
enum AVL6381_BER_Type : U32 { PRE_VITERBI_BER = 0, POST_VITERBI_BER = 1, PRE_LDPC_BER = 2, POST_LDPC_BER = 3, FINAL_BER = 4 };

struct AVL6381_ErrorStat_Info {
  AVL6381_ErrorStat_Mode m_ErrorStat_Mode;
  AVL6381_AutoErrorStat_Type m_AutoErrorStat_Type;
  AVL6381_BER_Test_Pattern m_BER_Test_Pattern;
  AVL6381_BER_FB_Inversion m_BER_FB_Inversion;
  U32 m_LFSR_Sync;
  U32 m_Time_Threshold_Ms;
  U32 m_Number_Threshold_Byte;
};

// The value is m_HighWord * 2^32 + m_LowWord. For example 5,000,000,000 is held as high 1, low
// 705,032,704. The high word comes first, so on a little-endian machine this is not the memory
// layout of a native 64-bit integer and must not be cast to one.
struct AVL6381_uint64 {
  U32 m_HighWord;
  U32 m_LowWord;
};
// The sign sits in the high word, and the low word is plain unsigned bits. In two's complement -1
// is high -1, low 0xFFFFFFFF.
struct AVL6381_int64 {
  S32 m_HighWord;
  U32 m_LowWord;
};

// Bit counts need 64 bits: at 30 Mbit/s a 32-bit counter would wrap after about 143 seconds. The
// two rates are scaled integers, since a U32 cannot hold a fraction.
struct AVL6381_ErrorStats {
  U16 m_LFSR_Sync;
  U16 m_LostLock;
  AVL6381_uint64 m_SwCntNumBits;
  AVL6381_uint64 m_SwCntBitErrors;
  AVL6381_uint64 m_NumBits;
  AVL6381_uint64 m_BitErrors;
  AVL6381_uint64 m_SwCntNumPkts;
  AVL6381_uint64 m_SwCntPktErrors;
  AVL6381_uint64 m_NumPkts;
  AVL6381_uint64 m_PktErrors;
  U32 m_BER;
  U32 m_PER;
};

struct AVL6381_Chip {
  U16 m_SlaveAddr;
  U8 ucStartupMode;
  // Zero is AVL_DEMOD_MODE_DTMB, so a zeroed chip state, such as the one AVL6381_ResetForTest
  // leaves, reads as DTMB and not as AVL_DEMOD_MODE_UNKNOWN.
  U8 m_current_demod_mode;
  // A bare pointer with no length beside it. Bounds have to be checked where the size is still
  // known, as with the uiSize given to ResetFwData_6381.
  const U8* m_pInitialData;
  U32 m_DemodFrequency_Hz;
  U32 m_SDRAMFrequency_Hz;
  U32 m_FECFrequency_Hz;
  U32 m_RefFrequency_Hz;
  U32 m_ADCFrequency_Hz;
  AVL6381_semaphore m_semRx;
  AVL6381_MPEGConfig m_MPEG_Info;
  AVL6381_InputConfig m_InputSignal_Info;
  AVL6381_ErrorStat_Info m_ErrorStat_Info;
};

// Divider settings and the resulting frequencies stand side by side as plain data. Nothing in the
// type ties them together, so a changed divider needs its frequency changed in the same entry, or
// timings derived from that frequency come out wrong.
struct AVL6381_PLL_Conf {
  U32 m_RefFrequency_Hz;
  U8 m_Demod_PLL_DivR, m_Demod_PLL_DivF, m_Demod_PLL_bwadj, m_Demod_PLL_od;
  U32 m_DemodFrequency_Hz;
  U8 m_Aux_PLL_DivR, m_Aux_PLL_DivF, m_Aux_PLL_bwadj, m_Aux_PLL_od, m_Aux_PLL_od2, m_Aux_PLL_od3, m_use_pll_adc;
  U32 m_DDLL_out_phase, m_DDLL_read_phase, m_FEC_Frequency_Hz, m_SDRAM_Frequency_Hz, m_ADC_Frequency_Hz;
};

struct AVL6381_SDRAM_Conf {
  U16 m_SDRAM_TRC, m_SDRAM_TXSR, m_SDRAM_TRCAR, m_SDRAM_TWR, m_SDRAM_TRP, m_SDRAM_TRCD, m_SDRAM_TRAS, m_SDRAM_CAS_Latency;
};

struct AVL_VerInfo {
  U8 m_Major;
  U8 m_Minor;
  U16 m_Build;
};
struct AVL6381_VerInfo {
  AVL_VerInfo m_Chip, m_API, m_Patch;
};

// ---------------------------------------------------------------- types of the public layer
struct AVL6381_Para {
  // A raw U8 like ucStartupMode in AVL6381_Chip, so no enum type guards the value.
  U8 sStartupMode;
  AVL6381_InputConfig sInputConfig;
  AVL6381_MPEGConfig sMPEGConfig;
};

enum AVL_DTMB_CarrierMode : U32 { RX_MULTI_CARRIER = 0, RX_SINGLE_CARRIER = 1 };
enum AVL_DTMB_CodeRate : U32 { RX_FEC_2_5 = 0, RX_FEC_3_5 = 1, RX_FEC_4_5 = 2 };
// The numbering differs from AVL_DVBC_QAMMode: 64QAM is 3 here and 2 there. A modulation value
// must not be carried from one standard to the other.
enum AVL_DTMB_ModulationMode : U32 { RX_DTMB_4QAM = 0, RX_DTMB_16QAM = 1, RX_DTMB_32QAM = 2, RX_DTMB_64QAM = 3 };
enum AVL_DTMB_MappingMode : U32 { RX_NR_OFF = 0, RX_NR_ON = 1 };
enum AVL_DTMB_InterleaveMode : U32 { RX_INTERLEAVE_240 = 0, RX_INTERLEAVE_720 = 1 };
// Numbering starts at 1, so a zeroed structure holds no valid header mode and a table index needs
// 1 subtracted. The names give the header length in symbols. DTMB follows a header with a
// 3,780-symbol body, so the body takes 90% of the frame with 420 and 80% with 945.
enum AVL_DTMB_HeaderMode : U32 { RX_PN420 = 1, RX_PN595 = 2, RX_PN945 = 3 };

// These are the six fields of AVL_DTMB_SignalInfo plus the spectrum. The parameters reported for a
// locked signal can therefore be copied across field by field, but m_Spectrum has to come from
// elsewhere, for example GetSpectrumInversion_6381.
struct AVL_DTMB_ManualLockInfo {
  AVL_DTMB_CarrierMode m_CarrierMode;
  AVL_DTMB_CodeRate m_CodeRate;
  AVL_DTMB_ModulationMode m_Modulation;
  AVL_DTMB_MappingMode m_MappingMode;
  AVL_DTMB_InterleaveMode m_InterleaveMode;
  AVL_DTMB_HeaderMode m_HeaderMode;
  AVL6381_SpectrumInversion m_Spectrum;
};

struct AVL_DTMB_SignalInfo {
  AVL_DTMB_CarrierMode m_CarrierMode;
  AVL_DTMB_CodeRate m_CodeRate;
  AVL_DTMB_ModulationMode m_Modulation;
  AVL_DTMB_MappingMode m_MappingMode;
  AVL_DTMB_InterleaveMode m_InterleaveMode;
  AVL_DTMB_HeaderMode m_HeaderMode;
};

// Bits per symbol are the value plus 4: RX_DVBC_64QAM is 2 and carries 6 bits, RX_DVBC_256QAM is 4
// and carries 8. Inserting or reordering entries breaks that relation.
enum AVL_DVBC_QAMMode : U32 { RX_DVBC_16QAM = 0, RX_DVBC_32QAM = 1, RX_DVBC_64QAM = 2, RX_DVBC_128QAM = 3, RX_DVBC_256QAM = 4 };
struct AVL_DVBC_SignalInfo {
  AVL_DVBC_QAMMode m_Modulation;
};
// The C/N is held in hundredths of a dB, so 25.5 dB is 2550. The entry names its own modulation,
// which lets a lookup match on the field instead of trusting the table order.
struct AVL6381_DVBC_SQI_CN_Table_Element {
  AVL_DVBC_QAMMode modulation;
  U32 CN_Test_Result_x100_db;
};

// ---------------------------------------------------------------- firmware opcodes
#define OP_RX_IDLE 0x00
#define OP_RX_LD_DEFAULT 0x01
#define OP_RX_ACQUIRE 0x02
#define OP_RX_HALT 0x03
#define OP_RX_CMD_DEBUG 0x04
#define OP_RX_SDRAM_TEST 0x05
#define OP_RX_SLEEP 0x06
#define OP_RX_WAKE_UP 0x07
#define OP_RX_INIT_SDRAM 0x08
#define OP_RX_INIT_ADC 0x09
#define OP_RX_CHANGE_MODE 0x0A
// 0x0B has no name here. The numbers are the commands the firmware understands, so the list must
// not be renumbered to close the gap.
#define OP_RX_ACQUIRE_DVBC_QM 0x0C

// ---------------------------------------------------------------- state
extern AVL6381_Chip gsAVL6381Chip[AVL6381_PORT_NUM];
extern U8 gAVL6381freezeflag[AVL6381_PORT_NUM];
extern U8 gucAVL6381CustomizeFwData[AVL6381_PORT_NUM];
extern AVL6381_ErrorStats gsAVL6381ErrorStat[AVL6381_PORT_NUM];
extern const AVL6381_PLL_Conf gAVL6381PLLConfig[AVL6381_PORT_NUM][8];
// The port is the first index. The second has four entries, as many as AVL6381_Clock_Config has
// values.
extern const AVL6381_PLL_Conf gAVL6381SleepPLLConfig[AVL6381_PORT_NUM][4];
extern const AVL6381_SDRAM_Conf gAVL6381SDRAMConfig[AVL6381_PORT_NUM];
extern U32 guiDTMBSymbolRateSps[AVL6381_PORT_NUM];

// Remembered TS output settings, per port.
extern AVL6381_MPEG_SerialDataPin geAVL6381SerialPin[AVL6381_PORT_NUM];
// These settings are plain globals without atomics. Code that touches them outside the operations
// needs the port's AVL6381_PortGuard, or it races with the other threads.
extern AVL6381_MPEG_SERIAL_ORDER geAVL6381SerialOrder[AVL6381_PORT_NUM];
extern AVL6381_MPEG_PARALLEL_ORDER geAVL6381ParallelOrder[AVL6381_PORT_NUM];
extern AVL6381_MPEG_SERIAL_SYNC geAVL6381SerialSync[AVL6381_PORT_NUM];
extern AVL6381_MPEG_ErrorBit geAVL6381ErrorBit[AVL6381_PORT_NUM];
extern AVL6381_MPEG_ErrorBitPola geAVL6381ErrorPola[AVL6381_PORT_NUM];
extern AVL6381_MPEG_ValidPola geAVL6381ValidPola[AVL6381_PORT_NUM];
extern AVL6381_MPEG_Packet_Len geAVL6381PacketLen[AVL6381_PORT_NUM];
extern AVL6381_AGCPola geAVL6381AGCPola[AVL6381_PORT_NUM];
// Serial output has one clock figure per standard, while parallel output shares a single one
// between DTMB and DVB-C.
extern U32 guiDTMBSerialMPEGContinuousHz[AVL6381_PORT_NUM];
extern U32 guiDVBCSerialMPEGContinuousHz[AVL6381_PORT_NUM];
extern U32 guiParallelMPEGContinuousHz[AVL6381_PORT_NUM];
// The sense is negative: 0 means that output is not disabled.
extern U8 gucDisableMPEGOutput[AVL6381_PORT_NUM];
extern U8 gucDisableAGC[AVL6381_PORT_NUM];

// The dimensions fit the four DTMB modulations and three code rates, and there is one table per
// header length. A new modulation or rate therefore means resizing all three.
extern const U32 AVL6381_Table_420[4][3];
extern const U32 AVL6381_Table_595[4][3];
extern const U32 AVL6381_Table_945[4][3];
extern const AVL6381_DVBC_SQI_CN_Table_Element AVL6381_DVBC_CN_Table[5];

// ---------------------------------------------------------------- port lock
// Holds the port's recursive lock, the one every operation below takes for its whole sequence.
class AVL6381_PortGuard {
 public:
  // A port outside 0-3 takes no lock (ok() false).
  explicit AVL6381_PortGuard(U32 port);
  // Must run on the thread that built the guard, because a recursive mutex may be unlocked only by
  // its owner. Keep the guard in a named local: an unnamed temporary would give the lock up at the
  // end of its own statement.
  ~AVL6381_PortGuard();
  // A copy would unlock the mutex a second time for a single lock. Declaring the copy operations
  // also suppresses the implicit moves, so a guard stays in the scope that made it.
  AVL6381_PortGuard(const AVL6381_PortGuard&) = delete;
  AVL6381_PortGuard& operator=(const AVL6381_PortGuard&) = delete;
  // A constructor cannot return AVL6381_EC_GENERAL_FAIL, so this is how a refused port shows. Test
  // it before relying on the lock.
  bool ok() const { return mutex_ != nullptr; }

 private:
  // Null for a refused port. The mutex must be recursive because operations called under the guard
  // lock it again on the same thread: the depth goes from 1 to 2 and back to 1, and the port stays
  // held. With a plain std::mutex that second lock would be undefined behaviour, typically a
  // deadlock.
  std::recursive_mutex* mutex_;
};

// ---------------------------------------------------------------- firmware images
// The images the program carries (AVL6381_FwData_DTMB, AVL6381_FwData_DVBC,
// AVL6381_freezeData_DTMB) are embedded at build time: the vendor's files in a card build,
// else stand-ins.

// Walk of an image's blocks from offset 4: each {U32 length n, U32 address (low 24 bits used),
// n bytes}; a length of 0, or the end of the image right after a block, ends it. Every block
// must lie inside the image and carry at most 65,532 bytes (3 address bytes + data in one
// 16-bit size). block (may be null) sees each block in order. AVL6381_EC_OK for a sound image,
// AVL6381_EC_GENERAL_FAIL for a truncated, overrunning or oversized one (block sees nothing).
typedef AVL6381_ErrorCode (*AVL6381_BlockSink)(void* ctx, U32 address, const U8* data, U32 length);
// The image is checked in full before the first block is handed over, so a bad one does not leave
// a chip half loaded. Example: a single block of 8 bytes takes 4 + 4 + 4 + 8 = 20 bytes, so the
// image may end at 20 or go on with a zero length there. Passing a null block gives a pure check.
AVL6381_ErrorCode AVL6381_WalkImage(const U8* image, U32 size, AVL6381_BlockSink block, void* ctx);

// ---------------------------------------------------------------- register access
AVL6381_ErrorCode I2C_Read_6381(U32 port, U16 usAddr, U32 uiOffset, U8* pucBuff, U16 uiSize);
// Unlike the read, this has no register parameter: the three address bytes lead pucBuff and count
// in uiSize. Writing a 32-bit value is thus a 7-byte transfer.
AVL6381_ErrorCode I2C_Write_6381(U32 port, U16 usAddr, const U8* pucBuff, U16 uiSize);
// Here and in the calls below, usAddr is the chip's address on the bus and uiAddr the register
// inside it. Both are integers, so swapping them compiles.
AVL6381_ErrorCode I2C_Read8_6381(U32 port, U16 usAddr, U32 uiAddr, U8* puiData);
AVL6381_ErrorCode I2C_Read16_6381(U32 port, U16 usAddr, U32 uiAddr, U16* puiData);
AVL6381_ErrorCode I2C_Read32_6381(U32 port, U16 usAddr, U32 uiAddr, U32* puiData);
AVL6381_ErrorCode I2C_Write8_6381(U32 port, U16 usAddr, U32 uiAddr, U8 ucData);
AVL6381_ErrorCode I2C_Write16_6381(U32 port, U16 usAddr, U32 uiAddr, U16 uiData);
AVL6381_ErrorCode I2C_Write32_6381(U32 port, U16 usAddr, U32 uiAddr, U32 uiData);
// Writes the three bytes of a 24-bit register address, so pBuff needs room for 3 and the top byte
// of uiAddr is not sent.
void ChunkAddr_6381(U32 uiAddr, U8* pBuff);
void Chunk16_6381(U16 uiData, U8* pBuff);
void Chunk32_6381(U32 uiData, U8* pBuff);
// The counterpart of Chunk16_6381. The two must agree on byte order, so change them together.
U16 DeChunk16_6381(const U8* pBuff);
U32 DeChunk32_6381(const U8* pBuff);
AVL6381_ErrorCode I2C_Initialize_6381(U32 port);
AVL6381_ErrorCode InitSemaphore_6381(U32 port);

// ---------------------------------------------------------------- chip control
AVL6381_ErrorCode IBase_Initialize_6381(const AVL6381_PLL_Conf* pPLL_Conf, U32 port);
AVL6381_ErrorCode SetPLL_6381(const AVL6381_PLL_Conf* pPLL_Conf, U32 port);
// Readiness comes back only as the error code; there is no separate output to look at.
AVL6381_ErrorCode CheckChipReady_6381(U32 port);
AVL6381_ErrorCode SendRxOP_6381(U8 ucOpCmd, U32 port);
// With no output parameter, the returned code is the sole sign of whether the command sent by
// SendRxOP_6381 has been dealt with, so it must not be discarded.
AVL6381_ErrorCode GetRxOP_Status_6381(U32 port);
AVL6381_ErrorCode IRx_Initialize_6381(U32 port);
// Clocks are frequency times nanoseconds over 10^9: 60 ns at 200 MHz is 12. The bare product,
// 12,000,000,000, does not fit in 32 bits, so it cannot be formed in a U32 before the division.
U32 ConvertNsToSDRAM_Clocks(U32 uiSDRAMFrequency_Hz, U16 usValue_ns);
AVL6381_ErrorCode InitSDRAM_6381(U32 port);
AVL6381_ErrorCode TestSDRAM_6381(U32* puiTestResult, U32* puiTestPattern, U32 port);
AVL6381_ErrorCode Halt_6381(U32 port);
AVL6381_ErrorCode GetRunningLevel_6381(AVL6381_RunningLevel* pRunningLevel, U32 port);
AVL6381_ErrorCode AutoLockChannel_6381(U32 port);
AVL6381_ErrorCode GetMode_6381(U8* pucActiveMode, U32 port);
AVL6381_ErrorCode TunerI2C_Initialize_6381(U32 port);
AVL6381_ErrorCode SetSleepClock_6381(U32 port);
AVL6381_ErrorCode DigitalCoreReset_6381(U32 port);
AVL6381_ErrorCode EnableSerialSlowRate(U32 port);
AVL6381_ErrorCode DisableSerialSlowRate(U32 port);
AVL6381_ErrorCode GetVersion_6381(AVL6381_VerInfo* pVerInfo, U32 port);
// A caller-supplied image (size bytes) for the port's next boots in place of the built-in ones.
AVL6381_ErrorCode ResetFwData_6381(const U8* pInitialData, U32 uiSize, U32 port);
AVL6381_ErrorCode SetGPIODir_6381(AVL6381_PIN_NUMBER ePinNumber, AVL6381_PIN_DIRECTION eDir, U32 port);
AVL6381_ErrorCode SetGPIOVal_6381(AVL6381_PIN_NUMBER ePinNumber, AVL6381_PIN_VALUE eVal, U32 port);
AVL6381_ErrorCode GetGPIOVal_6381(AVL6381_PIN_NUMBER ePinNumber, AVL6381_PIN_VALUE* peVal, U32 port);

// Mode dispatchers
AVL6381_ErrorCode InitADC_6381(U32 port);
// The offset is signed, since the carrier may lie on either side of the nominal frequency. Stored
// in a U32, -50,000 Hz would read as 4,294,917,296.
AVL6381_ErrorCode GetCarrierFreqOffset_6381(S32* piFreqOffsetHz, U32 port);
AVL6381_ErrorCode GetSpectrumInversion_6381(AVL6381_SpectrumInversion* pSpectrumInversion, U32 port);
// The caller provides the buffer, and nothing in the call except puiSize speaks of its length.
AVL6381_ErrorCode GetScatterData_6381(U32* puiIQ_Data, U16* puiSize, U32 port);
// Its counterpart among the receiver functions is DTMB_SetSpectrumPola_6381; the DVB-C group
// declares only the reading side, DVBC_GetSpectrumInversion_6381.
AVL6381_ErrorCode SetSpectrumPola_6381(AVL6381_SpectrumInversion enumSpectrumPola, U32 port);

// 64-bit helpers
void ZTAdd32To64(AVL6381_uint64* pSum, U32 uiAddend);
void ZTAddScaled32To64(AVL6381_uint64* pDst, U32 a);
// Cannot overflow: the largest product, (2^32 - 1)^2, is still below 2^64.
void ZTMultiply32(AVL6381_uint64* pDst, U32 m1, U32 m2);
// The largest magnitude is 2^31 * 2^15 = 2^46, too big for 32 bits but well inside the result.
void Multiply32By16(AVL6381_int64* pY, S32 a, S16 b);
// x / y: 0 when y is 0 or the quotient does not fit in 32 bits.
U32 ZTDivide64(AVL6381_uint64 y, AVL6381_uint64 x);
U32 GreaterThanOrEqual64(AVL6381_uint64 a, AVL6381_uint64 b);
// The operands are unsigned and cannot hold a negative difference, so check with
// GreaterThanOrEqual64 first when b may be the larger.
void Subtract64(AVL6381_uint64* pA, AVL6381_uint64 b);

// ---------------------------------------------------------------- DTMB
AVL6381_ErrorCode DTMB_InitRx_6381(U32 port);
AVL6381_ErrorCode DTMB_InitADC_6381(U32 port);
AVL6381_ErrorCode DTMB_AutoLockChannel_6381(U32 port);
AVL6381_ErrorCode DTMB_Halt_6381(U32 port);
AVL6381_ErrorCode DTMB_GetRunningLevel_6381(AVL6381_RunningLevel* pRunningLevel, U32 port);
AVL6381_ErrorCode DTMB_GetLockStatus_6381(U32* puiLockStatus, U32 port);
AVL6381_ErrorCode DTMB_NoSignalDetection_6381(U32* puiNoSignal, U32 port);
AVL6381_ErrorCode DTMB_GetSNR_6381(U32* puiSNR_db, U32 port);
AVL6381_ErrorCode DTMB_GetSignalLevel_6381(U32* puiSignalLevel, U32 port);
AVL6381_ErrorCode DTMB_GetSignalQuality_6381(U32* puiQuality, S32 iNormalization_Factor, U32 port);
AVL6381_ErrorCode DTMB_GetSignalInfo_6381(AVL_DTMB_SignalInfo* pSignalInfo, U32 port);
AVL6381_ErrorCode DTMB_GetCarrierFreqOffset_6381(S32* piFreqOffsetHz, U32 port);
AVL6381_ErrorCode DTMB_GetSpectrumInversion_6381(AVL6381_SpectrumInversion* pSpectrumInversion, U32 port);
AVL6381_ErrorCode DTMB_SetSpectrumPola_6381(AVL6381_SpectrumInversion enumSpectrumPola, U32 port);
AVL6381_ErrorCode DTMB_GetScatterData_6381(U32* puiIQ_Data, U16* puiSize, U32 port);
AVL6381_ErrorCode DTMB_SetSymbolRate_6381(U32 uiSymbolRateHz, U32 port);

// ---------------------------------------------------------------- DVB-C
AVL6381_ErrorCode DVBC_InitRx_6381(U32 port);
AVL6381_ErrorCode DVBC_InitADC_6381(U32 port);
AVL6381_ErrorCode DVBC_AutoLockChannel_6381(U32 port);
AVL6381_ErrorCode DVBC_SetSymbolRate_6381(U32 uiSymbolRateHz, U32 port);
AVL6381_ErrorCode DVBC_Halt_6381(U32 port);
AVL6381_ErrorCode DVBC_GetRunningLevel_6381(AVL6381_RunningLevel* pRunningLevel, U32 port);
AVL6381_ErrorCode DVBC_GetLockStatus_6381(U32* puiLockStatus, U32 port);
AVL6381_ErrorCode DVBC_NoSignalDetection_6381(U32* puiNoSignal, U32 port);
AVL6381_ErrorCode DVBC_GetSNR_6381(U32* puiSNR_db, U32 port);
AVL6381_ErrorCode DVBC_GetSignalLevel_6381(U32* puiSignalLevel, U32 port);
AVL6381_ErrorCode DVBC_GetSignalQuality_6381(U32* puiQuality, S32 iNormalization_Factor, U32 port);
AVL6381_ErrorCode DVBC_GetSignalInfo_6381(AVL_DVBC_SignalInfo* pSignalInfo, U32 port);
AVL6381_ErrorCode DVBC_GetCarrierFreqOffset_6381(S32* piFreqOffsetHz, U32 port);
AVL6381_ErrorCode DVBC_GetSpectrumInversion_6381(AVL6381_SpectrumInversion* pSpectrumInversion, U32 port);
// Reed-Solomon decoding in DVB-C repairs up to 8 wrong bytes per 204-byte packet. This rate can
// therefore climb while the decoded stream is still free of errors, which makes it an early sign
// of a failing signal.
AVL6381_ErrorCode DVBC_GetBER_BeforeRS_6381(U32* puiBER_BeforeRS_x10e9, U32 port);
AVL6381_ErrorCode DVBC_GetScatterData_6381(U32* puiIQ_Data, U16* puiSize, U32 port);

// ---------------------------------------------------------------- TS output
#define AVL6381_TS_SETTER_PAIR(name, type)                      \
  AVL6381_ErrorCode DTMB_##name##_6381(type value, U32 port); \
  AVL6381_ErrorCode DVBC_##name##_6381(type value, U32 port);
// Declares DTMB_SetMpegPacketLen_6381 and DVBC_SetMpegPacketLen_6381. The pasted names do not
// appear in full here, so a text search for them misses these declarations. The macro supplies the
// semicolons itself.
AVL6381_TS_SETTER_PAIR(SetMpegPacketLen, AVL6381_MPEG_Packet_Len)
AVL6381_TS_SETTER_PAIR(SetMpegSerialPin, AVL6381_MPEG_SerialDataPin)
AVL6381_TS_SETTER_PAIR(SetMpegSerialOrder, AVL6381_MPEG_SERIAL_ORDER)
AVL6381_TS_SETTER_PAIR(SetMpegParallelOrder, AVL6381_MPEG_PARALLEL_ORDER)
AVL6381_TS_SETTER_PAIR(SetMpegSerialSyncPulse, AVL6381_MPEG_SERIAL_SYNC)
AVL6381_TS_SETTER_PAIR(SetMpegParallelPhase, AVL6381_MPEG_PARALLEL_PHASE)
AVL6381_TS_SETTER_PAIR(SetMpegErrorBit, AVL6381_MPEG_ErrorBit)
AVL6381_TS_SETTER_PAIR(SetMpegErrorPola, AVL6381_MPEG_ErrorBitPola)
AVL6381_TS_SETTER_PAIR(SetMpegValidPola, AVL6381_MPEG_ValidPola)
AVL6381_TS_SETTER_PAIR(SetAGCPola, AVL6381_AGCPola)
AVL6381_TS_SETTER_PAIR(EnableMpegContinuousMode, U32)
#undef AVL6381_TS_SETTER_PAIR
AVL6381_ErrorCode DTMB_SetMpegMode_6381(U32 port);
// Takes no mode, so the choice has to be in the port's state (m_MPEG_Info) before the call.
AVL6381_ErrorCode DVBC_SetMpegMode_6381(U32 port);
// Written out by hand because the macro above gives its functions a value parameter, which
// switching off does not need.
AVL6381_ErrorCode DTMB_DisableMpegContinuousMode_6381(U32 port);
AVL6381_ErrorCode DVBC_DisableMpegContinuousMode_6381(U32 port);

AVL6381_ErrorCode SetMpegMode_6381(U32 port);
AVL6381_ErrorCode SetMpegSerialPin_6381(AVL6381_MPEG_SerialDataPin value, U32 port);
AVL6381_ErrorCode SetMpegSerialOrder_6381(AVL6381_MPEG_SERIAL_ORDER value, U32 port);
AVL6381_ErrorCode SetMpegParalleOrder_6381(AVL6381_MPEG_PARALLEL_ORDER value, U32 port);
AVL6381_ErrorCode SetMpegSerialSyncPulse_6381(AVL6381_MPEG_SERIAL_SYNC value, U32 port);
AVL6381_ErrorCode SetMpegParallelPhase_6381(AVL6381_MPEG_PARALLEL_PHASE value, U32 port);
AVL6381_ErrorCode SetMpegErrorBit_6381(AVL6381_MPEG_ErrorBit value, U32 port);
AVL6381_ErrorCode SetMpegErrorPola_6381(AVL6381_MPEG_ErrorBitPola value, U32 port);
AVL6381_ErrorCode SetMpegValidPola_6381(AVL6381_MPEG_ValidPola value, U32 port);
AVL6381_ErrorCode SetAGCPola_6381(AVL6381_AGCPola value, U32 port);
AVL6381_ErrorCode SetMpegPacketLen_6381(AVL6381_MPEG_Packet_Len value, U32 port);
AVL6381_ErrorCode EnableMpegContinuousMode_6381(U32 uiByteClockFreq_Hz, U32 port);
AVL6381_ErrorCode DisableMpegContinuousMode_6381(U32 port);
AVL6381_ErrorCode EnableMpegOutput_6381(U32 port);
AVL6381_ErrorCode DisableMpegOutput_6381(U32 port);
AVL6381_ErrorCode EnableAGC_6381(U32 port);
AVL6381_ErrorCode DisableAGC_6381(U32 port);

// ---------------------------------------------------------------- error statistics
AVL6381_ErrorCode InitErrorStat_6381(U32 port);
AVL6381_ErrorCode ResetErrorStat_6381(U32 port);
AVL6381_ErrorCode ResetPER_6381(U32 port);
AVL6381_ErrorCode ResetBER_6381(U32 port);
AVL6381_ErrorCode GetBER_6381(U32* puiBER_x10e9, AVL6381_BER_Type eBERType, U32 port);
// Packet and bit error rates are not interchangeable: one wrong bit in 1,000 packets of 188 bytes
// is a packet rate of 1/1,000 but a bit rate of 1/1,504,000.
AVL6381_ErrorCode AVL6381_GetPER(U32* puiPER_x10e9, U32 port);

// ---------------------------------------------------------------- public operations
AVL6381_ErrorCode AVL6381_Initialize(U16 usDemodI2CAddr, const AVL6381_Para* pPara, U32 port);
// Mode first, port last, and both are integers. AVL6381_SetMode(AVL_DEMOD_MODE_DVBC, 2) puts port
// 2 into DVB-C; swapped, it would ask for mode 2, unknown, on port 1.
AVL6381_ErrorCode AVL6381_SetMode(U8 ucMode, U32 port);
// The error code does not tell whether a signal was locked; ask AVL6381_GetLockStatus for that.
AVL6381_ErrorCode AVL6381_AutoLock(U32 port);
AVL6381_ErrorCode AVL6381_DTMBManualLock(const AVL_DTMB_ManualLockInfo* pInfo, U32 port);
// The rate is in symbols per second, so 6875 kBd is passed as 6875000.
AVL6381_ErrorCode AVL6381_DVBCManualLock(U32 uiSymbolRateHz, AVL_DVBC_QAMMode eQAMMode, U32 port);
// The lock state arrives through puiLockStatus. AVL6381_EC_OK says that the query worked, not that
// the chip is locked.
AVL6381_ErrorCode AVL6381_GetLockStatus(U32* puiLockStatus, U32 port);
AVL6381_ErrorCode AVL6381_NoSignalDetection(U32* puiNoSignal, U32 port);
AVL6381_ErrorCode AVL6381_GetSNR(U32* puiSNR_db, U32 port);
AVL6381_ErrorCode AVL6381_GetSSI(U32* puiSignalStrength, U32 port);
AVL6381_ErrorCode AVL6381_GetSQI(U32* puiSignalQuality, U32 port);
// Take an AVL6381_PortGuard first and keep it until after AVL6381_I2CBypassOff. The lock inside a
// single operation ends with that operation, so without the guard another thread could reach the
// port between two tuner accesses.
AVL6381_ErrorCode AVL6381_I2CBypassOn(U32 port);
// Call this on error paths too. The guard stores just the mutex, not the port, so leaving its
// scope does not end the bypass.
AVL6381_ErrorCode AVL6381_I2CBypassOff(U32 port);
// The port comes first here and in the tuner calls, but last in the other public operations. The
// arguments are integers, so a wrong order compiles silently.
AVL6381_ErrorCode AVL6381_GetChipID(U32 port, U16 usDemodI2CAddr, U32* puiChipID);
AVL6381_ErrorCode AVL6381_Sleep(U32 port);
AVL6381_ErrorCode AVL6381_Wakeup(U32 port);
AVL6381_ErrorCode AVL6381_TunerRead(U32 port, U8 ucTunerAddr, const U8* pucRegAddr, U8 ucRegAddrCount, U8* pucBuff,
                                    U16 usSize);
// There is no register parameter as in AVL6381_TunerRead, so register address bytes go at the head
// of pucBuff and count in usSize: one data byte for an 8-bit register makes 2.
AVL6381_ErrorCode AVL6381_TunerWrite(U32 port, U8 ucTunerAddr, const U8* pucBuff, U16 usSize);

// Test hook: every port's state back to program start (zeroed chip state, initial TS settings).
void AVL6381_ResetForTest(void);
