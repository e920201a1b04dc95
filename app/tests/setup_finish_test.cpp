// A set-up's last word on a data folder: one run of the helper at a time,
// the files of a finished set-up whole, and whatever is left of a set-up's
// mark, the command that the program and the repair name finishes it.
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <random>

#include "setup/setup_files.h"
#include "setup/setup_unfinished.h"
#include "program_start_fixture.h"

namespace tarnley::testing {
namespace {

const QString kDemoArguments[] = {QStringLiteral("--demo"), QStringLiteral("12"), QStringLiteral("--costs-per-item"),
                                  QStringLiteral("3")};

// Every file below folder that is neither a report template nor one of the
// engine's, the start-up ini, the set-up's mark or the engine's temporary
// folder: what a run cut short may have left of its writes.
QStringList StrayFiles(const QString& folder) {
  QStringList stray;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  static const QRegularExpression expected(
      QStringLiteral("^(Templates/[^/]+\\.rtm|(database|config|backups)/[^/]+\\.QLX[A-Za-z]+(\\.Old)?|"
                     "Tarnley Stock Database\\.ini)$"));
  while (it.hasNext()) {
    const QString name = QDir(folder).relativeFilePath(it.next());
    if (!expected.match(name).hasMatch()) stray << name;
  }
  return stray;
}

class SetupFinishTest : public ProgramStartTest {
 public:
  QStringList Demo() const {
    return QStringList{QStringLiteral("--data-folder"), DataFolder()} + QStringList(std::begin(kDemoArguments),
                                                                                    std::end(kDemoArguments));
  }
  QString Mark() const { return Path(QStringLiteral("database/TarnleySetup.Unfinished")); }

};

// A set-up stopped before it deleted its mark, then the mark, the ini or the
// configuration damaged as a disk or a hand leaves them. The program's box
// and the repair's refusal name one command and say what it does; run, it
// keeps the demo database made whole, the program then opens it, and
// nothing of the set-up is left.
TEST_F(SetupFinishTest, WhateverIsLeftOfAMarkTheBoxAndTheRepairNameOneCommandThatFinishesTheSetUp) {
  const auto overwrite = [this](const std::function<QByteArray(const QByteArray&)>& change) {
    return [this, change] {
      QFile file(Mark());
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      const QByteArray bytes = change(file.readAll());
      file.close();
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(file.write(bytes), bytes.size());
    };
  };
  std::mt19937 random(111);
  struct Case {
    const char* name;
    std::function<void()> damage;
    const char* effect;
  };
  const std::vector<Case> cases = {
      {"the mark zeroed", overwrite([](const QByteArray& bytes) { return QByteArray(bytes.size(), '\0'); }),
       "looks at the database itself"},
      {"the mark cut in half", overwrite([](const QByteArray& bytes) { return bytes.left(bytes.size() / 2); }),
       "looks at the database itself"},
      {"the mark cut before its last two lines",
       overwrite([](const QByteArray& bytes) { return bytes.left(bytes.lastIndexOf("DatabaseMade")); }),
       "looks at the database itself"},
      {"the mark junked",
       overwrite([&random](const QByteArray& bytes) {
         QByteArray junk(bytes.size(), '\0');
         for (char& c : junk) c = static_cast<char>(random() & 0xFF);
         return junk;
       }),
       "looks at the database itself"},
      {"the configuration folder deleted",
       [this] { ASSERT_TRUE(QDir(Path(QStringLiteral("config"))).removeRecursively()); }, "keeps it"},
      {"the configuration folder and the ini deleted",
       [this] {
         ASSERT_TRUE(QDir(Path(QStringLiteral("config"))).removeRecursively());
         ASSERT_TRUE(QFile::remove(IniPath()));
       },
       "keeps it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(DataFolder()).removeRecursively());
    ASSERT_NE(RunHelper(Demo(), HelperStop::BeforeMarkDeleted).code, 0);
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
    c.damage();

    QString box;
    EXPECT_FALSE(Start(box));
    const QString command = NamedCommand(box);
    ASSERT_FALSE(command.isEmpty()) << box.toStdString();
    EXPECT_TRUE(box.contains(QString::fromLatin1(c.effect))) << box.toStdString();
    const std::map<QString, QByteArray> before = FilesOf(Path(QStringLiteral("database")));
    const HelperRun repair = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
    EXPECT_EQ(repair.code, 1);
    EXPECT_EQ(NamedCommand(repair.err), command) << repair.err.toStdString();
    EXPECT_TRUE(repair.err.contains(QString::fromLatin1(c.effect))) << repair.err.toStdString();
    EXPECT_TRUE(FilesOf(Path(QStringLiteral("database"))) == before);

    const QStringList words = ShellWords(command);
    ASSERT_GE(words.size(), 3);
    const HelperRun finished = RunHelper(words.mid(1));
    ASSERT_EQ(finished.code, 0) << command.toStdString() << "\n" << finished.err.toStdString();
    EXPECT_TRUE(finished.out.contains(QStringLiteral("the database is kept and the set-up finished")))
        << finished.out.toStdString();
    EXPECT_EQ(StrayFiles(DataFolder()), QStringList());
    EXPECT_TRUE(Start(box)) << box.toStdString();
    EXPECT_EQ(StockCount(), QStringLiteral("12"));
  }
}

// A mark that cannot be read beside a database that is not whole (its
// set-up cut short before the demo's Options row): the command makes it
// anew, as the box said it might, and the demo is whole after it.
TEST_F(SetupFinishTest, AMarkThatCannotBeReadBesideADatabaseNotWholeIsMadeAnew) {
  ASSERT_NE(RunHelper(Demo(), HelperStop::BeforeMarkDeleted).code, 0);
  RunSql({QStringLiteral("DELETE FROM \"Options\"")}, QStringLiteral("TarnleyStock"));
  {
    QFile file(Mark());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  }
  const HelperRun finished = RunHelper({QStringLiteral("--data-folder"), DataFolder()});
  ASSERT_EQ(finished.code, 0) << finished.err.toStdString();
  EXPECT_TRUE(finished.out.contains(QStringLiteral("is not whole (its Options table has no row)")))
      << finished.out.toStdString();
  EXPECT_TRUE(finished.out.contains(QStringLiteral("was cut short: it is made anew"))) << finished.out.toStdString();
  EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM \"Options\""), QStringLiteral("TarnleyStock")),
            QStringList{QStringLiteral("1")});
  EXPECT_FALSE(QFileInfo::exists(Mark()));
}

