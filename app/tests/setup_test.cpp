// The setup helper: its refusals, the schema it creates and its demo data, a
// set-up cut short and run again, its restore and its repair.
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

#include "backup_fixture.h"
#include "stock/dailybackup.h"
#include "stock/dmdata.h"
#include "stock/fmbackups.h"
#include "setup/setup_unfinished.h"
#include "stock/programmain.h"
#include "ui_steps.h"

namespace tarnley::testing {
namespace {

TEST_F(StartupTest, TheSetupHelperRefusesBadInputClearly) {
  struct Case {
    QStringList arguments;
    int code;
    const char* says;
  };
  const std::vector<Case> cases = {
      {{}, 2, "Usage: tarnley-setup"},
      {{QStringLiteral("--demo"), QStringLiteral("10")}, 2, "--data-folder is required"},
      {{QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--demo"), QStringLiteral("-3")}, 2,
       "--demo takes a number of items from 0 to 1000000, not \"-3\""},
      {{QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--colour")}, 2, "--colour needs a value"},
      {{QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--colour"), QStringLiteral("red")}, 2,
       "unknown option \"--colour\""},
      {{QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--database"), QStringLiteral("Tarnley's")}, 1,
       "Quillbase Error #406 Invalid database identifier 'Tarnley's'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    const HelperRun run = RunHelper(c.arguments);
    EXPECT_EQ(run.code, c.code);
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << run.err.toStdString();
  }
  const HelperRun help = RunHelper({QStringLiteral("--help")});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: tarnley-setup --data-folder <folder>")));

  ASSERT_EQ(RunSetup(), 0);
  const HelperRun again = RunHelper({QStringLiteral("--data-folder"), DataFolder()});
  EXPECT_EQ(again.code, 2);
  EXPECT_TRUE(again.err.contains(QStringLiteral("already lists a database named TarnleyStock"))) << again.err.toStdString();
}

// A set-up refused, by the helper or by the engine (a login, a name),
// leaves the data folder as it was: no configuration made anew, no folder
// made, even where it could tell only once its session was open.
TEST_F(StartupTest, ARefusedSetUpLeavesTheDataFolderAsItWas) {
  const QString database = Path(QStringLiteral("database"));
  struct Case {
    const char* name;
    std::function<void()> prepare;
    QStringList arguments;
    int code;
    QString says;
  };
  const std::vector<Case> cases = {
      {"the configuration and the ini gone, the database kept",
       [&] {
         ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("5")}), 0);
         ASSERT_TRUE(QDir(Path(QStringLiteral("config"))).removeRecursively());
         ASSERT_TRUE(QFile::remove(IniPath()));
       },
       {QStringLiteral("--demo"), QStringLiteral("5")}, 2,
       QStringLiteral("the folder %1 already holds a database's files").arg(database)},
      {"another set-up's mark in the database's folder",
       [&] {
         ASSERT_TRUE(QDir().mkpath(database));
         QString error;
         ASSERT_TRUE(WriteUnfinishedSetup(database, {QStringLiteral("Other"), QStringLiteral("/elsewhere"), QStringLiteral("/elsewhere"), {}, false}, error));
       },
       {}, 2, QStringLiteral("the folder %1 holds the mark of another set-up that did not finish").arg(database)},
      {"the database listed, its backup folder gone",
       [&] {
         ASSERT_EQ(RunSetup(), 0);
         ASSERT_TRUE(QDir(Path(QStringLiteral("backups"))).removeRecursively());
       },
       {QStringLiteral("--demo"), QStringLiteral("5")}, 2, QStringLiteral("already lists a database named TarnleyStock")},
      {"a login the new configuration refuses", [] {},
       {QStringLiteral("--login-user"), QStringLiteral("Nobody"), QStringLiteral("--login-password"),
        QStringLiteral("Gull")},
       1, QStringLiteral("Login failed")},
      {"a configuration folder without its file, a name the engine refuses",
       [&] { ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("config")))); },
       {QStringLiteral("--database"), QStringLiteral("Tarnley's")}, 1,
       QStringLiteral("Invalid database identifier")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(DataFolder()).removeRecursively());
    c.prepare();
    const std::map<QString, QByteArray> before = FilesOf(folder_.path());
    const HelperRun run = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + c.arguments);
    EXPECT_EQ(run.code, c.code);
    EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
    const std::map<QString, QByteArray> after = FilesOf(folder_.path());
    const auto names = [](const std::map<QString, QByteArray>& files) {
      QStringList list;
      for (const auto& [name, bytes] : files) list << name;
      return list;
    };
    EXPECT_EQ(names(after), names(before));
    EXPECT_TRUE(after == before);
  }
}

// The mark records the command as it was run, whatever its values hold,
// and the command is given so that a shell runs it as it was: the data
// folder whole, a value quoted where a shell would split or expand it, a
// password never written (only that one was given: the user is told in
// words to add it). A mark older than the record, or an option written into
// it by hand, gives no other option.
TEST(SetupMark, TheCommandAsItWasRunComesBackFromTheMark) {
  QTemporaryDir folder;
  const QString data = QStringLiteral("/srv/stock data");
  struct Case {
    const char* name;
    UnfinishedSetup mark;
    QByteArray byHand;
    QString command;
    QString addition;  // what the user is told to add, in words
  };
  const std::vector<Case> cases = {
      {"plain values", {"TarnleyStock", "/srv/config", data, {"--demo", "50", "--costs-per-item", "4"}, false}, {},
       QStringLiteral("tarnley-setup --data-folder \"/srv/stock data\" --demo 50 --costs-per-item 4"), {}},
      {"values a shell would split or expand",
       {"TarnleyStock", "/srv/config", data,
        {"--company", "Oda & \"Sons\" $HOME `x` \\", "--database-path", "my db", "--login-user", "ann"}, true},
       {},
       QStringLiteral("tarnley-setup --data-folder \"/srv/stock data\" --company \"Oda & \\\"Sons\\\" \\$HOME \\`x\\` "
                      "\\\\\" --database-path \"my db\" --login-user ann"),
       QStringLiteral("Add --login-password-stdin to that command and type the password the set-up was run with "
                      "when it asks (it is not shown here), or give it in the environment variable "
                      "TARNLEY_LOGIN_PASSWORD.")},
      {"line breaks in a value", {"TarnleyStock", "/srv/config", data, {"--company", "Oda\nTarnley\r"}, false}, {},
       QStringLiteral("tarnley-setup --data-folder \"/srv/stock data\" --company \"Oda\nTarnley\r\""), {}},
      {"a mark older than the record", {"", "", "", {}, false}, "Database=TarnleyStock\nConfigLocation=/srv/config\n",
       QStringLiteral("tarnley-setup --data-folder \"/here\""),
       QStringLiteral("Add the options the set-up was run with (such as --demo) to that command: its mark is older "
                      "than their record.")},
      {"options written by hand", {"", "", "", {}, false},
       "Database=TarnleyStock\nConfigLocation=/srv/config\nDataFolder=/srv/d\nOption=--login-password Gull\n"
       "Option=--demo 7\nOption=--restore x\n",
       QStringLiteral("tarnley-setup --data-folder \"/srv/d\" --demo 7"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.byHand.isEmpty()) {
      QString error;
      ASSERT_TRUE(WriteUnfinishedSetup(folder.path(), c.mark, error)) << error.toStdString();
    } else {
      QFile file(UnfinishedSetupPath(folder.path()));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(c.byHand);
    }
    UnfinishedSetup read;
    ASSERT_EQ(ReadUnfinishedSetup(folder.path(), read), MarkFound::Whole);
    EXPECT_EQ(read.database, QStringLiteral("TarnleyStock"));
    EXPECT_EQ(read.config, QStringLiteral("/srv/config"));
    if (c.byHand.isEmpty()) {
      EXPECT_EQ(read.options, c.mark.options);
      EXPECT_EQ(read.dataFolder, c.mark.dataFolder);
    }
    EXPECT_EQ(FinishingCommand(read, QStringLiteral("/here")), c.command);
    EXPECT_EQ(FinishingAddition(read), c.addition);
  }
}

// A set-up cut short once it had made the database keeps it when run
// again. The mark says so; a mark from before it said so is read from the
// start-up ini, which a set-up writes only after the database, and which
// then is newer than the mark and names its database and configuration.
TEST(SetupMark, ADatabaseMadeWholeIsToldFromTheMarkOrAnIniWrittenAfterIt) {
  struct Case {
    const char* name;
    bool madeKey;
    QByteArray ini;      // empty: no ini
    qint64 iniAgeSeconds;  // how much older than the mark the ini is (negative: newer)
    bool made;
  };
  const QByteArray ours = "[DB]\r\nConfigLocation=/srv/config\r\nDatabase=TarnleyStock\r\n";
  const std::vector<Case> cases = {
      {"the mark says so", true, {}, 0, true},
      {"an older mark, the ini written after it", false, ours, -60, true},
      {"an older mark, the ini left by an earlier set-up", false, ours, 60, false},
      {"an older mark, the ini of another database", false,
       "[DB]\r\nConfigLocation=/srv/config\r\nDatabase=Other\r\n", -60, false},
      {"an older mark, the ini of another configuration", false,
       "[DB]\r\nConfigLocation=/srv/other\r\nDatabase=TarnleyStock\r\n", -60, false},
      {"an older mark, no ini", false, {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    UnfinishedSetup mark{"TarnleyStock", "/srv/config", "/srv/d", {}, false};
    mark.databaseMade = c.madeKey;
    QString error;
    ASSERT_TRUE(WriteUnfinishedSetup(folder.path(), mark, error)) << error.toStdString();
    const QString ini = folder.filePath(QStringLiteral("Tarnley Stock Database.ini"));
    if (!c.ini.isEmpty()) {
      QFile file(ini);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.ini);
      file.close();
      const QDateTime markTime = QFileInfo(UnfinishedSetupPath(folder.path())).lastModified();
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.setFileTime(markTime.addSecs(-c.iniAgeSeconds), QFileDevice::FileModificationTime));
    }
    UnfinishedSetup read;
    ASSERT_EQ(ReadUnfinishedSetup(folder.path(), read), MarkFound::Whole);
    EXPECT_EQ(read.databaseMade, c.madeKey);
    EXPECT_EQ(DatabaseMadeWhole(read, folder.path(), ini), c.made);
  }
}

TEST_F(StartupTest, TheSchemaHasTheIndexesTheModuleOrdersAndLinksBy) {
  ASSERT_EQ(RunSetup(), 0);
  TdmData module;
  ASSERT_TRUE(module.DataModuleCreate());
  struct Index {
    quillbase::TQLXTable* table;
    const char* name;
    const char* leading;
  };
  for (const Index& index : std::vector<Index>{{&module.taStockCosts, "scStockIND", "StockID"},
                                               {&module.taSupplier, "suNameIND", "Name"},
                                               {&module.taSubstitutionList, "slDescriptionIND", "Description"},
                                               {&module.taCoreColours, "crNameIND", "Colour"},
                                               {&module.taColours, "clColourIND", "Colour"},
                                               {&module.taLocation, "lcNameIND", "Name"},
                                               {&module.taSubstitutionItem, "", "SubstitutionListID"}}) {
    SCOPED_TRACE(index.table->TableName());
    bool found = false;
    for (const quillbase::TQLXIndexDef& def : index.table->IndexDefs())
      if ((*index.name == 0 || def.Name == index.name) && def.Fields.rfind(index.leading, 0) == 0) found = true;
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(module.taOptions.RecordCount(), 1);
  EXPECT_EQ(module.taOptions.FieldByName("Company").AsString(), "Oda Tarnley");
  EXPECT_TRUE(module.taOptions.FieldByName("UpdateStockQty").AsBoolean());
}

TEST_F(StartupTest, DemoDataIsTheSameForTheSameSizeAndItsTotalsAddUp) {
  const QStringList demo = {QStringLiteral("--demo"), QStringLiteral("60"), QStringLiteral("--costs-per-item"),
                            QStringLiteral("4")};
  ASSERT_EQ(RunSetup(demo), 0);
  const QString stock = QStringLiteral("SELECT * FROM \"Stock\" ORDER BY \"ID\"");
  const QString costs = QStringLiteral("SELECT * FROM \"StockCosts\" ORDER BY \"ID\"");
  const QString items = QStringLiteral("SELECT * FROM \"SubstitutionItem\" ORDER BY \"ID\"");
  const QString db = QStringLiteral("TarnleyStock");
  const QStringList first = Rows(stock, db) + Rows(costs, db) + Rows(items, db);
  EXPECT_EQ(Rows(stock, db).size(), 60);
  EXPECT_EQ(Rows(costs, db).size(), 240);
  EXPECT_FALSE(Rows(items, db).isEmpty());
  // An item's Lots and Qty are its cost lines' totals; some lines are returns.
  EXPECT_EQ(Rows(QStringLiteral("SELECT \"ID\", \"Qty\" FROM \"Stock\" ORDER BY \"ID\""), db),
            Rows(QStringLiteral("SELECT \"StockID\", SUM(\"Qty\") FROM \"StockCosts\" GROUP BY \"StockID\" "
                                "ORDER BY \"StockID\""),
                 db));
  EXPECT_FALSE(Rows(QStringLiteral("SELECT \"ID\" FROM \"StockCosts\" WHERE \"Lots\" < 0"), db).isEmpty());

  ASSERT_TRUE(QDir(DataFolder()).removeRecursively());
  ASSERT_EQ(RunSetup(demo), 0);
  EXPECT_EQ(Rows(stock, db) + Rows(costs, db) + Rows(items, db), first);
}

TEST_F(StartupTest, TheRestoreCommandPutsTheDatabaseBackFromABackupOfTheStore) {
  const QString database = QStringLiteral("Tarnley Stock (Main)");
  ASSERT_EQ(RunSetup({QStringLiteral("--database"), database}), 0);
  const QString backups = Path(QStringLiteral("backups"));
  const QString file = backups + QStringLiteral("/Tarnley Stock (Main)-Backups-20240307_0905.QLXBkp");
  const QStringList restore = {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"), file};
  {
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate());
    SetDmData(&module);
    module.QLXDatabase1.Execute("INSERT INTO StockCategories VALUES (1, 'Kept')");
    {
      TfmBackups window;
      window.bbBackupClick();
    }
    SetDmData(nullptr);
    ASSERT_TRUE(QFileInfo(file).isFile());
    module.QLXDatabase1.Execute("INSERT INTO StockCategories VALUES (2, 'Lost')");
    // Not while the program has the database open: the user is told to
    // close it, as the repair tells.
    const HelperRun busy = RunHelper(restore);
    EXPECT_EQ(busy.code, 1);
    EXPECT_TRUE(busy.err.contains(QStringLiteral("for exclusive access"))) << busy.err.toStdString();
    EXPECT_TRUE(busy.err.contains(QStringLiteral("another program has the database Tarnley Stock (Main) open; close "
                                                 "every copy of the stock program (and any other program using the "
                                                 "database), then run the restore again. Nothing was restored")))
        << busy.err.toStdString();
  }
  const QString names = QStringLiteral("SELECT Name FROM StockCategories ORDER BY ID");
  EXPECT_EQ(Rows(names, database), (QStringList{QStringLiteral("Kept"), QStringLiteral("Lost")}));

  // The configuration and the database's name come from the ini.
  const HelperRun run = RunHelper(restore);
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_EQ(Rows(names, database), QStringList{QStringLiteral("Kept")});
  // By its name alone, with or without the extension.
  for (const QString& name : {QFileInfo(file).fileName(), QFileInfo(file).completeBaseName()}) {
    const HelperRun again = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"), name});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
  }

  struct Case {
    QString backup;
    const char* says;
  };
  const std::vector<Case> refused = {
      {QStringLiteral("missing.QLXBkp"), "holds no backup missing.QLXBkp"},
      {Path(QStringLiteral("elsewhere/x.QLXBkp")), "is not in the backup store's folder"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.backup.toStdString());
    const HelperRun refusal = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"), c.backup});
    EXPECT_EQ(refusal.code, 2);
    EXPECT_TRUE(refusal.err.contains(QString::fromUtf8(c.says))) << refusal.err.toStdString();
  }
  EXPECT_EQ(Rows(names, database), QStringList{QStringLiteral("Kept")});
}

// The maintain privileges of the stock tables, as "table|grantee".
QStringList MaintainGrantsOf(StartupTest& test) {
  return test.Rows(QStringLiteral("SELECT Name, GrantedTo FROM Information.TablePrivileges WHERE Privilege = "
                                  "'Maintain' ORDER BY Name"),
                   QStringLiteral("TarnleyStock"));
}

// The database's catalog file and its ".Old" copy, with their bytes.
std::map<QString, QByteArray> CatalogFiles(StartupTest& test) {
  std::map<QString, QByteArray> files;
  for (const auto& [name, bytes] : FilesOf(test.Path(QStringLiteral("database"))))
    if (name.startsWith(QStringLiteral("QLXDatabase.QLXCat"))) files[name] = bytes;
  return files;
}

TEST_F(StartupTest, TheRepairCommandRepairsTheTableAWriteLeftUnfinishedAndTheProgramStartsAgain) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("12")}), 0);
  const QString db = QStringLiteral("TarnleyStock");
  const QString codes = QStringLiteral("SELECT ProductCode FROM Stock ORDER BY ID");
  const QStringList before = Rows(codes, db);
  ASSERT_EQ(before.size(), 12);
  // A right the user held before the repair is the user's to keep.
  RunSql({QStringLiteral("GRANT MAINTAIN ON TABLE Supplier TO Administrator")}, db);
  LeaveWriteInProgress(Path(QStringLiteral("database/Stock.QLXTbl")));
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  {
    // The program refuses with one box that says how to get back.
    TStockProgram program;
    EXPECT_FALSE(StartStockProgram(program));
    ASSERT_EQ(services_.boxes.size(), 1u) << services_.Texts().join(QLatin1Char('|')).toStdString();
    const QString box = services_.boxes[0].text;
    EXPECT_TRUE(box.contains(QStringLiteral(
        "There is an error in the metadata for the table Stock (A write operation did not complete and a repair "
        "is required)")))
        << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("Close every copy of the program"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("tarnley-setup --data-folder \"%1\" --repair").arg(DataFolder())))
        << box.toStdString();
  }

  // The configuration and the database come from the ini; every table is
  // verified, the one left unfinished repaired, each with its rows. The
  // catalog is not touched: its ".Old" copy stays the user's last change.
  const std::map<QString, QByteArray> catalog = CatalogFiles(*this);
  const HelperRun run = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("Stock: repaired (There is an error in the metadata for the table Stock "
                                              "(A write operation did not complete and a repair is required)), "
                                              "kept 12 of 12 rows\n")))
      << run.out.toStdString();
  EXPECT_TRUE(CatalogFiles(*this) == catalog);
  EXPECT_TRUE(run.out.contains(QStringLiteral("StockCategories: verified, "))) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("Options: verified, 1 row\n"))) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral(", repaired 1\n"))) << run.out.toStdString();
  EXPECT_EQ(Rows(codes, db), before);
  EXPECT_EQ(MaintainGrantsOf(*this), QStringList{QStringLiteral("Supplier|Administrator")});

  // Run again, nothing needs it.
  const HelperRun again = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  EXPECT_EQ(again.code, 0) << again.err.toStdString();
  EXPECT_FALSE(again.out.contains(QStringLiteral("repaired ("))) << again.out.toStdString();
  EXPECT_TRUE(again.out.contains(QStringLiteral(", repaired 0\n"))) << again.out.toStdString();

  services_.boxes.clear();
  TdmData module;
  ASSERT_TRUE(module.DataModuleCreate());
  EXPECT_EQ(module.taStock.RecordCount(), 12);

  // Neither a missing configuration nor --restore along with it.
  const HelperRun refused = RunHelper({QStringLiteral("--data-folder"), Path(QStringLiteral("none")), QStringLiteral("--repair")});
  EXPECT_EQ(refused.code, 2);
  EXPECT_TRUE(refused.err.contains(QStringLiteral("there is no configuration folder"))) << refused.err.toStdString();
  const HelperRun both = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair"),
                                    QStringLiteral("--restore"), QStringLiteral("x")});
  EXPECT_EQ(both.code, 2);
  EXPECT_TRUE(both.err.contains(QStringLiteral("--repair and --restore go one at a time"))) << both.err.toStdString();
}

