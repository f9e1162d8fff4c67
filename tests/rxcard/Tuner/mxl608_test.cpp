// The MxL608 driver against the tuner model behind a demodulator's bypass: golden register
// traces with pages, the tune's frequency-dependent settings, the computing operations, and the
// register access when reads fail.
#include <vector>

#include "Tuner/DVBC/AVL6381/mxl608.h"
#include "avl6381_fixture.h"
#include "chips/mxl608_model.h"
#include "rf/scene.h"

using avl6381_test::CardTest;
using W = zt_sim::Mxl608Model::Write;

namespace {

// The text may be in either sink: the console capture is searched first, then each captured syslog
// entry by itself, so a message split over two syslog entries is not found.
bool Seen(const std::string& text) {
  if (hal::console_capture().find(text) != std::string::npos) return true;
  for (const auto& e : hal::syslog_capture())
    if (e.text.find(text) != std::string::npos) return true;
  return false;
}

// Last value written to a register of a page, or -1.
int Last(const std::vector<W>& log, uint8_t page, uint8_t reg) {
  // The result is int so that -1 cannot be mistaken for a register value; a written 0xFF comes
  // back as 255. The scan runs to the end of the log, so a later write replaces an earlier one.
  int v = -1;
  for (const auto& w : log)
    if (w.page == page && w.reg == reg) v = w.value;
  return v;
}

// Fixture with one tuner model at position 0 of the card. Tests either go through the adapter
// calls, which take the AVL_Tuner record, or call the MxLWare608 functions directly with address
// 0x60. The model is used from both sides: set_reg prepares what the driver reads, writes() shows
// what it wrote.
class Mxl608 : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    tuner_ = std::make_unique<zt_sim::Mxl608Model>(0, scene_);
    ASSERT_TRUE(card_->place("MxL608", 0, tuner_.get()));
    // The tuner is reachable only while this bypass is open; with it closed even the soft reset
    // fails, as NoTunerBehindAClosedBypass shows.
    card_->bypass(0)->set_open(true);
    // Must be the same address as the 0x60 that the direct calls pass.
    rec_.m_uiSlaveAddress = 0x60;
  }
  void TearDown() override {
    // Runs after each test of the fixture, so a test that passes its own checks still fails if
    // junction 1 counted a conflict.
    EXPECT_EQ(card_->junction(1)->conflicts(), 0u);
    CardTest::TearDown();
    // The card was given only a raw pointer to the model, so the model is released after the base
    // class has finished its teardown.
    tuner_.reset();
  }
  uint64_t NowMs() { return hal::now_ms(); }

  // Declared before tuner_, which is built with it, so the scene is destroyed after the model.
  zt_sim::rf::Scene scene_;
  std::unique_ptr<zt_sim::Mxl608Model> tuner_;
  mxl608::AVL_Tuner rec_{};
};

TEST_F(Mxl608, InitialisationTrace) {
  ASSERT_EQ(MxL608_Initialize(0, &rec_), 0u);
  // The whole log is compared, so an extra, missing or reordered write fails. Register 0x00
  // selects the page: {0, 0x00, 0x01} is still logged on page 0, the next write on page 1, and {1,
  // 0x00, 0x00} goes back. Worked values: capacitance 28 is 0x1C in 0x01, and gain 11 is the low
  // nibble 0xB of 0xEB in 0x05.
  const std::vector<W> want = {
      {0, 0xFF, 0x00},                                                        // soft reset
      {0, 0x14, 0x13}, {0, 0x6D, 0x8A}, {0, 0x6D, 0x0A}, {0, 0xDF, 0x19},     // defaults
      {0, 0x00, 0x01}, {1, 0x62, 0x02}, {1, 0x00, 0x00},
      {0, 0x00, 0x01}, {1, 0x31, 0xD0}, {1, 0x00, 0x00}, {0, 0x0E, 0x04},     // 0x31, single supply
      {0, 0x01, 0x1C}, {0, 0x02, 0x00}, {0, 0x6D, 0x0A}, {0, 0x0E, 0x14},     // crystal 16 MHz, cap 28
      {0, 0x04, 0x06}, {0, 0x05, 0xEB},                                       // IF 5 MHz, inverted, gain 11
      {0, 0x08, 0x05}, {0, 0x09, 0x42}, {0, 0x5E, 0x00}};                     // external AGC
  EXPECT_EQ(tuner_->writes(), want);
  EXPECT_EQ(MxL608_DevId(), 0x60);
  EXPECT_TRUE(Seen("[YRBTUN_Init]: MxL608_Initialize  success !!"));
}

