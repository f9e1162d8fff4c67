// TS output and AGC pin settings of the AVL6381 driver: per-port remembered settings, the
// setters that remember and apply in the current mode, and the per-standard register setters.
#include "Tuner/DVBC/AVL6381/avl6381_internal.h"

using namespace avl6381;

// Controls how the transport stream and AGC pins behave, with one register address for DTMB and
// another for DVB-C behind each setting. A mode-independent setter takes the port's guard, stores
// the value where the setting has a per-port array, and forwards to the DTMB_ or DVBC_ function
// that matches the chip's current mode. Those functions take the guard again, so the port's lock
// has to allow re-entry by the thread that holds it. Calling a DTMB_ or DVBC_ function directly
// writes the chip but leaves the remembered values as they were. The output and AGC switches use
// registers common to both modes.
AVL6381_MPEG_SerialDataPin geAVL6381SerialPin[AVL6381_PORT_NUM];
AVL6381_MPEG_SERIAL_ORDER geAVL6381SerialOrder[AVL6381_PORT_NUM];
AVL6381_MPEG_PARALLEL_ORDER geAVL6381ParallelOrder[AVL6381_PORT_NUM];
// Listed explicitly because the neighbouring arrays have no initialiser and so start at the
// enumerator with value 0.
AVL6381_MPEG_SERIAL_SYNC geAVL6381SerialSync[AVL6381_PORT_NUM] = {
    AVL6381_MPEG_SERIAL_SYNC_1_PULSE, AVL6381_MPEG_SERIAL_SYNC_1_PULSE, AVL6381_MPEG_SERIAL_SYNC_1_PULSE,
    AVL6381_MPEG_SERIAL_SYNC_1_PULSE};
AVL6381_MPEG_ErrorBit geAVL6381ErrorBit[AVL6381_PORT_NUM];
AVL6381_MPEG_ErrorBitPola geAVL6381ErrorPola[AVL6381_PORT_NUM];
AVL6381_MPEG_ValidPola geAVL6381ValidPola[AVL6381_PORT_NUM];
AVL6381_MPEG_Packet_Len geAVL6381PacketLen[AVL6381_PORT_NUM];
AVL6381_AGCPola geAVL6381AGCPola[AVL6381_PORT_NUM];
// The two standards keep separate rates, so a rate set in DTMB mode does not replace the one
// remembered for DVB-C.
U32 guiDTMBSerialMPEGContinuousHz[AVL6381_PORT_NUM] = {42500000, 42500000, 42500000, 42500000};
U32 guiDVBCSerialMPEGContinuousHz[AVL6381_PORT_NUM] = {85000000, 85000000, 85000000, 85000000};
U32 guiParallelMPEGContinuousHz[AVL6381_PORT_NUM] = {8500000, 85000000, 8500000, 85000000};
// Inverted flags: 0 means enabled, so zero-initialised ports count as having output and AGC on.
U8 gucDisableMPEGOutput[AVL6381_PORT_NUM];
U8 gucDisableAGC[AVL6381_PORT_NUM];

