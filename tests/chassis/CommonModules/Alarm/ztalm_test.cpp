// Alarm table, its file and its push to the cards, and alarm reports to the backboard; texts
// read back by jq.
#include "CommonModules/Alarm/ztalm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Comm/ZOVudi.h"
#include "Driver/FPGA/reg.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "fpga/card_fpga.h"
#include "hal/clock.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "sandbox.h"
#include "zovudi_peer.h"

namespace {

namespace fs = std::filesystem;

// jq's answer for program on text (compact output, one line per result).
std::string jq(const std::string& text, const std::string& program) {
  // The text goes through a file in the sandbox, and a failing jq shows the text in the test
  // message. The answer keeps jq's closing newline, so expected strings must end in one as well.
  zt_test::write_file("/jq_input.json", text);
  std::string out;
  EXPECT_TRUE(zt_test::run_program({"/usr/bin/jq", "-c", program, hal::path("/jq_input.json")}, out)) << text;
  return out;
}

std::string text_of(const zt_sim::Received& r) { return std::string(r.frame.payload.begin(), r.frame.payload.end()); }

// The text a peer received in pieces (frames of one command, in order): "" unless every frame
// carries cmd and the pieces are numbered 0..count-1 of one count.
std::string joined(const std::vector<zt_sim::Received>& frames, U16 cmd) {
  std::string out;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i].frame;
    // Two pushes in one list also give "", because the list is then longer than the count in each
    // frame. Clear the peer between pushes that are to be joined.
    if (f.cmd != cmd || f.index != i || f.count != frames.size()) return "";
    out += text_of(frames[i]);
  }
  return out;
}

ZTALM_Config_t row(U32 id) {
  ZTALM_Config_t t[ZTALM_EVENT_NUM];
  EXPECT_EQ(ZTALM_GetConfig(t), 0);
  for (const auto& r : t)
    if (r.id == id) return r;
  // An id that is not in the table gives an enable value of 0xDEAD, which matches no expected row,
  // so the caller's comparison fails instead of reading a stray row.
  return {0xDEAD, id, 0};
}

class Alarm : public ::testing::Test {
 protected:
  // Tests start in the card role, in slot 3. A test of the main board switches with SetSlot(16)
  // after this.
  void SetUp() override {
    zt_sim::claim_loopback_net();
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    zt_sim::fpga::power_on();
    REG_Map();
    SetSlot(3);
    Resource_setBackBoardIpAddr(zt_sim::kBackboardAddr);
    fs::create_directories(hal::path("/zentor_data"));
  }
  // The hal keeps a pointer to clock_, a member of this fixture, so it has to be reset before the
  // fixture is destroyed. The peers are stopped before that.
  void TearDown() override {
    for (auto& p : peers_) p->stop();
    hal::set_clock(nullptr);
  }
  // The slot is held in two places, the simulated FPGA and the status module. Setting both
  // together keeps them from naming different slots.
  void SetSlot(U8 slot) {
    zt_sim::fpga::set_slot(slot);
    Status_SetSlotID(slot);
  }
  // The peers are held by pointer so that a returned reference stays valid when the vector grows;
  // tests hold up to four at once. The start is checked with EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  zt_sim::ZovudiPeer& Peer(U32 addr) {
    peers_.push_back(std::make_unique<zt_sim::ZovudiPeer>(addr));
    EXPECT_TRUE(peers_.back()->start());
    return *peers_.back();
  }
  // A card of slot s known to the main board by its record.
  void KnowCard(U8 s) {
    // The record is handed over as raw bytes, so it is cleared first and only slot and address are
    // filled in. Knowing a card does not mark it as plugged; that is set apart with
    // Status_SetSubBoardPlugStatus.
    TResource_TS r;
    memset(&r, 0, sizeof r);
    r.u8SlotID = s;
    r.u32IPAddress = zt_sim::card_addr(s);
    ASSERT_EQ(Resource_setSlotResource(16, reinterpret_cast<const U8*>(&r), sizeof r, zt_sim::kBackboardAddr), 0u);
  }
  hal::VirtualClock clock_;
  std::vector<std::unique_ptr<zt_sim::ZovudiPeer>> peers_;
};