TEST_F(Mxl608, InitialisationKeepsBitsItDoesNotOwn) {
  // All ones before a read-modify-write make each bit that the driver clears visible; with a
  // register at zero, a lost bit would go unnoticed.
  tuner_->set_reg(1, 0x31, 0xFF);
  ASSERT_EQ(MxLWare608_API_CfgDevOverwriteDefaults(0, 0x60, 0), MXL608_SUCCESS);
  tuner_->set_reg(0, 0x04, 0xFF);
  tuner_->set_reg(0, 0x08, 0xFF);
  tuner_->set_reg(0, 0x09, 0xFF);
  tuner_->set_reg(0, 0x5E, 0xFF);
  // Drops the writes of the defaults call above, so that the trace below holds only the IF and AGC
  // calls.
  tuner_->clear_writes();
  MXL608_IF_OUT_CFG_T ifc{MXL608_IF_5MHz, 0, 0, 3, 0};
  ASSERT_EQ(MxLWare608_API_CfgTunerIFOutParam(0, 0x60, ifc), MXL608_SUCCESS);
  MXL608_AGC_CFG_T agc{0x11, 1, MXL608_AGC_SELF};
  ASSERT_EQ(MxLWare608_API_CfgTunerAGC(0, 0x60, agc), MXL608_SUCCESS);
  // Starting from 0xFF, 0x04 keeps its top two bits and takes 0x06, giving 0xC6. 0x09 keeps bit 7
  // and takes the 0x11 of the AGC settings, giving 0x91. In 0x08 only bits 2 and 3 drop, giving
  // 0xF3. Register 0x05 was not preset: gain 3 without inversion gives 0x23, where the inverted
  // setting of the initialisation has 0xE in the high nibble.
  const std::vector<W> want = {{0, 0x04, 0xC6}, {0, 0x05, 0x23}, {0, 0x08, 0xF3}, {0, 0x09, 0x91}, {0, 0x5E, 0xFF}};
  EXPECT_EQ(tuner_->writes(), want);
  EXPECT_EQ(tuner_->reg(1, 0x31), 0xFF);  // (0xFF & 0x2F) | 0xD0
}

TEST_F(Mxl608, TunerModeTraces) {
  struct Case {
    uint8_t dtv;
    std::vector<W> want;
  };
  // Both rows use IF 5000 kHz, a 16 MHz crystal and gain 11, so they differ by signal mode alone.
  // Each ends by writing 0x03 to 0 and then to 1, which is the restart that the bad-crystal check
  // below looks for.
  const std::vector<Case> cases = {
      {1, {{0, 0x0C, 0x00}, {0, 0x13, 0x04}, {0, 0x53, 0x7E}, {0, 0x57, 0x91}, {0, 0xEA, 0x00}, {0, 0xDC, 0x1C},
           {0, 0x5A, 0xFE}, {0, 0x5B, 0x10}, {0, 0xEA, 0x0D}, {0, 0x03, 0x00}, {0, 0x03, 0x01}}},
      {0, {{0, 0x0C, 0x00}, {0, 0x13, 0x04}, {0, 0x53, 0xFE}, {0, 0xD5, 0x03}, {0, 0xD9, 0x04}, {0, 0x5A, 0xFE},
           {0, 0x5B, 0x18}, {0, 0x5C, 0xF1}, {0, 0xEA, 0x0D}, {0, 0xDC, 0x00}, {0, 0x03, 0x00}, {0, 0x03, 0x01}}},
  };
  for (const auto& c : cases) {
    tuner_->clear_writes();
    MXL608_TUNER_MODE_CFG_T mode{c.dtv ? MXL608_DIG_DVB_C : MXL608_DIG_DVB_T_DTMB, MXL608_XTAL_16MHz, 5000, 11};
    const uint64_t t0 = NowMs();
    ASSERT_EQ(MxLWare608_API_CfgTunerMode(0, 0x60, mode), MXL608_SUCCESS);
    // An exact figure, not a lower limit: a wait added to or removed from the mode setting shows
    // up here and again in the 80 ms of the lock test.
    EXPECT_EQ(NowMs() - t0, 50u);
    EXPECT_EQ(tuner_->writes(), c.want) << "dtv " << int(c.dtv);
  }
  // High IF, 24 MHz crystal, a gain level of the 0xDC row.
  tuner_->clear_writes();
  // Crystal, IF and gain all differ from the terrestrial row above, and so does each register
  // checked below: 0x5A goes from 0xFE to 0xD9, 0x5B from 0x18 to 0x16, 0x5C from 0xF1 to 0xB1,
  // 0xEA from 0x0D to 0x0E and 0xDC from 0x00 to 0x42.
  MXL608_TUNER_MODE_CFG_T high{MXL608_DIG_DVB_T_DTMB, MXL608_XTAL_24MHz, 36000, 7};
  ASSERT_EQ(MxLWare608_API_CfgTunerMode(0, 0x60, high), MXL608_SUCCESS);
  const auto log = tuner_->writes();
  EXPECT_EQ(Last(log, 0, 0x5A), 0xD9);
  EXPECT_EQ(Last(log, 0, 0x5B), 0x16);
  EXPECT_EQ(Last(log, 0, 0x5C), 0xB1);
  EXPECT_EQ(Last(log, 0, 0xEA), 0x0E);
  EXPECT_EQ(Last(log, 0, 0xDC), 0x42);
  // Bad arguments: a signal mode above 3 writes nothing; an unknown crystal skips the restart.
  tuner_->clear_writes();
  EXPECT_EQ(MxLWare608_API_CfgTunerMode(0, 0x60, {4, 0, 5000, 11}), MXL608_INVALID_PARAMETER);
  EXPECT_TRUE(tuner_->writes().empty());
  EXPECT_EQ(MxLWare608_API_CfgTunerMode(0, 0x60, {MXL608_DIG_DVB_C, 2, 5000, 11}), MXL608_INVALID_PARAMETER);
  // The crystal is examined only after the mode's own registers have gone out: 0xEA still holds
  // the 0x00 of the DVB-C row, and the second 0xEA write never comes. A refused call can therefore
  // leave part of the settings in the chip.
  EXPECT_EQ(Last(tuner_->writes(), 0, 0xEA), 0x00);
  EXPECT_EQ(Last(tuner_->writes(), 0, 0x03), -1);
}

