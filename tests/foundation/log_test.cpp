/*
 * Checks that known request codes give fixed names and that gaps, negative codes and 10001 give
 * "None"; a sweep from 1 to 10000 then counts the named codes, so a dropped or added entry fails
 * the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "qlxrequest.h"

namespace qlx {
namespace {

TEST(RequestName, KnownCodesAndEverythingElseNone) {
  EXPECT_EQ(GetRequestName(4), "Logout from Session");
  EXPECT_EQ(GetRequestName(0), "None");
  EXPECT_EQ(GetRequestName(8), "None");
  EXPECT_EQ(GetRequestName(80), "Grant Privilege(s)");
  EXPECT_EQ(GetRequestName(303), "Get Server Date/Time");
  EXPECT_EQ(GetRequestName(10000), "User-Defined Request");
  EXPECT_EQ(GetRequestName(10001), "None");
  EXPECT_EQ(GetRequestName(-1), "None");
  int named = 0;
  for (Int32 code = 1; code <= 10000; ++code) named += GetRequestName(code) != "None";
  EXPECT_EQ(named, 191);  // the table's 192 codes, "None" itself being code 0
}

}  // namespace
}  // namespace qlx
