// Resource records: the card's own record, storing received records with the backboard's
// side effects and the sender checks, refresh, version files, FPGA table and ARP helpers.
#include "StatusProcess/resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Common/err.h"
#include "Driver/FPGA/reg.h"
#include "StatusProcess/status.h"
#include "fpga/card_fpga.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/gpio.h"
#include "hal/link.h"
#include "sandbox.h"

namespace {

// Tests the table of resource records, one per slot, with simulated FPGA registers, GPIO, network
// link and init-script commands. Most tests store a record through store(), naming a sender slot
// and a peer address, and then compare the table, the register trace and the command journal.
// Whether a record is accepted depends on both sender and peer, and only a backboard record for
// slot 16 also writes registers and runs scripts. The remaining tests cover the card's own record
// with its version files, the getters' range checks, the FPGA table writes and the ARP lookup.
constexpr U32 kBackboard = 0xC0A8010A;  // 192.168.1.10
constexpr U32 kSlot5 = 0xC0A80110;      // 192.168.1.16
constexpr U32 kStranger = 0xC0A80163;   // 192.168.1.99

using Writes = std::vector<std::pair<U32, U32>>;

class ResourceTest : public ::testing::Test {
 protected:
  // The order counts: the FPGA is powered before its registers are mapped, and the slot is set
  // before Status_Init. The journal is cleared last so that start-up commands do not show in a
  // test.
  void SetUp() override {
    hal::set_clock(&clock_);
    zt_sim::fpga::power_on();
    REG_Map();
    zt_sim::fpga::set_slot(3);
    Status_Init();
    hal::clear_command_journal();
  }
  // The clock is a member and is destroyed after TearDown, so the global pointer to it is dropped
  // here.
  void TearDown() override { hal::set_clock(nullptr); }

  // Keeps the order of the writes. Comparing whole lists therefore also catches a missing, extra
  // or swapped write.
  static Writes writes() {
    Writes out;
    for (const auto& a : zt_sim::fpga::writes()) out.emplace_back(a.reg, a.value);
    return out;
  }

  static std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const auto& c : hal::command_journal()) out.push_back(hal::argv_to_string(c));
    return out;
  }

  // Zeroing first gives reserved bytes a known value, which the memcmp checks on whole records
  // rely on.
  static TResource_TS record(U8 slot, U32 ip) {
    TResource_TS r;
    memset(&r, 0, sizeof r);
    r.u8SlotID = slot;
    r.u8BoardType = slot == SLOT_BB ? BHV_BACKBOARD : BHV_QAM_16;
    r.u32IPAddress = ip;
    return r;
  }

  // sender is the slot the record is said to come from and peer the network address it arrived
  // from; the cases below vary them separately.
  static ztErrCode store(const TResource_TS& r, U32 sender, U32 peer) {
    return Resource_setSlotResource(sender, reinterpret_cast<const U8*>(&r), sizeof r, peer);
  }

  hal::VirtualClock clock_;
};

TResource_TS backboard_record(U8 vlan, U8 close_services) {
  TResource_TS r;
  memset(&r, 0, sizeof r);
  r.u8SlotID = SLOT_BB;
  r.u8BoardType = BHV_BACKBOARD;
  r.u32IPAddress = kBackboard;
  r.u8Language = ZT_LANGUAGE_ENGLISH;
  r.u8OutputVlanEnable = vlan;
  r.u8CloseConnectService = close_services;
  r.u32SnmpVlanIP1 = 0xC0A80A01;
  r.u32SnmpVlanIP2 = 0xC0A80A02;
  return r;
}

// The expected trace has four fixed writes followed by four table entries. Each entry takes five
// writes: index to 0x163, value to 0x164, then 0, 1, 0 to 0x161. That makes 4 + 20 = 24 writes in
// all.
Writes backboard_register_writes(U32 vlan_reg) {
  Writes w = {{0x160, vlan_reg}, {0x167, 0x81000001}, {0x168, 0x81000001}, {0x169, 0x81000002}};
  const U32 table[4] = {0xC0A80A01, 0x81000001, 0xC0A80A02, 0x81000001};
  for (U32 e = 0; e < 4; ++e) {
    w.insert(w.end(), {{0x163, e}, {0x164, table[e]}, {0x161, 0}, {0x161, 1}, {0x161, 0}});
  }
  return w;
}

}  // namespace

