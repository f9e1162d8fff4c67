// Output EIT records and their file: lists taken from output cards, flag carry-over, the
// front-end helpers and counts, and the records file on disk (save, restore, crash safety).
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <jq.h>
}

#include "EIT/eit_output.h"
#include "ParamRecover/param_recover.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "eit_output_fixture.h"
#include "sandbox.h"

using zt_test::ListOf;
using zt_test::ListPayload;
using zt_test::MakeRecord;
using zt_test::SameBytes;
using zt_test::SetList;
using zt_test::SetResource;
using zt_test::Stored;

namespace {

// Drives the output-list code through its own calls and judges it by the lists in memory, the text
// of the saved file and the captured log. Most tests hand records to the code as a card would:
// they are packed into one payload, and taking it replaces that slot's list and saves the lists to
// the file. Emptying the lists in memory and then restoring shows what the file alone holds. Later
// tests read the file with jq, block its temporary file, kill a saving process and run several
// threads at once.
const std::string kFile = FILE_NAME_OUTPUTEIT_CONFIG;

class OutputEit : public ::testing::Test {
 protected:
  // The directory has to exist before the first save, as a save without it fails. Capture is
  // switched on here so that Logged() also sees what goes to the console.
  void SetUp() override {
    std::filesystem::create_directories(hal::path("/zentor_data"));
    hal::set_console_capture(true);
  }
  void TearDown() override { hal::set_console_capture(false); }

