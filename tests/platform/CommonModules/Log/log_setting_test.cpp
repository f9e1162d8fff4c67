// Log settings file: defaults when missing, partial files, saving (read back by jq, which
// runs in-process through libjq), the factory default and the entry layer's getters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

extern "C" {
#include <jq.h>
}

#include "hal/paths.h"
#include "log_fixture.h"

namespace {

// Runs a jq program on a JSON text; each result in compact form on its own line.
std::string Jq(const std::string& program, const std::string& json) {
  jq_state* jq = jq_init();
  if (jq == nullptr || !jq_compile(jq, program.c_str())) {
    jq_teardown(&jq);
    return "<bad program>";
  }
  jv input = jv_parse(json.c_str());
  if (!jv_is_valid(input)) {
    jv_free(input);
    jq_teardown(&jq);
    return "<not JSON>";
  }
  jq_start(jq, input, 0);
  std::string out;
  jv r;
  while (jv_is_valid(r = jq_next(jq))) {
    jv s = jv_dump_string(r, 0);
    out += jv_string_value(s);
    out += '\n';
    jv_free(s);
  }
  jv_free(r);
  jq_teardown(&jq);
  return out;
}

// Every table as "name=value" pairs in file order.
constexpr const char* kTables =
    "[.LogLevel, .LogOutputMode, .LogModule] | map(to_entries | map(\"\\(.key)=\\(.value)\") | join(\",\")) "
    "| .[]";
const std::string kDefaultTables =
    "\"ERROR=1,WARNING=1,INFO=1,DEBUG=0\"\n"
    "\"CONSOLE=0,SYSLOG=1,UNIQLOG=1,CUSTOM=1\"\n"
    "\"ALL=1,SYS=1,PARAM=1,UPGRADE=1,TSP=1,SIP=1,SOCKET=1,HW=1,WEB=1,SNMP=1,FPGA=1,INIT=1,GPIO=1,COMM=1,USER="
    "1,"
    "UART=1,TEMP=1\"\n";

std::string Settings() { return zt_test::read_file(LOG_SETTING_FILE); }

// Opens the log against a given settings file, keeping the console text of the open.
class LogSettingTest : public ::testing::Test {
 protected:
  std::string open_console_;
  void Open(const char* settings) {
    if (settings) zt_test::write_file(LOG_SETTING_FILE, settings);
    std::filesystem::create_directories(hal::path("/zentor_data"));
    hal::set_console_capture(true);
    hal::clear_console_capture();
    ASSERT_EQ(ZTLog_Init(), 0);
    open_console_ = hal::console_capture();
  }
};

}  // namespace

TEST_F(LogSettingTest, MissingFileIsWrittenWithTheDefaults) {
  Open(nullptr);
  EXPECT_EQ(Jq(kTables, Settings()), kDefaultTables);
  EXPECT_EQ(Jq("keys_unsorted", Settings()), "[\"LogLevel\",\"LogOutputMode\",\"LogModule\"]\n");
  EXPECT_NE(Settings().find("\n\t\"LogLevel\":\t{"), std::string::npos);  // formatted print form
}

TEST_F(LogSettingTest, FileWithoutLogModuleKeepsTheModuleDefaults) {
  const char* file = R"({"LogLevel":{"DEBUG":1,"ERROR":0},"LogOutputMode":{"CONSOLE":1}})";
  Open(file);
  EXPECT_EQ(Log_IsLevelEnabled("DEBUG"), 1);
  EXPECT_EQ(Log_IsLevelEnabled("ERROR"), 0);
  EXPECT_EQ(Log_IsLevelEnabled("INFO"), 1);
  EXPECT_EQ(Log_IsOutputModeEnabled("CONSOLE"), 1);
  for (U32 i = 0; i < ZTLog_GetModuleNumber(); ++i)
    EXPECT_EQ(Log_IsModuleEnabled(ZTLog_GetModuleName(i)), 1) << i;
  // Logged during the open, so only as the notice on standard output.
  EXPECT_NE(open_console_.find("] Can't find LogModule\n\n log module is not initialized\n"),
            std::string::npos);
  EXPECT_EQ(Settings(), file);  // not rewritten
}

