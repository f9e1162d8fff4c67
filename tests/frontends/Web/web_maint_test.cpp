// The maintenance and debug requests: heartbeat, register access on the simulated register
// window, the card's name, factory default (read back by jq), reboot against a simulated
// backboard, every debug type with its commands and files, and the MIB export read by GNU tar.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CommonModules/Log/log.h"
#include "CommonModules/System/ztsys.h"
#include "Driver/FPGA/reg.h"
#include "EIT/eit_data.h"
#include "EIT/eit_output.h"
#include "Log/zt_log.h"
#include "ParamRecover/param_recover.h"
#include "fpga/card_fpga.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/net.h"
#include "hal/sinks.h"
#include "web_log.h"
#include "web_maint.h"
#include "web_mib.h"
#include "web_page_fixture.h"
#include "zovudi_peer.h"

using web_page::body;
using web_page::call;
using web_page::Reply;

namespace {

// Sends requests through the installed table with web_page::call and compares the JSON reply with
// what the request left behind. Those traces are the register writes, the command journal, the
// captured syslog, the virtual clock and files below the sandbox paths. WebMaint resets this
// process-wide state before a test, and the reboot and MIB fixtures run its SetUp first, then add
// a simulated peer or prepared files. Loops over cases clear the journal or register trace before
// a request, so a result belongs to one case.
constexpr U8 kOwnSlot = 4;
namespace fs = std::filesystem;

class WebMaint : public ::testing::Test {
 protected:
  // The order matters: the clock is installed before the log starts, and the FPGA is powered and
  // given its slot before REG_Map. The register trace is cleared after mapping, so accesses made
  // during set-up do not count as the test's own.
  void SetUp() override {
    hal::set_clock(&clock_);
    ASSERT_EQ(ZTLog_Init(), 0);
    Log_ResetParams();
    zt_sim::fpga::power_on();
    zt_sim::fpga::set_slot(kOwnSlot);
    REG_Map();
    zt_sim::fpga::clear_trace();
    ZTSYS_SetBhvType(0);
    // The slot number is held twice, in the simulated hardware and in the status module. Both must
    // be kOwnSlot, or the card would look up another slot's record.
    Status_SetSlotID(kOwnSlot);
    web_page::install_table();
    hal::clear_command_journal();
    hal::clear_command_scripts();
    hal::clear_syslog_capture();
  }
  // The log is shut down while the clock is still installed. The clock must then be withdrawn,
  // because clock_ dies with the fixture and the hal would keep a dangling pointer.
  void TearDown() override {
    ZTLog_DeInit();
    hal::set_clock(nullptr);
  }
  // Gives the reply's "data" as compact JSON for exact comparison. The printed text is heap memory
  // owned by the caller, so it is copied before being freed; a reply without "data" prints as null
  // and yields "".
  static std::string data_text(const Reply& r) {
    char* t = cJSON_PrintUnformatted(r.data());
    std::string s = t != nullptr ? t : "";
    cJSON_free(t);
    return s;
  }
  // Matches any part of a captured entry. SetUp empties the capture, so a hit comes from the
  // current test.
  static bool logged(const std::string& text) {
    for (const hal::SyslogEntry& e : hal::syslog_capture())
      if (e.text.find(text) != std::string::npos) return true;
    return false;
  }
  hal::VirtualClock clock_{true};
};

TEST_F(WebMaint, BeatAnswersAnyBody) {
  // An empty body, text that is no JSON and a wrong token all get code 0, so the heartbeat must
  // not depend on the token check or on parsing.
  for (const char* b : {"", "not json", "{\"token\":\"wrong\"}"}) {
    const Reply r = call("Beat.w", b);
    EXPECT_EQ(r.code(), 0) << b;
    // description() returns "null" for a JSON null and "?" for a missing member, so this also
    // proves that the member is present.
    EXPECT_EQ(r.description(), "null");
    EXPECT_EQ(data_text(r), "{}");
  }
}

TEST_F(WebMaint, ReadRegAndWriteRegOnTheRegisterWindow) {
  hal::fpga_window().write(0, 0xA5A50001u);  // register 0: the logic version
  struct Read {
    const char* address;
    // cJSON keeps numbers as double, which holds any 32-bit register value exactly, so comparing
    // for equality is sound.
    double value;
  } reads[] = {
      {"16", kOwnSlot},                // register 16, byte 256: the hardware slot
      {"16.9", kOwnSlot},              // the fraction dropped
      {"-3", 0xA5A50001u},             // a negative address reads register 0
      {"65536", 0},                    // above 0xFFFF: refused, 0
      {"1e300", 0},                    // cut to 4294967295: refused
  };
  static_assert(REG_ByteOffset(16) == 256);
  for (const Read& c : reads) {
    const Reply r = call("ReadReg.w", body(std::string("\"address\":") + c.address));
    // ASSERT rather than EXPECT: the next line dereferences the "value" member, which an error
    // reply need not carry.
    ASSERT_EQ(r.code(), 0) << c.address;
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(r.data(), "value")->valuedouble, c.value) << c.address;
  }
  // The quoted 16 is a JSON string, not a number, and is rejected rather than converted.
  EXPECT_EQ(call("ReadReg.w", body("\"address\":\"16\"")).code(), ZT_ERR_WEB_POST_PARAM);

