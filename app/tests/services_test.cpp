/*
 * Checks that DataFolder() follows TARNLEY_DATA_FOLDER from call to call, drops a trailing slash
 * and has a default once it is unset.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "kit/qkservices.h"

TEST(Services, TheDataFolderFollowsTheEnvironment) {
  qputenv("TARNLEY_DATA_FOLDER", "/tmp/tarnley-data/");
  EXPECT_EQ(tarnley::Services().DataFolder(), QStringLiteral("/tmp/tarnley-data"));
  qunsetenv("TARNLEY_DATA_FOLDER");
  EXPECT_TRUE(tarnley::Services().DataFolder().endsWith(QStringLiteral("/Pelgrave/Tarnley Stock Database")));
}