const QStringList kRepair = {QStringLiteral("--repair")};

// A folder, catalog or configuration that is not where the ini says (a
// drive not connected, an ini naming another configuration) is named, and
// nothing is made in its place.
TEST_F(StartupTest, TheRepairRefusesADatabaseItCannotFindAndCreatesNothing) {
  ASSERT_EQ(RunSetup(), 0);
  struct Case {
    const char* name;
    QString moved;  // put aside for the run, back after it
    QStringList ini;  // else the ini as the setup wrote it
    const char* says;
  };
  const std::vector<Case> cases = {
      {"database folder", QStringLiteral("database"), {},
       "the folder %1/database of the database TarnleyStock is missing"},
      {"catalog", QStringLiteral("database/QLXDatabase.QLXCat"), {},
       "the catalog %1/database/QLXDatabase.QLXCat of the database TarnleyStock is missing"},
      {"configuration file", QStringLiteral("config/QLXConfig.QLXCfg"), {},
       "there is no configuration file %1/config/QLXConfig.QLXCfg"},
      {"database the ini names", QString(),
       {QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=Elsewhere")},
       "the configuration in %1/config lists no database named Elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString aside = Path(QStringLiteral("aside"));
    if (!c.moved.isEmpty()) {
      ASSERT_TRUE(QDir().rename(Path(c.moved), aside));
    }
    if (!c.ini.isEmpty()) WriteIni(c.ini);
    const std::map<QString, QByteArray> before = FilesOf(DataFolder());
    const HelperRun run = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says).arg(DataFolder()))) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("Verified"))) << run.out.toStdString();
    EXPECT_TRUE(FilesOf(DataFolder()) == before);
    if (!c.moved.isEmpty()) {
      ASSERT_TRUE(QDir().rename(aside, Path(c.moved)));
    }
    if (!c.ini.isEmpty()) WriteIni({QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=TarnleyStock")});
  }
  // A database folder made anew with an empty catalog, as an open makes it
  // where the user's folder is missing (earlier builds of the program did).
  const QString aside = Path(QStringLiteral("aside"));
  ASSERT_TRUE(QDir().rename(Path(QStringLiteral("database")), aside));
  EXPECT_EQ(Rows(QStringLiteral("SELECT Name FROM Information.Tables"), QStringLiteral("TarnleyStock")), QStringList());
  ASSERT_TRUE(QFileInfo(Path(QStringLiteral("database/QLXDatabase.QLXCat"))).isFile());
  const std::map<QString, QByteArray> before = FilesOf(DataFolder());
  const HelperRun empty = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair);
  EXPECT_EQ(empty.code, 1);
  EXPECT_TRUE(empty.err.contains(QStringLiteral("the database TarnleyStock in %1 holds none of the stock program's "
                                                "tables")
                                     .arg(Path(QStringLiteral("database")))))
      << empty.err.toStdString();
  EXPECT_EQ(empty.out, QString());
  EXPECT_TRUE(FilesOf(DataFolder()) == before);
  ASSERT_TRUE(QDir(Path(QStringLiteral("database"))).removeRecursively());
  ASSERT_TRUE(QDir().rename(aside, Path(QStringLiteral("database"))));

  const HelperRun run = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair);
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
}

