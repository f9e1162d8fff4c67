// rxcard's build of the Linux I2C layer: 8-bit message lengths.
#include <gtest/gtest.h>

#include "Driver/I2C/i2c.h"
#include "chips/adt7410_model.h"
#include "hal/sinks.h"
#include "i2c/hub.h"

static_assert(sizeof(I2C_MSG_LEN_T) == 1, "rxcard's messages carry 8-bit lengths");

TEST(RxI2c, LengthOf256CountsAsZero) {
  zt_sim::I2cHub hub;
  zt_sim::Adt7410Model adt;
  hub.attach(1, 0x4B, &adt);
  hal::set_console_capture(true);
  ASSERT_EQ(i2c_OpenBus(1), 0);
  U8 buf[256] = {};
  const unsigned n = 256;
  EXPECT_EQ(i2c_receive_msg(1, 0x4B, buf, static_cast<I2C_MSG_LEN_T>(n)), -1);
  EXPECT_EQ(hal::console_capture(), "i2c1_read_msg: error,ret = ffffffff.\n");
  EXPECT_EQ(i2c_receive_msg(1, 0x4B, buf, 255), 0);
  EXPECT_EQ(hub.log().size(), 3u + 2 * 255 + 1);  // S, address, A; 255 bytes with their answers; P
}
