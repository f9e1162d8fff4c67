// eitcard's EIT requests through the dispatcher: the status and settings pages of the output
// programmes and the switching of EIT per programme, with its save and build wake-ups.
#include "web_eit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "Common/err.h"
#include "Common/user/user.h"
#include "CommonModules/System/ztsys.h"
#include "EIT/eit_build_threads.h"
#include "EIT/eit_output.h"
#include "ParamRecover/param_recover.h"
#include "StatusProcess/resource.h"
#include "event/event.h"
#include "hal/paths.h"
#include "sandbox.h"
#include "stepping_clock.h"
#include "web_login.h"
#include "web_start.h"

namespace {

constexpr U8 kOutA = 8;   // UI 8 under chassis type 0, UI 2 under type 1
constexpr U8 kOutB = 12;  // UI 12 / UI 3
constexpr U8 kOff = 3;    // an output card with EIT disabled
constexpr U8 kWide = 2;   // an output card with more channels than the report holds
constexpr U8 kIn = 1;
// "TVПер" as DVB text in UCS-2.
const std::string kUcs2Name("\x11\x00\x54\x00\x56\x04\x1f\x04\x35\x04\x40", 11);

// Builds a card's resource record on zeroed memory and stores it through Resource_setSlotResource.
// The closing check on the board type shows that the record landed under the card's own slot, so a
// test does not go on with a card that was never registered.
void SetCard(U8 slot, U8 function, U8 eit, U16 outputs, const std::string& descriptor) {
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = slot;
  r.u8BoardType = 33;
  r.u8BoardFunctionType = function;
  r.u8EitEnable = eit;
  r.u16OutputChannelNum = outputs;
  // The backboard gets the same value that SetUp passes to Resource_setBackBoardIpAddr. Other
  // cards derive a distinct one from their slot: for slot 8 the last byte is 0x0B + 8 = 0x13.
  r.u32IPAddress = slot == SLOT_BB ? 0xC0A8010A : 0xC0A8010B + slot;
  r.u8Language = 1;  // English error texts
  // A name shorter than the field is ended by the zeroes of the memset above. One of exactly 20
  // bytes fills it and leaves no terminator, which is the case kOutA is there for.
  memcpy(r.u8BoardDescriptor, descriptor.data(), std::min<size_t>(descriptor.size(), BOARD_DESCRIPTOR_LEN));
  // The bytes right behind the descriptor are not zero: a read past its 20 bytes would show.
  memset(reinterpret_cast<U8*>(&r) + offsetof(TResource_TS, u8BoardDescriptor) + BOARD_DESCRIPTOR_LEN, 'Z',
         4);
  // The first argument and the address are the backboard's, whichever card is described. The card
  // itself is named by u8SlotID inside the record.
  Resource_setSlotResource(SLOT_BB, reinterpret_cast<const U8*>(&r), sizeof r, 0xC0A8010A);
  ASSERT_EQ(Resource_getBoardType(slot), 33u);
}

// Makes one programme record with fixed source and network values, which the expected JSON repeats
// in decimal: 0x33 is 51 and 0x20FA is 8442. The old service ID is derived, so service 0x1001
// (4097) gets 0x0F01 (3841). A service below 0x100 would wrap around in the U16.
Output_EIT Rec(U8 slot, U16 channel, U16 service, U8 src, U8 enable, U8 valid, const std::string& name) {
  Output_EIT r;
  memset(&r, 0, sizeof r);
  r.u8Enable = enable;
  r.u8ValidFlag = valid;
  r.u8SourceSlotID = src;
  r.u8SlotID = slot;
  r.u8SrcPort = 2;
  r.u16SourceChannelID = 4;
  r.u16ChannelID = channel;
  r.u16OldServiceID = static_cast<U16>(service - 0x100);
  r.u16ServiceID = service;
  r.u16TransportStreamID = 0x33;
  r.u16OriginalNetworkId = 0x20FA;
  // The whole name is copied, so it must fit the 32-byte field. NameLengthBeyondItsFieldIsCut uses
  // the full 32.
  memcpy(r.aru8ServiceName, name.data(), name.size());
  r.u8ServiceNameLen = static_cast<U8>(name.size());
  return r;
}

// Replaces a slot's programme list under the EIT lock, because the array and its count must change
// together for anyone reading them. The slot's info owns the array: the old one is freed here, so
// whatever is stored must come from the malloc family.
void SetList(U8 slot, const std::vector<Output_EIT>& records) {
  EIT_Lock();
  OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
  free(info->pOutputEIT);
  info->pOutputEIT = static_cast<Output_EIT*>(calloc(records.size(), sizeof(Output_EIT)));
  memcpy(info->pOutputEIT, records.data(), records.size() * sizeof(Output_EIT));
  info->u32OutputEITNumber = static_cast<U32>(records.size());
  EIT_UnLock();
}

// Wake-ups written to a slot's descriptor since the last look.
U32 Wakes(U8 slot) {
  // The descriptors are opened with EFD_SEMAPHORE, so a read takes one off the counter: three
  // pending wake-ups give three successful reads. Without that flag a single read would return the
  // sum and three would count as one. EFD_NONBLOCK ends the loop at zero instead of blocking the
  // test.
  U32 n = 0;
  uint64_t v;
  while (read(EitEventFd[slot].load(), &v, sizeof v) == sizeof v) n++;
  return n;
}

// Frees the whole tree. Items and strings looked up in it belong to the tree and are valid only
// while the Json holding it lives.
struct JsonDeleter {
  void operator()(cJSON* t) const { cJSON_Delete(t); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Sets up a chassis with a backboard, an input card and three output cards, of which kOff has EIT
// disabled, plus a logged-in user. Tests send requests through web_ProcessData and then look at
// the reply, the stored lists and the wake-up counters.
class WebEit : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under chassis type 0 the board numbers in requests and replies equal the slot numbers.
    // Setting it here also undoes the type 1 that some tests leave behind.
    ZTSYS_SetBhvType(0);
    Resource_setBackBoardIpAddr(0xC0A8010A);
    SetCard(SLOT_BB, 1, 1, 0, "BACKBOARD");
    SetCard(kIn, 2, 1, 0, "RX-CS2");
    SetCard(kOutA, 3, 1, 3, "QAM-16-OUTPUT-CARD-A");  // 20 bytes, no zero byte
    SetCard(kOutB, 4, 1, 2, "QAM-B");
    SetCard(kOff, 3, 0, 2, "QAM-OFF");
    // The records are deliberately out of channel order: 2, 0, 2. The pages must put channel 0
    // first and gather both records of channel 2 in one element, "Three" before "Two" as stored.
    SetList(kOutA, {Rec(kOutA, 2, 0x1003, 63, 1, 1, "Three"), Rec(kOutA, 0, 0x1001, 16, 1, 0, kUcs2Name),
                    Rec(kOutA, 2, 0x1002, kIn, 0, 0, "Two")});
    // The disabled card has a programme as well, so its absence from the pages comes from the EIT
    // flag and not from an empty list.
    SetList(kOff, {Rec(kOff, 0, 0x3001, kIn, 1, 1, "Hidden")});
    for (U8 s : {kOutA, kOutB, kOff}) EitEventFd[s] = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK);
    zt_test::write_file(LOGIN_CONFIG_FILE_PATH, "");
    ASSERT_EQ(user_AddUser("admin", "goodpass"), ZT_SUCCESS);
    web_LoginReset();
    WebApi api;
    api.table = arstWEBComm;
    api.tokenValid = web_TokenValid;
    api.setChassisType = [](U32 t) { ZTSYS_SetBhvType(t); };
    // The table must be installed before Login, which is itself a request through the dispatcher.
    // The setChassisType hook is what lets a request's "chassistype" reach ZTSYS.
    web_SetApi(api);
    Login();
  }
  void Login() {
    Json login = Post("Login.w", "{\"username\":\"admin\",\"password\":\"goodpass\"}");
    token_ = cJSON_GetObjectItem(cJSON_GetObjectItem(login.get(), "data"), "token")->valuestring;
  }
  void TearDown() override {
    // The slot is set to -1 before its old descriptor is closed, so nobody can pick up a number
    // that is already closed.
    for (U8 s : {kOutA, kOutB, kOff}) close(EitEventFd[s].exchange(-1));
  }

