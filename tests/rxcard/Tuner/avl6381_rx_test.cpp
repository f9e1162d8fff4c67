// The AVL6381 driver's receiver functions, TS settings, error statistics and arithmetic against
// a bare register fixture (the framed register space of a demodulator, no firmware): the test
// sets the status words and reads back what the driver reports and writes.
#include <filesystem>

#include "avl6381_fixture.h"
#include "Tuner/signal_level.h"
#include "board/Log/log.h"
#include "chips/framed_device.h"
#include "hal/paths.h"

using namespace avl6381_test;

namespace {

// Whether a logged line (syslog) holds the text.
bool Logged(const std::string& text) {
  // Searches everything captured since the last clear, so a test interested in one call clears the
  // capture just before it.
  for (const auto& e : hal::syslog_capture())
    if (e.text.find(text) != std::string::npos) return true;
  return false;
}

// Port 0 alone is used: address 0x15 on bus 1. Nothing is booted; Attach fills in the address and
// mode, and tests call it again to switch mode. No firmware reacts to writes, so a command or
// request flag stays as the driver left it until the test changes it.
class Avl6381Rx : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    regs_ = std::make_unique<zt_sim::FramedDevice>(&card_->reset(0));
    ASSERT_TRUE(card_->place("AVL6381", 0, regs_.get()));
    Attach(0, AVL_DEMOD_MODE_DTMB);
  }
  void TearDown() override {
    // The base teardown destroys the card, which holds a raw pointer to the fixture, before the
    // fixture itself goes.
    CardTest::TearDown();
    regs_.reset();
  }
  zt_sim::RegisterSpace& Space() { return regs_->space(); }
  // A level word that the driver's scaling turns into reading L.
  static uint32_t LevelWord(uint32_t l) { return (l << 10) - 0x2000000u; }

  std::unique_ptr<zt_sim::FramedDevice> regs_;
};

}  // namespace

TEST_F(Avl6381Rx, SignalStrengthFollowsTheCurve) {
  std::filesystem::create_directories(hal::path("/zentor_data/log"));
  // Logged looks only in the syslog capture, and the driver's lines reach it once the log module
  // is set up.
  log_Init(RX_LOG_FILE, RX_LOG_SIZE);
  struct Case {
    uint32_t level;
    int32_t dbm;
    bool weak;
  } cases[] = {
      {4000, -94, true}, {4524, -94, true}, {4525, -92, false}, {5000, -91, false}, {53438, -2, false},
      {53799, -1, false}, {60000, -1, false}, {65535, -1, false},
  };
  for (U8 mode : {AVL_DEMOD_MODE_DTMB, AVL_DEMOD_MODE_DVBC}) {
    Attach(0, mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " level " << c.level);
      // Each mode has its own level register. LevelWord inverts the driver's scaling in unsigned
      // arithmetic: level 4000 becomes 4096000 - 33554432, which wraps, as does any level below
      // 32768.
      Space().set32(mode == AVL_DEMOD_MODE_DTMB ? 0x140 : 0x16004C, LevelWord(c.level));
      hal::clear_syslog_capture();
      // A recognisable start value, so that an output left unwritten cannot pass for a level.
      U32 out = 0x1234;
      ASSERT_EQ(AVL6381_GetSSI(&out, 0), AVL6381_EC_OK);
      EXPECT_EQ(static_cast<int32_t>(out), c.dbm);
      EXPECT_EQ(Logged("RFSignalLevel is too weak !"), c.weak);
    }
  }
  // A failed level read reports its code and leaves 0.
  hub_.inject_nack(1, 0x15);
  U32 out = 0x1234;
  EXPECT_EQ(AVL6381_GetSSI(&out, 0), AVL6381_EC_I2C_FAIL);
  EXPECT_EQ(out, 0u);
  EXPECT_TRUE(Logged("Get SignalLevel --- Failed! Err = 4"));
  hub_.clear_nacks();
  // Undoes log_Init, so that later tests start with the log module not set up.
  log_ResetForTest();
}

TEST_F(Avl6381Rx, SharedCurveInterpolatesEveryRowAndTruncates) {
  // Each row exactly, and one step above each row: the row's own value or the truncated slope.
  for (unsigned i = 0; i < kSignalLevelRows; ++i) {
    const Signal_Level& row = g_TunerSignalLevelCurve[i];
    EXPECT_EQ(Tuner_SignalLevelToDbm(row.SignalLevel, nullptr), row.SignalDBM) << i;
    // The last row has no successor to interpolate towards, so only its exact value is checked.
    if (i + 1 < kSignalLevelRows) {
      // One step above a row adds less than 1 dB, which integer division truncates to nothing.
      EXPECT_EQ(Tuner_SignalLevelToDbm(row.SignalLevel + 1U, nullptr), row.SignalDBM) << i;
    }
    if (i > 0) {
      EXPECT_LT(g_TunerSignalLevelCurve[i - 1].SignalLevel, row.SignalLevel) << "rising order";
    }
  }
}

