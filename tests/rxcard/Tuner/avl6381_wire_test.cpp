// The AVL6381 driver's bus traffic, transaction by transaction, against recording probes on
// the card's buses: write framing, reads, tuner transfers, PLL programming and the mailbox.
#include <cstring>

#include "avl6381_fixture.h"

using namespace avl6381_test;

namespace {

// Tests here compare a probe's whole transaction list, order included, so one extra or missing
// transaction fails them. A probe keeps gathering until clear(), which is why a test with several
// steps clears it between them.
class Avl6381Wire : public CardTest {};

// Byte i is seed + 7i, cut to 8 bits: seed 0x11 gives 11 18 1F and so on. As 7 is odd, no value
// repeats within 256 bytes, so a piece that is dropped, swapped or sent twice shows up in the
// comparison.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

}  // namespace

TEST_F(Avl6381Wire, WritesGoOutInPiecesOfSixtyDataBytesWithTheirOwnAddress) {
  struct Case {
    const char* name;
    size_t data;                        // data bytes after the 3 address bytes
    std::vector<size_t> pieces;         // data bytes of each transaction
  } cases[] = {
      {"one byte", 1, {1}},
      {"150 bytes", 150, {60, 60, 30}},
      {"exactly 60", 60, {60}},
      {"61 bytes", 61, {60, 1}},
  };
  const uint32_t a = 0x2D0010;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe(0)->clear();
    std::vector<uint8_t> buf = Be(a, 3);
    for (uint8_t v : Pattern(c.data, 0x11)) buf.push_back(v);
    // The expected pieces are built from this copy, so a driver that wrote into the caller's
    // buffer could not alter the expectation along with it.
    const std::vector<uint8_t> before = buf;
    ASSERT_EQ(I2C_Write_6381(0, 0x15, buf.data(), static_cast<U16>(buf.size())), AVL6381_EC_OK);
    EXPECT_EQ(buf, before) << "the caller's buffer is left as it was";
    std::vector<std::string> want;
    size_t at = 0;
    for (size_t n : c.pieces) {
      // Each piece carries the start address plus the data bytes already sent. For 150 bytes the
      // three addresses are 0x2D0010, 0x2D004C and 0x2D0088, each 60 (0x3C) further on.
      std::vector<uint8_t> t = Be(a + static_cast<uint32_t>(at), 3);
      // The + 3 skips the address bytes at the head of the buffer; at counts data bytes only.
      t.insert(t.end(), before.begin() + 3 + at, before.begin() + 3 + at + n);
      want.push_back(Hex(t, "W"));
      at += n;
    }
    EXPECT_EQ(Probe(0)->transactions(), want);
  }
  // On the wire, a 4-byte write is one transaction: address, 3 address bytes, 1 data byte.
  hub_.clear_log();
  const uint8_t four[4] = {0x12, 0x34, 0x56, 0xAB};
  ASSERT_EQ(I2C_Write_6381(0, 0x15, four, 4), AVL6381_EC_OK);
  // 2A is the device address 0x15 shifted left by one with the write bit 0.
  EXPECT_EQ(hub_.log_text(1), "S 2A A 12 A 34 A 56 A AB A P");
  // Fewer than the 3 address bytes: refused, nothing on the bus.
  const uint8_t two[2] = {1, 2};
  hub_.clear_log();
  EXPECT_EQ(I2C_Write_6381(0, 0x15, two, 2), AVL6381_EC_GENERAL_FAIL);
  EXPECT_TRUE(hub_.log().empty());
}

