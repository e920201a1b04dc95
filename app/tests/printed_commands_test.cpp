// The commands the program's boxes and the setup helper print for a user to
// run: pasted into bash exactly as printed, each acts on the data folder and
// the backup it names, whatever their names hold, and runs nothing a name
// spells.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "kit/shellcommand.h"
#include "newest_backup_fixture.h"

namespace tarnley::testing {
namespace {

// What a name runs when a shell expands it: a file of this name in the
// folder the command runs in.
constexpr char kMarker[] = "ran-from-a-name";

class PrintedCommandsTest : public NewestBackupTest {
 public:
  // Runs command as printed: it must end well and run nothing from a name.
  HelperRun RunAsPrinted(const QString& command) {
    EXPECT_FALSE(command.isEmpty());
    const HelperRun run = RunPrinted(command, folder_.path());
    EXPECT_EQ(run.code, 0) << command.toStdString() << "\n" << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder_.filePath(QString::fromLatin1(kMarker)))) << command.toStdString();
    return run;
  }
};

// Each name is the data folder's and the backup's (less its backslashes,
// which the engine refuses in a store's file names). In turn: a set-up cut
// short before it deleted its mark, whose box names the command that
// finishes it; a table left half written, whose box names the repair; a
// table dropped, whose box and the helper's repair name the restore of the
// backup. Each command, run by bash as printed, does what it says: the
// set-up finished, the table repaired, the backup's rows back. The restore
// instructions name the data folder by the same rule.
TEST_F(PrintedCommandsTest, RunAsPrintedEachActsOnTheFolderAndBackupItNamesAndRunsNothingFromAName) {
  const QString touch = QStringLiteral("touch ") + QString::fromLatin1(kMarker);
  const QStringList names = {
      QStringLiteral("o'neil $HOME `%1`; \u00fc dir").arg(touch),
      QStringLiteral("say \"hi\" \\ $(%1) \u00fc").arg(touch),
      QStringLiteral("a;%1;b\\").arg(touch),
      QStringLiteral("it's \"$USER\" \\`%1\\` \\\\ \u00fc!x").arg(touch),
  };
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    NameDataFolder(name);
    // The engine takes no backslash in a store's file name.
    const QString backup = QString(name).remove(QLatin1Char('\\')) + QStringLiteral(".QLXBkp");

    ASSERT_NE(RunHelper(QStringList{QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--demo"),
                                    QStringLiteral("12"), QStringLiteral("--costs-per-item"), QStringLiteral("1")},
                        HelperStop::BeforeMarkDeleted)
                  .code,
              0);
    QString box;
    EXPECT_FALSE(Start(box));
    const HelperRun finished = RunAsPrinted(NamedCommand(box));
    EXPECT_TRUE(finished.out.contains(QStringLiteral("the database is kept and the set-up finished")))
        << finished.out.toStdString();
    ASSERT_TRUE(Start(box)) << box.toStdString();

    RunSql({QStringLiteral("BACKUP DATABASE \"TarnleyStock\" AS \"Plain\" TO STORE %1 INCLUDE CATALOG")
                .arg(QuoteIdentifier(TdmData::BackupStoreName()))});
    ASSERT_TRUE(QFile::rename(InStore(QStringLiteral("Plain.QLXBkp")), InStore(backup)));
    RunSql({QStringLiteral("INSERT INTO Stock (ProductCode) VALUES ('Saved')")}, QStringLiteral("TarnleyStock"));

    LeaveWriteInProgress(Path(QStringLiteral("database/Stock.QLXTbl")));
    EXPECT_FALSE(Start(box));
    const QString repair = NamedCommand(box);
    EXPECT_TRUE(repair.endsWith(QStringLiteral(" --repair"))) << box.toStdString();
    const HelperRun repaired = RunAsPrinted(repair);
    EXPECT_TRUE(repaired.out.contains(QStringLiteral("Verified 10 tables of database TarnleyStock, repaired 1")))
        << repaired.out.toStdString();
    EXPECT_TRUE(Start(box)) << box.toStdString();
    EXPECT_EQ(StockCount(), QStringLiteral("13"));

    RunSql({QStringLiteral("DROP TABLE \"SubstitutionItem\"")}, QStringLiteral("TarnleyStock"));
    EXPECT_FALSE(Start(box));
    EXPECT_EQ(NamedNewest(box).name, backup) << box.toStdString();
    const QString restore = NamedCommand(box);
    const HelperRun helperRepair =
        RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
    EXPECT_EQ(helperRepair.code, 1);
    EXPECT_EQ(NamedCommand(helperRepair.err), restore) << helperRepair.err.toStdString();
    const HelperRun restored = RunAsPrinted(restore);
    EXPECT_TRUE(restored.out.contains(QStringLiteral("Restored database TarnleyStock from %1").arg(InStore(backup))))
        << restored.out.toStdString();
    EXPECT_EQ(StockCount(), QStringLiteral("12"));
    EXPECT_TRUE(Start(box)) << box.toStdString();

    // The printed instructions' template: the data folder as a shell reads
    // it, the backup a placeholder.
    const QString instructions = NamedCommand(TfmBackups::RestoreInstructions(DataFolder()));
    EXPECT_EQ(ShellWords(instructions).mid(1),
              (QStringList{QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"),
                           QStringLiteral("<backup file>")}));
  }
}

// What a user pastes into a terminal: an interactive bash, which also
// expands a "!" from its history, reads every word back as it was.
TEST(ShellWordTest, AnInteractiveShellReadsEachWordBackAsItWas) {
  const QStringList words = {QStringLiteral("plain-1.0"), QString(), QStringLiteral("two words"),
                             QStringLiteral("o'neil \"q\" $HOME `id` $(id) \\ ; & | < > * ? ~ # \u00fc"),
                             QStringLiteral("wow!"), QStringLiteral("!!"), QStringLiteral("a!b!c"),
                             QStringLiteral("line\nbreak")};
  QProcess bash;
  bash.start(QStringLiteral("bash"), {QStringLiteral("--norc"), QStringLiteral("--noprofile"), QStringLiteral("-i")});
  ASSERT_TRUE(bash.waitForStarted());
  for (const QString& word : words) {
    for (const ShellQuote quote : {ShellQuote::WhenNeeded, ShellQuote::Always})
      bash.write((QStringLiteral("printf '[%s]\\n' ") + ShellWord(word, quote) + QLatin1Char('\n')).toUtf8());
  }
  bash.closeWriteChannel();
  ASSERT_TRUE(bash.waitForFinished(60000));
  QString expected;
  for (const QString& word : words) expected += QStringLiteral("[%1]\n[%1]\n").arg(word);
  EXPECT_EQ(QString::fromUtf8(bash.readAllStandardOutput()), expected)
      << QString::fromUtf8(bash.readAllStandardError()).toStdString();
}

}  // namespace
}  // namespace tarnley::testing
