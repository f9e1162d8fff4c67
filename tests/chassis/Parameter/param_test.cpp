// Configuration export and import through the backboard's FTP store, checked against an
// independent reader and writer (python3 tarfile, struct, crcmod).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Common/archive.h"
#include "Common/file_util.h"
#include "EIT/eit_data.h"
#include "ParamRecover/param_recover.h"
#include "Parameter/param.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "ftp_store.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "sandbox.h"
#include "zovudi_peer.h"

namespace {

namespace fs = std::filesystem;
// Exports the card's configuration to a simulated FTP store and imports it again, checking
// results, files, logged lines and the exact FTP commands. Export puts a 128-byte header before
// the configuration, packs both as one archive member and uploads the archive under a name
// starting with the slot number. Import fetches that archive, checks it and replaces the
// configuration only if it is accepted. A python script checks exported archives and makes the
// good and bad ones for import, so packing and unpacking are not just tested against each other.
// The last test runs both directions while another thread rewrites the configuration.
constexpr U8 kSlot = 2;
const std::string kScript = ZT_SOURCE_DIR "/tests/chassis/Parameter/conf_archives.py";
// The JSON text is 16 bytes and the padding 984. With the 128-byte header this gives the 1128 that
// the export check expects.
const std::string kOld = std::string("{\"OutputEIT\":[]}") + std::string(984, ' ');  // 1000 bytes

class Param : public ::testing::Test {
 protected:
  // The command journal is cleared last, so a test sees only the commands it caused itself.
  void SetUp() override {
    hal::set_console_capture(true);
    Status_SetSlotID(kSlot);
    ASSERT_EQ(Resource_Init(kSlot), 0u);
    Resource_setBackBoardIpAddr(zt_sim::kBackboardAddr);
    fs::create_directories(hal::path("/var/volatile"));
    zt_test::write_file(PARAM_CONFIG_SOURCE, kOld);
    store_.install();
    hal::clear_command_journal();
  }
  // Files anywhere in the sandbox outside the store with this name.
  std::vector<std::string> found(const std::string& name) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(zt_test::sandbox())) {
      // rfind with position 0 is a prefix test: paths below the store directory are left out.
      if (e.path().string().rfind(store_.dir(), 0) == 0) continue;
      if (e.path().filename() == name) out.push_back(e.path().string());
    }
    return out;
  }
  zt_sim::FtpStore store_{zt_test::sandbox() + "/backboard_ftp"};
};

TEST_F(Param, ExportPacksOnlyTheHeaderedFileAndUploadsIt) {
  EXPECT_EQ(FTP_SendBackUpPara(), 0u);
  const hal::Argv put{"ftpput", "192.168.1.10", "2conf.tar", "/var/volatile/2conf.tar"};
  ASSERT_EQ(hal::command_journal(), std::vector<hal::Argv>{put});
  // The headered file is only an intermediate and is gone after the export, while the packed
  // archive stays. The failed-fetch test below builds on that leftover.
  EXPECT_FALSE(zt_test::exists(PARAM_CONF_FILE));
  EXPECT_TRUE(zt_test::exists("/var/volatile/2conf.tar"));
  std::string out;
  EXPECT_TRUE(zt_test::run_program(
      {"/usr/bin/python3", kScript, "check", store_.path_of("2conf.tar"), hal::path(PARAM_CONFIG_SOURCE)}, out))
      << out;
  EXPECT_EQ(out, "OK 1128\n");
}

TEST_F(Param, ExportWithoutConfigurationSendsNothing) {
  fs::remove(hal::path(PARAM_CONFIG_SOURCE));
  EXPECT_NE(FTP_SendBackUpPara(), 0u);
  EXPECT_TRUE(hal::command_journal().empty());
  EXPECT_NE(hal::console_capture().find("Get FILE_NAME_OUTPUTEIT_CONFIG len error"), std::string::npos);
}

TEST_F(Param, ExportThenImportRoundTrips) {
  ASSERT_EQ(FTP_SendBackUpPara(), 0u);
  // The file is changed between the two calls, so finding kOld again proves that the import wrote
  // it.
  zt_test::write_file(PARAM_CONFIG_SOURCE, "changed since");
  EXPECT_EQ(ZOVudi_GetTheConfParam(), 0u);
  EXPECT_EQ(zt_test::read_file(PARAM_CONFIG_SOURCE), kOld);
}