TEST_F(Mxl608, CableLockAt474MHzTrace) {
  rec_.m_ucDTVMode = 1;
  rec_.m_uiFrequency_Hz = 474000000;
  const uint64_t t0 = NowMs();
  ASSERT_EQ(MxL608_Lock(0, &rec_), 0u);
  EXPECT_EQ(NowMs() - t0, 80u);  // 50 mode + 15 tune + 15
  auto log = tuner_->writes();
  // From the abort of the channel tune on.
  size_t from = 0;
  // No break, so the last match wins. The cut leaves out the mode setting that MxL608_Lock does
  // first.
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i] == W{0, 0x12, 0x00}) from = i;
  // The frequency word is 474000 kHz x 64 / 1000 = 30336 = 0x7680, low byte in 0x10 and high byte
  // in 0x11. Bandwidth and frequency are written between the abort (0x12 = 0) and the start (0x12
  // = 1), so the tuner does not start on half a setting.
  const std::vector<W> want = {
      {0, 0x12, 0x00}, {0, 0x7C, 0x1F}, {0, 0x00, 0x01}, {1, 0x31, 0xC1}, {1, 0x00, 0x00}, {0, 0xA9, 0x37},
      {0, 0xEA, 0x00}, {0, 0xEB, 0xD8}, {0, 0x0F, 0x02}, {0, 0x10, 0x80}, {0, 0x11, 0x76}, {0, 0x0B, 0x01},
      {0, 0x00, 0x01}, {1, 0x00, 0x00}, {0, 0x00, 0x01}, {1, 0x60, 0x37}, {1, 0x5F, 0x37}, {1, 0x00, 0x00},
      {0, 0xB6, 0x40}, {0, 0x12, 0x01}, {0, 0xB6, 0x40}};
  EXPECT_EQ(std::vector<W>(log.begin() + from, log.end()), want);
  // Exact here because 474 MHz is a whole number of steps: 30336 x 15.625 kHz. Other frequencies
  // need the tolerance used in the next test.
  EXPECT_EQ(tuner_->tuned_hz(), 474000000u);
  EXPECT_EQ(scene_.tuned(0), std::optional<uint32_t>(474000000u));
  EXPECT_EQ(MxL608_GetStatus(0, &rec_), 0u);
  EXPECT_EQ(rec_.enumLockStatus, mxl608::AVL6381_TUNER_LOCKED);
}

