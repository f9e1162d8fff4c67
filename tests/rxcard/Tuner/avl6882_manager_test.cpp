// The DVB-T/T2 front-end manager on a DVB-T/T2 card: the AVL6882 booted from the built-in image
// and the MxL608 behind its bypass, both models on the RF scene, on virtual time.
#include <memory>
#include <string>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "Tuner/DVBT/AVL6882/avl6882_manager.h"
#include "Tuner/signal_level.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "chips/avl6882_model.h"
#include "chips/card_fixture.h"
#include "chips/mxl608_model.h"
#include "hal/clock.h"
#include "hal/sinks.h"
#include "rf/scene.h"

#include <gtest/gtest.h>

namespace rf = zt_sim::rf;

namespace {

// The driver takes kHz; the scene and the tuner model work in Hz, hence the factor of 1000 in the
// tests.
constexpr uint32_t kKHz = 474000;

// Hierarchy 0 is a plain carrier with one stream. Other values add a low-priority stream, for
// which the second code rate is meant.
rf::Carrier DvbT(uint8_t hierarchy) {
  rf::Carrier c;
  c.standard = rf::Standard::DvbT;
  c.frequency_hz = kKHz * 1000;
  c.bandwidth_hz = 8000000;
  c.modulation = rf::Modulation::Qam16;
  c.code_rate = rf::CodeRate::R1_2;
  c.dvbt.hierarchy = hierarchy;
  c.dvbt.lp_code_rate = rf::CodeRate::R3_4;
  c.cn_db = 28;
  c.level_dbm = -50;
  return c;
}

rf::Carrier DvbT2(uint8_t profile, bool fef, std::vector<uint8_t> plp_ids) {
  rf::Carrier c;
  c.standard = rf::Standard::DvbT2;
  c.frequency_hz = kKHz * 1000;
  c.bandwidth_hz = 8000000;
  c.cn_db = 30;
  c.level_dbm = -50;
  c.dvbt2.profile = profile;
  c.dvbt2.fef = fef;
  // Removes the entries a new carrier may start with, so the scan finds just the ids given.
  c.dvbt2.plps.clear();
  for (uint8_t id : plp_ids) c.dvbt2.plps.push_back({id, 1, 0, rf::Modulation::Qam64, rf::CodeRate::R2_3, false, true});
  return c;
}

// Runs the real boot and tuning code against models of both chips. The models read scene_ by
// reference, so carriers added after SetUp are seen by the next tuning.
class Avl6882Mgr : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    card_ = std::make_unique<zt_sim::CardFixture>(hub_, zt_sim::BoardType::TT2, 4, 1);
    demod_ = std::make_unique<zt_sim::Avl6882Model>(0, &card_->reset(0), card_->bypass(0), scene_);
    tuner_ = std::make_unique<zt_sim::Mxl608Model>(0, scene_);
    // Both chips are on the card before the driver opens its buses, as AVL6882TunerInit below
    // already talks to them.
    ASSERT_TRUE(card_->place("AVL6882", 0, demod_.get()));
    ASSERT_TRUE(card_->place("MxL608", 0, tuner_.get()));
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    ASSERT_EQ(Tuner_OpenBuses(), 0);
    AVL6882_ResetForTest();
    Avl6882Manager_ResetForTest();
    ASSERT_EQ(AVL6882TunerInit(0, 0), 0);
    // Removes the boot messages, so a test finds just its own output.
    hal::clear_console_capture();
  }
  void TearDown() override {
    // These two checks close each test: no clash on the bus junction, and the bypass to the tuner
    // shut again after use. They need the card, so they come before it is destroyed.
    EXPECT_EQ(card_->junction(1)->conflicts(), 0u);
    EXPECT_FALSE(card_->bypass(0)->open());
    AVL6882_ResetForTest();
    // The card holds plain pointers to both models and so has to go before them.
    card_.reset();
    demod_.reset();
    tuner_.reset();
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
  }
  static Avl6882_SearchParams_t Search(uint16_t bw_khz = 8000) { return {kKHz, 0, bw_khz, 0, 0, 0}; }
  // Scan, then lock each stream found, as the glue does.
  void ScanAndLock(uint16_t bw_khz = 8000) {
    // The scan fills the global channel table, and the second call locks its entries in order. The
    // chip therefore ends up on the last entry, which is what the tests look at.
    const auto p = Search(bw_khz);
    AVL_ScanChannel_Tx(0, &p);
    DVB_Tx_locksignal_example(0, &p);
  }
  std::string Console() { return hal::console_capture(); }
  // The text after the last occurrence of marker.
  std::string After(const std::string& marker) {
    const std::string c = Console();
    const size_t at = c.rfind(marker);
    return at == std::string::npos ? std::string() : c.substr(at);
  }

  hal::VirtualClock clock_;
  zt_sim::I2cHub hub_;
  rf::Scene scene_;
  std::unique_ptr<zt_sim::CardFixture> card_;
  std::unique_ptr<zt_sim::Avl6882Model> demod_;
  std::unique_ptr<zt_sim::Mxl608Model> tuner_;
};

