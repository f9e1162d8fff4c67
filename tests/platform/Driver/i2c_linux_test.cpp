// Linux I2C layer and the ADT7410 driver through the simulated chips' hub.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Driver/ADT7410/adt7410.h"
#include "Driver/GPIO/logic_gpio.h"
#include "Driver/I2C/i2c.h"
#include "Driver/I2C/i2c_sw.h"
#include "chips/adt7410_model.h"
#include "hal/i2c.h"
#include "hal/sinks.h"
#include "i2c/bit_slave.h"
#include "i2c/hub.h"

namespace {

// Puts a fresh ADT7410 model on Linux bus 1 for each test and captures the console. The buses are
// not opened here; each test opens what it needs.
class LinuxI2c : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_console_capture(true);
    hub.attach(1, zt_sim::Adt7410Model::kAddress, &adt);
  }
  // Returns the captured text and empties the capture, so each comparison sees just the messages
  // printed since the previous call.
  static std::string console() {
    const std::string s = hal::console_capture();
    hal::clear_console_capture();
    return s;
  }
  zt_sim::I2cHub hub;
  zt_sim::Adt7410Model adt;
};

}  // namespace

TEST_F(LinuxI2c, AdtDetectWritesSetpointsInOrder) {
  ASSERT_EQ(ADT7410_OpenBus(), ZT_TEMP_SUCCESS);
  EXPECT_EQ(ADT7410_Detect(), 1);
  // In the log S is a start, Sr a repeated start, P a stop, A and N the answers, and the rest are
  // bytes in hex. Address 0x4B shifted left by one gives 96 for writing and 97 for reading. The ID
  // in register 0x0B is read first, and the four setpoint bytes follow as separate transactions.
  EXPECT_EQ(hub.log_text(1),
            "S 96 A 0B A Sr 97 A CB N P "
            "S 96 A 04 A 28 A P S 96 A 05 A 00 A P S 96 A 06 A 85 A P S 96 A 07 A 00 A P");
  EXPECT_EQ(adt.writes(), (std::vector<uint8_t>{4, 5, 6, 7}));
  EXPECT_EQ(adt.reg(4), 0x28);
  EXPECT_EQ(adt.reg(6), 0x85);

  // The accepted values share their upper five bits: 0xC8, 0xCB and 0xCF all give 0xC8 when masked
  // with 0xF8, while 0xC0 and 0xD8 do not. The lower three bits may differ.
  struct Case {
    uint8_t id;
    S32 present;
  } ids[] = {{0xCB, 1}, {0xC8, 1}, {0xCF, 1}, {0xC0, 0}, {0x00, 0}, {0xD8, 0}};
  for (const auto& c : ids) {
    adt.set_register(0x0B, c.id);
    EXPECT_EQ(ADT7410_Detect(), c.present) << int(c.id);
  }
  // no answer at all: absent, nothing written
  hub.clear_log();
  hub.inject_nack(1, 0x4B);
  // Throws away what the earlier detections printed, so the comparison below sees this one alone.
  console();
  EXPECT_EQ(ADT7410_Detect(), 0);
  EXPECT_EQ(hub.log_text(1), "S 96 N P");
  EXPECT_EQ(console(), "i2c1_read:read offset 11 error,ret = ffffffff \r\n");  // and no log line
}

