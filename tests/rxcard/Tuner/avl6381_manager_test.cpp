// The DVB-C/DTMB front-end manager on a C/DTMB card: AVL6381 and MxL608 models on the RF scene
// for initialisation, lock and lock check, and a register fixture in the demodulator's place for
// the values a chip reports that the names do not cover.
#include <optional>

#include "Tuner/DVBC/AVL6381/avl6381_manager.h"
#include "Driver/GPIO/gpio.h"
#include "Tuner/ber_value.h"
#include "avl6381_fixture.h"
#include "chips/avl6381_model.h"
#include "chips/framed_device.h"
#include "chips/mxl608_model.h"
#include "rf/scene.h"

using avl6381_test::CardTest;
using zt_sim::rf::Carrier;
using zt_sim::rf::Modulation;
using zt_sim::rf::Standard;

namespace {

// A line of the manager's log (the console until the log module is set up, else syslog).
bool Logged(const std::string& text) {
  if (hal::console_capture().find(text) != std::string::npos) return true;
  for (const auto& e : hal::syslog_capture())
    if (e.text.find(text) != std::string::npos) return true;
  return false;
}

Carrier DvbC(uint32_t hz, int32_t offset = 0) {
  Carrier c{};
  c.standard = Standard::DvbC;
  c.frequency_hz = hz;
  c.symbol_rate = 6875000;
  c.bandwidth_hz = 8000000;
  c.modulation = Modulation::Qam64;
  c.cn_db = 30;
  c.level_dbm = -50;
  c.offset_hz = offset;
  return c;
}

Carrier Dtmb(uint32_t hz) {
  Carrier c{};
  c.standard = Standard::Dtmb;
  c.frequency_hz = hz;
  c.symbol_rate = 7560000;
  c.bandwidth_hz = 8000000;
  c.modulation = Modulation::Qam64;
  c.code_rate = zt_sim::rf::CodeRate::R3_5;
  c.dtmb.carriers = zt_sim::rf::DtmbFrame::Multi;
  c.dtmb.header = zt_sim::rf::DtmbFrame::Pn945;
  c.dtmb.interleave_720 = true;
  c.cn_db = 30;
  c.level_dbm = -50;
  return c;
}

// A card whose port 0 carries the AVL6381 and MxL608 models, on a board of the given version.
class Avl6381Mgr : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    Place(1);
  }
  void Place(unsigned hw_version) {
    if (hw_version != 1) {
      demod_.reset();
      tuner_.reset();
      card_.reset();  // off the hub before the next card takes its places
      card_ = std::make_unique<zt_sim::CardFixture>(hub_, zt_sim::BoardType::CDtmb, 4, hw_version);
      FPGA_REG_Map();
      Tuner_ResetForTest();
      Tuner_checkType();
      ASSERT_EQ(Tuner_OpenBuses(), 0);
    }
    demod_ = std::make_unique<zt_sim::Avl6381Model>(0, &card_->reset(0), card_->bypass(0), scene_);
    tuner_ = std::make_unique<zt_sim::Mxl608Model>(0, scene_);
    ASSERT_TRUE(card_->place("AVL6381", 0, demod_.get()));
    ASSERT_TRUE(card_->place("MxL608", 0, tuner_.get()));
    Avl6381Manager_ResetForTest();
    hal::clear_syslog_capture();
    hal::clear_console_capture();
  }
  void TearDown() override {
    EXPECT_EQ(card_->junction(1)->conflicts(), 0u);
    EXPECT_FALSE(card_->bypass(0)->open());
    CardTest::TearDown();
    demod_.reset();
    tuner_.reset();
  }
  uint64_t Ms() { return hal::now_ms(); }
  static Avl6381_SearchParams_t Search(uint32_t khz, uint32_t ksps) { return {khz, ksps, 2, 0, 0, 0}; }

  zt_sim::rf::Scene scene_;
  std::unique_ptr<zt_sim::Avl6381Model> demod_;
  std::unique_ptr<zt_sim::Mxl608Model> tuner_;
};

