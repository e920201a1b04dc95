// A configuration folder lost after a finished set-up: the program's box
// names the set-up command that makes a new configuration listing the
// database that is there, which keeps every file of it, lists its backups
// again, and lets the program open it with its rows; a folder that holds no
// whole database gets no configuration, and nothing changes.
#include <functional>

#include "kit/shellcommand.h"
#include "startup_fixture.h"
#include "stock/dmdata.h"

namespace tarnley::testing {
namespace {

const QString kStockRows = QStringLiteral("SELECT ID, ProductCode, Description FROM Stock ORDER BY ID");
const QString kCostRows = QStringLiteral("SELECT COUNT(*), SUM(ID) FROM StockCosts");

// Every file of before is in after, byte for byte.
void ExpectEveryFileKept(const std::map<QString, QByteArray>& before, const std::map<QString, QByteArray>& after) {
  for (const auto& [name, bytes] : before) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(after.count(name) == 1);
    EXPECT_TRUE(after.at(name) == bytes);
  }
}

TEST_F(StartupTest, AConfigurationLostAfterTheSetUpIsMadeAnewByTheCommandTheBoxNames) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("6")}), 0);
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  {
    // The first start lists the backup store.
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate()) << services_.Texts().join(QLatin1Char('|')).toStdString();
  }
  RunSql({QStringLiteral("BACKUP DATABASE \"TarnleyStock\" AS \"Before\" TO STORE %1 INCLUDE CATALOG")
              .arg(QuoteIdentifier(TdmData::BackupStoreName()))});
  const QStringList stock = Rows(kStockRows, QStringLiteral("TarnleyStock"));
  const QStringList costs = Rows(kCostRows, QStringLiteral("TarnleyStock"));
  ASSERT_EQ(stock.size(), 6);
  ASSERT_TRUE(QDir(Path(QStringLiteral("config"))).removeRecursively());
  const std::map<QString, QByteArray> database = FilesOf(Path(QStringLiteral("database")));

  services_.boxes.clear();
  {
    TdmData module;
    EXPECT_FALSE(module.DataModuleCreate());
  }
  ASSERT_EQ(services_.boxes.size(), 1u);
  const QString box = services_.boxes.front().text;
  EXPECT_TRUE(box.startsWith(QStringLiteral("The configuration folder %1 that the start-up file %2 names is missing. "
                                            "The program opened nothing. If the folder is on a drive that is not "
                                            "connected, connect it and start the program again.\r\n\r\nThe folder %3 "
                                            "holds the database's files. Close every copy of the program, then make a "
                                            "new configuration that lists that database, keeping every file of it, "
                                            "with the setup helper:\r\n")
                                 .arg(Path(QStringLiteral("config")), IniPath(), Path(QStringLiteral("database")))))
      << box.toStdString();
  EXPECT_TRUE(box.contains(QStringLiteral("A new configuration holds none of the users of the lost one, nor their "
                                          "rights: only the Administrator")))
      << box.toStdString();
  // The program made no configuration of its own there.
  EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("config"))));
  const QString command = NamedCommand(box);
  EXPECT_EQ(command, SetupHelperOn(DataFolder()).Text());
  // A repair or a restore asked first names the same command, and makes no
  // configuration either.
  for (const QStringList& asked : {QStringList{QStringLiteral("--repair")},
                                   QStringList{QStringLiteral("--restore"), QStringLiteral("Before.QLXBkp")}}) {
    const HelperRun refused = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + asked);
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("tarnley-setup: there is no configuration file %1/QLXConfig.QLXCfg "
                                                    "(its folder was deleted or emptied), so nothing lists the "
                                                    "database TarnleyStock in %2; nothing was ")
                                         .arg(Path(QStringLiteral("config")), Path(QStringLiteral("database")))))
        << refused.err.toStdString();
    EXPECT_EQ(NamedCommand(refused.err), command);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("config"))));
  }

  const HelperRun relisted = RunPrinted(command, DataFolder());
  ASSERT_EQ(relisted.code, 0) << relisted.err.toStdString();
  EXPECT_TRUE(relisted.out.contains(
      QStringLiteral("The configuration file %1/QLXConfig.QLXCfg is missing, and the folder %2 holds the database "
                     "TarnleyStock that the start-up ini %3 names: a new configuration lists it again, and every file "
                     "of it is kept as it is\n")
          .arg(Path(QStringLiteral("config")), Path(QStringLiteral("database")), IniPath())))
      << relisted.out.toStdString();
  EXPECT_TRUE(relisted.out.contains(QStringLiteral("The backup store \"TarnleyStockDB backups\" is listed again in %1")
                                        .arg(Path(QStringLiteral("backups")))))
      << relisted.out.toStdString();
  EXPECT_TRUE(relisted.out.contains(QStringLiteral("not its users and their rights"))) << relisted.out.toStdString();
  ExpectEveryFileKept(database, FilesOf(Path(QStringLiteral("database"))));
  EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("database/TarnleySetup.Unfinished"))));

  services_.boxes.clear();
  {
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate()) << services_.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(ProgramRows(kStockRows), stock);
    EXPECT_EQ(ProgramRows(kCostRows), costs);
  }
  // The backup written before the configuration was lost restores.
  RunSql({QStringLiteral("DELETE FROM StockCosts")}, QStringLiteral("TarnleyStock"));
  const HelperRun restored = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"),
                                        QStringLiteral("Before.QLXBkp")});
  EXPECT_EQ(restored.code, 0) << restored.err.toStdString();
  EXPECT_EQ(Rows(kCostRows, QStringLiteral("TarnleyStock")), costs);
}