namespace {

// Registers of one setting: DTMB, DVB-C.
struct Regs {
  U32 dtmb, dvbc;
};
constexpr Regs kPosedge{0x352, 0x56E};
constexpr Regs kSerial{0x353, 0x56F};
constexpr Regs kPacketLen{0x357, 0x573};
constexpr Regs kSerialPin{0x351, 0x56D};
// One register serves both the serial and the parallel bit order, so whichever order setter runs
// last wins.
constexpr Regs kSeq{0x350, 0x56C};
constexpr Regs kSyncPulse{0x4E6, 0x74E};
constexpr Regs kClkPhase{0x4E0, 0x748};
constexpr Regs kErrorBit{0x378, 0x578};
constexpr Regs kErrorPol{0x354, 0x570};
constexpr Regs kValidInv{0x4E7, 0x74F};
constexpr Regs kIfAgcPol{0x30B, 0x59F};
// The width matters: the DTMB byte at 0x38B sits directly before the numerator at 0x38C, so a
// 16-bit write would spill into it. In DVB-C the two bytes from 0x5EE end just before 0x5F0.
constexpr Regs kContEnable{0x38B, 0x5EE};  // 8-bit in DTMB, 16-bit in DVB-C
// The rate is given to the chip as a fraction of two 32-bit registers, with separate pairs for
// parallel and serial output.
constexpr Regs kParaNum{0x38C, 0x5F0};
constexpr Regs kParaDen{0x390, 0x5F4};
constexpr Regs kSeriNum{0x394, 0x5F8};
constexpr Regs kSeriDen{0x398, 0x5FC};
constexpr Regs kFecClk{0x384, 0x5A8};

AVL6381_ErrorCode MpegMode(U32 port, bool dvbc) {
  const AVL6381_MPEGConfig& m = gsAVL6381Chip[port].m_MPEG_Info;
  // Takes the settings from the port's stored configuration, so a change there reaches the chip
  // only when this runs.
  AVL6381_ErrorCode r = Wr8(port, dvbc ? kPosedge.dvbc : kPosedge.dtmb, static_cast<U8>(m.enumRisingFalling));
  // The second write is attempted even when the first failed; the OR carries an error from either.
  // Compare the result with AVL6381_EC_OK rather than with one particular error code.
  return r | Wr8(port, dvbc ? kSerial.dvbc : kSerial.dtmb, static_cast<U8>(m.enumSerialParallel));
}

AVL6381_ErrorCode EnableContinuous(U32 port, bool dvbc, U32 hz) {
  AVL6381_ErrorCode r = dvbc ? Wr16(port, kContEnable.dvbc, 1) : Wr8(port, kContEnable.dtmb, 1);
  U32 fec = 0;
  // The denominator is the clock value the chip itself reports, so it is read at each call rather
  // than kept as a constant.
  r |= Rd32(port, dvbc ? kFecClk.dvbc : kFecClk.dtmb, &fec);
  const bool serial = gsAVL6381Chip[port].m_MPEG_Info.enumSerialParallel == AVL6381_MPEG_SERIAL;
  // The stored output format picks the pair: serial DTMB uses 0x394 and 0x398, parallel DVB-C uses
  // 0x5F0 and 0x5F4. Change the format before calling this, or the rate goes to the other pair.
  const Regs num = serial ? kSeriNum : kParaNum, den = serial ? kSeriDen : kParaDen;
  // The requested rate over the chip's clock: the default serial DTMB rate puts 42500000 here and
  // the value read from 0x384 below it.
  r |= Wr32(port, dvbc ? num.dvbc : num.dtmb, hz);
  r |= Wr32(port, dvbc ? den.dvbc : den.dtmb, fec);
  return r;
}

}  // namespace

// Generates the DTMB_ and DVBC_ pair of one setting. The width is pasted into both the write
// function and the cast, so 8 gives Wr8 with U8; it must match the register's real size.
#define AVL6381_TS_SETTER(name, type, regs, width)                          \
  AVL6381_ErrorCode DTMB_##name##_6381(type value, U32 port) {              \
    AVL6381_GUARD(port);                                                    \
    return Wr##width(port, regs.dtmb, static_cast<U##width>(value));        \
  }                                                                         \
  AVL6381_ErrorCode DVBC_##name##_6381(type value, U32 port) {              \
    AVL6381_GUARD(port);                                                    \
    return Wr##width(port, regs.dvbc, static_cast<U##width>(value));        \
  }
AVL6381_TS_SETTER(SetMpegPacketLen, AVL6381_MPEG_Packet_Len, kPacketLen, 8)
AVL6381_TS_SETTER(SetMpegSerialPin, AVL6381_MPEG_SerialDataPin, kSerialPin, 8)
AVL6381_TS_SETTER(SetMpegSerialOrder, AVL6381_MPEG_SERIAL_ORDER, kSeq, 8)
AVL6381_TS_SETTER(SetMpegParallelOrder, AVL6381_MPEG_PARALLEL_ORDER, kSeq, 8)
AVL6381_TS_SETTER(SetMpegSerialSyncPulse, AVL6381_MPEG_SERIAL_SYNC, kSyncPulse, 8)
AVL6381_TS_SETTER(SetMpegParallelPhase, AVL6381_MPEG_PARALLEL_PHASE, kClkPhase, 32)
AVL6381_TS_SETTER(SetMpegErrorBit, AVL6381_MPEG_ErrorBit, kErrorBit, 8)
AVL6381_TS_SETTER(SetMpegErrorPola, AVL6381_MPEG_ErrorBitPola, kErrorPol, 8)
AVL6381_TS_SETTER(SetMpegValidPola, AVL6381_MPEG_ValidPola, kValidInv, 8)
AVL6381_TS_SETTER(SetAGCPola, AVL6381_AGCPola, kIfAgcPol, 8)
#undef AVL6381_TS_SETTER

