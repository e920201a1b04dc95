#include <QFile>

#include "startup_fixture.h"
#include "stock/dmdata.h"

namespace tarnley::testing {
namespace {

TEST_F(StartupTest, TheDemoDatabaseOpensEveryDataSet) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("40")}), 0);
  TdmData module;
  ASSERT_TRUE(module.DataModuleCreate()) << services_.Texts().join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(module.taStock.Active());
  EXPECT_TRUE(module.qyStockByCategory.Active());
  EXPECT_FALSE(module.qyConfiguration.Active());
  EXPECT_GT(module.qyStockByCategory.RecordCount(), 0);
  EXPECT_GT(module.qyCostsByStock.RecordCount(), 0);
}

}  // namespace
}  // namespace tarnley::testing
