// Firmware upgrade: signed images pushed whole or fetched from the backboard's FTP store,
// checked, unpacked with member checks and installed; the progress thread and its time-out.
#include "Upgrade/upgrade.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Comm/ZOVudi.h"
#include "Common/tools.h"
#include "StatusProcess/resource.h"
#include "StatusProcess/status.h"
#include "ftp_store.h"
#include "hal/clock.h"
#include "hal/commands.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "sandbox.h"
#include "stepping_clock.h"
#include "zovudi_peer.h"

namespace {

namespace fs = std::filesystem;
constexpr U8 kSlot = 2;
const std::string kScript = ZT_SOURCE_DIR "/tests/chassis/Upgrade/make_images.py";

// Takes a host path, not a card path. A file that can't be opened gives an empty vector instead of
// an error.
std::vector<U8> slurp(const std::string& host_path) {
  std::ifstream f(host_path, std::ios::binary);
  return std::vector<U8>(std::istreambuf_iterator<char>(f), {});
}

// Writes low byte first whatever the host's byte order. The buffer is not grown, so off + 4 must
// lie within it.
void put32(std::vector<U8>& b, size_t off, U32 v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<U8>(v >> (8 * i));
}

// Every Key is a new random pair, so two of them never verify each other's images. hex() gives the
// form of the card's key file: two digits per byte and a newline.
struct Key {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Key() { crypto_sign_keypair(pk, sk); }
  std::string hex() const {
    char out[2 * sizeof pk + 1];
    sodium_bin2hex(out, sizeof out, pk, sizeof pk);
    return std::string(out) + "\n";
  }
};

// The defaults describe an image the card accepts. A refusal test changes one field, so the result
// can be put down to that field alone.
struct ImageOptions {
  U32 board = 0x41;
  U32 machine = 26;
  const char* version = "V1.2.3.beta";
  bool sign = true;
  bool badCrc = false;
  bool tamper = false;  // a payload byte changed after signing, CRC made to match again
};

// An image as the signer makes it.
std::vector<U8> make_image(const std::vector<U8>& payload, const Key& key, const ImageOptions& o = {}) {
  // A 256-byte header comes before the payload. The zero fill matters: it ends the version text,
  // which is copied without its terminator and has 28 bytes before the machine type at 88, and it
  // leaves an empty signature when sign is false.
  std::vector<U8> img(256, 0);
  put32(img, 0, ZT_UPGRADE_SYNC_FLAG);
  put32(img, 12, o.board);
  put32(img, 24, static_cast<U32>(payload.size()));
  // badCrc flips the lowest bit before signing, so the signature still matches and only the CRC
  // check can refuse the image.
  put32(img, 32, Common_CRCCalculate(payload.data(), static_cast<U32>(payload.size()), 0) ^ (o.badCrc ? 1u : 0u));
  memcpy(&img[60], o.version, strlen(o.version));
  put32(img, 88, o.machine);
  // The signature covers the first 148 header bytes and the payload. It is stored at 148, just
  // past the signed part of the header, so writing it doesn't change what was signed.
  std::vector<U8> msg(img.begin(), img.begin() + 148);
  msg.insert(msg.end(), payload.begin(), payload.end());
  if (o.sign) crypto_sign_detached(&img[148], nullptr, msg.data(), msg.size(), key.sk);
  img.insert(img.end(), payload.begin(), payload.end());
  // With the CRC made to match again, the signature is the only check left that can notice the
  // change. The payload must be longer than 100 bytes.
  if (o.tamper) {
    img[256 + 100] ^= 0x20;
    put32(img, 32, Common_CRCCalculate(&img[256], static_cast<U32>(payload.size()), 0));
  }
  return img;
}

class Upgrade : public ::testing::Test {
 protected:
  // sodium_init returns 1 when it has already run, so any value from 0 up is good. The command
  // journal is cleared last, so the tests compare only the commands their own upgrades run.
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    hal::set_clock(&clock_);
    hal::set_console_capture(true);
    Status_SetSlotID(kSlot);
    ASSERT_EQ(Resource_Init(kSlot), 0u);
    Resource_setBackBoardIpAddr(zt_sim::kBackboardAddr);
    FTP_UpgradeProfileInit();
    for (const char* d : {"/var/volatile", "/zentor_data", "/zentor_app/app"}) fs::create_directories(hal::path(d));
    zt_test::write_file(ZT_UPGRADE_PUBLIC_KEY_FILE, key_.hex());
    payloads_ = zt_test::sandbox() + "/payloads";
    fs::create_directories(payloads_);
    std::string out;
    ASSERT_TRUE(zt_test::run_program({"/usr/bin/python3", kScript, "payloads", payloads_}, out)) << out;
    hal::clear_command_journal();
  }
  void TearDown() override {
    SubUpgrade_TimeoutStop();
    // FtpUpgrade sets keepClock_, as its stepping clock has to stay installed after the test.
    if (!keepClock_) hal::set_clock(nullptr);
  }
  std::vector<U8> payload(const std::string& name) { return slurp(payloads_ + "/" + name + ".tar"); }
  // The pushed path: the joined pieces written, then installed.
  ztErrCode Push(const std::vector<U8>& image) {
    EXPECT_EQ(upgrade_RecieveFile(image.data(), static_cast<U32>(image.size())), 0u);
    return upgrade_UpgradeSystem(UPGRADE_IMAGE_FILE);
  }
  static bool Ran(const std::string& program) {
    for (const auto& a : hal::command_journal())
      if (!a.empty() && a[0] == program) return true;
    return false;
  }
  // symlink_status looks at the link itself, so a link left behind counts even when its target is
  // gone.
  static bool Unpacked() { return fs::exists(fs::symlink_status(hal::path(UPGRADE_LINK))) || zt_test::exists(UPGRADE_UNPACK_DIR); }
  std::string jq(const std::string& card_path, const std::string& program) {
    std::string out;
    EXPECT_TRUE(zt_test::run_program({"/usr/bin/jq", "-c", program, hal::path(card_path)}, out));
    return out;
  }

