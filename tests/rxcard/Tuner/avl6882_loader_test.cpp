// AVL6882 patch loader: condition evaluation, every command's traffic, the download sequence,
// untrusted image fields and the DMA budget, against the register fixture.
#include "avl6882_fixture.h"

namespace avl6882_test {
namespace {

// An operation word holds the binary operation in bits 0-7, the unary one in bits 8-15 and the
// addressing mode from bit 16. Without this bit the value is the index of a variable. kImm alone,
// with the low bytes 0, loads the value itself.
constexpr uint32_t kImm = 1u << 16;  // immediate addressing

class Avl6882Loader : public CardTest {
 protected:
  // The driver is handed a pointer and a length, so the image is kept in a member that lives as
  // long as the test. This runs the script alone, without the resets and checks of a full
  // download.
  AVL_ErrorCode Run(const std::vector<uint8_t>& image, U32 port = 0) {
    image_ = image;
    DVBTx_SetFwData6882(image_.data(), static_cast<U32>(image_.size()), port);
    return AVL_ParseFwPatch_v0(port, 0);
  }
  // Points into the driver's global state. The parser does not clear these variables at the start
  // of a run, so a test can preset them and has to clean up between runs.
  U32* Vars(U32 port = 0) { return gstChipInternalArray[port].variable_array; }
  std::vector<uint8_t> image_;
};

TEST_F(Avl6882Loader, ConditionOperations) {
  Attach(0);
  // c0 loaded immediately, then one entry (op, value), then the result stored in variable 2.
  // Variable 5 holds 6 for the variable-addressed cases.
  struct Case {
    uint32_t c0, binary, unary, mode, value, want;
  } cases[] = {
      {9, PATCH_OP_BINARY_LOAD, PATCH_OP_UNARY_NOP, 1, 4, 4},
      {9, PATCH_OP_BINARY_LOAD, PATCH_OP_UNARY_NOP, 0, 5, 6},
      {9, PATCH_OP_BINARY_LOAD, PATCH_OP_UNARY_LOGICAL_NEGATE, 1, 0, 1},
      {9, PATCH_OP_BINARY_LOAD, PATCH_OP_UNARY_LOGICAL_NEGATE, 0, 5, 0},
      {9, PATCH_OP_BINARY_LOAD, PATCH_OP_UNARY_BITWISE_NEGATE, 1, 0xFFFFFFF0, 0xF},
      {9, PATCH_OP_BINARY_LOAD, PATCH_OP_UNARY_BITWISE_AND, 1, 7, 7},
      {9, PATCH_OP_BINARY_LOAD, PATCH_OP_UNARY_BITWISE_OR, 3, 7, 7},  // any non-zero mode is immediate
      {9, PATCH_OP_BINARY_AND, PATCH_OP_UNARY_NOP, 1, 4, 1},
      {0, PATCH_OP_BINARY_AND, PATCH_OP_UNARY_NOP, 1, 4, 0},
      {9, PATCH_OP_BINARY_AND, PATCH_OP_UNARY_LOGICAL_NEGATE, 1, 4, 0},
      {0, PATCH_OP_BINARY_OR, PATCH_OP_UNARY_NOP, 1, 4, 1},
      {0, PATCH_OP_BINARY_OR, PATCH_OP_UNARY_NOP, 1, 0, 0},
      {0xC, PATCH_OP_BINARY_BITWISE_AND, PATCH_OP_UNARY_NOP, 1, 0xA, 0x8},
      {0xC, PATCH_OP_BINARY_BITWISE_AND, PATCH_OP_UNARY_NOP, 0, 5, 0x4},
      {0xC, PATCH_OP_BINARY_BITWISE_OR, PATCH_OP_UNARY_NOP, 1, 0x3, 0xF},
      {0xC, PATCH_OP_BINARY_BITWISE_OR, PATCH_OP_UNARY_BITWISE_NEGATE, 1, 0xFFFFFFFE, 0xD},
      {6, PATCH_OP_BINARY_EQUALS, PATCH_OP_UNARY_NOP, 0, 5, 1},
      {7, PATCH_OP_BINARY_EQUALS, PATCH_OP_UNARY_NOP, 1, 6, 0},
      {7, PATCH_OP_BINARY_NOT_EQUALS, PATCH_OP_UNARY_NOP, 1, 6, 1},
      {6, PATCH_OP_BINARY_NOT_EQUALS, PATCH_OP_UNARY_NOP, 0, 5, 0},
      {9, 8, PATCH_OP_UNARY_NOP, 1, 4, 9},  // unknown binary operation: no effect
  };
  for (const Case& c : cases) {
    // Values left by the case before would otherwise still be there.
    for (U32& v : gstChipInternalArray[0].variable_array) v = 0;
    Vars()[5] = 6;
    // No case expects 0xAAAA, so a result that was never stored shows up.
    Vars()[2] = 0xAAAA;
    // The unary operation works on the value before the binary one combines it with the condition:
    // in the row wanting 0xD, ~0xFFFFFFFE is 1, and 0xC | 1 is 0xD.
    const uint32_t op = c.binary | c.unary << 8 | c.mode << 16;
    // Three conditions run in order: load c0, apply the operation under test, store the result in
    // variable 2. The command then puts 1 in variable 3 if the condition is still non-zero, so one
    // run shows both the value and the decision.
    auto image = ImageBuilder()
                     .Cmd(PATCH_CMD_SET_COND_IMM, {1}, {1, 3},
                          {{kImm | PATCH_OP_BINARY_LOAD, c.c0}, {op, c.value}, {PATCH_OP_BINARY_STORE, 2}})
                     .Build();
    EXPECT_EQ(Run(image), AVL_EC_OK);
    EXPECT_EQ(Vars()[2], c.want) << c.binary << "/" << c.unary << "/" << c.mode;
    EXPECT_EQ(Vars()[3], c.want != 0 ? 1u : 0u) << "command runs only on a non-zero condition";
  }
}

TEST_F(Avl6882Loader, ConditionRegisterCarriesOverAndStoreIgnoresAddressing) {
  Attach(0);
  // The condition is 5 after the first command, and 5 && 3 makes it 1, so 7 is stored. The third
  // command saves that 1 in variable 6, then loads 0 and is skipped. The fourth has no conditions
  // and runs although the condition is still 0.
  auto image = ImageBuilder()
                   .Cmd(PATCH_CMD_SET_COND_IMM, {0}, {1, 1}, {{kImm, 5}})               // c = 5, runs
                   .Cmd(PATCH_CMD_SET_COND_IMM, {7}, {1, 2}, {{kImm | PATCH_OP_BINARY_AND, 3}})  // 5 && 3
                   .Cmd(PATCH_CMD_SET_COND_IMM, {8}, {1, 4}, {{kImm | PATCH_OP_BINARY_STORE, 6}, {kImm, 0}})
                   .Cmd(PATCH_CMD_SET_COND_IMM, {9}, {1, 5})  // C = 0 always runs
                   .Build();
  EXPECT_EQ(Run(image), AVL_EC_OK);
  EXPECT_EQ(Vars()[1], 0u);
  EXPECT_EQ(Vars()[2], 7u);
  EXPECT_EQ(Vars()[6], 1u);  // the condition stored, addressing ignored
  EXPECT_EQ(Vars()[4], 0u);  // skipped by N
  EXPECT_EQ(Vars()[5], 9u);
}

TEST_F(Avl6882Loader, EveryCommandOnTheWire) {
  Attach(0);
  // The CRC command has to come first in the script: the first decompress command later writes
  // 0x4000 over this same address.
  Regs(0).set32(0x000308, 0xC0FFEE);  // CRC the firmware leaves at args + 8
  Regs(0).set16(0x000B10, 0xBEEF);
  const std::vector<uint32_t> desc = {0x01020304, 0x05060708, 0x090A0B0C};
  // The first CRC operand is the expected value; it is compared and never sent. The second return
  // entry, 99, lies beyond the variables and still does no harm, since the run ends well. The load
  // takes two words from data word 1 on, so 0x11111111 stays behind.
  auto image = ImageBuilder(0x000300)
                   .Cmd(PATCH_CMD_VALIDATE_CRC, {0xC0FFEE, 0x2000, 0x40}, {2, 1, 99})
                   .Cmd(PATCH_CMD_PING, {}, {1, 2})
                   .Cmd(PATCH_CMD_LD_TO_DEVICE, {2, 0x002000, 1})
                   .Cmd(PATCH_CMD_DMA, {0x003000, 1, desc[0], desc[1], desc[2]})
                   .Cmd(PATCH_CMD_DECOMPRESS, {0, 0x2000, 0x4000, 0x5000, 0x100})
                   .Cmd(PATCH_CMD_DECOMPRESS, {3, 0x2000, 0x4000})
                   .Cmd(PATCH_CMD_ASSERT_CPU_RESET, {})
                   .Cmd(PATCH_CMD_LD_TO_DEVICE_IMM, {2, 0x000B00, 0x1234})
                   .Cmd(PATCH_CMD_RD_FROM_DEVICE, {2, 0x000B10}, {1, 3})
                   .Cmd(PATCH_CMD_DMA_HW, {0x003100, 1, desc[0], desc[1], desc[2]})
                   .Cmd(PATCH_CMD_RELEASE_CPU_RESET, {})
                   .Cmd(PATCH_CMD_SET_COND_IMM, {42}, {1, 4})
                   .Data({0x11111111, 0x22222222, 0x33333333})
                   .Build();
  EXPECT_EQ(Run(image), AVL_EC_OK);
  // Mailbox commands with arguments write the argument address to 0x000258 and the arguments
  // themselves before the 16-bit command word, so the firmware never starts on half a set. The
  // decompress command sends four arguments after the type for type 0 and two for type 3. The
  // hardware DMA starts through 0x110050 instead and needs no firmware, so it works here while the
  // processor is held in reset.
  const std::vector<std::string> want = {
      W(0x000258, 0x300), W(0x000300, 0x2000), W(0x000304, 0x40), W(0x000200, AVL_FW_CMD_CALC_CRC, 16),
      W(0x000200, AVL_FW_CMD_PING, 16),
      "W 00 20 00 22 22 22 22 33 33 33 33",
      "W 00 30 00 01 02 03 04 05 06 07 08 09 0A 0B 0C", W(0x000258, 0x3000), W(0x000200, AVL_FW_CMD_DMA, 16),
      W(0x000258, 0x300), W(0x000300, 0), W(0x000304, 0x2000), W(0x000308, 0x4000), W(0x00030C, 0x5000),
      W(0x000310, 0x100), W(0x000200, AVL_FW_CMD_DECOMPRESS, 16),
      W(0x000258, 0x300), W(0x000300, 3), W(0x000304, 0x2000), W(0x000308, 0x4000),
      W(0x000200, AVL_FW_CMD_DECOMPRESS, 16),
      W(0x110840, 1), W(0x000B00, 0x1234, 16),
      "W 00 31 00 01 02 03 04 05 06 07 08 09 0A 0B 0C", W(0x110050, 0x3100),
      W(0x110840, 0)};
  EXPECT_EQ(Chip(0).writes(), want);
  EXPECT_EQ(Vars()[1], 1u);  // CRC matched
  EXPECT_EQ(Vars()[2], 1u);  // ping answered
  EXPECT_EQ(Vars()[3], 0xBEEFu);
  EXPECT_EQ(Vars()[4], 42u);
  // Seen from the mailbox rather than the wire: the hardware DMA leaves no entry.
  EXPECT_EQ(Chip(0).commands(), (std::vector<uint16_t>{AVL_FW_CMD_CALC_CRC, AVL_FW_CMD_PING, AVL_FW_CMD_DMA,
                                                       AVL_FW_CMD_DECOMPRESS, AVL_FW_CMD_DECOMPRESS}));
}

TEST_F(Avl6882Loader, LargeBlocksGoOutIn64ByteTransactions) {
  Attach(0);
  std::vector<uint32_t> data(40);  // 160 bytes: 61 + 61 + 38
  // Each word repeats its own index, so a block sent twice or to the wrong place changes the bytes
  // read back.
  for (uint32_t i = 0; i < data.size(); ++i) data[i] = 0x01010101u * i;
  auto image = ImageBuilder().Cmd(PATCH_CMD_LD_TO_DEVICE, {40, 0x010000, 0}).Data(data).Build();
  // Kept to show that the loader leaves the caller's image unchanged, for instance that no
  // register address stays behind in front of a block.
  const auto copy = image;
  EXPECT_EQ(Run(image), AVL_EC_OK);
  auto w = Chip(0).writes();
  // A transaction of 64 bytes has 3 for the address and 61 for data. As 61 is no multiple of 4,
  // the second one starts inside word 15, at its second byte, and the addresses advance by bytes.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].substr(0, 10), AddrW(0x010000));
  EXPECT_EQ(w[1].substr(0, 10), AddrW(0x010000 + 61));
  EXPECT_EQ(w[2].substr(0, 10), AddrW(0x010000 + 122));
  EXPECT_EQ(Regs(0).get_bytes(0x010000, 160), std::vector<uint8_t>(copy.end() - 160, copy.end()));
  EXPECT_EQ(image_, copy);
}

TEST_F(Avl6882Loader, ImmediateOfOtherLengthAndEmptyHardwareDma) {
  Attach(0);
  // A length of 3 is neither 2 nor 4: the immediate write sends nothing and the read leaves its
  // variable alone. A hardware DMA with no descriptors still polls the status once and writes its
  // start register.
  auto image = ImageBuilder()
                   .Cmd(PATCH_CMD_LD_TO_DEVICE_IMM, {3, 0x000B00, 0x123456})
                   .Cmd(PATCH_CMD_RD_FROM_DEVICE, {3, 0x000B00}, {1, 7})
                   .Cmd(PATCH_CMD_DMA_HW, {0x003100, 0})
                   .Build();
  // A preset value, so that an unwanted store by the read can be told from no store.
  Vars()[7] = 0x77;
  EXPECT_EQ(Run(image), AVL_EC_OK);
  EXPECT_EQ(Chip(0).writes(), std::vector<std::string>{W(0x110050, 0x3100)});
  EXPECT_EQ(Vars()[7], 0x77u);
  EXPECT_EQ(Chip(0).dma_reads(), 1u);
}

TEST_F(Avl6882Loader, ExitEndsTheRunAndUnknownCommandsAreSkipped) {
  Attach(0);
  // Number 12 is no known command; the parser steps over it by its N without looking at the
  // operands. The first exit loads variable 8, which is 0, and so does not run. The second has no
  // conditions and ends the run with success before variable 3 is set.
  auto image = ImageBuilder()
                   .Cmd(12, {0xFFFFFFFF, 0xFFFFFFFF})
                   .Cmd(PATCH_CMD_SET_COND_IMM, {1}, {1, 1})
                   .Cmd(PATCH_CMD_EXIT, {}, {0}, {{PATCH_OP_BINARY_LOAD, PATCH_COND_EXIT_AFTER_LD}})  // variable 8 is 0
                   .Cmd(PATCH_CMD_SET_COND_IMM, {2}, {1, 2})
                   .Cmd(PATCH_CMD_EXIT, {})
                   .Cmd(PATCH_CMD_SET_COND_IMM, {3}, {1, 3})
                   .Build();
  EXPECT_EQ(Run(image), AVL_EC_OK);
  EXPECT_EQ(Vars()[1], 1u);
  EXPECT_EQ(Vars()[2], 2u);
  EXPECT_EQ(Vars()[3], 0u);
}

TEST_F(Avl6882Loader, DmaBudgetIsSharedAcrossTheRun) {
  Attach(0);
  // Each transfer polls for a ready status before it writes its start register, and all transfers
  // of a run draw on the same 21 polls. With 19 busy reads the first takes 20 polls and the second
  // the last one. With 20 the first uses up all 21 and starts, and the second fails without a
  // read. With 30 not even the first starts.
  auto image = ImageBuilder()
                   .Cmd(PATCH_CMD_DMA_HW, {0x003100, 0})
                   .Cmd(PATCH_CMD_DMA_HW, {0x003200, 0})
                   .Cmd(PATCH_CMD_SET_COND_IMM, {5}, {1, 1})
                   .Build();
  struct Case {
    unsigned busy;
    AVL_ErrorCode want;
    unsigned reads, starts;
  } cases[] = {{19, AVL_EC_OK, 21, 2}, {20, AVL_EC_GENERAL_FAIL, 21, 1}, {30, AVL_EC_GENERAL_FAIL, 21, 0}};
  for (const Case& c : cases) {
    // The fixture counts reads over its whole life, so the busy stretch is set from the present
    // count.
    Chip(0).set_dma_busy_reads(Chip(0).dma_reads() + c.busy);
    const unsigned before = Chip(0).dma_reads();
    Chip(0).clear();
    Vars()[1] = 0;
    EXPECT_EQ(Run(image), c.want) << c.busy;
    EXPECT_EQ(Chip(0).dma_reads() - before, c.reads) << c.busy;
    EXPECT_EQ(Chip(0).writes().size(), c.starts) << c.busy;
    EXPECT_EQ(Vars()[1], c.want == AVL_EC_OK ? 5u : 0u);
  }
}

// Counts and offsets in the image are checked before use; a failed check ends the run.
TEST_F(Avl6882Loader, UntrustedFieldsEndTheRun) {
  Attach(0);
  auto good = ImageBuilder().Cmd(PATCH_CMD_LD_TO_DEVICE, {1, 0x2000, 0}).Data({7}).Build();
  // Overwrites one big-endian word, given by its index. The image comes in by value, so `good`
  // stays intact for the next case.
  auto patch = [](std::vector<uint8_t> img, size_t word, uint32_t v) {
    for (int i = 0; i < 4; ++i) img[word * 4 + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return img;
  };
  // Layout of `good`: words 0-5 header, 6 reserved, 7 script_len, 8.. the command
  // (8 N, 9 C, 10 number, 11 L, 12 dest, 13 O, 14 R), 15 data.
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
  } cases[] = {
      {"reserved_len past the end", patch(good, 5, 0xFFFFFFF0)},
      {"script_len past the data section", patch(good, 7, 8)},
      {"data_section_offset past the end", patch(patch(good, 4, 0x1000), 7, 0x1000 - 8)},
      {"block length past the end", patch(good, 11, 2)},
      {"block offset past the end", patch(good, 13, 1)},
      {"block length wrapping", patch(good, 11, 0x40000000)},
      {"condition count past the script", patch(good, 9, 0x7FFFFFFF)},
      {"command past the script", patch(good, 8, 9)},
      {"truncated image", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
  };
  // The script of `good` runs from word 8 to the data at 15, so a length of 8 overlaps the data.
  // For the offset case the script length is raised too, 8 + 0x1000 - 8 = 0x1000, so those two
  // fields agree and just the end of the image can catch it. A block of 0x40000000 words is 0
  // bytes in 32-bit arithmetic, so a check on the byte count would pass it. Twenty bytes are
  // shorter than the six-word header.
  for (const Case& c : cases) {
    Chip(0).clear();
    // Tests for the failure bits, so other error bits may be set as well.
    EXPECT_EQ(Run(c.image) & AVL_EC_GENERAL_FAIL, AVL_EC_GENERAL_FAIL) << c.what;
    EXPECT_TRUE(Chip(0).writes().empty()) << c.what;
  }
  // A skipped command of length 0 would never advance.
  Chip(0).clear();
  // N is 0 and the one condition loads 0, so the command is skipped; stepping on by N would stay
  // on the same word for ever.
  auto stuck = ImageBuilder().Raw({0, 1, kImm, 0, 0, 0}).Build();
  EXPECT_EQ(Run(stuck), AVL_EC_GENERAL_FAIL);
  // Variable indexes of 32 and more, in a condition, a store and a return block.
  for (auto img : {ImageBuilder().Cmd(PATCH_CMD_SET_COND_IMM, {1}, {1, 0}, {{0, 32}}).Build(),
                   ImageBuilder().Cmd(PATCH_CMD_SET_COND_IMM, {1}, {1, 0}, {{PATCH_OP_BINARY_STORE, 40}}).Build(),
                   ImageBuilder().Cmd(PATCH_CMD_SET_COND_IMM, {1}, {1, 32}).Build()}) {
    // The last valid variable index is 31.
    EXPECT_EQ(Run(img), AVL_EC_GENERAL_FAIL);
  }
  // The failed runs leave nothing behind that stops a valid image.
  EXPECT_EQ(Run(good), AVL_EC_OK);
}

// Start-up download: the format nibble is checked before anything is written, the script
// version after the system reset and the PLLs.
TEST_F(Avl6882Loader, DownloadChecksFormatThenVersion) {
  Attach(0);
  auto builder = ImageBuilder().Cmd(PATCH_CMD_SET_COND_IMM, {1}, {1, 1});
  // The format is the high half of the top byte, so 0x20 carries 2 where 0x10 carries the accepted
  // 1.
  image_ = builder.Build(0x20, 1);
  DVBTx_SetFwData6882(image_.data(), static_cast<U32>(image_.size()), 0);
  EXPECT_EQ(IBase_Initialize6882(0), AVL_EC_GENERAL_FAIL);
  EXPECT_TRUE(Chip(0).writes().empty());

  image_ = builder.Build(0x10, 2);
  DVBTx_SetFwData6882(image_.data(), static_cast<U32>(image_.size()), 0);
  EXPECT_EQ(IBase_Initialize6882(0), AVL_EC_GENERAL_FAIL);
  auto w = Chip(0).writes();
  // The first two and the last two writes are checked; what lies between is left open. The system
  // reset is set first and released last, so even a refused version leaves it released, and
  // variable 1 shows that the script never ran.
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(w.front(), W(0x110010, 1));
  EXPECT_EQ(w[1], W(0x100048, 2));
  EXPECT_EQ(w[w.size() - 2], W(0x000144, 0));
  EXPECT_EQ(w.back(), W(0x110010, 0));
  EXPECT_EQ(Vars()[1], 0u);

  // An unknown family is turned away before the first write, unlike the version just above, which
  // fails after the reset.
  gstChipInternalArray[0].uiFamilyID = 0x12345678;
  Chip(0).clear();
  EXPECT_EQ(IBase_Initialize6882(0), AVL_EC_GENERAL_FAIL);
  EXPECT_TRUE(Chip(0).writes().empty());
}

}  // namespace
}  // namespace avl6882_test