// A set-up killed at its first write into a report template, with what an
// earlier build's set-up cut short may have left beside it (a template
// emptied, a scratch copy of its mark) and a template the user changed: the
// same command run again writes every shipped template whole, keeps the
// user's and leaves no scratch file anywhere.
TEST_F(SetupFinishTest, ASetUpKilledWhileItWritesATemplateLeavesEveryTemplateWholeOnceFinished) {
  if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) GTEST_SKIP() << "no strace";
  const QString templates = Path(QStringLiteral("Templates"));
  QProcess traced;
  traced.start(QStringLiteral("strace"),
               QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                           QStringLiteral("-P"), templates + QStringLiteral("/Cost Summary.rtm.setup-part"),
                           QStringLiteral("-e"), QStringLiteral("trace=write"), QStringLiteral("-e"),
                           QStringLiteral("inject=write:signal=KILL:when=1"), QStringLiteral(QLX_SETUP_PATH)} +
                   Demo());
  ASSERT_TRUE(traced.waitForFinished(120000));
  if (traced.exitStatus() == QProcess::NormalExit && traced.exitCode() != 128 + SIGKILL)
    GTEST_SKIP() << "strace may not trace here: " << traced.readAllStandardError().toStdString();
  ASSERT_TRUE(QFileInfo::exists(Mark()));
  EXPECT_FALSE(QFileInfo::exists(templates + QStringLiteral("/Cost Summary.rtm")));

  const QByteArray mine = "{ \"format\": \"mine\" }\n";
  {
    QFile cut(templates + QStringLiteral("/Cost.rtm"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    QFile own(templates + QStringLiteral("/Stock.rtm"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    ASSERT_EQ(own.write(mine), mine.size());
    QFile earlierScratch(Mark() + QStringLiteral(".Xq3b9Z"));
    ASSERT_TRUE(earlierScratch.open(QIODevice::WriteOnly));
  }
  const HelperRun finished = RunHelper(Demo());
  ASSERT_EQ(finished.code, 0) << finished.err.toStdString();
  const QStringList shipped = QDir(QStringLiteral(":/templates")).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(shipped.size(), 4);
  EXPECT_EQ(QDir(templates).entryList(QDir::Files, QDir::Name), shipped);
  for (const QString& name : shipped) {
    SCOPED_TRACE(name.toStdString());
    QFile written(templates + QLatin1Char('/') + name);
    QFile source(QStringLiteral(":/templates/") + name);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), name == QStringLiteral("Stock.rtm") ? mine : source.readAll());
  }
  EXPECT_EQ(StrayFiles(DataFolder()), QStringList());
}

// One run of the helper at a time on a data folder. While another holds the
// folder, a set-up, a repair and the program refuse at once and change
// nothing; a mark whose set-up runs from another data folder is never taken
// for one cut short. Two set-ups started together, or the second while the
// first fills its demo: one finishes, the other is refused, and the database
// is the finished one's demo, whole.
TEST_F(SetupFinishTest, OneRunOfTheHelperAtATimeOnADataFolder) {
  {
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    HelperLock running;
    QString error;
    ASSERT_EQ(running.Take(DataFolder(), error), HelperLock::Outcome::Held) << error.toStdString();
    const std::map<QString, QByteArray> before = FilesOf(folder_.path());
    for (const QStringList& arguments : {Demo(), QStringList{QStringLiteral("--data-folder"), DataFolder(),
                                                             QStringLiteral("--repair")}}) {
      const HelperRun refused = RunHelper(arguments);
      EXPECT_EQ(refused.code, arguments.contains(QStringLiteral("--repair")) ? 2 : 1);
      if (!arguments.contains(QStringLiteral("--repair"))) {
        EXPECT_TRUE(refused.err.contains(QStringLiteral("another run of the setup helper is working on the data "
                                                        "folder %1")
                                             .arg(DataFolder())))
            << refused.err.toStdString();
      }
    }
    QString box;
    EXPECT_FALSE(Start(box));
    EXPECT_EQ(box, QStringLiteral("The setup helper (tarnley-setup) is working on the data folder %1 right now: the "
                                  "program opened nothing. Start it again once the helper has finished.")
                       .arg(DataFolder()));
    EXPECT_TRUE(FilesOf(folder_.path()) == before);
  }
  {
    // A set-up running from another data folder, on this one's database
    // folder and configuration.
    const QString other = folder_.path() + QStringLiteral("/other");
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("database"))));
    QString error;
    ASSERT_TRUE(WriteUnfinishedSetup(Path(QStringLiteral("database")),
                                     {QStringLiteral("TarnleyStock"), Path(QStringLiteral("config")), other, {}, false},
                                     error));
    HelperLock running;
    ASSERT_EQ(running.Take(other, error), HelperLock::Outcome::Held) << error.toStdString();
    const std::map<QString, QByteArray> before = FilesOf(DataFolder());
    const HelperRun refused = RunHelper(Demo());
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("is running in the folder"))) << refused.err.toStdString();
    EXPECT_TRUE(FilesOf(DataFolder()) == before);
    QString box;
    EXPECT_FALSE(Start(box));
    EXPECT_TRUE(box.contains(QStringLiteral("The setup helper is making the database TarnleyStock"))) << box.toStdString();
  }
  // Two set-ups of different demos: the one that finishes leaves its own.
  const QStringList small = {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--demo"),
                             QStringLiteral("30"), QStringLiteral("--costs-per-item"), QStringLiteral("2")};
  const QStringList large = {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--demo"),
                             QStringLiteral("400"), QStringLiteral("--costs-per-item"), QStringLiteral("5")};
  struct Round {
    const char* name;
    bool waitForTheMark;
  };
  for (const Round& round : {Round{"started together", false}, Round{"started together again", false},
                             Round{"the second started while the first fills its demo", true}}) {
    SCOPED_TRACE(round.name);
    ASSERT_TRUE(QDir(DataFolder()).removeRecursively());
    QProcess first;
    QProcess second;
    first.start(QStringLiteral(QLX_SETUP_PATH), large);
    if (round.waitForTheMark) {
      while (!QFileInfo::exists(Mark()) && first.state() != QProcess::NotRunning) first.waitForFinished(1);
    }
    second.start(QStringLiteral(QLX_SETUP_PATH), small);
    ASSERT_TRUE(first.waitForFinished(120000));
    ASSERT_TRUE(second.waitForFinished(120000));
    const int firstCode = first.exitCode();
    const int secondCode = second.exitCode();
    ASSERT_TRUE((firstCode == 0) != (secondCode == 0)) << firstCode << " " << secondCode;
    if (round.waitForTheMark) {
      EXPECT_EQ(firstCode, 0);
    }
    // Refused by the lock; on a loaded machine the other may start only
    // once the first has finished, and is refused by the finished set-up.
    QProcess& refused = firstCode == 0 ? second : first;
    const QByteArray why = refused.readAllStandardError();
    EXPECT_TRUE((refused.exitCode() == 1 && why.contains("another run of the setup helper is working on the data")) ||
                (refused.exitCode() == 2 && why.contains("already lists a database named TarnleyStock")))
        << refused.exitCode() << " " << why.toStdString();
    const bool largeWon = firstCode == 0;
    EXPECT_EQ(StockCount(), largeWon ? QStringLiteral("400") : QStringLiteral("30"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM StockCosts"), QStringLiteral("TarnleyStock")),
              QStringList{largeWon ? QStringLiteral("2000") : QStringLiteral("60")});
    EXPECT_FALSE(QFileInfo::exists(Mark()));
    EXPECT_EQ(StrayFiles(DataFolder()), QStringList());
    QString box;
    EXPECT_TRUE(Start(box)) << box.toStdString();
  }
}