// A lost index file is built again from the rows; the tables' ".Old"
// copies stay as they were, for the next repair (the catalog's copy follows
// each change of the catalog).
TEST_F(StartupTest, TheRepairRebuildsALostIndexFileAndKeepsTheOlderCopies) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("12")}), 0);
  const QString db = QStringLiteral("TarnleyStock");
  const QString codes = QStringLiteral("SELECT ProductCode FROM Stock ORDER BY ProductCode");
  const QStringList before = Rows(codes, db);
  const QString index = Path(QStringLiteral("database/Stock.QLXIdx"));
  ASSERT_TRUE(QFile::remove(index));
  // An older generation's copy, as an index change in place keeps one (the
  // setup's index statements swap whole files in and leave none).
  {
    QFile older(index + QStringLiteral(".Old"));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("an older generation's keys");
  }
  const auto copies = [this] {
    std::map<QString, QByteArray> old;
    for (const auto& [name, bytes] : FilesOf(Path(QStringLiteral("database"))))
      if (name.endsWith(QStringLiteral(".Old")) && !name.startsWith(QStringLiteral("QLXDatabase."))) old[name] = bytes;
    return old;
  };
  const std::map<QString, QByteArray> copiesBefore = copies();
  ASSERT_EQ(copiesBefore.count(QStringLiteral("Stock.QLXIdx.Old")), 1u);

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const HelperRun repair = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair);
    EXPECT_EQ(repair.code, 0) << repair.err.toStdString();
    EXPECT_TRUE(repair.out.contains(QStringLiteral("Stock: verified, 12 rows\n"))) << repair.out.toStdString();
    // Said on the run that rebuilt it only.
    EXPECT_EQ(repair.out.contains(QStringLiteral("  The index file %1 was missing: it was built again from the rows\n")
                                      .arg(index)),
              run == 0)
        << repair.out.toStdString();
    EXPECT_TRUE(repair.out.contains(QStringLiteral("Verified 10 tables of database TarnleyStock, repaired 0\n")))
        << repair.out.toStdString();
    EXPECT_TRUE(copies() == copiesBefore);
  }
  EXPECT_TRUE(QFileInfo(index).size() > QFileInfo(index + QStringLiteral(".Old")).size());
  EXPECT_EQ(Rows(codes, db), before);
  const QString first = before.front();
  EXPECT_EQ(Rows(QStringLiteral("SELECT ProductCode FROM Stock WHERE ProductCode = '%1'").arg(first), db),
            QStringList{first});
  TdmData module;
  ASSERT_TRUE(module.DataModuleCreate());
  EXPECT_EQ(module.taStock.RecordCount(), 12);
}

