// AVL6882 driver against the chip model: boots from the built-in image, a damaged image, and
// scans and locks of DVB-T, hierarchical DVB-T and DVB-T2 with future extension frames on the
// RF scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "Tuner/DVBT/AVL6882/avl6882.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "chips/avl6882_model.h"
#include "chips/card_fixture.h"
#include "hal/clock.h"
#include "hal/sinks.h"
#include "rf/scene.h"

namespace {

namespace rf = zt_sim::rf;

// Runs the AVL6882 driver end to end against four simulated demodulators that share one I2C hub
// and one RF scene. The fixture puts a chip model on each port of a simulated TT2 card, tunes all
// ports to one frequency and leaves the chips unbooted, so a test must call AVL6882_Initialize
// before it scans, locks or queries. Tests describe a signal by adding a carrier to the scene for
// a port, then compare what the driver reads back with that carrier. Time comes from a virtual
// clock, which the tests move on after a lock command before they read the lock state.
class Avl6882Model : public ::testing::Test {
 protected:
  // Order matters here: the clock is installed first, and the card and its models are in place
  // before the register map and the tuner check run against them. A failed ASSERT on the buses
  // skips the test body, but TearDown still runs.
  void SetUp() override {
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    card_ = std::make_unique<zt_sim::CardFixture>(hub_, zt_sim::BoardType::TT2, 4, 1);
    for (unsigned p = 0; p < 4; ++p) {
      models_[p] = std::make_unique<zt_sim::Avl6882Model>(p, &card_->reset(p), card_->bypass(p), scene_);
      card_->place("AVL6882", p, models_[p].get());
      scene_.set_tuned(p, kFreq);
    }
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    ASSERT_EQ(Tuner_OpenBuses(), 0);
    AVL6882_ResetForTest();
  }
  // The hal clock pointer refers to a member of this fixture, so it is cleared before the fixture
  // is destroyed. The card goes earlier still, while the clock is installed and the models it was
  // given as raw pointers are alive.
  void TearDown() override {
    AVL6882_ResetForTest();
    card_.reset();
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
  }
  // The LP code rate is 3/4 whatever HP rate the caller passes, so a test that reads 3/4 back
  // after asking for a different HP rate knows that it got the LP field. Hierarchy 0 means a plain
  // signal.
  static rf::Carrier DvbT(rf::Modulation m, rf::CodeRate cr, uint8_t hierarchy = 0) {
    rf::Carrier c;
    c.standard = rf::Standard::DvbT;
    c.frequency_hz = kFreq;
    c.modulation = m;
    c.code_rate = cr;
    c.dvbt.hierarchy = hierarchy;
    c.dvbt.lp_code_rate = rf::CodeRate::R3_4;
    c.cn_db = 28;
    return c;
  }

