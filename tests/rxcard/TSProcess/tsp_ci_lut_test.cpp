// The CI output lookup table against the receiver FPGA model: golden register traces of the
// mapping and bypass writes, the live bank after the swap, ordering and counting, and the
// debug print read back from the model.
#include <cstdio>
#include <vector>

#include "TSProcess/tsp_ci_lut.h"
#include "fpga/rx_ci_lut.h"
#include "tsp_fixture.h"

namespace {

using namespace tsp_build;
namespace rx = zt_sim::rxfpga;

// One register write. The comparison lets EXPECT_EQ match whole traces in order, and the stream
// operator below prints a mismatch in hex.
struct W {
  uint32_t reg, value;
  bool operator==(const W& o) const { return reg == o.reg && value == o.value; }
};
std::ostream& operator<<(std::ostream& os, const W& w) {
  return os << std::hex << "{0x" << w.reg << ", 0x" << w.value << "}";
}

// Keeps the writes to registers 0x400 to 0x407 in the order they were made and drops reads and
// other registers. Tests clear the trace just before the call they check, so that earlier writes
// do not count.
std::vector<W> CiLutWrites() {
  std::vector<W> out;
  for (const hal::RegAccess& a : hal::sim_fpga().trace())
    if (a.write && a.reg >= 0x400 && a.reg <= 0x407) out.push_back({a.reg, a.value});
  return out;
}

// The golden writes, from the register list's word layouts.
void Word(std::vector<W>& w, U32 addr, U32 high, U32 low) {
  // Each table word costs six writes: address, high half, low half, then a 0, 1, 0 pulse on 0x401.
  // In a golden trace, word i thus has its high half at index 6 * i + 1 and its low half at 6 * i
  // + 2.
  w.insert(w.end(), {{0x402, addr}, {0x403, high}, {0x404, low}, {0x401, 0}, {0x401, 1}, {0x401, 0}});
}
// The same kind of pulse on 0x400, expected once, after the last word of a table.
void Swap(std::vector<W>& w) { w.insert(w.end(), {{0x400, 0}, {0x400, 1}, {0x400, 0}}); }

struct Map {
  U32 num, slot, src_stream, src_pid, dest_stream, dest_pid;
};
std::vector<W> MappingTable(const std::vector<Map>& entries) {
  std::vector<W> w;
  // All 2048 words are expected on every update, with zeros after the last entry, so that nothing
  // from an earlier table stays behind.
  for (U32 i = 0; i < 2048; ++i) {
    if (i < entries.size()) {
      const Map& m = entries[i];
      // Bit 28 marks a used entry. The source PID is split across the halves: its upper bits end
      // the high word and its low 9 bits start the low word. For source PID 0x300 to stream 250,
      // PID 0x300, the high word ends in 1 and the low word is 0x801F4300.
      Word(w, 0x800 | i, 1u << 28 | m.num << 20 | m.slot << 14 | m.src_stream << 4 | m.src_pid >> 9,
           (m.src_pid & 0x1FF) << 23 | m.dest_stream << 13 | m.dest_pid);
    } else {
      Word(w, 0x800 | i, 0, 0);
    }
  }
  Swap(w);
  return w;
}

class CiLutTest : public TspTest {
 protected:
  // The CAM's output TS, made empty on first use.
  U16 OutTS(U16 cam) {
    U16 out = 0;
    if (TSP_GetOutputTSIndex(cam, db(), &out) != ZT_SUCCESS) {
      EXPECT_EQ(TSP_ConstructNullOutputTS(cam, db(), &out), ZT_SUCCESS);
    }
    return out;
  }
};

// The input TS is on channel 1, which the table shows as source stream 0xFD; CAM 0 appears as
// destination stream 250. Only the video is remapped, from 0x100 to 0x200.
TEST_F(CiLutTest, OneProgrammeGoldenTrace) {
  const U16 ts = AddTS(db(), 1);
  const U16 prog = AddProg(db(), ts, 0x10);
  const U16 video = AddES(db(), prog, 0x100, 0x1B);
  const U16 audio = AddES(db(), prog, 0x101, 0x0F);
  const U16 ecm = AddPSECM(db(), prog, 0x1F0);
  SetPCR(db(), prog, 0x100);
  const U16 out = OutTS(0);
  const U16 op = AddOutProg(db(), out, prog, 0x10);
  const U16 ov = AddOutPID(db(), video, out, OutChain::kProgES, op, 0x200);
  AddOutPID(db(), audio, out, OutChain::kProgES, op, 0x101);
  AddOutPID(db(), ecm, out, OutChain::kProgPSECM, op, 0x1F0);
  // The PCR shares the video's output record, so three entries are expected, not four.
  db()->pOutputProgram[op].u16PCRIndex = ov;  // the PCR is the video PID

  hal::sim_fpga().clear_trace();
  ASSERT_EQ(TSP_SetCIOutputLUT(db()), ZT_SUCCESS);
  const std::vector<W> want =
      MappingTable({{0, kOwnSlot, 0xFD, 0x100, 250, 0x200}, {0, kOwnSlot, 0xFD, 0x101, 250, 0x101},
                    {0, kOwnSlot, 0xFD, 0x1F0, 250, 0x1F0}});
  EXPECT_EQ(CiLutWrites(), want);
  // Checks the expected table itself against a word written out by hand, 0x801F4200, so that a
  // slip in MappingTable cannot go unnoticed.
  EXPECT_EQ(want[2].value, 0x100u << 23 | 250u << 13 | 0x200u);  // the video entry's DATA_L
  EXPECT_EQ(rx::ci_output_lut().mappings(),
            (std::vector<rx::CiLutMapping>{{0, kOwnSlot, 0xFD, 0x100, 250, 0x200},
                                           {0, kOwnSlot, 0xFD, 0x101, 250, 0x101},
                                           {0, kOwnSlot, 0xFD, 0x1F0, 250, 0x1F0}}));
  EXPECT_EQ(rx::ci_output_lut().swaps(), 1u);
  EXPECT_EQ(rx::ci_output_lut().partial_swaps(), 0u);

  // The debug print reads the live bank back, then the bypass region.
  TSP_BypassAllTS2CIOutput();
  // Drops what was logged so far; the comparison below allows no extra matching line.
  hal::clear_syslog_capture();
  TSP_DebugPrintCIOutputLUTInfo();
  std::vector<std::string> lines;
  for (const auto& e : hal::syslog_capture())
    for (const char* head : {"Addr[", "Start print CI", "End print CI"})
      if (e.text.find(head) != std::string::npos) lines.push_back(e.text.substr(e.text.find(head)));
  std::vector<std::string> expect = {"Start print CI output LUT info:\r\n"};
  char buf[64];
  // Only the three used entries are expected in the print, not the zero words after them.
  for (U32 i = 0; i < 3; ++i) {
    std::snprintf(buf, sizeof buf, "Addr[%08X],Data[%08X %08X]\r\n", 0x800 | i, want[6 * i + 1].value,
                  want[6 * i + 2].value);
    expect.push_back(buf);
  }
  expect.push_back("Start print CI output bypass LUT info:\r\n");
  for (U32 ch = 0; ch < 4; ++ch) {
    std::snprintf(buf, sizeof buf, "Addr[%08X],Data[%08X %08X]\r\n", ch, 4u,
                  U32{kOwnSlot} << 20 | (0xFC + ch) << 10 | (0xFC + ch));
    expect.push_back(buf);
  }
  expect.push_back("End print CI output bypass LUT info:\r\n");
  EXPECT_EQ(lines, expect);
}

TEST_F(CiLutTest, OnePidToBothCamsAndStableOrder) {
  const U16 ts = AddTS(db(), 0);
  const U16 prog = AddProg(db(), ts, 0x20);
  // PID 0x300 is added ahead of 0x100 on purpose: chain order then differs from PID order, and the
  // test can tell collecting from sorting.
  const U16 late = AddES(db(), prog, 0x300, 0x0F);
  const U16 video = AddES(db(), prog, 0x100, 0x1B);
  const U16 emm = AddEMM(db(), ts, 0x80);
  db()->pInputProgram[prog].u16PCRPID = 0x1FFF;  // no PCR: no entry for it
  const U16 out0 = OutTS(0), out1 = OutTS(1);
  const U16 op0 = AddOutProg(db(), out0, prog, 0x20);
  AddOutPID(db(), late, out0, OutChain::kProgES, op0, 0x300);
  AddOutPID(db(), video, out0, OutChain::kProgES, op0, 0x100);
  AddOutPID(db(), emm, out0, OutChain::kTSEMM, out0, 0x80);
  const U16 op1 = AddOutProg(db(), out1, prog, 0x20);
  AddOutPID(db(), video, out1, OutChain::kProgES, op1, 0x140);
  // AddOutProg gave the output programmes a PCR PID of their own, so it is set to 0x1FFF here as
  // well.
  db()->pOutputProgram[op0].u16PCRPID = db()->pOutputProgram[op1].u16PCRPID = 0x1FFF;

  OUTPUTLUTEntry e[MAX_OUTPUT_LUT_ENTRY_NUM] = {};
  U16 n = 0;
  ASSERT_EQ(TSP_GetCIOutputLUTEntry(db(), e, &n), ZT_SUCCESS);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(e[0].u16SrcPID, 0x300);  // collection order: CAM 0's ES, its EMM, then CAM 1
  EXPECT_EQ(e[2].u16SrcPID, 0x80);
  hal::sim_fpga().clear_trace();
  ASSERT_EQ(TSP_SetCIOutputLUT(db()), ZT_SUCCESS);
  // Now sorted by source PID. PID 0x100 goes to both CAMs, so both of its entries carry 1, the
  // number of further entries with the same source, while single ones carry 0. CAM 0 stays ahead
  // of CAM 1, as collected.
  EXPECT_EQ(CiLutWrites(), MappingTable({{0, kOwnSlot, 0xFC, 0x80, 250, 0x80},
                                         {1, kOwnSlot, 0xFC, 0x100, 250, 0x100},
                                         {1, kOwnSlot, 0xFC, 0x100, 251, 0x140},
                                         {0, kOwnSlot, 0xFC, 0x300, 250, 0x300}}));

  // Sorting keeps equal keys in their order; counting marks runs; bad input is refused.
  OUTPUTLUTEntry s[4] = {{0, 1, 0xFD, 5, 250, 1, 0}, {0, 1, 0xFC, 9, 251, 2, 0}, {0, 1, 0xFD, 5, 251, 3, 0},
                         {0, 0, 0xFF, 1, 250, 4, 0}};
  // The last entry comes first because its second value is 0, although its stream 0xFF is the
  // highest. Stream then outranks PID: 0xFC with PID 9 precedes 0xFD with PID 5. The two equal
  // keys keep destination PIDs 1 and 3 in that order.
  TSP_SortCIOutputLUTEntry(s, 4);
  TSP_SumTheSameCIOutputLUTEntry(s, 4);
  const U16 dest[4] = {4, 2, 1, 3};
  const U8 num[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s[i].u16DestPID, dest[i]) << i;
    EXPECT_EQ(s[i].u8Num, num[i]) << i;
  }
  // The array holds four entries, so a count above the maximum has to be refused before anything
  // is read; the unchanged first entry shows that no sort took place.
  TSP_SortCIOutputLUTEntry(s, MAX_OUTPUT_LUT_ENTRY_NUM + 1);
  EXPECT_EQ(s[0].u16DestPID, 4);
  EXPECT_FALSE(TSP_IsCIOutputLUTEntryAlreadyExist(nullptr, s, 1));
  // The entry is in the list, so false here can only come from the refused count.
  EXPECT_FALSE(TSP_IsCIOutputLUTEntryAlreadyExist(&s[0], s, MAX_OUTPUT_LUT_ENTRY_NUM + 1));
  EXPECT_TRUE(TSP_IsCIOutputLUTEntryAlreadyExist(&s[3], s, 4));
}

