// Software I2C against the bit-level slave on the pin model, with sigrok-cli's I2C decoder as
// an independent reader of the same traces.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Driver/GPIO/logic_gpio.h"
#include "Driver/I2C/i2c_sw.h"
#include "chips/adt7410_model.h"
#include "hal/logic_gpio.h"
#include "hal/paths.h"
#include "i2c/bit_slave.h"
#include "i2c/hub.h"
#include "sandbox.h"

namespace {

// A plain register chip: pointer set by the first byte written, auto-increment.
class RegChip final : public zt_sim::I2cDevice {
 public:
  uint8_t regs[256] = {};
  // Accepts either direction. After a write start the next byte is taken as the pointer; a read
  // start leaves the pointer alone, which lets a read after a repeated start continue at the
  // register just sent.
  bool start(bool read) override {
    first_ = !read;
    return true;
  }
  // Only the first byte after a write start sets the pointer; later ones are stored and move it
  // on. For 01 80 FE, 0x80 goes to register 1 and 0xFE to register 2.
  bool write(uint8_t b) override {
    if (first_) pointer_ = b;
    else regs[pointer_++] = b;
    first_ = false;
    return true;
  }
  uint8_t read() override { return regs[pointer_++]; }

 private:
  // Eight bits wide, so it wraps from 255 to 0 and stays inside regs.
  uint8_t pointer_ = 0;
  bool first_ = false;
};

// Sets up both software buses, each with a slave that decodes the pin levels: the ADT7410 model
// sits on bus 0 and the plain register chip on bus 1. The device is opened first because the bus
// code works through its pins.
class SwI2c : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(logic_OpenDevice(), 0);
    slave0 = std::make_unique<zt_sim::I2cBitSlave>(hub, 0);
    slave1 = std::make_unique<zt_sim::I2cBitSlave>(hub, 1);
    ASSERT_EQ(I2CSW_Init(I2CSW_0), 0);
    ASSERT_EQ(I2CSW_Init(I2CSW_1), 0);
    hub.attach(zt_sim::I2cHub::soft_bus(0), 0x4B, &adt);
    hub.attach(zt_sim::I2cHub::soft_bus(1), 0x60, &chip);
  }
  // Ends the slaves while the hub they were built on and the chips still exist.
  void TearDown() override {
    slave0.reset();
    slave1.reset();
  }

  // Decodes the slave's VCD trace with sigrok-cli into the slave's own event notation.
  static std::string sigrok_events(const zt_sim::I2cBitSlave& s, const std::string& name) {
    // sigrok-cli is a separate program and needs the real path, while write_file takes the path as
    // the tested code would name it.
    const std::string file = hal::path("/tmp/" + name + ".vcd");
    zt_test::write_file("/tmp/" + name + ".vcd", s.vcd());
    std::string out;
    EXPECT_TRUE(zt_test::run_program({"/usr/bin/sigrok-cli", "-I", "vcd", "-i", file, "-P", "i2c:scl=SCL:sda=SDA",
                                      "-A", "i2c=start:repeat-start:stop:ack:nack:address-read:address-write:"
                                            "data-read:data-write"},
                                     out));
    std::istringstream in(out);
    std::string line, events;
    auto add = [&](const std::string& e) { events += (events.empty() ? "" : " ") + e; };
    while (std::getline(in, line)) {
      // The text after the first ": " is the event itself. Lines without that separator carry no
      // event and are skipped.
      const auto colon = line.find(": ");
      if (colon == std::string::npos) continue;
      const std::string t = line.substr(colon + 2);
      if (t == "Start") add("S");
      else if (t == "Start repeat") add("Sr");
      else if (t == "Stop") add("P");
      else if (t == "ACK") add("A");
      else if (t == "NACK") add("N");
      else if (t.rfind("Address write: ", 0) == 0) add(addr_byte(t.substr(15), false));
      else if (t.rfind("Address read: ", 0) == 0) add(addr_byte(t.substr(14), true));
      else if (t.rfind("Data write: ", 0) == 0) add(t.substr(12));
      else if (t.rfind("Data read: ", 0) == 0) add(t.substr(11));
    }
    return events;
  }
  // The decoder prints the 7-bit address, but the slave's notation has the whole byte: 4B becomes
  // 96 for a write and 97 for a read. Two digits and the terminator fill the three characters.
  static std::string addr_byte(const std::string& hex7, bool read) {
    char s[3];
    snprintf(s, sizeof s, "%02X", (std::stoi(hex7, nullptr, 16) << 1) | (read ? 1 : 0));
    return s;
  }

  zt_sim::I2cHub hub;
  zt_sim::Adt7410Model adt;
  RegChip chip;
  std::unique_ptr<zt_sim::I2cBitSlave> slave0, slave1;
};

}  // namespace

