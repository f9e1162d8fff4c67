// The chip drivers' board support on the simulated card buses: where each transfer lands, by
// card and port, read from the hub's transaction log and the chips' own records; and the
// opening of the buses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "Tuner/IBSP.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "Tuner/user_defined_function.h"
#include "Tuner/user_defined_function_6882.h"
#include "chips/card_fixture.h"
#include "hal/clock.h"
#include "hal/i2c.h"
#include "hal/logic_gpio.h"
#include "hal/sinks.h"

namespace {

using zt_sim::BoardType;
using zt_sim::I2cHub;

constexpr int kSoft0 = I2cHub::soft_bus(0), kSoft1 = I2cHub::soft_bus(1);
const int kBuses[] = {0, 1, kSoft0, kSoft1};

// Buses the hub saw any traffic on.
std::set<int> BusesUsed(const I2cHub& hub) {
  // A set, so comparing it with a single bus also proves that no other bus saw traffic, and an
  // empty set means silence.
  std::set<int> out;
  for (const auto& e : hub.log()) out.insert(e.bus);
  return out;
}

// Gives the address byte as the hub logs it: the 7-bit address shifted left with the read bit
// lowest. 0x15 becomes "2A" for a write and "2B" for a read.
std::string AddrByte(uint8_t address, bool read) {
  char s[8];
  snprintf(s, sizeof s, "%02X", static_cast<unsigned>((address << 1 | (read ? 1 : 0)) & 0xFF));
  return s;
}

class Bsp : public ::testing::Test {
 protected:
  void SetUp() override { hal::set_clock(&clock_); }
  void TearDown() override {
    // The card is destroyed while the virtual clock is still installed, and the clock is taken
    // away afterwards.
    card_.reset();
    hal::set_clock(nullptr);
  }

  // A card of the board type, started as the receiver application starts it.
  void Card(BoardType board, uint32_t tuner_number = 4) {
    // The old card must go before the new one is built, since both use the same hub. Assigning
    // make_unique alone would construct the new card first.
    card_.reset();
    card_ = std::make_unique<zt_sim::CardFixture>(hub_, board, tuner_number, 1);
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    ASSERT_EQ(Tuner_OpenBuses(), 0);
    // Clears what starting the card put in the log, so a test sees just its own transfers.
    hub_.clear_log();
  }

  // Members are destroyed in reverse order, so the card goes before the hub it was built on and
  // before the clock.
  hal::VirtualClock clock_;
  I2cHub hub_;
  std::unique_ptr<zt_sim::CardFixture> card_;
};

// One transfer through a chip driver's board support: its result, and the bytes read.
struct Transfer {
  const char* driver;
  // size points to the byte count, as the drivers' own functions take it, and the result is the
  // driver's own code, so one table can hold drivers with different failure codes.
  std::function<U16(U32 port, bool read, U8* buf, U16* size)> run;
};

// Even ports use chip address 0x15 and odd ports 0x14. The bus is not passed in: the board support
// has to find it from the port.
U16 Avl6882(U32 port, bool read, U8* buf, U16* size) {
  const U16 addr = port % 2 == 0 ? 0x15 : 0x14;
  return read ? AVL6882_IBSP_I2C_Read(port, addr, buf, size) : AVL6882_IBSP_I2C_Write(port, addr, buf, size);
}
U16 Avl6381(U32 port, bool read, U8* buf, U16* size) {
  const U16 addr = port % 2 == 0 ? 0x15 : 0x14;
  return read ? AVL6381_IBSP_I2C_Read(port, addr, buf, size) : AVL6381_IBSP_I2C_Write(port, addr, buf, size);
}
// The AVL6211 functions take the address in a chip record instead of an argument. The address on
// the bus also depends on the card: port 0 of S2Ci and port 5 of S2Fta get different values here,
// yet RefusedTransfersGiveEachDriversFailureCode finds both at 0x0D.
AVL_DVBSx_Chip ChipOf(U32 port) {
  AVL_DVBSx_Chip c{};
  c.m_SlaveAddr = port % 2 == 0 ? AVL_DVBSx_SA_0 : AVL_DVBSx_SA_1;
  return c;
}
U16 Avl6211(U32 port, bool read, U8* buf, U16* size) {
  const AVL_DVBSx_Chip chip = ChipOf(port);
  return read ? AVL_DVBSx_IBSP_I2CRead(port, &chip, buf, size) : AVL_DVBSx_IBSP_I2CWrite(port, &chip, buf, size);
}

}  // namespace