TEST_F(Mxl608, ChannelSettingsByModeFrequencyAndBandwidth) {
  // The int columns are the values expected in the registers they are named after. They are int to
  // match Last, so a register that the tune never wrote (-1) fails the comparison.
  struct Case {
    uint8_t dtv;
    uint32_t hz;
    uint32_t bw_mhz;
    int r0f, ea, eb, r7c, r31, ra9;
  };
  // From 700 MHz on, 0x7C gains bit 7 (0x1F to 0x9F) and 0x31 gains bit 4 (0xC1 to 0xD1 for cable,
  // 0x81 to 0x91 for terrestrial). Terrestrial widths 6, 7 and 8 give 32, 33 and 34, and the
  // unlisted width 10 is treated as 8.
  const Case cases[] = {
      {1, 695300000, 8, 2, 0x20, 0xD7, 0x1F, 0xC1, 0x37},   // spur row
      {1, 695500000, 8, 2, 0x20, 0xD7, 0x1F, 0xC1, 0x37},   // 500 kHz off: still the row
      {1, 695600000, 8, 2, 0x00, 0xD8, 0x1F, 0xC1, 0x37},   // default row
      {1, 357000000, 8, 2, 0x00, 0xD8, 0x1F, 0xC1, 0x59},   // cable below 358 MHz
      {1, 700000000, 8, 2, 0x00, 0xD8, 0x9F, 0xD1, 0x37},
      {0, 695000000, 7, 33, 0x00, 0xD8, 0x1F, 0x81, 0x59},  // terrestrial table has no spur row
      {0, 506000000, 6, 32, 0x00, 0xD8, 0x1F, 0x81, 0x59},
      {0, 506000000, 10, 34, 0x00, 0xD8, 0x1F, 0x81, 0x59},
      {0, 722000000, 8, 34, 0x00, 0xD8, 0x9F, 0x91, 0x59},
  };
  for (const auto& c : cases) {
    tuner_->clear_writes();
    rec_.m_ucDTVMode = c.dtv;
    rec_.m_uiFrequency_Hz = c.hz;
    // The field takes the width in MHz, whatever its name says: 8, not 8000000.
    rec_.uiBandwidthHz = c.bw_mhz;
    ASSERT_EQ(MxL608_Lock(0, &rec_), 0u);
    const auto log = tuner_->writes();
    size_t from = 0;
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i] == W{0, 0x12, 0x00}) from = i;
    // Mode setting writes 0xEA as well. Without this cut, Last could return the mode's value for a
    // tune that had left the register alone.
    const std::vector<W> tune(log.begin() + from, log.end());
    const std::string at = std::to_string(c.hz) + " bw " + std::to_string(c.bw_mhz);
    EXPECT_EQ(Last(tune, 0, 0x0F), c.r0f) << at;
    EXPECT_EQ(Last(tune, 0, 0xEA), c.ea) << at;
    EXPECT_EQ(Last(tune, 0, 0xEB), c.eb) << at;
    EXPECT_EQ(Last(tune, 0, 0x7C), c.r7c) << at;
    EXPECT_EQ(Last(tune, 1, 0x31), c.r31) << at;
    EXPECT_EQ(Last(tune, 0, 0xA9), c.ra9) << at;
    EXPECT_EQ(tuner_->bandwidth(), c.r0f) << at;
    // The word keeps kHz x 64 / 1000 rounded: within a step of the asked frequency.
    EXPECT_LE(std::abs(int64_t(tuner_->tuned_hz()) - int64_t(c.hz)), 7813) << at;
  }
  // Channel tune argument checks.
  tuner_->clear_writes();
  // Bandwidth code 3 is not accepted for cable. The check is on 0x0F alone and not on an empty
  // log, so it makes no demand on writes sent before the refusal.
  EXPECT_EQ(MxLWare608_API_CfgTunerChanTune(0, 0x60, {474000000, 1, 3, MXL608_DIG_DVB_C, 0}), MXL608_INVALID_PARAMETER);
  EXPECT_EQ(Last(tuner_->writes(), 0, 0x0F), -1);
  EXPECT_EQ(MxLWare608_API_CfgTunerChanTune(0, 0x60, {474000000, 1, 2, 5, 0}), MXL608_INVALID_PARAMETER);
  tuner_->clear_writes();
  // With 0 in the second field the call only stops the current tune: it succeeds after the single
  // abort write and sets no frequency.
  EXPECT_EQ(MxLWare608_API_CfgTunerChanTune(0, 0x60, {474000000, 0, 2, 0, 0}), MXL608_SUCCESS);
  EXPECT_EQ(tuner_->writes(), (std::vector<W>{{0, 0x12, 0x00}}));
}

TEST_F(Mxl608, LoopThroughOnChangesTheTuneTail) {
  // Bit 4 of page 1 register 0x96 is the loop-through switch, the same bit that
  // MxLWare608_API_CfgTunerLoopThrough sets. The tune reads it to choose its last writes.
  tuner_->set_reg(1, 0x96, 0x10);
  tuner_->set_reg(0, 0xB6, 0xFF);
  tuner_->set_reg(1, 0x60, 0xFF);
  tuner_->set_reg(1, 0x5F, 0x40);
  ASSERT_EQ(MxLWare608_API_CfgTunerChanTune(0, 0x60, {474000000, 1, 2, MXL608_DIG_DVB_C, 0}), MXL608_SUCCESS);
  const auto log = tuner_->writes();
  const std::vector<W> tail(log.end() - 6, log.end());
  // With loop-through on, 0x60 and 0x5F take 0x0E instead of 0x37 and keep their top two bits:
  // 0xFF becomes 0xCE, 0x40 becomes 0x4E. Bit 6 of 0xB6 is cleared before the start and set again
  // after it, whereas with loop-through off it is set both times.
  const std::vector<W> want = {{1, 0x60, 0xCE}, {1, 0x5F, 0x4E}, {1, 0x00, 0x00},
                               {0, 0xB6, 0xBF}, {0, 0x12, 0x01}, {0, 0xB6, 0xFF}};
  EXPECT_EQ(tail, want);
}

