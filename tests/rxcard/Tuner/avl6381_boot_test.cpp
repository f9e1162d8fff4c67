// The AVL6381 driver against the simulated chip and RF scene: boot of every port in both
// modes with the images the program carries, the identifier-14 variant, mode changes, images
// the boot must refuse, and acquisitions that lock (or never do) on the scene's carriers.
#include <algorithm>
#include <cmath>

#include "avl6381_fixture.h"
#include "chips/avl6381_model.h"
#include "rf/scene.h"

using namespace avl6381_test;
using zt_sim::rf::Carrier;
using zt_sim::rf::Modulation;
using zt_sim::rf::Standard;

namespace {

// Both modes are booted with the same parameters. The initialisers are positional, so their order
// must follow the structures' fields; the 7560000 here is what EveryPortBootsInBothModes reads
// back at 0x300.
AVL6381_Para Para(U8 mode) {
  AVL6381_Para p{};
  p.sStartupMode = mode;
  p.sInputConfig = {0, AVL6381_Xtal_30M, ADC_IF_I, ADC_IF_I, 5000000, 5000000, 7560000, 6875000};
  p.sMPEGConfig = {AVL6381_MPEG_SERIAL, AVL6381_MPEG_RISING, AVL6381_MPEG_CONTINUOUS_DISABLE};
  return p;
}

// Tests call Models first, because the driver talks to whatever is placed on the card, and then
// Init for the port they use. The scene is shared by the four models, while carriers and tuned
// frequencies are set per port.
class Avl6381Chip : public CardTest {
 protected:
  // Chip models on ports 0-3; id14_port takes the freeze variant.
  void Models(int id14_port = -1) {
    for (unsigned p = 0; p < 4; ++p) {
      // With the default of -1 no port compares equal, so each model reports identifier 6. The
      // model is built around this card's reset and bypass lines and therefore belongs to this
      // card alone.
      models_[p] = std::make_unique<zt_sim::Avl6381Model>(p, &card_->reset(p), card_->bypass(p), scene_,
                                                          static_cast<int>(p) == id14_port ? 14 : 6);
      ASSERT_TRUE(card_->place("AVL6381", p, models_[p].get()));
    }
  }
  void TearDown() override {
    // The card was given raw pointers to the models, so the base teardown, which destroys the
    // card, has to run before the models are released.
    CardTest::TearDown();
    for (auto& m : models_) m.reset();
  }
  AVL6381_ErrorCode Init(U32 port, U8 mode) {
    // DemodAddr gives even ports 0x15 and odd ports 0x14. Ports 0 and 2 thus share an address and
    // are told apart by their bus, which the driver picks from the port number.
    const AVL6381_Para p = Para(mode);
    return AVL6381_Initialize(DemodAddr(port), &p, port);
  }
  // Lock polled as the front-end manager polls it: up to 300 reads 10 ms apart.
  bool Locks(U32 port) {
    for (int i = 0; i < 300; ++i) {
      // The error code is ignored, so lock starts from 0 on each pass and only a 1 written by this
      // very read counts. A port that stays unlocked costs 300 × 10 ms, 3 s of virtual time.
      U32 lock = 0;
      AVL6381_GetLockStatus(&lock, port);
      if (lock == 1) return true;
      hal::sleep_ms(10);
    }
    return false;
  }
  zt_sim::RegisterSpace& Space(U32 port) { return models_[port]->space(); }
  // A rate × 10^9 from whole packets counted: within one packet error of the carrier's PER.
  void ExpectPer(U32 port, U32 per, double carrier_per) {
    // The packet count is taken from the chip, so this holds only while the driver has not moved
    // the count into its own sums.
    const double packets = Space(port).get32(0x149114);
    ASSERT_GT(packets, 100000.0);
    // One packet error changes the rate by 1e9 / packets, and the extra 1 covers the truncated
    // division. At 100000 packets and a PER of 1e-4 that is 100000 ± 10001, which is why fewer
    // packets are not accepted.
    EXPECT_NEAR(per, carrier_per * 1e9, 1e9 / packets + 1);
  }