  // Out-of-range numbers are clamped, not wrapped: address -3 becomes register 0, value -7 becomes
  // 0 and 1e12 becomes 0xFFFFFFFF. Address 65536 still answers code 0, so the empty write list is
  // the sole sign that nothing was written. A missing member is a parameter error and writes
  // nothing either.
  struct Write {
    const char* members;
    double code;
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // register, value
  } writes[] = {
      {"\"address\":256,\"value\":305419896", 0, {{256, 305419896u}}},
      {"\"address\":-3,\"value\":-7", 0, {{0, 0}}},
      {"\"address\":257,\"value\":1e12", 0, {{257, 0xFFFFFFFFu}}},
      {"\"address\":65536,\"value\":1", 0, {}},
      {"\"address\":258", ZT_ERR_WEB_POST_PARAM, {}},
      {"\"value\":1", ZT_ERR_WEB_POST_PARAM, {}},
  };
  for (const Write& c : writes) {
    zt_sim::fpga::clear_trace();
    const Reply r = call("WriteReg.w", body(c.members));
    EXPECT_EQ(r.code(), c.code) << c.members;
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const hal::RegAccess& a : zt_sim::fpga::writes()) got.emplace_back(a.reg, a.value);
    EXPECT_EQ(got, c.writes) << c.members;
  }
}

TEST_F(WebMaint, SubboardDetailReadsAtMost20DescriptorBytes) {
  // The 20 letters fill the descriptor completely, and set_record puts 'Z' into fields behind it.
  // A read that looked for a terminating zero would therefore return a longer name.
  web_page::set_record(kOwnSlot, "ABCDEFGHIJKLMNOPQRST");  // no zero byte after it
  Reply r = call("GetSubboardDetail.w", body());
  EXPECT_EQ(data_text(r), "{\"boardnumber\":0,\"boardname\":\"ABCDEFGHIJKLMNOPQRST\"}");
  web_page::set_record(kOwnSlot, "GX-EIT-70");
  r = call("GetSubboardDetail.w", body());
  EXPECT_EQ(data_text(r), "{\"boardnumber\":0,\"boardname\":\"GX-EIT-70\"}");
  // A body without the token gets the same parameter error.
  EXPECT_EQ(call("GetSubboardDetail.w", "{}").code(), ZT_ERR_WEB_POST_PARAM);
}

TEST_F(WebMaint, DefaultEmptiesTheOutputListsAndResetsTheLogSettings) {
  U32 counts[EIT_SLOT_NUM] = {};
  // Two outputs in one slot make one board entry, hence the list length of 1 below.
  counts[3] = 2;
  EIT_Lock();
  ASSERT_EQ(EIT_InitAllSlotOutputEITInfo(counts), 0u);
  EIT_UnLock();
  // The list must be on disk before the request: jq reads the file, and an empty list beforehand
  // would let the later check for 0 pass without any reset.
  ASSERT_EQ(DATA_Save(), 0u);
  ASSERT_EQ(web_page::jq(".OutputEIT.BoardList | length", FILE_NAME_OUTPUTEIT_CONFIG), "1");
  // DEBUG and WEB are moved away from the values expected after the reset and saved, so the later
  // comparison can tell a reset from settings that were never changed.
  Log_SetLevelEnable("DEBUG", 1);
  Log_SetModuleEnable("WEB", 0);
  ASSERT_EQ(Log_SaveParams(), 0);

  const Reply r = call("Default.w", body());
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(data_text(r), "{\"defaultDelay\":2}");
  EXPECT_EQ(web_page::jq(".OutputEIT.BoardList | length", FILE_NAME_OUTPUTEIT_CONFIG), "0");
  // jq joins the four settings in the order of the filter: DEBUG 0, ERROR 1, WEB 1, CUSTOM 1.
  EXPECT_EQ(web_page::jq("[.LogLevel.DEBUG, .LogLevel.ERROR, .LogModule.WEB, .LogOutputMode.CUSTOM] | map(tostring) | "
                         "join(\",\")",
                         LOG_SETTING_FILE),
            "0,1,1,1");
  // The file was checked above; this shows that the running log settings were reset as well.
  EXPECT_EQ(Log_IsLevelEnabled("DEBUG"), 0);
}