// A tuner whose reads fail: every read-modify-write reports the failure and writes nothing to
// the register it could not read; the adapter gives 2.
TEST_F(Mxl608, FailedReadsWriteNothingBack) {
  // Only reads fail; plain writes still reach the model. This is why a case may have writes in its
  // log and only the registers listed as untouched are checked.
  tuner_->fail_reads(true);
  struct Case {
    const char* name;
    std::function<MXL608_STATUS()> call;
    std::vector<std::pair<uint8_t, uint8_t>> untouched;  // page, register
  };
  const std::vector<Case> cases = {
      {"defaults", [] { return MxLWare608_API_CfgDevOverwriteDefaults(0, 0x60, 1); }, {{1, 0x31}}},
      {"if", [] { return MxLWare608_API_CfgTunerIFOutParam(0, 0x60, {MXL608_IF_5MHz, 0, 1, 11, 0}); },
       {{0, 0x04}, {0, 0x05}}},
      {"agc", [] { return MxLWare608_API_CfgTunerAGC(0, 0x60, {0x42, 0, MXL608_AGC_EXTERNAL}); },
       {{0, 0x08}, {0, 0x09}, {0, 0x5E}}},
      {"tune", [] { return MxLWare608_API_CfgTunerChanTune(0, 0x60, {474000000, 1, 2, 0, 0}); },
       {{1, 0x60}, {1, 0x5F}, {0, 0xB6}}},
      {"gpo", [] { return MxLWare608_API_CfgDevGPO(0, 0x60, MXL608_GPO_HIGH); }, {{0, 0x0A}}},
      {"loop-through", [] { return MxLWare608_API_CfgTunerLoopThrough(0, 0x60, 1, nullptr, nullptr); }, {{1, 0x96}}},
  };
  for (const auto& c : cases) {
    tuner_->clear_writes();
    // Masked, so that a status with further bits set beside the failure bit is accepted too.
    EXPECT_EQ(c.call() & MXL608_FAILED, MXL608_FAILED) << c.name;
    const auto log = tuner_->writes();
    for (auto [page, reg] : c.untouched) EXPECT_EQ(Last(log, page, reg), -1) << c.name << " " << int(reg);
  }
  EXPECT_EQ(MxL608_Initialize(0, &rec_), 2u);
  // The soft reset needs no read and gets through, so the first step to fail is the defaults. With
  // the bypass closed it is the soft reset itself.
  EXPECT_TRUE(Seen("Error! MxLWare608_API_CfgDevOverwriteDefaults"));
  EXPECT_EQ(MxL608_GetStatus(0, &rec_), 2u);
  EXPECT_EQ(rec_.enumLockStatus, mxl608::AVL6381_TUNER_UNLOCK);
  // A recognisable value, to show that a failed reading leaves the caller's variable as it was.
  S32 level = 7;
  EXPECT_EQ(MxL608_GetRFStrength(0, &rec_, &level), 2u);
  EXPECT_EQ(level, 7);
}

TEST_F(Mxl608, NoTunerBehindAClosedBypass) {
  card_->bypass(0)->set_open(false);
  EXPECT_EQ(MxL608_Initialize(0, &rec_), 2u);
  EXPECT_TRUE(Seen("Error! MxLWare608_API_CfgDevSoftReset"));
  EXPECT_TRUE(tuner_->writes().empty());
}

TEST_F(Mxl608, ReceivedPower) {
  struct Case {
    uint8_t r1d, r1e;
    int16_t power;
  };
  // The raw value has ten bits: 0x1D below the two low bits of 0x1E, whose other bits are ignored
  // (0xFC adds nothing). Each step counts 25, the two lowest bits add their value x 25 once more,
  // and bit 9 takes off 12800. Raw 3 gives 75 + 75 = 150, raw 4 gives 100, and 0x390 gives 400 x
  // 25 - 12800 = -2800.
  const Case cases[] = {
      {0x00, 0x00, 0}, {0x01, 0x00, 50}, {0x02, 0x00, 100}, {0x03, 0x00, 150}, {0x04, 0xFC, 100},
      {0xFF, 0x01, 511 * 25 + 75}, {0x00, 0x02, -12800}, {0x90, 0x03, 400 * 25 - 12800},
  };
  for (const auto& c : cases) {
    tuner_->set_reg(0, 0x1D, c.r1d);
    tuner_->set_reg(0, 0x1E, c.r1e);
    S16 p = 0;
    ASSERT_EQ(MxLWare608_API_ReqTunerRxPower(0, 0x60, &p), MXL608_SUCCESS);
    EXPECT_EQ(p, c.power) << int(c.r1d) << " " << int(c.r1e);
  }
  EXPECT_EQ(MxLWare608_API_ReqTunerRxPower(0, 0x60, nullptr), MXL608_INVALID_PARAMETER);
}

TEST_F(Mxl608, ReceivedPowerFollowsTheScene) {
  zt_sim::rf::Carrier c{};
  c.standard = zt_sim::rf::Standard::DvbC;
  c.frequency_hz = 474000000;
  c.symbol_rate = 6875000;
  c.bandwidth_hz = 8000000;
  c.level_dbm = -42;
  scene_.add(0, c);
  rec_.m_ucDTVMode = 1;
  rec_.m_uiFrequency_Hz = 474000000;
  // The lock comes first so that the tuner stands on the carrier's frequency when the level is
  // read.
  ASSERT_EQ(MxL608_Lock(0, &rec_), 0u);
  S32 dbm = 0;
  ASSERT_EQ(MxL608_GetRFStrength(0, &rec_, &dbm), 0u);
  // The adapter reports whole dBm, the unit of the carrier's level_dbm.
  EXPECT_EQ(dbm, -42);
}

