// The receiver board's FPGA operations against the receiver FPGA model, on virtual time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "Tuner/tuner_type.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "fpga/rx_fpga.h"
#include "hal/clock.h"
#include "hal/regwin.h"

namespace {

namespace rx = zt_sim::rxfpga;
using Writes = std::vector<std::pair<uint32_t, uint32_t>>;

// Keeps just the writes of the trace, in order, as (register, value) pairs, so a read-modify-write
// shows up as its write alone. The index counts trace entries with reads included, not entries of
// the returned list.
Writes WritesSince(size_t from = 0) {
  Writes out;
  const auto trace = hal::sim_fpga().trace();
  for (size_t i = from; i < trace.size(); ++i)
    if (trace[i].write) out.emplace_back(trace[i].reg, trace[i].value);
  return out;
}

class RxFpga : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    rx::rx_fpga().power_on();
    FPGA_REG_Map();
    // Comes last, so that nothing the set-up steps put in the trace can turn up in a test's
    // expected list.
    hal::sim_fpga().clear_trace();
  }
  void TearDown() override {
    // The clock is a member of the fixture, so the global seam has to drop its pointer before the
    // fixture is destroyed.
    hal::set_clock(nullptr);
    Tuner_SetTunerTypeForTest(TUENR_TYPE_UNKNOW);
  }
  hal::VirtualClock clock_;
};

TEST_F(RxFpga, InitCountsPortsAndLightsTheSubBoardLed) {
  // The number register matters for the FTA type here: 3 gives eight ports and 4 gives four, while
  // the other two types report four ports with the register at 0.
  struct Case {
    TUNER_TYPE_enum type;
    uint32_t number_reg;
    U8 ports;
  } cases[] = {{TUENR_TYPE_UNKNOW, 0, 4}, {TUNER_S2_CI, 0, 4}, {TUNER_S2_FTA, 3, 8}, {TUNER_S2_FTA, 4, 4}};
  for (const Case& c : cases) {
    // Each round compares the trace from index 0 with a single LED write, so it relies on power-on
    // leaving no writes of the round before.
    rx::rx_fpga().power_on();
    rx::rx_fpga().set_tuner_number(c.number_reg);
    Tuner_SetTunerTypeForTest(c.type);
    FPGA_Init();
    EXPECT_EQ(FPGA_GetPortNumber(), c.ports) << c.type << " " << c.number_reg;
    EXPECT_EQ(rx::rx_fpga().led(), 1u);
    EXPECT_EQ(WritesSince(), (Writes{{rx::kLedSub, 1}}));
  }
}

