// AVL6211 receiver functions and the RDA5815M tuner driver against RegChip.
#include <string>
#include <vector>

#include "avl6211_fixture.h"

namespace avl6211_test {
namespace {

using Avl6211Rx = CardTest;

// The register writes of a transaction list (address-only writes and reads left out).
std::vector<std::string> Writes(const std::vector<std::string>& t) {
  std::vector<std::string> out;
  // Three address bytes make a text of 10 characters; anything longer has data behind the address.
  for (const auto& x : t)
    if (x[0] == 'W' && x.size() > 10) out.push_back(x);
  return out;
}

TEST_F(Avl6211Rx, LockRequestWritesTheAcquisitionSettingsThenInitGo) {
  // The half range follows the symbol rate divided by 10,000, rounded down and capped at 500:
  // 4,999,999 gives 499, 5,000,000 gives 500, and 27,500,000 would give 2750 but is held at 500.
  struct Case {
    U32 rate;
    U16 range;
  } cases[] = {{27'500'000, 500}, {2'000'000, 200}, {5'000'000, 500}, {4'999'999, 499}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Chip(0).clear();
    // Flags 0x70 have the manual bit 0x2 clear and a standard field of 4, a value that a manual
    // lock refuses. The frequency in the first field does not appear in the writes below.
    const AVL_DVBSx_Channel ch{1'310'000, c.rate, 0x70};
    EXPECT_EQ(AVL_DVBSx_IRx_LockChannel(0, &ch, Obj(0)), AVL_DVBSx_EC_OK);
    // The command comes last, so the firmware finds the settings complete when it takes it.
    EXPECT_EQ(Writes(Chip(0).transactions()),
              (std::vector<std::string>{W(rc_lock_mode_addr, 1, 16), W(rc_int_carrier_freq_half_range_MHz_addr, c.range, 16),
                                        W(rc_specinv_addr, 0), W(rc_fec_bypass_coderate_addr, 0, 16),
                                        W(rc_decode_mode_addr, 0x14, 16), W(rc_iq_mode_addr, 1, 16),
                                        W(rc_int_sym_rate_MHz_addr, c.rate), W(rx_cmd_addr, OP_RX_INIT_GO, 16)}));
  }
}

// A manual lock names its standard and code rate, and the driver checks one against the other:
// rate 5 passes for DVB-S and fails for DVB-S2, while 6 fails for DVB-S.
TEST_F(Avl6211Rx, ManualLocksCheckTheirCodeRateAndStandard) {
  auto flags = [](U32 standard, U32 rate, U32 modulation) {
    // For example flags(1, 12, 1) is 0x2 + 0x4 + 0xC00 + 0x2000 = 0x2C06.
    return 0x2u | (standard << 2) | (rate << 8) | (modulation << 13);  // manual, fixed lock mode
  };
  struct Case {
    U32 flags;
    U16 want;
    // The writes that depend on the standard: one code-rate word for DVB-S, code rate and
    // modulation for DVB-S2, none when refused.
    std::vector<std::string> specific;
  } cases[] = {
      {flags(1, 5, 0), AVL_DVBSx_EC_GeneralFail, {}},
      {flags(1, 17, 0), AVL_DVBSx_EC_GeneralFail, {}},
      {flags(1, 12, 1), AVL_DVBSx_EC_OK, {W(rc_s2_coderate, 12, 16), W(rc_s2_modulation, 1, 16)}},
      {flags(0, 5, 0), AVL_DVBSx_EC_OK, {W(rc_fec_coderate_addr, 5)}},
      {flags(0, 6, 0), AVL_DVBSx_EC_GeneralFail, {}},
      {flags(4, 9, 0), AVL_DVBSx_EC_GeneralFail, {}},  // undefined standard in a manual lock
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    Chip(1).clear();
    const AVL_DVBSx_Channel ch{0, 27'500'000, c.flags};
    EXPECT_EQ(AVL_DVBSx_IRx_LockChannel(1, &ch, Obj(1)), c.want);
    // These two writes precede the check, so a refused lock has already changed them; what it must
    // not do is send the command.
    std::vector<std::string> want = {W(rc_lock_mode_addr, 0, 16), W(rc_specinv_addr, 0)};
    want.insert(want.end(), c.specific.begin(), c.specific.end());
    if (c.want == AVL_DVBSx_EC_OK) {
      // The standard field of the flags goes unchanged into the decode mode, 0 for DVB-S and 1 for
      // DVB-S2. No carrier half range is written in this mode.
      const U32 standard = (c.flags >> 2) & 7;
      for (const auto& w : {W(rc_fec_bypass_coderate_addr, 1, 16), W(rc_decode_mode_addr, standard, 16),
                            W(rc_iq_mode_addr, 0, 16), W(rc_int_sym_rate_MHz_addr, 27'500'000),
                            W(rx_cmd_addr, OP_RX_INIT_GO, 16)})
        want.push_back(w);
    }
    EXPECT_EQ(Writes(Chip(1).transactions()), want);
  }
}

TEST_F(Avl6211Rx, DemodulationOnlyOperationsRefuseBlindScanModeWithoutWriting) {
  // The mode is kept in the chip, not in the object, so setting the register is enough to put the
  // driver in blind scan.
  Chip(2).Set16(rc_functional_mode_addr, AVL_DVBSx_FunctMode_BlindScan);
  const AVL_DVBSx_Channel ch{0, 27'500'000, 0x70};
  EXPECT_EQ(AVL_DVBSx_IRx_LockChannel(2, &ch, Obj(2)), AVL_DVBSx_EC_GeneralFail);
  EXPECT_EQ(AVL_DVBSx_IRx_ResetErrorStat(2, Obj(2)), AVL_DVBSx_EC_GeneralFail);
  EXPECT_EQ(AVL_DVBSx_IRx_SetDishPointingMode(2, 1, Obj(2)), AVL_DVBSx_EC_GeneralFail);
  // Reading the mode is part of the refusal, so just the data writes are checked.
  EXPECT_TRUE(Writes(Chip(2).transactions()).empty());
}

TEST_F(Avl6211Rx, LockWaitsAtMost201AsksForTheFirmwareToTakeInitGo) {
  // RegChip now leaves the command byte non-zero, as if the firmware had not picked it up.
  Chip(0).set_cmd_busy(true);
  const AVL_DVBSx_Channel ch{0, 27'500'000, 0x70};
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(AVL_DVBSx_IRx_LockChannel(0, &ch, Obj(0)), AVL_DVBSx_EC_Running);
  // 201 asks have 200 pauses of 1 ms between them.
  EXPECT_EQ(hal::now_us() - t0, 200'000u);
  // The command is sent once and not repeated while waiting.
  EXPECT_EQ(Chip(0).commands(), (std::vector<uint8_t>{OP_RX_INIT_GO}));
}

TEST_F(Avl6211Rx, StatusValues) {
  RegChip& c = Chip(3);
  AVL_DVBSx_Chip* o = Obj(3);
  // The gain is a signed 24-bit number moved to an unsigned scale: add 0x800000, keep 24 bits,
  // drop the low 8. So 0 gives 32768, the largest positive value 65535 and the most negative one
  // 0.
  struct Level {
    uint32_t gain;
    U16 level;
  } levels[] = {{0, 32768}, {0x7FFFFF, 65535}, {0x800000, 0}, {0xFFFFFF, 32767}};
  for (const Level& l : levels) {
    c.Set32(rx_aagc_gain, l.gain);
    // Starts from a value that no case expects, so an output left unwritten would show.
    U16 v = 1;
    EXPECT_EQ(AVL_DVBSx_IRx_GetSignalLevel(3, &v, o), AVL_DVBSx_EC_OK);
    EXPECT_EQ(v, l.level) << std::hex << l.gain;
  }
  // A reading above 10000 is taken as invalid and reported as 0; 10000 itself still passes.
  struct Snr {
    uint32_t word, snr;
  } snrs[] = {{10001, 0}, {10000, 10000}, {1234, 1234}};
  for (const Snr& s : snrs) {
    c.Set32(rs_int_SNR_dB_addr, s.word);
    U32 v = 1;
    EXPECT_EQ(AVL_DVBSx_IRx_GetSNR(3, &v, o), AVL_DVBSx_EC_OK);
    EXPECT_EQ(v, s.snr);
  }
  // The rate is errors over total, scaled by 1,000,000,000: 5 in 1,000,000 gives 5000 and 1 in 1
  // gives the full scale. A total of zero, or more errors than packets, gives 0 instead of a
  // division by zero or an impossible rate.
  struct Ratio {
    uint32_t errors, total, per;
  } ratios[] = {{5, 1'000'000, 5000}, {0, 1'000'000, 0}, {5, 0, 0}, {10, 1, 0}, {1, 1, 1'000'000'000}};
  for (const Ratio& r : ratios) {
    // Both counter pairs get the same numbers, so the packet and Reed-Solomon rates must agree.
    c.Set32(rc_pkt_err_count_addr, r.errors);
    c.Set32(rc_pkt_count_addr, r.total);
    c.Set32(rs_total_uncorrected_words_addr, r.errors);
    c.Set32(rs_total_words_addr, r.total);
    U32 per = 7, rs = 7;
    EXPECT_EQ(AVL_DVBSx_IRx_GetPER(3, &per, o), AVL_DVBSx_EC_OK);
    EXPECT_EQ(AVL_DVBSx_IRx_GetRSError(3, &rs, o), AVL_DVBSx_EC_OK);
    EXPECT_EQ(per, r.per) << r.errors << "/" << r.total;
    EXPECT_EQ(rs, r.per);
  }
  // The DVB-S BER right after its reset, before a measurement.
  EXPECT_EQ(AVL_DVBSx_IRx_ResetDVBSBER(3, o), AVL_DVBSx_EC_OK);
  U32 ber = 0;
  // After a reset the register holds all ones until there is a measurement. The call then fails
  // but still hands that value out, so a caller must look at the return code.
  EXPECT_EQ(AVL_DVBSx_IRx_GetDVBSBER(3, &ber, o), AVL_DVBSx_EC_GeneralFail);
  EXPECT_EQ(ber, 0xFFFFFFFFu);
  c.Set32(rc_dvbs_ber_addr, 250);
  EXPECT_EQ(AVL_DVBSx_IRx_GetDVBSBER(3, &ber, o), AVL_DVBSx_EC_OK);
  EXPECT_EQ(ber, 250u);

  c.Set32(rs_pilot_addr, 1);
  c.Set32(rs_code_rate_addr, RX_DVBS2_3_4);
  c.Set32(rs_modulation_addr, AVL_DVBSx_MM_8PSK);
  // The roll-off sits in bits 22 and 23. The other bits are set to ones to show that they are
  // masked away.
  c.Set32(rx_Rolloff_addr, 0xFF3FFFFFu | (2u << 22));
  AVL_DVBSx_SignalInfo info{};
  EXPECT_EQ(AVL_DVBSx_IRx_GetSignalInfo(3, &info, o), AVL_DVBSx_EC_OK);
  EXPECT_EQ(info.m_pilot, RX_Pilot_on);
  EXPECT_EQ(info.m_coderate, RX_DVBS2_3_4);
  EXPECT_EQ(info.m_modulation, AVL_DVBSx_MM_8PSK);
  EXPECT_EQ(info.m_rolloff, AVL_DVBSx_RO_35);

  // 0xFFF6 must be read as a signed 16-bit number, which is -10.
  c.Set16(rs_int_carrier_freq_100kHz_addr, 0xFFF6);
  S16 offset = 0;
  EXPECT_EQ(AVL_DVBSx_IRx_GetRFOffset(3, &offset, o), AVL_DVBSx_EC_OK);
  EXPECT_EQ(offset, -10);
}

TEST_F(Avl6211Rx, ScatterDataReadsAtMostWhatIsReady) {
  RegChip& c = Chip(0);
  // The 0xEE filling shows where the driver stopped writing.
  std::vector<uint8_t> buf(600, 0xEE);
  // On entry n is the number of points wanted, on return the number delivered; a call that finds
  // no data ready leaves it alone.
  U16 n = 300;
  EXPECT_EQ(AVL_DVBSx_IRx_GetScatterData(0, buf.data(), &n, Obj(0)), AVL_DVBSx_EC_Running);  // not ready
  EXPECT_EQ(n, 300);
  c.Set16(rs_ScatterData_rdy_addr, 1);
  // The first word holds the number of points and the data follow it, two bytes a point: 256
  // points are 512 bytes.
  c.Set16(scatter_data_addr, 256);
  // The last point of the 256, to prove that the end of the block arrives.
  c.Set16(scatter_data_addr + 2 + 510, 0x1234);
  c.clear();
  EXPECT_EQ(AVL_DVBSx_IRx_GetScatterData(0, buf.data(), &n, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(n, 256);
  EXPECT_EQ(buf[510], 0x12);
  EXPECT_EQ(buf[511], 0x34);
  // The first byte past the 512 is untouched, although the caller asked for 300 points.
  EXPECT_EQ(buf[512], 0xEE);
  const auto t = c.transactions();
  // The ready flag and the count take an address write and a read each, entries 0 to 3, so the
  // data address is entry 4.
  EXPECT_EQ(t[4], AddrW(scatter_data_addr + 2));
  EXPECT_EQ(t.size(), 4u + 1u + 8u + 1u);  // two reads, address, 8 pieces of 64, ready cleared
  // Clearing the flag is the last step, after the data have been fetched.
  EXPECT_EQ(t.back(), W(rs_ScatterData_rdy_addr, 0, 16));
}

TEST_F(Avl6211Rx, StartUpSettingsAndMpegOutput) {
  Obj(0)->m_DemodFrequency_10kHz = 11200;
  Obj(0)->m_FecFrequency_10kHz = 16800;
  Obj(0)->m_MpegFrequency_10kHz = 25200;
  RegChip& c = Chip(0);
  // Starting values with bits already set, to show that the later changes to these registers keep
  // the rest.
  c.Set16(rp_mpeg_config_addr, 0x00F2);
  c.Set32(rc_mpeg_bus_cntrl_addr, 0x1);
  c.Set16(rc_int_mpeg_clk_MHz_addr, 25200);
  const AVL_DVBSx_MpegInfo mpeg{AVL_DVBSx_MPF_TSP, AVL_DVBSx_MPM_Serial, AVL_DVBSx_MPCP_Rising};
  // The return codes are combined into one value, so a failure shows here without telling which
  // call it came from.
  EXPECT_EQ(AVL_DVBSx_IRx_Initialize(0, Obj(0)) | AVL_DVBSx_IRx_DriveRFAGC(0, Obj(0)) |
                AVL_DVBSx_IRx_SetRFAGCPola(0, AVL_DVBSx_RA_Invert, Obj(0)) |
                AVL_DVBSx_IRx_SetMpegMode(0, &mpeg, Obj(0)) |
                AVL_DVBSx_IRx_SetMpegSerialPin(0, AVL_DVBSx_MPSP_DATA0, Obj(0)) |
                AVL_DVBSx_IRx_DriveMpegOutput(0, Obj(0)) |
                AVL_DVBSx_IRx_SetMpegBitOrder(0, AVL_DVBSx_MPM_Parallel, AVL_DVBSx_MPBO_Invert, Obj(0)) |
                AVL_DVBSx_IRx_SetMpegErrorPolarity(0, AVL_DVBSx_MPEP_Invert, AVL_DVBSx_MPEP_Normal, Obj(0)) |
                AVL_DVBSx_IRx_EnableMpegManualClockFrequency(0, 1000, AVL_DVBSx_MPM_Serial, Obj(0)),
            AVL_DVBSx_EC_OK);
  // The bit order is already inverted in 0x00F2, so that write changes nothing; the error polarity
  // then adds 0x04. The manual clock adds 0x800 to the bus control and sets both packet rates to 2
  // x 1000 over the 25200 of the MPEG clock.
  EXPECT_EQ(Writes(c.transactions()),
            (std::vector<std::string>{
                W(0x2642, 0), W(0x263E, 0), W(rc_int_dmd_clk_MHz_addr, 11200, 16), W(rc_int_fec_clk_MHz_addr, 16800, 16),
                W(rc_int_mpeg_clk_MHz_addr, 25200, 16), W(rc_format_addr, 1), W(rc_aagc_ref_addr, 48, 16),
                W(rc_rfagc_tri_enb, 1), W(rc_rfagc_pol_addr, 1), W(rc_mpeg_mode_addr, 1), W(rc_mpeg_serial_addr, 1, 16),
                W(rc_mpeg_posedge_addr, 1, 16), W(rc_outpin_sel_addr, 0), W(rc_mpeg_bus_tri_enb, 1),
                W(rp_mpeg_config_addr, 0x00F2, 16), W(rp_mpeg_config_addr, 0x00F6, 16), W(rc_mpeg_bus_cntrl_addr, 0x801),
                W(rc_cntns_pkt_para_rate_frac_n_addr, 2000), W(rc_cntns_pkt_para_rate_frac_d_addr, 25200),
                W(rc_pkt_seri_rate_frac_n_addr, 2000), W(rc_pkt_seri_rate_frac_d_addr, 25200)}));
}

// ---------------------------------------------------------------- RDA5815M

using Rda5815m = CardTest;
using Pairs = std::vector<std::pair<uint8_t, uint8_t>>;

// The nine writes of one tuning. The PLL word goes out highest byte first in registers 0x07 to
// 0x0A, between an opening pair on 0x04 and 0x2B and a closing pair on the same registers.
Pairs SetWrites(uint32_t word, uint8_t filter) {
  return {{0x04, 0xC1},
          {0x2B, 0x95},
          {0x07, static_cast<uint8_t>(word >> 24)},
          {0x08, static_cast<uint8_t>(word >> 16)},
          {0x09, static_cast<uint8_t>(word >> 8)},
          {0x0A, static_cast<uint8_t>(word)},
          {0x0B, filter},
          {0x04, 0xC3},
          {0x2B, 0x97}};
}

TEST_F(Rda5815m, TuningWritesThePllWordAndFilter) {
  // The filter byte is 0x40 plus the bandwidth: 22 is 0x16 and gives 0x56, and the clamped 40 is
  // 0x28 and gives 0x68. The PLL word depends on the frequency alone.
  struct Case {
    U32 mhz, ksps;
    uint8_t r07, r08, r09, r0a, r0b;
  } cases[] = {
      {1150, 27500, 0x05, 0x52, 0xF5, 0x30, 0x56},  // 89,322,800; bw 22
      {1150, 1000, 0x05, 0x52, 0xF5, 0x30, 0x44},   // bw 4
      {1150, 45000, 0x05, 0x52, 0xF5, 0x30, 0x62},  // bw 34
      {1150, 0, 0x05, 0x52, 0xF5, 0x30, 0x44},      // bw 4
      {1150, 60000, 0x05, 0x52, 0xF5, 0x30, 0x68},  // bw 44 clamped to 40
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mhz << " MHz " << c.ksps << " kS/s");
    Chip(0).clear();
    EXPECT_EQ(RDA5815Set(0, c.mhz, c.ksps, Obj(0)), 0);
    EXPECT_EQ(Chip(0).tuner_writes(), SetWrites((U32{c.r07} << 24) | (c.r08 << 16) | (c.r09 << 8) | c.r0a, c.r0b));
  }
  // 1150 x 77,672 = 89,322,800, which is 0x0552F530, the four bytes in the cases above.
  EXPECT_EQ(1150u * RDA5815_PLL_STEP, 89'322'800u);
}

TEST_F(Rda5815m, ALockIsTheWholeInitialListThenTheTuningEveryTime) {
  Pairs want;
  for (const auto& e : RDA5815_InitTable) want.push_back({e.reg, e.value});
  const Pairs set = SetWrites(1310 * RDA5815_PLL_STEP, 0x56);
  want.insert(want.end(), set.begin(), set.end());
  // 141 rows of the initial list and the nine writes of the tuning. It also keeps the positions
  // below within range.
  ASSERT_EQ(want.size(), 150u);
  // The given rows of the list at their positions.
  const std::vector<std::pair<int, std::pair<uint8_t, uint8_t>>> given = {
      {1, {0x04, 0x04}},  {2, {0x04, 0x05}},  {3, {0x1A, 0x13}},  {4, {0x41, 0x53}},  {5, {0x38, 0x9B}},
      {24, {0x18, 0x4B}}, {25, {0x30, 0xFF}}, {26, {0x5C, 0xFF}}, {41, {0x05, 0xAA}}, {42, {0x06, 0xAA}},
      {49, {0x18, 0x0C}}, {50, {0x30, 0x1C}}, {51, {0x5C, 0x2C}}, {127, {0x90, 0x15}}, {141, {0x9E, 0x43}}};
  // The positions count from 1; 141 is the last row before the tuning starts.
  for (const auto& [pos, w] : given) EXPECT_EQ(want[pos - 1], w) << "position " << pos;

  // The second round shows that the driver does not skip the list for a tuner it has already set
  // up.
  for (int round = 0; round < 2; ++round) {
    Chip(2).clear();
    const uint64_t t0 = hal::now_us();
    EXPECT_EQ(RDA5815Lock(2, 1310, 27500, Obj(2)), 0u);
    // At least 5 ms for each of the 150 writes and 16 ms more, 766 ms in all.
    EXPECT_GE(hal::now_us() - t0, 150u * 5000u + 16000u);
    EXPECT_EQ(Chip(2).tuner_writes(), want) << "round " << round;
  }
}

TEST_F(Rda5815m, AStuckRepeaterEndsTheLockAfterTheBound) {
  // This word covers the repeater's command byte, which RegChip would otherwise clear once it had
  // run a command.
  Chip(1).Set16(0x416, 0x0002);  // busy, and stays so
  Chip(1).set_repeater_stuck(true);
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(RDA5815Lock(1, 1310, 27500, Obj(1)), U32{AVL_DVBSx_EC_Running});
  // There is one pause fewer than asks, since the last ask ends the wait; the 6 ms before that are
  // spent once.
  EXPECT_EQ(hal::now_us() - t0, 1000u + 5000u + (RDA5815_IDLE_ASKS - 1) * 1000u);
  // Each ask is an address write and a read, hence two transactions.
  EXPECT_EQ(Chip(1).transactions().size(), 2u * RDA5815_IDLE_ASKS);  // asks only, nothing written
  EXPECT_TRUE(Chip(1).tuner_writes().empty());

  // A chip that does not answer: the bus error, for the tuning alone as for the lock.
  hub_.inject_nack(1, 0x0C);
  EXPECT_EQ(RDA5815Set(1, 1310, 27500, Obj(1)), AVL_DVBSx_EC_I2CFail);
  // The lock passes on the same bus error rather than turning it into the Running of a busy
  // repeater.
  EXPECT_EQ(RDA5815Lock(1, 1310, 27500, Obj(1)), U32{AVL_DVBSx_EC_I2CFail});
}

}  // namespace
}  // namespace avl6211_test
