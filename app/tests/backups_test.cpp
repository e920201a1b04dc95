// The Backups window over a stock database the setup helper made: the list's
// order and formats, the retention rule, Backup, Location and the restore
// instructions; and the setup helper's restore command.
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>
#include <memory>

#include "backup_fixture.h"
#include "startup_fixture.h"
#include "stock/dmdata.h"
#include "stock/fmbackups.h"

namespace tarnley::testing {
namespace {

class BackupsTest : public StartupTest {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  void Start(const QStringList& setupArguments = {}) {
    ASSERT_EQ(RunSetup(setupArguments), 0);
    module_ = std::make_unique<TdmData>();
    ASSERT_TRUE(module_->DataModuleCreate()) << services_.Texts().join('|').toStdString();
    SetDmData(module_.get());
    services_.boxes.clear();
    services_.now = kBackupMorning;
  }
  void Stop() {
    SetDmData(nullptr);
    module_.reset();
  }

  // The Options folder (the setup helper's: the backup store's folder).
  QString Folder() const { return Path(QStringLiteral("backups")); }
  // n backups in the folder, the oldest first written at oldest, each next
  // one a day younger: "b00.QLXBkp", "b01.QLXBkp", ...
  void WriteBackups(int n, const QDateTime& oldest) {
    for (int i = 0; i < n; ++i)
      WriteFile(Folder() + QStringLiteral("/b%1.QLXBkp").arg(i, 2, 10, QLatin1Char('0')), oldest.addDays(i));
  }