TEST_F(Avl6381Rx, DtmbQualityFromSnrAndFrameFields) {
  struct Case {
    const char* name;
    uint16_t snr;
    uint32_t header, rate, modulation, nr;
    uint32_t quality;
  } cases[] = {
      {"PN420 64QAM 4/5 10 dB", 1000, RX_PN420, RX_FEC_4_5, RX_DTMB_64QAM, 0, 0},
      {"PN420 64QAM 4/5 25 dB", 2500, RX_PN420, RX_FEC_4_5, RX_DTMB_64QAM, 0, 100},
      {"PN420 64QAM 4/5 20 dB", 2000, RX_PN420, RX_FEC_4_5, RX_DTMB_64QAM, 0, 53},
      {"4QAM-NR", 300, RX_PN945, RX_FEC_4_5, RX_DTMB_4QAM, 1, 50},
      {"32QAM 2/5 has no threshold", 2500, RX_PN595, RX_FEC_2_5, RX_DTMB_32QAM, 0, 0},
      {"PN595 16QAM 3/5", 1200, RX_PN595, RX_FEC_3_5, RX_DTMB_16QAM, 0, (1200 - 960 + 400) / 10},
      {"header 0 has no table", 2500, 0, RX_FEC_4_5, RX_DTMB_64QAM, 0, 0},
      {"SNR 0", 0, RX_PN420, RX_FEC_2_5, RX_DTMB_4QAM, 0, 0},
  };
  // 0xA6 is the DTMB lock state. Without the 1 each quality would read 0, as the end of the test
  // shows.
  Space().set8(0xA6, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Space().set16(0x11C, c.snr);
    // The header mode sits in the low byte and the code rate in the next. The word below packs
    // constellation and NR mapping in the same way.
    Space().set32(0xA8, c.header | c.rate << 8);
    Space().set32(0xAC, c.modulation | c.nr << 8);
    U32 q = 77;
    ASSERT_EQ(DTMB_GetSignalQuality_6381(&q, 4, 0), AVL6381_EC_OK);
    // Quality is (SNR - threshold + 100 × factor) / 10, held to 0-100. For PN595 16QAM 3/5 at
    // factor 4 that is (1200 - 960 + 400) / 10 = 64.
    EXPECT_EQ(q, c.quality);
    ASSERT_EQ(AVL6381_GetSQI(&q, 0), AVL6381_EC_OK);
    EXPECT_EQ(q, c.quality) << "the public read uses factor 4";
  }
  // A factor out of 4-6 counts as 4; 6 moves the window.
  Space().set16(0x11C, 2000);
  Space().set32(0xA8, RX_PN420 | RX_FEC_4_5 << 8);
  Space().set32(0xAC, RX_DTMB_64QAM);
  U32 q = 0;
  DTMB_GetSignalQuality_6381(&q, 9, 0);
  EXPECT_EQ(q, 53u);
  DTMB_GetSignalQuality_6381(&q, 6, 0);
  // Factor 6 adds 600 in place of 400, so the same signal gains 200 / 10 = 20 points over the 53
  // above.
  EXPECT_EQ(q, 73u);
  // Unlocked: 0.
  Space().set8(0xA6, 0);
  EXPECT_EQ(AVL6381_GetSQI(&q, 0), AVL6381_EC_OK);
  EXPECT_EQ(q, 0u);
}

TEST_F(Avl6381Rx, DvbcQualityAgainstTheReferenceCn) {
  Attach(0, AVL_DEMOD_MODE_DVBC);
  struct Case {
    uint32_t qam;
    uint16_t snr;
    uint32_t quality;
  } cases[] = {
      {RX_DVBC_64QAM, 2600, 100}, {RX_DVBC_64QAM, 2500, 100}, {RX_DVBC_64QAM, 2350, 50},
      {RX_DVBC_64QAM, 2200, 0},   {RX_DVBC_64QAM, 2199, 0},   {RX_DVBC_256QAM, 3000, 60},
      {RX_DVBC_16QAM, 1700, 33},  {7, 3000, 0},  // a constellation the table does not know
  };
  // 0x15 is the locked state in DVB-C; with another value the quality is 0 whatever the SNR.
  Space().set32(0x1A4, 0x15);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.qam << " " << c.snr);
    Space().set32(0x584, c.qam);
    Space().set16(0x1AE, c.snr);
    U32 q = 77;
    ASSERT_EQ(AVL6381_GetSQI(&q, 0), AVL6381_EC_OK);
    // For 64QAM the scale runs from 0 at 2200 to 100 at 2500, so 2350 gives 150 / 3 = 50. 16QAM at
    // 1700 gives 100 / 3, truncated to 33.
    EXPECT_EQ(q, c.quality);
  }
  // Unlocked: 0, and the SNR is not read.
  Space().set32(0x1A4, 0x01);
  hub_.clear_log();
  U32 q = 77;
  EXPECT_EQ(DVBC_GetSignalQuality_6381(&q, 4, 0), AVL6381_EC_OK);
  EXPECT_EQ(q, 0u);
  // The text is the address phase of a read of 0x0001AE, the SNR register; its absence shows that
  // the lock state was checked first.
  EXPECT_EQ(hub_.log_text(1).find("S 2A A 00 A 01 A AE A"), std::string::npos);
}