TEST(AlarmTable, DefaultsNamesAndLocations) {
  ZTALM_Config_t t[ZTALM_EVENT_NUM];
  ASSERT_EQ(ZTALM_GetConfig(t), 0);
  for (const auto& r : t) {
    EXPECT_TRUE(ZTALM_IsEventEnable(r.id)) << r.id;
    EXPECT_TRUE(ZTALM_IsEventEnableLog(r.id) && ZTALM_IsEventEnableWebAlarm(r.id));
    EXPECT_STRNE(ZTALM_GetEventName(r.id), "Undefined");
  }
  EXPECT_EQ(t[0].id, 0x100u);
  EXPECT_EQ(t[ZTALM_EVENT_NUM - 1].id, 0xF000u);
  EXPECT_FALSE(ZTALM_IsEventEnable(0x13F));
  EXPECT_FALSE(ZTALM_IsEventEnableLog(0x13F));
  EXPECT_EQ(ZTALM_GetConfig(nullptr), -1);
  EXPECT_EQ(ZTALM_SetConfig(nullptr), -1);
  // The ids mix hexadecimal and decimal as the table does. The three escaped bytes are the UTF-8
  // form of the degree Celsius sign. 0x109 and 0x13F have no name and fall back to "Undefined".
  struct {
    U32 id;
    const char* name;
  } names[] = {{0x10C, "Module overheated"}, {0x13A, "CPU Temperature exceeds 80\xE2\x84\x83"},
               {8006, "Network transmit usage exceeds 90%!"}, {0x109, "Undefined"}, {0x13F, "Undefined"}};
  for (const auto& n : names) EXPECT_STREQ(ZTALM_GetEventName(n.id), n.name);
  // A code without a name of its own, here 0 and 18, falls back to "Chassis".
  struct {
    U32 code;
    const char* name;
  } locs[] = {{0, "Chassis"}, {1, "Chassis"}, {2, "Connection"}, {16, "SYSTEM"}, {17, "IPTV"}, {18, "Chassis"}};
  for (const auto& l : locs) EXPECT_STREQ(ZTALM_GetLocationName(l.code), l.name);
  // Merging changes existing rows and adds none: the unknown id 0x13F is answered with 1, a null
  // row with 4.
  ZTALM_Config_t r{0, 0x13F, 0};
  EXPECT_EQ(ZTALM_MergeConfigRow(&r, t), 1u);
  EXPECT_EQ(ZTALM_MergeConfigRow(nullptr, t), 4u);
  char text[32];
  // Both texts are in UTC. 1766000000 is 20439 whole days and 70400 seconds, and 70400 seconds are
  // 19:33:20.
  EXPECT_EQ(ZTALM_TimeToIsoText(1766000000, text), 0u);
  EXPECT_STREQ(text, "20251217T19:33:20+0000");
  EXPECT_EQ(ZTALM_TimeToText(1766000000, text), 0u);
  EXPECT_STREQ(text, "2025/12/17 19:33:20");
  EXPECT_EQ(ZTALM_TimeToText(0, nullptr), 4u);
}

