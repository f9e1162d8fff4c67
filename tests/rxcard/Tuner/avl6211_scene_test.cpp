// The AVL6211 and RDA5815M drivers against the chip models and the RF scene: start-up from the
// built-in patch image on every port of both satellite cards, a tuner lock and an acquisition
// on a scene carrier with its status values, and a chip that does not answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Driver/FPGA/reg.h"
#include "Tuner/DVBS2/AVL6211/avl6211.h"
#include "Tuner/DVBS2/RDA5815M/rda5815m.h"
#include "Tuner/tuner_bus.h"
#include "Tuner/tuner_type.h"
#include "avl6211/avl6211_fw.h"
#include "chips/avl6211_model.h"
#include "chips/card_fixture.h"
#include "chips/rda5815m_model.h"
#include "hal/clock.h"
#include "hal/sinks.h"
#include "rf/scene.h"

namespace {

using zt_sim::BoardType;

// Largest number of bytes (address byte included) in one transaction of a bus log.
size_t LongestTransaction(const std::string& log) {
  // A repeated start closes the running count just as a stop does, so an address write followed by
  // "Sr" and a read is measured as two transactions, not one. Acknowledge marks such as "A" are
  // neither delimiters nor hex pairs and are skipped.
  std::istringstream in(log);
  std::string tok;
  size_t n = 0, longest = 0;
  while (in >> tok) {
    if (tok == "S" || tok == "Sr" || tok == "P") {
      longest = std::max(longest, n);
      n = 0;
    } else if (tok.size() == 2 && isxdigit(tok[0]) && isxdigit(tok[1])) {
      ++n;
    }
  }
  // The last run of bytes has not been compared yet if the log ends without a "P".
  return std::max(longest, n);
}

// Fixture that puts a whole simulated satellite card behind the real drivers. Tests call Card to
// build the hardware, Boot to start one port, and then use the driver functions with that port's
// entry in objects_. Time is virtual, so sleeps in tests and drivers move clock_ instead of
// waiting.
class Avl6211Scene : public ::testing::Test {
 protected:
  void SetUp() override {
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    // The flag is static because gtest builds a new fixture for each test while the opened buses
    // stay with the process. The card built here is replaced as soon as the test calls Card
    // itself.
    static bool soft_buses_open = false;  // the buses open once per process: 8 ports first
    if (!soft_buses_open) {
      Card(BoardType::S2Fta, 3);
      soft_buses_open = true;
    }
  }
  // The models go while the virtual clock is still installed; the clock is uninstalled last
  // because clock_ dies with the fixture.
  void TearDown() override {
    Drop();
    hal::set_console_capture(false);
    hal::set_clock(nullptr);
  }
  void Drop() {
    // The card was given raw pointers to the demodulators, and each demodulator a raw pointer to
    // its tuner, so holders are released before what they point to.
    card_.reset();
    demods_.clear();
    tuners_.clear();
  }
  // Replaces the card and brings the driver's view of it up to date: register map, tuner state,
  // type detection, then buses. Chip models are added after that, one tuner and one demodulator
  // per port, with the tuner first because the demodulator's constructor takes its pointer.
  void Card(BoardType board, uint32_t tuner_number) {
    Drop();
    card_ = std::make_unique<zt_sim::CardFixture>(hub_, board, tuner_number, 1);
    FPGA_REG_Map();
    Tuner_ResetForTest();
    Tuner_checkType();
    ASSERT_EQ(Tuner_OpenBuses(), 0);
    for (unsigned p = 0; p < card_->ports(); ++p) {
      tuners_.push_back(std::make_unique<zt_sim::Rda5815mModel>(p, scene_));
      demods_.push_back(std::make_unique<zt_sim::Avl6211Model>(p, &card_->reset(p), scene_, tuners_.back().get()));
      ASSERT_TRUE(card_->place("AVL6211", p, demods_.back().get()));
      // A fresh chip object keeps state of an earlier card out of the next boot. The slave address
      // alternates between even and odd ports.
      objects_[p] = AVL_DVBSx_Chip{};
      objects_[p].m_SlaveAddr = p % 2 == 0 ? AVL_DVBSx_SA_0 : AVL_DVBSx_SA_1;
    }
    // Traffic from detection and bus opening is dropped, so a test's log starts with its own
    // accesses.
    hub_.clear_log();
  }
  // Taking the text also clears it, so each check sees just what was printed since the previous
  // call.
  std::string Console() {
    std::string s = hal::console_capture();
    hal::clear_console_capture();
    return s;
  }
  // Start-up as the front end brings a port up: chip object, PLL and patch, boot check, receiver
  // clocks, repeater.
  AVL_DVBSx_ErrorCode Boot(U32 p) {
    // Result codes are OR-ed rather than returned early: later steps still run after a failure,
    // and the combined value is what callers compare with AVL_DVBSx_EC_OK.
    AVL_DVBSx_ErrorCode r = Init_AVL_DVBSx_ChipObject(&objects_[p], objects_[p].m_SlaveAddr);
    r |= AVL_DVBSx_IBase_Initialize(p, &pll_conf[4], ucPatchData, sizeof ucPatchData, &objects_[p]);
    // Time for the released core to come up before GetStatus looks for its ready state.
    hal::sleep_ms(10);
    r |= AVL_DVBSx_IBase_GetStatus(p, &objects_[p]);
    r |= AVL_DVBSx_IRx_Initialize(p, &objects_[p]);
    // 100 is the speed in kHz of the repeater's bus towards the tuner.
    r |= AVL_DVBSx_II2CRepeater_Initialize(p, 100, &objects_[p]);
    return r;
  }