TEST_F(Avl6381Rx, DvbcLockNeedsASuccessfulReadOf0x15) {
  Attach(0, AVL_DEMOD_MODE_DVBC);
  Space().set32(0x1A4, 0x15);
  U32 lock = 9;
  EXPECT_EQ(AVL6381_GetLockStatus(&lock, 0), AVL6381_EC_OK);
  EXPECT_EQ(lock, 1u);
  Space().set32(0x1A4, 0x0115);
  EXPECT_EQ(AVL6381_GetLockStatus(&lock, 0), AVL6381_EC_OK);
  EXPECT_EQ(lock, 1u) << "the low byte decides";
  // The register holds the locked value while the bus refuses the read, so the 0 below comes from
  // the failure and not from the chip's state.
  Space().set32(0x1A4, 0x15);
  hub_.inject_nack(1, 0x15);
  EXPECT_NE(AVL6381_GetLockStatus(&lock, 0), AVL6381_EC_OK);
  EXPECT_EQ(lock, 0u);
}

TEST_F(Avl6381Rx, NominalCarrierFromIfAndAdcClock) {
  struct Case {
    uint32_t if_hz, adc_hz;
    AVL6381_SpectrumInversion pola;
    uint8_t spectrum;
    int32_t carrier;
  } cases[] = {
      {5000000, 30000000, SPECTRUM_NORMAL, 0, 5000000},    {5000000, 30000000, SPECTRUM_INVERTED, 0, -5000000},
      {5000000, 30000000, SPECTRUM_AUTO, 2, 5000000},      {36000000, 30000000, SPECTRUM_NORMAL, 0, 6000000},
      {36000000, 30000000, SPECTRUM_INVERTED, 0, -6000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.if_hz << " " << c.pola);
    gsAVL6381Chip[0].m_InputSignal_Info.uiDTMBIFFreqHz = c.if_hz;
    gsAVL6381Chip[0].m_ADCFrequency_Hz = c.adc_hz;
    // Filled with 0x55 because two of the senses write 0, which could not be told from an
    // untouched register.
    Space().set8(0x322, 0x55);
    ASSERT_EQ(SetSpectrumPola_6381(c.pola, 0), AVL6381_EC_OK);
    EXPECT_EQ(Space().get8(0x322), c.spectrum);
    // An IF above the ADC clock folds down by that clock: 36 MHz at 30 MHz becomes 6 MHz.
    // Inversion then negates the result.
    EXPECT_EQ(static_cast<int32_t>(Space().get32(0x324)), c.carrier);
    // Starts as AUTO, a value the driver is not expected to return: AUTO reads back as normal.
    // Normal and inverted both put 0 in 0x322, so the sign of the carrier word is what tells them
    // apart.
    AVL6381_SpectrumInversion back = SPECTRUM_AUTO;
    EXPECT_EQ(GetSpectrumInversion_6381(&back, 0), AVL6381_EC_OK);
    EXPECT_EQ(back, c.pola == SPECTRUM_INVERTED ? SPECTRUM_INVERTED : SPECTRUM_NORMAL);
  }
  // An unknown sense writes nothing; DVB-C has no such setting.
  Space().set8(0x322, 0x55);
  // The call still reports success, so only the untouched register shows that the value was
  // ignored.
  EXPECT_EQ(DTMB_SetSpectrumPola_6381(static_cast<AVL6381_SpectrumInversion>(3), 0), AVL6381_EC_OK);
  EXPECT_EQ(Space().get8(0x322), 0x55);
  Attach(0, AVL_DEMOD_MODE_DVBC);
  EXPECT_EQ(SetSpectrumPola_6381(SPECTRUM_INVERTED, 0), AVL6381_EC_OK);
  EXPECT_EQ(Space().get8(0x322), 0x55);
}

TEST_F(Avl6381Rx, DtmbCarrierOffsetIsEstimateTimesSampleRateOver2To30LessTheBin) {
  struct Case {
    uint32_t sample_rate, estimate, bin;
    int32_t offset;
  } cases[] = {
      // 1048576 × 6375 = 6684672000; >> 9 = 13056000; × 625 = 8160000000; >> 17 = 62255; less 1000.
      {63750000, 0x00100000, 1000, 61255},
      // The same estimate negative (30-bit two's complement), bit 30 set as a flag to drop.
      {63750000, 0x7FF00000, 0, -62256},
      {30000000, 0, 0xFFFFFF38, 200},  // the bin is signed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // The driver scales with the sample rate over 10000, here 6375, and then by 625. As 10000 is
    // 16 × 625, four of the 30 bits of shift cancel, leaving 9 + 17 = 26.
    Space().set32(0x304, c.sample_rate);
    Space().set32(0x1600C0, c.estimate);
    Space().set32(0xF4, c.bin);
    S32 off = 0;
    ASSERT_EQ(GetCarrierFreqOffset_6381(&off, 0), AVL6381_EC_OK);
    // The right shift rounds towards minus infinity: 62255.86 gives 62255, but its negative gives
    // -62256. In the last case the bin is -200, and subtracting it yields +200.
    EXPECT_EQ(off, c.offset);
  }
}