// The lock rests on the data folder itself, so nothing a user deletes or
// leaves inside it lets a second run in or locks a run out. A set-up held
// while it fills its demo: the lock file of an earlier build deleted by
// hand, a FIFO put at its name, then a second set-up of another demo is
// refused and changes nothing, the program's check does not block on the
// FIFO, and the first finishes with its own demo whole. A folder at that
// name locks no repair out. A data folder moved away while a set-up runs
// stops it before its last steps: it never says it finished.
TEST_F(SetupFinishTest, NoFileInTheDataFolderDefeatsOrBlocksTheLock) {
  const QString lockName = Path(QString::fromLatin1(kHelperLockFile));
  const QStringList small = {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--demo"),
                             QStringLiteral("30"), QStringLiteral("--costs-per-item"), QStringLiteral("2")};
  const QStringList large = {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--demo"),
                             QStringLiteral("400"), QStringLiteral("--costs-per-item"), QStringLiteral("5")};
  {
    QProcess first;
    ASSERT_TRUE(StartHeldAt(first, "fill", large)) << first.readAllStandardError().toStdString();
    QFile::remove(lockName);
    ASSERT_EQ(::mkfifo(QFile::encodeName(lockName).constData(), 0644), 0);
    const std::map<QString, QByteArray> before = FilesOf(DataFolder());
    const HelperRun second = RunHelper(small);
    EXPECT_EQ(second.code, 1);
    EXPECT_TRUE(second.err.contains(QStringLiteral("another run of the setup helper is working on the data folder %1")
                                        .arg(DataFolder())))
        << second.err.toStdString();
    QString box;
    EXPECT_FALSE(Start(box));
    EXPECT_TRUE(box.startsWith(QStringLiteral("The setup helper (tarnley-setup) is working on the data folder")))
        << box.toStdString();
    EXPECT_TRUE(FilesOf(DataFolder()) == before);
    ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
    ASSERT_TRUE(first.waitForFinished(120000));
    EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
  }
  EXPECT_EQ(StockCount(), QStringLiteral("400"));
  EXPECT_EQ(Rows(QStringLiteral("SELECT COUNT(*) FROM StockCosts"), QStringLiteral("TarnleyStock")),
            QStringList{QStringLiteral("2000")});
  EXPECT_EQ(ItemsNamingNoStock(*this), QStringLiteral("0"));
  // What the user put at the name is the user's: the set-up leaves it.
  EXPECT_FALSE(QFileInfo(lockName).isFile());
  EXPECT_TRUE(QFileInfo::exists(lockName));
  ASSERT_TRUE(QFile::remove(lockName));
  ASSERT_TRUE(QDir().mkpath(lockName));
  const HelperRun repair = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  EXPECT_EQ(repair.code, 0) << repair.err.toStdString();
  EXPECT_TRUE(repair.out.contains(QStringLiteral("Verified 10 tables"))) << repair.out.toStdString();
  QString box;
  EXPECT_TRUE(Start(box)) << box.toStdString();

  ASSERT_TRUE(QDir(DataFolder()).removeRecursively());
  QProcess moved;
  ASSERT_TRUE(StartHeldAt(moved, "finish", small)) << moved.readAllStandardError().toStdString();
  const QString elsewhere = folder_.path() + QStringLiteral("/moved");
  ASSERT_TRUE(QDir().rename(DataFolder(), elsewhere));
  ::kill(static_cast<pid_t>(moved.processId()), SIGCONT);
  ASSERT_TRUE(moved.waitForFinished(120000));
  EXPECT_EQ(moved.exitCode(), 1);
  const QString said = QString::fromLocal8Bit(moved.readAllStandardError());
  EXPECT_TRUE(said.contains(QStringLiteral("the data folder %1 was moved away while the set-up ran: it is now %2.")
                                .arg(DataFolder(), QFileInfo(elsewhere).canonicalFilePath())))
      << said.toStdString();
  EXPECT_FALSE(QFileInfo::exists(DataFolder()));
  EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/database/TarnleySetup.Unfinished")));
}

