// AVL6211 DiSEqC controller functions against RegChip: the set-up writes, messages and tone
// bursts (with the continuous tone stopped and restored around them), refusals by state and
// size, the end-of-transmission time-out, replies and the LNB outputs.
#include <string>
#include <vector>

#include "Tuner/DVBS2/AVL6211/avl6211_diseqc.h"
#include "avl6211_fixture.h"
#include "chips/avl6211_model.h"
#include "rf/scene.h"

namespace avl6211_test {
namespace {

// The register writes of a transaction list (address-only writes and reads left out).
std::vector<std::string> Writes(const std::vector<std::string>& t) {
  std::vector<std::string> out;
  // An address-only write reads "W" plus three " XX" groups, 10 characters in all, so a longer "W"
  // text carries at least one data byte.
  for (const auto& x : t)
    if (x[0] == 'W' && x.size() > 10) out.push_back(x);
  return out;
}

// Starts each test with a controller the driver regards as not set up. Tests that need a working
// one call Init, which also leaves the transaction record empty.
class Avl6211Diseqc : public CardTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it resets the chip objects, which would wipe the two
    // fields set below.
    CardTest::SetUp();
    // The set-up divides by this clock: it returns as 11200 in the sample fraction and, times ten,
    // as 112000 in the tone fraction.
    Obj(0)->m_DemodFrequency_10kHz = 11200;
    Obj(0)->Diseqc_OP_Status = AVL_DVBSx_DOS_Uninitialized;
  }
  // The set-up the front end uses: 22 kHz, 15 ms gap, normal forms, 150 ms reply time-out.
  void Init() {
    const AVL_DVBSx_Diseqc_Para para{Diseqc_Tone_Frequency, AVL_DVBSx_DTXG_15ms, AVL_DVBSx_DWM_Normal,
                                     AVL_DVBSx_DRT_150ms, AVL_DVBSx_DWM_Normal};
    // A failed ASSERT here leaves Init but not the calling test, which would go on with a
    // controller that is not set up.
    ASSERT_EQ(AVL_DVBSx_IDiseqc_Initialize(0, &para, Obj(0)), AVL_DVBSx_EC_OK);
    // RegChip does not change this status by itself, so the done bit stays set and later sends
    // find their transmission finished at the first ask.
    Chip(0).Set32(diseqc_tx_st_addr, 0x40);  // the last transmission is done
    // Drops the recorded transactions but not the memory, so the control registers keep what the
    // set-up wrote.
    Chip(0).clear();
  }
};