  // Declared before the models so that it is destroyed after them; each of them is constructed
  // with it.
  zt_sim::rf::Scene scene_;
  std::unique_ptr<zt_sim::Avl6381Model> models_[4];
};

}  // namespace

TEST_F(Avl6381Chip, EveryPortBootsInBothModes) {
  Models();
  // The models are placed once, so the DVB-C pass boots ports that already run DTMB and also
  // covers a boot over a running chip.
  for (U8 mode : {AVL_DEMOD_MODE_DTMB, AVL_DEMOD_MODE_DVBC}) {
    for (U32 port = 0; port < 4; ++port) {
      SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " port " << port);
      ASSERT_EQ(Init(port, mode), AVL6381_EC_OK);
      EXPECT_TRUE(models_[port]->ready()) << models_[port]->boot_fault();
      EXPECT_EQ(models_[port]->running_mode(), mode);
      EXPECT_EQ(gAVL6381freezeflag[port], 0);
      // 9 is neither mode, so a read that succeeds without writing its output would show.
      U8 running = 9;
      EXPECT_EQ(GetMode_6381(&running, port), AVL6381_EC_OK);
      EXPECT_EQ(running, mode);
      AVL6381_VerInfo v{};
      ASSERT_EQ(GetVersion_6381(&v, port), AVL6381_EC_OK);
      EXPECT_EQ(v.m_API.m_Major, 1);
      EXPECT_EQ(v.m_API.m_Minor, 14);
      EXPECT_EQ(v.m_API.m_Build, 27);
      // The three parts are ORed: one nonzero part is enough, and the test does not depend on a
      // particular patch number.
      EXPECT_NE(v.m_Patch.m_Major | v.m_Patch.m_Minor | v.m_Patch.m_Build, 0) << "the firmware's patch version";
      // Set-up the chip carries after the boot.
      EXPECT_EQ(Space(port).get32(0x6F4), 10u);
      EXPECT_EQ(Space(port).get32(0x300), 7560000u) << "DTMB symbol rate in either mode";
      EXPECT_EQ(Space(port).get32(0x108030), 0xFFFu);
      EXPECT_EQ(Space(port).get32(0x108034), 1u);
      // The division truncates: DTMB at 300000 kHz gives 52.5, hence 52, and DVB-C at 220000 kHz
      // gives 38.5, hence 38.
      EXPECT_EQ(Space(port).get32(0x118018), mode == AVL_DEMOD_MODE_DTMB ? 52u : 38u) << "42 × demod kHz / 240000";
    }
  }
}

TEST_F(Avl6381Chip, FreezeVariantBootsItsImageAndChangesModeByCommand) {
  // Only port 1 gets identifier 14. The flag checked below is what separates its path from that of
  // the identifier-6 chips.
  Models(1);
  // DTMB comes last so that the SetMode to DVB-C below is a real change; a request for the running
  // mode would send no command.
  for (U8 mode : {AVL_DEMOD_MODE_DVBC, AVL_DEMOD_MODE_DTMB}) {
    SCOPED_TRACE(int(mode));
    ASSERT_EQ(Init(1, mode), AVL6381_EC_OK);
    EXPECT_EQ(gAVL6381freezeflag[1], 1);
    EXPECT_TRUE(models_[1]->ready()) << models_[1]->boot_fault();
    EXPECT_EQ(models_[1]->running_mode(), mode);
    EXPECT_EQ(Space(1).get32(0x22C), 0x2D0008u);
  }
  // Sampled after both boots, so the comparison below counts only what SetMode causes.
  const unsigned boots = models_[1]->boots();
  ASSERT_EQ(AVL6381_SetMode(AVL_DEMOD_MODE_DVBC, 1), AVL6381_EC_OK);
  EXPECT_EQ(models_[1]->running_mode(), AVL_DEMOD_MODE_DVBC);
  EXPECT_TRUE(models_[1]->ready());
  const auto cmds = models_[1]->commands();
  // The command in the model's list shows that the mode was changed by asking the firmware, not by
  // downloading the other image.
  EXPECT_NE(std::find(cmds.begin(), cmds.end(), OP_RX_CHANGE_MODE), cmds.end());
  EXPECT_EQ(models_[1]->boots(), boots + 1) << "released once, without a new image";
  EXPECT_EQ(gsAVL6381Chip[1].m_current_demod_mode, AVL_DEMOD_MODE_DVBC);
  // The driver's record of the clocks has to follow the mode as well: 220 MHz belongs to DVB-C,
  // while DTMB runs at 300 MHz.
  EXPECT_EQ(gsAVL6381Chip[1].m_DemodFrequency_Hz, 220000000u);
}

