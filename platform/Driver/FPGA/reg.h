// FPGA register window: 65,536 32-bit registers, register n at byte 16n of a 1 MiB window
// at physical 0x83C00000. One mutex around every access. Accesses before the window is
// mapped, or to a number above 0xFFFF, are refused: nothing is read or written.
//
// The same source builds eitcard's layer and rxcard's (ZT_RXCARD_FPGA): rxcard's REG_Read
// and REG_Write pause 5 us after the access while still holding the mutex, and its
// messages go to standard output instead of the log.
#pragma once
#include <atomic>

#include "Common/zt_types.h"

#define REG_WINDOW_PHYS_ADDR 0x83C00000u
#define REG_WINDOW_SIZE 0x100000u
#define REG_STRIDE 16u
#define REG_NUM_MAX 0xFFFFu
#define REG_MARKER_REG 0x22u  // a write also leaves /zentor_data/<reg>_<value>

// Byte offset of register n in the window.
constexpr U32 REG_ByteOffset(U32 n) { return n * REG_STRIDE; }
static_assert(REG_ByteOffset(REG_NUM_MAX) + sizeof(U32) <= REG_WINDOW_SIZE, "last register inside the window");
static_assert(REG_ByteOffset(REG_NUM_MAX + 1) == REG_WINDOW_SIZE, "registers fill the window");

extern std::atomic<U32> g_reg_mapped;  // 1 once the mapping succeeded

void REG_Map(void);
void REG_Read(U32 n, U32* value);  // a refused read leaves *value unchanged
void REG_Write(U32 n, U32 value);
void REG_Read_Without_Delay(U32 n, U32* value);
void REG_Write_Without_Delay(U32 n, U32 value);
void REG_Lock_Init(void);
void REG_Lock(void);
void REG_UnLock(void);

// The same operations under the FPGA module's names.
void FPGA_REG_Map(void);
void FPGA_REG_Read(U32 n, U32* value);
void FPGA_REG_Write(U32 n, U32 value);
void FPGA_REG_Read_Without_Delay(U32 n, U32* value);
void FPGA_REG_Write_Without_Delay(U32 n, U32 value);