TEST_F(Mxl608, PllState) {
  struct Case {
    uint8_t r2b, r30, r32, r34, r2f, r31, r33;
    uint32_t state;
  };
  // The normal state needs three things together: 0x2B equal to 7, the triple 0x30/0x32/0x34 not
  // all zero, and at least one triple whose members differ. The last row differs from the one
  // before it in a single register, which is enough.
  const Case cases[] = {
      {7, 1, 2, 3, 4, 5, 6, MXL608_PLL_STATE_NORMAL},
      {3, 1, 2, 3, 4, 5, 6, MXL608_PLL_STATE_WRONG},  // 0x2B not 7
      {7, 0, 0, 0, 4, 5, 6, MXL608_PLL_STATE_WRONG},  // counters all 0
      {7, 9, 9, 9, 4, 4, 4, MXL608_PLL_STATE_WRONG},  // both triples equal
      {7, 9, 9, 9, 4, 4, 5, MXL608_PLL_STATE_NORMAL},
  };
  for (const auto& c : cases) {
    // Same order as vals below. The first triple sits at the even addresses and the second at the
    // odd ones, so sorting this list by address would mix them.
    const uint8_t regs[7] = {0x2B, 0x30, 0x32, 0x34, 0x2F, 0x31, 0x33};
    const uint8_t vals[7] = {c.r2b, c.r30, c.r32, c.r34, c.r2f, c.r31, c.r33};
    for (int i = 0; i < 7; ++i) tuner_->set_reg(0, regs[i], vals[i]);
    // Starts at a value that is no expected state, so a call that succeeds without storing a
    // result fails the test.
    U32 s = 99;
    ASSERT_EQ(MxLWare608_API_ReqDevPllState(0, 0x60, &s), MXL608_SUCCESS);
    EXPECT_EQ(s, c.state);
  }
  tuner_->fail_reads(true);
  U32 s = 0;
  EXPECT_NE(MxLWare608_API_ReqDevPllState(0, 0x60, &s), MXL608_SUCCESS);
  EXPECT_EQ(s, MXL608_PLL_STATE_NA);
}

TEST_F(Mxl608, LoopThroughPackingAndSouthAfrica) {
  // Four two-bit values go into one byte, element 0 lowest: 1 + (2 << 2) + (3 << 4) + (0 << 6) =
  // 0x39. The attenuations pack the same way: 3 + (3 << 2) + (0 << 4) + (1 << 6) = 0x4F.
  const U8 gains[4] = {1, 2, 3, 0};
  const U8 atts[4] = {3, 3, 0, 1};
  tuner_->set_reg(1, 0x96, 0x2F);
  ASSERT_EQ(MxLWare608_API_CfgTunerLoopThrough(0, 0x60, 1, gains, atts), MXL608_SUCCESS);
  EXPECT_EQ(tuner_->reg(1, 0x96), 0x3F);
  EXPECT_EQ(tuner_->reg(1, 0x62), 0x39);  // 00 11 10 01
  EXPECT_EQ(tuner_->reg(1, 0x63), 0x4F);  // 01 00 11 11
  // The last write must select page 0 again, or the next page 0 access would land on page 1.
  EXPECT_EQ(tuner_->writes().back(), (W{1, 0x00, 0x00}));
  ASSERT_EQ(MxLWare608_API_CfgTunerLoopThrough(0, 0x60, 0, gains, atts), MXL608_SUCCESS);
  EXPECT_EQ(tuner_->reg(1, 0x96), 0x2F);
  EXPECT_EQ(MxLWare608_API_CfgTunerLoopThrough(0, 0x60, 2, gains, atts), MXL608_INVALID_PARAMETER);
  tuner_->clear_writes();
  ASSERT_EQ(MxLWare608_API_CfgTunerSouthAfricaLT(0, 0x60), MXL608_SUCCESS);
  // Fixed values, no arguments. Read with the packing above, 0x95 is the gains 1, 1, 1, 2, and the
  // attenuations are all 0.
  EXPECT_EQ(tuner_->writes(), (std::vector<W>{{0, 0x00, 1}, {1, 0x62, 0x95}, {1, 0x63, 0x00}, {1, 0x00, 0}}));
}

