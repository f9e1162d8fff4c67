// AVL6882 driver under threads: four ports booted from one image, then queried from two threads
// at once (run under ThreadSanitizer in CI).
#include <thread>

#include "avl6882_fixture.h"

namespace avl6882_test {
namespace {

class Avl6882Threads : public CardTest {};

TEST_F(Avl6882Threads, FourPortsBootedThenQueriedFromTwoThreads) {
  const auto image = ImageBuilder()
                         .Cmd(PATCH_CMD_ASSERT_CPU_RESET, {})
                         .Cmd(PATCH_CMD_LD_TO_DEVICE, {32, 0x040100, 0})
                         .Cmd(PATCH_CMD_LD_TO_DEVICE_IMM, {4, 0x000224, AVL_DVBTX})
                         .Cmd(PATCH_CMD_RELEASE_CPU_RESET, {})
                         .Data(std::vector<uint32_t>(32, 0xA5A5A5A5))
                         .Build();
  // Downloads to different ports at once: the image is shared and only read.
  std::vector<std::thread> boot;
  // The slots start at 1, not at the success code 0, so a boot that stored no result could not
  // pass the check below.
  AVL_ErrorCode rc[4] = {1, 1, 1, 1};
  // Each port's image pointer and semaphore are set here on the main thread, before a boot thread
  // exists that could use them.
  for (U32 p = 0; p < 4; ++p) {
    DVBTx_SetFwData6882(image.data(), static_cast<U32>(image.size()), p);
    InitSemaphore6882(p);
  }
  // The port number is captured by value because the loop variable moves on while the threads run.
  // Each thread writes its own element of rc, and the joins come before the first read.
  for (U32 p = 0; p < 4; ++p) boot.emplace_back([&, p] { rc[p] = AVL6882_Initialize(AVL_DVBTX, p); });
  for (auto& t : boot) t.join();
  for (U32 p = 0; p < 4; ++p) {
    EXPECT_EQ(rc[p], AVL_EC_OK) << p;
    Regs(p).set8(0x0008D2, 1);
    Regs(p).set8(0x0008D0, AVL_DVBTx_Standard_T2);
    // The value differs per port, 1000 to 1003, so an answer taken from another port's chip would
    // not be counted.
    Regs(p).set16(0x0008D6, static_cast<U16>(1000 + p));
    Regs(p).set32(0x000918, 10);
  }
  // One thread visits ports 0, 1, 2, 3 and the other 2, 3, 0, 1, so both use all four chips. Each
  // has its own success counter, which therefore needs no lock.
  auto worker = [&](U32 first, unsigned* ok) {
    for (int i = 0; i < 20; ++i) {
      for (U32 k = 0; k < 4; ++k) {
        const U32 p = (first + k) % 4;
        U32 snr = 0, per = 0;
        U16 sqi = 0;
        U8 ssi = 0;
        if (AVL6882_GetSNR(&snr, p) == AVL_EC_OK && snr == 1000 + p) ++*ok;
        AVL6882_GetSQI(&sqi, p);
        AVL6882_GetPER(&per, p);
        AVL6882_DVBTxGetNorDigSSI(&ssi, -60, p);
      }
    }
  };
  unsigned ok_a = 0, ok_b = 0;
  std::thread a(worker, 0, &ok_a), b(worker, 2, &ok_b);
  a.join();
  b.join();
  // 20 rounds over 4 ports give 80 correct SNR readings per thread.
  EXPECT_EQ(ok_a, 80u);
  EXPECT_EQ(ok_b, 80u);
  EXPECT_EQ(image, ImageBuilder()
                       .Cmd(PATCH_CMD_ASSERT_CPU_RESET, {})
                       .Cmd(PATCH_CMD_LD_TO_DEVICE, {32, 0x040100, 0})
                       .Cmd(PATCH_CMD_LD_TO_DEVICE_IMM, {4, 0x000224, AVL_DVBTX})
                       .Cmd(PATCH_CMD_RELEASE_CPU_RESET, {})
                       .Data(std::vector<uint32_t>(32, 0xA5A5A5A5))
                       .Build());
}

}  // namespace
}  // namespace avl6882_test