class WebReboot : public WebMaint {
 protected:
  // The base set-up comes first. The loopback network and both addresses must be in place before
  // the simulated backboard starts and the card sends to it.
  void SetUp() override {
    WebMaint::SetUp();
    zt_sim::claim_loopback_net();
    Resource_setBackBoardIpAddr(zt_sim::kBackboardAddr);
    Resource_setSelfIpAddr(zt_sim::card_addr(kOwnSlot));
    backboard_ = std::make_unique<zt_sim::ZovudiPeer>(zt_sim::kBackboardAddr);
    ASSERT_TRUE(backboard_->start());
  }
  void TearDown() override {
    // The peer is stopped before the base class takes down the log and the clock.
    backboard_.reset();
    WebMaint::TearDown();
  }
  std::unique_ptr<zt_sim::ZovudiPeer> backboard_;
};

TEST_F(WebReboot, AcknowledgedOrderRebootsAfterTheAcknowledgement) {
  std::vector<hal::Argv> at_order;
  // The handler copies the command journal when the frame arrives, before the answer goes out.
  // Returning nullopt leaves the reply to the peer's default, which acknowledges here.
  backboard_->on_frame([&](const zt_sim::Received&) -> std::optional<zt_sim::Answer> {
    at_order = hal::command_journal();
    return std::nullopt;
  });
  const Reply r = call("Reboot.w", body());
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(data_text(r), "{\"delay\":60}");
  // Must hold before received()[0] is read below.
  ASSERT_EQ(backboard_->count(), 1u);
  EXPECT_EQ(backboard_->received()[0].frame.cmd, 0x0F02);
  EXPECT_EQ(at_order, (std::vector<hal::Argv>{{"sync"}}));  // not yet rebooted when the order went
  EXPECT_EQ(hal::command_journal(), (std::vector<hal::Argv>{{"sync"}, {"reboot"}}));
}

TEST_F(WebReboot, SilentBackboardLeavesTheCardRunning) {
  backboard_->set_default(zt_sim::Answer::silent());
  const Reply r = call("Reboot.w", body());
  EXPECT_EQ(r.text, "{\n\t\"code\":\t1,\n\t\"description\":\t\"Failure!\"\n}");
  // The number of attempts is left open, since an unanswered order may be sent again.
  EXPECT_GE(backboard_->count(), 1u);
  // The sync runs before the order is sent, so it appears even though the reboot is withheld.
  EXPECT_EQ(hal::command_journal(), (std::vector<hal::Argv>{{"sync"}}));
}

// ---- debug ----

