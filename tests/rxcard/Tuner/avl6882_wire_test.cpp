// AVL6882 driver: register framing, mailbox, ready test, PLLs and the public operations as bus
// traffic against the register fixture.
#include <numeric>

#include "avl6882_fixture.h"

namespace avl6882_test {
namespace {

// Counts the bytes in a logged transaction, which is a direction letter followed by a space and
// two hex digits per byte. "W 00 0A" has 7 characters, so (7 - 1) / 3 = 2.
size_t Bytes(const std::string& t) { return (t.size() - 1) / 3; }

class Avl6882Wire : public CardTest {};

// A write transaction carries at most 64 bytes, 3 of them register address, which leaves 61 for
// data. A read sends its address in a separate write, so its data can fill all 64.
TEST_F(Avl6882Wire, WritesSplitAt61DataBytesAndReadsAt64) {
  Attach(0);
  struct Case {
    // 123 data bytes split into 61 + 61 + 1, and with 3 address bytes on each piece that makes 64,
    // 64 and 4. No data at all still sends the 3 address bytes.
    uint32_t data;
    std::vector<size_t> writes;  // bytes per write transaction
  } cases[] = {{0, {3}}, {61, {64}}, {62, {64, 4}}, {122, {64, 64}}, {123, {64, 64, 4}}};
  for (const Case& c : cases) {
    // The caller's buffer opens with the register address 0x000A00, most significant byte first,
    // and the data follows it.
    std::vector<U8> buf = {0x00, 0x0A, 0x00};
    for (uint32_t i = 0; i < c.data; ++i) buf.push_back(static_cast<U8>(i));
    // Kept for the comparison at the end of the pass: splitting must leave the caller's buffer as
    // it was.
    const std::vector<U8> before = buf;
    Chip(0).clear();
    EXPECT_EQ(II2C_Write6882(0, 0x15, buf.data(), static_cast<U32>(buf.size())), AVL_EC_OK);
    auto t = Chip(0).transactions();
    ASSERT_EQ(t.size(), c.writes.size()) << c.data;
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(Bytes(t[i]), c.writes[i]) << c.data;
      // The first 10 characters are the letter and the three address bytes. Each further piece
      // must address the register 61 higher: 0x000A00, 0x000A3D, 0x000A7A.
      EXPECT_EQ(t[i].substr(0, 10), AddrW(0x000A00 + 61 * static_cast<uint32_t>(i))) << c.data;
    }
    EXPECT_EQ(buf, before);
  }
  // The written bytes land in order across pieces.
  EXPECT_EQ(Regs(0).get8(0x000A00 + 122), 122);
  // The last case wrote the values 0 to 122, so the register at offset n holds n. Offset 61 is the
  // first byte of the second piece and offset 122 the single byte of the third.
  EXPECT_EQ(Regs(0).get8(0x000A00 + 61), 61);

  // Two bytes cannot hold the three-byte register address, and the ports end at 3, so both calls
  // are refused.
  std::vector<U8> one_short = {0x00, 0x0A};
  EXPECT_EQ(II2C_Write6882(0, 0x15, one_short.data(), 2), AVL_EC_GENERAL_FAIL);
  EXPECT_EQ(II2C_Write8_6882(4, 0x15, 0xA00, 1), AVL_EC_GENERAL_FAIL);

