// Driver of the MaxLinear MxL608 silicon tuner in front of the AVL6882 (DVB-T/T2) and AVL6381
// (DVB-C/DTMB) demodulators. Two layers: the adapter (MxL608_Initialize, MxL608_Lock,
// MxL608_GetStatus) the front-end managers call with a port and its tuner record, and the
// register-level API that programs the tuner's 8-bit registers one at a time through the
// demodulator's tuner access (chosen by the card tuner type). Register 0x00 selects the page.
//
// The caller holds the demodulator's I2C bypass open around every call.
#pragma once
#include "Common/zt_types.h"

// Defines the types and calls shared by the front-end managers and the tuner's register code. A
// manager fills an AVL_Tuner record and passes it to the adapter, which translates it into the
// configuration structures below and hands those to the MxLWare608_API functions with a port and
// device address. Results come back as MXL608_STATUS at the register level and as 0 or 2 from the
// adapter. Initialisation has to precede tuning, because it sets the device address the other
// adapter calls use.
typedef enum {
  MXL608_SUCCESS = 0,
  MXL608_FAILED = 1,
  MXL608_BUSY = 2,
  MXL608_NULL_PTR = 3,
  MXL608_INVALID_PARAMETER = 4,
  MXL608_NOT_INITIALIZED = 5,
  MXL608_ALREADY_INITIALIZED = 6,
  MXL608_BUFFER_TOO_SMALL = 7,
  MXL608_NOT_SUPPORTED = 8,
  MXL608_TIMEOUT = 9,
} MXL608_STATUS;

// Also the size of mxlwareVer in the version record, so both change together.
#define MXL608_VERSION_SIZE 5
extern const U8 MxLWare608DrvVersion[MXL608_VERSION_SIZE];

#define MXL608_MAX_NUM_DEVICES 4
// One entry more than the device limit, five in all, so valid indexes run from 0 to 4.
extern void* MxL608_OEM_DataPtr[MXL608_MAX_NUM_DEVICES + 1];

// The two lock flags of MxLWare608_API_ReqTunerLockStatus arrive as U32 and are compared with
// these values.
enum { MXL608_UNLOCKED = 0, MXL608_LOCKED = 1 };

typedef enum { MXL608_XTAL_16MHz = 0, MXL608_XTAL_24MHz = 1 } MXL608_XTAL_FREQ_E;
// Values count up from 0 in the order listed, so 5 MHz is 6 and 44 MHz is 16. Inserting a name in
// the middle would shift all that follow.
typedef enum {
  MXL608_IF_3_65MHz = 0, MXL608_IF_4MHz, MXL608_IF_4_1MHz, MXL608_IF_4_15MHz, MXL608_IF_4_5MHz,
  MXL608_IF_4_57MHz, MXL608_IF_5MHz, MXL608_IF_5_38MHz, MXL608_IF_6MHz, MXL608_IF_6_28MHz,
  MXL608_IF_7_2MHz, MXL608_IF_8_25MHz, MXL608_IF_35_25MHz, MXL608_IF_36MHz, MXL608_IF_36_15MHz,
  MXL608_IF_36_65MHz, MXL608_IF_44MHz
} MXL608_IF_FREQ_E;
typedef enum { MXL608_AGC_SELF = 0, MXL608_AGC_EXTERNAL = 1 } MXL608_AGC_TYPE_E;
typedef enum {
  MXL608_DIG_DVB_C = 0, MXL608_DIG_ISDBT_ATSC = 1, MXL608_DIG_DVB_T_DTMB = 2, MXL608_DIG_J83B = 3
} MXL608_SIGNAL_MODE_E;
// Terrestrial values start at 32 and cable values at 0, each rising by one per MHz from 6:
// terrestrial 7 MHz is 33, cable 8 MHz is 2.
typedef enum {
  MXL608_CABLE_BW_6MHz = 0, MXL608_CABLE_BW_7MHz = 1, MXL608_CABLE_BW_8MHz = 2,
  MXL608_TERR_BW_6MHz = 32, MXL608_TERR_BW_7MHz = 33, MXL608_TERR_BW_8MHz = 34
} MXL608_BW_E;
typedef enum { MXL608_PWR_MODE_SLEEP = 0, MXL608_PWR_MODE_ACTIVE = 1, MXL608_PWR_MODE_STANDBY = 2 } MXL608_PWR_MODE_E;
typedef enum { MXL608_GPO_LOW = 0, MXL608_GPO_HIGH = 1, MXL608_GPO_AUTO_CTRL = 2 } MXL608_GPO_STATE_E;
typedef enum { MXL608_PLL_STATE_NORMAL = 0, MXL608_PLL_STATE_WRONG = 1, MXL608_PLL_STATE_NA = 2 } MXL608_PLL_STATE_E;

