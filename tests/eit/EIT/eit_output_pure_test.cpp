// Pure logic of the output EIT records: the length test of a received list and the record
// images through the JSON tree of the records file (no file, no threads).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EIT/eit_output.h"
#include "CommonModules/System/ztsys.h"
#include "ParamRecover/param_recover.h"
#include "eit_output_fixture.h"

using zt_test::ListOf;
using zt_test::MakeRecord;
using zt_test::SameBytes;
using zt_test::SetList;
using zt_test::Stored;

namespace {

struct LengthCase {
  const char* what;
  U32 count;
  U32 length;
  U32 result;
};

TEST(OutputEitList, LengthMustBeCountAndWholeRecords) {
  const LengthCase cases[] = {
      {"two records", 2, 364, 0},
      {"one byte more than two records", 2, 365, EIT_ERR_LENGTH},
      {"one byte less", 2, 363, EIT_ERR_LENGTH},
      {"empty list", 0, 4, 0},
      {"count with records missing", 3, 364, EIT_ERR_LENGTH},
      {"largest list a U16 length carries", 364, 4 + 364 * 180, 0},
      {"count cut short", 0, 3, EIT_ERR_LENGTH},
      {"single byte", 0, 1, EIT_ERR_LENGTH},
      // 180 x 0x40000001 is 180 modulo 2^32, 180 x 0x40000000 is 0.
      {"count whose 32-bit product wraps onto one record", 0x40000001U, 184, EIT_ERR_LENGTH},
      {"count whose 32-bit product wraps to zero", 0x40000000U, 4, EIT_ERR_LENGTH},
      {"largest count", 0xFFFFFFFFU, 4 + 180, EIT_ERR_LENGTH},
  };
  for (const LengthCase& c : cases) {
    std::vector<U8> buf(c.length < 4 ? 4 : c.length, 0xA5);
    buf[0] = static_cast<U8>(c.count);
    buf[1] = static_cast<U8>(c.count >> 8);
    buf[2] = static_cast<U8>(c.count >> 16);
    buf[3] = static_cast<U8>(c.count >> 24);
    U32 n = 0xDEAD;
    EXPECT_EQ(EIT_CheckOutputEITList(buf.data(), static_cast<U16>(c.length), &n), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(n, c.count) << c.what;
    }
  }
}

// Records that the plain string members cannot carry whole.
std::vector<Output_EIT> AwkwardRecords() {
  std::vector<Output_EIT> v;
  Output_EIT full = MakeRecord(1);
  memcpy(full.aru8ServiceName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);  // no zero byte at all
  full.u8ServiceNameLen = 32;
  memcpy(full.aru8ServiceProvider, "abcdefghijklmnopqrstuvwxyz678901", 32);
  full.u8ServiceProviderLen = 32;
  v.push_back(full);

  Output_EIT ucs2 = MakeRecord(2);  // UCS-2 name "AB", UCS-2 provider "Z"
  memset(ucs2.aru8ServiceName, 0, 32);
  const U8 name[] = {0x11, 0x00, 0x41, 0x00, 0x42};
  memcpy(ucs2.aru8ServiceName, name, sizeof name);
  ucs2.u8ServiceNameLen = sizeof name;
  memset(ucs2.aru8ServiceProvider, 0, 32);
  const U8 provider[] = {0x11, 0x00, 0x5A};
  memcpy(ucs2.aru8ServiceProvider, provider, sizeof provider);
  ucs2.u8ServiceProviderLen = sizeof provider;
  v.push_back(ucs2);

  Output_EIT odd = MakeRecord(3);  // control characters, quotes and high bytes
  const U8 oddName[] = {0x05, 'P', 'r', 0xC2, 'e', '"', '\\', '\n', 0x7F, 0xFF};
  memset(odd.aru8ServiceName, 0, 32);
  memcpy(odd.aru8ServiceName, oddName, sizeof oddName);
  odd.u8ServiceNameLen = 200;  // beyond the field: clamped where it is used
  odd.u8Enable = 2;
  memset(reinterpret_cast<U8*>(&odd) + 97, 0x5A, 83);  // reserved bytes are not kept
  v.push_back(odd);
  return v;
}

TEST(OutputEitRecordsFile, RecordImagesSurviveTheJsonTree) {
  const std::vector<Output_EIT> slot2 = AwkwardRecords();
  std::vector<Output_EIT> slot16;
  for (U16 i = 0; i < 20; i++) slot16.push_back(MakeRecord(static_cast<U16>(100 + i)));
  SetList(2, slot2);
  SetList(16, slot16);
  ZTSYS_SetBhvType(1);  // "board" is the UI slot: none for hardware slot 2 on this chassis

  cJSON* root = cJSON_CreateObject();
  ASSERT_EQ(DATA_Save_OutputEITParams(root), 0U);
  char* text = cJSON_Print(root);
  cJSON_Delete(root);

  SetList(2, {});
  SetList(16, {});
  cJSON* parsed = cJSON_Parse(text);
  cJSON_free(text);
  ASSERT_NE(parsed, nullptr);

  // Lists only in slots 2 and 16: two board objects in slot order.
  const cJSON* boards = cJSON_GetObjectItem(cJSON_GetObjectItem(parsed, "OutputEIT"), "BoardList");
  ASSERT_EQ(cJSON_GetArraySize(boards), 2);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(boards, 0), "RealSlot")->valueint, 2);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(boards, 1), "RealSlot")->valueint, 16);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(boards, 1), "u32OutputEITNumber")->valueint, 20);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(boards, 0), "board")->valueint, 255);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(boards, 1), "board")->valueint, 16);

  // The existing members stay as they were: a UCS-2 name is its selector alone there.
  const cJSON* ucs2 = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetArrayItem(boards, 0), "programList"), 1);
  EXPECT_STREQ(cJSON_GetObjectItem(ucs2, "aru8ServiceName")->valuestring, "\x11");
  EXPECT_STREQ(cJSON_GetObjectItem(ucs2, "aru8ServiceNameHex")->valuestring,
               "1100410042000000000000000000000000000000000000000000000000000000");

  ASSERT_EQ(DATA_Recovery_OutputEITParams(parsed), 0U);
  cJSON_Delete(parsed);

  const std::vector<Output_EIT> back2 = ListOf(2);
  ASSERT_EQ(back2.size(), slot2.size());
  for (size_t i = 0; i < slot2.size(); i++) EXPECT_TRUE(SameBytes(back2[i], Stored(slot2[i]))) << "record " << i;
  const std::vector<Output_EIT> back16 = ListOf(16);
  ASSERT_EQ(back16.size(), slot16.size());
  for (size_t i = 0; i < slot16.size(); i++) EXPECT_TRUE(SameBytes(back16[i], slot16[i])) << "record " << i;
}

