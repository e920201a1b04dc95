// A restore whose backup cannot be read whole (its header reads, its body
// does not): nothing is restored, and the helper names the next newest
// backup that the engine reads whole, with its own time and the command
// that restores it; or says that none reads.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <functional>
#include <map>
#include <vector>

#include "kit/shellcommand.h"
#include "newest_backup_fixture.h"

namespace tarnley::testing {
namespace {

// Two hundred stock items; a stock item saved between backups: B1 holds
// 200, B2 201, B3 202, the database 203.
BackupRounds StockRounds() {
  return {{QStringLiteral("--demo"), QStringLiteral("200"), QStringLiteral("--costs-per-item"), QStringLiteral("1")},
          QStringLiteral("INSERT INTO Stock (ProductCode, Description) VALUES ('S%1', 'Saved %1')"),
          QStringLiteral("SELECT COUNT(*) FROM Stock")};
}

class DamagedBackupTest : public NewestBackupTest {
 public:
  // Flips 64 bytes of the backup, from at (negative: from the end).
  void Flip(const MadeBackup& backup, qint64 at) {
    QFile file(InStore(backup.name));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const qint64 from = at < 0 ? file.size() + at : at;
    ASSERT_TRUE(file.seek(from));
    QByteArray bytes = file.read(64);
    ASSERT_EQ(bytes.size(), 64);
    for (char& c : bytes) c = static_cast<char>(~c);
    ASSERT_TRUE(file.seek(from));
    ASSERT_EQ(file.write(bytes), 64);
  }
  void FlipMiddle(const MadeBackup& backup) { Flip(backup, QFileInfo(InStore(backup.name)).size() / 2 - 32); }
  void CutToHalf(const MadeBackup& backup) {
    QFile file(InStore(backup.name));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() / 2));
  }