// An index file whose header cannot be read: Stock's cut to 176 bytes, short
// of its header, as an earlier build left it. The program refuses to start,
// naming the problem and the way back; the repair keeps the file whole beside
// the table and rebuilds every index from the rows, and the other tables'
// ".Old" copies stay as they were (Stock's own index copy is the rebuild's
// undo copy, which it replaces and removes as any index rebuild does).
TEST_F(StartupTest, TheRepairRebuildsAnIndexFileWhoseHeaderCannotBeReadAndKeepsThatFile) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("12")}), 0);
  const QString db = QStringLiteral("TarnleyStock");
  const QString codes = QStringLiteral("SELECT ProductCode FROM Stock ORDER BY ProductCode");
  const QStringList before = Rows(codes, db);
  const QString byKey = QStringLiteral("SELECT ProductCode FROM Stock WHERE ID = 5");
  const QStringList found = Rows(byKey, db);
  ASSERT_EQ(found.size(), 1);
  const QString index = Path(QStringLiteral("database/Stock.QLXIdx"));
  const QString kept = index + QStringLiteral(".Damaged");
  QByteArray damaged;
  {
    QFile file(index);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    damaged = file.read(176);
    ASSERT_TRUE(file.resize(176));
  }
  const auto copies = [this] {
    std::map<QString, QByteArray> old;
    for (const auto& [name, bytes] : FilesOf(Path(QStringLiteral("database"))))
      if (name.endsWith(QStringLiteral(".Old")) && !name.startsWith(QStringLiteral("QLXDatabase.")) &&
          name != QStringLiteral("Stock.QLXIdx.Old"))
        old[name] = bytes;
    return old;
  };
  {
    // Another table's older copy, as an index change in place keeps one.
    QFile older(Path(QStringLiteral("database/StockCosts.QLXIdx.Old")));
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.write("an older generation's keys");
  }
  const std::map<QString, QByteArray> copiesBefore = copies();
  ASSERT_FALSE(copiesBefore.empty());
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  {
    TStockProgram program;
    EXPECT_FALSE(StartStockProgram(program));
    ASSERT_EQ(services_.boxes.size(), 1u) << services_.Texts().join(QLatin1Char('|')).toStdString();
    const QString box = services_.boxes[0].text;
    EXPECT_TRUE(box.contains(QStringLiteral("The table Stock is corrupt (Error reading header from disk)")))
        << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("tarnley-setup --data-folder \"%1\" --repair").arg(DataFolder())))
        << box.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(kept));

  const HelperRun repair = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair);
  EXPECT_EQ(repair.code, 0) << repair.err.toStdString();
  EXPECT_TRUE(repair.out.contains(QStringLiteral("Stock: repaired (The table Stock is corrupt (Error reading header "
                                                 "from disk)), kept 12 of 12 rows\n")))
      << repair.out.toStdString();
  EXPECT_TRUE(repair.out.contains(
      QStringLiteral("The table file %1 has a damaged header (Error reading header from disk); it was kept as %2 "
                     "and made anew for the repair to rebuild from the rows")
          .arg(index, kept)))
      << repair.out.toStdString();
  EXPECT_TRUE(repair.out.contains(QStringLiteral(", repaired 1\n"))) << repair.out.toStdString();

  const HelperRun again = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair);
  EXPECT_EQ(again.code, 0) << again.err.toStdString();
  EXPECT_TRUE(again.out.contains(QStringLiteral("Stock: verified, 12 rows\n"))) << again.out.toStdString();
  EXPECT_TRUE(again.out.contains(QStringLiteral(", repaired 0\n"))) << again.out.toStdString();

  QFile keptFile(kept);
  ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
  EXPECT_EQ(keptFile.readAll(), damaged);
  EXPECT_TRUE(copies() == copiesBefore);
  EXPECT_EQ(Rows(codes, db), before);
  EXPECT_EQ(Rows(byKey, db), found);
  services_.boxes.clear();
  TdmData module;
  ASSERT_TRUE(module.DataModuleCreate());
  EXPECT_EQ(module.taStock.RecordCount(), 12);
}

// A table that can be neither verified nor repaired ends the run: the
// tables done before it were told as each was done, and the rights the run
// granted are taken back all the same.
TEST_F(StartupTest, ATableTheRepairCannotMendEndsItWithTheRightsAsTheyWere) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("3")}), 0);
  const QString rows = Path(QStringLiteral("database/SubstitutionList.QLXTbl"));
  ASSERT_TRUE(QFile::remove(rows));
  const HelperRun run = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair);
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.contains(QStringLiteral("SubstitutionList.QLXTbl is missing"))) << run.err.toStdString();
  EXPECT_TRUE(run.out.startsWith(QStringLiteral("Colours: verified, 8 rows\n"))) << run.out.toStdString();
  EXPECT_FALSE(run.out.contains(QStringLiteral("Verified "))) << run.out.toStdString();
  EXPECT_EQ(MaintainGrantsOf(*this), QStringList());
}

// Whatever stops a repair (Ctrl-C, SIGTERM, a closed terminal, SIGKILL),
// the login user's rights and the catalog end as they were: the repair
// grants nothing (VERIFY and REPAIR take the administrator's maintain
// privilege on the database) and commits nothing to the catalog, so there
// is nothing to give back and nothing a later run could take for the user's.
TEST_F(StartupTest, ARepairStoppedByAnySignalLeavesTheRightsAndTheCatalogAsTheyWere) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("12")}), 0);
  RunSql({QStringLiteral("GRANT MAINTAIN ON TABLE Supplier TO Administrator")}, QStringLiteral("TarnleyStock"));
  const QStringList rights = MaintainGrantsOf(*this);
  ASSERT_EQ(rights, QStringList{QStringLiteral("Supplier|Administrator")});
  const std::map<QString, QByteArray> catalog = CatalogFiles(*this);
  const QStringList repair = QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    LeaveWriteInProgress(Path(QStringLiteral("database/StockCosts.QLXTbl")));
    QProcess helper;
    helper.start(QStringLiteral(QLX_SETUP_PATH), repair);
    ASSERT_TRUE(helper.waitForReadyRead(60000));  // a table done
    ::kill(static_cast<pid_t>(helper.processId()), signal);
    ASSERT_TRUE(helper.waitForFinished(60000));
    EXPECT_EQ(MaintainGrantsOf(*this), rights);
    EXPECT_TRUE(CatalogFiles(*this) == catalog);
  }
  const HelperRun run = RunHelper(repair);
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("Verified 10 tables of database TarnleyStock"))) << run.out.toStdString();
  EXPECT_EQ(MaintainGrantsOf(*this), rights);
  EXPECT_TRUE(CatalogFiles(*this) == catalog);
  EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM StockCosts"), QStringLiteral("TarnleyStock")),
            QStringList{QStringLiteral("120")});
}

// The repair logs in as the program does, from the ini's LoginUser and
// LoginPassword: after the Administrator's password is changed and written
// to the ini, the command the program's box prints works. A login user who
// may not maintain the database's tables is told so, and nothing changes.
TEST_F(StartupTest, TheRepairLogsInAsTheProgramDoesFromTheIni) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("3")}), 0);
  RunSql({QStringLiteral("CREATE USER Clerk PASSWORD 'Ledger one'")});
  LeaveWriteInProgress(Path(QStringLiteral("database/Stock.QLXTbl")));
  const QStringList repair = QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair;
  const QStringList ini = {QStringLiteral("ConfigLocation=config"), QStringLiteral("Database=TarnleyStock")};

  WriteIni(ini + QStringList{QStringLiteral("LoginUser=Clerk"), QStringLiteral("LoginPassword=Ledger one")});
  const std::map<QString, QByteArray> before = FilesOf(DataFolder());
  const HelperRun clerk = RunHelper(repair);
  EXPECT_EQ(clerk.code, 1);
  EXPECT_TRUE(clerk.err.contains(QStringLiteral("lists the database TarnleyStock without a folder (only an "
                                                "administrator of the configuration sees it)")))
      << clerk.err.toStdString();
  EXPECT_EQ(clerk.out, QString());
  EXPECT_TRUE(FilesOf(DataFolder()) == before);
  // An administrator without the maintain privilege on the database.
  const QStringList maintain = {QStringLiteral("MAINTAIN ON DATABASE TarnleyStock %1 Administrators"),
                                QStringLiteral("MAINTAIN ON DATABASE TarnleyStock %1 Administrator")};
  RunSql({QStringLiteral("REVOKE ") + maintain[0].arg(QStringLiteral("FROM")),
          QStringLiteral("REVOKE ") + maintain[1].arg(QStringLiteral("FROM"))});
  WriteIni(ini);
  const std::map<QString, QByteArray> revoked = FilesOf(DataFolder());
  const HelperRun refused = RunHelper(repair);
  EXPECT_EQ(refused.code, 1);
  EXPECT_TRUE(refused.err.contains(QStringLiteral("the login user Administrator may not verify or repair the tables "
                                                  "of the database TarnleyStock: that takes the MAINTAIN privilege "
                                                  "on the database")))
      << refused.err.toStdString();
  EXPECT_EQ(refused.out, QString());
  EXPECT_TRUE(FilesOf(DataFolder()) == revoked);
  RunSql({QStringLiteral("GRANT ") + maintain[0].arg(QStringLiteral("TO"))});

  RunSql({QStringLiteral("ALTER USER Administrator PASSWORD 'Kestrel Moor'")});
  WriteIni(ini + QStringList{QStringLiteral("LoginUser=Administrator"), QStringLiteral("LoginPassword=Kestrel Moor")});
  const HelperRun run = RunHelper(repair);
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("Stock: repaired (There is an error in the metadata for the table Stock "
                                              "(A write operation did not complete and a repair is required)), "
                                              "kept 3 of 3 rows\n")))
      << run.out.toStdString();
  // Given on the command line, the login is that one.
  const HelperRun given = RunHelper(repair + QStringList{QStringLiteral("--login-password"), QStringLiteral("WrenHollow")});
  EXPECT_EQ(given.code, 1);
  EXPECT_TRUE(given.err.contains(QStringLiteral("#501"))) << given.err.toStdString();
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  TdmData module;
  ASSERT_TRUE(module.DataModuleCreate()) << services_.Texts().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(module.taStock.RecordCount(), 3);
}