TEST(OutputEitRecordsFile, FileOfAnOlderWriterRestoresFromTheStringMembers) {
  const std::vector<Output_EIT> records = AwkwardRecords();
  SetList(4, records);
  cJSON* root = cJSON_CreateObject();
  ASSERT_EQ(DATA_Save_OutputEITParams(root), 0U);
  cJSON* list = cJSON_GetObjectItem(
      cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(root, "OutputEIT"), "BoardList"), 0), "programList");
  cJSON* program = nullptr;
  cJSON_ArrayForEach(program, list) {
    cJSON_DeleteItemFromObject(program, "aru8ServiceNameHex");
    cJSON_DeleteItemFromObject(program, "aru8ServiceProviderHex");
  }
  // A hex member that is not 64 hex digits is ignored too.
  cJSON_AddStringToObject(cJSON_GetArrayItem(list, 0), "aru8ServiceNameHex", "41zz");
  SetList(4, {});
  ASSERT_EQ(DATA_Recovery_OutputEITParams(root), 0U);
  cJSON_Delete(root);

  const std::vector<Output_EIT> back = ListOf(4);
  ASSERT_EQ(back.size(), 3U);
  EXPECT_TRUE(SameBytes(back[0], Stored(records[0])));  // 32 bytes without zero: whole
  EXPECT_EQ(back[1].aru8ServiceName[0], 0x11);          // UCS-2: the selector alone
  EXPECT_EQ(back[1].aru8ServiceName[2], 0x00);
}