// Failed reads leave no unset words behind: the offset and the frame fields start from 0.
TEST_F(Avl6381Rx, FailedDtmbReadsReportZeroedFields) {
  hub_.inject_nack(1, 0x15);
  S32 off = 12345;
  EXPECT_EQ(DTMB_GetCarrierFreqOffset_6381(&off, 0), AVL6381_EC_I2C_FAIL);
  EXPECT_EQ(off, 0);
  AVL_DTMB_SignalInfo info;
  // Filled with 0x5A so that the zeros checked below must be the driver's own.
  memset(&info, 0x5A, sizeof info);
  EXPECT_EQ(DTMB_GetSignalInfo_6381(&info, 0), AVL6381_EC_I2C_FAIL);
  EXPECT_EQ(info.m_HeaderMode, 0u);
  EXPECT_EQ(info.m_CodeRate, 0u);
  EXPECT_EQ(info.m_CarrierMode, 0u);
  EXPECT_EQ(info.m_InterleaveMode, 0u);
  EXPECT_EQ(info.m_Modulation, 0u);
  EXPECT_EQ(info.m_MappingMode, 0u);
  U32 q = 5;
  EXPECT_EQ(DTMB_GetSignalQuality_6381(&q, 4, 0), AVL6381_EC_I2C_FAIL);
  // The quality starts at 5 and must end at 0, so a caller that ignores the error code sees no
  // quality rather than an old one.
  EXPECT_EQ(q, 0u);
}

TEST_F(Avl6381Rx, DvbcCarrierOffsetAnswersThePreviousRequest) {
  Attach(0, AVL_DEMOD_MODE_DVBC);
  // Plays the part of an answer the chip left for an earlier request; the first call returns it
  // and opens the next request.
  Space().set32(0x1B4, static_cast<uint32_t>(-1234));
  S32 off = 99;
  const uint64_t t0 = clock_.now_us();
  EXPECT_EQ(GetCarrierFreqOffset_6381(&off, 0), AVL6381_EC_OK);
  EXPECT_EQ(off, -1234);
  EXPECT_EQ(Space().get32(0x5D8), 1u) << "a new request is open";
  // The call itself takes 50 ms of virtual time, which callers that poll the offset have to allow
  // for.
  EXPECT_EQ(clock_.now_us() - t0, 50000u);
  // Still open: 16, the previous value kept, nothing written.
  Space().set32(0x1B4, 777);
  // Nothing in the bare register space clears 0x5D8, so the request opened above stays open and
  // the new value 777 must not be returned.
  EXPECT_EQ(GetCarrierFreqOffset_6381(&off, 0), AVL6381_EC_RUNNING);
  EXPECT_EQ(off, -1234);
}

TEST_F(Avl6381Rx, ScatterReadsAreLimitedAndAssembledMostSignificantFirst) {
  struct Case {
    U8 mode;
    uint32_t reg;
    U16 asked, got;
  } cases[] = {{AVL_DEMOD_MODE_DTMB, 0x2FDC00, 300, 256}, {AVL_DEMOD_MODE_DTMB, 0x2FDC00, 3, 3},
               {AVL_DEMOD_MODE_DVBC, 0x2EDD70, 600, 512}, {AVL_DEMOD_MODE_DVBC, 0x2EDD70, 512, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.asked);
    Attach(0, c.mode);
    // Fills 600 words, more than either mode's limit, so a read that went too far would find data
    // and overwrite the marker checked below.
    for (uint32_t i = 0; i < 600; ++i) Space().set32(c.reg + 4 * i, 0x01020300 + i);
    std::vector<U32> words(600, 0xDEADBEEF);
    // The count goes in as the number wanted and comes back as the number read, cut to 256 in DTMB
    // and 512 in DVB-C.
    U16 n = c.asked;
    ASSERT_EQ(GetScatterData_6381(words.data(), &n, 0), AVL6381_EC_OK);
    EXPECT_EQ(n, c.got);
    EXPECT_EQ(words[0], 0x01020300u);
    // With 512 samples the last word is 0x010204FF, so the second byte has changed too and a wrong
    // byte order would show.
    EXPECT_EQ(words[c.got - 1], 0x01020300u + c.got - 1);
    EXPECT_EQ(words[c.got], 0xDEADBEEFu) << "nothing past the samples read";
  }
  hub_.inject_nack(1, 0x15);
  std::vector<U32> words(8);
  U16 n = 8;
  EXPECT_NE(GetScatterData_6381(words.data(), &n, 0), AVL6381_EC_OK);
  // A failed read reports no samples, so a caller that goes by the count uses none of the buffer.
  EXPECT_EQ(n, 0);
}