TEST_F(Avl6381Mgr, DvbcInitialisationAndLock) {
  scene_.add(0, DvbC(474000000));
  ASSERT_EQ(AVL6381TunerInit(0, AVL_DEMOD_MODE_DVBC), 0);
  EXPECT_EQ(demod_->running_mode(), AVL_DEMOD_MODE_DVBC);
  EXPECT_EQ(tuner_->resets(), 1u);
  EXPECT_TRUE(Logged("[AVL6381TunerInit] Booted OK mode DVBC!"));
  EXPECT_TRUE(Logged("Firmware :"));
  EXPECT_TRUE(Logged("[AVL6381TunerInit] MxL608_Initialize return ret:0 !!"));

  const auto search = Search(474000, 6875);
  ASSERT_EQ(AVL6381TunerLockSignal(0, &search), 0);
  EXPECT_EQ(tuner_->tuned_hz(), 474000000u);
  EXPECT_EQ(tuner_->bandwidth(), MXL608_CABLE_BW_8MHz);
  EXPECT_EQ(demod_->space().get32(0x558), 6875000u);
  EXPECT_TRUE(demod_->locked());
  EXPECT_EQ(g_Tuner_608[0].uiBandwidthHz, 8u);
  EXPECT_EQ(g_Tuner_608[0].enumLockStatus, mxl608::AVL6381_TUNER_LOCKED);
  EXPECT_TRUE(Logged("[AVL6381TunerLockSignal]: MxL608_Initialize Status:0 ePortIndex:0"));
  EXPECT_TRUE(Logged("Mxl608 Tuner locked :474000  khz"));

  // Lock check on a locked port: one read, no pause.
  const uint64_t t0 = Ms();
  EXPECT_TRUE(AVL6381TunerGetLockStatus(0));
  EXPECT_EQ(Ms() - t0, 0u);

  S32 sqi = -1, level = 0;
  EXPECT_EQ(AVL6381TunerGetSignalQuality(0, &sqi), 0);
  EXPECT_TRUE(Logged("SQI is " + std::to_string(sqi)));
  EXPECT_EQ(AVL6381TunerGetSignalStrength(0, &level), 0);
  EXPECT_TRUE(Logged("RF Level is " + std::to_string(level)));
  U32 m = 0, e = 0;
  EXPECT_EQ(AVL6381TunerGetBER(0, &m, &e), 0);
  EXPECT_GE(m, 1u);
  float per = -1;
  EXPECT_EQ(AVL6381TunerGetPER(0, &per), 0);
  EXPECT_GE(per, 0.0f);
  AVL6381_GetDVBCSignalInfo(0);
  EXPECT_TRUE(Logged("] 64 QAM."));
  AVL6381TunerGetChipId(0);
  EXPECT_TRUE(Logged("111 Get chip id:0x6"));
  EXPECT_TRUE(Logged("Availink AVL6381 Demod!"));
}

TEST_F(Avl6381Mgr, LockFrequencyAddsTheCarrierOffset) {
  scene_.add(0, DvbC(474000000, -1500));
  ASSERT_EQ(AVL6381TunerInit(0, AVL_DEMOD_MODE_DVBC), 0);
  const auto search = Search(474000, 6875);
  ASSERT_EQ(AVL6381TunerLockSignal(0, &search), 0);
  // The chip answers an offset request some time after it: the first read asks, the next one
  // has the answer.
  AVL6381TunerGetTunFeqOffset(0);
  EXPECT_EQ(AVL6381TunerGetTunFeqOffset(0), -1500);
  EXPECT_EQ(AVL6381TunerGetLockFrequency(0), 473998u);
  EXPECT_TRUE(Logged("==>[AVL6381TunerGetLockFrequency] u32Freq:473998."));
}

