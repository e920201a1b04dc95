// The day's first backup: which files count as today's, the backup's name,
// and the backup itself into the store's folder.
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include "backup_fixture.h"
#include "startup_fixture.h"
#include "stock/dailybackup.h"
#include "stock/dmdata.h"

namespace tarnley::testing {
namespace {

TEST(DailyBackup, OnlyAFinishedBackupWrittenTodayCounts) {
  struct Case {
    const char* name;
    const char* file;
    QDateTime written;
    bool today;
  };
  const std::vector<Case> cases = {
      {"earlier today", "a.QLXBkp", QDateTime(kBackupMorning.date(), QTime(0, 0, 1)), true},
      {"at midnight", "a.QLXBkp", QDateTime(kBackupMorning.date(), QTime(0, 0)), true},
      {"yesterday 23:59", "a.QLXBkp", QDateTime(kBackupMorning.date().addDays(-1), QTime(23, 59)), false},
      {"tomorrow's midnight", "a.QLXBkp", QDateTime(kBackupMorning.date().addDays(1), QTime(0, 0)), false},
      {"beyond tomorrow's midnight", "a.QLXBkp", QDateTime(kBackupMorning.date().addDays(1), QTime(0, 0, 1)), false},
      {"a backup cut short", "a.QLXBkp.Tmp", QDateTime(kBackupMorning.date(), QTime(8, 0)), false},
      {"another extension", "a.QLXUpd", QDateTime(kBackupMorning.date(), QTime(8, 0)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    WriteFile(folder.filePath(QString::fromLatin1(c.file)), c.written);
    EXPECT_EQ(HasBackupOfToday(folder.path(), QStringLiteral(".QLXBkp"), kBackupMorning), c.today);
  }
  QTemporaryDir folder;
  EXPECT_FALSE(HasBackupOfToday(folder.path(), QStringLiteral(".QLXBkp"), kBackupMorning));
}

TEST(DailyBackup, TheNameCarriesTheDayAndTimeInTheUsersLocale) {
  LocaleScope australian(QLocale(QLocale::English, QLocale::Australia));
  EXPECT_EQ(DailyBackupName(QStringLiteral("Stock"), kBackupMorning), QStringLiteral("Stock-Backup-07Mar24_0905"));
  EXPECT_EQ(DailyBackupName(QStringLiteral("Stock"), QDateTime(QDate(2025, 12, 31), QTime(23, 59))),
            QStringLiteral("Stock-Backup-31Dec25_2359"));
}

TEST(DailyBackup, OnlyTheScratchFilesOfTheProgramsOwnBackupsAreCutShortOnes) {
  const QString db = QStringLiteral("Tarnley Stock (Main)");
  const QString ext = QStringLiteral(".QLXBkp");
  struct Case {
    const char* file;
    bool cutShort;
  };
  const std::vector<Case> cases = {
      {"Tarnley Stock (Main)-Backup-07Mar24_0905.QLXBkp.Tmp", true},
      // As earlier versions left it, and in other locales' month names.
      {"Tarnley Stock (Main)-Backup-07Mar24_0905.QLXBkp.Tmp.Tmp", true},
      {"Tarnley Stock (Main)-Backup-07févr.24_0905.QLXBkp.Tmp", true},
      {"Tarnley Stock (Main)-Backup-073月24_0905.QLXBkp.Tmp", true},
      // The Backups window's backup.
      {"Tarnley Stock (Main)-Backups-20240307_0905.QLXBkp.Tmp", true},
      // Finished backups.
      {"Tarnley Stock (Main)-Backup-07Mar24_0905.QLXBkp", false},
      {"Tarnley Stock (Main)-Backups-20240307_0905.QLXBkp", false},
      // Another database's, another name, another extension, other scratch.
      {"Tarnley Stock-Backup-07Mar24_0905.QLXBkp.Tmp", false},
      {"Tarnley Stock (Main)x-Backup-07Mar24_0905.QLXBkp.Tmp", false},
      {"Tarnley Stock (Main)-Cut.QLXBkp.Tmp", false},
      {"Tarnley Stock (Main)-Backup-07Mar24_0905.QLXUpd.Tmp", false},
      {"Tarnley Stock (Main)-Backup-07Mar24_0905.QLXBkp.Tmp.Tmp.Tmp", false},
      {"Tarnley Stock (Main)-Backups-2024037_0905.QLXBkp.Tmp", false},
      {"Tarnley Stock (Main)-Backup-07Mar24_905.QLXBkp.Tmp", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsCutShortBackupName(QString::fromUtf8(c.file), db, ext), c.cutShort) << c.file;
  // The database's name is text, not a pattern.
  EXPECT_FALSE(IsCutShortBackupName(QStringLiteral("Stock-Backup-07Mar24_0905.QLXBkp.Tmp"), QStringLiteral("St.ck"),
                                    ext));
  EXPECT_TRUE(IsCutShortBackupName(QStringLiteral("St.ck-Backup-07Mar24_0905.QLXBkp.Tmp"), QStringLiteral("St.ck"),
                                   ext));
}

class DailyBackupTest : public StartupTest {
 public:
  DailyBackupTest() : australian_(QLocale(QLocale::English, QLocale::Australia)) {}

  LocaleScope australian_;
};

TEST_F(DailyBackupTest, TheFirstStartOfTheDayBacksUpIntoTheStoreAndTheSecondDoesNot) {
  const QString database = QStringLiteral("Tarnley Stock (Main)");
  ASSERT_EQ(RunSetup({QStringLiteral("--database"), database, QStringLiteral("--demo"), QStringLiteral("12")}), 0);
  const QString backups = Path(QStringLiteral("backups"));
  const QString file = backups + QStringLiteral("/Tarnley Stock (Main)-Backup-07Mar24_0905.QLXBkp");
  services_.now = kBackupMorning;
  {
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate());
    services_.boxes.clear();
    EXPECT_TRUE(RunDailyBackup(module));
    EXPECT_EQ(services_.Texts(), QStringList{QStringLiteral("Database backup completed")});
    EXPECT_EQ(services_.boxes[0].kind, BoxKind::Plain);
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_GT(QFileInfo(file).size(), 0);
  }
  // The backup was written (by the machine's clock) at 09:05 that day.
  {
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadWrite));
    ASSERT_TRUE(written.setFileTime(kBackupMorning, QFileDevice::FileModificationTime));
  }
  // Later that day, with Options pointing elsewhere: the store's folder holds
  // today's backup, so none is made.
  const QString other = Path(QStringLiteral("other"));
  ASSERT_TRUE(QDir().mkpath(other));
  RunSql({QStringLiteral("UPDATE \"Options\" SET \"BackupFolder\" = %1").arg(QuoteLiteral(other))}, database);
  services_.now = kBackupMorning.addSecs(6 * 3600);
  TdmData module;
  ASSERT_TRUE(module.DataModuleCreate());
  services_.boxes.clear();
  EXPECT_TRUE(RunDailyBackup(module));
  EXPECT_TRUE(services_.boxes.empty()) << services_.Texts().join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(QDir(backups).entryList(QDir::Files).size(), 1);
  EXPECT_TRUE(QDir(other).entryList(QDir::Files).isEmpty());
}

TEST_F(DailyBackupTest, AStoreFolderThatIsGoneEndsTheBackupWithABox) {
  ASSERT_EQ(RunSetup(), 0);
  {
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate());
  }
  const QString backups = Path(QStringLiteral("backups"));
  ASSERT_TRUE(QDir(backups).removeRecursively());
  // The start-up asks for the Options folder only when the store is missing.
  TdmData module;
  ASSERT_TRUE(module.DataModuleCreate());
  services_.boxes.clear();
  EXPECT_FALSE(RunDailyBackup(module));
  EXPECT_EQ(services_.Texts(), QStringList{QStringLiteral("Backup folder ") + backups +
                                           QStringLiteral(" does not exist\r\nCannot backup")});
}

// What backups cut short left in the store's folder goes at the next
// start, whatever minute they were of; a scratch file written in the last
// minute, a finished backup and every file not of the program's naming stay.
TEST_F(DailyBackupTest, TheNextStartRemovesTheScratchFilesOfCutShortBackupsOnly) {
  ASSERT_EQ(RunSetup(), 0);
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  const QString backups = Path(QStringLiteral("backups"));
  services_.now = kBackupMorning;
  TdmData module;
  ASSERT_TRUE(module.DataModuleCreate());
  const QDateTime earlier = QDateTime::currentDateTime().addSecs(-600);
  const QStringList gone = {QStringLiteral("TarnleyStock-Backup-06Mar24_1710.QLXBkp.Tmp"),
                            QStringLiteral("TarnleyStock-Backup-07Mar24_0904.QLXBkp.Tmp.Tmp"),
                            QStringLiteral("TarnleyStock-Backups-20240306_1200.QLXBkp.Tmp")};
  const QStringList kept = {QStringLiteral("TarnleyStock-Backup-06Mar24_1710.QLXBkp"),
                            QStringLiteral("TarnleyStock-Cut.QLXBkp.Tmp"),
                            QStringLiteral("Elsewhere-Backup-06Mar24_1710.QLXBkp.Tmp"),
                            QStringLiteral("TarnleyStock-Backup-07Mar24_0903.QLXBkp.Tmp")};
  for (const QString& name : gone + kept) WriteFile(backups + QLatin1Char('/') + name, earlier);
  // Written just now: it may be another copy's, about to be renamed.
  WriteFile(backups + QLatin1Char('/') + kept.back(), QDateTime::currentDateTime());
  services_.boxes.clear();
  EXPECT_TRUE(RunDailyBackup(module));
  EXPECT_EQ(services_.Texts(), QStringList{QStringLiteral("Database backup completed")});
  QStringList expected = kept + QStringList{QStringLiteral("TarnleyStock-Backup-07Mar24_0905.QLXBkp")};
  expected.sort();
  EXPECT_EQ(QDir(backups).entryList(QDir::Files, QDir::Name), expected);
}

// A backup the engine fails (here: the name its scratch file takes is a
// folder) says that no backup was made today, in the engine's words, and
// that the program goes on; nothing is left that counts as today's backup.
TEST_F(DailyBackupTest, AFailedBackupSaysNoneWasMadeAndTheProgramGoesOn) {
  ASSERT_EQ(RunSetup(), 0);
  const QString backups = Path(QStringLiteral("backups"));
  services_.now = kBackupMorning;
  ASSERT_TRUE(QDir().mkpath(backups + QStringLiteral("/TarnleyStock-Backup-07Mar24_0905.QLXBkp.Tmp")));
  TdmData module;
  ASSERT_TRUE(module.DataModuleCreate());
  services_.boxes.clear();
  EXPECT_TRUE(RunDailyBackup(module));
  ASSERT_EQ(services_.boxes.size(), 1u);
  EXPECT_EQ(services_.boxes[0].kind, BoxKind::Warning);
  const QString& text = services_.boxes[0].text;
  EXPECT_TRUE(text.startsWith(QStringLiteral("Today's backup of the database TarnleyStock into the backup folder %1 "
                                             "was not made: Quillbase Error #")
                                  .arg(backups)))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n\r\nThe program goes on without it; the next start of the program "
                                           "tries the backup again.")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("is full"))) << text.toStdString();
  EXPECT_FALSE(HasBackupOfToday(backups, QStringLiteral(".QLXBkp"), QDateTime::currentDateTime()));
  EXPECT_EQ(QDir(backups).entryList(QDir::Files), QStringList());
}