AVL6381_ErrorCode DTMB_SetMpegMode_6381(U32 port) {
  // The guard also checks the port, so it must stay ahead of any use of port as an index.
  AVL6381_GUARD(port);
  return MpegMode(port, false);
}
AVL6381_ErrorCode DVBC_SetMpegMode_6381(U32 port) {
  AVL6381_GUARD(port);
  return MpegMode(port, true);
}
AVL6381_ErrorCode DTMB_EnableMpegContinuousMode_6381(U32 value, U32 port) {
  AVL6381_GUARD(port);
  return EnableContinuous(port, false, value);
}
AVL6381_ErrorCode DVBC_EnableMpegContinuousMode_6381(U32 value, U32 port) {
  AVL6381_GUARD(port);
  return EnableContinuous(port, true, value);
}
AVL6381_ErrorCode DTMB_DisableMpegContinuousMode_6381(U32 port) {
  AVL6381_GUARD(port);
  // Clears only the enable; the fraction registers keep their values, and enabling again rewrites
  // them.
  return Wr8(port, kContEnable.dtmb, 0);
}
AVL6381_ErrorCode DVBC_DisableMpegContinuousMode_6381(U32 port) {
  AVL6381_GUARD(port);
  // 16 bits wide here, matching the enable write in EnableContinuous.
  return Wr16(port, kContEnable.dvbc, 0);
}

// Mode-independent setters: remember, then apply in the current mode (nothing in another).
#define AVL6381_REMEMBERING_SETTER(name, type, store)                                  \
  AVL6381_ErrorCode name##_6381(type value, U32 port) {                                \
    AVL6381_GUARD(port);                                                               \
    store[port] = value;                                                               \
    if (Mode(port) == AVL_DEMOD_MODE_DTMB) return DTMB_##name##_6381(value, port);     \
    if (Mode(port) == AVL_DEMOD_MODE_DVBC) return DVBC_##name##_6381(value, port);     \
    return AVL6381_EC_OK;                                                              \
  }
// Each line pastes its name into the DTMB_ and DVBC_ calls, so the per-standard setter must carry
// exactly the same name. The value is stored before the write and stays stored if the write fails
// or the mode is neither standard.
AVL6381_REMEMBERING_SETTER(SetMpegSerialPin, AVL6381_MPEG_SerialDataPin, geAVL6381SerialPin)
AVL6381_REMEMBERING_SETTER(SetMpegSerialOrder, AVL6381_MPEG_SERIAL_ORDER, geAVL6381SerialOrder)
AVL6381_REMEMBERING_SETTER(SetMpegSerialSyncPulse, AVL6381_MPEG_SERIAL_SYNC, geAVL6381SerialSync)
AVL6381_REMEMBERING_SETTER(SetMpegErrorBit, AVL6381_MPEG_ErrorBit, geAVL6381ErrorBit)
AVL6381_REMEMBERING_SETTER(SetMpegErrorPola, AVL6381_MPEG_ErrorBitPola, geAVL6381ErrorPola)
AVL6381_REMEMBERING_SETTER(SetMpegValidPola, AVL6381_MPEG_ValidPola, geAVL6381ValidPola)
AVL6381_REMEMBERING_SETTER(SetAGCPola, AVL6381_AGCPola, geAVL6381AGCPola)
AVL6381_REMEMBERING_SETTER(SetMpegPacketLen, AVL6381_MPEG_Packet_Len, geAVL6381PacketLen)
#undef AVL6381_REMEMBERING_SETTER