  // One address write is followed by the data reads: 64 bytes need one read, 65 need a second that
  // carries a single byte. The values come from the registers written above.
  for (uint32_t n : {64u, 65u}) {
    Chip(0).clear();
    std::vector<U8> in(n);
    EXPECT_EQ(II2C_Read6882(0, 0x15, 0x000A00, in.data(), n), AVL_EC_OK);
    auto t = Chip(0).transactions();
    ASSERT_EQ(t.size(), n == 64 ? 2u : 3u);
    EXPECT_EQ(t[0], AddrW(0x000A00));
    EXPECT_EQ(Bytes(t[1]), 64u);
    if (n == 65) {
      EXPECT_EQ(Bytes(t[2]), 1u);
    }
    EXPECT_EQ(in[61], 61);
  }
}

TEST_F(Avl6882Wire, WordAccessIsMostSignificantFirstAndKeepsOutputOnFailure) {
  Attach(0);
  EXPECT_EQ(II2C_Write32_6882(0, 0x15, 0x000A00, 5), AVL_EC_OK);
  EXPECT_EQ(Chip(0).transactions(), std::vector<std::string>{"W 00 0A 00 00 00 00 05"});
  Regs(0).set16(0x000B00, 0x1234);
  U16 v16 = 0;
  EXPECT_EQ(II2C_Read16_6882(0, 0x15, 0x000B00, &v16), AVL_EC_OK);
  EXPECT_EQ(v16, 0x1234);
  card_->reset(0).set(true);  // the chip acknowledges nothing
  // A marker value: a failed read must not store a half-read or zero word over what the caller
  // had.
  v16 = 0xBEEF;
  EXPECT_NE(II2C_Read16_6882(0, 0x15, 0x000B00, &v16), AVL_EC_OK);
  EXPECT_EQ(v16, 0xBEEF);
  card_->reset(0).set(false);
}

TEST_F(Avl6882Wire, BusyMailboxGivesUpWithoutWritingTheCommand) {
  Attach(1);
  Chip(1).set_busy(true);
  // The wait is measured on the test clock, which the driver's delays advance.
  const uint64_t t0 = clock_.now_us();
  EXPECT_EQ(IBase_SendRxOPWait6882(AVL_FW_CMD_ACQUIRE, 1), AVL_EC_RUNNING);
  const uint64_t waited_ms = (clock_.now_us() - t0) / 1000;
  EXPECT_TRUE(Chip(1).writes().empty());
  // 51 waits of 10 ms for the idle word, then 51 more for the end of the command.
  EXPECT_GE(waited_ms, 1020u);
  // 102 waits of 10 ms make 1020 ms. Two more would reach 1040, so the upper bound catches a
  // longer poll loop.
  EXPECT_LT(waited_ms, 1040u);

  Chip(1).set_busy(false);
  Chip(1).clear();
  EXPECT_EQ(IBase_SendRxOPWait6882(AVL_FW_CMD_ACQUIRE, 1), AVL_EC_OK);
  // The whole write list is compared, so the command goes out exactly once, as a 16-bit word, with
  // no other register written.
  EXPECT_EQ(Chip(1).writes(), std::vector<std::string>{W(0x000200, AVL_FW_CMD_ACQUIRE, 16)});
  EXPECT_EQ(Chip(1).commands(), std::vector<uint16_t>{AVL_FW_CMD_ACQUIRE});
}

// The conditions are met one at a time: clearing 0x110840 is not enough until the ready word is
// also in place at 0x0000A0.
TEST_F(Avl6882Wire, ChipReadyNeedsReleasedProcessorAndReadyWord) {
  Attach(0);
  EXPECT_EQ(IBase_CheckChipReady6882(0), AVL_EC_GENERAL_FAIL);  // still in reset
  Regs(0).set32(0x110840, 0);
  EXPECT_EQ(IBase_CheckChipReady6882(0), AVL_EC_GENERAL_FAIL);  // no ready word
  Regs(0).set32(0x0000A0, AVL_CORE_READY_WORD);
  EXPECT_EQ(IBase_CheckChipReady6882(0), AVL_EC_OK);
}

TEST_F(Avl6882Wire, PllRowZeroInOrderWithRangesAndClocks) {
  Attach(2);
  EXPECT_EQ(SetPLL0_6882(2), AVL_EC_OK);
  const std::vector<std::string> want = {
      W(0x100048, 2),  W(0x10004C, 99), W(0x100050, 7), W(0x100054, 1), W(0x1000BC, 11), W(0x1000C0, 13),
      W(0x1000B4, 0),  W(0x1000B8, 0),  W(0x100064, 0), W(0x100068, 35), W(0x10006C, 7), W(0x100070, 3),
      W(0x1000CC, 11), W(0x1000D0, 13), W(0x1000C4, 0), W(0x1000C8, 0), W(0x100080, 2), W(0x100084, 99),
      W(0x100088, 7),  W(0x10008C, 1),  W(0x1000DC, 11), W(0x1000E0, 13), W(0x1000D4, 1), W(0x1000D8, 1),
      W(0x100000, 0),  W(0x100000, 1),  W(0x100100, 96), W(0x100104, 0), W(0x100010, 1), W(0x100008, 1),
      W(0x100008, 0)};
  // Comparing the complete list fixes the order as well as the values, and an additional write
  // would fail too.
  EXPECT_EQ(Chip(2).writes(), want);
  const AVL_ChipInternal& c = gstChipInternalArray[2];
  EXPECT_EQ(c.uiCoreFrequencyHz, 250000000u);
  EXPECT_EQ(c.uiTSFrequencyHz, 270000000u);
  EXPECT_EQ(c.uiADCFrequencyHz, 30000000u);  // the crystal itself samples
  // 500/3 MHz and, for the SDRAM below, 1000/7 MHz, both rounded to the nearest hertz rather than
  // cut off.
  EXPECT_EQ(c.uiDDCFrequencyHz, 166666667u);
  EXPECT_EQ(c.uiSDRAMFrequencyHz, 142857143u);
  // A crystal this board does not carry has no row: nothing is written.
  Chip(2).clear();
  // The crystal is changed in the port's driver record, where SetPLL0_6882 looks for its row.
  gstChipInternalArray[2].e6882Xtal = Xtal_16M;
  EXPECT_EQ(SetPLL0_6882(2), AVL_EC_GENERAL_FAIL);
  EXPECT_TRUE(Chip(2).writes().empty());
}

TEST_F(Avl6882Wire, TunerTransfersChunkOnThePortsBus) {
  Attach(3);
  EXPECT_EQ(AVL6882_I2CBypassOn(3), AVL_EC_OK);
  // Opening the bypass sends the same register write three times, and the test expects all three.
  EXPECT_EQ(Chip(3).writes(), std::vector<std::string>(3, W(0x11801C, 7)));
  zt_sim::ProbeChip* tuner = card_->chip("MxL608", 3);
  ASSERT_NE(tuner, nullptr);
  std::vector<U8> buf(200, 0x5A);
  const U8 reg = 0x1B;
  EXPECT_EQ(AVL6882_TunerRead(3, 0x60, &reg, 1, buf.data(), 130), AVL_EC_OK);
  // With a register size of 0 no address write is sent, so this call adds just one read of 2
  // bytes. The call before it gives the one-byte write and reads of 64, 64 and 2.
  EXPECT_EQ(AVL6882_TunerRead(3, 0x60, &reg, 0, buf.data(), 2), AVL_EC_OK);
  std::vector<size_t> sizes;
  std::vector<char> kinds;
  for (auto& t : tuner->transactions()) {
    kinds.push_back(t[0]);
    sizes.push_back(Bytes(t));
  }
  EXPECT_EQ(kinds, (std::vector<char>{'W', 'R', 'R', 'R', 'R'}));
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 64, 64, 2, 2}));

  // Tuner writes are cut at 60 bytes, with no address repeated in the later pieces: 121 bytes go
  // out as 60, 60 and 1.
  for (auto c : std::vector<std::pair<U16, std::vector<size_t>>>{{120, {60, 60}}, {121, {60, 60, 1}}}) {
    tuner->clear();
    EXPECT_EQ(AVL6882_TunerWrite(3, 0x60, buf.data(), c.first), AVL_EC_OK);
    sizes.clear();
    for (auto& t : tuner->transactions()) sizes.push_back(Bytes(t));
    EXPECT_EQ(sizes, c.second);
  }
  // A write of no bytes is still one transfer; the board layer refuses empty messages.
  EXPECT_EQ(AVL6882_TunerWrite(3, 0x60, buf.data(), 0), AVL_EC_I2C_FAIL);
  EXPECT_EQ(AVL6882_TunerWrite(4, 0x60, buf.data(), 1), AVL_EC_GENERAL_FAIL);
  EXPECT_EQ(AVL6882_I2CBypassOff(3), AVL_EC_OK);
  tuner->clear();
  EXPECT_NE(AVL6882_TunerWrite(3, 0x60, buf.data(), 1), AVL_EC_OK);  // bypass closed
}