TEST_F(CiLutTest, BypassedCamsAndBypassRegion) {
  const U16 ts = AddTS(db(), 0);
  const U16 prog = AddProg(db(), ts, 0x30);
  const U16 video = AddES(db(), prog, 0x100, 0x1B);
  for (U16 cam = 0; cam < 2; ++cam) {
    const U16 out = OutTS(cam);
    const U16 op = AddOutProg(db(), out, prog, 0x30);
    AddOutPID(db(), video, out, OutChain::kProgES, op, 0x100);
    // With both CAMs bypassed no mapping entry is expected, yet the full table of zeros and its
    // swap are still written.
    db()->pOutputTS[out].u8BypassFlag = 1;
  }
  hal::sim_fpga().clear_trace();
  ASSERT_EQ(TSP_SetCIOutputLUT(db()), ZT_SUCCESS);
  EXPECT_EQ(CiLutWrites(), MappingTable({}));
  EXPECT_TRUE(rx::ci_output_lut().mappings().empty());
  EXPECT_EQ(rx::ci_output_lut().swaps(), 1u);

  // Four ports: stream ids 0xFC to 0xFF at addresses 0 to 3, zeros up to 255, then the swap.
  hal::sim_fpga().clear_trace();
  TSP_BypassAllTS2CIOutput();
  std::vector<W> want;
  // The region has 256 words at addresses 0 to 255, below the mapping entries, which start at
  // 0x800. Each port's stream id stands twice in the low word, at bit 10 and at bit 0; port 3
  // gives 0xFF in both places.
  for (U32 a = 0; a < 256; ++a)
    Word(want, a, a < 4 ? 4 : 0, a < 4 ? (U32{kOwnSlot} << 20 | (0xFC + a) << 10 | (0xFC + a)) : 0);
  Swap(want);
  EXPECT_EQ(CiLutWrites(), want);
  EXPECT_EQ(rx::ci_output_lut().bypass(3), (std::pair<uint32_t, uint32_t>{4, U32{kOwnSlot} << 20 | 0xFF << 10 | 0xFF}));
  EXPECT_EQ(rx::ci_output_lut().partial_swaps(), 0u);  // the mapping swaps came after full tables
}