TEST_F(Avl6381Chip, ModeChangeOfOtherChipsBootsTheNewImageAndReappliesSettings) {
  Models();
  ASSERT_EQ(Init(2, AVL_DEMOD_MODE_DVBC), AVL6381_EC_OK);
  // Both settings are made in DVB-C, before the change, so their later appearance in DTMB
  // registers can come only from values the driver remembered.
  ASSERT_EQ(SetMpegErrorPola_6381(AVL6381_MPEG_ERROR_LOW, 2), AVL6381_EC_OK);
  ASSERT_EQ(SetMpegPacketLen_6381(AVL6381_MPEG_204, 2), AVL6381_EC_OK);
  EXPECT_EQ(Space(2).get8(0x570), 1);
  // The DTMB counterpart of 0x570 is still 0 here, which proves that a setting is written for the
  // current mode alone.
  EXPECT_EQ(Space(2).get8(0x354), 0);
  const unsigned boots = models_[2]->boots();
  ASSERT_EQ(AVL6381_SetMode(AVL_DEMOD_MODE_DTMB, 2), AVL6381_EC_OK);
  EXPECT_EQ(models_[2]->boots(), boots + 1);
  EXPECT_EQ(models_[2]->running_mode(), AVL_DEMOD_MODE_DTMB);
  EXPECT_EQ(Space(2).get8(0x354), 1) << "error polarity re-applied in DTMB";
  EXPECT_EQ(Space(2).get8(0x357), 1) << "packet length re-applied in DTMB";
  // To the running mode: one mode read and nothing else.
  hub_.clear_log();
  EXPECT_EQ(AVL6381_SetMode(AVL_DEMOD_MODE_DTMB, 2), AVL6381_EC_OK);
  // 2A and 2B are address 0x15 with the write and the read bit. The register address 0x000200 goes
  // out, four zero bytes come back, and 0 is DTMB.
  EXPECT_EQ(hub_.log_text(0), "S 2A A 00 A 02 A 00 A P S 2B A 00 A 00 A 00 A 00 N P");
  EXPECT_EQ(models_[2]->boots(), boots + 1);
}

TEST_F(Avl6381Chip, ImagesTheBootMustRefuse) {
  Models();
  // First block of length 0: nothing downloaded, configuration written, processor started, and
  // the chip never comes ready.
  const uint8_t empty[8] = {'Z', 'T', 'S', 'I', 0, 0, 0, 0};
  ResetFwData_6381(empty, sizeof empty, 0);
  // Masked because error codes can be combined: other bits may be set beside the general failure.
  EXPECT_EQ(Init(0, AVL_DEMOD_MODE_DTMB) & AVL6381_EC_GENERAL_FAIL, AVL6381_EC_GENERAL_FAIL);
  EXPECT_EQ(models_[0]->boots(), 1u);
  EXPECT_FALSE(models_[0]->ready());
  EXPECT_EQ(Space(0).get32(0x228), 0x280000u);
  // 0 means the processor was released, in contrast to the images below, which leave it held with
  // 1.
  EXPECT_EQ(Space(0).get32(0x110840), 0u);

  // A block running past the image's end, an oversized block, a truncated header: the boot
  // stops before any byte goes out, the processor held.
  std::vector<uint8_t> overrun = {'Z', 'T', 'S', 'I', 0, 0, 0, 100, 0, 0x20, 0, 0};
  // The header announces 100 bytes but only 10 are appended, which makes the whole image 22 bytes
  // long.
  overrun.resize(overrun.size() + 10);
  std::vector<uint8_t> oversized = {'Z', 'T', 'S', 'I', 0, 0, 0xFF, 0xFD, 0, 0x20, 0, 0};
  // The announced 0xFFFD bytes really are there, so the size of the block is the only reason left
  // to refuse it.
  oversized.resize(oversized.size() + 0xFFFD);
  const std::vector<uint8_t> truncated = {'Z', 'T', 'S', 'I', 0, 0, 0, 4, 0, 0x20};
  // IBase_Initialize_6381 is called directly below, without AVL6381_Initialize, so the slave
  // address and mode have to be set by hand.
  Attach(1, AVL_DEMOD_MODE_DTMB);
  const std::vector<uint8_t>* bad[] = {&overrun, &oversized, &truncated};
  for (const std::vector<uint8_t>* image : bad) {
    SCOPED_TRACE(image->size());
    ResetFwData_6381(image->data(), static_cast<U32>(image->size()), 1);
    // Cleared for each image, so the search for a sent block sees this attempt only.
    hub_.clear_log();
    EXPECT_EQ(IBase_Initialize_6381(&gAVL6381PLLConfig[1][0], 1), AVL6381_EC_GENERAL_FAIL);
    EXPECT_EQ(Space(1).get32(0x110840), 1u) << "processor held";
    EXPECT_EQ(models_[1]->boots(), 0u);
    EXPECT_EQ(hub_.log_text(1).find("S 28 A 00 A 20 A 00"), std::string::npos) << "no block sent";
  }
}