// Card type x port 0-7 x read/write: the bus and address of each transfer, against the
// simulator's own placement of the chips.
TEST_F(Bsp, EachPortReachesItsChipOnItsBus) {
  struct Case {
    BoardType board;
    uint32_t tuner_number;
    Transfer transfer;
  } cases[] = {
      // The buses open once per process: the free-to-air card first, so its software buses are
      // among them.
      {BoardType::S2Fta, 3, {"AVL6211", Avl6211}},
      {BoardType::TT2, 4, {"AVL6882", Avl6882}},
      {BoardType::CDtmb, 4, {"AVL6381", Avl6381}},
      {BoardType::S2Ci, 4, {"AVL6211", Avl6211}},
  };
  for (const Case& c : cases) {
    Card(c.board, c.tuner_number);
    // All eight port numbers are tried on each card, including those beyond its last chip, to pin
    // down what happens there.
    for (U32 port = 0; port < 8; ++port) {
      for (bool read : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.transfer.driver << " board " << int(c.board) << " port " << port
                                        << (read ? " read" : " write"));
        hub_.clear_log();
        // Where the simulator put the port's chip (none: the transfer must not land on a chip).
        const zt_sim::ChipPlace* place = nullptr;
        for (const auto& p : card_->places())
          if (p.chip == c.transfer.driver && p.port == port) place = &p;
        // Null where the card has no such chip on this port, hence the guards on the next lines.
        zt_sim::ProbeChip* probe = card_->chip(c.transfer.driver, port);
        if (probe) probe->clear();
        if (probe && read) probe->respond({0x5A, 0xA5});

        // The start values differ from the 5A A5 the chip answers, so a read that left the buffer
        // alone would be noticed.
        U8 buf[2] = {0x12, 0x34};
        U16 size = 2;
        const U16 rc = c.transfer.run(port, read, buf, &size);

        if (place != nullptr) {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(BusesUsed(hub_), std::set<int>{place->bus});
          // The first four characters are the start condition and the address byte, which shows
          // both the address and the direction.
          EXPECT_EQ(hub_.log_text(place->bus).substr(0, 4), "S " + AddrByte(place->address, read));
          // The chip's own record must agree with the hub's log: the transfer arrived, once, with
          // its bytes in order.
          EXPECT_EQ(probe->transactions(), std::vector<std::string>{read ? "R 5A A5" : "W 12 34"});
          if (read) {
            EXPECT_EQ(buf[0] << 8 | buf[1], 0x5AA5);
          }
        } else if (std::string(c.transfer.driver) == "AVL6381") {
          // No port is refused: ports 2-7 go to bus 0 (port 5 there at 0x14, the chip of port 3).
          EXPECT_EQ(BusesUsed(hub_), std::set<int>{0});
          // The return code is not compared here, since the rule being checked is where the
          // transfer goes.
          EXPECT_EQ(hub_.log_text(0).substr(0, 4), "S " + AddrByte(port % 2 == 0 ? 0x15 : 0x14, read));
        } else if (std::string(c.transfer.driver) == "AVL6882") {
          // The AVL6882 support refuses a port without a chip before touching a bus, so the log
          // stays empty.
          EXPECT_EQ(rc, AVL_EC_GENERAL_FAIL);
          EXPECT_TRUE(hub_.log().empty());
        } else {
          // Ports 4-7 of the card with CI slots: no chip there, nothing moves.
          EXPECT_EQ(rc, AVL_DVBSx_EC_I2CFail);
          EXPECT_TRUE(hub_.log().empty());
        }
        // Applies to whichever branch ran: after a failed read the buffer holds zeros, not the 12
        // 34 it started with.
        if (read && rc != 0) {
          EXPECT_EQ(buf[0] | buf[1], 0) << "a refused read hands over no stale bytes";
        }
      }
    }
  }
}

