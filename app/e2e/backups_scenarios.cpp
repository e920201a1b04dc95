// The Backups window as the user meets it after the program's first start:
// the day's backup among older ones, the rules that keep backups, a backup
// on request.
#include <QPushButton>
#include <QTreeWidget>

#include "scenario_fixture.h"
#include "stock/fmbackups.h"
#include "tests/backup_fixture.h"

namespace tarnley::testing {
namespace {

using BackupsScenario = ScenarioTest;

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
