// Register numbers to window offsets.
#include <gtest/gtest.h>

#include "Driver/FPGA/fpga.h"

// The offset is the register number times 16, so 0x242 lands at 0x2420.
TEST(RegLayout, RegisterNLivesAtByteSixteenN) {
  const struct {
    U32 reg;
    U32 offset;
  } cases[] = {
      {VER_NUM, 0x0},           {REG_SLOT, 0x100},          {REG_FTA_LED_SUB, 0x140}, {REG_MARKER_REG, 0x220},
      {PHY_RESET_N, 0x1000},    {TSIP_MAC_ADDH, 0x1090},    {TSIP_MAC_ADDL, 0x10A0},  {TSIP_FLT_IP0, 0x10D0},
      {STR_MMNT_TIMER, 0x2420}, {REG_NUM_MAX, 0xFFFF0},
  };
  for (const auto& c : cases) EXPECT_EQ(REG_ByteOffset(c.reg), c.offset) << std::hex << c.reg;
  EXPECT_EQ(REG_WINDOW_PHYS_ADDR, 0x83C00000u);
  EXPECT_EQ(REG_WINDOW_SIZE, 1u << 20);
  // The last register starts at 0xFFFF0 and its four bytes end at 0xFFFF4, 12 short of the
  // 0x100000 window: the unused rest of its 16-byte step.
  EXPECT_EQ(REG_ByteOffset(REG_NUM_MAX) + 4, REG_WINDOW_SIZE - 12);
}