cJSON* ParseOrDie(const char* text) {
  cJSON* root = cJSON_Parse(text);
  EXPECT_NE(root, nullptr) << text;
  return root;
}

TEST(OutputEitRecordsFile, RestoreRules) {
  // programList longer than the count; a board without count takes the previous one's;
  // numbers are cut to their field; wrong types and unknown slots are skipped.
  const char* text = R"({"OutputEIT":{"BoardList":[
    {"RealSlot":1,"u32OutputEITNumber":2,"programList":[
       {"u8Enable":258,"u16ChannelID":65537,"u16ServiceID":"12","aru8ServiceName":"0123456789012345678901234567890123456789"},
       {"index":7,"u8ValidFlag":1,"u16OldServiceID":-1},
       {"u16ServiceID":99}]},
    {"RealSlot":5,"programList":[{"u16ServiceID":5}]},
    {"RealSlot":17,"u32OutputEITNumber":1,"programList":[{"u16ServiceID":17}]},
    {"RealSlot":6,"u32OutputEITNumber":1,"programList":{"u16ServiceID":6}}]}})";
  cJSON* root = ParseOrDie(text);
  ASSERT_EQ(DATA_Recovery_OutputEITParams(root), 0U);
  cJSON_Delete(root);

  const std::vector<Output_EIT> one = ListOf(1);
  ASSERT_EQ(one.size(), 2U);
  EXPECT_EQ(one[0].u8Enable, 2);
  EXPECT_EQ(one[0].u16ChannelID, 1);
  EXPECT_EQ(one[0].u16ServiceID, 0);  // a string is not a number
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(one[0].aru8ServiceName), 32),
            "01234567890123456789012345678901");
  EXPECT_EQ(one[1].u8ValidFlag, 1);
  EXPECT_EQ(one[1].u16OldServiceID, 0xFFFF);

  const std::vector<Output_EIT> five = ListOf(5);
  ASSERT_EQ(five.size(), 2U);
  EXPECT_EQ(five[0].u16ServiceID, 5);
  EXPECT_EQ(five[1].u16ServiceID, 0);
  EXPECT_EQ(ListOf(6).size(), 1U);  // programList not an array: zeroed records
  EXPECT_EQ(ListOf(6)[0].u16ServiceID, 0);
}

TEST(OutputEitRecordsFile, RestoreRefusesTreesWithoutTheListsOrWithHugeCounts) {
  SetList(3, {MakeRecord(1)});
  struct Case {
    const char* text;
    U32 result;
  } const cases[] = {
      {"{}", 1},
      {R"({"OutputEIT":{}})", 4},
      {R"({"OutputEIT":{"BoardList":{}}})", 4},
      {R"({"OutputEIT":{"BoardList":[{"RealSlot":3,"u32OutputEITNumber":76801}]}})", EIT_ERR_OUTPUT_ALLOC},
      {R"({"OutputEIT":{"BoardList":[{"RealSlot":3,"u32OutputEITNumber":-1}]}})", EIT_ERR_OUTPUT_ALLOC},
      {R"({"OutputEIT":{"BoardList":[{"RealSlot":3,"u32OutputEITNumber":1e300}]}})", EIT_ERR_OUTPUT_ALLOC},
  };
  for (const Case& c : cases) {
    cJSON* root = ParseOrDie(c.text);
    EXPECT_EQ(DATA_Recovery_OutputEITParams(root), c.result) << c.text;
    cJSON_Delete(root);
    ASSERT_EQ(ListOf(3).size(), 1U) << c.text;  // nothing replaced
  }
  // The largest count a slot can use is taken.
  cJSON* root = ParseOrDie(R"({"OutputEIT":{"BoardList":[{"RealSlot":3,"u32OutputEITNumber":76800}]}})");
  EXPECT_EQ(DATA_Recovery_OutputEITParams(root), 0U);
  cJSON_Delete(root);
  EXPECT_EQ(ListOf(3).size(), 76800U);
}

}  // namespace
