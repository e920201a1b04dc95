// The way back after a crash: another program writing the stock database
// (this test program started again, running the disabled half below) is
// killed in the middle of a write and leaves the Stock table needing repair.
// The stock program refuses to start with one box that names the setup
// helper's repair command; the helper repairs the table; the program then
// starts and shows every item whose write completed.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <string>

#include "kit/qkdbtree.h"
#include "scenario_fixture.h"

namespace tarnley::testing {
namespace {

constexpr char kWriterOf[] = "TARNLEY_E2E_WRITER_OF";

QString NotesOf(int k) { return QStringLiteral("%1 note %2").arg(QString(3000 + k * 97 % 20000, QLatin1Char('n'))).arg(k); }

// What the writer does: see DISABLED_WriterAddsItemsUntilKilled.
void WriteItemsUntilKilled(quillbase::TQLXDatabase& database) {
  // Numbered on from the items an earlier writer left.
  quillbase::TQLXQuery last;
  last.SetSessionName("Writer");
  last.SetDatabaseName("Writer");
  last.SetSQLText("SELECT MAX(ProductCode) AS Code FROM Stock WHERE ProductCode LIKE 'K%'");
  last.Open();
  const int first = last.FieldByName("Code").IsNull() ? 1 : std::stoi(last.FieldByName("Code").AsString().substr(1)) + 1;
  last.Close();
  for (int k = first;; ++k) {
    const QString code = QStringLiteral("K%1").arg(k, 5, 10, QLatin1Char('0'));
    database.Execute(ToEngineText(QStringLiteral("INSERT INTO Stock (CategoryID, ProductCode, Notes) VALUES (1, '%1', '%2')")
                                      .arg(code, NotesOf(k))));
    SayToFirstCopy(("inserted " + code.toStdString()).c_str());
    SayToFirstCopy(("passing " + code.toStdString()).c_str());
    database.Execute(ToEngineText(QStringLiteral("UPDATE Stock SET Description = 'Pass %1'").arg(k)));
    SayToFirstCopy(("passed " + code.toStdString()).c_str());
  }
}

// Another program writing the stock database of the data folder that
// kWriterOf names: work runs with its database component, "Writer" of the
// session "Writer".
template <typename Work>
void WriteAsAnotherProgram(Work work) {
  const QString folder = qEnvironmentVariable(kWriterOf);
  ASSERT_FALSE(folder.isEmpty()) << kWriterOf << " names the data folder";
  quillbase::TQLXEngine engine;
  quillbase::TQLXEngineSettings settings = engine.Settings();
  settings.ConfigPath = ToEngineText(folder + QStringLiteral("/config"));
  engine.SetSettings(settings);
  quillbase::TQLXSession session;
  session.SetSessionName("Writer");
  session.SetLoginUser("Administrator");
  session.SetLoginPassword("WrenHollow");
  quillbase::TQLXDatabase database(&session);
  database.SetDatabaseName("Writer");
  database.SetDatabase("TarnleyStock");
  work(database);
}

// The writer: adds items with notes to the first category one by one, each
// followed by a pass that rewrites every item's description, all in
// autocommit, saying what it does until killed.
TEST(CrashedWriterScenario, DISABLED_WriterAddsItemsUntilKilled) {
  WriteAsAnotherProgram([](quillbase::TQLXDatabase& database) { WriteItemsUntilKilled(database); });
}

// Another copy of the program saves one cost line of the first item, and
// ends.
TEST(CrashedWriterScenario, DISABLED_AddsACostLine) {
  WriteAsAnotherProgram([](quillbase::TQLXDatabase& database) {
    database.Execute("INSERT INTO StockCosts (StockID, Lots, LotSize, UnitCost) VALUES (1, 1, 1, 1)");
  });
}

using RecoveryScenario = ScenarioTest;

// The writer's lines that start with word, without it.
QStringList Said(const QByteArray& output, const QString& word) {
  QStringList said;
  for (const QByteArray& line : output.split('\n'))
    if (line.startsWith(word.toLatin1() + ' ')) said << QString::fromLatin1(line.mid(word.size() + 1));
  return said;
}

TEST_F(RecoveryScenario, AWriterKilledMidWriteLocksTheProgramOutUntilTheHelpersRepair) {
  SetUpDatabase(12);
  // The kill comes at whatever moment of the writer's work; until one finds
  // it inside a write, the table opens clean and the writer runs again.
  QByteArray output;
  bool needsRepair = false;
  int attempts = 0;
  for (; attempts < 1000 && !needsRepair; ++attempts) {
    QProcess writer;
    StartSecondCopy(writer, QStringLiteral("CrashedWriterScenario.DISABLED_WriterAddsItemsUntilKilled"), kWriterOf,
                    DataFolder());
    // An item in, as the writer says: by turns just after an insert, just
    // before a pass over the descriptions and just after one. Most kills
    // still fall between two writes (about one in a hundred, on the
    // machines tried, caught one inside a write).
    const QString word = attempts % 3 == 0 ? QStringLiteral("inserted")
                         : attempts % 3 == 1 ? QStringLiteral("passing")
                                             : QStringLiteral("passed");
    const qsizetype before = Said(output, word).size();
    while (Said(output, word).size() <= before) {
      ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().toStdString();
      output += writer.readAllStandardOutput();
    }
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(60000));
    output += writer.readAllStandardOutput();
    try {
      Rows(QStringLiteral("SELECT COUNT(*) FROM Stock"), QStringLiteral("TarnleyStock"));
    } catch (const quillbase::EQLXError& error) {
      ASSERT_TRUE(QString::fromStdString(error.ErrorMsg()).contains(QStringLiteral("repair is required")))
          << error.what();
      needsRepair = true;
    }
  }
  ASSERT_TRUE(needsRepair) << "no kill came inside a write";