// Selections such as xtalFreqSel are plain U32, so the compiler does not check that a value
// belongs to the right enum.
typedef struct {
  U32 xtalFreqSel;
  U8 xtalCap;
  U8 clkOutEnable;
  U8 clkOutDiv;
  U8 clkOutExt;
  U8 singleSupply_3_3V;
  U8 XtalSharingMode;
} MXL608_XTAL_SET_CFG_T;

// ifOutFreq holds an MXL608_IF_FREQ_E value, not a frequency. The adapter sets manualFreqSet to 0
// and keeps the kHz field at the matching 5000.
typedef struct {
  U32 ifOutFreq;
  U8 manualFreqSet;
  U8 ifInversion;
  U8 gainLevel;
  U32 manualIFOutFreqInKHz;
} MXL608_IF_OUT_CFG_T;

typedef struct {
  U8 setPoint;
  U8 agcPolarityInverstion;
  U32 agcType;
} MXL608_AGC_CFG_T;

// The intermediate frequency is in kHz here, unlike ifOutFreq above: 5 MHz is 5000 in this
// structure and MXL608_IF_5MHz in the other.
typedef struct {
  U32 signalMode;
  U32 xtalFreqSel;
  U32 ifOutFreqinKHz;
  U8 ifOutGainLevel;
} MXL608_TUNER_MODE_CFG_T;

// Repeats the signal mode and crystal of the tuner mode structure; the adapter gives both
// structures the same values.
typedef struct {
  U32 freqInHz;
  U8 startTune;
  U32 bandWidth;
  U32 signalMode;
  U32 xtalFreqSel;
} MXL608_CHAN_TUNE_CFG_T;

typedef struct {
  U8 chipId;
  U8 chipVersion;
  U8 mxlwareVer[MXL608_VERSION_SIZE];
} MXL608_VER_INFO_T;

// One register change: an address, a mask and a data byte.
typedef struct {
  U8 regAddr;
  U8 mask;
  U8 data;
} MXL608_REG_CTRL_INFO_T;

// Pairs a channel frequency with the values for two registers, 0xEA and 0xEB.
typedef struct {
  U32 centerFreqHz;
  U8 reg_0xEA;
  U8 reg_0xEB;
} MXL608_CHAN_DEPENDENT_FREQ_TABLE_T;

// Declared without a length, so sizeof cannot be used on these tables outside the source that
// defines them.
extern const MXL608_REG_CTRL_INFO_T MxL608_OverwriteDefaults[];
extern const MXL608_REG_CTRL_INFO_T MxL608_DigitalDvbc[];
extern const MXL608_REG_CTRL_INFO_T MxL608_DigitalIsdbtAtsc[];
extern const MXL608_REG_CTRL_INFO_T MxL608_DigitalDvbt[];
extern const MXL608_CHAN_DEPENDENT_FREQ_TABLE_T MXL608_DIG_CABLE_FREQ_LUT[];
extern const MXL608_CHAN_DEPENDENT_FREQ_TABLE_T MXL608_DIG_TERR_FREQ_LUT[];
extern const U8 MxL608_SPUR_REGISTER[2];

// The tuner record in the MxL608 layout (one per port in each front-end manager).
namespace mxl608 {
// Fixed to U32 so that the field has a known size in the record.
enum AVL_TunerLockStatus : U32 { AVL6381_TUNER_UNLOCK = 0, AVL6381_TUNER_LOCKED = 1 };
// Declared ahead because the function types below take a pointer to the record that in turn holds
// them.
struct AVL_Tuner;
typedef U32 (*TunerFunc)(U32 port, AVL_Tuner* tuner);
typedef U32 (*TunerStrengthFunc)(U32 port, AVL_Tuner* tuner, S32* level);
// The adapter reads the address, frequency, bandwidth and mode from here and writes back only
// enumLockStatus. The managers call the adapter functions directly, not through the pointers at
// the end.
struct AVL_Tuner {
  U16 m_uiSlaveAddress;
  U16 m_uiI2C_BusClockSpeed_kHz;
  U32 m_uiFrequency_Hz;
  U32 uiIFHz;
  U32 uiBandwidthHz;  // channel bandwidth in MHz: 6, 7 or 8
  U32 enumAGCPola;
  AVL_TunerLockStatus enumLockStatus;
  U8 m_ucDTVMode;  // 1 cable, 0 terrestrial or DTMB
  U8 m_ucCrystal;
  U32 m_sStatus;
  void* m_pParameters;
  void* m_pAVL_Chip;
  TunerFunc m_pInitializeFunc;
  TunerFunc m_pGetLockStatusFunc;
  TunerFunc m_pLockFunc;
  TunerStrengthFunc m_pGetRFStrengthFunc;
};
}  // namespace mxl608