TEST_F(LinuxI2c, AdtTemperature) {
  ASSERT_EQ(ADT7410_OpenBus(), ZT_TEMP_SUCCESS);
  // The two bytes form a signed 16-bit number with the temperature in its upper 13 bits, in
  // sixteenths of a degree. 0x0640 shifted right by 3 is 200, and 200 / 16 = 12.5 gives 12. 0xFF80
  // is -128, which becomes -16 and so -1 degree.
  struct Case {
    uint8_t msb, lsb;
    S32 degrees;
  } cases[] = {{0x06, 0x40, 12}, {0xFF, 0x80, -1}, {0x00, 0x00, 0}, {0x0C, 0x80, 25},
               {0xFF, 0x00, -2}, {0xF2, 0x40, -27},  // -27.5 truncated toward zero
               {0x80, 0x00, -256}, {0x7F, 0xF8, 255}};
  for (const auto& c : cases) {
    adt.set_register(0, c.msb);
    adt.set_register(1, c.lsb);
    S32 t = 999;
    EXPECT_EQ(ADT7410_GetTemperature(&t), ZT_TEMP_SUCCESS);
    EXPECT_EQ(t, c.degrees) << int(c.msb) << "/" << int(c.lsb);
  }
  hub.clear_log();
  adt.set_temperature_sixteenths(200);
  S32 t = 0;
  ADT7410_GetTemperature(&t);
  EXPECT_EQ(t, 12);
  // Each byte is fetched in its own transaction with its own register address, not as one two-byte
  // read.
  EXPECT_EQ(hub.log_text(1), "S 96 A 00 A Sr 97 A 06 N P S 96 A 01 A Sr 97 A 40 N P");
  // a failed read of the MSB counts 0 for that byte: LSB 0x40 alone is 8 sixteenths
  adt.set_temperature_sixteenths(-16);  // 0xFF 0x80
  hub.inject_nack(1, 0x4B, 1);          // the register byte 0 goes unacknowledged ...
  adt.set_register(1, 0x80);
  // The 7 shows that the result is still written when the reads fail.
  t = 7;
  ADT7410_GetTemperature(&t);           // ... and so is register 1's: both count 0
  EXPECT_EQ(t, 0);
}

TEST_F(LinuxI2c, MessagesAndBusIndexes) {
  U8 buf[4] = {};
  // bus 4 is refused everywhere with the operation's message
  EXPECT_EQ(i2c_OpenBus(4), -1);
  EXPECT_EQ(console(), "i2c_dev_open:open error.");
  EXPECT_EQ(i2c_set_addr(4, 0x4B, 0), -1);
  EXPECT_EQ(console(), "Could not set address to 0x4b,ret = -1.\n");
  EXPECT_EQ(i2c_receive_msg(4, 0x4B, buf, 2), -1);
  EXPECT_EQ(console(), "i2c4_read_msg: error,ret = ffffffff.\n");
  // a bus never opened fails at once, without waiting
  EXPECT_EQ(i2c_set_addr(2, 0x4B, 0), -1);
  EXPECT_EQ(console(), "Could not set address to 0x4b,ret = -1.\n");
  EXPECT_EQ(i2c_write(2, 5, 1), -1);
  EXPECT_EQ(console(), "i2c2_write:write offset 5 error,ret = ffffffff.\n");
  EXPECT_EQ(i2c_read(2, 5, buf), -1);
  EXPECT_EQ(console(), "i2c2_read:read offset 5 error,ret = ffffffff \r\n");
  EXPECT_EQ(i2c_write_msg(2, 0x4B, buf, 2), -1);
  EXPECT_EQ(console(), "i2c2_write_msg: error,ret = ffffffff.\n");
  // This variant does not report failure: it returns 0 and prints nothing even though bus 2 was
  // not opened.
  EXPECT_EQ(i2c_write_msg_no_ack(2, 0x4B, buf, 2), 0);
  EXPECT_EQ(console(), "");
  hal::sim_i2c_set_openable(3, false);
  EXPECT_EQ(i2c_OpenBus(3), -1);
  EXPECT_EQ(console(), "i2c_dev_open:open error.");
  // Checked last, so it covers every call above: no refused operation put anything on a bus.
  EXPECT_TRUE(hub.log().empty());
}

TEST_F(LinuxI2c, MessageTransfers) {
  ASSERT_EQ(i2c_OpenBus(1), 0);
  U8 out[3] = {0x04, 0x12, 0x34};
  EXPECT_EQ(i2c_write_msg(1, 0x4B, out, 3), 0);
  U8 in[2] = {};
  // A one-byte message only moves the chip's register pointer back to 4, so the receive that
  // follows starts with the 0x12 written above.
  EXPECT_EQ(i2c_write_msg(1, 0x4B, out, 1), 0);
  EXPECT_EQ(i2c_receive_msg(1, 0x4B, in, 2), 0);
  EXPECT_EQ(in[0], 0x12);
  EXPECT_EQ(in[1], 0x34);
  // A length of 0 fails without a frame; the log at the end has no entry for it.
  EXPECT_EQ(i2c_receive_msg(1, 0x4B, in, 0), -1);
  EXPECT_EQ(console(), "i2c1_read_msg: error,ret = ffffffff.\n");
  EXPECT_EQ(i2c_write_msg(1, 0x50, out, 1), -1);
  EXPECT_EQ(console(), "i2c1_write_msg: error,ret = ffffffff.\n");
  // Sends the same frame to the same absent chip as the call before, as the two S A0 N P entries
  // show, but hides the missing acknowledge from the caller.
  EXPECT_EQ(i2c_write_msg_no_ack(1, 0x50, out, 1), 0);
  EXPECT_EQ(console(), "");
  EXPECT_EQ(hub.log_text(1),
            "S 96 A 04 A 12 A 34 A P S 96 A 04 A P S 97 A 12 A 34 N P S A0 N P S A0 N P");
}