// A repair that fails (here its undo copy of the index file cannot be
// written, as on a full disk) is said with its error and exit code 1, never
// as verified: the table stays asking for a repair, for the program and for
// the next run, until a repair succeeds.
TEST_F(StartupTest, ARepairThatFailsIsReportedAsFailedUntilOneSucceeds) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("12")}), 0);
  const QString db = QStringLiteral("TarnleyStock");
  const QString codes = QStringLiteral("SELECT ProductCode FROM Stock ORDER BY ID");
  const QStringList before = Rows(codes, db);
  LeaveWriteInProgress(Path(QStringLiteral("database/Stock.QLXTbl")));
  // A folder where the repair writes its copy of the index file.
  const QString copy = Path(QStringLiteral("database/Stock.QLXIdx.Old"));
  QFile::remove(copy);
  ASSERT_TRUE(QDir().mkpath(copy + QStringLiteral("/in the way")));
  const QStringList repair = QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const HelperRun failed = RunHelper(repair);
    EXPECT_EQ(failed.code, 1);
    EXPECT_TRUE(failed.out.contains(QStringLiteral("Stock: repair failed (There is an error in the metadata for the "
                                                   "table Stock (A write operation did not complete and a repair is "
                                                   "required)): ")))
        << failed.out.toStdString();
    EXPECT_TRUE(failed.out.contains(copy)) << failed.out.toStdString();
    EXPECT_FALSE(failed.out.contains(QStringLiteral("Stock: verified"))) << failed.out.toStdString();
    EXPECT_FALSE(failed.out.contains(QStringLiteral("Verified "))) << failed.out.toStdString();
    EXPECT_TRUE(failed.err.contains(QStringLiteral("the repair of the table Stock failed: "))) << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains(QStringLiteral("the database TarnleyStock still needs a repair")))
        << failed.err.toStdString();
  }
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  {
    TStockProgram program;
    EXPECT_FALSE(StartStockProgram(program));
    ASSERT_EQ(services_.boxes.size(), 1u) << services_.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(services_.boxes[0].text.contains(QStringLiteral("--repair"))) << services_.boxes[0].text.toStdString();
  }
  ASSERT_TRUE(QDir(copy).removeRecursively());
  const HelperRun run = RunHelper(repair);
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("), kept 12 of 12 rows\n"))) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral(", repaired 1\n"))) << run.out.toStdString();
  EXPECT_EQ(Rows(codes, db), before);
}

// Rows a damaged table file lost are said: StockCosts' rows file cut in
// half keeps 100 of its 200 rows, and the line says so. With no backup yet
// (the program never started), the output ends saying so.
TEST_F(StartupTest, TheRepairSaysHowManyRowsADamagedTableHadAndKept) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("20")}), 0);
  const QString rows = Path(QStringLiteral("database/StockCosts.QLXTbl"));
  {
    constexpr qint64 kDataStart = 16384;
    QFile file(rows);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(kDataStart + (file.size() - kDataStart) / 2));
  }
  const HelperRun run = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair);
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains(QRegularExpression(QStringLiteral("\nStockCosts: repaired \\(.*\\), kept 100 of 200 rows\n"))))
      << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("Stock: verified, 20 rows\n"))) << run.out.toStdString();
  EXPECT_TRUE(run.out.endsWith(QStringLiteral(
      ", repaired 1\nThe repair could not keep 100 rows of StockCosts. The database is usable as the repair left it. "
      "There is no backup to bring them back from: the configuration has no backup store \"TarnleyStockDB backups\" "
      "(the program makes it at its first start).\n")))
      << run.out.toStdString();
  EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM StockCosts"), QStringLiteral("TarnleyStock")),
            QStringList{QStringLiteral("100")});
}

constexpr char kHolderOf[] = "TARNLEY_REPAIR_HOLDER";

// The stock program's data module with the database open until told to
// close it. Run only as the child of the test below.
TEST(RepairSecondCopy, DISABLED_HoldsTheDatabaseOpenUntilTold) {
  RunAsSecondCopy(kHolderOf, [] {
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate());
    SayToFirstCopy("open");
    AwaitFirstCopy();
  });
}

// Another copy of the program with the database open: the repair says so
// and changes nothing, whatever the tables' state. Two repairs at once: the
// one that finds the other's hold says so too, and neither repairs a table
// for a lock.
TEST_F(StartupTest, TheRepairTellsAUserWhoseDatabaseIsOpenToCloseItAndChangesNothing) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("5")}), 0);
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  QProcess holder;
  StartSecondCopy(holder, QStringLiteral("RepairSecondCopy.DISABLED_HoldsTheDatabaseOpenUntilTold"), kHolderOf,
                  DataFolder());
  ASSERT_TRUE(WaitForOutput(holder, "open")) << holder.readAllStandardError().toStdString();
  // A table for the repair to find, as another copy killed while it wrote
  // would have left it.
  LeaveWriteInProgress(Path(QStringLiteral("database/StockCosts.QLXTbl")));
  const std::map<QString, QByteArray> before = FilesOf(DataFolder());
  const HelperRun busy = RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair);
  EXPECT_EQ(busy.code, 1);
  EXPECT_TRUE(busy.err.contains(QStringLiteral("another program has the database TarnleyStock open; close every "
                                               "copy of the stock program")))
      << busy.err.toStdString();
  EXPECT_EQ(busy.out, QString());
  EXPECT_TRUE(FilesOf(DataFolder()) == before);
  holder.write("close\n");
  ASSERT_TRUE(holder.waitForFinished(60000));
  EXPECT_EQ(holder.exitCode(), 0) << holder.readAllStandardOutput().toStdString();

  QProcess first;
  QProcess second;
  for (QProcess* repair : {&first, &second})
    repair->start(QStringLiteral(QLX_SETUP_PATH), QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair);
  int mended = 0;
  for (QProcess* repair : {&first, &second}) {
    ASSERT_TRUE(repair->waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(repair->readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(repair->readAllStandardError());
    if (repair->exitCode() == 0) {
      mended += out.count(QStringLiteral("repaired ("));
      EXPECT_EQ(out.count(QStringLiteral("repaired (")), out.count(QStringLiteral("StockCosts: repaired ("))) << out.toStdString();
    } else {
      // Refused by the other's lock of the data folder, or, where the other
      // was already past it, by its hold on the database.
      EXPECT_TRUE(err.contains(QStringLiteral("another program has the database TarnleyStock open")) ||
                  err.contains(QStringLiteral("another run of the setup helper is working on the data folder")))
          << err.toStdString();
    }
  }
  EXPECT_GE(mended, 1);
  EXPECT_EQ(MaintainGrantsOf(*this), QStringList());
}

// Every table of the stock database with its row count, then the demo's
// cost lines and items in full.
QStringList DemoState(StartupTest& test) {
  const QString db = QStringLiteral("TarnleyStock");
  QStringList state;
  for (const QString& table : test.Rows(QStringLiteral("SELECT Name FROM Information.Tables ORDER BY Name"), db))
    state << table + QLatin1Char(' ') +
                 test.Rows(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table), db).join(QString());
  return state + test.Rows(QStringLiteral("SELECT * FROM \"Stock\" ORDER BY \"ID\""), db) +
         test.Rows(QStringLiteral("SELECT * FROM \"StockCosts\" ORDER BY \"ID\""), db);
}

// Kill trials: QLX_KILL_TRIALS timed kills, else 20 with QLX_FULL_TRIALS=1,
// else 2, besides the kills at fixed points.
int TimedKillTrials() {
  if (const char* count = std::getenv("QLX_KILL_TRIALS")) return std::max(1, std::atoi(count));
  if (const char* full = std::getenv("QLX_FULL_TRIALS"); full != nullptr && std::string(full) == "1") return 20;
  return 2;
}

// Runs the helper and kills it (SIGKILL) as soon as reached(milliseconds
// since the start, its output so far) holds; true when it was killed, false
// when it ended first.
bool KillWhen(const QStringList& arguments, const std::function<bool(qint64, const QByteArray&)>& reached) {
  QProcess helper;
  QElapsedTimer clock;
  clock.start();
  helper.start(QStringLiteral(QLX_SETUP_PATH), arguments);
  if (!helper.waitForStarted(60000)) return false;
  QByteArray output;
  bool killed = false;
  while (helper.state() != QProcess::NotRunning) {
    output += helper.readAllStandardOutput();
    if (reached(clock.elapsed(), output)) {
      helper.kill();
      killed = true;
      break;
    }
    helper.waitForFinished(1);
  }
  helper.waitForFinished(60000);
  return killed && helper.exitStatus() == QProcess::CrashExit;
}

