// AVL6211 base layer: register transactions, firmware commands, repeater commands, start-up and
// the pure helpers, against RegChip on a card with CI slots unless said otherwise.
#include <string>
#include <vector>

#include "avl6211_fixture.h"

namespace avl6211_test {
namespace {

// Test bytes counting up from the given value, wrapping at 256.
std::vector<uint8_t> Seq(uint8_t first, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}
// Spells a data write the way RegChip records it: "W", three address bytes with the highest first,
// then the data. Address 0x412 with the byte 0x30 gives "W 00 04 12 30".
std::string WData(uint32_t addr, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b = Be(addr, 3);
  b.insert(b.end(), data.begin(), data.end());
  return Hex(b, "W");
}

using Avl6211Wire = CardTest;

// Covers how a read is split. Five bytes go as one address write, an even piece of four, and a
// whole word for the fifth byte.
TEST_F(Avl6211Wire, ReadSendsAddressThenEvenPiecesThenOddByteFromAWord) {
  Chip(0).Set32(0x400, 0x11223344);
  Chip(0).Set16(0x404, 0x5566);
  U8 buf[5] = {};
  EXPECT_EQ(AVL_DVBSx_II2C_Read(0, Obj(0), 0x400, buf, 5), AVL_DVBSx_EC_OK);
  EXPECT_EQ(Chip(0).transactions(), (std::vector<std::string>{AddrW(0x400), "R 11 22 33 44", "R 55 66"}));
  // The second half of the last word, 0x66, is read from the chip but must not reach the caller,
  // whose buffer ends at five bytes.
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55}));
  // Port 0 of this card: bus 1, address 0x0D.
  EXPECT_EQ(hub_.log_text(1).substr(0, 22), "S 1A A 00 A 04 A 00 A ");
  // Port 0 of the card is wired to bus 1, so an equal port and bus number must not be assumed.
  EXPECT_EQ(hub_.log_text(0), "");

  Chip(0).clear();
  std::vector<uint8_t> big(130);
  EXPECT_EQ(AVL_DVBSx_II2C_Read(0, Obj(0), 0x1000, big.data(), 130), AVL_DVBSx_EC_OK);
  const auto t = Chip(0).transactions();
  // One address write, then pieces of 64, 64 and 2 bytes. Each byte takes three characters in the
  // record, a space and two digits, after the leading "R".
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[1].size(), 1 + 3 * 64u);
  EXPECT_EQ(t[2].size(), 1 + 3 * 64u);
  EXPECT_EQ(t[3].size(), 1 + 3 * 2u);
}