TEST_F(RxFpga, TunerResetPulsesThePortBitOnVirtualTime) {
  // On the FTA type the sampled ports run backwards within each group of four: 0 is bit 3, 3 is
  // bit 0, 5 is bit 6 and 7 is bit 4. The other types use the port number as the bit, so port 5 is
  // 0x20.
  struct Case {
    TUNER_TYPE_enum type;
    U32 port;
    uint32_t bit;
  } cases[] = {{TUNER_S2_FTA, 5, 0x40}, {TUNER_S2_FTA, 0, 0x08}, {TUNER_S2_FTA, 3, 0x01},
               {TUNER_S2_FTA, 7, 0x10}, {TUNER_C, 5, 0x20},     {TUENR_TYPE_UNKNOW, 0, 0x01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    rx::rx_fpga().power_on();
    FPGA_REG_Map();
    // The port's own bit starts low, so the first write has to raise it: for bit 0x40 the register
    // goes 0xBF, 0xFF, 0xBF, 0xFF. The poke itself does not appear among the traced writes.
    hal::sim_fpga().poke(rx::kTunerReset, 0xFF & ~c.bit);  // other ports out of reset
    Tuner_SetTunerTypeForTest(c.type);
    const uint64_t t0 = hal::now_us();
    FPGA_SetTunerReset(c.port);
    const uint32_t others = 0xFF & ~c.bit;
    EXPECT_EQ(WritesSince(), (Writes{{rx::kTunerReset, 0xFF}, {rx::kTunerReset, others}, {rx::kTunerReset, 0xFF}}));
    const auto pulses = rx::rx_fpga().reset_pulses(c.bit);
    // Asserted rather than expected, because the first pulse is indexed below.
    ASSERT_EQ(pulses.size(), 1u);
    const auto writes = rx::rx_fpga().tuner_reset_writes();
    EXPECT_EQ(pulses[0].low_us - writes[0].time_us, 200'000u + 5);  // the 5 us pause of each access
    // The sums are exact, so one more register access between the writes would show as another 5
    // us.
    EXPECT_EQ(pulses[0].high_us - pulses[0].low_us, 500'000u + 5);
    EXPECT_GE(pulses[0].low_us, t0);
  }
  // A port past the FTA board's eight has no bit: the register is written back unchanged.
  rx::rx_fpga().power_on();
  FPGA_REG_Map();
  Tuner_SetTunerTypeForTest(TUNER_S2_FTA);
  // Nothing was poked after this power-on, so the register holds 0. All three writes still go out,
  // each with that value.
  FPGA_SetTunerReset(8);
  EXPECT_EQ(WritesSince(), (Writes{{rx::kTunerReset, 0}, {rx::kTunerReset, 0}, {rx::kTunerReset, 0}}));
}

TEST_F(RxFpga, RefusedCiArgumentsWriteNothing) {
  // These three calls hand the refused argument back as their result. For the two power calls
  // below, the empty trace is the evidence of refusal.
  EXPECT_EQ(FPGA_setCiSelect(2), 2u);
  EXPECT_EQ(FPGA_CiReadCmd(IO_WRITE), U32{IO_WRITE});
  EXPECT_EQ(FPGA_CiWriteEnable(IO_READ), U32{IO_READ});
  FPGA_setCiPower(2, CI_POW_ON);
  FPGA_setCiPower(0, 2);
  EXPECT_TRUE(WritesSince().empty());

  // The final value 1 is slot 0's bit alone: switching slot 1 off has to keep what was set for
  // slot 0.
  FPGA_setCiPower(1, CI_POW_ON);
  FPGA_setCiPower(0, CI_POW_ON);
  FPGA_setCiPower(1, CI_POW_OFF);
  EXPECT_EQ(rx::rx_fpga().ci_power(), 1u);
}

// A scripted CAM: answers reads from its attribute bytes, records writes.
struct FakeCam : rx::CiDevice {
  std::vector<std::string> log;
  uint8_t read(uint32_t cmd, uint32_t addr) override {
    log.push_back("R" + std::to_string(cmd) + "@" + std::to_string(addr));
    // The data depends on the address, so a byte read proves which address arrived: 0x12 gives
    // 0x30 + 0x12 = 0x42.
    return static_cast<uint8_t>(0x30 + addr);
  }
  void write(uint32_t cmd, uint32_t addr, uint8_t data) override {
    log.push_back("W" + std::to_string(cmd) + "@" + std::to_string(addr) + "=" + std::to_string(data));
  }
};

TEST_F(RxFpga, CamByteReadAndWriteSequences) {
  FakeCam cam0, cam1;
  rx::rx_fpga().plug(0, &cam0);
  rx::rx_fpga().plug(1, &cam1);

  // Byte read from slot 1, as the CI host performs it.
  FPGA_setCiSelect(1);
  FPGA_CiReadCmd(MEM_READ);
  FPGA_CiWriteAddr(0x12);
  FPGA_CiReadEnable();
  hal::sleep_us(5);
  U32 byte = 0;
  FPGA_CiRead(&byte);
  FPGA_CiReadDisable();
  FPGA_clearCiSelect();
  EXPECT_EQ(byte, 0x42u);
  // Slot 1 is selected by value 2 and slot 0 further down by value 1, one bit per slot. The
  // command goes back to 0 before the enable is dropped, and the slot is released last.
  EXPECT_EQ(WritesSince(), (Writes{{rx::kCiSel, 2}, {rx::kCiCmd, 6}, {rx::kCiAddr, 0x12}, {rx::kCiRdEn, 1},
                                   {rx::kCiCmd, 0}, {rx::kCiRdEn, 0}, {rx::kCiSel, 0}}));

  // Byte write to slot 0.
  hal::sim_fpga().clear_trace();
  FPGA_setCiSelect(0);
  // Address and data go out in one call, but the command 5 is written by the enable call, just
  // ahead of the enable bit.
  FPGA_CiWrite(1, 0xA5);
  FPGA_CiWriteEnable(IO_WRITE);
  hal::sleep_us(5);
  FPGA_CiWriteDisable();
  FPGA_clearCiSelect();
  EXPECT_EQ(WritesSince(), (Writes{{rx::kCiSel, 1}, {rx::kCiAddr, 1}, {rx::kCiData, 0xA5}, {rx::kCiCmd, 5},
                                   {rx::kCiWrEn, 1}, {rx::kCiCmd, 0}, {rx::kCiWrEn, 0}, {rx::kCiSel, 0}}));
  // One entry in each log shows that the module not selected saw nothing and that no access ran
  // twice. The logs are decimal: 18 is 0x12 and 165 is 0xA5.
  EXPECT_EQ(cam1.log, std::vector<std::string>{"R6@18"});
  EXPECT_EQ(cam0.log, std::vector<std::string>{"W5@1=165"});

  rx::rx_fpga().set_card_detect(0x3);
  rx::rx_fpga().set_interrupt(0x1);
  U32 cdd = 0, irq = 0;
  FPGA_checkCiRegister(&cdd);
  FPGA_readCiInterrupt(&irq);
  EXPECT_EQ(cdd, 3u);
  EXPECT_EQ(irq, 1u);
}

TEST_F(RxFpga, CiResetPulseAndRouting) {
  // Slot 1's reset bit is set beforehand, so the pulse on slot 0 must carry it through: 0x2, 0x3,
  // 0x2.
  hal::sim_fpga().poke(rx::kCiRst, 0x2);
  const uint64_t t0 = hal::now_us();
  FPGA_CiReset(0);
  EXPECT_EQ(WritesSince(), (Writes{{rx::kCiRst, 0x3}, {rx::kCiRst, 0x2}}));
  EXPECT_EQ(hal::now_us() - t0, 3 * 5 + 50 + 20u);  // three accesses, then the two waits

  // The sense is inverted: bypass on leaves the model's value at 0, bypass off at 1.
  FPGA_setCAM0bypassOn();
  FPGA_setCAM1bypassOff();
  FPGA_setCI0Sid(250);
  FPGA_setCI1Sid(251);
  EXPECT_EQ(rx::rx_fpga().bypass(0), 0u);
  EXPECT_EQ(rx::rx_fpga().bypass(1), 1u);
  EXPECT_EQ(rx::rx_fpga().stream_id(0), 250u);
  EXPECT_EQ(rx::rx_fpga().stream_id(1), 251u);
}

TEST_F(RxFpga, PidDetectorsShowDescrambledPids) {
  // The status has one bit per detector: A3 gives 0x08 and B7 gives 0x80. B0 watches 0x200, which
  // is not marked descrambled, so bit 0 of the B status stays clear.
  const U32 a3 = 0x100, b0 = 0x200, b7 = 0x300;
  FPGA_setCiPidDetect3_A(&a3);
  FPGA_setCiPidDetect0_B(&b0);
  FPGA_setCiPidDetect7_B(&b7);
  rx::rx_fpga().set_descrambled(0x100, true);
  rx::rx_fpga().set_descrambled(0x300, true);
  U32 a = 0, b = 0, back = 0;
  FPGA_getCiPesStatus_A(&a);
  FPGA_getCiPesStatus_B(&b);
  FPGA_getCiPidDetect7_B(&back);
  EXPECT_EQ(a, 0x08u);
  EXPECT_EQ(b, 0x80u);
  EXPECT_EQ(back, 0x300u);
}

// Builds a transport packet header with payload and no adaptation field (0x10). The PID must fit
// 13 bits, since higher ones would land in the flag bits of the second byte.
rx::TsPacket Packet(uint16_t pid, uint8_t cc) {
  rx::TsPacket p{};
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(pid >> 8);
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x10 | (cc & 0xF));
  return p;
}

TEST_F(RxFpga, BitRatesFromTheStreamMonitor) {
  // 25000 packets per period on port 1's stream: 37,600,000 bit/s.
  std::vector<rx::TsPacket> stream;
  // The last 5000 packets are null packets (PID 0x1FFF). The total rate counts them and the
  // effective rate does not: 25000 against 20000 packets of 188 * 8 = 1504 bits.
  for (int i = 0; i < 25000; ++i) stream.push_back(Packet(i < 20000 ? 0x100 : 0x1FFF, static_cast<uint8_t>(i)));
  rx::rx_fpga().set_stream_packets(0xFD, stream);
  rx::rx_fpga().set_stream_packets(0xF9, std::vector<rx::TsPacket>(3, Packet(0x1FFF, 0)));
  U32 total = 0, effective = 0, fta = 0;
  FPGA_getTunerTotalBitRate(1, &total);
  EXPECT_EQ(WritesSince(), (Writes{{0x242, 135000000}, {rx::kMonStream, 0xFD}}));
  FPGA_getTunerEffectBitRate(1, &effective);
  FPGA_getFTATunerTotalBitRate(1, &fta);
  EXPECT_EQ(total, 37'600'000u);
  EXPECT_EQ(effective, 20000u * 1504);
  EXPECT_EQ(fta, 3u * 1504);

  // The PID call takes no stream argument, so the stream has to be chosen in the register first.
  hal::sim_fpga().poke(rx::kMonPidStream, 0xFD);
  EXPECT_EQ(FPGA_GetPIDBitRate(0x10100), 20000u * 1504);  // taken to 16 bits
  EXPECT_EQ(hal::sim_fpga().peek(rx::kMonPid), 0x0100u);
  EXPECT_EQ(FPGA_GetPIDBitRate(0x101), 0u);
}

TEST_F(RxFpga, SiPacketIsOneUnitWithoutPauses) {
  std::vector<U32> words(PACKET_LENGTH_ZENTOR_32BIT);
  std::vector<uint8_t> bytes;
  for (U32 i = 0; i < words.size(); ++i) {
    words[i] = 0x47000000u + i * 0x01010101u;
    // The expected unit holds each word with its high byte first, so 49 words become 196 bytes.
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(words[i] >> s));
  }
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(FPGA_SendSIPacket2Logic(words.data(), PACKET_LENGTH_ZENTOR_32BIT), 0u);
  EXPECT_EQ(hal::now_us(), t0);  // no pause at all
  const Writes w = WritesSince();
  // Each word costs five writes, its address and data leading, so word n starts at entry 5 * n.
  // Three writes of the end strobe follow: 49 * 5 + 3 = 248.
  ASSERT_EQ(w.size(), 49u * 5 + 3);
  EXPECT_EQ(w[5 * 7], (std::pair<uint32_t, uint32_t>{rx::kSiAddr, 7}));
  EXPECT_EQ(w[5 * 7 + 1], (std::pair<uint32_t, uint32_t>{rx::kSiData, words[7]}));
  EXPECT_EQ(Writes(w.end() - 3, w.end()), (Writes{{rx::kSiOver, 0}, {rx::kSiOver, 1}, {rx::kSiOver, 0}}));
  const auto units = rx::rx_fpga().si_units();
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0], bytes);
  EXPECT_EQ(units[0].size(), 196u);

  // A null buffer adds no write at all, not even the end strobe.
  FPGA_SendSIPacket2Logic(nullptr, 49);
  EXPECT_EQ(WritesSince().size(), w.size());
}

TEST_F(RxFpga, OwnAddressesAndTunerType) {
  FPGA_setTsipAddr(0xC0A80112);
  const U8 mac[6] = {0x02, 0x4E, 0x71, 0xFF, 0xFF, 0x12};
  FPGA_SetMacAddr(mac);
  U8 back[6] = {};
  FPGA_GetMacAddr(back);
  EXPECT_EQ(rx::rx_fpga().ip(), 0xC0A80112u);
  // Checked in the model as well as through the getter, since a byte swap made in both setter and
  // getter would cancel out in the round trip.
  EXPECT_EQ(rx::rx_fpga().mac(), (std::array<uint8_t, 6>{0x02, 0x4E, 0x71, 0xFF, 0xFF, 0x12}));
  EXPECT_EQ(0, memcmp(back, mac, 6));
  rx::rx_fpga().set_tuner_type(2);
  EXPECT_EQ(FPGA_GetTunerType(), 2u);
}

}  // namespace
