/*
 * Carries out the receiver board's operations as short sequences of FPGA register accesses.
 * FPGA_Init maps the registers and must come before the rest. The running type from the tuner
 * module decides the reset bits and the port count, while that module in turn reads the board
 * coding and refreshes the count here. Several sequences select something in one register and use
 * it through another, so interleaved callers would disturb each other.
 */
#include "board/Driver/FPGA/fpga_rx.h"

#include "Driver/FPGA/reg.h"
#include "Tuner/tuner_type.h"
#include "hal/clock.h"

// Number of tuner ports, 4 or 8, recomputed by FPGA_CheckPortNumber.
U8 u8PortNum = 4;

namespace {

bool IsFtaCard() { return Tuner_GetTunerType() == TUNER_S2_FTA; }

// Reset bit of a tuner port; 0 when the port has none.
U32 TunerResetBit(U32 port) {
  // The free-to-air card numbers its bits backwards within each group of four: ports 0 to 3 use 8,
  // 4, 2, 1 and ports 4 to 7 use 128, 64, 32, 16.
  if (IsFtaCard()) {
    if (port < 4) return 8u >> port;
    if (port < 8) return 128u >> (port - 4);
    return 0;
  }
  // Shifting a 32-bit value by 32 or more is undefined, hence the limit.
  return port < 32 ? 1u << port : 0u;
}

// Selects the stream and reads one of its rates.
void StreamRate(U32 streamId, U32 rateReg, U32* rate) {
  REG_Write(STR_MMNT_TIMER, CNT_135_M);
  // The stream must be selected before its rate is read; another selection in between would yield
  // the wrong stream's rate.
  REG_Write(STR_MMNT_ADDR1, streamId);
  U32 packets = 0;
  REG_Read(rateReg, &packets);
  // 1000 packets give 1,504,000 bit/s; the 32-bit product wraps above about 4.29 Gbit/s.
  if (rate != nullptr) *rate = packets * TS_PACKET_BITS;
}

void ReadTo(U32 reg, U32* value) {
  // A null pointer skips the register access altogether.
  if (value != nullptr) REG_Read(reg, value);
}

}  // namespace

void FPGA_Init(void) {
  FPGA_REG_Map();
  // While the card tuner type is still unknown this gives 4; Tuner_checkType repeats the call once
  // the type is set.
  FPGA_CheckPortNumber();
  FPGA_setFTARxBoardSubLED(1);
}

U32 FPGA_GetTunerType(void) {
  U32 value = 0;
  REG_Read(TUNER_TYPE_REG, &value);
  return value;
}

void FPGA_CheckPortNumber(void) {
  u8PortNum = 4;
  if (IsFtaCard()) {
    U32 number = 0;
    REG_Read(TUNER_NUMBER_REG, &number);
    if (number < 4) u8PortNum = 8;
  }
}

U8 FPGA_GetPortNumber(void) { return u8PortNum; }

// Pulses the port's bit high, low, high and leaves it high, blocking for about 700 ms. The value
// read at the start is reused in all three writes, so a change made to another port's bit
// meanwhile would be undone. A port without a bit rewrites the old value but still waits.
void FPGA_SetTunerReset(U32 port) {
  U32 v = 0;
  REG_Read(TUNER_RESET_REG, &v);
  const U32 b = TunerResetBit(port);
  REG_Write(TUNER_RESET_REG, v | b);
  hal::sleep_ms(FPGA_TUNER_RESET_HIGH_MS);
  REG_Write(TUNER_RESET_REG, v & ~b);
  hal::sleep_ms(FPGA_TUNER_RESET_LOW_MS);
  REG_Write(TUNER_RESET_REG, v | b);
}

void FPGA_setTsipAddr(U32 address) { REG_Write(TSIP_IP_ADDR, address); }