  // Clock, hub and scene are declared before the card and models built on them, so C++ destroys
  // them afterwards.
  hal::VirtualClock clock_;
  zt_sim::I2cHub hub_;
  zt_sim::rf::Scene scene_;
  std::unique_ptr<zt_sim::CardFixture> card_;
  std::vector<std::unique_ptr<zt_sim::Rda5815mModel>> tuners_;
  std::vector<std::unique_ptr<zt_sim::Avl6211Model>> demods_;
  AVL_DVBSx_Chip objects_[8] = {};
};

TEST_F(Avl6211Scene, BootFromThePatchImageOnEveryPortOfBothSatelliteCards) {
  ASSERT_EQ(sizeof ucPatchData, 4780u);
  // Expected PLL writes for pll_conf[4]. Order is part of the comparison: dividers first, then the
  // switch to the software values, then reset low and high so that the chip restarts on the new
  // settings.
  const std::vector<std::pair<uint32_t, uint32_t>> pll = {
      {pll_clkf_map_addr, 111}, {pll_bwadj_map_addr, 111}, {pll_clkr_map_addr, 2},
      {pll_od_map_addr, 7},     {pll_od2_map_addr, 4},     {pll_od3_map_addr, 2},
      {pll_softvalue_en_map_addr, 1}, {reset_register_addr, 0}, {reset_register_addr, 1}};
  for (auto [board, number] : {std::pair{BoardType::S2Ci, 4u}, std::pair{BoardType::S2Fta, 3u}}) {
    Card(board, number);
    for (const zt_sim::ChipPlace& place : card_->places()) {
      // The card's list of places also names other chips; the boot applies to the demodulators.
      if (place.chip != "AVL6211") continue;
      const U32 p = place.port;
      SCOPED_TRACE(testing::Message() << "board " << static_cast<int>(board) << " port " << p);
      // Discards output left by card set-up or the previous port, since the console text is
      // compared exactly below.
      Console();
      hub_.clear_log();
      EXPECT_EQ(Boot(p), AVL_DVBSx_EC_OK);
      EXPECT_EQ(Console(), "****fw  done\r");
      EXPECT_TRUE(demods_[p]->ready()) << demods_[p]->boot_fault();
      EXPECT_EQ(demods_[p]->pll_writes(), pll);
      const std::string log = hub_.log_text(place.bus);
      // The bus log shows the address byte as sent, which is the 7-bit address shifted left with
      // the write bit 0. Address 0x0C becomes 0x18 and is spelled "18".
      const char addr[3] = {"0123456789ABCDEF"[(place.address << 1) >> 4], "0123456789ABCDEF"[(place.address << 1) & 15], 0};
      EXPECT_EQ(log.substr(0, 4), std::string("S ") + addr) << "bus " << place.bus;
      EXPECT_LE(LongestTransaction(log), 1u + 3u + 60u);  // address byte, register address, 60 data bytes
      AVL_DVBSx_VerInfo v{};
      EXPECT_EQ(AVL_DVBSx_IBase_GetVersion(p, &v, &objects_[p]), AVL_DVBSx_EC_OK);
      EXPECT_EQ(v.m_Patch.m_Major, 1);
    }
  }
}

// Follows one DVB-S2 carrier from the scene to the values the driver reports, then detunes to show
// that lock depends on the tuner.
TEST_F(Avl6211Scene, TuneLockAndReadTheCarrierBack) {
  Card(BoardType::S2Ci, 4);
  const U32 p = 2;
  zt_sim::rf::Carrier c;
  c.standard = zt_sim::rf::Standard::DvbS2;
  c.frequency_hz = 1'310'000'000;  // at its IF
  c.symbol_rate = 27'500'000;
  c.modulation = zt_sim::rf::Modulation::Psk8;
  c.code_rate = zt_sim::rf::CodeRate::R3_4;
  c.cn_db = 12.5;
  c.level_dbm = -40;
  c.per = 1e-4;
  c.pilots = true;
  c.rolloff = 1;
  const int id = scene_.add(p, c);
  ASSERT_EQ(Boot(p), AVL_DVBSx_EC_OK);

  // Units differ between the calls: the tuner takes MHz and kilosymbols per second (1310, 27500),
  // the channel below takes kHz and symbols per second, and the scene uses Hz.
  EXPECT_EQ(RDA5815Lock(p, 1310, 27500, &objects_[p]), 0u);
  demods_[p]->ready();  // the model catches up with the clock: the last repeater write is done
  EXPECT_EQ(tuners_[p]->tuned_hz(), 1'310'000'000u);
  EXPECT_EQ(tuners_[p]->bandwidth_mhz(), 22u);
  const AVL_DVBSx_Channel ch{1'310'000, 27'500'000, 0x70};
  ASSERT_EQ(AVL_DVBSx_IRx_LockChannel(p, &ch, &objects_[p]), AVL_DVBSx_EC_OK);
  U16 locked = 0;
  // Polls for at most 100 x 10 ms, one second of virtual time, and leaves the loop on the first
  // lock.
  for (int i = 0; i < 100 && locked != 1; ++i) {
    hal::sleep_ms(10);
    ASSERT_EQ(AVL_DVBSx_IRx_GetLockStatus(p, &locked, &objects_[p]), AVL_DVBSx_EC_OK);
  }
  ASSERT_EQ(locked, 1);

  AVL_DVBSx_SignalInfo info{};
  EXPECT_EQ(AVL_DVBSx_IRx_GetSignalInfo(p, &info, &objects_[p]), AVL_DVBSx_EC_OK);
  EXPECT_EQ(info.m_modulation, AVL_DVBSx_MM_8PSK);
  EXPECT_EQ(info.m_coderate, RX_DVBS2_3_4);
  EXPECT_EQ(info.m_pilot, RX_Pilot_on);
  EXPECT_EQ(info.m_rolloff, AVL_DVBSx_RO_25);
  U32 snr = 0;
  EXPECT_EQ(AVL_DVBSx_IRx_GetSNR(p, &snr, &objects_[p]), AVL_DVBSx_EC_OK);
  // SNR comes in hundredths of a dB, so the carrier's 12.5 dB reads as 1250.
  EXPECT_EQ(snr, 1250u);
  // Twenty virtual seconds gather enough packets for the rounding of the error count to fall
  // within the tolerance below.
  hal::sleep_ms(20'000);
  U32 per = 0, errors = 0, packets = 0;
  EXPECT_EQ(AVL_DVBSx_IRx_GetPER(p, &per, &objects_[p]), AVL_DVBSx_EC_OK);
  EXPECT_EQ(AVL_DVBSx_II2C_Read32(p, &objects_[p], rc_pkt_err_count_addr, &errors), AVL_DVBSx_EC_OK);
  EXPECT_EQ(AVL_DVBSx_II2C_Read32(p, &objects_[p], rc_pkt_count_addr, &packets), AVL_DVBSx_EC_OK);
  ASSERT_GT(packets, 100'000u);
  // PER is in units of 1e-9. The product needs 64 bits, as five errors times 10^9 already exceed
  // 32. The counters are read right after GetPER with no sleep between, so the same quotient can
  // be rebuilt.
  EXPECT_EQ(per, static_cast<U32>(uint64_t{errors} * 1'000'000'000u / packets));
  EXPECT_LE(per, 100'000u);  // the scene's 1e-4, errors being whole packets rounded down
  // Whole-packet rounding pulls the rate down: 20 errors in 209,999 packets give 95,238 instead of
  // 100,000.
  EXPECT_GE(per, 95'000u);
  EXPECT_EQ(AVL_DVBSx_IRx_ResetDVBSBER(p, &objects_[p]), AVL_DVBSx_EC_OK);
  U32 ber = 0;
  // With a DVB-S2 carrier the DVB-S bit error rate has no value: the call fails and stores all
  // ones, which a caller can tell from a true rate of 0.
  EXPECT_EQ(AVL_DVBSx_IRx_GetDVBSBER(p, &ber, &objects_[p]), AVL_DVBSx_EC_GeneralFail);
  EXPECT_EQ(ber, 0xFFFFFFFFu);

  U16 strong = 0, weak = 0;
  EXPECT_EQ(AVL_DVBSx_IRx_GetSignalLevel(p, &strong, &objects_[p]), AVL_DVBSx_EC_OK);
  c.level_dbm = -70;
  scene_.set(p, id, c);
  EXPECT_EQ(AVL_DVBSx_IRx_GetSignalLevel(p, &weak, &objects_[p]), AVL_DVBSx_EC_OK);
  // Asks just for a difference, so the test does not fix the scale or direction of the level word.
  EXPECT_NE(strong, weak);

  // Tuned away from the carrier: the acquisition does not lock.
  EXPECT_EQ(RDA5815Lock(p, 1400, 27500, &objects_[p]), 0u);
  ASSERT_EQ(AVL_DVBSx_IRx_LockChannel(p, &ch, &objects_[p]), AVL_DVBSx_EC_OK);
  // The same second of virtual time that the poll above allowed for a lock. The variable still
  // holds 1 from before, so the 0 proves a fresh answer.
  hal::sleep_ms(1000);
  EXPECT_EQ(AVL_DVBSx_IRx_GetLockStatus(p, &locked, &objects_[p]), AVL_DVBSx_EC_OK);
  EXPECT_EQ(locked, 0);
}

TEST_F(Avl6211Scene, AChipThatDoesNotAnswerGivesTheBusErrorEverywhere) {
  Card(BoardType::S2Ci, 4);
  const U32 p = 1;  // bus 1, 0x0C
  // The model stays in place but its address is no longer acknowledged, so each driver entry point
  // has to pass the bus failure up instead of a value or a timeout.
  hub_.inject_nack(1, 0x0C);
  AVL_DVBSx_Chip* o = &objects_[p];
  U16 u16 = 0;
  U32 u32 = 0;
  AVL_DVBSx_SignalInfo info{};
  const AVL_DVBSx_Channel ch{1'310'000, 27'500'000, 0x70};
  EXPECT_EQ(AVL_DVBSx_IBase_Initialize(p, &pll_conf[4], ucPatchData, sizeof ucPatchData, o), AVL_DVBSx_EC_I2CFail);
  EXPECT_EQ(AVL_DVBSx_IBase_GetStatus(p, o), AVL_DVBSx_EC_I2CFail);
  EXPECT_EQ(AVL_DVBSx_IRx_Initialize(p, o), AVL_DVBSx_EC_I2CFail);
  EXPECT_EQ(AVL_DVBSx_II2CRepeater_Initialize(p, 100, o), AVL_DVBSx_EC_I2CFail);
  // The tuner sits behind the demodulator's repeater, so its driver reports the demodulator's bus
  // error, here as a plain U32.
  EXPECT_EQ(RDA5815Lock(p, 1310, 27500, o), U32{AVL_DVBSx_EC_I2CFail});
  EXPECT_EQ(AVL_DVBSx_IRx_LockChannel(p, &ch, o), AVL_DVBSx_EC_I2CFail);
  EXPECT_EQ(AVL_DVBSx_IRx_GetLockStatus(p, &u16, o), AVL_DVBSx_EC_I2CFail);
  EXPECT_EQ(AVL_DVBSx_IRx_GetSignalLevel(p, &u16, o), AVL_DVBSx_EC_I2CFail);
  EXPECT_EQ(AVL_DVBSx_IRx_GetSNR(p, &u32, o), AVL_DVBSx_EC_I2CFail);
  EXPECT_EQ(AVL_DVBSx_IRx_GetSignalInfo(p, &info, o), AVL_DVBSx_EC_I2CFail);
  EXPECT_EQ(AVL_DVBSx_IRx_GetPER(p, &u32, o), AVL_DVBSx_EC_I2CFail);
  EXPECT_EQ(AVL_DVBSx_IRx_GetDVBSBER(p, &u32, o), AVL_DVBSx_EC_I2CFail);
}

// Start-up, tuner lock and acquisition on one thread while a second reads status values from
// the same port: in the thread-tagged hub log, an address-only write to the chip is followed by
// the same thread's read of that chip.
TEST_F(Avl6211Scene, StatusReaderOnASecondThreadNeverSplitsAnAccess) {
  Card(BoardType::S2Fta, 3);
  const U32 p = 6;  // software bus 1, 0x0C
  zt_sim::rf::Carrier c;
  c.standard = zt_sim::rf::Standard::DvbS;
  c.frequency_hz = 1'310'000'000;
  c.symbol_rate = 27'500'000;
  c.modulation = zt_sim::rf::Modulation::Qpsk;
  c.code_rate = zt_sim::rf::CodeRate::R3_4;
  scene_.add(p, c);
  hub_.clear_log();
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  // Return codes are ignored on purpose: the reader starts before the boot, when the chip may not
  // give valid values. What counts is the traffic it mixes in.
  std::thread reader([&] {
    while (!done.load()) {
      U16 level = 0, lock = 0;
      U32 snr = 0, per = 0;
      AVL_DVBSx_IRx_GetSignalLevel(p, &level, &objects_[p]);
      AVL_DVBSx_IRx_GetLockStatus(p, &lock, &objects_[p]);
      AVL_DVBSx_IRx_GetSNR(p, &snr, &objects_[p]);
      AVL_DVBSx_IRx_GetPER(p, &per, &objects_[p]);
      rounds.fetch_add(1);
    }
  });
  EXPECT_EQ(Boot(p), AVL_DVBSx_EC_OK);
  EXPECT_EQ(RDA5815Lock(p, 1310, 27500, &objects_[p]), 0u);
  const AVL_DVBSx_Channel ch{1'310'000, 27'500'000, 0x70};
  EXPECT_EQ(AVL_DVBSx_IRx_LockChannel(p, &ch, &objects_[p]), AVL_DVBSx_EC_OK);
  while (rounds.load() < 2) std::this_thread::yield();
  done.store(true);
  // Joined before the log is examined, so no thread is still adding events to it.
  reader.join();

  struct Transaction {
    std::thread::id thread;
    bool read;
    size_t bytes;
  };
  const int bus = zt_sim::I2cHub::soft_bus(1);
  const uint8_t w = 0x0C << 1;
  std::vector<Transaction> chip;
  bool open = false;
  bool first = false;
  // Rebuilds the chip's transactions from single bus events. A start arms "first", the next byte
  // is taken as the address, and later bytes are counted while "open" says that this chip was
  // addressed.
  for (const zt_sim::I2cEvent& e : hub_.log()) {
    if (e.bus != bus) continue;
    if (e.text == "S" || e.text == "Sr") {
      open = false;
      first = true;
    } else if (e.text == "P") {
      open = false;
    } else if (e.text.size() == 2 && isxdigit(e.text[0]) && isxdigit(e.text[1])) {
      const uint8_t b = static_cast<uint8_t>(std::stoul(e.text, nullptr, 16));
      if (first) {
        first = false;
        // Bit 0 is the direction, so the mask accepts both 0x18 (write) and 0x19 (read).
        open = (b & 0xFE) == w;
        if (open) chip.push_back({e.thread, (b & 1) != 0, 0});
      } else if (open) {
        ++chip.back().bytes;
      }
    }
  }
  // The boot, tuning and lock alone make hundreds of accesses to the chip; how many of the
  // reader's fall between them depends on scheduling, so only a floor the writer reaches is asked.
  ASSERT_GT(chip.size(), 200u);
  size_t checked = 0;
  for (size_t i = 0; i + 1 < chip.size(); ++i) {
    // Three bytes after the address byte are a bare register address. Longer writes carry data and
    // need no read after them.
    if (chip[i].read || chip[i].bytes != 3) continue;
    ++checked;
    EXPECT_TRUE(chip[i + 1].read) << i;
    EXPECT_EQ(chip[i + 1].thread, chip[i].thread) << "split at " << i;
  }
  // Guards against a run in which the loop found nothing to check and passed for that reason.
  EXPECT_GT(checked, 20u);
}

}  // namespace