TEST_F(WebMaint, DebugTypes) {
  // The last argument sets the EIT enable flag that type 12 reads back as 1.
  web_page::set_record(3, "OUT3", 1);
  // The texts checked after the loop are captured with the DEBUG level on.
  Log_SetLevelEnable("DEBUG", 1);
  // The reply holds 16 numbers; a case states the first and this supplies the other 15.
  const std::string zeros15 = ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  // Type and first parameter are cut to their low byte: 268 is 256 + 12 and acts as 12, -244 + 256
  // is also 12, and parameter 257 becomes 1 and starts the service. Fractions are dropped, so 3.9
  // selects slot 3. Twenty parameters still give a reply of 16 numbers.
  struct Case {
    const char* members;
    const char* data;                 // the reply's "data"
    std::vector<hal::Argv> journal;   // commands run
    uint64_t paused_us;               // virtual time spent
  } cases[] = {
      // 12: EIT enable flag of UI slot 3 (hardware slot 3 under chassis type 0); 268 is 12 too.
      {"\"type\":12,\"params\":[3]", "[1", {}, 0},
      {"\"type\":268,\"params\":[3.9,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19]", "[1", {}, 0},
      {"\"type\":12,\"params\":[200]", "[0", {}, 0},  // no such slot
      {"\"type\":12,\"params\":[\"3\"]", "[0", {}, 0},  // no number: p0 is 0
      // 14: 1 starts the remote shell service; anything else (no params: 0) stops it.
      {"\"type\":14,\"params\":[1]", "[0", {{"/etc/init.d/dropbear", "start"}}, 1000000},
      {"\"type\":14", "[0", {{"/etc/init.d/dropbear", "stop"}}, 1000000},
      {"\"type\":14,\"params\":[257]", "[0", {{"/etc/init.d/dropbear", "start"}}, 1000000},
      // 16 without the erase script: no marker, no command.
      {"\"type\":16", "[0", {}, 0},
      // Unknown types do nothing.
      {"\"type\":99,\"params\":[1]", "[0", {}, 0},
      {"\"type\":-244", "[0", {}, 0},  // low byte 12, p0 0: slot 0 has no record
  };
  for (const Case& c : cases) {
    hal::clear_command_journal();
    const uint64_t t0 = clock_.now_us();
    const Reply r = call("Debug.w", body(c.members));
    EXPECT_EQ(r.code(), 0) << c.members;
    EXPECT_EQ(r.description(), "null");
    EXPECT_EQ(data_text(r), c.data + zeros15) << c.members;
    EXPECT_EQ(hal::command_journal(), c.journal) << c.members;
    // Virtual time shows the one-second pause after the service command, and that the other types
    // do not wait.
    EXPECT_EQ(clock_.now_us() - t0, c.paused_us) << c.members;
  }
  EXPECT_TRUE(logged("get slot[3] u8EitEnable[1]"));
  EXPECT_TRUE(logged("##resource##"));
  EXPECT_TRUE(logged("get slot[200] resource error"));
  EXPECT_FALSE(zt_test::exists(WEB_ERASE_FLAG));
  // "params" may be left out, but "type" may not.
  EXPECT_EQ(call("Debug.w", body("\"params\":[1]")).code(), ZT_ERR_WEB_POST_PARAM);
}

// The service counts as running when the process listing names dropbear, but a line of the grep
// searching for it must not count. An empty listing means not running.
TEST_F(WebMaint, DebugRemoteShellState) {
  struct Case {
    const char* listing;
    const char* data;
  } cases[] = {
      {"  PID USER       VSZ STAT COMMAND\n  612 root      1024 S    /usr/sbin/dropbear -r key\n", "[1"},
      {"  PID USER       VSZ STAT COMMAND\n  701 root      1024 S    grep dropbear\n", "[0"},
      {"", "[0"},
  };
  for (const Case& c : cases) {
    hal::clear_command_journal();
    hal::script_command("ps", 0, c.listing);
    const Reply r = call("Debug.w", body("\"type\":15"));
    EXPECT_EQ(data_text(r), std::string(c.data) + ",0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]") << c.listing;
    EXPECT_EQ(hal::command_journal(), (std::vector<hal::Argv>{{"ps"}}));
  }
  // Nothing of the listing is left behind.
  EXPECT_FALSE(zt_test::exists("/tmp/psTmp"));
}

TEST_F(WebMaint, DebugEraseMarkerAndFpgaFlag) {
  // The script's presence is the precondition for type 16. With it, the request writes the marker,
  // syncs and waits one second; the script itself does not show up in the journal.
  zt_test::write_file(WEB_ERASE_SCRIPT, "#!/bin/sh\n");
  const uint64_t t0 = clock_.now_us();
  EXPECT_EQ(call("Debug.w", body("\"type\":16")).code(), 0);
  EXPECT_TRUE(zt_test::exists(WEB_ERASE_FLAG));
  EXPECT_EQ(hal::command_journal(), (std::vector<hal::Argv>{{"sync"}}));
  EXPECT_EQ(clock_.now_us() - t0, 1000000u);

  // The flag file is created here, so its directory has to exist first.
  fs::create_directories(hal::path("/tmp"));
  auto flag = [] {
    return data_text(call("Debug.w", body("\"type\":20")));
  };
  const std::string off = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  const std::string on = "[1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  EXPECT_EQ(flag(), off);
  // Type 21 answers zeros even when it has just set the flag; the state is read with type 20.
  EXPECT_EQ(data_text(call("Debug.w", body("\"type\":21,\"params\":[1]"))), off);
  EXPECT_TRUE(zt_test::exists(WEB_FPGA_DEBUG_FLAG));
  EXPECT_EQ(flag(), on);
  EXPECT_EQ(call("Debug.w", body("\"type\":21,\"params\":[1]")).code(), 0);  // already there
  EXPECT_EQ(call("Debug.w", body("\"type\":21,\"params\":[0]")).code(), 0);
  EXPECT_FALSE(zt_test::exists(WEB_FPGA_DEBUG_FLAG));
  EXPECT_EQ(flag(), off);
  // Without params the first parameter is 0, which means delete, and deleting an absent flag still
  // succeeds.
  EXPECT_EQ(call("Debug.w", body("\"type\":21")).code(), 0);  // nothing to delete
  // The journal was not cleared since type 16, so one entry means that the flag requests ran no
  // command.
  EXPECT_TRUE(hal::command_journal().size() == 1u);
}

