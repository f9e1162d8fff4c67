/*
 * Checks an error table that has no rows for eleven codes: looking them up gives null, while 0x80B
 * and 0x506 keep their texts and 62 rows remain.
 */
#include <gtest/gtest.h>

#include "Common/err.h"

TEST(ErrTableReceiver, LacksTheEitcardOnlyRows) {
  for (U32 code : {0x33Du, 0x33Eu, 0x507u, 0x508u, 0x605u, 0x80Du, 0x80Eu, 0x80Fu, 0x810u, 0x812u, 0x813u})
    EXPECT_EQ(err_GetErrCodeString(code), nullptr) << std::hex << code;
  EXPECT_STREQ(err_GetErrCodeString(0x80B), "PID Conflict!");
  EXPECT_STREQ(err_GetErrCodeString(0x506), "Receive data loss via IP");
  unsigned rows = 0;
  for (const ST_ZT_ERRINFO* r = g_stErrArray; r->u32ErrCode != 0xFFFFFFFFu; ++r) ++rows;
  EXPECT_EQ(rows, 62u);
}