  // Sends one request and parses the reply. The return code must be ZT_SUCCESS even for a refused
  // request: errors are reported in the "code" member of the reply, as RequestErrors shows.
  Json Post(const std::string& name, const std::string& body) {
    std::string out;
    WebRequest req{"POST", "/" + name, body.c_str()};
    EXPECT_EQ(web_ProcessData(&out, req), ZT_SUCCESS) << name;
    Json tree(cJSON_Parse(out.c_str()));
    EXPECT_NE(tree, nullptr) << out;
    return tree;
  }
  // A request with the token and the given further members.
  Json Ask(const std::string& name, const std::string& members = "") {
    // The comma is added only when members follow, since a trailing comma would make the body
    // invalid JSON.
    return Post(name, "{\"token\":\"" + token_ + "\"" + (members.empty() ? "" : "," + members) + "}");
  }
  // Compares whole trees, case-sensitively: the order of object members does not matter, that of
  // array elements does, and an additional or absent member fails. The actual reply is printed on
  // a mismatch.
  static void ExpectJson(const Json& got, const std::string& expected) {
    Json want(cJSON_Parse(expected.c_str()));
    ASSERT_NE(want, nullptr) << expected;
    char* text = cJSON_Print(got.get());
    EXPECT_TRUE(cJSON_Compare(got.get(), want.get(), true)) << text;
    cJSON_free(text);
  }
  // Reads a programme's flag under the EIT lock. The result is 0xEE when the slot has no such
  // service, which equals neither 0 nor 1, so a lost record cannot pass for a switched one.
  static U8 Enable(U8 slot, U16 service) {
    EIT_Lock();
    const OutputEITInfo* info = EIT_GetOutputEitInfo(slot);
    U8 e = 0xEE;
    for (U32 i = 0; i < info->u32OutputEITNumber; i++)
      if (info->pOutputEIT[i].u16ServiceID == service) e = info->pOutputEIT[i].u8Enable;
    EIT_UnLock();
    return e;
  }