TEST_F(Avl6882Wire, VersionChipIdAndPins) {
  Attach(0);
  U32 chip = 0;
  EXPECT_EQ(AVL6882_GetChipID(0, &chip), AVL_EC_OK);
  EXPECT_EQ(chip, 11u);
  EXPECT_NE(hal::console_capture().find("\n\nIBase_LoadRegisterBaseAddr6882 ok !!\n\n"), std::string::npos);
  // The word splits into major 0x01, minor 0x02 and a 16-bit build number 0x0304, which is 772.
  Regs(0).set32(0x0000A8, 0x01020304);
  AVL6882Version v = {};
  EXPECT_EQ(AVL6882_GetVersion(&v, 0), AVL_EC_OK);
  EXPECT_EQ(v.uiChip, AVL_FAMILY_ID_6882);
  EXPECT_EQ(v.stPatch.ucMajor, 1);
  EXPECT_EQ(v.stPatch.ucMinor, 2);
  EXPECT_EQ(v.stPatch.usBuild, 772);
  EXPECT_EQ(v.stAPI.ucMajor, 2);
  EXPECT_EQ(v.stAPI.ucMinor, 18);
  EXPECT_EQ(v.stAPI.usBuild, 19);

  Chip(0).clear();
  // Asking for high impedance on this pin succeeds without a register write, so the list checked
  // below holds just the two writes for logic 1.
  EXPECT_EQ(AVL6882_SetGPIO(AVL_Pin15, AVL_HIGH_Z, 0), AVL_EC_OK);
  EXPECT_TRUE(Chip(0).writes().empty());
  EXPECT_EQ(AVL6882_SetGPIO(AVL_Pin15, AVL_LOGIC_1, 0), AVL_EC_OK);
  EXPECT_EQ(AVL6882_SetGPIO(AVL_Pin37, AVL_LOGIC_1, 0), AVL_EC_OK);
  EXPECT_EQ(Chip(0).writes(), (std::vector<std::string>{W(0x124010, 3), W(0x12000C, 1)}));
  EXPECT_EQ(gstChipInternalArray[0].ucPin37Voltage, 1);
  Regs(0).set32(0x124010, 7);
  // Starts at a value other than the expected answer, so the call has to store its result to pass.
  AVL_GPIOPinValue pin = AVL_HIGH_Z;
  EXPECT_EQ(AVL6882_GetGPIOValue(AVL_Pin15, &pin, 0), AVL_EC_OK);
  EXPECT_EQ(pin, AVL_LOGIC_1);
}