TEST_F(Avl6882Mgr, InitialisationBootsAndSetsUpTheTuner) {
  EXPECT_TRUE(demod_->ready());
  EXPECT_EQ(tuner_->resets(), 1u);
  EXPECT_EQ(g_Tuner_608_6882[0].m_ucDTVMode, 0);
  // Nothing has been tuned yet, so the lock frequency is 0.
  EXPECT_EQ(AVL6882TunerGetLockFrequency(0), 0u);
  // Ports run from 0 to 3.
  EXPECT_EQ(AVL6882TunerInit(4, 0), AVL_EC_GENERAL_FAIL);
}

TEST_F(Avl6882Mgr, HierarchicalDvbtEndsOnTheLowPriorityLayer) {
  scene_.add(0, DvbT(2));
  ScanAndLock();
  // One carrier gives two entries, the high-priority layer (1) first and the low-priority one (0)
  // second, so the last lock is on layer 0.
  ASSERT_EQ(g_nChannel_ts_total[0], 2);
  EXPECT_EQ(global_channel_ts_table[0][0].dvbt_hierarchy_layer, 1);
  EXPECT_EQ(global_channel_ts_table[0][1].dvbt_hierarchy_layer, 0);
  EXPECT_EQ(global_channel_ts_table[0][1].channel_type, AVL_DVBTx_Standard_T);
  const std::string tail = After("[AVL_LockChannel_T] Freq:");
  EXPECT_NE(tail.find("Layer:0"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("channel unlocked!"), std::string::npos) << tail;
  EXPECT_TRUE(demod_->locked());
  EXPECT_EQ(tuner_->tuned_hz(), kKHz * 1000);
  EXPECT_EQ(AVL6882TunerGetLockFrequency(0), kKHz * 1000);
}

TEST_F(Avl6882Mgr, NonHierarchicalDvbtGivesOneEntry) {
  scene_.add(0, DvbT(0));
  ScanAndLock();
  ASSERT_EQ(g_nChannel_ts_total[0], 1);
  // A plain carrier is listed under the high-priority value, 1.
  EXPECT_EQ(global_channel_ts_table[0][0].dvbt_hierarchy_layer, 1);
}

TEST_F(Avl6882Mgr, TwoDataPlpsEndOnTheSecond) {
  scene_.add(0, DvbT2(0, false, {0, 1}));
  ScanAndLock();
  // Each data PLP gets its own entry, in the order of the ids, and the lock on PLP 1 is the last.
  ASSERT_EQ(g_nChannel_ts_total[0], 2);
  EXPECT_EQ(global_channel_ts_table[0][0].data_plp_id, 0);
  EXPECT_EQ(global_channel_ts_table[0][1].data_plp_id, 1);
  EXPECT_EQ(global_channel_ts_table[0][1].channel_profile, AVL_DVBT2_PROFILE_BASE);
  EXPECT_NE(Console().find("[port:0][DVB-T2_Scan_Info] DATA PLP ID is 1, profile = 0"), std::string::npos);
  EXPECT_NE(Console().find("[port:0]No FEF"), std::string::npos);
  const std::string tail = After("[AVL_LockChannel_T2] Freq:");
  EXPECT_NE(tail.find("PLP:1"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("channel unlocked!"), std::string::npos) << tail;
  EXPECT_TRUE(demod_->locked());
}

TEST_F(Avl6882Mgr, FutureExtensionFramesBringTheOtherProfile) {
  // Both carriers share one frequency. The base-profile one signals extension frames, which leads
  // the scan to look for the lite profile as well; the entries come out base first, then lite.
  scene_.add(0, DvbT2(0, true, {3}));
  scene_.add(0, DvbT2(1, false, {7}));
  ScanAndLock();
  ASSERT_EQ(g_nChannel_ts_total[0], 2) << Console();
  EXPECT_EQ(global_channel_ts_table[0][0].data_plp_id, 3);
  EXPECT_EQ(global_channel_ts_table[0][0].channel_profile, AVL_DVBT2_PROFILE_BASE);
  EXPECT_EQ(global_channel_ts_table[0][1].data_plp_id, 7);
  EXPECT_EQ(global_channel_ts_table[0][1].channel_profile, AVL_DVBT2_PROFILE_LITE);
}

TEST_F(Avl6882Mgr, UnknownBandwidthIsTunedAs8MHz) {
  scene_.add(0, DvbT(0));
  // 10000 kHz matches no known width. The driver reports it and falls back to 8 MHz, which is the
  // carrier's real width, so the scan still finds and locks it.
  ScanAndLock(10000);
  const std::string c = Console();
  const size_t err = c.find("[Convert2_6882Band] BandWidth_Khz is Err");
  ASSERT_NE(err, std::string::npos);
  EXPECT_EQ(tuner_->bandwidth(), MXL608_TERR_BW_8MHz);
  // The field keeps the requested width, not the fallback, and in MHz despite its name: 10000 /
  // 1000 = 10.
  EXPECT_EQ(g_Tuner_608_6882[0].uiBandwidthHz, 10u);
  EXPECT_EQ(Convert2_6882Band(10000), AVL_DVBTx_BW_8M);
  EXPECT_EQ(g_nChannel_ts_total[0], 1);
  EXPECT_TRUE(demod_->locked());
  struct Case {
    U32 khz;
    AVL_DVBTxBandWidth bw;
  };
  for (const Case& k : {Case{1700, AVL_DVBTx_BW_1M7}, Case{5000, AVL_DVBTx_BW_5M}, Case{6000, AVL_DVBTx_BW_6M},
                        Case{7000, AVL_DVBTx_BW_7M}, Case{8000, AVL_DVBTx_BW_8M}})
    EXPECT_EQ(Convert2_6882Band(k.khz), k.bw);
}

TEST_F(Avl6882Mgr, LockCheckCostsBySignal) {
  struct Case {
    const char* name;
    std::optional<rf::Carrier> carrier;
    uint64_t ms;
    const char* line;
  };
  rf::Carrier weak = DvbT(0);
  weak.cn_db = 3;  // heard, never locks
  // A signal that is heard but never locks is polled 200 times at 15 ms, 3000 ms in all. Without a
  // signal the check gives up after a single wait of 15 ms.
  const Case cases[] = {{"weak", weak, 200 * 15, nullptr},
                        {"none", std::nullopt, 15, "----DVBTx NoSignal Channel! ----"}};
  for (const auto& c : cases) {
    scene_.clear(0);
    if (c.carrier) scene_.add(0, *c.carrier);
    const auto p = Search();
    DVB_Tx_tuner_Lock(0, &p);
    // Starts the search for a lock; the check below just waits for its outcome.
    AVL6882_DVBTAutoLock(AVL_DVBTx_BW_8M, AVL_DVBT_LAYER_HP, 0);
    hal::clear_console_capture();
    // Starts as TRUE, so the check has to write FALSE itself for the test to pass.
    BOOL locked = TRUE;
    // On virtual time the waits add up exactly, so the cost is compared for equality.
    const uint64_t t0 = hal::now_ms();
    AVL_Check_LockStatus(0, &locked);
    EXPECT_EQ(hal::now_ms() - t0, c.ms) << c.name;
    EXPECT_FALSE(locked) << c.name;
    EXPECT_NE(Console().find("[AVL_Check_LockStatus] channel unlocked!"), std::string::npos) << c.name;
    if (c.line) {
      EXPECT_NE(Console().find(c.line), std::string::npos) << c.name;
    }
  }
}

TEST_F(Avl6882Mgr, RfLevelFromTheAgcReading) {
  struct Case {
    double level_dbm;  // AGC = (-10 - level) x 1000 on the model
    S32 dbm;
    bool weak;
  };
  // The levels give AGC readings of 5000, 4525, 4524 and 60000. The limit lies between the second
  // and third: 4525 is still turned into a level, while 4524 yields -94 and the warning.
  const Case cases[] = {{-15.0, -91, false}, {-14.525, -92, false}, {-14.524, -94, true}, {-70.0, -1, false}};
  for (const auto& c : cases) {
    scene_.clear(0);
    rf::Carrier carrier = DvbT(0);
    carrier.level_dbm = c.level_dbm;
    scene_.add(0, carrier);
    const auto p = Search();
    DVB_Tx_tuner_Lock(0, &p);
    hal::clear_console_capture();
    S32 dbm = 0;
    ASSERT_EQ(AVL6882TunerGetSignalStrength(0, &dbm), 0);
    EXPECT_EQ(dbm, c.dbm) << c.level_dbm;
    EXPECT_NE(Console().find("RF Level is " + std::to_string(c.dbm)), std::string::npos);
    EXPECT_EQ(Console().find("RFSignalLevel is too weak !") != std::string::npos, c.weak) << c.level_dbm;
  }
}

TEST_F(Avl6882Mgr, MeasurementsAndBadPorts) {
  scene_.add(0, DvbT2(0, false, {0}));
  ScanAndLock();
  // The upper half is filled beforehand because the call writes just the lower 16 bits. A caller
  // that wants the whole value has to start from 0.
  S32 sqi = static_cast<S32>(0x55550000);
  ASSERT_EQ(AVL6882TunerGetSignalQuality(0, &sqi), 0);
  EXPECT_EQ(static_cast<U32>(sqi) >> 16, 0x5555u);
  U32 m = 0, e = 0;
  EXPECT_EQ(AVL6882TunerGetBER(0, &m, &e), 0);
  // A negative start value shows that the call has written a result.
  float per = -1;
  EXPECT_EQ(AVL6882TunerGetPER(0, &per), 0);
  EXPECT_GE(per, 0.0f);
  S32 v = 7;
  // Port 4 is one past the last. The calls return -1 and leave the output alone, so v is still 7
  // afterwards.
  EXPECT_EQ(AVL6882TunerGetSignalQuality(4, &v), -1);
  EXPECT_EQ(AVL6882TunerGetSignalStrength(4, &v), -1);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(AVL6882TunerGetBER(4, &m, &e), -1);
  EXPECT_EQ(AVL6882TunerGetPER(4, &per), -1);
  for (const char* line : {"SQI ERR.", "SSI ERR.", "BER ERR.", "PER ERR."})
    EXPECT_NE(Console().find(line), std::string::npos) << line;
  hal::clear_console_capture();
  EXPECT_EQ(get_SSI_info(0), AVL_EC_OK);
  EXPECT_EQ(get_SQI_info(0), AVL_EC_OK);
  EXPECT_EQ(get_SNR_info(0), AVL_EC_OK);
  EXPECT_EQ(get_PER_info(0), AVL_EC_OK);
  // The SNR is the 30 dB that DvbT2 gives its carrier.
  for (const char* line : {"[Demod:0]SSI is ", "[Demod:0]SQI is ", "[Demod:0]SNR is 30.000000", "[Demod:0]PER is 0.000000"})
    EXPECT_NE(Console().find(line), std::string::npos) << line << Console();
  for (auto f : {get_SSI_info, get_SQI_info, get_SNR_info, get_PER_info}) EXPECT_EQ(f(4), AVL_EC_GENERAL_FAIL);
  const auto p = Search();
  // These two report a bad port with the driver's own failure code, where the measurement calls
  // above use -1.
  EXPECT_EQ(DVB_Tx_tuner_Lock(4, &p), AVL_EC_GENERAL_FAIL);
  EXPECT_EQ(AVL_ScanChannel_Tx(4, &p), AVL_EC_GENERAL_FAIL);
}

}  // namespace

namespace {

// The operations without a caller: the A8293 control goes nowhere (the card has no port 8), the
// blind-scan list is cleared, and found carriers are merged with their symbol rates snapped.
TEST_F(Avl6882Mgr, OperationsWithoutACaller) {
  const size_t before = hub_.log().size();
  EXPECT_EQ(A8293_Control(2), AVL_EC_GENERAL_FAIL);
  EXPECT_EQ(A8293_Control(1), AVL_EC_GENERAL_FAIL);
  EXPECT_EQ(A8293_Control(0), AVL_EC_GENERAL_FAIL);
  EXPECT_EQ(hub_.log().size(), before);  // nothing reached a bus
  // The voltage text is printed although the control itself fails.
  EXPECT_EQ(Console(), "18V\n13V\nLNB Power off.\n");

  g_u16Total_tp = 7;
  // Marks the last of the 256 entries: if it comes back as 0, the clearing has reached the end of
  // the list. At 12 bytes each the list takes 3072.
  g_BlindScan_channels[255] = {1, 2, 3};
  AVL_Blindscan_init();
  EXPECT_EQ(g_u16Total_tp, 0u);
  EXPECT_EQ(sizeof g_BlindScan_channels, 3072u);
  EXPECT_EQ(g_BlindScan_channels[255].m_uiSymbolRate_Hz, 0u);

  struct Case {
    U32 rate, kept;
  } const rates[] = {
      {27503400, 27500000},  // above 10 MHz, within 3.5 kHz of the 10 kHz grid
      {27504000, 27504000},  // 4 kHz off: only cut to whole kHz
      {6001900, 6000000},    // above 5 MHz, within 2 kHz
      {6002500, 6002000},    // 2.5 kHz off
      {5000400, 5000000},    // exactly above 4,999,999: cut only
      {2999501, 3000000},    // below 5 MHz, within 499 Hz of the 1 kHz grid
      {2999400, 2999000},    // 600 Hz off: cut
  };
  U16 count = 0;
  AVL_DVBSx_Channel found[1];
  U32 freq = 10000000;
  for (const Case& c : rates) {
    // In kHz, so the carriers lie 100 MHz apart. The widest merging distance among these rates is
    // 27,504,000 / 2000 = 13,752 kHz, so none of them merge.
    freq += 100000;  // far apart
    found[0] = {freq, c.rate, 5};
    Channels_Filter_and_Adjust(g_BlindScan_channels, &count, found, 1);
    // The position in the table plus one: each call has to add exactly one carrier.
    ASSERT_EQ(count, static_cast<U16>(&c - rates + 1)) << c.rate;
    EXPECT_EQ(g_BlindScan_channels[count - 1].m_uiSymbolRate_Hz, c.kept) << c.rate;
    EXPECT_EQ(g_BlindScan_channels[count - 1].m_Flags, 5u);
  }
  // A carrier closer than min(rates) / 2000 kHz to one in the list is the same one.
  const U32 last = g_BlindScan_channels[count - 1].m_uiFrequency_kHz;  // 2,999,400 Hz: 1499 kHz
  // The list holds 2,999,000 for this carrier, and 2,999,000 / 2000 is 1499 in whole numbers. An
  // offset of 1498 is below that and merges; 1499 is not and becomes the eighth entry.
  const AVL_DVBSx_Channel twins[] = {{last + 1498, 30000000, 0}, {last + 1499, 30000000, 0}};
  Channels_Filter_and_Adjust(g_BlindScan_channels, &count, twins, 2);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(g_BlindScan_channels[7].m_uiFrequency_kHz, last + 1499);
  // The list never grows past its 256 carriers.
  std::vector<AVL_DVBSx_Channel> many(300);
  // Eight entries are there already, so 248 of these 300 fit and 52 are left out. They start at
  // 20,000,000 kHz, far above the earlier ones, so none is lost to merging.
  for (size_t i = 0; i < many.size(); ++i) many[i] = {static_cast<U32>(20000000 + i * 100000), 1000000, 0};
  Channels_Filter_and_Adjust(g_BlindScan_channels, &count, many.data(), static_cast<U16>(many.size()));
  EXPECT_EQ(count, kBlindScanChannelMax);
}

}  // namespace