AVL6381_ErrorCode SetMpegParalleOrder_6381(AVL6381_MPEG_PARALLEL_ORDER value, U32 port) {
  AVL6381_GUARD(port);
  // Written out by hand because this function's name is spelled differently from the per-standard
  // setters, so the macro's pasted calls would not match.
  geAVL6381ParallelOrder[port] = value;
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) return DTMB_SetMpegParallelOrder_6381(value, port);
  if (Mode(port) == AVL_DEMOD_MODE_DVBC) return DVBC_SetMpegParallelOrder_6381(value, port);
  return AVL6381_EC_OK;
}

AVL6381_ErrorCode SetMpegParallelPhase_6381(AVL6381_MPEG_PARALLEL_PHASE value, U32 port) {
  AVL6381_GUARD(port);
  // The phase is not stored: in a mode other than these two the value is dropped and the call
  // still returns OK.
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) return DTMB_SetMpegParallelPhase_6381(value, port);
  if (Mode(port) == AVL_DEMOD_MODE_DVBC) return DVBC_SetMpegParallelPhase_6381(value, port);
  return AVL6381_EC_OK;
}

AVL6381_ErrorCode SetMpegMode_6381(U32 port) {
  AVL6381_GUARD(port);
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) return DTMB_SetMpegMode_6381(port);
  if (Mode(port) == AVL_DEMOD_MODE_DVBC) return DVBC_SetMpegMode_6381(port);
  return AVL6381_EC_OK;
}

AVL6381_ErrorCode EnableMpegContinuousMode_6381(U32 uiByteClockFreq_Hz, U32 port) {
  AVL6381_GUARD(port);
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) {
    // Stored only in the entry of the current mode; outside both modes the requested rate is
    // neither stored nor written.
    guiDTMBSerialMPEGContinuousHz[port] = uiByteClockFreq_Hz;
    return DTMB_EnableMpegContinuousMode_6381(uiByteClockFreq_Hz, port);
  }
  if (Mode(port) == AVL_DEMOD_MODE_DVBC) {
    guiDVBCSerialMPEGContinuousHz[port] = uiByteClockFreq_Hz;
    return DVBC_EnableMpegContinuousMode_6381(uiByteClockFreq_Hz, port);
  }
  return AVL6381_EC_OK;
}

AVL6381_ErrorCode DisableMpegContinuousMode_6381(U32 port) {
  AVL6381_GUARD(port);
  // Recorded in the port's configuration first, whatever the mode, so the stored state says
  // disabled even when there is no register to write.
  gsAVL6381Chip[port].m_MPEG_Info.enumConti = AVL6381_MPEG_CONTINUOUS_DISABLE;
  if (Mode(port) == AVL_DEMOD_MODE_DTMB) return DTMB_DisableMpegContinuousMode_6381(port);
  if (Mode(port) == AVL_DEMOD_MODE_DVBC) return DVBC_DisableMpegContinuousMode_6381(port);
  return AVL6381_EC_OK;
}

AVL6381_ErrorCode EnableMpegOutput_6381(U32 port) {
  AVL6381_GUARD(port);
  // Flag and register move together: 0 goes with 0xFFF, which sets the low 12 bits, and 1 goes
  // with 0 in DisableMpegOutput_6381.
  gucDisableMPEGOutput[port] = 0;
  return Wr32(port, kMpegBusTriEnb, 0xFFF);
}
AVL6381_ErrorCode DisableMpegOutput_6381(U32 port) {
  AVL6381_GUARD(port);
  gucDisableMPEGOutput[port] = 1;
  return Wr32(port, kMpegBusTriEnb, 0);
}
AVL6381_ErrorCode EnableAGC_6381(U32 port) {
  AVL6381_GUARD(port);
  // The flag is set before the write, so it records the request and not whether the chip accepted
  // it.
  gucDisableAGC[port] = 0;
  return Wr32(port, kRfagcTriEnb, 1);
}
AVL6381_ErrorCode DisableAGC_6381(U32 port) {
  AVL6381_GUARD(port);
  gucDisableAGC[port] = 1;
  return Wr32(port, kRfagcTriEnb, 0);
}
