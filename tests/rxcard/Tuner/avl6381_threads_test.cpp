// One AVL6381 port reached from several threads, as the poll, scanner and web threads reach it:
// a boot and an acquisition on one thread, status reads on others, and a tuner's bypass window.
// The hub's thread-tagged log shows that every register read follows its own address write and
// that nothing of the port comes between bypass on and bypass off.
#include <thread>

#include "avl6381_fixture.h"
#include "chips/avl6381_model.h"
#include "rf/scene.h"

using namespace avl6381_test;

namespace {

struct Txn {
  std::thread::id thread;
  uint8_t address;
  bool read;
  std::vector<uint8_t> bytes;  // data bytes after the address
};

// The transactions of one bus, in bus order.
std::vector<Txn> Transactions(const zt_sim::I2cHub& hub, int bus) {
  std::vector<Txn> out;
  bool want_address = false;
  for (const auto& e : hub.log()) {
    if (e.bus != bus) continue;
    if (e.text == "S" || e.text == "Sr") {
      want_address = true;
      out.push_back({e.thread, 0, false, {}});
    } else if (e.text.size() == 2 && e.text != "Sr" && !out.empty()) {
      const unsigned v = static_cast<unsigned>(std::stoul(e.text, nullptr, 16));
      if (want_address) {
        out.back().address = static_cast<uint8_t>(v >> 1);
        out.back().read = v & 1;
        want_address = false;
      } else {
        out.back().bytes.push_back(static_cast<uint8_t>(v));
      }
    }
  }
  return out;
}

class Avl6381Threads : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    for (unsigned p = 0; p < 2; ++p) {
      models_[p] = std::make_unique<zt_sim::Avl6381Model>(p, &card_->reset(p), card_->bypass(p), scene_);
      ASSERT_TRUE(card_->place("AVL6381", p, models_[p].get()));
    }
  }
  void TearDown() override {
    CardTest::TearDown();
    for (auto& m : models_) m.reset();
  }
  zt_sim::rf::Scene scene_;
  std::unique_ptr<zt_sim::Avl6381Model> models_[2];
};

AVL6381_Para Dvbc() {
  AVL6381_Para p{};
  p.sStartupMode = AVL_DEMOD_MODE_DVBC;
  p.sInputConfig = {0, AVL6381_Xtal_30M, ADC_IF_I, ADC_IF_I, 5000000, 5000000, 7560000, 6875000};
  p.sMPEGConfig = {AVL6381_MPEG_SERIAL, AVL6381_MPEG_RISING, AVL6381_MPEG_CONTINUOUS_DISABLE};
  return p;
}

}  // namespace

TEST_F(Avl6381Threads, StatusReadsWhileThePortBootsAndLocks) {
  zt_sim::rf::Carrier c;
  c.standard = zt_sim::rf::Standard::DvbC;
  c.frequency_hz = 474000000;
  c.symbol_rate = 6875000;
  scene_.add(0, c);
  scene_.set_tuned(0, 474000000);
  const AVL6381_Para para = Dvbc();
  ASSERT_EQ(AVL6381_Initialize(0x14, &para, 1), AVL6381_EC_OK);
  hub_.clear_log();

  AVL6381_ErrorCode boot = 0xFFFF, lock = 0xFFFF;
  bool locked = false;
  std::thread poll([&] {
    boot = AVL6381_Initialize(0x15, &para, 0);
    DVBC_SetSymbolRate_6381(6875000, 0);
    lock = AVL6381_AutoLock(0);
    for (int i = 0; i < 300 && !locked; ++i) {
      U32 s = 0;
      AVL6381_GetLockStatus(&s, 0);
      locked = s == 1;
      hal::sleep_ms(10);
    }
  });
  std::thread web([&] {
    for (int i = 0; i < 200; ++i) {
      U32 v = 0;
      AVL6381_GetLockStatus(&v, 0);
      AVL6381_GetSSI(&v, 0);
    }
  });
  std::thread tuner([&] {
    // The tuner's work on port 1, its window held as one piece.
    for (int i = 0; i < 50; ++i) {
      AVL6381_PortGuard window(1);
      AVL6381_I2CBypassOn(1);
      const uint8_t bytes[2] = {0x12, static_cast<uint8_t>(i)};
      AVL6381_TunerWrite(1, 0x60, bytes, 2);
      AVL6381_I2CBypassOff(1);
    }
  });
  std::thread scan([&] {
    for (int i = 0; i < 200; ++i) {
      U32 v = 0;
      AVL6381_GetLockStatus(&v, 1);
    }
  });
  poll.join();
  web.join();
  tuner.join();
  scan.join();
  EXPECT_EQ(boot, AVL6381_EC_OK);
  EXPECT_EQ(lock, AVL6381_EC_OK);
  EXPECT_TRUE(locked);
  EXPECT_EQ(card_->junction(1)->conflicts(), 0u);

  const std::vector<Txn> txns = Transactions(hub_, 1);
  // Per demodulator: each read follows an address write of the same thread (or continues that
  // thread's read).
  size_t reads = 0;
  for (uint8_t dev : {uint8_t{0x15}, uint8_t{0x14}}) {
    const Txn* last = nullptr;
    for (const Txn& t : txns) {
      if (t.address != dev) continue;
      if (t.read) {
        ++reads;
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->thread, t.thread) << "read of another thread's address";
        EXPECT_TRUE(last->read || last->bytes.size() == 3);
      }
      last = &t;
    }
  }
  EXPECT_GE(reads, 200u);  // the scanner's reads of port 1 at least (port 0 is addressed once booted)
  // Between a repeater opening (7) and its closing (6) on port 1, only the window's thread
  // reaches port 1's chip or the tuner.
  const std::vector<uint8_t> on = {0x11, 0x80, 0x1C, 0, 0, 0, 7}, off = {0x11, 0x80, 0x1C, 0, 0, 0, 6};
  std::thread::id owner;
  bool open = false;
  unsigned windows = 0, tuner_writes = 0;
  for (const Txn& t : txns) {
    if (t.address != 0x14 && t.address != 0x60) continue;
    if (open) {
      EXPECT_EQ(t.thread, owner) << "another thread inside a bypass window";
    }
    if (t.address == 0x60) {
      EXPECT_TRUE(open) << "tuner traffic outside a window";
      ++tuner_writes;
    } else if (!t.read && t.bytes == on && !open) {
      open = true;
      owner = t.thread;
      ++windows;
    } else if (!t.read && t.bytes == off) {
      open = false;
    }
  }
  EXPECT_EQ(windows, 50u);
  EXPECT_EQ(tuner_writes, 50u);
}