// Compares the whole set-up sequence, then repeats it with other parameters to see which bits they
// move.
TEST_F(Avl6211Diseqc, InitialisationKeepsOnlyReceiverAndOutputBits) {
  // Starting from all ones shows what survives: of the final 0x308, the 0x300 bits are kept from
  // the old value, while the tone bit 0x400 and everything above it is cleared.
  Chip(0).Set32(diseqc_tx_cntrl_addr, 0xFFFFFFFF);
  const AVL_DVBSx_Diseqc_Para para{22, AVL_DVBSx_DTXG_15ms, AVL_DVBSx_DWM_Normal, AVL_DVBSx_DRT_150ms,
                                   AVL_DVBSx_DWM_Normal};
  EXPECT_EQ(AVL_DVBSx_IDiseqc_Initialize(0, &para, Obj(0)), AVL_DVBSx_EC_OK);
  // The order matters: the reset goes to 1 before the settings and back to 0 after them. The tone
  // fraction is 2 x 22 = 44 over 112000, and bit 0x20 of the transmit control is raised in one
  // write and dropped in the next (0x328, then 0x308).
  EXPECT_EQ(Writes(Chip(0).transactions()),
            (std::vector<std::string>{W(diseqc_srst_addr, 1), W(diseqc_samp_frac_n_addr, 200),
                                      W(diseqc_samp_frac_d_addr, 11200), W(diseqc_tone_frac_n_addr, 44),
                                      W(diseqc_tone_frac_d_addr, 112000), W(diseqc_tx_cntrl_addr, 0x328),
                                      W(diseqc_tx_cntrl_addr, 0x308), W(diseqc_rx_cntrl_addr, 0x0A),
                                      W(diseqc_rx_msg_tim_addr, 0), W(diseqc_srst_addr, 0)}));
  EXPECT_EQ(Obj(0)->Diseqc_OP_Status, AVL_DVBSx_DOS_Initialized);

  // Gap and output forms land in their bits.
  Chip(0).clear();
  // From zero, the bits in the control writes come from the set-up and its parameters alone.
  Chip(0).Set32(diseqc_tx_cntrl_addr, 0);
  const AVL_DVBSx_Diseqc_Para other{22, AVL_DVBSx_DTXG_30ms, AVL_DVBSx_DWM_Envelope, AVL_DVBSx_DRT_210ms,
                                    AVL_DVBSx_DWM_Envelope};
  EXPECT_EQ(AVL_DVBSx_IDiseqc_Initialize(0, &other, Obj(0)), AVL_DVBSx_EC_OK);
  const auto w = Writes(Chip(0).transactions());
  // Stops the test on a wrong count, since the checks below index into the list.
  ASSERT_EQ(w.size(), 10u);
  // The longer gap and envelope form add 0xD0 to the 0x08 of the first set-up; 0x20 is again the
  // bit that is raised and dropped, giving 0xF8 and then 0xD8.
  EXPECT_EQ(w[5], W(diseqc_tx_cntrl_addr, 0xF8));
  EXPECT_EQ(w[6], W(diseqc_tx_cntrl_addr, 0xD8));
  // Envelope form adds 0x04 to the 0x0A written for the normal form.
  EXPECT_EQ(w[7], W(diseqc_rx_cntrl_addr, 0x0E));
  // The time-out is written as a code, not in milliseconds: 150 ms gave 0 above and 210 ms gives
  // 3.
  EXPECT_EQ(w[8], W(diseqc_rx_msg_tim_addr, 3));
}

TEST_F(Avl6211Diseqc, MessageAfterInitialisation) {
  Init();
  const U8 msg[3] = {0xE0, 0x10, 0x38};
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SendModulationData(0, msg, 3, Obj(0)), AVL_DVBSx_EC_OK);
  // Bit 0 of the receive control is pulsed first. The bytes then go into the FIFO one 32-bit write
  // each, and bit 0x04 starts the transmission last, once the FIFO is filled.
  EXPECT_EQ(Writes(Chip(0).transactions()),
            (std::vector<std::string>{W(diseqc_rx_cntrl_addr, 0x0B), W(diseqc_rx_cntrl_addr, 0x0A),
                                      W(diseqc_tx_cntrl_addr, 0x08), W(diseqc_tx_fifo_map_addr, 0xE0),
                                      W(diseqc_tx_fifo_map_addr, 0x10), W(diseqc_tx_fifo_map_addr, 0x38),
                                      W(diseqc_tx_cntrl_addr, 0x0C)}));
  EXPECT_EQ(Obj(0)->Diseqc_OP_Status, AVL_DVBSx_DOS_InModulation);
  // With no tone to stop and the done bit already set, what remains is the 20 ms pause after
  // sending. The clock is virtual, so the figure is exact.
  EXPECT_EQ(hal::now_us() - t0, 20'000u);
}