  std::map<QString, QByteArray> StoreBytes() {
    std::map<QString, QByteArray> bytes;
    for (const MadeBackup& backup : backups_) {
      QFile file(InStore(backup.name));
      EXPECT_TRUE(file.open(QIODevice::ReadOnly));
      bytes[backup.name] = file.readAll();
    }
    return bytes;
  }
  void PutBack(const std::map<QString, QByteArray>& bytes) {
    for (const auto& [name, whole] : bytes) {
      QFile file(InStore(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(file.write(whole), whole.size());
    }
  }
};

// B3's restore fails with its body damaged in the middle or near its end,
// or with B2 damaged as well, or cut to half (its header unread): the
// database is as it was, and the helper names the next newest backup that
// reads, by its own time. Its command, run by bash as printed, gives that
// backup's rows and the program opens. With every backup damaged, it says
// that none reads.
TEST_F(DamagedBackupTest, ARestoreThatCannotReadItsBackupNamesTheNextNewestThatReads) {
  MakeBackups(StockRounds());
  ASSERT_EQ(backups_.size(), 3u);
  const MadeBackup& b1 = backups_[0];
  const MadeBackup& b2 = backups_[1];
  const MadeBackup& b3 = backups_[2];
  ASSERT_EQ(b2.holds, QStringLiteral("201"));
  const std::map<QString, QByteArray> whole = StoreBytes();
  struct Case {
    const char* name;
    std::function<void()> damage;
    const MadeBackup* expected;  // nil: none reads
    bool b3Dated;                // B3's header reads: its time is said
  };
  const std::vector<Case> cases = {
      {"B3's middle flipped", [&] { FlipMiddle(b3); }, &b2, true},
      {"B3 flipped 200 bytes before its end", [&] { Flip(b3, -200); }, &b2, true},
      {"B3 and B2 flipped", [&] { FlipMiddle(b3); FlipMiddle(b2); }, &b1, true},
      {"B3 cut to half", [&] { CutToHalf(b3); }, &b2, false},
      {"every backup flipped", [&] { FlipMiddle(b3); FlipMiddle(b2); Flip(b1, -200); }, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    const QString before = Holding();
    const std::map<QString, QByteArray> files = FilesOf(DataFolder());
    const HelperRun failed =
        RunHelper({QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"), b3.name});
    EXPECT_EQ(failed.code, 1) << failed.err.toStdString();
    // Nothing of the data folder was written: the database, its
    // configuration, the backups.
    EXPECT_TRUE(FilesOf(DataFolder()) == files);
    EXPECT_EQ(Holding(), before);
    static const QRegularExpression unread(QStringLiteral("\nThe backup (.+?)( \\(written [-0-9: ]+\\))? cannot be "
                                                          "read whole, so nothing was restored"));
    const QRegularExpressionMatch said = unread.match(failed.err);
    EXPECT_EQ(said.captured(1), b3.name) << failed.err.toStdString();
    EXPECT_EQ(!said.captured(2).isEmpty(), c.b3Dated) << failed.err.toStdString();
    if (c.expected == nullptr) {
      EXPECT_TRUE(failed.err.contains(QStringLiteral("No other backup of the database TarnleyStock older than it in "
                                                     "the backup store's folder %1 can be read")
                                          .arg(Store())))
          << failed.err.toStdString();
      EXPECT_TRUE(failed.err.contains(b2.name) && failed.err.contains(b1.name)) << failed.err.toStdString();
      EXPECT_EQ(NamedCommand(failed.err), QString()) << failed.err.toStdString();
      PutBack(whole);
      continue;
    }
    const Named named = NamedNewest(failed.err);
    EXPECT_EQ(named.name, c.expected->name) << failed.err.toStdString();
    EXPECT_TRUE(WrittenBetween(named.written, c.expected->from, c.expected->to)) << failed.err.toStdString();
    if (c.expected == &b1) {
      EXPECT_TRUE(failed.err.contains(QStringLiteral(" Nor can %1 (written ").arg(b2.name)))
          << failed.err.toStdString();
    }

    const QString command = NamedCommand(failed.err);
    EXPECT_EQ(ShellWords(command).mid(1),
              (QStringList{QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"),
                           c.expected->name}));
    const HelperRun restored = RunPrinted(command, folder_.path());
    ASSERT_EQ(restored.code, 0) << command.toStdString() << "\n" << restored.err.toStdString();
    EXPECT_EQ(Holding(), c.expected->holds);
    services_.boxes.clear();
    {
      TdmData module;
      EXPECT_TRUE(module.DataModuleCreate()) << services_.Texts().join('|').toStdString();
    }
    PutBack(whole);
  }
}

// B3's restore fails with its body damaged, and the check of B2 fails for a
// reason that is not B2's: its temporary folder cannot be made (TMPDIR a
// file), or the disk it is on fills (TMPDIR a 64 KiB file system of its
// own). B2 is not said to be unreadable: the helper says that whether
// another backup reads could not be checked and why, and names B2 as a
// suggestion that was not checked. Its command, run by bash as printed,
// restores B2 whole.
TEST_F(DamagedBackupTest, ACheckThatFailsForAnotherReasonNamesTheNextNewestAsNotChecked) {
  MakeBackups();
  ASSERT_EQ(backups_.size(), 3u);
  const MadeBackup& b2 = backups_[1];
  const MadeBackup& b3 = backups_[2];
  // Its last table's stream: the header of so small a backup is most of it.
  Flip(b3, -200);
  const QString notFolder = Path(QStringLiteral("not-a-folder"));
  {
    QFile file(notFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QString mountPoint = Path(QStringLiteral("small-disk"));
  ASSERT_TRUE(QDir().mkpath(mountPoint));
  const QString restoreB3 = SetupRestoreCommand(DataFolder(), b3.name);
  struct Case {
    const char* name;
    QString command;
    QString why;
    bool mounts;
  };
  const std::vector<Case> cases = {
      {"TMPDIR a file", QStringLiteral("TMPDIR=%1 %2").arg(ShellWord(notFolder, ShellQuote::Always), restoreB3),
       QStringLiteral("no temporary folder could be made"), false},
      {"TMPDIR on a full disk",
       QStringLiteral("unshare -m bash -c 'mount -t tmpfs -o size=64k small \"$1\" && TMPDIR=\"$1\" bash -c \"$2\"' _ "
                      "%1 %2")
           .arg(ShellWord(mountPoint, ShellQuote::Always), ShellWord(restoreB3, ShellQuote::Always)),
       QStringLiteral("the temporary folder %1 is full (").arg(mountPoint), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mounts &&
        QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("mount"), QStringLiteral("-t"),
                                                     QStringLiteral("tmpfs"), QStringLiteral("small"), mountPoint}) != 0)
      GTEST_SKIP() << "no file system of its own can be mounted here";
    const QString before = Holding();
    const std::map<QString, QByteArray> files = FilesOf(DataFolder());
    const HelperRun failed = RunPrinted(c.command, folder_.path());
    EXPECT_EQ(failed.code, 1) << failed.err.toStdString();
    EXPECT_TRUE(FilesOf(DataFolder()) == files);
    EXPECT_EQ(Holding(), before);
    EXPECT_TRUE(failed.err.contains(QStringLiteral("\nThe backup %1 (written ").arg(b3.name))) << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains(QStringLiteral(" cannot be read whole, so nothing was restored: the database "
                                                   "TarnleyStock is as it was.\nWhether another backup can be read "
                                                   "could not be checked: ")))
        << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains(c.why)) << failed.err.toStdString();
    EXPECT_FALSE(failed.err.contains(QStringLiteral("Nor can")) || failed.err.contains(QStringLiteral("either")))
        << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains(QStringLiteral("\nNot checked: the next newest backup, %1 (written ").arg(b2.name)))
        << failed.err.toStdString();
    const Named named = NamedNewest(failed.err);
    EXPECT_TRUE(WrittenBetween(named.written, b2.from, b2.to)) << failed.err.toStdString();

    const QString command = NamedCommand(failed.err);
    EXPECT_EQ(ShellWords(command).mid(1), (QStringList{QStringLiteral("--data-folder"), DataFolder(),
                                                       QStringLiteral("--restore"), b2.name}));
    const HelperRun restored = RunPrinted(command, folder_.path());
    ASSERT_EQ(restored.code, 0) << command.toStdString() << "\n" << restored.err.toStdString();
    EXPECT_EQ(Holding(), b2.holds);
  }
}

// What the helper's runs left in the temporary folder folder: the names in
// it, joined by blanks.
std::string LeftIn(const QString& folder) {
  return QDir(folder)
      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
      .join(QLatin1Char(' '))
      .toStdString();
}

// The helper's check of the other backups, held where it restores B2 into
// its scratch folder, is ended by a signal: SIGINT, SIGTERM and SIGHUP
// remove the scratch folder (a whole restored copy of the database) and the
// engine's temporary tables, and the helper ends by that signal. A SIGKILL,
// which nothing can catch, leaves them until the next run of the helper,
// which removes them. The data folder is as it was throughout, but for the
// engine's log. A scratch folder whose run is alive is never removed: a
// second run meanwhile leaves it, and the first finishes its check.
TEST_F(DamagedBackupTest, AnInterruptedCheckLeavesTheTemporaryFolderAsItFoundIt) {
  MakeBackups();
  ASSERT_EQ(backups_.size(), 3u);
  const MadeBackup& b2 = backups_[1];
  const MadeBackup& b3 = backups_[2];
  Flip(b3, -200);
  const QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  // The helper's TMPDIR alone; the test's own temporary folder stays.
  const QByteArray testTemp = qgetenv("TMPDIR");
  const auto helperTemp = [&](bool set) {
    if (set) qputenv("TMPDIR", QFile::encodeName(temp.path()));
    else if (testTemp.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", testTemp);
  };
  const QStringList restoreB3 = {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--restore"), b3.name};
  const QStringList repair = {QStringLiteral("--data-folder"), DataFolder(), QStringLiteral("--repair")};
  const QString before = Holding();
  const std::map<QString, QByteArray> files = FilesOf(DataFolder());
  const QRegularExpression scratch(QStringLiteral("^tarnley-setup-[A-Za-z0-9]{6}$"));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    QProcess helper;
    helperTemp(true);
    const bool held = StartHeldAt(helper, "check", restoreB3);
    helperTemp(false);
    ASSERT_TRUE(held) << helper.readAllStandardError().toStdString();
    const std::string during = LeftIn(temp.path());
    EXPECT_TRUE(scratch.match(QString::fromStdString(during)).hasMatch()) << during;
    ::kill(static_cast<pid_t>(helper.processId()), signal);
    ::kill(static_cast<pid_t>(helper.processId()), SIGCONT);
    ASSERT_TRUE(helper.waitForFinished(120000));
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(helper.exitCode(), signal) << helper.readAllStandardError().toStdString();
    if (signal == SIGKILL) {
      EXPECT_EQ(LeftIn(temp.path()), during);
      // Any later run removes what the killed one left.
      helperTemp(true);
      const HelperRun next = RunHelper(repair);
      helperTemp(false);
      EXPECT_EQ(next.code, 0) << next.err.toStdString();
    }
    EXPECT_EQ(LeftIn(temp.path()), "");
    EXPECT_TRUE(FilesOf(DataFolder()) == files);
    EXPECT_EQ(Holding(), before);
  }

  QProcess living;
  helperTemp(true);
  ASSERT_TRUE(StartHeldAt(living, "check", restoreB3));
  const std::string during = LeftIn(temp.path());
  const HelperRun meanwhile = RunHelper(repair);
  helperTemp(false);
  EXPECT_EQ(meanwhile.code, 1);
  EXPECT_TRUE(meanwhile.err.contains(QStringLiteral("another run of the setup helper is working on the data folder")))
      << meanwhile.err.toStdString();
  EXPECT_EQ(LeftIn(temp.path()), during);
  ::kill(static_cast<pid_t>(living.processId()), SIGCONT);
  ASSERT_TRUE(living.waitForFinished(120000));
  EXPECT_EQ(living.exitCode(), 1);
  const QString said = QString::fromLocal8Bit(living.readAllStandardError());
  EXPECT_TRUE(said.contains(QStringLiteral("The next newest backup that can be read, %1 (written ").arg(b2.name)))
      << said.toStdString();
  EXPECT_EQ(LeftIn(temp.path()), "");
}

}  // namespace
}  // namespace tarnley::testing