// A set-up cut short at any moment (here SIGKILL at fixed points of its
// work and at random times, once again while it makes anew what an earlier
// one left, and once between writing the ini and deleting its mark) is
// finished by the same command run again: every table with every row of
// the demo, the files a whole set-up makes and no more, its mark gone.
// Until then the repair sends the user back to the set-up and changes
// nothing. A whole set-up is never made anew: the command run on it again
// refuses.
TEST_F(StartupTest, ADemoSetUpKilledAtAnyMomentIsFinishedByTheSameCommandRunAgain) {
  const QStringList demo = {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--demo"),
                            QStringLiteral("600"), QStringLiteral("--costs-per-item"), QStringLiteral("4")};
  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(RunHelper(demo).code, 0);
  const qint64 whole = clock.elapsed();
  const QStringList wanted = DemoState(*this);
  ASSERT_EQ(wanted.size(), 10 + 600 + 2400);
  const QString databaseFolder = Path(QStringLiteral("database"));
  const QStringList files = QDir(databaseFolder).entryList(QDir::Files);
  const QString mark = Path(QStringLiteral("database/TarnleySetup.Unfinished"));
  using Reached = std::function<bool(qint64, const QByteArray&)>;
  const auto exists = [this](const char* name) -> Reached {
    const QString path = Path(QString::fromLatin1(name));
    return [path](qint64, const QByteArray&) { return QFileInfo::exists(path); };
  };
  struct Trial {
    std::string name;
    Reached reached;
    bool killTheRunAgain = false;
  };
  std::vector<Trial> trials = {
      {"its mark written", exists("database/TarnleySetup.Unfinished")},
      {"the catalog made", exists("database/QLXDatabase.QLXCat")},
      {"half the tables made", exists("database/Stock.QLXTbl"), true},
      {"the demo's first items added",
       [path = Path(QStringLiteral("database/StockCosts.QLXTbl"))](qint64, const QByteArray&) {
         return QFileInfo(path).size() > 64 * 1024;
       }},
  };
  std::mt19937 random(105);
  std::uniform_int_distribution<qint64> momentOf(0, whole);
  for (int k = TimedKillTrials(); k > 0; --k) {
    const qint64 moment = momentOf(random);
    trials.push_back({"after " + std::to_string(moment) + " ms of " + std::to_string(whole),
                      [moment](qint64 elapsed, const QByteArray&) { return elapsed >= moment; }});
  }
  const auto finish = [&](const char* step, bool marked) {
    SCOPED_TRACE(step);
    const HelperRun again = RunHelper(demo);
    ASSERT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(again.out.contains(QStringLiteral("The set-up of the database TarnleyStock in %1 was cut short: it is "
                                                "made anew\n")
                                     .arg(databaseFolder)),
              marked)
        << again.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mark));
    EXPECT_TRUE(QFileInfo(IniPath()).isFile());
    EXPECT_EQ(QDir(databaseFolder).entryList(QDir::Files), files);
    EXPECT_EQ(DemoState(*this), wanted);
  };
  QByteArray markText;
  int cutShort = 0;
  for (const Trial& trial : trials) {
    SCOPED_TRACE(trial.name);
    ASSERT_TRUE(QDir(DataFolder()).removeRecursively());
    if (!KillWhen(demo, trial.reached)) {
      // It finished first (a timed kill that came late).
      EXPECT_FALSE(QFileInfo::exists(mark));
      EXPECT_EQ(DemoState(*this), wanted);
      continue;
    }
    const bool marked = QFileInfo::exists(mark);
    if (marked) {
      ++cutShort;
      QFile file(mark);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      markText = file.readAll();
      // What the cut-short set-up left is not the user's to repair: the
      // repair leaves the tables' files alone (any open of the
      // configuration completes a catalog commit that the kill cut off).
      const auto tableFiles = [&databaseFolder] {
        std::map<QString, QByteArray> files = FilesOf(databaseFolder);
        std::erase_if(files, [](const auto& file) { return file.first.startsWith(QStringLiteral("QLXDatabase.")); });
        return files;
      };
      const std::map<QString, QByteArray> before = tableFiles();
      const HelperRun repair = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
      EXPECT_EQ(repair.code, 1);
      EXPECT_TRUE(repair.err.contains(QStringLiteral("the set-up of the database TarnleyStock was cut short and never "
                                                     "finished")))
          << repair.err.toStdString();
      EXPECT_TRUE(tableFiles() == before);
    }
    if (trial.killTheRunAgain) {
      ASSERT_TRUE(marked);
      EXPECT_TRUE(KillWhen(demo, [](qint64, const QByteArray& output) { return output.contains("made anew"); }));
      EXPECT_TRUE(QFileInfo::exists(mark));
    }
    finish("run again", marked);
  }
  // The first three points come long before the set-up's end, the fourth
  // not as long.
  EXPECT_GE(cutShort, 3);

  // Killed after the ini was written and before the mark was deleted.
  ASSERT_FALSE(markText.isEmpty());
  {
    QFile file(mark);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(markText), markText.size());
  }
  finish("the mark left after the ini", true);
  const HelperRun wholeAgain = RunHelper(demo);
  EXPECT_EQ(wholeAgain.code, 2);
  EXPECT_TRUE(wholeAgain.err.contains(QStringLiteral("already lists a database named TarnleyStock")))
      << wholeAgain.err.toStdString();
  EXPECT_EQ(DemoState(*this), wanted);
}

// Writes bytes over the start of a file, or cuts it to size bytes.
void Overwrite(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}
void CutTo(const QString& path, qint64 size) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
  ASSERT_TRUE(file.resize(size));
}

