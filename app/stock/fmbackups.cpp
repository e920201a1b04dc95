/*
 * Lists the backup files of one folder and lets the user delete them, make a new backup or choose
 * another folder; a second window shows and prints the restore instructions. FillBackupList
 * rebuilds the rows from disk and remembers the folder in folder_, and the delete, backup and
 * location handlers call it after their work so that the list follows the disk. Rows carry the
 * file's full path and time as item data, which deletion reads back in place of the displayed
 * date. The four action buttons run through Guard, which turns an exception into a message.
 */
#include "fmbackups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLocale>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <vector>

#include "dmdata.h"
#include "kit/qkexceptions.h"
#include "kit/qkservices.h"
#include "kit/shellcommand.h"
#include "kit/qkwaitcursor.h"
#include "kit/sqltext.h"

namespace tarnley {

namespace {

// The listed file's own path and time ride on its row.
constexpr int kPathRole = Qt::UserRole;
// The time is kept as a QDateTime because the displayed text depends on the locale, and the age
// test in bbDeleteClick needs the real value.
constexpr int kTimeRole = Qt::UserRole + 1;

// One directory entry's values, gathered so that the files can be sorted before any row is made.
// The time is local time.
struct BackupFile {
  QString name;
  QString path;
  QDateTime written;
};

// The extension is expected to carry its leading dot, as the fallback does: FillBackupList only
// puts a star before it, which gives *.QLXBkp.
QString BackupExtension() {
  if (TdmData* module = dmData()) return FromEngineText(module->QLXEngine1.Settings().BackupExtension);
  return QStringLiteral(".QLXBkp");
}

}  // namespace

TfmBackups::TfmBackups(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmBackups"));
  setWindowTitle(QStringLiteral("Backups"));
  resize(758, 325);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setColumnCount(3);
  ListView1->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Modified Date"),
                              QStringLiteral("Modified Date (dd/mm/yyyy)")});
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->header()->setStretchLastSection(false);
  ListView1->setColumnWidth(0, 350);
  ListView1->setColumnWidth(1, 310);
  // The numeric date is still filled in for the rows, but its column stays hidden.
  ListView1->setColumnHidden(2, true);
  layout->addWidget(ListView1, 1);

  auto* panel = new QWidget(this);
  panel->setFixedWidth(90);
  auto* buttons = new QVBoxLayout(panel);
  buttons->setContentsMargins(7, 8, 8, 8);
  const auto button = [&](QPushButton*& target, const char* name, const QString& caption) {
    target = new QPushButton(caption, panel);
    target->setObjectName(QString::fromLatin1(name));
    target->setFixedWidth(75);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // Delete or Restore by accident.
    target->setAutoDefault(false);
    buttons->addWidget(target);
  };
  button(bbClose, "bbClose", QStringLiteral("&Close"));
  button(bbDelete, "bbDelete", QStringLiteral("Delete"));
  button(bbBackup, "bbBackup", QStringLiteral("Backup"));
  button(bbRestore, "bbRestore", QStringLiteral("Restore"));
  button(bbLocation, "bbLocation", QStringLiteral("Location"));
  buttons->addStretch(1);
  layout->addWidget(panel);

  // Closing needs no Guard, since accept only ends the dialog; the handlers below touch files, the
  // database or other windows.
  connect(bbClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(bbDelete, &QPushButton::clicked, this, [this] { Guard(&TfmBackups::bbDeleteClick); });
  connect(bbBackup, &QPushButton::clicked, this, [this] { Guard(&TfmBackups::bbBackupClick); });
  connect(bbRestore, &QPushButton::clicked, this, [this] { Guard(&TfmBackups::bbRestoreClick); });
  connect(bbLocation, &QPushButton::clicked, this, [this] { Guard(&TfmBackups::bbLocationClick); });
  // Runs last because it fills ListView1, and outside Guard, so an exception here leaves the
  // constructor and reaches the caller.
  FormCreate();
}

TfmBackups::~TfmBackups() = default;

