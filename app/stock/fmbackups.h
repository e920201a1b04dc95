// The Backups window: the backup files in the backup folder, newest first;
// a new backup on request, the deletion of old ones under the retention
// rule, the restore instructions and the choice of another folder.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <memory>

class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QTreeWidget;

namespace tarnley {

class TfmBackups : public QDialog {
  Q_OBJECT
 public:
  // At least this many backup files stay in the folder.
  static constexpr int kRetainFiles = 10;
  // A backup file younger than this many days is kept.
  static constexpr int kMinimumAgeDays = 28;

  // Builds the window and runs FormCreate.
  explicit TfmBackups(QWidget* parent = nullptr);
  ~TfmBackups() override;

  // Fills the list from Options' backup folder.
  void FormCreate();
  // Lists folder's backup files (ordinary files with the engine's backup
  // extension; a ".Tmp" left by a cut-short backup is not one), newest
  // first by file time, equal times by file name.
  void FillBackupList(const QString& folder);

  void bbDeleteClick();
  void bbBackupClick();
  void bbRestoreClick();
  void bbLocationClick();

  // The name bbBackupClick gives the backup of database at now:
  // "<database>-Backups-yyyymmdd_hhnn".
  static QString BackupName(const QString& database, const QDateTime& now);
  // The restore instructions as plain text; dataFolder is the program's.
  static QString RestoreInstructions(const QString& dataFolder);

  // The folder the list shows, and the listed files' names and times in the
  // list's order.
  const QString& ListedFolder() const { return folder_; }
  QStringList ListedFiles() const;
  QDateTime ListedTime(int row) const;
  // Selects the listed row (-1: none).
  void SelectRow(int row);

  QTreeWidget* ListView1 = nullptr;
  QPushButton* bbClose = nullptr;
  QPushButton* bbDelete = nullptr;
  QPushButton* bbBackup = nullptr;
  QPushButton* bbRestore = nullptr;
  QPushButton* bbLocation = nullptr;
  // The restore instructions' editor window while it is open (else null).
  QDialog* RestoreWindow() const { return restoreWindow_; }

 private:
  // Options' backup folder as text; empty when there is none.
  static QString OptionsFolder();
  // Runs a button's handler; a failure is shown, never raised into Qt.
  void Guard(void (TfmBackups::*handler)());

  QString folder_;
  QDialog* restoreWindow_ = nullptr;
};

// The restore instructions' window: the text in a read-only plain-text editor
// with Print and Page Setup (1.0 cm margins) and a status bar.
class TfmRestoreInstructions : public QDialog {
  Q_OBJECT
 public:
  TfmRestoreInstructions(const QString& text, QWidget* parent = nullptr);
  ~TfmRestoreInstructions() override;
  void Print();
  void PageSetup();

  QPlainTextEdit* Editor = nullptr;

 private:
  // The printer both dialogs set up, made on first use.
  QPrinter& Printer();
  std::unique_ptr<QPrinter> printer_;
};

}  // namespace tarnley