TEST_F(Avl6381Chip, DvbcLocksOnTheSceneCarrierAndReadsItBack) {
  Models();
  Carrier c;
  c.standard = Standard::DvbC;
  c.frequency_hz = 474000000;
  c.symbol_rate = 6875000;
  c.modulation = Modulation::Qam64;
  c.cn_db = 28.0;
  c.level_dbm = -51.0;
  c.per = 1e-4;
  c.offset_hz = 12000;
  scene_.add(3, c);
  // No tuner model sits on this card; the test itself says where the port is tuned.
  scene_.set_tuned(3, 474000000);
  ASSERT_EQ(Init(3, AVL_DEMOD_MODE_DVBC), AVL6381_EC_OK);
  ASSERT_EQ(DVBC_SetSymbolRate_6381(6875000, 3), AVL6381_EC_OK);
  ASSERT_EQ(AVL6381_AutoLock(3), AVL6381_EC_OK);
  ASSERT_TRUE(Locks(3));
  U32 snr = 0, ssi = 0, sqi = 0;
  EXPECT_EQ(AVL6381_GetSNR(&snr, 3), AVL6381_EC_OK);
  // The driver reports hundredths of a dB: 28.0 dB reads as 2800.
  EXPECT_EQ(snr, 2800u);
  EXPECT_EQ(AVL6381_GetSSI(&ssi, 3), AVL6381_EC_OK);
  // The level is a signed dBm value carried in an unsigned word, so it is cast back before
  // comparing.
  EXPECT_EQ(static_cast<int32_t>(ssi), -51);
  EXPECT_EQ(AVL6381_GetSQI(&sqi, 3), AVL6381_EC_OK);
  EXPECT_EQ(sqi, 100u);  // 28 dB is more than 2 dB above 64QAM's 23 dB
  // The first offset read asks; the next one, once answered, returns the offset.
  S32 offset = 0;
  EXPECT_EQ(GetCarrierFreqOffset_6381(&offset, 3), AVL6381_EC_OK);
  hal::sleep_ms(20);
  EXPECT_EQ(GetCarrierFreqOffset_6381(&offset, 3), AVL6381_EC_OK);
  EXPECT_EQ(offset, 12000);
  // PER over a fresh window of a few seconds.
  ASSERT_EQ(ResetPER_6381(3), AVL6381_EC_OK);
  hal::sleep_ms(60000);
  U32 per = 0;
  EXPECT_EQ(AVL6381_GetPER(&per, 3), AVL6381_EC_OK);
  ExpectPer(3, per, 1e-4);
}