TEST_F(Avl6381Mgr, NoSignalPolls300TimesThenTimesOut) {
  ASSERT_EQ(AVL6381TunerInit(0, AVL_DEMOD_MODE_DVBC), 0);
  const auto search = Search(474000, 6875);
  hub_.clear_log();
  EXPECT_EQ(AVL6381TunerLockSignal(0, &search), 2);
  // DVB-C lock state reads: the address 0x0001A4 written to the demodulator.
  const std::string bus = hub_.log_text(1);
  size_t polls = 0;
  for (size_t at = bus.find("S 2A A 00 A 01 A A4 A"); at != std::string::npos; at = bus.find("S 2A A 00 A 01 A A4 A", at + 1))
    ++polls;
  EXPECT_EQ(polls, 1u + 300u);  // the acquisition's running-level check, then the polls
  EXPECT_TRUE(Logged("Mxl608 Tuner locked :474000  khz"));  // the tuner locks without a carrier

  // Lock check: three reads, each followed by 20 ms.
  const uint64_t t1 = Ms();
  EXPECT_FALSE(AVL6381TunerGetLockStatus(0));
  EXPECT_EQ(Ms() - t1, 60u);
}

TEST_F(Avl6381Mgr, DtmbLockKeepsItsSymbolRateAndNamesTheFrame) {
  scene_.add(0, Dtmb(506000000));
  ASSERT_EQ(AVL6381TunerInit(0, AVL_DEMOD_MODE_DTMB), 0);
  EXPECT_EQ(demod_->running_mode(), AVL_DEMOD_MODE_DTMB);
  EXPECT_TRUE(Logged("Booted OK mode DTMB!"));
  const uint32_t rate_before = demod_->space().get32(0x558);
  const Avl6381_SearchParams_t search{506000, 6875, 2, 0, 0, 0};
  ASSERT_EQ(AVL6381TunerLockSignal(0, &search), 0);
  EXPECT_EQ(demod_->space().get32(0x558), rate_before);
  EXPECT_EQ(tuner_->bandwidth(), MXL608_TERR_BW_8MHz);  // terrestrial settings for DTMB
  U8 rate = 9;
  ASSERT_EQ(AVL6381TunerGetFECCodeRate(0, &rate), 0);
  EXPECT_EQ(rate, RX_FEC_3_5);
  EXPECT_TRUE(Logged("Multi-Carrier, 64 QAM, FEC Rate 3/5, Interleave 720, Header Mode PN945."));
  EXPECT_TRUE(Logged("==>[AVL6381TunerGetFECCodeRate] pCodeRate:1."));
}

TEST_F(Avl6381Mgr, VersionZeroBoardBootsDvbcAt16MHz) {
  Place(0);
  ASSERT_EQ(PIN_GetHWVerSion(), 0u);
  ASSERT_EQ(AVL6381TunerInit(0, AVL_DEMOD_MODE_DTMB), 0);
  EXPECT_EQ(demod_->running_mode(), AVL_DEMOD_MODE_DVBC);
  EXPECT_EQ(gsAVL6381Chip[0].ucStartupMode, AVL_DEMOD_MODE_DVBC);
  EXPECT_EQ(gsAVL6381Chip[0].m_InputSignal_Info.ueRefConfig, AVL6381_Xtal_16M);
  EXPECT_EQ(global_demod_config.sStartupMode, AVL_DEMOD_MODE_DTMB);
  EXPECT_EQ(global_demod_config_HW0_16M.sStartupMode, AVL_DEMOD_MODE_DVBC);
  // The DVB-C start-up mode decides: the symbol rate is set.
  scene_.add(0, DvbC(474000000));
  const auto search = Search(474000, 6875);
  EXPECT_EQ(AVL6381TunerLockSignal(0, &search), 0);
  EXPECT_EQ(demod_->space().get32(0x558), 6875000u);
}