TEST_F(Avl6211Wire, WritesGoOutInPiecesOfSixtyWithTheOddByteMergedIntoItsWord) {
  const uint32_t A = 0x2000;
  struct Case {
    size_t data;
    std::vector<std::string> want;
  };
  const auto d = Seq(0x10, 125);
  // Traced for 125 bytes: 60, 60 and 4 go out directly, then the word at A + 124 is read as EE FF
  // and written back with its first byte replaced. With one byte the even part is empty, yet its
  // address is still sent, so the address appears twice before the read.
  const std::vector<Case> cases = {
      {125,
       {WData(A, {d.begin(), d.begin() + 60}), WData(A + 60, {d.begin() + 60, d.begin() + 120}),
        WData(A + 120, {d.begin() + 120, d.begin() + 124}), AddrW(A + 124), "R EE FF",
        WData(A + 124, {d[124], 0xFF})}},
      {120, {WData(A, {d.begin(), d.begin() + 60}), WData(A + 60, {d.begin() + 60, d.begin() + 120})}},
      {1, {AddrW(A), AddrW(A), "R EE FF", WData(A, {d[0], 0xFF})}},
      {0, {AddrW(A)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    Chip(2).clear();
    // Preloads the word that holds the odd byte, at the length rounded down to even: 125 gives
    // offset 124 and 1 gives 0. A surviving FF shows that the neighbour byte was kept.
    Chip(2).Set16(A + (c.data & ~size_t{1}), 0xEEFF);
    std::vector<uint8_t> buf = Be(A, 3);
    buf.insert(buf.end(), d.begin(), d.begin() + c.data);
    EXPECT_EQ(AVL_DVBSx_II2C_Write(2, Obj(2), buf.data(), static_cast<U16>(buf.size())), AVL_DVBSx_EC_OK);
    EXPECT_EQ(Chip(2).transactions(), c.want);
  }
  Chip(2).clear();
  // Two bytes cannot hold the three-byte register address, so the call is refused before the bus
  // is touched.
  const U8 two[2] = {0, 0};
  EXPECT_EQ(AVL_DVBSx_II2C_Write(2, Obj(2), two, 2), AVL_DVBSx_EC_GeneralFail);
  EXPECT_TRUE(Chip(2).transactions().empty());
}

TEST_F(Avl6211Wire, FailedBusIsI2CFailAndAReadStopsAfterItsAddress) {
  hub_.inject_nack(1, 0x0D);
  U8 buf[4] = {};
  EXPECT_EQ(AVL_DVBSx_II2C_Read(0, Obj(0), 0x400, buf, 4), AVL_DVBSx_EC_I2CFail);
  // The chip records nothing because its address byte is not acknowledged; the driver must not go
  // on to the read after that.
  EXPECT_TRUE(Chip(0).transactions().empty());
  U32 v = 0;
  EXPECT_EQ(AVL_DVBSx_IRx_GetSNR(0, &v, Obj(0)), AVL_DVBSx_EC_I2CFail);
  EXPECT_EQ(AVL_DVBSx_IBase_GetStatus(0, Obj(0)), AVL_DVBSx_EC_I2CFail);
  // The null channel also shows that the mode is read before the channel is used.
  EXPECT_EQ(AVL_DVBSx_IRx_LockChannel(0, nullptr, Obj(0)), AVL_DVBSx_EC_I2CFail);  // stops at the mode read
}

// SendRxOP asks for the sleep state before anything else. Wake has to bypass that refusal,
// otherwise a sleeping chip could not be brought back.
TEST_F(Avl6211Wire, CommandOnASleepingChipIsRefusedButWakeIsSent) {
  Chip(1).Set16(rp_sleep_wake_status_addr, 0);
  EXPECT_EQ(AVL_DVBSx_IBase_SendRxOP(1, OP_RX_INIT_GO, Obj(1)), AVL_DVBSx_EC_InSleepMode);
  EXPECT_EQ(Chip(1).transactions(), (std::vector<std::string>{AddrW(rp_sleep_wake_status_addr), "R 00 00"}));
  EXPECT_EQ(AVL_DVBSx_IBase_Wake(1, Obj(1)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(Chip(1).commands(), (std::vector<uint8_t>{OP_RX_WAKE}));
  EXPECT_EQ(Chip(1).transactions().back(), W(rx_cmd_addr, OP_RX_WAKE, 16));
  // Preset to the opposite state, so the check passes only if the call really stores the new one.
  AVL_DVBSx_Sleep_Wake_Status s = AVL_DVBSx_Sleep_Mode;
  EXPECT_EQ(AVL_DVBSx_IBase_GetChipStatus(1, &s, Obj(1)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(s, AVL_DVBSx_Wake_Mode);
  // 7 is neither the sleep nor the wake value, and the driver reports failure rather than choosing
  // one of them.
  Chip(1).Set16(rp_sleep_wake_status_addr, 7);
  EXPECT_EQ(AVL_DVBSx_IBase_GetChipStatus(1, &s, Obj(1)), AVL_DVBSx_EC_GeneralFail);
}

// A command register that is not yet zero means the firmware has not taken the previous command.
// Writing over it would lose that command, so the driver gives up instead.
TEST_F(Avl6211Wire, CommandFindingTheFirmwareBusyForTwentyAsksIsNotSent) {
  Chip(0).Set16(rx_cmd_addr, OP_RX_HALT);  // an earlier command still pending
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(AVL_DVBSx_IBase_SendRxOP(0, OP_RX_RESET_BERPER, Obj(0)), AVL_DVBSx_EC_Running);
  const auto t = Chip(0).transactions();
  // Each ask is two transactions, an address write and a read, which makes 42 in all.
  EXPECT_EQ(t.size(), 2u + 20u * 2u);  // sleep state, then 20 status reads
  for (const auto& x : t)
    if (x[0] == 'W') {
      // Ten characters are "W" plus three address bytes, as in "W 00 04 16"; a write with data
      // would be longer.
      EXPECT_EQ(x.size(), 10u) << x;  // addresses only: no command written
    }
  // Twenty waits of 10 ms, 200 ms in virtual time.
  EXPECT_EQ(hal::now_us() - t0, 20u * 10'000u);
}

// Both conditions must hold: the core is out of reset and the ready word is 0xA55A. The last case
// has the right word with the core still held, as a leftover from an earlier run would look.
TEST_F(Avl6211Wire, BootCheck) {
  struct Case {
    uint32_t reset;
    uint16_t ready;
    U16 want;
  } cases[] = {{1, 0xA55A, AVL_DVBSx_EC_OK}, {1, 0, AVL_DVBSx_EC_GeneralFail}, {0, 0xA55A, AVL_DVBSx_EC_GeneralFail}};
  for (const Case& c : cases) {
    Chip(3).Set32(core_reset_b_reg, c.reset);
    Chip(3).Set16(core_ready_word_addr, c.ready);
    EXPECT_EQ(AVL_DVBSx_IBase_GetStatus(3, Obj(3)), c.want) << c.reset << " " << c.ready;
  }
}

// The command block is placed so that its last byte, the command, lands at 0x417; the start
// address therefore moves with the length. Three data bytes plus length, slave address and command
// make 6 bytes from 0x412, and seventeen make 20 bytes from 0x404. Eighteen is refused without bus
// traffic.
TEST_F(Avl6211Wire, RepeaterCommandsEndAtTheCommandByte) {
  const auto d = Seq(0x30, 18);
  struct Case {
    U16 n;
    U16 want;
    std::string trace;
  } cases[] = {
      {3, AVL_DVBSx_EC_OK, WData(0x412, {0x30, 0x31, 0x32, 0x03, 0x18, 0x02})},
      {17, AVL_DVBSx_EC_OK,
       WData(0x404, [&] {
         std::vector<uint8_t> v(d.begin(), d.begin() + 17);
         v.insert(v.end(), {17, 0x18, 0x02});
         return v;
       }())},
      {18, AVL_DVBSx_EC_GeneralFail, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Chip(0).clear();
    EXPECT_EQ(AVL_DVBSx_II2CRepeater_SendData(0, 0x18, d.data(), c.n, Obj(0)), c.want);
    const auto t = Chip(0).transactions();
    if (c.trace.empty()) {
      EXPECT_TRUE(t.empty());
    } else {
      ASSERT_EQ(t.size(), 3u);  // state, then the command
      // 0x416 is the word that ends with the command byte. It is read first because a new block
      // must not overwrite a command still being carried out.
      EXPECT_EQ(t[0], AddrW(0x416));
      EXPECT_EQ(t[2], c.trace);
    }
  }
  // The tuner register write of the RDA5815M: [00 04 12][filler][reg][val][02][18][02].
  Chip(0).clear();
  RDA5815WriteReg(0, 0x2B, 0x95, Obj(0));
  EXPECT_EQ(Chip(0).transactions().back(), "W 00 04 12 00 2B 95 02 18 02");
  // The model decodes the pair the tuner would receive, so the filler byte that evens out the
  // block has not been taken for a register number.
  EXPECT_EQ(Chip(0).tuner_writes(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x2B, 0x95}}));

  Chip(0).clear();
  EXPECT_EQ(AVL_DVBSx_II2CRepeater_Initialize(0, 100, Obj(0)), AVL_DVBSx_EC_OK);
  const auto t = Chip(0).transactions();
  // The bus speed is written before the command that starts the repeater.
  EXPECT_EQ(t.front(), W(rc_i2cm_speed_kHz_addr, 100, 16));
  EXPECT_EQ(t.back(), "W 00 04 16 01 01");
}

TEST_F(Avl6211Wire, RepeaterWaitsAreBounded) {
  // A stuck repeater never clears its command word, so both waits run to their limits.
  Chip(1).set_repeater_stuck(true);
  Chip(1).Set16(0x416, 0x0002);
  uint64_t t0 = hal::now_us();
  const U8 data[2] = {1, 2};
  EXPECT_EQ(AVL_DVBSx_II2CRepeater_SendData(1, 0x18, data, 2, Obj(1)), AVL_DVBSx_EC_Running);
  // The first ask comes without a wait: 62 asks have 61 waits of 5 ms between them, 305 ms.
  EXPECT_EQ(hal::now_us() - t0, 61u * 5000u);
  EXPECT_EQ(Chip(1).transactions().size(), 62u * 2u);  // 62 asks, nothing written

  // With the word cleared, the read command can be sent. Its completion never comes, so this time
  // the wait after the command runs out, 500 steps of 1 ms.
  Chip(1).Set16(0x416, 0);
  t0 = hal::now_us();
  U8 buf[4];
  EXPECT_EQ(AVL_DVBSx_II2CRepeater_ReadData(1, 0x18, buf, 4, Obj(1)), AVL_DVBSx_EC_TimeOut);
  EXPECT_EQ(hal::now_us() - t0, 500u * 1000u);
  // A length of 21 bytes is rejected as an argument error, not reported as a timeout.
  EXPECT_EQ(AVL_DVBSx_II2CRepeater_ReadData(1, 0x18, buf, 21, Obj(1)), AVL_DVBSx_EC_GeneralFail);

  Chip(1).set_repeater_stuck(false);
  Chip(1).Set16(0x416, 0);
  Chip(1).Set32(i2cm_rsp_addr, 0xCAFEF00D);
  Chip(1).clear();
  EXPECT_EQ(AVL_DVBSx_II2CRepeater_ReadData_Multi(1, 0x18, buf, 0x07, 4, Obj(1)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(DeChunk32(buf), 0xCAFEF00Du);
  // Entries 0 and 1 are the state check. The command holds a filler, sub-address 07, its length
  // 01, the count 04, the slave address 18 and the read command 03, again ending at 0x417.
  EXPECT_EQ(Chip(1).transactions()[2], "W 00 04 12 00 07 01 04 18 03");
}

TEST(Avl6211Pure, TunerFilterAndDivide) {
  AVL_Tuner tuner{};
  // The symbol rate is in 10 kHz units and the result in 100 kHz: 2750 * 675 / 10000 is 185 after
  // truncation, plus 30 gives 215. At 0xFFFF the product no longer fits 16 bits, which the third
  // case covers.
  AVL_DVBSx_ITuner_CalculateLPF(2750, &tuner);
  EXPECT_EQ(tuner.m_uiLPF_100kHz, 215);
  AVL_DVBSx_ITuner_CalculateLPF(0, &tuner);
  EXPECT_EQ(tuner.m_uiLPF_100kHz, 30);
  AVL_DVBSx_ITuner_CalculateLPF(0xFFFF, &tuner);
  EXPECT_EQ(tuner.m_uiLPF_100kHz, 65535u * 675 / 10000 + 30);

  // A zero divisor and a quotient above 32 bits both give 0, so 0 alone does not tell a caller
  // which happened. 2^40 / 16 is 2^36 and falls in the second group.
  struct Case {
    uint64_t dividend, divisor;
    U32 want;
  } cases[] = {
      {5'000'000'000'000'000ull, 0, 0},                  // by 0
      {1ull << 40, 16, 0},                                // quotient beyond 32 bits
      {5'000'000'000'000ull, 1'000'000, 5'000'000},       // PER of 5 in 10^6
      {0xFFFFFFFFull * 3, 3, 0xFFFFFFFFu},                // the largest quotient that fits
      {0xFFFFFFFFFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFu},  // a divisor of 2^32 and more
  };
  for (const Case& c : cases) {
    AVL_uint64 n{static_cast<U32>(c.dividend >> 32), static_cast<U32>(c.dividend)};
    AVL_uint64 d{static_cast<U32>(c.divisor >> 32), static_cast<U32>(c.divisor)};
    // The divisor is the first argument and the dividend the second.
    EXPECT_EQ(Divide64(d, n), c.want) << c.dividend << " / " << c.divisor;
  }
  AVL_uint64 v;
  // (2^32 - 1)^2 is 0xFFFFFFFE00000001. Adding 0xFFFFFFFF then turns the low word to 0 and carries
  // one into the high word.
  Multiply32(&v, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(v.m_HighWord, 0xFFFFFFFEu);
  EXPECT_EQ(v.m_LowWord, 1u);
  Add32To64(&v, 0xFFFFFFFFu);
  EXPECT_EQ(v.m_HighWord, 0xFFFFFFFFu);
  EXPECT_EQ(v.m_LowWord, 0u);
  AVL_uint64 s{0, 0xFFFF0000u};
  // The 32-bit value is added shifted left by 16: 0xFFFF0000 + 0x10000 is exactly 2^32, so the
  // carry has to reach the high word.
  AddScaled32To64(&s, 1);
  EXPECT_EQ(s.m_HighWord, 1u);
  EXPECT_EQ(s.m_LowWord, 0u);
}

// A patch image: length word, then blocks [n][skipped byte][24-bit address][n data bytes].
std::vector<uint8_t> Image(const std::vector<std::pair<uint32_t, size_t>>& blocks) {
  // Four bytes are kept free for the length word, which is filled in once all blocks are appended.
  std::vector<uint8_t> img(4);
  for (const auto& [addr, n] : blocks) {
    for (uint8_t b : Be(static_cast<uint32_t>(n), 4)) img.push_back(b);
    img.push_back(0xAA);
    for (uint8_t b : Be(addr, 3)) img.push_back(b);
    // The pattern repeats after 256 bytes, more than any block used here, so a piece sent from the
    // wrong offset shows up in the comparison.
    for (size_t i = 0; i < n; ++i) img.push_back(static_cast<uint8_t>(i * 7 + 1));
  }
  // The length does not count its own four bytes.
  const auto len = Be(static_cast<uint32_t>(img.size() - 4), 4);
  std::copy(len.begin(), len.end(), img.begin());
  return img;
}

// Start-up of every port of both satellite cards: PLL entry 4 in order, download in pieces of
// at most 60 data bytes, the firmware's own words, release, and the boot check.
TEST_F(Avl6211Wire, BootOnEveryPortOfBothSatelliteCards) {
  // Block sizes are chosen for the split at 60: 130 gives 60, 60 and 10, 2 stays whole, and 64
  // gives 60 and 4.
  const auto img = Image({{0x2000, 130}, {0x3000, 2}, {0x8000, 64}});
  const std::vector<std::string> pll = {
      W(pll_clkf_map_addr, 111), W(pll_bwadj_map_addr, 111), W(pll_clkr_map_addr, 2), W(pll_od_map_addr, 7),
      W(pll_od2_map_addr, 4),    W(pll_od3_map_addr, 2),     W(pll_softvalue_en_map_addr, 1),
      W(reset_register_addr, 0), W(reset_register_addr, 1)};
  for (auto [board, number] : {std::pair{zt_sim::BoardType::S2Ci, 4u}, std::pair{zt_sim::BoardType::S2Fta, 3u}}) {
    Card(board, number);
    for (U32 p = 0; p < card_->ports(); ++p) {
      SCOPED_TRACE(testing::Message() << "board " << static_cast<int>(board) << " port " << p);
      ConsoleTake();
      ASSERT_EQ(Init_AVL_DVBSx_ChipObject(Obj(p), Obj(p)->m_SlaveAddr), AVL_DVBSx_EC_OK);
      const uint64_t t0 = hal::now_us();
      EXPECT_EQ(AVL_DVBSx_IBase_Initialize(p, &pll_conf[4], img.data(), static_cast<U32>(img.size()), Obj(p)),
                AVL_DVBSx_EC_OK);
      EXPECT_GE(hal::now_us() - t0, 100'000u);
      EXPECT_EQ(ConsoleTake(), "****fw  done\r");
      EXPECT_EQ(AVL_DVBSx_IBase_GetStatus(p, Obj(p)), AVL_DVBSx_EC_OK);
      // pll_conf[4] stands for 112 MHz demodulator and 252 MHz MPEG clocks, kept in the chip
      // object in 10 kHz units.
      EXPECT_EQ(Obj(p)->m_DemodFrequency_10kHz, 11200);
      EXPECT_EQ(Obj(p)->m_MpegFrequency_10kHz, 25200);
      const auto t = Chip(p).transactions();
      ASSERT_GE(t.size(), pll.size() + 10);
      EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 9), pll);
      // Eleven transactions after the nine PLL writes: one to hold the core, six data pieces, four
      // firmware words. Data begins at image offset 12, behind the length word and the first
      // 8-byte header, and the next blocks at 150 and 160.
      const std::vector<std::string> download(t.begin() + 9, t.begin() + 9 + 11);
      EXPECT_EQ(download, (std::vector<std::string>{
                              W(core_reset_b_reg, 0),
                              WData(0x2000, std::vector<uint8_t>(img.begin() + 12, img.begin() + 72)),
                              WData(0x203C, std::vector<uint8_t>(img.begin() + 72, img.begin() + 132)),
                              WData(0x2078, std::vector<uint8_t>(img.begin() + 132, img.begin() + 142)),
                              WData(0x3000, std::vector<uint8_t>(img.begin() + 150, img.begin() + 152)),
                              WData(0x8000, std::vector<uint8_t>(img.begin() + 160, img.begin() + 220)),
                              WData(0x803C, std::vector<uint8_t>(img.begin() + 220, img.begin() + 224)),
                              W(0, 0x3FFC), W(core_ready_word_addr, 0, 16), W(error_msg_addr, 0),
                              W(error_msg_addr + 4, 0)}));
      // The core is released last. The ready word was cleared before that, so a 0xA55A from a
      // previous boot cannot pass the boot check.
      EXPECT_EQ(t[20], W(core_reset_b_reg, 1));
      for (const auto& x : t)
        if (x[0] == 'W') {
          // 63 bytes are the three address bytes plus 60 of data.
          EXPECT_LE(x.size(), 1 + 3 * 63u);
        }
      // A wrong bus or address selection would show up as traffic at another port's chip.
      for (U32 q = 0; q < card_->ports(); ++q)
        if (q != p) {
          EXPECT_TRUE(Chip(q).transactions().empty()) << "port " << q;
        }
      // Ports booted later check that this chip stayed silent, so its record must be empty again.
      Chip(p).clear();
    }
  }
}

// The download validates lengths against the given size as it goes. On a bad image it must stop
// with the core still in reset, because releasing it would run incomplete firmware.
TEST_F(Avl6211Wire, AnImageThatOverrunsItsSizeIsRefusedAndTheCoreStaysHeld) {
  const auto good = Image({{0x2000, 8}, {0x3000, 4}});
  auto long_length = good;
  // The good image has 32 bytes and a length word of 28. Raised to 36, it makes the parser look
  // for a third header where the image has ended.
  long_length[3] += 8;  // L reaches past the image: a block header that does not fit
  auto long_block = good;
  long_block[4 + 3] = 200;  // first block claims 200 bytes
  auto huge_block = good;
  huge_block[4] = 0xFF;  // n near 2^32: must not wrap
  // Two bytes do not even hold the length word.
  const std::vector<uint8_t> tiny = {0, 0};
  struct Case {
    const char* what;
    std::vector<uint8_t> img;
  } cases[] = {{"length", long_length}, {"block", long_block}, {"huge", huge_block}, {"tiny", tiny}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Chip(0).clear();
    ConsoleTake();
    EXPECT_EQ(AVL_DVBSx_IBase_DownloadFirmware(0, c.img.data(), static_cast<U32>(c.img.size()), Obj(0)),
              AVL_DVBSx_EC_GeneralFail);
    // The reset hold is the sole write: no block data and, above all, no release.
    EXPECT_EQ(Chip(0).transactions(), (std::vector<std::string>{W(core_reset_b_reg, 0)}));
    EXPECT_EQ(ConsoleTake(), "");
  }
  // The unaltered image downloads after the refusals, so a failed attempt leaves nothing behind
  // that blocks the next one.
  Chip(0).clear();
  EXPECT_EQ(AVL_DVBSx_IBase_DownloadFirmware(0, good.data(), static_cast<U32>(good.size()), Obj(0)),
            AVL_DVBSx_EC_OK);
  EXPECT_EQ(Chip(0).transactions().back(), W(core_reset_b_reg, 1));
}

TEST_F(Avl6211Wire, VersionModeAndGpio) {
  // The version word splits into major byte, minor byte and 16-bit build: 0x02010123 is 2.1 build
  // 0x0123.
  Chip(0).Set32(rom_ver_addr, 0x02010123);
  Chip(0).Set32(rc_patch_ver_addr, 0x030400AB);
  AVL_DVBSx_VerInfo v{};
  EXPECT_EQ(AVL_DVBSx_IBase_GetVersion(0, &v, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(v.m_Chip.m_Major, 2);
  EXPECT_EQ(v.m_Chip.m_Minor, 1);
  EXPECT_EQ(v.m_Chip.m_Build, 0x0123);
  EXPECT_EQ(v.m_Patch.m_Build, 0x00AB);
  EXPECT_EQ(v.m_API.m_Major, 1);
  EXPECT_EQ(v.m_API.m_Build, 6);
  Chip(0).clear();
  EXPECT_EQ(AVL_DVBSx_IBase_SetFunctionalMode(0, Obj(0), AVL_DVBSx_FunctMode_BlindScan), AVL_DVBSx_EC_OK);
  // The direction value is cut to the low three bits, so 0xFF reaches the register as 7.
  EXPECT_EQ(AVL_DVBSx_IBase_SetGPIODir(0, 0xFF, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(Chip(0).transactions(), (std::vector<std::string>{W(rc_functional_mode_addr, 1, 16),
                                                               W(rc_iq_mode_addr, 0, 16), W(gpio_reg_enb, 7)}));
  AVL_DVBSx_FunctionalMode m = AVL_DVBSx_FunctMode_Demod;
  // A mode word of 0xFFFF still comes back as BlindScan, which is written as 1 above. The preset
  // Demod shows that the result was stored.
  Chip(0).Set16(rc_functional_mode_addr, 0xFFFF);
  EXPECT_EQ(AVL_DVBSx_IBase_GetFunctionalMode(0, &m, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(m, AVL_DVBSx_FunctMode_BlindScan);
}

}  // namespace
}  // namespace avl6211_test