TEST_F(LinuxI2c, OpeningAnOpenBusKeepsItsDescriptor) {
  ASSERT_EQ(i2c_OpenBus(1), 0);
  EXPECT_EQ(hal::sim_i2c_open_count(), 1);
  EXPECT_EQ(i2c_OpenBus(1), 0);
  EXPECT_EQ(hal::sim_i2c_open_count(), 1);  // no second descriptor, none dropped
  ASSERT_EQ(i2c_set_addr(1, 0x4B, 0), 0);
  U8 v = 0;
  EXPECT_EQ(i2c_read(1, 0x0B, &v), 0);  // the selection made before still holds
  EXPECT_EQ(v, 0xCB);
  EXPECT_EQ(i2c_CloseBus(1), 0);
  EXPECT_EQ(hal::sim_i2c_open_count(), 0);
  EXPECT_EQ(i2c_read(1, 0x0B, &v), -1);  // closed: the bus fails without reaching the chip
  EXPECT_EQ(i2c_OpenBus(1), 0);
  // The address is selected again after reopening, since the bus was closed in between and its new
  // descriptor starts without a selection.
  EXPECT_EQ(i2c_set_addr(1, 0x4B, 0), 0);
  EXPECT_EQ(i2c_read(1, 0x0B, &v), 0);
}

// Transactions on both software buses and one Linux bus from three threads.
TEST_F(LinuxI2c, ThreeThreadsOnThreeBuses) {
  // The software buses run over the logic pins, so the pin device must be open before they are
  // initialised.
  ASSERT_EQ(logic_OpenDevice(), 0);
  zt_sim::I2cBitSlave s0(hub, 0), s1(hub, 1);
  // Each software bus gets its own chip. The register pointer lives in the chip, so a shared one
  // would let the threads disturb each other's reads.
  zt_sim::Adt7410Model a0, a1;
  hub.attach(zt_sim::I2cHub::soft_bus(0), 0x4B, &a0);
  hub.attach(zt_sim::I2cHub::soft_bus(1), 0x4B, &a1);
  I2CSW_Init(I2CSW_0);
  I2CSW_Init(I2CSW_1);
  ASSERT_EQ(ADT7410_OpenBus(), ZT_TEMP_SUCCESS);
  constexpr int kRounds = 20;
  auto soft = [&](I2CSW_IDX_T bus) {
    for (int i = 0; i < kRounds; ++i) {
      U8 id = 0;
      EXPECT_EQ(I2CSW_ReadReg(bus, 0x4B, 0x0B, &id), 0);
      EXPECT_EQ(id, 0xCB);
    }
  };
  std::thread t0(soft, I2CSW_0), t1(soft, I2CSW_1);
  std::thread t2([&] {
    for (int i = 0; i < kRounds; ++i) {
      U8 id = 0;
      EXPECT_EQ(ADT7410_read(0x0B, &id), 0);
      EXPECT_EQ(id, 0xCB);
    }
  });
  // The ids are taken before the joins because a joined std::thread no longer reports the id of
  // the thread it ran.
  const auto id0 = t0.get_id(), id2 = t2.get_id();
  t0.join();
  t1.join();
  t2.join();
  // One read repeated 20 times with single spaces between. A frame broken up by another thread, a
  // missing one or an extra one would make the text differ.
  std::string one_read = "S 96 A 0B A Sr 97 A CB N P", golden;
  for (int i = 0; i < kRounds; ++i) golden += (i ? " " : "") + one_read;
  EXPECT_EQ(hub.log_text(zt_sim::I2cHub::soft_bus(0), id0), golden);
  EXPECT_EQ(hub.log_text(1, id2), golden);
  // The second software bus is checked through its slave's own decoding. It is a different bus
  // from Linux bus 1 in the line above.
  EXPECT_EQ(s1.events_text(), golden);
}