// Puts a folder's files back as FilesOf took them.
void PutBack(const QString& folder, const std::map<QString, QByteArray>& files) {
  for (const QString& name : QDir(folder).entryList(QDir::Files)) ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + name));
  for (const auto& [name, bytes] : files) {
    QFile file(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
}

// Each kind of damage to a table's files, through the repair as a user runs
// it. A table file that cannot be read as the table's (a rows or BLOB file
// cut to nothing, missing, or with its header destroyed), or a table the
// catalog no longer lists, is beyond any repair: the repair changes nothing,
// names the file (or the table) and the way back, the restore of the newest
// backup by name, and says which tables it did not reach because opening
// them opens the damaged one. That restore brings every row back. A BLOB
// file cut part way is repaired, and the line says how many values were
// lost, in which column; a save that a crash cut off is not called a loss.
TEST_F(StartupTest, TheRepairSaysWhatEachDamagedTableFileLostAndTheWayBack) {
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("120"), QStringLiteral("--costs-per-item"),
                      QStringLiteral("5")}),
            0);
  const QString db = QStringLiteral("TarnleyStock");
  const QString notes = QStringLiteral("SELECT COUNT(*) FROM Stock WHERE Notes LIKE 'Check%'");
  const QStringList counts = {QStringLiteral("SELECT COUNT(*) FROM Stock"),
                              QStringLiteral("SELECT COUNT(*) FROM StockCosts"), notes,
                              QStringLiteral("SELECT COUNT(*) FROM Options")};
  const auto state = [&] {
    QStringList rows;
    for (const QString& count : counts) rows += Rows(count, db);
    return rows;
  };
  const QStringList whole = state();
  ASSERT_EQ(whole, (QStringList{QStringLiteral("120"), QStringLiteral("600"), QStringLiteral("24"),
                                QStringLiteral("1")}));
  // Two backups in the program's store, the daily one older.
  const QString backups = Path(QStringLiteral("backups"));
  QString newest;
  // The newest backup's own time, as its header holds it: the machine's
  // clock while it was made, whatever the program's clock or its file say.
  QDateTime madeFrom;
  QDateTime madeTo;
  {
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate());
    for (const QDateTime& day : {kBackupMorning.addDays(-1), kBackupMorning}) {
      const QStringList before = QDir(backups).entryList(QDir::Files);
      services_.now = day;
      madeFrom = QDateTime::currentDateTime();
      ASSERT_TRUE(RunDailyBackup(module));
      madeTo = QDateTime::currentDateTime();
      QStringList made = QDir(backups).entryList(QDir::Files);
      for (const QString& name : before) made.removeAll(name);
      ASSERT_EQ(made.size(), 1);
      QFile file(backups + QLatin1Char('/') + made.front());
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.setFileTime(day, QFileDevice::FileModificationTime));
      newest = made.front();
    }
  }
  const QString database = Path(QStringLiteral("database"));
  const std::map<QString, QByteArray> sound = FilesOf(database);
  const auto file = [&database](const char* name) { return database + QLatin1Char('/') + QLatin1String(name); };
  const QStringList repair = QStringList{QStringLiteral("--data-folder"), DataFolder()} + kRepair;

  // A BLOB file cut part way: the repair empties the values whose blocks
  // are gone and says how many, in which column.
  const QString blobs = file("Stock.QLXBlb");
  CutTo(blobs, QFileInfo(blobs).size() / 2);
  const HelperRun cut = RunHelper(repair);
  EXPECT_EQ(cut.code, 0) << cut.err.toStdString();
  const QRegularExpressionMatch lost =
      QRegularExpression(QStringLiteral("\nStock: repaired \\(.*\\), kept 120 of 120 rows; (\\d+) values? lost and "
                                        "emptied: (\\d+) in Notes\n"))
          .match(cut.out);
  ASSERT_TRUE(lost.hasMatch()) << cut.out.toStdString();
  const int emptied = lost.captured(1).toInt();
  EXPECT_EQ(lost.captured(2).toInt(), emptied);
  EXPECT_GT(emptied, 0);
  EXPECT_EQ(Rows(notes, db), QStringList{QString::number(24 - emptied)});
  // The output ends with the backup that holds them and what its restore
  // would undo.
  const QString restore = QStringLiteral("  tarnley-setup --data-folder \"%1\" --restore \"%2\"\n").arg(DataFolder(), newest);
  const QRegularExpressionMatch said =
      QRegularExpression(QStringLiteral("\nThe repair could not keep %1 values of Stock. The database is usable as the "
                                        "repair left it. The newest backup, %2 \\(written ([-0-9: ]+)\\), ")
                             .arg(emptied)
                             .arg(QRegularExpression::escape(newest)))
          .match(cut.out);
  ASSERT_TRUE(said.hasMatch()) << cut.out.toStdString();
  EXPECT_TRUE(WrittenBetween(said.captured(1), madeFrom, madeTo)) << said.captured(1).toStdString();
  EXPECT_TRUE(cut.out.endsWith(restore + QStringLiteral("which puts back every table as the backup holds it: it also "
                                                        "undoes everything saved since %1, in every table.\n")
                                             .arg(said.captured(1))))
      << cut.out.toStdString();
  PutBack(database, sound);

  const QString stockNotReached = QStringLiteral(
      "the tables Colours, CoreColours, Location, StockCategories, Supplier were not reached, because opening them "
      "opens the table Stock, which could not be opened");
  struct Case {
    const char* name;
    std::function<void()> damage;
    QStringList says;  // on the output or the error stream
    bool refused;  // else repaired
  };
  const std::vector<Case> cases = {
      {"a rows file's header destroyed", [&] { Overwrite(file("StockCosts.QLXTbl"), QByteArray(512, '\0')); },
       {QStringLiteral("the table StockCosts cannot be repaired: the file %1 has a damaged header")
            .arg(file("StockCosts.QLXTbl"))},
       true},
      {"a BLOB file missing", [&] { ASSERT_TRUE(QFile::remove(file("Stock.QLXBlb"))); },
       {QStringLiteral("the table Stock cannot be repaired: the file %1 is missing").arg(file("Stock.QLXBlb")),
        stockNotReached},
       true},
      {"a BLOB file cut to nothing", [&] { CutTo(file("Stock.QLXBlb"), 0); },
       {QStringLiteral("the table Stock cannot be repaired: the file %1 is empty (0 bytes)").arg(file("Stock.QLXBlb"))},
       true},
      {"a program table dropped", [&] { RunSql({QStringLiteral("DROP TABLE Options")}, db); },
       {QStringLiteral("the database TarnleyStock in %1 lacks the stock program's table Options; nothing was "
                       "repaired")
            .arg(database)},
       true},
      {"a save cut off by a crash",
       [&] {
         // The header counts two rows of a save that never reached the
         // file, its write-in-progress byte set.
         LeaveWriteInProgress(file("StockCosts.QLXTbl"));
         QFile rows(file("StockCosts.QLXTbl"));
         ASSERT_TRUE(rows.open(QIODevice::ReadWrite));
         ASSERT_TRUE(rows.seek(54));
         ASSERT_EQ(rows.write(QByteArray::fromHex("5a020000")), 4);  // 602
       },
       {QStringLiteral("StockCosts: repaired (There is an error in the metadata for the table StockCosts (A write "
                       "operation did not complete and a repair is required)), kept 600 of 602 rows (602 is the "
                       "count its file's header held, which includes the rows of a save that the crash cut off "
                       "before it completed)\n")},
       false},
      // Last: the user takes the way back it names.
      {"a rows file cut to nothing", [&] { CutTo(file("Stock.QLXTbl"), 0); },
       {QStringLiteral("Stock: cannot be opened, so it can be neither verified nor repaired (The table Stock is "
                       "corrupt (Error reading header from disk)): the file %1 is empty (0 bytes)\n")
            .arg(file("Stock.QLXTbl")),
        QStringLiteral("Colours: not reached: opening it opens the table Stock, which could not be opened\n"),
        stockNotReached},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    const std::map<QString, QByteArray> before = FilesOf(database);
    const HelperRun run = RunHelper(repair);
    for (const QString& says : c.says)
      EXPECT_TRUE((run.out + run.err).contains(says)) << run.out.toStdString() << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(QStringLiteral("could not verify"))) << run.err.toStdString();
    if (!c.refused) {
      EXPECT_EQ(run.code, 0) << run.err.toStdString();
      EXPECT_EQ(state(), whole);
      EXPECT_FALSE(run.out.contains(QStringLiteral("could not keep"))) << run.out.toStdString();
    } else {
      EXPECT_EQ(run.code, 1);
      EXPECT_TRUE(FilesOf(database) == before);
      EXPECT_TRUE(run.err.contains(QStringLiteral("The way back is its newest backup, %1").arg(newest)))
          << run.err.toStdString();
      EXPECT_TRUE(run.err.endsWith(restore + QStringLiteral("which puts back every table as the backup holds it\n")))
          << run.err.toStdString();
    }
    if (&c != &cases.back()) PutBack(database, sound);
  }
  const HelperRun back = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"), newest});
  ASSERT_EQ(back.code, 0) << back.err.toStdString();
  EXPECT_EQ(state(), whole);
  const HelperRun verified = RunHelper(repair);
  EXPECT_TRUE(verified.out.endsWith(QStringLiteral("Verified 10 tables of database TarnleyStock, repaired 0\n")))
      << verified.out.toStdString() << verified.err.toStdString();
}

// The helper run under strace, its renames listed in log, killed at its
// rename number killAt when that is not 0: a restore stopped at the exact
// step a user's crash can stop it. Its exit code is -1 when it was killed.
HelperRun RunHelperTraced(const QStringList& arguments, const QString& log, int killAt) {
  QStringList traced = {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), log,
                        QStringLiteral("-e"), QStringLiteral("trace=renameat2")};
  if (killAt > 0) traced << QStringLiteral("-e") << QStringLiteral("inject=renameat2:signal=KILL:when=%1").arg(killAt);
  QProcess setup;
  setup.start(QStringLiteral("strace"), traced + QStringList{QStringLiteral(QLX_SETUP_PATH)} + arguments);
  setup.waitForFinished(120000);
  const bool exited = setup.exitStatus() == QProcess::NormalExit && setup.exitCode() != 128 + SIGKILL;
  return {exited ? setup.exitCode() : -1, QString::fromLocal8Bit(setup.readAllStandardOutput()),
          QString::fromLocal8Bit(setup.readAllStandardError())};
}

// The files of folder whose names show a restore's (its intent, its saved
// catalog, its new files).
QStringList RestoreFilesIn(const QString& folder) {
  return QDir(folder).entryList(QStringList{QStringLiteral("*.Restore*")}, QDir::Files);
}

