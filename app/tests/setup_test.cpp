// The setup helper: its refusals, the schema it creates and its demo data,
// its restore and its repair.
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <map>

#include "stock/dmdata.h"
#include "stock/fmbackups.h"
#include "stock/programmain.h"
#include "ui_steps.h"

namespace tarnley::testing {
namespace {

struct HelperRun {
  int code;
  QString out;
  QString err;
};

HelperRun RunHelper(const QStringList& arguments) {
  QProcess setup;
  setup.start(QStringLiteral(QLX_SETUP_PATH), arguments);
  setup.waitForFinished(120000);
  return {setup.exitStatus() == QProcess::NormalExit ? setup.exitCode() : -1,
          QString::fromLocal8Bit(setup.readAllStandardOutput()), QString::fromLocal8Bit(setup.readAllStandardError())};
}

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
    // Not while the program has the database open.
    const HelperRun busy = RunHelper(restore);
    EXPECT_NE(busy.code, 0);
    EXPECT_TRUE(busy.err.contains(QStringLiteral("for exclusive access"))) << busy.err.toStdString();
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

// Marks a table's rows file as a writer killed in the middle of a write
// leaves it: the header's write-in-progress byte set.
void LeaveWriteInProgress(const QString& rowsFile) {
  constexpr qint64 kWriteInProgress = 53;
  QFile file(rowsFile);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << rowsFile.toStdString();
  ASSERT_TRUE(file.seek(kWriteInProgress));
  ASSERT_EQ(file.write(QByteArray(1, '\x01')), 1);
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
// half keeps 100 of its 200 rows, and the line says so.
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
      EXPECT_TRUE(err.contains(QStringLiteral("another program has the database TarnleyStock open"))) << err.toStdString();
    }
  }
  EXPECT_GE(mended, 1);
  EXPECT_EQ(MaintainGrantsOf(*this), QStringList());
}

}  // namespace
}  // namespace tarnley::testing
