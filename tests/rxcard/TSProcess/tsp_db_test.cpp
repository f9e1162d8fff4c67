// TS parameter database: allocation, initialisers, PID classes, descriptor walks, stream
// selection on the receiver FPGA model, the scanner's models and clearing.
#include <vector>

#include "Driver/FPGA/reg.h"
#include "Tuner/tuner_type.h"
#include "board/Driver/FPGA/fpga_rx.h"
#include "fpga/rx_fpga.h"
#include "hal/regwin.h"
#include "services/Web/web_rx.h"
#include "tsp_fixture.h"

namespace {

using namespace tsp_build;

// Most tests build records with the fixture's Add helpers, call one TSP_ function and then read
// the raw arrays of db(), so they pin the stored layout as well as return codes. Capacities()
// flattens the ten array sizes into one vector, the five inputs before the five outputs, so a
// single comparison covers a whole allocation. The tuner type, the console capture and the FPGA
// model live outside the database. Tests that change the tuner type or turn on the capture put
// them back at their end.
std::vector<U32> Capacities(const TSInfo& p) {
  return {p.u32InputTSNumber,  p.u32InputProgramNumber,  p.u32InputPIDNumber,  p.u32InputTableNumber,
          p.u32InputDescriptorNumber, p.u32OutputTSNumber, p.u32OutputProgramNumber, p.u32OutputPIDNumber,
          p.u32OutputTableNumber, p.u32OutputDescriptorNumber};
}

TEST_F(TspTest, ZeroRequestsAllocateTheDefaultCapacities) {
  EXPECT_EQ(Capacities(*db()), (std::vector<U32>{8, 100, 600, 50, 50, 2, 50, 300, 1, 1}));
  EXPECT_EQ(TSP_GetStructVersion(), 0u);
}

// Re-allocating a populated, grown database leaves only new empty arrays; the old ones are
// released (LeakSanitizer checks this in the ASan build).
TEST_F(TspTest, ReallocationReplacesPopulatedArrays) {
  const U16 ts = AddTS(db(), 2);
  // The default is 100 programmes, so the array has to grow on the way to 120; the check below
  // sees it at 200.
  for (U16 s = 1; s <= 120; ++s) ASSERT_NE(AddProg(db(), ts, s), INDEX_INVALID_VALUE);
  EXPECT_EQ(db()->u32InputProgramNumber, 200u);
  TSInfoInitNum n{};
  // The other counts stay zero and so take their defaults: only the third capacity becomes 10, and
  // the programme array falls back from 200 to 100.
  n.u32PIDNumber = 10;
  ASSERT_EQ(TSP_InitTSInfo(db(), &n), ZT_SUCCESS);
  EXPECT_EQ(Capacities(*db()), (std::vector<U32>{8, 100, 10, 50, 50, 2, 50, 300, 1, 1}));
  for (U32 i = 0; i < db()->u32InputTSNumber; ++i) EXPECT_EQ(db()->pInputTS[i].u8ValidFlag, 0);
  for (U32 i = 0; i < db()->u32InputProgramNumber; ++i) EXPECT_EQ(db()->pInputProgram[i].u8ValidFlag, 0);
}

TEST_F(TspTest, AllocationArgumentsAndTheRecordLimit) {
  EXPECT_EQ(TSP_InitTSInfo(nullptr, nullptr), ZT_ERR_TSP_INPUT_PARAM);
  TSInfoInitNum n{};
  n.u32OutputPIDNumber = 65536;  // one past what a U16 index can name
  EXPECT_EQ(TSP_InitTSInfo(db(), &n), ZT_ERR_TSP_INPUT_PARAM);
  EXPECT_EQ(db()->u32InputTSNumber, 8u);  // the database in place is kept
  // The limit itself is accepted. 65535 records have indices 0 to 65534, which leaves 0xFFFF free
  // as the value of an unset index.
  n.u32OutputPIDNumber = 65535;
  EXPECT_EQ(TSP_InitTSInfo(db(), &n), ZT_SUCCESS);
  EXPECT_EQ(db()->u32OutputPIDNumber, 65535u);
}

TEST_F(TspTest, InputInitialisersFillTheListedFields) {
  // A channel other than 0, so that a channel field left at zero cannot pass the checks.
  const U16 ts = AddTS(db(), 3);
  const Input_TSStream& t = db()->pInputTS[ts];
  EXPECT_EQ(t.u8ValidFlag, 1);
  EXPECT_EQ(t.u16ChannelID, 3);
  EXPECT_EQ(t.u16Index, ts);
  // Unset links hold 0xFFFF because 0 is a usable index; a count such as u16ProgramNum starts at
  // 0.
  EXPECT_EQ(t.u16ProgramIndex, 0xFFFF);
  EXPECT_EQ(t.u16NITIndex, 0xFFFF);
  EXPECT_EQ(t.u16BackupTSIndex, 0xFFFF);
  EXPECT_EQ(t.u16ProgramNum, 0);
  EXPECT_EQ(t.aru8DestSlot[3], 0xFF);
  EXPECT_EQ(t.u8SlotID, kOwnSlot);
  const U16 prog = AddProg(db(), ts, 7);
  const U16 es = AddES(db(), prog, 0x101, 0x02);
  // The ECM hangs below the elementary stream. Its record must name the whole chain: the stream in
  // u16PIDIndex, then the programme and the TS above it, with channel and slot taken from there.
  const U16 ecm = AddESECM(db(), es, 0x103);
  const Input_TSPID& e = db()->pInputPID[ecm];
  EXPECT_EQ(e.u8PIDType, PID_TYPE_ES_ECMPID);
  EXPECT_EQ(e.u16TSIndex, ts);
  EXPECT_EQ(e.u16ProgramIndex, prog);
  EXPECT_EQ(e.u16PIDIndex, es);
  EXPECT_EQ(e.u16ChannelID, 3);
  EXPECT_EQ(e.u8SlotID, kOwnSlot);
  EXPECT_EQ(e.u16NextIndex, 0xFFFF);
  EXPECT_EQ(db()->pInputProgram[prog].u8CAMIndex, 0xFF);

  // PMT PIDs are not stored, and a source outside its array is refused: the record stays free.
  struct Case {
    U8 type;
    // What src indexes depends on the type: a programme for ESPID, a TS for EMMPID, a PID for
    // ES_ECMPID. With the default capacities 100, 8 and 600 are the first indices outside. The
    // first two cases have a good source, so only their type can be refused.
    U16 src;
  } bad[] = {{PID_TYPE_PMTPID, prog}, {PID_TYPE_UNKNOWN, prog}, {PID_TYPE_ESPID, 100}, {PID_TYPE_EMMPID, 8},
             {PID_TYPE_ES_ECMPID, 600}};
  for (const Case& c : bad) {
    // Without this a message left by the previous case would satisfy the Logged() check.
    hal::clear_syslog_capture();
    TSP_InitInputPID(c.type, c.src, 50, db());
    const std::vector<U8> zero(sizeof(Input_TSPID), 0);
    EXPECT_EQ(memcmp(&db()->pInputPID[50], zero.data(), zero.size()), 0) << int(c.type);
    EXPECT_TRUE(Logged("Input Error:u8PIDType[")) << int(c.type);
  }
}

struct DescCase {
  const char* name;
  // Raw bytes of tag, length and payload, repeated; some cases break off or lie about the length
  // on purpose.
  std::vector<U8> loop;
  bool ac3, dra;
};

// The loops live in exactly sized heap blocks, so a read past the end shows under ASan.
TEST_F(TspTest, DescriptorWalks) {
  // The walk puts up with three empty descriptors and stops at the fourth before looking at its
  // tag. So 0x6A with length 1 after three empty ones is found, while 0x6A with length 0 in the
  // same place is not, although it is found when it comes first.
  const DescCase cases[] = {
      {"AC-3 of length 0", {0x6A, 0x00}, true, false},
      {"enhanced AC-3 after another", {0x0A, 0x04, 'e', 'n', 'g', 0, 0x7A, 0x01, 0x00}, true, false},
      {"DRA", {0xA0, 0x02, 0x01, 0x02}, false, true},
      {"three empty descriptors first", {0x0A, 0, 0x0A, 0, 0x0A, 0, 0x6A, 1, 0}, true, false},
      {"an empty AC-3 as the fourth empty one", {0x0A, 0, 0x0A, 0, 0x0A, 0, 0x6A, 0}, false, false},
      {"four empty descriptors hide it", {0x0A, 0, 0x0A, 0, 0x0A, 0, 0x0A, 0, 0x6A, 0}, false, false},
      {"tag in the last byte, no length byte", {0x0A, 0x01, 0x00, 0x6A}, false, false},
      {"length running past the loop", {0x0A, 0xF0, 0x6A, 0x00}, false, false},
      {"neither", {0x52, 0x01, 0x07}, false, false},
  };
  for (const DescCase& c : cases) {
    std::vector<U8> heap(c.loop);
    heap.shrink_to_fit();
    EXPECT_EQ(TSP_CheckAC3Desc(heap.data(), static_cast<U16>(heap.size())), c.ac3 ? TRUE : FALSE) << c.name;
    EXPECT_EQ(TSP_CheckDRADesc(heap.data(), static_cast<U16>(heap.size())), c.dra ? TRUE : FALSE) << c.name;
  }
  hal::set_console_capture(true);
  hal::clear_console_capture();
  const U8 one = 0x6A;
  EXPECT_FALSE(TSP_CheckAC3Desc(nullptr, 2));
  EXPECT_FALSE(TSP_CheckDRADesc(&one, 0));
  // Null data and a zero length are both refused; the two messages follow each other in call order
  // with no separator.
  EXPECT_EQ(hal::console_capture(), "[CheckAC3Desc]WRONG ARGUMENT![TSP_CheckDRADesc]WRONG ARGUMENT!");
  hal::set_console_capture(false);
}

TEST_F(TspTest, PIDClassesByStreamType) {
  const U16 ts = AddTS(db(), 0);
  const U16 prog = AddProg(db(), ts, 1);
  struct Case {
    U8 stream_type;
    std::vector<U8> es_info;
    U16 stored_len;  // 0: the info's size
    U8 expected;
  } cases[] = {
      {0x1B, {}, 0, VIDEO_PID},
      {0x80, {}, 0, VIDEO_PID},
      {0x0F, {}, 0, AUDIO_PID},
      {0xA1, {}, 0, AUDIO_PID},
      {0x05, {}, 0, PRIVATE_DATA_PID},
      {0x06, {0x6A, 0x00}, 0, AUDIO_PID},
      {0x06, {0x0A, 0x04, 'e', 'n', 'g', 0, 0xA0, 0x00}, 0, AUDIO_PID},
      {0x06, {0x59, 0x00}, 0, PRIVATE_DATA_PID},
      {0x06, {}, 0, PRIVATE_DATA_PID},
      // A stored length beyond the 188 bytes is read as 188.
      {0x06, {0x59, 0x00}, 0xFFFF, PRIVATE_DATA_PID},
  };
  for (const auto& c : cases) {
    const U16 pid = AddES(db(), prog, 0x200, c.stream_type);
    Input_TSPID& r = db()->pInputPID[pid];
    if (!c.es_info.empty()) memcpy(r.aru8ESInfo, c.es_info.data(), c.es_info.size());
    // The length is set after the bytes, and may differ from them: 0xFFFF stands in the record as
    // it is, and the bound has to come from TSP_GetPIDType.
    r.u16ESInfoLength = c.stored_len ? c.stored_len : static_cast<U16>(c.es_info.size());
    if (c.stored_len == 0xFFFF) {
      // 61 descriptors of 3 bytes, one of 4, and an AC-3 tag in the last byte without its
      // length byte: only a walk past the 188 bytes would take it for a descriptor.
      for (U32 i = 0; i < 183; i += 3) r.aru8ESInfo[i] = 0x59, r.aru8ESInfo[i + 1] = 1;
      r.aru8ESInfo[183] = 0x59;
      r.aru8ESInfo[184] = 2;
      r.aru8ESInfo[187] = 0x6A;
    }
    EXPECT_EQ(TSP_GetPIDType(pid, db()), c.expected) << std::hex << int(c.stream_type);
  }
  // 600 is the first index past the default PID array; a bad index or a null database yields the
  // private data class, not an error code.
  EXPECT_EQ(TSP_GetPIDType(600, db()), PRIVATE_DATA_PID);
  EXPECT_EQ(TSP_GetPIDType(0, nullptr), PRIVATE_DATA_PID);
  EXPECT_TRUE(Logged("Input Error:pstParamTS["));
}

TEST_F(TspTest, StreamSelectionWritesAndWaitsOnlyForAnotherStream) {
  namespace rx = zt_sim::rxfpga;
  rx::rx_fpga().power_on();
  FPGA_REG_Map();
  struct Case {
    TUNER_TYPE_enum tuner;
    U16 channel;
    U32 stream;
    bool write;
  } cases[] = {{TUNER_S2_CI, 1, 0xFD, true}, {TUNER_S2_CI, 1, 0xFD, false}, {TUNER_S2_FTA, 1, 0xF9, true},
               {TUNER_S2_FTA, 7, 0xFF, true}, {TUNER_C, 3, 0xFF, false}};
  // The order of the cases matters, since each finds the stream ID the one before left in the
  // register. The second repeats 0xFD, and the last asks for 0xFF just after the FTA case wrote
  // it, so neither writes.
  for (const Case& c : cases) {
    Tuner_SetTunerTypeForTest(c.tuner);
    // The channel is added to a base: 0xFC + 1 = 0xFD for S2 CI and 0xFC + 3 = 0xFF for C, but
    // 0xF8 + 1 = 0xF9 and 0xF8 + 7 = 0xFF for S2 FTA.
    EXPECT_EQ(TSP_InputChannel2StreamID(c.channel), c.stream);
    // Cleared for each case, so that the loop over the trace below sees only this call's register
    // writes.
    hal::sim_fpga().clear_trace();
    const uint64_t t0 = clock_.now_us();
    TSP_SetStreamIDBeforeGetPIDBitrate(c.channel);
    bool wrote = false;
    for (const auto& a : hal::sim_fpga().trace()) wrote = wrote || (a.write && a.reg == STR_MMNT_RSID);
    EXPECT_EQ(wrote, c.write) << c.stream;
    EXPECT_EQ(hal::sim_fpga().peek(STR_MMNT_RSID) & 0xFFFF, c.stream);
    // Microseconds: a changed stream must cost at least two seconds, an unchanged one less than
    // one.
    const uint64_t waited = clock_.now_us() - t0;
    if (c.write)
      EXPECT_GE(waited, 2'000'000u);
    else
      EXPECT_LT(waited, 1'000'000u);
  }
  Tuner_SetTunerTypeForTest(TUENR_TYPE_UNKNOW);
}

TEST_F(TspTest, TemporaryModelsAndWhichClearEmptiesTheSITable) {
  ASSERT_EQ(TSP_InitTempTSInfo(), ZT_SUCCESS);
  for (U8 i = 0; i < TSP_TEMP_TS_INFO_NUM; ++i)
    EXPECT_EQ(Capacities(*TSP_GetTempTSInfo(i)), (std::vector<U32>{1, 40, 400, 20, 20, 2, 50, 300, 1, 1}));
  EXPECT_EQ(TSP_GetTempTSInfo(4), nullptr);

  TSInfo* temp = TSP_GetTempTSInfo(2);
  AddTS(temp, 0);
  TSP_ClearTSInfo(temp);
  EXPECT_EQ(temp->pInputTS[0].u8ValidFlag, 0);
  SSD_SetSendInterval(0);  // a mark that only a reset of the SI table takes away
  SSD_GetSIPacketParamHandle()->aru16OutTSSIInfo[0] = 7;
  EXPECT_EQ(SSD_GetSendInterval(), 0u);  // a temporary database leaves the SI table alone

  const U16 ts = AddTS(db(), 1);
  U16 out = 0;
  ASSERT_EQ(TSP_ConstructNullOutputTS(0, db(), &out), ZT_SUCCESS);
  AddProg(db(), ts, 9);
  TSP_ClearTSInfo(db());
  EXPECT_EQ(db()->pInputTS[ts].u8ValidFlag, 0);
  EXPECT_EQ(db()->pOutputTS[out].u8ValidFlag, 0);
  // Clearing empties the records but leaves the array at its 100 entries.
  EXPECT_EQ(db()->u32InputProgramNumber, 100u);
  // The main database's clear resets the SI table too.
  EXPECT_EQ(SSD_GetSendInterval(), 1u);
  // The mark 7 is gone; 0xFFFF means that this output stream has no SI entries.
  EXPECT_EQ(SSD_GetSIPacketParamHandle()->aru16OutTSSIInfo[0], 0xFFFFu);
}

TEST_F(TspTest, OutputFillersCopyWithStoredLengthsBounded) {
  Web_SetOwnChannelCounts(8, 4);  // two channels per port
  Tuner_SetTunerTypeForTest(TUNER_S2_CI);
  const U16 ts = AddTS(db(), 5);
  const U16 prog = AddProg(db(), ts, 0x1234, 0x300);
  Input_TSProgram& in = db()->pInputProgram[prog];
  in.u16PCRPID = 0x301;
  in.u8CAMIndex = 1;
  in.u8ServiceNameLen = 200;  // damaged: more than the 32 bytes
  // One more than the 188 bytes the field holds, so it must come out as 188; the SDT length of 10
  // is within bounds and passes unchanged.
  in.u16ProgramInfoLength = 189;
  in.u16SDTInfoLength = 10;
  memset(in.aru8ServiceName, 'n', sizeof in.aru8ServiceName);
  Output_TSProgram op{};
  TSP_InitOutputProg(&op, &in);
  EXPECT_EQ(op.u16ProgramID, prog);
  EXPECT_EQ(op.u16OldServiceID, 0x1234);
  EXPECT_EQ(op.u16OldPMTPID, 0x300);
  EXPECT_EQ(op.u16OldPCRPID, 0x301);
  EXPECT_EQ(op.u8CIFlag, 1);
  EXPECT_EQ(op.u8SourceSlotID, kOwnSlot);
  // Channel 5 with two channels per port: 5 / 2 gives port 2, and the remainder 1 is the web
  // channel.
  EXPECT_EQ(op.u8SrcPort, 2);
  EXPECT_EQ(op.u16WebChannel, 1);
  EXPECT_EQ(op.u8ServiceNameLen, 32);
  EXPECT_EQ(op.u16ProgramInfoLength, 188);
  EXPECT_EQ(op.u16SDTInfoLength, 10);
  EXPECT_EQ(op.aru8ServiceName[31], 'n');
  in.u8CAMIndex = 0xFF;
  // op is filled a second time without being zeroed, so the CI flag of 1 from the first call must
  // be overwritten, not just left unset.
  TSP_InitOutputProg(&op, &in);
  EXPECT_EQ(op.u8CIFlag, 0);

  const U16 es = AddES(db(), prog, 0x302, 0x06);
  Input_TSPID& pin = db()->pInputPID[es];
  // Differs from the input PID 0x302 to show where each goes: the new PID lands in u16SrcCIPID
  // only, while u16OldPID and u16PID both keep 0x302.
  pin.u16NewPID = 0x402;
  pin.u16CASID = 0x0B00;
  pin.u16ESInfoLength = 0xFFFF;
  Output_TSPID opid{};
  TSP_InitOutputPID(&opid, &pin);
  EXPECT_EQ(opid.u16OldPID, 0x302);
  EXPECT_EQ(opid.u16PID, 0x302);
  EXPECT_EQ(opid.u16SrcCIPID, 0x402);
  // 0xFC + 5 is 0x101, which no longer fits a byte; a narrower field or cast would give 1.
  EXPECT_EQ(opid.u16SrcStreamID, 0xFC + 5);
  EXPECT_EQ(opid.u16ProgramID, prog);
  EXPECT_EQ(opid.u16ESInfoLength, 188);
  EXPECT_EQ(opid.u8PIDType, PID_TYPE_ESPID);
  EXPECT_EQ(opid.u8StreamType, 0x06);

  TSTable t{};
  const U16 nit = AddNIT(db(), ts, 0);
  TSP_InitOutputTable(&t, &db()->pInputTable[nit]);
  // Compares every byte, so the filler has to carry over the whole table record.
  EXPECT_EQ(memcmp(&t, &db()->pInputTable[nit], sizeof t), 0);
  Tuner_SetTunerTypeForTest(TUENR_TYPE_UNKNOW);
}

}  // namespace