TEST_F(Avl6381Chip, DtmbLocksOnTheSceneCarrierAndReadsItBack) {
  Models();
  Carrier c;
  c.standard = Standard::Dtmb;
  c.frequency_hz = 690000000;
  c.bandwidth_hz = 8000000;
  c.modulation = Modulation::Qam64;
  c.code_rate = zt_sim::rf::CodeRate::R3_5;
  c.dtmb.header = zt_sim::rf::DtmbFrame::Pn945;
  c.cn_db = 21.0;
  c.level_dbm = -40.0;
  c.per = 2e-5;
  c.offset_hz = -25000;
  scene_.add(0, c);
  scene_.set_tuned(0, 690000000);
  ASSERT_EQ(Init(0, AVL_DEMOD_MODE_DTMB), AVL6381_EC_OK);
  ASSERT_EQ(AVL6381_AutoLock(0), AVL6381_EC_OK);
  ASSERT_TRUE(Locks(0));
  U32 snr = 0, ssi = 0, sqi = 0;
  EXPECT_EQ(AVL6381_GetSNR(&snr, 0), AVL6381_EC_OK);
  EXPECT_EQ(snr, 2100u);
  EXPECT_EQ(AVL6381_GetSSI(&ssi, 0), AVL6381_EC_OK);
  EXPECT_EQ(static_cast<int32_t>(ssi), -40);
  AVL_DTMB_SignalInfo info{};
  EXPECT_EQ(DTMB_GetSignalInfo_6381(&info, 0), AVL6381_EC_OK);
  EXPECT_EQ(info.m_HeaderMode, RX_PN945);
  EXPECT_EQ(info.m_CodeRate, RX_FEC_3_5);
  EXPECT_EQ(info.m_Modulation, RX_DTMB_64QAM);
  // PN945 64QAM 3/5: T = 164, W = 100: (2100 - 1640 + 400) / 10 = 86.
  EXPECT_EQ(AVL6381_GetSQI(&sqi, 0), AVL6381_EC_OK);
  EXPECT_EQ(sqi, 86u);
  // The estimate is worked back through two truncating shifts: within a few Hz.
  S32 offset = 0;
  // Unlike DVB-C, a single read is enough here: no request has to be answered first.
  EXPECT_EQ(GetCarrierFreqOffset_6381(&offset, 0), AVL6381_EC_OK);
  EXPECT_NEAR(offset, -25000, 3);
  ASSERT_EQ(ResetPER_6381(0), AVL6381_EC_OK);
  hal::sleep_ms(60000);
  U32 per = 0;
  EXPECT_EQ(AVL6381_GetPER(&per, 0), AVL6381_EC_OK);
  ExpectPer(0, per, 2e-5);
}

TEST_F(Avl6381Chip, PortWithoutItsCarrierNeverLocks) {
  Models();
  Carrier c;
  c.standard = Standard::DvbC;
  c.frequency_hz = 474000000;
  c.symbol_rate = 6875000;
  scene_.add(2, c);
  struct Case {
    const char* name;
    U8 mode;
    uint32_t tuned;
  } cases[] = {{"nothing at the tuned frequency", AVL_DEMOD_MODE_DVBC, 482000000},
               {"a DVB-C carrier seen by DTMB", AVL_DEMOD_MODE_DTMB, 474000000}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The carrier stays at 474 MHz. The first case tunes away from it, the second tunes to it but
    // asks for the other standard.
    scene_.set_tuned(2, k.tuned);
    ASSERT_EQ(Init(2, k.mode), AVL6381_EC_OK);
    if (k.mode == AVL_DEMOD_MODE_DVBC) DVBC_SetSymbolRate_6381(6875000, 2);
    ASSERT_EQ(AVL6381_AutoLock(2), AVL6381_EC_OK);
    EXPECT_FALSE(Locks(2));
    // Starts at 7 so that the 0 expected without lock must have been written by the driver.
    U32 sqi = 7;
    EXPECT_EQ(AVL6381_GetSQI(&sqi, 2), AVL6381_EC_OK);
    EXPECT_EQ(sqi, 0u);
  }
}