  std::string token_;
};

TEST_F(WebEit, StatusListsTheTakingPartCardsWithTheirProgrammes) {
  Json reply = Ask("GetEITStatus.w");
  // The status combines two fields of Rec: enabled and valid gives 1 ("Three"), enabled but not
  // valid gives 2 (channel 0), disabled gives 0 ("Two"). Source slot 63 has no resource record, so
  // "srcBoard" is left out there. Channel 1 has no programme and is not listed, while a card
  // without programmes keeps an empty channelList.
  ExpectJson(reply, R"({"code": 0, "description": null, "data": {
    "temperature": 0, "temperatureflag": 0, "inProgCount": 0, "outProgCount": 1,
    "outputList": [
      {"board": 8, "boardName": "QAM-16-OUTPUT-CARD-A", "channelList": [
        {"channel": 0, "programList": [
          {"programName": "TVПер", "status": 2, "serviceId": 4097, "oldServiceId": 3841, "srcSlot": 16,
           "srcBoard": "BACKBOARD", "srcPort": 2, "srcChannel": 4}]},
        {"channel": 2, "programList": [
          {"programName": "Three", "status": 1, "serviceId": 4099, "oldServiceId": 3843, "srcSlot": 63,
           "srcPort": 2, "srcChannel": 4},
          {"programName": "Two", "status": 0, "serviceId": 4098, "oldServiceId": 3842, "srcSlot": 1,
           "srcBoard": "RX-CS2", "srcPort": 2, "srcChannel": 4}]}]},
      {"board": 12, "boardName": "QAM-B", "channelList": []}]}})");
}

TEST_F(WebEit, SettingListsFlagsAndIdentifiers) {
  Json reply = Ask("GetEITSetting.w");
  ExpectJson(reply, R"({"code": 0, "description": null, "data": {"outputList": [
      {"board": 8, "boardName": "QAM-16-OUTPUT-CARD-A", "channelList": [
        {"channel": 0, "programList": [
          {"programName": "TVПер", "serviceId": 4097, "eitMuxEnable": 1, "networkId": 8442, "tsId": 51}]},
        {"channel": 2, "programList": [
          {"programName": "Three", "serviceId": 4099, "eitMuxEnable": 1, "networkId": 8442, "tsId": 51},
          {"programName": "Two", "serviceId": 4098, "eitMuxEnable": 0, "networkId": 8442, "tsId": 51}]}]},
      {"board": 12, "boardName": "QAM-B", "channelList": []}]}})");
}

