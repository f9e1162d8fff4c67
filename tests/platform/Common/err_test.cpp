/*
 * Checks the error table through its lookup, whose text depends on a language setting kept between
 * calls, and by walking the rows directly up to the end row with code 0xFFFFFFFF.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Common/err.h"

TEST(ErrTable, TextsFollowTheSelectedLanguage) {
  EXPECT_STREQ(err_GetErrCodeString(0x506), "Receive data loss via IP");
  EXPECT_EQ(err_SetLanguage(0), 0u);
  EXPECT_STREQ(err_GetErrCodeString(0x506), "IP接收数据丢失");
  EXPECT_EQ(err_SetLanguage(2), 0xFFFFFFFFu);  // refused, language unchanged
  EXPECT_STREQ(err_GetErrCodeString(0x506), "IP接收数据丢失");
  // Puts English back, because the setting outlasts this test and the later ones compare English
  // texts.
  EXPECT_EQ(err_SetLanguage(1), 0u);
  EXPECT_STREQ(err_GetErrCodeString(0x0), "Success!");
}

TEST(ErrTable, CodesWithoutRowHaveNoText) {
  // 0xFFFFFFFF is the code of the end row, so the lookup must not return that row as a match.
  for (U32 code : {0x201u, 0x302u, 0x13u, 0xFFFFFFFFu, 0x80Cu}) EXPECT_EQ(err_GetErrCodeString(code), nullptr) << code;
}

TEST(ErrTable, EitcardTableHasTheRowsTheReceiverLacks) {
  EXPECT_STREQ(err_GetErrCodeString(0x33D), "Nonsupport softreboot!");
  EXPECT_STREQ(err_GetErrCodeString(0x605), "IP communication send failed!");
  EXPECT_STREQ(err_GetErrCodeString(0x813), "Output board construct outputTS error!");
  // Two spaces in the hardware-version text are the table's own.
  EXPECT_STREQ(err_GetErrCodeString(ZT_ERR_HARDWAREVER), "Hardware version  does not match");
}

TEST(ErrTable, EveryTextFitsItsField) {
  unsigned rows = 0;
  for (const ST_ZT_ERRINFO* r = g_stErrArray; r->u32ErrCode != 0xFFFFFFFFu; ++r, ++rows) {
    // Strictly less, so the terminating zero fits in the field too.
    EXPECT_LT(strlen(r->szEnglish), sizeof r->szEnglish);
    EXPECT_LT(strlen(r->szChinese), sizeof r->szChinese);
  }
  EXPECT_EQ(rows, 73u);
}
