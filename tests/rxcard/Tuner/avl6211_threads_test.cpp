// One port's chip reached from two threads: start-up, tuner lock and acquisition on one, status
// reads on the other. No register access or repeater exchange of one thread may be split by
// the other's bus traffic on the same chip.
#include <atomic>
#include <thread>
#include <vector>

#include "avl6211_fixture.h"

namespace avl6211_test {
namespace {

using Avl6211Threads = CardTest;

TEST_F(Avl6211Threads, StatusReaderNeverSplitsBootOrLock) {
  Card(zt_sim::BoardType::S2Fta, 3);  // port 5: a software bus
  const U32 port = 5;
  // Firmware image: one block long enough to need several pieces and an odd tail.
  std::vector<uint8_t> img = {0, 0, 0, 0, 0, 0, 0, 201, 0xAA, 0x00, 0x20, 0x00};
  for (int i = 0; i < 201; ++i) img.push_back(static_cast<uint8_t>(i));
  img[3] = static_cast<uint8_t>(img.size() - 4);
  Chip(port).Set32(rx_aagc_gain, 0x123456);
  Chip(port).Set16(rs_ScatterData_rdy_addr, 1);
  Chip(port).Set16(scatter_data_addr, 40);

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      U16 level = 0, lock = 0;
      U32 snr = 0;
      U16 pairs = 40;
      U8 scatter[80];
      AVL_DVBSx_IRx_GetSignalLevel(port, &level, Obj(port));
      AVL_DVBSx_IRx_GetLockStatus(port, &lock, Obj(port));
      AVL_DVBSx_IRx_GetSNR(port, &snr, Obj(port));
      AVL_DVBSx_IRx_GetScatterData(port, scatter, &pairs, Obj(port));
      reads.fetch_add(1);
    }
  });
  EXPECT_EQ(AVL_DVBSx_IBase_Initialize(port, &pll_conf[4], img.data(), static_cast<U32>(img.size()), Obj(port)),
            AVL_DVBSx_EC_OK);
  EXPECT_EQ(AVL_DVBSx_IBase_GetStatus(port, Obj(port)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(AVL_DVBSx_IRx_Initialize(port, Obj(port)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(AVL_DVBSx_II2CRepeater_Initialize(port, 100, Obj(port)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(RDA5815Lock(port, 1310, 27500, Obj(port)), 0u);
  const AVL_DVBSx_Channel ch{1'310'000, 27'500'000, 0x70};
  EXPECT_EQ(AVL_DVBSx_IRx_LockChannel(port, &ch, Obj(port)), AVL_DVBSx_EC_OK);
  while (reads.load() < 2) std::this_thread::yield();  // the reader has run at least once
  done.store(true);
  reader.join();

  // An address-only write is always followed by the same thread's read(s); the odd-byte merge
  // (address, read, write) and every piece of a write are one thread's.
  const auto rec = Chip(port).record();
  ASSERT_GT(rec.size(), 100u);
  for (size_t i = 0; i + 1 < rec.size(); ++i) {
    const bool address_only = rec[i].text[0] == 'W' && rec[i].text.size() == 10;
    if (address_only) {
      EXPECT_EQ(rec[i + 1].text[0], 'R') << i;
      EXPECT_EQ(rec[i + 1].thread, rec[i].thread) << "split at " << i << ": " << rec[i].text;
    }
  }
  EXPECT_EQ(Chip(port).tuner_writes().size(), 150u);
}

}  // namespace
}  // namespace avl6211_test