// Reading the file starts from the defaults; a received text starts from the current table.
TEST_F(Alarm, FileAndReceivedConfigurations) {
  // The two paths differ on incomplete rows. With enable as the number 1, reading leaves the
  // default {1, 256, -1}, but receiving counts it as not true and stores {0, 256, 1}. With no
  // method, reading leaves -1 and receiving stores 0. On both paths a method of -1 becomes 0,
  // while 4294967295 and 1e12 end as -1 in the signed field.
  struct Case {
    const char* text;
    S32 readRc;
    ZTALM_Config_t afterRead;  // row 0x100 after ZTALM_ConfigRead
    ZTALM_Config_t afterRecv;  // row 0x100 after ZTALM_RecvConfig of the same text
  } cases[] = {
      {R"({"data":[{"enable":false,"id":256,"method":1}]})", 0, {0, 256, 1}, {0, 256, 1}},
      {R"({"data":[{"enable":1,"id":256,"method":1}]})", 0, {1, 256, -1}, {0, 256, 1}},
      {R"({"data":[{"enable":true,"id":256,"method":-1}]})", 0, {1, 256, 0}, {1, 256, 0}},
      {R"({"data":[{"enable":true,"id":256,"method":4294967295}]})", 0, {1, 256, -1}, {1, 256, -1}},
      {R"({"data":[{"enable":true,"id":256,"method":1e12}]})", 0, {1, 256, -1}, {1, 256, -1}},
      {R"({"data":[{"enable":true,"id":256}]})", 0, {1, 256, -1}, {1, 256, 0}},
      {R"({"data":{"id":256}})", -1, {1, 256, -1}, {1, 256, -1}},
      {R"(not json)", -1, {1, 256, -1}, {1, 256, -1}},
      {R"({"data":[{"enable":false,"id":256,"method":3}]}   )", 0, {0, 256, 3}, {0, 256, 3}},  // 52 bytes
  };
  const ZTALM_Config_t dflt{1, 256, -1};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // This row differs from its default in method, 2 instead of -1, and no text names it. It
    // therefore shows whether a call started from the defaults or from the current table.
    const ZTALM_Config_t other{0, 0x101, 2};
    ZTALM_Config_t t[ZTALM_EVENT_NUM];
    ZTALM_GetConfig(t);
    for (auto& r : t) r = r.id == 0x101 ? other : (r.id == 256 ? dflt : r);
    ASSERT_EQ(ZTALM_SetConfig(t), 0);
    zt_test::write_file(ZTALM_CONFIG_FILE, c.text);
    EXPECT_EQ(ZTALM_ConfigRead(), c.readRc);
    const ZTALM_Config_t r = row(256);
    EXPECT_EQ(r.enable, c.afterRead.enable);
    EXPECT_EQ(r.method, c.afterRead.method);
    // Reading fell back to the defaults for 0x101; a refused file left the table alone.
    EXPECT_EQ(row(0x101).method, c.readRc == 0 ? -1 : 2);

    // The read above may have put 0x101 back to its default, so the same starting table is set
    // again before the text is received.
    ZTALM_SetConfig(t);
    EXPECT_EQ(ZTALM_RecvConfig(c.text), c.readRc);
    EXPECT_EQ(row(256).enable, c.afterRecv.enable);
    EXPECT_EQ(row(256).method, c.afterRecv.method);
    EXPECT_EQ(row(0x101).method, 2);  // not named: unchanged
  }
  fs::remove(hal::path(ZTALM_CONFIG_FILE));
  EXPECT_EQ(ZTALM_ConfigRead(), -1);
  EXPECT_EQ(ZTALM_RecvConfig(nullptr), -1);
}