TEST_F(Avl6381Mgr, FailuresAreLoggedAndPassedUp) {
  // Nothing booted: the chip does not answer as an AVL6381 would.
  hub_.inject_nack(1, avl6381_test::DemodAddr(0));
  EXPECT_NE(AVL6381TunerInit(0, AVL_DEMOD_MODE_DVBC), 0);
  EXPECT_TRUE(Logged("[AVL6381TunerInit] Failed to 1!"));
  EXPECT_EQ(tuner_->resets(), 0u);
  S32 v = 77;
  U32 m = 5, e = 5;
  float per = 5;
  U8 rate = 5;
  EXPECT_EQ(AVL6381TunerGetSignalQuality(0, &v), -1);
  EXPECT_EQ(AVL6381TunerGetSignalStrength(0, &v), -1);
  EXPECT_EQ(v, 77);
  EXPECT_EQ(AVL6381TunerGetBER(0, &m, &e), -1);
  EXPECT_EQ(AVL6381TunerGetPER(0, &per), -1);
  EXPECT_EQ(AVL6381TunerGetFECCodeRate(0, &rate), -1);
  EXPECT_EQ(rate, 5);
  EXPECT_EQ(AVL6381TunerGetTunFeqOffset(0), 0);
  for (const char* line : {"SQI ERR.", "SSI ERR.", "BER ERR.", "PER ERR.", "Failed to DTMB signal info!"})
    EXPECT_TRUE(Logged(line)) << line;
  AVL6381_GetDVBCSignalInfo(0);
  EXPECT_TRUE(Logged("Failed to get DVBC signal info!"));
  AVL6381TunerGetChipId(0);
  EXPECT_TRUE(Logged("Failed to get demod chip ID!"));
  hub_.clear_nacks();
}

// Values the chip reports beyond the named ones are printed as numbers.
TEST_F(Avl6381Mgr, UnnamedValuesPrintAsNumbers) {
  zt_sim::FramedDevice regs(&card_->reset(0));
  ASSERT_TRUE(card_->place("AVL6381", 0, &regs));
  gsAVL6381Chip[0].m_SlaveAddr = avl6381_test::DemodAddr(0);
  regs.space().set32(0xA8, 0x00010302);  // single carrier, code rate 3, PN595
  regs.space().set32(0xAC, 0x00000100);  // 4 QAM with NR mapping
  U8 rate = 0;
  ASSERT_EQ(AVL6381TunerGetFECCodeRate(0, &rate), 0);
  EXPECT_TRUE(Logged("Single-Carrier, 4 QAM-NR, FEC Rate 3, Interleave 240, Header Mode PN595."));
  regs.space().set32(0x584, 7);
  AVL6381_GetDVBCSignalInfo(0);
  EXPECT_TRUE(Logged("] 7."));
  regs.space().set32(0x584, 4);
  AVL6381_GetDVBCSignalInfo(0);
  EXPECT_TRUE(Logged("] 256 QAM."));
  regs.space().set32(0x108004, 14);
  AVL6381TunerGetChipId(0);
  EXPECT_TRUE(Logged("111 Get chip id:0xe"));
  EXPECT_TRUE(Logged("Not Availink AVL6381 Demod!"));
  ASSERT_TRUE(card_->place("AVL6381", 0, demod_.get()));
}

TEST(BerValue, MantissaAndExponent) {
  struct Case {
    U32 v, m, e;
  };
  const Case cases[] = {{0, 1, 9}, {7, 7, 9}, {10, 1, 8}, {123456, 1, 4}, {999999999, 9, 1}, {4294967295u, 4, 0}};
  for (const auto& c : cases) {
    U32 m = 0, e = 0;
    GetBerValueExpo(c.v, &m, &e);
    EXPECT_EQ(m, c.m) << c.v;
    EXPECT_EQ(e, c.e) << c.v;
  }
}

}  // namespace