// Runs the setup helper under strace with a fault injected into its writes
// to path (an strace -e inject= action); its exit code and errors, or -2
// where strace cannot trace here.
HelperRun RunHelperWithWriteFault(const QStringList& arguments, const QString& path, const QString& fault) {
  QProcess traced;
  traced.start(QStringLiteral("strace"), QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                                                     QStringLiteral("/dev/null"), QStringLiteral("-P"), path,
                                                     QStringLiteral("-e"), QStringLiteral("trace=write"),
                                                     QStringLiteral("-e"), QStringLiteral("inject=write:") + fault,
                                                     QStringLiteral(QLX_SETUP_PATH)} +
                                             arguments);
  traced.waitForFinished(120000);
  const QString err = QString::fromLocal8Bit(traced.readAllStandardError());
  if (err.contains(QStringLiteral("ptrace"))) return {-2, QString(), err};
  return {traced.exitStatus() == QProcess::NormalExit ? traced.exitCode() : -1,
          QString::fromLocal8Bit(traced.readAllStandardOutput()), err};
}

// A disk that fills while the start-up ini is written is said as a full
// disk, not as a refused argument, and the same command finishes the
// set-up once there is room again.
TEST_F(SetupFinishTest, AFullDiskWhileTheIniIsWrittenIsSaidAsSuch) {
  if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) GTEST_SKIP() << "no strace";
  const HelperRun full = RunHelperWithWriteFault(Demo(), ScratchOf(IniPath()), QStringLiteral("error=ENOSPC"));
  if (full.code == -2) GTEST_SKIP() << "strace may not trace here: " << full.err.toStdString();
  EXPECT_EQ(full.code, 1);
  EXPECT_TRUE(full.err.contains(QStringLiteral("cannot write %1: the disk holding %2 is full. Make room on it, then "
                                               "run the same command again")
                                    .arg(IniPath(), DataFolder())))
      << full.err.toStdString();
  EXPECT_FALSE(full.err.contains(QStringLiteral("shows the usage"))) << full.err.toStdString();
  EXPECT_FALSE(QFileInfo::exists(IniPath()));
  const HelperRun again = RunHelper(Demo());
  ASSERT_EQ(again.code, 0) << again.err.toStdString();
  EXPECT_EQ(StockCount(), QStringLiteral("12"));
  EXPECT_EQ(StrayFiles(DataFolder()), QStringList());
}