// ---- MIB export ----

class WebMibExport : public WebMaint {
 protected:
  void SetUp() override {
    WebMaint::SetUp();
    web_page::set_record(kOwnSlot, "ABCDEFGHIJKLMNOPQRST");
    fs::create_directories(hal::path("/zentor_app/web"));
    // Emptied first so that the archive listing can be compared exactly; the leftover file is then
    // placed on purpose.
    fs::remove_all(hal::path(WEB_MIB_WORK_DIR));
    fs::create_directories(hal::path("/tmp"));
    // The number in the file name is the UI slot plus one. MIB5 belongs to this card, while MIB4
    // is a neighbour's text that must stay out of the archive.
    zt_test::write_file(std::string(WEB_MIB_DIR) + "GX-EIT-70_MIB5.txt", "MIB of UI slot 4\n");
    zt_test::write_file(std::string(WEB_MIB_DIR) + "GX-EIT-70_MIB4.txt", "MIB of UI slot 3\n");
    zt_test::write_file(std::string(WEB_MIB_WORK_DIR) + "earlier_MIB9.txt", "left by an earlier export\n");
  }
};

TEST_F(WebMibExport, FromUiSlot4) {
  // The working directory belongs to the whole process, so the export has to leave it as it found
  // it.
  char before[PATH_MAX];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  const Reply r = call("ExportMibs.w", body());
  ASSERT_EQ(r.code(), 0) << r.text;
  EXPECT_EQ(data_text(r), "{\"uri\":\"download/ABCDEFGHIJKLMNOPQRST_MIB.tar.gz\"}");
  char after[PATH_MAX];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);

  const std::string link = hal::path("/zentor_app/web/download/ABCDEFGHIJKLMNOPQRST_MIB.tar.gz");
  // The download name follows the card's descriptor, while the archive behind the link keeps a
  // fixed name.
  EXPECT_EQ(fs::read_symlink(link), hal::path("/tmp/GX_EIT_70_MIB.tar.gz"));
  // The text is renamed after the descriptor, the neighbour's MIB4 is absent, and the file from an
  // earlier export is packed too because the work directory is not emptied.
  EXPECT_EQ(web_page::tar_list(link),
            (std::vector<std::string>{"MIB/", "MIB/ABCDEFGHIJKLMNOPQRST_MIB5.txt", "MIB/earlier_MIB9.txt"}));
  EXPECT_EQ(web_page::tar_member(link, "MIB/ABCDEFGHIJKLMNOPQRST_MIB5.txt"), "MIB of UI slot 4\n");
  // The archive is built without running a command.
  EXPECT_TRUE(hal::command_journal().empty());
}

TEST_F(WebMibExport, Failures) {
  // A missing text shows only in what the archive holds.
  fs::remove(hal::path(std::string(WEB_MIB_DIR) + "GX-EIT-70_MIB5.txt"));
  Reply r = call("ExportMibs.w", body());
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(web_page::tar_list(hal::path("/tmp/GX_EIT_70_MIB.tar.gz")),
            (std::vector<std::string>{"MIB/", "MIB/earlier_MIB9.txt"}));

  // The descriptor becomes part of file names, so one containing path separators is refused
  // instead of leading outside the directory.
  web_page::set_record(kOwnSlot, "x/../../../etc");
  EXPECT_EQ(call("ExportMibs.w", body()).code(), ZT_ERR_PARAMS);
  EXPECT_EQ(Web_ExportMIBs(nullptr), ZT_ERR_PARAMS);

  // A valid name again, so that the request gets past the name check and fails at the directory
  // whose parent is removed next.
  web_page::set_record(kOwnSlot, "CARD");
  fs::remove_all(hal::path("/tmp"));
  r = call("ExportMibs.w", body());
  EXPECT_EQ(r.text, "{\n\t\"code\":\t780,\n\t\"description\":\t\"Failure to create directory!\"\n}");
}

}  // namespace
