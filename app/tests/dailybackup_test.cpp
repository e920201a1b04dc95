// The day's first backup: which files count as today's, the backup's name,
// and the backup itself into the store's folder.
#include <QFile>
#include <QFileInfo>
#include <QLocale>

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

}  // namespace
}  // namespace tarnley::testing