// What a finishing command cannot carry is said in words beside it, and the
// command runs as it stands: a password given to the set-up, and the
// options of a set-up killed before its mark recorded them.
TEST_F(SetupFinishTest, WhatTheNamedCommandCannotCarryIsSaidInWords) {
  // The new configuration's own password, given on the command line.
  const QStringList password = {QStringLiteral("--login-password"), QStringLiteral("WrenHollow")};
  ASSERT_NE(RunHelper(Demo() + password, HelperStop::BeforeMarkDeleted).code, 0);
  ASSERT_TRUE(QFile::remove(IniPath()));
  QString box;
  EXPECT_FALSE(Start(box));
  const QString command = NamedCommand(box);
  EXPECT_FALSE(command.contains(QLatin1Char('<'))) << box.toStdString();
  EXPECT_TRUE(box.contains(QStringLiteral("\r\nAdd --login-password-stdin to that command and type the password the "
                                          "set-up was run with when it asks (it is not shown here), or give it in "
                                          "the environment variable TARNLEY_LOGIN_PASSWORD.")))
      << box.toStdString();
  const HelperRun repair = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  EXPECT_EQ(NamedCommand(repair.err), command) << repair.err.toStdString();
  EXPECT_TRUE(repair.err.contains(QStringLiteral("Add --login-password-stdin"))) << repair.err.toStdString();
  const HelperRun finished = RunHelper(ShellWords(command).mid(1) + password);
  ASSERT_EQ(finished.code, 0) << command.toStdString() << "\n" << finished.err.toStdString();
  EXPECT_EQ(StockCount(), QStringLiteral("12"));

  // Killed at its mark's first write: nothing records the demo asked for.
  if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) GTEST_SKIP() << "no strace";
  ASSERT_TRUE(QDir(DataFolder()).removeRecursively());
  const HelperRun killed =
      RunHelperWithWriteFault(Demo(), ScratchOf(Mark()), QStringLiteral("signal=KILL:when=1"));
  if (killed.code == -2) GTEST_SKIP() << "strace may not trace here: " << killed.err.toStdString();
  ASSERT_FALSE(QFileInfo::exists(Mark()));
  EXPECT_FALSE(Start(box));
  EXPECT_TRUE(box.contains(QStringLiteral("A set-up of this data folder was cut short before it recorded how it was "
                                          "run")))
      << box.toStdString();
  EXPECT_TRUE(box.contains(QStringLiteral("with the options it was run with added"))) << box.toStdString();
  const QString plain = NamedCommand(box);
  EXPECT_EQ(plain, QStringLiteral("tarnley-setup --data-folder \"%1\"").arg(DataFolder()));
  const HelperRun unrecorded = RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")});
  EXPECT_EQ(unrecorded.code, 1);
  EXPECT_EQ(NamedCommand(unrecorded.err), plain) << unrecorded.err.toStdString();
  EXPECT_TRUE(unrecorded.err.contains(QStringLiteral("with the options it was run with added")))
      << unrecorded.err.toStdString();
  const HelperRun rerun = RunHelper(ShellWords(plain).mid(1) + QStringList(std::begin(kDemoArguments),
                                                                            std::end(kDemoArguments)));
  ASSERT_EQ(rerun.code, 0) << rerun.err.toStdString();
  EXPECT_EQ(StockCount(), QStringLiteral("12"));
  EXPECT_EQ(StrayFiles(DataFolder()), QStringList());
}