TEST_F(Avl6381Rx, DtmbManualLockRefusesRatesThe32QamAndNrModesCannotCarry) {
  struct Case {
    AVL_DTMB_ModulationMode modulation;
    AVL_DTMB_MappingMode nr;
    AVL_DTMB_CodeRate rate;
    AVL6381_ErrorCode result;
  } cases[] = {
      {RX_DTMB_16QAM, RX_NR_OFF, RX_FEC_2_5, AVL6381_EC_OK},
      {RX_DTMB_32QAM, RX_NR_OFF, RX_FEC_3_5, AVL6381_EC_GENERAL_FAIL},
      {RX_DTMB_32QAM, RX_NR_OFF, RX_FEC_4_5, AVL6381_EC_OK},
      {RX_DTMB_4QAM, RX_NR_ON, RX_FEC_2_5, AVL6381_EC_GENERAL_FAIL},
      {RX_DTMB_4QAM, RX_NR_ON, RX_FEC_4_5, AVL6381_EC_OK},
      {RX_DTMB_4QAM, RX_NR_OFF, RX_FEC_2_5, AVL6381_EC_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.modulation << " " << c.nr << " " << c.rate);
    // Needed for each case: an accepted request leaves its command in the mailbox, and no firmware
    // is there to take it out.
    Space().set32(0x204, 0);  // mailbox idle
    // A value that is no constellation, so that the one expected below must have been written by
    // this request.
    Space().set8(0xAF, 0x77);
    hub_.clear_log();
    const AVL_DTMB_ManualLockInfo info{RX_SINGLE_CARRIER, c.rate, c.modulation, c.nr, RX_INTERLEAVE_720, RX_PN595,
                                       SPECTRUM_NORMAL};
    ASSERT_EQ(AVL6381_DTMBManualLock(&info, 0), c.result);
    if (c.result != AVL6381_EC_OK) {
      // The combination is checked before the first bus access, so a refusal leaves the running
      // acquisition's registers as they were.
      EXPECT_TRUE(hub_.log().empty()) << "a refused request touches no register";
      continue;
    }
    EXPECT_EQ(Space().get8(0x21F), 0);
    EXPECT_EQ(Space().get8(0xAD), 1);
    EXPECT_EQ(Space().get8(0x4E5), 1);
    EXPECT_EQ(Space().get8(0x4E4), RX_PN595);
    EXPECT_EQ(Space().get8(0xA8), RX_INTERLEAVE_720);
    EXPECT_EQ(Space().get8(0xA9), RX_SINGLE_CARRIER);
    EXPECT_EQ(Space().get8(0xAA), c.rate);
    EXPECT_EQ(Space().get8(0xAE), c.nr);
    EXPECT_EQ(Space().get8(0xAF), c.modulation);
    // The operation code travels in the top byte of the command word, so this is operation 2.
    EXPECT_EQ(Space().get32(0x204), 0x02000000u);
  }
}

TEST_F(Avl6381Rx, SdramTimingInClocksOfTheSdramClock) {
  // Rounded up, since a shorter wait would break the memory's timing: 81.6 MHz × 63 ns is 5.14
  // clocks, hence 6, and 42 ns is 3.43, hence 4.
  EXPECT_EQ(ConvertNsToSDRAM_Clocks(81600000, 63), 6u);
  EXPECT_EQ(ConvertNsToSDRAM_Clocks(81600000, 21), 2u);
  EXPECT_EQ(ConvertNsToSDRAM_Clocks(81600000, 84), 7u);
  EXPECT_EQ(ConvertNsToSDRAM_Clocks(81600000, 42), 4u);
  // The clock must be recorded before the set-up runs, because the cycle counts are derived from
  // it.
  gsAVL6381Chip[0].m_SDRAMFrequency_Hz = 81600000;
  ASSERT_EQ(InitSDRAM_6381(0), AVL6381_EC_OK);
  EXPECT_EQ(Space().get32(0x210), 0x70A00u);
  // TRC 6, TXSR 7, TRCAR 7, TWR 1 → 5, 6, 6, 0; TRP 4, TRCD 2, TRAS 4, CAS 2 → 3, 1, 3, 1.
  EXPECT_EQ(Space().get32(0x214), 0x05060600u);
  EXPECT_EQ(Space().get32(0x218), 0x03010301u);
  EXPECT_EQ(Space().get32(0x204), U32{OP_RX_INIT_SDRAM} << 24);
}

TEST_F(Avl6381Rx, ReadyNeedsTheMagicWordAndAReleasedProcessor) {
  struct Case {
    uint32_t srst, ready;
    AVL6381_ErrorCode result;
  } cases[] = {{0, 0x5AA57FF7, AVL6381_EC_OK}, {1, 0x5AA57FF7, AVL6381_EC_GENERAL_FAIL},
               {0, 0x5AA57FF6, AVL6381_EC_GENERAL_FAIL}, {0, 0, AVL6381_EC_GENERAL_FAIL}};
  for (const Case& c : cases) {
    Space().set32(0x110840, c.srst);
    Space().set32(0xA0, c.ready);
    // The word has to match exactly: 0x5AA57FF6 differs in one bit and is refused. A correct word
    // with the processor held is refused too.
    EXPECT_EQ(CheckChipReady_6381(0), c.result) << c.srst << " " << c.ready;
  }
}