TEST_F(Avl6381Wire, ReadSendsTheAddressOnceThenPiecesOfAtMost64) {
  // 130 splits into 64 + 64 + 2, so two full pieces and a short remainder are covered. The later
  // pieces have no address write before them and must carry on where the previous one ended.
  std::vector<uint8_t> data = Pattern(130, 3);
  Probe(1)->respond(data);
  std::vector<uint8_t> got(130);
  ASSERT_EQ(I2C_Read_6381(1, 0x14, 0x2FDC00, got.data(), 130), AVL6381_EC_OK);
  EXPECT_EQ(got, data);
  EXPECT_EQ(Probe(1)->transactions(),
            (std::vector<std::string>{AddrW(0x2FDC00), Hex({data.begin(), data.begin() + 64}, "R"),
                                      Hex({data.begin() + 64, data.begin() + 128}, "R"),
                                      Hex({data.begin() + 128, data.end()}, "R")}));
  // Port 1 is on bus 1 at 0x14: the hub saw only that bus and address.
  EXPECT_EQ(hub_.log_text(0), "");
  // 28 is 0x14 shifted left with the write bit 0. Only the first seven characters are compared, as
  // the data is already checked through the probe.
  EXPECT_EQ(hub_.log_text(1).substr(0, 7), "S 28 A ");
}