TEST_F(Param, ImportChecksTheArchiveAndItsHeader) {
  const std::string dir = zt_test::sandbox() + "/cases";
  fs::create_directories(dir);
  std::string out;
  ASSERT_TRUE(zt_test::run_program({"/usr/bin/python3", kScript, "make", dir}, out)) << out;
  // The script stores the configuration its acceptable archives carry, so the expected text does
  // not come from the code under test.
  const std::string imported = [&] {
    std::ifstream f(dir + "/expected.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  struct Case {
    const char* name;
    U32 rc;
    bool takes;       // oid.json becomes the archive's configuration
    bool confStays;   // param_new.conf is left in /var/volatile
    const char* log;  // a line the refusal logs
  };
  // An archive without a usable member ("none", "nested") still returns 0 but changes nothing, so
  // the return code alone does not tell whether a configuration was taken. "short1127" is one byte
  // below the 1128 its header calls for.
  const Case cases[] = {
      {"good", 0, true, true, nullptr},
      {"dotslash", 0, true, true, nullptr},
      {"hostile", 0, true, true, nullptr},
      {"board42", 1, false, false, "BoardType not same! [0x42] vs [0x41]"},
      {"short1127", 1, false, false, "file length error! current's length[1127] vs need's length[1128]"},
      {"tiny", 1, false, false, "config file len 100 too less!"},
      {"crc", 1, false, false, "Config file param.conf CRC fail"},
      {"none", 0, false, false, nullptr},
      {"nested", 0, false, false, nullptr},
      {"symlink", 1, false, false, nullptr},
      {"hardlink", 1, false, false, nullptr},
      {"dir", 1, false, false, nullptr},
      {"huge", 1, false, false, nullptr},
      {"garbage", 1, false, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are reset for each case; otherwise the result of an accepted archive would carry
    // over into the next one.
    zt_test::write_file(PARAM_CONFIG_SOURCE, kOld);
    fs::remove(hal::path(PARAM_CONF_FILE));
    fs::copy_file(dir + "/" + c.name + ".tar", store_.path_of("2conf.tar"), fs::copy_options::overwrite_existing);
    hal::clear_console_capture();
    hal::clear_command_journal();
    EXPECT_EQ(ZOVudi_GetTheConfParam(), c.rc);
    // Exactly one fetch is expected, for refused archives as well.
    EXPECT_EQ(hal::command_journal(),
              (std::vector<hal::Argv>{{"ftpget", "192.168.1.10", "/var/volatile/2conf.tar", "2conf.tar"}}));
    EXPECT_EQ(zt_test::read_file(PARAM_CONFIG_SOURCE), c.takes ? imported : kOld);
    EXPECT_EQ(zt_test::exists(PARAM_CONF_FILE), c.confStays);
    if (c.log) {
      EXPECT_NE(hal::console_capture().find(c.log), std::string::npos) << hal::console_capture();
    }
    // Names that must not turn up anywhere in the sandbox, whether the archive was accepted or
    // refused.
    for (const char* name : {"escaped", "abs_escaped", "evil_link", "other.conf", "x", "sub"})
      EXPECT_TRUE(found(name).empty()) << name;
  }
}

// A failed transfer must not let an archive from an earlier run pass for the fetched one.
TEST_F(Param, FailedFetchBesideAnOldArchiveChangesNothing) {
  ASSERT_EQ(FTP_SendBackUpPara(), 0u);  // leaves /var/volatile/2conf.tar
  // The old archive holds kOld, the configuration "current" and the unpacked file "stale". The
  // three differ, so any wrong import would be visible.
  zt_test::write_file(PARAM_CONFIG_SOURCE, "current");
  zt_test::write_file(PARAM_CONF_FILE, "stale");
  store_.fail_next("ftpget", 1);
  EXPECT_EQ(ZOVudi_GetTheConfParam(), 1u);
  EXPECT_EQ(zt_test::read_file(PARAM_CONFIG_SOURCE), "current");
  EXPECT_NE(hal::console_capture().find("[ZOVudi_GetTheConfParam] ftpget error"), std::string::npos);
  // The first failure was injected for one ftpget; now the store has no file to give. Both must
  // end with 1 and leave the configuration alone.
  fs::remove(store_.path_of("2conf.tar"));  // and nothing stored at all
  EXPECT_EQ(ZOVudi_GetTheConfParam(), 1u);
  EXPECT_EQ(zt_test::read_file(PARAM_CONFIG_SOURCE), "current");
}

TEST(ParamFiles, ReadAndWriteFileResults) {
  std::filesystem::create_directories(hal::path("/tmp"));
  // One byte more than the largest read, zeroed, so the text stays terminated: reading 8 from the
  // 6-byte file fills buf[0] to buf[5] and buf[6] is still 0.
  U8 buf[9] = {0};
  EXPECT_EQ(PARAM_ReadFile(nullptr, buf, 8), 4u);
  EXPECT_EQ(PARAM_ReadFile("/tmp/none", buf, 8), 6u);
  EXPECT_EQ(PARAM_WriteFile("/tmp/f", nullptr, 8), 4u);
  EXPECT_EQ(PARAM_WriteFile("/tmp/f", reinterpret_cast<const U8*>("abcdef"), 6), 0u);
  EXPECT_EQ(PARAM_ReadFile("/tmp/f", buf, 4), 0u);  // min(size, n)
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "abcd");
  EXPECT_EQ(PARAM_ReadFile("/tmp/f", buf, 8), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "abcdef");
  EXPECT_EQ(PARAM_WriteFile("/no_such_dir/f", buf, 1), 1u);
}

// Export and import beside saves of the output lists: with the output-record lock the export
// never packs a half-replaced file (its size from one version, its bytes from another).
TEST_F(Param, ExportAndImportBesideListSaves) {
  // The lock pair is global state, so it is cleared at the end, after the saver thread has been
  // joined.
  PARAM_SetConfigLock(EIT_Lock, EIT_UnLock);
  const std::string a = "{\"OutputEIT\":[]}";
  // 14 + 3000 + 2 = 3016 bytes against 16 for the other text. An export that took its size from
  // one and its bytes from the other would match neither.
  const std::string b = "{\"OutputEIT\":[" + std::string(3000, ' ') + "]}";
  ASSERT_EQ(DATA_Save(), 0u);
  const std::string saved = zt_test::read_file(PARAM_CONFIG_SOURCE);
  std::atomic<bool> stop{false};
  std::thread saver([&] {
    // Each round writes one text, runs the real save with the lock released, and writes the text
    // again. An export can therefore meet any of three contents: a, b or saved.
    for (unsigned i = 0; !stop.load(); ++i) {
      EIT_Lock();
      const std::string& t = i % 2 ? a : b;
      Common_WriteFileAtomic(hal::path(PARAM_CONFIG_SOURCE), t.data(), t.size());
      EIT_UnLock();
      DATA_Save();  // the real save, for the race detector
      EIT_Lock();
      Common_WriteFileAtomic(hal::path(PARAM_CONFIG_SOURCE), t.data(), t.size());
      EIT_UnLock();
    }
  });
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(FTP_SendBackUpPara(), 0u);
    std::string conf;
    bool found = false;
    ASSERT_EQ(Archive_ReadMember(store_.path_of("2conf.tar"), PARAM_CONF_MEMBER, PARAM_CONF_MAX_SIZE, &conf, &found),
              ZT_ARCHIVE_OK);
    ASSERT_TRUE(found);
    // Drops the 128-byte header, leaving the packed configuration.
    const std::string data = conf.substr(128);
    EXPECT_TRUE(data == a || data == b || data == saved) << data.size();
    // The import writes back what was just exported, which is one of the three known texts, so
    // later rounds can still compare against them.
    EXPECT_EQ(ZOVudi_GetTheConfParam(), 0u);
  }
  stop.store(true);
  saver.join();
  PARAM_SetConfigLock(nullptr, nullptr);
}

}  // namespace
