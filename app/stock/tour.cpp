#include "tour.h"

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QWidget>
#include <cstdio>

#include "fmabout.h"
#include "fmbackups.h"
#include "fmorrstock.h"
#include "kit/qkfilter.h"
#include "kit/qklocate.h"
#include "kit/qkrecordview.h"

namespace tarnley {

namespace {

// Lets the window lay itself out and paint, then saves it.
bool Snap(QWidget& window, const QString& folder, const QString& name) {
  window.show();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  const bool saved = window.grab().save(QDir(folder).filePath(name));
  if (!saved) std::fprintf(stderr, "The tour could not save %s\n", name.toLocal8Bit().constData());
  return saved;
}

// The Backups window with its restore instructions, and both pages of the
// About box.
bool SnapBackupsAndAbout(QWidget& mainWindow, const QString& folder) {
  TfmBackups backups(&mainWindow);
  bool saved = Snap(backups, folder, QStringLiteral("20-backups.png"));
  backups.bbRestoreClick();
  if (QDialog* instructions = backups.RestoreWindow()) {
    saved = Snap(*instructions, folder, QStringLiteral("21-restore-instructions.png")) && saved;
    instructions->close();
  }
  backups.close();
  TfmAbout about(&mainWindow);
  saved = Snap(about, folder, QStringLiteral("22-about.png")) && saved;
  about.PageControl1->setCurrentIndex(1);
  saved = Snap(about, folder, QStringLiteral("23-about-database.png")) && saved;
  about.close();
  return saved;
}

}  // namespace

bool RunTour(TfmOrrStock& mainWindow, const QString& folder) {
  QDir().mkpath(folder);
  bool saved = Snap(mainWindow, folder, QStringLiteral("01-main-window.png"));
  if (TQkRecordViewDialog* options = mainWindow.rvOptions) {
    options->ShowModeless();
    saved = Snap(*options, folder, QStringLiteral("02-options-dialog.png")) && saved;
    options->close();
  }
  TQkLocateDialog& locate = *mainWindow.wwLocateDialog1;
  locate.Prepare();
  locate.SetSearchField(QStringLiteral("Description"));
  saved = Snap(locate, folder, QStringLiteral("03-locate-dialog.png")) && saved;
  locate.close();
  TQkFilterDialog& filter = *mainWindow.wwFilterDialog1;
  filter.SelectFieldNamed(QStringLiteral("Location"));
  saved = Snap(filter, folder, QStringLiteral("04-filter-dialog.png")) && saved;
  filter.close();
  saved = SnapBackupsAndAbout(mainWindow, folder) && saved;
  mainWindow.close();
  return saved;
}

}  // namespace tarnley