TEST_F(WebEit, ChannelsBeyondTheReportAreNotListed) {
  SetCard(kWide, 3, 1, 300, "WIDE");
  // Channel 255 is the last one reported and 256 the first left out, although the card claims 300
  // channels.
  SetList(kWide, {Rec(kWide, 255, 0x2001, kIn, 1, 1, "Last"), Rec(kWide, 256, 0x2002, kIn, 1, 1, "Beyond")});
  Json reply = Ask("GetEITSetting.w");
  // Slot 2 comes before slots 8 and 12, so the wide card is element 0.
  const cJSON* wide =
      cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(reply.get(), "data"), "outputList"), 0);
  // The element still belongs to the reply, so a copy goes into the temporary Json. Wrapping the
  // pointer itself would free it twice.
  ExpectJson(Json(cJSON_Duplicate(wide, true)), R"({"board": 2, "boardName": "WIDE", "channelList": [
      {"channel": 255, "programList": [
        {"programName": "Last", "serviceId": 8193, "eitMuxEnable": 1, "networkId": 8442, "tsId": 51}]}]})");
}

// A name length byte beyond the 32-byte field reads the field only, not the provider behind it.
TEST_F(WebEit, NameLengthBeyondItsFieldIsCut) {
  Output_EIT r = Rec(kOutB, 0, 0x2001, kIn, 1, 1, std::string(32, 'N'));
  // With 40 taken at face value the name would run on into the 8 letters of "PROVIDER".
  r.u8ServiceNameLen = 40;
  memcpy(r.aru8ServiceProvider, "PROVIDER", 8);
  SetList(kOutB, {r});
  Json reply = Ask("GetEITSetting.w");
  const cJSON* b =
      cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(reply.get(), "data"), "outputList"), 1);
  const cJSON* p = cJSON_GetArrayItem(
      cJSON_GetObjectItem(cJSON_GetArrayItem(cJSON_GetObjectItem(b, "channelList"), 0), "programList"), 0);
  EXPECT_STREQ(cJSON_GetObjectItem(p, "programName")->valuestring, std::string(32, 'N').c_str());
}

// A request's "chassistype" numbers the requests after it, not itself.
TEST_F(WebEit, ChassisTypeOfARequestNumbersTheNextOne) {
  // Collects the board numbers in reply order. They show which numbering was in force when the
  // reply was built.
  auto boards = [](const Json& reply) {
    std::vector<int> v;
    const cJSON* b;
    cJSON_ArrayForEach(b, cJSON_GetObjectItem(cJSON_GetObjectItem(reply.get(), "data"), "outputList"))
        v.push_back(cJSON_GetObjectItem(b, "board")->valueint);
    return v;
  };
  EXPECT_EQ(boards(Ask("GetEITSetting.w", "\"chassistype\": 1")), (std::vector<int>{8, 12}));
  EXPECT_EQ(boards(Ask("GetEITStatus.w")), (std::vector<int>{2, 3}));
}

TEST_F(WebEit, RequestErrors) {
  const struct {
    const char* what;
    const char* name;
    std::string body;
    const char* expected;
  } cases[] = {
      {"no outputList", "SetEITMuxSetting.w", "{\"token\":\"" + token_ + "\"}",
       R"({"code": 4, "description": "Parameter error!"})"},
      {"outputList not an array", "SetEITMuxSetting.w", "{\"token\":\"" + token_ + "\",\"outputList\":{}}",
       R"({"code": 4, "description": "Parameter error!"})"},
      {"unknown token", "GetEITStatus.w", "{\"token\":\"nope\"}",
       R"({"code": 774, "description": "Web sent wrong parameters!"})"},
      {"no JSON", "GetEITSetting.w", "{", R"({"code": 774, "description": "Web sent wrong parameters!"})"},
  };
  // Post checks that the dispatcher accepted the call, and the expected JSON then pins code and
  // text. The trace names the case that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectJson(Post(c.name, c.body), c.expected);
  }
  // Neither of the refused SetEITMuxSetting.w requests may have written the configuration file.
  EXPECT_FALSE(zt_test::exists(FILE_NAME_OUTPUTEIT_CONFIG));
}