TEST_F(Mxl608, GpoAndPowerModes) {
  struct Case {
    uint8_t before;
    U32 state;
    uint8_t after;
    U32 status;
  };
  // Bit 4 of 0x0A hands the pin to the driver, and bit 5 holds the level inverted: clear is high,
  // set is low. So 0x3F with HIGH becomes 0x1F, and AUTO only clears bit 4, leaving bit 5 of 0xFF
  // as it was.
  const Case cases[] = {
      {0xFF, MXL608_GPO_AUTO_CTRL, 0xEF, MXL608_GPO_AUTO_CTRL},
      {0x00, MXL608_GPO_HIGH, 0x10, MXL608_GPO_HIGH},
      {0xEF, MXL608_GPO_LOW, 0xFF, MXL608_GPO_LOW},
      {0x3F, MXL608_GPO_HIGH, 0x1F, MXL608_GPO_HIGH},
  };
  for (const auto& c : cases) {
    tuner_->set_reg(0, 0x0A, c.before);
    ASSERT_EQ(MxLWare608_API_CfgDevGPO(0, 0x60, c.state), MXL608_SUCCESS);
    EXPECT_EQ(tuner_->reg(0, 0x0A), c.after);
    U32 st = 9;
    ASSERT_EQ(MxLWare608_API_ReqDevGPOStatus(0, 0x60, &st), MXL608_SUCCESS);
    EXPECT_EQ(st, c.status);
  }
  EXPECT_EQ(MxLWare608_API_CfgDevGPO(0, 0x60, 3), MXL608_INVALID_PARAMETER);

  tuner_->clear_writes();
  ASSERT_EQ(MxLWare608_API_CfgDevPowerMode(0, 0x60, MXL608_PWR_MODE_ACTIVE, 1, nullptr), MXL608_SUCCESS);
  ASSERT_EQ(MxLWare608_API_CfgDevPowerMode(0, 0x60, MXL608_PWR_MODE_ACTIVE, 0, nullptr), MXL608_SUCCESS);
  const U8 lt = 0xC5;
  ASSERT_EQ(MxLWare608_API_CfgDevPowerMode(0, 0x60, MXL608_PWR_MODE_STANDBY, 1, &lt), MXL608_SUCCESS);
  ASSERT_EQ(MxLWare608_API_CfgDevPowerMode(0, 0x60, MXL608_PWR_MODE_STANDBY, 0, &lt), MXL608_SUCCESS);
  ASSERT_EQ(MxLWare608_API_CfgDevPowerMode(0, 0x60, MXL608_PWR_MODE_SLEEP, 1, &lt), MXL608_SUCCESS);
  // Going active turns on 0x0B before 0x12, and standby turns them off in the reverse order. The
  // second argument selects loop-through: 0x60 gets 0x0E with it and 0x37 without it in active
  // mode. In standby the caller's 0xC5 arrives as 0x05, without its top two bits. The last two
  // calls together add only the final two writes.
  const std::vector<W> want = {
      {0, 0x0B, 1}, {0, 0x12, 1}, {0, 0x00, 1}, {1, 0x60, 0x0E}, {1, 0x00, 0},
      {0, 0x0B, 1}, {0, 0x12, 1}, {0, 0x00, 1}, {1, 0x60, 0x37}, {1, 0x00, 0},
      {0, 0x12, 0}, {0, 0x0B, 0}, {0, 0x00, 1}, {1, 0x60, 0x05}, {1, 0x00, 0},
      {0, 0x12, 0}, {0, 0x0B, 0}};
  EXPECT_EQ(tuner_->writes(), want);
  EXPECT_EQ(MxLWare608_API_CfgDevPowerMode(0, 0x60, 3, 1, nullptr), MXL608_INVALID_PARAMETER);
}