  // The program stops with one box that names the way back.
  script_.Expect(Path(QStringLiteral("temp")) + QStringLiteral(" created"));
  script_.Expect(QStringLiteral(
                     "Quillbase Error #100 There is an error in the metadata for the table Stock (A write operation "
                     "did not complete and a repair is required)\r\n\r\nClose every copy of the program, then repair "
                     "the database with the setup helper:\r\ntarnley-setup --data-folder \"%1\" --repair")
                     .arg(DataFolder()));
  EXPECT_FALSE(Start());
  EXPECT_EQ(program_->window, nullptr);
  program_.reset();

  // The user runs that command.
  QProcess helper;
  helper.start(QStringLiteral(QLX_SETUP_PATH), {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  ASSERT_TRUE(helper.waitForFinished(120000));
  const QString said = QString::fromLocal8Bit(helper.readAllStandardOutput());
  EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
  EXPECT_TRUE(said.contains(QStringLiteral("Stock: repaired ("))) << said.toStdString();

  // The program starts and shows every item whose insert completed, each
  // with its notes whole.
  script_.Expect(QStringLiteral("Database backup completed"));
  ASSERT_TRUE(Start());
  const QStringList shown = Column(*Main().wwDBGrid2, QStringLiteral("ProductCode"));
  const QStringList inserted = Said(output, QStringLiteral("inserted"));
  for (const QString& code : inserted) EXPECT_TRUE(shown.contains(code)) << code.toStdString();
  const QStringList stored = Stored(QStringLiteral("SELECT ProductCode, Notes FROM Stock WHERE ProductCode LIKE 'K%' "
                                                   "ORDER BY ProductCode"));
  // Each insert a writer reported is there once; the one it was making
  // when it died may be there too.
  EXPECT_GE(stored.size(), inserted.size());
  EXPECT_LE(stored.size(), inserted.size() + attempts);
  std::printf("writers killed %d times before one left the table to repair; %d items reported\n", attempts,
              static_cast<int>(inserted.size()));
  for (const QString& row : stored) {
    const QString code = row.section(QLatin1Char('|'), 0, 0);
    const QString notes = row.section(QLatin1Char('|'), 1);
    const int k = code.mid(1).toInt();
    EXPECT_EQ(notes, NotesOf(k)) << code.toStdString();
  }
}

// Cuts a file of the database folder to the given share of its length.
void CutShort(const QString& path, qint64 percent) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
  ASSERT_TRUE(file.resize(file.size() * percent / 100));
}

// An index file damaged while the program runs: another copy of the
// program saves a cost line, and then StockCosts' index file is cut short
// (a disk's trouble). The program, which must read the file again for the
// other copy's change, shows the engine's error at the first query through
// the index (an item's cost lines, chosen in the grid), with the way forward,
// the helper's repair, in the same words as the start-up's box. The repair
// builds the index file whole from the rows, and the program then shows
// every item's cost lines.
TEST_F(RecoveryScenario, AnIndexCutShortWhileTheProgramRunsNamesTheRepairThatRebuildsIt) {
  StartFresh(200);
  const QString costs = QStringLiteral("SELECT StockID, COUNT(*) FROM StockCosts GROUP BY StockID ORDER BY StockID");
  QStringList whole = Stored(costs);
  ASSERT_EQ(whole.size(), 200);
  whole[0] = QStringLiteral("1|11");
  QProcess other;
  StartSecondCopy(other, QStringLiteral("CrashedWriterScenario.DISABLED_AddsACostLine"), kWriterOf, DataFolder());
  ASSERT_TRUE(other.waitForFinished(60000));
  ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardOutput().toStdString();
  CutShort(Path(QStringLiteral("database/StockCosts.QLXIdx")), 50);

  // The user goes through the items (the last category's first) until one's
  // cost lines come through the lost pages.
  script_.ExpectStarting(QStringLiteral("Quillbase Error #601 The table StockCosts is corrupt (Error reading index "
                                        "pages into cache"));
  script_.boxes.clear();
  TfmOrrStock& w = Main();
  const int categories = static_cast<int>(w.fcDBTreeView1->Texts().size());
  for (int category = categories - 1; category >= 0 && script_.boxes.empty(); --category) {
    w.fcDBTreeView1->SelectNode(category);
    for (int row = w.wwDBGrid2->RowCount() - 1; row >= 0 && script_.boxes.empty(); --row) ClickRow(*w.wwDBGrid2, row);
  }
  ASSERT_EQ(script_.boxes.size(), 1u) << "no query came through the lost pages";
  EXPECT_TRUE(script_.boxes[0].text.endsWith(
      QStringLiteral(")\r\n\r\nClose every copy of the program, then repair the database with the setup helper:\r\n"
                     "tarnley-setup --data-folder \"%1\" --repair")
          .arg(DataFolder())))
      << script_.boxes[0].text.toStdString();
  Stop();

  // The user runs that command.
  const HelperRun repair = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  EXPECT_EQ(repair.code, 0) << repair.err.toStdString();
  EXPECT_TRUE(repair.out.contains(QStringLiteral("StockCosts: repaired ("))) << repair.out.toStdString();
  EXPECT_TRUE(repair.out.contains(QStringLiteral("), kept 2001 of 2001 rows\n"))) << repair.out.toStdString();
  // Nothing was lost: no backup is offered.
  EXPECT_TRUE(repair.out.endsWith(QStringLiteral("Verified 10 tables of database TarnleyStock, repaired 1\n")))
      << repair.out.toStdString();

  // Every item's cost lines show again, through the index.
  ASSERT_TRUE(Start());
  int shown = 0;
  for (int category = 0; category < categories; ++category) {
    Main().fcDBTreeView1->SelectNode(category);
    for (int row = 0; row < Main().wwDBGrid2->RowCount(); ++row) {
      ClickRow(*Main().wwDBGrid2, row);
      shown += Main().wwDBGrid1->RowCount();
    }
  }
  EXPECT_EQ(shown, 2001);
  EXPECT_EQ(Stored(costs), whole);
}

// A rows file cut part way after the program's daily backup: the repair
// keeps what it can read, and its output ends with that backup by name and
// time, what it would bring back and what it would undo. The command it
// names, run as printed, brings every item back.
TEST_F(RecoveryScenario, ARepairThatLostRowsEndsWithTheBackupThatHoldsThem) {
  StartFresh(200);
  const QString items = QStringLiteral("SELECT ProductCode, Description FROM Stock ORDER BY ProductCode");
  const QStringList whole = Stored(items);
  ASSERT_EQ(whole.size(), 200);
  Stop();
  ASSERT_EQ(BackupFiles().size(), 1u);
  const QString backup = BackupFiles().front();
  const QString written = QFileInfo(Path(QStringLiteral("backups/") + backup))
                              .lastModified()
                              .toString(QStringLiteral("yyyy-MM-dd hh:mm"));
  CutShort(Path(QStringLiteral("database/Stock.QLXTbl")), 50);

  const HelperRun repair = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  EXPECT_EQ(repair.code, 0) << repair.err.toStdString();
  const QRegularExpressionMatch kept =
      QRegularExpression(QStringLiteral("\nStock: repaired \\(.*\\), kept (\\d+) of 200 rows\n")).match(repair.out);
  ASSERT_TRUE(kept.hasMatch()) << repair.out.toStdString();
  const int rows = kept.captured(1).toInt();
  EXPECT_LT(rows, 200);
  const QString command = QStringLiteral("tarnley-setup --data-folder \"%1\" --restore \"%2\"").arg(DataFolder(), backup);
  EXPECT_TRUE(repair.out.endsWith(
      QStringLiteral("Verified 10 tables of database TarnleyStock, repaired 1\n"
                     "The repair could not keep %1 rows of Stock. The database is usable as the repair left it. The "
                     "newest backup, %2 (written %3), holds every table as it was then, what the repair lost among it "
                     "(what was saved after it is in no backup). To bring that back, close every copy of the stock "
                     "program, then restore it with\n  %4\nwhich puts back every table as the backup holds it: it "
                     "also undoes everything saved since %3, in every table.\n")
          .arg(200 - rows)
          .arg(backup, written, command)))
      << repair.out.toStdString();
  EXPECT_EQ(StoredAfterwards(QStringLiteral("SELECT COUNT(*) FROM Stock")), QStringList{QString::number(rows)});

  // The program works on what the repair kept.
  ASSERT_TRUE(Start());
  EXPECT_EQ(Stored(items).size(), rows);
  Stop();

  // The user runs the command as printed.
  QStringList restore = QProcess::splitCommand(command);
  restore.removeFirst();
  const HelperRun back = RunHelper(restore);
  ASSERT_EQ(back.code, 0) << back.err.toStdString();
  ASSERT_TRUE(Start());
  EXPECT_EQ(Stored(items), whole);
}

}  // namespace
}  // namespace tarnley::testing