  // The length travels as 16 bits, so a payload must stay below 65536 bytes. It is 4 bytes of
  // count plus 180 per record: 364 records make 65524, while 365 would make 65704 and be cut to
  // 168.
  static U32 Take(U8 slot, const std::vector<Output_EIT>& records) {
    const std::vector<U8> buf = ListPayload(records);
    return EIT_ConstructOutputEIT(slot, buf.data(), static_cast<U16>(buf.size()));
  }
  // Everything logged so far, whichever output the log sends it to.
  static std::string Logged() {
    std::string all = hal::console_capture();
    for (const hal::SyslogEntry& e : hal::syslog_capture()) all += e.text;
    return all;
  }
  // Empties the 17 lists in memory but leaves the file as it is, so records found after a
  // following DATA_Recovery can only have come from disk.
  static void ClearAll() {
    for (U8 s = 0; s < 17; s++) SetList(s, {});
  }
};

TEST_F(OutputEit, ListIsTakenOnlyWhenItIsACountAndWholeRecords) {
  const std::vector<Output_EIT> two = {MakeRecord(1), MakeRecord(2)};
  std::vector<U8> buf = ListPayload(two);
  // 4 bytes of count and two records of 180 bytes.
  ASSERT_EQ(buf.size(), 364U);
  ASSERT_EQ(EIT_ConstructOutputEIT(3, buf.data(), 364), 0U);
  ASSERT_EQ(ListOf(3).size(), 2U);
  EXPECT_TRUE(SameBytes(ListOf(3)[1], two[1]));  // reserved bytes included
  const std::string saved = zt_test::read_file(kFile);
  EXPECT_NE(saved.find("\"RealSlot\":\t3"), std::string::npos);

  buf.push_back(0);  // 365 bytes with count 2
  EXPECT_EQ(EIT_ConstructOutputEIT(3, buf.data(), 365), EIT_ERR_LENGTH);
  std::vector<U8> wrap(184, 0);  // count 0x40000001: 180 x count wraps to 180 in 32 bits
  // The count is little-endian. With the 4 count bytes the wrapped product gives exactly 184, the
  // length passed below, so a check done in 32 bits would accept about a billion records from a
  // buffer that holds one.
  wrap[0] = 0x01;
  wrap[3] = 0x40;
  EXPECT_EQ(EIT_ConstructOutputEIT(3, wrap.data(), 184), EIT_ERR_LENGTH);
  // Two bytes cannot even hold the count, which is a length error; a null pointer, a length of 0
  // or a slot above 16 is an input error instead.
  EXPECT_EQ(EIT_ConstructOutputEIT(3, buf.data(), 2), EIT_ERR_LENGTH);
  EXPECT_EQ(EIT_ConstructOutputEIT(3, nullptr, 364), EIT_ERR_INPUT);
  EXPECT_EQ(EIT_ConstructOutputEIT(3, buf.data(), 0), EIT_ERR_INPUT);
  EXPECT_EQ(EIT_ConstructOutputEIT(17, buf.data(), 364), EIT_ERR_INPUT);
  EXPECT_EQ(ListOf(3).size(), 2U);  // every refusal left the list and the file alone
  EXPECT_EQ(zt_test::read_file(kFile), saved);
  EXPECT_NE(Logged().find("not same structure"), std::string::npos);

  // Count 0 empties the list and saves the file.
  const std::vector<U8> none = {0, 0, 0, 0};
  // The four count bytes alone are the shortest payload that is accepted.
  ASSERT_EQ(EIT_ConstructOutputEIT(3, none.data(), 4), 0U);
  EXPECT_TRUE(ListOf(3).empty());
  // A slot with an empty list gets no board entry at all, and slot 3 was the only one filled here,
  // so the key disappears from the file.
  EXPECT_EQ(zt_test::read_file(kFile).find("RealSlot"), std::string::npos);
}

// A record counts as already listed when source slot, source channel, source service id and output
// channel all agree. It then takes both flags from the old list, and everything else from the new
// payload.
TEST_F(OutputEit, FlagsOfProgrammesAlreadyListedAreCarriedOver) {
  Output_EIT base = MakeRecord(10);
  base.u8Enable = 1;
  base.u8ValidFlag = 1;
  Output_EIT dup = base;  // same identity later in the old list: the first one wins
  dup.u8Enable = 0;
  // With its flags at 0, this second record would show up in the results if the search took the
  // last match instead of the first.
  dup.u8ValidFlag = 0;
  ASSERT_EQ(Take(5, {base, dup}), 0U);

  // Each case changes one field of the listed record; same tells whether the result still counts
  // as that programme. The lambdas capture nothing, which lets them convert to plain function
  // pointers.
  struct Case {
    const char* what;
    void (*change)(Output_EIT&);
    bool same;
  } const cases[] = {
      {"unchanged", [](Output_EIT&) {}, true},
      {"other output service id", [](Output_EIT& r) { r.u16ServiceID++; }, true},
      {"other name", [](Output_EIT& r) { r.aru8ServiceName[0] = 'X'; }, true},
      {"other source slot", [](Output_EIT& r) { r.u8SourceSlotID++; }, false},
      {"other source channel", [](Output_EIT& r) { r.u16SourceChannelID++; }, false},
      {"other source service id", [](Output_EIT& r) { r.u16OldServiceID++; }, false},
      {"other output channel", [](Output_EIT& r) { r.u16ChannelID++; }, false},
  };
  std::vector<Output_EIT> sent;
  for (const Case& c : cases) {
    Output_EIT r = base;
    c.change(r);
    r.u8Enable = 0;  // the card sends it disabled and not valid
    r.u8ValidFlag = 0;
    sent.push_back(r);
  }
  // All seven go in one payload. The first three share one identity, so a single old record has to
  // pass its flags to several new ones.
  ASSERT_EQ(Take(5, sent), 0U);
  const std::vector<Output_EIT> now = ListOf(5);
  ASSERT_EQ(now.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) {
    EXPECT_EQ(now[i].u8Enable, cases[i].same ? 1 : 0) << cases[i].what;
    EXPECT_EQ(now[i].u8ValidFlag, cases[i].same ? 1 : 0) << cases[i].what;
    // The flags were checked just above, so they are copied from the result and the comparison
    // covers the remaining bytes: the renamed record, for instance, must keep its 'X'.
    Output_EIT expect = sent[i];
    expect.u8Enable = now[i].u8Enable;
    expect.u8ValidFlag = now[i].u8ValidFlag;
    EXPECT_TRUE(SameBytes(now[i], expect)) << cases[i].what;
  }
  // Into an empty list every record keeps the flags it came with.
  Output_EIT fresh = MakeRecord(11);
  // The value 2 shows that the flag is stored as it came and not reduced to 0 or 1.
  fresh.u8Enable = 2;
  ASSERT_EQ(Take(6, {fresh}), 0U);
  EXPECT_EQ(ListOf(6)[0].u8Enable, 2);
}

TEST_F(OutputEit, FactoryDefaultEmptiesEveryListAndSaves) {
  ASSERT_EQ(Take(1, {MakeRecord(1)}), 0U);
  ASSERT_EQ(Take(16, {MakeRecord(2), MakeRecord(3)}), 0U);
  EXPECT_EQ(EIT_Default(), 0U);
  for (U8 s = 0; s < 17; s++) EXPECT_TRUE(ListOf(s).empty()) << int(s);
  // Reading the file back proves that the empty lists were saved too; otherwise the records of
  // slots 1 and 16 would return here.
  ASSERT_EQ(DATA_Recovery(), 0U);
  for (U8 s = 0; s < 17; s++) EXPECT_TRUE(ListOf(s).empty()) << int(s);

  // The count for slot 16 is refused, yet slot 1 keeps the two zeroed records it was given: a
  // failure in one slot does not undo the others.
  const U32 counts[17] = {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 76801};
  EXPECT_EQ(EIT_InitAllSlotOutputEITInfo(counts), EIT_ERR_OUTPUT_ALLOC);
  EXPECT_EQ(ListOf(1).size(), 2U);
  EXPECT_TRUE(SameBytes(ListOf(1)[1], Output_EIT{}));
  EXPECT_TRUE(ListOf(16).empty());
  EXPECT_EQ(EIT_InitAllSlotOutputEITInfo(nullptr), 0x802U);
}

TEST_F(OutputEit, IndexListOfAChannel) {
  // Eight channels make 0 to 7 valid. Channel 7 below has no records and still succeeds with a
  // count of 0, whereas 8 is refused.
  SetResource(4, BHV_OUTPUT, 1, 8);
  std::vector<Output_EIT> v;
  // Two of the 305 records are moved away below, leaving 303 for channel 2, three more than a list
  // holds. The matches sit at 0, 2, 4, 5 and so on, so from the third on entry k is position k + 2
  // and the last, entry 299, is 301.
  for (U16 i = 0; i < 305; i++) {
    Output_EIT r = MakeRecord(i);
    r.u8SlotID = 4;
    r.u16ChannelID = 2;
    v.push_back(r);
  }
  v[1].u8SlotID = 9;  // listed under another slot: not part of slot 4's channels
  v[3].u16ChannelID = 1;
  SetList(4, v);
  EIT_IndexList_t list;
  ASSERT_EQ(EIT_GetOutputEITIndexList(4, 1, &list), 0U);
  ASSERT_EQ(list.u16IndexListNum, 1);
  EXPECT_EQ(list.index[0], 3);
  // The same structure is used for each call, so the count must start afresh every time: 1, then
  // 300, then 0.
  ASSERT_EQ(EIT_GetOutputEITIndexList(4, 2, &list), 0U);
  ASSERT_EQ(list.u16IndexListNum, 300);  // full: the rest is left out
  EXPECT_EQ(list.index[0], 0);
  EXPECT_EQ(list.index[1], 2);
  EXPECT_EQ(list.index[299], 301);
  EXPECT_NE(Logged().find("u16IndexListNum out of range"), std::string::npos);
  ASSERT_EQ(EIT_GetOutputEITIndexList(4, 7, &list), 0U);
  EXPECT_EQ(list.u16IndexListNum, 0);
  EXPECT_EQ(EIT_GetOutputEITIndexList(4, 8, &list), 0x802U);  // channel = channel count
  EXPECT_EQ(EIT_GetOutputEITIndexList(17, 0, &list), 0x802U);
  EXPECT_EQ(EIT_GetOutputEITIndexList(4, 0, nullptr), 0x802U);
}

// The edit looks for output channel and service id only. Both records match on these and differ in
// the old service id, which the call is not given, so list order decides.
TEST_F(OutputEit, EnableEditChangesTheFirstMatchOnly) {
  Output_EIT a = MakeRecord(1);
  a.u16ChannelID = 3;
  a.u16ServiceID = 0x55;
  Output_EIT b = a;
  b.u16OldServiceID++;
  SetList(7, {a, b});
  EXPECT_EQ(EIT_ModifyEitEnableParams(7, 3, 0x55, 0), 0U);
  EXPECT_EQ(ListOf(7)[0].u8Enable, 0);
  EXPECT_EQ(ListOf(7)[1].u8Enable, 1);
  // A search that finds nothing returns 1, which callers can tell from 0x802 for a slot out of
  // range.
  EXPECT_EQ(EIT_ModifyEitEnableParams(7, 3, 0x56, 0), 1U);
  EXPECT_EQ(EIT_ModifyEitEnableParams(8, 3, 0x55, 0), 1U);  // empty list
  EXPECT_EQ(EIT_ModifyEitEnableParams(17, 3, 0x55, 0), 0x802U);

  // These calls work on the record they are handed; this one belongs to no list.
  Output_EIT r = MakeRecord(2);
  EXPECT_EQ(EIT_SetOutputEITInfoInvalid(&r), 0U);
  EXPECT_EQ(r.u8ValidFlag, 0);
  EXPECT_EQ(EIT_SetOutputEITInfoValid(&r), 0U);
  EXPECT_EQ(r.u8ValidFlag, 1);
  EXPECT_EQ(EIT_SetOutputEITInfoValid(nullptr), EIT_ERR_PARAMS);
}

TEST_F(OutputEit, StreamCounts) {
  // Output: 256 distinct channels, each twice, enabled and valid; only an enable flag of 1
  // enables, as everywhere on the card.
  std::vector<Output_EIT> v;
  // 256 distinct channels would become 0 in an 8-bit count, and counting records instead of
  // channels would give 512.
  for (U16 i = 0; i < 512; i++) {
    Output_EIT r = MakeRecord(i);
    r.u16ChannelID = static_cast<U16>(i % 256);
    r.u8ValidFlag = 1;
    v.push_back(r);
  }
  Output_EIT two = MakeRecord(700);
  two.u16ChannelID = 400;
  two.u8Enable = 2;
  two.u8ValidFlag = 1;
  v.push_back(two);
  Output_EIT off = MakeRecord(600);
  off.u16ChannelID = 300;
  off.u8Enable = 0;
  off.u8ValidFlag = 1;
  Output_EIT invalid = off;
  invalid.u8Enable = 1;
  invalid.u8ValidFlag = 0;
  v.push_back(off);
  v.push_back(invalid);
  SetList(2, v);
  SetList(9, {MakeRecord(1)});
  SetList(10, {MakeRecord(3)});
  SetResource(2, BHV_OUTPUT, 1, 256);
  SetResource(9, BHV_INPUTOUTPUT, 1, 4);
  SetResource(10, BHV_OUTPUT, 0, 4);  // EIT not enabled for the board
  // 256 channels from slot 2 and one from slot 9. Channels 300 and 400 add nothing, nor does slot
  // 10.
  EXPECT_EQ(EIT_GetOutputTSNumber(), 257);

  // EIT is off for this input board and its streams are counted all the same, unlike on the output
  // side. Slot 9, being input and output, takes part in both counts.
  SetResource(1, BHV_INPUT, 0, 0);
  u32InputTSNum[1] = 65535;
  u32InputTSNum[9] = 3;
  u32InputTSNum[2] = 100;  // output board: not counted
  EXPECT_EQ(EIT_GetInputTSNumber(), 2);  // 65538 modulo 65536
}

TEST_F(OutputEit, SaveAndRestoreThroughTheFile) {
  Output_EIT full = MakeRecord(1);
  // The name fills all 32 bytes and leaves no room for a terminating zero, so saving must go by
  // the length.
  memcpy(full.aru8ServiceName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32);
  full.u8ServiceNameLen = 32;
  Output_EIT ucs2 = MakeRecord(2);
  memset(ucs2.aru8ServiceName, 0, 32);
  // Zero bytes within the name: treated as a C string it would end after the first byte.
  const U8 name[] = {0x11, 0x00, 0x41, 0x00, 0x42};
  memcpy(ucs2.aru8ServiceName, name, sizeof name);
  ucs2.u8ServiceNameLen = sizeof name;
  Output_EIT flags = MakeRecord(3);
  flags.u8Enable = 0;
  flags.u8ValidFlag = 1;
  // The reserved bytes are the last 83 of the 180, from offset 97 on. They are set to a visible
  // value because the file does not carry them.
  memset(reinterpret_cast<U8*>(&flags) + 97, 0x77, 83);
  ASSERT_EQ(Take(2, {full, ucs2, flags}), 0U);
  // This second save writes slot 2 again along with slot 16, since both are restored from the one
  // file below.
  ASSERT_EQ(Take(16, {MakeRecord(4)}), 0U);
  EXPECT_NE(Logged().find("DATA_Save Success"), std::string::npos);

  ClearAll();
  ASSERT_EQ(DATA_Recovery(), 0U);
  const std::vector<Output_EIT> two = ListOf(2);
  ASSERT_EQ(two.size(), 3U);
  EXPECT_TRUE(SameBytes(two[0], full));
  EXPECT_TRUE(SameBytes(two[1], ucs2));
  EXPECT_TRUE(SameBytes(two[2], Stored(flags)));  // reserved bytes are zero after a restore
  ASSERT_EQ(ListOf(16).size(), 1U);
  EXPECT_TRUE(SameBytes(ListOf(16)[0], MakeRecord(4)));
  for (U8 s : {0, 1, 3, 15}) EXPECT_TRUE(ListOf(s).empty());
  EXPECT_NE(Logged().find("DATA_Recovery Success"), std::string::npos);
}

TEST_F(OutputEit, RestoreOfMissingEmptyOrBrokenFiles) {
  // Nothing has been saved in this test yet, so there is no file to open.
  EXPECT_EQ(DATA_Recovery(), 1U);
  EXPECT_NE(Logged().find("open file: /zentor_data/oid.json failed"), std::string::npos);

  // Valid JSON without the expected object is a success that leaves the lists empty, while JSON
  // cut off in the middle, as below, is a failure.
  zt_test::write_file(kFile, "{}");
  EXPECT_EQ(DATA_Recovery(), 0U);
  EXPECT_NE(Logged().find("Can't find OutputEITParams"), std::string::npos);
  for (U8 s = 0; s < 17; s++) EXPECT_TRUE(ListOf(s).empty());

  zt_test::write_file(kFile, "{\"OutputEIT\": {\"BoardList\": [");
  EXPECT_EQ(DATA_Recovery(), 1U);
  EXPECT_NE(Logged().find("root parse failed"), std::string::npos);

  // A file larger than any real list set is not read at all.
  std::string big = R"({"OutputEIT":{"BoardList":[{"RealSlot":1,"u32OutputEITNumber":1}]}})";
  // Trailing spaces keep the text valid JSON, so only its size can be the reason for the refusal.
  big += std::string(DATA_OUTPUTEIT_FILE_MAX, ' ');
  zt_test::write_file(kFile, big);
  EXPECT_EQ(DATA_Recovery(), 1U);
  EXPECT_TRUE(ListOf(1).empty());
  EXPECT_NE(Logged().find("out of range"), std::string::npos);
}

// Runs a jq program on text with jq's own parser and interpreter; the first result as JSON.
std::string Jq(const std::string& text, const char* program) {
  jq_state* jq = jq_init();
  std::string out;
  if (jq != nullptr && jq_compile(jq, program)) {
    jv input = jv_parse_sized(text.data(), static_cast<int>(text.size()));
    if (!jv_is_valid(input)) {
      // The jv calls take ownership of what they are given: the input is used up here or by
      // jq_start, and the result by jv_dump_string. Only msg, dumped and an invalid result are
      // left to free.
      jv msg = jv_invalid_get_msg(input);
      out = std::string("parse error: ") + (jv_get_kind(msg) == JV_KIND_STRING ? jv_string_value(msg) : "?");
      jv_free(msg);
    } else {
      jq_start(jq, input, 0);
      jv result = jq_next(jq);
      if (jv_is_valid(result)) {
        jv dumped = jv_dump_string(result, 0);
        out = jv_string_value(dumped);
        jv_free(dumped);
      } else {
        jv_free(result);
      }
    }
  }
  jq_teardown(&jq);
  return out;
}

TEST_F(OutputEit, SavedFileIsReadByJq) {
  Output_EIT odd = MakeRecord(5);  // high bytes, a quote, a control character
  const U8 name[] = {0x05, 'P', 'r', 0xC2, 'e', '"', '\n', 0xFF};
  memset(odd.aru8ServiceName, 0, 32);
  memcpy(odd.aru8ServiceName, name, sizeof name);
  // The length goes far beyond the 32-byte field. It must be saved as it stands, without bytes
  // past the field being read as part of the name.
  odd.u8ServiceNameLen = 250;
  Output_EIT latin = MakeRecord(6);  // ISO/IEC 8859-9
  const char latinName[] = "\x05Pr\xE9sentateur";
  memset(latin.aru8ServiceName, 0, 32);
  // The terminating zero of the literal is left out, as it is not part of the name.
  memcpy(latin.aru8ServiceName, latinName, sizeof latinName - 1);
  latin.u8ServiceNameLen = sizeof latinName - 1;
  Output_EIT ucs2 = MakeRecord(7);  // UCS-2 "AB"
  const U8 ucs2Name[] = {0x11, 0x00, 0x41, 0x00, 0x42};
  memset(ucs2.aru8ServiceName, 0, 32);
  memcpy(ucs2.aru8ServiceName, ucs2Name, sizeof ucs2Name);
  ucs2.u8ServiceNameLen = sizeof ucs2Name;
  ASSERT_EQ(Take(2, {MakeRecord(1), odd}), 0U);
  ASSERT_EQ(Take(16, {latin, ucs2}), 0U);
  const std::string text = zt_test::read_file(kFile);
  EXPECT_EQ(Jq(text, "[.OutputEIT.BoardList[] | .RealSlot, .u32OutputEITNumber, (.programList | length)]"),
            "[2,2,2,16,2,2]");
  // programName is the decoded text, aru8ServiceName the raw bytes. The raw 0xE9 is not valid
  // UTF-8 and reads as U+FFFD; the raw UCS-2 name ends at its first zero byte, leaving only 0x11.
  EXPECT_EQ(Jq(text, "[.OutputEIT.BoardList[1].programList[] | .programName, .aru8ServiceName]"),
            "[\"Présentateur\",\"\\u0005Pr\uFFFDsentateur\",\"AB\",\"\\u0011\"]");
  // 8197 is 0x2005. Sixteen hex digits cover the first eight bytes, the whole odd name, which the
  // hex form keeps without loss.
  EXPECT_EQ(Jq(text, ".OutputEIT.BoardList[0].programList[1] | [.index, .u16ServiceID, .u8ServiceNameLen, "
                     ".aru8ServiceNameHex[0:16]]"),
            "[1,8197,250,\"055072c265220aff\"]");
  // Pins the number of members in a programme entry; adding or dropping one in the saver means
  // changing it here.
  EXPECT_EQ(Jq(text, ".OutputEIT.BoardList[0].programList[0] | keys_unsorted | length"), "27");
}

TEST_F(OutputEit, FailedSaveIsReportedAndKeepsThePreviousFile) {
  ASSERT_EQ(Take(1, {MakeRecord(1)}), 0U);
  const std::string before = zt_test::read_file(kFile);
  // A directory in the place of the temporary file makes creating it fail before the real file is
  // touched.
  std::filesystem::create_directory(hal::path(kFile + ".tmp"));  // the temporary file cannot be made
  EXPECT_NE(Take(1, {MakeRecord(2)}), 0U);
  EXPECT_NE(DATA_Save(), 0U);
  EXPECT_NE(EIT_OutputEitFactory(), 0U);
  // The factory default reports success even though its save fails, in contrast to the calls
  // above; the failure shows in the log.
  EXPECT_EQ(EIT_Default(), 0U);
  EXPECT_EQ(zt_test::read_file(kFile), before);
  EXPECT_NE(Logged().find("DATA_Save failed"), std::string::npos);
  std::filesystem::remove(hal::path(kFile + ".tmp"));
  EXPECT_EQ(DATA_Save(), 0U);

  std::filesystem::remove_all(hal::path("/zentor_data"));  // no directory at all
  EXPECT_NE(DATA_Save(), 0U);
}

// A child process takes lists and saves them in a loop and is killed at random moments; the
// file must always be one whole save, the old one or the new one.
TEST_F(OutputEit, KilledInTheMiddleOfSavesLeavesAWholeFile) {
  std::vector<Output_EIT> a, b;
  for (U16 i = 0; i < 364; i++) a.push_back(MakeRecord(i));  // the largest list one 0x116 carries
  for (U16 i = 0; i < 300; i++) b.push_back(MakeRecord(static_cast<U16>(1000 + i)));
  const std::vector<U8> bufA = ListPayload(a);
  const std::vector<U8> bufB = ListPayload(b);
  ASSERT_EQ(EIT_ConstructOutputEIT(3, bufB.data(), static_cast<U16>(bufB.size())), 0U);
  // The reference texts are taken from real saves, B first, so that the rounds start with A on
  // disk. The later check compares whole texts, so each list must give the same bytes every time
  // it is saved.
  const std::string textB = zt_test::read_file(kFile);
  ASSERT_EQ(EIT_ConstructOutputEIT(3, bufA.data(), static_cast<U16>(bufA.size())), 0U);
  const std::string textA = zt_test::read_file(kFile);
  ASSERT_NE(textA, textB);

  // Kill moments: in even rounds anywhere within about two saves, however fast this build
  // saves; in odd rounds just after the temporary file appears, while the file is written.
  const auto t0 = std::chrono::steady_clock::now();
  // Times one save to scale the delays. At 4000 us the even rounds wait 0 to 8100 us and the odd
  // ones 0 to 510; the added 100 and 10 keep the ranges usable when a save takes next to no time.
  ASSERT_EQ(EIT_ConstructOutputEIT(3, bufA.data(), static_cast<U16>(bufA.size())), 0U);
  const auto saveUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  std::uniform_int_distribution<long> anywhere(0, 2 * saveUs.count() + 100);
  std::uniform_int_distribution<long> writing(0, saveUs.count() / 8 + 10);
  std::mt19937 rng(12345);
  const std::string tmp = hal::path(kFile + ".tmp");
  int sawA = 0, sawB = 0, midSave = 0;
  for (int round = 0; round < 60; round++) {
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(progress[0]);
      for (;;) {
        EIT_ConstructOutputEIT(3, bufB.data(), static_cast<U16>(bufB.size()));
        if (write(progress[1], "s", 1) != 1) _exit(1);
        EIT_ConstructOutputEIT(3, bufA.data(), static_cast<U16>(bufA.size()));
      }
    }
    // With its own write end closed, the parent's read returns 0 if the child dies early, and the
    // test fails instead of hanging.
    close(progress[1]);
    char c;
    // The byte comes after a complete save of B, so from here on the child is at work on the next
    // saves.
    ASSERT_EQ(read(progress[0], &c, 1), 1);  // the child is well into its loop
    close(progress[0]);
    if (round % 2 == 0) {
      usleep(static_cast<useconds_t>(anywhere(rng)));
    } else {
      // Yielding instead of sleeping notices the temporary file soon after it appears; the limit
      // ends the wait if it never does.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!std::filesystem::exists(tmp) && std::chrono::steady_clock::now() < limit) sched_yield();
      usleep(static_cast<useconds_t>(writing(rng)));
    }
    kill(child, SIGKILL);
    int status = 0;
    // kill() may return before the child is gone. Only after waitpid can no further write change
    // the file that is read next.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string text = zt_test::read_file(kFile);
    ASSERT_TRUE(text == textA || text == textB) << "round " << round << ": " << text.size() << " bytes";
    (text == textA ? sawA : sawB)++;
    // A temporary file left behind means the kill came while a save was writing.
    if (std::filesystem::remove(tmp)) midSave++;
  }
  printf("save %lld us; kills during a save %d, files A %d, B %d\n", static_cast<long long>(saveUs.count()), midSave,
         sawA, sawB);
  // Without a kill inside a save, or with only one of the two texts ever found, the rounds would
  // have proved little.
  EXPECT_GT(midSave, 0);
  EXPECT_GT(sawA, 0);
  EXPECT_GT(sawB, 0);
  ClearAll();
  ASSERT_EQ(DATA_Recovery(), 0U);
  EXPECT_TRUE(ListOf(3).size() == 364 || ListOf(3).size() == 300);
}