TEST_F(Avl6211Diseqc, MessageAndBurstsWhileToneIsOnStopAndRestoreIt) {
  Init();
  ASSERT_EQ(AVL_DVBSx_IDiseqc_StartContinuous(0, Obj(0)), AVL_DVBSx_EC_OK);
  // Continuous tone is mode 3 in the low two bits; the mode is written first (0x0B) and bit 0x400
  // then switches the tone on.
  EXPECT_EQ(Writes(Chip(0).transactions()),
            (std::vector<std::string>{W(diseqc_tx_cntrl_addr, 0x0B), W(diseqc_tx_cntrl_addr, 0x40B)}));
  U8 on = 0;
  EXPECT_EQ(AVL_DVBSx_IDiseqc_GetContinuous(0, &on, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(on, 1);

  Chip(0).clear();
  const U8 msg[1] = {0x55};
  uint64_t t0 = hal::now_us();
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SendModulationData(0, msg, 1, Obj(0)), AVL_DVBSx_EC_OK);
  // The first write drops 0x400 to stop the tone. The message follows in mode 0 (0x08, then 0x0C),
  // and the last two writes repeat the start of the continuous tone.
  EXPECT_EQ(Writes(Chip(0).transactions()),
            (std::vector<std::string>{W(diseqc_tx_cntrl_addr, 0x0B), W(diseqc_rx_cntrl_addr, 0x0B),
                                      W(diseqc_rx_cntrl_addr, 0x0A), W(diseqc_tx_cntrl_addr, 0x08),
                                      W(diseqc_tx_fifo_map_addr, 0x55), W(diseqc_tx_cntrl_addr, 0x0C),
                                      W(diseqc_tx_cntrl_addr, 0x0B), W(diseqc_tx_cntrl_addr, 0x40B)}));
  EXPECT_EQ(hal::now_us() - t0, 40'000u);  // 20 ms after stopping, 20 ms after sending
  // Restoring the tone also puts the state back; without a tone before it, the same call ends in
  // InModulation.
  EXPECT_EQ(Obj(0)->Diseqc_OP_Status, AVL_DVBSx_DOS_InContinuous);

  // Bursts: mode 1 for tone 0, 2 for another; one FIFO write of 1 per burst.
  for (U8 tone : {0, 7}) {
    Chip(0).clear();
    EXPECT_EQ(AVL_DVBSx_IDiseqc_SendTone(0, tone, 2, Obj(0)), AVL_DVBSx_EC_OK);
    const U32 mode = tone == 0 ? 1 : 2;
    // Unlike a message, a burst does not pulse the receive control. For tone 0 the control goes
    // 0x09, then 0x0D to start; for tone 7 it goes 0x0A, then 0x0E. The count of 2 gives the two
    // FIFO writes.
    EXPECT_EQ(Writes(Chip(0).transactions()),
              (std::vector<std::string>{W(diseqc_tx_cntrl_addr, 0x0B), W(diseqc_tx_cntrl_addr, 0x08 | mode),
                                        W(diseqc_tx_fifo_map_addr, 1), W(diseqc_tx_fifo_map_addr, 1),
                                        W(diseqc_tx_cntrl_addr, 0x0C | mode), W(diseqc_tx_cntrl_addr, 0x0B),
                                        W(diseqc_tx_cntrl_addr, 0x40B)}));
    EXPECT_EQ(Obj(0)->Diseqc_OP_Status, AVL_DVBSx_DOS_InContinuous);
  }

  // Stopping keeps the continuous state; a later message finds the tone off and leaves it off.
  Chip(0).clear();
  EXPECT_EQ(AVL_DVBSx_IDiseqc_StopContinuous(0, Obj(0)), AVL_DVBSx_EC_OK);
  // Mode 3 stays in the register and just 0x400 is cleared, so the state alone does not tell
  // whether the tone is sounding.
  EXPECT_EQ(Chip(0).Get(diseqc_tx_cntrl_addr, 4), 0x00Bu);
  EXPECT_EQ(Obj(0)->Diseqc_OP_Status, AVL_DVBSx_DOS_InContinuous);
  t0 = hal::now_us();
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SendModulationData(0, msg, 1, Obj(0)), AVL_DVBSx_EC_OK);
  // Half the time of the send above: the tone is already off, so the 20 ms pause after stopping is
  // skipped.
  EXPECT_EQ(hal::now_us() - t0, 20'000u);
  EXPECT_EQ(Obj(0)->Diseqc_OP_Status, AVL_DVBSx_DOS_InModulation);
  EXPECT_EQ(Chip(0).Get(diseqc_tx_cntrl_addr, 4) & 0xC00u, 0u);
}

// Requests refused by size or state touch nothing (or only read the transmit status).
TEST_F(Avl6211Diseqc, RefusalsByStateAndSize) {
  const U8 nine[9] = {};
  // The nines are markers: a refused call must leave its output as it was.
  AVL_DVBSx_Diseqc_TxStatus tx{9, 9};
  AVL_DVBSx_Diseqc_RxStatus rx{9, 9, 9};
  U8 on = 9;
  // Init has not run yet, so the state is still Uninitialized and even a one-byte message is
  // refused.
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SendModulationData(0, nine, 1, Obj(0)), AVL_DVBSx_EC_GeneralFail);
  Init();
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SendModulationData(0, nine, 9, Obj(0)), AVL_DVBSx_EC_MemoryRunout);
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SendTone(0, 1, 9, Obj(0)), AVL_DVBSx_EC_MemoryRunout);
  // With no continuous tone started, stopping succeeds without touching the chip.
  EXPECT_EQ(AVL_DVBSx_IDiseqc_StopContinuous(0, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(AVL_DVBSx_IDiseqc_GetContinuous(0, &on, Obj(0)), AVL_DVBSx_EC_OK);
  // GetContinuous reports success here without writing its output, so a caller must give the
  // variable a value beforehand.
  EXPECT_EQ(on, 9);
  EXPECT_EQ(AVL_DVBSx_IDiseqc_GetTxStatus(0, &tx, Obj(0)), AVL_DVBSx_EC_GeneralFail);
  EXPECT_EQ(AVL_DVBSx_IDiseqc_GetRxStatus(0, &rx, Obj(0)), AVL_DVBSx_EC_GeneralFail);
  EXPECT_EQ(tx.m_TxDone, 9);
  // Counts from Init, which cleared the record: the calls since then did not even read the chip.
  EXPECT_TRUE(Chip(0).transactions().empty());

  // A message still going out: Running, with only the status read.
  Obj(0)->Diseqc_OP_Status = AVL_DVBSx_DOS_InModulation;
  // 0x3C is 15 << 2, with the done bit 0x40 clear.
  Chip(0).Set32(diseqc_tx_st_addr, 0x3C);  // FIFO count 15, not done
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SendModulationData(0, nine, 1, Obj(0)), AVL_DVBSx_EC_Running);
  EXPECT_EQ(AVL_DVBSx_IDiseqc_StartContinuous(0, Obj(0)), AVL_DVBSx_EC_Running);
  // Reads of the status are expected here, so just the data writes have to be absent.
  EXPECT_TRUE(Writes(Chip(0).transactions()).empty());
  EXPECT_EQ(AVL_DVBSx_IDiseqc_GetTxStatus(0, &tx, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(tx.m_TxDone, 0);
  EXPECT_EQ(tx.m_TxFifoCount, 15);
}

TEST_F(Avl6211Diseqc, NoEndOfTransmissionTimesOutWithoutRestoringTheTone) {
  Init();
  ASSERT_EQ(AVL_DVBSx_IDiseqc_StartContinuous(0, Obj(0)), AVL_DVBSx_EC_OK);
  // Clears the done bit that Init set, so the message below never appears to finish.
  Chip(0).Set32(diseqc_tx_st_addr, 0);
  Chip(0).clear();
  const U8 msg[1] = {0xE0};
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SendModulationData(0, msg, 1, Obj(0)), AVL_DVBSx_EC_TimeOut);
  // 20 ms after stopping the tone, then 499 ms of polling; the pause that follows a finished
  // message is not reached.
  EXPECT_EQ(hal::now_us() - t0, 20'000u + 499'000u);
  EXPECT_EQ(Chip(0).Get(diseqc_tx_cntrl_addr, 4) & 0xC00u, 0u);
  // The state stays InModulation, so while the done bit is missing a further send is answered with
  // Running.
  EXPECT_EQ(Obj(0)->Diseqc_OP_Status, AVL_DVBSx_DOS_InModulation);
}

TEST_F(Avl6211Diseqc, ReplyAndStatusRead) {
  Init();
  U8 buf[15] = {};
  U8 n = 0;
  // No reception under way and none done: nothing to read.
  EXPECT_EQ(AVL_DVBSx_IDiseqc_ReadModulationData(0, buf, &n, Obj(0)), AVL_DVBSx_EC_GeneralFail);

  // Bit 0x100 marks a reception under way, which is enough for the read to go ahead although the
  // receive status does not say done.
  Chip(0).Set32(diseqc_tx_cntrl_addr, 0x100);
  Chip(0).Set32(diseqc_rx_st_addr, 3u << 3);
  // RegChip holds plain memory, not a queue, so each of the three FIFO reads returns the same
  // 0xE4.
  Chip(0).Set32(diseqc_rx_fifo_map_addr, 0xE4);
  Chip(0).Set32(diseqc_rx_parity_addr, 0x1A5);
  EXPECT_EQ(AVL_DVBSx_IDiseqc_ReadModulationData(0, buf, &n, Obj(0)), AVL_DVBSx_EC_OK);
  // The read itself moves the state on from Initialized, in which GetRxStatus below would be
  // refused.
  EXPECT_EQ(Obj(0)->Diseqc_OP_Status, AVL_DVBSx_DOS_InModulation);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(buf[0], 0xE4);
  EXPECT_EQ(buf[2], 0xE4);
  AVL_DVBSx_Diseqc_RxStatus rx{};
  EXPECT_EQ(AVL_DVBSx_IDiseqc_GetRxStatus(0, &rx, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(rx.m_RxFifoCount, 3);
  EXPECT_EQ(rx.m_RxDone, 0);
  // The parity result is the low byte of the word: 0x1A5 gives 0xA5.
  EXPECT_EQ(rx.m_RxFifoParChk, 0xA5);
}

TEST_F(Avl6211Diseqc, LnbOutputs) {
  Init();
  // Bit 0x400 is set beforehand to show that switching the LNB output leaves the tone bit alone.
  Chip(0).Set32(diseqc_tx_cntrl_addr, 0x408);
  Chip(0).Set32(gpio_reg_enb, 0xFF);
  Chip(0).Set32(gpio_data_reg_out, 0x01);
  U8 out = 9;
  const uint64_t t0 = hal::now_us();
  // The values 3 and 5 stand for any non-zero input: both outputs are switched by a single bit and
  // read back as 1.
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SetLNBOut(0, 3, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SetLNB1Out(0, 5, Obj(0)), AVL_DVBSx_EC_OK);
  // Each of the two calls takes 20 ms.
  EXPECT_EQ(hal::now_us() - t0, 40'000u);
  // The first output is bit 0x200 of the transmit control (0x408 becomes 0x608). The second is
  // GPIO bit 1, whose enable bit is cleared (0xFF to 0xFD) before the data bit is set (0x01 to
  // 0x03).
  EXPECT_EQ(Writes(Chip(0).transactions()),
            (std::vector<std::string>{W(diseqc_tx_cntrl_addr, 0x608), W(gpio_reg_enb, 0xFD), W(gpio_data_reg_out, 0x03)}));
  EXPECT_EQ(AVL_DVBSx_IDiseqc_GetLNBOut(0, &out, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(AVL_DVBSx_IDiseqc_GetLNB1Out(0, &out, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(out, 1);
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SetLNBOut(0, 0, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SetLNB1Out(0, 0, Obj(0)), AVL_DVBSx_EC_OK);
  // Switching off restores both registers to their starting values, so the neighbouring bits were
  // kept.
  EXPECT_EQ(Chip(0).Get(diseqc_tx_cntrl_addr, 4), 0x408u);
  EXPECT_EQ(Chip(0).Get(gpio_data_reg_out, 4), 0x01u);
}

// The chip model's controller captures a committed-switch command byte for byte, with the tone
// stopped before it and restored after it, and serves a loaded reply.
TEST_F(Avl6211Diseqc, ModelCapturesCommittedSwitchCommand) {
  zt_sim::rf::Scene scene;
  // The model takes the place of the RegChip on port 0, so from here on Chip(0) no longer sees the
  // driver's traffic.
  zt_sim::Avl6211Model model(0, &card_->reset(0), scene);
  ASSERT_TRUE(card_->place("AVL6211", 0, &model));
  // Set up directly rather than through Init, which would set the done bit in the replaced
  // RegChip.
  const AVL_DVBSx_Diseqc_Para para{Diseqc_Tone_Frequency, AVL_DVBSx_DTXG_15ms, AVL_DVBSx_DWM_Normal,
                                   AVL_DVBSx_DRT_150ms, AVL_DVBSx_DWM_Normal};
  ASSERT_EQ(AVL_DVBSx_IDiseqc_Initialize(0, &para, Obj(0)), AVL_DVBSx_EC_OK);
  const uint64_t t_on = hal::now_us();
  ASSERT_EQ(AVL_DVBSx_IDiseqc_StartContinuous(0, Obj(0)), AVL_DVBSx_EC_OK);
  // Lets the tone run for 100 ms, so that its start and its stop carry clearly different times.
  clock_.sleep_us(100'000);

  const U8 committed[4] = {0xE0, 0x10, 0x38, 0xF3};
  const uint64_t t0 = hal::now_us();
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SendModulationData(0, committed, 4, Obj(0)), AVL_DVBSx_EC_OK);
  const auto sent = model.diseqc().transmissions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mode, 0u);
  EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0xE0, 0x10, 0x38, 0xF3}));
  // The message starts once the 20 ms pause after stopping the tone is over.
  EXPECT_EQ(sent[0].start_us, t0 + 20'000);
  // A DiSEqC byte is eight data bits and a parity bit of 1.5 ms each, so four bytes last 4 x 9 x
  // 1500 = 54,000 us.
  EXPECT_EQ(sent[0].end_us - sent[0].start_us, 4u * 9u * 1500u);
  const auto tones = model.diseqc().tone_changes();
  // On at the start, off for the message, on again after it; the checks below index these three.
  ASSERT_EQ(tones.size(), 3u);
  EXPECT_EQ(tones[0].time_us, t_on);
  EXPECT_TRUE(tones[0].on);
  EXPECT_EQ(tones[1].time_us, t0);
  EXPECT_FALSE(tones[1].on);
  EXPECT_TRUE(tones[2].on);
  // Restored 20 ms after the end, give or take the last 1 ms status poll.
  EXPECT_GE(tones[2].time_us, sent[0].end_us + 20'000);
  EXPECT_LE(tones[2].time_us, sent[0].end_us + 21'000);
  EXPECT_EQ(Obj(0)->Diseqc_OP_Status, AVL_DVBSx_DOS_InContinuous);

  // A burst, then a reply read back after a message.
  ASSERT_EQ(AVL_DVBSx_IDiseqc_StopContinuous(0, Obj(0)), AVL_DVBSx_EC_OK);
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SendTone(0, 1, 1, Obj(0)), AVL_DVBSx_EC_OK);
  const U8 ask[3] = {0xE2, 0x10, 0x00};
  EXPECT_EQ(AVL_DVBSx_IDiseqc_SendModulationData(0, ask, 3, Obj(0)), AVL_DVBSx_EC_OK);
  // The committed command, the burst and the question, in that order.
  ASSERT_EQ(model.diseqc().transmissions().size(), 3u);
  EXPECT_EQ(model.diseqc().transmissions()[1].mode, 2u);
  // The burst's single FIFO write of 1 shows up as its one byte; tone 1 is sent in mode 2.
  EXPECT_EQ(model.diseqc().transmissions()[1].bytes, (std::vector<uint8_t>{1}));
  model.diseqc().load_reply({0xE4, 0x5A});
  U8 reply[15] = {};
  U8 n = 0;
  EXPECT_EQ(AVL_DVBSx_IDiseqc_ReadModulationData(0, reply, &n, Obj(0)), AVL_DVBSx_EC_OK);
  // Here the model's FIFO advances, so the two reads return different bytes, unlike the plain
  // memory of RegChip.
  ASSERT_EQ(n, 2);
  EXPECT_EQ(reply[0], 0xE4);
  EXPECT_EQ(reply[1], 0x5A);
}

}  // namespace
}  // namespace avl6211_test