TEST_F(WebEit, UnchangedFlagsSaveAndWakeNothing) {
  // Both flags equal what SetUp stored: 4099 is on and 4098 is off.
  ExpectJson(Ask("SetEITMuxSetting.w", R"("outputList": [
      {"board": 8, "channelList": [{"channel": 2, "programList": [{"serviceId": 4099, "eitMuxEnable": 1},
                                                                  {"serviceId": 4098, "eitMuxEnable": 0}]}]},
      {"board": 12, "channelList": []}])"),
             R"({"code": 0, "description": null})");
  // The file is there even though no flag changed. What an unchanged request leaves out is the
  // wake-up.
  EXPECT_TRUE(zt_test::exists(FILE_NAME_OUTPUTEIT_CONFIG));
  for (U8 s : {kOutA, kOutB, kOff}) EXPECT_EQ(Wakes(s), 0u) << int(s);
}

TEST_F(WebEit, EachChangedSlotIsWokenOnceAndOnlyValidFlagsApply) {
  // Two programmes of board 8 change, in different channels, and must still give one wake-up.
  // Board 12 names a service that is not in its list. The last element has no "board" but names
  // 12289 (0x3001), a programme of kOff, which must stay on.
  ExpectJson(Ask("SetEITMuxSetting.w", R"("outputList": [
      {"board": 8, "channelList": [
        {"channel": 2, "programList": [{"serviceId": 4098, "eitMuxEnable": 1}, {"serviceId": 4099, "eitMuxEnable": 2},
                                       {"serviceId": 4099, "eitMuxEnable": 257}, {"serviceId": 4099}]},
        {"channel": 0, "programList": [{"serviceId": 4097, "eitMuxEnable": 0}]}]},
      {"board": 12, "channelList": [{"channel": 0, "programList": [{"serviceId": 1, "eitMuxEnable": 0}]}]},
      {"channelList": [{"channel": 0, "programList": [{"serviceId": 12289, "eitMuxEnable": 0}]}]}])"),
             R"({"code": 0, "description": null})");
  EXPECT_EQ(Enable(kOutA, 0x1002), 1);
  EXPECT_EQ(Enable(kOutA, 0x1001), 0);
  EXPECT_EQ(Enable(kOutA, 0x1003), 1);  // 2 and 257 are no flags: left as it was
  EXPECT_EQ(Enable(kOff, 0x3001), 1);   // element without "board"
  EXPECT_EQ(Wakes(kOutA), 1u);
  EXPECT_EQ(Wakes(kOutB), 0u);
  EXPECT_EQ(Wakes(kOff), 0u);
  // The file holds the new flags.
  U32 numbers[EIT_SLOT_NUM] = {};
  // The lists are initialised anew under the lock, which is released before DATA_Recovery runs.
  // The flags read afterwards must therefore come from the file. Had no records come back, Enable
  // would return 0xEE.
  EIT_Lock();
  EIT_InitAllSlotOutputEITInfo(numbers);
  EIT_UnLock();
  ASSERT_EQ(DATA_Recovery(), 0u);
  EXPECT_EQ(Enable(kOutA, 0x1002), 1);
  EXPECT_EQ(Enable(kOutA, 0x1001), 0);
}

TEST_F(WebEit, BoardWithoutHardwareSlotIsIgnored) {
  ZTSYS_SetBhvType(1);  // UI 7 has no slot under type 1
  ExpectJson(Ask("SetEITMuxSetting.w", R"("outputList": [
      {"board": 7, "channelList": [{"channel": 2, "programList": [{"serviceId": 4099, "eitMuxEnable": 0}]}]},
      {"board": 2, "channelList": [{"channel": 2, "programList": [{"serviceId": 4099, "eitMuxEnable": 0}]}]}])"),
             R"({"code": 0, "description": null})");
  EXPECT_EQ(Enable(kOutA, 0x1003), 0);  // UI 2 is slot 8
  EXPECT_EQ(Wakes(kOutA), 1u);
}