TEST_F(Avl6381Rx, PacketErrorRateAndTheLatchAtHalfRange) {
  struct Case {
    const char* name;
    uint32_t packets, errors;
    uint32_t per;
    bool latched;
  } cases[] = {
      {"nothing counted", 0, 0, 0, false},
      {"5 in a million", 1000000, 5, 5000, false},
      {"exactly half", 0x80000000, 0x1000, 1907, false},
      // Past half the range both counters are moved out; the rate is over the accumulated sums.
      {"latched", 0x80000001, 0x1000, 1907, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ResetPER_6381(0), AVL6381_EC_OK);
    // Zeroed after the reset, which works on this register too, so that the latch writes exactly
    // the word 1 that the log search expects.
    Space().set32(0x149104, 0);
    Space().set32(0x149114, c.packets);
    Space().set32(0x149110, c.errors);
    // Drops the traffic of ResetPER, which would otherwise be searched along with that of the
    // read.
    hub_.clear_log();
    U32 per = 77;
    ASSERT_EQ(AVL6381_GetPER(&per, 0), AVL6381_EC_OK);
    // The rate is errors × 10^9 / packets, truncated: 4096 × 10^9 / 2147483648 = 1907.3, hence
    // 1907. Half the range itself is not latched; one packet more is.
    EXPECT_EQ(per, c.per);
    const AVL6381_ErrorStats& s = gsAVL6381ErrorStat[0];
    EXPECT_EQ(s.m_SwCntNumPkts.m_LowWord, c.latched ? c.packets : 0u);
    EXPECT_EQ(s.m_SwCntPktErrors.m_LowWord, c.latched ? c.errors : 0u);
    // The reported total is the accumulated part plus what is still on the chip, so it is the same
    // whether or not the latch ran.
    EXPECT_EQ(s.m_NumPkts.m_LowWord, c.packets);
    // The latch sets control bit 0 around the second read and clears it after.
    const std::string log = hub_.log_text(1);
    EXPECT_EQ(log.find("14 A 91 A 04 A 00 A 00 A 00 A 01 A P") != std::string::npos, c.latched);
    EXPECT_EQ(Space().get32(0x149104) & 1, 0u);
  }
  // A second read after the latch adds the chip's new counts to the sums.
  Space().set32(0x149114, 1000);
  Space().set32(0x149110, 0);
  U32 per = 0;
  ASSERT_EQ(AVL6381_GetPER(&per, 0), AVL6381_EC_OK);
  EXPECT_EQ(gsAVL6381ErrorStat[0].m_NumPkts.m_LowWord, 0x80000001u + 1000);
  // The product needs 64 bits: 4096 × 10^9 is far beyond 32.
  EXPECT_EQ(per, static_cast<U32>(0x1000ULL * 1000000000ULL / (0x80000001ULL + 1000)));
  // Another mode: refused, output untouched.
  Attach(0, AVL_DEMOD_MODE_UNKNOWN);
  per = 42;
  EXPECT_EQ(AVL6381_GetPER(&per, 0), AVL6381_EC_GENERAL_FAIL);
  EXPECT_EQ(per, 42u);
}

TEST_F(Avl6381Rx, BitErrorRateCountsBitsIn64Bits) {
  // 0x20000000 bytes are 2^32 bits: in 32 bits the count would wrap to 0 and hide the latch.
  struct Case {
    uint32_t bytes, errors, ber;
    uint64_t moved;  // bits moved into the accumulator by the latch
  } cases[] = {{1000000, 8, 1000, 0}, {0x10000000, 1, 0, 0}, {0x10000001, 1, 0, 0x80000008ULL}, {0x20000000, 0x100, 59, 1ULL << 32}};
  Space().set32(0x149104, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Space().set32(0x14910C, c.bytes);
    Space().set32(0x149108, c.errors);
    // The type is accepted and changes nothing.
    for (AVL6381_BER_Type t : {PRE_VITERBI_BER, POST_VITERBI_BER, PRE_LDPC_BER, POST_LDPC_BER, FINAL_BER}) {
      // Bits moved by the latch would otherwise carry over into the next type's count and change
      // both the rate and the sum.
      gsAVL6381ErrorStat[0] = AVL6381_ErrorStats{};
      U32 ber = 77;
      ASSERT_EQ(GetBER_6381(&ber, t, 0), AVL6381_EC_OK);
      // The register counts bytes, so 1000000 bytes are 8000000 bits, and 8 errors give 8 × 10^9 /
      // 8000000 = 1000.
      EXPECT_EQ(ber, c.ber) << t;
      const AVL6381_uint64 m = gsAVL6381ErrorStat[0].m_SwCntNumBits;
      // 0x10000000 bytes are exactly 2^31 bits and stay on the chip; one byte more makes
      // 0x80000008 bits, which are moved.
      EXPECT_EQ((uint64_t{m.m_HighWord} << 32) | m.m_LowWord, c.moved);
      // The bit counters are latched with control bit 1, where the packet counters use bit 0; it
      // must be clear again afterwards or counting would not go on as before.
      EXPECT_EQ(Space().get32(0x149104) & 2, 0u);
    }
  }
}