// A restore killed while it moves the tables' files, after which the
// catalog it saved, or its intent file, cannot be read (a block of zeros,
// as a disk that lost a block leaves it). The helper's --restore of the same
// backup gives the backup whole. With the intent lost, which names the
// backup, the helper's --repair and the program's start-up box both name the
// --restore of the newest backup in the program's store, and changing
// nothing; that restore gives the backup whole too.
TEST_F(StartupTest, ARestoreKilledWhileItSwapsWithItsSavedCatalogOrIntentUnreadableIsEndedByTheRestore) {
  if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) GTEST_SKIP() << "no strace";
  ASSERT_EQ(RunSetup({QStringLiteral("--demo"), QStringLiteral("40"), QStringLiteral("--costs-per-item"),
                      QStringLiteral("3")}),
            0);
  const QString db = QStringLiteral("TarnleyStock");
  const QString database = Path(QStringLiteral("database"));
  const auto state = [&] {
    return Rows(QStringLiteral("SELECT COUNT(*) FROM Stock"), db) +
           Rows(QStringLiteral("SELECT COUNT(*) FROM StockCosts"), db) +
           Rows(QStringLiteral("SELECT Name FROM StockCategories ORDER BY ID"), db);
  };
  QString newest;
  QDateTime madeFrom;
  QDateTime madeTo;
  {
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate());
    madeFrom = QDateTime::currentDateTime();
    ASSERT_TRUE(RunDailyBackup(module));
    madeTo = QDateTime::currentDateTime();
    const QStringList made = QDir(Path(QStringLiteral("backups"))).entryList(QDir::Files);
    ASSERT_EQ(made.size(), 1);
    newest = made.front();
  }
  const QStringList backedUp = state();
  const QStringList restore = {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"), newest};
  const auto changeSomething = [&] {
    RunSql({QStringLiteral("INSERT INTO StockCategories VALUES (990, 'Lost')"),
            QStringLiteral("DELETE FROM StockCosts WHERE ID <= 30")},
           db);
    ASSERT_NE(state(), backedUp);
  };

  // A whole restore, traced: the rename that moves the first table file
  // aside starts the swap; two renames later it is half way.
  const QString log = Path(QStringLiteral("renames.log"));
  changeSomething();
  const HelperRun whole = RunHelperTraced(restore, log, 0);
  if (whole.code != 0 && whole.err.contains(QStringLiteral("ptrace")))
    GTEST_SKIP() << "strace may not trace here: " << whole.err.toStdString();
  ASSERT_EQ(whole.code, 0) << whole.err.toStdString();
  ASSERT_EQ(state(), backedUp);
  int killAt = 0;
  {
    QFile renames(log);
    ASSERT_TRUE(renames.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLocal8Bit(renames.readAll()).split(QLatin1Char('\n'));
    const QRegularExpression asideTableFile(QStringLiteral("^(\\d+) +renameat2\\(.*\\.QLX(Tbl|Idx|Blb)\\.Old\""));
    for (qsizetype i = 0; i < lines.size() && killAt == 0; ++i) {
      const QRegularExpressionMatch aside = asideTableFile.match(lines[i]);
      if (!aside.hasMatch()) continue;
      // The process's renames up to this one, counted as strace counts them.
      const QString pid = aside.captured(1) + QLatin1Char(' ');
      for (qsizetype j = 0; j <= i; ++j) killAt += lines[j].startsWith(pid) ? 1 : 0;
      killAt += 2;
    }
  }
  ASSERT_GT(killAt, 2) << "no table file was moved aside";

  const QString savedCatalog = database + QStringLiteral("/QLXDatabase.QLXCat.Restored");
  const QString intent = database + QStringLiteral("/QLXDatabase.QLXCat.Restore");
  struct Case {
    const char* name;
    QString damaged;
  };
  for (const Case& c : {Case{"the saved catalog", savedCatalog}, Case{"the intent", intent}}) {
    SCOPED_TRACE(c.name);
    changeSomething();
    const QStringList changed = state();
    ASSERT_EQ(RunHelperTraced(restore, log, killAt).code, -1);
    ASSERT_TRUE(QFileInfo(intent).isFile());
    ASSERT_TRUE(QFileInfo(savedCatalog).isFile());
    {
      QFile file(c.damaged);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_EQ(file.write(QByteArray(static_cast<int>(std::min<qint64>(file.size(), 4096)), '\0')),
                std::min<qint64>(file.size(), 4096));
    }
    if (c.damaged == intent) {
      // A later copy of the backup under another name (a user's) is the
      // same backup: both name the program's own file.
      const QString store = Path(QStringLiteral("backups"));
      ASSERT_TRUE(QFile::copy(store + QLatin1Char('/') + newest, store + QStringLiteral("/SecondCopy.QLXBkp")));
      {
        QFile copy(store + QStringLiteral("/SecondCopy.QLXBkp"));
        ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
        ASSERT_TRUE(copy.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
      }
      const std::map<QString, QByteArray> before = FilesOf(database);
      // The repair cannot get past it, and names the restore that can.
      const QString command =
          QStringLiteral("tarnley-setup --data-folder \"%1\" --restore \"%2\"").arg(DataFolder(), newest);
      const HelperRun repair = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
      EXPECT_EQ(repair.code, 1);
      EXPECT_TRUE(repair.err.contains(QStringLiteral("a restore of the database TarnleyStock was cut off, and its "
                                                     "intent file, which names the backup it restored, cannot be "
                                                     "read; nothing was repaired. The way back is its newest "
                                                     "backup, %1")
                                          .arg(newest)))
          << repair.err.toStdString();
      EXPECT_TRUE(repair.err.contains(QStringLiteral("\n  ") + command + QStringLiteral("\n")))
          << repair.err.toStdString();
      EXPECT_FALSE(repair.err.contains(QStringLiteral("#601"))) << repair.err.toStdString();
      EXPECT_TRUE(FilesOf(database) == before);
      // So does the program, which opens nothing.
      {
        TdmData module;
        EXPECT_FALSE(module.DataModuleCreate());
      }
      ASSERT_FALSE(services_.boxes.empty());
      const QString box = services_.boxes.back().text;
      EXPECT_TRUE(box.startsWith(QStringLiteral("Quillbase Error #1301 Error restoring the database TarnleyStock (A "
                                                "restore of the database was interrupted and cannot be completed")))
          << box.toStdString();
      // The backup's own time, which its header holds.
      const QString written =
          QRegularExpression(QStringLiteral("newest backup, %1 \\(written ([-0-9: ]+)\\)").arg(QRegularExpression::escape(newest)))
              .match(repair.err)
              .captured(1);
      EXPECT_TRUE(WrittenBetween(written, madeFrom, madeTo)) << repair.err.toStdString();
      EXPECT_TRUE(box.endsWith(QStringLiteral("restore the newest backup, %1 (written %2), with the setup "
                                              "helper:\r\n")
                                   .arg(newest, written) +
                               command))
          << box.toStdString();
      EXPECT_FALSE(box.contains(QStringLiteral("--repair"))) << box.toStdString();
      EXPECT_TRUE(FilesOf(database) == before);
    }
    // The user runs the restore.
    const HelperRun again = RunHelper(restore);
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(QStringLiteral("Restored database TarnleyStock from "))) << again.out.toStdString();
    EXPECT_EQ(state(), backedUp) << "before: " << changed.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(RestoreFilesIn(database), QStringList());
    if (HasFailure()) return;
  }
}

// A script run by sh in a mount namespace of its own, $1 the folder where
// it mounts a small disk, $2 the setup helper: its output, or why it could
// not run (no namespace or no mount allowed here).
struct SmallDiskRun {
  bool ran = false;
  QString out;
  QString why;
};

// That the output of a repair on the disk mounted at disk ends on the
// disk being full, with the database's folder and the room left.
void ExpectRepairNamesFullDisk(const QString& out, const QString& disk) {
  EXPECT_TRUE(out.contains(QStringLiteral("tarnley-setup: the database TarnleyStock still needs a repair: the disk "
                                          "holding %1/D/database is full (")
                               .arg(disk)))
      << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral(" bytes free); make room on it, then run the repair again\nrepair exit 1\n")))
      << out.toStdString();
}

SmallDiskRun RunOnSmallDisk(const QString& script, const QString& disk) {
  QProcess shell;
  shell.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                          QStringLiteral("sh"), disk, QStringLiteral(QLX_SETUP_PATH)});
  if (!shell.waitForFinished(120000) || shell.exitStatus() != QProcess::NormalExit) return {false, {}, {}};
  SmallDiskRun run{true, QString::fromLocal8Bit(shell.readAllStandardOutput()), QString()};
  if (shell.exitCode() != 0 || run.out.startsWith(QStringLiteral("no-mount")))
    return {false, {}, QString::fromLocal8Bit(shell.readAllStandardError())};
  return run;
}


// A disk too full for the engine's log and the repair's copies: the helper
// says that the disk is full, not only that a file could not be written.
// The disk is a small memory file system of its own, in a mount namespace
// (skipped where the system allows none).
TEST_F(StartupTest, TheHelperSaysWhenTheDiskIsFull) {
  const QString disk = Path(QStringLiteral("disk"));
  ASSERT_TRUE(QDir().mkpath(disk));
  // $1 the disk, $2 the helper: a set-up, a table left to repair, the disk
  // filled, then the repair; and a set-up on the full disk.
  const QString script = QStringLiteral(
      "mount -t tmpfs -o size=4m tmpfs \"$1\" || { echo no-mount; exit 0; }\n"
      "\"$2\" --data-folder \"$1/D\" --demo 20 >/dev/null || exit 3\n"
      "printf '\\001' | dd of=\"$1/D/database/Stock.QLXTbl\" bs=1 seek=53 conv=notrunc 2>/dev/null\n"
      "dd if=/dev/zero of=\"$1/filler\" bs=4096 2>/dev/null\n"
      "\"$2\" --data-folder \"$1/D\" --repair 2>&1; echo \"repair exit $?\"\n"
      "\"$2\" --data-folder \"$1/E\" 2>&1; echo \"setup exit $?\"\n");
  const SmallDiskRun run = RunOnSmallDisk(script, disk);
  if (!run.ran) GTEST_SKIP() << "no mount namespace here: " << run.why.toStdString();
  const QString& out = run.out;
  ExpectRepairNamesFullDisk(out, disk);
  // The repair failed: what it found was not fixed.
  EXPECT_FALSE(out.contains(QStringLiteral(" - Fixed"))) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("tarnley-setup: the disk holding %1/E/config is full (").arg(disk)))
      << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral(" bytes free): make room on it, then run the command again\nsetup exit 1\n")))
      << out.toStdString();
}

// A repair that a full disk stops where the engine's error names no file,
// only the system's words (the room for an index built again refused),
// names the folder whose disk is full, with its free space, and says of
// nothing it found that it was fixed: an index file whose header is damaged,
// on a disk with a little room, too little for the index.
TEST_F(StartupTest, ARepairStoppedByAFullDiskNamesItsFolderAndFixesNothing) {
  const QString disk = Path(QStringLiteral("disk"));
  ASSERT_TRUE(QDir().mkpath(disk));
  const QString script = QStringLiteral(
      "mount -t tmpfs -o size=4m tmpfs \"$1\" || { echo no-mount; exit 0; }\n"
      "\"$2\" --data-folder \"$1/D\" --demo 20 >/dev/null || exit 3\n"
      "printf 'XXXXXXXX' | dd of=\"$1/D/database/StockCosts.QLXIdx\" bs=1 conv=notrunc 2>/dev/null\n"
      "dd if=/dev/zero of=\"$1/filler\" bs=4096 2>/dev/null; truncate -s -16K \"$1/filler\"\n"
      "\"$2\" --data-folder \"$1/D\" --repair 2>&1; echo \"repair exit $?\"\n");
  const SmallDiskRun run = RunOnSmallDisk(script, disk);
  if (!run.ran) GTEST_SKIP() << "no mount namespace here: " << run.why.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("StockCosts: repair failed ("))) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("(Write interrupted) - Not Fixed\n"))) << run.out.toStdString();
  EXPECT_FALSE(run.out.contains(QStringLiteral(" - Fixed"))) << run.out.toStdString();
  ExpectRepairNamesFullDisk(run.out, disk);
}

}  // namespace
}  // namespace tarnley::testing