void FPGA_GetMacAddr(U8* mac) {
  if (mac == nullptr) return;
  U32 high = 0, low = 0;
  REG_Read(TSIP_MAC_ADDH, &high);
  REG_Read(TSIP_MAC_ADDL, &low);
  // Each register carries three bytes in its low 24 bits, highest first; bits 24-31 are dropped.
  mac[0] = static_cast<U8>(high >> 16);
  mac[1] = static_cast<U8>(high >> 8);
  mac[2] = static_cast<U8>(high);
  mac[3] = static_cast<U8>(low >> 16);
  mac[4] = static_cast<U8>(low >> 8);
  mac[5] = static_cast<U8>(low);
}

void FPGA_readCiInterrupt(U32* status) { ReadTo(CI_INT, status); }
void FPGA_checkCiRegister(U32* status) { ReadTo(CI_CDD, status); }

void FPGA_setCiPower(U32 slot, U32 on) {
  if (slot > 1 || on > 1) return;
  U32 v = 0;
  REG_Read(CI_POW, &v);
  // Only this slot's bit changes: turning slot 1 on with slot 0 already powered takes the register
  // from 1 to 3.
  v = on == CI_POW_ON ? (v | (1u << slot)) : (v & ~(1u << slot));
  REG_Write(CI_POW, v);
}

// Pulses the slot's bit high, then leaves it low, the opposite resting level to the tuner reset.
void FPGA_CiReset(U32 slot) {
  U32 v = 0;
  REG_Read(CI_RST, &v);
  const U32 bit = slot < 32 ? 1u << slot : 0u;
  REG_Write(CI_RST, v | bit);
  hal::sleep_us(FPGA_CI_RESET_HIGH_US);
  REG_Write(CI_RST, v & ~bit);
  hal::sleep_us(FPGA_CI_RESET_LOW_US);
}

U32 FPGA_setCiSelect(U32 slot) {
  if (slot > 1) return slot;
  // One bit per slot: slot 0 writes 1, slot 1 writes 2, which deselects the other slot.
  REG_Write(CI_SEL, 1u << slot);
  return 0;
}

void FPGA_clearCiSelect(void) { REG_Write(CI_SEL, 0); }

// Sets the command only; FPGA_CiReadEnable starts the read separately, whereas FPGA_CiWriteEnable
// does both steps.
U32 FPGA_CiReadCmd(U32 command) {
  if (command != IO_READ && command != MEM_READ) return command;
  REG_Write(CI_CMD, command);
  return 0;
}

void FPGA_CiReadEnable(void) { REG_Write(CI_RDEN, 1); }

void FPGA_CiReadDisable(void) {
  REG_Write(CI_CMD, 0);
  REG_Write(CI_RDEN, 0);
}

U32 FPGA_CiWriteEnable(U32 command) {
  if (command != IO_WRITE && command != MEM_WRITE) return command;
  // The command is in place before the enable rises.
  REG_Write(CI_CMD, command);
  REG_Write(CI_WREN, 1);
  return 0;
}

void FPGA_CiWriteDisable(void) {
  REG_Write(CI_CMD, 0);
  REG_Write(CI_WREN, 0);
}

void FPGA_CiWriteAddr(U32 address) { REG_Write(CI_ADDR, address); }

void FPGA_CiWrite(U32 address, U32 data) {
  REG_Write(CI_ADDR, address);
  REG_Write(CI_DATA, data);
}

void FPGA_CiRead(U32* data) { ReadTo(CI_RDBK, data); }
void FPGA_setCiClk(U32 value) { REG_Write(CI_CLK_PAR, value); }
void FPGA_getCiClk(U32* value) { ReadTo(CI_CLK_PAR, value); }

// The register works inversely to the name: 0 is On, 1 is Off.
void FPGA_setCAM0bypassOn(void) { REG_Write(CI0_BYPASS, 0); }
void FPGA_setCAM0bypassOff(void) { REG_Write(CI0_BYPASS, 1); }
void FPGA_setCAM1bypassOn(void) { REG_Write(CI1_BYPASS, 0); }
void FPGA_setCAM1bypassOff(void) { REG_Write(CI1_BYPASS, 1); }
void FPGA_setCI0Sid(U32 id) { REG_Write(CI0_SID_SEL, id); }
void FPGA_setCI1Sid(U32 id) { REG_Write(CI1_SID_SEL, id); }