  std::unique_ptr<TdmData> module_;
};

TEST_F(BackupsTest, TheListHoldsOnlyFinishedBackupsNewestFirstThenByName) {
  LocaleScope australian(QLocale(QLocale::English, QLocale::Australia));
  const QDateTime older = kBackupMorning.addDays(-1);
  WriteFile(Folder() + "/c.QLXBkp", kBackupMorning);
  WriteFile(Folder() + "/a.QLXBkp", kBackupMorning);
  WriteFile(Folder() + "/old.QLXBkp", older);
  WriteFile(Folder() + "/new.QLXBkp", kBackupMorning.addSecs(1));
  WriteFile(Folder() + "/b.QLXBkp", kBackupMorning);
  // Not backups: one cut short, another kind of file, a hidden file, a folder.
  WriteFile(Folder() + "/cut.QLXBkp.Tmp", kBackupMorning.addDays(1));
  WriteFile(Folder() + "/x.QLXUpd", kBackupMorning.addDays(1));
  WriteFile(Folder() + "/.hidden.QLXBkp", kBackupMorning.addDays(1));
  ASSERT_TRUE(QDir(Folder()).mkdir("folder.QLXBkp"));

  TfmBackups window;
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Backups"));
  EXPECT_EQ(window.ListedFiles().join(','), QStringLiteral("new.QLXBkp,a.QLXBkp,b.QLXBkp,c.QLXBkp,old.QLXBkp"));
  const QTreeWidgetItem* top = window.ListView1->topLevelItem(1);
  EXPECT_EQ(top->text(1), QStringLiteral("Thursday 07 March 2024 09:05:00"));
  EXPECT_EQ(top->text(2), QStringLiteral("07/03/2024 09:05:00"));
  EXPECT_TRUE(window.ListView1->isColumnHidden(2));
  EXPECT_EQ(window.ListView1->headerItem()->text(2), QStringLiteral("Modified Date (dd/mm/yyyy)"));

  // Many files with one time: a total order, by name.
  QTemporaryDir same;
  QStringList names;
  for (int i = 499; i >= 0; --i) {
    const QString name = QStringLiteral("s%1.QLXBkp").arg(i, 3, 10, QLatin1Char('0'));
    WriteFile(same.filePath(name), kBackupMorning);
    names.prepend(name);
  }
  window.FillBackupList(same.path());
  EXPECT_EQ(window.ListedFiles(), names);
  // An empty folder name lists nothing (not the working folder).
  window.FillBackupList(QString());
  EXPECT_EQ(window.ListView1->topLevelItemCount(), 0);
}

TEST_F(BackupsTest, DeleteKeepsTenFilesAndAnythingYoungerThanTwentyEightDays) {
  // Eleven backups, the oldest exactly 28 days old to the second.
  const QDateTime oldest = kBackupMorning.addDays(-28);
  WriteBackups(11, oldest);
  TfmBackups window;
  ASSERT_EQ(window.ListView1->topLevelItemCount(), 11);
  const int last = 10;
  ASSERT_EQ(window.ListedFiles()[last], QStringLiteral("b00.QLXBkp"));

  // No row selected: nothing happens.
  window.SelectRow(-1);
  window.bbDeleteClick();
  EXPECT_TRUE(services_.boxes.empty());

  // One a minute younger than 28 days stays.
  services_.now = kBackupMorning.addSecs(-60);
  window.SelectRow(last);
  window.bbDeleteClick();
  EXPECT_EQ(services_.Texts(), QStringList{"Cannot delete backups that are less than 28 days old"});
  EXPECT_EQ(services_.boxes[0].kind, BoxKind::Plain);

  // Exactly 28 days: asked, No keeps it, Yes deletes it.
  services_.now = kBackupMorning;
  const QString question = QStringLiteral("Delete backup file ") + Folder() + QStringLiteral("/b00.QLXBkp");
  for (const BoxAnswer answer : {BoxAnswer::No, BoxAnswer::Yes}) {
    services_.boxes.clear();
    services_.answers = {answer};
    window.SelectRow(last);
    window.bbDeleteClick();
    EXPECT_EQ(services_.Texts(), QStringList{question});
    EXPECT_EQ(services_.boxes[0].kind, BoxKind::Warning);
  }
  EXPECT_FALSE(QFileInfo::exists(Folder() + "/b00.QLXBkp"));
  EXPECT_EQ(window.ListView1->topLevelItemCount(), 10);

  // Ten left: none may go, however old.
  services_.boxes.clear();
  services_.now = kBackupMorning.addYears(1);
  WriteFile(Folder() + "/late.QLXBkp", kBackupMorning);
  QFile::remove(Folder() + "/b05.QLXBkp");
  // A backup cut short is no eleventh file.
  WriteFile(Folder() + "/cut.QLXBkp.Tmp", kBackupMorning.addDays(-100));
  window.FillBackupList(Folder());
  window.SelectRow(last - 1);
  window.bbDeleteClick();
  EXPECT_EQ(services_.Texts(), QStringList{"You must retain at least 10 backup files"});
  EXPECT_EQ(window.ListView1->topLevelItemCount(), 10);
}

TEST_F(BackupsTest, AFileThatCannotBeRemovedIsReportedAndTheListIsReadAgain) {
  WriteBackups(12, kBackupMorning.addDays(-60));
  TfmBackups window;
  window.SelectRow(11);
  // Another process took it after the list was filled.
  ASSERT_TRUE(QFile::remove(Folder() + "/b00.QLXBkp"));
  services_.answers = {BoxAnswer::Yes};
  window.bbDeleteClick();
  EXPECT_EQ(services_.Texts().join('|'), QStringLiteral("Delete backup file ") + Folder() +
                                             QStringLiteral("/b00.QLXBkp|Unable to delete backup file: b00.QLXBkp"));
  EXPECT_EQ(services_.boxes[1].kind, BoxKind::Plain);
  EXPECT_EQ(window.ListView1->topLevelItemCount(), 11);
}

TEST_F(BackupsTest, BackupWritesToTheStoreAndListsTheNewFileFirst) {
  Stop();
  ASSERT_TRUE(QDir(DataFolder()).removeRecursively());
  Start({QStringLiteral("--database"), QStringLiteral("Tarnley Stock (Main)")});
  WriteFile(Folder() + "/earlier.QLXBkp", kBackupMorning.addDays(-1));
  TfmBackups window;
  window.bbBackup->click();
  EXPECT_TRUE(services_.boxes.empty()) << services_.Texts().join('|').toStdString();
  const QString name = QStringLiteral("Tarnley Stock (Main)-Backups-20240307_0905.QLXBkp");
  EXPECT_EQ(window.ListedFiles().join('|'), name + QStringLiteral("|earlier.QLXBkp"));
  EXPECT_GT(QFileInfo(Folder() + QLatin1Char('/') + name).size(), 0);

  // A backup that fails shows its error, and the list is read again.
  module_->QLXSession1.Execute("DROP STORE \"TarnleyStockDB backups\" KEEP CONTENTS");
  WriteFile(Folder() + "/later.QLXBkp", QDateTime::currentDateTime().addDays(1));
  window.bbBackup->click();
  ASSERT_EQ(services_.boxes.size(), 1u);
  EXPECT_TRUE(services_.boxes[0].text.contains("TarnleyStockDB backups")) << services_.boxes[0].text.toStdString();
  EXPECT_EQ(window.ListedFiles().join('|'), QStringLiteral("later.QLXBkp|") + name + QStringLiteral("|earlier.QLXBkp"));
}

TEST_F(BackupsTest, LocationListsTheChosenFolderWhileBackupsStillGoToTheStore) {
  WriteFile(Folder() + "/here.QLXBkp", kBackupMorning);
  const QString other = Path("other");
  ASSERT_TRUE(QDir().mkpath(other));
  WriteFile(other + "/there.QLXBkp", kBackupMorning);
  TfmBackups window;

  // Cancelled: nothing changes.
  window.bbLocation->click();
  EXPECT_EQ(services_.browsedFrom, Folder());
  EXPECT_EQ(window.ListedFiles(), QStringList{"here.QLXBkp"});

  // A folder whose path the database cannot store is refused in words.
  const QStringList stored = Rows("SELECT BackupFolder FROM Options", "TarnleyStock");
  const QString cyrillic = Path(QString::fromUtf8("\u0430\u0440\u0445\u0438\u0432"));
  ASSERT_TRUE(QDir().mkpath(cyrillic));
  services_.browseAnswer = cyrillic;
  window.bbLocation->click();
  EXPECT_EQ(services_.Texts(),
            QStringList{QStringLiteral("The folder %1 cannot be the backup folder: the database stores only Western "
                                       "European (Windows-1252) characters, and its path holds %2. Choose another "
                                       "folder.")
                            .arg(cyrillic, QString::fromUtf8("\u0430, \u0440, \u0445, \u0438, \u0432"))});
  EXPECT_EQ(window.ListedFiles(), QStringList{"here.QLXBkp"});
  EXPECT_EQ(Rows("SELECT BackupFolder FROM Options", "TarnleyStock"), stored);
  services_.boxes.clear();

  services_.browseAnswer = other;
  window.bbLocation->click();
  EXPECT_EQ(window.ListedFiles(), QStringList{"there.QLXBkp"});
  EXPECT_EQ(window.ListedFolder(), other);
  EXPECT_EQ(module_->taOptions.State(), quillbase::TQLXDataSetState::dsBrowse);
  EXPECT_EQ(Rows("SELECT BackupFolder FROM Options", "TarnleyStock"), QStringList{other});

  // The store keeps its folder: the new backup is there, not in the list.
  window.bbBackup->click();
  EXPECT_TRUE(services_.boxes.empty()) << services_.Texts().join('|').toStdString();
  EXPECT_TRUE(QFileInfo::exists(Folder() + "/TarnleyStock-Backups-20240307_0905.QLXBkp"));
  EXPECT_EQ(window.ListedFiles(), QStringList{"there.QLXBkp"});
}

TEST_F(BackupsTest, RestoreShowsTheInstructionsReadOnly) {
  TfmBackups window;
  window.bbRestore->click();
  QDialog* instructions = window.RestoreWindow();
  ASSERT_NE(instructions, nullptr);
  EXPECT_EQ(instructions->windowTitle(), QStringLiteral("Restore Instructions"));
  EXPECT_EQ(instructions->size(), QSize(850, 700));
  auto* editor = instructions->findChild<QPlainTextEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->isReadOnly());
  const QString text = editor->toPlainText();
  EXPECT_TRUE(text.startsWith("Restore a Database\n"));
  EXPECT_TRUE(text.contains(QStringLiteral("tarnley-setup --data-folder \"") + DataFolder() + "\" --restore"))
      << text.toStdString();
  // The helper logs in with the ini's login, as the program does.
  EXPECT_TRUE(text.contains(QStringLiteral("from \"") + IniPath() +
                            QStringLiteral("\", and logs in as the program does: as its LoginUser with its "
                                           "LoginPassword")))
      << text.toStdString();
  // A second click brings the same window forward.
  window.bbRestore->click();
  EXPECT_EQ(window.RestoreWindow(), instructions);
  EXPECT_TRUE(services_.boxes.empty());
}

}  // namespace
}  // namespace tarnley::testing