TEST_F(SwI2c, GoldenTransactionsReadTheSameBySigrok) {
  chip.regs[0x10] = 0xA5;
  chip.regs[0x11] = 0x3C;
  chip.regs[0x12] = 0x81;
  adt.set_temperature_sixteenths(200);
  U8 b = 0, buf[3] = {};
  const U8 data[3] = {0x01, 0x80, 0xFE};
  // The order of the rows matters. The sequential read on bus 0 starts where the ID read left the
  // pointer, and the temperature read comes last so that its two bytes are still in buf for the
  // checks at the end.
  struct Case {
    const char* name;
    std::function<S32()> run;
    int bus;
    const char* golden;
  } cases[] = {
      {"write_reg", [&] { return I2CSW_WriteReg(I2CSW_1, 0x60, 0x20, 0x5A); }, 1, "S C0 A 20 A 5A A P"},
      {"read_reg", [&] { return I2CSW_ReadReg(I2CSW_0, 0x4B, 0x0B, &b); }, 0, "S 96 A 0B A Sr 97 A CB N P"},
      {"write_seq", [&] { return I2CSW_WriteSeq(I2CSW_1, 0x60, data, 3); }, 1, "S C0 A 01 A 80 A FE A P"},
      {"write_buf", [&] { return I2CSW_WriteBuf(I2CSW_1, 0x60, 0x30, data, 2); }, 1, "S C0 A 30 A 01 A 80 A P"},
      {"read_seq", [&] { return I2CSW_ReadSeq(I2CSW_0, 0x4B, buf, 3); }, 0, "S 97 A 00 A 00 A 00 N P"},  // the pointer stays after the ID
      {"read_buf", [&] { return I2CSW_ReadBuf(I2CSW_1, 0x60, 0x10, buf, 3); }, 1,
       "S C0 A 10 A Sr C1 A A5 A 3C A 81 N P"},
      {"read_temp", [&] { return I2CSW_ReadBuf(I2CSW_0, 0x4B, 0x00, buf, 2); }, 0, "S 96 A 00 A Sr 97 A 06 A 40 N P"},
  };
  for (const auto& c : cases) {
    // Clears both slaves, not just the one in use, because each row also checks that the other bus
    // stayed silent.
    slave0->clear();
    slave1->clear();
    hub.clear_log();
    EXPECT_EQ(c.run(), 0) << c.name;
    const auto& slave = c.bus == 0 ? *slave0 : *slave1;
    EXPECT_EQ(slave.events_text(), c.golden) << c.name;
    EXPECT_EQ(hub.log_text(zt_sim::I2cHub::soft_bus(c.bus)), c.golden) << c.name;
    // The same text must come from three readers: the slave's decoding, the hub's log and sigrok's
    // decoding of the trace. An error shared by the driver and the slave would show up in the last
    // one.
    EXPECT_EQ(sigrok_events(slave, c.name), c.golden) << c.name;
    EXPECT_TRUE((c.bus == 0 ? *slave1 : *slave0).events().empty()) << c.name;
  }
  EXPECT_EQ(chip.regs[0x20], 0x5A);
  // The buffer write started at 0x30, so its second byte 0x80 landed one register further on.
  EXPECT_EQ(chip.regs[0x31], 0x80);
  EXPECT_EQ(b, 0xCB);
  EXPECT_EQ(buf[0], 0x06);
  EXPECT_EQ(buf[1], 0x40);
}

TEST_F(SwI2c, ReadSeqAcknowledgesAllButTheLast) {
  chip.regs[0] = 1;
  chip.regs[1] = 2;
  chip.regs[2] = 3;
  U8 buf[3] = {};
  ASSERT_EQ(I2CSW_ReadSeq(I2CSW_1, 0x60, buf, 3), 0);
  // No register is sent; the read starts at 0 because the new chip's pointer is 0. The N after the
  // last byte comes from the reading side and tells the chip to stop sending.
  EXPECT_EQ(slave1->events_text(), "S C1 A 01 A 02 A 03 N P");
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[2], 3);
}

TEST_F(SwI2c, NackStopsTheTransactionWithAStop) {
  const U8 data[3] = {1, 2, 3};
  U8 out = 0;
  // no chip at 0x22: the address goes unacknowledged
  EXPECT_EQ(I2CSW_WriteBuf(I2CSW_1, 0x22, 0x10, data, 3), -2);
  EXPECT_EQ(slave1->events_text(), "S 44 N P");
  EXPECT_EQ(sigrok_events(*slave1, "nack_addr"), "S 44 N P");
  slave1->clear();
  EXPECT_EQ(I2CSW_ReadReg(I2CSW_1, 0x22, 0x10, &out), -2);
  EXPECT_EQ(slave1->events_text(), "S 44 N P");
  slave1->clear();
  // the chip refuses the second data byte
  hub.inject_nack(zt_sim::I2cHub::soft_bus(1), 0x60, 2);
  // The refusal is set for byte 2, counted with the address as 0. So 01 is accepted, 02 is refused
  // and 03 stays unsent.
  EXPECT_EQ(I2CSW_WriteSeq(I2CSW_1, 0x60, data, 3), -2);
  EXPECT_EQ(slave1->events_text(), "S C0 A 01 A 02 N P");
  slave1->clear();
  // the register byte of a read refused: no repeated start follows
  hub.inject_nack(zt_sim::I2cHub::soft_bus(1), 0x60, 1);
  EXPECT_EQ(I2CSW_ReadReg(I2CSW_1, 0x60, 0x10, &out), -2);
  EXPECT_EQ(slave1->events_text(), "S C0 A 10 N P");
}

