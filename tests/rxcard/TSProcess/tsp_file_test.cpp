// ts.config: the default file against an independent reader (python3 struct and crcmod), the
// round trip, and a table of damaged and odd files.
#include <cstring>
#include <string>
#include <vector>

#include "Common/tools.h"
#include "sandbox.h"
#include "tsp_fixture.h"

namespace {

using namespace tsp_build;

const char kScript[] = ZT_SOURCE_DIR "/tests/rxcard/TSProcess/ts_config_check.py";

std::vector<U8> FileBytes() {
  const std::string s = zt_test::read_file(FILE_NAME_TS_CONFIG);
  return std::vector<U8>(s.begin(), s.end());
}

void WriteBytes(const std::vector<U8>& b) {
  zt_test::write_file(FILE_NAME_TS_CONFIG, std::string(b.begin(), b.end()));
}

void SetU32(std::vector<U8>& b, size_t off, U32 v) { memcpy(b.data() + off, &v, 4); }

void Recrc(std::vector<U8>& b) {
  const U32 crc = Common_CRCCalculate(b.data(), static_cast<U32>(b.size() - 4), 0);
  for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<U8>(crc >> (24 - 8 * i));
}

std::string Check() {
  std::string out;
  EXPECT_TRUE(zt_test::run_program({"/usr/bin/python3", kScript, hal::path(FILE_NAME_TS_CONFIG)}, out)) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A database with one input TS on channel 5 (two programmes) and the output TS of CAM 1.
void Populate() {
  TSInfo* const p = TSP_GetTSParamHandle();
  const U16 ts = AddTS(p, 5);
  AddFullProg(p, ts, 0x21);
  AddFullProg(p, ts, 0x22);
  AddNIT(p, ts, 0);
  U16 out = 0;
  ASSERT_EQ(TSP_ConstructNullOutputTS(1, p, &out), ZT_SUCCESS);
}

size_t CountLogged(const std::string& text) {
  size_t n = 0;
  for (const auto& e : hal::syslog_capture()) n += e.text.find(text) != std::string::npos;
  return n;
}

TEST_F(TspTest, DefaultFileReadByAnIndependentReader) {
  ASSERT_EQ(TSP_StoreTSConfiguration(), ZT_SUCCESS);
  EXPECT_EQ(FileBytes().size(), 683972u);
  EXPECT_EQ(Check(),
            "{\"cams\": [], \"counts\": [8, 100, 600, 50, 50, 2, 50, 300, 1, 1], \"crc\": 0, \"end\": 683972, "
            "\"service_ids\": [], \"size\": 683972, \"ts_channels\": [], \"valid\": {\"in_desc\": [], "
            "\"in_pid\": [], \"in_prog\": [], \"in_table\": [], \"in_ts\": [], \"out_desc\": [], \"out_pid\": [], "
            "\"out_prog\": [], \"out_table\": [], \"out_ts\": []}, \"version\": 0}");
  Populate();
  ASSERT_EQ(TSP_StoreTSConfiguration(), ZT_SUCCESS);
  const std::string populated = Check();
  EXPECT_NE(populated.find("\"crc\": 0,"), std::string::npos);
  EXPECT_NE(populated.find("\"ts_channels\": [5]"), std::string::npos) << populated;
  EXPECT_NE(populated.find("\"service_ids\": [33, 34]"), std::string::npos) << populated;
  EXPECT_NE(populated.find("\"cams\": [1]"), std::string::npos) << populated;
  EXPECT_NE(populated.find("\"in_pid\": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"), std::string::npos) << populated;
}

TEST_F(TspTest, RestoreThenStoreGivesTheSameBytes) {
  Populate();
  IndexInfoList l;
  for (U32 i = 10; i < 600; ++i) db()->pInputPID[i].u8ValidFlag = 1;
  ASSERT_EQ(TSP_GetUnusedInputPIDIndexList(&l, db(), 1), ZT_SUCCESS);  // grown to 1100 PIDs
  ASSERT_EQ(TSP_StoreTSConfiguration(), ZT_SUCCESS);
  const std::vector<U8> stored = FileBytes();
  TSP_FreeTSInfo(db());
  ASSERT_EQ(TSP_RestoreTSConfiguration(), ZT_SUCCESS);
  EXPECT_EQ(db()->u32InputPIDNumber, 1100u);
  EXPECT_EQ(FileBytes(), stored);
  ASSERT_EQ(TSP_StoreTSConfiguration(), ZT_SUCCESS);
  EXPECT_EQ(FileBytes(), stored);
  U16 ts = 0;
  EXPECT_EQ(TSP_GetInputTSIndex(5, db(), &ts), ZT_SUCCESS);
  EXPECT_EQ(TSP_GetInTSProgIndexList(ts, db(), &l), ZT_SUCCESS);
  EXPECT_EQ(l.u16IndexListNum, 2);
}

TEST_F(TspTest, RestoreTableOfFiles) {
  Populate();
  ASSERT_EQ(TSP_StoreTSConfiguration(), ZT_SUCCESS);
  const std::vector<U8> good = FileBytes();
  ASSERT_EQ(good.size(), 683972u);

  struct Case {
    const char* name;
    bool present;
    std::vector<U8> (*make)(std::vector<U8>);
    bool restored;      // the records of the file came back
    size_t crc_errors;  // "CRC error" lines
  } cases[] = {
      {"missing", false, nullptr, false, 0},
      {"under 256 bytes", true, [](std::vector<U8> b) { b.resize(100); return b; }, false, 2},
      {"last four bytes changed", true, [](std::vector<U8> b) { b[b.size() - 1] ^= 0x5A; b[b.size() - 4] ^= 1;
                                                              return b; }, false, 2},
      {"longer than its header", true, [](std::vector<U8> b) { b.resize(b.size() + 5000, 0xEE); return b; }, true, 0},
      // 708 x (8 + 2^30) wraps to 708 x 8 in 32 bits: a wrapping total would pass the CRC.
      {"total past 32 bits", true, [](std::vector<U8> b) { SetU32(b, 4, 8u + (1u << 30)); Recrc(b); return b; },
       false, 0},
      {"count above 65535", true,
       [](std::vector<U8> b) {
         // 65536 output PIDs, the file lengthened to match and its CRC good.
         SetU32(b, 24, 65536);
         b.insert(b.end() - 4, static_cast<size_t>(65536 - 300) * sizeof(Output_TSPID), 0);
         Recrc(b);
         return b;
       },
       false, 0},
  };
  for (const Case& c : cases) {
    TSP_FreeTSInfo(db());
    std::filesystem::remove(hal::path(FILE_NAME_TS_CONFIG));
    if (c.present) WriteBytes(c.make(good));
    hal::clear_syslog_capture();
    EXPECT_EQ(TSP_RestoreTSConfiguration(), ZT_SUCCESS) << c.name;
    EXPECT_EQ(CountLogged("CRC error,u8TryTimes["), c.crc_errors) << c.name;
    U16 ts = 0;
    EXPECT_EQ(TSP_GetInputTSIndex(5, db(), &ts) == ZT_SUCCESS, c.restored) << c.name;
    const std::vector<U8> now = FileBytes();
    if (c.restored) {
      EXPECT_EQ(now, good) << c.name;  // written back at the right length
    } else {
      EXPECT_EQ(now.size(), 683972u) << c.name;
      EXPECT_EQ(db()->u32OutputPIDNumber, 300u) << c.name;
      EXPECT_EQ(db()->u32InputTSNumber, 8u) << c.name;
      EXPECT_EQ(Common_CRCCalculate(now.data(), static_cast<U32>(now.size()), 0), 0u) << c.name;
    }
  }
}

// A count of 0 in the header asks for the default capacity: that array starts empty and the
// others keep their stored records.
TEST_F(TspTest, RestoreWithAZeroCount) {
  Populate();
  ASSERT_EQ(TSP_StoreTSConfiguration(), ZT_SUCCESS);
  std::vector<U8> b = FileBytes();
  // Drop the 50 input descriptor records (they are all free) and say 0 in the header.
  const size_t desc_off = 256 + 8 * 708 + 100 * 1044 + 600 * 492 + 50 * 1184;
  b.erase(b.begin() + static_cast<long>(desc_off), b.begin() + static_cast<long>(desc_off + 50 * 1168));
  SetU32(b, 36, 0);
  Recrc(b);
  WriteBytes(b);
  TSP_FreeTSInfo(db());
  ASSERT_EQ(TSP_RestoreTSConfiguration(), ZT_SUCCESS);
  EXPECT_EQ(db()->u32InputDescriptorNumber, 50u);
  U16 out = 0;
  EXPECT_EQ(TSP_GetOutputTSIndex(1, db(), &out), ZT_SUCCESS);
  EXPECT_EQ(FileBytes().size(), 683972u);
}

// A store that cannot replace the file reports the write's code; the restore passes it on.
TEST_F(TspTest, StoreFailureIsReturned) {
  // A directory where the file belongs makes every write fail (an earlier test may have left
  // the file itself there).
  std::filesystem::remove(hal::path(FILE_NAME_TS_CONFIG));
  std::filesystem::create_directories(hal::path(FILE_NAME_TS_CONFIG) + "/x");
  const ztErrCode rc = TSP_StoreTSConfiguration();
  EXPECT_NE(rc, ZT_SUCCESS);
  EXPECT_TRUE(Logged("PARAM_WriteFile error,enErrCode["));
  EXPECT_EQ(TSP_RestoreTSConfiguration(), rc);
  EXPECT_TRUE(Logged("TSP_StoreTSConfiguration error,enErrCode["));
  EXPECT_EQ(db()->u32InputTSNumber, 8u);  // the database in memory is there all the same
}

}  // namespace