TEST_F(Alarm, MainBoardWritesTheFileAndPushesItToPluggedCards) {
  KnowCard(1);
  KnowCard(4);
  KnowCard(5);
  SetSlot(16);
  auto& c1 = Peer(zt_sim::card_addr(1));
  auto& c4 = Peer(zt_sim::card_addr(4));
  auto& c5 = Peer(zt_sim::card_addr(5));
  auto& bb = Peer(zt_sim::kBackboardAddr);
  // Three cards have known addresses but none is plugged, so the push has no receiver.
  Status_SetSubBoardPlugStatus(0);
  EXPECT_EQ(ZTALM_SendConfig(), 0);  // creates the file, sends nothing
  EXPECT_EQ(c1.count() + c4.count() + c5.count(), 0u);

  // Bits 1 and 4 stand for slots 1 and 4. Card 5 stays known but unplugged and must get nothing,
  // which shows that the plug bits decide and not the address record.
  Status_SetSubBoardPlugStatus((1u << 1) | (1u << 4));
  ZTALM_Config_t t[ZTALM_EVENT_NUM];
  ZTALM_GetConfig(t);
  t[0] = {0, 0x100, 1};
  // Setting the table is enough in this role: it writes the file and pushes it without a call to
  // ZTALM_SendConfig.
  ASSERT_EQ(ZTALM_SetConfig(t), 0);
  const std::string file = zt_test::read_file(ZTALM_CONFIG_FILE);
  // The method is written as an unsigned number, so the default -1 appears as 4294967295. The
  // other numbers are decimal ids: 256 is 0x100, 257 is 0x101 and 61440 is 0xF000, the last row.
  EXPECT_EQ(jq(file, "[.name, (.data | length), .data[0], .data[1], (.data | map(.id))[-1]]"),
            "[\"alarm_config\",69,{\"enable\":false,\"id\":256,\"method\":1},"
            "{\"enable\":true,\"id\":257,\"method\":4294967295},61440]\n");
  for (auto* p : {&c1, &c4}) EXPECT_EQ(joined(p->received(), ZOVUDI_SEND_ALARMCONFIG), file);
  EXPECT_EQ(c5.count(), 0u);
  EXPECT_EQ(bb.count(), 0u);

  // Read back in the main-board role: the table is unchanged, the file in the same layout.
  c1.clear();
  // Reading in this role also writes the file again and pushes it, which is why c1 was cleared
  // first: joined() would return "" for two pushes in one list.
  EXPECT_EQ(ZTALM_ConfigRead(), 0);
  ZTALM_Config_t back[ZTALM_EVENT_NUM];
  ZTALM_GetConfig(back);
  EXPECT_EQ(memcmp(back, t, sizeof t), 0);
  EXPECT_EQ(zt_test::read_file(ZTALM_CONFIG_FILE), file);
  EXPECT_EQ(joined(c1.received(), ZOVUDI_SEND_ALARMCONFIG), file);

  // The main board does not report its own alarms.
  EXPECT_EQ(ZTALM_Trigger(0x101, 1, 1, 16, ZTALM_PORT_NONE, ZTALM_CHANNEL_NONE, 0, 0, nullptr), 0);
  EXPECT_EQ(bb.count(), 0u);
}