TEST_F(Avl6381Wire, TunerTransfersGoStraightToTheTunerInPieces) {
  // The bypass is opened on the card itself, so the transfers do not depend on the driver's
  // repeater writes.
  card_->bypass(2)->set_open(true);
  zt_sim::ProbeChip* tuner = card_->chip("MxL608", 2);
  ASSERT_NE(tuner, nullptr);
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  } cases[] = {{120, {60, 60}}, {61, {60, 1}}, {1, {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    tuner->clear();
    const std::vector<uint8_t> bytes = Pattern(c.size, 0x40);
    EXPECT_EQ(AVL6381_TunerWrite(2, 0x60, bytes.data(), static_cast<U16>(bytes.size())), AVL6381_EC_OK);
    std::vector<std::string> want;
    size_t at = 0;
    for (size_t n : c.pieces) {
      // Unlike I2C_Write_6381, no address is put before a piece: of 61 bytes, the last goes out
      // alone as a single raw byte.
      want.push_back(Hex({bytes.begin() + at, bytes.begin() + at + n}, "W"));
      at += n;
    }
    EXPECT_EQ(tuner->transactions(), want);
  }
  // A read: the register address bytes, then reads of at most 64.
  tuner->clear();
  const std::vector<uint8_t> answer = Pattern(70, 9);
  tuner->respond(answer);
  const uint8_t reg[2] = {0x00, 0x2B};
  std::vector<uint8_t> got(70);
  EXPECT_EQ(AVL6381_TunerRead(2, 0x60, reg, 2, got.data(), 70), AVL6381_EC_OK);
  EXPECT_EQ(got, answer);
  EXPECT_EQ(tuner->transactions(), (std::vector<std::string>{"W 00 2B", Hex({answer.begin(), answer.begin() + 64}, "R"),
                                                            Hex({answer.begin() + 64, answer.end()}, "R")}));
  // With the bypass closed the tuner does not answer: the address write fails and nothing is read.
  card_->bypass(2)->set_open(false);
  tuner->clear();
  EXPECT_EQ(AVL6381_TunerRead(2, 0x60, reg, 2, got.data(), 70), AVL6381_EC_I2C_FAIL);
  EXPECT_TRUE(tuner->transactions().empty());
}

TEST_F(Avl6381Wire, PllEntriesProgramDividersMinusOneAndRecordTheClocks) {
  Attach(0, AVL_DEMOD_MODE_DTMB);
  // Entry 0: 30 MHz crystal, DTMB.
  ASSERT_EQ(SetPLL_6381(&gAVL6381PLLConfig[0][0], 0), AVL6381_EC_OK);
  // The first four writes are the demodulator PLL: R 2, F 50 and od 5 go out as 1, 49 and 4, and 2
  // × 30 MHz × 50 / (2 × 5) is 300 MHz. For the aux PLL, R 1, F 34 and od 12 give 170 MHz, and od2
  // 25 gives 81.6 MHz.
  EXPECT_EQ(Probe(0)->transactions(),
            (std::vector<std::string>{W(0x1000C0, 1), W(0x1000C4, 49), W(0x1000D4, 3), W(0x1000C8, 4), W(0x100080, 0),
                                      W(0x100084, 33), W(0x100094, 3), W(0x100088, 11), W(0x10008C, 24),
                                      W(0x100090, 31), W(0x100000, 0), W(0x100000, 1), W(0x100018, 110),
                                      W(0x10001C, 15), W(0x100010, 1), W(0x100008, 1), W(0x100008, 0)}));
  // This is a reference to the driver's own record, so the checks after the second SetPLL_6381
  // call see the new values.
  const AVL6381_Chip& c = gsAVL6381Chip[0];
  EXPECT_EQ(c.m_DemodFrequency_Hz, 300000000u);
  EXPECT_EQ(c.m_FECFrequency_Hz, 170000000u);
  EXPECT_EQ(c.m_SDRAMFrequency_Hz, 81600000u);
  EXPECT_EQ(c.m_ADCFrequency_Hz, 30000000u) << "without the ADC PLL the ADC runs at the crystal";
  // Entry 3: 16 MHz crystal, DVB-C, ADC from the aux PLL (halved) and its clock select.
  Probe(0)->clear();
  ASSERT_EQ(SetPLL_6381(&gAVL6381PLLConfig[0][3], 0), AVL6381_EC_OK);
  EXPECT_EQ(Probe(0)->transactions(),
            (std::vector<std::string>{W(0x1000C0, 0), W(0x1000C4, 41), W(0x1000D4, 3), W(0x1000C8, 5), W(0x100080, 0),
                                      W(0x100084, 53), W(0x100094, 3), W(0x100088, 9), W(0x10008C, 23),
                                      W(0x100090, 26), W(0x100000, 0), W(0x100000, 1), W(0x100018, 110),
                                      W(0x10001C, 15), W(0x100010, 1), W(0x100008, 1), W(0x100008, 0),
                                      W(0x10403C, 12)}));
  EXPECT_EQ(c.m_DemodFrequency_Hz, 224000000u);
  // The aux PLL gives 2 × 16 MHz × 54 / (1 × 27) = 64 MHz, and half of that is recorded.
  EXPECT_EQ(c.m_ADCFrequency_Hz, 32000000u);
  EXPECT_EQ(c.m_RefFrequency_Hz, 16000000u);
}

// Every PLL entry's clocks follow from its dividers: 2 × crystal × F / (R × od).
TEST_F(Avl6381Wire, PllTablesAreConsistentWithTheirDividers) {
  // The cast comes before the multiplication because at 30 MHz the product passes 32 bits once F
  // exceeds 71. The division drops any remainder, so a table value must equal the truncated
  // quotient.
  auto clk = [](const AVL6381_PLL_Conf& p, unsigned f, unsigned r, unsigned od) {
    return static_cast<uint64_t>(p.m_RefFrequency_Hz) * 2 * f / (r * od);
  };
  // Each two-dimensional table is walked as one flat run from its first entry, with n as the total
  // number of entries in it.
  for (const auto* table : {&gAVL6381PLLConfig[0][0], &gAVL6381SleepPLLConfig[0][0]}) {
    const unsigned n = table == &gAVL6381PLLConfig[0][0] ? 8 : 4;
    for (unsigned i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const AVL6381_PLL_Conf& p = table[i];
      EXPECT_EQ(clk(p, p.m_Demod_PLL_DivF, p.m_Demod_PLL_DivR, p.m_Demod_PLL_od), p.m_DemodFrequency_Hz);
      EXPECT_EQ(clk(p, p.m_Aux_PLL_DivF, p.m_Aux_PLL_DivR, p.m_Aux_PLL_od), p.m_FEC_Frequency_Hz);
      EXPECT_EQ(clk(p, p.m_Aux_PLL_DivF, p.m_Aux_PLL_DivR, p.m_Aux_PLL_od2), p.m_SDRAM_Frequency_Hz);
      // The table holds the aux PLL's output before halving, so it can be twice the ADC clock that
      // SetPLL_6381 records.
      EXPECT_EQ(clk(p, p.m_Aux_PLL_DivF, p.m_Aux_PLL_DivR, p.m_Aux_PLL_od3), p.m_ADC_Frequency_Hz);
    }
  }
}

TEST_F(Avl6381Wire, FullMailboxGivesUpAfter21WaitsAndWritesNothing) {
  Attach(3, AVL_DEMOD_MODE_DVBC);
  Probe(3)->respond(std::vector<uint8_t>(4 * 21, 0xFF));  // busy at every look
  const uint64_t t0 = clock_.now_us();
  EXPECT_EQ(SendRxOP_6381(OP_RX_ACQUIRE, 3), AVL6381_EC_RUNNING);
  // Each of the 21 looks is followed by a 10 ms wait, the last one too, which makes 210,000 µs.
  EXPECT_EQ(clock_.now_us() - t0, 21u * 10000);
  const auto t = Probe(3)->transactions();
  // An address write and a read per look make 42, which leaves no room for an opcode write. The
  // assertion also keeps t[i + 1] in range below.
  ASSERT_EQ(t.size(), 2u * 21);
  for (size_t i = 0; i < t.size(); i += 2) {
    EXPECT_EQ(t[i], AddrW(0x204));
    EXPECT_EQ(t[i + 1], "R FF FF FF FF");
  }
  // Idle at once: the opcode goes into the top byte.
  Probe(3)->clear();
  EXPECT_EQ(SendRxOP_6381(OP_RX_ACQUIRE_DVBC_QM, 3), AVL6381_EC_OK);
  // The opcode 0x0C shifted left by 24 bits is 0x0C000000, written to the same address that was
  // just read as idle.
  EXPECT_EQ(Probe(3)->transactions(), (std::vector<std::string>{AddrW(0x204), "R 00 00 00 00", W(0x204, 0x0C000000)}));
}

TEST_F(Avl6381Wire, BypassWritesTheRepeaterThreeTimes) {
  Attach(1, AVL_DEMOD_MODE_DTMB);
  EXPECT_EQ(AVL6381_I2CBypassOn(1), AVL6381_EC_OK);
  EXPECT_EQ(AVL6381_I2CBypassOff(1), AVL6381_EC_OK);
  // The two values differ only in the lowest bit, 1 for on and 0 for off.
  const std::string on = W(0x11801C, 7), off = W(0x11801C, 6);
  EXPECT_EQ(Probe(1)->transactions(), (std::vector<std::string>{on, on, on, off, off, off}));
  // The chip gone from the bus: the third write's failure is the result.
  hub_.inject_nack(1, 0x14);
  EXPECT_EQ(AVL6381_I2CBypassOn(1), AVL6381_EC_I2C_FAIL);
}

TEST_F(Avl6381Wire, ChipIdIsReadAtTheGivenAddress) {
  Probe(2)->respond({0x00, 0x00, 0x00, 0x0E});
  U32 id = 0;
  EXPECT_EQ(AVL6381_GetChipID(2, 0x15, &id), AVL6381_EC_OK);
  // The four bytes are taken high byte first, so 00 00 00 0E is 14.
  EXPECT_EQ(id, 14u);
  EXPECT_EQ(Probe(2)->transactions(), (std::vector<std::string>{AddrW(0x108004), "R 00 00 00 0E"}));
}

TEST_F(Avl6381Wire, PortsOutsideTheCardAreRefused) {
  U32 v = 0;
  // Ports run from 0 to 3, so 4 is the first one refused.
  EXPECT_EQ(AVL6381_GetLockStatus(&v, 4), AVL6381_EC_GENERAL_FAIL);
  EXPECT_EQ(AVL6381_I2CBypassOn(7), AVL6381_EC_GENERAL_FAIL);
  // Three address bytes and one data byte make a valid length, so the refusal below comes from the
  // port and not from the size check.
  const uint8_t b[4] = {0, 0, 0, 1};
  EXPECT_EQ(I2C_Write_6381(4, 0x15, b, 4), AVL6381_EC_GENERAL_FAIL);
  EXPECT_TRUE(hub_.log().empty());
}
