// Installing and starting the program: a data folder with nothing usable in
// it, and the setup helper's database with the first start of the day.
#include <QFile>
#include <QLocale>

#include "kit/qkdbtree.h"
#include "scenario_fixture.h"

namespace tarnley::testing {
namespace {

using StartupScenario = ScenarioTest;

// No window may be left showing.
QStringList VisibleWindows() {
  QStringList shown;
  for (const QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible()) shown << widget->windowTitle();
  return shown;
}

TEST_F(StartupScenario, WithNoUsableConfigurationTheProgramShowsOneBoxAndEndsWithoutAWindow) {
  // Nothing at all in the data folder: no ini names a configuration.
  ASSERT_TRUE(QDir().mkpath(DataFolder()));
  script_.Expect(Path(QStringLiteral("temp")) + QStringLiteral(" created"));
  script_.Expect(QStringLiteral("Quillbase Error #409 The configuration path is empty"));
  EXPECT_FALSE(Start());
  EXPECT_EQ(program_->window, nullptr);
  EXPECT_EQ(VisibleWindows(), QStringList());

  // An ini naming an empty configuration folder: the database is not in it.
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("config"))));
  WriteIni({QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=TarnleyStock")});
  script_.Expect(QStringLiteral("Database directory not defined in configuration file"));
  EXPECT_FALSE(Start());
  EXPECT_EQ(program_->window, nullptr);
  EXPECT_EQ(VisibleWindows(), QStringList());
}

TEST_F(StartupScenario, TheFirstStartMakesTheBackupStoreAndTheDaysBackupAndTheSecondStartNone) {
  SetUpDatabase(30);
  // The installer makes no backup store; the program's first start does.
  const QString stores = QStringLiteral("SELECT Name, Path FROM Stores");
  EXPECT_EQ(Rows(stores, QStringLiteral("Configuration")), QStringList());
  script_.Expect(Path(QStringLiteral("temp")) + QStringLiteral(" created"));
  script_.Expect(QStringLiteral("Database backup completed"));
  ASSERT_TRUE(Start());
  EXPECT_EQ(VisibleWindows(), QStringList{QStringLiteral("Oda Tarnley Stock Database")});
  const QString daily = QStringLiteral("TarnleyStock-Backup-") +
                        QLocale().toString(script_.now, QStringLiteral("ddMMMyy_hhmm")) + QStringLiteral(".QLXBkp");
  EXPECT_EQ(BackupFiles(), QStringList{daily});

  // The demo's categories in the tree, the first one's items in the grid.
  EXPECT_EQ(Main().fcDBTreeView1->Texts(), Stored(QStringLiteral("SELECT Name FROM StockCategories ORDER BY ID")));
  EXPECT_EQ(Column(*Main().wwDBGrid2, QStringLiteral("ProductCode")),
            Stored(QStringLiteral("SELECT ProductCode FROM Stock WHERE CategoryID = 1 ORDER BY ProductCode")));

  // Later that day: no box, no second backup.
  ASSERT_TRUE(Restart());
  EXPECT_EQ(BackupFiles(), QStringList{daily});
  EXPECT_EQ(Main().wwDBGrid2->RowCount(), 10);
  Stop();
  EXPECT_EQ(Rows(stores, QStringLiteral("Configuration")),
            QStringList{QStringLiteral("TarnleyStockDB backups|") + Path(QStringLiteral("backups"))});
}

}  // namespace
}  // namespace tarnley::testing