TEST_F(ResourceTest, BackboardRecordFromTheBackboardAppliesItsSideEffects) {
  Resource_setBackBoardIpAddr(kBackboard);
  // Drops the writes made during set-up, so the trace starts with the record.
  zt_sim::fpga::clear_trace();
  TResource_TS bb = backboard_record(1, 1);
  EXPECT_EQ(store(bb, 16, kBackboard), 0u);

  // A VLAN flag of 1 puts 0x3F into register 0x160; the flag 2 used further down puts 0 there.
  EXPECT_EQ(writes(), backboard_register_writes(0x3F));
  EXPECT_EQ(commands(),
            (std::vector<std::string>{"/etc/init.d/inetd.busybox stop", "/etc/init.d/dropbear stop"}));
  EXPECT_EQ(g_isFirstInitBackboard.load(), 1u);
  TResource_TS got;
  ASSERT_EQ(Resource_GetHandle(16, &got), 0u);
  EXPECT_EQ(memcmp(&got, &bb, sizeof bb), 0);
  // The record asks for English, and the error texts follow it.
  EXPECT_STREQ(err_GetErrCodeString(ZT_ERR_PARAMS), "Parameter error!");

  // The same flag again: registers again, init scripts not.
  zt_sim::fpga::clear_trace();
  // The journal is emptied before storing the same record again. The scripts run only when the
  // close flag changes, while the registers are written each time.
  hal::clear_command_journal();
  EXPECT_EQ(store(bb, 16, kBackboard), 0u);
  EXPECT_EQ(writes(), backboard_register_writes(0x3F));
  EXPECT_TRUE(commands().empty());

  // Services opened again, VLAN tagging off (only 1 switches it on).
  zt_sim::fpga::clear_trace();
  bb = backboard_record(2, 0);
  EXPECT_EQ(store(bb, 16, kBackboard), 0u);
  EXPECT_EQ(writes(), backboard_register_writes(0));
  EXPECT_EQ(commands(),
            (std::vector<std::string>{"/etc/init.d/inetd.busybox start", "/etc/init.d/dropbear start"}));
}

TEST_F(ResourceTest, RecordsFromTheWrongSenderOrPeerChangeNothing) {
  Resource_setBackBoardIpAddr(kBackboard);
  // Slot 5 is known at its own address; slot 7 has never reported.
  ASSERT_EQ(store(record(5, kSlot5), 16, kBackboard), 0u);
  zt_sim::fpga::clear_trace();

  // Each case breaks one condition, for example a length of 1023 where the record has 1024 bytes.
  struct Case {
    const char* what;
    TResource_TS rec;
    U32 sender, peer, len;
  } cases[] = {
      {"backboard record from a card's slot", backboard_record(1, 1), 3, kBackboard, 1024},
      {"backboard record from another address", backboard_record(1, 1), 16, kStranger, 1024},
      {"backboard record from a card's address", backboard_record(1, 1), 16, kSlot5, 1024},
      {"card record from a stranger", record(5, kStranger), 5, kStranger, 1024},
      {"record of a slot never seen, not from the backboard", record(7, kStranger), 7, kStranger, 1024},
      {"slot above 16", record(17, kBackboard), 16, kBackboard, 1024},
      {"short payload", record(5, kSlot5), 16, kBackboard, 1023},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole table is copied before each case, so a refused record that changed some other slot
    // would be noticed too.
    TResource_TS before[MAX_SLOT_NUM];
    for (U8 s = 0; s < MAX_SLOT_NUM; ++s) Resource_GetHandle(s, &before[s]);
    EXPECT_EQ(Resource_setSlotResource(c.sender, reinterpret_cast<const U8*>(&c.rec), c.len, c.peer),
              ZT_ERR_PARAMS);
    for (U8 s = 0; s < MAX_SLOT_NUM; ++s) {
      TResource_TS now;
      Resource_GetHandle(s, &now);
      EXPECT_EQ(memcmp(&now, &before[s], sizeof now), 0) << "slot " << int(s);
    }
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(g_isFirstInitBackboard.load(), 0u);
  }
}