TEST_F(Avl6381Rx, PatternSearchNeedsFewerThanOneBitErrorInTen) {
  struct Case {
    uint32_t bytes, errors;
    uint16_t sync;
    bool bits_cleared;
  } cases[] = {{10000, 0, 1, true}, {10000, 8000, 1, true}, {10000, 8001, 0, false}, {5000, 0, 0, false}};
  // The search takes its pattern from the chip's record, so this has to be set before
  // ResetBER_6381.
  gsAVL6381Chip[0].m_ErrorStat_Info.m_BER_Test_Pattern = AVL6381_TEST_LFSR_23;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " " << c.errors);
    Space().set32(0x149104, 0);
    Space().set32(0x14910C, c.bytes);
    Space().set32(0x149108, c.errors);
    ASSERT_EQ(ResetBER_6381(0), AVL6381_EC_OK);
    // 10000 bytes are 80000 bits, so 8000 errors are exactly a tenth and still pass, while 8001 do
    // not. 5000 bytes fail without a single error: too little data does not count as a match.
    EXPECT_EQ(gsAVL6381ErrorStat[0].m_LFSR_Sync, c.sync);
    const uint32_t f = Space().get32(0x149104);
    EXPECT_EQ(f & (1u << 5), 1u << 5) << "LFSR-23";
    EXPECT_EQ((f >> 6) & 7, 1u);
    // Control bits 1 and 2 end up clear only when the pattern was found; after a failed search at
    // least one is still set.
    EXPECT_EQ((f & 6) == 0, c.bits_cleared);
  }
}

TEST_F(Avl6381Rx, NoSignalFromEarlyReacquisitionsOrTheChipsWord) {
  struct Case {
    U8 mode;
    uint32_t reg, value, width, no_signal;
  } cases[] = {{AVL_DEMOD_MODE_DTMB, 0x146, 3, 16, 0},
               {AVL_DEMOD_MODE_DTMB, 0x146, 4, 16, 1},
               {AVL_DEMOD_MODE_DVBC, 0x1B8, 0, 32, 0},
               {AVL_DEMOD_MODE_DVBC, 0x1B8, 1, 32, 1}};
  for (const Case& c : cases) {
    Attach(0, c.mode);
    // The DTMB count is a 16-bit register. A 32-bit write at its address would put the value into
    // the two bytes behind it.
    if (c.width == 16) {
      Space().set16(c.reg, static_cast<uint16_t>(c.value));
    } else {
      Space().set32(c.reg, c.value);
    }
    U32 v = 9;
    EXPECT_EQ(AVL6381_NoSignalDetection(&v, 0), AVL6381_EC_OK);
    // Four reacquisitions are the first count taken as no signal in DTMB; in DVB-C the chip's own
    // word is passed on.
    EXPECT_EQ(v, c.no_signal) << int(c.mode) << " " << c.value;
  }
}

TEST_F(Avl6381Rx, ErrorStatisticsSetUpUsesOneSecondOfFecClock) {
  // The odd 999 Hz show the rounding: the clock is cut to whole kHz and multiplied back, leaving
  // 170000000.
  gsAVL6381Chip[0].m_FECFrequency_Hz = 170000999;
  Space().set32(0x149160, 0);
  // A nonzero count beforehand, so that the 0 below proves the reset.
  Space().set8(0xA5, 9);
  ASSERT_EQ(InitErrorStat_6381(0), AVL6381_EC_OK);
  EXPECT_EQ(Space().get32(0x149160), 1u);
  EXPECT_EQ(Space().get32(0x14912C), 1u);
  EXPECT_EQ(Space().get32(0x149130), 170000000u);
  EXPECT_EQ(Space().get32(0x149134), 0u);
  EXPECT_EQ(Space().get32(0x149138), 0u);
  EXPECT_EQ(Space().get8(0xA5), 0) << "the packet reset clears the lost-lock count";
  EXPECT_EQ(Space().get32(0x149104), 1u << 3) << "bit 3 left set, bit 0 pulsed";
}