TEST_F(Alarm, CardReportsTriggersToTheBackboard) {
  auto& bb = Peer(zt_sim::kBackboardAddr);
  const std::string ext300(300, 'e');
  // The three Ext keys appear only with a length above 0 and type 1, so the last row, with type 2,
  // has none. A length of 300 is still reported, but with empty data; 255 bytes do pass in the
  // test of received reports. Port and channel "none" read as 4294967295.
  struct Case {
    U32 id, active, len, type;
    const char* ext;
    const char* element;  // jq -c of .data[0]
  } cases[] = {
      {0x10C, 1, 0, 0, nullptr,
       R"({"id":268,"active":true,"location":1,"slot":3,"port":4294967295,"channel":4294967295})"},
      {0x100, 0, 0, 1, nullptr,
       R"({"id":256,"active":false,"location":1,"slot":3,"port":4294967295,"channel":4294967295})"},
      {0x100, 1, 5, 1, "hello",
       R"({"id":256,"active":true,"location":1,"slot":3,"port":4294967295,"channel":4294967295,"ExtLen":5,"ExtType":1,"ExtData":"hello"})"},
      {0x100, 1, 300, 1, ext300.c_str(),
       R"({"id":256,"active":true,"location":1,"slot":3,"port":4294967295,"channel":4294967295,"ExtLen":300,"ExtType":1,"ExtData":""})"},
      {0x100, 1, 10, 2, "0123456789",
       R"({"id":256,"active":true,"location":1,"slot":3,"port":4294967295,"channel":4294967295})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    bb.clear();
    EXPECT_EQ(ZTALM_Trigger(c.id, c.active, 1, 3, ZTALM_PORT_NONE, ZTALM_CHANNEL_NONE, c.len, c.type,
                            reinterpret_cast<const U8*>(c.ext)),
              0);
    // This check has to stop the test, because the next line takes the first frame.
    ASSERT_EQ(bb.count(), 1u);
    const auto r = bb.received()[0];
    EXPECT_EQ(r.frame.cmd, ZOVUDI_SEND_ALARMREPORT);
    EXPECT_EQ(jq(text_of(r), "[.name, (.data | length)]"), "[\"alarm_report\",1]\n");
    // jq leaves the keys in the order received, so this comparison fixes their order in the report
    // too.
    EXPECT_EQ(jq(text_of(r), ".data[0]"), std::string(c.element) + "\n");
  }

  // A disabled id sends nothing and logs one line.
  ZTALM_Config_t t[ZTALM_EVENT_NUM];
  ZTALM_GetConfig(t);
  // An enable of 2 counts as disabled, just like 0.
  t[0].enable = 2;
  ZTALM_SetConfig(t);
  bb.clear();
  hal::clear_console_capture();
  EXPECT_EQ(ZTALM_Trigger(0x100, 1, 1, 3, ZTALM_PORT_NONE, ZTALM_CHANNEL_NONE, 0, 0, nullptr), 0);
  EXPECT_EQ(ZTALM_Trigger(0x13F, 1, 1, 3, ZTALM_PORT_NONE, ZTALM_CHANNEL_NONE, 0, 0, nullptr), 0);
  EXPECT_EQ(bb.count(), 0u);
  const std::string log = hal::console_capture();
  size_t lines = 0;
  // Each search starts one character after the last hit; without the ++p it would find the same
  // line forever. One line is expected for the disabled id and one for the unknown id 0x13F.
  for (size_t p = 0; (p = log.find("ZTALM_IsEventEnable err", p)) != std::string::npos; ++p) ++lines;
  EXPECT_EQ(lines, 2u) << log;
}

TEST_F(Alarm, ReceivedReportsBecomeTriggers) {
  auto& bb = Peer(zt_sim::kBackboardAddr);
  const std::string long400(400, 'x');
  // The first report has no "active" and must be taken as raised. The second carries 400
  // characters but states 255, and the stated length wins, so 255 are passed on.
  const std::string text = R"({"name":"alarm_report","data":[)"
                           R"({"id":268,"location":1,"slot":3,"port":1,"channel":2},)"
                           R"({"id":256,"active":false,"location":1,"slot":3,"port":1,"channel":2,)"
                           R"("ExtLen":255,"ExtType":1,"ExtData":")" + long400 + R"("}]})";
  EXPECT_EQ(ZTALM_RecvReport(text.c_str()), 0);
  // Each entry becomes a trigger of its own, so two frames arrive with one report each, not one
  // frame with both.
  ASSERT_EQ(bb.count(), 2u);
  EXPECT_EQ(jq(text_of(bb.received()[0]), ".data[0] | [.id, .active]"), "[268,true]\n");
  EXPECT_EQ(jq(text_of(bb.received()[1]), ".data[0] | [.id, .active, .ExtLen, (.ExtData | length)]"),
            "[256,false,255,255]\n");
  for (const char* bad : {"", "[1]", R"({"data":3})"}) EXPECT_EQ(ZTALM_RecvReport(bad), -1) << bad;
  EXPECT_EQ(ZTALM_RecvReport(nullptr), -1);
  // The refused texts above must not have sent anything, so the count is still that of the good
  // text.
  EXPECT_EQ(bb.count(), 2u);
}

TEST(AlarmFiles, MemoryAndStringFiles) {
  fs::create_directories(hal::path("/tmp"));
  const std::string p = hal::path("/tmp/a.json");
  // The write functions return 1 on success and 0 on failure, and writing no bytes counts as
  // failure, as the empty string below shows.
  EXPECT_EQ(ZTALM_StringToFile("abcd", p.c_str()), 1u);  // 4 bytes: the buffer still ends in zero
  // The text comes back in heap memory that the caller has to release with free().
  char* s = ZTALM_FileToString(p.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "abcd");
  free(s);
  EXPECT_EQ(ZTALM_StringToFile("", p.c_str()), 0u);
  EXPECT_EQ(ZTALM_MemoryToFile(nullptr, 3, p.c_str()), 0u);
  EXPECT_EQ(ZTALM_StringToFile("x", hal::path("/no/such/dir/f").c_str()), 0u);
  EXPECT_EQ(ZTALM_FileToMemory(hal::path("/tmp/none").c_str()), nullptr);
  EXPECT_EQ(ZTALM_FileToMemory(nullptr), nullptr);
}

}  // namespace