// Lists from the ZOVudi thread, saves from the web thread and counts from SNMP at once.
TEST_F(OutputEit, ConcurrentListsSavesAndCounts) {
  SetResource(1, BHV_OUTPUT, 1, 4);
  std::vector<Output_EIT> v;
  for (U16 i = 0; i < 50; i++) v.push_back(MakeRecord(i));
  const std::vector<U8> buf = ListPayload(v);
  std::thread zovudi([&] {
    for (int i = 0; i < 30; i++) {
      EIT_ConstructOutputEIT(static_cast<U8>(i % 2), buf.data(), static_cast<U16>(buf.size()));
    }
  });
  std::thread web([] {
    for (int i = 0; i < 30; i++) {
      // The edit of a record is made under the lock, which is released again before the save; the
      // other calls in these threads are made without it.
      EIT_Lock();
      EIT_ModifyEitEnableParams(1, 1, 0x2001, static_cast<U8>(i & 1));
      EIT_UnLock();
      DATA_Save();
    }
  });
  std::thread snmp([] {
    for (int i = 0; i < 30; i++) EIT_GetOutputTSNumber();
  });
  zovudi.join();
  web.join();
  snmp.join();
  // One more save after the threads have ended makes the file match the lists read next, whichever
  // thread finished last.
  ASSERT_EQ(DATA_Save(), 0U);
  const std::vector<Output_EIT> zero = ListOf(0), one = ListOf(1);
  ClearAll();
  ASSERT_EQ(DATA_Recovery(), 0U);
  ASSERT_EQ(ListOf(0).size(), zero.size());
  ASSERT_EQ(ListOf(1).size(), one.size());
  // Slot 1 is compared record by record because its enable flag was being switched while lists
  // were replaced and saved.
  for (size_t i = 0; i < one.size(); i++) EXPECT_TRUE(SameBytes(ListOf(1)[i], Stored(one[i])));
}

}  // namespace