TEST_F(ResourceTest, BackboardUnknownAcceptsNothing) {
  // No backboard address has been set in this test and the peer is given as 0. Two zeros must not
  // count as a match.
  EXPECT_EQ(store(backboard_record(0, 0), 16, 0), ZT_ERR_PARAMS);
  EXPECT_EQ(store(record(5, kSlot5), 16, 0), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_getBoardType(16), 0u);
  EXPECT_EQ(g_isFirstInitBackboard.load(), 0u);
}

TEST_F(ResourceTest, CardRecordsWithoutSideEffects) {
  Resource_setBackBoardIpAddr(kBackboard);
  // From the backboard, and from the card itself at its known address.
  EXPECT_EQ(store(record(5, kSlot5), 16, kBackboard), 0u);
  TResource_TS r = record(5, kSlot5);
  r.u16OutputChannelNum = 8;
  // Accepted only because the line above made the card's address known. The same kind of record
  // for a slot without a stored address is refused in the test before. The channel count 8 shows
  // that this second record replaced the first.
  EXPECT_NE(store(r, 5, kSlot5), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_getOutputChannelNum(5), 8u);
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(g_isFirstInitBackboard.load(), 0u);
}

TEST_F(ResourceTest, EveryStoredRecordReappliesTheBackboardLanguage) {
  Resource_setBackBoardIpAddr(kBackboard);
  ASSERT_EQ(store(backboard_record(0, 0), 16, kBackboard), 0u);  // English
  // The language is changed behind the table's back. Storing a mere card record must bring back
  // the one in the backboard's stored record.
  err_SetLanguage(ZT_LANGUAGE_CHINESE);
  ASSERT_EQ(store(record(5, kSlot5), 16, kBackboard), 0u);
  EXPECT_STREQ(err_GetErrCodeString(ZT_ERR_PARAMS), "Parameter error!");
}

TEST_F(ResourceTest, BackboardRecordUnderAnotherSlotIsStoredWithoutSideEffects) {
  Resource_setBackBoardIpAddr(kBackboard);
  TResource_TS bb = backboard_record(1, 1);
  // Board type and sender still say backboard, but the slot does not. The side effects depend on
  // the slot, so nothing is written or run.
  bb.u8SlotID = 9;
  EXPECT_NE(store(bb, 16, kBackboard), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_getBoardType(9), BHV_BACKBOARD);
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(g_isFirstInitBackboard.load(), 0u);
}

TEST_F(ResourceTest, RefreshZeroesUnpluggedCardsOnly) {
  Resource_setBackBoardIpAddr(kBackboard);
  for (U8 s : {0, 1, 2, 15}) ASSERT_NE(store(record(s, kSlot5 + s), 16, kBackboard), ZT_ERR_PARAMS);
  ASSERT_EQ(store(backboard_record(0, 0), 16, kBackboard), 0u);

  // 0x0005 has bits 0 and 2 set: slots 0 and 2 stay, while 1 and 15 are cleared.
  Status_SetSubBoardPlugStatus(0x0005);
  Resource_Refresh();
  EXPECT_EQ(Resource_getBoardType(0), BHV_QAM_16);
  EXPECT_EQ(Resource_getBoardType(1), 0u);
  EXPECT_EQ(Resource_getBoardIPAddress(1), 0u);
  EXPECT_EQ(Resource_getBoardType(2), BHV_QAM_16);
  EXPECT_EQ(Resource_getBoardType(15), 0u);

  // With no card plugged, slots 0 to 15 become zero. The backboard in slot 16 has no bit in the
  // 16-bit mask and keeps its record.
  Status_SetSubBoardPlugStatus(0);
  Resource_Refresh();
  TResource_TS zero, r;
  memset(&zero, 0, sizeof zero);
  for (U8 s = 0; s < 16; ++s) {
    ASSERT_EQ(Resource_GetHandle(s, &r), 0u);
    EXPECT_EQ(memcmp(&r, &zero, sizeof r), 0) << "slot " << int(s);
  }
  EXPECT_EQ(Resource_getBoardType(16), BHV_BACKBOARD);
  EXPECT_EQ(Resource_getBoardIPAddress(16), kBackboard);
}

