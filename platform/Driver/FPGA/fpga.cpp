/*
 * Turns card-level operations into single register accesses through REG_Read and REG_Write. The
 * window must be mapped before any of them has an effect, which is why FPGA_Init maps it first.
 */
#include "Driver/FPGA/fpga.h"

#include "Driver/FPGA/fpga_msg.h"
#include "hal/clock.h"

#ifndef ZT_RXCARD_FPGA
void FPGA_Init(void) {
  REG_Map();
  FPGA_setFTARxBoardSubLED(1);
  REG_Write(STR_MMNT_TIMER, CNT_135_M);
}
#endif

U32 FPGA_GetLogicVersion(void) {
  U32 u32Value = 0;
  REG_Read(VER_NUM, &u32Value);
  // For example, 0x00021234 becomes 0x12340002.
  return (u32Value << 16) | (u32Value >> 16);
}

U32 FPGA_GetSlotID(void) {
  // A refused read leaves the variable alone, so this zero is what the caller then gets.
  U32 u32Slot = 0;
  REG_Read(REG_SLOT, &u32Slot);
  if (u32Slot > 15) {
    FPGA_MSG("ERROR", "FPGA", "\r\n", "FPGA Get Slot %d", static_cast<int>(u32Slot));
    // Every per-slot table has 17 rows: a slot beyond them is not passed on.
    if (u32Slot > FPGA_SLOT_MAX) return 0;
  }
  return u32Slot;
}

void FPGA_setIP0Filter(U32 u32Ip) { REG_Write(TSIP_FLT_IP0, u32Ip); }

void FPGA_SetMacAddr(const U8* pu8Mac) {
  if (pu8Mac == nullptr) return;
  // Each register takes three bytes, first byte highest: 1, 2, 3 become 0x010203.
  REG_Write(TSIP_MAC_ADDH, (U32{pu8Mac[0]} << 16) | (U32{pu8Mac[1]} << 8) | pu8Mac[2]);
  REG_Write(TSIP_MAC_ADDL, (U32{pu8Mac[3]} << 16) | (U32{pu8Mac[4]} << 8) | pu8Mac[5]);
}

void FPGA_setFTARxBoardSubLED(U32 u32State) {
  if (u32State < 1 || u32State > 3) {
    FPGA_MSG("ERROR", "FPGA", "\r\n", "FPGA_setFTARxBoardSubLED value error (value %d)", static_cast<int>(u32State));
    return;
  }
  REG_Write(REG_FTA_LED_SUB, u32State);
}

// Blocks the calling thread for 600 ms in all.
void FPGA_PhyReset(void) {
  REG_Write(PHY_RESET_N, 1);
  hal::sleep_ms(FPGA_PHY_RESET_PAUSE_MS);
  REG_Write(PHY_RESET_N, 0);
  hal::sleep_ms(FPGA_PHY_RESET_PAUSE_MS);
  REG_Write(PHY_RESET_N, 1);
  hal::sleep_ms(FPGA_PHY_RESET_PAUSE_MS);
}