TEST_F(Bsp, RefusedTransfersGiveEachDriversFailureCode) {
  struct Case {
    BoardType board;
    Transfer transfer;
    U32 port;
    int bus;
    uint8_t address;
    U16 fail;
  } cases[] = {
      {BoardType::S2Fta, {"AVL6211", Avl6211}, 5, kSoft0, 0x0D, AVL_DVBSx_EC_I2CFail},  // first: see above
      {BoardType::TT2, {"AVL6882", Avl6882}, 2, 0, 0x15, AVL_EC_I2C_FAIL},
      {BoardType::CDtmb, {"AVL6381", Avl6381}, 1, 1, 0x14, AVL6381_EC_I2C_FAIL},
      {BoardType::S2Ci, {"AVL6211", Avl6211}, 0, 1, 0x0D, AVL_DVBSx_EC_I2CFail},
  };
  for (const Case& c : cases) {
    Card(c.board, 3);
    // Byte 0 is the address and byte 1 the first data byte, so a write is refused once at either
    // place.
    for (int at_byte : {0, 1}) {
      for (bool read : {false, true}) {
        if (read && at_byte == 1) continue;  // a read is refused at its address
        SCOPED_TRACE(testing::Message() << c.transfer.driver << (read ? " read" : " write") << " nack at " << at_byte);
        // Removes the refusal of the pass before, which leaves just the one injected next.
        hub_.clear_nacks();
        hub_.inject_nack(c.bus, c.address, at_byte);
        // A marker that a failed read has to replace with zeros.
        U8 buf[3] = {0xEE, 0xEE, 0xEE};
        U16 size = 3;
        EXPECT_EQ(c.transfer.run(c.port, read, buf, &size), c.fail);
        if (read) {
          EXPECT_EQ(buf[0] | buf[1] | buf[2], 0);
        }
        // The N proves that the failure came from the missing acknowledge on the expected bus, not
        // from a refusal before the transfer.
        EXPECT_NE(hub_.log_text(c.bus).find("N"), std::string::npos);
      }
    }
  }
}

TEST_F(Bsp, Avl6211FailuresArePrintedAndPort9MovesNothing) {
  Card(BoardType::S2Fta, 3);
  hal::set_console_capture(true);
  hub_.inject_nack(1, 0x0C);
  U8 buf[2] = {0xEE, 0xEE};
  U16 size = 2;
  AVL_DVBSx_Chip chip = ChipOf(2);
  EXPECT_EQ(AVL_DVBSx_IBSP_I2CWrite(2, &chip, buf, &size), AVL_DVBSx_EC_I2CFail);
  // Two layers report the same -1: the bus layer prints it in hex as ffffffff, the AVL6211 support
  // in decimal together with the port.
  EXPECT_EQ(hal::console_capture(), "i2c1_write_msg: error,ret = ffffffff.\n***** error, i2c write port2 , ret -1 \r\n");
  hub_.clear_log();
  hal::clear_console_capture();

  chip = ChipOf(9);
  // For a port outside the card the two directions differ: the write returns OK and prints
  // nothing, while the read fails, clears the buffer and prints its line.
  EXPECT_EQ(AVL_DVBSx_IBSP_I2CWrite(9, &chip, buf, &size), AVL_DVBSx_EC_OK);
  EXPECT_EQ(AVL_DVBSx_IBSP_I2CRead(9, &chip, buf, &size), AVL_DVBSx_EC_I2CFail);
  EXPECT_EQ(buf[0] | buf[1], 0);
  EXPECT_EQ(hal::console_capture(), "***** error, i2c read port9 , ret -1 \r\n");
  EXPECT_TRUE(hub_.log().empty());
}

