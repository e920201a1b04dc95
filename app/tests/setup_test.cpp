// The setup helper: its refusals, the schema it creates and its demo data.
#include <QProcess>

#include "startup_fixture.h"
#include "stock/dmdata.h"
#include "stock/fmbackups.h"
#include "stock/programmain.h"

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
  // verified, the one left unfinished repaired, each with its rows.
  const HelperRun run = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  EXPECT_EQ(run.code, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("Stock: repaired (There is an error in the metadata for the table Stock "
                                              "(A write operation did not complete and a repair is required)), "
                                              "kept 12 rows")))
      << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("StockCategories: verified, "))) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral("Options: verified, 1 rows"))) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains(QStringLiteral(", repaired 1\n"))) << run.out.toStdString();
  EXPECT_EQ(Rows(codes, db), before);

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

}  // namespace
}  // namespace tarnley::testing