TEST_F(CiLutTest, FailuresWriteNothing) {
  EXPECT_EQ(TSP_SetCIOutputLUT(nullptr), ZT_ERR_TSP_INPUT_PARAM);
  OUTPUTLUTEntry e[1];
  U16 n = 0;
  EXPECT_EQ(TSP_GetCIOutputLUTEntry(db(), nullptr, &n), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(TSP_GetCIOutputLUTEntry(db(), e, nullptr), ZT_ERR_TSP_INPUT_PARAM);
  // A programme list that cannot be read ends the collection before any register write.
  const U16 out = OutTS(0);
  db()->pOutputTS[out].u16ProgramNum = 1;
  // The TS claims one programme, but its index lies 5 past the end of the output programme table,
  // so the first step of the walk already fails.
  db()->pOutputTS[out].u16ProgramIndex = static_cast<U16>(db()->u32OutputProgramNumber + 5);
  hal::sim_fpga().clear_trace();
  EXPECT_NE(TSP_SetCIOutputLUT(db()), ZT_SUCCESS);
  // Not even the swap may appear, so the failed call leaves the table in use as it was.
  EXPECT_TRUE(CiLutWrites().empty());
  EXPECT_TRUE(Logged("TSP_GetOutputLUTEntry Error"));
}

}  // namespace