TEST_F(Avl6381Chip, ManualAcquisitionsLockOnlyOnWhatTheyAskFor) {
  Models();
  Carrier dvbc;
  dvbc.standard = Standard::DvbC;
  dvbc.frequency_hz = 474000000;
  dvbc.symbol_rate = 6875000;
  dvbc.modulation = Modulation::Qam64;
  scene_.add(1, dvbc);
  scene_.set_tuned(1, 474000000);
  ASSERT_EQ(Init(1, AVL_DEMOD_MODE_DVBC), AVL6381_EC_OK);
  ASSERT_EQ(AVL6381_DVBCManualLock(6875000, RX_DVBC_64QAM, 1), AVL6381_EC_OK);
  EXPECT_TRUE(Locks(1));
  AVL_DVBC_SignalInfo info{};
  EXPECT_EQ(DVBC_GetSignalInfo_6381(&info, 1), AVL6381_EC_OK);
  EXPECT_EQ(info.m_Modulation, RX_DVBC_64QAM);
  // Another constellation or rate than the carrier's: no lock.
  ASSERT_EQ(AVL6381_DVBCManualLock(6875000, RX_DVBC_256QAM, 1), AVL6381_EC_OK);
  EXPECT_FALSE(Locks(1));
  // The constellation is right again and only the rate differs, by 25000 symbols per second.
  ASSERT_EQ(AVL6381_DVBCManualLock(6900000, RX_DVBC_64QAM, 1), AVL6381_EC_OK);
  EXPECT_FALSE(Locks(1));

  Carrier dtmb;
  dtmb.standard = Standard::Dtmb;
  dtmb.frequency_hz = 690000000;
  dtmb.modulation = Modulation::Qam16;
  dtmb.code_rate = zt_sim::rf::CodeRate::R2_5;
  dtmb.dtmb.header = zt_sim::rf::DtmbFrame::Pn420;
  scene_.add(3, dtmb);
  scene_.set_tuned(3, 690000000);
  ASSERT_EQ(Init(3, AVL_DEMOD_MODE_DTMB), AVL6381_EC_OK);
  // Code rate, constellation and frame header repeat the carrier's values above; the initialisers
  // are positional.
  const AVL_DTMB_ManualLockInfo ask{RX_MULTI_CARRIER, RX_FEC_2_5, RX_DTMB_16QAM, RX_NR_OFF, RX_INTERLEAVE_720,
                                    RX_PN420, SPECTRUM_NORMAL};
  ASSERT_EQ(AVL6381_DTMBManualLock(&ask, 3), AVL6381_EC_OK);
  EXPECT_TRUE(Locks(3));
}

TEST_F(Avl6381Chip, SleepAndWakeKeepTheModeAndRestoreTheClocks) {
  Models();
  ASSERT_EQ(Init(0, AVL_DEMOD_MODE_DTMB), AVL6381_EC_OK);
  ASSERT_EQ(DTMB_SetSymbolRate_6381(7560000, 0), AVL6381_EC_OK);
  ASSERT_EQ(SetMpegValidPola_6381(AVL6381_MPEG_VALID_LOW, 0), AVL6381_EC_OK);
  EXPECT_EQ(AVL6381_Sleep(0), AVL6381_EC_OK);
  // The driver's recorded clock drops from 300 MHz to 110 MHz in sleep and must return on waking.
  EXPECT_EQ(gsAVL6381Chip[0].m_DemodFrequency_Hz, 110000000u) << "sleep clocks";
  // Clears the polarity on the chip behind the driver's back, so the 1 found after the wake can
  // come only from the driver writing it again.
  Space(0).set8(0x4E7, 0);
  EXPECT_EQ(AVL6381_Wakeup(0), AVL6381_EC_OK);
  EXPECT_EQ(gsAVL6381Chip[0].m_DemodFrequency_Hz, 300000000u);
  EXPECT_TRUE(models_[0]->ready());
  EXPECT_EQ(models_[0]->running_mode(), AVL_DEMOD_MODE_DTMB);
  EXPECT_EQ(Space(0).get32(0x300), 7560000u);
  EXPECT_EQ(Space(0).get8(0x4E7), 1) << "valid polarity re-applied after the wake";
}