TEST_F(ResourceTest, OwnRecordWithoutVersionFiles) {
  // The record holds this value with its halves swapped: 0x00011234 becomes 0x12340001.
  zt_sim::fpga::set_version(0x00011234);
  // The three pins read 1, 0, 1, which gives hardware version 5 (binary 101).
  hal::sim_gpio_set(906 + 24, 1);
  hal::sim_gpio_set(906 + 25, 0);
  hal::sim_gpio_set(906 + 26, 1);
  const U8 mac[6] = {0x02, 0x4E, 0x71, 0xFF, 0xFF, 0x03};
  Resource_SetSelfMac(mac);  // set up before the record, and kept by it

  EXPECT_EQ(Resource_Init(3), 0u);
  TResource_TS r;
  ASSERT_EQ(Resource_getSelfHandle(&r), 0u);
  EXPECT_EQ(r.u8SlotID, 3);
  EXPECT_EQ(r.u8BoardType, 0x41);
  EXPECT_EQ(r.u8BoardFunctionType, BHV_FUNCTIONAL);
  EXPECT_EQ(r.u32SoftVersion, 0x140714u);
  EXPECT_EQ(r.u32SoftBuildVersion, 0x140714u);
  EXPECT_EQ(r.u32LogicVersion, 0x12340001u);
  EXPECT_EQ(r.u32HardVersion, 5u);
  // The nine-character name is padded with zeros to the full 20 bytes.
  EXPECT_EQ(memcmp(r.u8BoardDescriptor, "GX-EIT-70\0\0\0\0\0\0\0\0\0\0\0", 20), 0);
  EXPECT_EQ(r.u32UpgradeTime, 200u);
  // These bytes are checked by raw offset here and through the struct's byte fields below, which
  // ties each field to its place.
  const U8* raw = reinterpret_cast<const U8*>(&r);
  EXPECT_EQ(raw[609], 2);
  EXPECT_EQ(raw[610], 1);
  EXPECT_EQ(raw[631], 1);
  EXPECT_EQ(raw[657], 1);
  EXPECT_EQ(memcmp(r.u8MACAddress, mac, 6), 0);
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(r.aru8SoftVersionTag[i], 0);
    EXPECT_EQ(r.aru8SoftBuildVersionTag[i], 0);
  }
  // Every byte not named above is zero.
  TResource_TS expect;
  // A second record is built from zero with just the known fields. Comparing all bytes shows that
  // nothing else was set.
  memset(&expect, 0, sizeof expect);
  expect.u8SlotID = 3;
  expect.u8BoardType = 0x41;
  expect.u8BoardFunctionType = 1;
  expect.u32SoftVersion = expect.u32SoftBuildVersion = 0x140714;
  expect.u32LogicVersion = 0x12340001;
  expect.u32HardVersion = 5;
  memcpy(expect.u8BoardDescriptor, u8BoardName, 20);
  expect.u32UpgradeTime = 200;
  expect.u8Byte609 = 2;
  expect.u8Byte610 = expect.u8Byte631 = expect.u8Byte657 = 1;
  memcpy(expect.u8MACAddress, mac, 6);
  EXPECT_EQ(memcmp(&r, &expect, sizeof r), 0);
  // With no upgrade.json to copy from, no upgradeVersion.json may appear.
  EXPECT_FALSE(zt_test::exists("/zentor_data/upgradeVersion.json"));
}