TEST_F(Avl6381Rx, Divide64KeepsQuotientsThatFit) {
  const uint64_t big = 1ULL << 40;
  struct Case {
    uint64_t y, x;
    uint32_t q;
  } cases[] = {
      {0, 12345, 0},
      {3, 10, 3},
      {1ULL << 33, big, 128},         // divisor above 32 bits
      {(1ULL << 32) + 1, big, 255},   // divisor whose low word alone would mislead
      {2, big, 0},                    // quotient above 32 bits
      {5, 0xFFFFFFFFULL * 5, 0xFFFFFFFFu},
      {1ULL << 32, 0xFFFFFFFFULL, 0},
  };
  for (const Case& c : cases) {
    // The divisor comes first and each operand is given high word first. A zero divisor and a
    // quotient too large for 32 bits both give 0, so a caller cannot tell them from a true 0.
    EXPECT_EQ(ZTDivide64({static_cast<U32>(c.y >> 32), static_cast<U32>(c.y)},
                         {static_cast<U32>(c.x >> 32), static_cast<U32>(c.x)}),
              c.q)
        << c.y << " " << c.x;
  }
  AVL6381_uint64 p;
  ZTMultiply32(&p, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(p.m_HighWord, 0xFFFFFFFEu);
  EXPECT_EQ(p.m_LowWord, 1u);
  ZTAdd32To64(&p, 0xFFFFFFFFu);
  // The low word 1 plus 0xFFFFFFFF wraps to 0, and the carry must reach the high word.
  EXPECT_EQ(p.m_HighWord, 0xFFFFFFFFu);
  EXPECT_EQ(p.m_LowWord, 0u);
  AVL6381_int64 s;
  Multiply32By16(&s, -100000, 32767);
  // The product lies below the 32-bit signed range, so the high word has to carry the sign: it is
  // -1 here.
  EXPECT_EQ((static_cast<int64_t>(s.m_HighWord) << 32) | s.m_LowWord, -3276700000LL);
}

TEST_F(Avl6381Rx, SettingsAreRememberedAndAppliedInTheCurrentMode) {
  Attach(0, AVL_DEMOD_MODE_DVBC);
  ASSERT_EQ(SetMpegErrorPola_6381(AVL6381_MPEG_ERROR_LOW, 0), AVL6381_EC_OK);
  EXPECT_EQ(Space().get8(0x570), 1);
  EXPECT_EQ(Space().get8(0x354), 0);
  // Serial and parallel order share a register: the later call wins on the chip.
  SetMpegSerialOrder_6381(AVL6381_MPEG_SERIAL_ORDER_LSB, 0);
  SetMpegParalleOrder_6381(AVL6381_MPEG_PARALLEL_ORDER_NORMAL, 0);
  // The parallel setting, made last, is what the shared register holds, while the serial order
  // stays remembered separately and is not altered by it.
  EXPECT_EQ(Space().get8(0x56C), 0);
  EXPECT_EQ(geAVL6381SerialOrder[0], AVL6381_MPEG_SERIAL_ORDER_LSB);
  // Mode 2: remembered, nothing written.
  Attach(0, AVL_DEMOD_MODE_UNKNOWN);
  hub_.clear_log();
  EXPECT_EQ(SetMpegPacketLen_6381(AVL6381_MPEG_204, 0), AVL6381_EC_OK);
  EXPECT_EQ(geAVL6381PacketLen[0], AVL6381_MPEG_204);
  EXPECT_TRUE(hub_.log().empty());
  // Dispatchers in mode 2 do nothing and leave their outputs.
  S32 off = 5;
  AVL6381_RunningLevel level = AVL6381_RL_NORMAL;
  U16 n = 4;
  U32 words[4] = {1, 2, 3, 4};
  EXPECT_EQ(GetCarrierFreqOffset_6381(&off, 0), AVL6381_EC_OK);
  EXPECT_EQ(GetRunningLevel_6381(&level, 0), AVL6381_EC_OK);
  EXPECT_EQ(GetScatterData_6381(words, &n, 0), AVL6381_EC_OK);
  EXPECT_EQ(AutoLockChannel_6381(0), AVL6381_EC_OK);
  // The outputs keep their start values although each call reported success, so in this mode a
  // caller cannot rely on the return code to know that a value was filled in.
  EXPECT_EQ(off, 5);
  EXPECT_EQ(level, AVL6381_RL_NORMAL);
  EXPECT_EQ(n, 4);
  EXPECT_TRUE(hub_.log().empty());
}

TEST_F(Avl6381Rx, GeneralPurposePins) {
  Space().set32(0x178010, 0xF0 | 1);
  ASSERT_EQ(SetGPIODir_6381(PIN39, PIN_OUTPUT, 0), AVL6381_EC_OK);
  // The pin's field changes from 1 to 2: output enabled at level 0, with the old level bit
  // dropped. The 0xF0 must survive, as it belongs to other bits of the register.
  EXPECT_EQ(Space().get32(0x178010), 0xF2u);
  ASSERT_EQ(SetGPIOVal_6381(PIN39, LOGIC_1, 0), AVL6381_EC_OK);
  EXPECT_EQ(Space().get32(0x178010), 0xF3u);
  ASSERT_EQ(SetGPIODir_6381(PIN39, PIN_INPUT, 0), AVL6381_EC_OK);
  // Turning the pin back to input clears the level as well as the direction, 3 to 0.
  EXPECT_EQ(Space().get32(0x178010), 0xF0u);
  EXPECT_EQ(SetGPIODir_6381(PIN39, static_cast<AVL6381_PIN_DIRECTION>(2), 0), AVL6381_EC_GENERAL_FAIL);
  // PIN44 is read from its own register, where bit 2 carries the level.
  Space().set32(0x178020, 4);
  AVL6381_PIN_VALUE v = LOGIC_0;
  EXPECT_EQ(GetGPIOVal_6381(PIN44, &v, 0), AVL6381_EC_OK);
  EXPECT_EQ(v, LOGIC_1);
  hub_.clear_log();
  EXPECT_EQ(GetGPIOVal_6381(static_cast<AVL6381_PIN_NUMBER>(9), &v, 0), AVL6381_EC_OK);
  // The variable still held LOGIC_1 from the read before, so the 0 is written for an unknown pin
  // even though the bus is not used.
  EXPECT_EQ(v, LOGIC_0);
  EXPECT_TRUE(hub_.log().empty());
}