  hal::VirtualClock clock_;
  Key key_;
  std::string payloads_;
  bool keepClock_ = false;
};

TEST_F(Upgrade, SignedImageInstalls) {
  zt_test::write_file(UPGRADE_UBIFS_FLAG, "");
  zt_test::write_file(UPGRADE_DROP_CACHES, "0\n");  // the sandbox's stand-in for the kernel's file
  EXPECT_EQ(Push(make_image(payload("good"), key_)), 0u);
  EXPECT_EQ(Upgrade_GetProgress(), UPGRADE_PROGRESS_DONE);
  EXPECT_EQ(Upgrade_GetErrCode(), 0u);
  // The whole journal is compared, so the order counts too: the image's own script, then sync,
  // then the copy to flash, with nothing else run.
  const std::vector<hal::Argv> expect{{"/var/upgrade/run.sh"}, {"sync"}, {"/zentor_app/app/copy2jffs2.sh"}};
  EXPECT_EQ(hal::command_journal(), expect);
  EXPECT_EQ(jq(UPGRADE_VERSION_FILE, "."),
            "{\"MachineType\":26,\"BoardType\":65,\"BigVerNum\":1,\"MidVerNum\":2,\"MinVerNum\":3,\"Tag\":\"beta\"}\n");
  EXPECT_FALSE(zt_test::exists(UPGRADE_UBIFS_FLAG));  // an image without the marker removes it
  EXPECT_FALSE(zt_test::exists(UPGRADE_IMAGE_FILE));
  EXPECT_FALSE(Unpacked());
  EXPECT_EQ(zt_test::read_file(UPGRADE_DROP_CACHES), "3\n");

  // A version that is not in the V1.2.3.tag form does not stop the install; it is recorded as
  // zeros and an empty tag.
  EXPECT_EQ(Push(make_image(payload("good_ubifs"), key_, {.version = "2.0"})), 0u);
  EXPECT_TRUE(zt_test::exists(UPGRADE_UBIFS_FLAG));
  EXPECT_EQ(jq(UPGRADE_VERSION_FILE, "[.BigVerNum, .MidVerNum, .MinVerNum, .Tag]"), "[0,0,0,\"\"]\n");
}