TEST_F(SwI2c, BadArgumentsTouchNoPin) {
  U8 buf[2] = {};
  // The setup has already used the pins, so the count is compared with its value here and not with
  // 0.
  const uint64_t before = hal::sim_logic_accesses();
  EXPECT_EQ(I2CSW_WriteSeq(I2CSW_0, 0x60, nullptr, 2), -1);
  EXPECT_EQ(I2CSW_WriteBuf(I2CSW_0, 0x60, 0, buf, 0), -1);
  EXPECT_EQ(I2CSW_ReadSeq(I2CSW_0, 0x60, buf, 0), -1);
  EXPECT_EQ(I2CSW_ReadBuf(I2CSW_0, 0x60, 0, nullptr, 1), -1);
  EXPECT_EQ(I2CSW_ReadReg(I2CSW_0, 0x60, 0, nullptr), -1);
  // Only buses 0 and 1 exist; index 2 is refused before any table or pin is used.
  EXPECT_EQ(I2CSW_ReadSeq(static_cast<I2CSW_IDX_T>(2), 0x60, buf, 1), -1);
  EXPECT_EQ(hal::sim_logic_accesses(), before);
}

TEST_F(SwI2c, PinChangesKeepTheBitTiming) {
  U8 buf[3] = {};
  ASSERT_EQ(I2CSW_ReadBuf(I2CSW_1, 0x60, 0x10, buf, 3), 0);
  const auto edges = slave1->edges();
  // Makes sure that there is a real trace: the loops below would find nothing to complain about in
  // an empty one.
  ASSERT_GT(edges.size(), 40u);
  int highs = 0;
  for (size_t i = 1; i < edges.size(); ++i) {
    // every clock pulse of a bit (SCL high with SDA steady) lasts at least 5 us
    if (edges[i - 1].scl == 0 && edges[i].scl == 1) {
      // Looks ahead from the rising clock for whichever comes first. If SDA moves, the high phase
      // belongs to a start or stop and is not counted; if SCL falls, it was a bit and its length
      // is checked.
      for (size_t j = i + 1; j < edges.size(); ++j) {
        if (edges[j].sda != edges[i].sda) break;  // a start or stop, checked below
        if (edges[j].scl == 0) {
          EXPECT_GE(edges[j].ns - edges[i].ns, 5000u) << "SCL high at edge " << i;
          ++highs;
          break;
        }
      }
    }
    // start and repeated start: SDA falls with SCL high and SCL stays high 2 us more
    if (edges[i].scl == 1 && edges[i - 1].scl == 1 && edges[i - 1].sda == 1 && edges[i].sda == 0) {
      for (size_t j = i + 1; j < edges.size(); ++j)
        if (edges[j].scl == 0) {
          EXPECT_GE(edges[j].ns - edges[i].ns, 2000u);
          break;
        }
    }
  }
  // Six bytes pass, each with eight bits and an acknowledge, which makes 54 pulses. The count also
  // proves that the length check above ran for each bit.
  EXPECT_EQ(highs, 9 * 6);  // address, register, address, three bytes in
}

TEST_F(SwI2c, DelayWaitsRealMicroseconds) {
  timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  EXPECT_EQ(I2CSW_DelayUs(200), 200u);
  clock_gettime(CLOCK_MONOTONIC, &b);
  // The nanosecond difference can be negative when a second boundary is crossed; adding the
  // seconds in nanoseconds first keeps the total right.
  const long long ns = (b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
  // Only a lower bound is checked, since the system may hold the thread up for longer than the 200
  // us asked for.
  EXPECT_GE(ns, 200000);
}

TEST_F(SwI2c, InitAgainKeepsTheLockOfARunningTransaction) {
  // A transaction on bus 1 in another thread while bus 0 is initialised again and again: the
  // bus 1 frames stay whole (a re-initialised lock would let the two interleave on bus 1).
  std::atomic<bool> done{false};
  std::thread t([&] {
    U8 buf[4];
    for (int i = 0; i < 20; ++i) EXPECT_EQ(I2CSW_ReadBuf(I2CSW_1, 0x60, 0, buf, 4), 0);
    done = true;
  });
  while (!done) EXPECT_EQ(I2CSW_Init(I2CSW_0), 0);
  // The slave's events are read only after the thread has ended, so the last frame is complete.
  t.join();
  std::string golden;
  // The chip's registers start at zero and nothing writes to them here, so each read returns four
  // 00 bytes, with the last one answered by N.
  for (int i = 0; i < 20; ++i) golden += std::string(i ? " " : "") + "S C0 A 00 A Sr C1 A 00 A 00 A 00 A 00 N P";
  EXPECT_EQ(slave1->events_text(), golden);
}