// Takes the handler as a member pointer so that the buttons share one catch. Qt does not support
// exceptions that pass through its event loop, so a slot must not let one out. The exception is
// fetched inside the catch block, the only place where it is current.
void TfmBackups::Guard(void (TfmBackups::*handler)()) {
  try {
    (this->*handler)();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

// Reads the folder from the current row of the module's options table. No module, a closed or
// empty table and a null field all give an empty string, which FillBackupList takes as nothing to
// list.
QString TfmBackups::OptionsFolder() {
  TdmData* module = dmData();
  if (module == nullptr) return QString();
  quillbase::TQLXTable& options = module->taOptions;
  // Active comes first, so the table is asked for rows only when it is open.
  if (!options.Active() || options.IsEmpty()) return QString();
  const quillbase::TQLXField& folder = options.FieldByName("BackupFolder");
  return folder.IsNull() ? QString() : FromEngineText(folder.AsString());
}

void TfmBackups::FormCreate() { FillBackupList(OptionsFolder()); }

void TfmBackups::FillBackupList(const QString& folder) {
  // The folder is stored and the old rows are cleared before the early return, so an unset folder
  // shows an empty list and not the previous folder's files.
  folder_ = folder;
  ListView1->clear();
  // An empty folder name would list the working folder.
  if (folder.isEmpty()) return;
  // QDir gives no entries for a folder that is missing or unreadable, so that case shows as an
  // empty list and not as an error. Its name filter ignores case by default. Sorting is left to
  // the code below.
  const QFileInfoList entries = QDir(folder).entryInfoList(QStringList{QLatin1Char('*') + BackupExtension()},
                                                           QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
  std::vector<BackupFile> files;
  files.reserve(static_cast<std::size_t>(entries.size()));
  for (const QFileInfo& entry : entries)
    files.push_back({entry.fileName(), entry.absoluteFilePath(), entry.lastModified().toLocalTime()});
  // Newest first; equal times by name, so the order is total.
  std::sort(files.begin(), files.end(), [](const BackupFile& a, const BackupFile& b) {
    if (a.written != b.written) return a.written > b.written;
    return a.name < b.name;
  });
  // QLocale writes the day and month names in the user's language; the short format holds only
  // digits and needs no locale.
  const QLocale locale;
  const QString longFormat = QStringLiteral("dddd dd MMMM yyyy hh:mm:ss");
  const QString shortFormat = QStringLiteral("dd/MM/yyyy hh:mm:ss");
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(files.size()));
  for (const BackupFile& file : files) {
    auto* row = new QTreeWidgetItem(
        QStringList{file.name, locale.toString(file.written, longFormat), file.written.toString(shortFormat)});
    row->setData(0, kPathRole, file.path);
    row->setData(0, kTimeRole, file.written);
    rows.append(row);
  }
  // Adding the rows in one call spares the view an update per file. The tree owns them from here
  // on, and clear() deletes them.
  ListView1->addTopLevelItems(rows);
}

// Reads the rows from the top down, so the names come in the list's own order, newest first.
QStringList TfmBackups::ListedFiles() const {
  QStringList names;
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) names << ListView1->topLevelItem(i)->text(0);
  return names;
}

// A row number outside the list yields a null item and so an invalid QDateTime, which callers can
// test with isValid.
QDateTime TfmBackups::ListedTime(int row) const {
  const QTreeWidgetItem* item = ListView1->topLevelItem(row);
  return item == nullptr ? QDateTime() : item->data(0, kTimeRole).toDateTime();
}

// A row outside the list leaves nothing selected, and bbDeleteClick then does nothing once its
// count check has passed.
void TfmBackups::SelectRow(int row) {
  ListView1->clearSelection();
  QTreeWidgetItem* item = ListView1->topLevelItem(row);
  ListView1->setCurrentItem(item);
  if (item != nullptr) item->setSelected(true);
}

// Tests run from the general to the particular: enough files, a selection, the file's age, then
// the user's consent. A refusal for count or age is explained in a box.
void TfmBackups::bbDeleteClick() {
  // At exactly the limit a deletion would already leave one file too few, hence <=. Were
  // kRetainFiles 5, five listed files would block the deletion and six would let one go.
  if (ListView1->topLevelItemCount() <= kRetainFiles) {
    Services().ShowBox(BoxKind::Plain,
                       QStringLiteral("You must retain at least %1 backup files").arg(kRetainFiles), BoxButtons::Ok);
    FillBackupList(folder_);
    return;
  }
  const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
  if (selected.isEmpty()) return;
  // The row's values are copied out now, because FillBackupList deletes the rows.
  const QString name = selected.front()->text(0);
  const QString path = selected.front()->data(0, kPathRole).toString();
  // The age test counts from this time of day. Were kMinimumAgeDays 7, a file written on a Monday
  // at 10:00 could be deleted from 10:00 the next Monday.
  const QDateTime written = selected.front()->data(0, kTimeRole).toDateTime();
  // Days on the calendar, so a change of daylight saving moves nothing.
  if (written.addDays(kMinimumAgeDays) <= Services().Now()) {
    // The && runs left to right, so the file is removed only after a Yes. Answering No ends
    // quietly; the second box appears only when the removal itself fails. The question shows
    // folder and name, while the removal uses the row's stored absolute path.
    if (Services().ShowBox(BoxKind::Warning, QStringLiteral("Delete backup file ") + folder_ + QLatin1Char('/') + name,
                           BoxButtons::YesNo) == BoxAnswer::Yes &&
        !QFile::remove(path))
      Services().ShowBox(BoxKind::Plain, QStringLiteral("Unable to delete backup file: ") + name, BoxButtons::Ok);
  } else {
    Services().ShowBox(BoxKind::Plain,
                       QStringLiteral("Cannot delete backups that are less than %1 days old").arg(kMinimumAgeDays),
                       BoxButtons::Ok);
  }
  // Refreshes after a refusal or a failure too, so a file that something else has removed drops
  // out of the list.
  FillBackupList(folder_);
}

// The time is to the minute on a 24-hour clock: for a database called Stock, a backup at five past
// two in the afternoon starts with Stock-Backups- and ends in _1405. Two backups within the same
// minute get the same name.
QString TfmBackups::BackupName(const QString& database, const QDateTime& now) {
  return database + QStringLiteral("-Backups") + now.toString(QStringLiteral("-yyyyMMdd_hhmm"));
}

// Does nothing without a main data module, whose session runs the statement.
void TfmBackups::bbBackupClick() {
  TdmData* running = dmData();
  if (running == nullptr) return;
  TdmData& module = *running;
  // SQL takes no parameters for identifiers, so the three names go through QuoteIdentifier into
  // the text. One arg() call fills all markers in a single pass; chained calls could mistake a %2
  // inside a database name for a marker.
  const QString database = module.DatabaseName();
  // The daily backup's store: one store whatever the database is called.
  const QString statement = QStringLiteral("BACKUP DATABASE %1 AS %2 TO STORE %3 INCLUDE CATALOG")
                                .arg(QuoteIdentifier(database), QuoteIdentifier(BackupName(database, Services().Now())),
                                     QuoteIdentifier(TdmData::BackupStoreName()));
  try {
    // The wait object lives only inside the try block. It is gone before the list is refilled, and
    // before Guard shows an error when Execute throws.
    TQkWaitCursor wait;
    module.QLXSession1.Execute(ToEngineText(statement));
  } catch (...) {
    // The list is refreshed even on failure, so it shows what is really in the folder. The bare
    // throw then hands the same exception on to Guard.
    FillBackupList(OptionsFolder());
    throw;
  }
  FillBackupList(OptionsFolder());
}

void TfmBackups::bbRestoreClick() {
  // At most one instructions window is open: the first click creates it, and later clicks bring it
  // back to the front.
  if (restoreWindow_ == nullptr) {
    restoreWindow_ = new TfmRestoreInstructions(RestoreInstructions(Services().DataFolder()), this);
    // The window deletes itself when closed. Without this reset the next click would use a pointer
    // to a window that is gone.
    connect(restoreWindow_, &QObject::destroyed, this, [this] { restoreWindow_ = nullptr; });
  }
  restoreWindow_->show();
  restoreWindow_->raise();
  restoreWindow_->activateWindow();
}

void TfmBackups::bbLocationClick() {
  if (dmData() == nullptr) return;
  // An empty answer means that no folder was chosen, and the options stay as they were.
  const QString chosen = Services().BrowseFolder(this, OptionsFolder());
  if (chosen.isEmpty()) return;
  // The path is checked before the options are touched, so a refused folder is never stored. The
  // message names the offending characters, so the user knows what to avoid.
  if (const QStringList unheld = UnheldCharacters(chosen); !unheld.isEmpty()) {
    Services().ShowBox(BoxKind::Error,
                       QStringLiteral("The folder %1 cannot be the backup folder: %2, and its path holds %3. "
                                      "Choose another folder.")
                           .arg(chosen, HeldCharactersRule(), unheld.join(QStringLiteral(", "))),
                       BoxButtons::Ok);
    return;
  }
  quillbase::TQLXTable& options = dmData()->taOptions;
  // Edit must come before the field is set, and Post is what saves the row. If any of the three
  // throws, the refill below is skipped and the list keeps showing the old folder.
  options.Edit();
  options.FieldByName("BackupFolder").SetAsString(ToEngineText(chosen));
  options.Post();
  FillBackupList(chosen);
}

// Needs only the data folder and no open database, so the text is available even when the database
// cannot be used. It describes the name ending that BackupName produces and the store that
// bbBackupClick writes to, so changes there must be repeated here.
QString TfmBackups::RestoreInstructions(const QString& dataFolder) {
  // Fills %2 in the text, while %1 takes the helper's command line. Both go into one arg() call,
  // so a percent sign in the folder's name is not taken for a marker.
  const QString ini = dataFolder + QStringLiteral("/Tarnley Stock Database.ini");
  return QStringLiteral(
             "Restore a Database\n"
             "\n"
             "- When the database has errors it cannot recover from, it must be restored from the backup files: "
             "print these instructions, then close the stock program. No copy of the program may stay open "
             "while the database is restored.\n"
             "- The backups are in the backup store's folder, the one the daily backup and the Backup button "
             "write to. Their names end in the backup date and time; pick the backup to go back to.\n"
             "- Open a terminal and run the setup helper's restore command as an administrator of the "
             "configuration:\n"
             "\n"
             "      %1\n"
             "\n"
             "  The backup file may be named with or without its folder and extension. The helper reads the "
             "configuration's folder and the database's name from \"%2\", and logs in as the program does: "
             "as its LoginUser with its LoginPassword (where a key is missing, the Administrator and the "
             "password of a new configuration). The restore needs an administrator of the configuration: when "
             "the ini's user is not one, name one with --login-user and --login-password.\n"
             "- The helper restores every table together with the catalog, because the tables depend on each "
             "other (RESTORE DATABASE ... INCLUDE CATALOG from the backup store).\n"
             "- When the helper reports the restore done, start the stock program again.\n")
      .arg(SetupHelperOn(dataFolder)
               .Add(QStringLiteral("--restore"))
               .AddPlaceholder(QStringLiteral("\"<backup file>\""))
               .Text(),
           ini);
}

TfmRestoreInstructions::TfmRestoreInstructions(const QString& text, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("RestoreInstructions"));
  setWindowTitle(QStringLiteral("Restore Instructions"));
  // Closing deletes the object, so it must be created with new and never on the stack.
  setAttribute(Qt::WA_DeleteOnClose);
  resize(850, 700);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* tools = new QToolBar(this);
  tools->addAction(QStringLiteral("Print..."), this, &TfmRestoreInstructions::Print);
  tools->addAction(QStringLiteral("Page Setup..."), this, &TfmRestoreInstructions::PageSetup);
  tools->addAction(QStringLiteral("Close"), this, &QDialog::close);
  layout->addWidget(tools);
  // A read-only editor still lets the user select and copy the command, and it can print itself.
  Editor = new QPlainTextEdit(this);
  Editor->setReadOnly(true);
  Editor->setPlainText(text);
  layout->addWidget(Editor, 1);
  auto* status = new QStatusBar(this);
  status->showMessage(QStringLiteral("Read only"));
  layout->addWidget(status);
}

TfmRestoreInstructions::~TfmRestoreInstructions() = default;

// The printer is created on first use and kept as long as the window, so choices made in Page
// Setup still hold for Print. The 10 mm margins are set only at creation; setting them on later
// calls would undo the user's own.
QPrinter& TfmRestoreInstructions::Printer() {
  if (!printer_) {
    printer_ = std::make_unique<QPrinter>();
    printer_->setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
  }
  return *printer_;
}

void TfmRestoreInstructions::PageSetup() {
  // The dialog writes accepted settings straight into the shared printer, so its result needs no
  // test.
  QPageSetupDialog dialog(&Printer(), this);
  dialog.exec();
}

void TfmRestoreInstructions::Print() {
  // The dialog stores the chosen printer and options in the shared object, which the editor then
  // prints to. Cancelling prints nothing.
  QPrintDialog dialog(&Printer(), this);
  if (dialog.exec() == QDialog::Accepted) Editor->print(&Printer());
}

}  // namespace tarnley