TEST_F(LogSettingTest, ValuesAreAppliedByExactNameAsNumbers) {
  Open(R"({"LogLevel":{"INFO":0,"WARNING":"0","DEBUG":257,"NOTICE":1},
           "LogOutputMode":{"CUSTOM":2.9,"syslog":0},
           "LogModule":{"TSP":0,"HW":false,"TEMP":-1}})");
  EXPECT_EQ(Log_IsLevelEnabled("INFO"), 0);
  EXPECT_EQ(Log_IsLevelEnabled("WARNING"), 1);  // not a number: ignored
  EXPECT_EQ(Log_IsLevelEnabled("DEBUG"), 1);    // low 8 bits of 257
  EXPECT_EQ(Log_IsOutputModeEnabled("CUSTOM"), 1);
  EXPECT_EQ(Log_IsOutputModeEnabled("SYSLOG"), 1);  // names are exact
  EXPECT_EQ(Log_IsModuleEnabled("TSP"), 0);
  EXPECT_EQ(Log_IsModuleEnabled("HW"), 1);
  EXPECT_EQ(Log_IsModuleEnabled("TEMP"), 1);
  EXPECT_EQ(Log_GetLogCtrlParams()->arstModule[16].u8Enable.load(), 255);
}

TEST_F(LogSettingTest, UnparsableFileLeavesTheDefaultsAndTheFile) {
  Open("{\"LogLevel\":");
  EXPECT_NE(open_console_.find("root parse failed"), std::string::npos);
  EXPECT_EQ(Log_IsLevelEnabled("DEBUG"), 0);
  EXPECT_EQ(Settings(), "{\"LogLevel\":");
}

TEST_F(LogSettingTest, SaveWritesTheRecordThroughAReplacedFile) {
  Open(nullptr);
  struct stat before;
  ASSERT_EQ(stat(hal::path(LOG_SETTING_FILE).c_str(), &before), 0);
  Log_SetLevelEnable("DEBUG", 1);
  Log_SetModuleEnable("TSP", 0);
  Log_GetLogCtrlParams()->arstOutputMode[0].u8Enable = 1;
  ASSERT_EQ(Log_GetLogCtrlParams()->stOps.pfSaveParams.load()(), 0);

  EXPECT_EQ(
      Jq("[.LogLevel.DEBUG, .LogOutputMode.CONSOLE, .LogModule.TSP, .LogModule.SIP, (.LogModule | length)]",
         Settings()),
      "[1,1,0,1,17]\n");
  // Written to a new file and renamed over the old one, never truncated in place; no
  // temporary file is left behind.
  struct stat after;
  ASSERT_EQ(stat(hal::path(LOG_SETTING_FILE).c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0644u);
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(hal::path("/zentor_data")))
    entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);

  // A new start restores what was saved.
  Log_ResetParams();
  ASSERT_EQ(Log_RestoreParam(), 0);
  EXPECT_EQ(Log_IsLevelEnabled("DEBUG"), 1);
  EXPECT_EQ(Log_IsModuleEnabled("TSP"), 0);
}

TEST_F(LogSettingTest, SaveWithoutDataDirectoryFails) {
  Open(nullptr);
  std::filesystem::remove_all(hal::path("/zentor_data"));
  EXPECT_EQ(Log_SaveParams(), -1);
  EXPECT_FALSE(zt_test::exists("/zentor_data"));
}

TEST_F(LogSettingTest, FactoryDefaultResetsAndSaves) {
  Open(R"({"LogLevel":{"ERROR":0},"LogOutputMode":{"UNIQLOG":0},"LogModule":{"WEB":0}})");
  EXPECT_EQ(Log_IsModuleEnabled("WEB"), 0);
  ASSERT_EQ(ZTLog_ParamInit(), 0);
  EXPECT_EQ(Log_IsLevelEnabled("ERROR"), 1);
  EXPECT_EQ(Log_IsOutputModeEnabled("UNIQLOG"), 1);
  EXPECT_EQ(Log_IsModuleEnabled("WEB"), 1);
  EXPECT_EQ(Jq(kTables, Settings()), kDefaultTables);
}

TEST(ZTLog, Getters) {
  EXPECT_EQ(ZTLog_GetModuleNumber(), 17u);
  EXPECT_EQ(ZTLog_GetLevelNumber(), 4u);
  EXPECT_EQ(ZTLog_GetOutputModeNumber(), 4u);
  EXPECT_STREQ(ZTLog_GetModuleName(0), "ALL");
  EXPECT_STREQ(ZTLog_GetModuleName(16), "TEMP");
  EXPECT_STREQ(ZTLog_GetModuleName(17), "Unknown");
  EXPECT_STREQ(ZTLog_GetModuleName(0xFFFFFFFFu), "Unknown");
}