// ---------------------------------------------------------------- adapter (0 or 2)
U32 MxL608_Initialize(U32 port, mxl608::AVL_Tuner* pTuner);
// Returns 0 once the tuning commands are accepted; call MxL608_GetStatus afterwards to learn
// whether the tuner locked.
U32 MxL608_Lock(U32 port, mxl608::AVL_Tuner* pTuner);
U32 MxL608_GetStatus(U32 port, mxl608::AVL_Tuner* pTuner);  // 0 locked, 2 otherwise
// Whole dBm, cut toward zero from hundredths: a raw -5550 gives -55. The output is left unwritten
// when 2 is returned.
U32 MxL608_GetRFStrength(U32 port, mxl608::AVL_Tuner* pTuner, S32* piRFLevel_dBm);
U8 MxL608_DevId(void);  // the address the last initialisation took

// ---------------------------------------------------------------- register access
// MXL608_FAILED when the demodulator reported a failed transfer.
MXL608_STATUS MxLWare608_OEM_WriteRegister(U32 port, U8 devId, U8 regAddr, U8 regData);
// A null destination is refused with MXL608_INVALID_PARAMETER before any transfer.
MXL608_STATUS MxLWare608_OEM_ReadRegister(U32 port, U8 devId, U8 regAddr, U8* regDataPtr);
// Blocks the calling thread, which normally holds the port's lock and the open bypass at that
// point.
void MxLWare608_OEM_Sleep(U16 delayTimeInMs);

// ---------------------------------------------------------------- API
MXL608_STATUS MxLWare608_API_CfgDrvInit(U8 devId, void* oemDataPtr);
// Comes before the other configuration calls in MxL608_Initialize, as a reset discards earlier
// settings.
MXL608_STATUS MxLWare608_API_CfgDevSoftReset(U32 port, U8 devId);
MXL608_STATUS MxLWare608_API_CfgDevOverwriteDefaults(U32 port, U8 devId, U8 singleSupply_3_3V);
MXL608_STATUS MxLWare608_API_CfgDevXtal(U32 port, U8 devId, MXL608_XTAL_SET_CFG_T xtalCfg);
MXL608_STATUS MxLWare608_API_CfgDevPowerMode(U32 port, U8 devId, U32 powerMode, U8 enableLoopThrough,
                                             const U8* standbyLt);
MXL608_STATUS MxLWare608_API_CfgDevGPO(U32 port, U8 devId, U32 gpoState);
MXL608_STATUS MxLWare608_API_ReqDevVersionInfo(U32 port, U8 devId, MXL608_VER_INFO_T* mxlDevVerInfoPtr);
MXL608_STATUS MxLWare608_API_ReqDevGPOStatus(U32 port, U8 devId, U32* gpoStatusPtr);
MXL608_STATUS MxLWare608_API_ReqDevPllState(U32 port, U8 devId, U32* pllStatePtr);
MXL608_STATUS MxLWare608_API_CfgTunerMode(U32 port, U8 devId, MXL608_TUNER_MODE_CFG_T tunerModeCfg);
MXL608_STATUS MxLWare608_API_CfgTunerAGC(U32 port, U8 devId, MXL608_AGC_CFG_T agcCfg);
MXL608_STATUS MxLWare608_API_CfgTunerLoopThrough(U32 port, U8 devId, U8 loopThroughCtrl, const U8* gainArray,
                                                 const U8* attArray);
MXL608_STATUS MxLWare608_API_CfgTunerSouthAfricaLT(U32 port, U8 devId);
// Send the matching MxLWare608_API_CfgTunerMode first, as MxL608_Lock does.
MXL608_STATUS MxLWare608_API_CfgTunerChanTune(U32 port, U8 devId, MXL608_CHAN_TUNE_CFG_T chanTuneCfg);
MXL608_STATUS MxLWare608_API_CfgTunerIFOutParam(U32 port, U8 devId, MXL608_IF_OUT_CFG_T ifOutCfg);
MXL608_STATUS MxLWare608_API_ReqTunerAGCLock(U32 port, U8 devId, U32* agcLockStatusPtr);
// Both flags must equal MXL608_LOCKED for the tuner to count as locked, and they mean something
// only when the call returns MXL608_SUCCESS.
MXL608_STATUS MxLWare608_API_ReqTunerLockStatus(U32 port, U8 devId, U32* rfLockPtr, U32* refLockPtr);
// Signed hundredths of a dBm, which is why MxL608_GetRFStrength divides by 100.
MXL608_STATUS MxLWare608_API_ReqTunerRxPower(U32 port, U8 devId, S16* rxPwrPtr);

// ---------------------------------------------------------------- control
MXL608_STATUS MxL608_Ctrl_ProgramRegisters(U32 port, U8 devId, const MXL608_REG_CTRL_INFO_T* ctrlRegInfoPtr);
MXL608_STATUS MxL608_Ctrl_WriteRegField(U32 port, U8 devId, const MXL608_REG_CTRL_INFO_T* regInfoPtr);
// The table is the caller's choice, so it has to fit the signal type: one is declared for cable
// and one for terrestrial.
MXL608_STATUS Ctrl608_SetRfFreqLutTblReg(U32 port, U8 devId, U32 freqInHz,
                                         const MXL608_CHAN_DEPENDENT_FREQ_TABLE_T* freqLutPtr);