TEST_F(ResourceTest, VersionFiles) {
  zt_test::write_file("/zentor_app/app/upgrade.json",
                      R"({"BoardName":"GX-EIT-70","BoardType":65,"BigVerNum":1,"MidVerNum":2,"MinVerNum":3,)"
                      R"("Tag":"build-1234567890-abcdefgh"})");
  // Creates the directory, so that the copy of the version file has a place to go.
  zt_test::write_file("/zentor_data/.keep", "");
  EXPECT_EQ(Resource_Init(3), 0u);
  // The missing upgradeVersion.json was created as a copy before it was read.
  EXPECT_EQ(zt_test::read_file("/zentor_data/upgradeVersion.json"),
            zt_test::read_file("/zentor_app/app/upgrade.json"));
  TResource_TS r;
  ASSERT_EQ(Resource_GetHandle(3, &r), 0u);
  // The three numbers take one byte each: 1, 2, 3 give 0x010203.
  EXPECT_EQ(r.u32SoftVersion, 0x010203u);
  EXPECT_EQ(r.u32SoftBuildVersion, 0x010203u);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.aru8SoftBuildVersionTag), "build-1234567890-ab");  // 19 of 25
  EXPECT_STREQ(reinterpret_cast<const char*>(r.aru8SoftVersionTag), "build-1234567890-ab");

  // A missing number counts as 0, so 2 and 9 without a middle number give 0x020009. A tag that is
  // not a string reads as empty. Text that cannot be parsed returns 0, and then the version is not
  // looked at.
  struct Case {
    const char* text;
    U32 ok, version;
    const char* tag;
  } cases[] = {
      {R"({"BigVerNum":1})", 1, 0x010000, ""},
      {R"({"BigVerNum":2,"MinVerNum":9,"Tag":7})", 1, 0x020009, ""},
      {R"({"Tag":"v1"})", 1, 0, "v1"},
      {"", 0, 0, ""},
      {"{not json", 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    zt_test::write_file("/zentor_data/upgradeVersion.json", c.text);
    U32 v = 0xDEAD;
    EXPECT_EQ(Resource_GetSoftVersion(&v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.version);
    }
    char tag[20];
    // Filled with a visible character, so a tag left unwritten or without its terminator would not
    // compare equal.
    memset(tag, 'x', sizeof tag);
    Resource_GetSoftVersionTag(tag);
    EXPECT_STREQ(tag, c.tag);
  }
  char name[32];
  U32 type = 0;
  // upgradeVersion.json was left unparsable by the last case. Name and type are still found, so
  // they do not depend on it.
  EXPECT_EQ(Resource_GetSubboardName(name, sizeof name), 1u);
  EXPECT_STREQ(name, "GX-EIT-70");
  // A buffer of 4 holds three characters and the terminator, hence "GX-".
  EXPECT_EQ(Resource_GetSubboardInfo(&type, name, 4), 1u);
  EXPECT_EQ(type, 65u);
  EXPECT_STREQ(name, "GX-");
  EXPECT_EQ(Resource_GetSoftVersion(nullptr), 0u);
}

TEST_F(ResourceTest, UnreadableVersionFileFallsBack) {
  // The file exists, so it is not replaced by a copy, but it cannot be parsed. The software
  // version falls back to its built-in value, while the build version comes from the other file: 3
  // gives 0x030000.
  zt_test::write_file("/zentor_data/upgradeVersion.json", "{\"BigVerNum\":");
  zt_test::write_file("/zentor_app/app/upgrade.json", R"({"BigVerNum":3})");
  Resource_Init(3);
  TResource_TS r;
  ASSERT_EQ(Resource_GetHandle(3, &r), 0u);
  EXPECT_EQ(r.u32SoftVersion, 0x140714u);
  EXPECT_EQ(r.u32SoftBuildVersion, 0x030000u);
}

TEST_F(ResourceTest, GettersRefuseSlotsAbove16) {
  TResource_TS r;
  U8 buf[20];
  EXPECT_EQ(Resource_GetHandle(17, &r), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_GetHandle(16, nullptr), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_GetHandle(static_cast<U8>(272), &r), 0u);  // taken modulo 256: slot 16
  EXPECT_EQ(Resource_getBoardType(17), ZT_ERR_PARAMS);
  // Unlike the call above, this getter does not wrap 272 to 16 but refuses it.
  EXPECT_EQ(Resource_getBoardIPAddress(272), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_getBoardPortNum(17), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_getInputChannelNum(17), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_getOutputChannelNum(17), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_getOutputChannelStatus(17, 0), ZT_ERR_PARAMS);
  // 255 is the last channel, so 256 is the first index to be refused, even for a valid slot.
  EXPECT_EQ(Resource_getOutputChannelStatus(0, 256), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_getMACAddress(17, buf), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_getBoardDescriptor(17, buf), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_getBoardDescriptor(3, nullptr), ZT_ERR_PARAMS);

  // An own slot out of range never touches the table.
  Status_SetSlotID(40);
  Resource_setSelfIpAddr(0xC0A8010E);
  EXPECT_EQ(Resource_getSelfIpAddr(), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_getSelfHandle(&r), ZT_ERR_PARAMS);
  EXPECT_EQ(Resource_Init(40), ZT_ERR_PARAMS);
  // Back in range, the same calls work. This shows that the refusals came from the slot number
  // alone.
  Status_SetSlotID(3);
  Resource_setSelfIpAddr(0xC0A8010E);
  EXPECT_EQ(Resource_getSelfIpAddr(), 0xC0A8010Eu);
}