// For ThreadSanitizer: the web edits while output lists arrive (0x116) and the slot's builds run.
TEST_F(WebEit, EditsWhileListsArriveAndBuildsRun) {
  zt_test::SteppingClock clock;
  clock.run();
  // The fixture's descriptors are closed and the slots set to -1 before the build threads are
  // started.
  for (U8 s : {kOutA, kOutB, kOff}) close(EitEventFd[s].exchange(-1));
  Eit_InitControlContext();
  EIT_InitEITPacket();
  ASSERT_EQ(Eit_ConstructEitStart(), 0);
  std::vector<Output_EIT> list = {Rec(kOutA, 2, 0x1003, kIn, 1, 1, "Three"),
                                  Rec(kOutA, 0, 0x1001, kIn, 1, 0, "One"),
                                  Rec(kOutA, 2, 0x1002, kIn, 0, 0, "Two")};
  // The payload has a 4-byte head whose first byte is the record count, with the records following
  // from offset 4. The vector starts zeroed, so the other three head bytes are 0.
  std::vector<U8> payload(4 + list.size() * sizeof(Output_EIT));
  payload[0] = static_cast<U8>(list.size());
  memcpy(payload.data() + 4, list.data(), list.size() * sizeof(Output_EIT));
  constexpr int kRounds = 40;
  // Keeps replacing the list of the slot being edited, so an edit may meet the old or the new
  // array. For that reason the test checks reply codes and not the final flags.
  std::thread lists([&] {
    for (int i = 0; i < kRounds; i++) {
      EXPECT_EQ(EIT_ConstructOutputEIT(kOutA, payload.data(), static_cast<U16>(payload.size())), 0u);
    }
  });
  std::thread wakes([&] {
    for (int i = 0; i < kRounds; i++) Event_Write(EitEventFd[kOutA].load());
  });
  for (int i = 0; i < kRounds; i++) {
    // Even rounds switch 4099 off and read the settings page; odd rounds switch it on and read the
    // status page.
    const int on = i & 1;
    Login();  // the running clock may outlast a token
    Json reply = Ask("SetEITMuxSetting.w",
                     "\"outputList\": [{\"board\": 8, \"channelList\": [{\"channel\": 2, "
                     "\"programList\": [{\"serviceId\": 4099, \"eitMuxEnable\": " +
                         std::to_string(on) + "}]}]}]");
    EXPECT_EQ(cJSON_GetObjectItem(reply.get(), "code")->valueint, 0);
    Json status = Ask(i % 2 ? "GetEITStatus.w" : "GetEITSetting.w");
    EXPECT_EQ(cJSON_GetObjectItem(status.get(), "code")->valueint, 0);
  }
  // Both threads use locals of this test by reference and must end before the builds are stopped.
  lists.join();
  wakes.join();
  EXPECT_TRUE(Eit_ConstructEitStop());
  // TearDown closes a descriptor for these slots, so they get fresh ones.
  for (U8 s : {kOutA, kOutB, kOff}) EitEventFd[s] = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK);
}

TEST(WebEitWake, ArgumentsAndAFailedWakeUp) {
  auto a = std::make_unique<WebEITInfo>();
  auto b = std::make_unique<WebEITInfo>();
  // Slot 17 is out of range. It and a null pointer on either side give 4, the code that
  // RequestErrors sees as "Parameter error!".
  EXPECT_EQ(Web_ConstructOutputEITPacket(17, a.get(), b.get()), 4u);
  EXPECT_EQ(Web_ConstructOutputEITPacket(0, nullptr, b.get()), 4u);
  EXPECT_EQ(Web_ConstructOutputEITPacket(0, a.get(), nullptr), 4u);
  EXPECT_EQ(Web_ConstructOutputEITPacket(0, a.get(), b.get()), 0u);  // equal: no descriptor needed
  // One differing byte makes the two infos unequal, so a wake-up is now due. With -1 as descriptor
  // it cannot be written, and the failure comes back as 0xFFFFFFFF.
  a->u8Slot = 1;
  EitEventFd[0] = -1;  // no build thread
  EXPECT_EQ(Web_ConstructOutputEITPacket(0, a.get(), b.get()), 0xFFFFFFFFu);
}

}  // namespace