// The mark's reader on what a disk or a hand can leave of a mark: a byte
// changed anywhere, a cut anywhere, bytes at random. It never reads a mark
// other than the one written: what it cannot vouch for is damaged.
TEST(SetupMarkReader, AMarkChangedInAnyByteOrCutAnywhereIsDamagedNeverAnotherMark) {
  QTemporaryDir folder;
  const UnfinishedSetup written{QStringLiteral("TarnleyStock"), QStringLiteral("/srv/config"), QStringLiteral("/srv/d"),
                                {QStringLiteral("--demo"), QStringLiteral("50")}, true, true};
  QString error;
  ASSERT_TRUE(WriteUnfinishedSetup(folder.path(), written, error)) << error.toStdString();
  QFile file(UnfinishedSetupPath(folder.path()));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray whole = file.readAll();
  file.close();
  const auto readBack = [&](const QByteArray& bytes, UnfinishedSetup& mark) {
    QFile out(UnfinishedSetupPath(folder.path()));
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(bytes);
    out.close();
    return ReadUnfinishedSetup(folder.path(), mark);
  };
  const auto same = [&written](const UnfinishedSetup& mark) {
    return mark.database == written.database && mark.config == written.config &&
           mark.dataFolder == written.dataFolder && mark.options == written.options &&
           mark.loginPasswordGiven == written.loginPasswordGiven && mark.databaseMade == written.databaseMade;
  };
  UnfinishedSetup mark;
  ASSERT_EQ(readBack(whole, mark), MarkFound::Whole);
  EXPECT_TRUE(same(mark));
  std::mt19937 random(1111);
  for (qsizetype at = 0; at < whole.size(); ++at) {
    QByteArray changed = whole;
    changed[at] = static_cast<char>(changed[at] ^ (1 + random() % 255));
    const MarkFound found = readBack(changed, mark);
    EXPECT_TRUE(found == MarkFound::Damaged || same(mark)) << "byte " << at;
    EXPECT_EQ(readBack(whole.left(at), mark), MarkFound::Damaged) << "cut at " << at;
  }
  for (int round = 0; round < 200; ++round) {
    QByteArray junk(static_cast<qsizetype>(random() % 600), '\0');
    for (char& c : junk) c = static_cast<char>(random() & 0xFF);
    EXPECT_EQ(readBack(junk, mark), MarkFound::Damaged);
  }
}

}  // namespace
}  // namespace tarnley::testing
