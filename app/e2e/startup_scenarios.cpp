// Installing and starting the program: a data folder with nothing usable in
// it, and the setup helper's database with the first start of the day.
#include <QFile>
#include <QLocale>
#include <QProcess>

#include "kit/qkdbtree.h"
#include "kit/qknavigator.h"
#include "kit/qkrecordpanel.h"
#include "scenario_fixture.h"
#include "stock/fmstockdetails.h"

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
  // Nothing at all in the data folder: the box names the ini and the
  // helper that makes it, and the program makes nothing there.
  ASSERT_TRUE(QDir().mkpath(DataFolder()));
  script_.ExpectStarting(QStringLiteral("The start-up file %1 is missing: it names the configuration and the "
                                        "database the program opens.\r\n\r\nMake the data folder with the setup "
                                        "helper, as an installation does:\r\ntarnley-setup --data-folder \"%2\"\r\n")
                             .arg(IniPath(), DataFolder()));
  EXPECT_FALSE(Start());
  EXPECT_EQ(program_->window, nullptr);
  EXPECT_EQ(VisibleWindows(), QStringList());
  EXPECT_TRUE(QDir(DataFolder()).isEmpty());

  // An ini naming an empty configuration folder: the program makes no
  // configuration there, and its box names the set-up that makes one.
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("config"))));
  WriteIni({QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=TarnleyStock")});
  script_.ExpectStarting(QStringLiteral("The configuration folder %1 that the start-up file %2 names holds no "
                                        "configuration: its file %1/QLXConfig.QLXCfg is missing. The program opened "
                                        "nothing.")
                             .arg(Path(QStringLiteral("config")), IniPath()));
  EXPECT_FALSE(Start());
  EXPECT_EQ(program_->window, nullptr);
  EXPECT_EQ(VisibleWindows(), QStringList());
  EXPECT_TRUE(QDir(Path(QStringLiteral("config"))).isEmpty());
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

// The catalog made anew, empty (a database opened while its catalog was
// missing): the program says the database holds none of its tables and
// names the newest backup; the helper's restore, logging in with the ini's
// changed password as the instructions say, brings every row back.
TEST_F(StartupScenario, ADatabaseWithNoneOfTheTablesNamesItsNewestBackupWhichTheHelperRestores) {
  StartFresh(20);
  const QString count = QStringLiteral("SELECT COUNT(*) FROM Stock");
  const QStringList items = Stored(count);
  Stop();
  ASSERT_EQ(BackupFiles().size(), 1);
  const QString newest = BackupFiles().front();
  ASSERT_TRUE(QFile::remove(Path(QStringLiteral("database/QLXDatabase.QLXCat"))));
  ASSERT_EQ(Rows(QStringLiteral("SELECT Name FROM Information.Tables"), QStringLiteral("TarnleyStock")), QStringList());
  RunSql({QStringLiteral("ALTER USER Administrator PASSWORD 'Kestrel Moor'")});
  WriteIni({QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=TarnleyStock"),
            QStringLiteral("LoginUser=Administrator"), QStringLiteral("LoginPassword=Kestrel Moor")});

  const QString command =
      QStringLiteral("tarnley-setup --data-folder \"%1\" --restore \"%2\"").arg(DataFolder(), newest);
  script_.Expect(QStringLiteral("The database TarnleyStock in %1 holds none of the stock program's tables (its "
                                "catalog made anew, empty, or another program's database); the program opened "
                                "nothing.\r\n\r\nIf the ini %2 names the right database, close every copy of the "
                                "program and put the database back from its newest backup, %3 (written %4), with "
                                "the setup helper:\r\n")
                     .arg(Path(QStringLiteral("database")), IniPath(), newest,
                          QFileInfo(Path(QStringLiteral("backups/")) + newest)
                              .lastModified()
                              .toString(QStringLiteral("yyyy-MM-dd hh:mm"))) +
                 command);
  EXPECT_FALSE(Start());
  EXPECT_EQ(program_->window, nullptr);
  EXPECT_EQ(VisibleWindows(), QStringList());
  program_.reset();

  // The user runs that command.
  QProcess helper;
  helper.start(QStringLiteral(QLX_SETUP_PATH),
               {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"), newest});
  ASSERT_TRUE(helper.waitForFinished(120000));
  EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
  ASSERT_TRUE(Start());
  EXPECT_EQ(Stored(count), items);
}

// A set-up stopped dead at its last step (its ini written, its mark not yet
// deleted) leaves a whole database, which the same command run again makes
// anew. So the program refuses it, opening and backing up nothing, in one
// box with the command as it was run; the repair names the same command.
// Run, that command finishes the set-up; the program then opens, and an
// item the user adds survives the same command run once more, which refuses
// a finished set-up.
TEST_F(StartupScenario, ASetUpStoppedBeforeItsMarkWentIsRefusedUntilTheCommandAsItWasRunFinishesIt) {
  const QStringList setup = {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--demo"),
                             QStringLiteral("20"), QStringLiteral("--company"), QStringLiteral("Oda & Sons")};
  const HelperRun stopped = RunHelper(setup, HelperStop::BeforeMarkDeleted);
  ASSERT_NE(stopped.code, 0);
  const QString mark = Path(QStringLiteral("database/TarnleySetup.Unfinished"));
  ASSERT_TRUE(QFileInfo::exists(mark));
  ASSERT_TRUE(QFileInfo::exists(IniPath()));
  const QString command =
      QStringLiteral("tarnley-setup --data-folder \"%1\" --demo 20 --company \"Oda & Sons\"").arg(DataFolder());
  const std::map<QString, QByteArray> made = FilesOf(Path(QStringLiteral("database")));

  script_.Expect(Path(QStringLiteral("temp")) + QStringLiteral(" created"));
  script_.Expect(QStringLiteral("The set-up of the database TarnleyStock was cut short and never finished: its "
                                "folder %1 still holds the set-up's mark TarnleySetup.Unfinished. The program opened "
                                "nothing.\r\n\r\nFinish the set-up with the setup helper, run as it was (the "
                                "database itself was made whole, and the set-up keeps it, with whatever was saved in "
                                "it, and does only its last steps):\r\n")
                     .arg(Path(QStringLiteral("database"))) +
                 command);
  EXPECT_FALSE(Start());
  EXPECT_EQ(program_->window, nullptr);
  EXPECT_EQ(VisibleWindows(), QStringList());
  program_.reset();
  EXPECT_EQ(BackupFiles(), QStringList());
  EXPECT_TRUE(FilesOf(Path(QStringLiteral("database"))) == made);

  const HelperRun repair = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  EXPECT_EQ(repair.code, 1);
  EXPECT_TRUE(repair.err.contains(QStringLiteral("Run the set-up again as it was run:\n  ") + command + QLatin1Char('\n')))
      << repair.err.toStdString();
  EXPECT_TRUE(FilesOf(Path(QStringLiteral("database"))) == made);

  // A copy of the program from before it refused such a folder saved a
  // row there: the set-up run again keeps the database it had made whole.
  ASSERT_EQ(RunSql({QStringLiteral("INSERT INTO Stock (ProductCode, Description) VALUES ('EARLY1', 'Saved before "
                                   "the set-up finished')")},
                   QStringLiteral("TarnleyStock")),
            1);

  // The user runs the command the box names.
  const HelperRun finished = RunHelper(setup);
  ASSERT_EQ(finished.code, 0) << finished.err.toStdString();
  EXPECT_TRUE(finished.out.contains(QStringLiteral("was cut short after it made the database: the database is kept "
                                                   "and the set-up finished")))
      << finished.out.toStdString();
  EXPECT_FALSE(QFileInfo::exists(mark));
  EXPECT_EQ(StoredAfterwards(QStringLiteral("SELECT Description FROM Stock WHERE ProductCode = 'EARLY1'")),
            QStringList{QStringLiteral("Saved before the set-up finished")});

  script_.Expect(QStringLiteral("Database backup completed"));
  ASSERT_TRUE(Start());
  TfmOrrStock& w = Main();
  w.fcDBTreeView1->SelectNode(0);
  AnswerNextModal([](QWidget& modal) {
    auto& details = static_cast<TfmStockDetails&>(modal);
    details.wwRecordViewPanel1->TypeText(QStringLiteral("ProductCode"), QStringLiteral("MINE1"));
    details.wwRecordViewPanel1->TypeText(QStringLiteral("Description"), QStringLiteral("Kept through a set-up"));
    details.wwDBNavigator2->Click(TQkNavButton::Post);
  });
  w.wwDBNavigator2->Click(TQkNavButton::Insert);
  EXPECT_TRUE(Column(*w.wwDBGrid2, QStringLiteral("ProductCode")).contains(QStringLiteral("MINE1")));
  Stop();

  const HelperRun again = RunHelper(setup);
  EXPECT_EQ(again.code, 2);
  EXPECT_TRUE(again.err.contains(QStringLiteral("already lists a database named TarnleyStock"))) << again.err.toStdString();
  EXPECT_EQ(StoredAfterwards(QStringLiteral("SELECT Description FROM Stock WHERE ProductCode = 'MINE1'")),
            QStringList{QStringLiteral("Kept through a set-up")});
  EXPECT_EQ(StoredAfterwards(QStringLiteral("SELECT COUNT(*) FROM Stock")), QStringList{QStringLiteral("22")});
}

}  // namespace
}  // namespace tarnley::testing