TEST_F(ResourceTest, TsOverIpAndVlanTableWrites) {
  zt_sim::fpga::clear_trace();
  TSIP_SetOutputIpAddr(0x11, 0x22, 5);
  // The low word joins the second argument with the low 16 bits of the third: 0xFFFF and 0x12345
  // give 0xFFFF2345.
  TSIP_SetOutputMac(0x024E71, 0xFFFF, 0x12345, 5);
  // Disabling entry 2 writes zeros to both of its addresses, 0x202 and 0x302. The 99 appears
  // nowhere in the expected writes.
  TSIP_DisableOutputIp(99, 2);
  TSIP_SetOutputVlanIpAddr(0xC0A80101, 3);
  TSIP_SetOutputVlanTag(0x81000007, 3);
  const Writes strobe120 = {{0x120, 0}, {0x120, 1}, {0x120, 0}};
  const Writes strobe161 = {{0x161, 0}, {0x161, 1}, {0x161, 0}};
  Writes want;
  // Entry n lies at 0x200 + n for the IP pair and at 0x300 + n for the MAC pair. The value
  // registers are loaded before the 0, 1, 0 strobe on 0x120.
  auto tsip = [&](U32 a, U32 h, U32 l) {
    want.insert(want.end(), {{0x121, a}, {0x122, h}, {0x123, l}});
    want.insert(want.end(), strobe120.begin(), strobe120.end());
  };
  // VLAN entries come in pairs from 0x100: index 3 has its address at 0x100 + 2 x 3 = 0x106 and
  // its tag at 0x107.
  auto vlan = [&](U32 e, U32 v) {
    want.insert(want.end(), {{0x163, e}, {0x164, v}});
    want.insert(want.end(), strobe161.begin(), strobe161.end());
  };
  tsip(0x205, 0x11, 0x22);
  tsip(0x305, 0x024E71, 0xFFFF2345);
  tsip(0x202, 0, 0);
  tsip(0x302, 0, 0);
  vlan(0x106, 0xC0A80101);
  vlan(0x107, 0x81000007);
  EXPECT_EQ(writes(), want);
}

namespace {

// An ARP answer from ip (first octet first) with hardware address mac.
hal::link::Frame arp_reply(const U8 ip[4], const U8 mac[6], size_t len = 60) {
  hal::link::Frame f(len, 0);
  // An ARP frame needs 14 + 28 = 42 bytes. A shorter one stays all zero, which also keeps the
  // writes below within the buffer.
  if (len < 42) return f;
  // EtherType 0x0806, hardware type 1, protocol 0x0800, address lengths 6 and 4, operation 2 for a
  // reply. The sender's MAC follows at 22 and its IP address at 28.
  f[12] = 0x08, f[13] = 0x06, f[15] = 1, f[16] = 0x08, f[18] = 6, f[19] = 4, f[21] = 2;
  memcpy(&f[22], mac, 6);
  memcpy(&f[28], ip, 4);
  return f;
}

}  // namespace