TEST_F(Mxl608, SmallQueriesAndArguments) {
  tuner_->set_reg(0, 0x18, 0x02);
  tuner_->set_reg(0, 0x1A, 0x03);
  MXL608_VER_INFO_T v{};
  ASSERT_EQ(MxLWare608_API_ReqDevVersionInfo(0, 0x60, &v), MXL608_SUCCESS);
  EXPECT_EQ(v.chipId, 2);
  EXPECT_EQ(v.chipVersion, 3);
  EXPECT_EQ(std::vector<U8>(v.mxlwareVer, v.mxlwareVer + 5), (std::vector<U8>{1, 1, 1, 7, 0}));
  EXPECT_EQ(MxLWare608_API_ReqDevVersionInfo(0, 0x60, nullptr), MXL608_INVALID_PARAMETER);

  U32 agc = 9;
  // The AGC lock is bit 3 of 0x2C alone: 0x08 has just that bit, and 0xF7 below has all the
  // others.
  tuner_->set_reg(0, 0x2C, 0x08);
  ASSERT_EQ(MxLWare608_API_ReqTunerAGCLock(0, 0x60, &agc), MXL608_SUCCESS);
  EXPECT_EQ(agc, 1u);
  tuner_->set_reg(0, 0x2C, 0xF7);
  ASSERT_EQ(MxLWare608_API_ReqTunerAGCLock(0, 0x60, &agc), MXL608_SUCCESS);
  EXPECT_EQ(agc, 0u);

  U32 rf = 9, ref = 9;
  tuner_->set_reg(0, 0x2B, 0x01);
  ASSERT_EQ(MxLWare608_API_ReqTunerLockStatus(0, 0x60, &rf, &ref), MXL608_SUCCESS);
  EXPECT_EQ(rf, 0u);
  EXPECT_EQ(ref, 1u);
  // A locked reference without a locked RF synthesiser does not count as locked for the adapter.
  EXPECT_EQ(MxL608_GetStatus(0, &rec_), 2u);
  EXPECT_EQ(MxLWare608_API_ReqTunerLockStatus(0, 0x60, nullptr, &ref), MXL608_INVALID_PARAMETER);

  int oem = 0;
  EXPECT_EQ(MxLWare608_API_CfgDrvInit(4, &oem), MXL608_SUCCESS);
  EXPECT_EQ(MxL608_OEM_DataPtr[4], &oem);
  EXPECT_EQ(MxLWare608_API_CfgDrvInit(5, &oem), MXL608_INVALID_PARAMETER);
  // The index is checked only when there is a pointer to store, so the same index 5 passes with a
  // null pointer.
  EXPECT_EQ(MxLWare608_API_CfgDrvInit(5, nullptr), MXL608_SUCCESS);

  // Manual IF: word = kHz x 8192 / 216000 over registers 0x06/0x07; bad settings give 4.
  tuner_->clear_writes();
  ASSERT_EQ(MxLWare608_API_CfgTunerIFOutParam(0, 0x60, {0, 1, 0, 5, 36000}), MXL608_SUCCESS);
  // 36000 x 8192 / 216000 = 1365.3, cut to 1365 = 0x555: low byte 0x55 in 0x06, the rest 0x05 in
  // 0x07. Bit 5 of 0x04 goes with the manual setting, and gain 5 is the low nibble of 0x05.
  EXPECT_EQ(tuner_->writes(), (std::vector<W>{{0, 0x04, 0x20}, {0, 0x06, 0x55}, {0, 0x07, 0x05}, {0, 0x05, 0x25}}));
  EXPECT_EQ(MxLWare608_API_CfgTunerIFOutParam(0, 0x60, {0, 2, 0, 5, 0}), MXL608_INVALID_PARAMETER);
  EXPECT_EQ(MxLWare608_API_CfgTunerIFOutParam(0, 0x60, {0, 0, 2, 5, 0}), MXL608_INVALID_PARAMETER);
  EXPECT_EQ(MxLWare608_API_CfgTunerAGC(0, 0x60, {0, 2, 0}), MXL608_INVALID_PARAMETER);
  EXPECT_EQ(MxLWare608_API_CfgDevXtal(0, 0x60, {2, 0, 0, 0, 0, 0, 0}), MXL608_INVALID_PARAMETER);

  // Address, mask, data. Only masked bits change: (0x81 & ~0x0C) | (0xFF & 0x0C) = 0x8D.
  MXL608_REG_CTRL_INFO_T field{0x0A, 0x0C, 0xFF};
  tuner_->set_reg(0, 0x0A, 0x81);
  ASSERT_EQ(MxL608_Ctrl_WriteRegField(0, 0x60, &field), MXL608_SUCCESS);
  EXPECT_EQ(tuner_->reg(0, 0x0A), 0x8D);
  MXL608_REG_CTRL_INFO_T zero{0, 0, 0};
  EXPECT_EQ(MxL608_Ctrl_WriteRegField(0, 0x60, &zero), MXL608_FAILED);
}

}  // namespace

namespace {

// On a DVB-T/T2 card the register access goes through the AVL6882's tuner access.
TEST(Mxl608OnTT2, RegisterAccessThroughTheAvl6882) {
  hal::VirtualClock clock;
  hal::set_clock(&clock);
  hal::set_console_capture(true);
  zt_sim::I2cHub hub;
  {
    // The inner block destroys the tuner, scene and card while the hub still exists and the clock
    // is still installed.
    zt_sim::CardFixture card(hub, zt_sim::BoardType::TT2, 4, 1);
    zt_sim::rf::Scene scene;
    zt_sim::Mxl608Model tuner(2, scene);
    ASSERT_TRUE(card.place("MxL608", 2, &tuner));
    // The register window has to be mapped before Tuner_checkType, which takes the card type from
    // the FPGA, and the type has to be known before the buses are opened.
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    ASSERT_EQ(Tuner_GetTunerType(), TUNER_T_OR_T2);
    ASSERT_EQ(Tuner_OpenBuses(), 0);
    card.bypass(2)->set_open(true);
    mxl608::AVL_Tuner rec{};
    rec.m_uiSlaveAddress = 0x60;
    // The DTV mode stays 0 from the empty initialiser, which selects the terrestrial settings;
    // this is why the bandwidth below is a terrestrial code.
    rec.m_uiFrequency_Hz = 506000000;
    rec.uiBandwidthHz = 8;
    ASSERT_EQ(MxL608_Initialize(2, &rec), 0u);
    ASSERT_EQ(MxL608_Lock(2, &rec), 0u);
    EXPECT_EQ(scene.tuned(2), std::optional<uint32_t>(506000000u));
    EXPECT_EQ(tuner.bandwidth(), MXL608_TERR_BW_8MHz);
    EXPECT_EQ(MxL608_GetStatus(2, &rec), 0u);
    EXPECT_EQ(card.junction(0)->conflicts(), 0u);
  }
  hal::set_console_capture(false);
  hal::set_clock(nullptr);
}

}  // namespace