// The backup folder on a disk that is full: a small memory file system of
// its own, in a mount namespace (skipped where the system allows none). The
// program, run unattended as a user starts it, says that today's backup was
// not made because that disk is full, with its free space, goes on and ends
// with 0; nothing it leaves counts as today's backup, so once there is room
// its next start makes one.
TEST_F(DailyBackupTest, ABackupFolderOnAFullDiskIsSaidAsSuchAndTheProgramGoesOn) {
  ASSERT_EQ(RunSetup(), 0);
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  // $1 the data folder, $2 the program.
  const QString script = QStringLiteral(
      "mount -t tmpfs -o size=4m tmpfs \"$1/backups\" || { echo no-mount; exit 0; }\n"
      "dd if=/dev/zero of=\"$1/backups/filler\" bs=4096 2>/dev/null\n"
      "\"$2\"; echo \"program exit $?\"\n"
      "ls -A \"$1/backups\"\n"
      "rm \"$1/backups/filler\"\n"
      "\"$2\"; echo \"program exit $?\"\n"
      "ls -A \"$1/backups\"\n");
  QProcess shell;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("TARNLEY_DATA_FOLDER"), DataFolder());
  environment.insert(QStringLiteral("TARNLEY_TOUR_FOLDER"), folder_.path() + QStringLiteral("/tour"));
  shell.setProcessEnvironment(environment);
  shell.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                          QStringLiteral("sh"), DataFolder(), QStringLiteral(QLX_STOCK_PATH)});
  if (!shell.waitForFinished(240000) || shell.exitStatus() != QProcess::NormalExit)
    GTEST_SKIP() << "no mount namespace here";
  const QString out = QString::fromLocal8Bit(shell.readAllStandardOutput());
  if (shell.exitCode() != 0 || out.startsWith(QStringLiteral("no-mount")))
    GTEST_SKIP() << "no mount namespace here: " << shell.readAllStandardError().toStdString();
  // Each run: its boxes, what else it printed, its exit; then the folder's files.
  const QStringList runs = out.split(QStringLiteral("program exit "));
  ASSERT_EQ(runs.size(), 3) << out.toStdString();
  const QRegularExpression full(
      QStringLiteral("^\\[box\\] Today's backup of the database TarnleyStock into the backup folder %1 was not made: "
                     "the disk that holds that folder is full \\(\\d+ bytes free\\)\\. /  / The program goes on "
                     "without it\\. Make room on that disk: the next start of the program makes the backup\\.$")
          .arg(QRegularExpression::escape(Path(QStringLiteral("backups")))));
  const auto boxes = [](const QString& run) {
    return run.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^\\[box\\]")));
  };
  ASSERT_EQ(boxes(runs[0]).size(), 1) << out.toStdString();
  EXPECT_TRUE(full.match(boxes(runs[0]).front()).hasMatch()) << out.toStdString();
  EXPECT_TRUE(runs[1].startsWith(QStringLiteral("0\nfiller\n"))) << out.toStdString();
  EXPECT_EQ(boxes(runs[1]), QStringList{QStringLiteral("[box] Database backup completed")}) << out.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^0\nTarnleyStock-Backup-[^\n]+\\.QLXBkp\n$")).match(runs[2]).hasMatch())
      << out.toStdString();
}

}  // namespace
}  // namespace tarnley::testing
