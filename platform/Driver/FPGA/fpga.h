// FPGA operations of the card platform: logic version, own slot, MAC and IP filter, PHY
// reset, the sub-board LED and the stream-monitor period.
#pragma once
#include "Common/zt_types.h"
#include "Driver/FPGA/reg.h"

#define VER_NUM 0x000
#define REG_SLOT 0x010
#define REG_FTA_LED_SUB 0x014
#define PHY_RESET_N 0x100
#define TSIP_MAC_ADDH 0x109
#define TSIP_MAC_ADDL 0x10A
#define TSIP_FLT_IP0 0x10D
#define STR_MMNT_TIMER 0x242
#define CNT_135_M 135000000u  // 135 MHz counts: one second

#define FPGA_SLOT_MAX 16u         // the backboard; 0..15 are cards
#define FPGA_PHY_RESET_PAUSE_MS 200u

#ifndef ZT_RXCARD_FPGA
// eitcard start-up: maps the window, sub-board LED 1, stream-monitor period of one second.
// (rxcard's FPGA_Init is the receiver board's own.)
void FPGA_Init(void);
#endif
// Register 0x000 with its 16-bit halves exchanged; 0 while the window is unmapped.
U32 FPGA_GetLogicVersion(void);
// The card's hardware slot. A value above 15 is logged; one above 16 fits no per-slot
// table and gives 0, as does an unmapped window.
U32 FPGA_GetSlotID(void);
void FPGA_setIP0Filter(U32 u32Ip);
void FPGA_SetMacAddr(const U8* pu8Mac);
// 1, 2 or 3; any other value is logged and writes nothing.
void FPGA_setFTARxBoardSubLED(U32 u32State);
// Reset pulse on the PHY: 1, 200 ms, 0, 200 ms, 1, 200 ms.
void FPGA_PhyReset(void);