TEST_F(ResourceTest, PeerMacByArp) {
  const U8 own_mac[6] = {0x02, 0x4E, 0x71, 0xFF, 0xFF, 0x03};
  const U8 own_ip[4] = {192, 168, 1, 14};
  U32 own_be;
  // Copying the octets as they stand gives the address in network order, as the interface call
  // expects. The table below takes 0xC0A8010E for the same address.
  memcpy(&own_be, own_ip, 4);
  hal::link::sim_set_interface("eth0", own_mac, own_be);
  Resource_setSelfIpAddr(0xC0A8010E);
  const U8 mask[4] = {255, 255, 255, 0}, gate[4] = {192, 168, 1, 1};
  memcpy(g_U8MaskIP, mask, 4);
  memcpy(g_U8GateIP, gate, 4);

  const U8 peer[4] = {192, 168, 1, 20}, far[4] = {10, 0, 0, 5};
  const U8 peer_mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
           gate_mac[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  // The link answers for the peer and the gateway, after a foreign frame and a runt.
  hal::link::sim_set_responder([&](const hal::link::Frame& sent) {
    std::vector<hal::link::Frame> out;
    // The two useless frames come first, so the lookup has to skip them and go on receiving to
    // find the real answer.
    out.push_back(arp_reply(far, gate_mac));
    out.push_back(arp_reply(peer, peer_mac, 30));
    // Offset 38 of the request is the address being asked for. The link answers for the peer or
    // the gateway accordingly.
    if (memcmp(&sent[38], peer, 4) == 0) out.push_back(arp_reply(peer, peer_mac));
    if (memcmp(&sent[38], gate, 4) == 0) out.push_back(arp_reply(gate, gate_mac));
    return out;
  });

  U8 mac[6] = {0};
  EXPECT_EQ(net_GetPeerMac(peer, mac, 2), 1u);
  EXPECT_EQ(memcmp(mac, peer_mac, 6), 0);
  auto sent = hal::link::sim_sent_frames();
  ASSERT_EQ(sent.size(), 1u);
  const U8 want[42] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x4E, 0x71, 0xFF, 0xFF, 0x03, 0x08, 0x06,
                       0x00, 0x01, 0x08, 0x00, 6,    4,    0x00, 0x01, 0x02, 0x4E, 0x71, 0xFF, 0xFF, 0x03,
                       192,  168,  1,    14,   0,    0,    0,    0,    0,    0,    192,  168,  1,    20};
  ASSERT_EQ(sent[0].size(), 60u);
  EXPECT_EQ(memcmp(sent[0].data(), want, sizeof want), 0);
  // The 42 bytes of ARP data are padded with zeros to 60, the shortest Ethernet frame without its
  // checksum.
  for (size_t i = 42; i < 60; ++i) EXPECT_EQ(sent[0][i], 0);

  // Off the subnet the gateway is asked.
  EXPECT_EQ(net_GetPeerMac(far, mac, 2), 1u);
  EXPECT_EQ(memcmp(mac, gate_mac, 6), 0);
  // The second frame sent must ask for the gateway's address, not for the far host's.
  EXPECT_EQ(memcmp(&hal::link::sim_sent_frames()[1][38], gate, 4), 0);

  // No answer within five receives.
  hal::link::sim_set_responder(nullptr);
  EXPECT_EQ(net_GetPeerMac(peer, mac, 2), 0u);
  // The lookups that succeeded and the one that timed out must each have closed their channel.
  EXPECT_EQ(hal::link::sim_open_channels(), 0u);
  EXPECT_EQ(net_GetPeerMac(nullptr, mac, 2), 0u);
}

TEST_F(ResourceTest, InterfaceAddresses) {
  U8 mac[6], addr[4];
  // eth0 has not been set up yet in this test, so the lookup reports 0.
  EXPECT_EQ(net_GetIfi("eth0", mac, 6, addr, 4), 0u);
  const U8 m[6] = {1, 2, 3, 4, 5, 6};
  // On a little-endian machine this value lies in memory as C0 A8 01 0E, so the four octets come
  // out in reading order.
  hal::link::sim_set_interface("eth0", m, 0x0E01A8C0);  // 192.168.1.14 in network order
  EXPECT_EQ(net_GetIfi("eth0", mac, 6, addr, 4), 1u);
  EXPECT_EQ(memcmp(mac, m, 6), 0);
  const U8 a[4] = {192, 168, 1, 14};
  EXPECT_EQ(memcmp(addr, a, 4), 0);
  // eth1 is never set up here, so opening a channel on it fails with -1.
  EXPECT_EQ(hal::link::open_channel("eth1", 0x0806), -1);
}