// Makes a getter and a setter per path for one detector. The A and B blocks are eight registers
// apart, so detector 3 uses 0x315 and 0x31D, and an index of 8 would run from block A into block
// B.
#define FPGA_PID_DETECT_DEFINE(i)                                                                   \
  void FPGA_getCiPidDetect##i##_A(U32* value) { ReadTo(CI_PID_DETECT0_A + (i), value); }           \
  void FPGA_setCiPidDetect##i##_A(const U32* value) {                                               \
    if (value != nullptr) REG_Write(CI_PID_DETECT0_A + (i), *value);                                \
  }                                                                                                 \
  void FPGA_getCiPidDetect##i##_B(U32* value) { ReadTo(CI_PID_DETECT0_B + (i), value); }           \
  void FPGA_setCiPidDetect##i##_B(const U32* value) {                                               \
    if (value != nullptr) REG_Write(CI_PID_DETECT0_B + (i), *value);                                \
  }
FPGA_PID_DETECT_DEFINE(0)
FPGA_PID_DETECT_DEFINE(1)
FPGA_PID_DETECT_DEFINE(2)
FPGA_PID_DETECT_DEFINE(3)
FPGA_PID_DETECT_DEFINE(4)
FPGA_PID_DETECT_DEFINE(5)
FPGA_PID_DETECT_DEFINE(6)
FPGA_PID_DETECT_DEFINE(7)
#undef FPGA_PID_DETECT_DEFINE

void FPGA_getCiPesStatus_A(U32* value) { ReadTo(CI0_PES_STS, value); }
void FPGA_getCiPesStatus_B(U32* value) { ReadTo(CI1_PES_STS, value); }

// Port 2 reads stream 0xFE here; on the free-to-air variants below, port 5 reads 0xFD.
void FPGA_getTunerTotalBitRate(U32 port, U32* rate) { StreamRate(TUNER_TS_INDEX + port, STR_MMNT_TOTLR, rate); }
void FPGA_getTunerEffectBitRate(U32 port, U32* rate) { StreamRate(TUNER_TS_INDEX + port, STR_MMNT_EFFER, rate); }
void FPGA_getFTATunerTotalBitRate(U32 port, U32* rate) {
  StreamRate(TUNER_TS_INDEX_FTA + port, STR_MMNT_TOTLR, rate);
}
void FPGA_getFTATunerEffectBitRate(U32 port, U32* rate) {
  StreamRate(TUNER_TS_INDEX_FTA + port, STR_MMNT_EFFER, rate);
}

U32 FPGA_GetPIDBitRate(U32 pid) {
  // Selects the PID for the read that follows; unlike StreamRate, this leaves STR_MMNT_TIMER
  // untouched.
  REG_Write(STR_MMNT_ADDR0, pid & 0xFFFFu);
  U32 packets = 0;
  REG_Read(STR_MMNT_PID_RATE, &packets);
  return packets * TS_PACKET_BITS;
}

U32 FPGA_SendSIPacket2Logic(const U32* words, U32 count) {
  if (words == nullptr) return 0;
  for (U32 i = 0; i < count; ++i) {
    REG_Write_Without_Delay(PSI_CPU_ADDR, i);
    REG_Write_Without_Delay(PSI_CPU_DATA, words[i]);
    // Address and data are set first, then a low-high-low pulse on the write enable follows for
    // each word.
    REG_Write_Without_Delay(PSI_CPU_WREN, 0);
    REG_Write_Without_Delay(PSI_CPU_WREN, 1);
    REG_Write_Without_Delay(PSI_CPU_WREN, 0);
  }
  // One pulse after the last word closes the unit; with a count of 0 this pulse is still sent.
  REG_Write_Without_Delay(PSI_CPU_OVER, 0);
  REG_Write_Without_Delay(PSI_CPU_OVER, 1);
  REG_Write_Without_Delay(PSI_CPU_OVER, 0);
  return 0;
}
