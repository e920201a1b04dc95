// The Backups window as the user meets it after the program's first start:
// the day's backup among older ones, the rules that keep backups, a backup
// on request.
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>

#include "scenario_fixture.h"
#include "stock/dailybackup.h"
#include "stock/fmbackups.h"
#include "tests/backup_fixture.h"

namespace tarnley::testing {
namespace {

using BackupsScenario = ScenarioTest;

constexpr char kBackerOf[] = "TARNLEY_E2E_BACKER_OF";
constexpr char kBackupAt[] = "TARNLEY_E2E_BACKUP_AT";

// Another copy of the program, started on the first copy's data folder with
// its clock at the time kBackupAt gives, making the day's backup: once the
// backup's file is being written it says "writing" and waits for a line
// before it goes on; at the end it says "done: " and its boxes.
TEST(BackingUpCopyScenario, DISABLED_BacksUpAndWaitsWhileWriting) {
  const QString folder = qEnvironmentVariable(kBackerOf);
  ASSERT_FALSE(folder.isEmpty()) << kBackerOf << " names the data folder";
  StartupServices services;
  services.dataFolder = folder;
  services.now = QDateTime::fromString(qEnvironmentVariable(kBackupAt), Qt::ISODate);
  SetServices(&services);
  {
    TdmData module;
    ASSERT_TRUE(module.DataModuleCreate()) << services.Texts().join('|').toStdString();
    bool said = false;
    module.QLXSession1.SetOnProgress([&said](std::int32_t, bool&) {
      if (said) return;
      said = true;
      SayToFirstCopy("writing");
      AwaitFirstCopy();
    });
    EXPECT_TRUE(RunDailyBackup(module));
  }
  SetServices(nullptr);
  SayToFirstCopy(("done: " + services.Texts().join('|').toStdString()).c_str());
}

// Sets the file's time ten minutes back: a start that comes later.
void WrittenTenMinutesAgo(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime));
}

// A copy killed while it writes the day's backup leaves the backup's one
// scratch file; a later start removes it, and keeps the scratch file of a
// backup another copy is writing at that moment, which then finishes.
TEST_F(BackupsScenario, AStartRemovesWhatAKilledBackupLeftButNotABackupAnotherCopyIsWriting) {
  SetUpDatabase(20);
  ASSERT_TRUE(QDir().mkpath(Path(QStringLiteral("temp"))));
  const QString folder = Path(QStringLiteral("backups"));
  const auto backupAt = [](const QDateTime& at) {
    return DailyBackupName(QStringLiteral("TarnleyStock"), at) + QStringLiteral(".QLXBkp");
  };
  const auto startCopy = [&](QProcess& copy, const QDateTime& at) {
    qputenv(kBackupAt, at.toString(Qt::ISODate).toLatin1());
    StartSecondCopy(copy, QStringLiteral("BackingUpCopyScenario.DISABLED_BacksUpAndWaitsWhileWriting"), kBackerOf,
                    DataFolder());
  };

  const QString killed = backupAt(script_.now.addSecs(-120));
  QProcess first;
  startCopy(first, script_.now.addSecs(-120));
  ASSERT_TRUE(WaitForOutput(first, "writing")) << first.readAllStandardError().toStdString();
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{killed + QStringLiteral(".Tmp")});
  first.kill();
  ASSERT_TRUE(first.waitForFinished(60000));
  WrittenTenMinutesAgo(folder + QLatin1Char('/') + killed + QStringLiteral(".Tmp"));

  const QString writing = backupAt(script_.now.addSecs(-60));
  QProcess second;
  startCopy(second, script_.now.addSecs(-60));
  ASSERT_TRUE(WaitForOutput(second, "writing")) << second.readAllStandardError().toStdString();
  // Old enough by its time: only the engine's lock keeps it.
  WrittenTenMinutesAgo(folder + QLatin1Char('/') + writing + QStringLiteral(".Tmp"));
  // Today's backup is there, so this copy makes none (it would wait for
  // the second's to end).
  const QString today = backupAt(script_.now.addSecs(-180));
  WriteFile(folder + QLatin1Char('/') + today, script_.now);

  ASSERT_TRUE(Start());
  QStringList expected{today, writing + QStringLiteral(".Tmp")};
  expected.sort();
  EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected);

  second.write("go\n");
  ASSERT_TRUE(WaitForOutput(second, "done: Database backup completed"));
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardOutput().toStdString();
  expected = QStringList{today, writing};
  expected.sort();
  EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
  EXPECT_GT(QFileInfo(folder + QLatin1Char('/') + writing).size(), 0);
}

// Clicks the backup file listed in row, then Delete.
void DeleteListed(TfmBackups& backups, int row) {
  backups.ListView1->setCurrentItem(backups.ListView1->topLevelItem(row));
  backups.bbDelete->click();
}

TEST_F(BackupsScenario, TenBackupsAndAnyYoungerThan28DaysStayAndACutShortOneIsNotListed) {
  StartFresh(20);
  ASSERT_EQ(BackupFiles().size(), 1);
  const QString daily = BackupFiles().front();
  // Ten older backups, 40 down to 31 days old, and one a backup cut short.
  const QString folder = Path(QStringLiteral("backups"));
  QStringList older;
  for (int i = 0; i < 10; ++i) {
    older.prepend(QStringLiteral("TarnleyStock-Old-%1.QLXBkp").arg(i, 2, 10, QLatin1Char('0')));
    WriteFile(folder + QLatin1Char('/') + older.front(), script_.now.addDays(i - 40));
  }
  WriteFile(folder + QStringLiteral("/TarnleyStock-Cut.QLXBkp.Tmp"), script_.now.addDays(-50));

  QStringList listed, afterDelete, afterRefusal, afterBackup;
  AnswerNextModal([&](QWidget& modal) {
    auto& backups = static_cast<TfmBackups&>(modal);
    listed = backups.ListedFiles();
    // The day's backup is too young to go.
    script_.Expect(QStringLiteral("Cannot delete backups that are less than 28 days old"));
    DeleteListed(backups, 0);
    // The oldest goes after the question.
    script_.Expect(QStringLiteral("Delete backup file ") + folder + QStringLiteral("/TarnleyStock-Old-00.QLXBkp"),
                   BoxAnswer::Yes);
    DeleteListed(backups, 10);
    afterDelete = backups.ListedFiles();
    // Ten are left: not one more may go, however old.
    script_.Expect(QStringLiteral("You must retain at least 10 backup files"));
    DeleteListed(backups, 9);
    afterRefusal = backups.ListedFiles();
    backups.bbBackup->click();
    afterBackup = backups.ListedFiles();
    Snap(backups);
    backups.bbClose->click();
  });
  Main().sbBackup->click();

  EXPECT_EQ(listed, QStringList{daily} + older);
  EXPECT_EQ(afterDelete, QStringList{daily} + older.mid(0, 9));
  EXPECT_EQ(afterRefusal, afterDelete);
  const QString requested = QStringLiteral("TarnleyStock-Backups-") +
                            script_.now.toString(QStringLiteral("yyyyMMdd_hhmm")) + QStringLiteral(".QLXBkp");
  EXPECT_EQ(afterBackup.size(), 11);
  EXPECT_TRUE(afterBackup.contains(requested)) << afterBackup.join(',').toStdString();
  // On disk: the same files, and the cut-short one left alone.
  QStringList onDisk = afterBackup;
  onDisk.sort();
  EXPECT_EQ(BackupFiles(), onDisk);
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/TarnleyStock-Cut.QLXBkp.Tmp")));
}

}  // namespace
}  // namespace tarnley::testing