  // Shared by the tuned frequency of the ports and by the carriers; a carrier on another frequency
  // would not be the one the ports are tuned to.
  static constexpr uint32_t kFreq = 474000000;
  hal::VirtualClock clock_;
  zt_sim::I2cHub hub_;
  rf::Scene scene_;
  std::unique_ptr<zt_sim::CardFixture> card_;
  std::unique_ptr<zt_sim::Avl6882Model> models_[4];
};

TEST_F(Avl6882Model, FourPortsBootFromTheBuiltInImage) {
  U32 size = 0;
  const U8* image = AVL6882_BuiltInImage(&size);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(size, 70044u);
  // Keeps a copy because the four boots read one shared image: if a download altered it in place,
  // the next port would load different bytes. The comparison at the end of the test catches that.
  const std::vector<U8> before(image, image + size);
  for (U32 p = 0; p < 4; ++p) EXPECT_EQ(AVL6882_Initialize(AVL_DVBTX, p), AVL_EC_OK) << p;
  for (U32 p = 0; p < 4; ++p) {
    EXPECT_TRUE(models_[p]->ready()) << models_[p]->boot_fault();
    AVL6882Version v = {};
    EXPECT_EQ(AVL6882_GetVersion(&v, p), AVL_EC_OK);
    EXPECT_EQ(v.stPatch.ucMajor, 1);
    EXPECT_EQ(v.stPatch.ucMinor, 2);
    EXPECT_EQ(v.stPatch.usBuild, 772);
    AVL6882Mode mode = AVL_DVBC;
    EXPECT_EQ(GetMode6882(&mode, p), AVL_EC_OK);
    EXPECT_EQ(mode, AVL_DVBTX);
  }
  EXPECT_TRUE(std::equal(before.begin(), before.end(), image));
  // Already running in DVB-T/T2: nothing to do.
  EXPECT_EQ(AVL6882_SetMode(AVL_DVBTX, 2), AVL_EC_OK);
}

// Flips one bit in the image's data and expects the boot to fail on the model's CRC check, not
// merely on some other error; hence the search for "CRC" in the fault text.
TEST_F(Avl6882Model, ImageWithOneDataByteChangedNeverGetsReady) {
  U32 size = 0;
  const U8* built_in = AVL6882_BuiltInImage(&size);
  ASSERT_NE(built_in, nullptr);
  std::vector<U8> image(built_in, built_in + size);
  // The word at byte 16 of the image holds the data offset in 32-bit words, so it is multiplied by
  // 4 to index bytes.
  const U32 data = DeChunk32_6882(&image[16]) * 4;
  // The first data byte outside the manifest block ("ZTFW").
  const auto manifest = std::search(image.begin() + data, image.end(), std::begin("ZTFW"), std::end("ZTFW") - 1);
  U32 at = data;
  // If the manifest starts within 64 bytes of the data start, flipping a byte there could hit the
  // manifest itself, so the last byte of the image is changed instead.
  if (manifest != image.end() && static_cast<U32>(manifest - image.begin()) <= at + 64) at = size - 1;
  image[at] ^= 0x01;
  DVBTx_SetFwData6882(image.data(), size, 0);
  EXPECT_NE(AVL6882_Initialize(AVL_DVBTX, 0), AVL_EC_OK);
  EXPECT_FALSE(models_[0]->ready());
  EXPECT_NE(models_[0]->boot_fault().find("CRC"), std::string::npos) << models_[0]->boot_fault();
}

// Three ports carry three kinds of signal on the same frequency, so a result read from the wrong
// port shows up as a wrong standard, hierarchy or FEF flag. The scan part runs on all three; the
// lock part goes on with ports 1 and 2.
TEST_F(Avl6882Model, ScansAndLocks) {
  for (U32 p = 0; p < 3; ++p) ASSERT_EQ(AVL6882_Initialize(AVL_DVBTX, p), AVL_EC_OK);
  scene_.add(0, DvbT(rf::Modulation::Qam64, rf::CodeRate::R2_3));
  scene_.add(1, DvbT(rf::Modulation::Qam16, rf::CodeRate::R1_2, 2));
  rf::Carrier t2;
  t2.standard = rf::Standard::DvbT2;
  t2.frequency_hz = kFreq;
  t2.cn_db = 30;
  t2.dvbt2.fef = true;
  // PLP 0 is the common one and 1 and 5 carry data, which is why the list read later holds two
  // ids, 1 and 5, and the common PLP is reported by a separate flag.
  t2.dvbt2.plps = {{0, 0, 0, rf::Modulation::Qam16, rf::CodeRate::R1_2, false, true},
                   {1, 1, 0, rf::Modulation::Qam256, rf::CodeRate::R2_3, true, true},
                   {5, 2, 0, rf::Modulation::Qam64, rf::CodeRate::R3_4, true, true}};
  scene_.add(2, t2);

  struct Case {
    U32 port;
    AVL_DVBTx_Standard standard;
    U8 info, fef;
  } cases[] = {{0, AVL_DVBTx_Standard_T, AVL_DVBT_HIER_NONE, 0},
               {1, AVL_DVBTx_Standard_T, AVL_DVBT_HIER_ALPHA_2, 0},
               {2, AVL_DVBTx_Standard_T2, AVL_DVBT2_PROFILE_BASE, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(AVL6882_DVBTxChannelScan(AVL_DVBTx_BW_8M, AVL_DVBTx_LockMode_ALL, c.port), AVL_EC_OK);
    AVL_DVBTxScanInfo info = {};
    EXPECT_EQ(AVL6882_DVBTxGetScanInfo(&info, c.port), AVL_EC_OK);
    EXPECT_EQ(info.eTxStandard, c.standard) << c.port;
    EXPECT_EQ(info.ucTxInfo, c.info) << c.port;
    EXPECT_EQ(info.ucFEFInfo, c.fef) << c.port;
  }

  // DVB-T, LP layer of the hierarchical signal.
  EXPECT_EQ(AVL6882_DVBTAutoLock(AVL_DVBTx_BW_8M, AVL_DVBT_LAYER_LP, 1), AVL_EC_OK);
  clock_.sleep_us(1000000);
  U8 locked = 0;
  EXPECT_EQ(AVL6882_GetLockStatus(&locked, 1), AVL_EC_OK);
  EXPECT_EQ(locked, 1);
  AVL_DVBTxModulationInfo mi = {};
  EXPECT_EQ(AVL6882_DVBTxGetModulationInfo(&mi, 1), AVL_EC_OK);
  EXPECT_EQ(mi.eDVBTSingalInfo.eDVBTModulationMode, AVL_DVBT_16QAM);
  EXPECT_EQ(mi.eDVBTSingalInfo.eDVBTHierarchy, AVL_DVBT_HIER_ALPHA_2);
  EXPECT_EQ(mi.eDVBTSingalInfo.eDVBTLPCodeRate, AVL_DVBT_CR_3_4);

  // DVB-T2: the data PLPs, then a lock on PLP 5.
  U8 ids[255] = {};
  U8 n = 0;
  EXPECT_EQ(AVL6882_DVBT2GetPLPList(ids, &n, 2), AVL_EC_OK);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 5);
  EXPECT_EQ(AVL6882_DVBT2AutoLock(AVL_DVBTx_BW_8M, AVL_DVBT2_PROFILE_BASE, 5, 2), AVL_EC_OK);
  clock_.sleep_us(1000000);
  EXPECT_EQ(AVL6882_GetLockStatus(&locked, 2), AVL_EC_OK);
  EXPECT_EQ(locked, 1);
  // Cleared so that the values left from the DVB-T query on port 1 cannot satisfy the checks for
  // port 2.
  mi = {};
  EXPECT_EQ(AVL6882_DVBTxGetModulationInfo(&mi, 2), AVL_EC_OK);
  EXPECT_EQ(mi.ucDVBxStandard, AVL_DVBTx_Standard_T2);
  EXPECT_EQ(mi.eDVBT2SingalInfo.ucNumberDPLP, 2);
  EXPECT_EQ(mi.eDVBT2SingalInfo.ucDVBT2CommonPLPExist, 1);
  EXPECT_EQ(mi.eDVBT2SingalInfo.ucDVBT2FEFExist, 1);
  U32 snr = 0;
  EXPECT_EQ(AVL6882_GetSNR(&snr, 2), AVL_EC_OK);
  // The SNR is in hundredths of a dB: the carrier's 30 dB reads as 3000.
  EXPECT_EQ(snr, 3000u);
  U32 per = 0;
  EXPECT_EQ(AVL6882_GetPER(&per, 2), AVL_EC_OK);
  EXPECT_EQ(per, 0u);
}

// The four ports download the shared built-in image at once, then two threads query them.
TEST_F(Avl6882Model, ConcurrentBootsThenQueriesFromTwoThreads) {
  for (U32 p = 0; p < 4; ++p) {
    rf::Carrier c = DvbT(rf::Modulation::Qam64, rf::CodeRate::R3_4);
    scene_.add(p, c);
  }
  AVL_ErrorCode rc[4] = {1, 1, 1, 1};
  std::vector<std::thread> boot;
  // Each thread captures its own copy of p and writes its own slot of rc, so the results need no
  // lock. The threads are joined before any ASSERT, since returning with a joinable std::thread
  // terminates the program.
  for (U32 p = 0; p < 4; ++p) boot.emplace_back([&, p] { rc[p] = AVL6882_Initialize(AVL_DVBTX, p); });
  for (auto& t : boot) t.join();
  for (U32 p = 0; p < 4; ++p) {
    ASSERT_EQ(rc[p], AVL_EC_OK) << p;
    ASSERT_EQ(AVL6882_DVBTAutoLock(AVL_DVBTx_BW_8M, AVL_DVBT_LAYER_HP, p), AVL_EC_OK);
  }
  clock_.sleep_us(1000000);
  // Starts at a different port per thread, so the two usually work on different ports while
  // sharing the bus. Ten rounds over four ports give 40 lock reads, and one failed or unlocked
  // read makes the total fall short of 40.
  auto worker = [&](U32 first, unsigned* locked_seen) {
    for (int i = 0; i < 10; ++i) {
      for (U32 k = 0; k < 4; ++k) {
        const U32 p = (first + k) % 4;
        U8 locked = 0;
        U16 sqi = 0;
        U32 per = 0;
        U8 ssi = 0;
        if (AVL6882_GetLockStatus(&locked, p) == AVL_EC_OK && locked == 1) ++*locked_seen;
        AVL6882_GetSQI(&sqi, p);
        AVL6882_GetPER(&per, p);
        AVL6882_DVBTxGetNorDigSSI(&ssi, -50, p);
      }
    }
  };
  unsigned a_seen = 0, b_seen = 0;
  std::thread a(worker, 0, &a_seen), b(worker, 1, &b_seen);
  a.join();
  b.join();
  EXPECT_EQ(a_seen, 40u);
  EXPECT_EQ(b_seen, 40u);
}

}  // namespace
