// The way back after a crash: another program writing the stock database
// (this test program started again, running the disabled half below) is
// killed in the middle of a write and leaves the Stock table needing repair.
// The stock program refuses to start with one box that names the setup
// helper's repair command; the helper repairs the table; the program then
// starts and shows every item whose write completed.
#include <QProcess>
#include <cstdio>
#include <string>

#include "scenario_fixture.h"

namespace tarnley::testing {
namespace {

constexpr char kWriterOf[] = "TARNLEY_E2E_WRITER_OF";

QString NotesOf(int k) { return QStringLiteral("%1 note %2").arg(QString(3000 + k * 97 % 20000, QLatin1Char('n'))).arg(k); }

// The writer: adds items with notes to the first category one by one, each
// followed by a pass that rewrites every item's description, all in
// autocommit, saying what it does until killed.
TEST(CrashedWriterScenario, DISABLED_WriterAddsItemsUntilKilled) {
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

}  // namespace
}  // namespace tarnley::testing