TEST_F(Bsp, MessagesLongerThanTheBusCarriesAreRefusedWhole) {
  Card(BoardType::TT2);
  U8 buf[300] = {};
  // The length has to be tested at its full width: cut to 8 bits, 256 would turn into 0 and 300
  // into 44.
  for (U16 size : {U16{0}, U16{256}, U16{300}}) {
    SCOPED_TRACE(size);
    U16 n = size;
    EXPECT_EQ(AVL6882_IBSP_I2C_Write(0, 0x15, buf, &n), AVL_EC_I2C_FAIL);
    EXPECT_EQ(AVL6381_IBSP_I2C_Write(0, 0x15, buf, &n), AVL6381_EC_I2C_FAIL);
    EXPECT_EQ(AVL6882_IBSP_I2C_Read(0, 0x15, buf, &n), AVL_EC_I2C_FAIL);
  }
  // A missing length pointer gives the same failure code as a bad length.
  EXPECT_EQ(AVL6882_IBSP_I2C_Write(0, 0x15, buf, nullptr), AVL_EC_I2C_FAIL);
  EXPECT_TRUE(hub_.log().empty());
  // 255 is the longest message accepted, one below the shortest overlong size refused above.
  U16 n = 255;
  EXPECT_EQ(AVL6882_IBSP_I2C_Write(0, 0x15, buf, &n), AVL_EC_OK);
}