TEST_F(Upgrade, RefusedImages) {
  Key other;
  const std::vector<U8> good = payload("good");
  std::vector<U8> shortImage = make_image(good, key_);
  // Without its last byte the payload no longer matches the signature either, yet 7 is expected
  // and not 9: the length has to be checked before the signature.
  shortImage.resize(shortImage.size() - 1);  // DataLength beyond the file
  struct Case {
    const char* name;
    std::vector<U8> image;
    ztErrCode rc;
  } cases[] = {
      {"unsigned", make_image(good, key_, {.sign = false}), 9},
      {"other key", make_image(good, other), 9},
      {"tampered payload, CRC fixed", make_image(good, key_, {.tamper = true}), 9},
      {"machine type 25", make_image(good, key_, {.machine = 25}), 9},
      {"board type 0x42", make_image(good, key_, {.board = 0x42}), 9},
      {"bad CRC", make_image(good, key_, {.badCrc = true}), 5},
      {"short file", shortImage, 7},
      {"header only", std::vector<U8>(100, 0x99), 9},
      {"no zz.zz", make_image(payload("no_zz"), key_), 18},
      {"absolute member", make_image(payload("abs"), key_), 18},
      {"dot-dot member", make_image(payload("dotdot"), key_), 18},
      {"link leaving", make_image(payload("link_out"), key_), 18},
      {"hard link leaving", make_image(payload("hardlink_out"), key_), 18},
      {"device node", make_image(payload("device"), key_), 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hal::clear_command_journal();
    EXPECT_EQ(Push(c.image), c.rc);
    EXPECT_EQ(Upgrade_GetProgress(), UPGRADE_PROGRESS_FAILED);
    EXPECT_EQ(Upgrade_GetErrCode(), c.rc);
    // A refusal has to come before any script runs, and it must leave no image, unpacked tree or
    // version file behind.
    EXPECT_TRUE(hal::command_journal().empty());
    EXPECT_FALSE(zt_test::exists(UPGRADE_IMAGE_FILE));
    EXPECT_FALSE(Unpacked());
    EXPECT_FALSE(zt_test::exists(UPGRADE_VERSION_FILE));
  }
  // Searches the whole sandbox and not just the unpack directory, because a member with an
  // absolute or dot-dot path would land elsewhere.
  for (auto& e : fs::recursive_directory_iterator(zt_test::sandbox()))
    EXPECT_NE(e.path().filename(), "evil") << e.path();
  // No key on the card: nothing is accepted.
  fs::remove(hal::path(ZT_UPGRADE_PUBLIC_KEY_FILE));
  EXPECT_EQ(Push(make_image(good, key_)), 9u);
  zt_test::write_file(ZT_UPGRADE_PUBLIC_KEY_FILE, "not a key\n");
  EXPECT_EQ(Push(make_image(good, key_)), 9u);
  // A later success leaves the code of the last failure.
  zt_test::write_file(ZT_UPGRADE_PUBLIC_KEY_FILE, key_.hex());
  EXPECT_EQ(Push(make_image(good, key_)), 0u);
  // The error code is not reset by success, so it means something only together with a failed
  // progress.
  EXPECT_EQ(Upgrade_GetErrCode(), 9u);
}

TEST_F(Upgrade, FailingScriptsAreNoticed) {
  for (const char* script : {"/var/upgrade/run.sh", "/zentor_app/app/copy2jffs2.sh"}) {
    SCOPED_TRACE(script);
    // Drops the failure set in the previous round; otherwise run.sh would still fail in the second
    // round and the copy script would not be reached.
    hal::clear_command_scripts();
    hal::script_command(script, 1);
    EXPECT_EQ(Push(make_image(payload("good"), key_)), 1u);
    EXPECT_EQ(Upgrade_GetProgress(), UPGRADE_PROGRESS_FAILED);
    EXPECT_FALSE(Unpacked());
  }
}

// An image built and signed with other tools (python struct and crcmod, openssl pkeyutl).
TEST_F(Upgrade, ImageFromIndependentToolsIsAccepted) {
  const std::string dir = zt_test::sandbox() + "/oracle";
  fs::create_directories(dir);
  std::string out;
  ASSERT_TRUE(zt_test::run_program({"/usr/bin/python3", kScript, "image", dir, "0x41"}, out)) << out;
  const auto pub = slurp(dir + "/oracle.pub");
  zt_test::write_file(ZT_UPGRADE_PUBLIC_KEY_FILE, std::string(pub.begin(), pub.end()));
  // make_image takes its CRC from the program's own Common_CRCCalculate, so a mistake there could
  // pass unseen in the other tests. This image shares no code with the card's side.
  EXPECT_EQ(Push(slurp(dir + "/oracle.img")), 0u);
  EXPECT_EQ(jq(UPGRADE_VERSION_FILE, "[.BigVerNum, .MidVerNum, .MinVerNum, .Tag]"), "[4,5,6,\"orcl\"]\n");
}

// The signer tool: its key pair and image are what the card accepts.
TEST_F(Upgrade, SignerToolMakesAcceptedImages) {
  const std::string dir = zt_test::sandbox() + "/signer";
  fs::create_directories(dir);
  std::string out;
  ASSERT_TRUE(zt_test::run_program({ZT_SIGNER, "keygen", dir + "/key.sec", dir + "/key.pub"}, out)) << out;
  // The secret key file may be read and written by its owner only. The mask leaves just the nine
  // permission bits to compare.
  EXPECT_EQ(fs::status(dir + "/key.sec").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(zt_test::run_program(
      {ZT_SIGNER, "sign", dir + "/key.sec", payloads_ + "/good.tar", dir + "/image", "0x41", "26", "V7.8.9.tool"}, out))
      << out;
  const auto pub = slurp(dir + "/key.pub");
  zt_test::write_file(ZT_UPGRADE_PUBLIC_KEY_FILE, std::string(pub.begin(), pub.end()));
  EXPECT_EQ(Push(slurp(dir + "/image")), 0u);
  EXPECT_EQ(jq(UPGRADE_VERSION_FILE, "[.BigVerNum, .Tag]"), "[7,\"tool\"]\n");
}

TEST(UpgradeTimeout, Rule) {
  // A time-out needs all three at once: more than 240 seconds, sendTimeOut set and a progress of 3
  // or more. So 240 seconds exactly does not end the upgrade, and neither do 1000 seconds at
  // progress 0.
  struct Case {
    U64 seconds;
    U8 sendTimeOut, progress;
    bool ends;
  } cases[] = {
      {240, 1, 3, false}, {241, 1, 3, true}, {241, 0, 3, false},
      {241, 1, 2, false}, {241, 1, 6, true}, {1000, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    g_isSendTimeOut.store(c.sendTimeOut);
    g_isUpgardeTimeOut.store(0);
    Upgrade_SetProgress(c.progress);
    upgradeCheckSubTimeout(c.seconds);
    EXPECT_EQ(g_isUpgardeTimeOut.load(), c.ends ? 1 : 0);
    EXPECT_EQ(Upgrade_GetProgress(), c.ends ? UPGRADE_PROGRESS_FAILED : c.progress);
    // Checked only when the upgrade ends, because otherwise the code keeps the value of an earlier
    // failure.
    if (c.ends) {
      EXPECT_EQ(Upgrade_GetErrCode(), static_cast<U32>(ZT_ERR_UPGRADE_TIME_OUT));
    }
  }
}

// Upgrades by FTP on virtual time that moves only while the card waits.
class FtpUpgrade : public Upgrade {
 protected:
  // The base runs first and installs its own clock, which is replaced below once the backboard and
  // the store are ready. Stepping starts last, so no virtual time passes during the set-up.
  void SetUp() override {
    Upgrade::SetUp();
    zt_sim::claim_loopback_net();
    ZOVudi_Actions a{};
    a.upgradeProgressRecord = upgrade_ProgressRecord;
    ZOVudi_SetActions(&a);
    ASSERT_TRUE(backboard_.start());
    store_.install();
    hal::set_clock(&sc_.clock());
    keepClock_ = true;  // the stepping clock stays installed: sleepers may still hold it
    sc_.run();
  }
  // The progress thread is stopped while the backboard still listens, and the actions are removed
  // only after the peer has stopped. The base stops the thread once more, so a repeated stop has
  // to be harmless.
  void TearDown() override {
    SubUpgrade_TimeoutStop();
    backboard_.stop();
    ZOVudi_SetActions(nullptr);
    Upgrade::TearDown();
  }
  // One FTP upgrade as the 0xF03 handler runs it; the progress thread is then stopped, which
  // sends its last report.
  void RunFtpUpgrade() {
    upgrade_FtpUpgrade();
    SubUpgrade_TimeoutStop();
  }
  void Store(const std::vector<U8>& image) {
    std::ofstream(store_.path_of("upgradefile"), std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                                          static_cast<std::streamsize>(image.size()));
  }
  // Progress and error of each 0xF07 report the backboard received.
  std::vector<std::pair<U8, U32>> Reports() {
    std::vector<std::pair<U8, U32>> out;
    for (const auto& r : backboard_.received()) {
      // The error code is at bytes 8 to 11, low byte first, and the progress at byte 14. The top
      // byte is cast to U32 before the shift, as a plain int could overflow into its sign bit.
      if (r.frame.cmd != 0xF07 || r.frame.payload.size() != 40) continue;
      const auto& p = r.frame.payload;
      out.push_back({p[14], p[8] | (p[9] << 8) | (p[10] << 16) | (static_cast<U32>(p[11]) << 24)});
    }
    return out;
  }
  zt_test::SteppingClock sc_;
  zt_sim::ZovudiPeer backboard_{zt_sim::kBackboardAddr};
  zt_sim::FtpStore store_{zt_test::sandbox() + "/backboard_ftp"};
};

TEST_F(FtpUpgrade, FetchedImageInstallsAndTheLastReportIsFinal) {
  Store(make_image(payload("good"), key_));
  // An old file under the image's name must not get in the way of the fetched one.
  zt_test::write_file(UPGRADE_IMAGE_FILE, "stale");
  RunFtpUpgrade();
  EXPECT_EQ(Upgrade_GetProgress(), UPGRADE_PROGRESS_DONE);
  EXPECT_EQ(store_.gets(), 1u);
  EXPECT_TRUE(Ran("/var/upgrade/run.sh"));
  const auto reports = Reports();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (std::pair<U8, U32>{UPGRADE_PROGRESS_DONE, 0}));
  EXPECT_EQ(g_isFtpUpgrading.load(), 0);
}

TEST_F(FtpUpgrade, SevenFailedFetchesGiveUp) {
  // Exactly seven fetches fail, so an eighth try would succeed and show in the count. The stale
  // image must not be installed in place of the missing one.
  store_.fail_next("ftpget", 7);
  zt_test::write_file(UPGRADE_IMAGE_FILE, "stale");
  RunFtpUpgrade();
  EXPECT_EQ(store_.gets(), 7u);
  EXPECT_EQ(Upgrade_GetProgress(), UPGRADE_PROGRESS_FAILED);
  EXPECT_EQ(Upgrade_GetErrCode(), static_cast<U32>(ZT_ERR_UPGRADE_FTP_FAILED));
  EXPECT_FALSE(Ran("/var/upgrade/run.sh"));
  ASSERT_FALSE(Reports().empty());
  EXPECT_EQ(Reports().back(), (std::pair<U8, U32>{UPGRADE_PROGRESS_FAILED, ZT_ERR_UPGRADE_FTP_FAILED}));
}

// A time-out the watch declared ends the install in progress; the next upgrade is not held by it.
TEST_F(FtpUpgrade, WatchTimeoutEndsTheInstallOnlyOnce) {
  const auto image = make_image(payload("good"), key_);
  // Puts the upgrade in a state the time-out rule ends: a download under way, sendTimeOut set and
  // 241 seconds gone. The image itself is good, so only the declared time-out can make the install
  // below fail.
  Upgrade_SetProgress(UPGRADE_PROGRESS_DOWNLOAD);
  g_isSendTimeOut.store(1);
  upgradeCheckSubTimeout(241);
  ASSERT_EQ(g_isUpgardeTimeOut.load(), 1);
  zt_test::write_file(UPGRADE_IMAGE_FILE, std::string(image.begin(), image.end()));
  EXPECT_EQ(upgrade_UpgradeSystem(UPGRADE_IMAGE_FILE), static_cast<ztErrCode>(ZT_ERR_UPGRADE_TIME_OUT));
  EXPECT_FALSE(Ran("/var/upgrade/run.sh"));

  Store(image);
  // g_isUpgardeTimeOut is not reset by the test, so this run succeeds only if the upgrade code has
  // cleared it by itself.
  RunFtpUpgrade();
  EXPECT_EQ(Upgrade_GetProgress(), UPGRADE_PROGRESS_DONE);
  EXPECT_TRUE(Ran("/var/upgrade/run.sh"));
}

}  // namespace