TEST_F(Avl6882Wire, QueriesOnABadOrUnlockedPort) {
  Attach(1);
  // A refused port overwrites the caller's 77 with 0, unlike the register reads, which keep the
  // old value when they fail.
  U32 snr = 77;
  EXPECT_EQ(AVL6882_GetSNR(&snr, 4), AVL_EC_GENERAL_FAIL);
  EXPECT_EQ(snr, 0u);
  SetInternalFunc6882(AVL_DVBTX, 1);
  U32 per = 0;
  EXPECT_EQ(AVL6882_GetPER(&per, 1), AVL_EC_OK);
  // Without lock the query still succeeds, but it answers with this constant and the lost-lock
  // count stands at 1.
  EXPECT_EQ(per, AVL_CONSTANT_10_TO_THE_9TH);
  EXPECT_EQ(gstChipInternalArray[1].stAVLErrorStat.usLostLock, 1);
  U32 ber = 0;
  // The bit error query gives the same figure without lock, but its return code is 0xCA00 where
  // the packet error query returned AVL_EC_OK.
  EXPECT_EQ(GetBER6882(&ber, AVL_FINAL_BER, 1), 0xCA00);
  EXPECT_EQ(ber, AVL_CONSTANT_10_TO_THE_9TH);
}

TEST_F(Avl6882Wire, SetModeToTheRunningModeWritesNothing) {
  Attach(0);
  // The running mode is placed in the chip's own mode register, and SetMode must find nothing to
  // change.
  Regs(0).set32(0x000224, AVL_DVBTX);
  EXPECT_EQ(AVL6882_SetMode(AVL_DVBTX, 0), AVL_EC_OK);
  EXPECT_TRUE(Chip(0).writes().empty());
}

// Mode changes with caller-supplied images: the PLLs are reprogrammed only into or out of
// DVB-S/S2.
TEST_F(Avl6882Wire, SetModeReprogramsPllsOnlyAcrossSatellite) {
  Attach(0);
  const auto image = ImageBuilder().Cmd(PATCH_CMD_ASSERT_CPU_RESET, {}).Cmd(PATCH_CMD_RELEASE_CPU_RESET, {}).Build();
  AVL_ChipInternal& c = gstChipInternalArray[0];
  c.ucCustomizeFwData = 1;
  // The four standards share one minimal image that holds just the processor reset and its
  // release. The driver record keeps a pointer into the local vector, which must therefore outlive
  // the SetMode calls.
  for (const U8** p : {&c.DVBTxFwData, &c.DVBSxFwData, &c.ISDBTFwData, &c.DVBCFwData}) *p = image.data();
  c.uiDVBTxFwSize = c.uiDVBSxFwSize = c.uiISDBTFwSize = c.uiDVBCFwSize = static_cast<U32>(image.size());
  // Counts PLL setups by their first register, 0x100048, which the row checked in
  // PllRowZeroInOrderWithRangesAndClocks writes exactly once.
  auto pll_writes = [&] {
    int n = 0;
    for (auto& t : Chip(0).writes())
      if (t.rfind(AddrW(0x100048), 0) == 0) ++n;
    return n;
  };
  struct Step {
    AVL6882Mode from, to;
    int plls;
  } steps[] = {{AVL_DVBTX, AVL_ISDBT, 0}, {AVL_ISDBT, AVL_DVBSX, 1}, {AVL_DVBSX, AVL_DVBC, 1}};
  for (const Step& s : steps) {
    // The mode register is set by hand so that each step starts from its stated mode, whatever the
    // step before left there.
    Regs(0).set32(0x000224, s.from);
    Chip(0).clear();
    EXPECT_EQ(AVL6882_SetMode(s.to, 0), AVL_EC_OK) << s.to;
    EXPECT_EQ(pll_writes(), s.plls) << s.to;
    EXPECT_EQ(c.eCurrent6882Mode, s.to);
  }
}

}  // namespace
}  // namespace avl6882_test