TEST_F(Bsp, DelaysSleepOnTheClock) {
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(AVL6882_IBSP_Delay(7), AVL_EC_OK);
  EXPECT_EQ(AVL6381_IBSP_Delay(20), AVL6381_EC_OK);
  EXPECT_EQ(AVL_DVBSx_IBSP_Delay(100), AVL_DVBSx_EC_OK);
  // 7 + 20 + 100 ms. The sum can be checked exactly because the virtual clock stands in for real
  // time.
  EXPECT_EQ(hal::now_us() - t0, 127'000u);
}

TEST_F(Bsp, SemaphoresStartAtOne) {
  AVL_semaphore s;
  ASSERT_EQ(AVL6882_IBSP_InitSemaphore(&s), AVL_EC_OK);
  EXPECT_EQ(AVL6882_IBSP_WaitSemaphore(&s), AVL_EC_OK);
  // Starts at -1 so that the 0 read next must come from the semaphore: initialised to 1, then
  // taken once.
  int value = -1;
  sem_getvalue(&s, &value);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(AVL6882_IBSP_ReleaseSemaphore(&s), AVL_EC_OK);
  sem_getvalue(&s, &value);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(AVL6882_IBSP_InitSemaphore(nullptr), AVL_EC_WARNING);
  AVL6381_semaphore s2;
  ASSERT_EQ(AVL6381_IBSP_InitSemaphore(&s2), AVL6381_EC_OK);
  EXPECT_EQ(AVL6381_IBSP_WaitSemaphore(&s2), AVL6381_EC_OK);
  EXPECT_EQ(AVL6381_IBSP_ReleaseSemaphore(&s2), AVL6381_EC_OK);
  // The AVL6211's do nothing, even twice.
  AVL_DVBSx_Semaphore s3 = 0;
  EXPECT_EQ(AVL_DVBSx_IBSP_WaitSemaphore(&s3), AVL_DVBSx_EC_OK);
  // A second wait without a release would block on a real semaphore, so returning at all shows
  // that nothing is held.
  EXPECT_EQ(AVL_DVBSx_IBSP_WaitSemaphore(&s3), AVL_DVBSx_EC_OK);
}

// Needs a process in which no bus has been opened yet, because the open state lasts as long as the
// process and the count must begin at 0.
TEST_F(Bsp, BusesOpenOnceForATerrestrialCard) {
  card_ = std::make_unique<zt_sim::CardFixture>(hub_, BoardType::TT2);
  FPGA_REG_Map();
  Tuner_checkType();
  EXPECT_EQ(hal::sim_i2c_open_count(), 0);
  EXPECT_EQ(Tuner_OpenBuses(), 0);
  // The two hardware buses. A terrestrial card has no use for the software buses, so the logic
  // pins stay closed.
  EXPECT_EQ(hal::sim_i2c_open_count(), 2);
  EXPECT_FALSE(hal::sim_logic_is_open());
  EXPECT_EQ(Tuner_OpenBuses(), 0);
  EXPECT_EQ(hal::sim_i2c_open_count(), 2);
}

TEST_F(Bsp, BusesOpenOnceWithTheSoftwareBusesForAFreeToAirCard) {
  card_ = std::make_unique<zt_sim::CardFixture>(hub_, BoardType::S2Fta, 3);
  FPGA_REG_Map();
  Tuner_checkType();
  EXPECT_EQ(Tuner_OpenBuses(), 0);
  EXPECT_EQ(hal::sim_i2c_open_count(), 2);
  EXPECT_TRUE(hal::sim_logic_is_open());
  // Two lines for each of the two software buses. An idle I2C line is high, so a low one here
  // would look like a transfer in progress.
  for (uint32_t pin : {8u, 9u, 10u, 11u}) EXPECT_EQ(hal::sim_logic_level(1, pin), 1u) << pin;  // both buses idle
  const uint64_t accesses = hal::sim_logic_accesses();
  EXPECT_EQ(Tuner_OpenBuses(), 0);
  EXPECT_EQ(hal::sim_i2c_open_count(), 2);
  // The second call may not even touch the pins, where a stray level change could disturb a bus in
  // use.
  EXPECT_EQ(hal::sim_logic_accesses(), accesses);
}

TEST_F(Bsp, AFailedBusOpenIsReportedOnce) {
  card_ = std::make_unique<zt_sim::CardFixture>(hub_, BoardType::TT2);
  FPGA_REG_Map();
  Tuner_checkType();
  // Bus 0 can still be opened, which is why the count below is 1 although the call as a whole
  // fails.
  hal::sim_i2c_set_openable(1, false);
  hal::set_console_capture(true);
  EXPECT_EQ(Tuner_OpenBuses(), -1);
  EXPECT_NE(hal::console_capture().find("i2c_OpenBus(1) error"), std::string::npos) << hal::console_capture();
  EXPECT_EQ(hal::sim_i2c_open_count(), 1);
  hal::sim_i2c_set_openable(1, true);
  // The first result is remembered: even with bus 1 openable again the call returns -1 and makes
  // no new attempt.
  EXPECT_EQ(Tuner_OpenBuses(), -1);
  EXPECT_EQ(hal::sim_i2c_open_count(), 1);
}

// The board's tuner reset reaches the chips of that port only (the free-to-air bit order).
TEST_F(Bsp, TunerResetOfAPortResetsItsChips) {
  Card(BoardType::S2Fta, 3);
  FPGA_SetTunerReset(5);
  U8 buf[1] = {0};
  U16 size = 1;
  // The same one-byte write goes to both neighbouring ports after the reset of port 5, which gives
  // each chip's record a common entry to compare.
  for (U32 port : {4u, 5u}) {
    const AVL_DVBSx_Chip chip = ChipOf(port);
    EXPECT_EQ(AVL_DVBSx_IBSP_I2CWrite(port, &chip, buf, &size), AVL_DVBSx_EC_OK);
  }
  EXPECT_EQ(card_->chip("AVL6211", 4)->transactions(), std::vector<std::string>{"W 00"});
  // The chip logs its reset as an entry of its own, ahead of the write. Port 4 shows the write
  // alone.
  EXPECT_EQ(card_->chip("AVL6211", 5)->transactions(), (std::vector<std::string>{"reset", "W 00"}));
}
