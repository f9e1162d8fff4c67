// Web user list: file format, limits, hashing (checked by passlib's own SHA-512 code) and
// the rule that no log line carries a password or a stored field.
#include "Common/user/user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Common/err.h"
#include "CommonModules/Log/log.h"
#include "hal/paths.h"
#include "hal/sinks.h"
#include "sandbox.h"

namespace {

std::string users_file() { return zt_test::read_file(LOGIN_CONFIG_FILE_PATH); }

class UserTest : public ::testing::Test {
 protected:
  // The list file must exist before each test, since the user calls return
  // ZT_ERR_USER_OPEN_FILE_ERROR without it. DEBUG and INFO are switched on so that the search for
  // secrets in the log covers those levels too.
  void SetUp() override {
    zt_test::write_file(LOGIN_CONFIG_FILE_PATH, "");
    Log_SetLevelEnable("DEBUG", 1);
    Log_SetLevelEnable("INFO", 1);
    hal::set_console_capture(true);
  }
  void TearDown() override { hal::set_console_capture(false); }
};

TEST_F(UserTest, LoadKeepsFirstTenWellFormedLinesAndListingRewritesThem) {
  // The line without a colon is dropped, but "empty:" is kept with an empty password and takes the
  // first of the ten places. Nine are left for user0 to user8, so user9 and user10 do not load. A
  // field ends at the blank: "pw0 trailing" is read as "pw0".
  std::string text = "no colon here\nempty:\n";
  for (int i = 0; i < 11; ++i) text += "user" + std::to_string(i) + ":pw" + std::to_string(i) + " trailing\n";
  zt_test::write_file(LOGIN_CONFIG_FILE_PATH, text);
  ASSERT_EQ(user_LoadUser(), ZT_SUCCESS);
  ASSERT_EQ(g_u32UserNum, 10u);
  EXPECT_STREQ(g_stUserArr[0].u8UserName, "empty");
  EXPECT_STREQ(g_stUserArr[0].u8UserPasswd, "");
  EXPECT_STREQ(g_stUserArr[1].u8UserPasswd, "pw0");
  // A plain-text field still logs in, and the next save stores it hashed.
  EXPECT_EQ(user_CheckUser("user0", "pw0"), ZT_SUCCESS);
  ST_USER_INFO out[USER_MAX_NUM];
  U32 n = 0;
  // Listing also writes the file back from the loaded list, so user9 disappears from it and the
  // plain pw0 gives way to a $6$ field that must still accept the same password.
  ASSERT_EQ(user_ShowUser(out, USER_MAX_NUM, &n), ZT_SUCCESS);
  EXPECT_EQ(n, 10u);
  const std::string after = users_file();
  EXPECT_EQ(after.find("pw0"), std::string::npos);
  EXPECT_EQ(after.find("user9"), std::string::npos);
  EXPECT_NE(after.find("user8:$6$rounds="), std::string::npos);
  EXPECT_EQ(user_CheckUser("user0", "pw0"), ZT_SUCCESS);
  EXPECT_EQ(user_CheckUser("user0", "pw1"), ZT_ERR_USER_PWD_ERR);
  struct stat st;
  ASSERT_EQ(stat(hal::path(LOGIN_CONFIG_FILE_PATH).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UserTest, OverLongLinesAndFieldsAreSkipped) {
  // Three lines must be dropped: a 21-character name, a 300-character field and a field of exactly
  // USER_PASSWD_FIELD_LEN characters. Loading bob shows that a dropped line does not end the
  // reading.
  zt_test::write_file(LOGIN_CONFIG_FILE_PATH, std::string(21, 'n') + ":pw\n" + "ok:" + std::string(300, 'p') +
                                                  "\n" + "a:" + std::string(USER_PASSWD_FIELD_LEN, 'q') + "\nbob:pw\n");
  ASSERT_EQ(user_LoadUser(), ZT_SUCCESS);
  ASSERT_EQ(g_u32UserNum, 1u);
  EXPECT_STREQ(g_stUserArr[0].u8UserName, "bob");
}

TEST_F(UserTest, ChangesAndTheirErrors) {
  struct Case {
    const char* what;
    ztErrCode (*op)();
    ztErrCode want;
  };
  // The rows run in order on one shared list, so each depends on those before it: "old gone" needs
  // "modify", and "deleted" needs "delete". Insert new rows with that in mind. At the end only
  // "Alice" is left, because names are case-sensitive.
  const Case cases[] = {
      {"add", [] { return user_AddUser("alice", "secret1"); }, ZT_SUCCESS},
      {"add same", [] { return user_AddUser("alice", "other"); }, ZT_ERR_USER_EXIST},
      {"case differs", [] { return user_AddUser("Alice", "secret2"); }, ZT_SUCCESS},
      {"short name", [] { return user_AddUser("a", "secret"); }, ZT_ERR_USER_LEN_ERROR},
      {"long password", [] { return user_AddUser("carol", "123456789012345678901"); }, ZT_ERR_USER_LEN_ERROR},
      {"colon in name", [] { return user_AddUser("ca:rol", "secret"); }, ZT_ERR_USER_LEN_ERROR},
      {"null name", [] { return user_AddUser(nullptr, "secret"); }, ZT_ERR_USER_LEN_ERROR},
      {"right", [] { return user_CheckUser("alice", "secret1"); }, ZT_SUCCESS},
      {"wrong", [] { return user_CheckUser("alice", "secret2"); }, ZT_ERR_USER_PWD_ERR},
      {"other case", [] { return user_CheckUser("Alice", "secret1"); }, ZT_ERR_USER_PWD_ERR},
      {"modify", [] { return user_ModifyUser("alice", "newpass"); }, ZT_SUCCESS},
      {"old gone", [] { return user_CheckUser("alice", "secret1"); }, ZT_ERR_USER_PWD_ERR},
      {"new works", [] { return user_CheckUser("alice", "newpass"); }, ZT_SUCCESS},
      {"modify unknown", [] { return user_ModifyUser("nobody", "newpass"); }, ZT_ERR_USER_NOT_EXIST},
      {"delete", [] { return user_DelUser("alice"); }, ZT_SUCCESS},
      {"deleted", [] { return user_CheckUser("alice", "newpass"); }, ZT_ERR_USER_NOT_EXIST},
      {"delete null", [] { return user_DelUser(nullptr); }, ZT_ERR_USER_NOT_EXIST},
  };
  for (const auto& c : cases) EXPECT_EQ(c.op(), c.want) << c.what;
  // "Alice" plus u0 to u8 makes ten users, so the next add must find the list full.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(user_AddUser(("u" + std::to_string(i)).c_str(), "pw"), i < 9 ? 0u : 1u);
  EXPECT_EQ(user_AddUser("eleventh", "pw"), ZT_ERR_USER_FULL);
  ST_USER_INFO out[USER_MAX_NUM];
  U32 n = 0;
  EXPECT_EQ(user_ShowUser(nullptr, USER_MAX_NUM, &n), ZT_ERR_PARAMS);
  EXPECT_EQ(user_ShowUser(out, 3, &n), ZT_ERR_PARAMS);
  const std::string logs = hal::console_capture();
  // Finding the name first proves that the capture holds log lines; on an empty capture the
  // searches for secrets below would pass without testing anything.
  EXPECT_NE(logs.find("alice"), std::string::npos);
  for (const char* secret : {"secret1", "secret2", "newpass", "$6$"}) EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  EXPECT_EQ(users_file().find("newpass"), std::string::npos);
}

TEST_F(UserTest, MissingFileFailsEveryOperation) {
  ASSERT_EQ(unlink(hal::path(LOGIN_CONFIG_FILE_PATH).c_str()), 0);
  EXPECT_EQ(user_CheckUser("alice", "pw"), ZT_ERR_USER_OPEN_FILE_ERROR);
  EXPECT_EQ(user_AddUser("alice", "pw"), ZT_ERR_USER_OPEN_FILE_ERROR);
  // A failed add must not create the file as a side effect.
  EXPECT_FALSE(zt_test::exists(LOGIN_CONFIG_FILE_PATH));
}

// Debian's passlib (pure-Python SHA-512 crypt, Debian's python3) recomputes the stored field from the password.
TEST_F(UserTest, StoredFieldVerifiesWithPasslibBuiltinBackend) {
  ASSERT_EQ(user_AddUser("alice", "s3cr3t!"), ZT_SUCCESS);
  const std::string line = users_file();
  // The field lies between the colon and the line end. For "alice:" the colon is at 5, so the copy
  // starts at 6 and its length is the newline's position minus 6, which keeps the newline out.
  const std::string field = line.substr(line.find(':') + 1, line.find('\n') - line.find(':') - 1);
  std::string out;
  ASSERT_TRUE(zt_test::run_program({"/usr/bin/python3", ZT_PASSLIB_VERIFY, "s3cr3t!", field}, out)) << out;
  EXPECT_EQ(out, "True False\n");
}

}  // namespace
