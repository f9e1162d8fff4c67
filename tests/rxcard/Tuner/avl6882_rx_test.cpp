// AVL6882 DVB-T/T2 receiver functions, error statistics and bring-up against the register
// fixture: the chip's status registers are set as the firmware would leave them.
#include <array>

#include "avl6882_fixture.h"

namespace avl6882_test {
namespace {

// Exercises the receiver side of the driver by writing the status registers the firmware would set
// and checking both the values returned and the exact register writes made. Ready must come first
// on a port, since it attaches the chip and installs the DVB-T/T2 operations; Lock, DvbT and DvbT2
// then lay down a signal state. Much of the driver's state sits in gstChipInternalArray, indexed
// by port, and some tests set or read it there directly. Tests that follow remembered values or
// accumulated counters depend on the order of their calls.
class Avl6882Rx : public CardTest {
 protected:
  // A port identified, its clocks set as by the 30 MHz PLL row, DVB-T/T2 operations installed.
  void Ready(U32 port) {
    Attach(port);
    AVL_ChipInternal& c = gstChipInternalArray[port];
    // The functions under test compute from these rates: the ADC rate folds the IF frequency and
    // the TS rate sets the error statistics interval, so changing them here changes the expected
    // numbers below.
    c.uiADCFrequencyHz = 30000000;
    c.uiTSFrequencyHz = 270000000;
    c.uiCoreFrequencyHz = 250000000;
    SetInternalFunc6882(AVL_DVBTX, port);
    // The driver reads the running mode back from the chip, so installing the operations alone is
    // not enough for queries such as GetSQI.
    Regs(port).set32(0x000224, AVL_DVBTX);
  }
  // One byte drives the lock state, so a test can drop the lock and leave the rest of the signal
  // registers as they were.
  void Lock(U32 port, bool locked) { Regs(port).set8(0x0008D2, locked ? 1 : 0); }
  // A locked DVB-T signal: constellation, hierarchy, HP code rate, SNR x100, post-Viterbi x10^-7.
  void DvbT(U32 port, U8 mod, U8 hier, U8 hp, U16 snr, U32 post_vit) {
    Lock(port, true);
    Regs(port).set8(0x0008D0, AVL_DVBTx_Standard_T);
    Regs(port).set8(0x0008F1, mod);
    Regs(port).set8(0x0008F2, hier);
    Regs(port).set8(0x0008F3, hp);
    Regs(port).set16(0x0008D6, snr);
    Regs(port).set32(0x000914, post_vit);
  }
  // A locked DVB-T2 signal; PLP list entries {id, type, group}.
  void DvbT2(U32 port, U8 mod, U8 cr, U8 fft, U8 pp, U16 snr, U32 post_ldpc,
             std::vector<std::array<U8, 3>> plps = {{1, 1, 0}}) {
    Lock(port, true);
    Regs(port).set8(0x0008D0, AVL_DVBTx_Standard_T2);
    Regs(port).set8(0x000870, mod);
    Regs(port).set8(0x00086F, cr);
    Regs(port).set8(0x000807, fft);
    Regs(port).set8(0x00081C, pp);
    Regs(port).set16(0x0008D6, snr);
    Regs(port).set32(0x000918, post_ldpc);
    Regs(port).set8(0x000832, static_cast<U8>(plps.size()));
    // The list is packed, three bytes per entry with no padding, so entry i starts at 3 * i; the
    // count in 0x000832 tells the driver how many to read.
    for (size_t i = 0; i < plps.size(); ++i) Regs(port).set_bytes(0x2912B4 + 3 * i, plps[i].data(), 3);
  }
};

// The IF is reduced by the 30 MHz sample rate: 35 MHz becomes 5 MHz, 5 MHz stays as it is, and
// exactly 30 MHz becomes 0.
TEST_F(Avl6882Rx, IfFrequencyFoldsBySampleRate) {
  Ready(0);
  for (auto c : std::vector<std::pair<U32, U32>>{{35000000, 5000000}, {5000000, 5000000}, {30000000, 0}}) {
    Chip(0).clear();
    EXPECT_EQ(DVBTx_SetIFFrequency6882(c.first, 0), AVL_EC_OK);
    EXPECT_EQ(Chip(0).writes(), std::vector<std::string>{W(0x000A44, c.second)});
  }
}

// An unknown bandwidth has to be refused before the halt command or any parameter is written, so
// that a bad request does not stop a running reception. That is why the write list must be empty
// after all four calls.
TEST_F(Avl6882Rx, BandwidthOutsideTheTableWritesNothing) {
  Ready(0);
  const auto wide = static_cast<AVL_DVBTxBandWidth>(5);
  EXPECT_EQ(DVBTx_SetBandWidth6882(wide, 0), AVL_EC_NOT_SUPPORTED);
  EXPECT_EQ(AVL6882_DVBTxChannelScan(wide, AVL_DVBTx_LockMode_ALL, 0), AVL_EC_NOT_SUPPORTED);
  EXPECT_EQ(AVL6882_DVBTAutoLock(wide, AVL_DVBT_LAYER_HP, 0), AVL_EC_NOT_SUPPORTED);
  EXPECT_EQ(AVL6882_DVBT2AutoLock(wide, AVL_DVBT2_PROFILE_BASE, 0, 0), AVL_EC_NOT_SUPPORTED);
  EXPECT_TRUE(Chip(0).writes().empty());
  EXPECT_EQ(DVBTx_SetBandWidth6882(AVL_DVBTx_BW_8M, 0), AVL_EC_OK);
  // The register takes the sample rate for the channel width: 8 MHz * 8 / 7 = 9142857 Hz, cut down
  // to whole hertz.
  EXPECT_EQ(Chip(0).writes(), std::vector<std::string>{W(0x000A04, 9142857)});
}

TEST_F(Avl6882Rx, LockCommandsWriteTheAcquisitionParameters) {
  Ready(1);
  EXPECT_EQ(AVL6882_DVBT2AutoLock(AVL_DVBTx_BW_8M, AVL_DVBT2_PROFILE_UNKNOWN, 7, 1), AVL_EC_OK);
  // Order is part of the contract: the halt comes first, the parameters follow while the receiver
  // is stopped, and the acquire command comes last so that it picks up the complete set. The
  // requested PLP id 7 goes to 0x000A57.
  const std::vector<std::string> want = {
      W(0x000200, AVL_FW_CMD_HALT, 16), W(0x000A54, 0, 8), W(0x000A04, 9142857), W(0x000A6B, AVL_DVBTx_LockMode_ALL, 8),
      W(0x000A42, AVL_SPECTRUM_AUTO, 8), W(0x000A57, 7, 8), W(0x000A56, 0, 8), W(0x000A55, 2, 8),
      W(0x000200, AVL_FW_CMD_ACQUIRE, 16)};
  EXPECT_EQ(Chip(1).writes(), want);

  // A sleeping port must refuse both commands. The lock writes nothing at all, whereas the scan
  // leaves one write behind: 7 MHz * 8 / 7 = 8000000.
  gstChipInternalArray[1].ucSleepFlag = 1;
  Chip(1).clear();
  EXPECT_EQ(AVL6882_DVBTAutoLock(AVL_DVBTx_BW_8M, AVL_DVBT_LAYER_HP, 1), AVL_EC_SLEEP);
  EXPECT_EQ(AVL6882_DVBTxChannelScan(AVL_DVBTx_BW_7M, AVL_DVBTx_LockMode_ALL, 1), AVL_EC_SLEEP);
  EXPECT_EQ(Chip(1).writes(), std::vector<std::string>{W(0x000A04, 8000000)});  // the scan sets the bandwidth
}

TEST_F(Avl6882Rx, ScanInfoByStandard) {
  Ready(0);
  // The 9s are markers that no expected result uses, so an untouched record can be told from one
  // filled with zeros.
  AVL_DVBTxScanInfo info = {AVL_DVBTx_Standard_T2, 9, 9};
  const uint64_t t0 = clock_.now_us();
  EXPECT_EQ(AVL6882_DVBTxGetScanInfo(&info, 0), AVL_EC_OK);  // never locks: record untouched
  EXPECT_EQ(info.ucTxInfo, 9);
  // Without a lock the call polls for at least 400 ms of virtual time and then still returns OK,
  // so callers cannot use the return code to tell whether a signal was found.
  EXPECT_GE(clock_.now_us() - t0, 400000u);

  DvbT(0, AVL_DVBT_64QAM, AVL_DVBT_HIER_ALPHA_2, AVL_DVBT_CR_2_3, 2000, 0);
  EXPECT_EQ(AVL6882_DVBTxGetScanInfo(&info, 0), AVL_EC_OK);
  EXPECT_EQ(info.eTxStandard, AVL_DVBTx_Standard_T);
  EXPECT_EQ(info.ucTxInfo, AVL_DVBT_HIER_ALPHA_2);
  // The field held the marker 9, so a 0 here shows that the DVB-T path writes it too.
  EXPECT_EQ(info.ucFEFInfo, 0);

  DvbT2(0, AVL_DVBT2_256QAM, AVL_DVBT2_CR_2_3, AVL_DVBT2_FFT_32K, AVL_DVBT2_PP_PP4, 2500, 0);
  // For DVB-T2 the FEF flag and the profile come from registers of their own, and ucTxInfo carries
  // the profile in place of the hierarchy.
  Regs(0).set8(0x000803, 1);
  Regs(0).set8(0x000806, AVL_DVBT2_PROFILE_LITE);
  EXPECT_EQ(AVL6882_DVBTxGetScanInfo(&info, 0), AVL_EC_OK);
  EXPECT_EQ(info.eTxStandard, AVL_DVBTx_Standard_T2);
  EXPECT_EQ(info.ucTxInfo, AVL_DVBT2_PROFILE_LITE);
  EXPECT_EQ(info.ucFEFInfo, 1);
}

// The PLP with type 0 (id 4) is common and must be left out of the list, while types 1 and 2 count
// as data. The ids keep the order of the chip's list, 9 before 3, and are not sorted.
TEST_F(Avl6882Rx, CommonAndDataPlps) {
  Ready(2);
  DvbT2(2, AVL_DVBT2_64QAM, AVL_DVBT2_CR_3_5, AVL_DVBT2_FFT_16K, AVL_DVBT2_PP_PP2, 2000, 0,
        {{{9, 1, 0}}, {{4, 0, 0}}, {{3, 2, 0}}});
  // Id and modulation of the common PLP are read from separate registers, not from the list, so
  // they are set here to match entry 4.
  Regs(2).set8(0x000884, 4);
  Regs(2).set8(0x00088C, AVL_DVBT2_16QAM);
  Regs(2).set16(0x00081E, 0x1234);
  U8 ids[255] = {};
  U8 n = 0;
  EXPECT_EQ(AVL6882_DVBT2GetPLPList(ids, &n, 2), AVL_EC_OK);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(ids[0], 9);
  EXPECT_EQ(ids[1], 3);

  AVL_DVBTxModulationInfo info = {};
  EXPECT_EQ(AVL6882_DVBTxGetModulationInfo(&info, 2), AVL_EC_OK);
  EXPECT_EQ(info.ucDVBxStandard, AVL_DVBTx_Standard_T2);
  const AVL_DVBT2_SignalInfo& t = info.eDVBT2SingalInfo;
  EXPECT_EQ(t.ucNumberDPLP, 2);
  EXPECT_EQ(t.ucDVBT2CommonPLPExist, 1);
  EXPECT_EQ(t.ucDVBT2CommonPLPID, 4);
  EXPECT_EQ(t.eDVBT2CommonPLPModulationMode, AVL_DVBT2_16QAM);
  EXPECT_EQ(t.eDVBT2DataPLPModulationMode, AVL_DVBT2_64QAM);
  EXPECT_EQ(t.eDVBT2FFTSize, AVL_DVBT2_FFT_16K);
  EXPECT_EQ(t.eDVBT2SignalID.usCellID, 0x1234);

  Regs(2).set8(0x000933, 1);  // the list never becomes ready
  // 77 is a marker: on a timeout the count must stay as the caller left it, so it has no meaning
  // unless the call returned OK.
  n = 77;
  EXPECT_EQ(AVL6882_DVBT2GetPLPList(ids, &n, 2), AVL_EC_GENERAL_FAIL);
  EXPECT_EQ(n, 77);
  // The ready flag still reads 1 here, so an OK result with a count of 0 shows that the lock is
  // tested before the wait for the list.
  Lock(2, false);
  EXPECT_EQ(AVL6882_DVBT2GetPLPList(ids, &n, 2), AVL_EC_OK);
  EXPECT_EQ(n, 0);
}

// Quality joins two parts: the BER score and a factor from the distance between the received and
// the reference C/N. Well above the reference the BER score stands alone: post-Viterbi 10 becomes
// a BER of 1000 and scores 80. Closer to the reference the score is scaled down, and far below it
// the result is 0 whatever the BER.
TEST_F(Avl6882Rx, DvbtQuality) {
  Ready(0);
  struct Case {
    U8 mod, hier, hp, layer;
    U16 snr;
    U32 post_vit;  // x10^-7; the BER is 100 times that in 10^-9
    U16 want;
    AVL_ErrorCode rc;
  } cases[] = {
      {AVL_DVBT_64QAM, AVL_DVBT_HIER_NONE, AVL_DVBT_CR_2_3, 0, 2000, 10, 80, AVL_EC_OK},  // relative 396
      {AVL_DVBT_64QAM, AVL_DVBT_HIER_NONE, AVL_DVBT_CR_2_3, 0, 2000, 1, 100, AVL_EC_OK},
      {AVL_DVBT_64QAM, AVL_DVBT_HIER_NONE, AVL_DVBT_CR_2_3, 0, 2000, 20000, 15, AVL_EC_OK},
      // received 1539 + 128 + 100 = 1767, relative -103: ((-103 - 300) / 10 + 100) * 80 / 100 = 48
      {AVL_DVBT_64QAM, AVL_DVBT_HIER_NONE, AVL_DVBT_CR_2_3, 0, 1539, 10, 48, AVL_EC_OK},
      {AVL_DVBT_64QAM, AVL_DVBT_HIER_NONE, AVL_DVBT_CR_7_8, 0, 1000, 10, 0, AVL_EC_OK},  // below -700
      // hierarchical 16QAM alpha 4, LP layer, 3/4: reference 2250
      {AVL_DVBT_16QAM, AVL_DVBT_HIER_ALPHA_4, AVL_DVBT_CR_3_4, AVL_DVBT_LAYER_LP, 2400, 1, 100, AVL_EC_OK},
      {AVL_DVBT_16QAM, AVL_DVBT_HIER_ALPHA_4, AVL_DVBT_CR_3_4, AVL_DVBT_LAYER_HP, 2400, 1, 100, AVL_EC_OK},
      {AVL_DVBT_QPSK, AVL_DVBT_HIER_ALPHA_1, AVL_DVBT_CR_1_2, 0, 2000, 1, 0, AVL_EC_NOT_SUPPORTED},
      {AVL_DVBT_MOD_UNKNOWN, AVL_DVBT_HIER_NONE, AVL_DVBT_CR_1_2, 0, 2000, 1, 0, AVL_EC_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    DvbT(0, c.mod, c.hier, c.hp, c.snr, c.post_vit);
    // The layer being received picks the reference in hierarchical mode, so it has to be set
    // before each query; the two 16QAM alpha 4 rows differ in nothing else.
    Regs(0).set8(0x000A6A, c.layer);
    // Starting from 555 shows that the result is written in each case, including the unsupported
    // ones, where it must be 0 next to the error code.
    U16 q = 555;
    EXPECT_EQ(AVL6882_GetSQI(&q, 0), c.rc) << c.snr << " " << c.post_vit;
    EXPECT_EQ(q, c.want) << c.snr << " " << c.post_vit;
  }
  Lock(0, false);
  U16 q = 9;
  EXPECT_EQ(AVL6882_GetSQI(&q, 0), AVL_EC_OK);
  EXPECT_EQ(q, 0);
}

// The SNR part runs in a straight line between 44, which gives 0, and 598, which gives 100; 321 is
// exactly halfway and gives 50. Values outside, 43 and 700, must be held at the ends. At 598,
// raising the BER from 50 to 5000 and then 200000 lowers the result from 100 to 40 and then 0.
TEST_F(Avl6882Rx, Dvbt2QualityAtTheEdges) {
  Ready(3);
  // QPSK 1/2, 1K FFT, PP2: reference 100 + 10 + 32 + 200 + 5 = 347.
  struct Case {
    U16 snr;
    U32 ber;
    U16 want;
  } cases[] = {{44, 50, 0},     {598, 50, 100}, {598, 5000, 40}, {598, 200000, 0},
               {43, 50, 0},     {700, 50, 100}, {321, 50, 50}};
  for (const Case& c : cases) {
    DvbT2(3, AVL_DVBT2_QPSK, AVL_DVBT2_CR_1_2, AVL_DVBT2_FFT_1K, AVL_DVBT2_PP_PP2, c.snr, c.ber);
    U16 q = 555;
    EXPECT_EQ(AVL6882_GetSQI(&q, 3), AVL_EC_OK) << c.snr;
    EXPECT_EQ(q, c.want) << c.snr << " " << c.ber;
  }
  // A pilot pattern or FFT size outside the tables.
  for (auto pp_fft : std::vector<std::pair<U8, U8>>{{AVL_DVBT2_PP_DVBT, 0}, {AVL_DVBT2_PP_UNKNOWN, 0}, {0, 6}}) {
    // The pairs hold the pilot pattern first, but DvbT2 takes the FFT size first, hence second
    // before first.
    DvbT2(3, AVL_DVBT2_QPSK, AVL_DVBT2_CR_1_2, pp_fft.second, pp_fft.first, 600, 50);
    U16 q = 555;
    EXPECT_EQ(AVL6882_GetSQI(&q, 3), AVL_EC_NOT_SUPPORTED);
  }
  // The mode register decides which quality routine runs. DVB-C is a known mode that this path
  // does not support, while ATSC ends in a general failure, so the two codes must stay distinct.
  Regs(3).set32(0x000224, AVL_DVBC);
  U16 q = 0;
  EXPECT_EQ(AVL6882_GetSQI(&q, 3), AVL_EC_NOT_SUPPORTED);
  Regs(3).set32(0x000224, AVL_ATSC);
  EXPECT_EQ(AVL6882_GetSQI(&q, 3), AVL_EC_GENERAL_FAIL);
}

// The quality fallback and the strength query's remembered signal belong to their port.
TEST_F(Avl6882Rx, RememberedValuesArePerPort) {
  Ready(0);
  Ready(1);
  DvbT(0, AVL_DVBT_64QAM, AVL_DVBT_HIER_NONE, AVL_DVBT_CR_2_3, 2000, 10000000);  // BER exactly 10^9
  DvbT(1, AVL_DVBT_64QAM, AVL_DVBT_HIER_NONE, AVL_DVBT_CR_2_3, 2000, 10000000);
  std::vector<U16> seen;
  // Twelve reads cover a full cycle: with the BER at 10^9 the result rises by 10 per call from 0
  // to 100, and the twelfth call shows it starting again at 0. Reading the quality in this state
  // therefore changes the next answer.
  for (int i = 0; i < 12; ++i) {
    U16 q = 0;
    AVL6882_GetSQI(&q, 0);
    seen.push_back(q);
  }
  EXPECT_EQ(seen, (std::vector<U16>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0}));
  // Port 0 has just been read twelve times. A counter shared between ports would give 10 here, not
  // 0.
  U16 q = 99;
  AVL6882_GetSQI(&q, 1);
  EXPECT_EQ(q, 0);  // port 1's own counter

  // Port 0 locked on DVB-T2 256QAM 5/6 (reference -74 dBm); port 1 never locked, so it keeps
  // its own (zero) DVB-T QPSK 1/2 reference of -93 dBm.
  DvbT2(0, AVL_DVBT2_256QAM, AVL_DVBT2_CR_5_6, AVL_DVBT2_FFT_32K, AVL_DVBT2_PP_PP4, 2500, 0);
  Lock(1, false);
  U8 ssi = 0;
  // The level relative to the reference picks the branch of the score: -80 + 74 = -6 gives 2 * 9 /
  // 3 = 6, while port 1 has -80 + 93 = 13 and gives 4 * 13 + 10 = 62.
  EXPECT_EQ(AVL6882_DVBTxGetNorDigSSI(&ssi, -80, 0), AVL_EC_OK);
  EXPECT_EQ(ssi, 6);  // P = -6
  EXPECT_EQ(AVL6882_DVBTxGetNorDigSSI(&ssi, -80, 1), AVL_EC_OK);
  EXPECT_EQ(ssi, 62);  // P = 13
  Lock(0, false);     // port 0 keeps what it saw last
  // With the lock gone the -74 dBm reference must persist: the relative level is 0 and scores 10.
  // Falling back to -93 would give 19 and a score of 86.
  EXPECT_EQ(AVL6882_DVBTxGetNorDigSSI(&ssi, -74, 0), AVL_EC_OK);
  EXPECT_EQ(ssi, 10);
}

TEST_F(Avl6882Rx, SignalDetectionAndPerStandardQueries) {
  Ready(0);
  struct Case {
    U32 presence;
    U8 want;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 7}};
  for (const Case& c : cases) {
    Regs(0).set32(0x000950, c.presence);
    // 7 marks an output that was not written: a presence value of 3 returns OK but leaves the
    // caller's variable alone, while 1 and 2 both give 1.
    U8 out = 7;
    EXPECT_EQ(AVL6882_DVBTxSignalDetection(&out, 0), AVL_EC_OK);
    EXPECT_EQ(out, c.want);
  }
  DvbT2(0, AVL_DVBT2_QPSK, AVL_DVBT2_CR_1_2, 0, 0, 1234, 77);
  Regs(0).set32(0x000914, 3);
  Regs(0).set32(0x00091C, 4);
  U32 v = 0;
  EXPECT_EQ(AVL6882_GetSNR(&v, 0), AVL_EC_OK);
  EXPECT_EQ(v, 1234u);
  // Post-Viterbi and pre-LDPC registers are scaled by 100, so 3 becomes 300 and 4 becomes 400,
  // whereas the post-LDPC value is passed on as it is. Pre-Viterbi has no figure and must
  // overwrite the 1 with 0.
  for (auto c : std::vector<std::pair<AVL_BER_Type, U32>>{
           {AVL_PRE_VITERBI_BER, 0}, {AVL_POST_VITERBI_BER, 300}, {AVL_PRE_LDPC_BER, 400}, {AVL_POST_LDPC_BER, 77}}) {
    v = 1;
    EXPECT_EQ(GetBER6882(&v, c.first, 0), AVL_EC_OK);
    EXPECT_EQ(v, c.second) << c.first;
  }
  // The AGC reading is returned as the raw 16-bit register value, not as a percentage; the scored
  // strength comes from AVL6882_DVBTxGetNorDigSSI.
  Regs(0).set16(0x0000E8, 0x4321);
  U16 agc = 0;
  EXPECT_EQ(AVL6882_GetSSI(&agc, 0), AVL_EC_OK);
  EXPECT_EQ(agc, 0x4321);
}

// From 2^29 bytes the bit count no longer fits 32 bits: it is counted in 64 and moved into the
// software counters.
TEST_F(Avl6882Rx, FinalBerCountsBitsIn64Bits) {
  Ready(0);
  Lock(0, true);
  // The first two rows bracket the point where counts move to software: 0x0FFFFFFF bytes stay in
  // the chip's counter, 0x10000001 are moved. At 0x20000000 bytes the bit count is exactly 2^32,
  // which cut to 32 bits would be 0; 1000 errors then give 10^12 / 2^32 = 232.
  struct Case {
    U32 bytes, errors;
    bool moved;
  } cases[] = {{0x0FFFFFFF, 1000, false}, {0x10000001, 1000, true}, {0x20000000, 1000, true}, {0xFFFFFFFF, 7, true}};
  for (const Case& c : cases) {
    AVL_ErrorStats& s = gstChipInternalArray[0].stAVLErrorStat;
    // The software counters add up across calls, so they are zeroed to keep one row's bits out of
    // the next row's rate.
    s = {};
    Regs(0).set32(0x13205C, c.bytes);
    Regs(0).set32(0x132058, c.errors);
    Regs(0).set32(0x132054, 0x10);
    Chip(0).clear();
    U32 ber = 0;
    EXPECT_EQ(GetBER6882(&ber, AVL_FINAL_BER, 0), AVL_EC_OK);
    const unsigned __int128 bits = static_cast<unsigned __int128>(c.bytes) * 8;
    EXPECT_EQ(ber, static_cast<U32>(static_cast<unsigned __int128>(c.errors) * 1000000000u / bits)) << c.bytes;
    const uint64_t sw = uint64_t{s.stSwCntNumBits.uiHighWord} << 32 | s.stSwCntNumBits.uiLowWord;
    EXPECT_EQ(sw, c.moved ? uint64_t{c.bytes} * 8 : 0) << c.bytes;
    EXPECT_EQ(s.stSwCntBitErrors.uiLowWord, c.moved ? c.errors : 0);
    if (c.moved) {
      // After the move the control register gets bit 1 set and then cleared, with the 0x10 already
      // there preserved. No such write may occur when nothing was moved, or counts not yet saved
      // would be at risk.
      EXPECT_EQ(Chip(0).writes(), (std::vector<std::string>{W(0x132054, 0x12), W(0x132054, 0x10)}));
    } else {
      EXPECT_TRUE(Chip(0).writes().empty());
    }
  }
}

TEST_F(Avl6882Rx, ErrorStatisticsSetUpAndPacketRate) {
  Ready(1);
  EXPECT_EQ(InitErrorStat6882(1), AVL_EC_OK);
  const auto w = Chip(1).writes();
  // Guards the indexing below; the writes after the first five are not compared.
  ASSERT_GE(w.size(), 9u);
  EXPECT_EQ(w[0], W(0x132110, AVL_ERROR_STAT_AUTO));
  EXPECT_EQ(w[1], W(0x1320DC, AVL_ERROR_STAT_TIME));
  // Derived from the TS clock that Ready sets: 270000000 * 3 = 810000000. A different clock would
  // need a different value here.
  EXPECT_EQ(w[2], W(0x1320E0, 810000000));
  EXPECT_EQ(w[3], W(0x1320E4, 0));
  EXPECT_EQ(w[4], W(0x1320E8, 3000));

  Lock(1, true);
  Regs(1).set32(0x132064, 0x80000001);  // packets
  Regs(1).set32(0x132060, 0x40000000);  // errors
  U32 per = 0;
  EXPECT_EQ(AVL6882_GetPER(&per, 1), AVL_EC_OK);
  const AVL_ErrorStats& s = gstChipInternalArray[1].stAVLErrorStat;
  // A packet count this large is moved into the software counter, just as the bit counts are, and
  // the rate is then taken from the 64-bit total: 0x40000000 errors in 0x80000001 packets give
  // 499999999 in units of 10^-9.
  EXPECT_EQ(s.stSwCntNumPkts.uiLowWord, 0x80000001u);
  EXPECT_EQ(per, static_cast<U32>(uint64_t{0x40000000} * 1000000000u / 0x80000001u));
  Regs(1).set32(0x132064, 1000);
  Regs(1).set32(0x132060, 0);
  EXPECT_EQ(AVL6882_GetPER(&per, 1), AVL_EC_OK);
  // The second read adds its 1000 error-free packets to the totals kept from the first, so the
  // rate drops slightly, to 499999766, and does not go to 0.
  EXPECT_EQ(per, static_cast<U32>(uint64_t{0x40000000} * 1000000000u / (0x80000001ull + 1000)));
}

// Four ports boot from one image to ready, each with the patch version and mode the script
// leaves, with the image untouched.
TEST_F(Avl6882Rx, FourPortsBootFromOneImage) {
  std::vector<uint32_t> block(100);
  // The multiplier makes the words differ from one another, so a block loaded at the wrong offset
  // or in the wrong order cannot match.
  for (uint32_t i = 0; i < block.size(); ++i) block[i] = i * 0x01000193u;
  const auto image = ImageBuilder()
                         .Cmd(PATCH_CMD_ASSERT_CPU_RESET, {})
                         .Cmd(PATCH_CMD_LD_TO_DEVICE, {100, 0x040100, 0})
                         .Cmd(PATCH_CMD_LD_TO_DEVICE_IMM, {4, 0x0000A8, 0x01020304})
                         .Cmd(PATCH_CMD_LD_TO_DEVICE_IMM, {4, 0x000224, AVL_DVBTX})
                         .Cmd(PATCH_CMD_PING, {}, {1, 1})
                         .Cmd(PATCH_CMD_RELEASE_CPU_RESET, {})
                         .Data(block)
                         .Build();
  // Compared at the end, because the driver is handed a pointer to the vector's bytes and the
  // ports boot from the same memory one after another.
  const auto copy = image;
  for (U32 p = 0; p < 4; ++p) {
    DVBTx_SetFwData6882(image.data(), static_cast<U32>(image.size()), p);
    EXPECT_EQ(AVL6882_Initialize(AVL_DVBTX, p), AVL_EC_OK) << p;
  }
  for (U32 p = 0; p < 4; ++p) {
    EXPECT_EQ(IBase_CheckChipReady6882(p), AVL_EC_OK);
    AVL6882Version v = {};
    EXPECT_EQ(AVL6882_GetVersion(&v, p), AVL_EC_OK);
    EXPECT_EQ(v.stPatch.usBuild, 772);
    AVL6882Mode mode = AVL_DVBC;
    EXPECT_EQ(GetMode6882(&mode, p), AVL_EC_OK);
    EXPECT_EQ(mode, AVL_DVBTX);
    EXPECT_EQ(gstChipInternalArray[p].variable_array[1], 1u);
    // The data block is the last 100 words of the image, 400 bytes, and must arrive at the load
    // address in the same byte order as it has in the image.
    EXPECT_EQ(Regs(p).get_bytes(0x040100, 400), std::vector<uint8_t>(copy.end() - 400, copy.end()));
    EXPECT_EQ(Regs(p).get8(0x000A83), 1);
  }
  EXPECT_EQ(image, copy);

  // A chip whose processor never reports ready: the bring-up goes on but reports the failure.
  AVL6882_ResetForTest();
  Chip(0).set_ready_on_release(false);
  Regs(0).set32(0x0000A0, 0);
  Regs(0).set8(0x000A83, 0);
  DVBTx_SetFwData6882(image.data(), static_cast<U32>(image.size()), 0);
  const uint64_t t0 = clock_.now_us();
  // Masked because the return value can combine several error bits; what matters is that the
  // general failure bit is among them.
  EXPECT_EQ(AVL6882_Initialize(AVL_DVBTX, 0) & AVL_EC_GENERAL_FAIL, AVL_EC_GENERAL_FAIL);
  // The wait for the processor must last at least 2 s of virtual time before it gives up.
  EXPECT_GE(clock_.now_us() - t0, 2000000u);
  // This register was cleared above, so reading 1 shows that the steps after the failed wait were
  // still carried out.
  EXPECT_EQ(Regs(0).get8(0x000A83), 1);
}

}  // namespace
}  // namespace avl6882_test