// The set-up run again killed once its new configuration exists, before
// that lists the database: the same command finishes it, every file of the
// database kept, where the configuration it had made would refuse it.
TEST_F(StartupTest, AConfigurationMadeAnewThatAKillCutShortIsFinishedByTheSameCommand) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("6")}), 0);
  const QStringList stock = Rows(kStockRows, QStringLiteral("TarnleyStock"));
  ASSERT_TRUE(QDir(Path(QStringLiteral("config"))).removeRecursively());
  const std::map<QString, QByteArray> database = FilesOf(Path(QStringLiteral("database")));
  const QStringList command{QStringLiteral("--data-folder"), DataFolder()};
  QProcess held;
  ASSERT_TRUE(StartHeldAt(held, "relist", command)) << held.readAllStandardError().toStdString();
  ASSERT_TRUE(QFileInfo::exists(Path(QStringLiteral("config/QLXConfig.QLXCfg"))));
  held.kill();
  held.waitForFinished();

  const HelperRun finished = RunHelper(command);
  ASSERT_EQ(finished.code, 0) << finished.err.toStdString();
  ExpectEveryFileKept(database, FilesOf(Path(QStringLiteral("database"))));
  EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("database/TarnleySetup.Unfinished"))));
  EXPECT_EQ(Rows(kStockRows, QStringLiteral("TarnleyStock")), stock);
}

// What the set-up run again refuses to list, changing nothing: a folder
// without the database's catalog, and a database that lacks a table of the
// program.
TEST_F(StartupTest, TheSetUpMakesNoConfigurationForAFolderWithoutAWholeDatabase) {
  struct Case {
    const char* name;
    std::function<void(StartupTest&)> damage;
    QString says;
  };
  const std::vector<Case> cases = {
      {"catalog",
       [](StartupTest& t) { ASSERT_TRUE(QFile::remove(t.Path(QStringLiteral("database/QLXDatabase.QLXCat")))); },
       QStringLiteral("but no whole database: the catalog %1/QLXDatabase.QLXCat of the database TarnleyStock is "
                      "missing. No configuration is made for it, and nothing was changed")},
      {"table",
       [](StartupTest& t) { t.RunSql({QStringLiteral("DROP TABLE \"SubstitutionItem\"")}, QStringLiteral("TarnleyStock")); },
       QStringLiteral("the database in %1 lacks the stock program's table SubstitutionItem: it is no whole database "
                      "of the program, so no configuration is made for it; nothing was changed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NameDataFolder(QString::fromLatin1(c.name));
    ASSERT_EQ(RunSetup(), 0);
    c.damage(*this);
    ASSERT_TRUE(QDir(Path(QStringLiteral("config"))).removeRecursively());
    const std::map<QString, QByteArray> before = FilesOf(DataFolder());
    const HelperRun run = RunHelper({QStringLiteral("--data-folder"), DataFolder()});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(c.says.arg(Path(QStringLiteral("database"))))) << run.err.toStdString();
    EXPECT_TRUE(FilesOf(DataFolder()) == before);
  }
}

}  // namespace
}  // namespace tarnley::testing
